// The minifilter driver's kernel service: creation with its values, the wait for a stop, removal,
// and the clean-up steps of the tray's unregistration.
#include "tray/minifilter/driver_service.h"

#include <algorithm>
#include <string>

#include "shellutils/shellutils.h"

namespace {

constexpr const wchar_t* k_services_key = L"SYSTEM\\CurrentControlSet\\Services\\";
constexpr const wchar_t* k_layers_key = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
constexpr DWORD k_install_access = DELETE | SERVICE_START | SERVICE_STOP;
constexpr DWORD k_remove_access = DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS;
constexpr ULONGLONG k_stop_give_up_ms = 30000;

// Call this straight after the failing call, before another one replaces the thread's last error.
// A return computes it before the service_handle destructors run.
HRESULT last_error_result() { return HRESULT_FROM_WIN32(GetLastError()); }

// Closes a manager or service handle at the end of a scope.
struct service_handle {
  // Null when the opening call failed, and then nothing is closed. Keep one owner per handle: a
  // copy would close it a second time.
  SC_HANDLE handle = nullptr;
  ~service_handle() {
    if (handle) CloseServiceHandle(handle);
  }
};

// The byte count takes in the closing null, as REG_SZ data should: the altitude text "360050" has
// 6 characters, so (6 + 1) * 2 = 14 bytes are written.
HRESULT set_text(const std::wstring& key, const wchar_t* name, const std::wstring& text) {
  return ShellUtils::SetRegValue(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_SZ, text.c_str(),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

HRESULT set_number(const std::wstring& key, const wchar_t* name, DWORD value) {
  return ShellUtils::SetRegValue(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_DWORD, &value, sizeof(value));
}

HRESULT query_state(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
  DWORD needed = 0;
  // The record is 36 bytes, the size the call is asked with.
  static_assert(sizeof(SERVICE_STATUS_PROCESS) == 36);
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof(status),
                            &needed))
    return last_error_result();
  return S_OK;
}

}  // namespace

HRESULT WriteMinifilterServiceRegistry(const std::wstring& service_name) {
  // For "Quillmere_minifilter" the instance key ends in
  // Quillmere_minifilter\Instances\Quillmere_minifilter Instance. DefaultInstance must hold that
  // last subkey name, as the filter manager finds the instance by it.
  const std::wstring key = k_services_key + service_name;
  const std::wstring instance = service_name + L" Instance";
  const std::wstring instances = key + L"\\Instances";
  const std::wstring instance_key = instances + L"\\" + instance;
  const std::wstring altitude = std::to_wstring(360050u);
  HRESULT hr = set_text(key, L"Description", L"Quillmere Mini-Filter Driver");
  if (SUCCEEDED(hr)) hr = set_text(key, L"QMMinifilterPort", L"\\" + service_name + L"Port");
  if (SUCCEEDED(hr)) hr = set_number(key, L"DebugFlags", 0);
  if (SUCCEEDED(hr)) hr = set_text(instances, L"DefaultInstance", instance);
  if (SUCCEEDED(hr)) hr = set_text(instance_key, L"Altitude", altitude);
  if (SUCCEEDED(hr)) hr = set_number(instance_key, L"Flags", 0);
  return hr;
}

HRESULT InstallMinifilterService(const std::wstring& tray_folder) {
  service_handle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
  if (!manager.handle) return last_error_result();
  const std::wstring driver = tray_folder + L"\\Quillmere_FSMinifilter\\Quillmere_FSMinifilter.sys";
  DWORD tag = 0;
  // The dependency list has to end with two nulls: the one written in the literal and the
  // literal's own. Naming FltMgr makes the filter manager load before this driver.
  service_handle service{CreateServiceW(manager.handle, k_minifilter_service_name, k_minifilter_service_name,
                                        k_install_access, SERVICE_FILE_SYSTEM_DRIVER, SERVICE_AUTO_START,
                                        SERVICE_ERROR_NORMAL, driver.c_str(), L"FSFilter Activity Monitor", &tag,
                                        L"FltMgr\0", nullptr, nullptr)};
  // An existing service keeps its configuration and values and is not started.
  if (!service.handle) return last_error_result();
  // The values are written between creation and start, because the filter manager reads the
  // instance's altitude from the registry once the driver is loaded.
  WriteMinifilterServiceRegistry(k_minifilter_service_name);
  return StartServiceW(service.handle, 0, nullptr) ? S_OK : last_error_result();
}

HRESULT WaitForServiceState(SC_HANDLE service, const service_sleep& sleep) {
  const ULONGLONG start = GetTickCount64();
  SERVICE_STATUS_PROCESS status{};
  if (HRESULT hr = query_state(service, status); FAILED(hr)) return hr;
  while (status.dwCurrentState == SERVICE_STOP_PENDING) {
    // A hint of 25000 gives a pause of 2500 ms; 3000 gives 300, which is raised to 1000. A hint of
    // 0 also pauses 1000 ms, so the loop does not spin.
    const DWORD pause = std::clamp<DWORD>(status.dwWaitHint / 10, 1000, 10000);
    if (sleep)
      sleep(pause);
    else
      Sleep(pause);
    if (HRESULT hr = query_state(service, status); FAILED(hr)) return hr;
    if (status.dwCurrentState == SERVICE_STOPPED) return 0;
    // Tested after the new state, so a service that stopped during the last pause counts as
    // stopped even past the limit.
    if (GetTickCount64() - start > k_stop_give_up_ms) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  }
  return status.dwCurrentState == SERVICE_STOPPED ? 0 : 1;
}

void RemoveMinifilterService(const service_sleep& sleep) {
  service_handle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
  if (!manager.handle) return;
  service_handle service{OpenServiceW(manager.handle, k_minifilter_service_name, k_remove_access)};
  if (!service.handle) return;
  HRESULT state = WaitForServiceState(service.handle, sleep);
  // The values are compared directly because 1 is a success code too and SUCCEEDED would not tell
  // it from 0. A stopped service skips the stop request; a failed query falls through both tests.
  if (state == 1) {
    SERVICE_STATUS status{};
    if (!ControlService(service.handle, SERVICE_CONTROL_STOP, &status)) return;
    state = WaitForServiceState(service.handle, sleep);
  }
  // Only a service known to be stopped, or one still answering, is deleted; a stop that did not
  // end in time leaves it installed.
  if (state == 0 || state == 1) DeleteService(service.handle);
}

DWORD FindOtherTrayProcess() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof(entry);
  DWORD found = 0;
  // The search ends at the first match. This process is skipped by its id, since it may carry the
  // same program name.
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID != GetCurrentProcessId() && CompareStringOrdinal(entry.szExeFile, -1, L"Quillmere_Tray.exe", -1, TRUE) == CSTR_EQUAL)
      found = entry.th32ProcessID;
  CloseHandle(snapshot);
  return found;
}

void DeleteTrayCompatibilityLayer(const std::wstring& program_path) {
  const HRESULT machine = ShellUtils::DeleteRegValue(HKEY_LOCAL_MACHINE, k_layers_key, program_path.c_str());
  // A value missing under the machine's key is no obstacle, but another failure, such as denied
  // access, leaves the user's value in place.
  if (SUCCEEDED(machine) || machine == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
    ShellUtils::DeleteRegValue(HKEY_CURRENT_USER, k_layers_key, program_path.c_str());
}
