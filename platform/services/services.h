// The Service Control Manager subset: the service database, its controls and the service program's dispatcher.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/types.h"
#include "platform/files/file_handle.h"
#include "platform/kernel/sync.h"

using SC_HANDLE = struct SC_HANDLE__*;
using SERVICE_STATUS_HANDLE = struct SERVICE_STATUS_HANDLE__*;

// Access rights of the manager.
constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_LOCK = 0x0008;
constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
constexpr DWORD SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;

// Access rights of a service.
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

// Service types, start types and error controls.
constexpr DWORD SERVICE_KERNEL_DRIVER = 0x01;
constexpr DWORD SERVICE_FILE_SYSTEM_DRIVER = 0x02;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;
constexpr DWORD SERVICE_WIN32 = 0x30;
constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;
constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFF;

// States.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;
constexpr DWORD SERVICE_ACTIVE = 0x1;
constexpr DWORD SERVICE_INACTIVE = 0x2;
constexpr DWORD SERVICE_STATE_ALL = 0x3;

// Controls and the controls a service accepts.
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x4;

constexpr DWORD SC_STATUS_PROCESS_INFO = 0;
constexpr DWORD SC_ENUM_PROCESS_INFO = 0;
constexpr DWORD SERVICE_CONFIG_DESCRIPTION = 1;
constexpr DWORD SERVICE_RUNS_IN_SYSTEM_PROCESS = 0x1;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
  DWORD dwProcessId;
  DWORD dwServiceFlags;
};
using LPSERVICE_STATUS_PROCESS = SERVICE_STATUS_PROCESS*;

struct QUERY_SERVICE_CONFIGW {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPWSTR lpBinaryPathName;
  LPWSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPWSTR lpDependencies;
  LPWSTR lpServiceStartName;
  LPWSTR lpDisplayName;
};
using LPQUERY_SERVICE_CONFIGW = QUERY_SERVICE_CONFIGW*;

struct SERVICE_DESCRIPTIONW {
  LPWSTR lpDescription;
};
using LPSERVICE_DESCRIPTIONW = SERVICE_DESCRIPTIONW*;

struct ENUM_SERVICE_STATUS_PROCESSW {
  LPWSTR lpServiceName;
  LPWSTR lpDisplayName;
  SERVICE_STATUS_PROCESS ServiceStatusProcess;
};
using LPENUM_SERVICE_STATUS_PROCESSW = ENUM_SERVICE_STATUS_PROCESSW*;

using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD argc, LPWSTR* argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context);

struct SERVICE_TABLE_ENTRYW {
  LPWSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

// The manager's side. Every call fails with the Win32 code in the last error. Without elevation
// only connecting, enumerating, querying, interrogating, READ_CONTROL and starting are granted
// (ERROR_ACCESS_DENIED for any other right asked for). The machine name must be null or empty,
// the database null or "ServicesActive".
SC_HANDLE OpenSCManagerW(LPCWSTR machine_name, LPCWSTR database_name, DWORD desired_access);
// The image path is the command line the manager runs; the start name an account name
// (win::sid_of_account_name; null means LocalSystem), the password is not kept. Dependencies are a
// list of names each ended by NUL, the list by a second NUL. ERROR_SERVICE_EXISTS for a taken name,
// ERROR_SERVICE_MARKED_FOR_DELETE for one still awaiting its deletion, ERROR_INVALID_SERVICE_ACCOUNT
// for an unknown account.
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR service_name, LPCWSTR display_name, DWORD desired_access,
                         DWORD service_type, DWORD start_type, DWORD error_control, LPCWSTR binary_path_name,
                         LPCWSTR load_order_group, LPDWORD tag_id, LPCWSTR dependencies, LPCWSTR service_start_name,
                         LPCWSTR password);
