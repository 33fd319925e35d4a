// The Sharing page: the folder's name and share state, the list of accounts with their permission,
// sharing with a trimmed address, the permission menu, and removing an account after a Yes.
#include "shellext/propsheets/share_folder_page.h"

#include <string>

#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/controls/listview.h"
#include "platform/ui/menus/menus.h"
#include "shellext/propsheets/item_page_support.h"
#include "shellext/propsheets/item_pages_logic.h"
#include "utils/product_text/product_text_macros.h"

using namespace item_pages;

namespace {

// Owns one string of task memory that a getter writes through &p. Use a new object for each call,
// as a second write would lose the first string, and do not copy it, as both copies would free the
// same memory.
struct TaskText {
  LPWSTR p = nullptr;
  ~TaskText() { CoTaskMemFree(p); }
  std::wstring str() const { return p ? p : L""; }
};

void ExpandControlText(HWND dialog, int id) {
  ::SetDlgItemTextW(dialog, id, ExpandAppStringMacros(ControlText(dialog, id)).c_str());
}

}  // namespace

// Key messages reach only the focused list, so the four keys the page acts on are sent up to its
// OnKeyDown. The send is synchronous: a menu or question opened there is finished before the list
// handles the key itself, which handled = FALSE still lets it do.
LRESULT CShareUserList::OnKeyDown(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  if (wParam == VK_RETURN || wParam == VK_SPACE || wParam == VK_DELETE || wParam == VK_APPS)
    ::SendMessageW(GetParent(), message, wParam, lParam);
  handled = FALSE;
  return 0;
}

CPropertiesShareFolderDlg::CPropertiesShareFolderDlg() {
  RegisterItemPageResources();
  m_dwTitleID = item_sheet::TitleStringOf(item_sheet::sharing);
  m_nBackgroundMode = 1;
}

// users_ is a plain pointer that owns one reference, taken in FillUsers.
CPropertiesShareFolderDlg::~CPropertiesShareFolderDlg() {
  if (users_) users_->Release();
}

// Has to run before the dialog is initialised: OnInitDialog ends with E_UNEXPECTED without both
// the folder and the items.
void CPropertiesShareFolderDlg::SetContext(const item_sheet::page_context& context) {
  PageBase::SetContext(context);
  folder_ = static_cast<IUnknown*>(context.folder);
  items_ = context.items;
}

LRESULT CPropertiesShareFolderDlg::OnInitDialogMessage(UINT, WPARAM, LPARAM, BOOL&) {
  return static_cast<LRESULT>(OnInitDialog());
}

HRESULT CPropertiesShareFolderDlg::OnInitDialog() {
  ExpandControlText(m_hWnd, IDC_SHARE_TITLE);
  ExpandControlText(m_hWnd, IDC_SHARE_HINT);
  // Subclassing is what brings the list's keys to CShareUserList, and it sets the m_hWnd that the
  // later list calls use.
  if (user_list_.SubclassWindow(GetDlgItem(IDC_SHARE_USERS))) {
    user_list_.InsertColumn(0, L"User email", LVCFMT_LEFT, ScaledWidth(250));
    user_list_.InsertColumn(1, L"Permissions", LVCFMT_LEFT, ScaledWidth(100));
  }
  ::SendMessageW(GetDlgItem(IDC_SHARE_USERS), LVM_SETEXTENDEDLISTVIEWSTYLE, static_cast<WPARAM>(-1),
                 LVS_EX_FULLROWSELECT);
  const HICON big = CopySheetIcons(m_hWndSheet, m_hWnd);
  ::SendMessageW(GetDlgItem(IDC_SHARE_ICON), STM_SETICON, reinterpret_cast<WPARAM>(big), 0);

  if (!folder_ || !items_) return E_UNEXPECTED;
  UINT count = 0;
  if (HRESULT hr = items_->GetCount(&count); FAILED(hr)) return hr;
  if (count == 0) return E_FAIL;
  // From here a failure is only noted, so that a missing name does not keep the share state or the
  // accounts from being shown.
  bool failed = false;
  ATL::CComPtr<INSEItem> item;
  TaskText name;
  if (SUCCEEDED(items_->GetAt(0, IID_INSEItem, reinterpret_cast<void**>(&item))) && item &&
      SUCCEEDED(item->GetDisplayName(&name.p)))
    ::SetDlgItemTextW(m_hWnd, IDC_SHARE_FOLDER_NAME, name.str().c_str());
  else
    failed = true;
  if (FAILED(UpdateShareState())) failed = true;
  if (FAILED(FillUsers(TRUE))) failed = true;
  return failed ? E_FAIL : S_OK;
}

