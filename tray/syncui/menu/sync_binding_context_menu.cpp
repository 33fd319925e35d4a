// The task row's context menu: menu 551 fitted to the task's state, its commands, and the
// manual-start shortcut saved where the user chooses.
#include "tray/syncui/menu/sync_binding_context_menu.h"

#include <exception>
#include <string>

#include "client/vfs/entry_points.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_link.h"
#include "platform/com/shell_message_box.h"
#include "platform/core/text.h"
#include "platform/kernel/library.h"
#include "platform/kernel/string_resources.h"
#include "platform/shell/file_dialog.h"
#include "platform/shell/known_folders.h"
#include "platform/ui/menus/menus.h"
#include "platform/ui/resources/resources.h"
#include "tray/treelist/rows/sync_rows.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/ui/ui_text.h"

namespace sync_menu {

// Fits a template menu to one sync task's state, merges it into the caller's menu and runs the
// command picked from it. Initialize comes first: it stores the list window and a weak reference
// to the row, which the menu and its commands lock before use, answering E_POINTER once the row is
// gone. InvokeCommand passes the id to RunCommand, which turns to the row, its binding or manager,
// or a method of this class for commands that ask or do more. The menu and the texts come from
// tables registered here, so registration has to precede each load.
void RegisterSyncMenuResources() {
  using win::ui::menu_entry;
  // Function-local statics are built on the first call and live until the process ends, so later
  // calls register nothing again.
  static const win::resource_table resources{
      win::ui::menu_resource(
          IDR_TASK_MENU,
          {menu_entry::popup(L"CommandMenu",
                             {{L"&Start", ID_START, 0, {}},
                              {L"Start &restore", ID_START_RESTORE, 0, {}},
                              {L"S&top", ID_STOP, 0, {}},
                              {L"&Delayed stop", ID_DELAYED_STOP, 0, {}},
                              menu_entry::separator(),
                              {L"&Pause", ID_PAUSE, 0, {}},
                              {L"Res&ume", ID_RESUME, 0, {}},
                              menu_entry::separator(),
                              {L"Show 'From' item", ID_SHOW_SOURCE, 0, {}},
                              {L"Show 'To' item", ID_SHOW_DESTINATION, 0, {}},
                              menu_entry::separator(),
                              {L"&Hidden", ID_HIDDEN, 0, {}},
                              {L"&Edit...", ID_EDIT, 0, {}},
                              {L"E&xport...", ID_EXPORT, 0, {}},
                              {L"&View log", ID_VIEW_LOG, 0, {}},
                              {L"Set &max simultaneous operations...", ID_SET_MAX_OPERATIONS, 0, {}},
                              menu_entry::popup(L"&Max simultaneous operations",
                                                {{L"&1 operation", ID_ONE_OPERATION, 0, {}},
                                                 {L"&2 operations", ID_TWO_OPERATIONS, 0, {}},
                                                 {L"&3 operations", ID_THREE_OPERATIONS, 0, {}},
                                                 {L"&4 operations", ID_FOUR_OPERATIONS, 0, {}},
                                                 {L"&5 operations", ID_FIVE_OPERATIONS, 0, {}}}),
                              {L"Create manual start short&cut...", ID_CREATE_SHORTCUT, 0, {}},
                              menu_entry::separator(),
                              {L"Rem&ove", ID_REMOVE, 0, {}}})}),
  };
  // The questions are loaded by id from this table, also by commands run without the menu having
  // been filled first.
  static const win::string_table strings{
      {IDS_REMOVE_QUESTION, L"Are you sure you want to remove selected task(s)?"},
      {IDS_RUNNING_CHANGE_QUESTION,
       L"This task is in progress.\nIf you apply changes now the current active uploads/downloads will be restarted "
       L"and the progress will be lost.\nDo you want to apply changes now?"},
      {IDS_SHORTCUT_TITLE, L"Create shortcut for manual start of %APP_NAME% sync task"},
  };
  (void)resources;
  (void)strings;
}

}  // namespace sync_menu

using namespace sync_menu;

namespace {

// The module of the running executable, under which both the menu and the strings are looked up.
HINSTANCE MenuModule() { return ::GetModuleHandleW(nullptr); }

// Greys an item as well as disabling it. An id that is not in the menu is left without effect, so
// callers need not check for it.
void Enable(HMENU menu, UINT id, bool enabled) {
  ::EnableMenuItem(menu, id, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_DISABLED | MF_GRAYED));
}

// Finds an item's index by its command id, or -1. A submenu reports no id of its own, so it can
// only be reached as the neighbour of an item that has one.
int PositionOf(HMENU menu, UINT id) {
  const int count = ::GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i)
    if (::GetMenuItemID(menu, i) == id) return i;
  return -1;
}

