// The version check against the emulator program (a process of its own), through a small HTTP
// proxy of the test, and the download it is built on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "platform/files/drives.h"
#include "reporter/setup/check_new_version.h"
#include "reporter/setup/download.h"
#include "testing/process/child_process.h"

namespace {

using std::chrono::milliseconds;

// The emulator program with the given options; its address comes on its first line.
class emulator_program {
 public:
  // Blocks until the emulator has printed its address, so a request can follow at once. After ten
  // seconds of silence the address stays empty, and the tests that check its prefix then stop
  // there.
  explicit emulator_program(std::vector<std::string> args) {
    // The program's path goes in front, since the first element of the list is what gets started.
    args.insert(args.begin(), QM_EMULATOR_PROGRAM);
    process_ = std::make_unique<qm_testing::child_process>(args);
    address_ = process_->read_line_within(milliseconds(10000)).value_or("");
  }
  // Each object owns its process, so the emulator ends with the block that declared it.
  ~emulator_program() { process_->stop(milliseconds(5000)); }
  const std::string& address() const { return address_; }
  // The query the emulator answers with the version. The same page asked with os=Arm gives the 404
  // page used further down.
  std::string version_url() const { return address_ + "/qm_update.php?fnc=version&os=Win64"; }

 private:
  std::unique_ptr<qm_testing::child_process> process_;
  std::string address_;
};

// A loopback listener. As a proxy (HTTP CONNECT, SOCKS4 or SOCKS5) it serves one tunnel to a
// port of 127.0.0.1 and keeps what the client asked; otherwise it only counts the connections.
enum class proxy_kind { none, http, socks4, socks5 };

// One thread accepts and serves the connections one after another. The test's thread reads the
// port, the count and the client's request, so the count is atomic and the request is kept under a
// lock.
class listener {
 public:
  explicit listener(proxy_kind kind) : kind_(kind) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which lets the system choose a free one. getsockname then reads back
    // the number the tests need.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(fd_, 8);
    // Started last, when the socket is listening and port_ is set. A client that connects before
    // the thread reaches accept waits in the socket's queue.
    thread_ = std::thread([this] { serve(); });
  }
  // The thread is joined before the socket is closed, because it polls that descriptor. An idle
  // thread notices stop_ within about 20 ms, while an open tunnel first runs until one side closes
  // or the deadline passes.
  ~listener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }
  // The CONNECT request's head, or for SOCKS "methods ..., user ..., password ..., port N".
  std::string head() {
    std::lock_guard guard(lock_);
    return head_;
  }

 private:
  void serve() {
    // Limits both the accepting loop and the relay, so a forgotten tunnel cannot keep the thread
    // going indefinitely.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout exists so that the loop looks at stop_ again. A blocking accept would
      // hold up the destructor's join.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      ++connections_;
      if (kind_ != proxy_kind::none) {
        std::string asked;
        const int target = handshake(client, asked);
        {
          std::lock_guard guard(lock_);
          // Stored before the relay starts, so once a client has received its answer through the
          // tunnel, head() already returns what it asked for.
          head_ = asked;
        }
        // A target of 0 means the handshake failed. The connection is then closed without a relay,
        // and the client sees its transfer fail.
        if (target > 0) relay(client, target, deadline);
      }
      ::close(client);
    }
  }
  // Loops because recv may return fewer bytes than requested. The bytes are appended to out, and
  // false means the peer closed or failed before count was reached. A count of 0 succeeds without
  // reading, which an empty SOCKS5 password needs.
  static bool read_exact(int fd, std::size_t count, std::string& out) {
    char buffer[512];
    while (count > 0) {
      const ssize_t n = ::recv(fd, buffer, std::min(count, sizeof(buffer)), 0);
      if (n <= 0) return false;
      out.append(buffer, static_cast<std::size_t>(n));
      count -= static_cast<std::size_t>(n);
    }
    return true;
  }
  static int port_of(const std::string& two) {
    // Ports are sent with the high byte first. The casts keep bytes above 127 from turning
    // negative: 0x1F 0x90 gives 31 * 256 + 144 = 8080.
    return (static_cast<unsigned char>(two[0]) << 8) | static_cast<unsigned char>(two[1]);
  }
  // MSG_NOSIGNAL makes a send to a closed connection return an error instead of ending the test
  // program with SIGPIPE.
  static void answer(int fd, const std::string& bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // What the client asked for; the target port, or 0 when the handshake failed.
  int handshake(int client, std::string& asked) {
    std::string in;
    if (kind_ == proxy_kind::http) {
      // The head is read one byte at a time so that nothing after its blank line is consumed.
      // Those bytes would belong to the tunnel.
      char c;
      while (in.find("\r\n\r\n") == std::string::npos && ::recv(client, &c, 1, 0) == 1) in += c;
      asked = in;
      // "CONNECT 127.0.0.1:PORT HTTP/1.1"
      const std::size_t colon = in.find(':');
      if (colon == std::string::npos) return 0;
      answer(client, "HTTP/1.1 200 Connection established\r\n\r\n");
      // stoi stops at the blank after the number, so "8080 HTTP/1.1" gives 8080.
      return std::stoi(in.substr(colon + 1));
    }
    if (kind_ == proxy_kind::socks4) {
      // 4, 1, port, address, user id, NUL
      if (!read_exact(client, 8, in) || in[0] != 4 || in[1] != 1) return 0;
      // The user id has no length in front and ends with a zero byte, so it is read byte by byte.
      std::string user;
      char c;
      while (::recv(client, &c, 1, 0) == 1 && c != '\0') user += c;
      asked = "user " + user + ", port " + std::to_string(port_of(in.substr(2, 2)));
      // The reply begins with a zero byte, so its length of 8 is given explicitly. Built from the
      // bare literal, the string would be empty.
      answer(client, std::string("\0\x5A\0\0\0\0\0\0", 8));
      return port_of(in.substr(2, 2));
    }
    // SOCKS5: greeting, the user name and password when offered, then the request.
    if (!read_exact(client, 2, in) || in[0] != 5) return 0;
    std::string methods;
    if (!read_exact(client, static_cast<unsigned char>(in[1]), methods)) return 0;
    // Method 2 is authentication by user name and password. It is chosen whenever the client
    // offers it, so the credentials end up in the recorded text.
    const bool with_password = methods.find('\x02') != std::string::npos;
    asked = std::string("methods ") + (with_password ? "with password" : "without");
    // The method is appended as a character, so the zero for "no authentication" is really sent
    // and the reply has its two bytes.
    answer(client, std::string("\x05") + (with_password ? '\x02' : '\0'));
    if (with_password) {
      std::string auth, user, password;
      // The order of the two reads matters: auth[1] is the length of the user name and exists only
      // after the first read has succeeded.
      if (!read_exact(client, 2, auth) || !read_exact(client, static_cast<unsigned char>(auth[1]), user)) return 0;
      std::string length;
      if (!read_exact(client, 1, length) || !read_exact(client, static_cast<unsigned char>(length[0]), password)) return 0;
      asked += ", user " + user + ", password " + password;
      answer(client, std::string("\x01\0", 2));
    }
    std::string request;
    if (!read_exact(client, 4, request) || request[1] != 1) return 0;
    std::string address;
    // Type 1 is an IPv4 address of 4 bytes and type 4 an IPv6 address of 16. Other types are read
    // as a name with its length in front. The address must be consumed to reach the port behind
    // it, but it is not used.
    const std::size_t address_bytes = request[3] == 1 ? 4 : request[3] == 4 ? 16 : 0;
    if (address_bytes == 0) {
      std::string length;
      if (!read_exact(client, 1, length) || !read_exact(client, static_cast<unsigned char>(length[0]), address)) return 0;
    } else if (!read_exact(client, address_bytes, address)) {
      return 0;
    }
    std::string port;
    if (!read_exact(client, 2, port)) return 0;
    asked += ", port " + std::to_string(port_of(port));
    answer(client, std::string("\x05\0\0\x01\0\0\0\0\0\0", 10));
    return port_of(port);
  }
  void relay(int client, int target_port, std::chrono::steady_clock::time_point deadline) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(target_port));
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(server);
      return;
    }
    char buffer[16384];
    pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (std::chrono::steady_clock::now() < deadline) {
      // Wakes at least every 100 ms so that the deadline is checked on a silent connection too.
      if (::poll(both, 2, 100) < 0) break;
      bool closed = false;
      for (int side = 0; side < 2; ++side) {
        // A hang-up is handled like readable data: recv then returns the remaining bytes, or 0,
        // which ends the relay.
        if (!(both[side].revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = ::recv(both[side].fd, buffer, sizeof(buffer), 0);
        if (n <= 0 || ::send(both[1 - side].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) closed = true;
      }
      if (closed) break;
    }
    ::close(server);
  }

  proxy_kind kind_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex lock_;
  std::string head_;
  std::thread thread_;
};

// The step's user interface: only is_cancelled is asked.
class silent_ui : public setup::setup_ui {
 public:
  // The same answer is given to each question, unlike the scripted interface of the framework's
  // tests.
  bool cancelled = false;
  void reserved_notify_1() override {}
  void reserved_notify_2() override {}
  bool reserved_query_3() override { return false; }
  bool ask_retry(unsigned, const setup::setup_exception&) override { return false; }
  void step_result(unsigned, int) override {}
  void set_title(const std::string&) override {}
  void set_position(int) override {}
  void set_status(const setup::status&) override {}
  void set_range(int, int) override {}
  void set_stage(unsigned) override {}
  void allow_cancel(bool) override {}
  void reserved_notify_12() override {}
  std::intptr_t reserved_query_13() override { return 0; }
  bool is_cancelled() override { return cancelled; }
};

struct check_result {
  std::string outcome;  // "new version", "no new version", "cancelled", "parse", "setup"
  std::string what;
  std::string answer;  // the answer a parse failure kept
};

check_result check(const std::string& url, bool cancelled = false, int proxy_type = 0, const std::string& server = "",
                   int port = 0, const std::string& user = "", const std::string& password = "") {
  setup::setup_step_check_new_version step("Quillmere", url, "1.7.31.2", proxy_type, server, port, user, password);
  auto ui = std::make_shared<silent_ui>();
  ui->cancelled = cancelled;
  check_result r;
  try {
    step.execute(ui);
    // The step reports a newer version by returning normally. Finding none is an exception, so
    // this line is reached only if execute did not throw.
    r.outcome = "new version";
  } catch (const setup::new_version_unavailable_exception& e) {
    r.outcome = "no new version";
    r.what = e.what();
  } catch (const setup::cancelled_exception& e) {
    r.outcome = "cancelled";
    r.what = e.what();
  } catch (const setup::general_parse_exception& e) {
    // Caught ahead of setup_exception so that the server's answer can be kept along with the
    // message.
    r.outcome = "parse";
    r.what = e.what();
    r.answer = e.answer();
  } catch (const setup::setup_exception& e) {
    r.outcome = "setup";
    r.what = e.what();
  }
  return r;
}

TEST(VersionCheck, PublishedVersionsAgainstTheRunningOne) {
  const struct {
    std::vector<std::string> options;
    std::string outcome;
  } rows[] = {
      {{"--latest-version", "1.7.31.2"}, "no new version"},
      {{"--latest-version", "1.7.32.0"}, "new version"},
      {{"--latest-version", "1.7.30.9"}, "new version"},  // any other text counts as new
      {{"--latest-version", "1.7.31.20"}, "new version"},
      {{"--latest-version", ""}, "new version"},           // the two tags with nothing between
      // A trailing line break: the cut is by position, so the version ends in "<".
      {{"--version-answer", "<Result><Version>1.7.31.2</Version></Result>\n"}, "new version"},
      // Both tags somewhere, text around them: cut by position all the same.
      {{"--version-answer", "x<Result><Version>1.7.31.2</Version></Result>"}, "new version"},
      {{"--version-answer", "<Result><Version>1.7.31.2</Version></Result >"}, "parse"},
      {{"--version-answer", "<Result><version>1.7.31.2</Version></Result>"}, "parse"},
  };
  for (const auto& row : rows) {
    emulator_program emulator(row.options);
    // An emulator that failed to start has an empty address and is stopped here, instead of
    // showing up as a confusing transfer error.
    ASSERT_EQ(emulator.address().rfind("http://127.0.0.1:", 0), 0u);
    const check_result r = check(emulator.version_url());
    EXPECT_EQ(r.outcome, row.outcome) << row.options[1];
    if (r.outcome == "no new version") { EXPECT_EQ(r.what, ""); }
    if (r.outcome == "parse") {
      EXPECT_EQ(r.what, "Server-side error");
      // The exception keeps the body exactly as the server sent it, so it equals the text the
      // emulator was given.
      EXPECT_EQ(r.answer, row.options[1]);
    }
  }
  // The opening tags take 17 characters and the closing ones 19. With the line break the answer
  // has 45, so 9 remain: the eight of the version and the "<" that moved into the cut.
  EXPECT_EQ(setup::setup_step_check_new_version::cut_version("<Result><Version>1.7.31.2</Version></Result>\n"),
            "1.7.31.2<");
  EXPECT_EQ(setup::setup_step_check_new_version::cut_version("<Result><Version></Version></Result>"), "");
}

TEST(VersionCheck, ServerAndTransferFailuresCancellationAndTheStepsFixedAnswers) {
  emulator_program emulator({"--latest-version", "1.7.31.2"});
  // An HTTP error is no transfer error: the 404 page fails the cut.
  check_result r = check(emulator.address() + "/qm_update.php?fnc=version&os=Arm");
  EXPECT_EQ(r.outcome, "parse");
  EXPECT_EQ(r.what, "Server-side error");
  EXPECT_FALSE(r.answer.empty());
  // A cancellation seen after the fetch wins over the comparison.
  r = check(emulator.version_url(), true);
  // The emulator publishes the running version, so without the cancellation this check would end
  // as "no new version".
  EXPECT_EQ(r.outcome, "cancelled");
  EXPECT_EQ(r.what, "Operation canceled");
  // A refused connection: libcurl's text.
  int closed_port = 0;
  {
    // Listens only to obtain a port number. Once the block ends the socket is closed, and a
    // connection to that port is refused.
    listener gone(proxy_kind::none);
    closed_port = gone.port();
  }
  r = check("http://127.0.0.1:" + std::to_string(closed_port) + "/qm_update.php?fnc=version&os=Win64");
  EXPECT_EQ(r.outcome, "setup");
  EXPECT_EQ(r.what, "Error occurred while downloading the file: Couldn't connect to server");

  // HTTPS checks the server's certificate: a self-signed one is refused.
  char tls_folder[] = "/tmp/qm-version-tls-XXXXXX";
  // mkdtemp replaces the X characters in place, so the template has to be a writable array and
  // holds the folder's real name afterwards.
  ASSERT_NE(::mkdtemp(tls_folder), nullptr);
  {
    // The inner block stops the emulator before its folder is removed below.
    emulator_program secure({"--tls", tls_folder});
    ASSERT_EQ(secure.address().rfind("https://127.0.0.1:", 0), 0u) << secure.address();
    r = check(secure.version_url());
    EXPECT_EQ(r.outcome, "setup");
    EXPECT_EQ(r.what, std::string("Error occurred while downloading the file: ") +
                          curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION));
  }
  std::filesystem::remove_all(tls_folder);

  // This step is never executed. Its fixed answers must not depend on a run, and rolling it back
  // without one must not throw.
  setup::setup_step_check_new_version step("Quillmere", "u", "1.7.31.2", 0, "", 0, "", "");
  EXPECT_TRUE(step.is_cancelable());
  EXPECT_EQ(step.get_stage(), 1u);
  EXPECT_EQ(step.get_name(), "Quillmere");
  step.rollback(std::make_shared<silent_ui>());
}

