// Account requests against the emulator: account values field by field, quota, notifications,
// links, task reports and support messages, and the reading of account answers.
#include "sign_in_support.h"

#include "client/transport/json_parser.h"
#include "utils/crypto/base64.h"
#include "utils/crypto/digest.h"

#include <boost/lexical_cast.hpp>

#include <fstream>
#include <map>

namespace {

using namespace qm_sign_in_test;
using vfs_quillmere::session;

// Tests the requests about the signed-in account and the reading of account answers. The tests
// here add an account to the emulator, sign a session in and compare the returned values, and
// often the request parameters, with what was put in. A second fixture further down feeds JSON
// text straight to parse_user_info, for answers that are easier to write out than to provoke. The
// sign_in helper passes no second-factor callback and empties the request log afterwards, so what
// a test finds there was sent by its own calls.
class AccountRequests : public signed_in_fixture {
protected:
    void sign_in(test_session& s, const std::string& name, const std::string& pass) {
        s.login(name, pass, proxy, connection, boost::shared_ptr<vfs::login_callback>());
        emulator.clear_requests();
    }
};

// The lower-case hexadecimal MD5 of a text.
std::string md5_hex(const std::string& text) {
    // Works the digits out by hand instead of using the hexadecimal encoder that make_user_key
    // relies on, so a mistake in that encoder would show up as a difference.
    qm_crypt::md5 digest;
    digest.update(text.data(), static_cast<unsigned>(text.size()));
    unsigned char bytes[16];
    digest.final(bytes, sizeof bytes);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        // The high half comes first: a byte of 0xa1 becomes "a1".
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

TEST_F(AccountRequests, SignInValuesMapFieldByFieldAndTheCachedCopyCostsNoRequest) {
    qm_testing::account_settings account;
    account.user_name = "gil@example.com";
    account.password = "pw";
    account.level = 3;
    account.plan = "Business";
    account.lang = "de";
    // The colon is there on purpose, because drive names pass through an escaping step.
    account.drive_name = "Team: Drive";
    account.versioning = false;
    account.uploads_per_second = 7;
    account.downloads_per_second = 9;
    const std::string id = emulator.add_account(account);
    test_session s;
    sign_in(s, "gil@example.com", "pw");

    const vfs::user_info info = s.get_user_info();
    // The information was stored at sign-in, and asking for it reads that copy.
    EXPECT_TRUE(emulator.requests().empty());
    struct field {
        const char* name;
        std::string got;
        std::string expected;
    } const fields[] = {
        {"is_account_user", std::to_string(info.is_account_user), "0"},
        {"admin_mode", std::to_string(info.admin_mode), "0"},
        {"user_key", info.user_key, md5_hex(id)},
        {"user_name", info.user_name, "gil@example.com"},
        {"user_lang", info.user_lang, "de"},
        {"level", std::to_string(info.level), "3"},
        {"plan", info.plan, "Business"},
        {"drive_name", info.drive_name, "Team&x3a Drive"},
        {"versioning_known", std::to_string(info.versioning_known), "1"},
        {"versioning", std::to_string(info.versioning), "0"},
        {"uploads_per_second", std::to_string(info.uploads_per_second), "7"},
        {"downloads_per_second", std::to_string(info.downloads_per_second), "9"},
    };
    for (const field& f : fields)
        EXPECT_EQ(f.got, f.expected) << f.name;
    EXPECT_EQ(info.user_key.size(), 32u);
    // An ordinary user's admin mode comes with the sign-in.
    EXPECT_TRUE(requests_to("accountusers/info.json").empty());
}

// Runs once for an admin and once for ordinary staff, since the value has to come from the second
// answer in both cases.
TEST_F(AccountRequests, AnAccountUserWithoutAdminModeInTheAnswerCostsOneMoreRequest) {
    for (const bool admin : {true, false}) {
        SCOPED_TRACE(admin);
        qm_testing::account_settings account;
        account.user_name = admin ? "boss@example.com" : "staff@example.com";
        account.password = "pw";
        account.is_account_user = true;
        account.admin_mode = admin;
        const std::string id = emulator.add_account(account);
        emulator.clear_requests();
        test_session s;
        // Calls login directly: the sign_in helper would clear the log, and the request looked for
        // here is sent during the sign-in itself.
        s.login(account.user_name, "pw", proxy, connection, boost::shared_ptr<vfs::login_callback>());
        const auto asked = requests_to("accountusers/info.json");
        ASSERT_EQ(asked.size(), 1u);
        // The extra request already carries the final session id, which only works because login
        // sets it before reading the account.
        EXPECT_EQ(asked[0].args.at("session_id"), s.get_session_id());
        EXPECT_EQ(s.get_user_info().admin_mode, admin);
        EXPECT_TRUE(s.get_user_info().is_account_user);
        EXPECT_TRUE(s.account_user());
        // The key counts the account-user flag in: user id + 1.
        EXPECT_EQ(s.get_user_info().user_key, vfs_quillmere::make_user_key(std::stoll(id), 1));
    }
}

TEST_F(AccountRequests, ExtendedInformationMapsEveryFieldAndLeavesTheCachedCopy) {
    qm_testing::account_settings account;
    account.user_name = "hal@example.com";
    account.password = "pw";
    account.email = "hal@mail.example.com";
    account.phone = "+49 30 1234";
    account.first_name = "Hal";
    account.last_name = "Berg";
    account.company_name = "Berg & Co";
    account.plan = "Pro";
    const std::string id = emulator.add_account(account);
    test_session s;
    sign_in(s, "hal@example.com", "pw");
    // A marker no answer contains. If the extended call overwrote the stored copy, the last check
    // would find "Pro" instead.
    s.cached_info().plan = "cached";

    const vfs::user_info_ex info = s.get_user_info_ex();
    const auto sent = requests_to("users/info.json");
    ASSERT_EQ(sent.size(), 1u);
    // Compares the whole map, so an additional parameter would fail the test too.
    EXPECT_EQ(sent[0].args, (std::map<std::string, std::string>{{"session_id", s.get_session_id()}}));
    struct field {
        const char* name;
        std::string got;
        std::string expected;
    } const fields[] = {
        {"user_key", info.user_key, md5_hex(id)},
        {"user_name", info.user_name, "hal@example.com"},
        {"plan", info.plan, "Pro"},
        {"versioning_known", std::to_string(info.versioning_known), "1"},
        {"email", info.email, "hal@mail.example.com"},
        {"phone", info.phone, "+49 30 1234"},
        {"first_name", info.first_name, "Hal"},
        {"last_name", info.last_name, "Berg"},
        {"company_name", info.company_name, "Berg & Co"},
        {"user_since", std::to_string(info.user_since), std::to_string(emulator.now())},
    };
    for (const field& f : fields)
        EXPECT_EQ(f.got, f.expected) << f.name;
    // Still the marker: the extended information was returned without being stored.
    EXPECT_EQ(s.get_user_info().plan, "cached");
}

TEST_F(AccountRequests, QuotaComesInMegabytesAndUseInBytes) {
    qm_testing::account_settings account;
    account.user_name = "ida@example.com";
    account.password = "pw";
    account.max_storage_mb = 2048;
    emulator.add_account(account);
    emulator.add_file("ida@example.com", "0", "a.txt", std::string(1000, 'a'));
    emulator.add_file("ida@example.com", "0", "b.txt", std::string(48, 'b'));
    test_session s;
    sign_in(s, "ida@example.com", "pw");
    const vfs::storage_info info = s.get_storage_info();
    // 2048 megabytes are 2147483648 bytes, one more than a signed 32-bit number can hold, so the
    // conversion has to be done in 64 bits.
    EXPECT_EQ(info.max_storage, 2048LL << 20);
    // The two files together, 1000 and 48 bytes, given in bytes and not in megabytes like the
    // quota.
    EXPECT_EQ(info.storage_used, 1048);
    // Both figures come from a single request.
    EXPECT_EQ(requests_to("users/info.json").size(), 1u);
}

TEST_F(AccountRequests, NotificationsKeepTheAnswersOrderAndNoneIsAnEmptyList) {
    // Switched on before the sign-in, because this test reads the parameters from the traffic log
    // and not from the emulator.
    log_traffic();
    test_session s;
    sign_in(s, user, password);
    EXPECT_TRUE(s.get_notifications().empty());
    const auto sent = logged("users/notifications.json");
    // The log keeps the order of the parameters and masks the session id, so the real one must not
    // appear in it.
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{
                        {"session_id", "******"}, {"app_version", "1.7.31.2"}, {"app_name", "Quillmere"}}));

