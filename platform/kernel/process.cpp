// Processes, access tokens and security identifiers of host accounts.
#include "platform/kernel/process.h"

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/case_fold.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/memory.h"
#include "platform/core/text.h"
#include "platform/kernel/named_object.h"
#include "platform/kernel/sync.h"

namespace {

// What a process handle refers to. Waiting and closing go through pidfd, while exit codes are
// collected by pid and only when child is set. OpenProcess leaves child false;
// child_process_handle sets it.
struct process_object : win::waitable_object {
  DWORD pid = 0;
  unsigned uid = 0;
  // Owned by this object and closed in the destructor. A negative value means there is no
  // descriptor to poll, and wait then fails with ERROR_NOT_SUPPORTED.
  int pidfd = -1;
  // Started by this process: its code is ours to collect, and an ended child is reaped with the
  // last reference.
  bool child = false;
  ~process_object() override {
    if (child) {
      // WNOHANG keeps dropping the last reference from blocking while the child still runs.
      siginfo_t info{};
      ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
    }
    if (pidfd >= 0) ::close(pidfd);
  }
  // A pidfd polls as readable once its process has ended, so the wait needs no signal handler and
  // works for processes that are not children.
  DWORD wait(DWORD milliseconds) override {
    if (pidfd < 0) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return WAIT_FAILED;
    }
    pollfd p{pidfd, POLLIN, 0};
    // poll takes a signed timeout in which a negative value means forever. A finite wait of
    // 0xFFFFFFFE would turn into -2 and never time out, so finite values are capped at 0x7FFFFFFF
    // and only INFINITE becomes -1.
    int timeout = milliseconds == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(milliseconds, 0x7FFFFFFF));
    for (;;) {
      int rc = ::poll(&p, 1, timeout);
      if (rc > 0) return WAIT_OBJECT_0;
      if (rc == 0) return WAIT_TIMEOUT;
      if (errno != EINTR) {
        win::kernel::set_error_from_errno(errno);
        return WAIT_FAILED;
      }
    }
  }
};

// Holds the account rather than its SID: GetTokenInformation derives the SID and the elevation
// anew at each query. own_account is settled when the token is opened.
struct token_object : win::handle_object {
  unsigned uid = 0;
  bool own_account = false;
};

// 64-bit FNV-1a with the seed mixed into the starting value, so one text gives unrelated-looking
// hashes for different seeds. account_sid relies on this to get three numbers from one machine id.
std::uint64_t fnv1a(const std::string& text, std::uint64_t seed) {
  std::uint64_t hash = 14695981039346656037ull ^ seed;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// Takes the first non-empty first line among the candidates. Account SIDs are built from this
// result, so a change to the order or to the fallback text changes the SID of every non-root
// account on the hosts it affects.
std::string machine_id() {
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(file);
    std::string id;
    if (in && std::getline(in, id) && !id.empty()) return id;
  }
  return "quillmere-host";
}

// Parses "S-1-<authority>-<sub>..." into a binary SID.
bool parse_sid(const std::wstring& text, std::vector<BYTE>& out) {
  // The prefix is accepted in either case. The revision is not checked here but as the first
  // number, after the split.
  if (text.size() < 4 || (text[0] != L'S' && text[0] != L's') || text[1] != L'-') return false;
  std::vector<std::uint64_t> numbers;
  std::size_t pos = 2;
  // The bound includes text.size() so that a trailing dash is noticed: "S-1-5-" leaves pos at the
  // end of the text, where the empty number is rejected.
  while (pos <= text.size()) {
    std::size_t end = text.find(L'-', pos);
    if (end == std::wstring::npos) end = text.size();
    if (end == pos || end - pos > 20) return false;
    std::uint64_t value = 0;
    for (std::size_t i = pos; i < end; ++i) {
      if (text[i] < L'0' || text[i] > L'9') return false;
      value = value * 10 + static_cast<std::uint64_t>(text[i] - L'0');
    }
    numbers.push_back(value);
    pos = end + 1;
  }
  // numbers holds the revision, the authority and then the sub-authorities. The authority has to
  // fit the six bytes it gets in the binary form.
  if (numbers.size() < 2 || numbers[0] != 1 || numbers[1] >= (1ull << 48)) return false;
  std::size_t count = numbers.size() - 2;
  if (count > SID_MAX_SUB_AUTHORITIES) return false;
  // Eight bytes of header plus four per sub-authority. "S-1-5-18" gives the numbers 1, 5, 18,
  // hence one sub-authority and 12 bytes: 01 01, 00 00 00 00 00 05, then 18 as a DWORD.
  out.assign(8 + 4 * count, 0);
  out[0] = 1;
  out[1] = static_cast<BYTE>(count);
  // The authority is stored most significant byte first, unlike the sub-authorities, which are
  // copied in the host's byte order.
  for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<BYTE>(numbers[1] >> (8 * (5 - i)));
  for (std::size_t i = 0; i < count; ++i) {
    if (numbers[2 + i] > 0xFFFFFFFFull) return false;
    DWORD sub = static_cast<DWORD>(numbers[2 + i]);
    std::memcpy(&out[8 + 4 * i], &sub, 4);
  }
  return true;
}

