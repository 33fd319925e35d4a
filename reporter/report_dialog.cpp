// The report dialog: start-up, the sign-in checks, the gathering with its progress dialog, the
// version check on its own thread, the attachment list and the clean-up on close.
#include "reporter/report_dialog.h"

#include <chrono>
#include <condition_variable>

#include "client/vfs/entry_points.h"
#include "client/vfs/model.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/shell/shell_execute.h"
#include "platform/shell/shell_file_info.h"
#include "platform/windows.h"
#include "reporter/session/session_wrapper.h"
#include "reporter/setup/check_new_version.h"
#include "reporter/setup/download.h"
#include "utils/update/update.h"
#include "shellutils/progress_dialog.h"
#include "shellutils/shellutils.h"
#include "utils/filesystem/copy_remove.h"
#include "utils/filesystem/filesystem.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"

// Only the address of this symbol is used: reporter_module passes it on to get the module whose
// icons the constructor loads.
extern "C" const int qm_reporter_resources;

namespace {

constexpr char k_running_version[] = "1.7.31.2";

// Guards the address, the update routine and the session factory below. Readers copy what they
// need and let go of the lock before any lengthy work; MakeSession alone calls its factory while
// holding it, so a factory must not call the setters.
std::mutex g_hooks_lock;
std::string g_version_address = "http://www.quillmere.com/qm_update.php?fnc=version&os=Win64";
CDialogReporter::update_routine g_update;
CDialogReporter::session_factory g_sessions;
// Counts the detached check threads that have not finished, as nothing joins them.
std::atomic<int> g_running_checks{0};

HINSTANCE reporter_module() { return ATL::detail::module_of(&qm_reporter_resources); }

// Null when the program gave no way to the tray's session: then nobody can sign in.
std::unique_ptr<CSessionWrapper> MakeSession() {
  std::lock_guard guard(g_hooks_lock);
  return g_sessions ? g_sessions() : nullptr;
}

// The version check's user interface: no window, never retried, never cancelled.
class CSetupUISilent : public setup::setup_ui {
 public:
  void reserved_notify_1() override {}
  void reserved_notify_2() override {}
  bool reserved_query_3() override { return true; }
  bool ask_retry(unsigned, const setup::setup_exception&) override { return false; }
  void step_result(unsigned, int) override {}
  void set_title(const std::string&) override {}
  void set_position(int) override {}
  void set_status(const setup::status&) override {}
  void set_range(int, int) override {}
  void set_stage(unsigned) override {}
  void allow_cancel(bool) override {}
  void reserved_notify_12() override {}
  std::intptr_t reserved_query_13() override { return 0; }
  bool is_cancelled() override { return false; }
};

// Asks the update server through the framework: true when it publishes another version than the
// running one. Any other failure than "the same version" leaves its text in `failure`.
bool RunVersionCheck(const std::string& address, const vfs::proxy_settings& proxy, std::string& failure) {
  // The run ends normally only when there is another version; the same version arrives as an
  // exception. Both false results look alike to the caller except for the failure text, which
  // stays empty for the same version. Exceptions of other kinds pass through to the caller.
  try {
    auto run = std::make_shared<setup::setup_impl>();
    run->add_step(std::make_shared<setup::setup_step_check_new_version>("Quillmere", address, k_running_version,
                                                                         proxy.type, proxy.server, proxy.port,
                                                                         proxy.user_name, proxy.password),
                  100);
    run->run(std::make_shared<CSetupUISilent>());
    return true;
  } catch (const setup::new_version_unavailable_exception&) {
    return false;
  } catch (const setup::setup_exception& e) {
    failure = e.what();
    return false;
  }
}

// Owned by the desktop rather than the dialog, which may be closed while the message is up.
void ShowVersionCheckFailure(const std::string& failure) {
  const std::wstring caption = GetNamespaceDisplayName();
  ShowShellMessageBox(::GetDesktopWindow(), utils::utf8_to_wstring(failure).c_str(), caption.c_str(), MB_ICONERROR);
}

}  // namespace

