// Transfer contexts on their own: header scan, state changes, error mapping, time-out and the masked traffic log.
#include "client/cloud/exceptions.h"
#include "client/transport/curl_context.h"
#include "client/transport/exceptions.h"
#include "client/transport/tests/transport_sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

using namespace vfs_quillmere::transport::https;

// Drives a transfer context by hand, without a network: the tests feed header lines, set states
// and result codes, and read back what the context makes of them. A context starts as created, is
// opened, and ends in a state whose result code raise_error turns into an exception. Log lines
// gather in the context and are masked and written at reset. Each context made here is new and has
// no data callback, so nothing carries over from one case to the next.
std::unique_ptr<curl_context> make() {
    return std::make_unique<curl_context>(api_error_marker, api_server_id_header, nullptr);
}

// Hands over one line with its length, as libcurl does for each header it receives.
void header(curl_context_base& c, const std::string& line) { c.on_header(line.data(), line.size()); }

TEST(CurlContext, HeaderScanTakesTheFinalAnswersStatusMarkerAndFirstServerIdentifier) {
    struct scan_case {
        const char* name;
        std::vector<std::string> lines;
        bool error;
        int status;
        std::string server_id;
    };
    // The status is kept for errors and stays 0 for a success. A new status line clears what the
    // answer before it left, so 401 followed by 200 is no error. The marker alone makes an error
    // with status 0.
    const scan_case cases[] = {
        {"404", {"HTTP/1.1 404 Not Found\r\n"}, true, 404, ""},
        {"200", {"HTTP/1.1 200 OK\r\n"}, false, 0, ""},
        {"other version", {"HTTP/2 503 \r\n"}, true, 503, ""},
        {"HTTP/1.0", {"HTTP/1.0 400 Bad\r\n"}, true, 400, ""},
        {"marker", {"HTTP/1.1 200 OK\r\n", "QMDException: True\r\n"}, true, 0, ""},
        {"redirect then success", {"HTTP/1.1 401 Unauthorized\r\n", "HTTP/1.1 200 OK\r\n"}, false, 0, ""},
        {"marker of an earlier answer", {"HTTP/1.1 302 Found\r\n", "QMDException: True\r\n", "HTTP/1.1 200 OK\r\n"},
         false, 0, ""},
        {"server id", {"ServerID: \t  node-7\r\n", "ServerID: node-8\r\n"}, false, 0, "node-7"},
        {"short line", {"HTTP/1.1"}, false, 0, ""},
    };
    for (const scan_case& c : cases) {
        // The scan builds on the lines before, so a context used twice would carry an earlier
        // case's status or server identifier.
        auto context = make();
        for (const std::string& line : c.lines)
            header(*context, line);
        EXPECT_EQ(context->has_server_error(), c.error) << c.name;
        EXPECT_EQ(context->get_http_status(), c.status) << c.name;
        EXPECT_EQ(context->get_server_id(), c.server_id) << c.name;
    }
}

TEST(CurlContext, StatesChangeOnlyWhereAllowed) {
    auto context = make();
    EXPECT_EQ(context->get_state(), state_created);
    context->mark_opened();
    EXPECT_THROW(context->mark_opened(), stream_exception);
    // The second argument lists the states that the change must not start from. Opened is not
    // among them, so this one succeeds; the next two start from failed, which their lists contain,
    // and are refused with the result code left as it was.
    EXPECT_TRUE(context->set_state(state_failed, state_closed | state_finished | state_failed, result_cancelled));
    // The transfer's own end does not replace a cancellation, nor does a close.
    EXPECT_FALSE(context->set_state(state_failed, state_closed | state_failed, 42));
    EXPECT_FALSE(context->set_state(state_closed, state_finished | state_failed, 0));
    EXPECT_EQ(context->get_result_code(), result_cancelled);
    EXPECT_THROW(context->raise_error(), vfs::algorithm_cancel_exception);
}

