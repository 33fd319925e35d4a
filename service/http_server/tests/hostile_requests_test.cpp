// Clients the server must outlast: bodies beyond the limits admitted from the head (answered 413,
// with memory, descriptors and the temporary folder measured), a body trickled in beside other
// requests, and thousands of requests that fail after their head.
#include "service/http_server/http_server.h"

#include "platform/windows.h"
#include "service/http_server/tests/http_server_test_support.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using qm_test::bad_request;
using qm_test::empty_ok;
using qm_test::HttpServer;
using qm_test::too_large;

// Content-Length is taken from the body's real size, so a case that needs a wrong or unsent length
// writes its request by hand. No Connection header is sent, so closing is left to the server.
std::string post(const std::string& target, const std::string& type, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string urlencoded(const std::string& target, const std::string& body) {
  return post(target, "application/x-www-form-urlencoded", body);
}

// The boundary is the single letter B, matching the "--B" lines that part() writes. The caller
// appends the closing "--B--" line itself.
std::string multipart(const std::string& target, const std::string& body) {
  return post(target, "multipart/form-data; boundary=B", body);
}

// Sends no total length, so the server can learn that a body is too long only while it arrives.
// Pieces hold at most 1000 bytes: 4096 bytes go out as four chunks of 3e8 and one of 60
// (hexadecimal), 5000 bytes as five of 3e8.
std::string chunked(const std::string& target, const std::string& body) {
  std::string text = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::size_t at = 0; at < body.size(); at += 1000) {
    std::string piece = body.substr(at, 1000);
    char size[16];
    std::snprintf(size, sizeof(size), "%zx\r\n", piece.size());
    text += size + piece + "\r\n";
  }
  // The zero-sized chunk ends the body; without it the server would go on waiting for more.
  return text + "0\r\n\r\n";
}

// `count` escaped bytes ("%41" each).
std::string escapes(int count) {
  // Sixteen escapes take 48 bytes on the wire but decode to 16, which is how a test tells whether
  // a limit counts raw or decoded bytes.
  std::string text;
  for (int i = 0; i < count; ++i) text += "%41";
  return text;
}

// A plain form field, or a file field when `file` is set.
std::string part(const std::string& name, const std::string& content, bool file = false) {
  // The line break after the content belongs to the next delimiter, not to the content: the parser
  // looks for CRLF, "--B", CRLF between parts. A value of 17 bytes therefore counts as 17 against
  // max_field. The first part of a body matches the shorter delimiter that has no leading line
  // break.
  return "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"" +
         (file ? "; filename=\"" + name + ".txt\"" : std::string()) + "\r\n\r\n" + content + "\r\n";
}

// Polls `condition` until it holds or `limit` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  // A steady clock keeps the deadline right when the wall clock is changed. The condition is
  // tested before the deadline, so it is tried at least once even with a limit of zero.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Runs pairs of requests on either side of each limit against one running server. What is at a
