// The header of the tree list's list view, drawn by itself: themed or classic items, a check box
// in chosen columns, sort arrows, a fixed height, and columns sized as shares of the free width.
#pragma once

#include <vector>

#include "platform/atl/atlwin.h"
#include "platform/windows.h"

// Sent to the list when a column's header check box is clicked; wParam is the column.
constexpr UINT WM_TREELIST_HEADER_CHECK = WM_USER + 100;

class CTreeListHeaderCtrl : public ATL::CWindowImpl<CTreeListHeaderCtrl> {
 public:
  struct Column {
    int header_check_box = 0;
    int check_state = 0;  // 0 unchecked, 1 checked, 2 mixed
    int percent = 0;      // 0 for a fixed column
    double width = 0;
  };

  BEGIN_MSG_MAP(CTreeListHeaderCtrl)
  MESSAGE_HANDLER(WM_PAINT, OnPaint)
  MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
  MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
  MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
  MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
  MESSAGE_HANDLER(HDM_INSERTITEMW, OnInsertItem)
  MESSAGE_HANDLER(HDM_DELETEITEM, OnDeleteItem)
  MESSAGE_HANDLER(HDM_LAYOUT, OnLayout)
  MESSAGE_HANDLER(OCM_NOTIFY, OnReflectedNotify)
  END_MSG_MAP()

  void OnFinalMessage(HWND) override {}

  // Lays the percentage columns out for the new width; the total width of all columns.
  int ResizeColumns(int new_width, int old_width);
  // The list's reactions to its size, shared by the lists that use this header. A new client
  // width (plus the vertical scroll bar's): when wider than the last one, the columns are spread
  // again from it (-1: from scratch) with the list's redrawing off, then the list is repainted;
  // answers the width to remember. A window width about to replace the current one: when
  // narrower, or while the list scrolls sideways, the columns are spread again; with the
  // sideways bar a known last width becomes the new width less four borders.
  int SpreadForClientWidth(int client_width, int last_width);
  void SpreadForWindowWidth(int new_width, int current_width, int& last_width);
  void DrawItem(HDC dc, const RECT& rect, const HDITEMW& item, int state, int check_box, int check_state);
  void DrawItemBackground(HDC dc, const RECT& rect, int state);
  void DrawSortArrow(HDC dc, const RECT& rect, BOOL up);

  std::vector<Column> columns;
  int pressed_item = -1;
  int hot_item = -1;

 private:
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonUp(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnInsertItem(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDeleteItem(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLayout(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnReflectedNotify(UINT, WPARAM, LPARAM, BOOL&);
  int ItemAt(POINT point, RECT* rect);
};