// The radio item of a number of operations; 0 for a number the submenu does not offer.
UINT OperationsItem(UINT count) {
  // The names matter more than their numeric order here: 4 gives 32804 and 5 gives 32803, so the
  // item can't be computed as 32799 + count.
  switch (count) {
    case 1: return ID_ONE_OPERATION;
    case 2: return ID_TWO_OPERATIONS;
    case 3: return ID_THREE_OPERATIONS;
    case 4: return ID_FOUR_OPERATIONS;
    case 5: return ID_FIVE_OPERATIONS;
    default: return 0;
  }
}

// Takes over a string allocated by COM: copies it, frees the original and turns null into an empty
// string. The caller must not use or free the pointer afterwards.
std::wstring TakeText(LPWSTR text) {
  std::wstring out = text ? text : L"";
  ::CoTaskMemFree(text);
  return out;
}

using MergeMenus = UINT (*)(HMENU, HMENU, UINT, UINT, UINT, ULONG);

}  // namespace

// Keeps the row only weakly, so an open menu does not hold a removed row alive. Before this call
// the reference is empty and the commands answer E_POINTER.
void CSyncBindingContextMenu::Initialize(HWND owner, const boost::shared_ptr<CTreeListBindingItem>& row,
                                         BOOL free_operations) {
  owner_ = owner;
  row_ = row;
  free_operations_ = free_operations;
}

// Picks the window that owns dialogs: the list's parent, the list itself when it has no parent, or
// null when no owner was given.
HWND CSyncBindingContextMenu::ManagerWindow() const {
  HWND parent = owner_ ? ::GetParent(owner_) : nullptr;
  return parent ? parent : owner_;
}

// Shows a box on failure only and passes hr through unchanged, so a call can be wrapped in a
// return statement.
HRESULT CSyncBindingContextMenu::Shown(HRESULT hr, IUnknown* object) {
  if (FAILED(hr)) ShowErrorInfoMessageBox(GetNamespaceDisplayName().c_str(), object);
  return hr;
}

