// Test support for the HTTP server library: a started server on a free loopback port whose
// handler each test sets, and the reading of body streams.
#pragma once

#include "client/vfs/local/tests/local_test_support.h"
#include "platform/tests/http_test_client.h"
#include "service/http_server/http_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qm_test {

// What a request gets from a handler that leaves its response alone.
inline const std::string empty_ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
// What the server answers, closing the connection, to a request that reaches no handler because
// what follows its head is malformed, or beyond its limits.
inline const std::string bad_request = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
inline const std::string too_large =
    "HTTP/1.1 413 Content Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// The names in the temporary folder where request bodies and uploads are kept.
inline std::vector<std::string> temp_files() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(local_test::private_root() + "/tmp"))
    names.push_back(entry.path().filename().string());
  return names;
}

using handler_function = std::function<void(std::shared_ptr<http_server::http_request>,
                                            std::shared_ptr<http_server::http_response>)>;

using admit_function = std::function<http_server::body_limits(http_server::http_request&)>;

class function_handler : public http_server::http_request_handler {
 public:
  explicit function_handler(handler_function f, admit_function admit = nullptr)
      : f_(std::move(f)), admit_(std::move(admit)) {}
  void handle(std::shared_ptr<http_server::http_request> request,
              std::shared_ptr<http_server::http_response> response) override {
    f_(std::move(request), std::move(response));
  }
  http_server::body_limits admit(http_server::http_request& head) override {
    return admit_ ? admit_(head) : http_server::body_limits();
  }

 private:
  handler_function f_;
  admit_function admit_;
};

// A started server on "http://<host>:<free port>/sync" whose handler the test sets per request.
class HttpServer : public ::testing::Test {
 protected:
  void SetUp() override { start_server("http://127.0.0.1/sync"); }
  void TearDown() override {
    if (server_) server_->terminate();
  }

  void start_server(const std::string& address, std::uint16_t threads = 1) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      port_ = qm_test::unused_port();
      server_ = std::make_unique<http_server::http_server>();
      try {
        server_->start(address, port_, threads,
                       std::make_shared<function_handler>(
                           [this](auto request, auto response) {
                             handler_function f;
                             {
                               std::lock_guard guard(lock_);
                               f = handler_;
                               ++handled_;
                             }
                             if (f) f(std::move(request), std::move(response));
                           },
                           [this](http_server::http_request& head) {
                             admit_function f;
                             {
                               std::lock_guard guard(lock_);
                               f = admit_;
                             }
                             return f ? f(head) : http_server::body_limits();
                           }));
        return;
      } catch (const std::exception& e) {
        server_.reset();
        if (std::string(e.what()).find("being used by another process") == std::string::npos) {
          FAIL() << e.what();
        }
      }
    }
    FAIL() << "no free port";
  }
  void on_request(handler_function f) {
    std::lock_guard guard(lock_);
    handler_ = std::move(f);
  }
  // What the server asks before it reads a body, on its receive thread.
  void on_admit(admit_function f) {
    std::lock_guard guard(lock_);
    admit_ = std::move(f);
  }
  int handled() {
    std::lock_guard guard(lock_);
    return handled_;
  }
  std::string get(const std::string& target, const std::string& headers = "") {
    return qm_test::exchange(port_, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
  }
  // A POST of `body` as a multipart form with the boundary B.
  static std::string multipart_request(const std::string& target, const std::string& body,
                                       const std::string& type = "multipart/form-data; boundary=B") {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  std::mutex lock_;
  handler_function handler_;
  admit_function admit_;
  int handled_ = 0;
  unsigned short port_ = 0;
  std::unique_ptr<http_server::http_server> server_;
};


// The whole body stream as text.
inline std::string read_all(const std::shared_ptr<http_server::http_istream>& stream) {
  std::string text;
  char buffer[5];
  std::uint32_t got;
  while ((got = stream->read(buffer, sizeof(buffer))) > 0) text.append(buffer, got);
  return text;
}

}  // namespace qm_test
