// The class library's server modules: CAtlExeModuleT (class objects, server locks, registration switches) and CAtlServiceModuleT (the service under the Service Control Manager).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/atl/atlcom.h"
#include "platform/atl/registrar.h"
#include "platform/com/activation.h"
#include "platform/com/shell_message_box.h"
#include "platform/com/guid_text.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/files/special_folders.h"
#include "platform/kernel/command_line.h"
#include "platform/kernel/string_resources.h"
#include "platform/registry/registry.h"
#include "platform/services/event_log.h"
#include "platform/services/services.h"
#include "platform/ui/messages.h"

namespace ATL {

// A class object that holds no lock on the module: registered class objects must not keep a
// local server alive by themselves.
template <class Base>
class CComObjectNoLock : public Base {
 public:
  virtual ~CComObjectNoLock() { this->FinalRelease(); }
  STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG left = this->InternalRelease();
    if (left == 0) delete this;
    return left;
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return this->_InternalQueryInterface(iid, ppv); }
};

// The out-of-process server module: each live object of the module holds a server-process
// reference (CoAddRefServerProcess); in local-server mode (delayed shutdown on) the last one going
// wakes the shutdown monitor, which ends the main thread's message loop after m_dwTimeOut.
template <class T>
class CAtlExeModuleT : public CAtlModule {
 public:
  struct class_entry {
    CLSID clsid;
    _ATL_CREATORFUNC creator;
    UINT registry_script;  // 0: none
    DWORD cookie;
  };

  CAtlExeModuleT() : m_dwMainThreadID(GetCurrentThreadId()) {}
  ~CAtlExeModuleT() override { StopMonitor(); }

  LONG Lock() override {
    CoAddRefServerProcess();
    return CAtlModule::Lock();
  }
  LONG Unlock() override {
    CoReleaseServerProcess();
    const LONG left = CAtlModule::Unlock();
    if (left == 0 && m_bDelayShutdown) {
      std::lock_guard guard(monitor_lock_);
      shutdown_requested_ = true;
      monitor_signal_.notify_all();
    }
    return left;
  }

  void AddClass(REFCLSID clsid, _ATL_CREATORFUNC creator, UINT registry_script = 0) {
    classes_.push_back({clsid, creator, registry_script, 0});
  }

