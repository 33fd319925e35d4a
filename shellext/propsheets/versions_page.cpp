// The Versions page: the versioning flag first, then the list of versions with the pane of the
// selected one; opening through the default handler, downloading under "<stem>_v<version><ext>",
// deleting any version but the initial one, and the account settings through the tray.
#include "shellext/propsheets/versions_page.h"

#include <cstdarg>
#include <optional>
#include <string>

#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/core/wide_format.h"
#include "platform/shell/notify/change_notify.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/controls/listview.h"
#include "traybinding/tray_binding.h"
#include "shellext/propsheets/item_page_support.h"
#include "shellext/propsheets/item_pages_logic.h"
#include "shellext/propsheets/sheet_strings.h"
#include "shellutils/shellutils.h"
#include "shellutils/file_association_exports.h"

using namespace item_pages;

namespace {

// A task-memory text taken over.
struct TaskText {
  // Passed by address as an out parameter and freed at the end of the scope; null is fine for
  // CoTaskMemFree. Keep the holder a local and hand its text on through str(), since a copied
  // holder would free the same memory again.
  LPWSTR p = nullptr;
  ~TaskText() { CoTaskMemFree(p); }
  // Null reads as an empty text, so callers that must tell the two apart, such as the cancelled
  // save dialog, test p itself.
  std::wstring str() const { return p ? p : L""; }
};

struct VersionFields {
  std::wstring name, version, owner, size, uploaded, modified;
};

// If no text comes back, p is still null and the column shows empty.
std::wstring SizeText(ULONGLONG size) {
  TaskText text;
  ShellUtils::SizeToString(static_cast<LONGLONG>(size), 0, 4, 2, &text.p);
  return text.str();
}

std::wstring DateText(DATE date) {
  TaskText text;
  ShellUtils::DateToString(date, &text.p);
  return text.str();
}

// Reads everything into locals before it writes to out, so a failure at any getter returns that
// error and leaves out as it was.
HRESULT ReadFields(INSEFileVersionInfo* version, VersionFields& out) {
  TaskText name, text, owner;
  ULONGLONG size = 0;
  DATE uploaded = 0, modified = 0;
  if (HRESULT hr = version->GetName(&name.p); FAILED(hr)) return hr;
  if (HRESULT hr = version->GetVersion(&text.p); FAILED(hr)) return hr;
  if (HRESULT hr = version->GetSize(&size); FAILED(hr)) return hr;
  if (HRESULT hr = version->GetDateUploaded(&uploaded); FAILED(hr)) return hr;
  if (HRESULT hr = version->GetDateModified(&modified); FAILED(hr)) return hr;
  if (HRESULT hr = version->GetOwner(&owner.p); FAILED(hr)) return hr;
  out.name = name.str();
  out.version = text.str();
  out.owner = owner.str();
  out.size = SizeText(size);
  out.uploaded = DateText(uploaded);
  out.modified = DateText(modified);
  return S_OK;
}

// The pattern comes from the string resources, so its placeholders must match the arguments in
// type and order. A pattern that can't be formatted gives an empty text.
std::wstring Printed(const wchar_t* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  std::optional<std::wstring> out = win::format_wide(pattern, args);
  va_end(args);
  return out ? *out : std::wstring();
}

// An empty version text marks the initial version. This is for display alone: the tests that
// forbid deleting look at the raw text, not at this label.
std::wstring VersionShown(const std::wstring& version) {
  return version.empty() ? Text(IDS_INITIAL_VERSION) : version;
}

}  // namespace

CPropertiesVersionsDlg::CPropertiesVersionsDlg() {
  RegisterItemPageResources();
  m_dwTitleID = item_sheet::TitleStringOf(item_sheet::versions);
}

// Both are kept for DeleteVersion: items_ supplies the file whose version is removed, folder_ the
// directory to announce as changed.
void CPropertiesVersionsDlg::SetContext(const item_sheet::page_context& context) {
  PageBase::SetContext(context);
  folder_ = context.folder;
  items_ = context.items;
}

void CPropertiesVersionsDlg::SetTitle(const std::wstring& text) {
  ::SetDlgItemTextW(m_hWnd, IDC_VERSIONS_TITLE, text.c_str());
}

