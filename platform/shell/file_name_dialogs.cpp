// GetOpenFileNameW and GetSaveFileNameW: the file dialogs' window, or their script once a test set one.
#include "platform/shell/file_name_dialogs.h"

#include <algorithm>
#include <cwchar>

#include "platform/com/storage_modes.h"
#include "platform/core/errors.h"
#include "platform/files/attributes.h"
#include "platform/files/path.h"
#include "platform/shell/bind_context.h"
#include "platform/shell/shell_folder.h"

namespace {

thread_local DWORD t_extended_error = 0;

std::vector<std::pair<std::wstring, std::wstring>> filter_pairs(LPCWSTR filter) {
  std::vector<std::pair<std::wstring, std::wstring>> pairs;
  if (!filter) return pairs;
  while (*filter) {
    std::wstring description = filter;
    filter += description.size() + 1;
    if (!*filter) break;  // a description without patterns ends the list
    std::wstring patterns = filter;
    filter += patterns.size() + 1;
    pairs.emplace_back(std::move(description), std::move(patterns));
  }
  return pairs;
}

// Hands the taken path to the caller; false when it does not fit.
bool give_path(OPENFILENAMEW& ofn, const std::wstring& path) {
  if (path.size() + 1 > ofn.nMaxFile) {
    // The caller learns the characters it needs, in the first character as in its first two bytes.
    ofn.lpstrFile[0] = static_cast<WCHAR>(std::min<std::size_t>(path.size() + 1, 0xFFFF));
    return false;
  }
  std::wmemcpy(ofn.lpstrFile, path.c_str(), path.size() + 1);
  std::size_t name = path.find_last_of(L'\\');
  name = name == std::wstring::npos ? 0 : name + 1;
  std::size_t dot = path.find_last_of(L'.');
  ofn.nFileOffset = static_cast<WORD>(std::min<std::size_t>(name, 0xFFFF));
  // The offset of the extension; of the terminator for a name without one, 0 for a name ending in ".".
  std::size_t extension = dot == std::wstring::npos || dot < name ? path.size() : dot + 1 == path.size() ? 0 : dot + 1;
  ofn.nFileExtension = static_cast<WORD>(std::min<std::size_t>(extension, 0xFFFF));
  if (ofn.lpstrFileTitle && ofn.nMaxFileTitle > 0) {
    std::size_t copied = std::min<std::size_t>(path.size() - name, ofn.nMaxFileTitle - 1);
    std::wmemcpy(ofn.lpstrFileTitle, path.c_str() + name, copied);
    ofn.lpstrFileTitle[copied] = L'\0';
  }
  return true;
}

// A name typed into a folder of the shell namespace ("::{...}\\...\\name"): the folder is bound
// through the desktop and parses the name with a bind context whose mode is exactly STGM_CREATE,
// as the save dialog asks for a file that is to be made; the path taken is the item's parsing name.
HRESULT typed_into_namespace(const std::wstring& item, std::wstring& path) {
  const std::size_t last = item.find_last_of(L'\\');
  if (last == std::wstring::npos || last + 1 == item.size()) return E_INVALIDARG;
  const std::wstring folder_name = item.substr(0, last);
  std::wstring typed = item.substr(last + 1);
  IShellFolder* desktop = nullptr;
  HRESULT hr = SHGetDesktopFolder(&desktop);
  if (FAILED(hr)) return hr;
  PIDLIST_ABSOLUTE folder_list = nullptr;
  IShellFolder* folder = nullptr;
  IBindCtx* context = nullptr;
  PIDLIST_RELATIVE child = nullptr;
  hr = SHParseDisplayName(folder_name.c_str(), nullptr, &folder_list, 0, nullptr);
  if (SUCCEEDED(hr)) hr = desktop->BindToObject(folder_list, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder));
  if (SUCCEEDED(hr)) hr = CreateBindCtx(0, &context);
  if (SUCCEEDED(hr)) {
    BIND_OPTS options{};
    options.cbStruct = sizeof(options);
    options.grfMode = STGM_CREATE;
    hr = context->SetBindOptions(&options);
  }
  if (SUCCEEDED(hr)) hr = folder->ParseDisplayName(nullptr, context, typed.data(), nullptr, &child, nullptr);
  if (SUCCEEDED(hr)) {
    STRRET name{};
    hr = folder->GetDisplayNameOf(child, SHGDN_FORPARSING, &name);
    LPWSTR text = nullptr;
    if (SUCCEEDED(hr)) hr = StrRetToStrW(&name, child, &text);
    if (SUCCEEDED(hr)) path = text ? text : L"";
    CoTaskMemFree(text);
  }
  ILFree(child);
  if (context) context->Release();
  if (folder) folder->Release();
  ILFree(folder_list);
  desktop->Release();
  return hr;
}

