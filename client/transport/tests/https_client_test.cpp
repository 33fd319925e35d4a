// Request opening and execution, the retrying client and its process-wide instance, the identity
// provider's detour and the server connection check, against the emulator and plain loopback servers.
#include "client/cloud/exceptions.h"
#include "client/transport/exceptions.h"
#include "client/transport/https_client.h"
#include "client/transport/json_parser.h"
#include "client/transport/server_check.h"
#include "client/transport/speed_limit.h"
#include "client/transport/tests/transport_sandbox.h"
#include "testing/cloud_emulator/cloud_emulator.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vfs_quillmere::transport;
using namespace vfs_quillmere::transport::https;

// Fixture for the client tests: a running emulator with one federated account, an open session and
// settings that point at it. Retry pauses are recorded instead of slept, so a test with ten
// retries runs quickly and can count them.
class HttpsClient : public ::testing::Test {
protected:
    HttpsClient() {
        qm_testing::account_settings account;
        account.user_name = user;
        account.password = "pw";
        account.federation_uri = "https://idp.example/adfs/ls";
        emulator.add_account(account);
        emulator.start();
        session = emulator.open_session(user);
        connection.ApiAddress = emulator.base_address();
        // Stands in for the real pause between attempts: it notes the seconds asked for and
        // returns at once. It captures this fixture, so it must be taken out again before the
        // fixture dies.
        set_retry_sleeper([this](int seconds) {
            std::lock_guard<std::mutex> lock(sleeps_mutex);
            sleeps.push_back(seconds);
        });
    }
    // The two hooks and the shared client are process-wide and would outlive the test. The body of
    // a destructor runs before the members go, so the hooks are cleared while sleeps and its mutex
    // still exist; a sleeper left behind would write into a dead object.
    ~HttpsClient() override {
        set_retry_sleeper(nullptr);
        set_address_pin_handler(nullptr);
        reset_https_client();
    }

    // Works on its own copy of the list, so a caller can pass a temporary or reuse its arguments.
    // The session is always placed first.
    request_args with_session(request_args more) {
        more.push_front(make_text_request_arg("session_id", session, true));
        return more;
    }

    // Returns a copy made under the lock, so a test can walk the pauses without holding the mutex.
    std::vector<int> taken_sleeps() {
        std::lock_guard<std::mutex> lock(sleeps_mutex);
        return sleeps;
    }

    // Construction follows this order and destruction reverses it, so the holder is there before
    // the emulator and outlives it. The constructor body uses user and session only after all the
    // members are built.
    qm_transport_test::session_holder_scope holder;
    qm_testing::cloud_emulator emulator;
    const std::string user = "cy@example.com";
    std::string session;
    vfs::connection_settings connection;
    std::mutex sleeps_mutex;
    std::vector<int> sleeps;
};

