// Toolhelp snapshots: module lists through the process-status functions, processes and threads
// from /proc.
#include "platform/kernel/toolhelp.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/files/special_folders.h"
#include "platform/kernel/process.h"
#include "platform/kernel/process_modules.h"

namespace {

// Copies module, process and thread lists into a snapshot object at creation, then hands them out
// one record per call. The take_ functions fill the lists from the process-status calls and /proc;
// the First and Next functions all go through hand_out, which reads a list at its own cursor. The
// cursors live in the object, so everyone using the same handle advances the same position. Later
// changes in the system do not show in an existing snapshot.
struct snapshot_object : win::handle_object {
  std::vector<MODULEENTRY32W> modules;
  std::vector<PROCESSENTRY32W> processes;
  std::vector<THREADENTRY32> threads;
  std::size_t next_module = 0;
  std::size_t next_process = 0;
  std::size_t next_thread = 0;
};

// The numeric entries of a /proc folder.
std::vector<DWORD> numbered_entries(const std::string& folder) {
  std::vector<DWORD> found;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened, such as that of a process that has just ended, counts as
  // empty.
  if (!dir) return found;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    unsigned long n = std::strtoul(e->d_name, &end, 10);
    // The whole name must be a number from 1 to the 32-bit maximum: "1234" is kept, while "self",
    // "12ab" and "0" are skipped.
    if (end != e->d_name && *end == '\0' && n > 0 && n <= 0xFFFFFFFFul) found.push_back(static_cast<DWORD>(n));
  }
  ::closedir(dir);
  return found;
}

bool take_modules(DWORD pid, std::vector<MODULEENTRY32W>& out) {
  HANDLE process = pid == GetCurrentProcessId() ? GetCurrentProcess() : OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
  if (!process) return false;
  struct closer {
    HANDLE h;
    ~closer() {
      // Runs on every return below, and closes only a handle that OpenProcess gave.
      if (h != GetCurrentProcess()) CloseHandle(h);
    }
  } close_it{process};
  DWORD needed = 0;
  // The first call only asks for the size in bytes; with 8-byte handles, 24 bytes make room for 3
  // modules.
  if (!EnumProcessModules(process, nullptr, 0, &needed)) return false;
  std::vector<HMODULE> handles(needed / sizeof(HMODULE));
  if (!EnumProcessModules(process, handles.data(), needed, &needed)) return false;
  // The module list may change between the two calls. A shorter list drops the unused tail; a
  // longer one is cut to the buffer, because needed may then exceed what was stored.
  handles.resize(std::min<std::size_t>(handles.size(), needed / sizeof(HMODULE)));
  for (HMODULE module : handles) {
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    entry.th32ModuleID = 1;
    entry.th32ProcessID = pid;
    entry.GlblcntUsage = entry.ProccntUsage = 0xFFFF;
    entry.modBaseAddr = static_cast<BYTE*>(module);
    entry.hModule = module;
    DWORD n = GetModuleFileNameExW(process, module, entry.szExePath, MAX_PATH);
    if (n == 0) continue;  // a library unloaded between the two calls
    std::wstring path(entry.szExePath);
    std::size_t slash = path.find_last_of(L"\\/");
    // Keeps what follows the last separator, so "/usr/lib/libm.so" becomes "libm.so", or the whole
    // path without one. The cut to 255 characters leaves room for the terminator in szModule.
    std::wstring name = path.substr(slash == std::wstring::npos ? 0 : slash + 1).substr(0, MAX_MODULE_NAME32);
    std::copy(name.begin(), name.end(), entry.szModule);
    entry.szModule[name.size()] = L'\0';
    out.push_back(entry);
  }
  return true;
}

