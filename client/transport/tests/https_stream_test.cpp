// The HTTPS stream against the emulator: answers, failure mapping, the transfer limit, progress,
// cancellation, the inactivity time-out, uploads and the masked traffic log.
#include "client/cloud/exceptions.h"
#include "client/transport/endpoints.h"
#include "client/transport/exceptions.h"
#include "client/transport/https_stream.h"
#include "client/transport/json_parser.h"
#include "client/transport/request_arg.h"
#include "client/transport/request_encoding.h"
#include "client/transport/speed_limit.h"
#include "client/transport/tests/transport_sandbox.h"
#include "testing/cloud_emulator/cloud_emulator.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace vfs_quillmere::transport;
using namespace vfs_quillmere::transport::https;
using qm_transport_test::await;
using stream_ptr = std::shared_ptr<https_stream>;

// Records what a stream reports and can ask it to stop. The calls come while the transfer runs on
// its own thread, so the figures are written under the mutex and the question counter is atomic.
class progress_callback_probe : public data_stream_callback {
public:
    void on_download_progress(std::int64_t total, std::int64_t done) override {
        std::lock_guard<std::mutex> lock(mutex);
        download_total = total;
        download_done = done;
        ++reports;
    }
    void on_upload_progress(std::int64_t total, std::int64_t done) override {
        std::lock_guard<std::mutex> lock(mutex);
        upload_total = total;
        upload_done = done;
        ++reports;
    }
    bool on_error(int, std::exception_ptr) override { return false; }
    // Called without the mutex held, because the test's condition may lock it to read the figures;
    // a std::mutex locked twice by one thread would hang. With no condition set, the answer is no.
    bool is_cancelled() override {
        ++cancel_questions;
        return cancel_when && cancel_when(*this);
    }

    std::mutex mutex;
    // Guarded by the mutex while a transfer runs. The tests read them without it only after
    // closing the stream, when the transfer thread has ended.
    std::int64_t download_total = 0, download_done = 0, upload_total = 0, upload_done = 0;
    int reports = 0;
    std::atomic<int> cancel_questions{0};
    std::function<bool(progress_callback_probe&)> cancel_when;
};

// Fixture for tests that drive a stream directly, without the client and its retries: one fault
// makes one failure, seen at once. It provides a running emulator, one account and an open
// session.
class HttpsStream : public ::testing::Test {
protected:
    HttpsStream() {
        qm_testing::account_settings account;
        account.user_name = user;
        account.password = password;
        emulator.add_account(account);
        emulator.start();
        session = emulator.open_session(user);
        connection.ApiAddress = emulator.base_address();
    }
    // Requests may still be held in a delay or stall of up to 30 seconds; dropping the faults and
    // releasing the waits lets the emulator shut down promptly. The transfer limit is process-wide
    // and one test lowers it to 20, so it goes back to 25 here.
    ~HttpsStream() override {
        emulator.clear_faults();
        emulator.release_waits();
        set_max_active_transfers(25);
    }

    // Opens a table command as the request opener does: its path, kind and parameters.
    stream_ptr open(int command, request_args parameters, int body_size = 0, data_stream_callback_ptr callback = {},
                    std::int64_t timeout = 180, const vfs::proxy_settings& proxy = {}) {
        // The command must have a row in the endpoint table, since its path is used straight away.
        // Command 2, for example, becomes /v1/session/login.json.
        const endpoint* row = find_endpoint(command);
        return std::make_shared<https_stream>(std::string(api_version_prefix) + "/" + row->path, proxy, connection,
                                              parameters, 0, 0, body_size, callback, command_request_kind(command),
                                              timeout, "", 0, "");
    }

    // Reads the session at the time of the call, so a test that assigns a new one, as the traffic
    // log test does, gets it in later requests.
    request_args with_session(request_args more = {}) {
        more.push_front(make_text_request_arg("session_id", session, true));
        return more;
    }

    // Waits for the answer and returns the whole of it. Failed transfers and failure answers
    // surface here as exceptions, not when the stream is opened.
    static std::string read_everything(https_stream& stream) {
        boost::shared_array<char> data;
        std::size_t size = 0;
        stream.read_all(data, size);
        return std::string(data.get(), size);
    }

