// The speed limit shared through the transfer block: joining, leaving, shares, and two processes splitting one limit.
#include "client/transport/endpoints.h"
#include "client/transport/https_stream.h"
#include "client/transport/request_arg.h"
#include "client/transport/speed_limit.h"
#include "client/transport/tests/transport_sandbox.h"
#include "testing/process/child_process.h"
#include "testing/cloud_emulator/cloud_emulator.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace vfs_quillmere::transport;
using namespace vfs_quillmere::transport::https;
using context_ptr = std::unique_ptr<curl_context_speed_limit>;

// Makes a context for one direction without opening a connection. Construction is what enters a
// limited context in the shared transfer block and destruction takes it out again, so the lifetime
// of the returned pointer decides the counts the tests see.
context_ptr make_context(bool upload, std::int64_t limit) {
    if (upload)
        return std::make_unique<curl_context_upload>(api_error_marker, api_server_id_header, nullptr,
                                                     vfs::connection_settings(), limit);
    return std::make_unique<curl_context_download>(api_error_marker, api_server_id_header, nullptr,
                                                   vfs::connection_settings(), limit);
}

// The share the context gives libcurl at its first progress report.
std::int64_t share_of(curl_context_speed_limit& context) {
    // The zeros report no bytes moved. The first report is enough to make the context read the
    // block and work out its share.
    context.update_transfer_rate(0, 0, 0, 0);
    return context.applied_limit();
}

class SpeedLimit : public ::testing::Test {
protected:
    // As a fixture member it starts the session holder before the test body and stops it after the
    // body's local contexts are gone, so they can still count themselves out.
    qm_transport_test::session_holder_scope holder;
};

TEST_F(SpeedLimit, EachTransferTakesTheLimitOverTheCountOfItsDirection) {
    context_ptr upload = make_context(true, 1000000);
    EXPECT_TRUE(upload->is_counted());
    EXPECT_EQ(share_of(*upload), 1000000);
    {
        // The second upload is counted at construction, so its first report finds two transfers
        // and gives 1000000 / 2 = 500000.
        context_ptr second = make_context(true, 1000000);
        EXPECT_EQ(share_of(*second), 500000);
        EXPECT_EQ(load_http_stream_settings().upload_transfers, 2u);
    }
    EXPECT_EQ(load_http_stream_settings().upload_transfers, 1u) << "a destroyed context counts itself out";
    EXPECT_EQ(load_http_stream_settings().download_transfers, 0u) << "the directions are apart";

    // The divisor stops at 20.
    std::vector<context_ptr> downloads;
    // All thirty are made before a share is asked for, so every one of them sees the full count.
    // With the divisor held at 20 the share is 2000000 / 20 = 100000, where dividing by 30 would
    // give 66666.
    for (int i = 0; i < 30; ++i)
        downloads.push_back(make_context(false, 2000000));
    EXPECT_EQ(load_http_stream_settings().download_transfers, 30u);
    for (const context_ptr& d : downloads)
        EXPECT_EQ(share_of(*d), 100000);
    // The re-evaluation waits five seconds after the last one: a second report changes nothing.
    store_http_stream_settings({load_http_stream_settings().upload_limit, 4000000,
                                load_http_stream_settings().upload_transfers, 30});
    // A re-evaluation would now give 4000000 / 20 = 200000. The unchanged 100000 shows that the
    // report came too soon after the previous one to read the block again.
    EXPECT_EQ(share_of(*downloads.front()), 100000);
}

TEST_F(SpeedLimit, ATransferWithoutLimitLiftsAStoredOneAndIsOtherwiseNotCounted) {
    // No limit is stored at this point, so there is nothing to lift and the block must stay as it
    // was.
    context_ptr unlimited = make_context(false, 0);
    EXPECT_FALSE(unlimited->is_counted());
    EXPECT_EQ(share_of(*unlimited), 0);
    const http_stream_settings untouched = load_http_stream_settings();
    EXPECT_EQ(untouched.download_transfers, 0u);
    EXPECT_EQ(untouched.download_limit, 0u);

    // The order matters: the limited context stores 600000 first, so that the one made with 0
    // finds a limit to lift. Having lifted it, the second context is counted as well, which makes
    // two downloads.
    context_ptr limited = make_context(false, 600000);
    context_ptr lifting = make_context(false, 0);
    EXPECT_TRUE(lifting->is_counted());
    const http_stream_settings lifted = load_http_stream_settings();
    EXPECT_EQ(lifted.download_limit, 0u);
    EXPECT_EQ(lifted.download_transfers, 2u);
    // This is the first report of the limited context, so it reads the block now and finds the 0
    // stored after its own construction.
    EXPECT_EQ(share_of(*limited), 0) << "0 lifts the limit at the next re-evaluation";
}

