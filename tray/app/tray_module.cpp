// The tray program's module: object map, script replacements, the registration sequence, and the
// process's start-up, shutdown monitor and ordered shut-down.
#include "tray/app/tray_module.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <iterator>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "client/vfs/session_holder.h"
#include "platform/com/guid_text.h"
#include "platform/com/namespace_name.h"
#include "platform/core/text.h"
#include "platform/shell/shell_threads.h"
#include "platform/ui/image/gdiplus.h"
#include "tray/app/autoplay_handler.h"
#include "tray/app/command_line.h"
#include "tray/app/interprocess_dialogs.h"
#include "tray/app/synchronizer.h"
#include "tray/app/tray_application.h"
#include "tray/minifilter/driver_service.h"
#include "utils/exceptions.h"
#include "utils/settings/settings_groups.h"

// Defined beside the scripts and the strings; naming them here keeps them in any program that has
// the module.
void qm_keep_tray_registry_scripts();
void qm_keep_tray_strings();

namespace {

constexpr const wchar_t* k_app_name = L"Quillmere";

CQuillmere_TrayModule* g_instance = nullptr;

// The tray's process object for the threads it starts with CTF_PROCESS_REF: each reference but the
// first (the one the shell keeps while the object is published) holds the server process, so the
// tray does not end under a dialog that another process waits for.
class tray_process_object final : public IUnknown {
 public:
  explicit tray_process_object(CQuillmere_TrayModule* module) : module_(module) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != win::iid_of<IUnknown>()) return E_NOINTERFACE;
    *ppv = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    const ULONG now = ++count_;
    if (now > 1) module_->Lock();
    return now;
  }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG now = --count_;
    if (now >= 1) module_->Unlock();
    return now;
  }

 private:
  CQuillmere_TrayModule* module_;
  std::atomic<ULONG> count_{0};
};

std::wstring guid_text(const GUID& guid) {
  wchar_t text[39] = {};
  return StringFromGUID2(guid, text, 39) ? std::wstring(text) : std::wstring();
}

const CQuillmere_TrayModule::object_map_entry k_object_map[] = {
    {&CLSID_QMTrayApplication, IDR_QMTRAYAPPLICATION, &CQMTrayApplication::_CreatorClass::CreateInstance},
    {&CLSID_Session, IDR_SESSION, nullptr},
    {&CLSID_AutoPlayHandlerImpl, IDR_AUTOPLAYHANDLERIMPL,
     &ATL::CComCreator<ATL::CComObject<CAutoPlayHandlerImpl>>::CreateInstance},
    {&CLSID_SyncTaskImpl, IDR_SYNCTASKIMPL, nullptr},
    {&CLSID_InterprocessBackupFromMTP, IDR_INTERPROCESSBACKUPFROMMTP,
     &ATL::CComCreator<ATL::CComObject<CInterprocessBackupFromMTPImpl>>::CreateInstance},
    {&CLSID_InterprocessSyncTaskWizardImpl, IDR_INTERPROCESSSYNCTASKWIZARDIMPL, nullptr},
    {&CLSID_Synchronizer, IDR_SYNCHRONIZER, &ATL::CComCreator<ATL::CComObject<CSynchronizerImpl>>::CreateInstance},
    {&CLSID_UserInterface, IDR_USERINTERFACE, nullptr},
    {&CLSID_SyncTasksArrayImpl, IDR_SYNCTASKSARRAYIMPL, nullptr},
};

// A class's replacements: the product word, its CLSID and the LIBID, made once for the process.
struct class_replacements {
  std::wstring clsid;
  std::wstring libid;
};

const class_replacements& replacements_of(const CLSID& clsid) {
  static const std::vector<std::pair<CLSID, class_replacements>> tables = [] {
    std::vector<std::pair<CLSID, class_replacements>> made;
    const std::wstring libid = guid_text(LIBID_Quillmere_TrayLib);
    for (const auto& entry : k_object_map) made.push_back({*entry.clsid, {guid_text(*entry.clsid), libid}});
    return made;
  }();
  for (const auto& [id, table] : tables)
    if (id == clsid) return table;
  static const class_replacements none;
  return none;
}

}  // namespace

