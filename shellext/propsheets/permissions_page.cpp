// The Permissions page: the access buttons and the recursive box, the folder permissions' three
// states that a click only checks or unchecks, and the apply that writes what changed and waits
// behind the progress dialog.
#include "shellext/propsheets/permissions_page.h"

#include <vector>

#include "platform/ui/controls/controls.h"
#include "shellext/propsheets/item_page_support.h"
#include "shellext/propsheets/item_pages_logic.h"

using namespace item_pages;

namespace {

constexpr int kAccessButtons[] = {IDC_ACCESS_PUBLIC, IDC_ACCESS_HIDDEN, IDC_ACCESS_PRIVATE};
constexpr int kPermissionBoxes[] = {IDC_PERM_CONTENT, IDC_PERM_SUBFOLDERS, IDC_PERM_DOWNLOAD, IDC_PERM_UPLOAD};

}  // namespace

CPropertiesPermissionsDlg::CPropertiesPermissionsDlg() {
  RegisterItemPageResources();
  m_dwTitleID = item_sheet::TitleStringOf(item_sheet::permissions);
}

void CPropertiesPermissionsDlg::SetContext(const item_sheet::page_context& context) {
  Base::SetContext(context);
  folder_ = context.folders_only;
}

LRESULT CPropertiesPermissionsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  StartValueEvents();
  CopySheetIcons(m_hWndSheet, m_hWnd);
  if (!folder_)
    general_page::Hide(m_hWnd, {IDC_ACCESS_RECURSIVE, IDC_PERMISSIONS_LINE, IDC_PERM_CONTENT, IDC_PERM_SUBFOLDERS,
                                IDC_PERM_DOWNLOAD, IDC_PERM_UPLOAD});
  LoadInto(property_id::access);
  if (folder_) LoadInto(property_id::folder_permissions);
  return TRUE;
}

LRESULT CPropertiesPermissionsDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  StopValueEvents();
  handled = FALSE;
  return 0;
}

void CPropertiesPermissionsDlg::ShowLoading(int id) {
  if (!m_bEditable) return;
  if (id == property_id::access)
    general_page::Enable(m_hWnd, {IDC_ACCESS_PUBLIC, IDC_ACCESS_HIDDEN, IDC_ACCESS_PRIVATE}, false);
  if (id == property_id::folder_permissions)
    general_page::Enable(m_hWnd, {IDC_PERM_CONTENT, IDC_PERM_SUBFOLDERS, IDC_PERM_DOWNLOAD, IDC_PERM_UPLOAD}, false);
}

void CPropertiesPermissionsDlg::ShowValue(int id, const PROPVARIANT& value) {
  if (id == property_id::access) {
    if (value.vt != VT_I4) {
      m_loaded.erase(id);
      return;
    }
    if (m_bEditable) general_page::Enable(m_hWnd, {IDC_ACCESS_PUBLIC, IDC_ACCESS_HIDDEN, IDC_ACCESS_PRIVATE}, true);
    switch (AccessOfValue(value.lVal)) {
      case 1: ::CheckRadioButton(m_hWnd, IDC_ACCESS_PUBLIC, IDC_ACCESS_PRIVATE, IDC_ACCESS_PUBLIC); break;
      case 2: ::CheckRadioButton(m_hWnd, IDC_ACCESS_PUBLIC, IDC_ACCESS_PRIVATE, IDC_ACCESS_HIDDEN); break;
      case 0: ::CheckRadioButton(m_hWnd, IDC_ACCESS_PUBLIC, IDC_ACCESS_PRIVATE, IDC_ACCESS_PRIVATE); break;
      default: break;
    }
  } else if (id == property_id::folder_permissions) {
    if (value.vt != (VT_VECTOR | VT_I4) || value.cal.cElems < 4) {
      m_loaded.erase(id);
      return;
    }
    if (m_bEditable)
      general_page::Enable(m_hWnd, {IDC_PERM_CONTENT, IDC_PERM_SUBFOLDERS, IDC_PERM_DOWNLOAD, IDC_PERM_UPLOAD}, true);
    for (ULONG i = 0; i < 4; ++i) ::CheckDlgButton(m_hWnd, kPermissionBoxes[i], BoxStateOfPermission(value.cal.pElems[i]));
  }
}

