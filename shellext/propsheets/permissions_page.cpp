// The Permissions page: the access buttons and the recursive box, the folder permissions' three
// states that a click only checks or unchecks, and the apply that writes what changed and waits
// behind the progress dialog.
#include "shellext/propsheets/permissions_page.h"

#include <vector>

#include "platform/kernel/events.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/queue/queue.h"
#include "shellext/propsheets/item_pages_logic.h"

using namespace item_pages;

namespace {

constexpr int kAccessButtons[] = {IDC_ACCESS_PUBLIC, IDC_ACCESS_HIDDEN, IDC_ACCESS_PRIVATE};
constexpr int kPermissionBoxes[] = {IDC_PERM_CONTENT, IDC_PERM_SUBFOLDERS, IDC_PERM_DOWNLOAD, IDC_PERM_UPLOAD};
constexpr int kFolderOnly[] = {IDC_ACCESS_RECURSIVE, IDC_PERMISSIONS_LINE, IDC_PERM_CONTENT,
                               IDC_PERM_SUBFOLDERS,  IDC_PERM_DOWNLOAD,    IDC_PERM_UPLOAD};

void Enable(HWND dialog, int id, bool enable) { ::EnableWindow(::GetDlgItem(dialog, id), enable ? TRUE : FALSE); }

}  // namespace

CPropertiesPermissionsDlg::CPropertiesPermissionsDlg() : progress_(std::make_unique<CAsyncPropertyProgress>()) {
  RegisterItemPageResources();
  m_dwTitleID = IDS_PERMISSIONS_TITLE;
  apply_done_ = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

CPropertiesPermissionsDlg::~CPropertiesPermissionsDlg() {
  if (apply_done_) ::CloseHandle(apply_done_);
}

void CPropertiesPermissionsDlg::SetProgressMaker(CAsyncPropertyProgress::dialog_maker maker) {
  progress_ = std::make_unique<CAsyncPropertyProgress>(maker);
}

IAsyncPropertiesList* CPropertiesPermissionsDlg::List() {
  if (!list_) list_.Attach(FindPropertyList(m_ppUnk, m_nObjects));
  return list_;
}

LRESULT CPropertiesPermissionsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CopySheetIcons(sheet_, m_hWnd);
  if (!folder_)
    for (int id : kFolderOnly) ::ShowWindow(::GetDlgItem(m_hWnd, id), SW_HIDE);
  ShowAccess();
  if (folder_) ShowFolderPermissions();
  return TRUE;
}

LRESULT CPropertiesPermissionsDlg::OnStyleChanging(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  KeepControlParent(wParam, lParam);
  handled = FALSE;
  return 0;
}

HRESULT CPropertiesPermissionsDlg::ShowAccess() {
  PropValue value;
  if (HRESULT hr = GetPropertyValue(List(), property_id::access, &value); FAILED(hr)) return hr;
  if (value.vt != VT_I4) return E_FAIL;
  if (editable_)
    for (int id : kAccessButtons) Enable(m_hWnd, id, true);
  switch (AccessOfValue(value.lVal)) {
    case 1: ::CheckRadioButton(m_hWnd, IDC_ACCESS_PUBLIC, IDC_ACCESS_PRIVATE, IDC_ACCESS_PUBLIC); break;
    case 2: ::CheckRadioButton(m_hWnd, IDC_ACCESS_PUBLIC, IDC_ACCESS_PRIVATE, IDC_ACCESS_HIDDEN); break;
    case 0: ::CheckRadioButton(m_hWnd, IDC_ACCESS_PUBLIC, IDC_ACCESS_PRIVATE, IDC_ACCESS_PRIVATE); break;
    default: break;
  }
  return S_OK;
}

HRESULT CPropertiesPermissionsDlg::ShowFolderPermissions() {
  PropValue value;
  if (HRESULT hr = GetPropertyValue(List(), property_id::folder_permissions, &value); FAILED(hr)) return hr;
  if (value.vt != (VT_VECTOR | VT_I4)) return E_FAIL;
  if (editable_)
    for (int id : kPermissionBoxes) Enable(m_hWnd, id, true);
  for (ULONG i = 0; i < 4 && i < value.cal.cElems; ++i)
    ::CheckDlgButton(m_hWnd, kPermissionBoxes[i], BoxStateOfPermission(value.cal.pElems[i]));
  permissions_loaded_ = value.cal.cElems >= 4;
  return S_OK;
}

LRESULT CPropertiesPermissionsDlg::OnPropertyLoad(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (!::IsWindow(m_hWnd)) return 0;
  const int id = static_cast<int>(lParam);
  if (wParam == 1) {
    if (!editable_) return 0;
    if (id == property_id::access)
      for (int control : kAccessButtons) Enable(m_hWnd, control, false);
    if (id == property_id::folder_permissions)
      for (int control : kPermissionBoxes) Enable(m_hWnd, control, false);
    return 0;
  }
  if (wParam != 2) return 0;
  if (id == property_id::access) return ShowAccess();
  if (id == property_id::folder_permissions) return ShowFolderPermissions();
  return E_INVALIDARG;
}

