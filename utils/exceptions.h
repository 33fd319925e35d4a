// The utils exception family and the mapping of Win32 error codes onto it.
#pragma once

#include "platform/core/types.h"

#include <exception>
#include <string>

namespace utils {

// Base of the family: holds one narrow message, returned by what().
class utils_exception : public std::exception {
 public:
  explicit utils_exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Each class stores its default text when constructed with an empty message.
class item_not_found_exception : public utils_exception {
 public:
  explicit item_not_found_exception(const std::string& message = std::string());
};

class item_already_exists_exception : public utils_exception {
 public:
  explicit item_already_exists_exception(const std::string& message = std::string());
};

class item_locked_exception : public utils_exception {
 public:
  explicit item_locked_exception(const std::string& message = std::string());
};

class access_denied_exception : public utils_exception {
 public:
  explicit access_denied_exception(const std::string& message = std::string());
};

class disk_full_exception : public utils_exception {
 public:
  explicit disk_full_exception(const std::string& message = std::string());
};

class cloud_file_provider_not_running_exception : public utils_exception {
 public:
  explicit cloud_file_provider_not_running_exception(const std::string& message = std::string());
};

class device_not_found_exception : public utils_exception {
 public:
  explicit device_not_found_exception(const std::string& message = std::string());
};

// Every other failure. From a message: the message followed by ": call returned error". From a
// Win32 code: the system's description of the code (FormatMessageW, its "\r\n" kept), or
// "Unknown error %08X" when the system has none.
class system_error_exception : public utils_exception {
 public:
  explicit system_error_exception(const std::string& message);
  explicit system_error_exception(DWORD code);
};

// Throws the class the code maps to, built from `message` and the kind's suffix; codes without a
// class throw system_error_exception built from the code alone.
[[noreturn]] void throw_windows_error(DWORD code, const std::string& message);

}  // namespace utils