// What the version check's thread shares with the dialog: the dialog forgets its window here when
// it is destroyed, so a late answer goes nowhere.
struct CDialogReporter::version_check {
  // Guards the dialog handle alone. The address and the proxy are filled in before the thread
  // starts and not written afterwards, so the thread reads them without it.
  std::mutex lock;
  HWND dialog = nullptr;
  std::string address;
  vfs::proxy_settings proxy;
};

// Icons loaded without LR_SHARED belong to the caller, which is why the destructor destroys them.
// A failed load leaves null, which the destructor skips.
CDialogReporter::CDialogReporter(bool crash) : m_crash(crash) {
  const HINSTANCE module = reporter_module();
  m_hIconSmall = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(IDI_REPORTER), IMAGE_ICON,
                                                 ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
  m_hIconLarge = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(IDI_REPORTER), IMAGE_ICON,
                                                 ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
  m_hImages = ::ImageList_Create(16, 16, ILC_COLOR24, 2, 2);
}

CDialogReporter::~CDialogReporter() {
  if (m_hImages) ::ImageList_Destroy(m_hImages);
  if (m_hIconSmall) ::DestroyIcon(m_hIconSmall);
  if (m_hIconLarge) ::DestroyIcon(m_hIconLarge);
}

// Only records the path. With remove_on_close the file belongs to the dialog and OnDestroy deletes
// it; without it the file is left alone. The order of calls is the order of the list.
void CDialogReporter::AddAttachment(ReportAttachmentKind kind, const std::wstring& path, bool remove_on_close) {
  m_attachments.push_back({kind, path, remove_on_close});
}

// Affects checks started later; one already running keeps the address it copied.
void CDialogReporter::SetVersionAddress(const std::string& url) {
  std::lock_guard guard(g_hooks_lock);
  g_version_address = url;
}
void CDialogReporter::SetUpdateRoutine(update_routine routine) {
  std::lock_guard guard(g_hooks_lock);
  g_update = std::move(routine);
}
void CDialogReporter::SetSessionFactory(session_factory factory) {
  std::lock_guard guard(g_hooks_lock);
  g_sessions = std::move(factory);
}
int CDialogReporter::RunningVersionChecks() { return g_running_checks; }

std::wstring CDialogReporter::ControlText(int id) {
  const HWND control = GetDlgItem(id);
  const int length = ::GetWindowTextLengthW(control);
  // One character more than the length, for the terminator that GetWindowTextW writes. The resize
  // then drops it: "Bob" needs a buffer of 4, and 3 are kept. An empty or missing control gives an
  // empty text.
  std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
  const int copied = ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return text;
}

