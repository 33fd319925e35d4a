// Responses of the HTTP server: status, headers, a body written in pieces, completion on release;
// and the content types of file extensions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/core/types.h"

namespace http_server {

class http_response {
 public:
  virtual ~http_response() = default;
  virtual void set_status(int code, const std::string& reason) = 0;
  // The first value given for a name is the one sent, but every "Set-Cookie" goes out, each on
  // its own line; headers set after start_writing are not sent.
  virtual void set_header(const std::string& name, const std::string& value) = 0;
  // Sends the status line and headers: with `length_mode` the body length goes in Content-Length,
  // otherwise the body is chunked and the caller frames the chunks.
  virtual void start_writing(int length_mode, std::uint64_t length) = 0;
  virtual unsigned long write_chunk(const void* data, std::uint32_t size) = 0;
  // Ends the body and closes the connection.
  virtual void end_writing() = 0;
};

class http_response_impl : public http_response {
 public:
  http_response_impl(HANDLE queue, std::uint64_t request_id);
  // Completes what the handler left: ends a started body, or sends the status and headers with an
  // empty body. Failures are swallowed.
  ~http_response_impl() override;

  void set_status(int code, const std::string& reason) override;
  void set_header(const std::string& name, const std::string& value) override;
  void start_writing(int length_mode, std::uint64_t length) override;
  unsigned long write_chunk(const void* data, std::uint32_t size) override;
  void end_writing() override;

 private:
  HANDLE queue_;
  std::uint64_t request_id_;
  int status_ = 200;
  std::string reason_ = "OK";
  int length_mode_ = 1;
  int writing_state_ = 0;  // 0 not started, 1 started, 2 completed
  std::map<std::string, std::string> headers_;
  std::vector<std::string> more_cookies_;
};

// The response header identifier of a name (exact case), or -1 for a name sent as another header.
int known_response_header_id(const std::string& name);

// Content type of a file extension, with or without its leading dots, in any case;
// "application/octet-stream" for extensions not in the table.
std::string mime_type_by_extension(const std::string& extension);

}  // namespace http_server
