// A thin list-view window: columns, image lists, items and their texts, the item count, the first
// selected item and the selection mark, each answering -1 (or null) once the window is gone.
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
  // The image list it had of that kind (LVSIL_SMALL, ...).
  HIMAGELIST SetImageList(HIMAGELIST list, int kind) {
    if (!Alive()) return nullptr;
    return reinterpret_cast<HIMAGELIST>(
        ::SendMessageW(m_hWnd, LVM_SETIMAGELIST, static_cast<WPARAM>(kind), reinterpret_cast<LPARAM>(list)));
  }
  // The new item's index, with its first column's text and its image.
  int InsertItem(int index, LPCWSTR text, int image) {
    if (!Alive()) return -1;
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = index;
    item.pszText = const_cast<LPWSTR>(text);
    item.iImage = image;
    return static_cast<int>(::SendMessageW(m_hWnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  }
  BOOL SetItemText(int index, int subitem, LPCWSTR text) {
    if (!Alive()) return FALSE;
    LVITEMW item{};
    item.iSubItem = subitem;
    item.pszText = const_cast<LPWSTR>(text);
    return static_cast<BOOL>(::SendMessageW(m_hWnd, LVM_SETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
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
