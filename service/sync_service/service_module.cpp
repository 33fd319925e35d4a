// The sync service's module: its own registration step and uninstall, start-up, worker, stop sequence and web interface.
#include "service/sync_service/service_module.h"

#include <cwchar>
#include <exception>
#include <string>

#include <boost/make_shared.hpp>

#include "client/vfs/session_holder.h"
#include "service/sync_service/callback.h"
#include "service/web/handlers/handler_factory.h"
#include "service/web/server_object.h"
#include "servicecontroller/service_store.h"
#include "utils/text_conversion.h"

namespace {

// Takes the service from start-up to stop. PreMessageLoop builds the sync manager, the two-factor
// object and the service object, then starts a worker that brings up the session holder and the
// web server and finally signs in. Stop undoes this: it cancels a waiting token request, joins the
// worker, signs off, stops the session holder and the web server, and posts WM_QUIT to end the
// message loop. The threads share the object pointers under m_lock and copy references out of it,
// so slow calls and joins run without the lock. m_stopping lets one caller run the stop sequence
// and tells the start-up to begin nothing more.
constexpr DWORD k_stop_wait_hint = 30000;

// Replaces the first "%s" by plain text search rather than by printf, so a percent sign inside an
// error message is copied as it stands. A pattern without "%s", such as the one for
// IDS_HTTP_SERVER_FAILED, comes back unchanged.
ATL::CStringW format_text(const ATL::CStringW& pattern, const ATL::CStringW& insert) {
  std::wstring text(pattern.GetString(), pattern.GetLength());
  const std::size_t at = text.find(L"%s");
  if (at != std::wstring::npos) text.replace(at, 2, std::wstring(insert.GetString(), insert.GetLength()));
  return ATL::CStringW(text.c_str(), static_cast<int>(text.size()));
}

}  // namespace

const ATL::type_library_info& CQuillmere_SyncServiceModule::GetTypeLibrary() {
  return Quillmere_SyncServiceLib_type_library();
}

CQuillmere_SyncServiceModule::CQuillmere_SyncServiceModule(sync_manager_factory factory)
    : m_factory(std::move(factory)) {
  // Instances made through this creator are separate from the one PreMessageLoop builds, and
  // nothing here calls SetObjects on them.
  AddClass(CLSID_QuillmereObject, &ATL::CComCreator<ATL::CComObject<CQuillmereObject>>::CreateInstance,
           IDR_QUILLMEREOBJECT);
}

// Released in this order; the worker thread is awaited by the message loop's end already.
CQuillmere_SyncServiceModule::~CQuillmere_SyncServiceModule() {
  m_spHttpServer.Release();
  // A joined thread is no longer joinable, so this concerns only a worker that nobody joined;
  // detaching it lets the destructor go on without waiting.
  if (m_worker && m_worker->joinable()) m_worker->detach();
  m_worker.reset();
  m_sp2FA.Release();
  m_spService.Release();
  m_spSyncManager.Release();
}

ATL::CStringW CQuillmere_SyncServiceModule::LoadText(UINT id) {
  const wchar_t* text = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the string resource itself instead of
  // copying it. That text need not end in a null, so the returned length must go into the
  // CStringW.
  const int length = LoadStringW(nullptr, id, reinterpret_cast<LPWSTR>(&text), 0);
  return length > 0 ? ATL::CStringW(text, length) : ATL::CStringW();
}

int CQuillmere_SyncServiceModule::WinMain(int nShowCmd) {
  // The string table may be made after the module: the name is read once the program runs.
  if (!m_szServiceName[0]) std::wcsncpy(m_szServiceName, LoadText(IDS_SERVICENAME).GetString(), 255);
  return service_base::WinMain(nShowCmd);
}

