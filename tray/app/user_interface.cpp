// The user-interface object: account pages, the sync manager window, opening a cloud folder and
// plain tray notifications.
#include "tray/app/user_interface.h"

#include <exception>

#include "client/vfs/entry_points.h"
#include "platform/com/namespace_name.h"
#include "platform/core/wide_format.h"
#include "platform/shell/context_menu.h"
#include "platform/shell/id_list.h"
#include "platform/shell/shell_execute_ex.h"
#include "platform/shell/shell_folder.h"
#include "platform/ui/menus/menus.h"
#include "platform/ui/messages.h"
#include "shellutils/progress_dialog.h"
#include "shellutils/shellutils.h"
#include "tray/app/about_dialog.h"
#include "tray/app/resource.h"
#include "tray/app/tray_module.h"
#include "tray/app/update_check.h"
#include "tray/traycontroller/tray_notifications.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"

namespace {

constexpr const wchar_t* kCaption = L"Quillmere";
// Explorer's identifier for the Computer folder. ShowFolderNow puts it before kNamespaceClass to
// form the full parsing name of the drive.
constexpr const wchar_t* kMyComputer = L"{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
constexpr const wchar_t* kNamespaceClass = L"{5FA947B5-650A-4374-8A9A-5EFA4F126834}";

void DefaultPause() { ::Sleep(500); }
// WaitForSession calls the pause through this pointer so that SetSessionPause can replace the
// half-second sleep.
void (*g_pause)() = &DefaultPause;

std::wstring Format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::optional<std::wstring> made = win::format_wide(format, args);
  va_end(args);
  return made ? *made : std::wstring();
}

// Only the silent mode suppresses the box. The callers write it as `return ShowStepError(...),
// hr`, where the comma operator shows the box and then returns hr.
void ShowStepError(tagUserInterfaceShowFolderMode mode, HRESULT hr, const wchar_t* step) {
  if (mode == userInterfaceShowFolderMode_silent) return;
  const std::wstring text = Format(L"Error 0x%08X occured in %s. Please contact %s support.", static_cast<unsigned>(hr), step, kCaption);
  ::MessageBoxW(::GetDesktopWindow(), text.c_str(), kCaption, MB_ICONERROR);
}

// The ID lists this code owns, freed on every path.
struct owned_list {
  // The destructor frees whatever is stored here, so an instance must not be copied: both copies
  // would free the same list.
  ITEMIDLIST* pidl = nullptr;
  ~owned_list() { ILFree(reinterpret_cast<PIDLIST_ABSOLUTE>(pidl)); }
};

// Waits until the user is signed in (the sign-in sheet shown when needed); E_ABORT when signed out.
HRESULT WaitForSession() {
  CQuillmere_TrayModule* module = CQuillmere_TrayModule::Instance();
  if (!module) return E_UNEXPECTED;
  ATL::CComPtr<ISession> session;
  // The tray application's session is used when there is one, so that the folder opens under the
  // sign-in the rest of the tray uses. The module is asked for a session only when no application
  // object is set.
  HRESULT hr = module->m_spTrayApplication ? module->m_spTrayApplication->GetSession(&session)
                                           : module->CreateSession(&session);
  if (FAILED(hr)) return hr;
  if (!session) return E_UNEXPECTED;
  tagSessionState state{};
  if (FAILED(hr = session->GetState(&state))) return hr;
  // Login is left out while another sign-in is running; the loop below then waits for that one.
  if (state != sessionState_loggedin && state != sessionState_login_in_progress) {
    if (FAILED(hr = session->Login(0))) return hr;
  }
  // The loop has no time limit. It ends when the state is no longer "in progress" or when GetState
  // fails, so the calling thread is held for as long as the sign-in takes.
  for (;;) {
    if (FAILED(hr = session->GetState(&state))) return hr;
    if (state != sessionState_login_in_progress) break;
    g_pause();
  }
  return state == sessionState_loggedoff ? E_ABORT : S_OK;
}

