// The controller library: its module, the exports and the objects over the Service Control Manager and the service's store.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "servicecontroller/controller_objects.h"
#include "servicecontroller/service_store.h"

namespace {

// The objects lock this module while they live; it registers no class.
class CQuillmere_SyncService_Module : public ATL::CAtlDllModuleT<CQuillmere_SyncService_Module> {};

CQuillmere_SyncService_Module _AtlModule;

// Atomic because it may be set while another thread waits in a stop or a start; those loops read
// it again on each pass, so a new value applies to a wait already under way.
std::atomic<DWORD> g_stop_wait_floor{30000};
// Between two queries of a stopping service: short, so that a stop is seen soon after it happens.
constexpr DWORD k_stop_poll_ms = 50;

// Call it straight after the failing call, since a later API call may overwrite the thread's error
// code. Code 5 (access denied) becomes 0x80070005. Code 0 would turn into S_OK and hide the
// failure, hence E_FAIL.
HRESULT last_error() {
  DWORD code = GetLastError();
  return code == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(code);
}

// Copies into COM task memory, which the caller frees with CoTaskMemFree. A null text gives an
// empty string, so a successful call does not hand out a null pointer.
HRESULT dup(LPCWSTR text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return SHStrDupW(text ? text : L"", out);
}

// The new object has a reference count of zero: the caller must take a reference, by AddRef or a
// CComPtr, before anything can release it. Whatever the reason for a failure, the result is
// E_OUTOFMEMORY.
template <class T>
HRESULT make(ATL::CComObject<T>*& object) {
  object = nullptr;
  HRESULT hr = ATL::CComObject<T>::CreateInstance(&object);
  if (FAILED(hr)) return hr == E_OUTOFMEMORY ? hr : E_OUTOFMEMORY;
  return S_OK;
}

// Both query calls of the SCM in their two steps: the size, then the data.
template <class Query>
HRESULT query_two_steps(std::vector<BYTE>& buffer, Query query) {
  DWORD needed = 0;
  if (!query(nullptr, 0, &needed)) {
    // The sizing call has no buffer and is expected to fail with this code, leaving the size in
    // needed; another code is a real failure.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return last_error();
  }
  try {
    // At least one byte, because an empty vector is how the getters recognise that there is no
    // snapshot.
    buffer.assign(std::max<DWORD>(needed, 1), 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // If the data grew between the two calls, this one fails and its error goes to the caller; there
  // is no second round.
  if (!query(buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) return last_error();
  return S_OK;
}

}  // namespace

namespace SyncServiceController {

void SetStopWaitFloor(DWORD milliseconds) { g_stop_wait_floor = milliseconds; }
DWORD GetStopWaitFloor() { return g_stop_wait_floor; }

}  // namespace SyncServiceController

// ---- CServiceControlManagerImpl

CServiceControlManagerImpl::~CServiceControlManagerImpl() {
  if (m_handle) CloseServiceHandle(m_handle);
}

// Can be called again: the old handle is closed first. After a failure the handle is null, so the
// other methods answer E_UNEXPECTED until an Open succeeds.
HRESULT CServiceControlManagerImpl::Open(DWORD desired_access) {
  if (m_handle) CloseServiceHandle(m_handle);
  m_handle = OpenSCManagerW(nullptr, nullptr, desired_access);
  return m_handle ? S_OK : last_error();
}

// Owns the handle from the moment it is called, on success and on failure, so callers must not
// close it afterwards.
HRESULT CServiceControlManagerImpl::Wrap(SC_HANDLE handle, IService** service) {
  ATL::CComObject<CServiceImpl>* object = nullptr;
  if (HRESULT hr = make(object); FAILED(hr)) {
    CloseServiceHandle(handle);
    return hr;
  }
  // This temporary reference takes the count from 0 to 1, QueryInterface makes it 2, and the
  // Release below leaves the caller's 1. If Attach or QueryInterface fails, that same Release
  // destroys the object, whose destructor closes the handle.
  object->AddRef();
  HRESULT hr = object->Attach(this, handle);
  if (SUCCEEDED(hr)) hr = object->QueryInterface(service);
  object->Release();
  return hr;
}

STDMETHODIMP CServiceControlManagerImpl::CreateService(LPCWSTR name, LPCWSTR display_name, DWORD desired_access,
                                                       DWORD service_type, DWORD start_type, DWORD error_control,
                                                       LPCWSTR image_path, LPCWSTR start_name, LPCWSTR password,
                                                       IService** service) {
  if (!service) return E_POINTER;
  *service = nullptr;
  if (!m_handle) return E_UNEXPECTED;
  // The dependency list ends with two null characters: the one written in the literal and the one
  // the compiler adds. RPCSS must therefore be running before this service starts. A null
  // start_name means the LocalSystem account.
  SC_HANDLE handle = CreateServiceW(m_handle, name, display_name, desired_access, service_type, start_type,
                                    error_control, image_path, nullptr, nullptr, L"RPCSS\0", start_name, password);
  if (!handle) return last_error();
  return Wrap(handle, service);
}

STDMETHODIMP CServiceControlManagerImpl::OpenService(LPCWSTR name, DWORD desired_access, IService** service) {
  if (!service) return E_POINTER;
  *service = nullptr;
  if (!m_handle) return E_UNEXPECTED;
  SC_HANDLE handle = OpenServiceW(m_handle, name, desired_access);
  if (!handle) return last_error();
  return Wrap(handle, service);
}

STDMETHODIMP CServiceControlManagerImpl::DeleteService(LPCWSTR name) {
  if (!m_handle) return E_UNEXPECTED;
  SC_HANDLE handle = OpenServiceW(m_handle, name, DELETE | SERVICE_STOP);
  if (!handle) return last_error();
  // The leading :: selects the Win32 function instead of this method. It only marks the service
  // for deletion: the SCM removes the entry once the service has stopped and all open handles to
  // it are closed. The result is taken before the handle is closed, which could change the last
  // error.
  HRESULT hr = ::DeleteService(handle) ? S_OK : last_error();
  CloseServiceHandle(handle);
  return hr;
}

// ---- CServiceImpl

CServiceImpl::~CServiceImpl() {
  // The service handle is closed before the manager is let go, since that release may destroy the
  // manager and close its handle too.
  if (m_handle) CloseServiceHandle(m_handle);
  m_manager.Release();
}

// The handle is stored before the first query, so the destructor closes it even when a query
// fails. The configuration getters answer from the two buffers filled here; ChangeConfig does not
// refill them, so they keep the values from the time of opening.
HRESULT CServiceImpl::Attach(IServiceControlManager* manager, SC_HANDLE handle) {
  m_manager = manager;
  m_handle = handle;
  if (HRESULT hr = query_two_steps(m_config,
                                   [&](BYTE* buffer, DWORD size, DWORD* needed) {
                                     return QueryServiceConfigW(m_handle, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer),
                                                                size, needed);
                                   });
      FAILED(hr)) {
    m_config.clear();
    return hr;
  }
  if (HRESULT hr = query_two_steps(m_description,
                                   [&](BYTE* buffer, DWORD size, DWORD* needed) {
                                     return QueryServiceConfig2W(m_handle, SERVICE_CONFIG_DESCRIPTION, buffer, size,
                                                                 needed);
                                   });
      FAILED(hr)) {
    // Both buffers are emptied, so that a failed Attach does not leave half a snapshot for the
    // getters.
    m_config.clear();
    m_description.clear();
    return hr;
  }
  return S_OK;
}

// The strings in the structure are pointers into m_config itself, so they are valid only while
// that buffer is neither refilled nor freed.
const QUERY_SERVICE_CONFIGW* CServiceImpl::Config() const {
  return m_config.empty() ? nullptr : reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(m_config.data());
}

STDMETHODIMP CServiceImpl::Start(DWORD argc, LPCWSTR* argv) {
  if (!m_handle) return E_UNEXPECTED;
  return StartServiceW(m_handle, argc, argv) ? S_OK : last_error();
}

// Does not check the handle; QueryState and Stop do that before they call it.
HRESULT CServiceImpl::QueryStatus(SERVICE_STATUS_PROCESS& status) {
  DWORD needed = 0;
  if (!QueryServiceStatusEx(m_handle, SC_STATUS_PROCESS_INFO, nullptr, 0, &needed) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return last_error();
  // Never smaller than the structure, whatever size was reported, so the memcpy below stays inside
  // the buffer.
  std::vector<BYTE> buffer(std::max<DWORD>(needed, sizeof(SERVICE_STATUS_PROCESS)));
  if (!QueryServiceStatusEx(m_handle, SC_STATUS_PROCESS_INFO, buffer.data(), static_cast<DWORD>(buffer.size()), &needed))
    return last_error();
  std::memcpy(&status, buffer.data(), sizeof(status));
  return S_OK;
}

// Asks the SCM on every call, unlike the configuration getters, which read the snapshot.
STDMETHODIMP CServiceImpl::QueryState(DWORD* state) {
  if (!state) return E_POINTER;
  if (!m_handle) return E_UNEXPECTED;
  SERVICE_STATUS_PROCESS status{};
  if (HRESULT hr = QueryStatus(status); FAILED(hr)) return hr;
  *state = status.dwCurrentState;
  return S_OK;
}

// A service stopping normally may take a while without saying so (a wait hint of 0): the wait
// lasts up to the larger of the latest wait hint and the floor, querying after short pauses.
STDMETHODIMP CServiceImpl::Stop(BOOL wait) {
  if (!m_handle) return E_UNEXPECTED;
  DWORD state = 0;
  if (HRESULT hr = QueryState(&state); FAILED(hr)) return hr;
  // A service that is already stopped counts as success, and no control is sent.
  if (state == SERVICE_STOPPED) return S_OK;
  SERVICE_STATUS reply{};
  HRESULT sent = ControlService(m_handle, SERVICE_CONTROL_STOP, &reply) ? S_OK : last_error();
  // No service state has the value 0, so a zero here means the call left the reply unfilled and
  // its own result is all there is. ControlService can fail and still fill the reply, for example
  // when the service is already stopping; the wait then carries on from the reported state.
  if (reply.dwCurrentState == 0) return sent;
  state = reply.dwCurrentState;
  DWORD wait_hint = reply.dwWaitHint;
  if (!wait) return S_OK;
  const ULONGLONG start = GetTickCount64();
  while (state != SERVICE_STOPPED) {
    // With a hint of 45000 and a floor of 30000 the limit is 45 seconds; with a hint of 0 it is
    // 30. Time counts from the single start above, so a new hint moves the limit but does not
    // restart the clock.
    const ULONGLONG limit = std::max<ULONGLONG>(wait_hint, SyncServiceController::GetStopWaitFloor());
    const ULONGLONG elapsed = GetTickCount64() - start;
    if (elapsed > limit) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    // The last pause is cut to end just past the limit: at 29980 of 30000 ms it is min(50, 21) =
    // 21 ms. The added 1 keeps it from being zero when elapsed equals the limit. The subtraction
    // cannot wrap, as elapsed above the limit has already returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<ULONGLONG>(k_stop_poll_ms, limit - elapsed + 1)));
    SERVICE_STATUS_PROCESS status{};
    if (HRESULT hr = QueryStatus(status); FAILED(hr)) return hr;
    state = status.dwCurrentState;
    // Only a hint given while stopping counts; in another state the previous one stays in force.
    if (state == SERVICE_STOP_PENDING) wait_hint = status.dwWaitHint;
  }
  return S_OK;
}

STDMETHODIMP CServiceImpl::ChangeConfig(LPCWSTR display_name, LPCWSTR description, DWORD service_type,
                                        DWORD start_type, DWORD error_control, LPCWSTR image_path, LPCWSTR start_name,
                                        LPCWSTR password) {
  // Null strings and SERVICE_NO_CHANGE leave the matching settings as they are. The description
  // needs a second call, so if that one fails the other changes have already been made.
  if (!m_handle) return E_UNEXPECTED;
  if (!ChangeServiceConfigW(m_handle, service_type, start_type, error_control, image_path, nullptr, nullptr, nullptr,
                            start_name, password, display_name))
    return last_error();
  // Null keeps the present description, while an empty string removes it. The const_cast is there
  // only because the structure's member is not const.
  if (description) {
    SERVICE_DESCRIPTIONW text{const_cast<LPWSTR>(description)};
    if (!ChangeServiceConfig2W(m_handle, SERVICE_CONFIG_DESCRIPTION, &text)) return last_error();
  }
  return S_OK;
}

STDMETHODIMP CServiceImpl::GetDisplayName(LPWSTR* name) {
  if (!name) return E_POINTER;
  if (!Config()) return E_UNEXPECTED;
  return dup(Config()->lpDisplayName, name);
}

STDMETHODIMP CServiceImpl::GetDescription(LPWSTR* description) {
  if (!description) return E_POINTER;
  if (m_description.empty()) return E_UNEXPECTED;
  // The pointer is null for a service without a description; dup turns that into an empty string.
  return dup(reinterpret_cast<const SERVICE_DESCRIPTIONW*>(m_description.data())->lpDescription, description);
}

STDMETHODIMP CServiceImpl::GetServiceType(DWORD* type) {
  if (!type) return E_POINTER;
  if (!Config()) return E_UNEXPECTED;
  *type = Config()->dwServiceType;
  return S_OK;
}

STDMETHODIMP CServiceImpl::GetStartType(DWORD* type) {
  if (!type) return E_POINTER;
  if (!Config()) return E_UNEXPECTED;
  *type = Config()->dwStartType;
  return S_OK;
}

STDMETHODIMP CServiceImpl::GetErrorControl(DWORD* error_control) {
  if (!error_control) return E_POINTER;
  if (!Config()) return E_UNEXPECTED;
  *error_control = Config()->dwErrorControl;
  return S_OK;
}

STDMETHODIMP CServiceImpl::GetImagePath(LPWSTR* path) {
  if (!path) return E_POINTER;
  if (!Config()) return E_UNEXPECTED;
  return dup(Config()->lpBinaryPathName, path);
}

STDMETHODIMP CServiceImpl::GetServiceStartName(LPWSTR* account) {
  if (!account) return E_POINTER;
  if (!Config()) return E_UNEXPECTED;
  return dup(Config()->lpServiceStartName, account);
}

// ---- CSyncServiceControllerImpl

STDMETHODIMP CSyncServiceControllerImpl::GetState(SyncServiceState* state) {
  if (!state) return E_POINTER;
  if (!m_service) return E_UNEXPECTED;
  DWORD scm_state = 0;
  if (HRESULT hr = m_service->QueryState(&scm_state); FAILED(hr)) return hr;
  switch (scm_state) {
    case SERVICE_RUNNING: *state = Running; break;
    case SERVICE_STOP_PENDING: *state = Stopping; break;
    case SERVICE_PAUSE_PENDING: *state = Pausing; break;
    case SERVICE_CONTINUE_PENDING: *state = Resuming; break;
    case SERVICE_START_PENDING: *state = Starting; break;
    case SERVICE_STOPPED: *state = Stopped; break;
    case SERVICE_PAUSED: *state = Paused; break;
    default: break;  // an unlisted state leaves the caller's value
  }
  return S_OK;
}

STDMETHODIMP CSyncServiceControllerImpl::Start() {
  if (!m_service) return E_UNEXPECTED;
  // A service's program says it stopped before it has ended, and the manager refuses to start the
  // service again until that program is gone: a start right after a stop (saving settings restarts
  // the service) waits for it, as long as a stop may take, instead of failing.
  const ULONGLONG began = GetTickCount64();
  for (;;) {
    const HRESULT hr = m_service->Start(0, nullptr);
    // Success and every other error return at once; only this refusal can mean that the old
    // program is still ending.
    if (hr != HRESULT_FROM_WIN32(ERROR_SERVICE_ALREADY_RUNNING)) return hr;
    DWORD state = 0;
    // If the SCM reports anything but stopped, the service really is running and the refusal
    // stands. The same holds when the state cannot be read.
    if (FAILED(m_service->QueryState(&state)) || state != SERVICE_STOPPED) return hr;
    // Only the floor limits this wait, no hint is involved: at 30000 ms with pauses of 50 ms that
    // is about 600 tries at most, after which the refusal is returned.
    if (GetTickCount64() - began > SyncServiceController::GetStopWaitFloor()) return hr;
    std::this_thread::sleep_for(std::chrono::milliseconds(k_stop_poll_ms));
  }
}

STDMETHODIMP CSyncServiceControllerImpl::Stop() {
  if (!m_service) return E_UNEXPECTED;
  return m_service->Stop(TRUE);
}

STDMETHODIMP CSyncServiceControllerImpl::GetConfig(ISyncServiceConfig** config) {
  if (!config) return E_POINTER;
  *config = nullptr;
  if (!m_service) return E_UNEXPECTED;
  ATL::CComObject<CSyncServiceConfigImpl>* object = nullptr;
  if (HRESULT hr = make(object); FAILED(hr)) return hr;
  // Takes the first reference, so each early return below destroys the half-filled object.
  ATL::CComPtr<ISyncServiceConfig> holder(object);
  DWORD start_type = 0;
  if (HRESULT hr = m_service->GetStartType(&start_type); FAILED(hr)) return hr;
  if (start_type == SERVICE_AUTO_START) object->SetStartType(Automatic);
  if (start_type == SERVICE_DEMAND_START) object->SetStartType(Manual);
  LPWSTR account = nullptr;
  if (HRESULT hr = m_service->GetServiceStartName(&account); FAILED(hr)) return hr;
  // The SCM does not give out an account's password, so the holder's stays empty until a caller
  // sets one.
  object->SetAccount(account, nullptr);
  CoTaskMemFree(account);
  CSyncServiceHttpSettings http;
  ATL::CStringW address = http.HttpAddress.GetValue();
  DWORD port = http.HttpPort.GetValue();
  // The store keeps the port as a DWORD, and only its low 16 bits are used: 8080 stays 8080, 65616
  // would become 80.
  if (HRESULT hr = object->SetHttpAddress(address, static_cast<USHORT>(port & 0xFFFF)); FAILED(hr)) return hr;
  CSyncServiceLoginSettings login;
  ATL::CStringW user = login.UserName.GetValue();
  ATL::CStringW password = login.Password.GetValue();
  // The stored password travels in the holder, though the interface has no getter for it.
  // SetConfig can thus write it back unchanged when the caller edits only other settings.
  if (HRESULT hr = object->SetCredentials(user, password); FAILED(hr)) return hr;
  return holder.CopyTo(config);
}

STDMETHODIMP CSyncServiceControllerImpl::SetConfig(ISyncServiceConfig* config) {
  // The passwords are not reachable through the interface, so the concrete class is needed. A null
  // pointer or another implementation of the interface gives E_INVALIDARG.
  auto* object = config ? dynamic_cast<CSyncServiceConfigImpl*>(config) : nullptr;
  if (!object) return E_INVALIDARG;
  if (!m_service) return E_UNEXPECTED;
  LONG start_code = 0;
  if (HRESULT hr = object->GetStartType(&start_code); FAILED(hr)) return hr;
  LPWSTR account = nullptr;
  if (HRESULT hr = object->GetAccount(&account); FAILED(hr)) return hr;
  // Each string is copied and its task memory freed at once, so that the later early returns have
  // nothing to clean up.
  std::wstring account_name = account ? account : L"";
  CoTaskMemFree(account);
  LPWSTR user = nullptr;
  if (HRESULT hr = object->GetUserName(&user); FAILED(hr)) return hr;
  std::wstring user_name = user ? user : L"";
  CoTaskMemFree(user);
  LPWSTR address = nullptr;
  USHORT port = 0;
  if (HRESULT hr = object->GetHttpAddress(&address, &port); FAILED(hr)) return hr;
  std::wstring http_address = address ? address : L"";
  CoTaskMemFree(address);

  // Translated before anything is changed: an unknown code such as -1 returns with both the SCM
  // and the store untouched.
  DWORD start_type;
  if (start_code == Automatic)
    start_type = SERVICE_AUTO_START;
  else if (start_code == Manual)
    start_type = SERVICE_DEMAND_START;
  else
    return E_INVALIDARG;
  // An empty account name keeps the SCM's account and its password.
  const bool change_account = !account_name.empty();
  // The SCM comes first, so if it refuses, the store is not written. Account and password go
  // together, either both given or both null.
  if (HRESULT hr = m_service->ChangeConfig(nullptr, nullptr, SERVICE_NO_CHANGE, start_type, SERVICE_NO_CHANGE, nullptr,
                                           change_account ? account_name.c_str() : nullptr,
                                           change_account ? object->AccountPassword().c_str() : nullptr);
      FAILED(hr))
    return hr;

  // The store's key is readable only by SYSTEM, Administrators and the account the service now
  // runs as, before any credential lands in it.
  std::wstring service_account = account_name;
  if (!change_account) {
    LPWSTR current = nullptr;
    // The snapshot is good enough here, because this branch runs only when the call above left the
    // account alone. If the name cannot be read, it stays empty.
    if (SUCCEEDED(m_service->GetServiceStartName(&current))) service_account = current ? current : L"";
    CoTaskMemFree(current);
  }
  RestrictSyncServiceStore(service_account.c_str());

  CSyncServiceLoginSettings login;
  login.UserName.SetValue(ATL::CStringW(user_name.c_str()));
  login.Password.SetValue(ATL::CStringW(object->CloudPassword().c_str()));
  CSyncServiceHttpSettings http;
  http.HttpAddress.SetValue(ATL::CStringW(http_address.c_str()));
  http.HttpPort.SetValue(static_cast<DWORD>(port));
  return S_OK;
}

// ---- CSyncServiceConfigImpl

STDMETHODIMP CSyncServiceConfigImpl::GetStartType(LONG* code) {
  if (!code) return E_POINTER;
  *code = m_start_type;
  return S_OK;
}

// Accepts any code; the check is made when SetConfig translates it.
STDMETHODIMP CSyncServiceConfigImpl::SetStartType(LONG code) {
  m_start_type = code;
  return S_OK;
}

STDMETHODIMP CSyncServiceConfigImpl::GetAccount(LPWSTR* name) { return dup(m_account_name.c_str(), name); }

// A null password clears the held one, unlike in SetCredentials, where null keeps it.
STDMETHODIMP CSyncServiceConfigImpl::SetAccount(LPCWSTR name, LPCWSTR password) {
  m_account_name = name ? name : L"";
  m_account_password = password ? password : L"";
  return S_OK;
}

STDMETHODIMP CSyncServiceConfigImpl::GetHttpAddress(LPWSTR* address, USHORT* port) {
  // Both pointers are checked before either is written, so a null one leaves the other output
  // untouched.
  if (!address || !port) return E_POINTER;
  *port = m_http_port;
  return dup(m_http_address.c_str(), address);
}

STDMETHODIMP CSyncServiceConfigImpl::SetHttpAddress(LPCWSTR address, USHORT port) {
  // Null is refused, but an empty address is accepted and stored.
  if (!address) return E_INVALIDARG;
  m_http_address = address;
  m_http_port = port;
  return S_OK;
}

STDMETHODIMP CSyncServiceConfigImpl::GetUserName(LPWSTR* user_name) { return dup(m_user_name.c_str(), user_name); }

STDMETHODIMP CSyncServiceConfigImpl::SetCredentials(LPCWSTR user_name, LPCWSTR password) {
  if (!user_name) return E_INVALIDARG;
  m_user_name = user_name;
  // Null means keep the present password, so a caller can change the user name alone; an empty
  // string does replace it.
  if (password) m_cloud_password = password;
  return S_OK;
}

// ---- exports

namespace SyncServiceController {

// Registers the service to start with the system but does not start it now. The command line
// becomes the service's image path. If the service already exists, CreateService fails and the
// store is left alone.
HRESULT InstallSyncService(LPCWSTR command_line) {
  ATL::CComObject<CServiceControlManagerImpl>* scm = nullptr;
  if (HRESULT hr = make(scm); FAILED(hr)) return hr;
  ATL::CComPtr<IServiceControlManager> holder(scm);
  if (HRESULT hr = scm->Open(SC_MANAGER_ALL_ACCESS); FAILED(hr)) return hr;
  ATL::CComPtr<IService> service;
  if (HRESULT hr = scm->CreateService(k_sync_service_name, k_sync_service_display_name, SERVICE_ALL_ACCESS,
                                      SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command_line,
                                      nullptr, nullptr, &service);
      FAILED(hr))
    return hr;
  // The service runs as the SCM's default account until SetConfig names another.
  RestrictSyncServiceStore(nullptr);
  return S_OK;
}

// Does not stop a running service first; the entry then remains until the service ends.
HRESULT RemoveSyncService() {
  ATL::CComObject<CServiceControlManagerImpl>* scm = nullptr;
  if (HRESULT hr = make(scm); FAILED(hr)) return hr;
  ATL::CComPtr<IServiceControlManager> holder(scm);
  if (HRESULT hr = scm->Open(SC_MANAGER_ALL_ACCESS); FAILED(hr)) return hr;
  return scm->DeleteService(k_sync_service_name);
}

// The flag chooses the rights requested from both the manager and the service. The controller does
// not remember it: a later call that needs a right the handle lacks fails with the SCM's own
// error. If the service is not installed, opening it fails and the caller's pointer stays null.
HRESULT GetSyncServiceController(int read_only, ISyncServiceController** controller) {
  if (!controller) return E_POINTER;
  *controller = nullptr;
  ATL::CComObject<CSyncServiceControllerImpl>* object = nullptr;
  if (HRESULT hr = make(object); FAILED(hr)) return hr;
  ATL::CComPtr<ISyncServiceController> holder(object);
  ATL::CComObject<CServiceControlManagerImpl>* scm = nullptr;
  if (HRESULT hr = make(scm); FAILED(hr)) return hr;
  ATL::CComPtr<IServiceControlManager> scm_holder(scm);
  if (HRESULT hr = scm->Open(read_only ? 0x20014 : SC_MANAGER_ALL_ACCESS); FAILED(hr)) return hr;
  ATL::CComPtr<IService> service;
  if (HRESULT hr = scm->OpenService(k_sync_service_name, read_only ? 0x20015 : 0xF003F, &service); FAILED(hr))
    return hr;
  // The controller keeps the service and the service keeps its manager, so both handles stay open
  // after the local holders are gone, until the controller lets go of the service.
  object->SetService(service);
  return holder.CopyTo(controller);
}

}  // namespace SyncServiceController