bool CQuillmere_SyncServiceModule::ParseCommandLine(LPCWSTR lpCmdLine, HRESULT* pnRetCode) {
  const bool go_on = service_base::ParseCommandLine(lpCmdLine, pnRetCode);
  for (LPCWSTR word : SwitchWords(lpCmdLine)) {
    if (!WordCmpI(word, L"RegServer")) continue;
    HKEY appid = nullptr;
    // Without the AppID key the answer is false whatever the base class decided, and pnRetCode
    // keeps what the base class left there.
    if (FAILED(OpenAppIdKey(appid))) return false;
    RegDeleteValueW(appid, L"LocalService");
    // The size is in bytes and includes the terminating null: 21 characters give (21 + 1) * 2 = 44
    // bytes with a two-byte wchar_t.
    RegSetValueExW(appid, L"LocalService", 0, REG_SZ, reinterpret_cast<const BYTE*>(m_szServiceName),
                   static_cast<DWORD>((std::wcslen(m_szServiceName) + 1) * sizeof(wchar_t)));
    RegCloseKey(appid);
  }
  return go_on;
}

// A service that is not installed counts as success. A failed stop is only reported and deletion
// is still tried; the result depends on the deletion alone.
BOOL CQuillmere_SyncServiceModule::Uninstall() {
  if (!IsInstalled()) return TRUE;
  auto message = [&](const wchar_t* what, DWORD error) {
    wchar_t text[128];
    std::swprintf(text, 128, L"%ls: Error 0x%08X", what, static_cast<unsigned>(error));
    MessageBoxW(nullptr, text, m_szServiceName, MB_OK);
  };
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) {
    message(L"Could not open Service Manager", GetLastError());
    return FALSE;
  }
  SC_HANDLE service = OpenServiceW(manager, m_szServiceName, SERVICE_STOP | DELETE);
  if (!service) {
    message(L"Could not open service", GetLastError());
    CloseServiceHandle(manager);
    return FALSE;
  }
  SERVICE_STATUS status{};
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
    // Read before anything else can overwrite it. A service that is not running, or is already
    // stopping, is no failure to report; for the latter ControlService has filled in status, which
    // tells it from other states that refuse controls.
    const DWORD error = GetLastError();
    if (error != ERROR_SERVICE_NOT_ACTIVE &&
        !(error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL && status.dwCurrentState == SERVICE_STOP_PENDING))
      message(L"Could not stop service", error);
  }
  // DeleteService only marks the service; Windows removes it once it has stopped and its open
  // handles are closed, so both handles are closed below on success and failure alike.
  BOOL deleted = DeleteService(service);
  if (!deleted) {
    const DWORD error = GetLastError();
    if (error == ERROR_SERVICE_MARKED_FOR_DELETE)
      deleted = TRUE;
    else
      message(L"Could not delete service", error);
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return deleted;
}

HRESULT CQuillmere_SyncServiceModule::PreMessageLoop(int nShowCmd) {
  const HRESULT platform = service_base::PreMessageLoop(nShowCmd);
  // Without its class object the service stops anyway; nothing of its own is started then.
  if (FAILED(platform)) return platform;

  ATL::CComObject<CSyncManagerCallbackImpl>* callback_object = nullptr;
  HRESULT hr = ATL::CComObject<CSyncManagerCallbackImpl>::CreateInstance(&callback_object);
  if (FAILED(hr)) return hr;
  // CreateInstance hands back an object with a reference count of zero; this pointer takes the
  // first reference and frees the object on any later early return.
  ATL::CComPtr<ISyncManagerCallback> callback(callback_object);

  ATL::CComPtr<ISyncManager> sync_manager;
  hr = m_factory ? m_factory(&sync_manager) : E_NOTIMPL;
  if (FAILED(hr)) return hr;
  // Catches a factory that reports success but leaves the pointer null.
  if (!sync_manager) return E_POINTER;
  if (FAILED(hr = sync_manager->SetServiceMode(TRUE))) return hr;
  if (FAILED(hr = sync_manager->SetCallback(callback))) return hr;

  ATL::CComObject<CSyncService2FAImpl>* two_factor_object = nullptr;
  if (FAILED(hr = ATL::CComObject<CSyncService2FAImpl>::CreateInstance(&two_factor_object))) return hr;
  ATL::CComPtr<ISyncService2FA> two_factor(two_factor_object);

  ATL::CComObject<CQuillmereObject>* service_object = nullptr;
  if (FAILED(hr = ATL::CComObject<CQuillmereObject>::CreateInstance(&service_object))) return hr;
  ATL::CComPtr<IQuillmereObject> service(service_object);
  service_object->SetObjects(sync_manager, two_factor);

  {
    // The members are set together, after every step that can fail. An earlier return therefore
    // leaves them null and starts no worker.
    std::lock_guard guard(m_lock);
    m_spSyncManager = sync_manager;
    m_sp2FA = two_factor;
    m_p2FA = two_factor_object;
    m_spService = service;
    // A stop that came while the objects were made finds no worker to wait for: none may start.
    if (!m_stopping) m_worker = boost::make_shared<boost::thread>([this] { WorkerThread(); });
  }
  // The base class's own success code is passed on, so a value other than S_OK still reaches the
  // caller.
  return platform;
}

