// Process, module and version-resource information through the process-status, Toolhelp and
// version functions.
#include "utils/debug/process_info.h"

#include <vector>

#include "platform/core/case_fold.h"
#include "platform/windows.h"
#include "utils/exceptions.h"
#include "utils/text_conversion.h"

namespace utils::debug {

namespace {

// Closes a handle on every path (the pseudo handle of this process needs no closing).
struct handle_closer {
  HANDLE handle;
  ~handle_closer() {
    // Both failure values are skipped because the calls used here differ: OpenProcess fails with
    // null, CreateToolhelp32Snapshot with INVALID_HANDLE_VALUE.
    if (handle && handle != INVALID_HANDLE_VALUE && handle != ::GetCurrentProcess()) ::CloseHandle(handle);
  }
};

// Thrown by get_executable_module when no drive letter matches the image's device path.
constexpr DWORD k_path_not_found = 0x80070003;
constexpr DWORD k_version_signature = 0xFEEF04BD;

}  // namespace

// --- module_info ---

module_info::module_info(const win::path& path, HMODULE handle) : m_path(path), m_handle(handle) {}

module_info::module_info(const win::path& path) : m_path(path) {
  // GetModuleHandleW takes no reference, so a module already loaded in this process is borrowed
  // and must not be freed by release.
  m_handle = ::GetModuleHandleW(path.c_str());
  if (!m_handle) {
    // Mapped as data, the file runs no code and its imports are not resolved. This handle is
    // owned, which m_loaded_as_data records; if the load fails too, the handle stays null and
    // nothing is thrown.
    m_handle = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    m_loaded_as_data = m_handle != nullptr;
  }
}

module_info::~module_info() { release(); }

module_info::module_info(module_info&& other) noexcept
    : m_loaded_as_data(other.m_loaded_as_data), m_path(std::move(other.m_path)), m_handle(other.m_handle) {
  // The source gives up its handle, otherwise both destructors would free the same library.
  other.m_loaded_as_data = false;
  other.m_handle = nullptr;
}

module_info& module_info::operator=(module_info&& other) noexcept {
  // Without this test a self-move would release the very handle it is meant to keep.
  if (this != &other) {
    release();
    m_loaded_as_data = other.m_loaded_as_data;
    m_path = std::move(other.m_path);
    m_handle = other.m_handle;
    other.m_loaded_as_data = false;
    other.m_handle = nullptr;
  }
  return *this;
}

void module_info::release() {
  // Only a handle from LoadLibraryExW is freed. Clearing both fields afterwards makes a repeated
  // call do nothing.
  if (m_loaded_as_data && m_handle) ::FreeLibrary(m_handle);
  m_loaded_as_data = false;
  m_handle = nullptr;
}

std::wstring module_info::get_file_name() const { return m_path.filename().wstring(); }

// --- module_version_info ---

module_version_info::module_version_info(const win::path& module_path) : m_path(module_path) { _init(); }

module_version_info::~module_version_info() = default;

// Loads the version resource and works out the prefix under which its strings are found. The
// members are set only after every query has succeeded; a failure leaves the constructor by
// exception.
void module_version_info::_init() {
  DWORD handle = 0;
  DWORD size = ::GetFileVersionInfoSizeW(m_path.c_str(), &handle);
  if (size == 0) throw_windows_error(::GetLastError(), "GetFileVersionInfoSizeW");
  auto data = std::make_shared<std::vector<BYTE>>(size);
  if (!::GetFileVersionInfoW(m_path.c_str(), handle, size, data->data()))
    throw_windows_error(::GetLastError(), "GetFileVersionInfoW");
  LPVOID translations = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(data->data(), L"\\VarFileInfo\\Translation", &translations, &length))
    throw utils_exception("Can't get module version info");
  // One translation entry is two 16-bit words, language and code page, hence 4 bytes. Only the
  // first entry is used, even if the file has several.
  if (length < 4) throw utils_exception("Can't get module version info:");
  const auto* words = static_cast<const WORD*>(translations);
  wchar_t prefix[64];
  // Words 0x0409 and 0x04B0 give "\StringFileInfo\040904B0\", to which _query_file_info_value
  // appends the name of the value.
  std::swprintf(prefix, 64, L"\\StringFileInfo\\%04X%04X\\", words[0], words[1]);
  m_prefix = prefix;
  m_data = std::move(data);
}