const ATL::type_library_info& CQuillmere_TrayModule::GetTypeLibrary() { return Quillmere_TrayLib_type_library(); }

std::span<const CQuillmere_TrayModule::object_map_entry> CQuillmere_TrayModule::ObjectMap() { return k_object_map; }

tray_module_parts tray_module_parts::defaults() {
  tray_module_parts parts;
  parts.check_session_holder = &vfs::check_session_holder;
  parts.start_session_holder = &vfs::start_session_holder;
  parts.stop_session_holder = &vfs::stop_session_holder;
  parts.remove_namespace_entries = [] { return S_OK; };
  parts.gdiplus_startup = [] {
    Gdiplus::GdiplusStartupInput input;  // version 1, no debug callback, its own thread, codecs
    ULONG_PTR token = 0;
    GdiplusStartup(&token, &input, nullptr);
    return token;
  };
  parts.gdiplus_shutdown = [](ULONG_PTR token) { GdiplusShutdown(token); };
  // The callback drives the sync manager window, which is built on this library: the program gives it.
  parts.create_sync_manager_callback = [](ISyncManager*, IUnknown**) -> HRESULT { return E_NOTIMPL; };
  parts.create_minifilter_client = [](ISyncManager* sync_manager) {
    return std::make_shared<CQMMinifilterClient>(sync_manager);
  };
  parts.create_tray_controller = [](ISyncManager* sync_manager, IUnknown** out) -> HRESULT {
    ATL::CComObject<CTrayControllerImpl>* controller = nullptr;
    const HRESULT hr = ATL::CComObject<CTrayControllerImpl>::CreateInstance(&controller);
    if (FAILED(hr)) return hr;
    ATL::CComPtr<IUnknown> held(controller->GetUnknown());
    controller->SetSyncManager(sync_manager);
    *out = held.Detach();
    return S_OK;
  };
  parts.create_tray_application = [](IQMTrayApplication** out) {
    return CreateTrayApplication(L"Quillmere_Tray.Application", out);
  };
  parts.execute_command_line = &ExecuteCommandLine;
  parts.sleep = [](DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); };
  return parts;
}

CQuillmere_TrayModule::CQuillmere_TrayModule(tray_module_parts parts) : m_parts(std::move(parts)), previous_(g_instance) {
  qm_keep_tray_registry_scripts();
  qm_keep_tray_strings();
  g_instance = this;
  m_processObject = {new tray_process_object(this),
                     [](IUnknown* object) { delete static_cast<tray_process_object*>(object); }};
  SHSetInstanceExplorer(m_processObject.get());
}

CQuillmere_TrayModule::~CQuillmere_TrayModule() {
  Term();
  if (g_instance == this) {
    g_instance = previous_;
    SHSetInstanceExplorer(previous_ ? previous_->m_processObject.get() : nullptr);
  }
}

// Whatever the shut-down did not release goes here, in the shut-down's order: a start-up that
// failed after registering leaves its class objects registered, and they go first.
void CQuillmere_TrayModule::Term() {
  EndMonitor();
  RevokeClassObjects();
  if (m_spSyncManager) m_spSyncManager->SetCallback(nullptr);
  m_spSyncManager.Release();
  m_spTrayApplication.Release();
  m_spTrayController.Release();
  m_spMinifilterClient.reset();
}

CQuillmere_TrayModule* CQuillmere_TrayModule::Instance() { return g_instance; }

HRESULT CQuillmere_TrayModule::AddCommonRGSReplacements(ATL::CRegObject* pRegistrar) {
  return base::AddCommonRGSReplacements(pRegistrar);
}

