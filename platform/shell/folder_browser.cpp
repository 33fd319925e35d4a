// The folder browser: its window (a tree of folders filled as it is expanded, asking the filter,
// with the callback told of each selection) and, for tests that set a script, the script's steps
// played in the window's order with a hidden dialog answering the callback's requests.
#include "platform/shell/folder_browser.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/core/errors.h"
#include "platform/core/case_fold.h"
#include "platform/core/last_error.h"
#include "platform/files/attributes.h"
#include "platform/files/directories.h"
#include "platform/shell/association_object.h"
#include "platform/registry/registry.h"
#include "platform/shell/file_dialog.h"
#include "platform/shell/icons/system_image_list.h"
#include "platform/shell/known_folders.h"
#include "platform/shell/logical_compare.h"
#include "platform/shell/shell_file_info.h"
#include "platform/ui/controls/treeview.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/resources/dialog_template.h"

namespace {

class filter_site final : public win::shell::detail::association_object<IFolderFilterSite> {
 public:
  STDMETHODIMP SetFilter(IUnknown* punk) override {
    filter.Release();
    if (punk) return punk->QueryInterface(IID_IFolderFilter, reinterpret_cast<void**>(&filter));
    return S_OK;
  }
  ATL::CComPtr<IFolderFilter> filter;
};

// What the callback may change through the browser's window.
struct browser_state {
  bool ok_enabled = true;
  PIDLIST_ABSOLUTE selection = nullptr;
  std::wstring status;
};

browser_state* state_of(HWND window) { return reinterpret_cast<browser_state*>(GetWindowLongPtrW(window, DWLP_USER)); }

// What BFFM_SETSELECTIONW names: a path when wParam is set, else an ID list; null when it names
// nothing that parses. The answer is the caller's to free.
PIDLIST_ABSOLUTE selection_of(WPARAM wParam, LPARAM lParam) {
  PIDLIST_ABSOLUTE chosen = nullptr;
  if (wParam) {
    if (!lParam || FAILED(SHParseDisplayName(reinterpret_cast<LPCWSTR>(lParam), nullptr, &chosen, 0, nullptr))) return nullptr;
  } else if (lParam) {
    chosen = reinterpret_cast<PIDLIST_ABSOLUTE>(ILClone(reinterpret_cast<PCUIDLIST_RELATIVE>(lParam)));
  }
  return chosen;
}

INT_PTR browser_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    return FALSE;
  }
  browser_state* s = state_of(window);
  if (!s) return FALSE;
  switch (message) {
    case BFFM_ENABLEOK:
      s->ok_enabled = lParam != 0;
      return TRUE;
    case BFFM_SETSELECTIONW: {
      PIDLIST_ABSOLUTE chosen = selection_of(wParam, lParam);
      if (chosen) {
        ILFree(s->selection);
        s->selection = chosen;
      }
      return TRUE;
    }
    case BFFM_SETSTATUSTEXTW:
      s->status = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
      return TRUE;
    default:
      return FALSE;
  }
}

