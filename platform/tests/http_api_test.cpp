// The HTTP Server API: registration codes, loopback-only listeners, cooked URLs, routing, bodies,
// responses as sent, queue closing and the time-outs that drop slow clients.
#include "platform/windows.h"
#include "platform/tests/http_test_client.h"
#include "platform/http/peer_limit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The HTTP calls take wide strings, while the tests build URLs as UTF-8 so that they can also go
// into requests and failure messages.
std::wstring wide(const std::string& text) { return win::utf8_to_wide(text); }

// One initialised queue with one prefix on a port of its own.
class HttpQueue : public ::testing::Test {
 protected:
  // A failed ASSERT here ends only SetUp; gtest then skips the test body but still runs TearDown,
  // possibly with no queue made. That is why TearDown looks at `queue_` first.
  void SetUp() override {
    ASSERT_EQ(NO_ERROR, HttpInitialize(HTTPAPI_VERSION_1, HTTP_INITIALIZE_SERVER, nullptr));
    ASSERT_EQ(NO_ERROR, HttpCreateHttpHandle(&queue_, 0));
  }
  // The queue is closed before HttpTerminate, which pairs with the HttpInitialize in SetUp. A test
  // that closes `queue_` itself must set it to null, or the handle would be closed a second time
  // here.
  void TearDown() override {
    if (queue_) CloseHandle(queue_);
    EXPECT_EQ(NO_ERROR, HttpTerminate(HTTP_INITIALIZE_SERVER, nullptr));
  }

  // Registers "http://<host>:<free port><path>" on `queue`, trying other ports when one is taken.
  unsigned short add(const std::string& host, const std::string& path, HANDLE queue = nullptr) {
    // A port that was unused a moment ago can be taken by another program before HttpAddUrl binds
    // it, which shows as ERROR_SHARING_VIOLATION. Only that code earns another try, up to 20;
    // another error fails the test and gives port 0.
    for (int attempt = 0; attempt < 20; ++attempt) {
      unsigned short port = qm_test::unused_port();
      // A null `queue` stands for the fixture's own queue; the same holds in receive() and
      // answer().
      ULONG result = HttpAddUrl(queue ? queue : queue_, wide(url(host, port, path)).c_str(), nullptr);
      if (result == NO_ERROR) return port;
      if (result != ERROR_SHARING_VIOLATION) {
        ADD_FAILURE() << "HttpAddUrl gave " << result;
        return 0;
      }
    }
    ADD_FAILURE() << "no free port";
    return 0;
  }
  static std::string url(const std::string& host, unsigned short port, const std::string& path) {
    return "http://" + host + ":" + std::to_string(port) + path;
  }

  // Receives the next request into a buffer of its own size.
  std::vector<char> receive(HANDLE queue = nullptr) {
    // Room for the fixed record plus 16 KiB of the strings it points to. The first call passes
    // HTTP_NULL_ID, which takes whichever request is next; if that one is too large, the loop asks
    // again for the same request by its id, with a buffer of the reported size.
    std::vector<char> buffer(sizeof(HTTP_REQUEST) + 16384);
    HTTP_REQUEST_ID id = HTTP_NULL_ID;
    while (true) {
      ULONG got = 0;
      auto* record = reinterpret_cast<HTTP_REQUEST*>(buffer.data());
      ULONG result = HttpReceiveHttpRequest(queue ? queue : queue_, id, 0, record,
                                            static_cast<ULONG>(buffer.size()), &got, nullptr);
      // The vector leaves by move or elision, so its heap block stays where it is and the pointers
      // the record holds into it remain good. A copy of the vector would hold pointers into the
      // original's block, so callers must keep the one they were given.
      if (result == NO_ERROR) return buffer;
      if (result != ERROR_MORE_DATA) {
        ADD_FAILURE() << "receive gave " << result;
        // An empty vector tells the caller that nothing was received. record() would then read
        // through a pointer to no data, so tests check for empty before using it.
        return {};
      }
      // The id must be copied out before the resize: growing the vector may move its storage and
      // leave `record` pointing at freed memory. The next pass takes the pointer afresh.
      id = record->RequestId;
      buffer.resize(got);
    }
  }
  // Reads a request's body to its end in pieces of `piece_size`: the bytes, and the result that
  // ended the reading.
  std::pair<std::string, ULONG> read_body(HTTP_REQUEST_ID id, std::size_t piece_size = 16) {
    // Each pass asks for at most `piece_size` bytes and appends the `got` that came. The final
    // code tells a whole body, ERROR_HANDLE_EOF, from one cut short, ERROR_CONNECTION_INVALID; in
    // both cases the bytes read so far are returned too.
    std::vector<char> piece(piece_size);
    std::string body;
    ULONG got = 0;
    ULONG result;
    while ((result = HttpReceiveRequestEntityBody(queue_, id, 0, piece.data(), static_cast<ULONG>(piece.size()), &got,
                                                  nullptr)) == NO_ERROR)
      body.append(piece.data(), got);
    return {body, result};
  }
  static const HTTP_REQUEST& record(const std::vector<char>& buffer) {
    // This only reinterprets the bytes and checks no size. The buffer must be non-empty and must
    // outlive the reference, and resizing it makes the reference stale.
    return *reinterpret_cast<const HTTP_REQUEST*>(buffer.data());
  }
  static std::string full_url(const HTTP_REQUEST& r) {
    // The cooked URL lengths count bytes, not characters, so they are divided by sizeof(WCHAR)
    // before they size a string. The same division returns wherever a cooked part is read.
    return win::wide_to_utf8(std::wstring(r.CookedUrl.pFullUrl, r.CookedUrl.FullUrlLength / sizeof(WCHAR)));
  }

  // Answers a request with status 200, no headers and no body, closing the connection.
  ULONG answer(HTTP_REQUEST_ID id, ULONG flags = HTTP_SEND_RESPONSE_FLAG_DISCONNECT, HANDLE queue = nullptr) {
    // No Content-Length is set, so the client can tell the end of the answer only by the
    // connection closing, which the default flag brings about. With flags 0 the connection stays
    // open for another request, and with MORE_DATA the response itself stays open for body pieces.
    HTTP_RESPONSE response{};
    response.StatusCode = 200;
    response.pReason = "OK";
    response.ReasonLength = 2;
    return HttpSendHttpResponse(queue ? queue : queue_, id, flags, &response, nullptr, nullptr, nullptr, 0, nullptr,
                                nullptr);
  }

  // Null until SetUp has made the queue, and null again while a test has closed it; otherwise
  // TearDown closes it.
  HANDLE queue_ = nullptr;
};