    qm_transport_test::session_holder_scope holder;
    qm_testing::cloud_emulator emulator;
    const std::string user = "ann@example.com";
    const std::string password = "s3cret-Pass";
    std::string session;
    vfs::connection_settings connection;
};

// Follows one handle through two requests by watching the size of the cache of idle handles.
TEST_F(HttpsStream, ARequestRunsOnItsThreadAndReusesThePooledHandle) {
    const auto cache = get_curl_descriptor_cache();
    // The cache is shared by the process and may hold handles from earlier tests, so it is emptied
    // first to make the sizes below mean something.
    cache->release(nullptr, true);
    const std::string folder = emulator.add_folder(user, "0", "Docs");
    request_args args = with_session({make_text_request_arg("folder_id", "0", false)});
    stream_ptr first = open(20, args);
    const response_ptr answer = json_to_response_section(read_everything(*first), "", "", 0);
    EXPECT_EQ(first->get_server_id(), "emu-1");
    EXPECT_EQ(answer->get_section("Folders")->get_sections().size(), 1u);
    first->close();
    // Closing the first stream gives its handle back to the cache.
    EXPECT_EQ(cache->size(), 1u);
    stream_ptr second = open(20, args);
    read_everything(*second);
    // Destroying the stream gives the handle back just as closing does. Had the second request
    // made a handle of its own, the cache would now hold two.
    second.reset();
    EXPECT_EQ(cache->size(), 1u) << "the second request took the first one's handle";
    const auto requests = emulator.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "folder/list.json");
    EXPECT_EQ(requests[0].args.at("session_id"), session);
    EXPECT_EQ(requests[0].args.at("folder_id"), "0");
}

// What one failure answer must turn into.
struct failure_case {
    const char* name;
    qm_testing::fault fault;
    // Receives the caught exception by its general base, so rows that expect different classes fit
    // in one table.
    std::function<void(const std::exception&)> check;
};

// Builds a check for one exception class and its exact text. The cast also accepts classes derived
// from T. The text is captured by value because the check outlives this call.
template <class T>
std::function<void(const std::exception&)> expect_kind(std::string text) {
    return [text](const std::exception& e) {
        EXPECT_NE(dynamic_cast<const T*>(&e), nullptr) << typeid(e).name();
        EXPECT_EQ(std::string(e.what()), text);
    };
}

// Makes a fault that strikes only folder/list.json, so a test has to send command 20 to meet it.
qm_testing::fault make_fault(qm_testing::fault_kind kind, int status, std::string message) {
    qm_testing::fault f;
    f.kind = kind;
    f.path = "folder/list.json";
    f.http_status = status;
    f.message = std::move(message);
    return f;
}