  HRESULT RegisterClassObjects(DWORD context, DWORD flags) {
    for (class_entry& c : classes_) {
      auto* factory = new (std::nothrow) CComObjectNoLock<CComClassFactory>();
      if (!factory) return E_OUTOFMEMORY;
      factory->SetCreator(c.creator);
      factory->AddRef();
      const HRESULT hr = CoRegisterClassObject(c.clsid, factory->GetUnknown(), context, flags, &c.cookie);
      factory->Release();
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  HRESULT RevokeClassObjects() {
    HRESULT result = S_OK;
    for (class_entry& c : classes_) {
      if (!c.cookie) continue;
      const HRESULT hr = CoRevokeClassObject(c.cookie);
      if (FAILED(hr)) result = hr;
      c.cookie = 0;
    }
    return result;
  }

  // The replacements every script of the module gets; a module adds its own by overriding.
  virtual HRESULT AddCommonRGSReplacements(CRegObject* pRegistrar) {
    return pRegistrar->AddReplacement(L"APPID", T::GetAppId());
  }

  // The program's registry script, run with %MODULE% (the program's quoted path), the common
  // replacements and the map's (up to its null key).
  HRESULT UpdateRegistryFromResource(UINT id, BOOL bRegister, const _ATL_REGMAP_ENTRY* pMapEntries = nullptr) {
    const wchar_t* script = registry_script_table::find(id);
    if (!script) return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    CRegObject registrar;
    const std::wstring module = ModulePath();
    if (module.empty()) return HRESULT_FROM_WIN32(GetLastError());
    registrar.AddReplacement(L"MODULE", (L"\"" + module + L"\"").c_str());
    if (HRESULT hr = AddCommonRGSReplacements(&registrar); FAILED(hr)) return hr;
    for (const _ATL_REGMAP_ENTRY* entry = pMapEntries; entry && entry->szKey; ++entry)
      if (HRESULT hr = registrar.AddReplacement(entry->szKey, entry->szData); FAILED(hr)) return hr;
    return bRegister ? registrar.StringRegister(script) : registrar.StringUnregister(script);
  }
  HRESULT UpdateRegistryAppId(BOOL bRegister) { return UpdateRegistryFromResource(T::k_appid_script, bRegister); }
  HRESULT RegisterAppId() { return static_cast<T*>(this)->UpdateRegistryAppId(TRUE); }
  HRESULT UnregisterAppId() { return static_cast<T*>(this)->UpdateRegistryAppId(FALSE); }

  // The classes' scripts, then (with the flag) the type library.
  HRESULT RegisterServer(BOOL bRegTypeLib = FALSE) {
    for (const class_entry& c : classes_)
      if (c.registry_script)
        if (HRESULT hr = UpdateRegistryFromResource(c.registry_script, TRUE); FAILED(hr)) return hr;
    if (bRegTypeLib) return RegisterTypeLibrary(T::GetTypeLibrary(), ModulePath().c_str());
    return S_OK;
  }
  HRESULT UnregisterServer(BOOL bUnRegTypeLib = FALSE) {
    for (const class_entry& c : classes_)
      if (c.registry_script)
        if (HRESULT hr = UpdateRegistryFromResource(c.registry_script, FALSE); FAILED(hr)) return hr;
    if (bUnRegTypeLib) return UnregisterTypeLibrary(T::GetTypeLibrary());
    return S_OK;
  }

  // A switch is a word after "-" or "/" anywhere in the command line that equals the keyword
  // without regard to case and ends where it ends (end of text, blank or tab).
  static bool WordCmpI(LPCWSTR word, LPCWSTR keyword) {
    std::wstring a, b = keyword;
    for (LPCWSTR p = word; *p && *p != L' ' && *p != L'\t'; ++p) a += *p;
    if (a.size() != b.size()) return false;
    CharUpperW(a.data());
    CharUpperW(b.data());
    return a == b;
  }
  // The words of the command line that follow "-" or "/", in order.
  static std::vector<LPCWSTR> SwitchWords(LPCWSTR command_line) {
    std::vector<LPCWSTR> words;
    for (LPCWSTR p = command_line; p && *p; ++p)
      if (*p == L'-' || *p == L'/') words.push_back(p + 1);
    return words;
  }

  // False when a switch was handled (its result in *pnRetCode), true when the program goes on.
  bool ParseCommandLine(LPCWSTR lpCmdLine, HRESULT* pnRetCode) {
    T* pT = static_cast<T*>(this);
    *pnRetCode = S_OK;
    for (LPCWSTR word : SwitchWords(lpCmdLine)) {
      if (WordCmpI(word, L"UnregServer")) {
        *pnRetCode = pT->UnregisterServer(TRUE);
        if (SUCCEEDED(*pnRetCode)) *pnRetCode = pT->UnregisterAppId();
        return false;
      }
      if (WordCmpI(word, L"RegServer")) {
        *pnRetCode = pT->RegisterAppId();
        if (SUCCEEDED(*pnRetCode)) *pnRetCode = pT->RegisterServer(TRUE);
        return false;
      }
      if (WordCmpI(word, L"UnregServerPerUser")) {
        AtlSetPerUserRegistration(true);
        *pnRetCode = pT->UnregisterServer(TRUE);
        if (SUCCEEDED(*pnRetCode)) *pnRetCode = pT->UnregisterAppId();
        return false;
      }
      if (WordCmpI(word, L"RegServerPerUser")) {
        AtlSetPerUserRegistration(true);
        *pnRetCode = pT->RegisterAppId();
        if (SUCCEEDED(*pnRetCode)) *pnRetCode = pT->RegisterServer(TRUE);
        return false;
      }
    }
    return true;
  }

  // The program's run: a registration switch ends it with its result; otherwise (a COM launch's
  // "-Embedding" included) the main thread enters its apartment and runs the server.
  int WinMain(int nShowCmd) {
    T* pT = static_cast<T*>(this);
    HRESULT hr = S_OK;
    if (!pT->ParseCommandLine(GetCommandLineW(), &hr)) return hr;
    hr = CoInitialize(nullptr);
    if (FAILED(hr)) return hr;
    m_bComInitialized = true;
    MSG queue_maker;  // the queue exists before the monitor may post to it
    PeekMessageW(&queue_maker, nullptr, 0, 0, PM_NOREMOVE);
    hr = pT->Run(nShowCmd);
    CoUninitialize();
    m_bComInitialized = false;
    return hr;
  }
  HRESULT Run(int nShowCmd = 0) {
    T* pT = static_cast<T*>(this);
    HRESULT hr = pT->PreMessageLoop(nShowCmd);
    if (hr == S_OK) pT->RunMessageLoop();
    if (SUCCEEDED(hr)) hr = pT->PostMessageLoop();
    return hr;
  }
  // The default local server: the class objects registered suspended, the shutdown monitor
  // started, then the classes shown to activation at once.
  HRESULT PreMessageLoop(int) {
    HRESULT hr = RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED);
    if (FAILED(hr)) return hr;
    if (m_bDelayShutdown) StartMonitor();
    hr = CoResumeClassObjects();
    if (FAILED(hr)) RevokeClassObjects();
    return hr;
  }
  void RunMessageLoop() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // Revokes the class objects and pauses m_dwPause, so that activators that found them just
  // before have time to see them gone and start a new server.
  HRESULT PostMessageLoop() {
    const HRESULT hr = RevokeClassObjects();
    StopMonitor();
    if (m_dwPause) std::this_thread::sleep_for(std::chrono::milliseconds(m_dwPause));
    return hr;
  }

  static std::wstring ModulePath() {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
  }

  DWORD m_dwMainThreadID;
  bool m_bDelayShutdown = true;
  DWORD m_dwTimeOut = 5000;
  DWORD m_dwPause = 1000;
  bool m_bComInitialized = false;

 protected:
  // Local-server mode: waits for the last lock, gives late clients m_dwTimeOut to come back, then
  // ends the main thread's message loop.
  void StartMonitor() {
    StopMonitor();
    {
      std::lock_guard guard(monitor_lock_);
      monitor_stop_ = false;
      shutdown_requested_ = false;
    }
    monitor_ = std::thread([this] {
      std::unique_lock guard(monitor_lock_);
      for (;;) {
        monitor_signal_.wait(guard, [&] { return shutdown_requested_ || monitor_stop_; });
        if (monitor_stop_) return;
        shutdown_requested_ = false;
        monitor_signal_.wait_for(guard, std::chrono::milliseconds(m_dwTimeOut),
                                 [&] { return monitor_stop_ || GetLockCount() != 0; });
        if (monitor_stop_) return;
        if (GetLockCount() == 0) {
          PostThreadMessageW(m_dwMainThreadID, WM_QUIT, 0, 0);
          return;
        }
      }
    });
  }
  void StopMonitor() {
    {
      std::lock_guard guard(monitor_lock_);
      monitor_stop_ = true;
      monitor_signal_.notify_all();
    }
    if (monitor_.joinable() && monitor_.get_id() != std::this_thread::get_id()) monitor_.join();
  }

 private:
  std::vector<class_entry> classes_;
  std::thread monitor_;
  std::mutex monitor_lock_;
  std::condition_variable monitor_signal_;
  bool monitor_stop_ = false;
  bool shutdown_requested_ = false;
};

// The service module: run-mode choice from the AppID's LocalService value, ServiceMain, the
// control handler, status reports, installation and the event log. T overrides PreMessageLoop
// (calling this one first), OnStop and whatever else it needs; nServiceNameID names the service.
template <class T, UINT nServiceNameID>
class CAtlServiceModuleT : public CAtlExeModuleT<T> {
 public:
  using base = CAtlExeModuleT<T>;

