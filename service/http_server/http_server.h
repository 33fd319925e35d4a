// The embedded HTTP server: registers its URL, runs receive threads that hand each request, with a
// fresh response, to one handler, and shuts down.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <boost/thread/thread.hpp>

#include "platform/core/types.h"
#include "service/http_server/exceptions.h"
#include "service/http_server/http_request.h"
#include "service/http_server/http_response.h"

namespace http_server {

// What a request may send after its head; the defaults take anything. A request over a limit is
// answered 413 and reaches no handler; a max_body of 0 reads no body (the handler sees no form).
struct body_limits {
  std::uint64_t max_body = UINT64_MAX;
  std::size_t max_arguments = SIZE_MAX;  // query and form arguments together
  std::size_t max_field = SIZE_MAX;      // bytes of one argument's name or value, or of a plain form field
  std::size_t max_parts = SIZE_MAX;
  std::size_t max_part_header = SIZE_MAX;
  bool accept_files = true;
};

class http_request_handler {
 public:
  virtual ~http_request_handler() = default;
  virtual void handle(std::shared_ptr<http_request> request, std::shared_ptr<http_response> response) = 0;
  // Asked with the head alone (path, query, headers), before any body is read; runs on a receive
  // thread, also while handle runs for another request.
  virtual body_limits admit(http_request& /*head*/) { return {}; }
};

// "scheme://host:port/path" from an address and a port: the port argument always wins, a port and
// a query in the address are dropped; an address that is no http(s) URL gives "://:" + port.
std::string make_server_url(const std::string& address, int port);

class http_server {
 public:
  http_server() = default;
  virtual ~http_server() = default;
  http_server(const http_server&) = delete;
  http_server& operator=(const http_server&) = delete;

  void start(const std::string& url, int port, std::uint16_t thread_count,
             std::shared_ptr<http_request_handler> handler);
  // Must not be called from a handler: it waits for every receive thread.
  void terminate();
  void receive_loop();

 private:
  std::list<std::shared_ptr<boost::thread>> threads_;
  std::uint16_t thread_count_ = 0;
  HANDLE request_queue_ = nullptr;
  std::string server_url_;
  std::shared_ptr<http_request_handler> handler_;
  // Set before the queue closes, so a thread that was inside a handler then ends instead of
  // receiving on a closed queue for ever.
  std::atomic<bool> terminating_{false};
};

}  // namespace http_server