// First checks which exception each kind of failure answer becomes, then that two of the statuses
// also empty the handle cache.
TEST_F(HttpsStream, FailureAnswersBecomeTheirExceptions) {
    using qm_testing::fault_kind;
    const std::string busy = "The system is very busy or is under maintenance. Please retry in a few moments.";
    // A message in the answer changes the outcome. 404 with "No such file" becomes the
    // item-not-found exception with that text, while a bare 404 becomes a general error that names
    // the server and the code. 429 and 503 keep their own class either way, because retrying
    // depends on the status and not on a message.
    const failure_case cases[] = {
        {"404 with message", make_fault(fault_kind::service_error, 404, "No such file"),
         expect_kind<vfs_quillmere::item_not_found_exception>("No such file")},
        {"401", make_fault(fault_kind::service_error, 401, "Session not found"),
         expect_kind<vfs_quillmere::session_not_started_exception>("Session not found")},
        {"409", make_fault(fault_kind::service_error, 409, "Exists"),
         expect_kind<vfs_quillmere::item_already_exists_exception>("Exists")},
        {"423", make_fault(fault_kind::folder_busy, 423, "Folder is busy"),
         expect_kind<vfs_quillmere::folder_busy_exception>("Folder is busy")},
        {"429", make_fault(fault_kind::too_many_connections, 429, "Slow down"),
         expect_kind<vfs_quillmere::http_too_many_connections_exception>("Slow down")},
        {"503 with message", make_fault(fault_kind::maintenance, 503, "Upgrading"),
         expect_kind<vfs_quillmere::http_server_on_maintenance_exception>(busy + " (Server emu-1 : 503 Upgrading)")},
        {"502 with message", make_fault(fault_kind::service_error, 502, "Gateway"),
         expect_kind<vfs_quillmere::http_server_on_maintenance_exception>(busy + " (Server emu-1 : 502 Gateway)")},
        {"418 with message", make_fault(fault_kind::service_error, 418, "Teapot"),
         expect_kind<vfs_quillmere::http_error_code_exception>("Server emu-1 : 418 Teapot")},
        {"bare 404", make_fault(fault_kind::status, 404, ""),
         expect_kind<vfs_quillmere::http_error_code_exception>("The server emu-1 returned error with code 404")},
        {"bare 409", make_fault(fault_kind::status, 409, ""),
         expect_kind<vfs_quillmere::http_error_code_exception>("The server emu-1 returned error with code 409")},
        {"bare 429", make_fault(fault_kind::status, 429, ""),
         expect_kind<vfs_quillmere::http_too_many_connections_exception>("Too many connections")},
        {"bare 503", make_fault(fault_kind::status, 503, ""),
         expect_kind<vfs_quillmere::http_server_on_maintenance_exception>(busy + " (Server emu-1 : 503)")},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.clear_faults();
        emulator.add_fault(c.fault);
        stream_ptr stream = open(20, with_session({make_text_request_arg("folder_id", "0", false)}));
        char buffer[1024];
        try {
            // A single read must already throw: the body of a failure answer is never handed out
            // as data.
            stream->read(buffer, sizeof buffer);
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& e) {
            c.check(e);
        }
        // The failure answer was read to its end: the transfer is over.
        EXPECT_EQ(stream->get_context()->get_state(), state_finished);
        // The fault was used up by this one request, so the exception belongs to this row and the
        // next row starts without leftovers.
        EXPECT_EQ(emulator.pending_faults(), 0);
    }
    const int codes[] = {429, 503};
    for (int code : codes) {
        // Too many connections and a busy server close every idle handle.
        emulator.clear_faults();
        // Puts at least one idle handle into the cache; otherwise the size of 0 checked below
        // would prove nothing. The stream is dropped before the failing request, since a handle
        // still in use is not idle.
        stream_ptr warm = open(20, with_session({make_text_request_arg("folder_id", "0", false)}));
        read_everything(*warm);
        warm.reset();
        ASSERT_GE(get_curl_descriptor_cache()->size(), 1u);
        emulator.add_fault(make_fault(qm_testing::fault_kind::status, code, ""));
        stream_ptr stream = open(20, with_session({make_text_request_arg("folder_id", "0", false)}));
        EXPECT_THROW(read_everything(*stream), vfs::server_side_execution_exception);
        EXPECT_EQ(get_curl_descriptor_cache()->size(), 0u) << code;
    }
}

// Uses a second emulator that gives no server identifier. The text then ends in "(503)", where the
// fixture's emulator would give "(Server emu-1 : 503)".
TEST_F(HttpsStream, ANonJsonFailureWithoutServerIdentifierNamesTheStatusAlone) {
    qm_testing::emulator_options options;
    options.server_id = "";
    qm_testing::cloud_emulator anonymous(options);
    anonymous.start();
    anonymous.add_fault(make_fault(qm_testing::fault_kind::status, 503, ""));
    connection.ApiAddress = anonymous.base_address();
    // No account or session is needed: the fault answers in place of the service.
    stream_ptr stream = open(20, {make_text_request_arg("folder_id", "0", false)});
    try {
        read_everything(*stream);
        FAIL();
    } catch (const vfs_quillmere::http_server_on_maintenance_exception& e) {
        EXPECT_STREQ(e.what(),
                     "The system is very busy or is under maintenance. Please retry in a few moments. (503)");
        EXPECT_EQ(e.get_code(), 503);
    }
}