  CAtlServiceModuleT() {
    const wchar_t* name = nullptr;
    const int length = LoadStringW(nullptr, nServiceNameID, reinterpret_cast<LPWSTR>(&name), 0);
    if (length > 0) std::wcsncpy(m_szServiceName, name, std::min<std::size_t>(length, 255));
    m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    m_status.dwCurrentState = SERVICE_STOPPED;
    m_status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
  }

  int WinMain(int nShowCmd) {
    T* pT = static_cast<T*>(this);
    HRESULT hr = S_OK;
    if (!pT->ParseCommandLine(GetCommandLineW(), &hr)) return hr;
    hr = pT->Start(nShowCmd);
    if (!m_bService && this->m_bComInitialized) {
      CoUninitialize();
      this->m_bComInitialized = false;
    }
    return hr;
  }

  bool ParseCommandLine(LPCWSTR lpCmdLine, HRESULT* pnRetCode) {
    T* pT = static_cast<T*>(this);
    if (!base::ParseCommandLine(lpCmdLine, pnRetCode)) return false;
    for (LPCWSTR word : base::SwitchWords(lpCmdLine)) {
      if (base::WordCmpI(word, L"Service")) {
        *pnRetCode = pT->RegisterAppId(true);
        if (SUCCEEDED(*pnRetCode)) *pnRetCode = pT->RegisterServer(TRUE);
        return false;
      }
    }
    return true;
  }

