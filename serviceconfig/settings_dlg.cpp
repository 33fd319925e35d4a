// The configuration tool's main dialog.
#include "serviceconfig/settings_dlg.h"

#include <algorithm>
#include <chrono>
#include <cwctype>

#include "platform/core/case_fold.h"
#include "platform/shell/object_picker.h"
#include "serviceconfig/event_log_viewer_dlg.h"
#include "serviceconfig/secure_files_password_dlg.h"
#include "serviceconfig/service_config_tool.h"
#include "shellutils/shellutils.h"
#include "utils/filesystem/filesystem.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/ui/ui_text.h"

namespace {

// Fills the settings dialog from the service's controller, writes the edited fields back and
// starts or stops the service. Opening loads the configuration, or the defaults when the
// controller answers k_not_installed, and a timer then asks for the state each second. Saving and
// stopping go through RunJob, which puts the job on a worker thread and pumps messages on the
// dialog's thread until it ends. The jobs read controls and show errors from that worker, so they
// depend on the pumping. Both threads use m_spProgress: RunJob sets it before the worker starts
// and releases it after the join.
constexpr UINT_PTR k_state_timer = 1;
constexpr HRESULT k_not_installed = static_cast<HRESULT>(0x80070424);

// With a buffer size of 0, LoadStringW stores a pointer to the resource's own text instead of
// copying it. That text need not end in a null, so the string is built from the returned length; a
// missing id gives an empty string.
std::wstring LoadText(HINSTANCE instance, UINT id) {
  const wchar_t* text = nullptr;
  const int length = ::LoadStringW(instance, id, reinterpret_cast<LPWSTR>(&text), 0);
  return length > 0 ? std::wstring(text, static_cast<std::size_t>(length)) : std::wstring();
}

// Takes over a string that a config getter handed out: it is copied first and then freed, so the
// caller must not use the pointer again. Null gives an empty string.
std::wstring TakeText(LPWSTR text) {
  std::wstring copy = text ? text : L"";
  ::CoTaskMemFree(text);
  return copy;
}

// The service's latest wait hint, 0 when it cannot be asked.
DWORD CurrentWaitHint() {
  // Asks the service manager directly, with only the rights to connect and to read the status. The
  // hint is in milliseconds, so WaitWhile can compare it with the floor as it is.
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return 0;
  DWORD hint = 0;
  if (SC_HANDLE service = ::OpenServiceW(manager, L"Quillmere_SyncService", SERVICE_QUERY_STATUS)) {
    SERVICE_STATUS status{};
    if (::QueryServiceStatus(service, &status)) hint = status.dwWaitHint;
    ::CloseServiceHandle(service);
  }
  ::CloseServiceHandle(manager);
  return hint;
}

}  // namespace

CSyncServiceSettingsDlg::CSyncServiceSettingsDlg(HINSTANCE instance)
    : m_controllerSource(SyncServiceController::GetSyncServiceController), m_hInstance(instance) {}

// Destroying a std::thread that is still joinable ends the program, so both workers are joined
// before the members go.
CSyncServiceSettingsDlg::~CSyncServiceSettingsDlg() {
  if (m_startWorker.joinable()) m_startWorker.join();
  if (m_stopWorker.joinable()) m_stopWorker.join();
}

LRESULT CSyncServiceSettingsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CenterWindow();
  ExpandWindowTextMacros(m_hWnd);
  m_eventLogLink.SubclassWindow(GetDlgItem(IDC_VIEW_EVENT_LOG));
  m_passwordLink.SubclassWindow(GetDlgItem(IDC_SECURE_FILES_LINK));
  ::SetTimer(m_hWnd, k_state_timer, 1000, nullptr);
  ATL::CComPtr<ISyncServiceController> controller;
  // The timer already runs at this point, so the state text comes from its first tick a second
  // later, whatever this call answers.
  const HRESULT hr = m_controllerSource(1, &controller);
  if (SUCCEEDED(hr)) {
    // Errors other than k_not_installed fall through both branches and leave the fields untouched.
    LoadSettings(controller);
  } else if (hr == k_not_installed) {
    SetDefaults();
  }
  return TRUE;
}