// The processes of this account (those whose /proc entry it owns) with a readable program.
void take_processes(std::vector<PROCESSENTRY32W>& out) {
  const uid_t self = ::getuid();
  std::vector<DWORD> pids = numbered_entries("/proc");
  // readdir promises no order, so the ids are sorted here.
  std::sort(pids.begin(), pids.end());
  for (DWORD pid : pids) {
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat info {};
    // Skips other accounts' processes and any that ended since the folder was listed.
    if (::stat(proc.c_str(), &info) != 0 || info.st_uid != self) continue;
    std::wstring name;
    if (pid == GetCurrentProcessId()) {
      wchar_t path[MAX_PATH];
      DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
      if (n == 0) continue;
      name.assign(path, n);
      if (std::size_t slash = name.find_last_of(L"\\/"); slash != std::wstring::npos) name.erase(0, slash + 1);
    } else {
      char target[4096];
      // readlink adds no terminator, so the string is built from the returned length.
      const ssize_t n = ::readlink((proc + "/exe").c_str(), target, sizeof(target) - 1);
      if (n <= 0) continue;  // gone meanwhile, or a kernel thread
      std::string program(target, static_cast<std::size_t>(n));
      // A program replaced while it runs reads "... (deleted)".
      if (const std::string gone = " (deleted)"; program.size() > gone.size() && program.ends_with(gone))
        program.resize(program.size() - gone.size());
      // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
      name = win::utf8_to_wide(program.substr(program.rfind('/') + 1));
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    entry.th32ProcessID = pid;
    // Reads as 0 threads when the process ends before its task folder is opened.
    entry.cntThreads = static_cast<DWORD>(numbered_entries(proc + "/task").size());
    entry.pcPriClassBase = 8;
    // The parent is the fourth field of stat, after the name in parentheses.
    std::ifstream stat_file(proc + "/stat");
    std::string line;
    std::getline(stat_file, line);
    // The name may itself contain parentheses, so the search is for the last one: "7 (a) b) S 1"
    // still gives state S and parent 1. If the line is missing or does not parse, the parent stays
    // 0.
    if (std::size_t close = line.rfind(')'); close != std::string::npos) {
      char state = 0;
      unsigned long parent = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %lu", &state, &parent) == 2)
        entry.th32ParentProcessID = static_cast<DWORD>(parent);
    }
    // The entry was zeroed, so stopping one short of MAX_PATH leaves a terminator in place.
    name = name.substr(0, MAX_PATH - 1);
    std::copy(name.begin(), name.end(), entry.szExeFile);
    out.push_back(entry);
  }
}

void take_threads(std::vector<THREADENTRY32>& out) {
  // Unlike the process list, this has no owner check and no sorting; threads come in the order the
  // folders are read.
  for (DWORD pid : numbered_entries("/proc")) {
    for (DWORD tid : numbered_entries("/proc/" + std::to_string(pid) + "/task")) {
      THREADENTRY32 entry{};
      entry.dwSize = sizeof(entry);
      entry.th32ThreadID = tid;
      entry.th32OwnerProcessID = pid;
      entry.tpBasePri = 8;
      out.push_back(entry);
    }
  }
}

// The two member pointers pick a list and its matching cursor, so one body serves the three record
// types. First rewinds only that cursor; Next on a fresh snapshot starts at the first entry.
template <typename Entry>
BOOL hand_out(HANDLE snapshot, Entry* entry, bool first, std::vector<Entry> snapshot_object::*list,
              std::size_t snapshot_object::*next) {
  auto object = win::lookup_handle_as<snapshot_object>(snapshot);
  if (!object) return FALSE;
  // Checked before the copy, which overwrites the full record. Stored entries carry their own
  // dwSize, so the caller can pass the same record to Next again.
  if (!entry || entry->dwSize != sizeof(Entry)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (first) (*object).*next = 0;
  std::size_t& at = (*object).*next;
  // The cursor stays at the end, so further Next calls fail alike. A list that was not requested
  // is empty and fails here on First.
  if (at >= ((*object).*list).size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *entry = ((*object).*list)[at++];
  return TRUE;
}

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id) {
  bool modules = flags & (TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32);
  bool threads = flags & TH32CS_SNAPTHREAD;
  bool processes = flags & TH32CS_SNAPPROCESS;
  if (!modules && !threads && !processes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto snapshot = std::make_shared<snapshot_object>();
  // Only a module failure fails the whole snapshot; processes or threads that cannot be read are
  // just left out.
  if (modules && !take_modules(process_id ? process_id : GetCurrentProcessId(), snapshot->modules))
    return INVALID_HANDLE_VALUE;
  if (processes) take_processes(snapshot->processes);
  if (threads) take_threads(snapshot->threads);
  return win::insert_handle(snapshot);
}

BOOL Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry) {
  return hand_out(snapshot, entry, true, &snapshot_object::modules, &snapshot_object::next_module);
}
BOOL Module32NextW(HANDLE snapshot, LPMODULEENTRY32W entry) {
  return hand_out(snapshot, entry, false, &snapshot_object::modules, &snapshot_object::next_module);
}
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  return hand_out(snapshot, entry, true, &snapshot_object::processes, &snapshot_object::next_process);
}
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  return hand_out(snapshot, entry, false, &snapshot_object::processes, &snapshot_object::next_process);
}
BOOL Thread32First(HANDLE snapshot, LPTHREADENTRY32 entry) {
  return hand_out(snapshot, entry, true, &snapshot_object::threads, &snapshot_object::next_thread);
}
BOOL Thread32Next(HANDLE snapshot, LPTHREADENTRY32 entry) {
  return hand_out(snapshot, entry, false, &snapshot_object::threads, &snapshot_object::next_thread);
}
