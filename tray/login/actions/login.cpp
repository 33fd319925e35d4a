// The tray's sign-in and sign-out actions: namespace registration and refresh, the sync manager and
// minifilter client, the secure folder's remembered password, the welcome, the temporary folder's
// clean-up and the two-factor token request.
#include "tray/login/actions/login.h"

#include <cwchar>

#include "platform/core/wide_format.h"
#include <mutex>
#include <string>

#include "client/vfs/entry_points.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/shell/notify/change_notify.h"
#include "shellutils/shellutils.h"
#include "signin/dialogs/login_resources.h"
#include "syncmanager/api/sync_manager.h"
#include "tray/app/tray_module.h"
#include "tray/login/dialogs/two_factor_dialog.h"
#include "tray/minifilter/minifilter_client.h"
#include "tray/traycontroller/tray_notifications.h"
#include "utils/filesystem/copy_remove.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"

namespace tray_login {

namespace {
// Guards g_clock. Readers copy the function out under the lock and call it after release, so a
// replacement clock may call set_clock itself without a deadlock.
std::mutex g_clock_lock;
std::function<std::int64_t()> g_clock;
}  // namespace

std::int64_t now_seconds() {
  std::function<std::int64_t()> clock;
  {
    std::lock_guard guard(g_clock_lock);
    clock = g_clock;
  }
  return clock ? clock() : static_cast<std::int64_t>(std::time(nullptr));
}

void set_clock(std::function<std::int64_t()> clock) {
  std::lock_guard guard(g_clock_lock);
  g_clock = std::move(clock);
}

}  // namespace tray_login

namespace {

// Without a running module the three parts stay null, so the actions test a part before using it.
tray_login_parts ModuleParts() {
  tray_login_parts parts;
  if (CQuillmere_TrayModule* module = CQuillmere_TrayModule::Instance()) {
    parts.sync_manager = module->m_spSyncManager;
    parts.minifilter = module->m_spMinifilterClient;
    parts.controller = module->m_spTrayController;
  }
  return parts;
}

// Seconds since 1970 of a file time (100 ns units since 1601).
std::int64_t UnixSeconds(const FILETIME& time) {
  // The high half must be widened before the shift, or its bits would be lost in 32-bit
  // arithmetic. Example: 116444736000000000 ticks divide to 11644473600 seconds, the distance from
  // 1601 to 1970, and give 0.
  const ULONGLONG ticks = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

// Looks at the last dot and ignores case: "upload.~QMTMP" matches ".~qmtmp", while
// "tmp.~qmtmp.txt" has the extension ".txt" and does not.
bool HasExtension(const wchar_t* name, const wchar_t* extension) {
  const wchar_t* dot = std::wcsrchr(name, L'.');
  return dot && _wcsicmp(dot, extension) == 0;
}

void NotifyNamespaceUpdated() {
  SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW | SHCNF_FLUSHNOWAIT, tray_login::k_namespace_parsing_name, nullptr);
}

}  // namespace

void ShowErrorCodeMessage(LPCWSTR format, LPCWSTR caption, DWORD code) {
  if (IsServiceProcess() == S_OK) return;
  wchar_t text[1024] = {};
  // _TRUNCATE cuts a text that is too long for the buffer and keeps it terminated.
  _snwprintf_s(text, 1024, _TRUNCATE, format ? format : L"%08X", code);
  ShowShellMessageBoxCaption(::GetDesktopWindow(), caption, text, MB_OK);
}

CLogin::CLogin() : m_parts(ModuleParts()) { RegisterLoginResources(); }

CLogin::CLogin(tray_login_parts parts) : m_parts(std::move(parts)) { RegisterLoginResources(); }

HRESULT CLogin::OnPreLogin() {
  // Both results are dropped: a drive that cannot be refreshed or a folder that cannot be cleaned
  // does not hold up the sign-in.
  RefreshExplorerNamespace();
  CleanTempFolder();
  return S_OK;
}