// Fills the fields in steps and returns at the first getter that fails, so the fields after that
// step keep what they held.
void CSyncServiceSettingsDlg::LoadSettings(ISyncServiceController* controller) {
  ATL::CComPtr<ISyncServiceConfig> config;
  if (FAILED(controller->GetConfig(&config))) return;
  // The state's value is not used here; a failing query only ends the loading. The stop button
  // stays disabled until UpdateStateDisplay enables it for a state that can be stopped.
  SyncServiceState state = Stopped;
  if (FAILED(controller->GetState(&state))) return;
  ::EnableWindow(GetDlgItem(IDC_STOP_SERVICE), FALSE);
  LPWSTR text = nullptr;
  if (FAILED(config->GetAccount(&text))) return;
  ::SetDlgItemTextW(m_hWnd, IDC_ACCOUNT, TakeText(text).c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_ACCOUNT_PASSWORD, PasswordPlaceholder);
  text = nullptr;
  if (FAILED(config->GetUserName(&text))) return;
  ::SetDlgItemTextW(m_hWnd, IDC_CLOUD_USER, TakeText(text).c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_CLOUD_PASSWORD, PasswordPlaceholder);
  LONG start_type = 0;
  // Start type 0 selects the automatic button, any other value the manual one.
  if (FAILED(config->GetStartType(&start_type))) return;
  ::CheckRadioButton(m_hWnd, IDC_START_AUTOMATIC, IDC_START_MANUAL, start_type == 0 ? IDC_START_AUTOMATIC : IDC_START_MANUAL);
  text = nullptr;
  USHORT port = 0;
  if (FAILED(config->GetHttpAddress(&text, &port))) return;
  ::SetDlgItemTextW(m_hWnd, IDC_HTTP_ADDRESS, TakeText(text).c_str());
  ::SetDlgItemInt(m_hWnd, IDC_HTTP_PORT, port, FALSE);
}

// Writes the same fields as LoadSettings from given values, without a controller. The state text
// and the stop button are left to the caller.
void CSyncServiceSettingsDlg::ShowConfiguration(const std::wstring& account, const std::wstring& user, LONG start_type,
                                                const std::wstring& address, USHORT port) {
  ::SetDlgItemTextW(m_hWnd, IDC_ACCOUNT, account.c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_ACCOUNT_PASSWORD, PasswordPlaceholder);
  ::SetDlgItemTextW(m_hWnd, IDC_CLOUD_USER, user.c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_CLOUD_PASSWORD, PasswordPlaceholder);
  ::CheckRadioButton(m_hWnd, IDC_START_AUTOMATIC, IDC_START_MANUAL, start_type == 0 ? IDC_START_AUTOMATIC : IDC_START_MANUAL);
  ::SetDlgItemTextW(m_hWnd, IDC_HTTP_ADDRESS, address.c_str());
  ::SetDlgItemInt(m_hWnd, IDC_HTTP_PORT, port, FALSE);
}

void CSyncServiceSettingsDlg::SetDefaults() {
  ::SetDlgItemTextW(m_hWnd, IDC_ACCOUNT, L".\\LocalService");
  ::SetDlgItemTextW(m_hWnd, IDC_ACCOUNT_PASSWORD, PasswordPlaceholder);
  ::CheckRadioButton(m_hWnd, IDC_START_AUTOMATIC, IDC_START_MANUAL, IDC_START_AUTOMATIC);
  std::wstring product = ExpandAppStringMacros(L"%APP_NAME%");
  for (wchar_t& c : product) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  ::SetDlgItemTextW(m_hWnd, IDC_HTTP_ADDRESS, (L"http://localhost/" + product).c_str());
  ::SetDlgItemInt(m_hWnd, IDC_HTTP_PORT, 53333, FALSE);
  ::EnableWindow(GetDlgItem(IDC_STOP_SERVICE), FALSE);
}

LRESULT CSyncServiceSettingsDlg::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  // Clearing handled passes other timers on to the base class's message map.
  if (wParam != k_state_timer) {
    handled = FALSE;
    return 0;
  }
  UpdateStateDisplay();
  return 0;
}

