// The HTTP Server API over one I/O thread: loopback listeners per port, bounded head reads, routing
// by longest registered prefix, request queues as handles, and the record layouts callers read.
#include "platform/http/http_api.h"
#include "platform/http/peer_limit.h"

#include <unistd.h>

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/text.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// A request head larger than this is refused with 400; it bounds what one client can make us hold.
constexpr std::uint32_t head_limit = 64 * 1024;

// How long a client may take to send a head, a body piece or the next request; after that its
// connection is closed. QUILLMERE_HTTP_TIMEOUT_MS shortens it for tests.
std::chrono::milliseconds io_timeout() {
  // Read on each call, so a changed variable takes effect the next time a timer is set. Text that
  // atol can't read gives 0 and falls through to thirty seconds.
  if (const char* value = std::getenv("QUILLMERE_HTTP_TIMEOUT_MS")) {
    long ms = std::atol(value);
    if (ms > 0) return std::chrono::milliseconds(ms);
  }
  return std::chrono::seconds(30);
}

// How long a request's body may take to arrive as a whole, from the first body read; a client that
// trickles it is cut off then, whatever its pace. QUILLMERE_HTTP_BODY_TIMEOUT_MS shortens it for
// tests. Two minutes, as the system's entity-body timer.
std::chrono::milliseconds body_timeout() {
  if (const char* value = std::getenv("QUILLMERE_HTTP_BODY_TIMEOUT_MS")) {
    long ms = std::atol(value);
    if (ms > 0) return std::chrono::milliseconds(ms);
  }
  return std::chrono::seconds(120);
}

// Bodies are read from the socket in blocks of up to this size (the parser's own default would be
// 512 bytes once the head has left its buffer).
constexpr std::size_t body_block = 64 * 1024;

// Pause before accepting again when the process is out of descriptors or memory: the listening
// socket stays readable then, and retrying at once would spin.
constexpr std::chrono::milliseconds accept_pause(100);

// Raised as each body read starts, not when it completes. Relaxed order is enough because nothing
// but the number itself is read from it.
std::atomic<std::uint64_t> body_socket_reads{0};

// Open connections per client address, whatever port they came to.
struct peer_table {
  // Needed although sockets live on one thread: slots are taken there, but the last reference to a
  // connection may be dropped by a caller's thread, and its destructor then releases the slot.
  std::mutex lock;
  // Holds no zero counts once the lock is free, so it grows with the addresses now connected and
  // not with those ever seen.
  std::map<std::string, std::size_t> open;
};

peer_table& peers() {
  // Allocated and not deleted, so a connection destroyed while the process shuts down still finds
  // the table.
  static auto* instance = new peer_table;
  return *instance;
}

// One counted connection of a client address, given back when released or destroyed.
class peer_slot {
 public:
  peer_slot() = default;
  // A copy would give the same connection back twice and let the address exceed its limit.
  peer_slot(const peer_slot&) = delete;
  peer_slot& operator=(const peer_slot&) = delete;
  ~peer_slot() { release(); }

  // False, counting nothing, when the address holds as many connections as it may.
  bool take(const std::string& address) {
    auto& table = peers();
    std::lock_guard guard(table.lock);
    // The lookup creates a zero entry for a new address. The erase below removes it again when
    // even the first connection is refused, which takes a limit of zero; `count` dangles after
    // that.
    auto& count = table.open[address];
    if (count >= win::http::peer_connection_limit) {
      if (count == 0) table.open.erase(address);
      return false;
    }
    ++count;
    address_ = address;
    taken_ = true;
    return true;
  }
  void release() {
    if (!taken_) return;
    // Cleared before the count goes down, so the release in connection::close and the one in the
    // destructor together give back one connection.
    taken_ = false;
    auto& table = peers();
    std::lock_guard guard(table.lock);
    auto it = table.open.find(address_);
    if (it != table.open.end() && --it->second == 0) table.open.erase(it);
  }

 private:
  std::string address_;
  bool taken_ = false;
};

// Listeners take every address only when QUILLMERE_HTTP_BIND_ANY is "1"; otherwise loopback only.
bool bind_any() {
  const char* value = std::getenv("QUILLMERE_HTTP_BIND_ANY");
  return value && std::strcmp(value, "1") == 0;
}

// Changes ASCII letters alone, whatever the locale, so the bytes of UTF-8 sequences pass through
// unchanged. Prefixes, hosts and paths are all compared in this form.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool iequals(const std::string& a, const char* b) { return lower(a) == lower(b); }

// Names of the request header identifiers, in identifier order.
const char* const request_header_names[HttpHeaderRequestMaximum] = {
    "Cache-Control",  "Connection",        "Date",
    "Keep-Alive",     "Pragma",            "Trailer",
    "Transfer-Encoding", "Upgrade",        "Via",
    "Warning",        "Allow",             "Content-Length",
    "Content-Type",   "Content-Encoding",  "Content-Language",
    "Content-Location", "Content-MD5",     "Content-Range",
    "Expires",        "Last-Modified",     "Accept",
    "Accept-Charset", "Accept-Encoding",   "Accept-Language",
    "Authorization",  "Cookie",            "Expect",
    "From",           "Host",              "If-Match",
    "If-Modified-Since", "If-None-Match",  "If-Range",
    "If-Unmodified-Since", "Max-Forwards", "Proxy-Authorization",
    "Referer",        "Range",             "TE",
    "Translate",      "User-Agent"};

// Names of the response header identifiers 20 to 29 (0 to 19 are the request names).
const char* const response_header_names[10] = {"Accept-Ranges", "Age",         "ETag",   "Location",
                                               "Proxy-Authenticate", "Retry-After", "Server", "Set-Cookie",
                                               "Vary",          "WWW-Authenticate"};

const char* response_header_name(int id) {
  // For example, 12 gives "Content-Type" from the shared part and 27 gives entry 7 of the second
  // table, "Set-Cookie". The id must be in 0 to 29.
  return id < 20 ? request_header_names[id] : response_header_names[id - 20];
}

// Gives -1 for a name outside the table; on_head then keeps the header in the unknown list under
// the name the client sent.
int request_header_id(const std::string& name) {
  for (int id = 0; id < HttpHeaderRequestMaximum; ++id)
    if (iequals(name, request_header_names[id])) return id;
  return -1;
}

// Methods without an identifier give HttpVerbUnknown, which tells on_head to keep the method's
// text as well.
HTTP_VERB verb_of(bhttp::verb verb) {
  switch (verb) {
    case bhttp::verb::options: return HttpVerbOPTIONS;
    case bhttp::verb::get: return HttpVerbGET;
    case bhttp::verb::head: return HttpVerbHEAD;
    case bhttp::verb::post: return HttpVerbPOST;
    case bhttp::verb::put: return HttpVerbPUT;
    case bhttp::verb::delete_: return HttpVerbDELETE;
    case bhttp::verb::trace: return HttpVerbTRACE;
    case bhttp::verb::connect: return HttpVerbCONNECT;
    case bhttp::verb::move: return HttpVerbMOVE;
    case bhttp::verb::copy: return HttpVerbCOPY;
    case bhttp::verb::propfind: return HttpVerbPROPFIND;
    case bhttp::verb::proppatch: return HttpVerbPROPPATCH;
    case bhttp::verb::mkcol: return HttpVerbMKCOL;
    case bhttp::verb::lock: return HttpVerbLOCK;
    case bhttp::verb::unlock: return HttpVerbUNLOCK;
    case bhttp::verb::search: return HttpVerbSEARCH;
    default: return HttpVerbUnknown;
  }
}