// Starts the chain that fills the page: listen for value events, build the controls, then ask for
// the versioning flag. Its load end leads to ShowVersioning, which asks for the versions, and
// their load end leads to FillList. Listening has to come before the asking, or the load's events
// could be missed.
LRESULT CPropertiesVersionsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  StartValueEvents();
  link_.SubclassWindow(GetDlgItem(IDC_ACCOUNT_SETTINGS_LINK));
  list_view_.SubclassWindow(GetDlgItem(IDC_VERSIONS_LIST));
  ::SendMessageW(list_view_.m_hWnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_LABELTIP | LVS_EX_FULLROWSELECT);
  // The 333 pixels leave the list's vertical scroll bar its room; they are shared so that a date
  // with its time and a file's usual name show whole, and a version and a size need less.
  list_view_.InsertColumn(0, Text(IDS_COLUMN_FILE_NAME).c_str(), LVCFMT_LEFT, ScaledWidth(108));
  // The column numbers are the sub-item indexes FillList writes to, so a column moved here must
  // move there too.
  list_view_.InsertColumn(1, Text(IDS_COLUMN_VERSION).c_str(), LVCFMT_LEFT, ScaledWidth(48));
  list_view_.InsertColumn(2, Text(IDS_COLUMN_SIZE).c_str(), LVCFMT_LEFT, ScaledWidth(49));
  list_view_.InsertColumn(3, Text(IDS_COLUMN_MODIFIED).c_str(), LVCFMT_LEFT, ScaledWidth(128));

  // The list's rectangle comes in screen coordinates and is mapped to the page's, since the pane
  // is placed as a child of the page.
  RECT list{}, client{};
  ::GetWindowRect(list_view_.m_hWnd, &list);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&list), 2);
  ::GetClientRect(m_hWnd, &client);
  // The pane takes the strip from the list's lower edge to the page's bottom, as wide as the list.
  // A list at 10,40 to 343,200 in a page 370 high gives a pane at 10,200 to 343,370.
  RECT place{list.left, list.bottom, list.right, client.bottom};
  // Created without WS_VISIBLE, so it stays hidden until ShowDetails has rows to show.
  if (pane_.Create(m_hWnd, place, nullptr, WS_CHILD)) {
    pane_.m_nLabelWidth = 120;
    // The pane shows the page's own background under its rows.
    pane_.m_nBackgroundMode = 2;
    pane_.m_clrBackground = ::GetSysColor(COLOR_BTNFACE);
  }

  // The value and result are dropped here; ShowVersioning fetches the flag again when its load has
  // ended.
  PropValue flag;
  GetValue(property_id::versioning_enabled, &flag);
  return TRUE;
}

LRESULT CPropertiesVersionsDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  StopValueEvents();
  // Left unhandled so that the message goes on to the rest of the message handling.
  handled = FALSE;
  return 0;
}

// wParam tells the kind of event and lParam the property's id. A load's begin disables the list,
// and it stays so until FillList has put in its rows, so the user can't act on rows about to be
// replaced.
LRESULT CPropertiesVersionsDlg::OnValueEvent(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (!::IsWindow(m_hWnd)) return 0;
  const int id = static_cast<int>(lParam);
  if (wParam == item_sheet::k_value_load_begin) {
    ::EnableWindow(list_view_.m_hWnd, FALSE);
    SetTitle(sheet_strings::text(sheet_strings::loading));
    return 0;
  }
  if (wParam != item_sheet::k_value_load_end) return 0;
  if (id == property_id::versioning_enabled) ShowVersioning();
  if (id == property_id::versions) FillList();
  return 0;
}

