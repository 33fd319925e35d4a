// The tab control: tabs laid out in rows from their texts, the selection changed by the user with
// TCN_SELCHANGING (which the parent may refuse) and TCN_SELCHANGE, and classic painting.
#include "platform/ui/controls/tab.h"

#include <algorithm>
#include <vector>

#include "platform/ui/controls/control_support.h"
#include "platform/ui/render/classic.h"

namespace {

using win::ui::detail::send_notify;

// One tab. A field that the mask of TCM_INSERTITEMW does not name keeps the default given here.
struct item {
  std::wstring text;
  LPARAM param = 0;
  int image = -1;
};

// selected is an index into items, or -1 for no tab. Whatever inserts or erases items must move it
// along, or the selection slides to a neighbouring tab.
struct tab_state {
  std::vector<item> items;
  int selected = -1;
  HFONT font = nullptr;
  bool focused = false;
};

// Allocated at the first call and never freed, so no static destructor can take the table away
// while a window procedure may still run at process exit.
win::ui::detail::shared_state_table<tab_state>& table() {
  static auto* all = new win::ui::detail::shared_state_table<tab_state>();
  return *all;
}

// From 96 DPI pixels to the current DPI, rounded to the nearest: 2 becomes 3 at 144 DPI, and 3 at
// 120 DPI too (2.5 rounded up).
int scaled(int pixels) { return MulDiv(pixels, static_cast<int>(win::ui::dpi()), 96); }

// Layout, painting and TCM_ADJUSTRECT all take the row height from here, so that the tabs and the
// body below them meet.
int tab_height(const tab_state& s) { return win::ui::detail::text_line_height(s.font) + scaled(6); }

// Each tab's rectangle: a row from the left, wrapped into further rows under TCS_MULTILINE when
// the next tab would pass the right edge.
std::vector<RECT> layout(HWND hwnd, const tab_state& s) {
  RECT client{};
  GetClientRect(hwnd, &client);
  const bool multiline = (win::ui::detail::window_style(hwnd) & TCS_MULTILINE) != 0;
  const int height = tab_height(s);
  std::vector<RECT> rects;
  int x = scaled(2), row = 0;
  for (const item& it : s.items) {
    const int width = win::ui::detail::text_width(s.font, it.text) + scaled(12);
    // The test on x keeps a tab that is too wide for the control in its row when it is the first
    // there; wrapping it would only leave an empty row behind.
    if (multiline && x > scaled(2) && x + width > client.right) {
      x = scaled(2);
      ++row;
    }
    // With a tab height of 19 at 96 DPI, row 0 spans 2 to 21 and row 1 spans 21 to 40.
    rects.push_back(RECT{x, scaled(2) + row * height, x + width, scaled(2) + (row + 1) * height});
    x += width;
  }
  return rects;
}

// The rows the tabs take (one when there are none).
int rows(const std::vector<RECT>& rects) {
  if (rects.empty()) return 1;
  // At least 1, so that the division below cannot be by zero.
  const LONG height = std::max<LONG>(1, rects.front().bottom - rects.front().top);
  // Layout fills the rows in order, so the last tab lies in the last row: tops of 2 and 40 with a
  // height of 19 give 1 + 38 / 19 = 3 rows.
  return 1 + static_cast<int>((rects.back().top - rects.front().top) / height);
}

// The index of the tab under the point, or -1. The rectangles are laid out afresh and are the
// plain ones, without the enlargement that painting gives the selected tab.
int hit(HWND hwnd, const tab_state& s, POINT p) {
  const auto rects = layout(hwnd, s);
  for (std::size_t i = 0; i < rects.size(); ++i)
    if (win::ui::detail::inside(rects[i], p)) return static_cast<int>(i);
  return -1;
}

// The user's change of tab: the parent may refuse it by answering TCN_SELCHANGING with non-zero.
void user_select(HWND hwnd, tab_state& s, int index) {
  // Choosing the selected tab again notifies nobody. The range check also serves the right arrow
  // key, which passes selected + 1 even at the last tab.
  if (index < 0 || index >= static_cast<int>(s.items.size()) || index == s.selected) return;
  NMHDR nm{};
  if (send_notify(hwnd, &nm, TCN_SELCHANGING)) return;
  // Stored before TCN_SELCHANGE goes out, so a parent that asks for TCM_GETCURSEL while handling
  // it gets the new tab.
  s.selected = index;
  InvalidateRect(hwnd, nullptr, TRUE);
  NMHDR changed{};
  send_notify(hwnd, &changed, TCN_SELCHANGE);
}

void paint(HWND hwnd, tab_state& s) {
  win::ui::detail::paint_client(hwnd, [&](HDC dc, const RECT& client) {
    win::ui::detail::fill_sys(dc, client, COLOR_BTNFACE);
    const auto rects = layout(hwnd, s);
    // The same sum as in TCM_ADJUSTRECT; change both together, or the area given to the parent no
    // longer fits the painted body.
    const int body_top = scaled(2) + rows(rects) * tab_height(s);
    RECT body{client.left, body_top, client.right, client.bottom};
    // The body's edge goes first because the tabs are painted over it: a selected tab in the last
    // row covers the edge beneath it and looks joined to the body.
    win::ui::detail::thin_edge(dc, body, COLOR_3DHILIGHT, COLOR_3DDKSHADOW);
    for (std::size_t i = 0; i < rects.size(); ++i) {
      RECT r = rects[i];
      const bool selected = static_cast<int>(i) == s.selected;
      // The selected tab is drawn larger than its layout rectangle and so overlaps its neighbours;
      // those after it in the list are painted later, over that overlap.
      if (selected) win::ui::detail::inflate(r, scaled(2), scaled(2));
      RECT frame{r.left, r.top, r.right, r.bottom + (selected ? 1 : 0)};
      win::ui::detail::fill_sys(dc, frame, COLOR_BTNFACE);
      RECT edge_top{frame.left, frame.top, frame.right, frame.top + 1};
      RECT edge_left{frame.left, frame.top, frame.left + 1, frame.bottom};
      RECT edge_right{frame.right - 1, frame.top, frame.right, frame.bottom};
      win::ui::detail::fill_sys(dc, edge_top, COLOR_3DHILIGHT);
      win::ui::detail::fill_sys(dc, edge_left, COLOR_3DHILIGHT);
      win::ui::detail::fill_sys(dc, edge_right, COLOR_3DDKSHADOW);
      win::ui::detail::draw_label(dc, s.items[i].text, r, s.font, IsWindowEnabled(hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT,
                                  DT_CENTER);
      if (selected && s.focused) {
        RECT focus = r;
        win::ui::detail::inflate(focus, -scaled(3), -scaled(3));
        DrawFocusRect(dc, &focus);
      }
    }
  });
}

LRESULT tab_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto state = win::ui::detail::state_for(table(), hwnd, message);
  if (!state) return DefWindowProcW(hwnd, message, wParam, lParam);
  tab_state& s = *state;
  const int count = static_cast<int>(s.items.size());
  // wParam is read as an index for every message, but index and valid mean something only in the
  // cases whose wParam carries one.
  const auto index = static_cast<std::intptr_t>(wParam);
  const bool valid = index >= 0 && index < count;
  LRESULT answer = 0;
  if (win::ui::detail::font_message(hwnd, s, message, wParam, lParam, &answer)) return answer;
  switch (message) {
    case WM_PAINT:
      paint(hwnd, s);
      return 0;
    case WM_GETDLGCODE:
      // Asks the dialog manager to leave the arrow keys to this control, where WM_KEYDOWN moves
      // the selection.
      return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      s.focused = message == WM_SETFOCUS;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_LBUTTONDOWN: {
      const int at = hit(hwnd, s, win::ui::detail::point_of(lParam));
      if (at < 0) return 0;
      // Focus is taken before the selection changes, so the parent gets the two notifications
      // after the focus has moved.
      if (!(win::ui::detail::window_style(hwnd) & TCS_FOCUSNEVER)) SetFocus(hwnd);
      user_select(hwnd, s, at);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_LEFT && s.selected > 0) user_select(hwnd, s, s.selected - 1);
      // With no tab selected, -1 + 1 selects the first one.
      if (wParam == VK_RIGHT) user_select(hwnd, s, s.selected + 1);
      return 0;
    case TCM_GETITEMCOUNT:
      return count;
    case TCM_INSERTITEMW: {
      const auto* in = reinterpret_cast<const TCITEMW*>(lParam);
      if (!in || index < 0) return -1;
      item it;
      if (in->mask & TCIF_TEXT) it.text = win::ui::detail::text_from(in->pszText);
      if (in->mask & TCIF_PARAM) it.param = in->lParam;
      if (in->mask & TCIF_IMAGE) it.image = in->iImage;
      // An index past the end appends: with 3 tabs, 10 becomes 3. The answer is the place actually
      // used.
      const int at = static_cast<int>(std::min<std::intptr_t>(index, count));
      s.items.insert(s.items.begin() + at, std::move(it));
      // The first tab is selected; a tab put before the selected one keeps that one selected.
      if (s.selected < 0) s.selected = 0;
      else if (at <= s.selected && count > 0) ++s.selected;
      InvalidateRect(hwnd, nullptr, TRUE);
      return at;
    }
    case TCM_GETITEMW: {
      auto* out = reinterpret_cast<TCITEMW*>(lParam);
      if (!valid || !out) return FALSE;
      const item& it = s.items[static_cast<std::size_t>(index)];
      if (out->mask & TCIF_TEXT) win::ui::detail::copy_text(it.text, out->pszText, out->cchTextMax);
      if (out->mask & TCIF_PARAM) out->lParam = it.param;
      if (out->mask & TCIF_IMAGE) out->iImage = it.image;
      return TRUE;
    }
    case TCM_SETITEMW: {
      const auto* in = reinterpret_cast<const TCITEMW*>(lParam);
      if (!valid || !in) return FALSE;
      item& it = s.items[static_cast<std::size_t>(index)];
      if (in->mask & TCIF_TEXT) it.text = win::ui::detail::text_from(in->pszText);
      if (in->mask & TCIF_PARAM) it.param = in->lParam;
      if (in->mask & TCIF_IMAGE) it.image = in->iImage;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case TCM_DELETEITEM:
      if (!valid) return FALSE;
      // Deleting the selected tab leaves none selected, and the parent gets no notification.
      // Deleting an earlier one shifts the selection down: with 3 selected, deleting 1 leaves 2.
      s.items.erase(s.items.begin() + index);
      if (s.selected == index) s.selected = -1;
      else if (s.selected > index) --s.selected;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case TCM_DELETEALLITEMS:
      s.items.clear();
      s.selected = -1;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case TCM_GETCURSEL:
      return s.selected;
    case TCM_SETCURSEL: {
      if (!valid) return -1;
      const int previous = s.selected;
      // Set directly and not through user_select, so a change made by the program sends neither
      // TCN_SELCHANGING nor TCN_SELCHANGE.
      s.selected = static_cast<int>(index);
      InvalidateRect(hwnd, nullptr, TRUE);
      return previous;
    }
    case TCM_GETITEMRECT: {
      auto* out = reinterpret_cast<RECT*>(lParam);
      if (!valid || !out) return FALSE;
      *out = layout(hwnd, s)[static_cast<std::size_t>(index)];
      return TRUE;
    }
    case TCM_HITTEST: {
      auto* info = reinterpret_cast<TCHITTESTINFO*>(lParam);
      if (!info) return -1;
      const int at = hit(hwnd, s, info->pt);
      info->flags = at < 0 ? TCHT_NOWHERE : TCHT_ONITEMLABEL;
      return at;
    }
    case TCM_GETROWCOUNT:
      return rows(layout(hwnd, s));
    case TCM_ADJUSTRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (!r) return 0;
      const int top = scaled(2) + rows(layout(hwnd, s)) * tab_height(s);
      const int margin = scaled(4);
      // Non-zero wParam turns a display area into the control rectangle around it, zero does the
      // reverse. At 96 DPI with one row of height 19, top is 21 and margin 4: 0, 0, 200, 100
      // becomes 4, 21, 196, 96, and the other branch turns that back.
      if (wParam) {
        r->left -= margin;
        r->right += margin;
        r->top -= top;
        r->bottom += margin;
      } else {
        r->left += margin;
        r->right -= margin;
        r->top += top;
        r->bottom -= margin;
      }
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

namespace win::ui::detail {

void register_tab_class() { register_control_class(WC_TABCONTROLW, tab_proc); }

}  // namespace win::ui::detail
