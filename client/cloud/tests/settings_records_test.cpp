// The proxy and connection records: value-initialised, copied, self-assigned and moved from.
#include "client/vfs/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

namespace {

// The flags are true, the numbers non-zero and the texts filled, so each differs from the value in
// a new record. A copy that forgot one of these fields would therefore show up in expect_same.
vfs::connection_settings filled_connection() {
    vfs::connection_settings c;
    c.ApiAddress = "https://api.example";
    c.api_partner_id = "partner-7";
    c.DisableVerifyHost = true;
    c.HttpClientLog = true;
    c.HttpClientLogPath = L"C:\\logs\\http.log";
    c.second_path = L"C:\\second";
    c.UploadMethod = 1;
    c.SpeedStatistics = true;
    c.SpeedStatisticsLogPath = L"C:\\logs\\speed.log";
    c.PinnedApiAddress = "10.0.0.7";
    c.PinnedApiPort = 443;
    c.UploadAddress1 = "10.0.0.8";
    c.UploadAddress2 = "10.0.0.9";
    c.UploadAddress3 = "10.0.0.10";
    return c;
}

// Compares field by field with non-fatal checks, so one run names each field that differs. A field
// added to the record needs a line here and a value in filled_connection, or the copy tests will
// not notice its loss.
void expect_same(const vfs::connection_settings& a, const vfs::connection_settings& b) {
    EXPECT_EQ(a.ApiAddress, b.ApiAddress);
    EXPECT_EQ(a.api_partner_id, b.api_partner_id);
    EXPECT_EQ(a.DisableVerifyHost, b.DisableVerifyHost);
    EXPECT_EQ(a.HttpClientLog, b.HttpClientLog);
    EXPECT_EQ(a.HttpClientLogPath, b.HttpClientLogPath);
    EXPECT_EQ(a.second_path, b.second_path);
    EXPECT_EQ(a.UploadMethod, b.UploadMethod);
    EXPECT_EQ(a.SpeedStatistics, b.SpeedStatistics);
    EXPECT_EQ(a.SpeedStatisticsLogPath, b.SpeedStatisticsLogPath);
    EXPECT_EQ(a.PinnedApiAddress, b.PinnedApiAddress);
    EXPECT_EQ(a.PinnedApiPort, b.PinnedApiPort);
    EXPECT_EQ(a.UploadAddress1, b.UploadAddress1);
    EXPECT_EQ(a.UploadAddress2, b.UploadAddress2);
    EXPECT_EQ(a.UploadAddress3, b.UploadAddress3);
}

TEST(SettingsRecords, NewRecordsHoldNoIndeterminateField) {
    // Built over dirty memory, so a field without an initialiser would show the pattern.
    alignas(vfs::connection_settings) unsigned char raw[sizeof(vfs::connection_settings)];
    std::fill(std::begin(raw), std::end(raw), static_cast<unsigned char>(0xA5));
    // Written without parentheses on purpose of the check: this form runs default initialisation,
    // whereas an added () could zero the memory first and hide a field that has no initialiser.
    auto* c = new (raw) vfs::connection_settings;
    EXPECT_FALSE(c->DisableVerifyHost);
    EXPECT_FALSE(c->HttpClientLog);
    EXPECT_FALSE(c->SpeedStatistics);
    EXPECT_EQ(c->UploadMethod, 0);
    EXPECT_EQ(c->PinnedApiPort, 0);
    EXPECT_TRUE(c->ApiAddress.empty() && c->api_partner_id.empty() && c->second_path.empty());
    // The object was built by placement new in a local array, so its destructor is called by hand
    // and the memory is not deleted.
    c->~connection_settings();

    alignas(vfs::proxy_settings) unsigned char praw[sizeof(vfs::proxy_settings)];
    std::fill(std::begin(praw), std::end(praw), static_cast<unsigned char>(0xA5));
    auto* p = new (praw) vfs::proxy_settings;
    EXPECT_EQ(p->type, 0);
    EXPECT_EQ(p->port, 0);
    EXPECT_TRUE(p->server.empty() && p->user_name.empty() && p->password.empty());
    p->~proxy_settings();
}

TEST(SettingsRecords, CopiesAreEqualAndSelfAssignmentChangesNothing) {
    const vfs::connection_settings original = filled_connection();
    vfs::connection_settings copy(original);
    expect_same(copy, original);
    // The reference makes source and target one object without writing copy = copy, which
    // compilers may warn about.
    vfs::connection_settings& alias = copy;
    // An assignment that released its own texts before reading the source would lose them here.
    copy = alias;
    expect_same(copy, original);

    vfs::proxy_settings proxy;
    proxy.type = 3;
    proxy.server = "proxy.example";
    proxy.port = 1080;
    proxy.user_name = "u";
    proxy.password = "p";
    vfs::proxy_settings& proxy_alias = proxy;
    proxy = proxy_alias;
    EXPECT_EQ(proxy.type, 3);
    EXPECT_EQ(proxy.server, "proxy.example");
    EXPECT_EQ(proxy.port, 1080);
    EXPECT_EQ(proxy.user_name, "u");
    EXPECT_EQ(proxy.password, "p");
}

TEST(SettingsRecords, AMovedFromRecordHasEmptyTextsAndTakesANewValue) {
    vfs::connection_settings source = filled_connection();
    vfs::connection_settings target(std::move(source));
    // The source has given up its content, so the comparison uses a newly filled record.
    expect_same(target, filled_connection());
    // The standard promises just a valid, unspecified value for a moved-from std::string; these
    // checks ask for more, namely that the record leaves its texts empty.
    EXPECT_TRUE(source.ApiAddress.empty());
    EXPECT_TRUE(source.api_partner_id.empty());
    EXPECT_TRUE(source.HttpClientLogPath.empty());
    EXPECT_TRUE(source.second_path.empty());
    EXPECT_TRUE(source.UploadAddress3.empty());
    // A moved-from record must remain assignable, and the comparison shows that it takes over each
    // compared field again.
    source = target;
    expect_same(source, target);

    vfs::proxy_settings proxy;
    // These texts are longer than the usual inline buffer of std::string, so moving them hands
    // over heap memory, a different path from that of short texts.
    proxy.server = "a.long.proxy.host.name.that.is.not.inline.example";
    proxy.password = "a password long enough to live on the heap";
    vfs::proxy_settings moved(std::move(proxy));
    EXPECT_TRUE(proxy.server.empty());
    EXPECT_TRUE(proxy.password.empty());
    EXPECT_EQ(moved.server, "a.long.proxy.host.name.that.is.not.inline.example");
}

} // namespace
