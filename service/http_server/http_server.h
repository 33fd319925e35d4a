// The embedded HTTP server: registers its URL, takes each request's head off the queue, asks the
// handler what body it admits, reads bodies on threads of their own and hands each request, with a
// fresh response, to the handler on the handler threads; and shuts down.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include <boost/thread/thread.hpp>

#include "platform/core/types.h"
#include "service/http_server/exceptions.h"
#include "service/http_server/http_request.h"
#include "service/http_server/http_response.h"

namespace http_server {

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
  // Bodies read at the same time: a client that sends its body slowly holds one reader, never the
  // handlers or the other readers.
  static constexpr std::size_t body_readers = 8;

  http_server() = default;
  virtual ~http_server() = default;
  http_server(const http_server&) = delete;
  http_server& operator=(const http_server&) = delete;

  // `thread_count` handler threads run the handler, each one request at a time; with any, one
  // receive thread and the body readers run beside them.
  void start(const std::string& url, int port, std::uint16_t thread_count,
             std::shared_ptr<http_request_handler> handler);
  // Must not be called from a handler: it waits for every thread.
  void terminate();
  // Takes heads off the queue and asks the handler what each may send.
  void receive_loop();

 private:
  struct admitted {
    std::shared_ptr<http_request_impl> request;
    std::shared_ptr<http_response_impl> response;
    body_limits limits;
    bool has_body = false;
  };

  void body_loop();
  void handler_loop();
  // Queues a request that is complete for a handler; false when the server is going away.
  bool hand_over(admitted&& request);

  std::list<std::shared_ptr<boost::thread>> threads_;
  std::uint16_t thread_count_ = 0;
  HANDLE request_queue_ = nullptr;
  std::string server_url_;
  std::shared_ptr<http_request_handler> handler_;

  std::mutex lock_;
  std::condition_variable changed_;
  // Set before the queue closes, so that no thread takes further work.
  bool terminating_ = false;
  std::deque<admitted> bodies_;  // waiting for a body reader
  std::deque<admitted> ready_;   // waiting for a handler thread
  // Requests in ready_ that hold a body: readers wait while as many as there are readers wait
  // there, so bodies on disk stay bounded when the handler is slower than the clients.
  std::size_t ready_bodies_ = 0;
};

}  // namespace http_server
