// The tree list's header: column records that follow the header's items, proportional widths,
// the check-box click, hot and pressed items and the painting through a memory bitmap.
#include "tray/treelist/tree_list_header.h"

#include "platform/ui/theme/theme_parts.h"
#include "shellutils/shellutils.h"
#include "tray/treelist/tree_list_drawing.h"

namespace {

using tree_list_drawing::Contains;

// Takes a system colour index, not a COLORREF, and looks it up on each call, so changed system
// colours show at the next paint.
void Line(HDC dc, int x1, int y1, int x2, int y2, int colour_index) {
  tree_list_drawing::Line(dc, x1, y1, x2, y2, ::GetSysColor(colour_index));
}

// Picks the arrow layout in DrawItem. The limit, version above 8, has to match the version < 9
// test in DrawSortArrow: if they differed, DrawItem could reserve no room for an arrow that is
// then drawn as the classic triangle.
bool NewThemedArrows() {
  long version = 0;
  return ::IsAppThemed() && SUCCEEDED(ShellUtils::GetWindowsVersion(&version)) && version > 8;
}

}  // namespace

// Works in two passes: the first adds up the widths that are not shares, the second sizes the
// percentage columns and sets them through the list. An old_width of -1 computes each share from
// scratch; any other value only hands out the difference between the two widths, so widths the
// user has dragged are kept as the base.
int CTreeListHeaderCtrl::ResizeColumns(int new_width, int old_width) {
  const int count = static_cast<int>(::SendMessageW(m_hWnd, HDM_GETITEMCOUNT, 0, 0));
  int fixed = 0;
  for (int i = 0; i < count; ++i) {
    // An item without a record counts as fixed, so its width is still taken off the free room.
    if (i < static_cast<int>(columns.size()) && columns[i].percent != 0) continue;
    HDITEMW item{};
    item.mask = HDI_WIDTH;
    ::SendMessageW(m_hWnd, HDM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    fixed += item.cxy;
  }
  int total = fixed;
  HWND list = ::GetParent(m_hWnd);
  for (int i = 0; i < count && i < static_cast<int>(columns.size()); ++i) {
    Column& column = columns[i];
    if (column.percent == 0) continue;
    // From scratch, room for a vertical scroll bar is always left out. With a new width of 600,
    // 200 fixed and a bar of 17, a 50 percent column gets 383 * 50 / 100 = 191.
    if (old_width == -1)
      column.width = ((new_width - fixed - ::GetSystemMetrics(SM_CXVSCROLL)) * column.percent) / 100;
    else
      column.width += column.percent / 100.0 * (new_width - old_width);
    // Only the width sent to the list is truncated; the record keeps its fraction. A 25 percent
    // column in a window growing one pixel at a time gains 0.25 each time and so moves one pixel
    // every four steps, where a whole-number record would never move.
    const int truncated = static_cast<int>(column.width);
    ::SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i), MAKELPARAM(static_cast<WORD>(truncated), 0));
    total += truncated;
  }
  return total;
}

// The scroll bar's width is added back so that the bar's coming or going does not look like a
// resize: a client of 600 without the bar and one of 583 with a bar of 17 both give 600.
int CTreeListHeaderCtrl::SpreadForClientWidth(int client_width, int last_width) {
  HWND list = ::GetParent(m_hWnd);
  int width = client_width;
  if (::GetWindowLongW(list, GWL_STYLE) & WS_VSCROLL) width += ::GetSystemMetrics(SM_CXVSCROLL);
  // A last width of -1 is below any real width, so the first call always lays the columns out. A
  // narrower width changes no column here but is still returned as the one to remember.
  if (last_width < width) {
    ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    ResizeColumns(width, last_width);
    ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(list, nullptr, FALSE);
  }
  return width;
}

void CTreeListHeaderCtrl::SpreadForWindowWidth(int new_width, int current_width, int& last_width) {
  HWND list = ::GetParent(m_hWnd);
  const bool horizontal_bar = (::GetWindowLongW(list, GWL_STYLE) & WS_HSCROLL) != 0;
  // Growing without a sideways bar is left alone here; SpreadForClientWidth handles it when it is
  // given the larger client width.
  if (new_width >= current_width && !horizontal_bar) return;
  ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  ResizeColumns(new_width, current_width);
  ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  // A last width of -1 stays as it is, so the next spread still starts from scratch. With
  // one-pixel borders, a new width of 600 is remembered as 596.
  if (horizontal_bar && last_width != -1) last_width = new_width - 4 * ::GetSystemMetrics(SM_CXBORDER);
}