// The process's I/O thread; it runs every socket operation, so connections need no locks.
struct engine {
  asio::io_context io;
  // Keeps io.run() from returning while there is no socket work, as before the first listener is
  // opened.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  // Declared last because it starts running at once and uses `io`, which must be constructed by
  // then.
  std::thread thread{[this] { io.run(); }};
  ~engine() {
    work.reset();
    // Pending handlers are abandoned rather than run to their end; the join below makes sure none
    // is still executing when `io` is destroyed.
    io.stop();
    if (thread.joinable()) thread.join();
  }
};

engine& io_engine() {
  static engine instance;
  return instance;
}

// Runs `start` on the I/O thread and waits until it calls its completion with a result.
template <class Start>
ULONG run_on_io(Start start) {
  // Must not be called on the I/O thread, which would then wait for work that it alone can run.
  // `start` has to call its completion exactly once, since a second set_value throws. Because the
  // caller is blocked until then, handlers may use its buffers without copying them.
  auto promise = std::make_shared<std::promise<ULONG>>();
  auto future = promise->get_future();
  asio::post(io_engine().io, [promise, start]() mutable {
    start([promise](ULONG result) { promise->set_value(result); });
  });
  return future.get();
}

struct queue_state;

// The connection's socket as the body parser reads it, counting each read (for tests).
struct counted_stream {
  // Refers to the stream of the connection that holds this object, so it is valid just as long as
  // that connection.
  beast::tcp_stream& stream;
  using executor_type = beast::tcp_stream::executor_type;
  executor_type get_executor() { return stream.get_executor(); }
  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    body_socket_reads.fetch_add(1, std::memory_order_relaxed);
    return stream.async_read_some(buffers, std::forward<Handler>(handler));
  }
};

// Pending handlers hold shared pointers to the connection, so it outlives its own operations even
// after close(). Its fields are used on the I/O thread; other threads pass the pointer around and
// post work to it.
struct connection : std::enable_shared_from_this<connection> {
  explicit connection(tcp::socket socket, unsigned short port, std::string scheme)
      : stream(std::move(socket)), port(port), scheme(std::move(scheme)) {}

  beast::tcp_stream stream;
  // May hold bytes beyond the current message. It is kept between requests so that a next request
  // sent early is parsed from here.
  beast::flat_buffer buffer;
  // A parser serves one message, so start() builds a new one for each. Its head is still needed
  // after queueing: send() asks it for the method and for keep-alive.
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser;
  // The port of the listener that accepted the connection. Routing and the full URL use it, not
  // the port in the Host header.
  unsigned short port;
  std::string scheme;
  // Once set it stays set. Work posted from other threads tests it first, because the connection
  // may close between the post and its run.
  bool closed = false;
  // The client waits for "100 Continue" before it sends the body; the first body read sends it.
  bool expects_continue = false;
  // Set by the first body read: the body must be in by then.
  std::optional<std::chrono::steady_clock::time_point> body_deadline;
  counted_stream body_stream{stream};
  // The request handed to a queue whose answer has not gone out yet, and that queue.
  HTTP_REQUEST_ID in_flight = 0;
  // Weak, because the queue holds its connections strongly and a strong pointer back would keep
  // both alive for good.
  std::weak_ptr<queue_state> in_flight_queue;
  peer_slot slot;

  void start();
  void on_head(beast::error_code ec);
  void refuse(unsigned status, const char* reason);
  void watch_for_leaving();
  // Runs on the I/O thread and may be called repeatedly. Closing the socket ends pending reads,
  // writes and waits with an error, and their handlers then drop their references. The peer slot
  // is given back here rather than in the destructor, since a queue or a caller may hold the
  // object for longer.
  void close() {
    if (closed) return;
    closed = true;
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
    slot.release();
  }
};

// Everything a receive copies into the caller's record, taken when the head arrived.
struct request_data {
  HTTP_REQUEST_ID id = 0;
  HTTP_VERSION version{};
  HTTP_VERB verb = HttpVerbUnknown;
  std::string unknown_verb;
  std::string raw_url;
  std::wstring full_url;
  // Offsets and lengths count wide characters within full_url, not bytes; fill_request scales
  // them. The query part includes its "?".
  std::size_t host_offset = 0, host_length = 0, path_offset = 0, path_length = 0, query_offset = 0,
              query_length = 0;
  // An unset entry means the header was absent, which differs from present but empty: fill_request
  // leaves a null pointer for the first and points to an empty string for the second.
  std::optional<std::string> known[HttpHeaderRequestMaximum];
  std::vector<std::pair<std::string, std::string>> unknown;
  sockaddr_storage remote{}, local{};
  socklen_t remote_length = 0, local_length = 0;
  std::shared_ptr<connection> conn;
};

// A request enters `pending` when its head has arrived, may pass through `held` when a caller's
// buffer is too small, and moves to `active` when it is handed out. `lock` guards all of this. The
// state is shared and separate from the handle object, so a blocked receive and the I/O thread can
// still use it after the handle is closed.
struct queue_state {
  std::mutex lock;
  std::condition_variable arrived;
  bool closed = false;
  // Receives now blocked for a new request; waiting_receives reports it.
  std::size_t waiting = 0;
  std::deque<std::shared_ptr<request_data>> pending;
  // Requests whose receive was too small, kept for the call with their id.
  std::map<HTTP_REQUEST_ID, std::shared_ptr<request_data>> held;
  // Requests handed out and not yet answered.
  std::map<HTTP_REQUEST_ID, std::shared_ptr<connection>> active;
};

void close_queue(const std::shared_ptr<queue_state>& state);

struct queue_object : win::handle_object {
  std::shared_ptr<queue_state> state = std::make_shared<queue_state>();
  // Runs when the last reference to the handle object goes. close_queue may wait for the I/O
  // thread, so that reference must not be dropped there.
  ~queue_object() override { close_queue(state); }
};

// A registered prefix, matched case-insensitively on whole path segments.
struct registration {
  std::string key;          // scheme://host:port/path in lower case, without a trailing "/"
  std::string host;         // lower case; "+" and "*" take every host
  std::string path;         // lower case, without a trailing "/"; empty for the root
  // Weak, so a registered prefix doesn't keep its queue alive. An expired entry counts as removed
  // and is swept out by the next close_queue.
  std::weak_ptr<queue_state> queue;
};

struct listener {
  // One scheme per port: HttpAddUrl refuses a prefix that names a different one.
  std::string scheme;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  std::vector<registration> registrations;
};

struct registry_state {
  // Taken before a queue's lock where both are held. It must not be held while waiting for the I/O
  // thread, because on_head takes it there and both sides would block.
  std::mutex lock;
  std::map<unsigned short, listener> listeners;
  // HttpInitialize calls not yet matched by HttpTerminate; at zero no new queue can be created.
  int initialized = 0;
};

registry_state& registry() {
  static auto* instance = new registry_state;
  return *instance;
}

// Starts at 1 because an in_flight of 0 means that the connection has no request waiting for its
// answer.
std::atomic<HTTP_REQUEST_ID> next_request_id{1};

// ENFILE, the full system-wide file table, is spelled out because asio has no name for it;
// no_descriptors covers the limit of this process alone.
bool out_of_resources(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == beast::error_code(ENFILE, asio::error::get_system_category());
}

