// Special folders from the XDG locations and the process, and module paths from the loader.
#include "platform/files/special_folders.h"

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/user_folders.h"
#include "platform/files/drives.h"
#include "platform/kernel/image_name.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <dlfcn.h>
#include <fstream>
#include <link.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Turns host locations into the Windows paths and module handles that Win32 callers expect. Folder
// calls pick a host path from the environment or the user-folder helpers, then convert it, failing
// when no Windows path exists for it. A module handle is the base address of a loaded object, so
// GetModuleFileNameW can lead it back to a file through the kernel's map list, while the program
// itself is read from /proc/self/exe. Module paths leave through hand_out_text, which holds the
// rules for cutting and last-error values.
void make_folders(const std::string& folder) {
  // mkdir makes one level at a time, so parents go first: "/a/b" makes "/a" at i = 2 and "/a/b" at
  // i = 4. Starting at 1 skips the root. A level that already exists just makes its mkdir fail,
  // and the loop goes on.
  for (std::size_t i = 1; i <= folder.size(); ++i)
    if (i == folder.size() || folder[i] == '/') ::mkdir(folder.substr(0, i).c_str(), 0700);
}

// The file mapped at an address of the process, from the kernel's map list.
std::string mapped_file_at(const void* address) {
  auto wanted = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx", &start, &end) != 2) continue;
    // The end of a range is the first address after it, so it belongs to the next mapping.
    if (wanted < start || wanted >= end) continue;
    auto slash = line.find('/');
    // Anonymous memory and entries such as [vdso] have no path.
    if (slash == std::string::npos) return {};
    std::string file = line.substr(slash);
    // The kernel adds this suffix once the mapped file is unlinked; it is no part of the name.
    const std::string deleted = " (deleted)";
    if (file.size() > deleted.size() && file.compare(file.size() - deleted.size(), deleted.size(), deleted) == 0)
      file.resize(file.size() - deleted.size());
    return file;
  }
  return {};
}