// limit must reach the handler once; what is one step over must get 413, leave the handler count
// alone and leave no temporary file.
TEST_F(HttpServer, RequestsBeyondTheirAdmittedLimitsAre413AndReachNoHandler) {
  http_server::body_limits base;
  base.max_body = 4096;
  // Query and form arguments share this count: "a=1&b=2" in the query leaves room for two in the
  // form. With x and y in the query, parts a and b fill it and part c is the fifth argument,
  // although three parts are still within max_parts.
  base.max_arguments = 4;
  base.max_field = 16;
  base.max_parts = 3;
  // Counts the header block after the delimiter line, its final blank line included. The padded
  // case has 40 bytes of disposition, 2 of line break, 87 of X-Pad and 4 at the end, 133 in all,
  // while the ordinary parts stay well below 128.
  base.max_part_header = 128;
  base.accept_files = false;
  struct Case {
    const char* name;
    std::function<void(http_server::body_limits&)> adjust;
    std::string request;
    std::string answer;
  } cases[] = {
      {"a body at the limit", nullptr, post("/sync", "text/plain", std::string(4096, 'x')), empty_ok},
      {"a body announced over the limit, of which nothing is sent", nullptr,
       "POST /sync HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4097\r\n\r\n", too_large},
      {"a chunked body at the limit", nullptr, chunked("/sync", std::string(4096, 'x')), empty_ok},
      {"a chunked body over the limit", nullptr, chunked("/sync", std::string(5000, 'x')), too_large},
      {"query and form arguments at the count", nullptr, urlencoded("/sync?a=1&b=2", "c=3&d=4"), empty_ok},
      {"query and form arguments over the count", nullptr, urlencoded("/sync?a=1&b=2", "c=3&d=4&e=5"), too_large},
      {"a query alone over the count", nullptr, "GET /sync?a&b&c&d&e HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       too_large},
      {"a field of escapes measured decoded, at the limit", nullptr, urlencoded("/sync", "a=" + escapes(16)),
       empty_ok},
      {"a field one byte over", nullptr, urlencoded("/sync", "a=" + std::string(17, 'v')), too_large},
      {"a name one byte over", nullptr, urlencoded("/sync", std::string(17, 'n') + "=v"), too_large},
      {"parts at the count", nullptr, multipart("/sync", part("a", "1") + part("b", "2") + part("c", "3") + "--B--\r\n"),
       empty_ok},
      {"a part over the count", nullptr,
       multipart("/sync", part("a", "1") + part("b", "2") + part("c", "3") + part("d", "4") + "--B--\r\n"), too_large},
      {"parts and query arguments over the count", nullptr,
       multipart("/sync?x=1&y=2", part("a", "1") + part("b", "2") + part("c", "3") + "--B--\r\n"), too_large},
      {"a plain part over the field size", nullptr, multipart("/sync", part("a", std::string(17, 'v')) + "--B--\r\n"),
       too_large},
      {"a part header over its size", nullptr,
       multipart("/sync", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\nX-Pad: " + std::string(80, 'p') +
                              "\r\n\r\n1\r\n--B--\r\n"),
       too_large},
      {"a file part where no file is taken", nullptr, multipart("/sync", part("f", "data", true) + "--B--\r\n"),
       too_large},
      {"a file part where files are taken", [](http_server::body_limits& l) { l.accept_files = true; },
       multipart("/sync", part("f", "data", true) + "--B--\r\n"), empty_ok},
      {"the defaults take anything", [](http_server::body_limits& l) { l = http_server::body_limits(); },
       urlencoded("/sync?a&b&c&d&e&f", "x=" + std::string(10000, 'v')), empty_ok},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that what one case adjusts does not carry over into the next.
    http_server::body_limits limits = base;
    // Most cases leave the function empty, and calling an empty std::function throws.
    if (c.adjust) c.adjust(limits);
    // Captured by value: the server asks for the limits on its receive thread, so the callback
    // must not refer to a local of this loop.
    on_admit([limits](http_server::http_request&) { return limits; });
    int before = handled();
    EXPECT_EQ(c.answer, qm_test::exchange(port_, c.request)) << c.name;
    // The expected answer also decides the expected count: an accepted request raises it by one, a
    // refused one by nothing.
    EXPECT_EQ(before + (c.answer == empty_ok ? 1 : 0), handled()) << c.name;
    // Needs no polling: the server lets go of the request, with its body and uploads, before it
    // releases the response that completes the answer.
    EXPECT_EQ(std::vector<std::string>{}, qm_test::temp_files()) << c.name;
  }
}

TEST_F(HttpServer, WithoutABodyToReadTheHandlerGetsNoFormAndTheConnectionCloses) {
  on_admit([](http_server::http_request&) {
    http_server::body_limits limits;
    // With a zero limit receive_loop does not queue the POST for a body reader; it goes to a
    // handler straight from the receive thread.
    limits.max_body = 0;
    return limits;
  });
  // Starts as the opposite of what is expected, so the test fails if the handler never runs. An
  // empty list alone would not show that.
  bool no_stream = false;
  std::list<std::wstring> a;
  std::wstring query;
  on_request([&](auto request, auto) {
    no_stream = request->get_stream() == nullptr;
    query = request->get_argument(L"q");
    try {
      // The form was not read, so this name is expected to be missing; the exception is caught
      // here and the list stays empty.
      a = request->get_arguments(L"a");
    } catch (const http_server::item_not_found_exception&) {
    }
  });
  // The unread body does not become a next request on the connection.
  EXPECT_EQ(empty_ok, qm_test::exchange(port_, urlencoded("/sync?q=1", "a=1") + "GET /sync HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(no_stream);
  EXPECT_EQ(L"1", query);
  EXPECT_TRUE(a.empty());
}

// The largest resident size the process reaches from now on is read by peak_resident().
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Gives a size line of the process status in bytes: the file states it in kB, and stoul skips the
// blanks before the number and stops at the unit. The colon in the comparison keeps a key from
// matching a longer one. A key that is not there gives 0.
std::size_t status_value(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key + ":", 0) == 0) return std::stoul(line.substr(key.size() + 1)) * 1024;
  return 0;
}

// Posts `head`, then `block` `count` times and `tail`, from a thread of its own while the answer is
// read; the client stops sending when the server has answered and closed.
std::string send_streamed(unsigned short port, const std::string& head, const std::string& block, std::size_t count,
                          const std::string& tail) {
  int fd = qm_test::connect_loopback(port);
  if (fd < 0) return "<refused>";
  // Sending and reading must overlap: the server may answer and close long before 100 MiB are
  // sent, and a client that first sent everything could block or miss the answer.
  std::thread sender([&] {
    if (!qm_test::send_all(fd, head)) return;
    for (std::size_t i = 0; i < count; ++i)
      if (!qm_test::send_all(fd, block)) return;
    qm_test::send_all(fd, tail);
  });
  bool closed = false;
  std::string answer = qm_test::read_until_closed(fd, closed, 30s);
  ::shutdown(fd, SHUT_RDWR);
  // Joined before the descriptor is closed, so that the sender cannot write to a number that has
  // been given to another connection.
  sender.join();
  qm_test::close_reset(fd);
  // The suffix makes a right answer on a connection left open differ from the expected text.
  return closed ? answer : answer + "<open>";
}

// Sends bodies far larger, or split far finer, than admitted, and watches the whole process
// meanwhile: a sampler thread keeps the peak of open descriptors, the kernel keeps the peak
// resident size, and inotify reports files made in the temporary folder. Each case must end in 413
// without a handler call.
TEST_F(HttpServer, HostileBodiesStayWithinMemoryDescriptorsAndTheTemporaryFolder) {
  const std::string block(64 * 1024, '&');
  // The chunk size is hexadecimal: 10000 is 65536, the size of the block, and has to change with
  // it.
  std::string chunk = "10000\r\n" + block + "\r\n";
  std::string tiny_files;
  // 8000 parts against a limit of 100: the refusal is due at the 101st, so the number of upload
  // files open at once stays bounded.
  for (int i = 0; i < 8000; ++i) tiny_files += part("f" + std::to_string(i), "x", true);
  tiny_files += "--B--\r\n";
  std::string file_refused = part("f", std::string(1024 * 1024, 'x'), true) + "--B--\r\n";

  http_server::body_limits limits;
  limits.max_body = 64 * 1024;
  limits.max_arguments = 1000;
  limits.max_field = 4096;
  limits.max_parts = 100;
  limits.max_part_header = 1024;
  struct Case {
    const char* name;
    std::uint64_t max_body;
    bool accept_files;
    std::string head, block;
    // How often the block is sent: 1600 times 64 KiB is the announced 104857600 bytes. Sixteen
    // blocks make exactly 1 MiB, which is that case's max_body, so its 413 has to come from the
    // argument count and not from the body's size.
    std::size_t blocks;
    std::string tail;
    // Set where the announced length alone is enough to refuse. A chunked body shows its size only
    // as it arrives, so a file may be made before the limit is passed.
    bool nothing_on_disk;
  } cases[] = {
      {"100 MiB announced", limits.max_body, true,
       "POST /sync HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 104857600\r\n\r\n",
       block, 1600, "", true},
      {"100 MiB chunked", limits.max_body, true,
       "POST /sync HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Transfer-Encoding: chunked\r\n\r\n",
       chunk, 1600, "0\r\n\r\n", false},
      {"a million empty pairs", 1024 * 1024, true,
       "POST /sync HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 1048576\r\n\r\n",
       block, 16, "", false},
      {"8,000 tiny files", 16 * 1024 * 1024, true, multipart("/sync", tiny_files), "", 0, "", false},
      {"a file where none is taken", 16 * 1024 * 1024, false, multipart("/sync", file_refused), "", 0, "", false},
  };

  // Non-blocking, so that created() can read until nothing is left and return instead of waiting
  // for the next event.
  int watch = ::inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, (local_test::private_root() + "/tmp").c_str(), IN_CREATE), 0);
  // Counts the files made since the last call and uses the events up. Records vary in length: each
  // is a fixed head followed by `len` bytes of name, so the step is the sum of both.
  auto created = [watch] {
    int count = 0;
    alignas(inotify_event) char events[4096];
    ssize_t n;
    while ((n = ::read(watch, events, sizeof(events))) > 0)
      for (char* at = events; at < events + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
        ++count;
    return count;
  };

  // The file layer keeps the records of folders it has opened below for the next open (a bounded
  // set): one file made and gone first, so that the count below holds only what requests leave.
  { http_server::http_istream_impl warm_up; }
  // What one temporary file of a body or upload holds open.
  std::size_t descriptors_before = qm_test::open_descriptors();
  // The count is taken while the file is open, before the lambda's return destroys it, so the
  // difference is the cost of one file.
  std::size_t per_file = [&] {
    http_server::http_istream_impl file;
    return qm_test::open_descriptors() - descriptors_before;
  }();
  std::atomic<std::size_t> descriptors_peak{descriptors_before};
  std::atomic<bool> measuring{true};
  std::thread sampler([&] {
    while (measuring) {
      std::size_t now = qm_test::open_descriptors();
      // Only this thread writes the peak while it runs, so comparing and then storing loses no
      // update.
      if (now > descriptors_peak) descriptors_peak = now;
    }
  });
  std::size_t resident_before = status_value("VmRSS");
  // Brings the kernel's high-water mark down to the present size; otherwise VmHWM could still show
  // a peak from before this test.
  reset_peak_resident();

  int handled_before = handled();
  for (const auto& c : cases) {
    http_server::body_limits admitted = limits;
    admitted.max_body = c.max_body;
    admitted.accept_files = c.accept_files;
    on_admit([admitted](http_server::http_request&) { return admitted; });
    // Discards events left from before, so that the next count belongs to this case alone.
    created();
    EXPECT_EQ(too_large, send_streamed(port_, c.head, c.block, c.blocks, c.tail)) << c.name;
    int files_made = created();
    if (c.nothing_on_disk) {
      EXPECT_EQ(0, files_made) << c.name << ": a file was made for an unread body";
    }
    EXPECT_TRUE(eventually([] { return qm_test::temp_files().empty(); })) << c.name << ": a temporary file stayed";
  }
  measuring = false;
  sampler.join();
  ::close(watch);
  EXPECT_EQ(handled_before, handled());
  std::size_t resident_peak = status_value("VmHWM");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' quarantine and shadow memory fill the resident size: nothing to learn.
  (void)resident_before;
  (void)resident_peak;
#else
  // The allowance is less than half of a 100 MiB body, so holding one of those in memory would
  // exceed it.
  EXPECT_LT(resident_peak, resident_before + 48 * 1024 * 1024)
      << "resident size grew from " << resident_before << " to " << resident_peak;
#endif
  // Sockets of the test's client and of the server, the body's file and the parts' files up to
  // the part count.
  EXPECT_LE(descriptors_peak.load(), descriptors_before + (limits.max_parts + 1) * per_file + 16);
  EXPECT_TRUE(eventually([&] { return qm_test::open_descriptors() <= descriptors_before; }));
}