// Sets up the window only. The slow work waits for a posted WM_REPORTER_DEFERRED_INIT, which is
// handled after this returns, so signing in and gathering do not hold up the dialog's creation.
LRESULT CDialogReporter::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIconSmall));
  ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIconLarge));
  CenterWindow(GetParent());
  ::SetWindowTextW(m_hWnd, ExpandAppStringMacros(L"%APP_NAME% Support Center").c_str());
  CheckDlgButton(IDC_INCLUDE_LOGS, BST_CHECKED);
  if (m_crash) {
    std::wstring introduction = LoadStringExpanded(IDS_CRASH_INTRODUCTION);
    const auto at = introduction.find(L"%s");
    // The placeholder is replaced as plain text, not through a format call, so other percent signs
    // in the string do no harm. A text without it is shown as it is.
    if (at != std::wstring::npos) introduction.replace(at, 2, L"Quillmere Drive Tray");
    ::SetDlgItemTextW(m_hWnd, IDC_INTRODUCTION, introduction.c_str());
    ::EnableWindow(GetDlgItem(IDC_INCLUDE_LOGS), FALSE);
  } else {
    ::SetDlgItemTextW(m_hWnd, IDC_INTRODUCTION, LoadStringExpanded(IDS_USER_INTRODUCTION).c_str());
  }
  m_link.m_clrLink = ::GetSysColor(COLOR_HOTLIGHT);
  // Subclassing comes after the colour is set, and the text is set again through the control once
  // it is subclassed.
  m_link.SubclassWindow(GetDlgItem(IDC_NEW_VERSION_LINK));
  ::SetWindowTextW(m_link.m_hWnd, ControlText(IDC_NEW_VERSION_LINK).c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_VERSION_STATE, ExpandAppStringMacros(ControlText(IDC_VERSION_STATE)).c_str());

  m_list.SubclassWindow(GetDlgItem(IDC_ATTACHMENTS));
  m_list.SetImageList(m_hImages, LVSIL_SMALL);
  RECT client{};
  ::GetClientRect(m_list.m_hWnd, &client);
  // The scroll bar's width is taken off first, so that its appearance does not force sideways
  // scrolling. A client width of 417 with a bar of 17 leaves 400, split into 320 for names and 80
  // for sizes.
  const double width = static_cast<double>(client.right - client.left - ::GetSystemMetrics(SM_CXVSCROLL));
  m_list.InsertColumn(0, LoadStringExpanded(IDS_FILE_NAME).c_str(), LVCFMT_LEFT, static_cast<int>(width * 0.8));
  m_list.InsertColumn(1, LoadStringExpanded(IDS_SIZE).c_str(), LVCFMT_RIGHT, static_cast<int>(width * 0.2));
  ::PostMessageW(m_hWnd, WM_REPORTER_DEFERRED_INIT, 0, 0);
  return TRUE;
}

// Asks for a sign-in only on a definite "no". A null session or a failed query gives false, and
// the dialog goes on without one.
bool CDialogReporter::NeedsSignIn(CSessionWrapper* session) {
  BOOL logged_in = TRUE;
  return session && SUCCEEDED(session->IsLoggedIn(&logged_in)) && !logged_in;
}

// Runs the opening steps in the order they depend on: sign-in, profile, version check, then the
// settings text and the log archive. A refused or failed sign-in closes the dialog with IDCANCEL.
LRESULT CDialogReporter::OnDeferredInit(UINT, WPARAM, LPARAM, BOOL&) {
  if (m_deferredInitDone) return 0;
  // Set before any work, because the steps below pump messages and a second such message could
  // arrive in the middle of them.
  m_deferredInitDone = true;
  ::SendMessageW(m_hWnd, WM_REPORTER_LOCK_CONTROLS, 1, 0);
  {
    // The inner scope releases the session before the gathering begins.
    const auto session = MakeSession();
    if (NeedsSignIn(session.get()) &&
        FAILED(session->Login(m_hWnd, LoadStringExpanded(IDS_LOGIN_EXPLANATION).c_str()))) {
      ::SendMessageW(m_hWnd, WM_REPORTER_LOCK_CONTROLS, 0, 0);
      EndDialog(IDCANCEL);
      return 0;
    }
  }
  ::SendMessageW(m_hWnd, WM_REPORTER_LOCK_CONTROLS, 0, 0);

  IShellUtilsSimpleProgressDialog* progress = nullptr;
  if (FAILED(ShellUtils::CreateProgressDialog(win::iid_of<IShellUtilsSimpleProgressDialog>(), reinterpret_cast<void**>(&progress))))
    return 0;
  // An invisible dialog makes a poor owner, so the desktop stands in for it.
  progress->Start(IsWindowVisible() ? m_hWnd : ::GetDesktopWindow(), TRUE);
  progress->SetTitle(L"Quillmere Support Center");
  // The progress dialog numbers its lines from 1.
  progress->SetLine(1, L"Gathering information about Quillmere. Please wait.", FALSE);
  // Must come before ZipLogsAndSettings, which reads the settings folder this stores.
  LoadProfile();
  StartVersionCheck();
  std::wstring made;
  // The second call overwrites the path of the first; nothing is lost, as each has already listed
  // its file in m_attachments.
  if (SUCCEEDED(WriteSettingsText(made)) && SUCCEEDED(ZipLogsAndSettings(made))) RefreshAttachmentList();
  progress->Stop();
  progress->Release();
  return 0;
}