    emulator.add_notification({2, "Update", "A new version", "https://example.com/new"});
    emulator.add_notification({5, "Quota", "Almost full", "https://example.com/quota"});
    const std::list<vfs::notification> list = s.get_notifications();
    // Stops the test on a wrong count, since front() and back() stand for the first and second
    // entry only when there are two.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.front().type, 2);
    EXPECT_EQ(list.front().title, "Update");
    EXPECT_EQ(list.front().text, "A new version");
    EXPECT_EQ(list.front().url, "https://example.com/new");
    EXPECT_EQ(list.back().type, 5);
    EXPECT_EQ(list.back().title, "Quota");
    EXPECT_EQ(list.back().url, "https://example.com/quota");
}

TEST_F(AccountRequests, LinksNameTheirKind) {
    test_session s;
    sign_in(s, user, password);
    // The number goes out as the type, and the address that comes back ends in the same number.
    EXPECT_EQ(s.get_link(3), emulator.base_address() + "/account/3");
    const auto sent = requests_to("users/link.json");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].args.at("type"), "3");
}

TEST_F(AccountRequests, TaskReportsSendEveryFieldInOrder) {
    log_traffic();
    test_session s;
    sign_in(s, user, password);
    vfs::task_status_info status;
    status.status = 2;
    status.to_account_owner = false;
    status.name = "Photos";
    status.source = "C:\\Photos";
    status.destination = "/Backup/Photos";
    // The counters from here on have different values, so two fields swapped in the request cannot
    // cancel out.
    status.completed_items = 11;
    status.failed_items = 12;
    status.uploaded_items = 13;
    // More than 32 bits can hold (4294967295 at most), so a size cut short on the way would be
    // noticed.
    status.uploaded_size = 5000000000LL;
    status.downloaded_items = 15;
    status.downloaded_size = 16;
    status.created_local_dirs = 17;
    status.created_remote_dirs = 18;
    status.removed_local_items = 19;
    status.removed_remote_items = 20;
    status.skipped_items = 21;
    status.other_errors = 22;
    status.warnings = 23;
    status.last_error = "Disk full";
    status.emails = "ops@example.com";
    s.send_task_status_notification(status);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"session_id", "******"},
        {"task_status", "2"},
        {"task_name", "Photos"},
        {"completed_items", "11"},
        {"failed_items", "12"},
        {"task_src", "C:\\Photos"},
        {"task_dst", "/Backup/Photos"},
        {"uploaded_items", "13"},
        {"uploaded_size", "5000000000"},
        {"downloaded_items", "15"},
        {"downloaded_size", "16"},
        {"created_local_dirs", "17"},
        {"created_remote_dirs", "18"},
        {"removed_local_items", "19"},
        {"removed_remote_items", "20"},
        {"skipped_items", "21"},
        {"other_errors", "22"},
        {"last_error", "Disk full"},
        {"warnings", "23"},
        {"emails", "ops@example.com"},
        {"to_account_owner", "false"},
        {"app_name", "Quillmere"},
    };
    // Compared as a list of pairs, which checks the order along with the values.
    EXPECT_EQ(logged("users/SendSyncStatistics.json"), expected);
    const auto sent = requests_to("users/SendSyncStatistics.json");
    ASSERT_EQ(sent.size(), 1u);
    // The log only shows what was sent; this shows that the emulator accepted it.
    EXPECT_EQ(sent[0].status, 200);
    EXPECT_EQ(sent[0].args.at("to_account_owner"), "false");

    status.to_account_owner = true;
    s.send_task_status_notification(status);
    // Two reports have been sent by now, and the last one is the one meant. The flag travels as
    // the word "true" or "false", not as a digit.
    EXPECT_EQ(requests_to("users/SendSyncStatistics.json").back().args.at("to_account_owner"), "true");
}