// The page works on the first selected item only. The caller owns the returned reference.
HRESULT CPropertiesShareFolderDlg::Shareable(INSEShareable** shareable) {
  *shareable = nullptr;
  if (!items_) return E_UNEXPECTED;
  return items_->GetAt(0, IID_INSEShareable, reinterpret_cast<void**>(shareable));
}

HRESULT CPropertiesShareFolderDlg::UpdateShareState() {
  ATL::CComPtr<INSEShareable> shareable;
  if (HRESULT hr = Shareable(&shareable); FAILED(hr)) return hr;
  BOOL shared = FALSE;
  if (HRESULT hr = shareable->IsShared(&shared); FAILED(hr)) return hr;
  ::SetDlgItemTextW(m_hWnd, IDC_SHARE_STATE, Text(shared ? IDS_SHARED : IDS_NOT_SHARED).c_str());
  return S_OK;
}

// Reloads the rows and users_ together. A failure before the rows are deleted leaves the old list
// in place; a later one can leave it empty or partly filled. Only the first load passes TRUE for
// refresh; the reloads after a change pass FALSE.
HRESULT CPropertiesShareFolderDlg::FillUsers(BOOL refresh) {
  ATL::CComPtr<INSEShareable> shareable;
  if (HRESULT hr = Shareable(&shareable); FAILED(hr)) return hr;
  BOOL shared = FALSE;
  if (HRESULT hr = shareable->IsShared(&shared); FAILED(hr)) return hr;
  // Read before the rows go, since deleting them loses the selection.
  const int selected = user_list_.GetSelectedItem();
  ::SendMessageW(user_list_.m_hWnd, LVM_DELETEALLITEMS, 0, 0);
  // Released and set to null before the new request, so that a failed one leaves no stale pointer
  // for Entry to use or the destructor to release again.
  if (users_) users_->Release();
  users_ = nullptr;
  if (HRESULT hr = shareable->GetShareWithItems(refresh, &users_); FAILED(hr)) return hr;
  if (!users_) return E_FAIL;
  UINT count = 0;
  if (HRESULT hr = users_->GetCount(&count); FAILED(hr)) return hr;
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<INSEShareWith> user;
    if (HRESULT hr = users_->GetAt(i, IID_INSEShareWith, reinterpret_cast<void**>(&user)); FAILED(hr)) return hr;
    if (!user) return E_FAIL;
    TaskText name;
    int mode = 0;
    if (HRESULT hr = user->GetUserName(&name.p); FAILED(hr)) return hr;
    if (HRESULT hr = user->GetShareMode(&mode); FAILED(hr)) return hr;
    // Rows are added in the order of users_, and Entry takes a row number as an index into users_.
    // Sorting the list would make the menu and Delete act on another account.
    LVITEMW row{};
    row.mask = LVIF_TEXT;
    row.iItem = static_cast<int>(i);
    row.pszText = name.p ? name.p : const_cast<LPWSTR>(L"");
    const int at = static_cast<int>(::SendMessageW(user_list_.m_hWnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row)));
    LVITEMW param{};
    param.mask = LVIF_PARAM;
    param.iItem = at;
    param.lParam = static_cast<LPARAM>(i);
    ::SendMessageW(user_list_.m_hWnd, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&param));
    user_list_.SetItemText(at, 1, ShareModeText(mode));
  }
  // The old row number is fitted to the new row count; a negative answer sets no mark.
  const int next = SelectionAfterReload(selected, user_list_.GetItemCount());
  if (next >= 0) user_list_.SetSelectionMark(next);
  return S_OK;
}