// The returned pointer points into the block held by m_data, so it is valid only as long as that
// block lives.
const VS_FIXEDFILEINFO* module_version_info::_query_fixed_file_info() const {
  if (!m_data) throw utils_exception("Module version info: Unexpected call");
  LPVOID fixed = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(m_data->data(), L"\\", &fixed, &length) || !fixed || length < sizeof(VS_FIXEDFILEINFO))
    throw utils_exception("Can't get fixed file info");
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  if (info->dwSignature != k_version_signature) throw utils_exception("Fixed file info: wrong signature");
  return info;
}

module_version_info::file_version module_version_info::get_file_version() const {
  const VS_FIXEDFILEINFO* info = nullptr;
  // Every failure of the query is replaced by one general text, so callers of get_file_version do
  // not see which check failed.
  try {
    info = _query_fixed_file_info();
  } catch (const utils_exception&) {
    throw utils_exception("Can't get module version info:");
  }
  // Each 32-bit half packs two 16-bit numbers, the higher part first: MS 0x000A0002 and LS
  // 0x00010005 give 10, 2, 1, 5.
  return {info->dwFileVersionMS >> 16, info->dwFileVersionMS & 0xFFFF, info->dwFileVersionLS >> 16,
          info->dwFileVersionLS & 0xFFFF};
}

std::string module_version_info::_query_file_info_value(const std::string& name) const {
  if (!m_data) throw utils_exception("Module version info: Unexpected call");
  std::wstring sub_block = m_prefix + utf8_to_wstring(name);
  LPVOID value = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(m_data->data(), sub_block.c_str(), &value, &length) || !value || length == 0)
    throw utils_exception("Can't get module version info:");
  std::wstring text(static_cast<const wchar_t*>(value));
  // A value that is present but holds only its terminator is treated like a missing one.
  if (text.empty()) throw utils_exception("Can't get module version info:");
  return wstring_to_utf8(text);
}

// --- process_info ---

process_info::process_info() : m_process_id(::GetCurrentProcessId()) {}

process_info::process_info(DWORD process_id) : m_process_id(process_id) {}

process_info::~process_info() = default;

std::string process_info::get_owner_sid() const {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, m_process_id);
  if (!process) throw_windows_error(::GetLastError(), "Open process");
  HANDLE token = nullptr;
  // Handles are closed on every path, the buffer freed by its vector.
  struct closer {
    // References, not copies: the token is still null when close_both is built, and the destructor
    // must see the value that OpenProcessToken stores later.
    HANDLE& process;
    HANDLE& token;
    ~closer() {
      if (token) ::CloseHandle(token);
      ::CloseHandle(process);
    }
  } close_both{process, token};

  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) {
    // Keeps the closer from closing a token that was never opened.
    token = nullptr;
    throw_windows_error(::GetLastError(), "Open process token");
  }
  DWORD size = 0;
  // The first call passes no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER,
  // leaving the needed size in size; any other error is thrown.
  if (!::GetTokenInformation(token, TokenUser, nullptr, 0, &size)) {
    DWORD error = ::GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) throw_windows_error(error, "Get size of token information structure");
  } else {
    size = 0;
  }
  // The TOKEN_USER structure and the SID it points to both lie in this buffer, so it must outlive
  // the conversion to text.
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token, TokenUser, size ? buffer.data() : nullptr, size, &size))
    throw_windows_error(::GetLastError(), "Get token information");
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    throw_windows_error(::GetLastError(), "Get user sid string");
  // The text is copied before LocalFree gives back the string that the system allocated.
  std::string result = wstring_to_utf8(text);
  ::LocalFree(text);
  return result;
}