TEST_F(AccountRequests, SupportMessagesCarryTheAttachmentAndAnUnreadableOneSendsNothing) {
    test_session s;
    sign_in(s, user, password);
    // The zero byte is built with a count, because a literal would end at it. It makes the content
    // binary, so it cannot be handled as a terminated string.
    const std::string content = std::string("log line\n") + std::string(3000, 'x') + std::string(1, '\0') + "end";
    const std::string host_file = qm_transport_test::sandbox() + "/tmp/report.log";
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // written and closed before it is sent. Binary mode keeps the line break as a single byte.
    std::ofstream(host_file, std::ios::binary) << content;
    s.send_message_to_support("It broke", win::from_host_path(host_file), 4);
    const auto sent = requests_to("users/SendSupportMessage.json");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].args.at("type"), "4");
    EXPECT_EQ(sent[0].args.at("message"), "It broke");
    qm_crypt::base64_encode encoder;
    // get_output_size gives the room to reserve; the string is then cut to the length the encoder
    // reports.
    std::string encoded(encoder.get_output_size(static_cast<unsigned>(content.size())), '\0');
    encoded.resize(encoder.process_data_final(content.data(), static_cast<unsigned>(content.size()), &encoded[0],
                                              static_cast<unsigned>(encoded.size()), nullptr));
    // The log cuts long values; the start is enough to tell the content from anything else.
    EXPECT_EQ(sent[0].args.at("attachment_data"), encoded.substr(0, sent[0].args.at("attachment_data").size()));
    // Keeps the comparison above meaningful, as an empty or very short prefix would match
    // anything.
    EXPECT_GE(sent[0].args.at("attachment_data").size(), 1000u);

    emulator.clear_requests();
    // The attachment is read before anything is sent, so a missing file ends the call with an
    // exception and the log stays empty.
    EXPECT_THROW(s.send_message_to_support("again", win::from_host_path(host_file + ".missing"), 4),
                 std::exception);
    EXPECT_TRUE(emulator.requests().empty());
}

