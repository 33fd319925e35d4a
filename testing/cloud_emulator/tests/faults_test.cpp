// Scripted faults (status, failure answers, waits, dropped connections, expiry) and concurrency.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "testing/cloud_emulator/tests/wire.h"
#include "testing/timing/own_time.h"

namespace qm_testing::wire {
namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The tests share a pattern: script a fault, send requests that should or should not meet it, then
// check the answers and that the fault is used up. The fixture supplies the emulator, the account
// and a signed-in session.
class emulator_faults_test : public emulator_fixture {
 protected:
  // The cheapest signed-in request, used both as the target of faults and as the probe that the
  // service answers normally again.
  result info() { return c.get("session/info.json/" + session); }
  // Built together with the fixture object, before SetUp() would run, so the emulator must already
  // have its address once the base class is constructed.
  client c{emulator.base_address()};
};

// One scripted fault and the answer it must produce. The first fields after the label go into the
// fault, the expected ones describe what the client sees.
struct failure_case {
  const char* label;
  fault_kind kind;
  // 0 in the rows whose fault kind brings its own status, such as 423 for a busy folder.
  int http_status;
  // 0 for a service failure means that the code in the answer is taken from the HTTP status, as in
  // the 404 row.
  int error_code;
  const char* message;
  long expected_status;
  bool flagged;
  int expected_code;  // 0: the body is no error JSON
  const char* expected_message;
};

TEST_F(emulator_faults_test, FailureAnswersAsScripted) {
  // The header-only row matters most to a client: the status is 200 and only the failure flag and
  // the error body say that the request failed.
  const failure_case cases[] = {
      {"bare status", fault_kind::status, 502, 0, "", 502, false, 0, ""},
      {"service failure", fault_kind::service_error, 400, 1234, "Bad request", 400, true, 1234, "Bad request"},
      {"code from status", fault_kind::service_error, 404, 0, "No such file", 404, true, 404, "No such file"},
      {"marked by header only", fault_kind::service_error, 200, 500, "Hidden", 200, true, 500, "Hidden"},
      {"folder busy", fault_kind::folder_busy, 0, 0, "", 423, true, 423, "Folder is busy"},
      {"too many connections", fault_kind::too_many_connections, 0, 0, "", 429, true, 429, "Too many connections"},
      {"maintenance", fault_kind::maintenance, 0, 0, "", 503, true, 503, ""},
  };
  for (const failure_case& fc : cases) {
    // A new fault for each row, so skip, times and the other fields not set here keep their
    // defaults.
    fault f;
    f.kind = fc.kind;
    f.path = "session/info.json";
    f.http_status = fc.http_status;
    f.error_code = fc.error_code;
    f.message = fc.message;
    emulator.add_fault(f);
    result r = info();
    EXPECT_EQ(r.status, fc.expected_status) << fc.label;
    EXPECT_EQ(r.flagged_failure(), fc.flagged) << fc.label;
    // Failure answers carry the server's id as well, even the one with an empty body.
    EXPECT_EQ(r.headers["serverid"], "emu-1") << fc.label;
    if (fc.expected_code) {
      auto error = parse(r)->get_section("error");
      EXPECT_EQ(get_response_int(*error, "code"), fc.expected_code) << fc.label;
      EXPECT_EQ(error->get_value("message"), fc.expected_message) << fc.label;
    } else {
      EXPECT_EQ(r.body, "") << fc.label;
    }
    // Each fault hits once; the next request is served.
    EXPECT_EQ(info().status, 200) << fc.label;
    EXPECT_EQ(emulator.pending_faults(), 0) << fc.label;
  }
}

TEST_F(emulator_faults_test, FaultsHitOnlyTheirRequests) {
  // Skip 1 and times 2 give the folder listing the sequence 200, 423, 423, 200. The info requests
  // in between succeed and use up neither the skip nor a hit.
  fault f;
  f.kind = fault_kind::folder_busy;
  f.path = "folder/list.json";
  f.skip = 1;
  f.times = 2;
  emulator.add_fault(f);
  const std::string list = "folder/list.json/" + session + "/0";
  EXPECT_EQ(info().status, 200);  // another endpoint
  EXPECT_EQ(c.get(list).status, 200);  // skipped
  EXPECT_EQ(c.get(list).status, 423);
  EXPECT_EQ(info().status, 200);
  EXPECT_EQ(c.get(list).status, 423);
  EXPECT_EQ(c.get(list).status, 200);  // used up
  EXPECT_EQ(emulator.pending_faults(), 0);

  // With no path set, the method alone decides: the GET passes and the POST is hit.
  fault by_method;
  by_method.kind = fault_kind::status;
  by_method.http_status = 500;
  by_method.method = "POST";
  emulator.add_fault(by_method);
  EXPECT_EQ(c.get(list).status, 200);
  EXPECT_EQ(c.post("folder.json", {{"session_id", session}, {"folder_id", "0"}, {"folder_name", "x"}}).status, 500);
  // The fault answers in place of the endpoint, so the folder was not created.
  EXPECT_FALSE(emulator.find(user, "x"));

  // By request number, counted over all requests.
  const int next = static_cast<int>(emulator.requests().size()) + 2;
  fault numbered;
  numbered.kind = fault_kind::status;
  numbered.http_status = 418;
  numbered.request_number = next;
  emulator.add_fault(numbered);
  EXPECT_EQ(info().status, 200);
  EXPECT_EQ(info().status, 418);
  EXPECT_EQ(info().status, 200);

  fault lasting;
  lasting.kind = fault_kind::status;
  lasting.http_status = 500;
  lasting.times = 5;
  emulator.add_fault(lasting);
  // Pending faults are counted, not their remaining hits: five hits to come are still one fault.
  EXPECT_EQ(emulator.pending_faults(), 1);
  emulator.clear_faults();
  EXPECT_EQ(info().status, 200);
}

// However many hits are asked for, a fault ends after 1000. Of 1001 requests the last one is
// served, and the fault no longer counts as pending.
TEST_F(emulator_faults_test, HitsAreBounded) {
  fault endless;
  endless.kind = fault_kind::status;
  endless.http_status = 500;
  endless.path = "session/info.json";
  endless.times = 1000000;
  emulator.add_fault(endless);
  int failed = 0;
  for (int i = 0; i < 1001; ++i)
    if (info().status == 500) ++failed;
  EXPECT_EQ(failed, 1000);
  EXPECT_EQ(emulator.pending_faults(), 0);

  fault never = endless;
  // Zero hits means that the fault never applies, not that it has no limit.
  never.times = 0;
  emulator.add_fault(never);
  EXPECT_EQ(info().status, 200);
}

TEST_F(emulator_faults_test, DroppedConnectionAndResumedDownload) {
  std::string data(100000, '\0');
  // The pattern repeats every 256 bytes, and 1000 is no multiple of 256, so a download resumed
  // from the start of the file instead of the offset would not match.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  const std::string id = emulator.add_file(user, "0", "d.bin", data);
  fault f;
  f.kind = fault_kind::drop;
  f.path = "download/file.json";
  f.after_bytes = 1000;
  emulator.add_fault(f);
  auto download = [&](std::size_t offset) {
    return c.get("download/file.json/" + id + "?session_id=" + session + "&offset=" + std::to_string(offset));
  };
  result broken = download(0);
  // The answer announced its full length, so libcurl reports the early end as a partial file and
  // keeps the 1000 bytes already received.
  EXPECT_EQ(broken.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(broken.body.size(), 1000u);
  // Resumes at the number of bytes received, as a client would; the two pieces must join without
  // gap or overlap.
  result rest = download(broken.body.size());
  ASSERT_EQ(rest.code, CURLE_OK);
  EXPECT_TRUE(broken.body + rest.body == data);

  // A drop point beyond the answer still loses its last byte.
  f.after_bytes = 1u << 30;
  emulator.add_fault(f);
  result short_by_one = download(0);
  EXPECT_EQ(short_by_one.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(short_by_one.body.size(), data.size() - 1);

  // An empty answer is broken as well.
  f.after_bytes = 0;
  emulator.add_fault(f);
  // An offset equal to the file's size leaves nothing to send.
  result empty = download(data.size());
  EXPECT_EQ(empty.code, CURLE_PARTIAL_FILE);

  // Dropped before any byte of a JSON answer.
  f.path = "session/info.json";
  f.after_bytes = 0;
  emulator.add_fault(f);
  result dropped = info();
  // Only failure is required here: which error libcurl reports for a connection closed before the
  // answer is left open.
  EXPECT_NE(dropped.code, CURLE_OK);
  EXPECT_EQ(dropped.body, "");
  EXPECT_EQ(info().code, CURLE_OK);
}

// Shows that a cut chunk leaves no trace: it is not logged as a request, and sending it again at
// the same offset completes the upload.
TEST_F(emulator_faults_test, ARequestCutWhileItsBodyArrivesIsNeverServed) {
  const std::string id = emulator.add_file(user, "0", "cut.bin", "");
  const result opened = c.post("upload/open_file_upload.json", {{"session_id", session}, {"file_id", id}});
  ASSERT_EQ(opened.status, 200);
  const std::string temp = parse(opened)->get_value("TempLocation");
  // At 3 MiB a chunk is well past the 1 MiB cut point, so the connection breaks while the body is
  // still arriving.
  const std::string bytes(3 << 20, 'q');
  auto chunk = [&](std::int64_t offset, const std::string& data) {
    return c.post_form("upload/upload_file_chunk.json",
                       {{"session_id", session},
                        {"temp_location", temp},
                        {"chunk_offset", std::to_string(offset)},
                        {"chunk_size", std::to_string(data.size())}},
                       &data);
  };
  fault f;
  f.kind = fault_kind::cut_request;
  f.path = "upload/upload_file_chunk.json";
  // Lets the first chunk through, so the cut falls on an upload that already holds data.
  f.skip = 1;
  f.after_bytes = 1 << 20;
  emulator.add_fault(f);
  // Another endpoint is not matched, and the first chunk is skipped.
  EXPECT_EQ(info().code, CURLE_OK);
  EXPECT_EQ(emulator.pending_faults(), 1);
  ASSERT_EQ(chunk(0, bytes).status, 200);
  // Taken after the first chunk; the cut one must leave this count as it is.
  const int served = static_cast<int>(emulator.requests().size());
  const result cut = chunk(static_cast<std::int64_t>(bytes.size()), bytes);
  EXPECT_NE(cut.code, CURLE_OK);
  EXPECT_EQ(emulator.pending_faults(), 0);
  EXPECT_EQ(static_cast<int>(emulator.requests().size()), served) << "the cut request was never served";
  // The chunk sent again at the same offset is taken, and the upload holds both chunks.
  ASSERT_EQ(chunk(static_cast<std::int64_t>(bytes.size()), bytes).status, 200);
  const result committed = c.post("upload/close_file_upload.json", {{"session_id", session},
                                                                    {"file_id", id},
                                                                    {"file_size", std::to_string(2 * bytes.size())},
                                                                    {"temp_location", temp}});
  ASSERT_EQ(committed.status, 200);
  // The hash of the two chunks joined shows that the megabyte received before the cut was neither
  // kept nor doubled.
  EXPECT_EQ(parse(committed)->get_value("FileHash"), md5_hex(bytes + bytes));
}

TEST_F(emulator_faults_test, DelaysAndStalls) {
  fault delay;
  delay.kind = fault_kind::delay;
  delay.path = "session/info.json";
  delay.wait = milliseconds(300);
  emulator.add_fault(delay);
  auto start = clock_type::now();
  EXPECT_EQ(info().status, 200);
  EXPECT_GE(clock_type::now() - start, milliseconds(300));

  // Copies the path and the 300 ms wait. The stall sets in after 10 bytes of the answer, and
  // unlike a drop the rest follows, so the answer still parses.
  fault stall = delay;
  stall.kind = fault_kind::stall;
  stall.after_bytes = 10;
  emulator.add_fault(stall);
  start = clock_type::now();
  result r = info();
  EXPECT_GE(clock_type::now() - start, milliseconds(300));
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(parse(r)->get_value("SessionID"), session);

  // A client that gives up on a stall sees a time-out, as the client's inactivity watch would.
  stall.wait = milliseconds(2000);
  emulator.add_fault(stall);
  // Comes last because the checks above need a client that sits through the wait. The 300 ms limit
  // runs out long before the stall of two seconds ends.
  c.set_timeout_ms(300);
  EXPECT_EQ(info().code, CURLE_OPERATION_TIMEDOUT);
}

TEST_F(emulator_faults_test, StopEndsStallsAtOnce) {
  fault stall;
  stall.kind = fault_kind::stall;
  stall.wait = std::chrono::minutes(10);  // capped at a minute, and cut short by stop()
  stall.after_bytes = 5;
  emulator.add_fault(stall);
  std::atomic<bool> done{false};
  // The request blocks inside the stall, so it needs a thread of its own, and a client of its own
  // because a libcurl handle must not be used by two threads at once.
  std::thread request([&] {
    client own(emulator.base_address());
    own.get("session/info.json/" + session);
    done = true;
  });
  // Wait until the request is inside the stall: the fault has been used.
  auto deadline = clock_type::now() + std::chrono::seconds(5);
  while (emulator.pending_faults() > 0 && clock_type::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
  // Started once the fault has been used, so the measured time covers stop() and the end of the
  // request but not the way into the stall.
  auto start = clock_type::now();
  emulator.stop();
  // Joining before the checks makes sure the request has returned; a stall that ran on would show
  // in the elapsed time.
  request.join();
  EXPECT_TRUE(done);
  EXPECT_LT(clock_type::now() - start, std::chrono::seconds(5));
}

// The fault ends the session itself and does not just fake one answer: the later info request
// matches no fault and is refused with 401 all the same.
TEST_F(emulator_faults_test, ExpiredSessionOnDemand) {
  fault f;
  f.kind = fault_kind::expire_session;
  f.path = "folder/list.json";
  emulator.add_fault(f);
  EXPECT_EQ(info().status, 200);
  result r = c.get("folder/list.json/" + session + "/0");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(parse(r)->get_section("error")->get_value("message"), "Session expired");
  EXPECT_FALSE(emulator.session_valid(session));
  EXPECT_EQ(info().status, 401);
}

TEST_F(emulator_faults_test, LoggedParametersKeepTheOrderTheyArrivedIn) {
  // Drops what was logged before, so that the indexes 0 and 1 below are the two requests of this
  // test.
  emulator.clear_requests();
  // Query first, then the JSON body in its own order, then the named path segments.
  c.post("users/SendSyncStatistics.json?session_id=" + session,
         {{"zeta", "1"}, {"alpha", "2"}, {"mid", "3"}, {"alpha", "again"}});
  c.get("folder/list.json/" + session + "/0?last_request_time=5");
  auto log = emulator.requests();
  ASSERT_EQ(log.size(), 2u);
  // The second "alpha" is not listed again; the name keeps the place of its first appearance.
  EXPECT_EQ(log[0].arg_names, (std::vector<std::string>{"session_id", "zeta", "alpha", "mid"}));
  EXPECT_EQ(log[0].args.at("alpha"), "2") << "a repeated name keeps its first value";
  EXPECT_EQ(log[1].arg_names, (std::vector<std::string>{"last_request_time", "session_id", "folder_id"}));
}

TEST_F(emulator_faults_test, UnknownEndpointsAreRefused) {
  result r = c.get("no/such/endpoint.json");
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(r.flagged_failure());
  EXPECT_EQ(parse(r)->get_section("error")->get_value("message"), "Unknown endpoint");
  // The right path with the wrong method is no endpoint either.
  EXPECT_EQ(c.del("folder/list.json/" + session + "/0").status, 404);
}

TEST_F(emulator_faults_test, RequestsAreLoggedWithTheirParameters) {
  // The exact log sizes checked below count from here.
  emulator.clear_requests();
  c.get("folder/list.json/" + session + "/0?last_request_time=5");
  std::string bytes = "abc";
  c.post_form("upload/upload_file_chunk.json", {{"session_id", session}, {"temp_location", "t"}}, &bytes);
  auto log = emulator.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  // The logged path stops at the endpoint; the segments after it appear as the named arguments
  // session_id and folder_id.
  EXPECT_EQ(log[0].path, "folder/list.json");
  EXPECT_EQ(log[0].args.at("session_id"), session);
  EXPECT_EQ(log[0].args.at("folder_id"), "0");
  EXPECT_EQ(log[0].args.at("last_request_time"), "5");
  EXPECT_EQ(log[0].status, 200);
  EXPECT_EQ(log[1].path, "upload/upload_file_chunk.json");
  // Three bytes are the chunk's data alone, without the multipart framing and the other fields.
  EXPECT_EQ(log[1].body_bytes, 3u);
  EXPECT_EQ(log[1].args.count("submit"), 0u);
  // The location "t" was not handed out by an open request, so the chunk is refused, yet it is
  // logged like any other request.
  EXPECT_EQ(log[1].status, 404);
  EXPECT_EQ(emulator.request_count("folder/list.json"), 1);
  c.post("session/login.json", {{"username", user}, {"passwd", password}});
  // Passwords are masked in the log, so a test cannot read back what was sent.
  EXPECT_EQ(emulator.requests().back().args.at("passwd"), "******");
  emulator.clear_requests();
  ASSERT_EQ(emulator.requests().size(), 0u);
  // Two ordinary requests first, so that the malformed one must show up as the third entry.
  c.get("folder/list.json/" + session + "/0");
  c.post_form("upload/upload_file_chunk.json", {{"session_id", session}, {"temp_location", "t"}}, &bytes);

  // A body that is no JSON is refused, and the request is logged all the same.
  fault busy;
  busy.kind = fault_kind::folder_busy;
  busy.path = "folder.json";
  busy.skip = 1;
  emulator.add_fault(busy);
  client raw(emulator.base_address());
  // The JSON breaks off after the colon, where a value has to follow.
  result malformed = raw.post_text("folder.json", "{\"folder_name\": ");
  EXPECT_EQ(malformed.status, 400);
  EXPECT_EQ(parse(malformed)->get_section("error")->get_value("message"), "Malformed request body");
  ASSERT_EQ(emulator.requests().size(), 3u);
  EXPECT_EQ(emulator.requests().back().path, "folder.json");
  EXPECT_EQ(emulator.requests().back().status, 400);
  // Faults count such requests too: the skip above is used up, the next one is busy.
  EXPECT_EQ(raw.post_text("folder.json", "not json").status, 423);
}

TEST_F(emulator_faults_test, AnswersTheConnectionCheck) {
  // The client's connection check: a HEAD of the API address that only has to complete.
  CURL* handle = curl_easy_init();
  // A copy, because the same address is tried again after stop().
  const std::string address = emulator.base_address();
  curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 2L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 2L);
  // Completing is enough: libcurl reports success for any HTTP status as long as an answer
  // arrives.
  EXPECT_EQ(curl_easy_perform(handle), CURLE_OK);
  curl_easy_cleanup(handle);
  emulator.stop();
  // A new handle has no connection left over from the first check, so it really has to connect,
  // and with the listener gone it cannot.
  handle = curl_easy_init();
  curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 2L);
  EXPECT_EQ(curl_easy_perform(handle), CURLE_COULDNT_CONNECT);
  curl_easy_cleanup(handle);
}

TEST(emulator_start, StartsFastOnItsOwnPort) {
  cloud_emulator first, second;
  // Made after both emulators are constructed, so the limit of one second covers start() alone.
  const qm_testing::own_time start;
  first.start();
  EXPECT_LT(start.elapsed(), milliseconds(1000));
  second.start();
  EXPECT_GT(first.port(), 0);
  EXPECT_NE(first.port(), second.port());
  EXPECT_EQ(first.base_address(), "http://127.0.0.1:" + std::to_string(first.port()));
  // Stopping one emulator must leave the other running, so tests can use several side by side.
  first.stop();
  EXPECT_FALSE(first.running());
  EXPECT_TRUE(second.running());
}

// Holds 25 requests in a scripted delay until all have been seen in flight together, then releases
// them. Served one after another, they would never reach that count.
TEST_F(emulator_faults_test, ServesTwentyFiveTransfersAtOnce) {
  constexpr int transfers = 25;
  fault held;
  held.kind = fault_kind::delay;
  held.path = "session/info.json";
  held.times = transfers;
  held.wait = std::chrono::seconds(20);  // released below once all are in
  emulator.add_fault(held);
  // Clears the peak left by earlier requests, so the final check speaks only of these transfers.
  emulator.reset_peak_in_flight();
  std::atomic<int> served{0};
  std::mutex done_mutex;
  std::condition_variable done_changed;
  int done = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < transfers; ++i) {
    threads.emplace_back([&] {
      client own(emulator.base_address());
      if (own.get("session/info.json/" + session).status == 200) ++served;
      // done changes only under the mutex, so the waiting loop below cannot miss the last
      // increment between its check and its wait. served is atomic and needs no lock.
      std::lock_guard<std::mutex> lock(done_mutex);
      ++done;
      done_changed.notify_all();
    });
  }
  // Shorter than the 20 s the requests are held, so the count is normally taken while they are
  // still waiting.
  auto deadline = clock_type::now() + std::chrono::seconds(15);
  while (emulator.in_flight() < transfers && clock_type::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
  // Not fatal, because the threads must still be released and joined: destroying a running
  // std::thread would end the whole program.
  EXPECT_EQ(emulator.in_flight(), transfers);
  // A request counts as in flight before it reaches its wait, so one release may come before a
  // late request waits: release until every request has its answer.
  {
    std::unique_lock<std::mutex> lock(done_mutex);
    while (done < transfers) {
      // The mutex is free during the release, so requests that have finished can count themselves
      // in done.
      lock.unlock();
      emulator.release_waits();
      lock.lock();
      // Returns as soon as the last request is in, and otherwise after 20 ms so that the loop
      // releases again.
      done_changed.wait_for(lock, milliseconds(20), [&] { return done == transfers; });
    }
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(served, transfers);
  EXPECT_EQ(emulator.peak_in_flight(), transfers);
  EXPECT_EQ(emulator.in_flight(), 0);
}

// The client belongs to the fixture and outlives the test body, so nothing on its side closes the
// connection before stop() is called.
TEST_F(emulator_faults_test, StopDoesNotWaitForIdleConnections) {
  // The client keeps its connection open after the answer, as the client's handle cache does.
  ASSERT_EQ(info().status, 200);
  auto start = clock_type::now();
  emulator.stop();
  // Waiting for the idle connection would take the 5 s head timeout; half of it leaves a loaded
  // machine room without hiding that wait.
  EXPECT_LT(clock_type::now() - start, milliseconds(2500));
}

}  // namespace
}  // namespace qm_testing::wire
