// Utility exceptions and the mapping of Win32 error codes onto them.
#include "utils/exceptions.h"

#include "platform/core/errors.h"
#include "platform/core/format_message.h"
#include "utils/text_conversion.h"

#include <cstdio>

namespace utils {
namespace {

// Turns Win32 error codes and caller texts into the utils exception family. A caller hands a
// failed call's code and a short prefix to throw_windows_error, whose switch picks a class and
// appends a fixed suffix, so what() reads "Copy file: Disk is full.". Classes with a default
// phrase pass their text through or_default, which steps in only for an empty message. Codes
// outside the switch become system_error_exception, whose text comes from system_description.
std::string or_default(const std::string& message, const char* fallback) {
  return message.empty() ? std::string(fallback) : message;
}

std::string system_description(DWORD code) {
  wchar_t buffer[1024] = {};
  // IGNORE_INSERTS leaves placeholders such as %1 as they are, since no arguments are passed to
  // fill them. A result of 0 means that no text was written, so the buffer is not used.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                LANG_USER_DEFAULT, buffer, 1024, nullptr);
  if (length != 0) return wstring_to_utf8(buffer);
  char text[255];
  // Eight hex digits padded with zeros: code 5 would read "Unknown error 00000005".
  std::snprintf(text, sizeof text, "Unknown error %08X", static_cast<unsigned>(code));
  return text;
}

}  // namespace

item_not_found_exception::item_not_found_exception(const std::string& message)
    : utils_exception(or_default(message, "item not found")) {}

item_already_exists_exception::item_already_exists_exception(const std::string& message)
    : utils_exception(or_default(message, "item already exists")) {}

item_locked_exception::item_locked_exception(const std::string& message)
    : utils_exception(or_default(message, "item locked")) {}

access_denied_exception::access_denied_exception(const std::string& message)
    : utils_exception(or_default(message, "access denied")) {}

disk_full_exception::disk_full_exception(const std::string& message)
    : utils_exception(or_default(message, "disk is full")) {}

cloud_file_provider_not_running_exception::cloud_file_provider_not_running_exception(const std::string& message)
    : utils_exception(or_default(message, "The cloud file provider is not running")) {}

device_not_found_exception::device_not_found_exception(const std::string& message)
    : utils_exception(or_default(message, "device not found")) {}

// There is no default phrase here: an empty message leaves just ": call returned error".
system_error_exception::system_error_exception(const std::string& message)
    : utils_exception(message + ": call returned error") {}

system_error_exception::system_error_exception(DWORD code) : utils_exception(system_description(code)) {}

// The code is a parameter, so callers must read GetLastError before another call can change it.
// The suffixes make the mapped messages non-empty, so the classes' default phrases do not appear
// on this route.
void throw_windows_error(DWORD code, const std::string& message) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_NOT_FOUND:
      throw item_not_found_exception(message + ": Local item not found.");
    case ERROR_PATH_NOT_FOUND:
      throw item_not_found_exception(message + ": Local path not found.");
    case ERROR_ACCESS_DENIED:
      throw access_denied_exception(message + ": Access to local item is denied. ");
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      throw item_locked_exception(message +
                                  ": Local item locked. The process cannot access the file because it is being "
                                  "used by another process.");
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      throw item_already_exists_exception(message + ": Local item already exists.");
    case ERROR_DISK_FULL:
      throw disk_full_exception(message + ": Disk is full.");
    case ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING:
      throw cloud_file_provider_not_running_exception(message + ": The cloud file provider is not running");
    default:
      throw system_error_exception(code);
  }
}

}  // namespace utils