// Opens the parsed item: the drive's root is explored, any other item gets its default verb.
HRESULT OpenParsed(IShellFolder* desktop, PIDLIST_ABSOLUTE parsed, const std::wstring& name, bool root,
                   tagUserInterfaceShowFolderMode mode) {
  if (root) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // The first flag makes the shell hand back a process handle, which is closed below. The second
    // suppresses the shell's own error box, leaving it to mode whether the user sees an error.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"explore";
    info.lpFile = name.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
      if (mode != userInterfaceShowFolderMode_silent) {
        const std::wstring text =
            Format(L"Error 0x%08X occured in 'ShowFolder : ShellExecute' DisplaName = %s'. Please contact %s support.",
                   static_cast<unsigned>(::GetLastError()), name.c_str(), kCaption);
        ::MessageBoxW(::GetDesktopWindow(), text.c_str(), kCaption, MB_ICONERROR);
      }
      return E_FAIL;
    }
    // The handle can be null even on success, for instance when a running process took over the
    // request.
    if (info.hProcess) ::CloseHandle(info.hProcess);
    return S_OK;
  }
  // A shell folder offers menus only for its direct children, so the list is split. For an item B
  // in a folder A, parent becomes the list up to A and child holds B alone.
  owned_list parent, child;
  parent.pidl = reinterpret_cast<ITEMIDLIST*>(ILClone(parsed));
  child.pidl = reinterpret_cast<ITEMIDLIST*>(ILCloneFirst(ILFindLastID(parsed)));
  if (!parent.pidl || !child.pidl) return E_OUTOFMEMORY;
  // The last item is cut off in place, which is why parent is a clone: parsed belongs to the
  // caller and has to stay whole.
  ILRemoveLastID(reinterpret_cast<PUIDLIST_RELATIVE>(parent.pidl));
  ATL::CComPtr<IShellFolder> folder;
  HRESULT hr = desktop->BindToObject(reinterpret_cast<PCUIDLIST_RELATIVE>(parent.pidl), nullptr, IID_IShellFolder,
                                     reinterpret_cast<void**>(&folder));
  if (FAILED(hr)) return ShowStepError(mode, hr, L"ShowFolder : BindToObject"), hr;
  PCUITEMID_CHILD items[] = {reinterpret_cast<PCUITEMID_CHILD>(child.pidl)};
  ATL::CComPtr<IContextMenu> menu;
  hr = folder->GetUIObjectOf(nullptr, 1, items, IID_IContextMenu, nullptr, reinterpret_cast<void**>(&menu));
  if (FAILED(hr)) return ShowStepError(mode, hr, L"ShowFolder : GetUIObjectOf1"), hr;
  ATL::CComPtr<IDataObject> data;
  hr = folder->GetUIObjectOf(nullptr, 1, items, IID_IDataObject, nullptr, reinterpret_cast<void**>(&data));
  if (FAILED(hr)) return ShowStepError(mode, hr, L"ShowFolder : GetUIObjectOf2"), hr;
  HMENU popup = ::CreatePopupMenu();
  if (!popup) return E_OUTOFMEMORY;
  // The command numbers start at 0, so the number read from the menu is also the offset that
  // InvokeCommand expects. With another first number it would have to be subtracted before the
  // call.
  hr = menu->QueryContextMenu(popup, 0, 0, 0xFFFFFFFF, CMF_NORMAL);
  if (FAILED(hr)) {
    ::DestroyMenu(popup);
    return ShowStepError(mode, hr, L"ShowFolder : QueryContextMenu"), hr;
  }
  // FALSE asks for the item's command number rather than its position. It must be read before the
  // menu is destroyed.
  const UINT command = ::GetMenuDefaultItem(popup, FALSE, 0);
  ::DestroyMenu(popup);
  CMINVOKECOMMANDINFO invoke{};
  invoke.cbSize = sizeof(invoke);
  // A verb can be a name or a number. The macro packs the command number into the pointer, which
  // the menu handler recognises by its empty high part.
  invoke.lpVerb = MAKEINTRESOURCEA(command);
  invoke.nShow = SW_SHOWNORMAL;
  hr = menu->InvokeCommand(&invoke);
  if (FAILED(hr)) return ShowStepError(mode, hr, L"ShowFolder : InvokeCommand"), hr;
  return S_OK;
}

}  // namespace

// A null pause brings the default back. The pointer is one plain global for all objects and is
// also read by the thread that ShowFolder starts, so set it before such a thread is running.
void CUserInterface::SetSessionPause(void (*pause)()) { g_pause = pause ? pause : &DefaultPause; }