// Works on a private copy of the menu: state first greys items, then items that don't apply are
// deleted, and what is left is merged into hmenu at indexMenu. A failure to read the operation
// count is shown but does not fail the menu.
STDMETHODIMP CSyncBindingContextMenu::QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                                                       UINT) {
  // The lock also keeps the row alive to the end of the call, even while an error box is open.
  const boost::shared_ptr<CTreeListBindingItem> row = row_.lock();
  if (!row) return E_POINTER;
  RegisterSyncMenuResources();
  HMENU loaded = ::LoadMenuW(MenuModule(), MAKEINTRESOURCEW(IDR_TASK_MENU));
  if (!loaded) return HRESULT_FROM_WIN32(::GetLastError());
  // The loaded menu is a bar whose only entry is the popup with the commands. The popup belongs to
  // the bar, so destroying loaded frees both.
  HMENU menu = ::GetSubMenu(loaded, 0);
  if (!menu) {
    ::DestroyMenu(loaded);
    return E_FAIL;
  }

  // The state is read once, so the items below agree with each other even if the task changes
  // meanwhile.
  const bool running = row->IsRunning() != FALSE;
  const bool paused = row->IsPaused() != FALSE;
  const bool save_as = row->IsSaveAsTask() != FALSE;
  const bool hidden = row->IsHidden() != FALSE;

  Enable(menu, ID_HIDDEN, !save_as);
  ::CheckMenuItem(menu, ID_HIDDEN, MF_BYCOMMAND | (hidden ? MF_CHECKED : MF_UNCHECKED));
  // Paused and running can both be true. Such a task gets Start, Stop, Pause and Remove grey and
  // only Resume of the run commands enabled.
  const bool startable = !save_as && !paused && !running;
  Enable(menu, ID_START, startable);
  Enable(menu, ID_START_RESTORE, startable);
  Enable(menu, ID_EDIT, !save_as);
  Enable(menu, ID_EXPORT, !save_as);
  Enable(menu, ID_REMOVE, !running && !save_as);
  Enable(menu, ID_RESUME, paused && !save_as);
  Enable(menu, ID_PAUSE, !paused && !save_as);
  Enable(menu, ID_STOP, running && !paused && !save_as);
  Enable(menu, ID_DELAYED_STOP, running && !paused && !save_as);

  // Restoring needs a backup that has run at least once; without the task's interface the item
  // is left for the command to judge.
  ATL::CComPtr<ISyncManagerBinding> binding;
  if (SUCCEEDED(row->binding()->QueryInterface(win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&binding))) &&
      binding) {
    // A failed GetLastResult counts as not restorable. For a backup that has run, the item stays
    // but keeps the grey state set above, for example while it is running.
    tagSyncManagerBindingResult result{};
    const bool restorable = row->IsBackupTask() && SUCCEEDED(binding->GetLastResult(&result)) &&
                            result != syncManagerBindingResult_not_performed;
    if (!restorable) ::DeleteMenu(menu, ID_START_RESTORE, MF_BYCOMMAND);
  }
  if (row->IsMediaBackupTask()) {
    ::DeleteMenu(menu, ID_EDIT, MF_BYCOMMAND);
    ::DeleteMenu(menu, ID_EXPORT, MF_BYCOMMAND);
  }

  // Looked up after the deletions above, since they shift positions: the item is at 15 in the full
  // template, 14 without Start restore and 12 when Edit and Export are gone too.
  const int set_position = PositionOf(menu, ID_SET_MAX_OPERATIONS);
  // The template holds both ways to set the count, the typed one directly before the submenu, and
  // exactly one is kept. Moving either entry in the template breaks the +1 here and below.
  if (free_operations_) {
    if (set_position >= 0) ::DeleteMenu(menu, static_cast<UINT>(set_position + 1), MF_BYPOSITION);
  } else {
    // The submenu's handle must be taken before the next line deletes the item in front of it,
    // which moves the submenu down to set_position.
    HMENU counts = set_position >= 0 ? ::GetSubMenu(menu, set_position + 1) : nullptr;
    ::DeleteMenu(menu, ID_SET_MAX_OPERATIONS, MF_BYCOMMAND);
    UINT count = 0;
    const HRESULT hr = row->binding()->GetMaxThreads(&count);
    if (FAILED(hr)) {
      Shown(hr, row->binding());
    } else if (const UINT item = OperationsItem(count); item && counts) {
      // A round mark needs the radio type and the checked state together. The mask names just
      // these two, so the item's text and id stay as they are.
      MENUITEMINFOW info{};
      info.cbSize = sizeof(info);
      info.fMask = MIIM_FTYPE | MIIM_STATE;
      info.fType = MFT_RADIOCHECK;
      info.fState = MFS_CHECKED;
      ::SetMenuItemInfoW(counts, item, FALSE, &info);
    }
  }

  HMODULE shell = ::LoadLibraryW(L"shell32.dll");
  // The merge function is fetched by ordinal, which is why a number stands in place of a name.
  const auto merge = shell ? reinterpret_cast<MergeMenus>(::GetProcAddress(shell, MAKEINTRESOURCEA(67))) : nullptr;
  HRESULT hr = S_OK;
  if (merge)
    merge(hmenu, menu, indexMenu, idCmdFirst, idCmdLast, 0);
  else
    hr = HRESULT_FROM_WIN32(::GetLastError());
  // Balances LoadLibraryW, and comes after GetLastError is read because it could overwrite that
  // value. The merged entries must not depend on the source menu, which is destroyed next.
  if (shell) ::FreeLibrary(shell);
  ::DestroyMenu(loaded);
  return hr;
}

// Takes the verb as the command id itself, without comparing it to the menu's state, so a greyed
// command is still carried out when asked for here.
STDMETHODIMP CSyncBindingContextMenu::InvokeCommand(CMINVOKECOMMANDINFO* pici) {
  if (!pici) return E_INVALIDARG;
  const boost::shared_ptr<CTreeListBindingItem> row = row_.lock();
  if (!row) return E_POINTER;
  // A verb given by name is no command of this menu.
  const ULONG_PTR verb = reinterpret_cast<ULONG_PTR>(pici->lpVerb);
  // A numeric verb fits in the low 16 bits, as the highest id here, 32862, does. Higher bits mean
  // a pointer to a name.
  if (verb >> 16) return S_OK;
  // The local shared pointer keeps the row alive while RunCommand uses it by reference.
  return RunCommand(*row, LOWORD(verb));
}

