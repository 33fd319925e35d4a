// The emulator's HTTP transport: Beast parsers on Asio connections, handlers on a pool of their own.
#include "testing/cloud_emulator/emulator_server.h"

#include "testing/cloud_emulator/body_sink.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace qm_testing::emulator_internal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string url_decode(const std::string& text, bool plus_is_space) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
        hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else if (plus_is_space && text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {

// A Beast body that hands what arrives to a body_sink.
struct sink_body {
  struct value_type {
    std::shared_ptr<body_sink> sink;
  };
  class reader {
   public:
    template <bool is_request, class Fields>
    reader(http::header<is_request, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, beast::error_code& ec) {
      std::size_t total = 0;
      for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
        asio::const_buffer b = *it;
        if (!body_.sink->feed(static_cast<const char*>(b.data()), b.size())) {
          ec = http::error::bad_chunk;
          return total;
        }
        total += b.size();
      }
      ec = {};
      return total;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

const char* reason_of(int status) {
  const auto text = http::obsolete_reason(static_cast<http::status>(status));
  return text.empty() ? "Unknown" : text.data();
}

}  // namespace

struct http_server::core : std::enable_shared_from_this<http_server::core> {
  server_settings settings;
  handler serve;
  pauser pause;
  std::unique_ptr<asio::io_context> io;
  std::unique_ptr<asio::thread_pool> pool;
  std::unique_ptr<asio::ssl::context> tls;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::vector<std::thread> io_threads;
  std::atomic<bool> stopping{false};
  std::atomic<int> open_connections{0};
  std::atomic<std::uint64_t> next_spool{1};

  void accept();
};

namespace {

template <class Stream>
class connection : public std::enable_shared_from_this<connection<Stream>> {
 public:
  template <class... Args>
  connection(std::shared_ptr<http_server::core> core, Args&&... args)
      : core_(std::move(core)), stream_(std::forward<Args>(args)...) {
    ++core_->open_connections;
  }
  ~connection() {
    remove_spool();
    --core_->open_connections;
  }

  void run() {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      read_head();
    } else {
      lowest().expires_after(core_->settings.head_timeout);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) return self->close();
                                self->read_head();
                              });
    }
  }

 private:
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  void read_head() {
    if (core_->stopping) return close();
    head_.emplace();
    head_->header_limit(static_cast<std::uint32_t>(core_->settings.header_limit));
    // The body's limit depends on its kind, known only once the head is in.
    head_->body_limit(std::numeric_limits<std::uint64_t>::max());
    // The head and the wait for it (a kept-alive connection's idle time) share one deadline, so a
    // client dribbling header lines cannot hold the connection.
    lowest().expires_after(core_->settings.head_timeout);
    http::async_read_header(stream_, buffer_, *head_,
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
  }

  void on_head(beast::error_code ec) {
    if (ec == http::error::header_limit) return refuse(431, "Request header too large");
    if (ec) return close();
    const auto& head = head_->get();
    int count = 0;
    for (auto it = head.begin(); it != head.end(); ++it) ++count;
    if (count > core_->settings.max_header_count) return refuse(431, "Too many header fields");
    keep_alive_ = head.keep_alive();
    cut_ = core_->settings.body_cut ? core_->settings.body_cut(std::string(head.method_string()), std::string(head.target()))
                                    : std::nullopt;
    const std::string content_type(head[http::field::content_type]);
    const std::string spool = core_->settings.spool_folder + "/spool-" + std::to_string(core_->next_spool++);
    auto sink = std::make_shared<body_sink>(content_type, spool, core_->settings.form_field_limit);
    const bool expects_continue = beast::iequals(head[http::field::expect], "100-continue");
    const auto announced = head_->content_length();
    if (!sink->form() && announced && *announced > core_->settings.text_body_limit)
      return refuse(413, "Request body too large");
    full_.emplace(std::move(*head_));
    head_.reset();
    full_->get().body().sink = sink;
    spool_ = spool;
    // Forms carry chunks of any size to the spool file; other bodies are read into memory.
    full_->body_limit(sink->form() ? std::numeric_limits<std::uint64_t>::max() : core_->settings.text_body_limit);
    // A form of known length goes past the parser straight into the sink, in pieces of a
    // megabyte: the parser reads at most 64 KiB at a time, thousands of reads for one chunk.
    form_left_ = sink->form() && announced ? std::optional<std::uint64_t>(*announced) : std::nullopt;
    if (expects_continue) {
      continue_line_ = "HTTP/1.1 100 Continue\r\n\r\n";
      lowest().expires_after(core_->settings.transfer_timeout);
      asio::async_write(stream_, asio::buffer(continue_line_),
                        [self = this->shared_from_this()](beast::error_code e, std::size_t) {
                          if (e) return self->close();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    if (cut_ && full_->get().body().sink->fed() >= *cut_) return reset();
    if (form_left_) return read_form();
    if (full_->is_done()) return dispatch();
    // Large bodies are read in large pieces; the buffer shrinks again after the request.
    if (buffer_.capacity() < body_buffer) buffer_.reserve(body_buffer);
    lowest().expires_after(core_->settings.transfer_timeout);
    http::async_read_some(stream_, buffer_, *full_,
                          [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec == http::error::body_limit) return self->refuse(413, "Request body too large");
                            if (ec == http::error::bad_chunk && self->full_->get().body().sink)
                              return self->refuse(400, "Malformed request body");
                            if (ec) return self->close();
                            self->read_body();
                          });
  }

  void read_form() {
    body_sink& sink = *full_->get().body().sink;
    // What came along with the head first.
    if (buffer_.size() > 0 && *form_left_ > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), *form_left_));
      if (!sink.feed(static_cast<const char*>(buffer_.data().data()), n)) return refuse(400, "Malformed request body");
      buffer_.consume(n);
      *form_left_ -= n;
    }
    if (cut_ && sink.fed() >= *cut_) return reset();
    if (*form_left_ == 0) return dispatch();
    piece_.resize(form_piece);
    lowest().expires_after(core_->settings.transfer_timeout);
    // Never past the body, so that a request sent right behind it stays for the next head.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece_.size(), *form_left_));
    stream_.async_read_some(asio::buffer(piece_.data(), want),
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return self->close();
                              if (!self->full_->get().body().sink->feed(self->piece_.data(), n))
                                return self->refuse(400, "Malformed request body");
                              *self->form_left_ -= n;
                              self->read_form();
                            });
  }

  void dispatch() {
    form_left_.reset();
    piece_.clear();
    piece_.shrink_to_fit();
    auto& message = full_->get();
    body_sink& sink = *message.body().sink;
    sink.close_spool();
    auto request = std::make_shared<incoming_request>();
    request->method = std::string(message.method_string());
    request->target = std::string(message.target());
    request->content_type = std::string(message[http::field::content_type]);
    head_only_ = message.method() == http::verb::head;
    if (sink.form()) {
      if (!sink.complete()) return refuse(400, "Malformed request body");
      request->form = true;
      request->form_fields = std::move(sink.fields());
      request->has_file_data = sink.has_file();
      request->file_data_path = sink.spool_path();
      request->file_data_size = sink.file_size();
    } else {
      request->body = sink.take_text();
    }
    full_.reset();
    asio::post(*core_->pool, [self = this->shared_from_this(), request] {
      outgoing_answer out;
      try {
        out = self->core_->serve(*request);
      } catch (const std::exception& e) {
        out = outgoing_answer{};
        out.status = 500;
        out.content_type = "text/plain";
        out.body = e.what();
      }
      self->remove_spool();
      asio::post(self->stream_.get_executor(), [self, out = std::move(out)]() mutable {
        self->answer_ = std::move(out);
        self->write_head();
      });
    });
  }

  // A request refused before its handler: answered and the connection closed, since what is left
  // of the request cannot be told from the next one.
  void refuse(int status, const std::string& message) {
    answer_ = outgoing_answer{};
    answer_.status = status;
    answer_.body = "{\"error\":{\"code\":" + std::to_string(status) + ",\"message\":\"" + message + "\"}}";
    answer_.headers.emplace_back("QMDException", "True");
    keep_alive_ = false;
    head_only_ = false;
    head_.reset();
    full_.reset();
    form_left_.reset();
    write_head();
  }

  void write_head() {
    total_ = answer_.file_fd ? answer_.file_length : answer_.body.size();
    sent_ = 0;
    paused_ = false;
    if (answer_.file_fd)
      posix_fadvise(*answer_.file_fd, static_cast<off_t>(answer_.file_offset), static_cast<off_t>(total_),
                    POSIX_FADV_SEQUENTIAL);
    std::uint64_t announced = total_;
    // A drop must break even an empty answer, so it announces a byte it never sends.
    if (answer_.brk == outgoing_answer::breaking::drop && total_ == 0) announced = 1;
    if (answer_.brk != outgoing_answer::breaking::none && total_ > 0)
      answer_.break_after = std::min<std::uint64_t>(answer_.break_after, total_ - 1);
    if (core_->stopping) keep_alive_ = false;
    head_text_ = "HTTP/1.1 " + std::to_string(answer_.status) + " " + reason_of(answer_.status) + "\r\n";
    head_text_ += "Content-Type: " + answer_.content_type + "\r\n";
    head_text_ += "Content-Length: " + std::to_string(announced) + "\r\n";
    for (const auto& [name, value] : answer_.headers) head_text_ += name + ": " + value + "\r\n";
    head_text_ += keep_alive_ ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    lowest().expires_after(core_->settings.transfer_timeout);
    asio::async_write(stream_, asio::buffer(head_text_),
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->close();
                        if (self->head_only_) return self->finish();
                        self->write_body();
                      });
  }

  void write_body() {
    using breaking = outgoing_answer::breaking;
    const bool breaks = answer_.brk != breaking::none;
    if (answer_.brk == breaking::drop && sent_ >= answer_.break_after) return close();
    if (answer_.brk == breaking::stall && !paused_ && sent_ >= answer_.break_after && sent_ < total_) {
      paused_ = true;
      asio::post(*core_->pool, [self = this->shared_from_this()] {
        self->core_->pause(self->answer_.wait, self->answer_.wait_epoch);
        asio::post(self->stream_.get_executor(), [self] { self->write_body(); });
      });
      return;
    }
    if (sent_ >= total_) return finish();
    std::uint64_t piece = std::min<std::uint64_t>(total_ - sent_, 1u << 18);
    if (breaks && sent_ < answer_.break_after) piece = std::min(piece, answer_.break_after - sent_);
    asio::const_buffer data;
    if (!answer_.file_fd) {
      data = asio::buffer(answer_.body.data() + sent_, static_cast<std::size_t>(piece));
    } else {
      scratch_.resize(static_cast<std::size_t>(piece));
      const ssize_t n = ::pread(*answer_.file_fd, scratch_.data(), scratch_.size(), static_cast<off_t>(answer_.file_offset + sent_));
      if (n <= 0) return close();
      data = asio::buffer(scratch_.data(), static_cast<std::size_t>(n));
    }
    lowest().expires_after(core_->settings.transfer_timeout);
    asio::async_write(stream_, data, [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->close();
      self->sent_ += n;
      self->write_body();
    });
  }

  void finish() {
    answer_ = outgoing_answer{};
    scratch_.clear();
    scratch_.shrink_to_fit();
    if (buffer_.size() == 0) buffer_.shrink_to_fit();
    if (!keep_alive_) return close();
    read_head();
  }

  void remove_spool() {
    if (!spool_.empty()) ::unlink(spool_.c_str());
    spool_.clear();
  }

  void close() {
    beast::error_code ignored;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().close();
  }

  // A dropped connection as the network drops it: a reset, whatever the client has already
  // written into the socket. An orderly close would read as an empty answer once the whole body
  // sits in the socket's buffers, which happens on a busy machine.
  void reset() {
    beast::error_code ignored;
    lowest().socket().set_option(asio::socket_base::linger(true, 0), ignored);
    lowest().close();
  }

  std::shared_ptr<http_server::core> core_;
  Stream stream_;
  static constexpr std::size_t body_buffer = 1 << 18;
  static constexpr std::size_t form_piece = 1 << 20;
  beast::flat_buffer buffer_{body_buffer};
  std::optional<http::request_parser<http::empty_body>> head_;
  std::optional<http::request_parser<sink_body>> full_;
  std::string continue_line_;
  std::string head_text_;
  std::string spool_;
  outgoing_answer answer_;
  std::vector<char> scratch_;
  std::vector<char> piece_;                  // a form's body on its way to the sink
  std::optional<std::uint64_t> form_left_;  // bytes of such a body still to come
  std::uint64_t total_ = 0;
  std::uint64_t sent_ = 0;
  std::optional<std::uint64_t> cut_;
  bool keep_alive_ = true;
  bool head_only_ = false;
  bool paused_ = false;
};

}  // namespace