bool is_folder(PCIDLIST_ABSOLUTE pidl) {
  wchar_t path[MAX_PATH] = {};
  if (!SHGetPathFromIDListW(pidl, path)) return true;  // a virtual item counts as a folder
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The filter's answer for an item: it is asked with the item's parent folder and its last ID.
HRESULT ask_filter(IFolderFilter* filter, PCIDLIST_ABSOLUTE item) {
  if (!filter) return S_OK;
  ATL::CComPtr<IShellFolder> parent;
  PCUITEMID_CHILD last = nullptr;
  HRESULT hr = SHBindToParent(item, IID_IShellFolder, reinterpret_cast<void**>(&parent), &last);
  if (FAILED(hr)) return hr;
  PIDLIST_ABSOLUTE folder = reinterpret_cast<PIDLIST_ABSOLUTE>(ILClone(item));
  ILRemoveLastID(folder);
  hr = filter->ShouldShow(parent, folder, last);
  ILFree(folder);
  return hr;
}

std::wstring name_of(PCIDLIST_ABSOLUTE pidl) {
  wchar_t path[MAX_PATH] = {};
  if (!SHGetPathFromIDListW(pidl, path)) return {};
  std::wstring full = path;
  const std::size_t slash = full.find_last_of(L"\\/");
  return slash == std::wstring::npos || slash + 1 == full.size() ? full : full.substr(slash + 1);
}

void copy_display_name(LPBROWSEINFOW lpbi, PCIDLIST_ABSOLUTE item) {
  if (!item || !lpbi->pszDisplayName) return;
  const std::wstring name = name_of(item).substr(0, MAX_PATH - 1);
  name.copy(lpbi->pszDisplayName, name.size());
  lpbi->pszDisplayName[name.size()] = L'\0';
}

// ---- the window

using win::shell::folder_browser_edit_id;
using win::shell::folder_browser_new_folder_id;
using win::shell::folder_browser_status_id;
using win::shell::folder_browser_title_id;
using win::shell::folder_browser_tree_id;

std::wstring take_strret(STRRET& text, PCUITEMID_CHILD item) {
  LPWSTR made = nullptr;
  if (FAILED(StrRetToStrW(&text, item, &made)) || !made) return {};
  std::wstring out = made;
  CoTaskMemFree(made);
  return out;
}

// The desktop's name of an absolute item for the SHGDN flags.
std::wstring desktop_name(PCIDLIST_ABSOLUTE item, SHGDNF flags) {
  ATL::CComPtr<IShellFolder> desktop;
  if (FAILED(SHGetDesktopFolder(&desktop)) || !desktop) return {};
  STRRET text{};
  if (FAILED(desktop->GetDisplayNameOf(reinterpret_cast<PCUITEMID_CHILD>(item), flags, &text))) return {};
  return take_strret(text, reinterpret_cast<PCUITEMID_CHILD>(item));
}

int stock_index(int index) { return win::shell::system_icon_index(L"shell32.dll", index); }

// A picture of a namespace class: its "DefaultIcon" ("module,index"), when the class has one.
int class_icon(const std::wstring& parsing) {
  if (parsing.rfind(L"::{", 0) != 0) return -1;
  const std::wstring key = L"CLSID\\" + parsing.substr(2) + L"\\DefaultIcon";
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return -1;
  wchar_t location[MAX_PATH] = {};
  DWORD size = sizeof(location) - sizeof(wchar_t);
  DWORD type = 0;
  const LSTATUS read = RegQueryValueExW(opened, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(location), &size);
  RegCloseKey(opened);
  if (read != ERROR_SUCCESS) return -1;
  std::wstring text = location;
  const std::size_t comma = text.rfind(L',');
  int index = 0;
  if (comma != std::wstring::npos) {
    index = static_cast<int>(std::wcstol(text.c_str() + comma + 1, nullptr, 10));
    text.resize(comma);
  }
  if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') text = text.substr(1, text.size() - 2);
  return win::shell::system_icon_index(text, index);
}

// The pictures of an item in the system's small list, closed and selected: a folder opens when
// selected; drives, the computer, the desktop and namespace classes have their own, and the other
// places right below the computer (devices) look like drives.
std::pair<int, int> images_of(PCIDLIST_ABSOLUTE item, bool folder) {
  wchar_t path[MAX_PATH] = {};
  if (SHGetPathFromIDListW(item, path)) {
    const std::wstring text = path;
    if (text.size() <= 3 && text.size() >= 2 && text[1] == L':') return {stock_index(8), stock_index(8)};
    if (folder) return {stock_index(3), stock_index(4)};
    SHFILEINFOW info{};
    const int index = SHGetFileInfoW(path, 0, &info, sizeof(info), SHGFI_SYSICONINDEX | SHGFI_SMALLICON) ? info.iIcon : stock_index(0);
    return {index, index};
  }
  if (ILGetSize(reinterpret_cast<PCUIDLIST_RELATIVE>(item)) <= sizeof(USHORT)) return {stock_index(2), stock_index(2)};
  const std::wstring parsing = desktop_name(item, SHGDN_FORPARSING);
  const std::wstring computer = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
  if (win::equal_ignoring_case(parsing, computer)) return {stock_index(15), stock_index(15)};
  const std::size_t last = parsing.rfind(L"\\::");
  const int own = class_icon(last == std::wstring::npos ? parsing : parsing.substr(last + 1));
  if (own >= 0) return {own, own};
  PIDLIST_ABSOLUTE parent = reinterpret_cast<PIDLIST_ABSOLUTE>(ILClone(reinterpret_cast<PCUIDLIST_RELATIVE>(item)));
  ILRemoveLastID(parent);
  const bool below_computer = win::equal_ignoring_case(desktop_name(parent, SHGDN_FORPARSING), computer);
  ILFree(parent);
  if (below_computer) return {stock_index(8), stock_index(8)};
  return folder ? std::pair{stock_index(3), stock_index(4)} : std::pair{stock_index(0), stock_index(0)};
}

// Whether a folder of the tree has something to list (its button is shown until it is expanded).
bool lists_something(IShellFolder* parent, PCUITEMID_CHILD child, DWORD flags) {
  ATL::CComPtr<IShellFolder> folder;
  if (FAILED(parent->BindToObject(reinterpret_cast<PCUIDLIST_RELATIVE>(child), nullptr, IID_IShellFolder,
                                  reinterpret_cast<void**>(&folder))) || !folder)
    return true;  // let the expansion tell
  ATL::CComPtr<IEnumIDList> children;
  if (folder->EnumObjects(nullptr, flags, &children) != S_OK || !children) return false;
  PITEMID_CHILD first = nullptr;
  const bool any = children->Next(1, &first, nullptr) == S_OK;
  ILFree(first);
  return any;
}

// What the window keeps while it is shown.
struct browser_window {
  LPBROWSEINFOW info = nullptr;
  filter_site* site = nullptr;
  win::shell::file_dialog_record* record = nullptr;
  HWND dialog = nullptr, tree = nullptr, edit = nullptr, ok = nullptr, status = nullptr, new_folder = nullptr;
  std::vector<PIDLIST_ABSOLUTE> items;  // each tree item's absolute list (its lParam), freed at the end
  PIDLIST_ABSOLUTE typed = nullptr;     // a typed item outside the tree, selected for OK
  PIDLIST_ABSOLUTE result = nullptr;
  std::wstring shown_name;  // the selection's name as the name box shows it
  bool initializing = true;
  // Set for the open and save dialogs' window, which shares the tree: what OK is asked to take.
  const win::shell::detail::file_window_request* file = nullptr;
  HWND file_name = nullptr;  // their name box
  std::wstring taken;        // the path they took

  int tell(UINT message, LPARAM lParam) const {
    return info->lpfn ? info->lpfn(dialog, message, lParam, info->lParam) : 0;
  }
  PCIDLIST_ABSOLUTE item_of(HTREEITEM item) const {
    TVITEMW data{};
    data.mask = TVIF_PARAM;
    data.hItem = item;
    if (!item || !SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data))) return nullptr;
    return reinterpret_cast<PCIDLIST_ABSOLUTE>(data.lParam);
  }
  HTREEITEM caret() const { return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)); }
  PCIDLIST_ABSOLUTE selection() const { return typed ? typed : item_of(caret()); }
};