std::string program_file() {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  // readlink writes no terminator, so its count alone gives the length.
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

void* program_base() {
  auto modules = win::detail::loaded_modules();
  return modules.empty() ? nullptr : modules.front();
}

}  // namespace

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  const char* tmpdir = std::getenv("TMPDIR");
  // A relative TMPDIR is ignored, as its meaning would change with the current folder.
  std::string host = tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp";
  auto windows = win::try_from_host_path(host);
  if (!windows) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  std::wstring text = windows->native();
  if (text.back() != L'\\') text.push_back(L'\\');
  // The two results count differently: a text of 7 characters asks for 8, with room for the
  // terminator, but returns 7 once copied. A null buffer also just asks for the size.
  if (lpBuffer == nullptr || nBufferLength < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  std::wmemcpy(lpBuffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath) {
  (void)hwnd;
  (void)hToken;
  (void)dwFlags;
  if (pszPath == nullptr) return E_INVALIDARG;
  std::string host;
  bool create = (csidl & CSIDL_FLAG_CREATE) != 0;
  // Flags sit in the high byte and must go before the comparison: 0x801c selects 0x001c, with
  // creation noted above.
  switch (csidl & ~CSIDL_FLAG_MASK) {
    case CSIDL_PROFILE: host = win::home_folder(); break;
    case CSIDL_PERSONAL: host = win::home_folder() + "/Documents"; break;
    case CSIDL_MYMUSIC: host = win::home_folder() + "/Music"; break;
    case CSIDL_MYPICTURES: host = win::home_folder() + "/Pictures"; break;
    case CSIDL_MYVIDEO: host = win::home_folder() + "/Videos"; break;
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: host = win::desktop_folder(); break;
    case CSIDL_APPDATA: host = win::config_home_folder(); break;
    case CSIDL_LOCAL_APPDATA:
      host = win::data_home_folder();
      create = true;
      break;
    case CSIDL_COMMON_APPDATA: {
      const char* over = std::getenv("QUILLMERE_PROGRAM_DATA");
      host = over && over[0] == '/' ? over : "/var/lib/quillmere";
      break;
    }
    default:
      return E_INVALIDARG;
  }
  if (create) make_folders(host);
  auto windows = win::try_from_host_path(host);
  if (!windows) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  std::wstring text = windows->native();
  while (text.size() > 3 && text.back() == L'\\') text.pop_back();
  // The terminator needs a place too, so a text of exactly MAX_PATH characters is refused. The
  // loop above stops at three characters to keep the backslash of a drive root such as "C:\".
  if (text.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  std::wmemcpy(pszPath, text.c_str(), text.size() + 1);
  return S_OK;
}

BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
  if (phModule == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phModule = nullptr;
  if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    Dl_info info{};
    // With this flag lpModuleName is an address and is never read as text.
    if (lpModuleName == nullptr || ::dladdr(lpModuleName, &info) == 0 || info.dli_fbase == nullptr) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    *phModule = info.dli_fbase;
    return TRUE;
  }
  if (lpModuleName == nullptr) {
    *phModule = program_base();
    return *phModule ? TRUE : FALSE;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return FALSE;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  if (lpFilename == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The program can be named by null or by its own base, and both must give the same answer.
  const bool program = hModule == nullptr || hModule == program_base();
  std::string host = program ? program_file() : mapped_file_at(hModule);
  if (host.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // A program standing in for another answers that one's image name.
  if (const std::wstring image = program ? win::image_name() : std::wstring(); !image.empty()) {
    // An image name with a backslash is handed out as it stands. A bare one replaces only the file
    // name: "b.exe" for a program at "C:\x\a" gives "C:\x\b.exe".
    if (image.find(L'\\') != std::wstring::npos) return win::detail::hand_out_text(image, lpFilename, nSize);
    auto windows = win::try_from_host_path(host);
    if (!windows) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return 0;
    }
    return win::detail::hand_out_text((windows->parent_path() / image).native(), lpFilename, nSize);
  }
  return win::detail::hand_out_module_path(host, lpFilename, nSize);
}

namespace win::detail {

// dl_iterate_phdr takes a plain function pointer, so the lambda captures nothing and reaches the
// list through the data argument. Returning 0 keeps the walk going, also for skipped objects.
std::vector<HMODULE> loaded_modules() {
  std::vector<HMODULE> found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto& list = *static_cast<std::vector<HMODULE>*>(data);
        // The program comes first and has no name; objects without a file (the vDSO) are no modules.
        if (!list.empty() && (!info->dlpi_name || info->dlpi_name[0] != '/')) return 0;
        // A module's base is the lowest address of its loaded segments.
        ElfW(Addr) lowest = ~ElfW(Addr)(0);
        // dlpi_addr is only the offset added to the file's addresses. It is 0 for a program linked
        // at a fixed address, where the lowest segment, say 0x400000, supplies the whole base.
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest)
            lowest = info->dlpi_phdr[i].p_vaddr;
        list.push_back(reinterpret_cast<HMODULE>(info->dlpi_addr + lowest));
        return 0;
      },
      &found);
  return found;
}

DWORD hand_out_module_path(const std::string& host, LPWSTR lpFilename, DWORD nSize) {
  auto windows = win::try_from_host_path(host);
  if (!windows) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return hand_out_text(windows->native(), lpFilename, nSize);
}

DWORD hand_out_text(const std::wstring& text, LPWSTR lpFilename, DWORD nSize) {
  // Must come before the cut below, where nSize - 1 would wrap around for 0.
  if (nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Ten characters with nSize 8 copy 7 and a terminator and return 8; they fit from nSize 11 on
  // and return 10. A result equal to nSize therefore always means a cut text.
  if (text.size() + 1 > nSize) {
    std::wmemcpy(lpFilename, text.c_str(), nSize - 1);
    lpFilename[nSize - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::wmemcpy(lpFilename, text.c_str(), text.size() + 1);
  // Clears an older error, so a caller that checks the last error after the call sees this call's
  // outcome.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(text.size());
}

}  // namespace win::detail
