// The menu of a cloud folder's empty background: new folders and documents (announced and put
// into renaming in the view), paste through the folder's drop target, the folder's property sheet.
#include "shellext/integration/background_menu.h"

#include <cstring>

#include "platform/shell/execute_command.h"
#include "platform/shell/id_list.h"
#include "platform/shell/notify/change_notify.h"
#include "platform/shell/ole_clipboard.h"
#include "platform/shell/view/default_view.h"
#include "platform/ui/menus/menus.h"
#include "platform/ui/resources/resources.h"
#include "platform/ui/session/session.h"
#include "shellext/integration/held_values.h"
#include "shellext/integration/item_menu.h"
#include "shellutils/shellutils.h"

namespace {

using nse::held;
using win::ui::menu_entry;

// Fills and serves the context menu of a folder's background. QueryContextMenu merges one of these
// two resources into the host's menu and notes from the flags how a new item is to be selected;
// InvokeCommand later maps a verb or menu id to CreateItem, Paste or ShowFolderSheet. SetFolder
// has to supply the folder objects first, which Create does, while the view arrives through
// SetSite.
const win::resource_table k_background_menus{
    win::ui::menu_resource(2509, {menu_entry::popup(L"Background",
                                                    {menu_entry::separator(),
                                                     menu_entry::popup(L"&New", {{L"New &Folder", 26, 0, {}},
                                                                                 menu_entry::separator(),
                                                                                 {L"New &Text File", 27, 0, {}},
                                                                                 {L"New &Word Document", 28, 0, {}},
                                                                                 {L"New Spr&eadsheet", 29, 0, {}},
                                                                                 {L"New &Presentation", 30, 0, {}}})})}),
    win::ui::menu_resource(2510, {menu_entry::popup(L"Background",
                                                    {menu_entry::separator(), {L"&New Folder", 26, 0, {}}})}),
};

// First of the menu ids, and the base from which CreateItem's kind is counted: 26 gives 0 for a
// folder, 27 gives 1 and 30 gives 4. Renumbering the resources means changing the range in
// InvokeCommand too.
constexpr UINT k_new_folder = 26;
constexpr SFGAOF k_read_only = 0x00040000;

}  // namespace

CBGContextMenu::~CBGContextMenu() {
  if (folder_) folder_->Release();
  if (shell_folder_) shell_folder_->Release();
}

// Each new reference is taken before the old one is released, so passing the object already held
// cannot destroy it in between.
void CBGContextMenu::SetFolder(IShellFolder2* shellFolder, INSEDirectory* folder, HWND owner) {
  if (shellFolder) shellFolder->AddRef();
  if (shell_folder_) shell_folder_->Release();
  shell_folder_ = shellFolder;
  if (folder) folder->AddRef();
  if (folder_) folder_->Release();
  folder_ = folder;
  owner_ = owner;
}

HRESULT CBGContextMenu::Create(IShellFolder2* shellFolder, INSEDirectory* folder, HWND owner, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ATL::CComObject<CBGContextMenu>* made = nullptr;
  if (HRESULT hr = ATL::CComObject<CBGContextMenu>::CreateInstance(&made); FAILED(hr)) return hr;
  made->AddRef();
  made->SetFolder(shellFolder, folder, owner);
  const HRESULT hr = made->QueryInterface(riid, ppv);
  // Drops the reference held during setup. If QueryInterface failed, this was the last one and the
  // object goes away here; otherwise the caller's reference keeps it alive.
  made->Release();
  return hr;
}

STDMETHODIMP CBGContextMenu::QueryContextMenu(HMENU menu, UINT index, UINT idCmdFirst, UINT idCmdLast, UINT flags) {
  // The view asks with 0x10000 or 0x20000 for its background; other non-zero flags are an item menu.
  no_items_ = !(flags & 0x10000) && !(flags & 0x20000) && flags != 0;
  // Kept for CreateItem, which passes on the opposite value. Flags of 0x20000 alone leave it
  // FALSE, flags of 0 or with 0x10000 set it.
  select_with_select_item_ = (flags & 0x10000) || flags == 0;
  if (flags & CMF_DEFAULTONLY) return 1;
  if (!folder_) return E_UNEXPECTED;
  SFGAOF attributes = 0;
  if (HRESULT hr = folder_->GetAttributes(k_read_only, &attributes); FAILED(hr)) return hr;
  DWORD folder_flags = 0;
  if (HRESULT hr = folder_->GetFolderFlags(&folder_flags); FAILED(hr)) return hr;
  if (no_items_ || attributes == k_read_only) return 0;
  held<IUnknown> encrypted;
  // Merely supporting this interface marks the folder as encrypted; such a folder gets the short
  // menu 2510, with New Folder and no documents.
  const bool secure = SUCCEEDED(folder_->QueryInterface(IID_INSEEncrypted, encrypted.out()));
  HMENU loaded = LoadMenuW(k_background_menus.module(), MAKEINTRESOURCEW(secure ? 2510 : 2509));
  if (!loaded) return E_FAIL;
  HMENU popup = GetSubMenu(loaded, 0);
  if (!popup) {
    DestroyMenu(loaded);
    return E_FAIL;
  }
  const UINT merged = Shell_MergeMenus(menu, popup, index, idCmdFirst, idCmdLast, 0);
  // The popup is a submenu of the loaded menu and is destroyed with it. The merge has already
  // copied its entries, so the host's menu keeps them.
  DestroyMenu(loaded);
  return static_cast<HRESULT>(merged + 1);
}