// Sends one command per row through the plain client and compares what the emulator received. Row
// order matters: command 52 deletes the file that command 41 has to find before it.
TEST_F(HttpsClient, EachCommandGoesOutWithItsMethodPathAndParameters) {
    const std::string folder = emulator.add_folder(user, "0", "Work");
    const std::string file = emulator.add_file(user, folder, "a.txt", "abc");
    // Slash, question mark, hash, percent, space and a two-byte UTF-8 letter: sent raw, several of
    // these would split the path or end it. The row for command 7 expects the whole string back as
    // the single value user_token.
    const std::string token = "1/2?3#4%5 \xC3\xA9";
    // In args stand just the parameters to compare; others sent with the command are not checked.
    // The row for command 23, for example, sends folder_id too but compares only
    // folder_description.
    struct command_case {
        int command;
        request_args parameters;
        const char* method;
        const char* path;
        std::map<std::string, std::string> args;
    };
    const command_case cases[] = {
        {20, with_session({make_text_request_arg("folder_id", folder, false)}), "GET", "folder/list.json",
         {{"session_id", session}, {"folder_id", folder}}},
        {29,
         with_session({make_text_request_arg("folder_id", folder, false),
                       make_text_request_arg("folder_name", "Sub \"1\" x", false)}),
         "POST", "folder.json", {{"folder_id", folder}, {"folder_name", "Sub \"1\" x"}}},
        {23,
         with_session({make_text_request_arg("folder_id", folder, false),
                       make_text_request_arg("folder_description", "line\nbreak", false)}),
         "PUT", "folder/foldersettings.json", {{"folder_description", "line\nbreak"}}},
        {41, with_session({make_text_request_arg("file_id", file, false)}), "GET", "file/info.json",
         {{"file_id", file}}},
        {52, with_session({make_text_request_arg("file_id", file, false)}), "DELETE", "file.json",
         {{"file_id", file}}},
        // A typed token stays one path segment, whatever it holds.
        {7, with_session({make_text_request_arg("user_token", token, false)}), "GET", "users/authylogin.json",
         {{"user_token", token}}},
    };
    // The plain client, not the retrying one: each call must show up at the emulator as exactly
    // one request, which the size check below relies on.
    https_client client({}, connection);
    for (const command_case& c : cases) {
        SCOPED_TRACE(c.command);
        emulator.clear_requests();
        try {
            client.request(c.command, c.parameters);
        } catch (const vfs::server_side_execution_exception&) {
            // The second factor is not pending: the emulator refuses the token, after reading it.
            EXPECT_EQ(c.command, 7);
        }
        const auto seen = emulator.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, c.method);
        EXPECT_EQ(seen[0].path, c.path);
        // A parameter that did not arrive compares as "<missing>", so the failure names it instead
        // of the map lookup throwing and ending the test.
        for (const auto& [name, value] : c.args)
            EXPECT_EQ(seen[0].args.count(name) ? seen[0].args.at(name) : "<missing>", value) << name;
    }
    EXPECT_FALSE(emulator.item(user, file)) << "the DELETE removed the file";

    // Commands 0 and 1 take the caller's path; 49 and unknown numbers are no commands at all.
    const request_context context = client.make_context();
    // Goes one level below the client: the caller supplies the full path, so the prefix from the
    // context has to be put in front by hand, and the answer has to be read and parsed here as
    // well.
    auto raw = open_request(context.path_prefix + "/users/info.json", {}, connection, command_raw_get,
                            with_session({}), "", 0, "", 0, 0, 0, nullptr);
    boost::shared_array<char> data;
    std::size_t size = 0;
    raw->read_all(data, size);
    EXPECT_EQ(json_to_response_section(std::string(data.get(), size), "", "", 0)->get_value("UserName"), user);
    // The handler for vfs failures stands before the general one, so an error of that family is
    // reported as wrong and only some other standard exception gets as far as the text comparison.
    for (int command : {49, 65, -1}) {
        try {
            client.request(command, {});
            ADD_FAILURE() << command;
        } catch (const vfs::exception&) {
            ADD_FAILURE() << "a vfs failure for " << command;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Invalid action parameter");
        }
    }
}

// Opens a stream per row without reading an answer, then looks at the time-out on its transfer and
// at the upload limit left in the shared settings record.
TEST_F(HttpsClient, OpeningPicksTheTimeOutAndTheUploadLimitByCommand) {
    struct opening_case {
        int command;
        std::int64_t timeout;
        std::int64_t stored_upload_limit;  // the shared record after opening: the given limit, or 0 in its place
    };
    // All rows are given the limit 250000. The order proves that the record is rewritten: 54
    // stores 250000, 55 turns it into 0 and the second 54 brings 250000 back, so those values
    // cannot be left over from the row before. Time-outs are in seconds: 900 is a quarter of an
    // hour, 86400 a day.
    const opening_case cases[] = {
        {20, 180, 0},     {0, 60, 0},     {1, 60, 0},       {53, 180, 0},
        {54, 900, 250000}, {55, 900, 0}, {54, 900, 250000}, {56, 86400, 250000}, {57, 180, 250000},
    };
    const request_context context = https_client({}, connection).make_context();
    for (const opening_case& c : cases) {
        SCOPED_TRACE(c.command);
        auto stream = open_request(context.path_prefix, {}, connection, c.command, with_session({}), "", 0, "", 0,
                                   250000, 0, nullptr);
        curl_context_ptr transfer = stream->get_context();
        EXPECT_EQ(transfer->get_timeout(), c.timeout);
        EXPECT_EQ(static_cast<std::int64_t>(load_http_stream_settings().upload_limit), c.stored_upload_limit);
        stream->close();
    }
}