// The owner of the /proc/<pid> directory stands for the process's user.
unsigned uid_of_process(DWORD pid) {
  if (pid == static_cast<DWORD>(::getpid())) return ::geteuid();
  struct stat st{};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0) return st.st_uid;
  return ::geteuid();
}

}  // namespace

namespace win {

std::wstring account_sid(unsigned uid) {
  // The override is used as it stands, without a syntax check; callers that need the binary form
  // find out through parse_sid. It is read at each call, so a change to the variable shows in
  // tokens already open.
  if (uid == ::geteuid()) {
    if (const char* over = std::getenv("QUILLMERE_USER_SID"); over && *over)
      return std::wstring(over, over + std::strlen(over));
  }
  if (uid == 0) return L"S-1-5-18";
  std::string id = machine_id();
  std::wstring text = L"S-1-5-21";
  // Each seed yields one of the three machine numbers, from bits 16 to 47 of its hash. The order
  // of the seeds is part of the SID.
  for (std::uint64_t seed : {1ull, 2ull, 3ull})
    text += L"-" + std::to_wstring(static_cast<std::uint32_t>(fnv1a(id, seed) >> 16));
  return text + L"-" + std::to_wstring(uid);
}

namespace {
// -1: the process decides; 0 or 1: a scoped_elevation of this thread does.
thread_local int t_elevation = -1;
}  // namespace

// The old value is saved before the new one is set. With an outer scope of true and an inner one
// of false the thread goes from -1 to 1, 0, 1 and back to -1, which holds only if scopes end in
// reverse order on the thread that made them.
scoped_elevation::scoped_elevation(bool elevated) : previous_(t_elevation) { t_elevation = elevated ? 1 : 0; }
scoped_elevation::~scoped_elevation() { t_elevation = previous_; }

std::wstring current_account_sid() { return account_sid(::geteuid()); }

std::optional<std::wstring> sid_of_account_name(const std::wstring& name) {
  std::wstring account = name;
  std::wstring domain;
  if (auto slash = account.find(L'\\'); slash != std::wstring::npos) {
    domain = account.substr(0, slash);
    account = account.substr(slash + 1);
  }
  const std::wstring upper = win::upcase(account);
  const std::wstring upper_domain = win::upcase(domain);
  // A bare or ".\" LocalSystem is settled before the host's accounts are consulted, so a host
  // account of that name cannot take its place.
  if (upper == L"LOCALSYSTEM" && (domain.empty() || domain == L".")) return L"S-1-5-18";
  if (upper_domain == L"NT AUTHORITY") {
    if (upper == L"SYSTEM") return L"S-1-5-18";
    if (upper == L"LOCALSERVICE" || upper == L"LOCAL SERVICE") return L"S-1-5-19";
    if (upper == L"NETWORKSERVICE" || upper == L"NETWORK SERVICE") return L"S-1-5-20";
    // An unknown name under NT AUTHORITY ends here instead of being looked up as a host account.
    return std::nullopt;
  }
  // The conversion serves only as a syntax check. Its binary result is freed at once and the text
  // is returned as the caller wrote it.
  if (domain.empty() && upper.rfind(L"S-1-", 0) == 0) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(account.c_str(), &sid)) return std::nullopt;
    LocalFree(sid);
    return account;
  }
  if (account.empty()) return std::nullopt;
  // Uses the name as given, not the upcased copy, because host account names are case-sensitive.
  std::string host_name = win::wide_to_utf8(account);
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // getpwnam_r returns 0 with a null result when there is simply no such account, so both outcomes
  // have to be tested.
  if (::getpwnam_r(host_name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return account_sid(found->pw_uid);
}

// The thread's scope comes first, then the environment, then the effective user. A variable with a
// value other than "1" or "0" counts as unset.
bool is_elevated() {
  if (t_elevation >= 0) return t_elevation == 1;
  const char* flag = std::getenv("QUILLMERE_ELEVATED");
  if (flag && std::strcmp(flag, "1") == 0) return true;
  if (flag && std::strcmp(flag, "0") == 0) return false;
  return ::geteuid() == 0;
}

}  // namespace win

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }

HANDLE OpenProcess(DWORD desired_access, BOOL, DWORD process_id) {
  // Id 4 is the System process, whose memory no program may read; on a host where a process of its
  // own has that id, that process is not handed out as the System's.
  constexpr DWORD k_system_process = 4;
  if (process_id == k_system_process && (desired_access & PROCESS_VM_READ)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // kill with signal 0 only probes for existence, and EPERM still means that the process exists
  // under another user. The range check must come first: 0 and negative ids address process
  // groups, and an id above 0x7FFFFFFF would become negative in the cast.
  if (process_id == 0 || process_id > 0x7FFFFFFF ||
      (::kill(static_cast<pid_t>(process_id), 0) != 0 && errno != EPERM)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto process = std::make_shared<process_object>();
  process->pid = process_id;
  process->uid = uid_of_process(process_id);
  process->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(process_id), 0));
  return win::insert_handle(process);
}

DWORD GetProcessId(HANDLE process) {
  // The pseudo handle is answered without a lookup, since no process_object stands behind it.
  if (process == GetCurrentProcess()) return GetCurrentProcessId();
  auto object = win::lookup_handle_as<process_object>(process);
  return object ? object->pid : 0;
}

BOOL OpenProcessToken(HANDLE process, DWORD, PHANDLE token) {
  if (!token) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  unsigned uid;
  if (process == GetCurrentProcess()) {
    uid = ::geteuid();
  } else {
    auto object = win::lookup_handle_as<process_object>(process);
    if (!object) return FALSE;
    uid = object->uid;
  }
  std::vector<BYTE> sid;
  // The parsed bytes are dropped; this only makes sure the account has a well-formed SID. A
  // QUILLMERE_USER_SID of "abc" therefore fails here rather than at the first query.
  if (!parse_sid(win::account_sid(uid), sid)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  auto object = std::make_shared<token_object>();
  object->uid = uid;
  object->own_account = uid == ::geteuid();
  *token = win::insert_handle(object);
  return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, LPVOID information,
                         DWORD information_length, PDWORD return_length) {
  auto object = win::lookup_handle_as<token_object>(token);
  if (!object) return FALSE;
  // Required for both classes, even when the buffer is large enough, because the size is written
  // before the buffer is checked.
  if (!return_length) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  switch (information_class) {
    case TokenUser: {
      std::vector<BYTE> sid;
      if (!parse_sid(win::account_sid(object->uid), sid)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
      }
      // The SID is placed right behind the structure in the same buffer. With a 16-byte TOKEN_USER
      // and a SID of five sub-authorities (28 bytes) that makes 44.
      DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
      *return_length = needed;
      if (!information || information_length < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      auto* user = static_cast<TOKEN_USER*>(information);
      BYTE* sid_bytes = static_cast<BYTE*>(information) + sizeof(TOKEN_USER);
      std::memcpy(sid_bytes, sid.data(), sid.size());
      // Points into the caller's own buffer, so the SID lives just as long as that buffer and a
      // copy of the structure alone does not carry it.
      user->User.Sid = sid_bytes;
      user->User.Attributes = 0;
      return TRUE;
    }
    case TokenElevation: {
      *return_length = sizeof(TOKEN_ELEVATION);
      if (!information || information_length < sizeof(TOKEN_ELEVATION)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      // is_elevated is asked at query time, so for a token of the own account the answer follows
      // the scope of the querying thread, not of the one that opened it.
      bool elevated = object->uid == 0 || (object->own_account && win::is_elevated());
      static_cast<TOKEN_ELEVATION*>(information)->TokenIsElevated = elevated ? 1 : 0;
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// Looks only at the revision and the count. The caller has to vouch that the memory behind the
// pointer is as long as the count implies.
BOOL IsValidSid(PSID sid) {
  if (!sid) return FALSE;
  auto* bytes = static_cast<const BYTE*>(sid);
  return bytes[0] == 1 && bytes[1] <= SID_MAX_SUB_AUTHORITIES;
}

DWORD GetLengthSid(PSID sid) {
  if (!IsValidSid(sid)) return 0;
  return 8 + 4 * static_cast<const BYTE*>(sid)[1];
}

BOOL EqualSid(PSID a, PSID b) {
  if (!IsValidSid(a) || !IsValidSid(b)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  // Clears the last error so that a FALSE for two different SIDs can be told from a FALSE for an
  // invalid one.
  SetLastError(ERROR_SUCCESS);
  // The lengths are compared first, so memcmp never reads past the shorter SID.
  return GetLengthSid(a) == GetLengthSid(b) && std::memcmp(a, b, GetLengthSid(a)) == 0;
}

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* string_sid) {
  if (!string_sid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsValidSid(sid)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  auto* bytes = static_cast<const BYTE*>(sid);
  std::uint64_t authority = 0;
  for (int i = 0; i < 6; ++i) authority = (authority << 8) | bytes[2 + i];
  std::wstring text = L"S-1-";
  if (authority >= (1ull << 32)) {
    // Authorities beyond 32 bits are written in hexadecimal, as Windows writes them.
    wchar_t hex[24];
    std::swprintf(hex, 24, L"0x%012llX", static_cast<unsigned long long>(authority));
    text += hex;
  } else {
    text += std::to_wstring(authority);
  }
  for (int i = 0; i < bytes[1]; ++i) {
    DWORD sub;
    // Copied bytewise because the SID pointer need not be aligned for a DWORD.
    std::memcpy(&sub, bytes + 8 + 4 * i, 4);
    text += L"-" + std::to_wstring(sub);
  }
  // The string goes to the caller, who frees it with LocalFree, so it must come from LocalAlloc.
  // The size includes the terminator.
  auto* out = static_cast<wchar_t*>(LocalAlloc(LMEM_FIXED, (text.size() + 1) * sizeof(wchar_t)));
  if (!out) return FALSE;
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  *string_sid = out;
  return TRUE;
}

BOOL ConvertStringSidToSidW(LPCWSTR string_sid, PSID* sid) {
  if (!string_sid || !sid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<BYTE> bytes;
  if (!parse_sid(string_sid, bytes)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  void* out = LocalAlloc(LMEM_FIXED, bytes.size());
  if (!out) return FALSE;
  std::memcpy(out, bytes.data(), bytes.size());
  *sid = out;
  return TRUE;
}

namespace {

// Atomic because a test may set or remove the hook while another thread is in GetProcessTimes.
std::atomic<win::creation_time_hook> g_creation_hook{nullptr};

// The Unix epoch as a FILETIME, that is, in 100 ns units since the start of 1601.
constexpr ULONGLONG k_unix_epoch_in_filetime = 116444736000000000ull;

FILETIME filetime_of(ULONGLONG ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Seconds and clock ticks as 100 ns units.
ULONGLONG ticks_of_clock(unsigned long long clock_ticks) {
  long hz = ::sysconf(_SC_CLK_TCK);
  if (hz <= 0) hz = 100;
  return clock_ticks * 10000000ull / static_cast<unsigned long long>(hz);
}

// The fields after the command's closing bracket of /proc/<pid>/stat: state is field 3.
bool stat_fields(DWORD pid, std::vector<std::string>& fields) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!in || !std::getline(in, line)) return false;
  // The command name may itself contain spaces and brackets, so the fields are counted from the
  // last closing bracket in the line.
  auto close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::string rest = line.substr(close + 1);
  fields.clear();
  std::size_t pos = 0;
  while (pos < rest.size()) {
    while (pos < rest.size() && rest[pos] == ' ') ++pos;
    std::size_t end = rest.find(' ', pos);
    if (end == std::string::npos) end = rest.size();
    if (end > pos) fields.push_back(rest.substr(pos, end - pos));
    pos = end;
  }
  // GetProcessTimes reads up to field 22, which is index 19 here, so a shorter line is refused.
  return fields.size() >= 20;
}

}  // namespace

// The pid must be a child of this process, since waitid answers for children only. The handle
// takes over both closing the pidfd and reaping the child.
HANDLE win::detail::child_process_handle(DWORD pid, int pidfd) {
  auto process = std::make_shared<process_object>();
  process->pid = pid;
  process->uid = ::geteuid();
  process->pidfd = pidfd;
  process->child = true;
  return win::insert_handle(process);
}

void win::set_creation_time_hook(creation_time_hook hook) { g_creation_hook.store(hook); }

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  if (!exit_code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (process == GetCurrentProcess()) {
    *exit_code = STILL_ACTIVE;
    return TRUE;
  }
  auto object = win::lookup_handle_as<process_object>(process);
  if (!object) return FALSE;
  if (object->child) {
    siginfo_t info{};
    // WNOWAIT leaves an ended child waitable, so repeated calls give the same code and the reaping
    // is left to the destructor of process_object.
    if (::waitid(P_PID, static_cast<id_t>(object->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      win::kernel::set_error_from_errno(errno);
      return FALSE;
    }
    // With WNOHANG, waitid also succeeds when the child has not ended, and then leaves si_pid at
    // 0. Otherwise an exit with 3 gives 3, and a death by signal 9 gives 137.
    if (info.si_pid == 0) *exit_code = STILL_ACTIVE;
    else if (info.si_code == CLD_EXITED) *exit_code = static_cast<DWORD>(info.si_status);
    else *exit_code = 128 + static_cast<DWORD>(info.si_status);
    return TRUE;
  }
  // A wait of zero only asks whether the process has ended.
  if (object->wait(0) == WAIT_TIMEOUT) {
    *exit_code = STILL_ACTIVE;
    return TRUE;
  }
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOL GetProcessTimes(HANDLE process, LPFILETIME creation_time, LPFILETIME exit_time, LPFILETIME kernel_time,
                     LPFILETIME user_time) {
  if (!creation_time || !exit_time || !kernel_time || !user_time) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD pid = GetProcessId(process);
  if (pid == 0) return FALSE;
  std::vector<std::string> fields;
  if (!stat_fields(pid, fields)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Fields counted from the state (3): utime 14, stime 15, starttime 22.
  auto field = [&](int number) { return std::strtoull(fields[static_cast<std::size_t>(number - 3)].c_str(), nullptr, 10); };
  timespec now{}, since_boot{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  ::clock_gettime(CLOCK_BOOTTIME, &since_boot);
  ULONGLONG now_ticks = static_cast<ULONGLONG>(now.tv_sec) * 10000000ull + static_cast<ULONGLONG>(now.tv_nsec) / 100;
  ULONGLONG boot_ticks = static_cast<ULONGLONG>(since_boot.tv_sec) * 10000000ull +
                         static_cast<ULONGLONG>(since_boot.tv_nsec) / 100;
  // The host counts a start time from boot, so the moment of boot is worked out first as now minus
  // the time since boot. For a process started 50 s after boot on a host up for 200 s, this gives
  // now minus 150 s, then shifted to the FILETIME epoch.
  ULONGLONG started = now_ticks - boot_ticks + ticks_of_clock(field(22)) + k_unix_epoch_in_filetime;
  *creation_time = filetime_of(started);
  // The hook is loaded once into a local, so removing it meanwhile cannot turn the call into one
  // through null. When it answers nothing, the computed time stays.
  if (auto hook = g_creation_hook.load()) {
    if (auto posed = hook(pid)) *creation_time = *posed;
  }
  *exit_time = filetime_of(0);
  *kernel_time = filetime_of(ticks_of_clock(field(15)));
  *user_time = filetime_of(ticks_of_clock(field(14)));
  return TRUE;
}