// Decides between the two looks of the page. With versioning on it requests the versions and
// leaves the rest to their load end; with it off it hides the list, explains why in the title and
// brings up the account settings link.
void CPropertiesVersionsDlg::ShowVersioning() {
  PropValue value;
  if (FAILED(GetValue(property_id::versioning_enabled, &value))) return;
  PropValue flag;
  // Converts rather than reading boolVal straight away, because that member is meaningful only
  // when the variant's type is VT_BOOL.
  if (FAILED(PropVariantChangeType(&flag, value, 0, VT_BOOL))) return;
  if (flag.boolVal) {
    // The call is made for the load it asks for; FillList reads the value later.
    PropValue versions;
    GetValue(property_id::versions, &versions);
    return;
  }
  ::ShowWindow(list_view_.m_hWnd, SW_HIDE);
  SetTitle(Text(IDS_VERSIONING_DISABLED));
  // The link keeps its left edge and moves up into the room the hidden list leaves. Its top is 30
  // units times the vertical factor, so a factor of 1.5 puts it at 45. The zero width and height
  // are ignored because of SWP_NOSIZE.
  RECT link{};
  ::GetWindowRect(link_.m_hWnd, &link);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&link), 2);
  ::SetWindowPos(link_.m_hWnd, nullptr, link.left, static_cast<int>(30 * pixels_.m_dFactorY), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
  ::ShowWindow(link_.m_hWnd, SW_SHOW);
}

// The property carries the array as a VT_UNKNOWN value. The query gives the caller a reference of
// its own, which outlives the local value. Another type or a null pointer gives E_INVALIDARG, and
// the out pointer is null on failure.
HRESULT CPropertiesVersionsDlg::Versions(INSEFileVersionInfoArray** versions) {
  *versions = nullptr;
  PropValue value;
  if (HRESULT hr = GetValue(property_id::versions, &value); FAILED(hr)) return hr;
  if (value.vt != VT_UNKNOWN || !value.punkVal) return E_INVALIDARG;
  return value.punkVal->QueryInterface(IID_INSEFileVersionInfoArray, reinterpret_cast<void**>(versions));
}

// Clears the rows first, so that a repeated load doesn't add to the old ones. A failed load and an
// empty array each get their own title and leave the list disabled. After a full pass the list is
// enabled before it is given the focus, as a disabled window can't take it.
void CPropertiesVersionsDlg::FillList() {
  ::SendMessageW(list_view_.m_hWnd, LVM_DELETEALLITEMS, 0, 0);
  PropValue value;
  if (FAILED(GetValue(property_id::versions, &value))) {
    SetTitle(Text(IDS_LOADING_FAILED));
    return;
  }
  ATL::CComPtr<INSEFileVersionInfoArray> versions;
  if (value.vt != VT_UNKNOWN || !value.punkVal ||
      FAILED(value.punkVal->QueryInterface(IID_INSEFileVersionInfoArray, reinterpret_cast<void**>(&versions))))
    return;
  UINT count = 0;
  if (FAILED(versions->GetCount(&count))) return;
  if (count == 0) {
    SetTitle(Text(IDS_NO_VERSIONS));
    return;
  }
  // Rows go in by array position, so row n stands for entry n. FindVersion and DeleteVersion use a
  // row number directly as an array index, so sorting or filtering the list would need a mapping
  // between the two.
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<INSEFileVersionInfo> version;
    VersionFields fields;
    if (FAILED(versions->GetAt(i, IID_INSEFileVersionInfo, reinterpret_cast<void**>(&version))) || !version ||
        FAILED(ReadFields(version, fields)))
      return;
    const int row = list_view_.InsertItem(static_cast<int>(i), fields.name.c_str(), 0);
    list_view_.SetItemText(row, 1, VersionShown(fields.version).c_str());
    list_view_.SetItemText(row, 2, fields.size.c_str());
    list_view_.SetItemText(row, 3, fields.modified.c_str());
  }
  ::EnableWindow(list_view_.m_hWnd, TRUE);
  ::SetFocus(list_view_.m_hWnd);
  list_view_.SetSelectionMark(0);
  SetTitle(Text(IDS_DOUBLE_CLICK_TO_OPEN));
}