TEST_F(HttpQueue, RegistrationAnswersTheWindowsCodes) {
  unsigned short port = add("127.0.0.1", "/app/");
  HANDLE other = nullptr;
  // A second queue, to show that registrations are compared across queues and that a prefix can be
  // removed only through the queue that holds it.
  ASSERT_EQ(NO_ERROR, HttpCreateHttpHandle(&other, 0));
  // The first six prefixes lack a scheme, a port or a host, or have another scheme or a port
  // outside 1 to 65535. The last three are other spellings of the prefix already held: neither a
  // missing final slash nor the case of path or scheme makes it a new one.
  struct Case {
    std::string prefix;
    ULONG expected;
  } cases[] = {
      {"://:53333", ERROR_INVALID_PARAMETER},
      {"http://127.0.0.1/app/", ERROR_INVALID_PARAMETER},
      {"ftp://127.0.0.1:" + std::to_string(port) + "/", ERROR_INVALID_PARAMETER},
      {"http://127.0.0.1:0/", ERROR_INVALID_PARAMETER},
      {"http://127.0.0.1:70000/", ERROR_INVALID_PARAMETER},
      {"http://:" + std::to_string(port) + "/", ERROR_INVALID_PARAMETER},
      {url("127.0.0.1", port, "/app/"), ERROR_ALREADY_EXISTS},
      {url("127.0.0.1", port, "/APP"), ERROR_ALREADY_EXISTS},
      {"HTTP://127.0.0.1:" + std::to_string(port) + "/app/", ERROR_ALREADY_EXISTS},
  };
  for (const auto& c : cases) {
    // The owner and the other queue must get the same code, so a duplicate is refused even from
    // the queue that already holds it.
    EXPECT_EQ(c.expected, HttpAddUrl(queue_, wide(c.prefix).c_str(), nullptr)) << c.prefix;
    EXPECT_EQ(c.expected, HttpAddUrl(other, wide(c.prefix).c_str(), nullptr)) << c.prefix;
  }
  // Port 81 is below 1024, where an ordinary user normally may not bind. Root may, so the check
  // would not hold for it.
  if (geteuid() != 0) {
    EXPECT_EQ(ERROR_ACCESS_DENIED, HttpAddUrl(queue_, L"http://127.0.0.1:81/", nullptr));
  }

  // A port another program listens on.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the kernel picks a free one at bind; getsockname then tells which, for
  // use in the prefix below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  ASSERT_EQ(0, ::listen(listener, 1));
  socklen_t length = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  EXPECT_EQ(ERROR_SHARING_VIOLATION,
            HttpAddUrl(queue_, wide(url("127.0.0.1", ntohs(address.sin_port), "/")).c_str(), nullptr));
  ::close(listener);

  // The other queue does not own the prefix, so it finds nothing to remove, and neither does the
  // owner when it names an unregistered path. The order matters: both attempts must leave the
  // registration in place for the removal that follows.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, HttpRemoveUrl(other, wide(url("127.0.0.1", port, "/app/")).c_str()));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, HttpRemoveUrl(queue_, wide(url("127.0.0.1", port, "/other/")).c_str()));
  // "/app" removes what was registered as "/app/", by the same spelling rule as in HttpAddUrl. The
  // repeat then finds nothing.
  EXPECT_EQ(NO_ERROR, HttpRemoveUrl(queue_, wide(url("127.0.0.1", port, "/app")).c_str()));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, HttpRemoveUrl(queue_, wide(url("127.0.0.1", port, "/app/")).c_str()));
  // With its last prefix gone the port no longer listens, so the client is refused instead of
  // getting a 404.
  EXPECT_EQ("<refused>", qm_test::exchange(port, "GET /app/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  CloseHandle(other);
}

TEST_F(HttpQueue, CallsOutsideTheRulesAreRefused) {
  HANDLE queue = nullptr;
  // The version is passed as {major, minor}, so this asks for 2.0 where SetUp asked for
  // HTTPAPI_VERSION_1.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, HttpInitialize({2, 0}, HTTP_INITIALIZE_SERVER, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, HttpCreateHttpHandle(&queue, 1));
  // One byte less than the fixed record leaves no room even to report a request id, so the answer
  // is ERROR_INSUFFICIENT_BUFFER. ERROR_MORE_DATA is for buffers that hold the record but not its
  // strings.
  std::vector<char> small(sizeof(HTTP_REQUEST) - 1);
  ULONG got = 0;
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, HttpReceiveHttpRequest(queue_, 0, 0, reinterpret_cast<HTTP_REQUEST*>(small.data()),
                                                              static_cast<ULONG>(small.size()), &got, nullptr));
  // No request has arrived in this test, so 12345 is an id the queue did not give out. Answering
  // it and reading its body must fail alike.
  EXPECT_EQ(ERROR_CONNECTION_INVALID, answer(12345));
  char buffer[16];
  EXPECT_EQ(ERROR_CONNECTION_INVALID, HttpReceiveRequestEntityBody(queue_, 12345, 0, buffer, sizeof(buffer), &got, nullptr));
}

// Every listening socket of the port, from the kernel's tables: its local address in their hex form.
// The kernel writes the tables in pieces while other programs open and close sockets, so one read
// can pass over an entry or show one twice: the reads are joined until the one sure entry shows.
std::set<std::string> listening_addresses(const char* table, unsigned short port, const std::string& sure = {}) {
  char port_hex[8];
  // Four upper-case digits match the table's own form, so the comparison below can be plain text:
  // port 53333 becomes "D055".
  std::snprintf(port_hex, sizeof(port_hex), "%04X", port);
  std::set<std::string> found;
  // The first read happens in any case. Without a `sure` entry it is the only one; with one,
  // reading goes on until that entry has been seen, five reads at most. `found` is kept between
  // reads, so results add up and the set drops repeats.
  for (int read = 0; read < 5 && (read == 0 || (!sure.empty() && !found.count(sure))); ++read) {
    std::ifstream in(table);
    std::string line;
    // The first line of the table holds the column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      // The local field is "address:port", both in hex, and state 0A is a listening socket.
      // "0100007F:D055" in that state, for port 53333, adds "0100007F".
      auto colon = local.find(':');
      if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == port_hex)
        found.insert(local.substr(0, colon));
    }
  }
  return found;
}

TEST_F(HttpQueue, ListenersTakeLoopbackOnlyWhateverHostThePrefixNames) {
  // "+" asks for every host name, the prefix most likely to tempt a server into listening on all
  // interfaces.
  unsigned short port = add("+", "/");
  ASSERT_NE(0, port);
  EXPECT_EQ(std::set<std::string>{"0100007F"}, listening_addresses("/proc/net/tcp", port, "0100007F"));
  // An empty set is accepted, since a host may have no IPv6. Whatever does listen must be ::1,
  // whose last 32-bit word prints as 01000000.
  for (const auto& address : listening_addresses("/proc/net/tcp6", port))
    EXPECT_EQ("00000000000000000000000001000000", address);
}