// The address box is cleared only once sharing succeeded, so a refused address stays there to be
// corrected. The list is then reloaded and searched for the new account, because its position is
// not known beforehand.
HRESULT CPropertiesShareFolderDlg::OnAddUser() {
  const std::wstring address = TrimBlanks(ControlText(m_hWnd, IDC_SHARE_ADDRESS));
  ATL::CComPtr<INSEShareable> shareable;
  if (HRESULT hr = Shareable(&shareable); FAILED(hr)) return hr;
  if (HRESULT hr = shareable->Share(address.c_str()); FAILED(hr)) return hr;
  ::SetDlgItemTextW(m_hWnd, IDC_SHARE_ADDRESS, L"");
  FillUsers(FALSE);
  // Without a list there is no row to mark, but the sharing itself is done, hence S_OK.
  if (!users_) return S_OK;
  UINT count = 0;
  if (HRESULT hr = users_->GetCount(&count); FAILED(hr)) return hr;
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<INSEShareWith> user;
    if (HRESULT hr = users_->GetAt(i, IID_INSEShareWith, reinterpret_cast<void**>(&user)); FAILED(hr)) return hr;
    TaskText name;
    if (HRESULT hr = user->GetUserName(&name.p); FAILED(hr)) return hr;
    if (SameAddress(name.str(), address)) {
      user_list_.SetSelectionMark(static_cast<int>(i));
      ::SetFocus(user_list_.m_hWnd);
    }
  }
  return S_OK;
}

// The handle is tested first because GetFocus can return null, which would equal the handle of a
// list that was never attached.
bool CPropertiesShareFolderDlg::ListHasFocus() const {
  return user_list_.m_hWnd && ::GetFocus() == user_list_.m_hWnd;
}

HRESULT CPropertiesShareFolderDlg::Entry(int index, INSEShareWith** user) {
  *user = nullptr;
  if (!users_) return E_UNEXPECTED;
  // Checked before the cast, which would turn -1 into 4294967295.
  if (index < 0) return E_INVALIDARG;
  return users_->GetAt(static_cast<UINT>(index), IID_INSEShareWith, reinterpret_cast<void**>(user));
}

