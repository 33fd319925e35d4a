// The custom filter manager: one wildcard expression per row of an editable list, a last
// placeholder row that turns into a new expression when typed into, and the list handed back
// joined with ";" however the dialog is closed.
#include "syncmanager/wizard/task_wizard/filter_pages.h"

namespace {

// Edits a semicolon-separated string of expressions as rows of a list control. FillList splits
// m_strExpressions into rows when the dialog opens, the label-edit and key handlers change the
// rows, and CollectList joins them back just before the dialog ends; in between, the control alone
// holds the current state. Item data, not text, tells the rows apart: 0 for an expression,
// k_placeholder_data for the placeholder.
constexpr wchar_t k_placeholder[] = L"<New filter>";
constexpr LPARAM k_placeholder_data = 1;

}  // namespace

int CDialogCustomFilterManager::AddRow(int index, const std::wstring& text, LPARAM data) {
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_PARAM;
  item.iItem = index;
  item.pszText = const_cast<LPWSTR>(text.c_str());
  item.lParam = data;
  return static_cast<int>(m_list.SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

LPARAM CDialogCustomFilterManager::RowData(int index) {
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = index;
  // The -1 for an unreadable row differs from both item data values in use, so callers do not take
  // such a row for the placeholder.
  if (!m_list.SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return -1;
  return item.lParam;
}

void CDialogCustomFilterManager::FillList() {
  m_list.SendMessage(LVM_DELETEALLITEMS, 0, 0);
  int row = 0;
  // Without this test an empty string would still give one empty expression row.
  if (!m_strExpressions.empty()) {
    std::size_t start = 0;
    while (true) {
      // For "*.txt;*.doc" the first search gives end 5, so row 0 is "*.txt" and start becomes 6;
      // the second finds nothing and row 1 takes the rest.
      const std::size_t end = m_strExpressions.find(L';', start);
      AddRow(row++, m_strExpressions.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start), 0);
      if (end == std::wstring::npos) break;
      start = end + 1;
    }
  }
  AddRow(row, k_placeholder, k_placeholder_data);
}

void CDialogCustomFilterManager::CollectList() {
  std::wstring collected;
  const int count = m_list.GetItemCount();
  for (int i = 0; i < count; ++i) {
    if (RowData(i) == k_placeholder_data) continue;
    wchar_t text[k_max_expression + 1] = {};
    LVITEMW item{};
    item.iSubItem = 0;
    item.pszText = text;
    item.cchTextMax = k_max_expression + 1;
    m_list.SendMessage(LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    if (!collected.empty()) collected += L";";
    collected += text;
  }
  m_strExpressions = collected;
}

LRESULT CDialogCustomFilterManager::OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  Base::OnInitDialog(message, wParam, lParam, handled);
  CenterWindow(::GetWindow(m_hWnd, GW_OWNER));
  ::PostMessageW(m_hWnd, Common::UI::WM_UI_BRING_TO_FRONT, 0, 0);
  m_list.SubclassWindow(GetDlgItem(task_wizard::IDC_FILTER_LIST));
  RECT client{};
  m_list.GetClientRect(&client);
  // Leaving out the scroll bar's width keeps the column inside the view once a vertical scroll bar
  // appears.
  m_list.InsertColumn(0, L"Filter", LVCFMT_LEFT, client.right - client.left - ::GetSystemMetrics(SM_CXVSCROLL));
  FillList();
  handled = TRUE;
  return TRUE;
}

LRESULT CDialogCustomFilterManager::OnOk(WORD, WORD, HWND, BOOL&) {
  // Enter in the list edits the marked row; the dialog stays.
  if (::GetFocus() == m_list.m_hWnd) {
    const int mark = static_cast<int>(m_list.SendMessage(LVM_GETSELECTIONMARK, 0, 0));
    if (mark >= 0) m_list.SendMessage(LVM_EDITLABELW, static_cast<WPARAM>(mark), 0);
  }
  return 0;
}

LRESULT CDialogCustomFilterManager::OnClose(WORD, WORD, HWND, BOOL&) {
  // Every way out keeps the edits.
  CollectList();
  EndDialog(1);
  return 0;
}

LRESULT CDialogCustomFilterManager::OnDoubleClick(int, LPNMHDR header, BOOL&) {
  const auto* activate = reinterpret_cast<const NMITEMACTIVATE*>(header);
  if (activate->iItem >= 0) m_list.SendMessage(LVM_EDITLABELW, static_cast<WPARAM>(activate->iItem), 0);
  return 0;
}

LRESULT CDialogCustomFilterManager::OnBeginLabelEdit(int, LPNMHDR header, BOOL&) {
  const auto* info = reinterpret_cast<const NMLVDISPINFOW*>(header);
  if (info->item.iItem < 0) return TRUE;
  // The edit control already exists when this notification arrives, so the placeholder's text can
  // be emptied before the user types. FALSE then lets the edit go ahead.
  if (RowData(info->item.iItem) == k_placeholder_data) {
    HWND edit = reinterpret_cast<HWND>(m_list.SendMessage(LVM_GETEDITCONTROL, 0, 0));
    if (edit) ::SetWindowTextW(edit, L"");
  }
  return FALSE;
}

LRESULT CDialogCustomFilterManager::OnEndLabelEdit(int, LPNMHDR header, BOOL&) {
  const auto* info = reinterpret_cast<const NMLVDISPINFOW*>(header);
  // Null text means the edit was cancelled, so a placeholder stays a placeholder.
  if (!info->item.pszText || info->item.iItem < 0) return FALSE;
  const int row = info->item.iItem;
  m_list.SetItemText(row, 0, info->item.pszText);
  // The row typed into becomes an expression and a new placeholder follows it. With two
  // expressions the placeholder is row 2; after the edit row 2 has data 0 and row 3 is the
  // placeholder.
  if (RowData(row) == k_placeholder_data) {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    item.lParam = 0;
    m_list.SendMessage(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    AddRow(m_list.GetItemCount(), k_placeholder, k_placeholder_data);
  }
  // The text is already set: the list must not set it again.
  return FALSE;
}

LRESULT CDialogCustomFilterManager::OnListKeyDown(int, LPNMHDR header, BOOL&) {
  const auto* key = reinterpret_cast<const NMLVKEYDOWN*>(header);
  if (key->wVKey != VK_DELETE) return 0;
  const int selected = m_list.GetSelectedItem();
  // The placeholder cannot be deleted, otherwise no row would be left for adding an expression.
  if (selected < 0 || RowData(selected) == k_placeholder_data) return 0;
  m_list.SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(selected), 0);
  const int count = m_list.GetItemCount();
  if (count <= 0) return 0;
  // The next row has moved up to the deleted row's index, so the mark stays there, and OnOk starts
  // its edit from this mark.
  m_list.SetSelectionMark(selected < count ? selected : count - 1);
  return 0;
}