TEST_F(HttpQueue, CookedUrlsKeepTheHostAndStayInsideTheRoot) {
  unsigned short port = add("+", "/");
  std::string p = std::to_string(port);
  // The cooked URL takes the host from the Host header, even when the target names another, and
  // the listener's port instead of the one the client wrote: "Example.COM:99" keeps its name but
  // loses the 99. The path is unescaped and the query is left as sent.
  struct Case {
    std::string target, host, full, host_part, path, query;
  } cases[] = {
      {"/a/b?x=1%20&y", "Example.COM:99", "http://Example.COM:" + p + "/a/b?x=1%20&y", "Example.COM", "/a/b",
       "?x=1%20&y"},
      {"/", "127.0.0.1", "http://127.0.0.1:" + p + "/", "127.0.0.1", "/", ""},
      {"/a/../../b", "h", "http://h:" + p + "/b", "h", "/b", ""},
      {"/%5C..%5C..%5Cetc%5Cpasswd", "h", "http://h:" + p + "/etc/passwd", "h", "/etc/passwd", ""},
      {"/x/%2e%2e/%2E%2E/%2e%2e/y", "h", "http://h:" + p + "/y", "h", "/y", ""},
      {"/a\\b\\..\\c", "h", "http://h:" + p + "/a/c", "h", "/a/c", ""},
      {"/a/./b/.", "h", "http://h:" + p + "/a/b/", "h", "/a/b/", ""},
      {"/%E2%82%AC?q=%E2%82%AC", "h", "http://h:" + p + "/\xE2\x82\xAC?q=%E2%82%AC", "h", "/\xE2\x82\xAC",
       "?q=%E2%82%AC"},
      {"http://elsewhere/abs?1", "h", "http://h:" + p + "/abs?1", "h", "/abs", "?1"},
  };
  // The path is unescaped, backslashes count as slashes, and dot segments are resolved without
  // rising above the root. In "/a/../../b" the first ".." removes "a", the second finds nothing
  // left to remove, and "/b" results. "/%5C..%5C..%5Cetc%5Cpasswd" ends as "/etc/passwd" the same
  // way.
  for (const auto& c : cases) {
    int fd = qm_test::connect_loopback(port);
    ASSERT_GE(fd, 0);
    qm_test::send_all(fd, "GET " + c.target + " HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n");
    auto buffer = receive();
    ASSERT_FALSE(buffer.empty());
    const auto& r = record(buffer);
    EXPECT_EQ(c.full, full_url(r)) << c.target;
    EXPECT_EQ(c.host_part, win::wide_to_utf8(std::wstring(r.CookedUrl.pHost, r.CookedUrl.HostLength / sizeof(WCHAR))));
    EXPECT_EQ(c.path, win::wide_to_utf8(std::wstring(r.CookedUrl.pAbsPath, r.CookedUrl.AbsPathLength / sizeof(WCHAR))));
    // With no query the pointer is left alone, since it need not point at anything.
    EXPECT_EQ(c.query, r.CookedUrl.QueryStringLength
                           ? win::wide_to_utf8(std::wstring(r.CookedUrl.pQueryString,
                                                            r.CookedUrl.QueryStringLength / sizeof(WCHAR)))
                           : std::string());
    // The raw URL stays exactly as the client sent it, with its escapes and dots. It is a narrow
    // string, so its length needs no division.
    EXPECT_EQ(c.target, std::string(r.pRawUrl, r.RawUrlLength));
    EXPECT_EQ(HttpVerbGET, r.Verb);
    EXPECT_EQ(NO_ERROR, answer(r.RequestId));
    bool closed = false;
    EXPECT_EQ("HTTP/1.1 200 OK\r\n\r\n", qm_test::read_until_closed(fd, closed));
    EXPECT_TRUE(closed);
    ::close(fd);
  }
}

