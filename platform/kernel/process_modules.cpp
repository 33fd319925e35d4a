// Module lists and module file names of processes, from the loader for this process and from /proc for others.
#include "platform/kernel/process_modules.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/errno_map.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/files/dos_devices.h"
#include "platform/files/drives.h"
#include "platform/files/special_folders.h"
#include "platform/kernel/process.h"

namespace {

// Lists the modules of a process and names their files. The three entry points turn the handle
// into a process id first and stop when it is 0. Listing and naming modules then ask the loader
// for this process and read /proc for another one, while the image name comes from the /proc exe
// link in both cases. For another process a module handle is the start address of a file's
// mapping, so a handle from the listing can be matched again later, when the map list is read
// anew. Nothing is kept between calls.
struct module_entry {
  HMODULE handle;
  std::string file;  // empty for this process: the loader names its own modules
};

bool own_process(DWORD pid) { return pid == GetCurrentProcessId(); }

std::vector<module_entry> own_modules() {
  std::vector<module_entry> found;
  for (HMODULE module : win::detail::loaded_modules()) found.push_back({module, {}});
  return found;
}

// readlink writes no terminator and returns the count, so the target is taken by length and not as
// a C string. On failure the last error is set here, and callers just return.
bool read_link(const std::string& link, std::string& target) {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  if (n <= 0) {
    SetLastError(win::error_from_errno(errno, ERROR_ALREADY_EXISTS));
    return false;
  }
  target.assign(buffer.data(), static_cast<std::size_t>(n));
  return true;
}

// Every file mapped from its start, once, in address order, the program moved to the front.
bool other_modules(DWORD pid, std::vector<module_entry>& out) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::string program;
  if (!read_link(proc + "/exe", program)) return false;
  std::ifstream maps(proc + "/maps");
  if (!maps) {
    SetLastError(win::error_from_errno(errno, ERROR_ALREADY_EXISTS));
    return false;
  }
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long start = 0, end = 0, offset = 0;
    // A line such as "7f10000-7f12000 r--p 00000000 08:01 42 /usr/lib/x.so" gives three numbers
    // with offset 0 and is kept. The file's later segments have a nonzero offset and are skipped,
    // so the handle is where the file's beginning is mapped.
    if (std::sscanf(line.c_str(), "%llx-%llx %*s %llx", &start, &end, &offset) != 3 || offset != 0) continue;
    auto slash = line.find('/');
    // Anonymous memory and entries such as [heap] or [stack] have no path and are no modules.
    if (slash == std::string::npos) continue;
    std::string file = line.substr(slash);
    bool seen = false;
    for (const auto& m : out) seen = seen || m.file == file;
    if (seen) continue;
    module_entry entry{reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(start)), file};
    if (file == program) out.insert(out.begin(), entry);
    else out.push_back(entry);
  }
  // The program must be the first entry, as callers take the first module for it. A list without
  // it counts as incomplete and fails as a whole.
  if (out.empty() || out.front().file != program) {
    SetLastError(ERROR_PARTIAL_COPY);
    return false;
  }
  return true;
}

}  // namespace

BOOL EnumProcessModules(HANDLE hProcess, HMODULE* lphModule, DWORD cb, LPDWORD lpcbNeeded) {
  if (!lpcbNeeded || (!lphModule && cb)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD pid = GetProcessId(hProcess);
  if (pid == 0) return FALSE;
  std::vector<module_entry> modules;
  if (own_process(pid)) modules = own_modules();
  else if (!other_modules(pid, modules)) return FALSE;
  // Rounds down to whole handles: with 8-byte handles, a cb of 20 stores 2. A short buffer is no
  // failure; the caller sees it by comparing lpcbNeeded with cb.
  std::size_t room = cb / sizeof(HMODULE);
  for (std::size_t i = 0; i < modules.size() && i < room; ++i) lphModule[i] = modules[i].handle;
  *lpcbNeeded = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
  return TRUE;
}

DWORD GetModuleFileNameExW(HANDLE hProcess, HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  if (!lpFilename) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD pid = GetProcessId(hProcess);
  if (pid == 0) return 0;
  if (own_process(pid)) return GetModuleFileNameW(hModule, lpFilename, nSize);
  std::string file;
  if (!hModule) {
    if (!read_link("/proc/" + std::to_string(pid) + "/exe", file)) return 0;
  } else {
    std::vector<module_entry> modules;
    if (!other_modules(pid, modules)) return 0;
    for (const auto& m : modules)
      if (m.handle == hModule) file = m.file;
    // No module starts at this address, for instance because it was unloaded since the handle was
    // listed.
    if (file.empty()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
  }
  return win::detail::hand_out_module_path(file, lpFilename, nSize);
}

DWORD GetProcessImageFileNameW(HANDLE hProcess, LPWSTR lpImageFileName, DWORD nSize) {
  if (!lpImageFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD pid = GetProcessId(hProcess);
  if (pid == 0) return 0;
  std::string program;
  if (!read_link("/proc/" + std::to_string(pid) + "/exe", program)) return 0;
  auto windows_path = win::try_from_host_path(program);
  std::optional<std::wstring> device;
  // Two steps, from host path to drive path to device path. If either yields nothing, device stays
  // empty and the call fails below.
  if (windows_path) device = win::device_path_of(*windows_path);
  if (!device) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  // The terminator needs room too: a path of 30 characters needs nSize 31. Unlike the module name
  // call, nothing is cut or written when it does not fit.
  if (device->size() + 1 > nSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(device->begin(), device->end(), lpImageFileName);
  lpImageFileName[device->size()] = L'\0';
  return static_cast<DWORD>(device->size());
}