  HRESULT Start(int nShowCmd) {
    T* pT = static_cast<T*>(this);
    HKEY appids = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, L"AppID", 0, KEY_READ, &appids);
    if (status != ERROR_SUCCESS) return status;
    HKEY appid = nullptr;
    status = RegOpenKeyExW(appids, T::GetAppId(), 0, KEY_READ, &appid);
    RegCloseKey(appids);
    if (status != ERROR_SUCCESS) return status;
    wchar_t value[520 / 2 + 1] = {};
    DWORD type = 0;
    DWORD size = 520 / 2 * sizeof(wchar_t);
    status = RegQueryValueExW(appid, L"LocalService", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(appid);
    m_bService = status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size % sizeof(wchar_t) == 0 &&
                 size >= sizeof(wchar_t) && value[size / sizeof(wchar_t) - 1] == L'\0';
    if (m_bService) {
      wchar_t name[256];
      std::wcscpy(name, m_szServiceName);
      SERVICE_TABLE_ENTRYW table[] = {{name, &CAtlServiceModuleT::_ServiceMain}, {nullptr, nullptr}};
      if (!StartServiceCtrlDispatcherW(table)) {
        m_status.dwWin32ExitCode = GetLastError();
      } else {
        // The dispatcher returns once STOPPED is reported; the service thread still writes its
        // last event then, and the process must not end under it.
        std::unique_lock guard(service_main_lock_);
        service_main_done_.wait(guard, [&] { return !service_main_running_; });
      }
      return static_cast<HRESULT>(m_status.dwWin32ExitCode);
    }
    const HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) return hr;
    this->m_bComInitialized = true;
    MSG queue_maker;
    PeekMessageW(&queue_maker, nullptr, 0, 0, PM_NOREMOVE);
    return pT->Run(nShowCmd);
  }

  void ServiceMain(DWORD argc, LPWSTR* argv) {
    {
      std::lock_guard guard(service_main_lock_);
      service_main_running_ = true;
    }
    RunServiceMain(argc, argv);
    std::lock_guard guard(service_main_lock_);
    service_main_running_ = false;
    service_main_done_.notify_all();
  }

  void RunServiceMain(DWORD, LPWSTR*) {
    T* pT = static_cast<T*>(this);
    UpdateStatusQuietly([](SERVICE_STATUS& status) { status.dwCurrentState = SERVICE_START_PENDING; });
    m_dwThreadID = GetCurrentThreadId();
    // The queue exists before anyone learns the id, so a stop posted during the start-up is kept.
    MSG queue_maker;
    PeekMessageW(&queue_maker, nullptr, 0, 0, PM_NOREMOVE);
    m_hServiceStatus = RegisterServiceCtrlHandlerW(m_szServiceName, &CAtlServiceModuleT::_Handler);
    if (!m_hServiceStatus) {
      pT->LogEvent(L"Handler not installed");
      return;
    }
    UpdateServiceStatus([](SERVICE_STATUS& status) {
      status.dwWin32ExitCode = S_OK;
      status.dwCheckPoint = 0;
      status.dwWaitHint = 0;
      status.dwCurrentState = SERVICE_START_PENDING;
    });
    const HRESULT init = CoInitialize(nullptr);
    if (FAILED(init)) return;
    this->m_bComInitialized = true;
    this->m_bDelayShutdown = false;
    const DWORD exit_code = static_cast<DWORD>(pT->Run(SW_HIDE_COMMAND));
    CoUninitialize();
    this->m_bComInitialized = false;
    UpdateServiceStatus([exit_code](SERVICE_STATUS& status) {
      status.dwWin32ExitCode = exit_code;
      status.dwCheckPoint = 0;
      status.dwWaitHint = 0;
      status.dwCurrentState = SERVICE_STOPPED;
    });
    pT->LogEvent(L"Service stopped");
  }

  HRESULT Run(int = SW_HIDE_COMMAND) { return base::Run(SW_HIDE_COMMAND); }

