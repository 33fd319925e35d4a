// The service manager: the service database in the machine hive, service processes and their run-time state.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "platform/core/case_fold.h"
#include "platform/core/errors.h"
#include "platform/core/random.h"
#include "platform/core/socket_address.h"
#include "platform/core/text.h"
#include "platform/files/drives.h"
#include "platform/kernel/command_line.h"
#include "platform/kernel/process.h"
#include "platform/registry/registry.h"
#include "platform/services/service_profiles.h"
#include "platform/services/services.h"
#include "platform/services/wire.h"

extern char** environ;

namespace win::services {
namespace {

using wire::message;
using wire::number;
using wire::to_u32;

constexpr const wchar_t* k_services_key = L"SYSTEM\\CurrentControlSet\\Services";
// How long a start waits for the program's dispatcher and a control for its handler, as Windows.
constexpr auto k_service_timeout = std::chrono::seconds(30);
// How long the reports a reaped program sent before its end may take to be read.
constexpr auto k_last_reports = std::chrono::seconds(2);
// Connections one account may hold at once (each is a thread here): past it that account's new
// ones are turned away, while other accounts are served.
constexpr int k_connections_per_account = 64;
// What one request may hold: names, command lines and descriptions.
constexpr std::size_t k_request_bytes = 1u << 20;

// How long a message may take from its first byte to its last, and a new connection to its first
// message: 10 s, or QUILLMERE_SERVICE_MANAGER_FRAME_TIMEOUT_MS.
std::chrono::milliseconds frame_timeout() {
  if (const char* text = std::getenv("QUILLMERE_SERVICE_MANAGER_FRAME_TIMEOUT_MS"); text && *text) {
    char* end = nullptr;
    const unsigned long ms = std::strtoul(text, &end, 10);
    if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(std::min<unsigned long>(ms, 3600000));
  }
  return std::chrono::seconds(10);
}

constexpr DWORD k_generic_read = 0x80000000;
constexpr DWORD k_generic_write = 0x40000000;
constexpr DWORD k_generic_execute = 0x20000000;
constexpr DWORD k_generic_all = 0x10000000;

// What an unelevated caller may have: connecting, listing and querying, and starting a service.
constexpr DWORD k_unelevated_manager = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS |
                                       READ_CONTROL;
constexpr DWORD k_unelevated_service = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS |
                                       SERVICE_START | SERVICE_INTERROGATE | READ_CONTROL;
// Another account (neither the manager's, whose services these are, nor root) only looks: a
// service's start, stop and deletion are for its owner and administrators.
constexpr DWORD k_other_account_service = k_unelevated_service & ~SERVICE_START;

DWORD map_generic(DWORD desired, bool service) {
  DWORD all = service ? SERVICE_ALL_ACCESS : SC_MANAGER_ALL_ACCESS;
  DWORD mapped = desired & ~(k_generic_read | k_generic_write | k_generic_execute | k_generic_all);
  if (desired & k_generic_read) mapped |= service ? (k_unelevated_service & ~SERVICE_START) : k_unelevated_manager;
  if (desired & (k_generic_write | k_generic_execute | k_generic_all)) mapped |= all;
  return mapped;
}

std::wstring wide(const std::string& s) { return win::utf8_to_wide(s); }
std::string narrow(const std::wstring& s) { return win::wide_to_utf8(s); }

struct handle_entry {
  std::wstring service;  // empty: the manager itself
  DWORD access = 0;
};

struct runtime {
  std::wstring name;  // as the database spells it
  SERVICE_STATUS_PROCESS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0, 0, 0};
  pid_t child = 0;                // the process of the current run, until it is reaped
  std::string token;              // what its dispatcher must present
  int channel = -1;               // the dispatcher's connection
  std::shared_ptr<std::mutex> channel_lock = std::make_shared<std::mutex>();
  std::uint64_t run = 0;          // counts starts, so that a late event of an old run changes nothing
  std::uint64_t sent = 0, acked = 0;
  std::vector<std::string> arguments;  // of the current run, handed to its dispatcher
  bool deleted = false;
  int handles = 0;
};

// A state the manager sets itself, when a run's dispatcher connects or its program is gone: no
// controls accepted and no progress counted yet.
void set_state(SERVICE_STATUS_PROCESS& status, DWORD state, DWORD exit_code, DWORD wait_hint) {
  status.dwCurrentState = state;
  status.dwControlsAccepted = 0;
  status.dwWin32ExitCode = exit_code;
  status.dwServiceSpecificExitCode = 0;
  status.dwCheckPoint = 0;
  status.dwWaitHint = wait_hint;
}

struct service_config {
  DWORD type = SERVICE_WIN32_OWN_PROCESS;
  DWORD start = SERVICE_DEMAND_START;
  DWORD error_control = SERVICE_ERROR_NORMAL;
  std::wstring image_path, display_name, start_name, description, group;
  DWORD tag = 0;
  bool has_description = false;
  std::vector<std::wstring> dependencies;
};

// Registry helpers; they run on manager threads, which count as elevated.
std::wstring service_key(const std::wstring& name) { return std::wstring(k_services_key) + L"\\" + name; }

std::optional<std::wstring> read_text(HKEY key, const wchar_t* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
    return std::nullopt;
  text.resize(size / sizeof(wchar_t));
  if (type == REG_MULTI_SZ) return text;
  if (auto nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
  return text;
}

std::optional<DWORD> read_dword(HKEY key, const wchar_t* name) {
  DWORD type = 0, value = 0, size = sizeof(value);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(value))
    return std::nullopt;
  return value;
}

void write_text(HKEY key, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
  RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void write_dword(HKEY key, const wchar_t* name, DWORD value) {
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// A service exists when its key holds an image path and a type.
bool load_config(const std::wstring& name, service_config& config, std::wstring* stored_name = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, service_key(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  auto type = read_dword(key, L"Type");
  auto path = read_text(key, L"ImagePath");
  bool found = type && path;
  if (found) {
    config.type = *type;
    config.image_path = *path;
    config.start = read_dword(key, L"Start").value_or(SERVICE_DEMAND_START);
    config.error_control = read_dword(key, L"ErrorControl").value_or(SERVICE_ERROR_NORMAL);
    config.display_name = read_text(key, L"DisplayName").value_or(name);
    config.start_name = read_text(key, L"ObjectName").value_or(L"LocalSystem");
    auto description = read_text(key, L"Description");
    config.has_description = description.has_value();
    config.group = read_text(key, L"Group").value_or(L"");
    config.tag = read_dword(key, L"Tag").value_or(0);
    config.description = description.value_or(L"");
    config.dependencies.clear();
    std::wstring deps = read_text(key, L"DependOnService").value_or(L"");
    std::size_t start = 0;
    while (start < deps.size()) {
      std::size_t end = deps.find(L'\0', start);
      if (end == std::wstring::npos) end = deps.size();
      if (end > start) config.dependencies.push_back(deps.substr(start, end - start));
      start = end + 1;
    }
  }
  if (found && stored_name) {
    // The name as created: the key's own spelling, found among its siblings.
    *stored_name = name;
    HKEY services = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, k_services_key, 0, KEY_READ, &services) == ERROR_SUCCESS) {
      wchar_t buffer[257];
      for (DWORD i = 0;; ++i) {
        DWORD chars = 257;
        if (RegEnumKeyExW(services, i, buffer, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (win::equal_ignoring_case(buffer, name)) {
          *stored_name = buffer;
          break;
        }
      }
      RegCloseKey(services);
    }
  }
  RegCloseKey(key);
  return found;
}

// The tag a new driver of the load-order group gets: one above the highest its group holds.
DWORD next_tag(const std::wstring& group) {
  DWORD highest = 0;
  HKEY services = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, k_services_key, 0, KEY_READ, &services) != ERROR_SUCCESS) return 1;
  wchar_t buffer[257];
  for (DWORD i = 0;; ++i) {
    DWORD chars = 257;
    if (RegEnumKeyExW(services, i, buffer, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY service = nullptr;
    if (RegOpenKeyExW(services, buffer, 0, KEY_READ, &service) != ERROR_SUCCESS) continue;
    if (win::equal_ignoring_case(read_text(service, L"Group").value_or(L""), group))
      highest = std::max(highest, read_dword(service, L"Tag").value_or(0));
    RegCloseKey(service);
  }
  RegCloseKey(services);
  return highest + 1;
}

void store_dependencies(HKEY key, const std::vector<std::wstring>& deps) {
  std::wstring multi;
  for (const auto& d : deps) multi += d + L'\0';
  multi += L'\0';
  RegSetValueExW(key, L"DependOnService", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()),
                 static_cast<DWORD>(multi.size() * sizeof(wchar_t)));
}

std::vector<std::wstring> split_nul(const std::string& field) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start < field.size()) {
    std::size_t end = field.find('\0', start);
    if (end == std::string::npos) end = field.size();
    if (end > start) parts.push_back(wide(field.substr(start, end - start)));
    start = end + 1;
  }
  return parts;
}

std::string host_program(const std::wstring& program) {
  if (!program.empty() && program[0] == L'/') return narrow(program);
  return win::host_path(win::path(program));
}

// The Filter Manager's host that serves driver services: QUILLMERE_FLTMGR_HOST, else
// "qm_fltmgr_host" beside the manager's own program.
std::string driver_host_program() {
  if (const char* over = std::getenv("QUILLMERE_FLTMGR_HOST"); over && *over) return over;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return "qm_fltmgr_host";
  std::string folder(self, static_cast<std::size_t>(n));
  return folder.substr(0, folder.rfind('/') + 1) + "qm_fltmgr_host";
}

std::string random_token() {
  unsigned char bytes[16];
  for (auto& b : bytes) {
    unsigned int v = 0;
    rand_s(&v);
    b = static_cast<unsigned char>(v);
  }
  static const char* hex = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  return token;
}

std::string folder_of(const std::string& file) {
  auto slash = file.rfind('/');
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

message status_fields(const SERVICE_STATUS_PROCESS& s) {
  return {number(s.dwServiceType),   number(s.dwCurrentState), number(s.dwControlsAccepted),
          number(s.dwWin32ExitCode), number(s.dwServiceSpecificExitCode), number(s.dwCheckPoint),
          number(s.dwWaitHint),      number(s.dwProcessId),    number(s.dwServiceFlags)};
}

message error(DWORD code) { return {number(code)}; }

}  // namespace

struct manager::state : std::enable_shared_from_this<manager::state> {
  std::string endpoint;
  int listener = -1;
  int lock_fd = -1;
  mutable std::mutex lock;
  std::condition_variable changed;
  bool stopping = false;
  int live_threads = 0;
  int clients = 0;
  int children = 0;
  std::map<int, bool> connections;  // open client sockets, shut down when the manager stops
  std::map<uid_t, int> per_account;  // open connections by the peer's account
  std::chrono::steady_clock::time_point last_refusal_note{};
  std::size_t unnoted_refusals = 0;
  std::map<std::wstring, runtime> services;  // by upper-cased name
  std::uint32_t next_handle = 1;