TEST_F(SpeedLimit, WithoutTheTransferBlockNoLimitedContextIsMade) {
    // Stopping the holder takes the transfer block away. Making a limited context must then throw
    // rather than run without a limit.
    vfs::stop_session_holder();
    EXPECT_THROW(make_context(true, 1000), std::exception);
    // Started again because the fixture's holder will stop it once more when the test ends.
    vfs::start_session_holder(win::path());
}

TEST_F(SpeedLimit, TwoProcessesSharingTheTransferBlockSplitTheLimit) {
    constexpr std::int64_t limit = 200000;
    qm_testing::child_process other({QM_SPEED_LIMIT_HELPER, "download", std::to_string(limit)});
    // Waits for the helper's own word that it has entered itself in the block. Without this the
    // count below could be read too early.
    ASSERT_EQ(other.read_line(), "counted");
    EXPECT_EQ(load_http_stream_settings().download_transfers, 1u);

    // A real download in this process, under the same limit: libcurl is given half of it.
    qm_testing::account_settings account;
    account.user_name = "bo@example.com";
    account.password = "pw";
    qm_testing::cloud_emulator emulator;
    emulator.add_account(account);
    emulator.start();
    const std::string session = emulator.open_session(account.user_name);
    // Bytes that do not compress, so that the answer's size on the wire is the content's.
    std::string content(300000, '\0');
    std::uint32_t noise = 12345;
    for (char& c : content) {
        // The unsigned product wraps modulo 2^32, which is what this kind of generator relies on.
        // The top byte is taken because the low bits of such a sequence repeat after short
        // periods.
        noise = noise * 1664525u + 1013904223u;
        c = static_cast<char>(noise >> 24);
    }
    const std::string file = emulator.add_file(account.user_name, "0", "paced.bin", content);
    vfs::connection_settings connection;
    connection.ApiAddress = emulator.base_address();
    // The stream gets the full limit of 200000, the same as the helper. Halving it to 100000 is
    // left to the context, which finds two downloads in the block.
    https_stream stream(std::string(api_version_prefix) + "/download/file.json", {}, connection,
                        {make_text_request_arg("session_id", session, true),
                         make_text_request_arg("file_id", file, true)},
                        limit, 0, 0, nullptr, command_request_kind(command_download), 180, "", 0, "");
    boost::shared_array<char> data;
    std::size_t size = 0;
    stream.read_all(data, size);
    EXPECT_EQ(size, content.size());
    // The stream hands out its context as a more general type, and the applied share is reachable
    // only through the speed limit class.
    auto context = boost::dynamic_pointer_cast<curl_context_speed_limit>(stream.get_context());
    ASSERT_TRUE(context);
    EXPECT_EQ(context->applied_limit(), limit / 2);
    EXPECT_EQ(load_http_stream_settings().download_transfers, 2u);
    // This pointer shares ownership of the context. It has to go before the stream is closed, or
    // the context would live on and still be counted below.
    context.reset();
    stream.close();
    EXPECT_EQ(load_http_stream_settings().download_transfers, 1u);

    // Closing its input lets the helper finish. Its exit is awaited before the count is read,
    // since it takes itself out of the block on its way out.
    other.close_stdin();
    EXPECT_EQ(other.wait_exit(), 0);
    EXPECT_EQ(load_http_stream_settings().download_transfers, 0u) << "the other process counted itself out";
    context_ptr alone = make_context(false, limit);
    // With both earlier downloads gone the count is one again, and the new context gets the
    // undivided 200000.
    EXPECT_EQ(share_of(*alone), limit);
}

} // namespace
