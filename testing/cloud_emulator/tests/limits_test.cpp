// Bounds of the emulator: the request log, content and uploads nothing needs, request heads, slow and idle clients.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "testing/cloud_emulator/tests/wire.h"

namespace qm_testing::wire {
namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A plain loopback connection for requests no library would send.
class raw_socket {
 public:
  // Failure does not throw: it leaves the descriptor at -1, which connected() reports and send()
  // turns into false. Port and address go in network byte order.
  explicit raw_socket(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      // Marking the closed descriptor keeps the destructor from closing the same number a second
      // time.
      fd_ = -1;
    }
  }
  ~raw_socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The object owns its descriptor. A copy would close it twice, and the second close could hit an
  // unrelated descriptor that had reused the number.
  raw_socket(const raw_socket&) = delete;
  raw_socket& operator=(const raw_socket&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(const std::string& bytes) {
    // Without MSG_NOSIGNAL, writing to a connection the server has already closed would raise
    // SIGPIPE and end the test process. A partial write counts as failure too.
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Everything the server sends until it closes the connection or the time is up.
  std::string read_until_closed(milliseconds limit, bool* closed = nullptr) {
    std::string out;
    const auto deadline = clock_type::now() + limit;
    if (closed) *closed = false;
    while (clock_type::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      // Waiting in slices of 20 ms lets the loop look at the deadline even when the server sends
      // nothing.
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero is an orderly close and a negative result an error such as a reset. Both count as
      // closed, since a server that drops a connection with unread input may cause a reset.
      if (n <= 0) {
        if (closed) *closed = true;
        break;
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_;
};

// Checks the condition every 5 ms and once more after the deadline, so a change during the last
// sleep still counts.
template <class Condition>
bool await(Condition condition, milliseconds limit) {
  const auto deadline = clock_type::now() + limit;
  while (clock_type::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return condition();
}

// Limits are fixed when the emulator is constructed, so each test fills in its options and calls
// start() before anything else; until then the emulator and client pointers are null.
class emulator_limits_test : public ::testing::Test {
 protected:
  void start(emulator_options options) {
    emulator = std::make_unique<cloud_emulator>(options);
    account_settings settings;
    settings.user_name = user;
    settings.password = "pw";
    emulator->add_account(settings);
    emulator->start();
    session = emulator->open_session(user);
    c = std::make_unique<client>(emulator->base_address());
  }

  static constexpr const char* user = "limits@example.com";
  // Declared before the client, so it is destroyed after it.
  std::unique_ptr<cloud_emulator> emulator;
  std::unique_ptr<client> c;
  std::string session;
};

TEST_F(emulator_limits_test, RequestLogIsARingWithValuesCut) {
  emulator_options options;
  options.request_log_size = 50;
  options.logged_value_limit = 16;
  start(options);
  for (int i = 0; i < 120; ++i) c->get("session/info.json/" + session + "?note=" + std::string(100, 'x'));
  auto log = emulator->requests();
  ASSERT_EQ(log.size(), 50u);
  // Numbers keep counting while old entries drop out: of 120 requests the last 50 remain, 71 to
  // 120. The session opened in start() takes no number.
  EXPECT_EQ(log.front().number, 71);
  EXPECT_EQ(log.back().number, 120);
  EXPECT_EQ(log.back().args.at("note"), std::string(16, 'x'));
  EXPECT_EQ(log.back().status, 200);
  // The count covers only what the ring still holds, so it is 50 and not 120.
  EXPECT_EQ(emulator->request_count("session/info.json"), 50);
}

TEST_F(emulator_limits_test, ContentNothingRefersToIsDropped) {
  // The state folder shows the content files.
  char pattern[] = "/tmp/qm_emulator_limits_XXXXXX";
  // mkdtemp writes the final name into the array, which is why the pattern is a writable array and
  // not a pointer to a literal.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  emulator_options options;
  options.state_folder = folder;
  start(options);
  auto content_files = [&] {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/content")) n += entry.is_regular_file();
    return n;
  };
  const std::string kept = emulator->add_file(user, "0", "a.txt", "shared content");
  const std::string twin = emulator->add_file(user, "0", "b.txt", "shared content");
  const std::string alone = emulator->add_file(user, "0", "c.txt", "only here");
  // Three files but two distinct contents: equal content is stored once.
  EXPECT_EQ(content_files(), 2u);
  // The twin goes, its content stays for the file that still has it.
  EXPECT_EQ(c->del("file.json/" + session + "/" + twin).status, 200);
  EXPECT_EQ(content_files(), 2u);
  EXPECT_EQ(emulator->content(user, kept), "shared content");
  // The last file goes: its content goes too, and a commit by its hash no longer finds it.
  EXPECT_EQ(c->del("file.json/" + session + "/" + alone).status, 200);
  EXPECT_EQ(content_files(), 1u);
  const std::string fresh = emulator->add_file(user, "0", "d.txt", "x");
  // Closing with a hash and no temporary location asks for content the server already has. The
  // size 9 matches "only here", so the unknown hash is what gets refused.
  result by_hash = c->post("upload/close_file_upload.json", {{"session_id", session}, {"file_id", fresh},
                                                             {"file_size", "9"}, {"file_hash", md5_hex("only here")}});
  EXPECT_EQ(by_hash.status, 400);
  EXPECT_EQ(parse(by_hash)->get_section("error")->get_value("message"), "Unknown file hash");
  // The emulator stops before its state folder is deleted beneath it.
  emulator->stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

TEST_F(emulator_limits_test, AbandonedUploadsExpire) {
  emulator_options options;
  // The test moves the emulator's clock with advance_time() and never really waits for an upload
  // to expire.
  options.upload_lifetime = 100;
  start(options);
  const std::string id = emulator->add_file(user, "0", "u.bin", "old");
  auto open = [&] {
    return parse(c->post("upload/open_file_upload.json", {{"session_id", session}, {"file_id", id}}))
        ->get_value("TempLocation");
  };
  const std::string kept = open();
  const std::string abandoned = open();
  const std::string bytes(1000, 'b');
  auto chunk = [&](const std::string& temp, std::size_t offset) {
    return c->post_form("upload/upload_file_chunk.json",
                        {{"session_id", session}, {"temp_location", temp}, {"chunk_offset", std::to_string(offset)},
                         {"chunk_size", std::to_string(bytes.size())}},
                        &bytes);
  };
  ASSERT_EQ(chunk(kept, 0).status, 200);
  ASSERT_EQ(chunk(abandoned, 0).status, 200);
  // Two uploads for the same file stay pending side by side, each with its own location.
  EXPECT_EQ(emulator->pending_uploads(), 2);
  emulator->advance_time(60);
  ASSERT_EQ(chunk(kept, 1000).status, 200);  // a chunk keeps its upload alive
  // The clock now stands 120 past the first chunks. The abandoned upload has been idle for 120,
  // over the lifetime of 100, while the kept one had a chunk at 60 and has been idle for only 60.
  emulator->advance_time(60);
  EXPECT_EQ(chunk(abandoned, 1000).status, 404);
  EXPECT_EQ(emulator->pending_uploads(), 1);
  result closed = c->post("upload/close_file_upload.json", {{"session_id", session}, {"file_id", id},
                                                            {"file_size", "2000"}, {"temp_location", kept}});
  ASSERT_EQ(closed.status, 200) << closed.body;
  // Two chunks of 1000 bytes at offsets 0 and 1000 make the 2000 declared on closing, and none of
  // "old" remains.
  EXPECT_EQ(emulator->content(user, id), std::string(2000, 'b'));
  EXPECT_EQ(emulator->pending_uploads(), 0);
}

TEST_F(emulator_limits_test, OversizedHeadsAreRefused) {
  emulator_options options;
  options.max_header_bytes = 8192;
  options.max_header_count = 50;
  start(options);
  struct head_case {
    const char* label;
    std::string head;
  };
  // Sixty fields and Host exceed the limit of 50, yet the fields take only 890 bytes, so this case
  // tests the count and not the size.
  std::string many = "GET /v1/session/info.json/" + session + " HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 60; ++i) many += "X-Field-" + std::to_string(i) + ": v\r\n";
  const std::vector<head_case> cases = {
      {"long", "GET /v1/session/info.json/" + session + " HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(10000, 'a') +
                   "\r\n\r\n"},
      {"many", many + "\r\n"},
      // A head that never ends is cut off at the limit, not read on for ever.
      {"endless", "GET /v1/session/info.json/" + session + " HTTP/1.1\r\n" + std::string(100000, 'h')},
  };
  for (const head_case& h : cases) {
    raw_socket s(emulator->port());
    ASSERT_TRUE(s.connected());
    // The result is ignored on purpose: the server may answer and close before it has taken all
    // the bytes.
    s.send(h.head);
    bool closed = false;
    const std::string answer = s.read_until_closed(milliseconds(3000), &closed);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << h.label << ": " << answer.substr(0, 40);
    EXPECT_TRUE(closed) << h.label;
  }
  // Within the limits the same request is served.
  EXPECT_EQ(c->get("session/info.json/" + session).status, 200);
}

TEST_F(emulator_limits_test, SlowClientsHoldNoWorkerAndAreCutOff) {
  emulator_options options;
  options.threads = 8;  // far fewer than the slow clients
  options.head_timeout = milliseconds(2500);
  start(options);
  constexpr int slow_clients = 200;
  std::vector<std::unique_ptr<raw_socket>> slow;
  for (int i = 0; i < slow_clients; ++i) {
    slow.push_back(std::make_unique<raw_socket>(emulator->port()));
    ASSERT_TRUE(slow.back()->connected());
    // Only the request line goes out, with no blank line after it, so the server has an unfinished
    // head on each connection.
    slow.back()->send("GET /v1/session/info.json/" + session + " HTTP/1.1\r\n");
  }
  // The timing below means something only once the server really holds all 200 connections.
  ASSERT_TRUE(await([&] { return emulator->connections() >= slow_clients; }, milliseconds(5000)));
  // Each slow client sends a header line now and then, never the end of its head.
  std::atomic<bool> done{false};
  // A line goes out about every 200 ms, far inside the 2500 ms head time. A timeout that restarted
  // with each line would never fire, so only a limit on the whole head ends these connections.
  // Until the join below, checks must be EXPECT: an ASSERT would return with the thread still
  // joinable, which terminates the program.
  std::thread dribble([&] {
    for (int line = 0; !done; ++line) {
      for (auto& s : slow) s->send("X-Slow-" + std::to_string(line) + ": 1\r\n");
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(milliseconds(10));
    }
  });
  for (int i = 0; i < 5; ++i) {
    // A new client each round needs a new connection. If slow clients held the 8 workers, the
    // answer would have to wait for their timeout and miss the 1000 ms bound.
    client fresh(emulator->base_address());
    const auto begin = clock_type::now();
    EXPECT_EQ(fresh.get("session/info.json/" + session).status, 200);
    EXPECT_LT(clock_type::now() - begin, milliseconds(1000));
  }
  // Their time is up: the server closes them all, however busily they dribble.
  EXPECT_TRUE(await([&] { return emulator->connections() == 0; }, milliseconds(6000)))
      << emulator->connections() << " connections left";
  // The thread loops until this flag is set, so setting it must come before the join.
  done = true;
  dribble.join();
  bool closed = false;
  // Looks at the close from the client's side too, after the join, when no other thread uses the
  // socket.
  slow.front()->read_until_closed(milliseconds(1000), &closed);
  EXPECT_TRUE(closed);
}

TEST_F(emulator_limits_test, IdleKeptAliveConnectionsAreClosed) {
  emulator_options options;
  options.head_timeout = milliseconds(400);
  start(options);
  ASSERT_EQ(c->get("session/info.json/" + session).status, 200);
  // The client keeps its connection; the server ends it once it has idled for the head time.
  EXPECT_EQ(emulator->connections(), 1);
  const auto begin = clock_type::now();
  EXPECT_TRUE(await([&] { return emulator->connections() == 0; }, milliseconds(3000)));
  // The lower bound is half the head time: the server's idle clock may start before this one does,
  // so asking for the full 400 ms could fail by chance.
  EXPECT_GE(clock_type::now() - begin, milliseconds(200));
  // The client notices and connects again.
  EXPECT_EQ(c->get("session/info.json/" + session).status, 200);
}

}  // namespace
}  // namespace qm_testing::wire