  runtime& entry(const std::wstring& name) {
    auto& r = services[win::upcase(name)];
    if (r.name.empty()) r.name = name;
    return r;
  }
  runtime* find(const std::wstring& name) {
    auto it = services.find(win::upcase(name));
    return it == services.end() ? nullptr : &it->second;
  }

  // A service marked for deletion goes once it is stopped and nobody holds a handle to it.
  void remove_if_due(const std::wstring& name) {
    runtime* r = find(name);
    if (!r || !r->deleted || r->handles > 0 || r->status.dwCurrentState != SERVICE_STOPPED) return;
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, service_key(r->name).c_str());
    services.erase(win::upcase(name));
  }

  void thread_started() {
    std::lock_guard guard(lock);
    ++live_threads;
  }
  void thread_ended() {
    std::lock_guard guard(lock);
    --live_threads;
    changed.notify_all();
  }

  void accept_loop();
  void refuse(int fd, uid_t uid, pid_t pid);
  void serve_client(int fd, ucred peer);
  message handle_request(std::map<std::uint32_t, handle_entry>& handles, bool& elevated, bool other_account,
                         const message& m);
  message start_service(const std::wstring& name, const std::vector<std::string>& args);
  message control_service(const std::wstring& name, DWORD control);
  void serve_dispatcher(int fd, const std::wstring& name, std::uint64_t run);
  void reap(pid_t pid, std::wstring name, std::uint64_t run);
};