// A short body time, so that a trickled body is cut off within the test.
class SlowBodies : public HttpServer {
  // Built after the HttpServer base but before gtest calls SetUp, so the value is in place for
  // what happens from SetUp on.
  qm_test::scoped_setting body_time_{"QUILLMERE_HTTP_BODY_TIMEOUT_MS", "1500"};
};

// One connection sends a byte at a time while two ordinary requests run beside it. The slow body
// occupies a single body reader, so the others must be answered promptly, and the slow one must be
// closed once its time is up.
TEST_F(SlowBodies, ABodyTrickledInHoldsNoOtherRequestAndIsCutOffAtTheBodyTime) {
  // Handlers run on the server's threads, so the list is locked both there and in the final check.
  std::mutex seen_lock;
  std::vector<std::string> seen;
  on_request([&](auto request, auto) {
    std::lock_guard guard(seen_lock);
    seen.push_back(request->get_path());
  });
  int slow = qm_test::connect_loopback(port_);
  ASSERT_GE(slow, 0);
  // Read before the request is sent, so that a higher count later shows that a body read has begun
  // since.
  std::uint64_t reads = win::http::body_reads();
  // A thousand bytes at one per 50 ms would take 50 seconds, far beyond the 1.5 seconds allowed,
  // so the body cannot complete first.
  qm_test::send_all(slow, "POST /sync/slow HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1000\r\n\r\n");
  std::atomic<bool> stop{false};
  // A byte every 50 ms: each comes well within the I/O time-out.
  std::thread trickle([&] {
    while (!stop && qm_test::send_all(slow, "a")) std::this_thread::sleep_for(50ms);
  });
  // The server is reading that body now.
  ASSERT_TRUE(eventually([&] { return win::http::body_reads() > reads; }));

  // One request on each path: the GET has no body and goes straight to the handlers, the form
  // needs another of the eight body readers.
  for (std::string request : {std::string("GET /sync/quick HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
                              urlencoded("/sync/form", "a=1")}) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(empty_ok, qm_test::exchange(port_, request));
    auto waited = std::chrono::steady_clock::now() - started;
    // The bound is below the body time of 1500 ms, to tell a prompt answer from one held up by the
    // slow body.
    EXPECT_LT(waited, 1s) << request << " waited "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
  }

  // Cut off at the body time without an answer; no handler sees it.
  bool closed = false;
  EXPECT_EQ("", qm_test::read_until_closed(slow, closed, 10s));
  EXPECT_TRUE(closed);
  stop = true;
  trickle.join();
  ::close(slow);
  std::lock_guard guard(seen_lock);
  // The order is fixed because each exchange ends before the next begins. The paths come without
  // the "/sync" prefix, and "/slow" must be missing.
  EXPECT_EQ((std::vector<std::string>{"/quick", "/form"}), seen);
}