LRESULT CPropertiesPermissionsDlg::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  handled = FALSE;
  if (HIWORD(wParam) != BN_CLICKED) return 0;
  const int id = LOWORD(wParam);
  for (int button : kAccessButtons)
    if (button == id) NotifySheet(true);
  for (int box : kPermissionBoxes)
    if (box == id) {
      ::CheckDlgButton(m_hWnd, id, BoxStateAfterClick(::IsDlgButtonChecked(m_hWnd, id)));
      NotifySheet(true);
      handled = TRUE;
    }
  return 0;
}

int CPropertiesPermissionsDlg::ChosenAccess() const {
  if (::IsDlgButtonChecked(m_hWnd, IDC_ACCESS_PRIVATE) == BST_CHECKED) return 0;
  if (::IsDlgButtonChecked(m_hWnd, IDC_ACCESS_HIDDEN) == BST_CHECKED) return 2;
  if (::IsDlgButtonChecked(m_hWnd, IDC_ACCESS_PUBLIC) == BST_CHECKED) return 1;
  return -1;
}

HRESULT CPropertiesPermissionsDlg::GetControlValues(Common::UI::CControlValueMap& values) {
  if (!m_hWnd || !::IsWindow(m_hWnd)) return S_OK;
  values.SetAt(IDC_ACCESS_PUBLIC, ATL::CComVariant(static_cast<LONG>(ChosenAccess())));
  for (int id : {IDC_ACCESS_RECURSIVE, IDC_PERM_CONTENT, IDC_PERM_SUBFOLDERS, IDC_PERM_DOWNLOAD, IDC_PERM_UPLOAD})
    values.SetAt(static_cast<UINT>(id), ATL::CComVariant(static_cast<LONG>(::IsDlgButtonChecked(m_hWnd, id))));
  return S_OK;
}

STDMETHODIMP CPropertiesPermissionsDlg::Apply() {
  if (!m_hWnd || !::IsWindow(m_hWnd) || IsPageDirty() != S_OK) return S_OK;
  ATL::CComPtr<IAsyncPropertiesList> list = ValueList();
  if (!list) return E_NOINTERFACE;
  ATL::CComPtr<IAsyncProperty> access, permissions, count;
  for (auto [id, value] : {std::pair{property_id::access, &access}, std::pair{property_id::folder_permissions, &permissions},
                           std::pair{property_id::items_count, &count}})
    if (HRESULT hr = list->GetProperty(static_cast<unsigned>(id), reinterpret_cast<void**>(value)); FAILED(hr)) return hr;
  if (!access || !count) return E_FAIL;

  // The access is written back only when it loaded and one is chosen: a value that never loaded
  // would count any text as a change, and with no button checked (items that differ) there is no
  // access to give, to the items or down their trees.
  const int chosen_access = ChosenAccess();
  if (Loaded(property_id::access) && chosen_access >= 0) {
    PropValue access_value;
    access_value.vt = VT_I4;
    access_value.lVal =
        AccessValueToWrite(chosen_access, ::IsDlgButtonChecked(m_hWnd, IDC_ACCESS_RECURSIVE) == BST_CHECKED);
    access->SetValue(&access_value);
  }
  // The boxes are written back only where they mean something: shown (folders only) and filled
  // from a loaded value. Otherwise a selection with files, or boxes never loaded, would clear the
  // folders' permissions.
  const bool write_permissions = folder_ && permissions && Loaded(property_id::folder_permissions);
  if (write_permissions) {
    std::vector<LONG> bits;
    for (int id : kPermissionBoxes) bits.push_back(PermissionOfBoxState(::IsDlgButtonChecked(m_hWnd, id)));
    PropValue permissions_value;
    if (HRESULT hr = IntsVector(bits, &permissions_value); FAILED(hr)) return hr;
    permissions->SetValue(&permissions_value);
  }
  PropValue items;
  if (HRESULT hr = count->GetValue(&items); FAILED(hr)) return hr;

  std::vector<std::pair<int, ATL::CComPtr<IAsyncProperty>>> chosen;
  if (access->IsDirty() == S_OK) chosen.emplace_back(property_id::access, access);
  if (write_permissions && permissions->IsDirty() == S_OK) chosen.emplace_back(property_id::folder_permissions, permissions);
  // With nothing changed the progress still shows a moment. A refused save was shown by the item
  // that refused it; its failure keeps the sheet open with Apply enabled.
  return ApplyChosen(chosen, true);
}

STDMETHODIMP CPropertiesPermissionsDlg::OnError(int id, HRESULT hr) {
  boost::recursive_mutex::scoped_lock hold(m_handlerLock);
  NoteApplyFailure(id, hr);
  if (m_progress.dialog) CheckCancelled();
  return S_OK;
}