// Calls each operation on a session that never signed in. They must all refuse with the same
// exception, and before a request goes out.
TEST_F(AccountRequests, WithoutASessionNothingIsSent) {
    test_session s;
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"get_user_info", [&] { s.get_user_info(); }},
        {"get_user_info_ex", [&] { s.get_user_info_ex(); }},
        {"get_storage_info", [&] { s.get_storage_info(); }},
        {"get_notifications", [&] { s.get_notifications(); }},
        {"get_link", [&] { s.get_link(1); }},
        {"send_task_status_notification", [&] { s.send_task_status_notification(vfs::task_status_info()); }},
        {"send_message_to_support", [&] { s.send_message_to_support("m", win::path(L"C:\\nothing"), 1); }},
        {"empty_trash", [&] { s.empty_trash(); }},
    };
    for (const auto& [name, operation] : operations) {
        try {
            operation();
            // Does not end the loop, so one run reports every operation that went on. An exception
            // of another type is not caught and fails the test as a whole.
            ADD_FAILURE() << name << " went on without a session";
        } catch (const vfs::session_not_started_exception& e) {
            EXPECT_STREQ(e.what(), "Session not started") << name;
        }
    }
    EXPECT_TRUE(emulator.requests().empty());
}

// Account answers as the service could send them, read without the emulator.
class AccountValues : public signed_in_fixture {
protected:
    // Reads the text as if it were the service's answer. The session is not signed in, so an
    // answer with IsAccountUser 1 must bring its AdminMode; without it the parser would send a
    // request.
    vfs::user_info parse(const std::string& json) {
        const auto answer = vfs_quillmere::transport::json_to_response_section(json, "S9", "", 0);
        return s.parse_user_info(*answer);
    }
    test_session s;
};

// An account user's answer without a level, which the tests add as they need it. The braces are
// left to the caller so that more fields can follow.
const char* const base_values =
    R"("UserID":"41","IsAccountUser":"1","UserName":"kim","UserLang":"fr","UserPlan":"Free","FVersioning":"False","AdminMode":"0")";

