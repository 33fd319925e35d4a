// The server's start, receive threads and shutdown over the HTTP Server API.
#include "service/http_server/http_server.h"

#include <boost/format.hpp>

#include <stdexcept>

#include "platform/windows.h"
#include "utils/text_conversion.h"

namespace http_server {

std::string make_server_url(const std::string& address, int port) {
  std::string protocol, host, path, query;
  int ignored_port = 0;
  utils::parse_url(address, protocol, host, ignored_port, path, query);
  return (boost::format("%1%://%2%:%3%%4%") % protocol % host % port % path).str();
}

void http_server::start(const std::string& url, int port, std::uint16_t thread_count,
                        std::shared_ptr<http_request_handler> handler) {
  thread_count_ = thread_count;
  handler_ = std::move(handler);
  if (!handler_) throw std::runtime_error("Request handler can not be NULL");
  terminating_ = false;

  ULONG result = HttpInitialize(HTTPAPI_VERSION_1, HTTP_INITIALIZE_SERVER, nullptr);
  if (result != NO_ERROR) throw system_error_exception("Can't initialize HTTP server", result);
  result = HttpCreateHttpHandle(&request_queue_, 0);
  if (result != NO_ERROR) throw system_error_exception("Can't create HTTP handle", result);
  server_url_ = make_server_url(url, port);
  result = HttpAddUrl(request_queue_, utils::utf8_to_wstring(server_url_).c_str(), nullptr);
  if (result != NO_ERROR) throw system_error_exception("Can't register URL", result);

  for (std::uint16_t i = 0; i < thread_count_; ++i)
    threads_.push_back(std::make_shared<boost::thread>([this] { receive_loop(); }));
}

void http_server::receive_loop() {
  while (!terminating_) {
    try {
      auto request = std::make_shared<http_request_impl>(request_queue_, server_url_);
      request->receive();
      auto response = std::make_shared<http_response_impl>(request_queue_, request->get_request_id());
      handler_->handle(request, response);
    } catch (const operation_aborted_exception&) {
      return;
    } catch (const std::exception&) {
      // One failed request; the next one is served.
    }
  }
}

void http_server::terminate() {
  ULONG result = HttpRemoveUrl(request_queue_, utils::utf8_to_wstring(server_url_).c_str());
  if (result != NO_ERROR && result != ERROR_FILE_NOT_FOUND)
    throw system_error_exception("Can't unregister URL", result);
  terminating_ = true;
  CloseHandle(request_queue_);
  result = HttpTerminate(HTTP_INITIALIZE_SERVER, nullptr);
  if (result != NO_ERROR) throw system_error_exception("Can't terminate HTTP server", result);
  for (auto& thread : threads_) thread->join();
  threads_.clear();
  handler_.reset();
}

}  // namespace http_server