HRESULT CQuillmere_SyncServiceModule::PostMessageLoop() {
  const HRESULT hr = service_base::PostMessageLoop();
  // The stop sequence has ended the worker's wait; it must be gone before the module goes.
  boost::shared_ptr<boost::thread> worker;
  {
    // Only the copy is made under the lock. The worker takes m_lock itself, so joining it while
    // holding the lock could deadlock.
    std::lock_guard guard(m_lock);
    worker = m_worker;
  }
  if (worker && worker->joinable() && worker->get_id() != boost::this_thread::get_id()) worker->join();
  return hr;
}

// Gives the caller its own reference. The result is null before the start-up has stored the object
// and after Stop has taken it out.
ATL::CComPtr<IQuillmereObject> CQuillmere_SyncServiceModule::ServiceObject() {
  std::lock_guard guard(m_lock);
  return m_spService;
}

void CQuillmere_SyncServiceModule::WorkerThread() {
  const HRESULT com = CoInitialize(nullptr);
  // The worker's own reference: the stop sequence drops the module's while the sign-in may run.
  ATL::CComPtr<IQuillmereObject> service = ServiceObject();
  if (m_stopping) {
    // The stop sequence runs already and waits for this thread.
  } else if (FAILED(StartSessionHolder())) {
    // Stop runs on this very thread here and skips the join for that reason. StartSessionHolder
    // has already written the event.
    Stop();
  } else if (FAILED(StartHttpServer())) {
    LogError(IDS_HTTP_SERVER_FAILED, ATL::CStringW());
    Stop();
  } else if (service && !m_stopping) {
    const HRESULT hr = service->LoginAndStartSync();
    if (FAILED(hr)) {
      LogError(IDS_LOGIN_FAILED, ErrorTextOf(service));
      Stop();
    }
  }
  // The reference must go before CoUninitialize ends COM on this thread.
  service.Release();
  if (SUCCEEDED(com)) CoUninitialize();
}