// `pause` is made with the listener, so that nothing need be allocated once descriptors or
// memory have run out.
void accept_next(unsigned short port, std::string scheme, std::shared_ptr<tcp::acceptor> acceptor,
                 std::shared_ptr<asio::steady_timer> pause) {
  acceptor->async_accept([port, scheme, acceptor, pause](beast::error_code ec, tcp::socket socket) {
    // Ends the chain of accepts, and the captured acceptor and timer go with it. The second test
    // catches an accept that had already succeeded when the acceptor was closed.
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
    if (!ec) {
      beast::error_code ignored;
      // The address must be read before the socket is moved into the connection on the next line.
      auto address = socket.remote_endpoint(ignored).address().to_string();
      auto conn = std::make_shared<connection>(std::move(socket), port, scheme);
      if (conn->slot.take(address)) {
        conn->start();
      } else {
        // One client may not hold the process's descriptors: its connection beyond the limit is
        // reset at once, without a TIME_WAIT left behind.
        conn->stream.socket().set_option(asio::socket_base::linger(true, 0), ignored);
        conn->stream.socket().close(ignored);
        conn->closed = true;
      }
    }
    // Other errors concern the one connection that failed, so accepting goes on at once. The
    // handler itself starts the next accept, which keeps one outstanding per acceptor; the call
    // returns immediately and does not nest.
    if (!out_of_resources(ec)) return accept_next(port, scheme, acceptor, pause);
    // The waiting connection stays in the backlog until descriptors are free again.
    pause->expires_after(accept_pause);
    // The timer's error is ignored, as whether the acceptor is still open decides if the chain
    // continues.
    pause->async_wait([port, scheme, acceptor, pause](beast::error_code) {
      if (acceptor->is_open()) accept_next(port, scheme, acceptor, pause);
    });
  });
}

// Closes acceptors on the I/O thread, where their pending accepts live.
void close_acceptors(std::vector<std::shared_ptr<tcp::acceptor>> acceptors) {
  // Spares the wait for the I/O thread when there is nothing to close.
  if (acceptors.empty()) return;
  run_on_io([acceptors](auto done) {
    for (auto& acceptor : acceptors) {
      beast::error_code ignored;
      // Ends the pending accept with operation_aborted, on which accept_next stops. As run_on_io
      // waits, the listening sockets are closed when this function returns.
      acceptor->close(ignored);
    }
    done(0);
  });
}

