// CreateProcessW over posix_spawn: the program through the drive table, nothing inherited.
#include "platform/kernel/process_start.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/core/errno_map.h"
#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/files/drives.h"
#include "platform/kernel/command_line.h"
#include "platform/kernel/process.h"

// Starts a child program in one pass: refuse the unsupported options, split the command line,
// resolve and check the program file, spawn it, then wrap the new process in handles. The child
// receives this process's environment through environ. Failures before or in the spawn set the
// last error and leave the caller's PROCESS_INFORMATION untouched.
extern char** environ;

namespace {

// The primary thread's handle: only closed.
struct thread_object : win::handle_object {};

}  // namespace

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                    LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
  // The startup information must be present, but its fields are not read.
  if (!lpCommandLine || !lpStartupInfo || !lpProcessInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Refused rather than ignored, so that a caller does not believe an option took effect.
  if (lpApplicationName || bInheritHandles || dwCreationFlags || lpEnvironment || lpCurrentDirectory) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::vector<std::wstring> words = win::split_command_line(lpCommandLine);
  if (words.empty() || words[0].empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::string program;
  if (words[0][0] == L'/') {
    program = win::wide_to_utf8(words[0]);
  } else if (DWORD error = win::detail::resolve_for_open(words[0].c_str(), false, program); error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  // Checking the file first gives a missing or unsuitable program its own error before any process
  // is made.
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) {
    SetLastError(win::error_from_errno(errno));
    return FALSE;
  }
  // Directories usually carry the execute bit as well, so access alone would let them through.
  if (!S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }

  std::vector<std::string> arguments;
  for (const auto& word : words) arguments.push_back(win::wide_to_utf8(word));
  // The child sees the resolved host path as its argument 0, not the spelling in the command line.
  arguments[0] = program;
  std::vector<char*> argv;
  // These pointers refer into the strings of arguments, which must not be changed or resized until
  // the spawn has returned.
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 0 to 2 stay open, so the child shares this process's standard streams.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // An exec keeps the blocked mask and ignored signals, so both are reset explicitly; otherwise a
  // child could start deaf to signals this process blocks or ignores.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn returns its error number instead of setting errno, hence rc is what gets mapped.
    SetLastError(rc == ENOEXEC ? ERROR_BAD_EXE_FORMAT : win::error_from_errno(rc));
    return FALSE;
  }
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  lpProcessInformation->hProcess = win::detail::child_process_handle(static_cast<DWORD>(pid), pidfd);
  lpProcessInformation->hThread = win::insert_handle(std::make_shared<thread_object>());
  lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
  lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}