// Finds the item whose rectangle holds a point in the header's client coordinates, or -1. The
// rectangle is written only on a hit, so callers must not read it after -1.
int CTreeListHeaderCtrl::ItemAt(POINT point, RECT* rect) {
  const int count = static_cast<int>(::SendMessageW(m_hWnd, HDM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    RECT r{};
    ::SendMessageW(m_hWnd, HDM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    if (Contains(r, point)) {
      if (rect) *rect = r;
      return i;
    }
  }
  return -1;
}

// The default handler runs first, so the hot and pressed marks are set after the control has done
// its own work on the move.
LRESULT CTreeListHeaderCtrl::OnMouseMove(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  const LRESULT result = DefWindowProc(message, wParam, lParam);
  const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  const int item = ItemAt(point, nullptr);
  // With the left button down the item under the pointer becomes the pressed one, so the pressed
  // look follows the pointer from item to item; otherwise it becomes the hot one.
  if (item >= 0) {
    (wParam & MK_LBUTTON ? pressed_item : hot_item) = item;
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
  } else if (hot_item != -1 || pressed_item != -1) {
    // Off the items both marks go, and the repaint happens only if one of them was set, so moves
    // over the empty part cost no painting.
    hot_item = pressed_item = -1;
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
  }
  return result;
}

LRESULT CTreeListHeaderCtrl::OnLButtonDown(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  RECT r{};
  const int item = ItemAt(point, &r);
  if (item >= 0) {
    const int height = r.bottom - r.top;
    // Must stay equal to the box DrawItem paints, or clicks miss the visible check box. In an item
    // 23 high it covers x 5 to 21 from the item's left edge and y 3 to 19.
    const RECT box{r.left + 5, (height - 16) / 2, r.left + 21, (height - 16) / 2 + 16};
    if (item < static_cast<int>(columns.size()) && columns[item].header_check_box && Contains(box, point)) {
      ::SendMessageW(::GetParent(m_hWnd), WM_TREELIST_HEADER_CHECK, static_cast<WPARAM>(item), 0);
      // The default handler is skipped, so a click on the check box does not also start a press or
      // a drag in the control.
      return -1;
    }
    pressed_item = item;
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
  } else if (pressed_item != -1) {
    pressed_item = -1;
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
  }
  return DefWindowProc(message, wParam, lParam);
}

// Ends the pressed look wherever the button is released, after the control has handled the
// release.
LRESULT CTreeListHeaderCtrl::OnLButtonUp(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  const LRESULT result = DefWindowProc(message, wParam, lParam);
  if (pressed_item != -1) {
    pressed_item = -1;
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
  }
  return result;
}

LRESULT CTreeListHeaderCtrl::OnMouseLeave(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  const LRESULT result = DefWindowProc(message, wParam, lParam);
  hot_item = pressed_item = -1;
  ::InvalidateRect(m_hWnd, nullptr, FALSE);
  return result;
}

// Keeps one record per header item, in index order. The control inserts first because its answer
// is the real index; a failure (-1) leaves the records untouched.
LRESULT CTreeListHeaderCtrl::OnInsertItem(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  const LRESULT index = DefWindowProc(message, wParam, lParam);
  const auto* item = reinterpret_cast<const HDITEMW*>(lParam);
  // An index equal to the record count appends; a larger one would give an invalid insert
  // position.
  if (index >= 0 && index <= static_cast<LRESULT>(columns.size())) {
    Column column;
    // A negative width marks a share: -30 stores 30 percent, and the pixel width stays 0 until
    // ResizeColumns sets it. Other columns keep percent 0 and count as fixed.
    if (item && (item->mask & HDI_WIDTH) && item->cxy < 0) column.percent = -item->cxy;
    columns.insert(columns.begin() + index, column);
  }
  return index;
}

// The record goes only once the control confirms the deletion, so later records move down together
// with their items.
LRESULT CTreeListHeaderCtrl::OnDeleteItem(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  const LRESULT deleted = DefWindowProc(message, wParam, lParam);
  if (deleted && wParam < columns.size()) columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(wParam));
  return deleted;
}

LRESULT CTreeListHeaderCtrl::OnLayout(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  const LRESULT result = DefWindowProc(message, wParam, lParam);
  auto* layout = reinterpret_cast<HDLAYOUT*>(lParam);
  // The header's height and the top of the area left for the list are set to the same 23, so the
  // rows start right under the header with no gap or overlap.
  if (layout && layout->pwpos) layout->pwpos->cy = 23;
  if (layout && layout->prc) layout->prc->top = 23;
  return result;
}

LRESULT CTreeListHeaderCtrl::OnReflectedNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  const auto* notify = reinterpret_cast<const NMHEADERW*>(lParam);
  // Set before the checks so that the notification always goes on to its usual handling; this
  // method only looks at it.
  handled = FALSE;
  // The code is tested before iItem is read, because other notifications need not carry an
  // NMHEADERW.
  if (notify && (notify->hdr.code == HDN_ENDTRACKW || notify->hdr.code == HDN_DIVIDERDBLCLICKW) && notify->iItem >= 0 &&
      notify->iItem < static_cast<int>(columns.size())) {
    RECT r{};
    ::SendMessageW(m_hWnd, HDM_GETITEMRECT, static_cast<WPARAM>(notify->iItem), reinterpret_cast<LPARAM>(&r));
    // Records the width the user left, so the next proportional change starts from it and not from
    // the width before the drag.
    columns[notify->iItem].width = r.right - r.left;
  }
  return 0;
}

