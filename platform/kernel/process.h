// Processes, access tokens and security identifiers.
#pragma once

#include <optional>
#include <string>

#include "platform/core/handle.h"
#include "platform/core/types.h"

constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;

constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD TOKEN_READ = 0x00020008;

using PSID = void*;

struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
// A security identifier: revision 1, its authority, then SubAuthorityCount 32-bit sub-authorities.
struct SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];
};
constexpr BYTE SID_MAX_SUB_AUTHORITIES = 15;

struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};
struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};
using PTOKEN_USER = TOKEN_USER*;
struct TOKEN_ELEVATION {
  DWORD TokenIsElevated;
};

enum TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenElevation = 20 };

DWORD GetCurrentProcessId();
// The pseudo handle of the calling process; needs no closing.
HANDLE GetCurrentProcess();
// A handle to a running process (ERROR_INVALID_PARAMETER when no process has that id). Waiting on
// it returns WAIT_OBJECT_0 once the process has ended. Id 4 is the System process: asking to read
// its memory (PROCESS_VM_READ) gives ERROR_ACCESS_DENIED.
HANDLE OpenProcess(DWORD desired_access, BOOL inherit_handle, DWORD process_id);
// The id of the process a handle (or the pseudo handle) stands for; 0 with ERROR_INVALID_HANDLE
// for anything else.
DWORD GetProcessId(HANDLE process);
BOOL OpenProcessToken(HANDLE process, DWORD desired_access, PHANDLE token);

constexpr DWORD STILL_ACTIVE = 259;

// The exit code of a process this one started (CreateProcessW): STILL_ACTIVE while it runs, then
// its exit code, or 128 + the signal that ended it. Any other process answers STILL_ACTIVE while it
// runs and fails with ERROR_NOT_SUPPORTED once ended (the host keeps the code for the parent only).
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);

// The process's creation time (UTC, from the host's start time of the process, or what
// win::set_creation_time_hook poses); exit time zero while it runs; kernel and user times from
// the host's accounting. ERROR_INVALID_HANDLE for a handle that is no process.
BOOL GetProcessTimes(HANDLE process, LPFILETIME creation_time, LPFILETIME exit_time, LPFILETIME kernel_time,
                     LPFILETIME user_time);
// TokenUser and TokenElevation. A buffer that is missing or too small fails with
// ERROR_INSUFFICIENT_BUFFER and sets return_length to the size needed.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, LPVOID information,
                         DWORD information_length, PDWORD return_length);

// "S-1-5-..." text of a SID; the text is freed with LocalFree.
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* string_sid);
// A SID from its text; the SID is freed with LocalFree. ERROR_INVALID_SID for malformed text.
BOOL ConvertStringSidToSidW(LPCWSTR string_sid, PSID* sid);
BOOL IsValidSid(PSID sid);
DWORD GetLengthSid(PSID sid);
BOOL EqualSid(PSID a, PSID b);

namespace win {

// The SID text of a host account: "S-1-5-18" for root, otherwise "S-1-5-21-a-b-c-<uid>" with a, b
// and c derived from the host's machine id, so the text is stable per host and account. For the
// account of this process, QUILLMERE_USER_SID replaces it (tests pose as other users with it).
std::wstring account_sid(unsigned uid);

// Whether this process counts as elevated: it runs as root. Tests set QUILLMERE_ELEVATED to "1"
// or "0" to decide it either way. A thread inside a scoped_elevation counts as that says instead.
bool is_elevated();

// For its lifetime, the creating thread counts as elevated or not, whatever the process is: a
// service manager embedded in a test acts as the machine's, and a test thread poses as an
// unelevated caller beside it. Scopes nest; the previous answer comes back when one ends.
class scoped_elevation {
 public:
  explicit scoped_elevation(bool elevated);
  ~scoped_elevation();
  scoped_elevation(const scoped_elevation&) = delete;
  scoped_elevation& operator=(const scoped_elevation&) = delete;

 private:
  int previous_;
};

// Poses the creation time GetProcessTimes reports: the hook is asked with the process id and
// answers a time or nothing (the host's own). Null removes the hook. Process-wide, for tests.
using creation_time_hook = std::optional<FILETIME> (*)(DWORD process_id);
void set_creation_time_hook(creation_time_hook hook);

namespace detail {
// A handle for a child this process started (its pidfd passes to the handle), which
// GetExitCodeProcess can ask for its code.
HANDLE child_process_handle(DWORD pid, int pidfd);
}  // namespace detail

// The SID text of this process's account (account_sid of the effective user, or its override).
std::wstring current_account_sid();

// The SID text of a service log-on account name: "LocalSystem" (also ".\LocalSystem" and
// "NT AUTHORITY\SYSTEM") S-1-5-18, "NT AUTHORITY\LocalService" S-1-5-19,
// "NT AUTHORITY\NetworkService" S-1-5-20, a SID text itself, and "name", ".\name" or
// "HOST\name" for a host account. Names match without case except host account names;
// nullopt when no such account exists.
std::optional<std::wstring> sid_of_account_name(const std::wstring& name);

}  // namespace win