// Shows the permission menu for a row and carries out the choice before returning. point is in
// screen coordinates; null, as from the keyboard, places the menu by the row's permission cell.
HRESULT CPropertiesShareFolderDlg::ShowUserMenu(int index, const POINT* point) {
  if (!ListHasFocus()) return E_UNEXPECTED;
  if (index < 0) return E_INVALIDARG;
  ATL::CComPtr<INSEShareWith> user;
  if (HRESULT hr = Entry(index, &user); FAILED(hr)) return hr;
  int mode = 0;
  if (HRESULT hr = user->GetShareMode(&mode); FAILED(hr)) return hr;
  HMENU menu = ::LoadMenuW(ItemPagesModule(), MAKEINTRESOURCEW(IDR_SHARE_USER_MENU));
  if (!menu) return HRESULT_FROM_WIN32(::GetLastError());
  HMENU popup = ::GetSubMenu(menu, 0);
  // Puts the radio mark on the current permission: mode 1 marks the edit command, any other mode
  // the view command.
  MENUITEMINFOW check{};
  check.cbSize = sizeof check;
  check.fMask = MIIM_FTYPE | MIIM_STATE;
  check.fType = MFT_RADIOCHECK;
  check.fState = MFS_CHECKED;
  ::SetMenuItemInfoW(popup, mode == 1 ? ID_SHARE_EDIT : ID_SHARE_VIEW, FALSE, &check);
  POINT at{};
  if (point) {
    at = *point;
  } else {
    // LVM_GETSUBITEMRECT reads its input from the rectangle it fills: top is the column, here 1
    // for Permissions, and left the part wanted. The menu then opens at the cell's lower left
    // corner.
    RECT cell{};
    cell.top = 1;
    cell.left = LVIR_BOUNDS;
    ::SendMessageW(user_list_.m_hWnd, LVM_GETSUBITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&cell));
    at = POINT{cell.left, cell.bottom};
    ::ClientToScreen(user_list_.m_hWnd, &at);
  }
  TPMPARAMS params{};
  params.cbSize = sizeof params;
  // TPM_RETURNCMD gives the command as the result instead of posting WM_COMMAND. A dismissed menu
  // gives 0, which matches no branch and changes nothing.
  const UINT chosen = static_cast<UINT>(::TrackPopupMenuEx(popup, TPM_RETURNCMD, at.x, at.y, m_hWnd, &params));
  HRESULT result = S_OK;
  if (chosen == ID_SHARE_VIEW || chosen == ID_SHARE_EDIT) {
    result = user->SetShareMode(chosen == ID_SHARE_EDIT ? 1 : 0);
    if (SUCCEEDED(result)) FillUsers(FALSE);
  } else if (chosen == ID_SHARE_REMOVE) {
    RemoveUser(user);
    FillUsers(FALSE);
  }
  ::DestroyMenu(menu);
  return FAILED(result) ? result : S_OK;
}

// S_OK does not mean that the user was removed, as a No gives it too; callers reload the list
// either way.
HRESULT CPropertiesShareFolderDlg::RemoveUser(INSEShareWith* user) {
  ATL::CComPtr<INSEShareable> shareable;
  if (HRESULT hr = Shareable(&shareable); FAILED(hr)) return hr;
  // Only an explicit Yes removes: a box that could not be shown or was closed keeps the user.
  if (ShowShellMessageBox(m_hWnd, Text(IDS_REMOVE_USER).c_str(), GetNamespaceDisplayName().c_str(), MB_YESNO) == IDYES)
    shareable->DeleteShareWith(user);
  return S_OK;
}

LRESULT CPropertiesShareFolderDlg::OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // -1 stands for no list or no selected row, and both key branches test for it.
  const int selected = user_list_.m_hWnd ? user_list_.GetSelectedItem() : -1;
  if (wParam == VK_RETURN || wParam == VK_SPACE || wParam == VK_APPS) {
    if (!user_list_.m_hWnd || !::IsWindow(user_list_.m_hWnd) || selected < 0) return E_UNEXPECTED;
    return ShowUserMenu(selected, nullptr);
  }
  // Delete asks for the list's focus here; for the menu keys ShowUserMenu makes that test itself.
  if (wParam == VK_DELETE && ListHasFocus() && selected >= 0) {
    ATL::CComPtr<INSEShareWith> user;
    if (HRESULT hr = Entry(selected, &user); FAILED(hr)) return hr;
    RemoveUser(user);
    // Reloaded as the menu's Remove does, so that a removed user does not stay listed.
    FillUsers(FALSE);
  }
  return 0;
}

LRESULT CPropertiesShareFolderDlg::OnRightClick(int, LPNMHDR header, BOOL&) {
  const auto* click = reinterpret_cast<const NMITEMACTIVATE*>(header);
  // A click beside the rows has the item -1 and opens no menu.
  if (click->iItem < 0) return 0;
  // ptAction is relative to the list, while ShowUserMenu expects screen coordinates.
  POINT at = click->ptAction;
  ::ClientToScreen(user_list_.m_hWnd, &at);
  ShowUserMenu(click->iItem, &at);
  return 0;
}

LRESULT CPropertiesShareFolderDlg::OnAddClicked(WORD, WORD, HWND, BOOL&) { return static_cast<LRESULT>(OnAddUser()); }