BOOL run_file_name_dialog(LPOPENFILENAMEW ofn, bool save) {
  t_extended_error = 0;
  if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEW)) {
    t_extended_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
    t_extended_error = CDERR_INITIALIZATION;
    return FALSE;
  }
  win::shell::file_dialog_record record;
  record.owner = ofn->hwndOwner;
  record.title = ofn->lpstrTitle ? ofn->lpstrTitle : save ? L"Save As" : L"Open";
  record.options = ofn->Flags;
  record.folder = ofn->lpstrInitialDir ? ofn->lpstrInitialDir : L"";
  record.filters = filter_pairs(ofn->lpstrFilter);
  record.filter_index = ofn->nFilterIndex;
  record.file_name.assign(ofn->lpstrFile, std::find(ofn->lpstrFile, ofn->lpstrFile + ofn->nMaxFile, L'\0'));
  record.result = HRESULT_FROM_WIN32(ERROR_CANCELLED);

  BOOL taken = FALSE;
  if (!win::shell::detail::file_dialogs_scripted()) {
    // A person fills the window in; each OK passes the same checks as a pick of the script.
    win::shell::detail::file_window_request request;
    request.owner = ofn->hwndOwner;
    request.caption = record.title;
    request.save = save;
    const std::size_t cut = record.file_name.find_last_of(L'\\');
    request.folder = !record.folder.empty() ? record.folder
                     : cut == std::wstring::npos ? std::wstring() : record.file_name.substr(0, cut == 2 ? 3 : cut);
    request.file_name = cut == std::wstring::npos ? record.file_name : record.file_name.substr(cut + 1);
    bool too_long = false;
    request.accept = [&](const std::wstring& typed, const std::wstring& path) -> HRESULT {
      std::wstring taken_path = path;
      if (save && path.rfind(L"::", 0) == 0)
        if (HRESULT hr = typed_into_namespace(path, taken_path); FAILED(hr)) return hr;
      const HRESULT checked = win::shell::detail::check_save_target(
          ofn->hwndOwner, record.title, typed, win::path(taken_path).wstring(), (ofn->Flags & OFN_PATHMUSTEXIST) != 0,
          save && (ofn->Flags & OFN_OVERWRITEPROMPT));
      if (FAILED(checked)) return checked;
      too_long = !give_path(*ofn, taken_path);
      return S_OK;
    };
    if (win::shell::detail::show_file_window(request, record, nullptr)) {
      if (too_long) {
        t_extended_error = FNERR_BUFFERTOOSMALL;
        record.result = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
      } else {
        record.result = S_OK;
        taken = TRUE;
      }
    }
    win::shell::detail::add_file_dialog_record(std::move(record));
    return taken;
  }
  win::shell::file_dialog_step step;
  while (win::shell::detail::next_file_dialog_step(step)) {
    if (step.kind == win::shell::file_dialog_step::cancel) break;
    if (step.kind == win::shell::file_dialog_step::offer) {
      record.offered.emplace_back(step.item, S_OK);
      continue;
    }
    std::wstring taken_path = step.item;
    if (save && step.item.rfind(L"::", 0) == 0) {
      // A name typed in a namespace folder: that folder says which path it stands for, or refuses.
      if (HRESULT hr = typed_into_namespace(step.item, taken_path); FAILED(hr)) {
        record.picked.emplace_back(step.item, hr);
        continue;
      }
    }
    const HRESULT checked = win::shell::detail::check_save_target(
        ofn->hwndOwner, record.title, step.item, win::path(taken_path).wstring(), (ofn->Flags & OFN_PATHMUSTEXIST) != 0,
        save && (ofn->Flags & OFN_OVERWRITEPROMPT));
    if (FAILED(checked)) {
      record.picked.emplace_back(step.item, checked);
      continue;
    }
    if (!give_path(*ofn, taken_path)) {
      t_extended_error = FNERR_BUFFERTOOSMALL;
      record.picked.emplace_back(step.item, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
      record.result = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
      break;
    }
    record.picked.emplace_back(step.item, S_OK);
    record.result = S_OK;
    taken = TRUE;
    break;
  }
  win::shell::detail::add_file_dialog_record(std::move(record));
  return taken;
}

}  // namespace

BOOL GetOpenFileNameW(LPOPENFILENAMEW lpofn) { return run_file_name_dialog(lpofn, false); }

BOOL GetSaveFileNameW(LPOPENFILENAMEW lpofn) { return run_file_name_dialog(lpofn, true); }

DWORD CommDlgExtendedError() { return t_extended_error; }