STDMETHODIMP CUserInterface::ShowAccountWindow(tagAccountWindowPages page) {
  std::wstring link;
  try {
    // The upgrade page asks for link 0, and any other page value for link 1. The call waits for
    // the answer, and a failure comes out of get() as an exception.
    link = utils::utf8_to_wstring(vfs::quillmere()->get_link(page == qmAccountPage_upgrade ? 0 : 1).get());
  } catch (const std::exception&) {
    return E_FAIL;
  }
  // The link comes from the server: only a web address goes to the shell, so that a path or a
  // program named there is never started.
  if (!IsWebLink(link)) return E_FAIL;
  // The shell's result is not examined, so S_OK means the link was handed over, not that a browser
  // opened.
  ShellExecuteW(nullptr, L"open", link.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return S_OK;
}

STDMETHODIMP CUserInterface::ShowSyncWindow(tagSyncWindowSelect select) {
  // Without a sync manager nothing is shown and the call still succeeds. Any selection other than
  // the last added one is passed as FALSE.
  if (m_spSyncManager) m_spSyncManager->ShowSyncManager(select == syncWindowSelect_last_added ? TRUE : FALSE);
  return S_OK;
}

STDMETHODIMP CUserInterface::ShowSyncBinding(ISyncManagerBinding* pBinding) {
  if (m_spSyncManager) m_spSyncManager->ShowBinding(pBinding);
  return S_OK;
}

STDMETHODIMP CUserInterface::ShowAboutDialog() {
  CAboutDlg dialog;
  // The dialog is modal, so the call returns only after the user has closed it.
  dialog.DoModal();
  return S_OK;
}

STDMETHODIMP CUserInterface::RunUpdate(LONG_PTR hWnd, LONG bConfirm) {
  // Capturing this is enough because CheckForUpdate calls the lambda before it returns, while the
  // object is still in use by this call. The new thread is given only a free function and does not
  // touch the object.
  return CheckForUpdate(reinterpret_cast<HWND>(hWnd), bConfirm, [this](const std::wstring&) {
    // The download and the setup run on a thread of their own; only the newest one is kept here.
    m_updateThread = std::make_shared<boost::thread>(&RunUpdateThread);
    // Once detached, the thread no longer depends on its handle, so a later update can overwrite
    // m_updateThread while an earlier one is still running.
    m_updateThread->detach();
  });
}

STDMETHODIMP CUserInterface::ShowTrayNotification(BSTR pszTitle, BSTR pszMessage) {
  // COM lets a null BSTR stand for an empty text, but here it is refused. A caller that wants an
  // empty title has to pass an allocated empty string.
  if (!pszTitle || !pszMessage) return E_INVALIDARG;
  ATL::CComPtr<ITrayNotification> notification;
  HRESULT hr = CreateTrayNotification<CTrayNotificationImpl>(pszTitle, pszMessage, &notification);
  if (FAILED(hr)) return hr;
  CQuillmere_TrayModule* module = CQuillmere_TrayModule::Instance();
  if (!module || !module->m_spTrayController) return E_UNEXPECTED;
  return module->m_spTrayController->AddNotification(notification);
}

STDMETHODIMP CUserInterface::ShowFolder(BSTR pszQMRelatedPath, tagUserInterfaceShowFolderMode showFolderMode,
                                        LONG bSeparateThread) {
  // The text is copied because the BSTR belongs to the caller, who may free it as soon as this
  // call returns, while the thread may still need it. A null path becomes the empty one, which
  // stands for the drive's root.
  const std::wstring path = pszQMRelatedPath ? pszQMRelatedPath : L"";
  // Only this direct path returns the real outcome. With a separate thread, S_OK just says that
  // the thread was started, and errors reach the user through boxes alone, as far as the mode
  // allows them.
  if (!bSeparateThread) return ShowFolderNow(path, showFolderMode);
  // The thread is not joined: it holds the module (and with it the server process) until it ends,
  // so the module cannot go while the thread still uses it.
  ATL::CAtlModule* module = ATL::_pAtlModule;
  // The lock is taken before the thread exists. Taken inside the thread, it could come too late,
  // after the module had already begun to go away.
  module->Lock();
  try {
    m_showFolderThread = std::make_shared<boost::thread>([path, showFolderMode, module] {
      // A new thread has no COM apartment, and the shell objects used by ShowFolderNow need one.
      const HRESULT initialized = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      ShowFolderNow(path, showFolderMode);
      if (SUCCEEDED(initialized)) CoUninitialize();
      // The unlock comes last, after COM has been closed, because from here on nothing keeps the
      // process alive for this thread.
      module->Unlock();
    });
    m_showFolderThread->detach();
  } catch (const boost::thread_resource_error&) {
    // No thread was started, so nobody else will release the lock taken above.
    module->Unlock();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CUserInterface::StartShortcutProgress(const std::wstring& path,
                                              ATL::CComPtr<IShellUtilsSimpleProgressDialog>& out) {
  ATL::CComPtr<IShellUtilsSimpleProgressDialog> progress;
  HRESULT hr = ShellUtils::CreateProgressDialog(win::iid_of<IShellUtilsSimpleProgressDialog>(), reinterpret_cast<void**>(&progress));
  if (FAILED(hr)) return hr;
  const std::wstring opening = LoadStringExpanded(IDS_SHORTCUT_OPENING);
  const std::wstring target = Format(LoadFormatExpanded(IDS_SHORTCUT_TARGET).c_str(), path.c_str());
  if (FAILED(hr = progress->SetTitle(opening.c_str()))) return hr;
  if (FAILED(hr = progress->SetLine(1, opening.c_str(), FALSE))) return hr;
  if (FAILED(hr = progress->SetLine(2, target.c_str(), TRUE))) return hr;
  if (FAILED(hr = progress->Start(::GetDesktopWindow(), FALSE))) return hr;
  // The dialog is handed out only once it has started. After any failure the caller's pointer is
  // unchanged, and the caller has nothing to stop.
  out = progress;
  return S_OK;
}

HRESULT CUserInterface::ShowFolderNow(const std::wstring& given, tagUserInterfaceShowFolderMode mode) {
  std::wstring path;
  if (!given.empty()) {
    // Leading separators of either kind are replaced by a single backslash, so "Docs\a", "\Docs\a"
    // and "//Docs\a" all become "\Docs\a". Separators further inside are left alone, and an empty
    // path stays empty to mark the root.
    const std::size_t first = given.find_first_not_of(L"\\/");
    path = L"\\" + (first == std::wstring::npos ? std::wstring() : given.substr(first));
  }
  ATL::CComPtr<IShellUtilsSimpleProgressDialog> progress;
  HRESULT hr = StartShortcutProgress(path, progress);
  if (FAILED(hr)) return hr;
  // This stops the dialog on every return below. It holds a plain pointer, so it must be declared
  // after progress: locals are destroyed in reverse order, and the dialog is therefore still
  // referenced when Stop runs.
  struct stopper {
    IShellUtilsSimpleProgressDialog* dialog;
    ~stopper() { dialog->Stop(); }
  } stop_at_end{progress};

  // Signing in comes before the name is parsed, so the namespace is asked for the item only once
  // the session is ready.
  if (FAILED(hr = WaitForSession())) return hr;

  // For "\Docs" this gives the Computer folder, a backslash, the drive's class and then "\Docs".
  // An empty path leaves just the drive itself.
  const std::wstring name = Format(L"::%s\\::%s%s", kMyComputer, kNamespaceClass, path.c_str());
  ATL::CComPtr<IShellFolder> desktop;
  hr = SHGetDesktopFolder(&desktop);
  owned_list parsed;
  // The value works in both directions: going in, it names the attribute to ask about, and coming
  // back, the bit is set only if the item has it. It therefore says something about the item only
  // after parsing has succeeded.
  SFGAOF attributes = SFGAO_NONENUMERATED;
  if (SUCCEEDED(hr)) {
    ULONG eaten = 0;
    hr = desktop->ParseDisplayName(nullptr, nullptr, const_cast<LPWSTR>(name.c_str()), &eaten,
                                   reinterpret_cast<PIDLIST_RELATIVE*>(&parsed.pidl), &attributes);
  }
  // Failures of SHGetDesktopFolder and of ParseDisplayName both end here and are shown under the
  // same step name. The error code tells them apart.
  if (FAILED(hr)) return ShowStepError(mode, hr, L"'ShowFolder : SHGetDesktopFolder'"), hr;
  if ((attributes & SFGAO_NONENUMERATED) || ModuleSettings().Explorer.HideRoot.GetValue() != 0) {
    // The notice about a hidden root is left out in the show_error mode as well as in the silent
    // one, because a hidden root is a setting rather than an error. For the same reason the call
    // returns S_OK.
    if (mode != userInterfaceShowFolderMode_silent && mode != userInterfaceShowFolderMode_show_error)
      ::MessageBoxW(nullptr, LoadStringExpanded(IDS_ROOT_HIDDEN).c_str(), kCaption, MB_ICONWARNING);
    return S_OK;
  }
  // parsed keeps ownership of the list and frees it after this call, so OpenParsed works on its
  // own clones.
  return OpenParsed(desktop, reinterpret_cast<PIDLIST_ABSOLUTE>(parsed.pidl), name, path.empty(), mode);
}