// Reads the version before it clears the pane, so a failed read leaves the previous details in
// place. The link rows carry the command ids that OnCommand handles.
void CPropertiesVersionsDlg::ShowDetails(int index) {
  ATL::CComPtr<INSEFileVersionInfo> version;
  VersionFields fields;
  if (FAILED(FindVersion(index, &version)) || FAILED(ReadFields(version, fields))) return;
  pane_.RemoveAllItems();
  pane_.AddLinkItem(nullptr, nullptr, fields.name.c_str(), ID_VERSION_OPEN, Text(IDS_PANE_FILE_NAME_TIP).c_str());
  pane_.AddItem(VersionShown(fields.version).c_str(), Text(IDS_PANE_VERSION).c_str());
  pane_.AddItem(fields.size.c_str(), Text(IDS_PANE_SIZE).c_str());
  pane_.AddItem(fields.uploaded.c_str(), Text(IDS_PANE_UPLOADED).c_str());
  pane_.AddItem(fields.modified.c_str(), Text(IDS_PANE_MODIFIED).c_str());
  pane_.AddItem(fields.owner.c_str(), Text(IDS_PANE_MODIFIED_BY).c_str());
  // The initial version gets no delete link, in step with DeleteVersion, which refuses an empty
  // version text.
  if (!fields.version.empty())
    pane_.AddLinkItem(nullptr, nullptr, Text(IDS_PANE_DELETE).c_str(), ID_VERSION_DELETE,
                      Text(IDS_PANE_DELETE_TIP).c_str());
  pane_.AddLinkItem(nullptr, nullptr, Text(IDS_PANE_DOWNLOAD).c_str(), ID_VERSION_DOWNLOAD,
                    Text(IDS_PANE_DOWNLOAD_TIP).c_str());
  // Comes after the last row is added, so that the tooltips match the new rows.
  pane_.RebuildTooltips();
  pane_.ShowWindow(SW_SHOW);
}

// Moving the selection from row 2 to row 5 brings a change for each: the one that lost it empties
// the pane, the one that gained it fills it again. Changes that don't concern an item's state are
// skipped.
LRESULT CPropertiesVersionsDlg::OnItemChanged(int, LPNMHDR header, BOOL&) {
  const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
  if (!(change->uChanged & LVIF_STATE)) return 0;
  if (!(change->uNewState & LVIS_SELECTED)) {
    // Empties the pane only if the item was selected before; a mere change of focus on an
    // unselected row leaves the details alone.
    if (change->uOldState & LVIS_SELECTED) {
      pane_.RemoveAllItems();
      pane_.RebuildTooltips();
    }
    return 0;
  }
  ShowDetails(change->iItem);
  return 0;
}

LRESULT CPropertiesVersionsDlg::OnDoubleClick(int, LPNMHDR header, BOOL&) {
  const auto* activate = reinterpret_cast<const NMITEMACTIVATE*>(header);
  // A double click beside the rows reports item -1.
  if (activate->iItem >= 0) return OpenVersion(activate->iItem);
  return 0;
}

LRESULT CPropertiesVersionsDlg::OnKeyDown(int, LPNMHDR header, BOOL&) {
  const auto* key = reinterpret_cast<const NMLVKEYDOWN*>(header);
  // With no row selected the index is negative and DeleteVersion turns it down before asking
  // anything.
  if (key->wVKey == VK_DELETE) DeleteVersion(list_view_.GetSelectedItem());
  return 0;
}

LRESULT CPropertiesVersionsDlg::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  handled = FALSE;
  // A zero high word means a menu command or a button click; other notification codes stay
  // unhandled and pass on.
  if (HIWORD(wParam) != 0) return 0;
  switch (LOWORD(wParam)) {
    case ID_VERSION_OPEN: handled = TRUE; return OpenVersion(list_view_.GetSelectedItem());
    case ID_VERSION_DELETE: handled = TRUE; return DeleteVersion(list_view_.GetSelectedItem());
    case ID_VERSION_DOWNLOAD: handled = TRUE; return DownloadVersion(list_view_.GetSelectedItem());
    case IDC_ACCOUNT_SETTINGS_LINK: handled = TRUE; return ShowAccountSettings();
    default: return 0;
  }
}