// Waits for a worker without freezing the dialog. The worker may send messages to this thread's
// windows, as LoadProfileThread does to set the user name, and a plain join would then deadlock.
// Input is still delivered during the wait, so callers that must not be interrupted lock the
// controls first.
void CDialogReporter::WaitPumping(std::thread& thread, const std::atomic<bool>& done) {
  while (!done) {
    // A timed join of at most a millisecond, then every queued message.
    std::this_thread::sleep_for(std::chrono::microseconds(1000));
    if (done) break;
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // The quit message is posted again for the outer loop, which has to see it. Only the inner
      // loop ends here; the worker is still waited for.
      if (msg.message == WM_QUIT) {
        ::PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      // Keeps Tab, Enter and Escape working as in the dialog's normal loop.
      if (!::IsDialogMessageW(m_hWnd, &msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
    }
  }
  // The flag is set just before the thread ends, so this waits only for its last steps. After it
  // the caller's locals that the worker refers to may go.
  thread.join();
}

// Without a session the user name shows as not signed in and the settings folder stays empty.
// ZipLogsAndSettings makes the same session check, so it does not use the empty folder.
void CDialogReporter::LoadProfile() {
  if (!SessionExists()) {
    ::SetDlgItemTextW(m_hWnd, IDC_USER_NAME, LoadStringExpanded(IDS_NOT_LOGGED_IN).c_str());
    return;
  }
  ::SetDlgItemTextW(m_hWnd, IDC_USER_NAME, LoadStringExpanded(IDS_LOADING_PROFILE).c_str());
  std::atomic<bool> done{false};
  std::thread loader([this, &done] {
    LoadProfileThread();
    done = true;
  });
  WaitPumping(loader, done);
}

void CDialogReporter::LoadProfileThread() {
  // Filled in order, so an exception keeps what was read before it: a failure at the folder still
  // leaves the name to show.
  std::wstring user_name, directory;
  try {
    const auto client = vfs::quillmere();
    if (const auto info = client->get_user_info()) user_name = utils::utf8_to_wstring(info->user_name);
    directory = client->get_user_settings_directory().get().wstring();
  } catch (const std::exception&) {
  }
  std::lock_guard guard(m_profileLock);
  m_settingsDirectory = directory;
  // The dialog's thread waits for this one and pumps, so the text arrives as on its own thread.
  ::SetDlgItemTextW(m_hWnd, IDC_USER_NAME, user_name.c_str());
}

// Starts the check on a detached thread and returns at once; the answer comes back as
// WM_REPORTER_VERSION_RESULT. The thread holds only the shared record, never the dialog object, so
// it may outlive the dialog.
void CDialogReporter::StartVersionCheck() {
  ::ShowWindow(GetDlgItem(IDC_NEW_VERSION_LINK), SW_HIDE);
  ::SetDlgItemTextW(m_hWnd, IDC_VERSION_STATE, LoadStringExpanded(IDS_CHECKING_VERSION).c_str());
  auto check = std::make_shared<version_check>();
  check->dialog = m_hWnd;
  {
    std::lock_guard guard(g_hooks_lock);
    check->address = g_version_address;
  }
  // Read here, on the dialog's thread, before the worker exists.
  LoadProxySettings(check->proxy);
  m_versionCheck = check;
  // Counted before the thread starts, so RunningVersionChecks cannot miss one that is just
  // beginning.
  ++g_running_checks;
  // Never waited for: the program may end while the server is still silent.
  std::thread([check] {
    bool newer = false;
    try {
      std::string failure;
      newer = RunVersionCheck(check->address, check->proxy, failure);
      bool open = false;
      {
        std::lock_guard guard(check->lock);
        // Only the test is made under the lock. Showing the message while holding it would block
        // OnDestroy until the user closed the box.
        open = check->dialog != nullptr;
      }
      if (!failure.empty() && open) ShowVersionCheckFailure(failure);
    } catch (const std::exception&) {
    }
    {
      std::lock_guard guard(check->lock);
      // Posted under the lock, so OnDestroy cannot clear the handle between the test and the post.
      // Posting does not wait for the dialog's thread, so holding the lock here cannot deadlock
      // with it.
      if (check->dialog) ::PostMessageW(check->dialog, WM_REPORTER_VERSION_RESULT, newer ? 1 : 0, 0);
    }
    --g_running_checks;
  }).detach();
}

// The same check on the calling thread: it blocks until the server has answered or failed, and
// shows a failure before returning.
bool CDialogReporter::CheckNewVersion() {
  vfs::proxy_settings proxy;
  LoadProxySettings(proxy);
  std::string address;
  {
    std::lock_guard guard(g_hooks_lock);
    address = g_version_address;
  }
  std::string failure;
  const bool newer = RunVersionCheck(address, proxy, failure);
  if (!failure.empty()) ShowVersionCheckFailure(failure);
  return newer;
}

LRESULT CDialogReporter::OnVersionResult(UINT, WPARAM wParam, LPARAM, BOOL&) {
  if (wParam) {
    ::SetDlgItemTextW(m_hWnd, IDC_VERSION_STATE, LoadStringExpanded(IDS_NEW_VERSION).c_str());
    ::ShowWindow(GetDlgItem(IDC_NEW_VERSION_LINK), SW_SHOW);
  } else {
    ::SetDlgItemTextW(m_hWnd, IDC_VERSION_STATE, LoadStringExpanded(IDS_UP_TO_DATE).c_str());
    ::ShowWindow(GetDlgItem(IDC_NEW_VERSION_LINK), SW_HIDE);
  }
  return 0;
}

void CDialogReporter::RefreshAttachmentList() {
  ::SendMessageW(m_list.m_hWnd, LVM_DELETEALLITEMS, 0, 0);
  for (std::size_t i = 0; i < m_attachments.size(); ++i) {
    const ReportAttachment& attachment = m_attachments[i];
    // Leaves out the log archive in the same case as ZipAttachments, so the list shows what would
    // be sent. IDC_INCLUDE_LOGS is tested for user reports only, since a crash report sends the
    // logs anyway.
    if (attachment.kind == LogArchive && !m_crash && IsDlgButtonChecked(IDC_INCLUDE_LOGS) != BST_CHECKED) continue;
    InsertAttachmentItem(static_cast<int>(i), attachment.path);
  }
}

void CDialogReporter::InsertAttachmentItem(int index, const std::wstring& path) {
  int image = -1;
  SHFILEINFOW info{};
  // With SHGFI_USEFILEATTRIBUTES the icon is chosen from the name's extension and the file itself
  // is not opened, so a missing file still gets one. If there is none, the image stays -1.
  if (::SHGetFileInfoW(path.c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof(info),
                       SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES) &&
      info.hIcon) {
    // The image list keeps its own copy, so the icon returned by the shell is destroyed right
    // after.
    image = ::ImageList_AddIcon(m_hImages, info.hIcon);
    ::DestroyIcon(info.hIcon);
  }
  const auto slash = path.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  // The size must go to the row the control returns, which can differ from the index asked for
  // when an earlier attachment was left out.
  const int row = m_list.InsertItem(index, name.c_str(), image);
  // A file whose size cannot be read is listed with a size of 0 rather than dropped.
  std::int64_t size = 0;
  try {
    size = utils::filesystem::get_file_size(win::path(path));
  } catch (const std::exception&) {
  }
  LPWSTR text = nullptr;
  if (SUCCEEDED(ShellUtils::SizeToString(size, 0, 4, 1, &text)) && text) {
    m_list.SetItemText(row, 1, text);
    ::CoTaskMemFree(text);
  }
}

LRESULT CDialogReporter::OnAttachmentDoubleClick(int, LPNMHDR header, BOOL&) {
  // A double click on the empty part of the list gives -1. The row serves as an index into
  // m_attachments, which fits as long as the one entry that can be hidden, the log archive, is the
  // last; opening the dialog adds it after the others.
  const int row = reinterpret_cast<LPNMITEMACTIVATE>(header)->iItem;
  if (row >= 0 && static_cast<std::size_t>(row) < m_attachments.size())
    ::ShellExecuteW(m_hWnd, L"open", m_attachments[static_cast<std::size_t>(row)].path.c_str(), nullptr, nullptr,
                    SW_SHOWNORMAL);
  return 0;
}

// Locking remembers the children it disables, and unlocking enables just those. The logs box that
// a crash report keeps disabled therefore stays so. Locks do not nest: a second one would clear
// the list and find the first one's controls already disabled, leaving nothing to enable again.
LRESULT CDialogReporter::OnLockControls(UINT, WPARAM wParam, LPARAM, BOOL&) {
  if (wParam) {
    m_lockedControls.clear();
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
      if (::IsWindowEnabled(child) && ::IsWindowVisible(child)) {
        ::EnableWindow(child, FALSE);
        m_lockedControls.push_back(child);
      }
  } else {
    for (HWND child : m_lockedControls) ::EnableWindow(child, TRUE);
    m_lockedControls.clear();
  }
  return 0;
}

// Locks the controls, signs in if needed, sends, and closes the dialog with IDOK. A failed sign-in
// unlocks them and keeps the dialog open, so the description typed so far is not lost.
LRESULT CDialogReporter::OnSendReport(WORD, WORD, HWND, BOOL&) {
  ::SendMessageW(m_hWnd, WM_REPORTER_LOCK_CONTROLS, 1, 0);
  const auto session = MakeSession();
  bool signed_in_here = false;
  if (NeedsSignIn(session.get())) {
    if (FAILED(session->Login(m_hWnd, LoadStringExpanded(IDS_LOGIN_EXPLANATION).c_str()))) {
      ::SendMessageW(m_hWnd, WM_REPORTER_LOCK_CONTROLS, 0, 0);
      return 0;
    }
    signed_in_here = true;
  }
  SendReport();
  // Only a sign-in made here is undone; a session the user already had is left as it was.
  // SendReport returns after its worker has ended, so the session is no longer needed.
  if (signed_in_here) session->Logoff();
  ::SendMessageW(m_hWnd, WM_REPORTER_LOCK_CONTROLS, 0, 0);
  EndDialog(IDOK);
  return 0;
}

LRESULT CDialogReporter::OnCancel(WORD, WORD, HWND, BOOL&) {
  EndDialog(IDCANCEL);
  return 0;
}

LRESULT CDialogReporter::OnNewVersionLink(WORD, WORD, HWND, BOOL&) {
  update_routine routine;
  {
    std::lock_guard guard(g_hooks_lock);
    // Copied so that the routine runs without the lock; it may take long or call the setters
    // itself.
    routine = g_update;
  }
  if (routine) {
    routine(m_hWnd);
  } else {
    CUpdate(m_hWnd, update_progress(), [](const vfs::proxy_settings& proxy, const std::string& url, const std::wstring& file) {
      setup::download(proxy, url, file, nullptr);
    });
  }
  return 0;
}

// Ticking changes only what is shown. The archive stays in m_attachments, so ticking the box again
// needs no new gathering.
LRESULT CDialogReporter::OnIncludeLogs(WORD, WORD, HWND, BOOL&) {
  RefreshAttachmentList();
  return 0;
}

LRESULT CDialogReporter::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (m_versionCheck) {
    std::lock_guard guard(m_versionCheck->lock);
    // After this a late check finds no window and posts nothing. The thread's own reference keeps
    // the record alive.
    m_versionCheck->dialog = nullptr;
  }
  for (const ReportAttachment& attachment : m_attachments) {
    // Files the dialog was given without this flag belong to someone else and are kept.
    if (!attachment.remove_on_close) continue;
    try {
      utils::filesystem::remove(win::path(attachment.path), false);
    } catch (const std::exception&) {
    }
  }
  m_attachments.clear();
  // Lets the default handling of the message go on after this.
  handled = FALSE;
  return 0;
}