TEST_F(HttpServer, TwentyThousandRequestsFailingAfterTheirHeadAreAnsweredAndLeaveNoDescriptor) {
  // A multipart form without a boundary: the old server kept each such connection for ever.
  const std::string request = post("/sync", "multipart/form-data", "--B\r\n");
  std::size_t before = qm_test::open_descriptors();
  int handled_before = handled();
  // Fifty connections are open together, more than there are body readers, so failing requests
  // also queue. Each batch is read and closed before the next, which makes 400 rounds and bounds
  // the test's own descriptors.
  constexpr int batch = 50;
  for (int sent = 0; sent < 20000; sent += batch) {
    int fds[batch];
    for (int& fd : fds) {
      fd = qm_test::connect_loopback(port_);
      ASSERT_GE(fd, 0) << "after " << sent << " requests";
      qm_test::send_all(fd, request);
    }
    for (int fd : fds) {
      bool closed = false;
      std::string answer = qm_test::read_until_closed(fd, closed, 10s);
      // Closed ahead of the assertion, because a failed ASSERT leaves the test at once.
      qm_test::close_reset(fd);
      ASSERT_EQ(bad_request, closed ? answer : answer + "<open>") << "after " << sent << " requests";
    }
  }
  EXPECT_EQ(handled_before, handled());
  EXPECT_TRUE(eventually([&] { return qm_test::open_descriptors() <= before; }))
      << qm_test::open_descriptors() << " descriptors open, " << before << " before";
  // After all the failures an ordinary request must still be served, which shows that the server's
  // threads have survived them.
  EXPECT_EQ(empty_ok, get("/sync"));
}

}  // namespace