// ERROR_SERVICE_DOES_NOT_EXIST for an unknown name (names match without case).
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR service_name, DWORD desired_access);
BOOL CloseServiceHandle(SC_HANDLE handle);
// Marks the service for deletion (needs DELETE); it goes once it is stopped and every handle to it
// is closed. Meanwhile opening, starting or deleting it again gives ERROR_SERVICE_MARKED_FOR_DELETE.
BOOL DeleteService(SC_HANDLE service);
// Runs the image path with the manager's endpoint in its environment and returns once its
// dispatcher has connected (the service is then START_PENDING or further); a program that ends or
// does not connect within 30 seconds gives ERROR_SERVICE_REQUEST_TIMEOUT. ERROR_SERVICE_ALREADY_RUNNING,
// ERROR_SERVICE_DISABLED, ERROR_SERVICE_MARKED_FOR_DELETE as on Windows.
BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv);
// Hands the control to the service's handler and returns once the handler has returned, with the
// status it left. ERROR_SERVICE_NOT_ACTIVE (status untouched) when it is not running;
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL (status filled) when it does not accept the control now;
// ERROR_INVALID_SERVICE_CONTROL for an unknown code; ERROR_SERVICE_REQUEST_TIMEOUT when the
// handler does not return within 30 seconds.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
// SC_STATUS_PROCESS_INFO only; a buffer below SERVICE_STATUS_PROCESS gives ERROR_INSUFFICIENT_BUFFER
// with the size needed.
BOOL QueryServiceStatusEx(SC_HANDLE service, DWORD info_level, LPBYTE buffer, DWORD buffer_size, LPDWORD bytes_needed);
// The record and its texts in one buffer; a null or short buffer gives ERROR_INSUFFICIENT_BUFFER
// with the size needed. The start name is the account as written ("LocalSystem" by default).
BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD buffer_size, LPDWORD bytes_needed);
// SERVICE_CONFIG_DESCRIPTION only (ERROR_INVALID_LEVEL otherwise); a service without a
// description gives a null text.
BOOL QueryServiceConfig2W(SC_HANDLE service, DWORD info_level, LPBYTE buffer, DWORD buffer_size, LPDWORD bytes_needed);
// Null texts and SERVICE_NO_CHANGE leave an item as it is; an unknown account gives
// ERROR_INVALID_SERVICE_ACCOUNT and changes nothing.
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD service_type, DWORD start_type, DWORD error_control,
                          LPCWSTR binary_path_name, LPCWSTR load_order_group, LPDWORD tag_id, LPCWSTR dependencies,
                          LPCWSTR service_start_name, LPCWSTR password, LPCWSTR display_name);
BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD info_level, LPVOID info);
// SC_ENUM_PROCESS_INFO; records and texts in one buffer, those that fit; ERROR_MORE_DATA with the
// bytes the rest need and a resume index to go on from. Services in name order, each with the id
// of its process while it runs.
BOOL EnumServicesStatusExW(SC_HANDLE manager, DWORD info_level, DWORD service_type, DWORD service_state,
                           LPBYTE services, DWORD buffer_size, LPDWORD bytes_needed, LPDWORD services_returned,
                           LPDWORD resume_handle, LPCWSTR group_name);

// The service program's side. ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the manager did not
// start this process. Otherwise the first entry's ServiceMain runs on a new thread, controls reach
// its handler on the calling thread, and the call returns once the service reported SERVICE_STOPPED.
// A service process whose manager goes away ends at once.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* service_table);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR service_name, LPHANDLER_FUNCTION handler);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR service_name, LPHANDLER_FUNCTION_EX handler, LPVOID context);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE status_handle, LPSERVICE_STATUS status);

namespace win::services {

// The manager's endpoint: QUILLMERE_SERVICE_MANAGER when set, else "<machine hive>.scm" beside
// the machine hive, so that tests with their own hives have their own manager.
std::string endpoint_path();

// The user hive a service running as the account with this SID is given:
// "profiles/<SID>/user.db3" beside the machine hive (so its protection key lies beside it too).
// Whoever configures such a service's own settings writes them there.
std::string account_hive_path(const std::wstring& sid);

// A service manager serving one endpoint from threads of this process: the manager itself runs
// as such an object (`qm_services serve`), and tests embed one. Its threads count as elevated
// whatever the process is. Stopping it (or its destruction) kills the service processes it started.
class manager {
 public:
  // Serves the endpoint; an endpoint another live manager serves throws std::runtime_error.
  explicit manager(std::string endpoint = endpoint_path());
  ~manager();
  manager(const manager&) = delete;
  manager& operator=(const manager&) = delete;

  const std::string& endpoint() const;
  // Whether anything keeps the manager busy: a client connection or a service process.
  bool busy() const;
  void stop();

  struct state;

 private:
  std::shared_ptr<state> state_;
};

// Runs a manager until it has been idle (no clients, no services) for idle_ms; what
// `qm_services serve` does. Returns 0 when another manager already serves the endpoint.
int serve(const std::string& endpoint, unsigned idle_ms);

}  // namespace win::services