// Sends hand-written answers to show what makes a failure: the status of the last answer, or the
// QMDException marker even under status 200. The HTTP version makes no difference.
TEST_F(HttpsStream, TheFinalAnswersStatusOrMarkerDecidesWhateverTheProtocolVersion) {
    struct status_case {
        const char* name;
        std::string answer;
        std::function<void(https_stream&)> check;
    };
    // Closes the headers with a length that fits the body, then adds the body: "plain" becomes
    // "Content-Length: 5", an empty line and "plain". The row must therefore end its own headers
    // with a line break and no empty line.
    auto body_of = [](std::string body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body; };
    // With the marker, the code in the JSON body decides: 404 gives item-not-found despite status
    // 200, and 0 gives the unknown error. In the first row no server identifier arrives, so its
    // place in the text stays empty and two spaces meet. An interim 100 is skipped and the status
    // after it counts.
    const status_case cases[] = {
        {"HTTP/1.0 failure without the marker", "HTTP/1.0 404 Not Found\r\nConnection: close\r\n\r\nnot here",
         [](https_stream& s) {
             try {
                 read_everything(s);
                 ADD_FAILURE();
             } catch (const vfs_quillmere::http_error_code_exception& e) {
                 EXPECT_EQ(e.get_code(), 404);
                 EXPECT_STREQ(e.what(), "The server  returned error with code 404");
             }
         }},
        {"HTTP/1.0 failure with a JSON answer",
         "HTTP/1.0 423 Locked\r\nServerID: raw-1\r\nConnection: close\r\n" +
             body_of(R"({"error":{"code":423,"message":"Busy here"}})"),
         [](https_stream& s) {
             EXPECT_THROW(read_everything(s), vfs_quillmere::folder_busy_exception);
             EXPECT_EQ(s.get_server_id(), "raw-1");
         }},
        {"success status with the marker",
         "HTTP/1.1 200 OK\r\nQMDException: True\r\nConnection: close\r\n" +
             body_of(R"({"error":{"code":404,"message":"Gone"}})"),
         [](https_stream& s) { EXPECT_THROW(read_everything(s), vfs_quillmere::item_not_found_exception); }},
        {"marker with code 0",
         "HTTP/1.1 200 OK\r\nQMDException: True\r\nConnection: close\r\n" +
             body_of(R"({"error":{"code":0,"message":"What"}})"),
         [](https_stream& s) {
             try {
                 read_everything(s);
                 ADD_FAILURE();
             } catch (const vfs_quillmere::server_side_execution_exception& e) {
                 EXPECT_STREQ(e.what(), "Server side unknown error");
             }
         }},
        {"interim answer then success", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\nConnection: close\r\n" +
                                            body_of(R"({"result":true})"),
         [](https_stream& s) { EXPECT_EQ(read_everything(s), R"({"result":true})"); }},
        {"HTTP/1.0 success", "HTTP/1.0 200 OK\r\nConnection: close\r\n" + body_of("plain"),
         [](https_stream& s) { EXPECT_EQ(read_everything(s), "plain"); }},
    };
    for (const status_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per row, as each one knows a single fixed answer. The address has to be
        // set before the stream is opened.
        qm_transport_test::raw_server server(c.answer);
        connection.ApiAddress = server.base_address();
        stream_ptr stream = open(20, {make_text_request_arg("folder_id", "0", false)});
        c.check(*stream);
    }
}

// Opens one transfer more than the limit allows and shows that the extra one is set up but does
// not start until another ends.
TEST_F(HttpsStream, TransfersBeyondTheLimitWaitOpenedUntilASlotFrees) {
    for (const int limit : {25, 20}) {
        SCOPED_TRACE(limit);
        set_max_active_transfers(limit);
        emulator.clear_faults();
        qm_testing::fault hold;
        hold.kind = qm_testing::fault_kind::delay;
        hold.path = "folder/list.json";
        // One delay for each stream, the waiting one included. With a limit of 25 that is 26
        // streams and 26 delays, so a transfer that slipped past the limit would be held too and
        // could be counted.
        hold.times = limit + 1;
        hold.wait = std::chrono::seconds(30);
        emulator.add_fault(hold);
        emulator.reset_peak_in_flight();
        std::vector<stream_ptr> streams;
        for (int i = 0; i <= limit; ++i)
            streams.push_back(open(20, with_session({make_text_request_arg("folder_id", "0", false)})));
        // Both sides have to agree: the emulator counts requests that arrived, the client counts
        // slots taken. Starting takes a moment on each transfer's own thread, hence the wait.
        ASSERT_TRUE(await([&] { return emulator.in_flight() == limit && get_active_transfers() == limit; }));
        int waiting = 0;
        for (const stream_ptr& s : streams)
            if (!s->get_context()->is_started()) {
                ++waiting;
                EXPECT_EQ(s->get_context()->get_state(), state_opened);
            }
        EXPECT_EQ(waiting, 1) << "one transfer waits for a slot, configured but not started";
        EXPECT_EQ(emulator.in_flight(), limit);
        // Faults go before the waits are released. The waiting transfer has not used its delay yet
        // and would take it as soon as a slot frees, holding the last read for up to 30 seconds.
        emulator.clear_faults();
        emulator.release_waits();
        for (const stream_ptr& s : streams)
            EXPECT_NO_THROW(read_everything(*s));
        // The peak covers the whole round, including the moment after the release when the last
        // transfer moved up into a freed slot.
        EXPECT_EQ(emulator.peak_in_flight(), limit);
        // The streams are still open here, so a slot is given back when its transfer ends and not
        // when the stream is closed. The next round needs to start from zero.
        EXPECT_TRUE(await([] { return get_active_transfers() == 0; }));
    }
}