TEST(CurlContext, ResultCodesMapToTheirFailureKinds) {
    auto raise = [](int code) {
        auto context = make();
        // Gives the context a server identifier, which the message checked at the end must name.
        header(*context, "ServerID: s1\r\n");
        // An empty list of forbidden states lets the change start from created.
        context->set_state(state_failed, 0, code);
        context->raise_error();
    };
    for (int code : {5, 6, 7, 35})
        EXPECT_THROW(raise(code), curl_couldnt_connect) << code;
    for (int code : {28, 42})
        EXPECT_THROW(raise(code), curl_exception2) << code;
    for (int code : {55, 56})
        EXPECT_THROW(raise(code), vfs_quillmere::http_server_on_maintenance_exception) << code;
    // Code 0 raises too: raise_error throws for a failed context even when the code reports no
    // error.
    for (int code : {23, 61, 0})
        EXPECT_THROW(raise(code), curl_exception) << code;
    EXPECT_THROW(raise(result_cancelled), vfs::algorithm_cancel_exception);
    try {
        raise(23);
    } catch (const curl_exception& e) {
        // rfind from position 0 tests the beginning alone, as the rest of the text depends on
        // libcurl's wording.
        EXPECT_EQ(std::string(e.what()).rfind("Network error: Server s1: ", 0), 0u) << e.what();
    }
}

TEST(CurlContext, TimedOutOnlyAfterMoreThanTheTimeOutWithoutActivity) {
    auto context = make();
    context->set_timeout(0);
    EXPECT_FALSE(context->is_timed_out()) << "nothing happened yet";
    // The change of state counts as activity, and the time-out is measured from there.
    context->set_state(state_opened, 0, 0);
    context->set_timeout(100);
    EXPECT_FALSE(context->is_timed_out());
    // A negative time-out is exceeded with no time gone at all, so the test does not have to
    // sleep.
    context->set_timeout(-2);
    EXPECT_TRUE(context->is_timed_out());
}

TEST(CurlContext, SecretsAreMaskedInEveryForm) {
    const std::vector<std::string> secrets = {"pa ss/word", "S0000001-100"};
    struct mask_case {
        std::string text;
        std::string expected;
    };
    // The identifier in the path has no name beside it and is found by its value. S9999999-5 and
    // S7777777-1 are not in the list and are found by the name in front of them. Header names
    // match in either case.
    const mask_case cases[] = {
        {"passwd: pa ss/word", "passwd: ******"},
        {"GET /x?passwd=pa%20ss%2Fword&a=1", "GET /x?passwd=******&a=1"},
        {"URL: http://h/v1/folder/list.json/S0000001-100/7", "URL: http://h/v1/folder/list.json/******/7"},
        {"GET /v1/a?session_id=S9999999-5&b=2", "GET /v1/a?session_id=******&b=2"},
        {">Proxy-Authorization: Basic dXNlcjpwdw==", ">Proxy-Authorization: ******"},
        {"<Set-Cookie: sid=abc", "<Set-Cookie: ******"},
        {">authorization: NTLM TlRMTVNTUAAB", ">authorization: ******"},
        {R"({"SessionID":"S7777777-1","UserID":1})", R"({"SessionID":"******","UserID":1})"},
        {"nothing secret", "nothing secret"},
    };
    for (const mask_case& c : cases)
        EXPECT_EQ(mask_secrets(c.text, secrets), c.expected) << c.text;
    EXPECT_TRUE(is_secret_parameter("passwd"));
    EXPECT_TRUE(is_secret_parameter("file_password"));
    EXPECT_TRUE(is_secret_parameter("session_id"));
    EXPECT_TRUE(is_secret_parameter("user_token"));
    EXPECT_FALSE(is_secret_parameter("folder_id"));
}

TEST(CurlContext, TheTrafficLogIsWrittenAtResetAndOnlyWhenItHasAPath) {
    const std::string folder = qm_transport_test::logger_folder();
    {
        auto silent = make();
        silent->log_line("never");
        silent->reset(false);
    }
    // Must be checked before the next context writes the file. The inner scope has ended, so the
    // destructor is covered as well as the reset.
    EXPECT_FALSE(std::filesystem::exists(folder + "/context.log"));
    auto context = make();
    context->set_log_path(L"context.log");
    context->add_secret("hunter2");
    context->log_line("first hunter2");
    context->add_received(10);
    context->add_received(5);
    EXPECT_FALSE(std::filesystem::exists(folder + "/context.log")) << "lines wait for the reset";
    context->reset(false);
    const std::string log = qm_transport_test::read_file(folder + "/context.log");
    EXPECT_NE(log.find(": first ******\r\n"), std::string::npos) << log;
    // The two counts, 10 and 5, are added up and logged as one total at the reset.
    EXPECT_NE(log.find(": Total data received: 15\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(": #################################################\r\n\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
}

} // namespace
