// The text of the library's system errors.
#include "service/http_server/exceptions.h"

#include <cstdio>

#include "platform/windows.h"
#include "utils/text_conversion.h"

namespace http_server {

// Turns a Windows error code into readable text and builds the library's system error from it. The
// whole text is composed before the base class is constructed, so what() only returns a stored
// string.
system_error_exception::system_error_exception(const std::string& message, DWORD code)
    : exception(format_error_message(message, code)) {}

std::string format_error_message(const std::string& message, DWORD code) {
  if (code == 0) return message;
  WCHAR buffer[1024] = {};
  // IGNORE_INSERTS is needed because no arguments are passed: a system text holding %1 comes back
  // with it unreplaced.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                LANG_USER_DEFAULT, buffer, sizeof(buffer) / sizeof(buffer[0]), nullptr);
  std::string description;
  if (length) {
    description = utils::wstring_to_utf8(std::wstring(buffer, length));
  } else {
    char unknown[256];
    std::snprintf(unknown, sizeof(unknown), "Unknown error %08X", static_cast<unsigned>(code));
    description = unknown;
  }
  return message + "\nError: " + description;
}

}  // namespace http_server