TEST_F(HttpsStream, DownloadProgressReachesTheCallback) {
    // 3 MiB and 17 bytes, so the last piece is not a full block and progress has to arrive at an
    // uneven total of 3145745.
    const std::string content(3 * 1024 * 1024 + 17, 'q');
    const std::string file = emulator.add_file(user, "0", "big.bin", content);
    auto probe = boost::make_shared<progress_callback_probe>();
    stream_ptr stream = open(57, with_session({make_text_request_arg("file_id", file, true)}), 0, probe);
    EXPECT_EQ(read_everything(*stream), content);
    // Ends the transfer thread, so the probe's figures are final and can be read without its lock.
    stream->close();
    EXPECT_GT(probe->reports, 0);
    EXPECT_EQ(probe->download_total, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(probe->download_done, static_cast<std::int64_t>(content.size()));
    EXPECT_GT(probe->cancel_questions.load(), 0);
}

// The sizes stand around 1024, one below, exact and one above, with empty, a single byte and a
// large odd size as the outer cases.
TEST_F(HttpsStream, ReadAllGivesExactlyTheContentAtEverySize) {
    for (const std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(1023), std::size_t(1024),
                                   std::size_t(1025), std::size_t(300001)}) {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        // The letters repeat every 23 bytes, which does not divide 1024: position 1024 holds 'm'
        // and not 'a'. A block lost or delivered twice would therefore shift the text and be
        // noticed.
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>('a' + i % 23);
        const std::string file = emulator.add_file(user, "0", "all" + std::to_string(size) + ".bin", content);
        stream_ptr stream = open(57, with_session({make_text_request_arg("file_id", file, true)}));
        boost::shared_array<char> data;
        // A value that no row expects, so read_all has to set the size itself, also for the empty
        // file.
        std::size_t read = 12345;
        stream->read_all(data, read);
        ASSERT_EQ(read, size);
        EXPECT_EQ(std::string(data.get(), read), content);
        // The array is null for an empty answer and only then, so callers must go by the size
        // before touching the data.
        EXPECT_EQ(data.get() == nullptr, size == 0);
        stream->close();
    }
}

// The server sends 100000 bytes and then stalls; the callback asks to stop once that many have
// been reported. The reader must get the cancellation, and it must stay the recorded outcome.
TEST_F(HttpsStream, ACancellationStaysACancellation) {
    const std::string content(2 * 1024 * 1024, 'c');
    const std::string file = emulator.add_file(user, "0", "c.bin", content);
    qm_testing::fault stall;
    stall.kind = qm_testing::fault_kind::stall;
    stall.path = "download/file.json";
    stall.after_bytes = 100000;
    stall.wait = std::chrono::seconds(30);
    emulator.add_fault(stall);
    auto probe = boost::make_shared<progress_callback_probe>();
    // Takes the probe's lock itself, which is possible because is_cancelled calls it without
    // holding that lock.
    probe->cancel_when = [](progress_callback_probe& p) {
        std::lock_guard<std::mutex> lock(p.mutex);
        return p.download_done >= 100000;
    };
    stream_ptr stream = open(57, with_session({make_text_request_arg("file_id", file, true)}), 0, probe);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(read_everything(*stream), vfs::algorithm_cancel_exception);
    // Far below the 30 seconds of the stall, so the cancellation ended the transfer and not the
    // server going on.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // A holder of its own keeps the transfer's state readable after the stream has been closed.
    curl_context_ptr context = stream->get_context();
    stream->close();  // the transfer thread has ended: its own result did not replace the cancellation
    EXPECT_EQ(context->get_state(), state_failed);
    EXPECT_EQ(context->get_result_code(), result_cancelled);
    EXPECT_THROW(context->raise_error(), vfs::algorithm_cancel_exception);
}