// A thread per connection, at most k_connections_per_account for each account. Running out of
// descriptors or memory only delays the next accept: the connections wait in the queue meanwhile.
void manager::state::accept_loop() {
  win::scoped_elevation elevated(true);
  auto pause = std::chrono::milliseconds(0);
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      const int why = errno;
      std::unique_lock guard(lock);
      if (stopping || why == EBADF || why == EINVAL || why == ENOTSOCK) break;
      pause = std::clamp(pause * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
      changed.wait_for(guard, pause, [&] { return stopping; });
      continue;
    }
    pause = std::chrono::milliseconds(0);
    ucred peer{};
    socklen_t peer_size = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0) {
      ::close(fd);
      continue;
    }
    std::unique_lock guard(lock);
    if (stopping) {
      ::close(fd);
      break;
    }
    if (per_account[peer.uid] >= k_connections_per_account) {
      guard.unlock();
      refuse(fd, peer.uid, peer.pid);
      continue;
    }
    connections[fd] = true;
    ++per_account[peer.uid];
    ++clients;
    ++live_threads;
    try {
      std::thread([self = shared_from_this(), fd, peer] { self->serve_client(fd, peer); }).detach();
    } catch (const std::system_error&) {
      connections.erase(fd);
      if (--per_account[peer.uid] == 0) per_account.erase(peer.uid);
      --clients;
      --live_threads;
      guard.unlock();
      refuse(fd, peer.uid, peer.pid);
    }
  }
  thread_ended();
}

// Turns a connection away with RPC_S_SERVER_TOO_BUSY as the answer to its first request (written
// without waiting: a new socket has room for it), and says so on standard error at most once in
// 10 s, so a flood does not fill the log.
void manager::state::refuse(int fd, uid_t uid, pid_t pid) {
  const message answer{number(RPC_S_SERVER_TOO_BUSY)};
  std::string bytes;
  for (std::uint32_t v : {static_cast<std::uint32_t>(answer.size()), static_cast<std::uint32_t>(answer[0].size())})
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  bytes += answer[0];
  [[maybe_unused]] const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::close(fd);
  std::lock_guard guard(lock);
  const auto now = std::chrono::steady_clock::now();
  if (last_refusal_note != std::chrono::steady_clock::time_point{} && now - last_refusal_note < std::chrono::seconds(10)) {
    ++unnoted_refusals;
    return;
  }
  std::fprintf(stderr,
               "service manager %s: refused a connection of process %d (account %u): %d connections of that account "
               "open, the most it may hold",
               endpoint.c_str(), static_cast<int>(pid), static_cast<unsigned>(uid), k_connections_per_account);
  if (unnoted_refusals > 0) std::fprintf(stderr, " (and %zu more since the last note)", unnoted_refusals);
  std::fprintf(stderr, "\n");
  last_refusal_note = now;
  unnoted_refusals = 0;
}