STDMETHODIMP CBGContextMenu::InvokeCommand(CMINVOKECOMMANDINFO* info) {
  if (!info) return E_INVALIDARG;
  // A verb is either a string or a small number stored in the pointer itself, and has to be told
  // apart before strcmp may read it.
  if (!IS_INTRESOURCE(reinterpret_cast<LPCWSTR>(info->lpVerb))) {
    if (std::strcmp(info->lpVerb, "paste") == 0) return Paste();
    if (std::strcmp(info->lpVerb, "NewFolder") == 0) return CreateItem(0);
    return E_NOTIMPL;
  }
  const UINT command = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(info->lpVerb));
  if (command == k_new_folder) return CreateItem(0);
  if (command >= 27 && command <= 30) return CreateItem(static_cast<int>(command - k_new_folder));
  if (command == 2) return ShowFolderSheet(1);
  if (command == 3) return ShowFolderSheet(2);
  return E_NOTIMPL;
}

STDMETHODIMP CBGContextMenu::GetCommandString(UINT_PTR, UINT, UINT*, CHAR*, UINT) { return E_NOTIMPL; }

HRESULT CBGContextMenu::Paste() {
  if (!shell_folder_) return E_UNEXPECTED;
  held<IDataObject> clipboard;
  if (HRESULT hr = OleGetClipboard(clipboard.put()); FAILED(hr)) return hr;
  DWORD effect = 0;
  const CLIPFORMAT format = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"Preferred DropEffect"));
  if (HRESULT hr = ShellUtils::GetDataObjectDWORD(clipboard.p, format, &effect); FAILED(hr)) return hr;
  // Removes linking from the effects the clipboard prefers, so copy plus link (1 + 4 = 5) becomes
  // plain copy (1).
  effect &= ~DROPEFFECT_LINK;
  held<IDropTarget> target;
  if (HRESULT hr = shell_folder_->CreateViewObject(nullptr, IID_IDropTarget, target.out()); FAILED(hr)) return hr;
  const POINTL origin{0, 0};
  DWORD entered = effect;
  if (HRESULT hr = target->DragEnter(clipboard.p, MK_LBUTTON, origin, &entered); FAILED(hr)) return hr;
  // DragEnter may overwrite the effect passed to it, so the drop starts again from the clipboard's
  // value and not from the answer in entered.
  DWORD dropped = effect;
  return target->Drop(clipboard.p, MK_LBUTTON, origin, &dropped);
}

HRESULT CBGContextMenu::CreateItem(int kind) {
  return nse::CreateItemForRenaming(folder_, kind, view_.view(), !select_with_select_item_);
}

HRESULT CBGContextMenu::ShowFolderSheet(UINT page) {
  if (!folder_) return E_UNEXPECTED;
  nse::held_list<PIDLIST_ABSOLUTE> parent_list;
  if (HRESULT hr = folder_->GetAbsoluteIDList(&parent_list.p); FAILED(hr)) return hr;
  nse::held_list<PITEMID_CHILD> last;
  // ILFindLastID points into parent_list, so the last ID must be cloned before ILRemoveLastID cuts
  // it off. Afterwards parent_list names the parent and last names the folder within it, the pair
  // that GetUIObjectOf needs.
  last.p = reinterpret_cast<PITEMID_CHILD>(ILClone(ILFindLastID(parent_list.p)));
  if (!last.p) return E_OUTOFMEMORY;
  ILRemoveLastID(parent_list.p);
  held<IShellFolder> desktop;
  if (HRESULT hr = SHGetDesktopFolder(desktop.put()); FAILED(hr)) return hr;
  held<IShellFolder> parent;
  if (HRESULT hr = desktop->BindToObject(parent_list.p, nullptr, IID_IShellFolder, parent.out()); FAILED(hr))
    return hr;
  held<IDataObject> data;
  PCUITEMID_CHILD one = last.p;
  if (HRESULT hr = parent->GetUIObjectOf(owner_, 1, &one, IID_IDataObject, nullptr, data.out()); FAILED(hr)) return hr;
  held<INSEDirectory> parent_folder;
  // The sheet takes the parent's item together with a data object for the one child, as if the
  // folder had been selected in its parent's view.
  if (HRESULT hr = parent->CreateViewObject(owner_, IID_INSEDirectory, parent_folder.out()); FAILED(hr)) return hr;
  return nse::ShowItemsPropertySheetAsync(owner_, parent_folder.p, data.p, page);
}

STDMETHODIMP CBGContextMenu::SetSite(IUnknown* site) { return view_.set(site); }

STDMETHODIMP CBGContextMenu::GetSite(REFIID riid, void** ppv) { return view_.get(riid, ppv); }