LRESULT CPropertiesPermissionsDlg::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  handled = FALSE;
  if (HIWORD(wParam) != BN_CLICKED) return 0;
  const int id = LOWORD(wParam);
  for (int button : kAccessButtons)
    if (button == id && sheet_) ::SendMessageW(sheet_, WM_PAGE_CHANGED, 1, 0);
  for (int box : kPermissionBoxes)
    if (box == id) {
      ::CheckDlgButton(m_hWnd, id, BoxStateAfterClick(::IsDlgButtonChecked(m_hWnd, id)));
      if (sheet_) ::SendMessageW(sheet_, WM_PAGE_CHANGED, 1, 0);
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
  if (!List()) return E_NOINTERFACE;
  ATL::CComPtr<IAsyncProperty> access, permissions, count;
  if (HRESULT hr = GetProperty(List(), property_id::access, &access); FAILED(hr)) return hr;
  if (HRESULT hr = GetProperty(List(), property_id::folder_permissions, &permissions); FAILED(hr)) return hr;
  if (HRESULT hr = GetProperty(List(), property_id::items_count, &count); FAILED(hr)) return hr;
  if (!access || !count) return E_FAIL;

  PropValue access_value;
  access_value.vt = VT_I4;
  access_value.lVal = AccessValueToWrite(ChosenAccess(), ::IsDlgButtonChecked(m_hWnd, IDC_ACCESS_RECURSIVE) == BST_CHECKED);
  access->SetValue(&access_value);
  // The boxes are written back only where they mean something: shown (folders only) and filled
  // from a loaded value. Otherwise a selection with files, or boxes never loaded, would clear the
  // folders' permissions.
  const bool write_permissions = folder_ && permissions_loaded_ && permissions;
  if (write_permissions) {
    std::vector<LONG> bits;
    for (int id : kPermissionBoxes) bits.push_back(PermissionOfBoxState(::IsDlgButtonChecked(m_hWnd, id)));
    PropValue permissions_value;
    if (HRESULT hr = IntsVector(bits, &permissions_value); FAILED(hr)) return hr;
    permissions->SetValue(&permissions_value);
  }
  PropValue items;
  if (HRESULT hr = count->GetValue(&items); FAILED(hr)) return hr;

  progress_->Start(sheet_);
  std::vector<std::pair<int, IAsyncProperty*>> chosen;
  if (access->IsDirty() == S_OK) chosen.emplace_back(property_id::access, access.p);
  if (write_permissions && permissions->IsDirty() == S_OK) chosen.emplace_back(property_id::folder_permissions, permissions.p);
  if (chosen.empty()) {
    progress_->Stop();
    return S_OK;
  }
  {
    boost::lock_guard<boost::recursive_mutex> guard(notifier_.lock);
    for (const auto& [id, property] : chosen) progress_->SetProgress(static_cast<unsigned>(id), 0, 0);
    ::ResetEvent(apply_done_);
  }
  for (const auto& [id, property] : chosen) property->Apply();
  // The notifications come from the values' workers; the page's thread keeps its windows alive
  // meanwhile.
  while (::MsgWaitForMultipleObjects(1, &apply_done_, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  if (sheet_) ::SendMessageW(sheet_, WM_PAGE_CHANGED, 0, 0);
  return S_OK;
}

bool CPropertiesPermissionsDlg::CancelledByUser() {
  if (!progress_->dialog) return false;
  BOOL cancelled = FALSE;
  return SUCCEEDED(progress_->dialog->HasUserCancelled(&cancelled)) && cancelled;
}

// Outside the handler lock: cancelling waits for the other values' workers, which may be waiting
// for that lock to deliver a notification.
HRESULT CPropertiesPermissionsDlg::CancelApply() {
  if (list_)
    if (HRESULT hr = list_->CancelAll(); FAILED(hr)) return hr;
  boost::lock_guard<boost::recursive_mutex> guard(notifier_.lock);
  if (progress_->dialog) progress_->Stop();
  ::SetEvent(apply_done_);
  return S_OK;
}

STDMETHODIMP CPropertiesPermissionsDlg::OnApplyBegin(int) {
  {
    boost::lock_guard<boost::recursive_mutex> guard(notifier_.lock);
    if (!progress_->dialog) return E_UNEXPECTED;
    if (!CancelledByUser()) return S_OK;
  }
  return CancelApply();
}

STDMETHODIMP CPropertiesPermissionsDlg::OnApplyProgress(int id, unsigned done, unsigned total) {
  {
    boost::lock_guard<boost::recursive_mutex> guard(notifier_.lock);
    if (!progress_->dialog) return E_UNEXPECTED;
    if (!CancelledByUser()) return progress_->SetProgress(static_cast<unsigned>(id), done, total);
  }
  return CancelApply();
}

STDMETHODIMP CPropertiesPermissionsDlg::OnApplyEnd(int id) {
  {
    boost::lock_guard<boost::recursive_mutex> guard(notifier_.lock);
    if (!CancelledByUser()) {
      progress_->Finish(static_cast<unsigned>(id));
      if (progress_->AllFinished()) {
        if (progress_->dialog) progress_->Stop();
        ::SetEvent(apply_done_);
      }
      return S_OK;
    }
  }
  return CancelApply();
}

STDMETHODIMP CPropertiesPermissionsDlg::OnError(int, HRESULT) {
  {
    boost::lock_guard<boost::recursive_mutex> guard(notifier_.lock);
    if (!CancelledByUser()) return S_OK;
  }
  return CancelApply();
}