HRESULT CLogin::OnPostLogin() {
  // The result is dropped on purpose of the flow below: an account without a drive name gets
  // E_FAIL here and still signs in.
  RegisterExplorerNamespace();

  const std::wstring caption = GetNamespaceDisplayName();
  // A missing sync manager takes the same path as one that fails to start: a box, then E_FAIL
  // before the driver and the welcome are reached.
  HRESULT hr = m_parts.sync_manager ? m_parts.sync_manager->Initialize() : E_POINTER;
  if (FAILED(hr)) {
    ShowErrorCodeMessage(LoadLoginFormatExpanded(IDS_SYNC_MANAGER_START_FAILED).c_str(), caption.c_str(),
                         static_cast<DWORD>(hr));
    return E_FAIL;
  }

  // Unlike the sync manager, a driver that cannot be reached costs a box and nothing more; hr is
  // not returned.
  hr = m_parts.minifilter ? m_parts.minifilter->Start() : E_POINTER;
  if (FAILED(hr))
    ShowErrorCodeMessage(LoadLoginFormatExpanded(IDS_MINIFILTER_CONNECT_FAILED).c_str(), caption.c_str(),
                         static_cast<DWORD>(hr));

  try {
    const ATL::CStringW key = ModuleSettings().Key.GetValue();
    if (!key.IsEmpty()) {
      // The cast gives null when the directory is of another type, and the password is then left
      // unused.
      auto folder = boost::dynamic_pointer_cast<vfs::encrypted_directory>(vfs::quillmere()->get_encrypted_directory());
      if (folder) folder->authorize(utils::wstring_to_utf8(std::wstring(key.GetString(), key.GetLength())));
    }
  } catch (...) {
    // A remembered password that no longer opens the folder is asked for when a task needs it.
  }

  CLoginSettings& settings = ModuleSettings().Login;
  if (settings.FirstLogin.GetValue() != 0) {
    if (!m_parts.controller) return S_OK;  // no notification area yet: welcome at a later sign-in
    ATL::CComPtr<ITrayNotification> welcome;
    hr = CreateTrayNotification<CTrayNotificationWelcomeImpl>(caption.c_str(),
                                                             LoadLoginStringExpanded(IDS_WELCOME).c_str(), &welcome);
    if (SUCCEEDED(hr)) hr = m_parts.controller->AddNotification(welcome);
    // Leaving before FirstLogin is cleared keeps the welcome due, so it is tried again at the next
    // sign-in.
    if (FAILED(hr)) return hr;
    settings.FirstLogin.SetValue(0);
  }
  return S_OK;
}

HRESULT CLogin::OnPreLogoff() {
  HRESULT result = S_OK;
  // Both parts are stopped whatever the first one answers; a failure of either is remembered in
  // result. The stop reason is 4 when the Windows session ends and 3 otherwise.
  if (!m_parts.sync_manager || FAILED(m_parts.sync_manager->Uninitialize(m_reboot ? 4 : 3))) result = E_FAIL;
  if (!m_parts.minifilter || FAILED(m_parts.minifilter->Stop())) result = E_FAIL;
  return result;
}

HRESULT CLogin::OnPostLogoff() {
  const HRESULT refreshed = RefreshExplorerNamespace();
  // An entry that was never written (a drive without a name) is nothing to remove.
  const HRESULT removed = RemoveExplorerNamespaceEntries();
  const bool missing = removed == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  CleanTempFolder();
  // && binds tighter than ||: the sign-out fails if the refresh failed, or if the removal failed
  // for another reason than a missing key. The clean-up does not count.
  return FAILED(refreshed) || (FAILED(removed) && !missing) ? E_FAIL : S_OK;
}

HRESULT CLogin::AddNotification(ITrayNotification* notification) {
  if (!notification) return E_POINTER;
  if (!m_parts.controller) return S_FALSE;
  return m_parts.controller->AddNotification(notification);
}

namespace {
std::mutex g_factory_lock;
std::function<std::unique_ptr<CLogin>()> g_factory;
}  // namespace

std::unique_ptr<CLogin> MakeLogin() {
  std::function<std::unique_ptr<CLogin>()> factory;
  {
    std::lock_guard guard(g_factory_lock);
    // Copied under the lock and called outside it, so a factory may take its time or call
    // SetLoginFactory.
    factory = g_factory;
  }
  return factory ? factory() : std::make_unique<CLogin>();
}

void SetLoginFactory(std::function<std::unique_ptr<CLogin>()> factory) {
  std::lock_guard guard(g_factory_lock);
  g_factory = std::move(factory);
}