module_info process_info::get_executable_module() const {
  // The current process can ask for its own path in drive form directly; another process yields a
  // device path that has to be translated below.
  if (m_process_id == ::GetCurrentProcessId()) {
    wchar_t path[512];
    DWORD n = ::GetModuleFileNameW(nullptr, path, 512);
    // A return equal to the buffer size means the path was cut off, so 512 is reported as
    // ERROR_INSUFFICIENT_BUFFER, while 0 takes the system's last error.
    if (n == 0 || n >= 512) throw_windows_error(n ? ERROR_INSUFFICIENT_BUFFER : ::GetLastError(), "GetModuleFileNameW");
    return module_info(win::path(std::wstring(path, n)));
  }
  HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, m_process_id);
  if (!process) throw_windows_error(::GetLastError(), "OpenProcess");
  handle_closer close_process{process};
  wchar_t image[1024];
  DWORD n = ::GetProcessImageFileNameW(process, image, 1024);
  if (n == 0) throw_windows_error(::GetLastError(), "GetProcessImageFileNameW");
  std::wstring image_path(image, n);
  // Tries each drive letter until its device name starts the image path. If C: stands for
  // "\Device\HarddiskVolume3", then "\Device\HarddiskVolume3\a\b.exe" becomes "C:\a\b.exe".
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    const wchar_t drive[3] = {letter, L':', L'\0'};
    wchar_t device[1024];
    if (!::QueryDosDeviceW(drive, device, 1024)) continue;
    // QueryDosDeviceW may return several strings one after another; this takes the first, the
    // current mapping.
    std::wstring name(device);
    // The device must end where a path element ends: "\Device\HarddiskVolume1" is no start of
    // "\Device\HarddiskVolume12\...".
    if (name.empty() || image_path.size() < name.size() ||
        !win::equal_ignoring_case(std::wstring_view(image_path).substr(0, name.size()), name) ||
        (image_path.size() > name.size() && image_path[name.size()] != L'\\'))
      continue;
    return module_info(win::path(std::wstring(drive) + image_path.substr(name.size())));
  }
  throw_windows_error(k_path_not_found, "Convert device path to drive path");
}

void process_info::get_modules_list(std::vector<module_info>& modules) const {
  // TH32CS_SNAPMODULE32 adds the 32-bit modules of a process when the caller is 64-bit.
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, m_process_id);
  if (snapshot == INVALID_HANDLE_VALUE) throw_windows_error(::GetLastError(), "CreateToolhelp32Snapshot");
  handle_closer close_snapshot{snapshot};
  MODULEENTRY32W entry{};
  // Module32FirstW fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof(entry);
  if (!::Module32FirstW(snapshot, &entry)) throw_windows_error(::GetLastError(), "Module32FirstW");
  do {
    // Appends to what the caller's vector already holds. The handles are borrowed from the
    // snapshot, so module_info will not free them.
    modules.emplace_back(win::path(entry.szExePath), entry.hModule);
  } while (::Module32NextW(snapshot, &entry));
}

void process_info::get_threads_list(std::vector<thread_info>& threads) const {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, m_process_id);
  if (snapshot == INVALID_HANDLE_VALUE) throw_windows_error(::GetLastError(), "CreateToolhelp32Snapshot");
  handle_closer close_snapshot{snapshot};
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  if (!::Thread32First(snapshot, &entry)) throw_windows_error(::GetLastError(), "Thread32First");
  do {
    // A thread snapshot covers the whole system whatever process identifier is passed, so the
    // threads of other processes are filtered out here.
    if (entry.th32OwnerProcessID == m_process_id) threads.push_back({entry.th32ThreadID});
  } while (::Thread32Next(snapshot, &entry));
}

process_platform_type process_info::get_platform_type() const {
  using is_wow64_function = BOOL (*)(HANDLE, BOOL*);
  HMODULE kernel = ::LoadLibraryW(L"kernel32.dll");
  is_wow64_function is_wow64 =
      kernel ? reinterpret_cast<is_wow64_function>(::GetProcAddress(kernel, "IsWow64Process")) : nullptr;
  // Only gives back the reference taken above; kernel32.dll stays loaded in a running process, so
  // the function pointer can still be called.
  if (kernel) ::FreeLibrary(kernel);
  if (is_wow64) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, m_process_id);
    if (!process) throw_windows_error(::GetLastError(), "OpenProcess");
    handle_closer close_process{process};
    BOOL wow64 = FALSE;
    if (!is_wow64(process, &wow64)) throw_windows_error(::GetLastError(), "IsWow64Process");
    // Must be decided first, because the architecture read below describes the system and says
    // nothing about the target process.
    if (wow64) return platform_wow64;
  }
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  switch (info.u.s.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_INTEL: return platform_x86;
    case PROCESSOR_ARCHITECTURE_AMD64: return platform_amd64;
    case PROCESSOR_ARCHITECTURE_IA64: return platform_ia64;
    default: return platform_unknown;
  }
}

std::int64_t process_info::get_process_uptime() const {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, m_process_id);
  if (!process) throw_windows_error(::GetLastError(), "OpenProcess");
  handle_closer close_process{process};
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) throw_windows_error(::GetLastError(), "GetProcessTimes");
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  auto ticks = [](const FILETIME& t) { return (static_cast<std::int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  // FILETIME counts units of 100 nanoseconds, 10000000 to the second. The division drops
  // fractions: a difference of 25000000 gives 2 seconds.
  return (ticks(now) - ticks(created)) / 10000000;
}

}  // namespace utils::debug