// State is 0 normal, 1 hot and 2 pressed, as chosen in OnPaint. The themed part is laid over white
// so that see-through pixels do not show what the bitmap held before.
void CTreeListHeaderCtrl::DrawItemBackground(HDC dc, const RECT& rect, int state) {
  if (HTHEME theme = ::OpenThemeData(m_hWnd, L"HEADER")) {
    ::PatBlt(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, WHITENESS);
    ::DrawThemeBackground(theme, dc, HP_HEADERITEM, state == 1 ? HIS_HOT : state == 2 ? HIS_PRESSED : HIS_NORMAL, &rect,
                          nullptr);
    ::CloseThemeData(theme);
    return;
  }
  ::FillRect(dc, &rect, ::GetSysColorBrush(COLOR_BTNFACE));
  const RECT outer = tree_list_drawing::Moved(rect, -1, -1);
  Line(dc, outer.left, outer.bottom - 1, outer.right, outer.bottom - 1, COLOR_3DDKSHADOW);
  Line(dc, outer.right - 1, outer.top, outer.right - 1, outer.bottom, COLOR_3DDKSHADOW);
  const RECT inner{rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1};
  // A pressed item swaps the light and dark edges, which makes it look sunken.
  const int light = state == 2 ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT;
  const int dark = state == 2 ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW;
  Line(dc, inner.left, inner.top, inner.left, inner.bottom, light);
  Line(dc, inner.left, inner.top, inner.right, inner.top, light);
  Line(dc, inner.left, inner.bottom - 1, inner.right, inner.bottom - 1, dark);
  Line(dc, inner.right - 1, inner.top, inner.right - 1, inner.bottom, dark);
}

// Uses the theme's arrow, centred in the rectangle at its own size, or the classic triangle. The
// theme handle may be open on the fallback path too, so both paths close it.
void CTreeListHeaderCtrl::DrawSortArrow(HDC dc, const RECT& rect, BOOL up) {
  long version = 0;
  HTHEME theme = ::OpenThemeData(m_hWnd, L"HEADER");
  if (!theme || FAILED(ShellUtils::GetWindowsVersion(&version)) || version < 9) {
    if (theme) ::CloseThemeData(theme);
    // The frame controls here have no menu arrows; the same small triangle is drawn in grey.
    tree_list_drawing::ClassicArrow(dc, rect, up != FALSE, ::GetSysColor(COLOR_GRAYTEXT));
    return;
  }
  const int state = up ? HSAS_SORTEDUP : HSAS_SORTEDDOWN;
  SIZE size{};
  ::GetThemePartSize(theme, dc, HP_HEADERSORTARROW, state, nullptr, TS_TRUE, &size);
  RECT r{rect.left + (rect.right - rect.left - size.cx) / 2, rect.top + (rect.bottom - rect.top - size.cy) / 2, 0, 0};
  r.right = r.left + size.cx;
  r.bottom = r.top + size.cy;
  ::DrawThemeBackground(theme, dc, HP_HEADERSORTARROW, state, &r, nullptr);
  ::CloseThemeData(theme);
}