// A host under .invalid never resolves, so command 53 can succeed only by way of UploadAddress1,
// which leads to the emulator on the same port.
TEST_F(HttpsClient, AnUploadPhaseAddressCarriesItsRequestAndRestoresThePin) {
    const int port = emulator.port();
    connection.ApiAddress = "http://quillmere-api.invalid:" + std::to_string(port);
    connection.PinnedApiPort = port;
    connection.UploadAddress1 = "127.0.0.1";
    std::vector<std::pair<std::string, int>> pins;
    // Notes each pin the client asks for, in order. The vector is local to the test, and the
    // fixture's destructor removes the handler afterwards.
    set_address_pin_handler([&pins](const std::string& address, int p) { pins.emplace_back(address, p); });
    const std::string file = emulator.add_file(user, "0", "u.bin", "");
    https_client client({}, connection);
    const response_ptr options = client.request(53, with_session({make_text_request_arg("file_id", file, false)}));
    EXPECT_FALSE(options->get_value("TempLocation").empty());
    // One upload-phase request makes two pin calls. The settings name a pinned port but no pinned
    // address, so both calls carry an empty address with that port.
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(pins[0], std::make_pair(std::string(), port));
    EXPECT_EQ(pins[1], pins[0]);
    // A command of no upload phase goes to the unresolvable address itself.
    EXPECT_THROW(client.request(20, with_session({make_text_request_arg("folder_id", "0", false)})),
                 vfs::couldnt_connect_to_server_exception);
    // The count is still two, so the failed command 20 touched no pin.
    EXPECT_EQ(pins.size(), 2u);
}

// The server sends the same four bytes, a bare true, to both calls. An ordinary command gets them
// as a section whose result is "true", while a request made with a document gets a parser failure.
TEST_F(HttpsClient, BareTruthAnswersAreWrappedOnlyForJsonRequests) {
    qm_transport_test::raw_server server("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 4\r\n\r\ntrue");
    connection.ApiAddress = server.base_address();
    https_client client({}, connection);
    EXPECT_EQ(client.request(4, {})->get_value("result"), "true");
    auto document = boost::make_shared<xml_node>("request", "");
    document->children.push_back(boost::make_shared<xml_node>("kind", "check"));
    EXPECT_THROW(client.request_with_document({}, document), parser_exception);
}

// One row of the retry test: times is how many requests in a row the fault spoils, expected_sleeps
// how many pauses follow, and succeeds whether the call returns in the end.
struct retry_case {
    const char* name;
    qm_testing::fault_kind kind;
    int status;
    int times;
    int expected_sleeps;
    bool succeeds;
};

TEST_F(HttpsClient, RetriesTransportFailuresBusyFoldersAndTooManyConnectionsOnly) {
    using qm_testing::fault_kind;
    // "busy folder" spoils three requests, so the fourth succeeds after three pauses. "always
    // busy" offers twenty faults, but the client gives up after its eleventh attempt and tenth
    // pause. The rows with no pauses hold a single fault: a mistaken retry would succeed and show
    // as a missing exception.
    const retry_case cases[] = {
        {"busy folder", fault_kind::folder_busy, 423, 3, 3, true},
        {"too many connections", fault_kind::too_many_connections, 429, 2, 2, true},
        {"dropped answer", fault_kind::drop, 200, 1, 1, true},
        {"maintenance", fault_kind::maintenance, 503, 1, 0, false},
        {"bare 503", fault_kind::status, 503, 1, 0, false},
        {"not found", fault_kind::service_error, 404, 1, 0, false},
        {"session", fault_kind::service_error, 401, 1, 0, false},
        {"always busy", fault_kind::folder_busy, 423, 20, 10, false},
    };
    auto client = get_https_client({}, connection);
    for (const retry_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A row may leave faults unused, as "always busy" does with nine of its twenty. Clearing
        // faults, requests and pauses keeps the rows independent of their order.
        emulator.clear_faults();
        emulator.clear_requests();
        {
            std::lock_guard<std::mutex> lock(sleeps_mutex);
            sleeps.clear();
        }
        qm_testing::fault f;
        f.kind = c.kind;
        f.path = "folder/list.json";
        f.http_status = c.status;
        f.times = c.times;
        f.message = c.status == 404 ? "Folder not found" : (c.status == 401 ? "Session not found" : "");
        f.after_bytes = 10;
        emulator.add_fault(f);
        const request_args args = with_session({make_text_request_arg("folder_id", "0", false)});
        if (c.succeeds) {
            EXPECT_NO_THROW(client->request(20, args));
        } else {
            EXPECT_THROW(client->request(20, args), vfs::exception);
        }
        const std::vector<int> taken = taken_sleeps();
        EXPECT_EQ(static_cast<int>(taken.size()), c.expected_sleeps);
        // Pauses may vary from one to the next, so the test checks a range of 3 to 7 seconds and
        // not one value.
        for (int s : taken) {
            EXPECT_GE(s, 3);
            EXPECT_LE(s, 7);
        }
        // One request more than there were pauses: the client waits only between attempts, not
        // after the last one.
        EXPECT_EQ(emulator.request_count("folder/list.json"), c.expected_sleeps + 1);
    }
}