HRESULT CQuillmere_TrayModule::UpdateRegistryAppId(BOOL bRegister) {
  const ATL::_ATL_REGMAP_ENTRY map[] = {{L"APP_NAME", k_app_name}, {nullptr, nullptr}};
  return UpdateRegistryFromResource(k_appid_script, bRegister, map);
}

HRESULT CQuillmere_TrayModule::UpdateRegistryClass(const object_map_entry& entry, BOOL bRegister) {
  const class_replacements& table = replacements_of(*entry.clsid);
  std::vector<ATL::_ATL_REGMAP_ENTRY> map = {
      {L"APP_NAME", k_app_name}, {L"CLSID", table.clsid.c_str()}, {L"LIBID", table.libid.c_str()}};
  std::wstring drive_name;
  if (entry.script == IDR_AUTOPLAYHANDLERIMPL) {
    drive_name = GetNamespaceDisplayName();
    map.push_back({L"DRIVE_NAME", drive_name.c_str()});
    // The AutoPlay handlers are the machine's, or the user's under per-user registration, which
    // must not need the machine's rights.
    bool per_user = false;
    ATL::AtlGetPerUserRegistration(&per_user);
    map.push_back({L"AUTOPLAY_ROOT", per_user ? L"HKCU" : L"HKLM"});
  }
  map.push_back({nullptr, nullptr});
  return UpdateRegistryFromResource(entry.script, bRegister, map.data());
}

HRESULT CQuillmere_TrayModule::RegisterServer(BOOL bRegTypeLib) {
  // The driver's service comes between the AppID and the classes; the registration's result is the
  // classes' and the type library's alone (an existing service is simply left as it is).
  const std::wstring program = ModulePath();
  InstallMinifilterService(program.substr(0, program.find_last_of(L'\\')));
  for (const object_map_entry& entry : k_object_map)
    if (HRESULT hr = UpdateRegistryClass(entry, TRUE); FAILED(hr)) return hr;
  if (bRegTypeLib) return ATL::RegisterTypeLibrary(GetTypeLibrary(), ModulePath().c_str());
  return S_OK;
}

HRESULT CQuillmere_TrayModule::UnregisterServer(BOOL bUnRegTypeLib) {
  // Before the classes go: the driver's service, a running tray of this account (asked to sign
  // out and end, not waited for) and the value that makes the tray start elevated. None of them
  // decides the result.
  RemoveMinifilterService(m_parts.sleep);
  if (FindOtherTrayProcess() != 0) {
    ATL::CComPtr<IQMTrayApplication> running;
    if (SUCCEEDED(CreateTrayApplication(L"Quillmere_Tray.Application", &running))) running->CloseApp(1);
  }
  DeleteTrayCompatibilityLayer(ModulePath());
  for (const object_map_entry& entry : k_object_map)
    if (HRESULT hr = UpdateRegistryClass(entry, FALSE); FAILED(hr)) return hr;
  if (bUnRegTypeLib) return ATL::UnregisterTypeLibrary(GetTypeLibrary());
  return S_OK;
}

LONG CQuillmere_TrayModule::Lock() {
  CoAddRefServerProcess();
  return ATL::CAtlModule::Lock();
}

LONG CQuillmere_TrayModule::Unlock() {
  const ULONG left = CoReleaseServerProcess();
  const LONG count = ATL::CAtlModule::Unlock();
  if (left == 0) {
    m_bActivity = true;
    if (m_bDelayShutdown) {
      if (m_hEventShutdown) SetEvent(m_hEventShutdown);
    } else {
      PostThreadMessageW(m_dwMainThreadID, WM_QUIT, 0, 0);
    }
  }
  return count;
}

void CQuillmere_TrayModule::MonitorShutdown() {
  WaitForSingleObject(m_hEventShutdown, INFINITE);
  CloseHandle(m_hEventShutdown);
  PostThreadMessageW(m_dwMainThreadID, WM_QUIT, 0, 0);
}

