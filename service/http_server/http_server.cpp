// The server's start, its receive, body and handler threads, the answers to requests that reach no
// handler, and shutdown over the HTTP Server API.
#include "service/http_server/http_server.h"

#include <boost/format.hpp>

#include <stdexcept>

#include "platform/windows.h"
#include "utils/exceptions.h"
#include "utils/text_conversion.h"

namespace http_server {

std::string make_server_url(const std::string& address, int port) {
  std::string protocol, host, path, query;
  int ignored_port = 0;
  utils::parse_url(address, protocol, host, ignored_port, path, query);
  return (boost::format("%1%://%2%:%3%%4%") % protocol % host % port % path).str();
}

namespace {

// Answers a request that reaches no handler with its status and closes the connection; the
// request's body and uploads go before the answer does.
void refuse(std::shared_ptr<http_request_impl>& request, std::shared_ptr<http_response_impl>& response, int status,
            const char* reason) {
  request.reset();
  if (!response) return;
  response->set_status(status, reason);
  response->set_header("Connection", "close");
  response.reset();
}

// Reads what follows a request's head within its limits; a request that cannot be received
// whole is refused: over a limit 413, failing on this side 500, anything else the client sent 400.
bool receive_content(std::shared_ptr<http_request_impl>& request, std::shared_ptr<http_response_impl>& response,
                     const body_limits& limits) {
  try {
    request->receive_content(limits);
    return true;
  } catch (const limit_exceeded_exception&) {
    refuse(request, response, 413, "Content Too Large");
  } catch (const utils::utils_exception&) {
    refuse(request, response, 500, "Internal Server Error");
  } catch (const std::exception&) {
    refuse(request, response, 400, "Bad Request");
  }
  return false;
}

}  // namespace

void http_server::start(const std::string& url, int port, std::uint16_t thread_count,
                        std::shared_ptr<http_request_handler> handler) {
  thread_count_ = thread_count;
  handler_ = std::move(handler);
  if (!handler_) throw std::runtime_error("Request handler can not be NULL");
  {
    std::lock_guard guard(lock_);
    terminating_ = false;
  }

  ULONG result = HttpInitialize(HTTPAPI_VERSION_1, HTTP_INITIALIZE_SERVER, nullptr);
  if (result != NO_ERROR) throw system_error_exception("Can't initialize HTTP server", result);
  result = HttpCreateHttpHandle(&request_queue_, 0);
  if (result != NO_ERROR) throw system_error_exception("Can't create HTTP handle", result);
  server_url_ = make_server_url(url, port);
  result = HttpAddUrl(request_queue_, utils::utf8_to_wstring(server_url_).c_str(), nullptr);
  if (result != NO_ERROR) throw system_error_exception("Can't register URL", result);

  if (thread_count_ == 0) return;
  for (std::uint16_t i = 0; i < thread_count_; ++i)
    threads_.push_back(std::make_shared<boost::thread>([this] { handler_loop(); }));
  for (std::size_t i = 0; i < body_readers; ++i)
    threads_.push_back(std::make_shared<boost::thread>([this] { body_loop(); }));
  threads_.push_back(std::make_shared<boost::thread>([this] { receive_loop(); }));
}

void http_server::receive_loop() {
  while (true) {
    {
      // After the queue has closed, receives fail with another code than the one that ends
      // this loop.
      std::lock_guard guard(lock_);
      if (terminating_) return;
    }
    admitted next;
    next.request = std::make_shared<http_request_impl>(request_queue_, server_url_);
    try {
      next.request->receive_head();
    } catch (const operation_aborted_exception&) {
      return;
    } catch (const std::exception&) {
      // A head that came but could not be taken apart is answered; without an id there is no one
      // to answer.
      if (next.request->get_request_id() != HTTP_NULL_ID)
        next.response = std::make_shared<http_response_impl>(request_queue_, next.request->get_request_id());
      refuse(next.request, next.response, 400, "Bad Request");
      continue;
    }
    next.response = std::make_shared<http_response_impl>(request_queue_, next.request->get_request_id());
    try {
      next.limits = handler_->admit(*next.request);
    } catch (const std::exception&) {
      refuse(next.request, next.response, 500, "Internal Server Error");
      continue;
    }
    next.has_body = next.request->get_method() == http_request::method_post && next.limits.max_body > 0;
    if (next.has_body) {
      std::lock_guard guard(lock_);
      if (terminating_) return;
      bodies_.push_back(std::move(next));
      changed_.notify_all();
      continue;
    }
    // Nothing to wait for: the limits on what the head carries are checked here.
    if (!receive_content(next.request, next.response, next.limits)) continue;
    if (!hand_over(std::move(next))) return;
  }
}

void http_server::body_loop() {
  while (true) {
    admitted next;
    {
      std::unique_lock guard(lock_);
      changed_.wait(guard, [this] { return terminating_ || (!bodies_.empty() && ready_bodies_ < body_readers); });
      if (terminating_) return;
      next = std::move(bodies_.front());
      bodies_.pop_front();
    }
    if (!receive_content(next.request, next.response, next.limits)) continue;
    if (!hand_over(std::move(next))) return;
  }
}

bool http_server::hand_over(admitted&& request) {
  {
    std::lock_guard guard(lock_);
    if (!terminating_) {
      if (request.has_body) ++ready_bodies_;
      ready_.push_back(std::move(request));
      changed_.notify_all();
      return true;
    }
  }
  // Dropped outside the lock: the response still tries to go out.
  admitted dropped = std::move(request);
  return false;
}

void http_server::handler_loop() {
  while (true) {
    admitted next;
    {
      std::unique_lock guard(lock_);
      changed_.wait(guard, [this] { return terminating_ || !ready_.empty(); });
      if (terminating_) return;
      next = std::move(ready_.front());
      ready_.pop_front();
      if (next.has_body) {
        --ready_bodies_;
        changed_.notify_all();
      }
    }
    try {
      handler_->handle(next.request, next.response);
    } catch (const std::exception&) {
      // One failed request; its response still goes out, and the next one is served.
    }
    // The body and uploads go first, so none is left once the client has its answer; the response
    // is completed when the last reference to it goes, here unless the handler kept it.
    next.request.reset();
    next.response.reset();
  }
}

void http_server::terminate() {
  ULONG result = HttpRemoveUrl(request_queue_, utils::utf8_to_wstring(server_url_).c_str());
  if (result != NO_ERROR && result != ERROR_FILE_NOT_FOUND)
    throw system_error_exception("Can't unregister URL", result);
  {
    std::lock_guard guard(lock_);
    terminating_ = true;
  }
  changed_.notify_all();
  CloseHandle(request_queue_);
  result = HttpTerminate(HTTP_INITIALIZE_SERVER, nullptr);
  if (result != NO_ERROR) throw system_error_exception("Can't terminate HTTP server", result);
  for (auto& thread : threads_) thread->join();
  threads_.clear();
  // Requests that no thread took: their connections went with the queue.
  bodies_.clear();
  ready_.clear();
  ready_bodies_ = 0;
  handler_.reset();
}

}  // namespace http_server
