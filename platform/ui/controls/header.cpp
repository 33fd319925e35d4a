// The header control: items with text, format and width; clicks, divider drags and double clicks
// reported to the parent; classic painting with sort marks, custom draw, and items the parent draws.
#include "platform/ui/controls/header.h"

#include <algorithm>
#include <vector>

#include "platform/ui/controls/control_support.h"
#include "platform/ui/render/classic.h"

namespace {

using win::ui::detail::copy_text;
using win::ui::detail::send_notify;

// Keeps a row of items for each header window and turns window messages into changes to that row,
// painting, and notices to the parent. Messages reach header_proc, which looks up the window's
// header_state and works on it. Positions are not stored: item_rect derives them from the widths,
// so painting and hit testing agree. A press sets either tracking or pressed and takes the mouse
// capture, later moves and the release act on that mark, and losing the capture clears both.
// register_header_class must run before a window of this class can be created.
struct item {
  std::wstring text;
  int width = 100;
  int format = HDF_LEFT | HDF_STRING;
  LPARAM param = 0;
  int image = -1;
};

// State of one header window. tracking and pressed are item indices, with -1 for none, and a press
// sets one or the other depending on what hit finds.
struct header_state {
  std::vector<item> items;
  HFONT font = nullptr;
  // A divider being dragged: its item, where the drag began and the width then.
  int tracking = -1;
  // Client x of the press and the item's width at that moment. Widths during the drag are computed
  // from this pair rather than from the previous move, so clamping at zero loses nothing when the
  // mouse comes back.
  int track_start_x = 0;
  int track_start_width = 0;
  // An item held down by the mouse.
  int pressed = -1;
};

// The table is allocated once and never deleted, so it stays usable while other static objects are
// being destroyed at exit.
win::ui::detail::shared_state_table<header_state>& table() {
  static auto* all = new win::ui::detail::shared_state_table<header_state>();
  return *all;
}

// Converts a length given for 96 dpi to the current dpi. MulDiv rounds to nearest: at 144 dpi, 4
// becomes 6 and 7 becomes 11.
int scaled(int pixels) { return MulDiv(pixels, static_cast<int>(win::ui::dpi()), 96); }

int header_height(HFONT font) { return win::ui::detail::text_line_height(font) + scaled(7); }

// Adds up the widths before the item to find its left edge, so widths of 100 and 50 put item 1 at
// 100 to 150. The index must be valid, because nothing is checked here. The bottom is that of the
// client area, so items fill the full height.
RECT item_rect(HWND hwnd, const header_state& s, int index) {
  RECT client{};
  GetClientRect(hwnd, &client);
  int left = 0;
  for (int i = 0; i < index; ++i) left += s.items[static_cast<std::size_t>(i)].width;
  return RECT{left, 0, left + s.items[static_cast<std::size_t>(index)].width, client.bottom};
}

// What lies under a point: an item's body, or the divider at an item's right edge.
HDHITTESTINFO hit(HWND hwnd, const header_state& s, POINT p) {
  HDHITTESTINFO info{p, HHT_NOWHERE, -1};
  RECT client{};
  GetClientRect(hwnd, &client);
  // Only the height is tested here; an x beyond the items falls through both loops and ends as
  // HHT_NOWHERE with item -1.
  if (p.y < 0 || p.y >= client.bottom) return info;
  const int margin = scaled(4);
  // The last divider near the point wins, so a zero-width column can still be dragged open.
  for (int i = static_cast<int>(s.items.size()) - 1; i >= 0; --i) {
    const RECT r = item_rect(hwnd, s, i);
    // Dividers are tested before bodies and reach into both neighbours. With a margin of 4 and an
    // edge at 100, x from 96 to 103 is the divider, while 95 is still the body of the item.
    if (p.x >= r.right - margin && p.x < r.right + margin) return HDHITTESTINFO{p, HHT_ONDIVIDER, i};
  }
  for (int i = 0; i < static_cast<int>(s.items.size()); ++i) {
    const RECT r = item_rect(hwnd, s, i);
    if (p.x >= r.left && p.x < r.right) return HDHITTESTINFO{p, HHT_ONHEADER, i};
  }
  return info;
}

// Sends a header notice for one item and returns the parent's answer. data is null for notices
// that carry no item values, such as clicks.
LRESULT notify_item(HWND hwnd, UINT code, int index, HDITEMW* data) {
  NMHEADERW nm{};
  nm.iItem = index;
  nm.iButton = 0;
  nm.pitem = data;
  return send_notify(hwnd, &nm.hdr, code);
}

// Copies only the fields named in the mask. On insert the others keep the defaults of a new item,
// such as width 100; on set they keep their present values.
void store(item& it, const HDITEMW& in) {
  if (in.mask & HDI_TEXT) it.text = win::ui::detail::text_from(in.pszText);
  // Widths are kept at zero or more, as item_rect adds them up and a negative one would move later
  // items back over earlier ones.
  if (in.mask & HDI_WIDTH) it.width = std::max(0, in.cxy);
  if (in.mask & HDI_FORMAT) it.format = in.fmt;
  if (in.mask & HDI_LPARAM) it.param = in.lParam;
  if (in.mask & HDI_IMAGE) it.image = in.iImage;
}

void sort_mark(HDC dc, const RECT& r, bool up) {
  // A small filled triangle, point up or down, at the right of the item.
  const int size = scaled(4);
  const int cx = r.right - scaled(10), cy = (r.top + r.bottom) / 2;
  for (int row = 0; row < size; ++row) {
    // Each row is 2 * half + 1 pixels wide. With size 4 an upward mark has rows of 1, 3, 5 and 7
    // pixels, and a downward one has the same rows reversed.
    const int half = up ? row : size - 1 - row;
    RECT line{cx - half, cy - size / 2 + row, cx + half + 1, cy - size / 2 + row + 1};
    win::ui::detail::fill_sys(dc, line, COLOR_3DSHADOW);
  }
}

// Sends one custom draw stage. The caller fills in the rest of cd first and reads the returned
// CDRF_ bits to learn what to leave out.
LRESULT custom_draw(HWND hwnd, NMCUSTOMDRAW& cd, DWORD stage) {
  cd.dwDrawStage = stage;
  return send_notify(hwnd, &cd.hdr, NM_CUSTOMDRAW);
}

// An HDF_OWNERDRAW item is drawn by the parent in WM_DRAWITEM.
void owner_draw_item(HWND hwnd, const header_state& s, HDC dc, int index, const RECT& r) {
  DRAWITEMSTRUCT draw{};
  draw.CtlType = ODT_HEADER;
  draw.itemID = static_cast<UINT>(index);
  draw.itemAction = ODA_DRAWENTIRE;
  draw.itemState = index == s.pressed ? ODS_SELECTED : 0u;
  draw.hDC = dc;
  draw.rcItem = r;
  // The item's own LPARAM goes along, so the parent can find its data without asking for the item.
  draw.itemData = static_cast<ULONG_PTR>(s.items[static_cast<std::size_t>(index)].param);
  win::ui::detail::send_draw_item(hwnd, draw);
}

// Paints the background, then the items from left to right. The parent can take over at two
// points: the whole control at CDDS_PREPAINT, or single items at CDDS_ITEMPREPAINT.
void paint(HWND hwnd, header_state& s) {
  win::ui::detail::paint_client(hwnd, [&](HDC dc, const RECT& client) {
    win::ui::detail::fill_sys(dc, client, COLOR_BTNFACE);
    NMCUSTOMDRAW cd{};
    cd.hdc = dc;
    cd.rc = client;
    const LRESULT prepaint = custom_draw(hwnd, cd, CDDS_PREPAINT);
    // The background is already filled here, so a parent that skips the default drawing starts
    // from a plain button face.
    if (prepaint & CDRF_SKIPDEFAULT) return;
    for (int i = 0; i < static_cast<int>(s.items.size()); ++i) {
      RECT r = item_rect(hwnd, s, i);
      // Zero-width items are passed over before any notice, so the parent is not asked to draw
      // them.
      if (r.right <= r.left) continue;
      const item& it = s.items[static_cast<std::size_t>(i)];
      // Item notices go out only if the parent asked for them in its answer to the first stage. cd
      // is reused, so each field that differs by item is set again.
      if (prepaint & CDRF_NOTIFYITEMDRAW) {
        cd.rc = r;
        cd.dwItemSpec = static_cast<DWORD_PTR>(i);
        cd.uItemState = i == s.pressed ? CDIS_SELECTED : 0u;
        cd.lItemlParam = it.param;
        if (custom_draw(hwnd, cd, CDDS_ITEMPREPAINT) & CDRF_SKIPDEFAULT) continue;
      }
      // This test comes after custom draw, so a parent that skips the item there gets no
      // WM_DRAWITEM for it.
      if (it.format & HDF_OWNERDRAW) {
        owner_draw_item(hwnd, s, dc, i, r);
        continue;
      }
      RECT frame = r;
      if (i == s.pressed) win::ui::detail::thin_edge(dc, frame, COLOR_3DSHADOW, COLOR_3DSHADOW);
      else win::ui::detail::thin_edge(dc, frame, COLOR_3DHILIGHT, COLOR_3DSHADOW);
      RECT text = frame;
      text.left += scaled(5);
      // The wider right margin keeps text clear of the sort mark. At 96 dpi the mark covers the
      // pixels from 13 to 7 left of the item's edge, and the text stops 18 short of the frame.
      text.right -= scaled((it.format & (HDF_SORTUP | HDF_SORTDOWN)) ? 18 : 5);
      // Justification is a two-bit value in which left is zero, so it is masked and compared
      // rather than tested bit by bit.
      const UINT align = (it.format & HDF_JUSTIFYMASK) == HDF_RIGHT ? DT_RIGHT
                         : (it.format & HDF_JUSTIFYMASK) == HDF_CENTER ? DT_CENTER : DT_LEFT;
      win::ui::detail::draw_label(dc, it.text, text, s.font, IsWindowEnabled(hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT, align);
      if (it.format & HDF_SORTUP) sort_mark(dc, r, true);
      if (it.format & HDF_SORTDOWN) sort_mark(dc, r, false);
    }
  });
}

// Window procedure of the class. Without state for the window, the message goes to the default
// procedure.
LRESULT header_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto state = win::ui::detail::state_for(table(), hwnd, message);
  if (!state) return DefWindowProcW(hwnd, message, wParam, lParam);
  header_state& s = *state;
  const int count = static_cast<int>(s.items.size());
  // wParam is read as a signed index for the item messages, so a caller's -1 fails the range check
  // instead of becoming a huge number. For other messages, index and valid mean nothing and are
  // not used.
  const auto index = static_cast<std::intptr_t>(wParam);
  const bool valid = index >= 0 && index < count;
  LRESULT answer = 0;
  if (win::ui::detail::font_message(hwnd, s, message, wParam, lParam, &answer)) return answer;
  switch (message) {
    case WM_PAINT:
      paint(hwnd, s);
      return 0;
    case HDM_GETITEMCOUNT:
      return count;
    case HDM_INSERTITEMW: {
      const auto* in = reinterpret_cast<const HDITEMW*>(lParam);
      if (!in || index < 0) return -1;
      item it;
      store(it, *in);
      // An index past the end appends: with 3 items, index 10 inserts at 3, and 3 is returned.
      const int at = static_cast<int>(std::min<std::intptr_t>(index, count));
      s.items.insert(s.items.begin() + at, std::move(it));
      InvalidateRect(hwnd, nullptr, TRUE);
      return at;
    }
    case HDM_DELETEITEM:
      if (!valid) return FALSE;
      s.items.erase(s.items.begin() + index);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case HDM_GETITEMW: {
      auto* out = reinterpret_cast<HDITEMW*>(lParam);
      if (!valid || !out) return FALSE;
      const item& it = s.items[static_cast<std::size_t>(index)];
      if (out->mask & HDI_TEXT) copy_text(it.text, out->pszText, out->cchTextMax);
      if (out->mask & HDI_WIDTH) out->cxy = it.width;
      if (out->mask & HDI_FORMAT) out->fmt = it.format;
      if (out->mask & HDI_LPARAM) out->lParam = it.param;
      if (out->mask & HDI_IMAGE) out->iImage = it.image;
      // Items are shown in index order, so an item's order is its index.
      if (out->mask & HDI_ORDER) out->iOrder = static_cast<int>(index);
      return TRUE;
    }
    case HDM_SETITEMW: {
      const auto* in = reinterpret_cast<const HDITEMW*>(lParam);
      if (!valid || !in) return FALSE;
      store(s.items[static_cast<std::size_t>(index)], *in);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case HDM_GETITEMRECT: {
      auto* out = reinterpret_cast<RECT*>(lParam);
      if (!valid || !out) return FALSE;
      *out = item_rect(hwnd, s, static_cast<int>(index));
      return TRUE;
    }
    // Works out where the header belongs in the given area without moving the window; the caller
    // applies the WINDOWPOS. The area's top is moved down past the header: with a height of 24, an
    // area starting at 0 then starts at 24.
    case HDM_LAYOUT: {
      auto* layout = reinterpret_cast<HDLAYOUT*>(lParam);
      if (!layout || !layout->prc || !layout->pwpos) return FALSE;
      const int height = header_height(s.font);
      RECT& area = *layout->prc;
      *layout->pwpos = WINDOWPOS{};
      layout->pwpos->hwnd = hwnd;
      layout->pwpos->x = area.left;
      layout->pwpos->y = area.top;
      layout->pwpos->cx = area.right - area.left;
      layout->pwpos->cy = height;
      layout->pwpos->flags = SWP_NOZORDER | SWP_NOACTIVATE;
      area.top += height;
      return TRUE;
    }
    case HDM_HITTEST: {
      auto* info = reinterpret_cast<HDHITTESTINFO*>(lParam);
      if (!info) return -1;
      *info = hit(hwnd, s, info->pt);
      return info->iItem;
    }
    case WM_LBUTTONDOWN: {
      const HDHITTESTINFO where = hit(hwnd, s, win::ui::detail::point_of(lParam));
      if (where.flags == HHT_ONDIVIDER) {
        HDITEMW data{};
        data.mask = HDI_WIDTH;
        data.cxy = s.items[static_cast<std::size_t>(where.iItem)].width;
        // A non-zero answer keeps the divider where it is.
        if (notify_item(hwnd, HDN_BEGINTRACKW, where.iItem, &data)) return 0;
        s.tracking = where.iItem;
        s.track_start_x = where.pt.x;
        // Read after the notice, since the parent may have set another width while answering it.
        s.track_start_width = s.items[static_cast<std::size_t>(where.iItem)].width;
        SetCapture(hwnd);
      } else if (where.flags == HHT_ONHEADER) {
        s.pressed = where.iItem;
        SetCapture(hwnd);
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      if (s.tracking >= 0 && s.tracking < count) {
        HDITEMW data{};
        data.mask = HDI_WIDTH;
        // A drag begun at x 200 on a width of 120 gives 150 at x 230, and at x 50 the result of
        // -30 is clamped to 0. With the capture held, x can be negative, which GET_X_LPARAM
        // preserves.
        data.cxy = std::max(0, s.track_start_width + GET_X_LPARAM(lParam) - s.track_start_x);
        // The new width is stored before HDN_TRACKW goes out, so a parent that queries the item
        // during the notice sees it. The answer to that notice is ignored.
        s.items[static_cast<std::size_t>(s.tracking)].width = data.cxy;
        InvalidateRect(hwnd, nullptr, TRUE);
        notify_item(hwnd, HDN_TRACKW, s.tracking, &data);
      }
      return 0;
    case WM_LBUTTONUP: {
      const POINT p = win::ui::detail::point_of(lParam);
      if (s.tracking >= 0) {
        // The index is copied first because ReleaseCapture brings a WM_CAPTURECHANGED, whose
        // handler resets tracking and pressed.
        const int tracked = s.tracking;
        s.tracking = -1;
        if (GetCapture() == hwnd) ReleaseCapture();
        if (tracked < count) {
          HDITEMW data{};
          data.mask = HDI_WIDTH;
          data.cxy = std::max(0, s.track_start_width + p.x - s.track_start_x);
          s.items[static_cast<std::size_t>(tracked)].width = data.cxy;
          notify_item(hwnd, HDN_ENDTRACKW, tracked, &data);
          notify_item(hwnd, HDN_ITEMCHANGEDW, tracked, &data);
        }
        return 0;
      }
      if (s.pressed >= 0) {
        const int pressed = s.pressed;
        s.pressed = -1;
        if (GetCapture() == hwnd) ReleaseCapture();
        InvalidateRect(hwnd, nullptr, TRUE);
        const HDHITTESTINFO where = hit(hwnd, s, p);
        // A click counts only if the button comes up over the body of the item it went down on.
        // Releasing elsewhere, or on a divider, cancels it.
        if (where.flags == HHT_ONHEADER && where.iItem == pressed) notify_item(hwnd, HDN_ITEMCLICKW, pressed, nullptr);
      }
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      const HDHITTESTINFO where = hit(hwnd, s, win::ui::detail::point_of(lParam));
      if (where.flags == HHT_ONDIVIDER) notify_item(hwnd, HDN_DIVIDERDBLCLICKW, where.iItem, nullptr);
      else if (where.flags == HHT_ONHEADER) return header_proc(hwnd, WM_LBUTTONDOWN, wParam, lParam);
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Losing the capture ends a drag without an end notice, and the width stays as the last move
      // left it.
      s.tracking = -1;
      s.pressed = -1;
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

namespace win::ui::detail {

void register_header_class() { register_control_class(WC_HEADERW, header_proc); }

}  // namespace win::ui::detail