// Fetches a new controller on each tick, so a service installed or removed while the dialog is
// open is noticed. When none can be had, the service is shown as stopped.
void CSyncServiceSettingsDlg::UpdateStateDisplay() {
  ATL::CComPtr<ISyncServiceController> controller;
  if (FAILED(m_controllerSource(1, &controller))) {
    ::SetDlgItemTextW(m_hWnd, IDC_SERVICE_STATE, LoadText(m_hInstance, IDS_STATE_STOPPED).c_str());
    ::EnableWindow(GetDlgItem(IDC_STOP_SERVICE), FALSE);
    return;
  }
  // An unlisted state leaves the value as it was: the button follows, the text stays.
  SyncServiceState state = static_cast<SyncServiceState>(-1);
  if (FAILED(controller->GetState(&state))) return;
  ::EnableWindow(GetDlgItem(IDC_STOP_SERVICE), state != Stopping && state != Stopped);
  // The state is added to IDS_STATE_RUNNING as an offset, so the string ids must stay consecutive
  // and in the order of the enum's values.
  if (state >= Running && state <= Paused)
    ::SetDlgItemTextW(m_hWnd, IDC_SERVICE_STATE, LoadText(m_hInstance, IDS_STATE_RUNNING + static_cast<UINT>(state)).c_str());
}

LRESULT CSyncServiceSettingsDlg::OnClose(WORD, WORD, HWND, BOOL&) {
  EndDialog(IDCANCEL);
  return 0;
}

LRESULT CSyncServiceSettingsDlg::OnUrlPartChange(WORD, WORD, HWND, BOOL&) {
  UpdateBrowserUrl();
  return 0;
}

void CSyncServiceSettingsDlg::UpdateBrowserUrl() {
  // An empty or non-numeric port field reads as 0, as no success flag is asked for.
  const int port = static_cast<int>(::GetDlgItemInt(m_hWnd, IDC_HTTP_PORT, nullptr, TRUE));
  ::SetDlgItemTextW(m_hWnd, IDC_BROWSER_URL, service_config::BuildBrowserUrl(ControlText(IDC_HTTP_ADDRESS), port).c_str());
}

// Leaves room for the terminating null and then cuts the text to the count really copied: for 4
// characters the buffer holds 5, GetWindowTextW answers 4 and the string ends with 4. On a worker
// thread both calls send messages to the dialog's thread and return only once it handles them.
std::wstring CSyncServiceSettingsDlg::ControlText(int id) {
  HWND control = GetDlgItem(id);
  const int length = ::GetWindowTextLengthW(control);
  std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(control, text.data(), length + 1)));
  return text;
}

LRESULT CSyncServiceSettingsDlg::OnBrowse(WORD, WORD, HWND, BOOL&) {
  NormalizeAccountName();
  return 0;
}