void http_server::core::accept() {
  acceptor->async_accept(asio::make_strand(*io), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == asio::error::operation_aborted || !self->acceptor->is_open()) return;
      return self->accept();
    }
    // Headers and body go out in separate writes; without TCP_NODELAY every answer on a kept-alive
    // connection would wait for the client's delayed acknowledgement.
    socket.set_option(tcp::no_delay(true), ec);
    if (self->tls) {
      std::make_shared<connection<beast::ssl_stream<beast::tcp_stream>>>(self, std::move(socket), *self->tls)->run();
    } else {
      std::make_shared<connection<beast::tcp_stream>>(self, std::move(socket))->run();
    }
    self->accept();
  });
}

http_server::http_server(server_settings settings, handler serve, pauser pause) : core_(std::make_shared<core>()) {
  core_->settings = std::move(settings);
  core_->serve = std::move(serve);
  core_->pause = std::move(pause);
}

http_server::~http_server() { stop(); }

int http_server::start() {
  core& c = *core_;
  c.stopping = false;
  if (!c.settings.tls.certificate.empty() && !c.settings.tls.private_key.empty()) {
    c.tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    c.tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3);
    try {
      c.tls->use_certificate_chain_file(c.settings.tls.certificate);
      c.tls->use_private_key_file(c.settings.tls.private_key, asio::ssl::context::pem);
    } catch (const std::exception&) {
      c.tls.reset();
      throw std::runtime_error("cloud emulator: unusable certificate or key");
    }
  }
  c.io = std::make_unique<asio::io_context>();
  c.pool = std::make_unique<asio::thread_pool>(static_cast<std::size_t>(std::max(4, c.settings.handler_threads)));
  c.acceptor = std::make_unique<tcp::acceptor>(*c.io);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  c.acceptor->open(endpoint.protocol());
  c.acceptor->set_option(asio::socket_base::reuse_address(true));
  c.acceptor->bind(endpoint);
  // The client opens up to 25 transfers at once; a short backlog would drop their SYNs.
  c.acceptor->listen(256);
  const int port = c.acceptor->local_endpoint().port();
  c.accept();
  for (int i = 0; i < std::max(1, c.settings.io_threads); ++i) c.io_threads.emplace_back([io = c.io.get()] { io->run(); });
  return port;
}

void http_server::stop() {
  core& c = *core_;
  if (!c.io) return;
  c.stopping = true;
  asio::post(*c.io, [acceptor = c.acceptor.get()] {
    beast::error_code ignored;
    acceptor->close(ignored);
  });
  // Handlers in progress end (their pauses are cut short by the emulator), then the connections
  // go with the I/O context.
  c.pool->join();
  c.io->stop();
  for (std::thread& t : c.io_threads) t.join();
  c.io_threads.clear();
  // Work queued for the pool after it was joined still holds connections; they go while the I/O
  // context they belong to exists.
  c.pool.reset();
  c.acceptor.reset();
  c.io.reset();
  c.tls.reset();
}

int http_server::connections() const { return core_->open_connections.load(); }

}  // namespace qm_testing::emulator_internal
