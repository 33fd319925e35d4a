// A thin list-view window: columns, the item count, the first selected item and the selection
// mark, each answering -1 once the window is gone.
#pragma once

#include "platform/atl/atlwin.h"
#include "platform/windows.h"

class CListViewImpl : public ATL::CWindowImpl<CListViewImpl> {
 public:
  DECLARE_WND_SUPERCLASS(nullptr, WC_LISTVIEWW)

  BEGIN_MSG_MAP(CListViewImpl)
  END_MSG_MAP()

  void OnFinalMessage(HWND) override {}

  // The new column's index; its subitem is its index.
  int InsertColumn(int index, LPCWSTR text, int format, int width) {
    if (!Alive()) return -1;
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = format;
    column.cx = width;
    column.pszText = const_cast<LPWSTR>(text);
    column.iSubItem = index;
    return static_cast<int>(::SendMessageW(m_hWnd, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column)));
  }
  int GetItemCount() {
    if (!Alive()) return -1;
    return static_cast<int>(::SendMessageW(m_hWnd, LVM_GETITEMCOUNT, 0, 0));
  }
  // The first selected item, -1 when none.
  int GetSelectedItem() {
    if (!Alive()) return -1;
    return static_cast<int>(::SendMessageW(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_SELECTED, 0)));
  }
  // Moves the mark to the item and selects and focuses it; the previous mark.
  int SetSelectionMark(int item) {
    if (!Alive()) return -1;
    const int previous = static_cast<int>(::SendMessageW(m_hWnd, LVM_GETSELECTIONMARK, 0, 0));
    ::SendMessageW(m_hWnd, LVM_SETSELECTIONMARK, 0, item);
    LVITEMW state{};
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&state));
    return previous;
  }

 private:
  bool Alive() const { return m_hWnd && ::IsWindow(m_hWnd); }
};