// Shows the system's object picker for users and splits the picked object's name and path. Answers
// false on cancel or failure, and then domain and account are not to be used.
bool CSyncServiceSettingsDlg::BrowseAccount(std::wstring& domain, std::wstring& account) {
  ATL::CComPtr<IDsObjectPicker> picker;
  if (FAILED(::CoCreateInstance(CLSID_DsObjectPicker, nullptr, CLSCTX_INPROC_SERVER, IID_IDsObjectPicker,
                                reinterpret_cast<void**>(&picker))))
    return false;
  DSOP_SCOPE_INIT_INFO scope{};
  scope.cbSize = sizeof(scope);
  scope.flType = 0x37F;
  scope.flScope = DSOP_SCOPE_FLAG_WANT_PROVIDER_WINNT;
  scope.FilterFlags.Uplevel.flBothModes = DSOP_FILTER_USERS;
  scope.FilterFlags.flDownlevel = 0x800C0001;
  DSOP_INIT_INFO init{};
  init.cbSize = sizeof(init);
  init.cDsScopeInfos = 1;
  init.aDsScopeInfos = &scope;
  if (FAILED(picker->Initialize(&init))) return false;
  ATL::CComPtr<IDataObject> chosen;
  // Cancelling answers S_FALSE, which counts as success in SUCCEEDED, so the result is compared
  // with S_OK.
  if (picker->InvokeDialog(m_hWnd, &chosen) != S_OK || !chosen) return false;
  // The selection arrives as a DS_SELECTION_LIST in global memory, under a clipboard format known
  // by its registered name.
  FORMATETC format{static_cast<CLIPFORMAT>(::RegisterClipboardFormatW(CFSTR_DSOP_DS_SELECTION_LIST)), nullptr,
                   DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(chosen->GetData(&format, &medium))) return false;
  bool found = false;
  if (const auto* list = static_cast<const DS_SELECTION_LIST*>(::GlobalLock(medium.hGlobal))) {
    if (list->cItems > 0) {
      // Only the first item is read. Its strings lie inside the locked memory, so they are split
      // into the caller's strings before the unlock; either pointer may be null.
      const DS_SELECTION& item = list->aDsSelection[0];
      service_config::SplitPickedAccount(item.pwzName ? item.pwzName : L"", item.pwzADsPath ? item.pwzADsPath : L"",
                                         domain, account);
      found = true;
    }
    ::GlobalUnlock(medium.hGlobal);
  }
  ::ReleaseStgMedium(&medium);
  return found;
}

// Puts a picked account into the field and empties its password. Were the placeholder left there,
// SaveAndStart would take the new account's password as not entered. A cancelled picker changes
// nothing.
void CSyncServiceSettingsDlg::NormalizeAccountName() {
  std::wstring domain, account;
  if (!BrowseAccount(domain, account)) return;
  ::SetDlgItemTextW(m_hWnd, IDC_ACCOUNT, service_config::NormalizeAccountName(domain, account).c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_ACCOUNT_PASSWORD, L"");
  ::SetFocus(GetDlgItem(IDC_ACCOUNT_PASSWORD));
}

LRESULT CSyncServiceSettingsDlg::OnStartService(WORD, WORD, HWND, BOOL&) {
  RunJob(IDS_STARTING_TITLE, IDS_STARTING_LINE, m_startWorker, [this] { SaveAndStartWorker(); });
  return 0;
}

LRESULT CSyncServiceSettingsDlg::OnStopService(WORD, WORD, HWND, BOOL&) {
  RunJob(IDS_STOPPING_TITLE, IDS_STOPPING_LINE, m_stopWorker, [this] { StopWorker(); });
  return 0;
}

