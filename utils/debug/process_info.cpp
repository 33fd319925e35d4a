// The owner SID of a process through its token.
#include "utils/debug/process_info.h"

#include <vector>

#include "platform/windows.h"
#include "utils/exceptions.h"
#include "utils/text_conversion.h"

namespace utils::debug {

process_info::process_info() : m_process_id(::GetCurrentProcessId()) {}

process_info::~process_info() = default;

module_info::~module_info() = default;

module_version_info::~module_version_info() = default;

std::string process_info::get_owner_sid() const {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, m_process_id);
  if (!process) throw_windows_error(::GetLastError(), "Open process");
  HANDLE token = nullptr;
  // Handles are closed on every path, the buffer freed by its vector.
  struct closer {
    HANDLE& process;
    HANDLE& token;
    ~closer() {
      if (token) ::CloseHandle(token);
      ::CloseHandle(process);
    }
  } close_both{process, token};

  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) {
    token = nullptr;
    throw_windows_error(::GetLastError(), "Open process token");
  }
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenUser, nullptr, 0, &size)) {
    DWORD error = ::GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) throw_windows_error(error, "Get size of token information structure");
  } else {
    size = 0;
  }
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token, TokenUser, size ? buffer.data() : nullptr, size, &size))
    throw_windows_error(::GetLastError(), "Get token information");
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    throw_windows_error(::GetLastError(), "Get user sid string");
  std::string result = wstring_to_utf8(text);
  ::LocalFree(text);
  return result;
}

}  // namespace utils::debug
