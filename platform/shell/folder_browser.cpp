// The scripted folder browser: a hidden dialog window for the callback's requests, the filter site,
// and the script's steps played in the real dialog's order.
#include "platform/shell/folder_browser.h"

#include <string>

#include "platform/atl/atlbase.h"
#include "platform/core/errors.h"
#include "platform/files/attributes.h"
#include "platform/shell/association_object.h"
#include "platform/shell/file_dialog.h"
#include "platform/ui/dialog/dialog.h"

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
      PIDLIST_ABSOLUTE chosen = nullptr;
      if (wParam) {
        if (!lParam || FAILED(SHParseDisplayName(reinterpret_cast<LPCWSTR>(lParam), nullptr, &chosen, 0, nullptr))) return TRUE;
      } else if (lParam) {
        chosen = reinterpret_cast<PIDLIST_ABSOLUTE>(ILClone(reinterpret_cast<PCUIDLIST_RELATIVE>(lParam)));
      }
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

}  // namespace

PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW lpbi) {
  if (!lpbi) return nullptr;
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
  if (result && lpbi->pszDisplayName) {
    const std::wstring name = name_of(result).substr(0, MAX_PATH - 1);
    name.copy(lpbi->pszDisplayName, name.size());
    lpbi->pszDisplayName[name.size()] = L'\0';
  }
  tell(BFFM_IUNKNOWN, 0);
  site->Release();
  if (window) DestroyWindow(window);
  ILFree(state.selection);
  win::shell::detail::add_file_dialog_record(record);
  return result;
}