TEST(VersionCheck, ThroughTheUsersProxy) {
  // The published version is newer than the running one, so the outcome "new version" shows that
  // the emulator's answer really came back through the proxy.
  emulator_program emulator({"--latest-version", "1.7.32.0"});
  const std::string target = emulator.address().substr(std::string("http://").size());
  {
    // HTTP: a tunnel through the proxy, with the user's credentials.
    listener proxy(proxy_kind::http);
    // Type 1 is the HTTP proxy; 2 and 3 below are SOCKS4 and SOCKS5. The password contains a
    // colon, which Basic credentials allow because the first colon ends the user name.
    const check_result r = check(emulator.version_url(), false, 1, "127.0.0.1", proxy.port(), "pu", "pw:1");
    EXPECT_EQ(r.outcome, "new version") << r.what;
    const std::string head = proxy.head();
    EXPECT_EQ(head.rfind("CONNECT " + target + " HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Proxy-Authorization: Basic cHU6cHc6MQ==\r\n"), std::string::npos) << head;  // "pu:pw:1"
  }
  {
    // No password: the user name alone is sent.
    listener proxy(proxy_kind::http);
    EXPECT_EQ(check(emulator.version_url(), false, 1, "127.0.0.1", proxy.port(), "pu", "").outcome, "new version");
    EXPECT_NE(proxy.head().find("Proxy-Authorization: Basic cHU6\r\n"), std::string::npos) << proxy.head();
  }
  {
    // Another type ends before any transfer.
    listener target_site(proxy_kind::none);
    const check_result r = check("http://127.0.0.1:" + std::to_string(target_site.port()) + "/", false, 5,
                                 "127.0.0.1", target_site.port(), "", "");
    EXPECT_EQ(r.outcome, "setup");
    EXPECT_EQ(r.what, "Invalid proxy type");
    EXPECT_EQ(target_site.connections(), 0);
    EXPECT_EQ(check(emulator.version_url(), false, -1).what, "Invalid proxy type");
  }
  const std::string emulator_port = target.substr(target.find(':') + 1);
  {
    // SOCKS5 with a user name and an empty password: the name alone, with an empty password.
    listener proxy(proxy_kind::socks5);
    EXPECT_EQ(check(emulator.version_url(), false, 3, "127.0.0.1", proxy.port(), "su", "").outcome, "new version");
    // The empty password arrives with a length of zero, which leaves nothing between "password "
    // and the comma.
    EXPECT_EQ(proxy.head(), "methods with password, user su, password , port " + emulator_port);
  }
  {
    listener proxy(proxy_kind::socks5);
    EXPECT_EQ(check(emulator.version_url(), false, 3, "127.0.0.1", proxy.port(), "su", "s pw").outcome, "new version");
    EXPECT_EQ(proxy.head(), "methods with password, user su, password s pw, port " + emulator_port);
  }
  {
    listener proxy(proxy_kind::socks4);
    EXPECT_EQ(check(emulator.version_url(), false, 2, "127.0.0.1", proxy.port(), "s4", "").outcome, "new version");
    // The SOCKS4 request has a user id but no password field, so the user name is the only
    // credential recorded.
    EXPECT_EQ(proxy.head(), "user s4, port " + emulator_port);
  }
  // A port of 0 is left out together with its colon. An empty password drops the colon after the
  // user name, while a password without a user name keeps it, giving ":p".
  const struct {
    int port;
    std::string user, password, address, credentials;
  } texts[] = {
      {1080, "u", "", "socks.example:1080", "u"},
      {1080, "u", "p", "socks.example:1080", "u:p"},
      {0, "", "", "socks.example", ""},
      {0, "", "p", "socks.example", ":p"},
  };
  for (const auto& t : texts) {
    vfs::proxy_settings proxy;
    proxy.type = 3;
    proxy.server = "socks.example";
    proxy.port = t.port;
    proxy.user_name = t.user;
    proxy.password = t.password;
    EXPECT_EQ(setup::proxy_address(proxy), t.address);
    EXPECT_EQ(setup::proxy_credentials(proxy), t.credentials);
  }
}