// Returns only after the job has ended, which is why the jobs may capture this. Without a progress
// dialog the job is not run at all.
void CSyncServiceSettingsDlg::RunJob(UINT title, UINT line, std::thread& worker, std::function<void()> job) {
  m_spProgress.Release();
  ATL::CComPtr<IShellUtilsSimpleProgressDialog> progress;
  if (FAILED(ShellUtils::CreateProgressDialog(win::iid_of<IShellUtilsSimpleProgressDialog>(),
                                              reinterpret_cast<void**>(&progress))))
    return;
  // Kept in the member too, so that ShowError can find the progress window from the worker.
  m_spProgress = progress;
  progress->SetTitle(LoadText(m_hInstance, title).c_str());
  // The progress dialog numbers its lines from 1: the first two carry the job's texts.
  progress->SetLine(1, LoadText(m_hInstance, line).c_str(), FALSE);
  progress->SetLine(2, LoadText(m_hInstance, IDS_PLEASE_WAIT).c_str(), FALSE);
  progress->Start(m_hWnd, TRUE);
  // Assigning to a std::thread that is still joinable would end the program.
  if (worker.joinable()) worker.join();
  // Manual reset matters: the inner loop's zero-length wait may see the event first, and the outer
  // wait must still find it set.
  HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  worker = std::thread([job = std::move(job), done] {
    job();
    ::SetEvent(done);
  });
  // The worker reads the fields through window messages, which this thread answers while it waits.
  bool quit = false;
  for (;;) {
    // After WM_QUIT the reposted quit message would wake MsgWaitForMultipleObjects again and
    // again, so only the event is waited for. The PeekMessageW below, which removes nothing, still
    // lets messages sent by the worker be answered, at the latest after a second.
    const DWORD woke = quit ? ::WaitForSingleObject(done, 1000)
                            : ::MsgWaitForMultipleObjects(1, &done, FALSE, 1000, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) break;
    MSG msg;
    if (quit) {
      ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
      continue;
    }
    // The job's end is looked at between messages: a queue that never runs dry (state ticks
    // slower than their period) must not keep the dialog waiting after the job.
    while (::WaitForSingleObject(done, 0) == WAIT_TIMEOUT && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // The quit belongs to the outer message loop, so it is posted again and no further message
      // is taken from the queue here.
      if (msg.message == WM_QUIT) {
        ::PostQuitMessage(static_cast<int>(msg.wParam));
        quit = true;
        break;
      }
      // Keeps the Tab key and the other dialog keys working while the job runs.
      if (!::IsDialogMessageW(m_hWnd, &msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
    }
  }
  // The worker still uses the event handle in SetEvent, so it is joined before the handle is
  // closed.
  worker.join();
  ::CloseHandle(done);
  m_spProgress->Stop();
  m_spProgress.Release();
}

void CSyncServiceSettingsDlg::SaveAndStartWorker() {
  const HRESULT hr = SaveAndStart();
  if (FAILED(hr)) ShowError(hr);
}

// Runs on the worker: installs the service if it is missing, stops it if needed, applies the
// fields and starts it. The first checked failure is returned at once; a service that was already
// stopped by then is not started again.
HRESULT CSyncServiceSettingsDlg::SaveAndStart() {
  ATL::CComPtr<ISyncServiceController> controller;
  HRESULT hr = m_controllerSource(0, &controller);
  if (hr == k_not_installed) {
    std::wstring program;
    try {
      program = (utils::filesystem::get_app_directory() / win::path(L"Quillmere_SyncService.exe")).wstring();
    } catch (const std::exception&) {
      return E_FAIL;
    }
    // The path is quoted because it may contain spaces, which would otherwise split the service's
    // command line.
    hr = SyncServiceController::InstallSyncService((L"\"" + program + L"\"").c_str());
    if (FAILED(hr)) return hr;
    hr = m_controllerSource(0, &controller);
  }
  if (FAILED(hr)) return hr;
  SyncServiceState state = Stopped;
  hr = controller->GetState(&state);
  if (FAILED(hr)) return hr;
  if (state != Stopped) {
    hr = controller->Stop();
    if (FAILED(hr)) return hr;
  }
  ATL::CComPtr<ISyncServiceConfig> config;
  hr = controller->GetConfig(&config);
  if (FAILED(hr)) return hr;

  std::wstring account = ControlText(IDC_ACCOUNT), password = ControlText(IDC_ACCOUNT_PASSWORD);
  if (account.empty()) return E_INVALIDARG;
  // Both short spellings become the name the service manager knows. These accounts have no
  // password, and clearing it also removes the placeholder: the defaults ".\LocalService" plus
  // placeholder reach SetAccount as "NT AUTHORITY\LocalService" and an empty password.
  if (win::equal_ignoring_case(account, L".\\LocalService") || win::equal_ignoring_case(account, L"LocalService")) {
    account = L"NT AUTHORITY\\LocalService";
    password.clear();
  }
  if (win::equal_ignoring_case(account, L".\\NetworkService") || win::equal_ignoring_case(account, L"NetworkService")) {
    account = L"NT AUTHORITY\\NetworkService";
    password.clear();
  }
  if (password != PasswordPlaceholder) {
    hr = config->SetAccount(account.c_str(), password.c_str());
  } else {
    LPWSTR stored = nullptr;
    hr = config->GetAccount(&stored);
    if (FAILED(hr)) return hr;
    // With the placeholder untouched, a changed name is passed with a null password, and an
    // unchanged name as null for both.
    hr = account != TakeText(stored) ? config->SetAccount(account.c_str(), nullptr) : config->SetAccount(nullptr, nullptr);
  }
  if (FAILED(hr)) return hr;
  config->SetStartType(::IsDlgButtonChecked(m_hWnd, IDC_START_AUTOMATIC) == BST_CHECKED ? Automatic : Manual);
  const UINT port = ::GetDlgItemInt(m_hWnd, IDC_HTTP_PORT, nullptr, FALSE);
  hr = config->SetHttpAddress(ControlText(IDC_HTTP_ADDRESS).c_str(), static_cast<USHORT>(port & 0xFFFF));
  if (FAILED(hr)) return hr;
  const std::wstring user = ControlText(IDC_CLOUD_USER), cloud_password = ControlText(IDC_CLOUD_PASSWORD);
  hr = config->SetCredentials(user.c_str(), cloud_password == PasswordPlaceholder ? nullptr : cloud_password.c_str());
  if (FAILED(hr)) return hr;
  hr = controller->SetConfig(config);
  if (FAILED(hr)) return hr;
  // The wait runs even if Start failed, since the state then decides whether there is anything to
  // wait for. An error of the wait wins over Start's own result.
  const HRESULT started = controller->Start();
  hr = WaitWhile(controller, Starting);
  return FAILED(hr) ? hr : started;
}

void CSyncServiceSettingsDlg::StopWorker() {
  ATL::CComPtr<ISyncServiceController> controller;
  HRESULT hr = m_controllerSource(0, &controller);
  if (FAILED(hr)) {
    ShowError(hr);
    return;
  }
  // Unlike SaveAndStart, this reports both results, so a failed stop and a failed wait give two
  // message boxes.
  const HRESULT stopped = controller->Stop();
  hr = WaitWhile(controller, Stopping);
  if (FAILED(hr)) ShowError(hr);
  if (FAILED(stopped)) ShowError(stopped);
}

HRESULT CSyncServiceSettingsDlg::WaitWhile(ISyncServiceController* controller, SyncServiceState pending) {
  const ULONGLONG since = ::GetTickCount64();
  for (;;) {
    SyncServiceState state = Stopped;
    const HRESULT hr = controller->GetState(&state);
    if (FAILED(hr)) return hr;
    if (state != pending) return S_OK;
    // The hint is read anew in each round because the service may change it, while the time counts
    // from the first poll. A hint of 45000 with a floor of 30000 allows 45 seconds; a hint of 0
    // allows 30.
    const DWORD limit = std::max(CurrentWaitHint(), service_config::GetServiceWaitFloor());
    if (::GetTickCount64() - since > limit) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Called on the worker. The box belongs to the progress window if there is one, else to the
// dialog, and it blocks the job, so RunJob goes on pumping until the user closes it.
void CSyncServiceSettingsDlg::ShowError(HRESULT hr) {
  HWND owner = nullptr;
  if (!m_spProgress || FAILED(m_spProgress->GetWindow(&owner)) || !owner) owner = m_hWnd;
  ::MessageBoxW(owner, service_config::ErrorText(hr).c_str(), LoadText(m_hInstance, IDS_ERROR_CAPTION).c_str(),
                MB_ICONERROR);
}

LRESULT CSyncServiceSettingsDlg::OnViewEventLog(WORD, WORD, HWND, BOOL&) {
  // The order information, error, warning is the order of the viewer's icon indexes 0, 1 and 2.
  CEventLogViewerDlg viewer(::LoadIconW(m_hInstance, MAKEINTRESOURCEW(IDI_EVENT_INFORMATION)),
                            ::LoadIconW(m_hInstance, MAKEINTRESOURCEW(IDI_EVENT_ERROR)),
                            ::LoadIconW(m_hInstance, MAKEINTRESOURCEW(IDI_EVENT_WARNING)));
  viewer.DoModal(::GetActiveWindow());
  return 0;
}

LRESULT CSyncServiceSettingsDlg::OnSecureFilesPassword(WORD, WORD, HWND, BOOL&) {
  CSecureFilesPasswordDlg dialog;
  dialog.DoModal(m_hWnd);
  return 0;
}
