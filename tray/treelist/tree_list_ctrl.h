// The tree list: a subclassed owner-data, owner-drawn list view whose rows are the expanded part
// of a tree of items, with check marks on the top-level rows, sorting, typed cells and tooltips.
#pragma once

#include <boost/thread/recursive_mutex.hpp>
#include <list>
#include <vector>

#include "platform/atl/atlwin.h"
#include "tray/treelist/tree_list_header.h"
#include "tray/treelist/tree_list_item.h"

// Messages of the tree list: rebuild the rows (to the list), and to the parent the check summary
// (0 none, 1 all, 2 some) and a row's selection change (wParam selected, lParam row).
constexpr UINT WM_TREELIST_REFRESH = WM_USER + 1;
constexpr UINT WM_TREELIST_CHECK_SUMMARY = WM_USER + 2;
constexpr UINT WM_TREELIST_ROW_SELECTED = WM_USER + 3;

class CTreeListCtrl : public ATL::CWindowImpl<CTreeListCtrl> {
 public:
  using ItemPtr = CTreeListItemBase::Ptr;

  CTreeListCtrl();
  ~CTreeListCtrl() override;

  BEGIN_MSG_MAP(CTreeListCtrl)
  MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  MESSAGE_HANDLER(WM_SIZE, OnSize)
  MESSAGE_HANDLER(WM_WINDOWPOSCHANGING, OnWindowPosChangingMessage)
  MESSAGE_HANDLER(WM_PAINT, OnPaint)
  MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
  MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
  MESSAGE_HANDLER(WM_NCHITTEST, OnNcHitTest)
  MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
  MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
  MESSAGE_HANDLER(WM_SYSKEYDOWN, OnSysKeyDown)
  MESSAGE_HANDLER(WM_TIMER, OnTimer)
  MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
  MESSAGE_HANDLER(WM_RBUTTONDOWN, OnRButtonDown)
  MESSAGE_HANDLER(WM_MOUSEWHEEL, OnMouseWheel)
  MESSAGE_HANDLER(WM_TREELIST_REFRESH, OnRefresh)
  MESSAGE_HANDLER(WM_TREELIST_HEADER_CHECK, OnHeaderCheck)
  MESSAGE_HANDLER(OCM_DRAWITEM, OnDrawItem)
  MESSAGE_HANDLER(OCM_MEASUREITEM, OnMeasureItem)
  MESSAGE_HANDLER(OCM_NOTIFY, OnReflectedNotify)
  END_MSG_MAP()

  void OnFinalMessage(HWND) override {}
  virtual void OnRowSelected(int row, BOOL selected);

  // Subclasses the list view and its header; FALSE when either fails.
  BOOL SubclassList(HWND list);

  int InsertColumn(int index, LPCWSTR text, int width);
  ItemPtr InsertItem(const ItemPtr& before, const ItemPtr& item);
  ItemPtr InsertChildItem(const ItemPtr& parent, const ItemPtr& before, const ItemPtr& item);
  BOOL RemoveItem(const ItemPtr& item);
  HRESULT GetItems(const ItemPtr& parent, std::vector<ItemPtr>& items);
  ItemPtr GetItemAt(int row);
  int GetItemIndex(const ItemPtr& item);
  ItemPtr GetFocusedItem();
  int GetFocusedRow();
  void SetFocusedRow(int row);
  HRESULT GetVisibleRows(int* first_row, std::list<ItemPtr>& items);
  void Refresh();

  void GetCheckedItems(std::list<ItemPtr>& items);
  void SetAllChecked(BOOL checked);
  void SetItemChecked(const ItemPtr& item, BOOL checked);
  void CheckRange(const ItemPtr& from, const ItemPtr& to);
  // The check summary: 0 none, 1 all, 2 some.
  int UpdateHeaderCheck();
  void SetHideFiltered(BOOL hide);
  BOOL IsHideFiltered();
  void SetEmptyText(LPCWSTR text);
  void SortByColumn(int column, BOOL ascending);
  HRESULT ClickRow(const ItemPtr& item, int row, BOOL force_toggle);
  void OnWindowPosChanging(WINDOWPOS* position);

  CTreeListHeaderCtrl header;
  boost::shared_ptr<CTreeListItemRoot> root;
  std::vector<ItemPtr> rows;
  HCURSOR cursor = nullptr;
  int check_boxes_shown = 0;
  boost::recursive_mutex lock;
  ATL::CStringW tooltip_text;
  ATL::CStringW empty_text;
  int last_width = -1;
  int focused_row = -1;
  boost::weak_ptr<CTreeListItemBase> anchor_item;
  int anchor_row = -1;
  int sort_column = -1;
  int sort_ascending = 1;
  int hide_filtered = 0;

 private:
  bool Alive() const { return m_hWnd && ::IsWindow(m_hWnd); }
  ItemPtr RowItem(int row);
  // The item, row and column under a client point; null item outside the rows.
  ItemPtr HitTest(POINT point, int* row, int* column);
  RECT SubItemRect(int row, int column, int code);
  bool Shown(const ItemPtr& item);
  void NotifyParent(UINT message, WPARAM wParam, LPARAM lParam);
  void PaintEmpty(HDC dc);
  void AutoSizeColumn(int column);

  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnWindowPosChangingMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNcHitTest(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnKeyDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSysKeyDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnRButtonDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseWheel(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnRefresh(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnHeaderCheck(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDrawItem(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMeasureItem(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnReflectedNotify(UINT, WPARAM, LPARAM, BOOL&);
};