// Returns false from the first call on, which tells the download to stop.
class stopping_progress : public setup::download_progress {
 public:
  int calls = 0;
  std::uint64_t last_total = 0;
  bool on_progress(std::uint64_t, std::uint64_t download_total, std::uint64_t, std::uint64_t) override {
    ++calls;
    last_total = download_total;
    return false;
  }
};

TEST(Download, TheAnswerHoldsOnlyTheFinalBodyAndFilesGetTheirOwn) {
  emulator_program emulator({});
  // A default proxy_settings means a direct connection.
  vfs::proxy_settings none;
  // What the string held before is gone; a redirect's own body never joins the answer.
  std::string answer = "left over";
  setup::download(none, emulator.address() + "/pages/redirect/2/bytes/100", L"", &answer);
  // Checked before the content: with text left over or a redirect's body joined in, the answer
  // would be longer than 100 bytes.
  ASSERT_EQ(answer.size(), 100u);
  EXPECT_EQ(answer.substr(0, 5), "abcde");
  // No string to write to: a write error of the transfer.
  try {
    setup::download(none, emulator.address() + "/pages/bytes/10", L"", nullptr);
    // Without this line a download that did not throw would pass unnoticed, since the expectation
    // sits in the handler.
    ADD_FAILURE() << "no exception";
  } catch (const setup::setup_exception& e) {
    EXPECT_EQ(std::string(e.what()), "Error occurred while downloading the file: Failed writing received data to disk/application");
  }
  // Into a file by its Windows path.
  char folder[] = "/tmp/qm-download-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  {
    // Makes the folder reachable as drive T: for this block. The result is read back through the
    // host path, which shows that the Windows path, with its blank and its accented letter, was
    // translated.
    win::scoped_drive drive(L"T:", folder);
    setup::download(none, emulator.address() + "/pages/bytes/70000", L"T:\\setup \u00e9.exe", nullptr);
    std::ifstream in(std::string(folder) + "/setup \u00e9.exe", std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Must hold before the next line, because substr throws when the content is shorter than its
    // start position.
    ASSERT_EQ(content.size(), 70000u);
    // The test page repeats the alphabet, so position 26 starts again at "a".
    EXPECT_EQ(content.substr(26, 3), "abc");
    try {
      // The folder "missing" does not exist and is not created by the download. The message gives
      // the Windows path together with the system's reason.
      setup::download(none, emulator.address() + "/pages/bytes/10", L"T:\\missing\\setup.exe", nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const setup::setup_exception& e) {
      EXPECT_EQ(std::string(e.what()),
                "Can't open destination file.\nDestination file: T:\\missing\\setup.exe\nError: No such file or directory");
    }
    // A progress object that says stop cancels the transfer.
    stopping_progress progress;
    EXPECT_THROW(setup::download(none, emulator.address() + "/pages/bytes/70000", L"T:\\stopped.bin", nullptr, &progress),
                 setup::cancelled_exception);
    // At least one call proves that the progress object was consulted and that the exception was
    // not raised before the transfer.
    EXPECT_GE(progress.calls, 1);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