// Nothing is expected to listen on loopback port 1, so each attempt fails at connecting. Ten
// pauses mean eleven attempts, and the caller gets the connection failure itself, not a general
// "gave up" error.
TEST_F(HttpsClient, TheEleventhFailureSurfacesTheLastException) {
    connection.ApiAddress = "http://127.0.0.1:1";
    auto client = get_https_client({}, connection);
    EXPECT_THROW(client->request(20, {make_text_request_arg("folder_id", "0", false)}), curl_couldnt_connect);
    // Has to be checked here: the list is not cleared in this test, and the second client below
    // adds its own pauses to it.
    EXPECT_EQ(taken_sleeps().size(), 10u);

    // An answer that does not parse is asked for again, and each one is recorded with its session masked.
    qm_transport_test::raw_server server("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 34\r\n\r\n"
                                         "{\"SessionID\":\"S1234567-1\",\"x\":oops");
    connection.ApiAddress = server.base_address();
    connection.HttpClientLogPath = L"http.log";
    // Without the reset the next call would hand back the existing client, which still has the old
    // address and no log path.
    reset_https_client();
    auto second = get_https_client({}, connection);
    // The body is exactly the 34 bytes announced, so the transfer itself succeeds and only the
    // parser fails.
    EXPECT_THROW(second->request(20, {make_text_request_arg("folder_id", "0", false)}), parser_exception);
    // Each answer closes its connection, so the number of connections equals the number of
    // attempts.
    EXPECT_EQ(server.connections(), 11);
    const std::string record =
        qm_transport_test::read_file(qm_transport_test::logger_folder() + "/json_parser_errors.log");
    EXPECT_NE(record.find("JSON parser error: "), std::string::npos);
    EXPECT_NE(record.find("\"x\":oops"), std::string::npos);
    EXPECT_EQ(record.find("S1234567-1"), std::string::npos);

    // A cancellation is never tried again.
    int attempts = 0;
    // The lambda only throws, so its int result has to be written out; otherwise it would be
    // deduced as void.
    EXPECT_THROW(run_with_retries([&]() -> int {
                     ++attempts;
                     throw vfs::algorithm_cancel_exception();
                 }),
                 vfs::algorithm_cancel_exception);
    EXPECT_EQ(attempts, 1);
}

TEST_F(HttpsClient, TheProcessWideClientIsSharedAndAResetKeepsEarlierHoldersWorking) {
    std::vector<boost::shared_ptr<https_client_autoretry>> got(4);
    std::vector<std::thread> threads;
    // Each thread writes a slot of its own, and the slots are read only after all the joins, so
    // the vector needs no lock.
    for (auto& slot : got)
        threads.emplace_back([&slot, this] { slot = get_https_client({}, connection); });
    for (auto& t : threads)
        t.join();
    for (const auto& c : got)
        EXPECT_EQ(c, got[0]);
    vfs::connection_settings other = connection;
    other.ApiAddress = "http://127.0.0.1:1";
    reset_https_client();
    auto fresh = get_https_client({}, other);
    EXPECT_NE(fresh, got[0]);
    EXPECT_EQ(fresh->make_context().connection.ApiAddress, other.ApiAddress);
    EXPECT_EQ(get_https_client({}, connection), fresh) << "later settings are ignored while a client exists";
    // The first holder still owns the client made before the reset. It reaches the emulator
    // although the shared client now points at a dead port.
    EXPECT_NO_THROW(got[0]->request(20, with_session({make_text_request_arg("folder_id", "0", false)})));
}