// On success the caller owns the token and frees it with CoTaskMemFree; on failure it is null. The
// message argument is not used.
HRESULT CLogin::RequestTwoFactorToken(LPCWSTR session_id, LPCWSTR, LPWSTR* token) {
  if (!token) return E_POINTER;
  *token = nullptr;
  HWND owner = m_owner ? m_owner : ::GetActiveWindow();
  // A request that finds the dialog open elsewhere gets that dialog's result but not its token:
  // it waits for it to close and then asks for a token of its own.
  for (;;) {
    // Built anew in each round, so a dialog that was not shown leaves no state behind for the next
    // attempt.
    C2FATokenDlg dialog(session_id ? session_id : L"");
    const INT_PTR result = dialog.DoModal(owner);
    if (!dialog.WasShown()) {
      if (result == -1) return E_ABORT;  // the wait ended (the thread is quitting)
      continue;
    }
    if (result == IDCANCEL || result == -1) return E_ABORT;
    return SHStrDupW(dialog.GetToken().c_str(), token);
  }
}

HRESULT CLogin::RegisterExplorerNamespace() {
  std::wstring name;
  try {
    name = utils::utf8_to_wstring(vfs::quillmere()->get_user_info()->drive_name);
  } catch (const std::exception&) {
    return E_FAIL;
  }
  // An empty name writes no key, which is why OnPostLogoff accepts a missing one.
  if (name.empty()) return E_FAIL;
  // The null value name selects the key's default value. The size is in bytes with the terminator:
  // "Quillmere Drive" has 15 characters, so (15 + 1) * 2 = 32 bytes with Windows' two-byte
  // wchar_t.
  const HRESULT hr = ShellUtils::SetRegValue(HKEY_CURRENT_USER, tray_login::k_namespace_key, nullptr, REG_SZ,
                                             name.c_str(), static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
  if (FAILED(hr)) return hr;
  NotifyNamespaceUpdated();
  return S_OK;
}

HRESULT CLogin::RemoveExplorerNamespaceEntries() {
  const LSTATUS status = ::SHDeleteKeyW(HKEY_CURRENT_USER, tray_login::k_namespace_key);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  NotifyNamespaceUpdated();
  return S_OK;
}

HRESULT CLogin::RefreshExplorerNamespace() {
  PIDLIST_ABSOLUTE list = nullptr;
  const HRESULT hr = SHParseDisplayName(tray_login::k_namespace_parsing_name, nullptr, &list, 0, nullptr);
  // SHCNF_FLUSH makes each call wait for delivery, so the removal has been handled before the
  // drive is added again.
  const UINT flags = SHCNF_IDLIST | SHCNF_FLUSH | SHCNF_NOTIFYRECURSIVE;
  SHChangeNotify(SHCNE_DRIVEREMOVED, flags, list, list);
  SHChangeNotify(SHCNE_DRIVEADD, flags, list, list);
  if (list) ::CoTaskMemFree(list);
  return hr;
}

// Folders other than the logger's and the Save As task's are left-overs of earlier sessions; the
// Save As folder holds files that may not have been uploaded yet.
HRESULT CLogin::CleanTempFolder() {
  win::path folder;
  try {
    folder = vfs::get_temp_directory().get();
  } catch (const std::exception&) {
    return E_FAIL;
  }
  WIN32_FIND_DATAW found{};
  HANDLE find = ::FindFirstFileW((folder / win::path(L"*")).wstring().c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return E_FAIL;
  // Read once, so that all entries of this pass are measured against the same moment.
  const std::int64_t now = tray_login::now_seconds();
  do {
    const wchar_t* name = found.cFileName;
    // In a do-while loop, continue goes to the condition, so the next entry is still fetched.
    if (std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0) continue;
    // Files are kept unless a rule below picks them. A playlist goes when it is older than 259200
    // seconds (3 * 86400, three days); at exactly that age it stays.
    bool remove = false;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      remove = _wcsicmp(name, L"logger") != 0 && _wcsicmp(name, L"sa") != 0;
    else if (HasExtension(name, L".~qmtmp"))
      remove = true;
    else if (HasExtension(name, L".m3u"))
      remove = now - UnixSeconds(found.ftLastWriteTime) > 259200;
    if (!remove) continue;
    try {
      utils::filesystem::remove(folder / win::path(name), false);
    } catch (...) {
      // One entry that cannot go does not keep the others.
    }
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  // Entries that could not be removed do not change the result; E_FAIL above means that the folder
  // was not found or could not be listed.
  return S_OK;
}