// Lays the item out from left to right: b is the room for the check box or the left margin, t the
// text width and a the room for the classic arrow. The text gives way first when space is short.
void CTreeListHeaderCtrl::DrawItem(HDC dc, const RECT& rect, const HDITEMW& item, int state, int check_box,
                                   int check_state) {
  DrawItemBackground(dc, rect, state);
  const int height = rect.bottom - rect.top;
  int b = 5;
  if (check_box) {
    RECT box{rect.left + 5, (height - 16) / 2, rect.left + 21, (height - 16) / 2 + 16};
    if (HTHEME theme = ::OpenThemeData(m_hWnd, L"BUTTON")) {
      ::DrawThemeBackground(theme, dc, BP_CHECKBOX,
                            check_state == 1 ? CBS_CHECKEDNORMAL : check_state == 2 ? CBS_MIXEDNORMAL : CBS_UNCHECKEDNORMAL,
                            &box, nullptr);
      ::CloseThemeData(theme);
    } else {
      const UINT state = check_state == 1   ? DFCS_BUTTONCHECK | DFCS_CHECKED
                         : check_state == 2 ? DFCS_BUTTON3STATE | DFCS_CHECKED
                                            : DFCS_BUTTONCHECK;
      // Frame controls without a three-state box show the mixed state as a greyed check.
      if (!::DrawFrameControl(dc, &box, DFC_BUTTON, state) && check_state == 2)
        ::DrawFrameControl(dc, &box, DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_CHECKED | DFCS_INACTIVE);
    }
    // The box ends at 21, so the text starts three pixels after it.
    b = 24;
  }
  int t = 0;
  if ((item.fmt & HDF_STRING) && item.pszText) {
    RECT measured{0, 0, 0, 0};
    ::DrawTextW(dc, item.pszText, -1, &measured, DT_CALCRECT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    t = measured.right - measured.left;
  }
  int a = 0;
  // The 20 pixels match the room ClassicArrow centres its triangle in. A newer themed arrow goes
  // in a six-pixel strip along the top edge instead, so it takes no width from the text.
  if (item.fmt & (HDF_SORTUP | HDF_SORTDOWN)) {
    a = 20;
    if (NewThemedArrows()) {
      DrawSortArrow(dc, RECT{rect.left + b, rect.top, rect.right, rect.top + 6}, (item.fmt & HDF_SORTUP) != 0);
      a = 0;
    }
  }
  const int width = rect.right - rect.left;
  // In an item 100 wide with a check box and a classic arrow, the text gets at most 100 - 20 - 24
  // = 56 pixels and ends in an ellipsis beyond that. A negative result becomes 0 and no text is
  // drawn.
  if (t > width - a - b) t = width - a - b;
  if (t < 0) t = 0;
  int x = rect.left + b;
  if (item.fmt & HDF_CENTER) x += (width - a - t - b) / 2;
  else if (item.fmt & HDF_RIGHT) x = rect.right - a - t - 5;
  if (x < b) x = b;
  if (t > 0) {
    RECT text{x, rect.top, x + t, rect.bottom};
    ::DrawTextW(dc, item.pszText, -1, &text, DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
  }
  if (a != 0) DrawSortArrow(dc, RECT{x + t, rect.top, rect.right, rect.bottom}, (item.fmt & HDF_SORTUP) != 0);
}

// Paints every item into a memory bitmap and copies it over in one step, so the repaints caused by
// mouse moves do not flicker.
LRESULT CTreeListHeaderCtrl::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  PAINTSTRUCT paint{};
  HDC target = ::BeginPaint(m_hWnd, &paint);
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  HDC dc = ::CreateCompatibleDC(target);
  HBITMAP bitmap = ::CreateCompatibleBitmap(target, client.right, client.bottom);
  HGDIOBJ old_bitmap = ::SelectObject(dc, bitmap);
  // A new memory DC starts with the system font, so the header's own font has to be selected
  // before any text is measured or drawn.
  HGDIOBJ old_font = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0)));
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
  const int count = static_cast<int>(::SendMessageW(m_hWnd, HDM_GETITEMCOUNT, 0, 0));
  int right = 0;
  for (int i = 0; i < count; ++i) {
    RECT r{};
    ::SendMessageW(m_hWnd, HDM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    wchar_t text[260] = {};
    HDITEMW item{};
    item.mask = HDI_TEXT | HDI_FORMAT | HDI_IMAGE;
    item.pszText = text;
    item.cchTextMax = 260;
    ::SendMessageW(m_hWnd, HDM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    // Pressed wins over hot, since both marks can name the same item during a click.
    const int state = i == pressed_item ? 2 : i == hot_item ? 1 : 0;
    // An item without a record is still drawn, just without a check box.
    const bool has_record = i < static_cast<int>(columns.size());
    DrawItem(dc, r, item, state, has_record ? columns[i].header_check_box : 0, has_record ? columns[i].check_state : 0);
    right = r.right;
  }
  // Fills the strip after the last item; with no items at all, that is the whole header.
  if (right < client.right) DrawItemBackground(dc, RECT{right, 0, client.right, client.bottom}, 0);
  ::BitBlt(target, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
  ::SelectObject(dc, old_font);
  ::SelectObject(dc, old_bitmap);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  ::EndPaint(m_hWnd, &paint);
  return 0;
}