TEST_F(HttpsClient, TheIdentityProviderDetourPostsItsOneForm) {
    https_client client({}, connection);
    const response_ptr answer = client.request(
        2, {make_text_request_arg("adfs_uri", "https://idp.example/adfs/ls", false)});
    EXPECT_FALSE(answer->get_value("SessionID").empty());
    // One call with adfs_uri leads to two requests at the emulator. The second is the sign-in,
    // which carries wresult from the identity provider's form but not the adfs_uri the caller
    // passed.
    const auto seen = emulator.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, "session/login.json");
    EXPECT_TRUE(seen[1].args.count("wresult"));
    EXPECT_FALSE(seen[1].args.count("adfs_uri"));
}

TEST_F(HttpsClient, TheIdentityProviderRoadFailsCleanlyAndFollowsNoForeignRedirect) {
    const request_args federated{make_text_request_arg("adfs_uri", "http://idp.invalid/adfs", false)};
    {
        // The page has no form and no length, so it ends when the connection closes. There is
        // nothing to post, and the single connection shows that the client stopped after it.
        qm_transport_test::raw_server page("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n"
                                           "<html><body>Sign-in is closed<br></body></html>");
        connection.ApiAddress = page.base_address();
        https_client client({}, connection);
        EXPECT_THROW(client.request(2, federated), parser_exception);
        EXPECT_EQ(page.connections(), 1) << "no second sign-in without a form";
    }
    qm_transport_test::raw_server redirect("HTTP/1.1 302 Found\r\nLocation: http://elsewhere.invalid/steal\r\n"
                                           "Connection: close\r\nContent-Length: 0\r\n\r\n");
    connection.ApiAddress = redirect.base_address();
    https_client client({}, connection);
    try {
        client.request(2, federated);
        FAIL();
    } catch (const curl_exception& e) {
        // The result code tells refusing from trying: this road ends in 23, while the ordinary
        // road below meets the same redirect and fails only because the new host cannot be found.
        EXPECT_EQ(e.get_result(), 23) << "stopped before following";
    }
    // The ordinary road follows it (and cannot resolve the host).
    EXPECT_THROW(client.request(2, {}), vfs::couldnt_connect_to_server_exception);
}

TEST_F(HttpsClient, TheConnectionCheckAnswersWithinItsBound) {
    // Checks the outcome itself and returns the time taken, so callers need to compare only the
    // duration. A steady clock is used because the wall clock may be set during a run.
    auto timed = [](const std::function<bool()>& check, bool expected) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(check(), expected);
        return std::chrono::steady_clock::now() - start;
    };
    EXPECT_LT(timed([&] { return check_server_connection_with_settings({}, connection); }, true),
              std::chrono::seconds(2));
    {
        qm_transport_test::raw_server failing("HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n"
                                              "Content-Length: 0\r\n\r\n");
        EXPECT_TRUE(check_server_connection(failing.base_address(), {})) << "a failure status still is an answer";
    }
    EXPECT_LT(timed([] { return check_server_connection("http://127.0.0.1:1", {}); }, false),
              std::chrono::seconds(3));
    // A server that takes the connection and never answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed structure leaves the port at 0, so bind picks a free one. getsockname then writes
    // the chosen port back into address, and ntohs turns it into host order for the URL.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    ::listen(listener, 4);
    const std::string stalled = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // Nobody calls accept: the kernel completes the handshake from the listen queue, so the client
    // connects and then waits for an answer that never comes.
    const auto waited = timed([&] { return check_server_connection(stalled, {}); }, false);
    // The lower limit proves that the check really waited about two seconds and did not fail at
    // connecting. The upper one leaves room for a slow machine.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::seconds(4));
    ::close(listener);
}

} // namespace