void manager::state::serve_client(int fd, ucred peer) {
  win::scoped_elevation elevated_thread(true);
  // Who is asking: root is elevated; the manager's own account is trusted to say whether it is
  // (tests pose both ways); any other account is not, and only looks at services.
  bool elevated = peer.uid == 0;
  const bool other_account = peer.uid != 0 && peer.uid != ::geteuid();
  std::map<std::uint32_t, handle_entry> handles;
  message request;
  // A client greets at once; a silent connection is closed. Between requests it may idle, as a
  // program holding a handle does, but each request comes whole within the time-out.
  wire::receive_limits limits;
  limits.bytes = k_request_bytes;
  limits.within = frame_timeout();
  limits.first_by = std::chrono::steady_clock::now() + *limits.within;
  while (wire::receive(fd, request, limits) && !request.empty()) {
    limits.first_by.reset();
    if (request[0] == "hello" && request.size() >= 2) {
      if (peer.uid == ::geteuid()) elevated = request[1] == "1";
      if (!wire::send(fd, {"0"})) break;
      continue;
    }
    if (request[0] == "dispatch" && request.size() >= 2) {
      std::unique_lock guard(lock);
      runtime* found = nullptr;
      for (auto& [key, r] : services)
        if (!r.token.empty() && r.token == request[1] && r.channel < 0) found = &r;
      if (!found) {
        guard.unlock();
        wire::send(fd, error(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
        break;
      }
      found->channel = fd;
      found->token.clear();
      set_state(found->status, SERVICE_START_PENDING, 0, 2000);
      found->status.dwProcessId = static_cast<DWORD>(found->child);
      std::wstring name = found->name;
      std::uint64_t run = found->run;
      message reply{"0", narrow(name)};
      for (const auto& a : found->arguments) reply.push_back(a);
      std::shared_ptr<std::mutex> write_lock = found->channel_lock;
      changed.notify_all();
      guard.unlock();
      bool sent;
      {
        std::lock_guard writing(*write_lock);
        sent = wire::send(fd, reply);
      }
      if (sent) serve_dispatcher(fd, name, run);
      std::lock_guard again(lock);
      if (runtime* r = find(name); r && r->run == run) {
        r->channel = -1;
        changed.notify_all();
      }
      break;
    }
    message reply = handle_request(handles, elevated, other_account, request);
    if (!wire::send(fd, reply)) break;
  }
  {
    std::lock_guard guard(lock);
    for (auto& [id, h] : handles) {
      if (h.service.empty()) continue;
      if (runtime* r = find(h.service)) {
        --r->handles;
        remove_if_due(h.service);
      }
    }
    connections.erase(fd);
    if (--per_account[peer.uid] == 0) per_account.erase(peer.uid);
    --clients;
    changed.notify_all();
  }
  ::close(fd);
  thread_ended();
}

// The dispatcher's channel: its status reports and the acknowledgements of its handler.
void manager::state::serve_dispatcher(int fd, const std::wstring& name, std::uint64_t run) {
  message event;
  wire::receive_limits limits;
  limits.bytes = k_request_bytes;
  limits.within = frame_timeout();
  while (wire::receive(fd, event, limits) && !event.empty()) {
    std::lock_guard guard(lock);
    runtime* r = find(name);
    if (!r || r->run != run) continue;
    if (event[0] == "status" && event.size() >= 8) {
      r->status.dwServiceType = to_u32(event[1]);
      r->status.dwCurrentState = to_u32(event[2]);
      r->status.dwControlsAccepted = to_u32(event[3]);
      r->status.dwWin32ExitCode = to_u32(event[4]);
      r->status.dwServiceSpecificExitCode = to_u32(event[5]);
      r->status.dwCheckPoint = to_u32(event[6]);
      r->status.dwWaitHint = to_u32(event[7]);
      if (r->status.dwCurrentState == SERVICE_STOPPED) {
        r->status.dwProcessId = 0;
        r->status.dwControlsAccepted = 0;
        changed.notify_all();
        remove_if_due(name);
        continue;
      }
    } else if (event[0] == "ack" && event.size() >= 2) {
      r->acked = std::max<std::uint64_t>(r->acked, to_u32(event[1]));
    }
    changed.notify_all();
  }
}

void manager::state::reap(pid_t pid, std::wstring name, std::uint64_t run) {
  win::scoped_elevation elevated(true);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::unique_lock guard(lock);
  --children;
  if (runtime* r = find(name); r && r->run == run) {
    r->child = 0;
    r->token.clear();
    changed.notify_all();
    // The program's last reports can still be unread on its connection when it is reaped: they are
    // all in once the connection ends or says the service stopped. A child of the program may hold
    // the connection on, so the wait has a bound.
    changed.wait_for(guard, k_last_reports, [&] {
      runtime* now = find(name);
      return stopping || !now || now->run != run || now->channel < 0 || now->status.dwCurrentState == SERVICE_STOPPED;
    });
    if (r = find(name); r && r->run == run) {
      // A program that ends without saying it stopped has crashed, as far as the manager knows.
      if (r->status.dwCurrentState != SERVICE_STOPPED) set_state(r->status, SERVICE_STOPPED, ERROR_PROCESS_ABORTED, 0);
      r->status.dwProcessId = 0;
      remove_if_due(name);
    }
  }
  changed.notify_all();
  --live_threads;
}

message manager::state::start_service(const std::wstring& name, const std::vector<std::string>& args) {
  service_config config;
  std::wstring stored;
  if (!load_config(name, config, &stored)) return error(ERROR_SERVICE_DOES_NOT_EXIST);
  if (config.start == SERVICE_DISABLED) return error(ERROR_SERVICE_DISABLED);
  auto sid = win::sid_of_account_name(config.start_name);
  if (!sid) return error(ERROR_INVALID_SERVICE_ACCOUNT);
  std::vector<std::wstring> command = win::split_command_line(config.image_path);
  if (command.empty()) return error(ERROR_FILE_NOT_FOUND);
  std::string program;
  try {
    program = host_program(command[0]);
  } catch (const std::exception&) {
    return error(ERROR_PATH_NOT_FOUND);
  }
  // A driver is no program: the Filter Manager's host loads its image and serves it.
  const bool driver = config.type & (SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER);
  if (driver) {
    if (::access(program.c_str(), R_OK) != 0) return error(ERROR_FILE_NOT_FOUND);
    command = {L"", wide(program), stored};
    program = driver_host_program();
  }
  if (::access(program.c_str(), X_OK) != 0) return error(ERROR_FILE_NOT_FOUND);

  std::unique_lock guard(lock);
  runtime& r = entry(stored);
  if (r.deleted) return error(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (r.status.dwCurrentState != SERVICE_STOPPED || r.child != 0) return error(ERROR_SERVICE_ALREADY_RUNNING);

  // The account picks the service's identity: its SID, its own user hive (and so its own
  // protection key beside it) and, for the system's accounts, elevation.
  const std::string hive = account_hive_path(*sid);
  const std::string profile = folder_of(hive);
  std::string endpoint_copy = endpoint;
  std::string token = random_token();
  std::vector<std::string> env_strings;
  const char* overridden[] = {"QUILLMERE_SCM_ENDPOINT=", "QUILLMERE_SCM_TOKEN=", "QUILLMERE_USER_SID=",
                              "QUILLMERE_ELEVATED=",     "QUILLMERE_USER_HIVE=", "QUILLMERE_SESSION="};
  for (char** e = environ; *e; ++e) {
    bool skip = false;
    for (const char* o : overridden) skip = skip || std::strncmp(*e, o, std::strlen(o)) == 0;
    if (!skip) env_strings.push_back(*e);
  }
  bool system_account = *sid == L"S-1-5-18";
  env_strings.push_back("QUILLMERE_SCM_ENDPOINT=" + endpoint_copy);
  env_strings.push_back("QUILLMERE_SCM_TOKEN=" + token);
  env_strings.push_back("QUILLMERE_USER_SID=" + narrow(*sid));
  env_strings.push_back(std::string("QUILLMERE_ELEVATED=") + (system_account ? "1" : "0"));
  env_strings.push_back("QUILLMERE_USER_HIVE=" + hive);
  // Services live in session 0, whichever logon session the program that started this manager
  // was in: a user's program that found no manager must not pass its session on to them.
  env_strings.push_back("QUILLMERE_SESSION=0");
  for (std::size_t pos = 1; pos < profile.size(); ++pos)
    if (profile[pos] == '/') ::mkdir(profile.substr(0, pos).c_str(), 0755);
  ::mkdir(profile.c_str(), 0700);

  std::vector<std::string> argv_strings{program};
  for (std::size_t i = 1; i < command.size(); ++i) argv_strings.push_back(narrow(command[i]));
  std::vector<char*> argv, envp;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Nothing of the host is inherited but the standard descriptors: a socket it holds without
  // close-on-exec would otherwise keep a connection the host closed open in the service.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A service is no part of the program that hosts the manager: a terminal's Ctrl-C to that
  // program's process group must not reach it (it stops through its control handler), and it
  // starts without the signal mask of whichever manager thread spawned it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return error(ERROR_FILE_NOT_FOUND);

  r.run += 1;
  r.child = pid;
  // The last run's connection can outlive its reaped process (a child of it may hold it, or its
  // thread has not seen it close yet); it is not this run's, which waits for its own dispatcher.
  r.channel = -1;
  r.token = token;
  r.arguments = args;
  r.status = SERVICE_STATUS_PROCESS{config.type, SERVICE_STOPPED, 0, 0, 0, 0, 0, 0, 0};
  std::uint64_t run = r.run;
  ++children;
  ++live_threads;
  std::thread([self = shared_from_this(), pid, stored, run] { self->reap(pid, stored, run); }).detach();

  // Started once the program's dispatcher has connected; a program that ends first or takes too
  // long has failed to start.
  bool connected = changed.wait_for(guard, k_service_timeout, [&] {
    runtime* now = find(stored);
    return stopping || !now || now->run != run || now->channel >= 0 || now->child == 0;
  });
  runtime* now = find(stored);
  if (!now || now->run != run) return error(ERROR_SERVICE_REQUEST_TIMEOUT);
  if (!connected || now->channel < 0) {
    if (now->child != 0) ::kill(now->child, SIGKILL);
    now->token.clear();
    return error(ERROR_SERVICE_REQUEST_TIMEOUT);
  }
  return error(ERROR_SUCCESS);
}

message manager::state::control_service(const std::wstring& name, DWORD control) {
  std::unique_lock guard(lock);
  runtime* r = find(name);
  if (!r || r->status.dwCurrentState == SERVICE_STOPPED || r->channel < 0) return error(ERROR_SERVICE_NOT_ACTIVE);
  auto with_status = [&](DWORD code) {
    message reply = error(code);
    for (auto& f : status_fields(r->status)) reply.push_back(f);
    return reply;
  };
  if (control == SERVICE_CONTROL_INTERROGATE) return with_status(ERROR_SUCCESS);
  DWORD state = r->status.dwCurrentState;
  DWORD accepted = r->status.dwControlsAccepted;
  bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  bool accepts = control == SERVICE_CONTROL_STOP                                      ? (accepted & SERVICE_ACCEPT_STOP)
                 : control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE ? (accepted & SERVICE_ACCEPT_PAUSE_CONTINUE)
                                                                                     : true;
  if (pending || !accepts) return with_status(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  std::uint64_t seq = ++r->sent;
  std::uint64_t run = r->run;
  int channel = r->channel;
  std::shared_ptr<std::mutex> write_lock = r->channel_lock;
  guard.unlock();
  bool sent;
  {
    std::lock_guard writing(*write_lock);
    sent = wire::send(channel, {"control", number(seq), number(control)});
  }
  guard.lock();
  r = find(name);
  if (!sent || !r || r->run != run) return error(ERROR_SERVICE_NOT_ACTIVE);
  // The call returns once the handler has: its acknowledgement, or the end of the program.
  bool answered = changed.wait_for(guard, k_service_timeout, [&] {
    runtime* now = find(name);
    return stopping || !now || now->run != run || now->acked >= seq || now->channel < 0;
  });
  r = find(name);
  if (!r || r->run != run) return error(ERROR_SERVICE_NOT_ACTIVE);
  if (!answered) return with_status(ERROR_SERVICE_REQUEST_TIMEOUT);
  return with_status(ERROR_SUCCESS);
}

message manager::state::handle_request(std::map<std::uint32_t, handle_entry>& handles, bool& elevated,
                                       bool other_account, const message& m) {
  const DWORD unelevated_service = other_account ? k_other_account_service : k_unelevated_service;
  const std::string& op = m[0];
  auto handle_of = [&](std::size_t index, bool service, DWORD right, handle_entry*& out) -> DWORD {
    out = nullptr;
    if (m.size() <= index) return ERROR_INVALID_PARAMETER;
    auto it = handles.find(to_u32(m[index]));
    if (it == handles.end() || it->second.service.empty() == service) return ERROR_INVALID_HANDLE;
    if ((it->second.access & right) != right) return ERROR_ACCESS_DENIED;
    out = &it->second;
    return ERROR_SUCCESS;
  };
  auto new_handle = [&](const std::wstring& service, DWORD access) {
    std::uint32_t id;
    {
      std::lock_guard guard(lock);
      id = next_handle++;
      if (!service.empty()) entry(service).handles += 1;
    }
    handles[id] = handle_entry{service, access};
    return message{"0", number(id)};
  };

  if (op == "open_manager" && m.size() >= 2) {
    DWORD desired = map_generic(to_u32(m[1]), false);
    if (!elevated && (desired & ~k_unelevated_manager)) return error(ERROR_ACCESS_DENIED);
    return new_handle(L"", desired | SC_MANAGER_CONNECT);
  }
  if (op == "close" && m.size() >= 2) {
    auto it = handles.find(to_u32(m[1]));
    if (it == handles.end()) return error(ERROR_INVALID_HANDLE);
    std::wstring service = it->second.service;
    handles.erase(it);
    if (!service.empty()) {
      std::lock_guard guard(lock);
      if (runtime* r = find(service)) {
        --r->handles;
        remove_if_due(service);
      }
    }
    return error(ERROR_SUCCESS);
  }
  handle_entry* h = nullptr;
  if (op == "create" && m.size() >= 11) {
    if (DWORD e = handle_of(1, false, SC_MANAGER_CREATE_SERVICE, h)) return error(e);
    std::wstring name = wide(m[2]);
    DWORD desired = map_generic(to_u32(m[4]), true);
    if (name.empty() || name.size() > 256 || name.find_first_of(L"/\\") != std::wstring::npos)
      return error(ERROR_INVALID_NAME);
    if (!elevated && (desired & ~unelevated_service)) return error(ERROR_ACCESS_DENIED);
    DWORD type = to_u32(m[5]);
    // Programs, or drivers (which the Filter Manager's host serves).
    if (!(type & (SERVICE_WIN32 | SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER))) return error(ERROR_INVALID_PARAMETER);
    std::wstring account = m[10].empty() ? L"LocalSystem" : wide(m[10]);
    if (!win::sid_of_account_name(account)) return error(ERROR_INVALID_SERVICE_ACCOUNT);
    std::lock_guard guard(lock);
    service_config existing;
    std::wstring stored;
    if (load_config(name, existing, &stored)) {
      runtime* r = find(stored);
      return error(r && r->deleted ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
    }
    HKEY key = nullptr;
    if (DWORD e = RegCreateKeyExW(HKEY_LOCAL_MACHINE, service_key(name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr))
      return error(e);
    write_dword(key, L"Start", to_u32(m[6]));
    write_dword(key, L"ErrorControl", to_u32(m[7]));
    write_text(key, L"ImagePath", wide(m[8]), REG_EXPAND_SZ);
    write_text(key, L"DisplayName", m[3].empty() ? name : wide(m[3]));
    write_text(key, L"ObjectName", account);
    store_dependencies(key, split_nul(m[9]));
    const std::wstring group = m.size() >= 12 ? wide(m[11]) : std::wstring();
    if (!group.empty()) write_text(key, L"Group", group);
    DWORD tag = 0;
    if (m.size() >= 13 && m[12] == "1") {
      tag = next_tag(group);
      write_dword(key, L"Tag", tag);
    }
    // Written last: a service exists once its type is there.
    write_dword(key, L"Type", type);
    RegCloseKey(key);
    services.erase(win::upcase(name));
    entry(name).handles += 1;
    std::uint32_t id = next_handle++;
    handles[id] = handle_entry{name, desired};
    return {"0", number(id), number(tag)};
  }
  if (op == "open" && m.size() >= 4) {
    if (DWORD e = handle_of(1, false, SC_MANAGER_CONNECT, h)) return error(e);
    std::wstring name = wide(m[2]);
    DWORD desired = map_generic(to_u32(m[3]), true);
    service_config config;
    std::wstring stored;
    {
      std::lock_guard guard(lock);
      if (!load_config(name, config, &stored)) return error(ERROR_SERVICE_DOES_NOT_EXIST);
      if (runtime* r = find(stored); r && r->deleted) return error(ERROR_SERVICE_MARKED_FOR_DELETE);
    }
    if (!elevated && (desired & ~unelevated_service)) return error(ERROR_ACCESS_DENIED);
    return new_handle(stored, desired);
  }
  if (op == "enum" && m.size() >= 4) {
    if (DWORD e = handle_of(1, false, SC_MANAGER_ENUMERATE_SERVICE, h)) return error(e);
    DWORD type = to_u32(m[2]), state_filter = to_u32(m[3]);
    message reply{"0"};
    std::lock_guard guard(lock);
    HKEY services_key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, k_services_key, 0, KEY_READ, &services_key) != ERROR_SUCCESS) return reply;
    wchar_t buffer[257];
    for (DWORD i = 0;; ++i) {
      DWORD chars = 257;
      if (RegEnumKeyExW(services_key, i, buffer, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      service_config config;
      if (!load_config(buffer, config)) continue;
      if (!(config.type & type)) continue;
      SERVICE_STATUS_PROCESS status{config.type, SERVICE_STOPPED, 0, 0, 0, 0, 0, 0, 0};
      if (runtime* r = find(buffer)) status = r->status;
      bool active = status.dwCurrentState != SERVICE_STOPPED;
      if (!((active && (state_filter & SERVICE_ACTIVE)) || (!active && (state_filter & SERVICE_INACTIVE)))) continue;
      reply.push_back(narrow(buffer));
      reply.push_back(narrow(config.display_name));
      for (auto& f : status_fields(status)) reply.push_back(f);
    }
    RegCloseKey(services_key);
    return reply;
  }
  // The rest work on a service handle.
  if (m.size() < 2) return error(ERROR_INVALID_PARAMETER);
  auto service_right = [&](DWORD right) { return handle_of(1, true, right, h); };
  if (op == "delete") {
    if (DWORD e = service_right(DELETE)) return error(e);
    std::lock_guard guard(lock);
    runtime& r = entry(h->service);
    if (r.deleted) return error(ERROR_SERVICE_MARKED_FOR_DELETE);
    r.deleted = true;
    return error(ERROR_SUCCESS);
  }
  if (op == "start") {
    if (DWORD e = service_right(SERVICE_START)) return error(e);
    return start_service(h->service, std::vector<std::string>(m.begin() + 2, m.end()));
  }
  if (op == "control" && m.size() >= 3) {
    DWORD control = to_u32(m[2]);
    DWORD right = control == SERVICE_CONTROL_STOP                                          ? SERVICE_STOP
                  : control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE ? SERVICE_PAUSE_CONTINUE
                  : control == SERVICE_CONTROL_INTERROGATE                                  ? SERVICE_INTERROGATE
                  : control >= 128 && control <= 255                                        ? SERVICE_USER_DEFINED_CONTROL
                                                                                            : 0;
    if (right == 0) return error(ERROR_INVALID_SERVICE_CONTROL);
    if (DWORD e = service_right(right)) return error(e);
    return control_service(h->service, control);
  }
  if (op == "status") {
    if (DWORD e = service_right(SERVICE_QUERY_STATUS)) return error(e);
    std::lock_guard guard(lock);
    SERVICE_STATUS_PROCESS status = entry(h->service).status;
    message reply{"0"};
    for (auto& f : status_fields(status)) reply.push_back(f);
    return reply;
  }
  if (op == "config") {
    if (DWORD e = service_right(SERVICE_QUERY_CONFIG)) return error(e);
    service_config c;
    std::lock_guard guard(lock);
    if (!load_config(h->service, c)) return error(ERROR_SERVICE_DOES_NOT_EXIST);
    std::string deps;
    for (const auto& d : c.dependencies) deps += narrow(d) + '\0';
    return {"0",
            number(c.type),
            number(c.start),
            number(c.error_control),
            narrow(c.image_path),
            deps,
            narrow(c.start_name),
            narrow(c.display_name),
            c.has_description ? "1" : "0",
            narrow(c.description),
            narrow(c.group),
            number(c.tag)};
  }
  if (op == "change" && m.size() >= 10) {
    if (DWORD e = service_right(SERVICE_CHANGE_CONFIG)) return error(e);
    // Texts come as "N" (no change) or "V" and the text.
    auto text = [&](std::size_t i) -> std::optional<std::wstring> {
      if (m[i].empty() || m[i][0] != 'V') return std::nullopt;
      return wide(m[i].substr(1));
    };
    DWORD type = to_u32(m[2]), start = to_u32(m[3]), error_control = to_u32(m[4]);
    auto path = text(5), deps = text(6), account = text(7), display = text(8);
    if (type != SERVICE_NO_CHANGE && !(type & (SERVICE_WIN32 | SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER)))
      return error(ERROR_INVALID_PARAMETER);
    if (start != SERVICE_NO_CHANGE && start > SERVICE_DISABLED) return error(ERROR_INVALID_PARAMETER);
    if (account && !account->empty() && !win::sid_of_account_name(*account)) return error(ERROR_INVALID_SERVICE_ACCOUNT);
    std::lock_guard guard(lock);
    HKEY key = nullptr;
    if (DWORD e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, service_key(h->service).c_str(), 0, KEY_ALL_ACCESS, &key))
      return error(e == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_DOES_NOT_EXIST : e);
    if (type != SERVICE_NO_CHANGE) write_dword(key, L"Type", type);
    if (start != SERVICE_NO_CHANGE) write_dword(key, L"Start", start);
    if (error_control != SERVICE_NO_CHANGE) write_dword(key, L"ErrorControl", error_control);
    if (path) write_text(key, L"ImagePath", *path, REG_EXPAND_SZ);
    if (deps) store_dependencies(key, split_nul(narrow(*deps)));
    if (account && !account->empty()) write_text(key, L"ObjectName", *account);
    if (display) write_text(key, L"DisplayName", *display);
    RegCloseKey(key);
    return error(ERROR_SUCCESS);
  }
  if (op == "describe" && m.size() >= 3) {
    if (DWORD e = service_right(SERVICE_CHANGE_CONFIG)) return error(e);
    std::lock_guard guard(lock);
    HKEY key = nullptr;
    if (DWORD e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, service_key(h->service).c_str(), 0, KEY_ALL_ACCESS, &key))
      return error(e == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_DOES_NOT_EXIST : e);
    // An empty description removes it, as on Windows.
    if (m[2].empty())
      RegDeleteValueW(key, L"Description");
    else
      write_text(key, L"Description", wide(m[2]));
    RegCloseKey(key);
    return error(ERROR_SUCCESS);
  }
  return error(ERROR_INVALID_PARAMETER);
}

manager::manager(std::string endpoint) : state_(std::make_shared<state>()) {
  state_->endpoint = std::move(endpoint);
  // One manager per endpoint: the lock file says who serves it, so a socket left by a crashed
  // manager is taken over and a live one is left alone.
  std::string lock_path = state_->endpoint + ".lock";
  state_->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (state_->lock_fd < 0) throw std::runtime_error("cannot open " + lock_path + ": " + std::strerror(errno));
  if (::flock(state_->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(state_->lock_fd);
    throw std::runtime_error("another service manager serves " + state_->endpoint);
  }
  const win::detail::socket_address address(state_->endpoint);
  if (!address.valid()) {
    ::close(state_->lock_fd);
    throw std::runtime_error("cannot reach the endpoint's folder: " + state_->endpoint);
  }
  ::unlink(state_->endpoint.c_str());
  state_->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state_->listener < 0 || ::bind(state_->listener, address.get(), address.size()) != 0 ||
      ::listen(state_->listener, 64) != 0) {
    std::string why = std::strerror(errno);
    if (state_->listener >= 0) ::close(state_->listener);
    ::close(state_->lock_fd);
    throw std::runtime_error("cannot serve " + state_->endpoint + ": " + why);
  }
  // Every account may connect; the manager decides what each may do.
  ::chmod(state_->endpoint.c_str(), 0666);
  state_->live_threads = 1;
  std::thread([s = state_] { s->accept_loop(); }).detach();
}

manager::~manager() { stop(); }

const std::string& manager::endpoint() const { return state_->endpoint; }

bool manager::busy() const {
  std::lock_guard guard(state_->lock);
  return state_->clients > 0 || state_->children > 0;
}

void manager::stop() {
  std::unique_lock guard(state_->lock);
  if (state_->stopping) return;
  state_->stopping = true;
  ::shutdown(state_->listener, SHUT_RDWR);
  for (auto& [fd, open] : state_->connections) ::shutdown(fd, SHUT_RDWR);
  // The service processes go with their manager.
  for (auto& [key, r] : state_->services)
    if (r.child != 0) ::kill(r.child, SIGKILL);
  state_->changed.notify_all();
  state_->changed.wait(guard, [&] { return state_->live_threads == 0; });
  ::close(state_->listener);
  ::unlink(state_->endpoint.c_str());
  ::close(state_->lock_fd);
}

int serve(const std::string& endpoint, unsigned idle_ms) {
  std::unique_ptr<manager> m;
  try {
    m = std::make_unique<manager>(endpoint);
  } catch (const std::exception&) {
    return 0;
  }
  auto idle_since = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (m->busy()) {
      idle_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - idle_since >= std::chrono::milliseconds(idle_ms)) {
      return 0;
    }
  }
}

std::string endpoint_path() {
  if (const char* over = std::getenv("QUILLMERE_SERVICE_MANAGER"); over && *over) return over;
  return win::machine_hive_path() + ".scm";
}

std::string account_hive_path(const std::wstring& sid) {
  return folder_of(win::machine_hive_path()) + "/profiles/" + narrow(sid) + "/user.db3";
}

}  // namespace win::services