HRESULT CQuillmere_SyncServiceModule::StartSessionHolder() {
  // Exceptions become result codes here, because one that left the worker's thread function would
  // end the process.
  try {
    vfs::start_session_holder(win::path());
  } catch (const std::exception& e) {
    LogEventEx(IDS_SESSION_HOLDER_FAILED, utils::utf8_to_wstring(e.what()).c_str(), EVENTLOG_ERROR_TYPE);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CQuillmere_SyncServiceModule::StopSessionHolder() {
  try {
    vfs::stop_session_holder();
  } catch (const std::exception&) {
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CQuillmere_SyncServiceModule::StartHttpServer() {
  ATL::CComObject<CHttpRequestHandlerFactoryImpl>* factory_object = nullptr;
  HRESULT hr = ATL::CComObject<CHttpRequestHandlerFactoryImpl>::CreateInstance(&factory_object);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IHttpRequestHandlerFactory> factory(factory_object);
  ATL::CComPtr<ISyncManager> sync_manager;
  ATL::CComPtr<ISyncService2FA> two_factor;
  {
    std::lock_guard guard(m_lock);
    sync_manager = m_spSyncManager;
    two_factor = m_sp2FA;
  }
  if (FAILED(hr = factory_object->Initialize(sync_manager, two_factor))) return hr;

  ATL::CComObject<CHttpServerImpl>* server_object = nullptr;
  if (FAILED(hr = ATL::CComObject<CHttpServerImpl>::CreateInstance(&server_object))) return hr;
  ATL::CComPtr<IHttpServer> server(server_object);
  {
    std::lock_guard guard(m_lock);
    // Stored before Start is called, so StopHttpServer can find the server even if Start fails.
    m_spHttpServer = server;
  }

  ATL::CStringW address;
  DWORD port = 0;
  {
    CSyncServiceHttpSettings settings;
    address = settings.HttpAddress.GetValue();
    port = settings.HttpPort.GetValue();
  }
  // Trailing slashes are cut off one by one, so "host//" becomes "host"; an address made only of
  // slashes ends up empty.
  std::wstring trimmed(address.GetString(), address.GetLength());
  while (!trimmed.empty() && trimmed.back() == L'/') trimmed.pop_back();

  hr = server->Start(trimmed.c_str(), static_cast<USHORT>(port), 1, factory);
  if (FAILED(hr)) LogEventEx(IDS_LOGIN_FAILED, ErrorTextOf(server).GetString(), EVENTLOG_ERROR_TYPE);
  return hr;
}

// Returns E_UNEXPECTED if no server was ever stored, which Stop ignores. The member keeps its
// reference until the destructor releases it.
HRESULT CQuillmere_SyncServiceModule::StopHttpServer() {
  ATL::CComPtr<IHttpServer> server;
  {
    std::lock_guard guard(m_lock);
    server = m_spHttpServer;
  }
  if (!server) return E_UNEXPECTED;
  const HRESULT hr = server->Stop();
  if (FAILED(hr)) LogEventEx(IDS_LOGIN_FAILED, ErrorTextOf(server).GetString(), EVENTLOG_ERROR_TYPE);
  return hr;
}

void CQuillmere_SyncServiceModule::LogError(UINT id, const ATL::CStringW& text) {
  LogEventEx(static_cast<int>(id), format_text(LoadText(id), text).GetString(), EVENTLOG_ERROR_TYPE);
}

void CQuillmere_SyncServiceModule::ReportStopProgress(bool first) {
  UpdateServiceStatus([first](SERVICE_STATUS& status) {
    status.dwWaitHint = k_stop_wait_hint;
    // Each report must raise the check point, or the service control manager may take the service
    // for hung. One full Stop reports 1 at the start, then 2 after the worker, 3 after the
    // sign-off, 4 after the session holder and 5 after the web server.
    status.dwCheckPoint = first ? 1 : status.dwCheckPoint + 1;
    status.dwCurrentState = SERVICE_STOP_PENDING;
  });
}

void CQuillmere_SyncServiceModule::Stop() {
  if (m_stopping.exchange(true)) return;
  ReportStopProgress(true);

  // A sign-in waiting for its token would wait forever: nobody answers a stopping service.
  CSyncService2FAImpl* two_factor = nullptr;
  ATL::CComPtr<ISyncService2FA> two_factor_ref;
  boost::shared_ptr<boost::thread> worker;
  {
    // Under the lock, so the start-up either sees the stop and starts no worker, or has stored
    // the worker and the two-factor object for this sequence to end.
    std::lock_guard guard(m_lock);
    two_factor_ref = m_sp2FA;
    two_factor = m_p2FA;
    worker = m_worker;
  }
  // The raw pointer stays valid because two_factor_ref holds a reference. Cancelling has to come
  // before the join, which would otherwise wait for a token.
  if (two_factor) two_factor->Cancel();
  if (worker && worker->joinable() && worker->get_id() != boost::this_thread::get_id()) worker->join();
  ReportStopProgress();

  ATL::CComPtr<IQuillmereObject> service;
  {
    std::lock_guard guard(m_lock);
    // Detach and Attach move the reference without changing the count and leave the member null,
    // so ServiceObject gives out nothing from here on.
    service.Attach(m_spService.Detach());
  }
  if (service && FAILED(service->LogoffAndStopSync())) LogError(IDS_LOGOFF_FAILED, ErrorTextOf(service));
  service.Release();
  ReportStopProgress();

  StopSessionHolder();
  ReportStopProgress();
  StopHttpServer();
  ReportStopProgress();

  // Stop may run on the worker, where PostQuitMessage would reach the wrong queue; the message is
  // sent to the thread that runs the loop, which differs between service and ordinary runs.
  PostThreadMessageW(m_bService ? m_dwThreadID : m_dwMainThreadID, WM_QUIT, 0, 0);
}