  // Registers the class objects suspended, reports RUNNING (only from START_PENDING, so a stop
  // that came first is not overwritten), then lets activation find them.
  HRESULT PreMessageLoop(int) {
    T* pT = static_cast<T*>(this);
    HRESULT hr = this->RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED);
    if (FAILED(hr)) return hr;
    if (this->m_bDelayShutdown) this->StartMonitor();
    if (m_bService) {
      std::lock_guard guard(m_statusLock);
      if (m_status.dwCurrentState == SERVICE_START_PENDING) {
        m_status.dwCurrentState = SERVICE_RUNNING;
        pT->LogEvent(L"Service started/resumed");
        ::SetServiceStatus(m_hServiceStatus, &m_status);
      }
    }
    hr = CoResumeClassObjects();
    if (FAILED(hr)) this->RevokeClassObjects();
    return hr;
  }

  HRESULT PostMessageLoop() {
    const HRESULT hr = this->RevokeClassObjects();
    this->StopMonitor();
    if (!m_bService && this->m_dwPause) std::this_thread::sleep_for(std::chrono::milliseconds(this->m_dwPause));
    return hr;
  }

  void Handler(DWORD dwOpcode) {
    T* pT = static_cast<T*>(this);
    switch (dwOpcode) {
      case SERVICE_CONTROL_STOP:
        pT->OnStop();
        break;
      case SERVICE_CONTROL_PAUSE:
      case SERVICE_CONTROL_CONTINUE:
      case SERVICE_CONTROL_INTERROGATE:
      case SERVICE_CONTROL_SHUTDOWN:
        break;
      default:
        pT->LogEvent(L"Bad service request");
    }
  }

  // The default stop: STOP_PENDING, then the service thread's loop ends.
  void OnStop() {
    SetServiceStatus(SERVICE_STOP_PENDING);
    PostThreadMessageW(m_dwThreadID, WM_QUIT, 0, 0);
  }

  // Stores the state and reports the whole status.
  void SetServiceStatus(DWORD dwState) {
    UpdateServiceStatus([dwState](SERVICE_STATUS& status) { status.dwCurrentState = dwState; });
  }

  // Changes the status under its lock without reporting it (before a handler is registered).
  template <class Change>
  void UpdateStatusQuietly(Change&& change) {
    std::lock_guard guard(m_statusLock);
    change(m_status);
  }

  // Changes the status and reports it whole, under one lock: the control handler's thread (a
  // stop's progress) and the service's own thread (its start and end) report the same record, and
  // the manager reads each report as one.
  template <class Change>
  void UpdateServiceStatus(Change&& change) {
    std::lock_guard guard(m_statusLock);
    change(m_status);
    ::SetServiceStatus(m_hServiceStatus, &m_status);
  }

  // Formats into 256 characters (255 written), echoes to standard output outside a service and
  // writes one information event with the text as its only string.
  void LogEvent(LPCWSTR pszFormat, ...) {
    wchar_t text[256] = {};
    va_list args;
    va_start(args, pszFormat);
    std::vswprintf(text, 255, pszFormat, args);
    va_end(args);
    if (!m_bService) std::wprintf(L"%ls\n", text);
    HANDLE source = RegisterEventSourceW(nullptr, m_szServiceName);
    if (!source) return;
    LPCWSTR strings[] = {text};
    ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
  }
  // One event of the given id and type; the text, when given, as its only string.
  void LogEventEx(int id, LPCWSTR pszMessage = nullptr, WORD type = EVENTLOG_INFORMATION_TYPE) {
    HANDLE source = RegisterEventSourceW(nullptr, m_szServiceName);
    if (!source) return;
    LPCWSTR strings[] = {pszMessage};
    ReportEventW(source, type, 0, static_cast<DWORD>(id), nullptr, pszMessage ? 1 : 0, 0,
                 pszMessage ? strings : nullptr, nullptr);
    DeregisterEventSource(source);
  }

  BOOL IsInstalled() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return FALSE;
    SC_HANDLE service = OpenServiceW(manager, m_szServiceName, SERVICE_QUERY_CONFIG);
    const BOOL installed = service != nullptr;
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return installed;
  }

  // Creates the service (demand start, own process, LocalSystem, depending on "RPCSS") with the
  // program's quoted path as its command line.
  BOOL Install() {
    if (IsInstalled()) return TRUE;
    wchar_t path[MAX_PATH + 2] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path + 1, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return FALSE;
    path[0] = L'"';
    std::wcscat(path, L"\"");
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
      MessageBoxW(nullptr, L"Could not open Service Manager", m_szServiceName, MB_OK);
      return FALSE;
    }
    const wchar_t dependencies[] = L"RPCSS\0";
    SC_HANDLE service = CreateServiceW(manager, m_szServiceName, m_szServiceName, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path,
                                       nullptr, nullptr, dependencies, nullptr, nullptr);
    if (!service) {
      CloseServiceHandle(manager);
      MessageBoxW(nullptr, L"Could not start service", m_szServiceName, MB_OK);
      return FALSE;
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return TRUE;
  }

  // Stops and deletes an installed service; message boxes name the failing step.
  BOOL Uninstall() {
    if (!IsInstalled()) return TRUE;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
      MessageBoxW(nullptr, L"Could not open Service Manager", m_szServiceName, MB_OK);
      return FALSE;
    }
    SC_HANDLE service = OpenServiceW(manager, m_szServiceName, SERVICE_STOP | DELETE);
    if (!service) {
      CloseServiceHandle(manager);
      MessageBoxW(nullptr, L"Could not open service", m_szServiceName, MB_OK);
      return FALSE;
    }
    SERVICE_STATUS status{};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
      const DWORD error = GetLastError();
      if (error != ERROR_SERVICE_NOT_ACTIVE &&
          !(error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL && status.dwCurrentState == SERVICE_STOP_PENDING))
        MessageBoxW(nullptr, L"Could not stop service", m_szServiceName, MB_OK);
    }
    const BOOL deleted = DeleteService(service);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (!deleted) MessageBoxW(nullptr, L"Could not delete service", m_szServiceName, MB_OK);
    return deleted;
  }

  // The platform's uninstall, the AppID script, LocalService removed; with the flag LocalService
  // names the service again and the service is installed.
  HRESULT RegisterAppId(bool bService = false) {
    T* pT = static_cast<T*>(this);
    if (!CAtlServiceModuleT::Uninstall()) return E_FAIL;
    HRESULT hr = pT->UpdateRegistryAppId(TRUE);
    if (FAILED(hr)) return hr;
    HKEY appid = nullptr;
    hr = OpenAppIdKey(appid);
    if (FAILED(hr)) return hr;
    RegDeleteValueW(appid, L"LocalService");
    if (bService) {
      RegSetValueExW(appid, L"LocalService", 0, REG_SZ, reinterpret_cast<const BYTE*>(m_szServiceName),
                     static_cast<DWORD>((std::wcslen(m_szServiceName) + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(appid);
    if (bService && !pT->Install()) return E_FAIL;
    return S_OK;
  }

  HRESULT UnregisterAppId() {
    T* pT = static_cast<T*>(this);
    if (!pT->Uninstall()) return E_FAIL;
    HKEY appid = nullptr;
    HRESULT hr = OpenAppIdKey(appid);
    if (FAILED(hr)) return hr;
    RegDeleteValueW(appid, L"LocalService");
    RegCloseKey(appid);
    return pT->UpdateRegistryAppId(FALSE);
  }

  static constexpr int SW_HIDE_COMMAND = 0;

  wchar_t m_szServiceName[256] = {};
  SERVICE_STATUS_HANDLE m_hServiceStatus = nullptr;
  SERVICE_STATUS m_status{};
  std::mutex m_statusLock;
  DWORD m_dwThreadID = 0;
  bool m_bService = true;

 protected:
  // HKCR\AppID\{appid} where the registrar writes it, opened for writing.
  HRESULT OpenAppIdKey(HKEY& out) {
    std::wstring prefix;
    const HKEY root = classes_root_for_writing(prefix);
    HKEY appids = nullptr;
    LSTATUS status = RegOpenKeyExW(root, (prefix + L"\\AppID").c_str(), 0, KEY_WRITE, &appids);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    status = RegCreateKeyExW(appids, T::GetAppId(), 0, nullptr, 0, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE,
                             nullptr, &out, nullptr);
    RegCloseKey(appids);
    return HRESULT_FROM_WIN32(status);
  }

 private:
  std::mutex service_main_lock_;
  std::condition_variable service_main_done_;
  bool service_main_running_ = false;

  static T* instance() { return static_cast<T*>(_pAtlModule); }
  static void _ServiceMain(DWORD argc, LPWSTR* argv) { instance()->ServiceMain(argc, argv); }
  static void _Handler(DWORD opcode) { instance()->Handler(opcode); }
};

}  // namespace ATL