TEST_F(HttpsStream, AStalledServerEndsInTheInactivityTimeOut) {
    const std::string file = emulator.add_file(user, "0", "s.bin", std::string(500000, 's'));
    qm_testing::fault stall;
    stall.kind = qm_testing::fault_kind::stall;
    stall.path = "download/file.json";
    stall.after_bytes = 1000;
    stall.wait = std::chrono::seconds(30);
    emulator.add_fault(stall);
    // The last argument sets a time-out of one second without data, against a stall of 30 seconds.
    stream_ptr stream = open(57, with_session({make_text_request_arg("file_id", file, true)}), 0, {}, 1);
    const auto start = std::chrono::steady_clock::now();
    try {
        read_everything(*stream);
        FAIL() << "no time-out";
    } catch (const curl_exception2& e) {
        EXPECT_EQ(e.get_result(), 42);
        EXPECT_NE(std::string(e.what()).find("The operation was aborted due to timeout"), std::string::npos);
        // The time-out also belongs to the network failures of the vfs family, so code that knows
        // only those classes can catch it.
        EXPECT_NE(dynamic_cast<const vfs::network_exception*>(&e), nullptr);
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    // At least the one second allowed, so the stream did not give up early, and well short of the
    // stall's end.
    EXPECT_GE(waited, std::chrono::seconds(1));
    EXPECT_LT(waited, std::chrono::seconds(10));
}

// Closes a stream whose server has gone silent. The close must not wait out the stall, and the
// stream must refuse later use.
TEST_F(HttpsStream, ClosingDuringAStallEndsTheTransferAtOnceAndStaysClosed) {
    const std::string file = emulator.add_file(user, "0", "h.bin", std::string(500000, 'h'));
    qm_testing::fault stall;
    stall.kind = qm_testing::fault_kind::stall;
    stall.path = "download/file.json";
    stall.after_bytes = 5000;
    stall.wait = std::chrono::seconds(30);
    emulator.add_fault(stall);
    stream_ptr stream = open(57, with_session({make_text_request_arg("file_id", file, true)}));
    char buffer[1024];
    // Of the 5000 bytes sent before the stall, 1024 are read. This proves that the transfer is
    // under way when it is closed.
    EXPECT_EQ(stream->read(buffer, sizeof buffer), sizeof buffer);
    curl_context_ptr context = stream->get_context();
    const auto start = std::chrono::steady_clock::now();
    stream->close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(context->get_state(), state_closed);
    EXPECT_THROW(stream->read(buffer, sizeof buffer), stream_exception);
}

// Runs the upload in the order the service needs: command 53 gives a temporary location, and
// command 54 then sends the bytes to it.
TEST_F(HttpsStream, AnUploadChunkStreamsItsBodyAndReportsUploadProgress) {
    const std::string file = emulator.add_file(user, "0", "up.bin", "");
    stream_ptr opening = open(53, with_session({make_text_request_arg("file_id", file, false)}));
    const std::string location =
        json_to_response_section(read_everything(*opening), "", "", 0)->get_value("TempLocation");
    opening.reset();

    std::string body;
    for (int i = 0; i < 700000; ++i)
        body += static_cast<char>('a' + i % 26);
    auto probe = boost::make_shared<progress_callback_probe>();
    // The length of the body is given twice: as chunk_size for the server and as body_size for the
    // stream, which uses it to tell when the body is complete.
    stream_ptr chunk = open(54,
                            with_session({make_text_request_arg("temp_location", location, false),
                                          make_request_arg("chunk_offset", 0, false),
                                          make_request_arg("chunk_size", static_cast<int>(body.size()), false)}),
                            static_cast<int>(body.size()), probe);
    std::size_t written = 0;
    // A write may take less than it was offered, so its result moves the position. If each takes
    // all, 700000 bytes go as ten pieces of 65536 and one of 44640.
    while (written < body.size())
        written += chunk->write(body.data() + written, std::min<std::size_t>(65536, body.size() - written));
    // The announced length is now used up, so even one more byte is refused.
    EXPECT_THROW(chunk->write("x", 1), stream_exception);
    const response_ptr answer = json_to_response_section(read_everything(*chunk), "", "", 0);
    EXPECT_EQ(answer->get_value("TotalWritten"), std::to_string(body.size()));
    chunk->close();
    EXPECT_GE(probe->upload_total, static_cast<std::int64_t>(body.size()));
    // The upload is over only when the amount sent has caught up with the total; the total itself
    // is only required to cover the body.
    EXPECT_EQ(probe->upload_done, probe->upload_total);

    // Reading before the whole body was written is refused.
    stream_ptr early = open(54, with_session({make_text_request_arg("temp_location", location, false)}), 10);
    char buffer[16];
    // Ten bytes were announced and none written, so the server could not have answered yet.
    EXPECT_THROW(early->read(buffer, sizeof buffer), stream_exception);
}

// Makes three requests that carry confidential values in different places: form fields and an
// answer, a URL and an error message, and a proxy header. Then it searches the log for both the
// masked and the plain forms.
TEST_F(HttpsStream, TheTrafficLogHoldsNoSessionPasswordOrProxyCredential) {
    connection.HttpClientLog = true;
    connection.HttpClientLogPath = L"traffic.log";
    // Sign-in with the password; its answer brings a new session.
    stream_ptr login = open(2, {make_text_request_arg("username", user, false),
                                make_text_request_arg("passwd", password, false)});
    const std::string fresh =
        json_to_response_section(read_everything(*login), "", "", 0)->get_value("SessionID");
    login.reset();
    // A request with the session in its URL whose failure message repeats it.
    qm_testing::fault echo = make_fault(qm_testing::fault_kind::service_error, 404, "No session " + fresh + " here");
    // The new session is put inside free text, where no field name marks it, so masking cannot
    // depend on names alone.
    emulator.add_fault(echo);
    // From here with_session sends the new session, so it also appears in the URL of the next
    // request.
    session = fresh;
    stream_ptr listing = open(20, with_session({make_text_request_arg("folder_id", "0", false)}));
    EXPECT_THROW(read_everything(*listing), vfs_quillmere::item_not_found_exception);
    listing.reset();
    // Through a proxy with credentials (the emulator refuses the tunnel; the request still went out).
    vfs::proxy_settings proxy;
    proxy.type = 1;
    proxy.server = "127.0.0.1";
    // The emulator's own port plays the proxy. The tunnel fails, but the header with the
    // credentials has been sent by then and so concerns the log.
    proxy.port = emulator.port();
    proxy.user_name = "proxy-user";
    proxy.password = "proxy-Pw-9";
    stream_ptr proxied = open(20, with_session({make_text_request_arg("folder_id", "0", false)}), 0, {}, 180, proxy);
    EXPECT_THROW(read_everything(*proxied), vfs::exception);
    proxied.reset();

    const std::string log = qm_transport_test::read_file(qm_transport_test::logger_folder() + "/traffic.log");
    // Has to hold before the rest: with an empty or missing log the searches for plain values
    // below would pass without proving anything.
    ASSERT_NE(log.find("################## POST " + emulator.base_address() + "/v1/session/login.json"),
              std::string::npos);
    EXPECT_NE(log.find("passwd: ******"), std::string::npos);
    EXPECT_NE(log.find("Error message: No session ****** here"), std::string::npos);
    EXPECT_NE(log.find("Proxy-Authorization: ******"), std::string::npos);
    EXPECT_NE(log.find("Total data received: "), std::string::npos);
    // These must not occur anywhere in the file, whichever request or direction they came from.
    // The last one is the form in which the proxy header would carry the credentials.
    for (const std::string& secret : {password, fresh, proxy.password, std::string("cHWsgIpfqLHqlzvywo76iU9Xtt03")})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(HttpsStream, AServerAnsweringBeforeTheWholeBodyEndsTheWrites) {
    qm_transport_test::raw_server refusing("HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
                                           false);
    connection.ApiAddress = refusing.base_address();
    // 8 MiB, or 128 pieces of 65536 bytes: more than the connection can be expected to buffer, so
    // the writer is still busy when the refusal arrives.
    const std::string body(8 * 1024 * 1024, 'b');
    stream_ptr chunk = open(54, {make_text_request_arg("temp_location", "upload-1", false)}, static_cast<int>(body.size()));
    const auto start = std::chrono::steady_clock::now();
    std::size_t written = 0;
    // Which write fails depends on timing, so the test asks only that one of them throws before
    // the whole body has been taken.
    EXPECT_THROW(
        {
            while (written < body.size())
                written += chunk->write(body.data() + written, std::min<std::size_t>(65536, body.size() - written));
        },
        vfs::exception);
    EXPECT_LT(written, body.size());
    // The writer must learn of the early end quickly and not sit blocked until the 180 second
    // time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(HttpsStream, MisuseOfAStreamIsRefused) {
    // 11 stands in the place of the request kind and is refused by the constructor, before there
    // is any stream to use.
    EXPECT_THROW(https_stream("/v1/x", {}, connection, {}, 0, 0, 0, {}, 11, 60, "", 0, ""), stream_exception);
    stream_ptr stream = open(20, with_session({make_text_request_arg("folder_id", "0", false)}));
    // A body size of 0 makes the very first byte one too many. The refusal does not harm the
    // stream: the answer is still read normally on the next line.
    EXPECT_THROW(stream->write("x", 1), stream_exception) << "no body was announced";
    read_everything(*stream);
    stream->close();
    char buffer[4];
    EXPECT_THROW(stream->read(buffer, sizeof buffer), stream_exception);
}

TEST_F(HttpsStream, AnUnreachableServerIsACouldNotConnectFailure) {
    connection.ApiAddress = "http://127.0.0.1:1";
    // Opening does not fail although nothing listens there. The failure comes with the first read,
    // which is why only the read stands inside the try.
    stream_ptr stream = open(20, {make_text_request_arg("folder_id", "0", false)});
    try {
        read_everything(*stream);
        FAIL();
    } catch (const curl_couldnt_connect& e) {
        EXPECT_EQ(e.get_result(), 7);
        // The one exception belongs to both families, so callers can catch it as a curl failure or
        // as the general could-not-connect.
        EXPECT_NE(dynamic_cast<const vfs::couldnt_connect_to_server_exception*>(&e), nullptr);
    }
}

} // namespace

namespace {

// Does without the fixture, because the certificate files have to exist before the emulator is
// built. The same sign-in must fail and then succeed with nothing changed but SSL_CERT_FILE.
TEST(HttpsStreamTls, ServersAreVerifiedAgainstOpenSslsBundle) {
    qm_transport_test::session_holder_scope holder;
    const std::string folder = qm_transport_test::sandbox() + "/tls";
    std::filesystem::create_directories(folder);
    qm_testing::emulator_options options;
    options.tls = qm_testing::make_tls_files(folder);
    qm_testing::cloud_emulator emulator(options);
    qm_testing::account_settings account;
    account.user_name = "tls@example.com";
    account.password = "pw";
    emulator.add_account(account);
    emulator.start();
    vfs::connection_settings connection;
    connection.ApiAddress = emulator.base_address();
    // Matches only at the very start of the address. Over plain HTTP the certificate would never
    // be looked at and the test would say nothing.
    ASSERT_EQ(connection.ApiAddress.rfind("https://", 0), 0u);
    // Opens a new stream on each call, so the second sign-in is a request of its own made after
    // the environment has changed.
    auto sign_in = [&] {
        https_stream stream("/v1/session/login.json", {}, connection,
                            {make_text_request_arg("username", account.user_name, false),
                             make_text_request_arg("passwd", account.password, false)},
                            0, 0, 0, nullptr, kind_json_post, 60, "", 0, "");
        boost::shared_array<char> data;
        std::size_t size = 0;
        stream.read_all(data, size);
        return json_to_response_section(std::string(data.get(), size), "", "", 0)->get_value("SessionID");
    };
    // The system's bundle does not know the emulator's certificate.
    ::unsetenv("SSL_CERT_FILE");
    EXPECT_THROW(sign_in(), vfs::transport_exception);
    // OpenSSL's bundle as its environment names it does.
    ::setenv("SSL_CERT_FILE", options.tls.certificate.c_str(), 1);
    // Confirms first that the variable is picked up, so a failing sign-in after this points at
    // verification and not at the lookup. The variable belongs to the whole process and is removed
    // again at the end.
    EXPECT_EQ(certificate_bundle(), options.tls.certificate);
    EXPECT_FALSE(sign_in().empty());
    ::unsetenv("SSL_CERT_FILE");
}

} // namespace