// Binding calls go through Shown so the user sees their error, while the row's and manager's
// answers are returned as they come. An unknown id succeeds without doing anything.
HRESULT CSyncBindingContextMenu::RunCommand(CTreeListBindingItem& row, UINT id) {
  switch (id) {
    case ID_START: return row.StartSync();
    case ID_START_RESTORE: return row.StartRestore();
    // The same call serves both stops; the flag is TRUE for the delayed one. Pause and Resume
    // share a call in the same way.
    case ID_STOP: return row.StopSync(FALSE);
    case ID_DELAYED_STOP: return row.StopSync(TRUE);
    case ID_PAUSE: return row.Pause(TRUE);
    case ID_RESUME: return row.Pause(FALSE);
    case ID_SHOW_SOURCE: return Shown(row.binding()->ShowSource(), row.binding());
    case ID_SHOW_DESTINATION: return Shown(row.binding()->ShowDestination(), row.binding());
    case ID_HIDDEN: return ToggleHidden();
    case ID_EDIT: return row.EditTask(ManagerWindow());
    case ID_EXPORT: return row.ExportTask(ManagerWindow());
    case ID_VIEW_LOG: return row.manager() ? row.manager()->OpenBindingLog(row.binding()) : E_UNEXPECTED;
    case ID_SET_MAX_OPERATIONS: return row.SetMaxSimultaneousOperations();
    case ID_ONE_OPERATION: return SetMaxOperations(1);
    case ID_TWO_OPERATIONS: return SetMaxOperations(2);
    case ID_THREE_OPERATIONS: return SetMaxOperations(3);
    // Case order follows the count, not the id: 32804 sets 4 and 32803 sets 5, matching
    // OperationsItem, which marks the current count.
    case ID_FOUR_OPERATIONS: return SetMaxOperations(4);
    case ID_FIVE_OPERATIONS: return SetMaxOperations(5);
    case ID_CREATE_SHORTCUT: return CreateManualStartShortcut();
    case ID_REMOVE: return RemoveTask();
    default: return S_OK;
  }
}

// Flips the flag from its value at this moment, not from the mark drawn when the menu was opened.
HRESULT CSyncBindingContextMenu::ToggleHidden() {
  const boost::shared_ptr<CTreeListBindingItem> row = row_.lock();
  if (!row) return E_POINTER;
  // An error box is closed before the list is told to rebuild, and the answer of SetHidden is kept
  // for the return.
  const HRESULT hr = Shown(row->binding()->SetHidden(row->IsHidden() ? FALSE : TRUE), row->binding());
  // The list is rebuilt either way: a task hidden while hidden tasks are filtered leaves it.
  ::SendMessageW(owner_, WM_USER + 1, 0, 0);
  return hr;
}

