// The manager's calls as clients make them: requests over the endpoint, replies laid out in Windows' records.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/kernel/process.h"
#include "platform/services/client.h"
#include "platform/services/services.h"
#include "platform/services/wire.h"

// Turns service-control calls into string-list requests to a manager process over a local
// endpoint, and its replies into return values, last errors and Windows records. Opening a manager
// handle makes a connection, starting the manager program when nobody serves, and greets with
// "hello" before anything else. The handle objects hold a shared connection plus the id the
// manager gave them, and service handles borrow the connection of the manager handle they came
// from. A typical call looks up its handle, checks arguments, sends one request and converts the
// reply, whose first field is an error code.
extern char** environ;

namespace {

using win::services::wire::message;
using win::services::wire::number;
using win::services::wire::to_u32;

// A null text and an empty one both become the empty string, so a request that must tell them
// apart has to mark the difference itself, as ChangeServiceConfigW does.
std::string narrow(LPCWSTR text) { return text ? win::wide_to_utf8(text) : std::string(); }

// Owned jointly by the handle objects that use it, so the descriptor closes only after the last of
// them is gone. The descriptor must be set before the first call.
struct connection {
  int fd = -1;
  std::mutex lock;
  ~connection() {
    if (fd >= 0) ::close(fd);
  }
  // One request, one reply; a manager that went away answers RPC_S_SERVER_UNAVAILABLE.
  bool call(const message& request, message& reply) {
    // Held across both the write and the read: handles sharing this connection may be used from
    // several threads, and without the lock one thread could read the answer to another's request.
    std::lock_guard guard(lock);
    // A manager that turned the connection away has written why before closing it: that answer is
    // read even when the request could not be written.
    const bool sent = win::services::wire::send(fd, request);
    // errno has to be looked at right here, before another call can change it.
    const bool closed = !sent && (errno == EPIPE || errno == ECONNRESET);
    // A success code after a failed write cannot be the answer to this request, so it counts as an
    // unavailable manager as well.
    if ((!sent && !closed) || !win::services::wire::receive(fd, reply) || reply.empty() ||
        (!sent && to_u32(reply[0]) == ERROR_SUCCESS)) {
      // The reply gets one field even on failure. Callers rely on this: they read reply[0] without
      // looking at the size or at this method's result.
      reply = {number(RPC_S_SERVER_UNAVAILABLE)};
      return false;
    }
    return true;
  }
};

// What an SC_HANDLE stands for. The service flag separates service handles from manager handles,
// which share this type; lookup refuses the wrong kind.
struct sc_object : win::handle_object {
  std::shared_ptr<connection> link;
  std::uint32_t id = 0;
  bool service = false;
  // Runs when the last reference goes, which may be later than CloseServiceHandle if another
  // thread is still inside a call with this object. The body runs before the members are
  // destroyed, so the connection is still open for the "close" request. Its outcome is dropped.
  ~sc_object() override {
    message reply;
    if (link) link->call({"close", number(id)}, reply);
  }
};

// Picks the program in three steps: a non-empty environment override, an executable qm_services in
// the directory of the running program, then the installed path. The override is taken as given,
// without checking that it exists.
std::string manager_program() {
  if (const char* over = std::getenv("QUILLMERE_SERVICE_MANAGER_PROGRAM"); over && *over) return over;
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  // readlink writes no terminator, so the string is built from the returned length; -1 means
  // failure and falls through to the installed path.
  if (n > 0) {
    std::string path(self, static_cast<std::size_t>(n));
    // Keeps the slash: "/opt/app/tool" gives "/opt/app/" and so "/opt/app/qm_services".
    std::string beside = path.substr(0, path.rfind('/') + 1) + "qm_services";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return "/usr/lib/quillmere/qm_services";
}

// Starts a manager for the endpoint in a session of its own; it ends by itself once idle.
void start_manager(const std::string& endpoint) {
  std::string program = manager_program();
  std::vector<std::string> args{program, "serve", "--endpoint", endpoint};
  // How long an idle manager stays; tests shorten it so that the manager they start ends soon.
  if (const char* idle = std::getenv("QUILLMERE_SERVICE_MANAGER_IDLE_MS"); idle && *idle) {
    args.push_back("--idle-ms");
    args.push_back(idle);
  }
  // The pointers refer into the strings of args, so they are collected only after the last
  // push_back to args, which could move those strings, and args must live until the spawn has
  // returned.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // In its own session the manager is detached from the client's terminal and does not get the
  // signals sent to the client's process group.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard input is replaced; standard output and error stay those of the client.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The manager outlives the program that started it: it takes none of that program's
  // descriptors beyond the standard ones.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  // A failed spawn is not reported. The caller notices it only because the endpoint still does not
  // answer when its waiting time runs out.
  if (posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) == 0) {
    // Reaped when it ends, so that it leaves no zombie behind in a long-lived client.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
}

// The connection, or null with the reason in *error (RPC_S_SERVER_UNAVAILABLE when nobody serves,
// else the manager's answer to the greeting, such as RPC_S_SERVER_TOO_BUSY).
std::shared_ptr<connection> connect_manager(bool start_on_demand, DWORD* error) {
  *error = RPC_S_SERVER_UNAVAILABLE;
  std::string endpoint = win::services::endpoint_path();
  int fd = win::services::wire::connect_to(endpoint);
  // These two errors mean that nobody listens: no endpoint file, or one left without a listener.
  // Other failures, such as denied access, would not be cured by starting a manager and return at
  // once.
  if (fd < 0 && start_on_demand && (errno == ENOENT || errno == ECONNREFUSED)) {
    start_manager(endpoint);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The new manager needs time to open its endpoint, so the connection is retried every 10 ms
    // for up to 10 seconds. A manager started by another client at the same moment serves just as
    // well.
    while (fd < 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      fd = win::services::wire::connect_to(endpoint);
    }
  }
  if (fd < 0) return nullptr;
  auto link = std::make_shared<connection>();
  link->fd = fd;
  message reply;
  // The greeting tells the manager whether this process is elevated, as "1" or "0".
  link->call({"hello", win::is_elevated() ? "1" : "0"}, reply);
  // A code that is neither "0" nor a non-zero number is reported as an unavailable server, so that
  // a null result does not come with ERROR_SUCCESS. Returning drops the only reference and closes
  // the socket.
  if (reply[0] != "0") {
    *error = to_u32(reply[0]) != ERROR_SUCCESS ? to_u32(reply[0]) : static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  return link;
}

// Finds the object behind a handle of the wanted kind, or sets ERROR_INVALID_HANDLE. The returned
// reference keeps the object and its connection alive for the whole call, even if another thread
// closes the handle meanwhile.
std::shared_ptr<sc_object> lookup(SC_HANDLE handle, bool service) {
  auto object = win::lookup_handle_as<sc_object>(handle);
  if (!object || object->service != service) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

// The reply's code as the call's result: TRUE, or FALSE with the last error.
BOOL result_of(const message& reply) {
  DWORD code = to_u32(reply[0]);
  if (code == ERROR_SUCCESS) return TRUE;
  SetLastError(code);
  return FALSE;
}

// Shared end of "create" and "open", whose successful replies carry the new id in field 1. A
// success without an id is treated as a broken manager.
SC_HANDLE new_service_handle(const std::shared_ptr<sc_object>& manager, const message& reply) {
  if (!result_of(reply)) return nullptr;
  if (reply.size() < 2) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  auto object = std::make_shared<sc_object>();
  // Because the connection is shared, closing the manager handle first does not cut off the
  // service handles opened through it.
  object->link = manager->link;
  object->id = to_u32(reply[1]);
  object->service = true;
  return static_cast<SC_HANDLE>(win::insert_handle(object));
}

// Reads nine consecutive fields starting at index at. The order of this array is the order on the
// wire, so the two must change together. Fields missing from a short reply become 0.
void fill_status(const message& reply, std::size_t at, SERVICE_STATUS_PROCESS& s) {
  DWORD* fields[] = {&s.dwServiceType,   &s.dwCurrentState, &s.dwControlsAccepted,
                     &s.dwWin32ExitCode, &s.dwServiceSpecificExitCode, &s.dwCheckPoint,
                     &s.dwWaitHint,      &s.dwProcessId,    &s.dwServiceFlags};
  for (std::size_t i = 0; i < 9; ++i) *fields[i] = at + i < reply.size() ? to_u32(reply[at + i]) : 0;
}

// Lays texts out after a record in one caller buffer, as the manager's calls hand them out.
class text_area {
 public:
  // Texts start right behind the record, so record must be its full size. Nothing here knows the
  // length of the buffer: callers compute the total and refuse a small buffer before the first
  // put.
  text_area(BYTE* base, std::size_t record) : base_(base), used_(record) {}
  std::size_t needed(const std::wstring& text) const { return (text.size() + 1) * sizeof(wchar_t); }
  LPWSTR put(const std::wstring& text) {
    auto* at = reinterpret_cast<wchar_t*>(base_ + used_);
    // Copies by size rather than up to the first NUL, so a list with NULs inside, such as the
    // dependencies, arrives whole and gains one more terminator.
    std::memcpy(at, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    used_ += (text.size() + 1) * sizeof(wchar_t);
    return at;
  }
  std::size_t used() const { return used_; }

 private:
  BYTE* base_;
  std::size_t used_;
};

}  // namespace

namespace win::services {

// Opens a new connection for each manager handle. Without start_on_demand it fails straight away
// when nobody serves, which lets a caller ask without bringing a manager to life.
SC_HANDLE open_manager(DWORD desired_access, bool start_on_demand) {
  DWORD error = 0;
  auto link = connect_manager(start_on_demand, &error);
  if (!link) {
    SetLastError(error);
    return nullptr;
  }
  message reply;
  link->call({"open_manager", number(desired_access)}, reply);
  if (!result_of(reply)) return nullptr;
  auto object = std::make_shared<sc_object>();
  object->link = link;
  object->id = to_u32(reply.size() > 1 ? reply[1] : "0");
  return static_cast<SC_HANDLE>(win::insert_handle(object));
}

}  // namespace win::services

// Only the local machine is served, so a non-empty machine name fails as an unreachable server.
// The database name may be null or exactly "ServicesActive", compared with case.
SC_HANDLE OpenSCManagerW(LPCWSTR machine_name, LPCWSTR database_name, DWORD desired_access) {
  if (machine_name && *machine_name) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (database_name && std::wstring(database_name) != L"ServicesActive") {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  return win::services::open_manager(desired_access, true);
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR service_name, LPCWSTR display_name, DWORD desired_access,
                         DWORD service_type, DWORD start_type, DWORD error_control, LPCWSTR binary_path_name,
                         LPCWSTR load_order_group, LPDWORD tag_id, LPCWSTR dependencies,
                         LPCWSTR service_start_name, LPCWSTR) {
  auto scm = lookup(manager, false);
  if (!scm) return nullptr;
  // A tag orders drivers within their load-order group: one is asked for only with a group.
  const bool wants_tag = tag_id != nullptr;
  // A non-null tag_id is itself the request for a tag, and it needs both a non-empty group and one
  // of the two driver types.
  if (!service_name || !binary_path_name ||
      (wants_tag && (!load_order_group || !*load_order_group || !(service_type & (SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER))))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string deps;
  // The list ends at an empty name. Its names are sent with their NULs but without the final one:
  // "A\0B\0\0" becomes "A\0B\0", and a null list becomes an empty field.
  for (LPCWSTR d = dependencies; d && *d; d += std::wcslen(d) + 1) deps += narrow(d) + '\0';
  message reply;
  scm->link->call({"create", number(scm->id), narrow(service_name), narrow(display_name), number(desired_access),
                   number(service_type), number(start_type), number(error_control), narrow(binary_path_name), deps,
                   narrow(service_start_name), narrow(load_order_group), wants_tag ? "1" : "0"},
                  reply);
  SC_HANDLE service = new_service_handle(scm, reply);
  // The tag comes in field 2, after the code and the id. On failure the caller's variable stays
  // untouched.
  if (service && tag_id) *tag_id = reply.size() >= 3 ? to_u32(reply[2]) : 0;
  return service;
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR service_name, DWORD desired_access) {
  auto scm = lookup(manager, false);
  if (!scm) return nullptr;
  if (!service_name) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  message reply;
  scm->link->call({"open", number(scm->id), narrow(service_name), number(desired_access)}, reply);
  return new_service_handle(scm, reply);
}

// Accepts manager and service handles alike. Removing the handle drops the table's reference; the
// "close" request goes out from the object's destructor, so TRUE says nothing about the manager's
// answer.
BOOL CloseServiceHandle(SC_HANDLE handle) {
  if (!win::lookup_handle_as<sc_object>(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  win::remove_handle(handle);
  return TRUE;
}

BOOL DeleteService(SC_HANDLE service) {
  auto object = lookup(service, true);
  if (!object) return FALSE;
  message reply;
  object->link->call({"delete", number(object->id)}, reply);
  return result_of(reply);
}

// The arguments follow the id as separate fields. A null argv sends none whatever argc says, and a
// null entry goes out as an empty text.
BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv) {
  auto object = lookup(service, true);
  if (!object) return FALSE;
  message request{"start", number(object->id)};
  for (DWORD i = 0; argv && i < argc; ++i) request.push_back(narrow(argv[i]));
  message reply;
  object->link->call(request, reply);
  return result_of(reply);
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  auto object = lookup(service, true);
  if (!object) return FALSE;
  if (!status) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  message reply;
  object->link->call({"control", number(object->id), number(control)}, reply);
  // Ten fields are the code plus nine status values. They are copied before the code is judged, so
  // a refused control can still hand back the state that came with the refusal; a shorter reply
  // leaves status alone.
  if (reply.size() >= 10) {
    SERVICE_STATUS_PROCESS full{};
    fill_status(reply, 1, full);
    // SERVICE_STATUS has the same seven leading fields as SERVICE_STATUS_PROCESS, so copying its
    // size from the front drops just the process id and the flags.
    std::memcpy(status, &full, sizeof(SERVICE_STATUS));
  }
  return result_of(reply);
}

BOOL QueryServiceStatusEx(SC_HANDLE service, DWORD info_level, LPBYTE buffer, DWORD buffer_size, LPDWORD bytes_needed) {
  auto object = lookup(service, true);
  if (!object) return FALSE;
  if (info_level != SC_STATUS_PROCESS_INFO) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!bytes_needed) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  *bytes_needed = sizeof(SERVICE_STATUS_PROCESS);
  // The size is already stored by now, so a caller can ask for it with a null buffer, and neither
  // that nor a small buffer costs a request.
  if (!buffer || buffer_size < sizeof(SERVICE_STATUS_PROCESS)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  message reply;
  object->link->call({"status", number(object->id)}, reply);
  if (!result_of(reply)) return FALSE;
  SERVICE_STATUS_PROCESS full{};
  fill_status(reply, 1, full);
  std::memcpy(buffer, &full, sizeof(full));
  return TRUE;
}

// Runs the extended query on a local record and passes on its leading part, so status is written
// only on success.
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  SERVICE_STATUS_PROCESS full{};
  DWORD needed = 0;
  if (!status) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&full), sizeof(full), &needed))
    return FALSE;
  std::memcpy(status, &full, sizeof(SERVICE_STATUS));
  return TRUE;
}

BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD buffer_size, LPDWORD bytes_needed) {
  auto object = lookup(service, true);
  if (!object) return FALSE;
  if (!bytes_needed) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  message reply;
  object->link->call({"config", number(object->id)}, reply);
  if (!result_of(reply)) return FALSE;
  // The code and fields 1 to 9 are required; the group and the tag in fields 10 and 11 are
  // optional and default to an empty text and 0.
  if (reply.size() < 10) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return FALSE;
  }
  std::wstring path = win::utf8_to_wide(reply[4]);
  std::wstring deps = win::utf8_to_wide(reply[5]);  // each name ended by NUL; the list gets its second
  std::wstring account = win::utf8_to_wide(reply[6]);
  std::wstring display = win::utf8_to_wide(reply[7]);
  std::wstring group = reply.size() >= 12 ? win::utf8_to_wide(reply[10]) : std::wstring();
  // The size in bytes of the record and its texts with their terminators; with a 4-byte wchar_t, a
  // path of 10 characters adds 44. It must cover what the puts below write. The configuration is
  // fetched anew on each call, so a size from an earlier call may no longer suffice and callers
  // should be ready to ask again.
  std::size_t need = sizeof(QUERY_SERVICE_CONFIGW) + (path.size() + 1 + group.size() + 1 + deps.size() + 1 + 1 + account.size() + 1 +
                                                      display.size() + 1) * sizeof(wchar_t);
  *bytes_needed = static_cast<DWORD>(need);
  if (!config || buffer_size < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  text_area area(reinterpret_cast<BYTE*>(config), sizeof(QUERY_SERVICE_CONFIGW));
  config->dwServiceType = to_u32(reply[1]);
  config->dwStartType = to_u32(reply[2]);
  config->dwErrorControl = to_u32(reply[3]);
  config->dwTagId = reply.size() >= 12 ? to_u32(reply[11]) : 0;
  // The stored pointers lead into the caller's own buffer: they hold as long as it does, and there
  // is nothing else to free.
  config->lpBinaryPathName = area.put(path);
  config->lpLoadOrderGroup = area.put(group);
  config->lpDependencies = area.put(deps);
  config->lpServiceStartName = area.put(account);
  config->lpDisplayName = area.put(display);
  return TRUE;
}

BOOL QueryServiceConfig2W(SC_HANDLE service, DWORD info_level, LPBYTE buffer, DWORD buffer_size, LPDWORD bytes_needed) {
  auto object = lookup(service, true);
  if (!object) return FALSE;
  if (info_level != SERVICE_CONFIG_DESCRIPTION) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!bytes_needed) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  message reply;
  object->link->call({"config", number(object->id)}, reply);
  if (!result_of(reply)) return FALSE;
  if (reply.size() < 10) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return FALSE;
  }
  // Field 8 tells whether a description exists, which an empty field 9 alone could not. Without
  // one the record is returned with a null pointer and needs no text space.
  bool has = reply[8] == "1";
  std::wstring text = win::utf8_to_wide(reply[9]);
  std::size_t need = sizeof(SERVICE_DESCRIPTIONW) + (has ? (text.size() + 1) * sizeof(wchar_t) : 0);
  *bytes_needed = static_cast<DWORD>(need);
  if (!buffer || buffer_size < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* description = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer);
  text_area area(buffer, sizeof(SERVICE_DESCRIPTIONW));
  description->lpDescription = has ? area.put(text) : nullptr;
  return TRUE;
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD service_type, DWORD start_type, DWORD error_control,
                          LPCWSTR binary_path_name, LPCWSTR, LPDWORD tag_id, LPCWSTR dependencies,
                          LPCWSTR service_start_name, LPCWSTR, LPCWSTR display_name) {
  auto object = lookup(service, true);
  if (!object) return FALSE;
  if (tag_id) *tag_id = 0;
  // Marks a text so that null and empty stay different on the wire: null becomes "N", an empty
  // text "V" and "abc" becomes "Vabc".
  auto text = [](LPCWSTR t) {
    std::string marked(1, t ? 'V' : 'N');
    if (t) marked += narrow(t);
    return marked;
  };
  std::string deps = "N";
  if (dependencies) {
    deps = "V";
    // An empty list sends "V" alone, distinct from the "N" of a null list; otherwise the names
    // follow the mark, each with its NUL.
    for (LPCWSTR d = dependencies; *d; d += std::wcslen(d) + 1) deps += narrow(d) + '\0';
  }
  message reply;
  object->link->call({"change", number(object->id), number(service_type), number(start_type), number(error_control),
                      text(binary_path_name), deps, text(service_start_name), text(display_name), "end"},
                     reply);
  return result_of(reply);
}

BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD info_level, LPVOID info) {
  auto object = lookup(service, true);
  if (!object) return FALSE;
  if (info_level != SERVICE_CONFIG_DESCRIPTION) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!info) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  // An empty text, unlike a null one, is sent on to the manager.
  auto* description = static_cast<SERVICE_DESCRIPTIONW*>(info);
  // A null text leaves the description alone.
  if (!description->lpDescription) return TRUE;
  message reply;
  object->link->call({"describe", number(object->id), narrow(description->lpDescription)}, reply);
  return result_of(reply);
}

// Fetches the full matching list on each call and hands out the part that fits, starting at the
// resume index. That index counts entries of the fresh reply, so it is a position, not a bookmark
// on a particular service.
BOOL EnumServicesStatusExW(SC_HANDLE manager, DWORD info_level, DWORD service_type, DWORD service_state,
                           LPBYTE services, DWORD buffer_size, LPDWORD bytes_needed, LPDWORD services_returned,
                           LPDWORD resume_handle, LPCWSTR) {
  auto scm = lookup(manager, false);
  if (!scm) return FALSE;
  if (info_level != SC_ENUM_PROCESS_INFO) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!bytes_needed || !services_returned) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  message reply;
  scm->link->call({"enum", number(scm->id), number(service_type), number(service_state)}, reply);
  if (!result_of(reply)) return FALSE;
  struct item {
    std::wstring name, display;
    SERVICE_STATUS_PROCESS status;
  };
  std::vector<item> items;
  // A service takes 11 fields: name, display name and nine status values. An incomplete group at
  // the end is ignored.
  for (std::size_t at = 1; at + 11 <= reply.size(); at += 11) {
    item i{win::utf8_to_wide(reply[at]), win::utf8_to_wide(reply[at + 1]), {}};
    fill_status(reply, at + 2, i.status);
    items.push_back(std::move(i));
  }
  DWORD start = resume_handle ? *resume_handle : 0;
  // The full cost of an entry, record and both texts: names of 3 and 6 characters count as 11 with
  // terminators, 44 bytes where wchar_t has 4.
  auto size_of = [](const item& i) {
    return sizeof(ENUM_SERVICE_STATUS_PROCESSW) + (i.name.size() + 1 + i.display.size() + 1) * sizeof(wchar_t);
  };
  // Records first, texts from the end of the buffer down, as many whole entries as fit.
  std::size_t fit = 0, used = 0;
  // Rounded down to a multiple of 4 because texts are laid from this end. A null buffer gives no
  // room, so nothing fits and the whole size is reported.
  const std::size_t room = services ? (buffer_size & ~3u) : 0;
  // Stops at the first entry that does not fit, even if a later one would, so that the resume
  // index can be a single number. With room 200 and entries of 96, 80 and 64 bytes, two fit (176),
  // the remaining size is 64 and the next index is 2.
  for (std::size_t i = start; i < items.size() && used + size_of(items[i]) <= room; ++i) {
    used += size_of(items[i]);
    ++fit;
  }
  std::size_t rest = 0;
  for (std::size_t i = start + fit; i < items.size(); ++i) rest += size_of(items[i]);
  auto* records = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(services);
  BYTE* text_end = services ? services + room : nullptr;
  // Records grow upwards while texts grow downwards. They cannot meet, because the fitting above
  // charged both parts of an entry against the same room.
  for (std::size_t k = 0; k < fit; ++k) {
    const item& i = items[start + k];
    auto put = [&](const std::wstring& text) {
      text_end -= (text.size() + 1) * sizeof(wchar_t);
      // Texts keep wchar_t alignment whatever their lengths.
      std::memcpy(text_end, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
      return reinterpret_cast<LPWSTR>(text_end);
    };
    records[k].lpServiceName = put(i.name);
    records[k].lpDisplayName = put(i.display);
    records[k].ServiceStatusProcess = i.status;
  }
  *services_returned = static_cast<DWORD>(fit);
  *bytes_needed = static_cast<DWORD>(rest);
  // A partial result is FALSE with ERROR_MORE_DATA, yet the entries handed out are valid. A resume
  // index at or past the end gives TRUE with no entries.
  if (start + fit < items.size()) {
    if (resume_handle) *resume_handle = static_cast<DWORD>(start + fit);
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  // Back to zero after the last entry, so the same variable can start a new listing.
  if (resume_handle) *resume_handle = 0;
  return TRUE;
}