// Turns a row number into the version at that array position. With three versions 0 to 2 are
// accepted. The negative test comes before the cast, as -1 would turn into a huge unsigned number.
HRESULT CPropertiesVersionsDlg::FindVersion(int index, INSEFileVersionInfo** version) {
  *version = nullptr;
  ATL::CComPtr<INSEFileVersionInfoArray> versions;
  if (HRESULT hr = Versions(&versions); FAILED(hr)) return hr;
  UINT count = 0;
  if (HRESULT hr = versions->GetCount(&count); FAILED(hr)) return hr;
  if (index < 0 || static_cast<UINT>(index) >= count) return E_INVALIDARG;
  return versions->GetAt(static_cast<UINT>(index), IID_INSEFileVersionInfo, reinterpret_cast<void**>(version));
}

// Downloads the version without naming a folder, then starts the default handler for the extension
// of the path it got back. A failure at any step ends the method with that step's error.
HRESULT CPropertiesVersionsDlg::OpenVersion(int index) {
  ATL::CComPtr<INSEFileVersionInfo> version;
  if (HRESULT hr = FindVersion(index, &version); FAILED(hr)) return hr;
  TaskText path;
  if (HRESULT hr = version->Download(m_hWnd, nullptr, &path.p); FAILED(hr)) return hr;
  const std::wstring downloaded = path.str();
  const std::size_t dot = downloaded.rfind(L'.');
  const std::size_t slash = downloaded.find_last_of(L"\\/");
  // A dot counts only after the last separator: "C:\tmp\a_v3.txt" gives ".txt", while
  // "C:\my.dir\notes" gives an empty extension instead of ".dir\notes".
  const std::wstring extension =
      dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash) ? downloaded.substr(dot) : L"";
  ATL::CComPtr<IShellUtilsFileAssociations> associations;
  if (HRESULT hr = ShellUtils::GetFileAssociations(extension.c_str(), 1, nullptr, win::iid_of<IShellUtilsFileAssociations>(),
                                                    reinterpret_cast<void**>(&associations));
      FAILED(hr))
    return hr;
  ATL::CComPtr<IShellUtilsFileAssocHandler> handler;
  if (HRESULT hr = associations->GetDefaultHandler(&handler); FAILED(hr)) return hr;
  // The lookup can succeed and still yield no handler, which would make the call below go through
  // a null pointer.
  if (!handler) return E_FAIL;
  return handler->InvokeForPath(m_hWnd, downloaded.c_str());
}