TEST_F(AccountValues, KeysLevelsAndDefaults) {
    // Both level names are present with different values, to show which one wins.
    const vfs::user_info info = parse(std::string("{") + base_values + R"(,"UserLevel":"4","Level":"9"})");
    EXPECT_EQ(info.user_key, md5_hex("42"));  // 41 + 1
    EXPECT_EQ(info.level, 4);                  // "UserLevel" comes first
    EXPECT_EQ(info.drive_name, "");
    EXPECT_EQ(info.uploads_per_second, 0);
    EXPECT_EQ(info.downloads_per_second, 0);
    EXPECT_TRUE(info.versioning_known);
    EXPECT_FALSE(info.versioning);
    // Without "UserLevel" the parser falls back to "Level".
    EXPECT_EQ(parse(std::string("{") + base_values + R"(,"Level":"9"})").level, 9);
    try {
        parse(std::string("{") + base_values + "}");
        ADD_FAILURE() << "an answer without a level was taken";
    } catch (const vfs_quillmere::transport::item_not_found_exception& e) {
        // The message names "Level" because the failed lookup of "UserLevel" is caught and only
        // the second one gets out. "S9" is the server id handed in by parse.
        EXPECT_STREQ(e.what(), "Wrong response format: item 'Level' not found\r\nServer ID: S9");
    }
    // A negative sum keeps its sign in the key's text.
    EXPECT_EQ(vfs_quillmere::make_user_key(-5, 1), md5_hex("-4"));
    EXPECT_EQ(vfs_quillmere::make_user_key(0, 0), md5_hex("0"));
    // Ties the helper to a fixed, known MD5 value; the other key checks compare against the helper
    // and would miss a fault common to both sides.
    EXPECT_EQ(md5_hex("42"), "a1d0c6e83f027327d8461063f4ac58a6");
}

// Covers the texts a flag may arrive as. Versioning takes upper and lower case alike, -1 as true
// and an empty text as true as well. Admin mode is stricter and holds only for 1, so "2" and "-1"
// give false.
TEST_F(AccountValues, FlagsAndAdminMode) {
    struct flag_case {
        const char* versioning;
        const char* admin;
        bool versioning_value;
        bool admin_value;
    } const cases[] = {
        {"True", "1", true, true}, {"false", "0", false, false}, {"0", "2", false, false},
        {"1", "-1", true, false},  {"", "1", true, true},        {"FALSE", "1", false, true},
    };
    for (const flag_case& c : cases) {
        SCOPED_TRACE(std::string(c.versioning) + "/" + c.admin);
        const vfs::user_info info =
            parse(std::string(R"({"UserID":"1","IsAccountUser":"0","UserName":"k","UserLang":"en","UserPlan":"P","UserLevel":"1","FVersioning":")") +
                  c.versioning + R"(","AdminMode":")" + c.admin + R"("})");
        EXPECT_EQ(info.versioning, c.versioning_value);
        EXPECT_EQ(info.admin_mode, c.admin_value);
    }
}

// Starts from a complete answer and removes one required value at a time, so a failure can come
// only from the value named in the trace.
TEST_F(AccountValues, EveryRequiredValueIsRequired) {
    const std::map<std::string, std::string> all = {
        {"UserID", "5"},       {"IsAccountUser", "0"}, {"UserName", "kim"}, {"UserLang", "en"},
        {"UserPlan", "Free"},  {"FVersioning", "1"},   {"UserLevel", "2"},  {"AdminMode", "0"},
        {"DriveName", "a/b"},  {"UploadsPerSecond", "3"}, {"DownloadsPerSecond", "4"}};
    auto json_of = [](const std::map<std::string, std::string>& values) {
        std::string json = "{";
        for (const auto& [name, value] : values)
            json += (json.size() > 1 ? "," : "") + std::string("\"") + name + "\":\"" + value + "\"";
        return json + "}";
    };
    const vfs::user_info full = parse(json_of(all));
    // The slash is character 0x2f and becomes "&x2f"; the "b" behind it is the last letter of the
    // name and not part of the code.
    EXPECT_EQ(full.drive_name, "a&x2fb");
    EXPECT_EQ(full.uploads_per_second, 3);
    EXPECT_EQ(full.downloads_per_second, 4);
    // "UserLevel" is left out because it has a fallback; the test of keys and levels covers it.
    for (const char* required : {"UserID", "IsAccountUser", "UserName", "UserLang", "UserPlan", "FVersioning"}) {
        SCOPED_TRACE(required);
        std::map<std::string, std::string> values = all;
        values.erase(required);
        EXPECT_THROW(parse(json_of(values)), vfs_quillmere::transport::item_not_found_exception);
    }
    std::map<std::string, std::string> bad = all;
    bad["UserID"] = "5x";
    // A value that is present but not a number raises a conversion error, a different type from
    // the one for a missing item, so the parser's fallbacks do not hide it.
    EXPECT_THROW(parse(json_of(bad)), boost::bad_lexical_cast);
}

} // namespace