browser_window* window_of(HWND dialog) { return reinterpret_cast<browser_window*>(GetWindowLongPtrW(dialog, DWLP_USER)); }

HTREEITEM add_item(browser_window& w, HTREEITEM parent, PIDLIST_ABSOLUTE item, const std::wstring& name, bool folder,
                   bool expandable) {
  w.items.push_back(item);
  const auto [image, selected] = images_of(item, folder);
  TVINSERTSTRUCTW insert{};
  insert.hParent = parent ? parent : TVI_ROOT;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  insert.item.pszText = const_cast<LPWSTR>(name.c_str());
  insert.item.lParam = reinterpret_cast<LPARAM>(item);
  insert.item.cChildren = expandable ? 1 : 0;
  insert.item.iImage = image;
  insert.item.iSelectedImage = selected;
  return reinterpret_cast<HTREEITEM>(SendMessageW(w.tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

// Lists a folder's children under its tree item: folders (and files under BIF_BROWSEINCLUDEFILES)
// the filter lets through, the file system's by name after the others in the folder's order.
void fill_children(browser_window& w, HTREEITEM parent) {
  PCIDLIST_ABSOLUTE folder_list = w.item_of(parent);
  if (!folder_list) return;
  ATL::CComPtr<IShellFolder> desktop, folder;
  if (FAILED(SHGetDesktopFolder(&desktop)) || !desktop) return;
  if (ILGetSize(reinterpret_cast<PCUIDLIST_RELATIVE>(folder_list)) <= sizeof(USHORT)) {
    folder = desktop;
  } else if (FAILED(desktop->BindToObject(reinterpret_cast<PCUIDLIST_RELATIVE>(folder_list), nullptr, IID_IShellFolder,
                                          reinterpret_cast<void**>(&folder)))) {
    folder.Release();
  }
  const bool files = (w.info->ulFlags & BIF_BROWSEINCLUDEFILES) != 0;
  DWORD flags = SHCONTF_FOLDERS | (files ? SHCONTF_NONFOLDERS : 0);
  if (folder && w.site->filter) {
    HWND ignored = nullptr;
    DWORD asked = flags;
    if (w.site->filter->GetEnumFlags(folder, folder_list, &ignored, &asked) == S_OK && asked) flags = asked;
  }
  ATL::CComPtr<IEnumIDList> children;
  if (!folder || folder->EnumObjects(w.dialog, flags, &children) != S_OK || !children) children.Release();
  struct entry {
    std::wstring name;
    PIDLIST_ABSOLUTE item;
    bool folder, file_system, expandable;
  };
  std::vector<entry> found;
  PITEMID_CHILD child = nullptr;
  while (children && children->Next(1, &child, nullptr) == S_OK) {
    SFGAOF attributes = SFGAO_FOLDER | SFGAO_FILESYSTEM;
    if (FAILED(folder->GetAttributesOf(1, const_cast<PCUITEMID_CHILD_ARRAY>(&child), &attributes))) attributes = 0;
    const bool is_folder = (attributes & SFGAO_FOLDER) != 0;
    bool shown = is_folder || files;
    if (shown && w.site->filter) shown = w.site->filter->ShouldShow(folder, folder_list, child) == S_OK;
    if (shown) {
      STRRET text{};
      std::wstring name;
      if (SUCCEEDED(folder->GetDisplayNameOf(child, SHGDN_INFOLDER, &text))) name = take_strret(text, child);
      found.push_back(entry{name, ILCombine(folder_list, child), is_folder, (attributes & SFGAO_FILESYSTEM) != 0,
                            is_folder && lists_something(folder, child, flags)});
    }
    ILFree(child);
  }
  std::stable_sort(found.begin(), found.end(), [](const entry& a, const entry& b) {
    if (a.file_system != b.file_system) return !a.file_system;
    if (!a.file_system) return false;
    if (a.folder != b.folder) return a.folder;
    return StrCmpLogicalW(a.name.c_str(), b.name.c_str()) < 0;
  });
  for (const entry& e : found) add_item(w, parent, e.item, e.name, e.folder, e.expandable);
  if (found.empty()) {
    // Nothing to expand: the button goes.
    TVITEMW none{};
    none.mask = TVIF_CHILDREN;
    none.hItem = parent;
    SendMessageW(w.tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&none));
  }
}

HTREEITEM child_holding(browser_window& w, HTREEITEM parent, PCIDLIST_ABSOLUTE wanted, bool* exact) {
  for (auto item = reinterpret_cast<HTREEITEM>(SendMessageW(w.tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(parent)));
       item; item = reinterpret_cast<HTREEITEM>(SendMessageW(w.tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
    PCIDLIST_ABSOLUTE list = w.item_of(item);
    if (!list) continue;
    if (ILIsEqual(list, wanted)) {
      *exact = true;
      return item;
    }
    if (ILIsParent(list, wanted, FALSE)) return item;
  }
  return nullptr;
}

// The tree item of an absolute list, its parents expanded on the way; null when the tree does not
// hold it (outside the root, or hidden by the filter).
HTREEITEM find_in_tree(browser_window& w, PCIDLIST_ABSOLUTE wanted) {
  auto item = reinterpret_cast<HTREEITEM>(SendMessageW(w.tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  PCIDLIST_ABSOLUTE root = w.item_of(item);
  if (!root) return nullptr;
  if (ILIsEqual(root, wanted)) return item;
  const bool desktop = ILGetSize(reinterpret_cast<PCUIDLIST_RELATIVE>(root)) <= sizeof(USHORT);
  if (!desktop && !ILIsParent(root, wanted, FALSE)) return nullptr;
  for (int depth = 0; item && depth < 256; ++depth) {
    SendMessageW(w.tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
    bool exact = false;
    item = child_holding(w, item, wanted, &exact);
    if (exact) return item;
  }
  return nullptr;
}

// The callback hears of the selection; the name box and the new-folder button follow it.
void selection_changed(browser_window& w) {
  PCIDLIST_ABSOLUTE item = w.selection();
  if (w.edit) {
    TVITEMW data{};
    wchar_t text[MAX_PATH] = {};
    data.mask = TVIF_TEXT;
    data.hItem = w.caret();
    data.pszText = text;
    data.cchTextMax = MAX_PATH;
    w.shown_name = w.typed ? name_of(w.typed)
                   : SendMessageW(w.tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data)) ? text : L"";
    SetWindowTextW(w.edit, w.shown_name.c_str());
    // The name shown is selected, so what the user types replaces it.
    SendMessageW(w.edit, EM_SETSEL, 0, -1);
  }
  if (w.new_folder) {
    wchar_t path[MAX_PATH] = {};
    EnableWindow(w.new_folder, item && SHGetPathFromIDListW(item, path) && is_folder(item));
  }
  // A file chosen in the tree of the open and save dialogs is the name they take.
  if (w.file_name && item && !is_folder(item)) SetWindowTextW(w.file_name, name_of(item).c_str());
  if (!w.initializing) w.tell(BFFM_SELCHANGED, reinterpret_cast<LPARAM>(item));
}

void select_item(browser_window& w, HTREEITEM item) {
  if (!item) return;
  const bool had_typed = w.typed != nullptr;
  ILFree(w.typed);
  w.typed = nullptr;
  if (!SendMessageW(w.tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)) || item != w.caret()) return;
  // Selecting the item already selected sends nothing, but a typed selection has gone.
  if (had_typed) selection_changed(w);
}

bool is_absolute_name(const std::wstring& name) {
  return (name.size() >= 2 && name[1] == L':') || name.rfind(L"\\\\", 0) == 0 || name.rfind(L"::", 0) == 0;
}

// OK: a name typed that is not the selection's is parsed (below the selection unless it is a full
// path) and selected; one that does not parse goes to the callback under BIF_VALIDATE. The
// selection is taken while OK is enabled.
void press_ok(browser_window& w) {
  if (!IsWindowEnabled(w.ok)) return;
  if (w.edit) {
    const int length = GetWindowTextLengthW(w.edit);
    std::wstring typed(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(w.edit, typed.data(), length + 1);
    typed.resize(static_cast<std::size_t>(length));
    PCIDLIST_ABSOLUTE current = w.selection();
    if (!typed.empty() && typed != w.shown_name) {
      std::wstring full = typed;
      if (!is_absolute_name(typed)) {
        std::wstring base = current ? desktop_name(current, SHGDN_FORPARSING) : std::wstring();
        if (!base.empty() && base.back() != L'\\') base += L'\\';
        full = base + typed;
      }
      PIDLIST_ABSOLUTE parsed = nullptr;
      const HRESULT hr = SHParseDisplayName(full.c_str(), nullptr, &parsed, 0, nullptr);
      if (FAILED(hr)) {
        w.record->picked.emplace_back(typed, hr);
        if (!(w.info->ulFlags & BIF_VALIDATE)) return;
        if (w.tell(BFFM_VALIDATEFAILEDW, reinterpret_cast<LPARAM>(typed.c_str())) == 0) EndDialog(w.dialog, IDCANCEL);
        return;
      }
      if (HTREEITEM item = find_in_tree(w, parsed)) {
        ILFree(parsed);
        select_item(w, item);
      } else {
        ILFree(w.typed);
        w.typed = parsed;
        selection_changed(w);
      }
      if (!IsWindowEnabled(w.ok)) {
        w.record->picked.emplace_back(typed, E_ACCESSDENIED);
        return;
      }
    }
  }
  PCIDLIST_ABSOLUTE chosen = w.selection();
  if (!chosen) return;
  w.result = reinterpret_cast<PIDLIST_ABSOLUTE>(ILClone(reinterpret_cast<PCUIDLIST_RELATIVE>(chosen)));
  w.record->picked.emplace_back(desktop_name(chosen, SHGDN_FORPARSING), S_OK);
  EndDialog(w.dialog, IDOK);
}

// "Make New Folder": a folder "New folder" (or "New folder (2)" and on) in the selected folder,
// listed and selected.
void make_new_folder(browser_window& w) {
  HTREEITEM parent = w.caret();
  PCIDLIST_ABSOLUTE folder = w.item_of(parent);
  wchar_t path[MAX_PATH] = {};
  if (!folder || w.typed || !SHGetPathFromIDListW(folder, path)) return;
  std::wstring base = path;
  if (base.back() != L'\\') base += L'\\';
  std::wstring made;
  for (int n = 1; n < 1000 && made.empty(); ++n) {
    const std::wstring name = n == 1 ? L"New folder" : L"New folder (" + std::to_wstring(n) + L")";
    if (CreateDirectoryW((base + name).c_str(), nullptr)) made = base + name;
    else if (GetLastError() != ERROR_ALREADY_EXISTS) return;
  }
  PIDLIST_ABSOLUTE item = nullptr;
  if (made.empty() || FAILED(SHParseDisplayName(made.c_str(), nullptr, &item, 0, nullptr))) return;
  SendMessageW(w.tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(parent));
  bool exact = false;
  HTREEITEM listed = child_holding(w, parent, item, &exact);
  if (!exact) {
    // Expanded before: the new folder is added at the end.
    TVITEMW data{};
    data.mask = TVIF_CHILDREN;
    data.hItem = parent;
    data.cChildren = 1;
    SendMessageW(w.tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&data));
    listed = add_item(w, parent, item, name_of(item), true, false);
  } else {
    ILFree(item);
  }
  select_item(w, listed);
  SetFocus(w.tree);
}

void set_status(browser_window& w, LPCWSTR text) {
  SetWindowTextW(w.status, text ? text : L"");
  ShowWindow(w.status, text && *text ? SW_SHOWNA : SW_HIDE);
}

void start(browser_window& w) {
  HIMAGELIST images = win::shell::system_image_list(SHIL_SMALL);
  SendMessageW(w.tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
  w.tell(BFFM_IUNKNOWN, reinterpret_cast<LPARAM>(static_cast<IUnknown*>(w.site)));
  PIDLIST_ABSOLUTE root = nullptr;
  if (w.info->pidlRoot) {
    root = reinterpret_cast<PIDLIST_ABSOLUTE>(ILClone(reinterpret_cast<PCUIDLIST_RELATIVE>(w.info->pidlRoot)));
  } else if ((root = static_cast<PIDLIST_ABSOLUTE>(CoTaskMemAlloc(sizeof(USHORT))))) {
    root->mkid.cb = 0;  // the desktop: the empty list
  }
  if (!root) return;
  const bool desktop = ILGetSize(reinterpret_cast<PCUIDLIST_RELATIVE>(root)) <= sizeof(USHORT);
  std::wstring name = desktop ? L"Desktop" : desktop_name(root, SHGDN_NORMAL);
  if (name.empty()) name = name_of(root);
  HTREEITEM top = add_item(w, nullptr, root, name, true, true);
  SendMessageW(w.tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(top));
  SendMessageW(w.tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(top));
  w.tell(BFFM_INITIALIZED, 0);
  if (w.file && !w.file->folder.empty()) {
    PIDLIST_ABSOLUTE start_at = nullptr;
    if (SUCCEEDED(SHParseDisplayName(w.file->folder.c_str(), nullptr, &start_at, 0, nullptr))) {
      if (HTREEITEM item = find_in_tree(w, start_at)) {
        // The folder opened at shows what it holds.
        SendMessageW(w.tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
        SendMessageW(w.tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
      }
      ILFree(start_at);
    }
  }
  w.initializing = false;
  selection_changed(w);
}

// OK of the open and save dialogs: the name typed (or the file selected) is taken in the folder
// selected, unless it is a full path; a folder named so is opened in the tree instead, and the
// caller's checks decide whether the dialog takes the path (a refusal keeps it open). The open
// dialog picking folders takes the selected folder when no name is typed.
void press_file_ok(browser_window& w) {
  const int length = GetWindowTextLengthW(w.file_name);
  std::wstring typed(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(w.file_name, typed.data(), length + 1);
  typed.resize(static_cast<std::size_t>(length));
  PCIDLIST_ABSOLUTE selected = w.item_of(w.caret());
  std::wstring folder;
  if (selected) {
    PIDLIST_ABSOLUTE parent = reinterpret_cast<PIDLIST_ABSOLUTE>(ILClone(reinterpret_cast<PCUIDLIST_RELATIVE>(selected)));
    if (!is_folder(selected)) ILRemoveLastID(parent);
    wchar_t path[MAX_PATH] = {};
    folder = SHGetPathFromIDListW(parent, path) ? std::wstring(path) : desktop_name(parent, SHGDN_FORPARSING);
    ILFree(parent);
  }
  std::wstring full;
  if (typed.empty()) {
    if (!w.file->pick_folders || folder.empty()) return;
    full = folder;
  } else if (is_absolute_name(typed)) {
    full = typed;
  } else {
    if (folder.empty()) return;
    full = folder + (folder.back() == L'\\' ? L"" : L"\\") + typed;
  }
  if (!typed.empty()) {
    // A folder typed is opened in the tree (and its name box emptied) rather than taken.
    PIDLIST_ABSOLUTE named = nullptr;
    if (SUCCEEDED(SHParseDisplayName(full.c_str(), nullptr, &named, 0, nullptr))) {
      const bool folder_named = is_folder(named);
      HTREEITEM item = folder_named ? find_in_tree(w, named) : nullptr;
      ILFree(named);
      if (item && !w.file->pick_folders) {
        SendMessageW(w.tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
        SetWindowTextW(w.file_name, L"");
        return;
      }
    }
  }
  const HRESULT hr = w.file->accept(typed.empty() ? full : typed, full);
  w.record->picked.emplace_back(full, hr);
  if (FAILED(hr) || hr == S_FALSE) return;
  w.taken = full;
  EndDialog(w.dialog, IDOK);
}

INT_PTR window_proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* w = reinterpret_cast<browser_window*>(lParam);
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    w->dialog = dialog;
    w->tree = GetDlgItem(dialog, folder_browser_tree_id);
    w->edit = GetDlgItem(dialog, folder_browser_edit_id);
    w->ok = GetDlgItem(dialog, IDOK);
    w->status = GetDlgItem(dialog, folder_browser_status_id);
    w->new_folder = GetDlgItem(dialog, folder_browser_new_folder_id);
    w->file_name = GetDlgItem(dialog, win::shell::file_dialog_name_id);
    start(*w);
    if (w->file_name) {
      SetWindowTextW(w->file_name, w->file->file_name.c_str());
      SetFocus(w->file_name);
      SendMessageW(w->file_name, EM_SETSEL, 0, -1);
    } else {
      SetFocus(w->tree);
    }
    return FALSE;
  }
  browser_window* w = window_of(dialog);
  if (!w) return FALSE;
  switch (message) {
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (!header || header->hwndFrom != w->tree) return FALSE;
      const auto* tree = reinterpret_cast<const NMTREEVIEWW*>(lParam);
      if (header->code == TVN_ITEMEXPANDINGW && tree->action == TVE_EXPAND && !(tree->itemNew.state & TVIS_EXPANDEDONCE)) {
        fill_children(*w, tree->itemNew.hItem);
      } else if (header->code == TVN_SELCHANGEDW) {
        ILFree(w->typed);
        w->typed = nullptr;
        selection_changed(*w);
      }
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
      return TRUE;
    }
    case WM_COMMAND:
      if (HIWORD(wParam) != BN_CLICKED) return FALSE;
      switch (LOWORD(wParam)) {
        case IDOK:
          if (w->file) press_file_ok(*w);
          else press_ok(*w);
          return TRUE;
        case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
        case folder_browser_new_folder_id: make_new_folder(*w); return TRUE;
        default: return FALSE;
      }
    case BFFM_ENABLEOK:
      EnableWindow(w->ok, lParam != 0);
      return TRUE;
    case BFFM_SETSELECTIONW: {
      PIDLIST_ABSOLUTE chosen = selection_of(wParam, lParam);
      if (!chosen) return TRUE;
      select_item(*w, find_in_tree(*w, chosen));
      ILFree(chosen);
      return TRUE;
    }
    case BFFM_SETSTATUSTEXTW:
      set_status(*w, reinterpret_cast<LPCWSTR>(lParam));
      return TRUE;
    case WM_DESTROY:
      w->tell(BFFM_IUNKNOWN, 0);
      return FALSE;
    default:
      return FALSE;
  }
}

// One child of a browser window's layout, in dialog units.
void add_dialog_item(win::ui::dialog_description& d, DWORD id, const wchar_t* cls, const std::wstring& text, short x,
                     short y, short cx, short cy, DWORD style, DWORD ex_style) {
  win::ui::dialog_item_description item;
  item.id = id;
  item.class_name = cls;
  item.text = text;
  item.x = x;
  item.y = y;
  item.cx = cx;
  item.cy = cy;
  item.style = style | WS_CHILD;
  item.ex_style = ex_style;
  d.items.push_back(std::move(item));
}

// The window as the system's browser lays it out: the title, a status line (shown when the
// callback sets one), the tree, the name box under BIF_EDITBOX, the new-folder button unless
// BIF_NONEWFOLDERBUTTON, OK and Cancel.
win::ui::dialog_description describe_window(const BROWSEINFOW& info) {
  win::ui::dialog_description d;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
  d.cx = 227;
  d.cy = 270;
  d.caption = L"Browse For Folder";
  d.base_units = win::ui::dialog_font_base_units(win::ui::dpi());
  const bool edit = (info.ulFlags & BIF_EDITBOX) != 0;
  auto add = [&](DWORD id, const wchar_t* cls, const std::wstring& text, short x, short y, short cx, short cy, DWORD style,
                 DWORD ex_style = 0) { add_dialog_item(d, id, cls, text, x, y, cx, cy, style, ex_style); };
  const short tree_bottom = edit ? 226 : 240;
  add(folder_browser_title_id, L"Static", info.lpszTitle ? info.lpszTitle : L"", 7, 6, 213, 18,
      WS_VISIBLE | SS_LEFT | SS_NOPREFIX);
  add(folder_browser_status_id, L"Static", L"", 7, 24, 213, 9, SS_LEFT | SS_NOPREFIX);
  add(folder_browser_tree_id, WC_TREEVIEWW, L"", 7, 34, 213, static_cast<short>(tree_bottom - 34),
      WS_VISIBLE | WS_TABSTOP | WS_BORDER | TVS_HASBUTTONS | TVS_SHOWSELALWAYS, WS_EX_CLIENTEDGE);
  if (edit) {
    add(0xFFFF, L"Static", L"F&older:", 7, 233, 30, 9, WS_VISIBLE | SS_LEFT);
    add(folder_browser_edit_id, L"Edit", L"", 40, 231, 180, 12, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL);
  }
  if (!(info.ulFlags & BIF_NONEWFOLDERBUTTON))
    add(folder_browser_new_folder_id, L"Button", L"&Make New Folder", 7, 249, 80, 14, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON);
  add(IDOK, L"Button", L"OK", 116, 249, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON);
  add(IDCANCEL, L"Button", L"Cancel", 170, 249, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON);
  return d;
}

PIDLIST_ABSOLUTE show_window(LPBROWSEINFOW lpbi) {
  win::shell::file_dialog_record record;
  record.owner = lpbi->hwndOwner;
  record.title = lpbi->lpszTitle ? lpbi->lpszTitle : L"";
  record.options = lpbi->ulFlags;
  record.result = HRESULT_FROM_WIN32(ERROR_CANCELLED);
  browser_window w;
  w.info = lpbi;
  w.site = new filter_site;
  w.record = &record;
  const INT_PTR ended = win::ui::run_modal_dialog(describe_window(*lpbi), lpbi->hwndOwner, window_proc,
                                                  reinterpret_cast<LPARAM>(&w));
  PIDLIST_ABSOLUTE result = ended == IDOK ? w.result : nullptr;
  if (!result) ILFree(w.result);
  if (result) {
    record.result = S_OK;
    copy_display_name(lpbi, result);
  }
  w.site->Release();
  for (PIDLIST_ABSOLUTE item : w.items) ILFree(item);
  ILFree(w.typed);
  win::shell::detail::add_file_dialog_record(record);
  return result;
}

// The open and save dialogs' window: the folders (and, to open files, the files) in the same tree,
// the name box under it, and the dialog's OK (its label, else "Open" or "Save") and Cancel.
win::ui::dialog_description describe_file_window(const win::shell::detail::file_window_request& request) {
  win::ui::dialog_description d;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
  d.cx = 227;
  d.cy = 270;
  d.caption = request.caption;
  d.base_units = win::ui::dialog_font_base_units(win::ui::dpi());
  auto add = [&](DWORD id, const wchar_t* cls, const std::wstring& text, short x, short y, short cx, short cy, DWORD style,
                 DWORD ex_style = 0) { add_dialog_item(d, id, cls, text, x, y, cx, cy, style, ex_style); };
  add(folder_browser_tree_id, WC_TREEVIEWW, L"", 7, 7, 213, 212,
      WS_VISIBLE | WS_TABSTOP | WS_BORDER | TVS_HASBUTTONS | TVS_SHOWSELALWAYS, WS_EX_CLIENTEDGE);
  add(0xFFFF, L"Static", request.pick_folders ? L"F&older:" : L"File &name:", 7, 229, 40, 9, WS_VISIBLE | SS_LEFT);
  add(win::shell::file_dialog_name_id, L"Edit", L"", 50, 227, 170, 12, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL);
  const std::wstring ok = !request.ok_label.empty() ? request.ok_label : request.save ? L"&Save" : L"&Open";
  add(IDOK, L"Button", ok, 116, 249, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON);
  add(IDCANCEL, L"Button", L"Cancel", 170, 249, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON);
  return d;
}

}  // namespace

namespace win::shell::detail {

bool show_file_window(const file_window_request& asked, file_dialog_record& record, std::wstring* path) {
  file_window_request request = asked;
  if (request.folder.empty()) {
    // The user's documents, else their profile folder, as the dialogs open where nothing is said.
    PWSTR documents = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &documents)) && documents) {
      const DWORD attributes = GetFileAttributesW(documents);
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) request.folder = documents;
    }
    CoTaskMemFree(documents);
    wchar_t profile[MAX_PATH] = {};
    if (request.folder.empty() && SHGetSpecialFolderPathW(nullptr, profile, 0x0028, FALSE)) request.folder = profile;
  }
  BROWSEINFOW info{};
  info.hwndOwner = request.owner;
  info.ulFlags = BIF_NONEWFOLDERBUTTON | (request.pick_folders ? 0 : BIF_BROWSEINCLUDEFILES);
  browser_window w;
  w.info = &info;
  w.site = new filter_site;
  w.record = &record;
  w.file = &request;
  const INT_PTR ended =
      win::ui::run_modal_dialog(describe_file_window(request), request.owner, window_proc, reinterpret_cast<LPARAM>(&w));
  w.site->Release();
  for (PIDLIST_ABSOLUTE item : w.items) ILFree(item);
  ILFree(w.typed);
  ILFree(w.result);
  if (ended != IDOK || w.taken.empty()) return false;
  if (path) *path = w.taken;
  return true;
}

}  // namespace win::shell::detail

PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW lpbi) {
  if (!lpbi) return nullptr;
  if (!win::shell::detail::file_dialogs_scripted()) return show_window(lpbi);
  win::shell::file_dialog_record record;
  record.owner = lpbi->hwndOwner;
  record.title = lpbi->lpszTitle ? lpbi->lpszTitle : L"";
  record.options = lpbi->ulFlags;
  record.result = HRESULT_FROM_WIN32(ERROR_CANCELLED);

  browser_state state;
  if (lpbi->pidlRoot) state.selection = reinterpret_cast<PIDLIST_ABSOLUTE>(ILClone(lpbi->pidlRoot));
  win::ui::dialog_description hidden;
  hidden.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
  hidden.cx = 227;
  hidden.cy = 270;
  hidden.caption = L"Browse For Folder";
  HWND window = win::ui::create_dialog(hidden, lpbi->hwndOwner, browser_proc, reinterpret_cast<LPARAM>(&state));
  auto* site = new filter_site;
  auto tell = [&](UINT message, LPARAM lParam) { return lpbi->lpfn ? lpbi->lpfn(window, message, lParam, lpbi->lParam) : 0; };

  tell(BFFM_IUNKNOWN, reinterpret_cast<LPARAM>(static_cast<IUnknown*>(site)));
  tell(BFFM_INITIALIZED, 0);
  tell(BFFM_SELCHANGED, reinterpret_cast<LPARAM>(state.selection));

  PIDLIST_ABSOLUTE result = nullptr;
  win::shell::file_dialog_step step;
  while (!result && win::shell::detail::next_file_dialog_step(step)) {
    if (step.kind == win::shell::file_dialog_step::cancel) break;
    PIDLIST_ABSOLUTE item = nullptr;
    const HRESULT parsed = SHParseDisplayName(step.item.c_str(), nullptr, &item, 0, nullptr);
    if (step.kind == win::shell::file_dialog_step::offer) {
      HRESULT answer = parsed;
      if (SUCCEEDED(parsed))
        answer = !is_folder(item) && !(lpbi->ulFlags & BIF_BROWSEINCLUDEFILES) ? S_FALSE : ask_filter(site->filter, item);
      record.offered.emplace_back(step.item, answer);
      ILFree(item);
      continue;
    }
    if (FAILED(parsed)) {
      record.picked.emplace_back(step.item, parsed);
      if (!(lpbi->ulFlags & BIF_VALIDATE)) continue;
      if (tell(BFFM_VALIDATEFAILEDW, reinterpret_cast<LPARAM>(step.item.c_str())) != 0) continue;
      break;
    }
    ILFree(state.selection);
    state.selection = item;
    tell(BFFM_SELCHANGED, reinterpret_cast<LPARAM>(state.selection));
    if (!state.ok_enabled) {
      record.picked.emplace_back(step.item, E_ACCESSDENIED);
      continue;
    }
    record.picked.emplace_back(step.item, S_OK);
    result = reinterpret_cast<PIDLIST_ABSOLUTE>(ILClone(state.selection));
    record.result = S_OK;
  }
  copy_display_name(lpbi, result);
  tell(BFFM_IUNKNOWN, 0);
  site->Release();
  if (window) DestroyWindow(window);
  ILFree(state.selection);
  win::shell::detail::add_file_dialog_record(record);
  return result;
}