TEST_F(HttpQueue, MalformedRequestsGetBadRequestAndNeverReachTheQueue) {
  unsigned short port = add("127.0.0.1", "/");
  // The server itself writes this answer: no test code receives or answers these requests, so
  // getting the text back shows that they were settled before the queue.
  const std::string bad = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  // In order: an escape with non-hex digits, an escape cut short, escaped bytes that are not
  // UTF-8, an escaped NUL, and a target that does not start with a slash.
  for (std::string target : {"/%zz", "/%4", "/%FF%FE", "/a%00b", "relative"})
    EXPECT_EQ(bad, qm_test::exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) << target;
  // HTTP/1.1 requires a Host header. The next requests have a Host with a slash in it, a head
  // swollen by a 70000-byte header, and a first line that is no request line.
  EXPECT_EQ(bad, qm_test::exchange(port, "GET / HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(bad, qm_test::exchange(port, "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n"));
  EXPECT_EQ(bad, qm_test::exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + std::string(70000, 'x') +
                                             "\r\n\r\n"));
  EXPECT_EQ(bad, qm_test::exchange(port, "NOT HTTP AT ALL\r\n\r\n"));
}

TEST_F(HttpQueue, RoutingTakesTheLongestPrefixOnWholeSegmentsWithoutCase) {
  unsigned short port = add("127.0.0.1", "/app/");
  HANDLE sub = nullptr;
  ASSERT_EQ(NO_ERROR, HttpCreateHttpHandle(&sub, 0));
  ASSERT_EQ(NO_ERROR, HttpAddUrl(sub, wide(url("localhost", port, "/app/sub")).c_str(), nullptr));
  ASSERT_EQ(NO_ERROR, HttpAddUrl(sub, wide(url("127.0.0.1", port, "/app/sub")).c_str(), nullptr));
  // "/app/subway" begins with the letters of "/app/sub" but not with its whole last segment, so it
  // falls back to "/app/". "/app" also reaches "/app/", and the port in "localhost:1" plays no
  // part in the choice.
  struct Case {
    std::string target, host;
    HANDLE* queue;
  } cases[] = {
      {"/APP/Sub/x", "127.0.0.1", &sub},
      {"/app/sub", "localhost:1", &sub},
      {"/app/subway", "127.0.0.1", &queue_},
      {"/app", "127.0.0.1", &queue_},
  };
  for (const auto& c : cases) {
    int fd = qm_test::connect_loopback(port);
    qm_test::send_all(fd, "GET " + c.target + " HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n");
    // receive() waits on the expected queue only, so a request routed to the wrong one would leave
    // the test waiting here instead of failing a comparison.
    auto buffer = receive(*c.queue);
    ASSERT_FALSE(buffer.empty()) << c.target;
    EXPECT_EQ(NO_ERROR, answer(record(buffer).RequestId, HTTP_SEND_RESPONSE_FLAG_DISCONNECT, *c.queue)) << c.target;
    ::close(fd);
  }
  EXPECT_EQ("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
            qm_test::exchange(port, "GET /other HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  // A prefix must be matched in full: "/ap" is shorter than "/app/", so nothing takes it. An
  // unknown path under a known host gives 404, while a host with no registration at all gives 400.
  EXPECT_EQ("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
            qm_test::exchange(port, "GET /ap HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
            qm_test::exchange(port, "GET /app/ HTTP/1.1\r\nHost: evil.example\r\n\r\n"));
  CloseHandle(sub);
}

TEST_F(HttpQueue, ARequestBeyondTheBufferIsKeptForItsIdWithTheSizeNeeded) {
  unsigned short port = add("127.0.0.1", "/");
  int fd = qm_test::connect_loopback(port);
  // 20000 bytes in one header exceed the 16384 that the first buffer has beyond the fixed record,
  // so the first receive cannot succeed.
  std::string big(20000, 'b');
  qm_test::send_all(fd, "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + big + "\r\nUser-Agent: raw\r\n\r\n");
  std::vector<char> buffer(sizeof(HTTP_REQUEST) + 16384);
  ULONG needed = 0;
  ASSERT_EQ(ERROR_MORE_DATA, HttpReceiveHttpRequest(queue_, 0, 0, reinterpret_cast<HTTP_REQUEST*>(buffer.data()),
                                                    static_cast<ULONG>(buffer.size()), &needed, nullptr));
  // On ERROR_MORE_DATA the fixed record is still filled in far enough to give the id. It is copied
  // before the buffer grows, since that may move the record.
  HTTP_REQUEST_ID id = record(buffer).RequestId;
  EXPECT_NE(HTTP_NULL_ID, id);
  EXPECT_GT(needed, buffer.size());
  buffer.resize(needed);
  ULONG got = 0;
  // Asking by id fetches the request that was kept, where 0 would ask for the next one on the
  // queue.
  ASSERT_EQ(NO_ERROR, HttpReceiveHttpRequest(queue_, id, 0, reinterpret_cast<HTTP_REQUEST*>(buffer.data()),
                                             static_cast<ULONG>(buffer.size()), &got, nullptr));
  const auto& r = record(buffer);
  EXPECT_EQ(id, r.RequestId);
  // Host and User-Agent have fixed places among the known headers, so only X-Big lands in the
  // unknown list.
  ASSERT_EQ(1, r.Headers.UnknownHeaderCount);
  EXPECT_EQ("X-Big", std::string(r.Headers.pUnknownHeaders[0].pName, r.Headers.pUnknownHeaders[0].NameLength));
  EXPECT_EQ(big, std::string(r.Headers.pUnknownHeaders[0].pRawValue, r.Headers.pUnknownHeaders[0].RawValueLength));
  const auto& agent = r.Headers.KnownHeaders[HttpHeaderUserAgent];
  EXPECT_EQ("raw", std::string(agent.pRawValue, agent.RawValueLength));
  // Once handed over whole, the request cannot be received again under its id. It can still be
  // answered, as the call after this shows.
  EXPECT_EQ(ERROR_CONNECTION_INVALID, HttpReceiveHttpRequest(queue_, id, 0, reinterpret_cast<HTTP_REQUEST*>(buffer.data()),
                                                             static_cast<ULONG>(buffer.size()), &got, nullptr));
  EXPECT_EQ(NO_ERROR, answer(id));
  ::close(fd);
}

TEST_F(HttpQueue, ChunkedBodiesArriveDechunkedInPiecesThenEndOfFile) {
  unsigned short port = add("127.0.0.1", "/");
  int fd = qm_test::connect_loopback(port);
  // Chunk sizes are in hex, so "10" announces 16 bytes, and the extension after the semicolon is
  // not part of the body. The chunks hold 5 + 1 + 16 bytes, 22 in all.
  qm_test::send_all(fd,
                    "POST /up HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "5\r\nhello\r\n1;ext=1\r\n \r\n10\r\n0123456789abcdef\r\n0\r\n\r\n");
  auto buffer = receive();
  ASSERT_FALSE(buffer.empty());
  const auto& r = record(buffer);
  EXPECT_EQ(HttpVerbPOST, r.Verb);
  const auto& te = r.Headers.KnownHeaders[HttpHeaderTransferEncoding];
  // The header stays visible to the caller even though the body is handed over without its chunk
  // framing.
  EXPECT_EQ("chunked", std::string(te.pRawValue, te.RawValueLength));
  std::string body;
  // Seven bytes fit none of the chunk sizes, so a chunk has to be split over several reads. 22
  // bytes then need at least four.
  char piece[7];
  ULONG got = 0;
  ULONG result;
  int pieces = 0;
  while ((result = HttpReceiveRequestEntityBody(queue_, r.RequestId, 0, piece, sizeof(piece), &got, nullptr)) ==
         NO_ERROR) {
    ASSERT_GT(got, 0u);
    ASSERT_LE(got, sizeof(piece));
    body.append(piece, got);
    // The bound turns a body that would not end into a failure instead of an endless loop.
    ASSERT_LT(++pieces, 100);
  }
  EXPECT_EQ(ERROR_HANDLE_EOF, result);
  EXPECT_EQ("hello 0123456789abcdef", body);
  // The end of the body is a lasting state: a further read gives the same code and does not wait
  // for more.
  EXPECT_EQ(ERROR_HANDLE_EOF, HttpReceiveRequestEntityBody(queue_, r.RequestId, 0, piece, sizeof(piece), &got, nullptr));
  EXPECT_EQ(NO_ERROR, answer(r.RequestId));
  ::close(fd);
}

TEST_F(HttpQueue, AClientExpectingContinueGetsItWithTheFirstBodyRead) {
  unsigned short port = add("127.0.0.1", "/");
  int fd = qm_test::connect_loopback(port);
  qm_test::send_all(fd, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  auto buffer = receive();
  ASSERT_FALSE(buffer.empty());
  HTTP_REQUEST_ID id = record(buffer).RequestId;
  // The body read runs on a thread of its own because it waits for bytes that this client sends
  // only after seeing the 100 answer. On one thread the two would wait for each other.
  auto body = std::async(std::launch::async, [this, id] {
    char piece[16];
    ULONG got = 0;
    ULONG result = HttpReceiveRequestEntityBody(queue_, id, 0, piece, sizeof(piece), &got, nullptr);
    return result == NO_ERROR ? std::string(piece, got) : "error " + std::to_string(result);
  });
  // This is read before any body byte is sent, so the interim answer cannot have been set off by
  // the data itself.
  EXPECT_EQ("HTTP/1.1 100 Continue\r\n\r\n", qm_test::read_until(fd, "\r\n\r\n"));
  qm_test::send_all(fd, "data");
  ASSERT_EQ(std::future_status::ready, body.wait_for(10s));
  EXPECT_EQ("data", body.get());
  EXPECT_EQ(NO_ERROR, answer(id));
  ::close(fd);
}

TEST_F(HttpQueue, ResponsesGoOutAsGivenAndOnlyDisconnectCloses) {
  unsigned short port = add("127.0.0.1", "/");
  int fd = qm_test::connect_loopback(port);
  qm_test::send_all(fd, "GET /one HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto buffer = receive();
  HTTP_REQUEST_ID id = record(buffer).RequestId;

  HTTP_RESPONSE response{};
  response.StatusCode = 201;
  response.pReason = "Made";
  response.ReasonLength = 4;
  // Known headers are given as {length, value}. The expected text has Content-Length before
  // Location though it is set second, so the order of assignment does not decide the order sent.
  response.Headers.KnownHeaders[HttpHeaderLocation] = {2, "/x"};
  response.Headers.KnownHeaders[HttpHeaderContentLength] = {1, "7"};
  // The fields are name length, value length, name and value. "content-type" is passed as an
  // unknown header on purpose: it must go out in the caller's spelling, without being turned into
  // the known one.
  HTTP_UNKNOWN_HEADER unknown[] = {{5, 1, "X-One", "1"}, {12, 4, "content-type", "text"}};
  response.Headers.UnknownHeaderCount = 2;
  response.Headers.pUnknownHeaders = unknown;
  HTTP_DATA_CHUNK first{};
  first.DataChunkType = HttpDataChunkFromMemory;
  // The chunk's pointer is not const, so the cast is needed; sending only reads from it.
  first.FromMemory.pBuffer = const_cast<char*>("abc");
  first.FromMemory.BufferLength = 3;
  response.EntityChunkCount = 1;
  response.pEntityChunks = &first;
  ULONG sent = 0;
  // MORE_DATA keeps the response open: three of the seven announced bytes go now and the other
  // four with the next call.
  ASSERT_EQ(NO_ERROR, HttpSendHttpResponse(queue_, id, HTTP_SEND_RESPONSE_FLAG_MORE_DATA, &response, nullptr, &sent,
                                           nullptr, 0, nullptr, nullptr));
  HTTP_DATA_CHUNK rest{};
  rest.DataChunkType = HttpDataChunkFromMemory;
  rest.FromMemory.pBuffer = const_cast<char*>("defg");
  rest.FromMemory.BufferLength = 4;
  // Flags 0 end the response but leave the connection open, which the second request below depends
  // on. `sent` then holds this call's four bytes, not the total of seven.
  ASSERT_EQ(NO_ERROR, HttpSendResponseEntityBody(queue_, id, 0, 1, &rest, &sent, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(4u, sent);
  std::string expected =
      "HTTP/1.1 201 Made\r\nContent-Length: 7\r\nLocation: /x\r\nX-One: 1\r\ncontent-type: text\r\n\r\nabcdefg";
  EXPECT_EQ(expected, qm_test::read_until(fd, "\r\n\r\n", 7));

  // Without DISCONNECT the connection carries the next request.
  qm_test::send_all(fd, "GET /two HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  buffer = receive();
  ASSERT_FALSE(buffer.empty());
  EXPECT_EQ("http://127.0.0.1:" + std::to_string(port) + "/two", full_url(record(buffer)));
  EXPECT_EQ(NO_ERROR, answer(record(buffer).RequestId));
  bool closed = false;
  EXPECT_EQ("HTTP/1.1 200 OK\r\n\r\n", qm_test::read_until_closed(fd, closed));
  EXPECT_TRUE(closed);
  ::close(fd);

  // Headers that would split the response are refused.
  fd = qm_test::connect_loopback(port);
  qm_test::send_all(fd, "GET /three HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  buffer = receive();
  HTTP_RESPONSE split{};
  split.StatusCode = 200;
  // The value is 8 bytes long, line break included, and would start a header line of its own if it
  // were sent as given.
  HTTP_UNKNOWN_HEADER injected = {3, 8, "X-A", "1\r\nX-B: ", };
  split.Headers.UnknownHeaderCount = 1;
  split.Headers.pUnknownHeaders = &injected;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, HttpSendHttpResponse(queue_, record(buffer).RequestId, 0, &split, nullptr,
                                                          nullptr, nullptr, 0, nullptr, nullptr));
  // The refused call used nothing up: the same request can still be answered properly.
  EXPECT_EQ(NO_ERROR, answer(record(buffer).RequestId));
  ::close(fd);
}

TEST_F(HttpQueue, ClosingTheQueueAbortsWaitingReceivesAndDropsItsPrefixes) {
  unsigned short port = add("127.0.0.1", "/");
  // This receive takes no request, because none is sent to `queue_`. It stays inside the call
  // until the queue is closed under it.
  auto waiting = std::async(std::launch::async, [this] {
    std::vector<char> buffer(sizeof(HTTP_REQUEST) + 1024);
    ULONG got = 0;
    return HttpReceiveHttpRequest(queue_, 0, 0, reinterpret_cast<HTTP_REQUEST*>(buffer.data()),
                                  static_cast<ULONG>(buffer.size()), &got, nullptr);
  });
  // A request that is queued but never received is dropped with the queue.
  int fd = -1;
  {
    HANDLE other = nullptr;
    ASSERT_EQ(NO_ERROR, HttpCreateHttpHandle(&other, 0));
    unsigned short other_port = add("127.0.0.1", "/", other);
    fd = qm_test::connect_loopback(other_port);
    qm_test::send_all(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The request is on the queue once a receive with a small buffer reports its size.
    std::vector<char> buffer(sizeof(HTTP_REQUEST));
    ULONG needed = 0;
    // A buffer of just the fixed record has no room for the URL, so the request stays with the
    // queue while its arrival is confirmed.
    ASSERT_EQ(ERROR_MORE_DATA, HttpReceiveHttpRequest(other, 0, 0, reinterpret_cast<HTTP_REQUEST*>(buffer.data()),
                                                      static_cast<ULONG>(buffer.size()), &needed, nullptr));
    ASSERT_TRUE(CloseHandle(other));
    bool closed = false;
    // An empty read followed by a close: the client gets no error response, the connection is
    // simply dropped.
    EXPECT_EQ("", qm_test::read_until_closed(fd, closed));
    EXPECT_TRUE(closed);
    ::close(fd);
    EXPECT_EQ("<refused>", qm_test::exchange(other_port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  }
  // Closing only once the receive is inside the call.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // The other thread reads the `queue_` member when it makes its call, so the member must not be
  // closed and cleared before then. The deadline keeps a receive that fails early from hanging the
  // test.
  while (win::http::waiting_receives(queue_) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(1u, win::http::waiting_receives(queue_));
  ASSERT_TRUE(CloseHandle(queue_));
  // The old handle value is kept for the stale-handle check below, while the member is cleared so
  // that TearDown does not close it again.
  HANDLE closed_queue = queue_;
  queue_ = nullptr;
  ASSERT_EQ(std::future_status::ready, waiting.wait_for(10s));
  EXPECT_EQ(ERROR_OPERATION_ABORTED, waiting.get());
  EXPECT_EQ("<refused>", qm_test::exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::vector<char> buffer(sizeof(HTTP_REQUEST));
  ULONG got = 0;
  EXPECT_EQ(ERROR_INVALID_HANDLE, HttpReceiveHttpRequest(closed_queue, 0, 0, reinterpret_cast<HTTP_REQUEST*>(buffer.data()),
                                                         static_cast<ULONG>(buffer.size()), &got, nullptr));
  // The port is free again for a new registration.
  ASSERT_EQ(NO_ERROR, HttpCreateHttpHandle(&queue_, 0));
  EXPECT_EQ(NO_ERROR, HttpAddUrl(queue_, wide(url("127.0.0.1", port, "/")).c_str(), nullptr));
}

TEST_F(HttpQueue, HeadAnswersCarryStatusAndHeadersButNoBody) {
  unsigned short port = add("127.0.0.1", "/");
  int fd = qm_test::connect_loopback(port);
  qm_test::send_all(fd, "HEAD /page HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto buffer = receive();
  ASSERT_FALSE(buffer.empty());
  EXPECT_EQ(HttpVerbHEAD, record(buffer).Verb);
  HTTP_RESPONSE response{};
  response.StatusCode = 200;
  response.pReason = "OK";
  response.ReasonLength = 2;
  // The announced 9 bytes are the 4 of "head" and the 5 of "-body". The header is sent as the
  // caller gave it, also for HEAD, where no body follows.
  response.Headers.KnownHeaders[HttpHeaderContentLength] = {1, "9"};
  HTTP_DATA_CHUNK first{};
  first.DataChunkType = HttpDataChunkFromMemory;
  first.FromMemory.pBuffer = const_cast<char*>("head");
  first.FromMemory.BufferLength = 4;
  response.EntityChunkCount = 1;
  response.pEntityChunks = &first;
  ULONG sent = 0;
  ASSERT_EQ(NO_ERROR, HttpSendHttpResponse(queue_, record(buffer).RequestId, HTTP_SEND_RESPONSE_FLAG_MORE_DATA,
                                           &response, nullptr, &sent, nullptr, 0, nullptr, nullptr));
  HTTP_DATA_CHUNK rest = first;
  rest.FromMemory.pBuffer = const_cast<char*>("-body");
  rest.FromMemory.BufferLength = 5;
  ASSERT_EQ(NO_ERROR, HttpSendResponseEntityBody(queue_, record(buffer).RequestId, 0, 1, &rest, &sent, nullptr, 0,
                                                 nullptr, nullptr));
  // The caller is told its bytes went, as they would have for a GET.
  EXPECT_EQ(5u, sent);
  // The connection carries the next request, and what came before it was the head alone.
  qm_test::send_all(fd, "GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  buffer = receive();
  ASSERT_FALSE(buffer.empty());
  EXPECT_EQ(HttpVerbGET, record(buffer).Verb);
  // The same response is used for the GET with the second chunk in place of the first, so the
  // "-body" at the end of the expected text belongs to the GET alone.
  response.pEntityChunks = &rest;
  ASSERT_EQ(NO_ERROR, HttpSendHttpResponse(queue_, record(buffer).RequestId, HTTP_SEND_RESPONSE_FLAG_DISCONNECT,
                                           &response, nullptr, &sent, nullptr, 0, nullptr, nullptr));
  bool closed = false;
  EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n"
            "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n-body",
            qm_test::read_until_closed(fd, closed));
  EXPECT_TRUE(closed);
  ::close(fd);
}

TEST_F(HttpQueue, BodiesAreReadFromTheSocketInLargeBlocks) {
  unsigned short port = add("127.0.0.1", "/");
  const std::size_t size = 4 * 1024 * 1024;
  int fd = qm_test::connect_loopback(port);
  // 4 MiB can be more than the socket buffers hold, so the sending may block until the server
  // reads. It needs its own thread, since this one does the reading.
  auto sender = std::async(std::launch::async, [fd, size] {
    return qm_test::send_all(fd, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(size) +
                                     "\r\n\r\n" + std::string(size, 'b'));
  });
  auto buffer = receive();
  ASSERT_FALSE(buffer.empty());
  // The counter may already hold reads of earlier requests, so only the difference over this body
  // is judged.
  std::uint64_t reads_before = win::http::body_reads();
  auto [body, result] = read_body(record(buffer).RequestId, 16384);
  EXPECT_EQ(ERROR_HANDLE_EOF, result);
  EXPECT_EQ(size, body.size());
  std::uint64_t reads = win::http::body_reads() - reads_before;
  EXPECT_GT(reads, 0u);
  // 4 MiB / 16384 allows at most 256 reads, an average of 16 KiB or more each. Reading in much
  // smaller pieces would go far past that.
  EXPECT_LE(reads, size / 16384) << "socket reads averaged " << size / reads << " bytes";
  EXPECT_TRUE(sender.get());
  EXPECT_EQ(NO_ERROR, answer(record(buffer).RequestId));
  ::close(fd);
}

TEST_F(HttpQueue, ARequestWhoseClientLeftIsForgottenAndAnswersFail) {
  unsigned short port = add("127.0.0.1", "/");
  int fd = qm_test::connect_loopback(port);
  qm_test::send_all(fd, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n12345");
  auto buffer = receive();
  ASSERT_FALSE(buffer.empty());
  EXPECT_EQ(1u, win::http::open_requests(queue_));
  ::close(fd);
  // Five of the ten promised bytes came, so the body must end in ERROR_CONNECTION_INVALID and not
  // in ERROR_HANDLE_EOF, which would pass off a cut body as whole.
  EXPECT_EQ(ERROR_CONNECTION_INVALID, read_body(record(buffer).RequestId).second);
  // Nothing of it stays with the queue, whether the caller still tries to answer or not.
  EXPECT_EQ(0u, win::http::open_requests(queue_));
  // MORE_DATA is the flag that would keep a response open; even so, the failed answer must not
  // bring the request back to life on the queue.
  EXPECT_EQ(ERROR_CONNECTION_INVALID, answer(record(buffer).RequestId, HTTP_SEND_RESPONSE_FLAG_MORE_DATA));
  EXPECT_EQ(0u, win::http::open_requests(queue_));

  // The same for a client that leaves before its answer starts.
  fd = qm_test::connect_loopback(port);
  qm_test::send_all(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  buffer = receive();
  ASSERT_FALSE(buffer.empty());
  qm_test::close_reset(fd);
  // The reset reaches the server's socket; the answer fails there (possibly only on its second piece).
  ULONG first = answer(record(buffer).RequestId, HTTP_SEND_RESPONSE_FLAG_MORE_DATA);
  // A send can succeed while the data only sits in the socket's buffer. Up to 64 pieces of 1 MiB
  // then follow, so the failure shows soon, and the count keeps the loop finite if it does not.
  if (first == NO_ERROR) {
    HTTP_DATA_CHUNK chunk{};
    chunk.DataChunkType = HttpDataChunkFromMemory;
    std::string big(1024 * 1024, 'x');
    chunk.FromMemory.pBuffer = big.data();
    chunk.FromMemory.BufferLength = static_cast<ULONG>(big.size());
    ULONG more = NO_ERROR;
    for (int i = 0; i < 64 && more == NO_ERROR; ++i)
      more = HttpSendResponseEntityBody(queue_, record(buffer).RequestId, HTTP_SEND_RESPONSE_FLAG_MORE_DATA, 1, &chunk,
                                        nullptr, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(ERROR_CONNECTION_INVALID, more);
  } else {
    EXPECT_EQ(ERROR_CONNECTION_INVALID, first);
  }
  EXPECT_EQ(0u, win::http::open_requests(queue_));
}

// Waits, within a bound, until `done` holds.
template <class Done>
bool within(std::chrono::milliseconds limit, Done done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it is tried at least once even with a limit of
  // zero. It may run many times, every 5 ms or so, and should have no side effects.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(HttpQueue, AClientThatLeavesWhileItsAnswerIsAwaitedIsLetGoAtOnce) {
  unsigned short port = add("127.0.0.1", "/");
  const struct {
    const char* what;
    std::string request;
    bool body;
    bool reset;
  } cases[] = {
      {"a GET, its client closing", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, false},
      {"a GET, its client resetting", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, true},
      {"a POST whose body was read", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\n12345", true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Client and server share this process, so the count covers both ends of the connection. It is
    // taken before connecting so that the end state can be compared with it.
    const std::size_t before = qm_test::open_descriptors();
    int fd = qm_test::connect_loopback(port);
    ASSERT_GE(fd, 0);
    qm_test::send_all(fd, c.request);
    auto buffer = receive();
    ASSERT_FALSE(buffer.empty());
    const HTTP_REQUEST_ID id = record(buffer).RequestId;
    // Once the body has been read to its end the server expects nothing more from this client, so
    // the leaving has to be noticed without a read by the caller.
    if (c.body) {
      EXPECT_EQ(std::make_pair(std::string("12345"), static_cast<ULONG>(ERROR_HANDLE_EOF)), read_body(id));
    }
    EXPECT_EQ(1u, win::http::open_requests(queue_));
    if (c.reset)
      qm_test::close_reset(fd);
    else
      ::close(fd);
    // Nobody tries to answer: the connection and its descriptor go all the same.
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] {
      return win::http::open_requests(queue_) == 0 && qm_test::open_descriptors() <= before;
    })) << qm_test::open_descriptors() << " descriptors, " << before << " before";
    EXPECT_EQ(ERROR_CONNECTION_INVALID, answer(id));
  }
  // A client that stays is answered, and the bytes of its next request do not count as leaving.
  int fd = qm_test::connect_loopback(port);
  qm_test::send_all(fd, "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto buffer = receive();
  ASSERT_FALSE(buffer.empty());
  // The second request is sent while the first is still unanswered, so the server sees bytes
  // arrive on a connection it watches for closing. Flags 0 in the next line keep the connection
  // open for it.
  qm_test::send_all(fd, "GET /b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(NO_ERROR, answer(record(buffer).RequestId, 0));
  buffer = receive();
  ASSERT_FALSE(buffer.empty());
  EXPECT_EQ("http://127.0.0.1:" + std::to_string(port) + "/b", full_url(record(buffer)));
  EXPECT_EQ(NO_ERROR, answer(record(buffer).RequestId));
  ::close(fd);
}

// A connected client socket to [::1]:port; -1 when the host has no IPv6 or nobody listens.
int connect_loopback6(unsigned short port) {
  // On success the caller owns the descriptor and must close it; on a failed connect it is closed
  // here, before -1 is returned.
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_loopback;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(HttpQueue, OneClientAddressHoldsNoMoreThanItsConnections) {
  unsigned short port = add("127.0.0.1", "/");
  const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<int> held;
  std::vector<HTTP_REQUEST_ID> ids;
  // Each request is received but left unanswered, which keeps its connection open and counted.
  // Receiving it before the next connect also makes sure the server has accepted this one.
  for (std::size_t i = 0; i < win::http::peer_connection_limit; ++i) {
    int fd = qm_test::connect_loopback(port);
    ASSERT_GE(fd, 0);
    qm_test::send_all(fd, get);
    held.push_back(fd);
    auto buffer = receive();
    ASSERT_FALSE(buffer.empty());
    ids.push_back(record(buffer).RequestId);
  }
  // One more from the same address is reset at once, unread.
  int extra = qm_test::connect_loopback(port);
  ASSERT_GE(extra, 0);
  // The result is ignored, because the server may have reset the connection before these bytes go
  // out.
  qm_test::send_all(extra, get);
  bool closed = false;
  EXPECT_EQ("", qm_test::read_until_closed(extra, closed, std::chrono::seconds(10)));
  EXPECT_TRUE(closed);
  ::close(extra);
  // The count is still exactly the limit, so the extra connection added no request and pushed none
  // of the older ones out.
  EXPECT_EQ(win::http::peer_connection_limit, win::http::open_requests(queue_));

  // Another address is not held back by them.
  int other = connect_loopback6(port);
  if (other >= 0) {
    qm_test::send_all(other, get);
    auto buffer = receive();
    ASSERT_FALSE(buffer.empty());
    EXPECT_EQ(NO_ERROR, answer(record(buffer).RequestId));
    ::close(other);
  }
  // Once one of them is answered and gone, the address may connect again.
  EXPECT_EQ(NO_ERROR, answer(ids.front()));
  ::close(held.front());
  int again = qm_test::connect_loopback(port);
  ASSERT_GE(again, 0);
  qm_test::send_all(again, get);
  auto buffer = receive();
  ASSERT_FALSE(buffer.empty());
  EXPECT_EQ(NO_ERROR, answer(record(buffer).RequestId));
  EXPECT_EQ("HTTP/1.1 200 OK\r\n\r\n", qm_test::read_until_closed(again, closed));
  ::close(again);
  // `ids` and `held` run in step. The loop starts at 1 because the first pair was answered and
  // closed above.
  for (std::size_t i = 1; i < ids.size(); ++i) {
    EXPECT_EQ(NO_ERROR, answer(ids[i]));
    ::close(held[i]);
  }
}

// CPU time the whole process has used.
std::chrono::nanoseconds process_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  // The clock adds up all threads of the process, so a server thread running in a loop counts even
  // while the test's own thread sleeps.
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TEST_F(HttpQueue, AtTheDescriptorLimitAcceptPausesAndThenRecovers) {
#if defined(__SANITIZE_ADDRESS__)
  // The undefined-behaviour checks of that build probe memory through a pipe, which cannot be
  // made at the descriptor limit, and report every first check of a type there as wrong.
  GTEST_SKIP() << "the sanitizer's own checks need descriptors";
#endif
  unsigned short port = add("127.0.0.1", "/");
  rlimit saved{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
  rlimit lowered = saved;
  // The limit is set a little above what is open now, so few fillers are needed to reach it.
  lowered.rlim_cur = qm_test::open_descriptors() + 32;
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &lowered));
  // Every descriptor taken but one, which the client's socket gets.
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);
  // EMFILE confirms that the loop stopped at this process's own limit and not for some other
  // reason.
  ASSERT_EQ(EMFILE, errno);
  ::close(fillers.back());
  // The closed descriptor leaves the list as well. Its number goes to the client's socket next,
  // and the clean-up would otherwise close that socket.
  fillers.pop_back();
  // The kernel completes the connection without an accept, so connecting and sending work although
  // the server has no descriptor left to accept with.
  int client = qm_test::connect_loopback(port);
  ASSERT_GE(client, 0);
  qm_test::send_all(client, "GET /late HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");

  // The connection waits in the backlog; the listener must not spin on it meanwhile.
  auto cpu_before = process_cpu_time();
  auto wall_before = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);
  auto cpu = process_cpu_time() - cpu_before;
  auto wall = std::chrono::steady_clock::now() - wall_before;
  // A fifth of the elapsed time is about 200 ms of the one second; a thread retrying accept
  // without a pause would use close to all of it.
  EXPECT_LT(cpu, wall / 5) << "the process used " << std::chrono::duration_cast<std::chrono::milliseconds>(cpu).count()
                           << " ms of CPU in "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(wall).count() << " ms";
  EXPECT_EQ(0u, win::http::open_requests(queue_));

  // The descriptors are given back before the receive, which has to wait until the listener can
  // accept again. The client does nothing further: its request is already in the socket.
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &saved));
  auto buffer = receive();
  ASSERT_FALSE(buffer.empty());
  EXPECT_EQ("http://127.0.0.1:" + std::to_string(port) + "/late", full_url(record(buffer)));
  EXPECT_EQ(NO_ERROR, answer(record(buffer).RequestId));
  bool closed = false;
  EXPECT_EQ("HTTP/1.1 200 OK\r\n\r\n", qm_test::read_until_closed(client, closed));
  ::close(client);
}

// Sets the I/O time-out for one test.
class HttpShortTimeout : public HttpQueue {
  // As a member it is built before SetUp starts the HTTP server and destroyed after TearDown has
  // stopped it, so it spans the queue's whole life.
  qm_test::scoped_setting timeout_{"QUILLMERE_HTTP_TIMEOUT_MS", "200"};
};

TEST_F(HttpShortTimeout, SlowClientsAreDroppedWithoutReachingTheQueue) {
  unsigned short port = add("127.0.0.1", "/");
  // Half a head, then silence; an idle connection; a body that stops halfway.
  int half = qm_test::connect_loopback(port);
  // The blank line that ends a head is missing, so the server goes on waiting for more.
  qm_test::send_all(half, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  int idle = qm_test::connect_loopback(port);
  bool closed = false;
  // Nothing is sent before the close, not even an error response. Five seconds against a time-out
  // of 200 ms leave room for a slow machine.
  EXPECT_EQ("", qm_test::read_until_closed(half, closed, 5s));
  EXPECT_TRUE(closed);
  EXPECT_EQ("", qm_test::read_until_closed(idle, closed, 5s));
  EXPECT_TRUE(closed);
  ::close(half);
  ::close(idle);

  int slow = qm_test::connect_loopback(port);
  qm_test::send_all(slow, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n12345");
  auto buffer = receive();
  ASSERT_FALSE(buffer.empty());
  // The complete head did bring this request to the queue, so here it is the caller who learns of
  // the time-out: first the five bytes that came, then ERROR_CONNECTION_INVALID instead of an end
  // of file.
  auto [body, result] = read_body(record(buffer).RequestId);
  EXPECT_EQ("12345", body);
  EXPECT_EQ(ERROR_CONNECTION_INVALID, result);
  ::close(slow);
}

// Sets the body time for one test; the I/O time-out stays long.
class HttpShortBodyTime : public HttpQueue {
  qm_test::scoped_setting body_time_{"QUILLMERE_HTTP_BODY_TIMEOUT_MS", "600"};
};

TEST_F(HttpShortBodyTime, ABodyTrickledInIsCutOffAtTheBodyTime) {
  unsigned short port = add("127.0.0.1", "/");
  int fd = qm_test::connect_loopback(port);
  // 1000 bytes at one every 50 ms would take about 50 seconds, far beyond the 600 ms allowed, so
  // only the body time can end this reading early.
  qm_test::send_all(fd, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n");
  std::atomic<bool> stop{false};
  // One byte every 50 ms: each piece comes well within the I/O time-out.
  std::thread trickle([&] {
    while (!stop && qm_test::send_all(fd, "x")) std::this_thread::sleep_for(50ms);
  });
  auto buffer = receive();
  ASSERT_FALSE(buffer.empty());
  auto started = std::chrono::steady_clock::now();
  // The reading runs apart so that the test can stop waiting after 5 seconds. The id is copied
  // into the lambda, which therefore does not depend on the buffer.
  auto reading =
      std::async(std::launch::async, [this, id = record(buffer).RequestId] { return read_body(id); });
  bool ended = reading.wait_for(5s) == std::future_status::ready;
  auto elapsed = std::chrono::steady_clock::now() - started;
  // These steps come before the ASSERT below, since returning with `trickle` still joinable would
  // end the program. The shutdown frees a blocked send and ends a body read still under way; a
  // close here could let the number be reused while the thread is still sending.
  stop = true;
  ::shutdown(fd, SHUT_RDWR);
  trickle.join();
  ASSERT_TRUE(ended) << "the body was still being read after 5 s";
  auto [body, result] = reading.get();
  EXPECT_EQ(ERROR_CONNECTION_INVALID, result);
  EXPECT_LT(body.size(), 1000u);
  // The clock starts only after the request was received, so the bound sits 100 ms under the 600
  // ms setting.
  EXPECT_GE(elapsed, 500ms);
  EXPECT_EQ(0u, win::http::open_requests(queue_));
  ::close(fd);
}

TEST(UrlUnescape, DecodesEscapesOnceAndReportsTheSizeNeeded) {
  // Broken escapes such as "%zz", "%4" or a lone "%" pass through as they are. In "x%2541" the
  // "%25" becomes "%", and the "41" after it is not taken up again, giving "x%41".
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a%20b", "a b"}, {"%zz%4", "%zz%4"}, {"x%2541", "x%41"}, {"%E2%82%AC", "\xE2\x82\xAC"},
      {"?a=%41#%42", "?a=A#B"}, {"", ""}, {"%", "%"}, {"100%", "100%"},
  };
  for (const auto& c : cases) {
    std::string in = c.in;
    std::vector<char> out(in.size() + 1);
    // On the way in the size is the room including the terminator; on success it comes back as the
    // text's length without it, so it can size the string below.
    DWORD size = static_cast<DWORD>(out.size());
    ASSERT_EQ(S_OK, UrlUnescapeA(in.data(), out.data(), &size, 0)) << c.in;
    EXPECT_EQ(c.out, std::string(out.data(), size)) << c.in;
  }
  std::string in = "abc%41";
  char tiny[2];
  DWORD size = sizeof(tiny);
  EXPECT_EQ(E_POINTER, UrlUnescapeA(in.data(), tiny, &size, 0));
  // "abcA" is four characters, and the size needed counts the terminator as well, hence 5.
  EXPECT_EQ(5u, size);
  std::string extra = "a%41?b%42";
  std::vector<char> out(extra.size() + 1);
  // The failed call left 5 in `size`, so it must be set to the new buffer's room again.
  size = static_cast<DWORD>(out.size());
  // With this flag the decoding stops at the "?": "a%41" becomes "aA" while "?b%42" stays as it
  // is. Without it, as in the table above, what follows a "?" or "#" is decoded too.
  ASSERT_EQ(S_OK, UrlUnescapeA(extra.data(), out.data(), &size, URL_DONT_UNESCAPE_EXTRA_INFO));
  EXPECT_EQ("aA?b%42", std::string(out.data(), size));
}

}  // namespace