// A monitor still waiting when the module goes (a start-up that failed after registering) is
// woken and awaited, so no thread outlives the module.
void CQuillmere_TrayModule::EndMonitor() {
  if (!m_monitor.joinable()) return;
  SetEvent(m_hEventShutdown);
  if (m_monitor.get_id() == boost::this_thread::get_id())
      m_monitor.detach();
  else
    m_monitor.join();
}

HRESULT CQuillmere_TrayModule::RegisterClassObjects(DWORD dwClsContext, DWORD dwFlags) {
  for (std::size_t i = 0; i < std::size(k_object_map); ++i) {
    const object_map_entry& entry = k_object_map[i];
    if (!entry.creator) continue;
    auto* factory = new (std::nothrow) ATL::CComObjectNoLock<ATL::CComClassFactory>();
    if (!factory) return E_OUTOFMEMORY;
    factory->SetCreator(entry.creator);
    factory->AddRef();
    const HRESULT hr = CoRegisterClassObject(*entry.clsid, factory->GetUnknown(), dwClsContext, dwFlags, &m_cookies[i]);
    factory->Release();
    if (FAILED(hr)) return hr;
  }
  if (m_bDelayShutdown) {
    // The main thread's queue exists before the monitor may post to it.
    MSG queue_maker;
    PeekMessageW(&queue_maker, nullptr, 0, 0, PM_NOREMOVE);
    m_hEventShutdown = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_hEventShutdown) {
      RevokeClassObjects();
      return E_FAIL;
    }
    try {
      m_monitor = boost::thread([this] { MonitorShutdown(); });
    } catch (const std::exception&) {
      CloseHandle(m_hEventShutdown);
      m_hEventShutdown = nullptr;
      RevokeClassObjects();
      return E_FAIL;
    }
  }
  const HRESULT hr = CoResumeClassObjects();
  if (FAILED(hr)) {
    if (m_bDelayShutdown) {
      // The monitor gets at most twice the time-out to finish.
      SetEvent(m_hEventShutdown);
      if (!m_monitor.try_join_for(boost::chrono::milliseconds(2 * m_dwTimeOut))) m_monitor.detach();
    }
    RevokeClassObjects();
  }
  return hr;
}

HRESULT CQuillmere_TrayModule::RevokeClassObjects() {
  for (DWORD& cookie : m_cookies) {
    if (!cookie) continue;
    const HRESULT hr = CoRevokeClassObject(cookie);
    if (FAILED(hr)) return hr;
    cookie = 0;
  }
  return S_OK;
}

HRESULT CQuillmere_TrayModule::CreateSession(ISession** session) {
  if (!session) return E_POINTER;
  *session = nullptr;
  return m_parts.create_session ? m_parts.create_session(session) : E_NOTIMPL;
}

