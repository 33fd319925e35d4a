// The HTTP server library's exceptions and the text of a failed system call.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/core/types.h"

namespace http_server {

class exception : public std::exception {
 public:
  explicit exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A failed HTTP Server API or Windows call: the message and the system's description of the code.
class system_error_exception : public exception {
 public:
  system_error_exception(const std::string& message, DWORD code);
};

class item_not_found_exception : public exception {
 public:
  using exception::exception;
};

// A request sends more than the limits admitted for it allow: a longer body, more arguments or
// parts, a longer field or part header, or a file where none is taken.
class limit_exceeded_exception : public exception {
 public:
  using exception::exception;
};

// The request queue was closed: the server is going away.
class operation_aborted_exception : public exception {
 public:
  operation_aborted_exception() : exception("Http server has been terminated") {}
};

// The message alone for code 0; otherwise message, "\nError: " and the system's text of the code
// (its line end kept), or "Unknown error %08X" when the system has none.
std::string format_error_message(const std::string& message, DWORD code);

}  // namespace http_server