// Asks for a target, downloads into its folder and renames the result to the chosen name. Returns
// S_FALSE if no target was chosen, so that a caller can tell this from a finished download.
HRESULT CPropertiesVersionsDlg::DownloadVersion(int index) {
  ATL::CComPtr<INSEFileVersionInfo> version;
  if (HRESULT hr = FindVersion(index, &version); FAILED(hr)) return hr;
  TaskText name, text;
  if (HRESULT hr = version->GetName(&name.p); FAILED(hr)) return hr;
  if (HRESULT hr = version->GetVersion(&text.p); FAILED(hr)) return hr;
  const std::wstring proposed = VersionSaveName(name.str(), text.str());
  // Pairs of label and pattern, each ended by a null; the literal's own closing null supplies the
  // second one that ends the list.
  static const wchar_t kFilter[] = L"All files\0*.*\0";
  TaskText chosen;
  if (HRESULT hr = ShellUtils::SaveFileDialog(m_hWnd, L"Save As", proposed.c_str(), kFilter, &chosen.p); FAILED(hr))
    return hr;
  if (!chosen.p) return S_FALSE;
  // The version object names its download itself in the folder it is given; the copy made in the
  // chosen folder then takes the chosen name (whose replacing the save dialog has asked about).
  const std::wstring target = chosen.str();
  const std::size_t slash = target.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return E_INVALIDARG;
  // For a file in a drive's root the separator is kept: "C:\a.txt" gives "C:\", as "C:" alone
  // would mean the drive's current directory. "C:\docs\a.txt" gives "C:\docs".
  const std::wstring folder = slash == 2 && target[1] == L':' ? target.substr(0, 3) : target.substr(0, slash);
  TaskText downloaded;
  if (HRESULT hr = version->Download(m_hWnd, folder.c_str(), &downloaded.p); FAILED(hr)) return hr;
  // The download may already bear the chosen name, and then there is nothing to move.
  if (downloaded.str() == target) return S_OK;
  if (!::MoveFileExW(downloaded.p, target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    // The error is read before the leftover download is deleted, because DeleteFileW may overwrite
    // it.
    const HRESULT hr = HRESULT_FROM_WIN32(::GetLastError());
    ::DeleteFileW(downloaded.p);
    return hr;
  }
  return S_OK;
}

// Checks and confirms first, then removes the version from the file, from the array, and last from
// the list. A refusal or a failed RemoveVersion thus leaves the array and the rows unchanged.
HRESULT CPropertiesVersionsDlg::DeleteVersion(int index) {
  if (index < 0) return E_INVALIDARG;
  ATL::CComPtr<INSEFileVersionInfo> version;
  if (HRESULT hr = FindVersion(index, &version); FAILED(hr)) return hr;
  UINT count = 0;
  // The versions belong to one file, so the method gives up when the sheet covers several items or
  // none.
  if (!items_ || FAILED(items_->GetCount(&count)) || count != 1) return E_FAIL;
  ATL::CComPtr<INSEFile> file;
  if (FAILED(items_->GetAt(0, IID_INSEFile, reinterpret_cast<void**>(&file))) || !file) return E_FAIL;
  TaskText text, file_name;
  if (HRESULT hr = version->GetVersion(&text.p); FAILED(hr)) return hr;
  // The initial version is refused here as well, since the Delete key gets this far without the
  // pane's link.
  if (text.str().empty()) return E_FAIL;
  // The name serves the question alone; if none comes back the question is asked with an empty
  // one.
  file->GetDisplayName(&file_name.p);
  const std::wstring question =
      Printed(Text(IDS_DELETE_VERSION_QUESTION).c_str(), text.str().c_str(), file_name.str().c_str());
  if (ShowShellMessageBox(m_hWnd, question.c_str(), GetNamespaceDisplayName().c_str(),
                          MB_YESNO | MB_ICONQUESTION) != IDYES)
    return E_ABORT;
  if (HRESULT hr = file->RemoveVersion(version); FAILED(hr)) return hr;
  ATL::CComPtr<INSEFileVersionInfoArray> versions;
  if (HRESULT hr = Versions(&versions); FAILED(hr)) return hr;
  // The array entry goes before the row, so that row n is entry n again by the time the next
  // selection looks up its version.
  if (HRESULT hr = versions->RemoveAt(static_cast<UINT>(index)); FAILED(hr)) return hr;
  // Both start as null, so the frees below hold even when the condition stops after the first list
  // or before it.
  PIDLIST_ABSOLUTE file_list = nullptr, folder_list = nullptr;
  if (folder_ && SUCCEEDED(file->GetAbsoluteIDList(&file_list)) && SUCCEEDED(folder_->GetAbsoluteIDList(&folder_list))) {
    // SHCNF_FLUSH makes the call wait until the notification is delivered, while the id lists are
    // still owned here.
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST | SHCNF_FLUSH, folder_list, nullptr);
    SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_IDLIST | SHCNF_FLUSH, file_list, nullptr);
  }
  CoTaskMemFree(file_list);
  CoTaskMemFree(folder_list);
  ::SendMessageW(list_view_.m_hWnd, LVM_DELETEITEM, static_cast<WPARAM>(index), 0);
  // The count is taken after the row has gone: deleting the last of three rows passes index 2 and
  // count 2. A negative answer means there is no row to go to.
  const int next = SelectionAfterDelete(index, list_view_.GetItemCount());
  if (next >= 0) list_view_.SetSelectionMark(next);
  return S_OK;
}

// The settings window belongs to the tray application, so the page gets hold of that, asks for its
// user interface and has it show the window. If the tray can't be reached, its error is returned
// and nothing is shown.
HRESULT CPropertiesVersionsDlg::ShowAccountSettings() {
  ATL::CComPtr<IQMTrayApplication> tray;
  if (HRESULT hr = GetTrayApplication(&tray); FAILED(hr)) return hr;
  ATL::CComPtr<IUserInterface> ui;
  if (HRESULT hr = tray->GetUserInterface(&ui); FAILED(hr)) return hr;
  if (!ui) return E_FAIL;
  return ui->ShowAccountWindow(static_cast<tagAccountWindowPages>(2));
}