HRESULT CQuillmere_TrayModule::StartSessionHolder() {
  try {
    CClientSettings settings;
    const ATL::CStringW temp = settings.TempPath.GetValue();
    m_parts.start_session_holder(win::path(std::wstring(temp.GetString(), temp.GetLength())));
  } catch (const utils::item_already_exists_exception&) {
    return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
  } catch (const std::exception& e) {
    ShowShellMessageBox(nullptr, win::utf8_to_wide(e.what()).c_str(), GetNamespaceDisplayName().c_str(), MB_ICONERROR);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CQuillmere_TrayModule::StopSessionHolder() {
  try {
    m_parts.stop_session_holder();
  } catch (const std::exception& e) {
    ShowShellMessageBox(nullptr, win::utf8_to_wide(e.what()).c_str(), GetNamespaceDisplayName().c_str(), MB_ICONERROR);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CQuillmere_TrayModule::PreMessageLoop(int) {
  // 1. A tray of this user holds the session: this process only hands its commands over.
  bool held = false;
  try {
    m_parts.check_session_holder();
    held = true;
  } catch (...) {
    // no tray holds the session: this process becomes the tray
  }
  if (held) {
    m_parts.execute_command_line();
    return S_FALSE;
  }
  // 2.-3.
  m_parts.remove_namespace_entries();
  m_gdiplusToken = m_parts.gdiplus_startup();
  // 4. Another process that made the holder in the meantime ends this one quietly.
  HRESULT hr = StartSessionHolder();
  if (hr == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)) return S_FALSE;
  if (FAILED(hr)) return hr;
  try {
    // 5.
    if (!m_parts.create_sync_manager) return E_NOTIMPL;
    if (FAILED(hr = m_parts.create_sync_manager(&m_spSyncManager))) return hr;
    if (!m_spSyncManager) return E_POINTER;
    // 6.-8. From here on the sync manager holds the callback.
    {
      ATL::CComPtr<IUnknown> callback;
      if (FAILED(hr = m_parts.create_sync_manager_callback(m_spSyncManager, &callback))) return hr;
      ATL::CComPtr<ISyncManagerCallback> sink;
      if (FAILED(hr = callback->QueryInterface(win::iid_of<ISyncManagerCallback>(), reinterpret_cast<void**>(&sink))))
        return hr;
      if (FAILED(hr = m_spSyncManager->SetCallback(sink))) return hr;
    }
    // 9. Not connected yet: the sign-in starts it.
    m_spMinifilterClient = m_parts.create_minifilter_client(m_spSyncManager);
    if (!m_spMinifilterClient) return E_OUTOFMEMORY;
    // 10.
    {
      ATL::CComPtr<IUnknown> controller;
      if (FAILED(hr = m_parts.create_tray_controller(m_spSyncManager, &controller))) return hr;
      if (FAILED(hr = controller->QueryInterface(win::iid_of<ITrayController>(), reinterpret_cast<void**>(&m_spTrayController))))
        return hr;
    }
  } catch (const std::exception&) {
    return E_FAIL;
  }
  // 11.
  const HRESULT registered = RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED);
  if (FAILED(registered)) return registered;
  // 12. With this process's classes registered, COM answers with an object of this process.
  if (FAILED(hr = m_parts.create_tray_application(&m_spTrayApplication))) return hr;
  // 13.-14. Their failures leave the tray running.
  m_spTrayController->Initialize();
  m_parts.execute_command_line();
  return registered;
}

HRESULT CQuillmere_TrayModule::PostMessageLoop() {
  // 1.-2. Activators that found the classes just before have time to see them gone.
  const HRESULT hr = RevokeClassObjects();
  if (m_bDelayShutdown) m_parts.sleep(m_dwPause);
  // 3. Signs out silently and removes the icon.
  if (m_spTrayController) m_spTrayController->Uninitialize();
  // 4.
  StopSessionHolder();
  // 5. Dropping the callback's last reference ends its threads.
  if (m_spSyncManager) {
    m_spSyncManager->SetCallback(nullptr);
    m_spSyncManager.Release();
  }
  // 6.-10.
  m_spTrayApplication.Release();
  m_spTrayController.Release();
  m_spMinifilterClient.reset();
  if (m_gdiplusToken) {
    m_parts.gdiplus_shutdown(m_gdiplusToken);
    m_gdiplusToken = 0;
  }
  if (m_parts.uninitialize_sync_manager) m_parts.uninitialize_sync_manager();
  return hr;
}

HRESULT CQuillmere_TrayModule::Run(int nShowCmd) {
  const HRESULT hr = PreMessageLoop(nShowCmd);
  if (FAILED(hr)) return hr;
  if (hr == S_OK) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  const HRESULT ended = PostMessageLoop();
  // A second start that was to close the running tray and could not ends with the reason, so
  // whoever started it sees the tray is still open.
  if (hr == S_FALSE && FAILED(CloseCommandResult())) return CloseCommandResult();
  return ended;
}