void close_queue(const std::shared_ptr<queue_state>& state) {
  // Filled under the registry lock but closed after it is released: closing waits for the I/O
  // thread, which may itself be waiting for that lock in on_head.
  std::vector<std::shared_ptr<tcp::acceptor>> unused;
  {
    auto& reg = registry();
    std::lock_guard guard(reg.lock);
    for (auto it = reg.listeners.begin(); it != reg.listeners.end();) {
      auto& regs = it->second.registrations;
      // Takes out this queue's prefixes along with those of queues that no longer exist. Called
      // from the queue object's destructor, `state` is still alive, so the comparison still finds
      // its own entries.
      regs.erase(std::remove_if(regs.begin(), regs.end(),
                                [&](const registration& r) { return r.queue.lock() == state || r.queue.expired(); }),
                 regs.end());
      // A listener without prefixes can route nothing, so it leaves the map and its port is given
      // up. The erase returns the next iterator; advancing as well would skip a listener.
      if (regs.empty()) {
        unused.insert(unused.end(), it->second.acceptors.begin(), it->second.acceptors.end());
        it = reg.listeners.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::vector<std::shared_ptr<connection>> connections;
  {
    std::lock_guard guard(state->lock);
    // Set under the same lock that on_head holds while it tests the flag and appends. A request is
    // therefore either already in a list and closed below, or refused with 503.
    state->closed = true;
    for (auto& request : state->pending) connections.push_back(request->conn);
    for (auto& [id, request] : state->held) connections.push_back(request->conn);
    for (auto& [id, conn] : state->active) connections.push_back(conn);
    state->pending.clear();
    state->held.clear();
    state->active.clear();
  }
  // Every blocked receive has to wake and return ERROR_OPERATION_ABORTED, so one notification
  // would not do.
  state->arrived.notify_all();
  close_acceptors(std::move(unused));
  // Sockets may be touched on the I/O thread alone, so closing is posted; nothing waits for it.
  // The captured pointers keep the connections alive until it has run.
  if (!connections.empty())
    asio::post(io_engine().io, [connections] {
      for (auto& conn : connections) conn->close();
    });
}

// Begins the wait for one request, both on a new connection and, from send(), after a complete
// answer on a connection that is kept. A time-out here therefore also ends idle connections.
void connection::start() {
  // A body block is not kept for an idle connection.
  body_deadline.reset();
  // Gives back spare capacity but keeps unread bytes, which may be the start of the next request.
  buffer.shrink_to_fit();
  parser.emplace();
  parser->header_limit(head_limit);
  // Lifts the parser's default body limit, which would fail larger uploads. Memory use does not
  // grow with the body, because it is read piece by piece into the caller's buffer.
  parser->body_limit((std::numeric_limits<std::uint64_t>::max)());
  stream.expires_after(io_timeout());
  bhttp::async_read_header(stream, buffer, *parser,
                           [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
}

// Answers a request that no queue has taken, and then closes. The text is shared with the handler
// because the write uses its bytes until it completes.
void connection::refuse(unsigned status, const char* reason) {
  auto text = std::make_shared<std::string>("HTTP/1.1 " + std::to_string(status) + " " + reason +
                                            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  stream.expires_after(io_timeout());
  asio::async_write(stream, asio::buffer(*text),
                    [self = shared_from_this(), text](beast::error_code, std::size_t) { self->close(); });
}

// Splits a Host header into the host as sent and drops its port.
std::string host_without_port(const std::string& host) {
  // "[::1]:8080" gives "[::1]": an IPv6 address has colons of its own, so the search for the
  // port's colon below would cut it short. "localhost:8080" gives "localhost".
  if (!host.empty() && host[0] == '[') {
    auto end = host.find(']');
    return end == std::string::npos ? host : host.substr(0, end + 1);
  }
  auto colon = host.find(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

bool host_is_sane(const std::string& host) {
  if (host.empty()) return false;
  for (unsigned char c : host)
    if (c <= ' ' || c == '/' || c == '\\' || c == '?' || c == '#' || c == '@' || c >= 0x7F) return false;
  return true;
}

void connection::on_head(beast::error_code ec) {
  if (ec) {
    if (ec == bhttp::error::header_limit) return refuse(400, "Bad Request");
    // Comparing categories catches every error of the HTTP parser, not just bad_target. Socket
    // errors and time-outs have other categories and reach the close below.
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category()) return refuse(400, "Bad Request");
    return close();  // time-out, or the client went away
  }
  // From here the application decides how long the answer takes, so the timer for reading the head
  // must not cut the connection.
  stream.expires_never();
  auto& head = parser->get();
  auto request = std::make_shared<request_data>();
  // The parser gives the version as one number: 11 becomes major 1, minor 1.
  request->version = {static_cast<USHORT>(head.version() / 10), static_cast<USHORT>(head.version() % 10)};
  request->verb = verb_of(head.method());
  if (request->verb == HttpVerbUnknown) request->unknown_verb = std::string(head.method_string());
  request->raw_url = std::string(head.target());

  for (auto const& field : head) {
    std::string name(field.name_string());
    std::string value(field.value());
    int id = request_header_id(name);
    if (id >= 0) {
      auto& slot = request->known[id];
      // A repeated known header is joined into one value, as the record has one place for it: "a"
      // and then "b" give "a, b". Unknown headers stay separate entries in the order they came.
      slot = slot ? *slot + ", " + value : value;
    } else {
      request->unknown.emplace_back(std::move(name), std::move(value));
    }
  }

  // The target's path and query; an absolute target names its own host, which routing ignores.
  std::string target = request->raw_url;
  if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {
    auto slash = target.find('/', target.find("://") + 3);
    target = slash == std::string::npos ? "/" : target.substr(slash);
  }
  auto question = target.find('?');
  std::string raw_path = target.substr(0, question);
  std::optional<std::string> query;
  if (question != std::string::npos) query = target.substr(question);
  std::string path;
  // Routing and the full URL use the cooked path, while raw_url still has the client's spelling. A
  // path that can't be cooked is refused before any queue sees it.
  if (!win::http::cook_path(raw_path, path)) return refuse(400, "Bad Request");

  std::string host;
  // Before HTTP/1.1 a client may leave out Host, so the address it connected to stands in, in
  // brackets for IPv6. For later versions a missing Host leaves `host` empty and the check below
  // refuses it with 400.
  if (request->known[HttpHeaderHost]) {
    host = host_without_port(*request->known[HttpHeaderHost]);
  } else if (head.version() < 11) {
    beast::error_code ignored;
    auto local = stream.socket().local_endpoint(ignored).address();
    host = local.is_v6() ? "[" + local.to_string() + "]" : local.to_string();
  }
  if (!host_is_sane(host)) return refuse(400, "Bad Request");

  std::string prefix = scheme + "://";
  std::string full = prefix + host + ":" + std::to_string(port);
  std::wstring wide_prefix = win::utf8_to_wide(prefix);
  std::wstring wide_host = win::utf8_to_wide(host);
  std::wstring wide_port = win::utf8_to_wide(":" + std::to_string(port));
  std::wstring wide_path = win::utf8_to_wide(path);
  std::wstring wide_query = query ? win::utf8_to_wide(*query) : std::wstring();
  request->full_url = wide_prefix + wide_host + wide_port + wide_path + wide_query;
  // The cooked URL's lengths are 16-bit byte counts, so a longer URL could not be described in the
  // record. The count here includes the terminator.
  if ((request->full_url.size() + 1) * sizeof(WCHAR) > 0xFFFF) return refuse(414, "URI Too Long");
  request->host_offset = wide_prefix.size();
  request->host_length = wide_host.size();
  request->path_offset = request->host_offset + wide_host.size() + wide_port.size();
  request->path_length = wide_path.size();
  request->query_offset = request->path_offset + wide_path.size();
  request->query_length = wide_query.size();

  beast::error_code ignored;
  // Copied now because the socket may be closed by the time a caller receives the request.
  auto remote = stream.socket().remote_endpoint(ignored);
  auto local = stream.socket().local_endpoint(ignored);
  request->remote_length = static_cast<socklen_t>(remote.size());
  std::memcpy(&request->remote, remote.data(), remote.size());
  request->local_length = static_cast<socklen_t>(local.size());
  std::memcpy(&request->local, local.data(), local.size());

  // Routing: the longest prefix on this port, whole segments, without case; a named host must be
  // the one the client asked for.
  std::string lower_path = lower(path);
  std::string lower_host = lower(host);
  // A strong reference, so the chosen queue's state stays valid after the registry lock is
  // released.
  std::shared_ptr<queue_state> target_queue;
  bool path_matched = false;
  {
    auto& reg = registry();
    std::lock_guard guard(reg.lock);
    auto it = reg.listeners.find(port);
    std::size_t best = 0;
    int best_rank = -1;
    if (it != reg.listeners.end()) {
      for (auto& r : it->second.registrations) {
        // "/app" takes "/app" and "/app/x" but not "/apple", as the character after the prefix
        // must be "/". An empty path, the root, takes everything.
        bool matches = r.path.empty() || lower_path == r.path ||
                       (lower_path.size() > r.path.size() && lower_path.compare(0, r.path.size(), r.path) == 0 &&
                        lower_path[r.path.size()] == '/');
        if (!matches) continue;
        path_matched = true;
        // Ranks decide between equally long paths: "+" comes before a named host and that before
        // "*". A named host other than the client's gets -1 and is passed over.
        int rank = r.host == "+" ? 2 : r.host == "*" ? 0 : (r.host == lower_host ? 1 : -1);
        if (rank < 0) continue;
        // Path length counts before rank, so "/app" on "*" beats the root on "+" for "/app/x". An
        // entry whose queue has gone changes nothing, and the best one found so far stands.
        if (best_rank < 0 || r.path.size() > best || (r.path.size() == best && rank > best_rank)) {
          if (auto q = r.queue.lock()) {
            target_queue = q;
            best = r.path.size();
            best_rank = rank;
          }
        }
      }
    }
  }
  // 404 means that no prefix covers the path; 400 means that one does, but not for this host or
  // its queue has gone.
  if (!target_queue) return path_matched ? refuse(400, "Bad Request") : refuse(404, "Not Found");

  request->id = next_request_id++;
  request->conn = shared_from_this();
  // The interim answer is not sent here but by the first body read, so an application that rejects
  // the request from its head can answer without asking for the body.
  expects_continue = head.version() >= 11 && request->known[HttpHeaderExpect] &&
                     iequals(*request->known[HttpHeaderExpect], "100-continue");
  {
    std::lock_guard guard(target_queue->lock);
    // Tested again under the queue's own lock, since the queue may have closed after routing
    // released the registry.
    if (target_queue->closed) return refuse(503, "Service Unavailable");
    target_queue->pending.push_back(request);
  }
  // Another thread may already have received the request, but its answer has to run on this I/O
  // thread, so these two fields are set before any answer can read them.
  in_flight = request->id;
  in_flight_queue = target_queue;
  target_queue->arrived.notify_one();
  // With body bytes still to come, a readable socket would not mean that the client has left. In
  // that case HttpReceiveRequestEntityBody starts the watch once the body is in.
  if (parser->is_done()) watch_for_leaving();
}

// While a whole request waits for its answer nothing reads the socket; a client that closes
// meanwhile is noticed here, so that its connection goes at once instead of when the answer would
// have been due: the descriptor is free again and the request leaves its queue.
void connection::watch_for_leaving() {
  if (closed || in_flight == 0) return;
  // The wait consumes nothing. It carries the request's id so that, if it fires after the answer
  // and a new request, it does not act on the wrong one.
  stream.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), id = in_flight](beast::error_code ec) {
    if (ec || self->closed || self->in_flight != id) return;
    char byte = 0;
    // Peeking leaves the byte for the next head, and MSG_DONTWAIT keeps the one I/O thread from
    // blocking. Zero means that the client ended its side of the connection.
    ssize_t got = ::recv(self->stream.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // Bytes of a next request: the client is still there.
    if (got > 0) return;
    // Readiness was reported but nothing was there, so the wait starts again. Other errors fall
    // through and count as the client having gone.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return self->watch_for_leaving();
    auto queue = self->in_flight_queue.lock();
    self->in_flight = 0;
    self->close();
    if (!queue) return;
    // The request may still be waiting or already be handed out. Erasing an id that is absent from
    // either container does nothing.
    std::lock_guard guard(queue->lock);
    queue->active.erase(id);
    queue->pending.erase(std::remove_if(queue->pending.begin(), queue->pending.end(),
                                        [id](const std::shared_ptr<request_data>& r) { return r->id == id; }),
                         queue->pending.end());
  });
}

// Null for a handle that isn't an open queue. The result shares ownership, so a receive that
// blocks keeps a valid state even when another thread closes the handle.
std::shared_ptr<queue_state> queue_of(HANDLE handle) {
  auto object = win::lookup_handle_as<queue_object>(handle);
  return object ? object->state : nullptr;
}

// A prefix "scheme://host:port[/path]" taken apart; false when malformed.
struct prefix_parts {
  // `key` is the whole prefix in normal form, which HttpAddUrl and HttpRemoveUrl compare to find
  // the same registration.
  std::string scheme, host, path, key;
  unsigned short port = 0;
};

bool parse_prefix(const std::string& url, prefix_parts& parts) {
  auto sep = url.find("://");
  if (sep == std::string::npos) return false;
  parts.scheme = lower(url.substr(0, sep));
  if (parts.scheme != "http" && parts.scheme != "https") return false;
  std::string rest = url.substr(sep + 3);
  std::size_t host_end;
  if (!rest.empty() && rest[0] == '[') {
    // The host runs to the closing bracket, because the colons inside an IPv6 address would
    // otherwise be taken for the start of the port.
    host_end = rest.find(']');
    if (host_end == std::string::npos) return false;
    ++host_end;
  } else {
    host_end = rest.find_first_of(":/");
    if (host_end == std::string::npos) return false;
  }
  parts.host = lower(rest.substr(0, host_end));
  if (parts.host.empty() || (parts.host != "+" && parts.host != "*" && !host_is_sane(parts.host))) return false;
  // The port is required; there is no default by scheme.
  if (host_end >= rest.size() || rest[host_end] != ':') return false;
  std::size_t port_end = rest.find('/', host_end + 1);
  std::string port = rest.substr(host_end + 1, port_end == std::string::npos ? std::string::npos : port_end - host_end - 1);
  // At most five digits, and digits alone, keep atol in range, so the check below only has to
  // bound the value.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  long value = std::atol(port.c_str());
  if (value < 1 || value > 65535) return false;
  parts.port = static_cast<unsigned short>(value);
  parts.path = port_end == std::string::npos ? std::string() : lower(rest.substr(port_end));
  if (parts.path.find_first_of("?#") != std::string::npos) return false;
  while (!parts.path.empty() && parts.path.back() == '/') parts.path.pop_back();
  parts.key = parts.scheme + "://" + parts.host + ":" + port + parts.path;
  return true;
}

// Covers failures to open, set up and listen as well as to bind; causes without a code of their
// own become ERROR_INVALID_PARAMETER.
ULONG error_from_bind(const beast::error_code& ec) {
  if (ec == asio::error::address_in_use) return ERROR_SHARING_VIOLATION;
  if (ec == asio::error::access_denied) return ERROR_ACCESS_DENIED;
  return ERROR_INVALID_PARAMETER;
}

// Opens the port's acceptors: loopback (IPv6 only where the host has it) unless every address is allowed.
ULONG open_acceptors(unsigned short port, std::vector<std::shared_ptr<tcp::acceptor>>& out) {
  std::vector<asio::ip::address> addresses;
  if (bind_any()) {
    addresses = {asio::ip::address_v4::any(), asio::ip::address_v6::any()};
  } else {
    addresses = {asio::ip::address_v4::loopback(), asio::ip::address_v6::loopback()};
  }
  // IPv4 comes first and has to succeed. The IPv6 entry, at index 1, may be skipped on a host that
  // lacks it.
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    auto acceptor = std::make_shared<tcp::acceptor>(io_engine().io);
    tcp::endpoint endpoint(addresses[i], port);
    beast::error_code ec;
    acceptor->open(endpoint.protocol(), ec);
    if (ec && i > 0) continue;  // no IPv6 on this host
    // Lets a port be opened again while connections of an earlier listener are still in TIME_WAIT.
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    // Without this, an IPv6 socket on the any-address could also claim the IPv4 side of the port
    // and clash with the acceptor opened before it.
    if (!ec && endpoint.address().is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    // A host without a usable IPv6 address is tolerated, but a port in use is an error: another
    // process would otherwise answer the clients that connect over IPv6.
    if (ec && i > 0 && ec != asio::error::address_in_use) continue;
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      beast::error_code ignored;
      // It is all or nothing: a failure also closes the acceptors opened so far. They can be
      // closed on this thread because no accept has been started on them yet.
      for (auto& opened : out) opened->close(ignored);
      acceptor->close(ignored);
      out.clear();
      return error_from_bind(ec);
    }
    out.push_back(acceptor);
  }
  return NO_ERROR;
}

// The bytes a receive needs for a request, laid out behind the record.
struct layout {
  std::size_t size = 0;
  std::size_t take(std::size_t bytes, std::size_t alignment) {
    // Rounds up to the next multiple: at size 13 with alignment 8, (13 + 7) / 8 * 8 = 16. The
    // offsets are relative to the record, so they give aligned pointers when the record itself is
    // aligned.
    size = (size + alignment - 1) / alignment * alignment;
    std::size_t at = size;
    size += bytes;
    return at;
  }
};

// Has to make the same take() calls in the same order as fill_request, and count each string with
// its terminator. If the two differ, fill_request writes past the size that was checked.
std::size_t request_size(const request_data& r) {
  layout l;
  l.take(sizeof(HTTP_REQUEST), alignof(HTTP_REQUEST));
  l.take(r.unknown.size() * sizeof(HTTP_UNKNOWN_HEADER), alignof(HTTP_UNKNOWN_HEADER));
  l.take((r.full_url.size() + 1) * sizeof(WCHAR), alignof(WCHAR));
  l.take(2 * sizeof(sockaddr_storage), alignof(sockaddr_storage));
  std::size_t text = r.raw_url.size() + 1 + r.unknown_verb.size() + 1;
  for (auto& value : r.known)
    if (value) text += value->size() + 1;
  for (auto& [name, value] : r.unknown) text += name.size() + 1 + value.size() + 1;
  l.take(text, 1);
  return l.size;
}

// The buffer must have at least request_size(r) bytes. The pointers in the record lead into that
// same buffer, so they hold only while the caller neither moves nor frees it.
void fill_request(const request_data& r, HTTP_REQUEST* record) {
  char* base = reinterpret_cast<char*>(record);
  layout l;
  l.take(sizeof(HTTP_REQUEST), alignof(HTTP_REQUEST));
  // Headers that were not sent thus read as null with length zero.
  std::memset(record, 0, sizeof(HTTP_REQUEST));
  auto* unknown = reinterpret_cast<HTTP_UNKNOWN_HEADER*>(
      base + l.take(r.unknown.size() * sizeof(HTTP_UNKNOWN_HEADER), alignof(HTTP_UNKNOWN_HEADER)));
  auto* url = reinterpret_cast<WCHAR*>(base + l.take((r.full_url.size() + 1) * sizeof(WCHAR), alignof(WCHAR)));
  auto* addresses =
      reinterpret_cast<sockaddr_storage*>(base + l.take(2 * sizeof(sockaddr_storage), alignof(sockaddr_storage)));
  // Strings need no alignment, so they begin right behind the last block.
  char* text = base + l.size;
  // Copies a string with its terminator, moves the cursor on and returns where the copy starts.
  auto put = [&text](const std::string& value) {
    char* at = text;
    std::memcpy(text, value.c_str(), value.size() + 1);
    text += value.size() + 1;
    return at;
  };

  record->RequestId = r.id;
  record->ConnectionId = r.id;
  record->Version = r.version;
  record->Verb = r.verb;
  record->UnknownVerbLength = static_cast<USHORT>(r.unknown_verb.size());
  record->pUnknownVerb = put(r.unknown_verb);
  // The length field has 16 bits, so it stops at 0xFFFF; the text itself is copied whole.
  record->RawUrlLength = static_cast<USHORT>(std::min<std::size_t>(r.raw_url.size(), 0xFFFF));
  record->pRawUrl = put(r.raw_url);
  std::memcpy(url, r.full_url.c_str(), (r.full_url.size() + 1) * sizeof(WCHAR));
  auto& cooked = record->CookedUrl;
  cooked.FullUrlLength = static_cast<USHORT>(r.full_url.size() * sizeof(WCHAR));
  cooked.pFullUrl = url;
  cooked.HostLength = static_cast<USHORT>(r.host_length * sizeof(WCHAR));
  cooked.pHost = url + r.host_offset;
  cooked.AbsPathLength = static_cast<USHORT>(r.path_length * sizeof(WCHAR));
  cooked.pAbsPath = url + r.path_offset;
  cooked.QueryStringLength = static_cast<USHORT>(r.query_length * sizeof(WCHAR));
  // Null when there is no query, instead of a pointer to the terminator of the URL.
  cooked.pQueryString = r.query_length ? url + r.query_offset : nullptr;
  std::memcpy(&addresses[0], &r.remote, sizeof(sockaddr_storage));
  std::memcpy(&addresses[1], &r.local, sizeof(sockaddr_storage));
  record->Address.pRemoteAddress = reinterpret_cast<sockaddr*>(&addresses[0]);
  record->Address.pLocalAddress = reinterpret_cast<sockaddr*>(&addresses[1]);
  for (int id = 0; id < HttpHeaderRequestMaximum; ++id) {
    if (!r.known[id]) continue;
    record->Headers.KnownHeaders[id].RawValueLength = static_cast<USHORT>(r.known[id]->size());
    record->Headers.KnownHeaders[id].pRawValue = put(*r.known[id]);
  }
  record->Headers.UnknownHeaderCount = static_cast<USHORT>(r.unknown.size());
  record->Headers.pUnknownHeaders = r.unknown.empty() ? nullptr : unknown;
  for (std::size_t i = 0; i < r.unknown.size(); ++i) {
    unknown[i].NameLength = static_cast<USHORT>(r.unknown[i].first.size());
    unknown[i].pName = put(r.unknown[i].first);
    unknown[i].RawValueLength = static_cast<USHORT>(r.unknown[i].second.size());
    unknown[i].pRawValue = put(r.unknown[i].second);
  }
}

// The returned reference keeps the connection object alive after the id is erased, so callers can
// post work with it without holding the lock.
std::shared_ptr<connection> active_connection(const std::shared_ptr<queue_state>& state, HTTP_REQUEST_ID id) {
  std::lock_guard guard(state->lock);
  auto it = state->active.find(id);
  return it == state->active.end() ? nullptr : it->second;
}

// A request whose connection has gone can never be answered: the queue lets go of it, so a caller
// that gives up on it leaves nothing behind.
ULONG connection_lost(const std::shared_ptr<queue_state>& state, HTTP_REQUEST_ID id) {
  std::lock_guard guard(state->lock);
  state->active.erase(id);
  return ERROR_CONNECTION_INVALID;
}

// Writes `head` and the memory chunks; ends the response unless more data follows.
ULONG send(HANDLE queue_handle, HTTP_REQUEST_ID id, ULONG flags, std::string head, USHORT count,
           const HTTP_DATA_CHUNK* chunks, PULONG sent) {
  auto state = queue_of(queue_handle);
  if (!state) return ERROR_INVALID_HANDLE;
  if (count && !chunks) return ERROR_INVALID_PARAMETER;
  // The buffers point into this string while the write runs. It is shared so that moving the
  // handlers doesn't move the text.
  auto head_text = std::make_shared<std::string>(std::move(head));
  // Entry 0 is the head even when that is empty. The HEAD case below relies on this: it keeps one
  // buffer when there is a head and none when the call brings body data alone.
  std::vector<asio::const_buffer> buffers{asio::buffer(*head_text)};
  ULONG total = static_cast<ULONG>(head_text->size());
  // Arguments are checked before the request is taken off the active list, so after a rejected
  // call it can still be answered.
  for (USHORT i = 0; i < count; ++i) {
    if (chunks[i].DataChunkType != HttpDataChunkFromMemory) return ERROR_INVALID_PARAMETER;
    if (chunks[i].FromMemory.BufferLength && !chunks[i].FromMemory.pBuffer) return ERROR_INVALID_PARAMETER;
    buffers.push_back(asio::buffer(chunks[i].FromMemory.pBuffer, chunks[i].FromMemory.BufferLength));
    total += chunks[i].FromMemory.BufferLength;
  }
  auto conn = active_connection(state, id);
  if (!conn) return ERROR_CONNECTION_INVALID;
  bool last = (flags & HTTP_SEND_RESPONSE_FLAG_MORE_DATA) == 0;
  // Erased before writing, so that a request no longer counts as open by the time the client can
  // have its whole answer. A further send with this id gets ERROR_CONNECTION_INVALID.
  if (last) {
    std::lock_guard guard(state->lock);
    state->active.erase(id);
  }
  ULONG result = run_on_io([conn, buffers, head_text, flags, last](auto done) mutable {
    if (conn->closed) return done(ERROR_CONNECTION_INVALID);
    // The answer to a HEAD request is its status and headers alone, whatever body the caller gives.
    if (conn->parser->get().method() == bhttp::verb::head) buffers.resize(head_text->empty() ? 0 : 1);
    // One time-out covers the whole write, however many buffers it has.
    conn->stream.expires_after(io_timeout());
    asio::async_write(conn->stream, buffers,
                      [conn, head_text, flags, last, done](beast::error_code ec, std::size_t) {
                        // With more data to follow, the caller may pause between sends without
                        // losing the connection; start() sets its own timer for the next request.
                        conn->stream.expires_never();
                        if (ec) {
                          conn->close();
                          return done(ERROR_CONNECTION_INVALID);
                        }
                        if (last) {
                          // Makes a pending watch_for_leaving ignore what now arrives, since it
                          // belongs to the next request.
                          conn->in_flight = 0;
                          // The connection is kept only if the body was read to its end, because
                          // leftover body bytes would be parsed as the next request's head. The
                          // client must also allow keep-alive and the caller must not ask to
                          // disconnect.
                          bool keep = (flags & HTTP_SEND_RESPONSE_FLAG_DISCONNECT) == 0 && conn->parser->is_done() &&
                                      conn->parser->get().keep_alive();
                          if (keep)
                            conn->start();
                          else
                            conn->close();
                        }
                        done(NO_ERROR);
                      });
  });
  // Needed when more data was to follow: the id is then still on the active list. After a final
  // send it is already gone and this changes nothing.
  if (result == ERROR_CONNECTION_INVALID) connection_lost(state, id);
  if (result == NO_ERROR && sent) *sent = total;
  return result;
}

}  // namespace

std::size_t win::http::open_requests(HANDLE queue) {
  auto state = queue_of(queue);
  if (!state) return 0;
  std::lock_guard guard(state->lock);
  return state->active.size();
}

std::uint64_t win::http::body_reads() { return body_socket_reads.load(std::memory_order_relaxed); }

std::size_t win::http::waiting_receives(HANDLE queue) {
  auto state = queue_of(queue);
  if (!state) return 0;
  std::lock_guard guard(state->lock);
  return state->waiting;
}

ULONG HttpInitialize(HTTPAPI_VERSION Version, ULONG Flags, PVOID pReserved) {
  // Accepts version 1.0 alone, and only with the server flag; the configuration flag may be added
  // but not given by itself.
  if (Version.HttpApiMajorVersion != 1 || Version.HttpApiMinorVersion != 0 || pReserved ||
      (Flags & ~(HTTP_INITIALIZE_SERVER | HTTP_INITIALIZE_CONFIG)) || !(Flags & HTTP_INITIALIZE_SERVER))
    return ERROR_INVALID_PARAMETER;
  // The first call starts the I/O thread.
  io_engine();
  auto& reg = registry();
  std::lock_guard guard(reg.lock);
  ++reg.initialized;
  return NO_ERROR;
}

ULONG HttpTerminate(ULONG Flags, PVOID pReserved) {
  if (pReserved || !(Flags & HTTP_INITIALIZE_SERVER)) return ERROR_INVALID_PARAMETER;
  auto& reg = registry();
  std::lock_guard guard(reg.lock);
  // Calls have to balance. Reaching zero closes nothing: existing queues keep serving, and only
  // new ones are refused.
  if (reg.initialized == 0) return ERROR_INVALID_PARAMETER;
  --reg.initialized;
  return NO_ERROR;
}

ULONG HttpCreateHttpHandle(PHANDLE pReqQueueHandle, ULONG Reserved) {
  if (!pReqQueueHandle || Reserved) return ERROR_INVALID_PARAMETER;
  {
    auto& reg = registry();
    std::lock_guard guard(reg.lock);
    if (reg.initialized == 0) return ERROR_DLL_INIT_FAILED;
  }
  *pReqQueueHandle = win::insert_handle(std::make_shared<queue_object>());
  return NO_ERROR;
}

ULONG HttpAddUrl(HANDLE ReqQueueHandle, PCWSTR pFullyQualifiedUrl, PVOID pReserved) {
  auto state = queue_of(ReqQueueHandle);
  if (!state) return ERROR_INVALID_HANDLE;
  if (!pFullyQualifiedUrl || pReserved) return ERROR_INVALID_PARAMETER;
  prefix_parts parts;
  if (!parse_prefix(win::wide_to_utf8(pFullyQualifiedUrl), parts)) return ERROR_INVALID_PARAMETER;
  // Told apart from a malformed prefix: the URL is valid, but https is not served.
  if (parts.scheme == "https") return ERROR_NOT_SUPPORTED;
  // Refused here for anyone but root, before a socket is opened.
  if (parts.port < 1024 && geteuid() != 0) return ERROR_ACCESS_DENIED;
  // Held from the duplicate test to the insertion, so two threads adding the same prefix can't
  // both succeed.
  auto& reg = registry();
  std::lock_guard guard(reg.lock);
  {
    std::lock_guard queue_guard(state->lock);
    if (state->closed) return ERROR_INVALID_HANDLE;
  }
  auto it = reg.listeners.find(parts.port);
  if (it != reg.listeners.end()) {
    if (it->second.scheme != parts.scheme) return ERROR_ALREADY_EXISTS;
    // An entry whose queue has gone does not block its prefix from being registered anew.
    for (auto& r : it->second.registrations)
      if (r.key == parts.key && !r.queue.expired()) return ERROR_ALREADY_EXISTS;
  } else {
    listener fresh;
    fresh.scheme = parts.scheme;
    // `fresh` is still local, so a failure leaves the registry as it was.
    if (ULONG error = open_acceptors(parts.port, fresh.acceptors)) return error;
    for (auto& acceptor : fresh.acceptors) {
      auto pause = std::make_shared<asio::steady_timer>(io_engine().io);
      // Accepting may start before the prefix is added below, but on_head needs the registry lock
      // held here, so a request is not routed until the registration is complete.
      asio::post(io_engine().io, [port = parts.port, scheme = parts.scheme, acceptor, pause] {
        accept_next(port, scheme, acceptor, pause);
      });
    }
    it = reg.listeners.emplace(parts.port, std::move(fresh)).first;
  }
  it->second.registrations.push_back({parts.key, parts.host, parts.path, state});
  return NO_ERROR;
}

ULONG HttpRemoveUrl(HANDLE ReqQueueHandle, PCWSTR pFullyQualifiedUrl) {
  auto state = queue_of(ReqQueueHandle);
  if (!state) return ERROR_INVALID_HANDLE;
  if (!pFullyQualifiedUrl) return ERROR_INVALID_PARAMETER;
  prefix_parts parts;
  if (!parse_prefix(win::wide_to_utf8(pFullyQualifiedUrl), parts)) return ERROR_INVALID_PARAMETER;
  std::vector<std::shared_ptr<tcp::acceptor>> unused;
  {
    auto& reg = registry();
    std::lock_guard guard(reg.lock);
    auto it = reg.listeners.find(parts.port);
    if (it == reg.listeners.end()) return ERROR_FILE_NOT_FOUND;
    auto& regs = it->second.registrations;
    // A queue can remove its own registrations only; the same prefix held by another queue is
    // reported as not found.
    auto found = std::find_if(regs.begin(), regs.end(),
                              [&](const registration& r) { return r.key == parts.key && r.queue.lock() == state; });
    if (found == regs.end()) return ERROR_FILE_NOT_FOUND;
    regs.erase(found);
    if (regs.empty()) {
      // Taking the last prefix closes the listening sockets, after the lock is released.
      // Connections already accepted, and requests already queued, stay.
      unused = it->second.acceptors;
      reg.listeners.erase(it);
    }
  }
  close_acceptors(std::move(unused));
  return NO_ERROR;
}

ULONG HttpReceiveHttpRequest(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags,
                             PHTTP_REQUEST pRequestBuffer, ULONG RequestBufferLength, PULONG pBytesReceived,
                             LPOVERLAPPED pOverlapped) {
  auto state = queue_of(ReqQueueHandle);
  if (!state) return ERROR_INVALID_HANDLE;
  if (pOverlapped || !pRequestBuffer || Flags) return ERROR_INVALID_PARAMETER;
  // The fixed record must fit even when the rest doesn't, because the ERROR_MORE_DATA case writes
  // the request's id into it.
  if (RequestBufferLength < sizeof(HTTP_REQUEST)) return ERROR_INSUFFICIENT_BUFFER;
  std::unique_lock guard(state->lock);
  std::shared_ptr<request_data> request;
  if (RequestId != HTTP_NULL_ID) {
    auto it = state->held.find(RequestId);
    // close_queue empties `held`, so the flag tells a closed queue from an id that is unknown or
    // already received.
    if (it == state->held.end()) return state->closed ? ERROR_OPERATION_ABORTED : ERROR_CONNECTION_INVALID;
    request = it->second;
    state->held.erase(it);
  } else {
    ++state->waiting;
    // The condition is tested again on waking, as another receive may have taken the request
    // first. The wait has no time limit; a request or close_queue ends it.
    state->arrived.wait(guard, [&] { return state->closed || !state->pending.empty(); });
    --state->waiting;
    if (state->closed) return ERROR_OPERATION_ABORTED;
    request = state->pending.front();
    state->pending.pop_front();
  }
  std::size_t needed = request_size(*request);
  if (needed > RequestBufferLength) {
    // The request is kept under its id, not put back in line. A caller with 4096 bytes for a
    // request that needs 5000 gets that number and the id, and calls again with both; if the
    // buffer is still too small the request returns here.
    state->held[request->id] = request;
    std::memset(pRequestBuffer, 0, sizeof(HTTP_REQUEST));
    pRequestBuffer->RequestId = request->id;
    if (pBytesReceived) *pBytesReceived = static_cast<ULONG>(needed);
    return ERROR_MORE_DATA;
  }
  // Done under the same lock that took the request from its list, so close_queue can't run in
  // between and miss the connection.
  state->active[request->id] = request->conn;
  // Copying needs no lock: request data doesn't change once queued, and the local pointer keeps it
  // alive.
  guard.unlock();
  fill_request(*request, pRequestBuffer);
  if (pBytesReceived) *pBytesReceived = static_cast<ULONG>(needed);
  return NO_ERROR;
}

ULONG HttpReceiveRequestEntityBody(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags, PVOID pBuffer,
                                   ULONG BufferLength, PULONG pBytesReceived, LPOVERLAPPED pOverlapped) {
  auto state = queue_of(ReqQueueHandle);
  if (!state) return ERROR_INVALID_HANDLE;
  if (pOverlapped || Flags || !pBuffer || BufferLength == 0) return ERROR_INVALID_PARAMETER;
  auto conn = active_connection(state, RequestId);
  if (!conn) return ERROR_CONNECTION_INVALID;
  // Shared with the handlers on the I/O thread; run_on_io returns after the last write to it, so
  // it can be read below.
  auto got = std::make_shared<ULONG>(0);
  ULONG result = run_on_io([conn, pBuffer, BufferLength, got](auto done) {
    if (conn->closed) return done(ERROR_CONNECTION_INVALID);
    if (conn->parser->is_done()) {
      // With the body in, the socket is quiet until the answer, so a client that leaves can be
      // noticed from now on.
      conn->watch_for_leaving();
      return done(ERROR_HANDLE_EOF);
    }
    if (!conn->body_deadline) {
      // Set once per request, so later calls share what is left. start() clears it for the next
      // request.
      conn->body_deadline = std::chrono::steady_clock::now() + body_timeout();
      if (conn->buffer.capacity() < body_block) conn->buffer.reserve(body_block);
    }
    auto past_deadline = [conn] { return std::chrono::steady_clock::now() >= *conn->body_deadline; };
    // Time between calls counts too: a caller that comes back after the deadline finds the
    // connection closed.
    if (past_deadline()) {
      conn->close();
      return done(ERROR_CONNECTION_INVALID);
    }
    // Kept as a function object so that the read's handler can start another read. It captures the
    // pointer to itself, so each way out has to empty it or the connection would never be freed.
    auto step = std::make_shared<std::function<void()>>();
    *step = [conn, pBuffer, BufferLength, got, done, step, past_deadline] {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*conn->body_deadline -
                                                                        std::chrono::steady_clock::now());
      auto& body = conn->parser->get().body();
      // The parser writes straight into the caller's buffer, which stays valid because the caller
      // is blocked in run_on_io.
      body.data = pBuffer;
      body.size = BufferLength;
      body.more = true;
      // With 500 ms left to the deadline and a 30 s time-out, the read gets 500 ms. The lower
      // bound of 1 ms covers a deadline that passes between the check and this line.
      conn->stream.expires_after(std::clamp(left, std::chrono::milliseconds(1), io_timeout()));
      bhttp::async_read_some(conn->body_stream, conn->buffer, *conn->parser,
                             [conn, BufferLength, got, done, step, past_deadline](beast::error_code ec, std::size_t) {
                               conn->stream.expires_never();
                               // `size` now holds the room left over: of 4096 bytes with 3000
                               // unused, 1096 were received.
                               auto& body = conn->parser->get().body();
                               *got = BufferLength - static_cast<ULONG>(body.size);
                               // Leaves no pointer to the caller's memory in the parser once the
                               // call has returned.
                               body.data = nullptr;
                               // The parser reports a full buffer as an error, but here it just
                               // means that the caller got all it had room for.
                               if (ec == bhttp::error::need_buffer) ec = {};
                               // A read may bring nothing but chunk framing. Returning zero bytes
                               // then would look like the end of the body, so another read
                               // follows.
                               bool more = *got == 0 && !conn->parser->is_done();
                               // The read's time-out ends at the deadline; a read that brought
                               // only framing may still come back past it.
                               if (ec || (more && past_deadline())) {
                                 conn->close();
                                 *step = nullptr;
                                 return done(ERROR_CONNECTION_INVALID);
                               }
                               if (more) return (*step)();
                               *step = nullptr;  // breaks the cycle that kept this step alive
                               done(*got == 0 ? ERROR_HANDLE_EOF : NO_ERROR);
                             });
    };
    if (!conn->expects_continue) return (*step)();
    // Cleared before the write, so the interim answer goes out once and later reads skip it.
    conn->expects_continue = false;
    // Static, because its bytes must outlive the asynchronous write.
    static const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
    conn->stream.expires_after(io_timeout());
    asio::async_write(conn->stream, asio::buffer(go_on), [conn, step, done](beast::error_code ec, std::size_t) {
      if (!ec) return (*step)();
      conn->close();
      *step = nullptr;
      done(ERROR_CONNECTION_INVALID);
    });
  });
  if (result == ERROR_CONNECTION_INVALID) connection_lost(state, RequestId);
  // The end of the body and failures both report zero bytes; the result code tells them apart.
  if (pBytesReceived) *pBytesReceived = result == NO_ERROR ? *got : 0;
  return result;
}

ULONG HttpSendHttpResponse(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags,
                           PHTTP_RESPONSE pHttpResponse, PVOID, PULONG pBytesSent, PVOID, ULONG,
                           LPOVERLAPPED pOverlapped, PVOID) {
  if (!pHttpResponse || pOverlapped) return ERROR_INVALID_PARAMETER;
  const HTTP_RESPONSE& r = *pHttpResponse;
  if (r.StatusCode < 100 || r.StatusCode > 999 || (r.ReasonLength && !r.pReason)) return ERROR_INVALID_PARAMETER;
  std::string head = "HTTP/1.1 " + std::to_string(r.StatusCode) + " " + std::string(r.pReason ? r.pReason : "", r.ReasonLength) + "\r\n";
  // A CR or LF inside a value would end its line early and turn the rest into a header of its own,
  // so such text is rejected.
  auto line_safe = [](const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; };
  // Checks the status line without the line end that was just added to it.
  if (!line_safe(head.substr(0, head.size() - 2))) return ERROR_INVALID_PARAMETER;
  // Only headers the caller set are written. None is added, so on a connection that is kept the
  // caller has to supply the one that tells the client where the body ends.
  for (int id = 0; id < HttpHeaderResponseMaximum; ++id) {
    auto& known = r.Headers.KnownHeaders[id];
    if (!known.pRawValue) continue;
    std::string value(known.pRawValue, known.RawValueLength);
    if (!line_safe(value)) return ERROR_INVALID_PARAMETER;
    head += std::string(response_header_name(id)) + ": " + value + "\r\n";
  }
  for (USHORT i = 0; i < r.Headers.UnknownHeaderCount; ++i) {
    auto& unknown = r.Headers.pUnknownHeaders[i];
    std::string name(unknown.pName ? unknown.pName : "", unknown.NameLength);
    std::string value(unknown.pRawValue ? unknown.pRawValue : "", unknown.RawValueLength);
    // A colon in the name would make the client split name and value in the wrong place.
    if (name.empty() || !line_safe(name) || name.find(':') != std::string::npos || !line_safe(value))
      return ERROR_INVALID_PARAMETER;
    head += name + ": " + value + "\r\n";
  }
  head += "\r\n";
  return send(ReqQueueHandle, RequestId, Flags, std::move(head), r.EntityChunkCount, r.pEntityChunks, pBytesSent);
}

ULONG HttpSendResponseEntityBody(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags,
                                 USHORT EntityChunkCount, PHTTP_DATA_CHUNK pEntityChunks, PULONG pBytesSent, PVOID,
                                 ULONG, LPOVERLAPPED pOverlapped, PVOID) {
  if (pOverlapped) return ERROR_INVALID_PARAMETER;
  // Continues an answer begun by HttpSendHttpResponse with the more-data flag. The chunks go out
  // exactly as given, without added framing, and the first call without that flag completes the
  // answer.
  return send(ReqQueueHandle, RequestId, Flags, std::string(), EntityChunkCount, pEntityChunks, pBytesSent);
}