// Asks before removing. Any answer but Yes, including a closed box, returns S_OK because declining
// is not a failure.
HRESULT CSyncBindingContextMenu::RemoveTask() {
  // Holding the row here matters while the question is open, since the list may drop it meanwhile.
  const boost::shared_ptr<CTreeListBindingItem> row = row_.lock();
  if (!row) return E_POINTER;
  RegisterSyncMenuResources();
  if (ShowShellMessageBox(ManagerWindow(), LoadStringExpanded(MenuModule(), IDS_REMOVE_QUESTION).c_str(),
                          GetNamespaceDisplayName().c_str(), MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
    return S_OK;
  return row->manager() ? row->manager()->RemoveBinding(row->binding()) : E_UNEXPECTED;
}

// Passes count on without a range check; the menu's commands supply 1 to 5.
HRESULT CSyncBindingContextMenu::SetMaxOperations(UINT count) {
  const boost::shared_ptr<CTreeListBindingItem> row = row_.lock();
  if (!row) return E_POINTER;
  RegisterSyncMenuResources();
  // Only a running task is asked about, because a change restarts its transfers. An idle one goes
  // straight to SetMaxThreads.
  if (row->IsRunning() &&
      ShowShellMessageBox(nullptr, LoadStringExpanded(MenuModule(), IDS_RUNNING_CHANGE_QUESTION).c_str(),
                          GetNamespaceDisplayName().c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES)
    return S_OK;
  return Shown(row->binding()->SetMaxThreads(count), row->binding());
}

// Gathers the task's id and name, builds the link in memory, then asks where to save it. The file
// is written by the last step alone, so an earlier failure or a cancelled dialog leaves nothing on
// disk. Failures are returned without a box.
HRESULT CSyncBindingContextMenu::CreateManualStartShortcut() {
  const boost::shared_ptr<CTreeListBindingItem> row = row_.lock();
  if (!row) return E_POINTER;
  RegisterSyncMenuResources();
  ATL::CComPtr<ISyncManagerBinding> binding;
  HRESULT hr = row->binding()->QueryInterface(win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&binding));
  if (FAILED(hr)) return hr;
  LPWSTR text = nullptr;
  if (FAILED(hr = binding->GetId(&text))) return hr;
  const std::wstring id = TakeText(text);
  // TakeText has freed the old string, so the pointer is cleared before it is reused.
  text = nullptr;
  if (FAILED(hr = binding->GetDetails(syncManagerBindingDetails_name, &text))) return hr;
  const std::wstring name = TakeText(text);

  ATL::CComPtr<IShellLinkW> link;
  if (FAILED(hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, win::iid_of<IShellLinkW>(),
                                     reinterpret_cast<void**>(&link))))
    return hr;
  wchar_t program[MAX_PATH] = {};
  // The link targets the running executable, so opening it starts this same program with the
  // arguments set below.
  if (!::GetModuleFileNameW(nullptr, program, MAX_PATH)) return HRESULT_FROM_WIN32(::GetLastError());
  if (FAILED(hr = link->SetPath(program))) return hr;

  // The account key ties the shortcut to this account: another account's tray refuses it.
  std::wstring key;
  // This code is reached through a COM method, which must report errors as an HRESULT; a standard
  // exception from the client is turned into E_FAIL.
  try {
    const auto client = vfs::quillmere();
    const auto user = client ? client->get_user_info() : nullptr;
    // Without a signed-in user there is no key to put in the link, so no shortcut is made.
    if (!user) return E_FAIL;
    key = win::utf8_to_wide(user->user_key);
  } catch (const std::exception&) {
    return E_FAIL;
  }
  // For id 7 and key K this gives "/StartTaskManually 7 K"; the order and the single spaces are
  // what the reader of the command line has to match.
  const std::wstring arguments = L"/StartTaskManually " + id + L" " + key;
  if (FAILED(hr = link->SetArguments(arguments.c_str()))) return hr;

  // The same link object saves itself through this interface. Asking for it now means a failure
  // comes before the user is bothered with a dialog.
  ATL::CComPtr<IPersistFile> file;
  if (FAILED(hr = link->QueryInterface(win::iid_of<IPersistFile>(), reinterpret_cast<void**>(&file)))) return hr;
  LPWSTR desktop_path = nullptr;
  if (FAILED(hr = ::SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &desktop_path))) return hr;
  ::CoTaskMemFree(desktop_path);
  // A task named Photos is offered as "Start task (Photos).lnk".
  const std::wstring proposed = L"Start task (" + name + L").lnk";

  ATL::CComPtr<IFileDialog> dialog;
  if (FAILED(hr = ::CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, win::iid_of<IFileDialog>(),
                                     reinterpret_cast<void**>(&dialog))))
    return hr;
  if (FAILED(hr = dialog->SetClientGuid(kShortcutDialogGuid))) return hr;
  // Limiting the choice to the file system ensures the result has a path that Save can write to.
  // The prompt covers replacing an existing file.
  if (FAILED(hr = dialog->SetOptions(FOS_OVERWRITEPROMPT | FOS_STRICTFILETYPES | FOS_FORCEFILESYSTEM))) return hr;
  if (FAILED(hr = dialog->SetTitle(LoadStringExpanded(MenuModule(), IDS_SHORTCUT_TITLE).c_str()))) return hr;
  if (FAILED(hr = dialog->SetFileName(proposed.c_str()))) return hr;
  // Adds the extension when the user types a name without one.
  if (FAILED(hr = dialog->SetDefaultExtension(L"lnk"))) return hr;
  ATL::CComPtr<IKnownFolderManager> folders;
  if (FAILED(hr = ::CoCreateInstance(CLSID_KnownFolderManager, nullptr, CLSCTX_INPROC_SERVER,
                                     win::iid_of<IKnownFolderManager>(), reinterpret_cast<void**>(&folders))))
    return hr;
  ATL::CComPtr<IKnownFolder> desktop;
  if (FAILED(hr = folders->GetFolder(FOLDERID_Desktop, &desktop))) return hr;
  ATL::CComPtr<IShellItem> desktop_item;
  if (FAILED(hr = desktop->GetShellItem(0, IID_IShellItem, reinterpret_cast<void**>(&desktop_item)))) return hr;
  // The desktop is only the starting point when the dialog has no remembered folder; a folder used
  // earlier under the same GUID wins.
  if (FAILED(hr = dialog->SetDefaultFolder(desktop_item))) return hr;
  // Cancelling comes back as a failure code, so it ends the method here and reaches the caller
  // like an error.
  if (FAILED(hr = dialog->Show(ManagerWindow()))) return hr;

  ATL::CComPtr<IShellItem> chosen;
  if (FAILED(hr = dialog->GetResult(&chosen))) return hr;
  LPWSTR target = nullptr;
  if (FAILED(hr = chosen->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &target))) return hr;
  // The result is held so that the path can be freed whether or not saving worked.
  hr = file->Save(target, TRUE);
  ::CoTaskMemFree(target);
  return hr;
}
