// The themed parts drawn flat, their sizes at the current DPI, and the classic frame controls.
#include "platform/ui/theme/theme_parts.h"

#include <algorithm>
#include <cwctype>
#include <string>

#include "platform/core/errors.h"
#include "platform/ui/core/metrics.h"
#include "platform/ui/gdi/raster.h"
#include "platform/ui/render/classic.h"

namespace {

using win::ui::detail::check_mark;
using win::ui::detail::fill_color;

enum class theme_class { none, button, treeview, header, progress };

// MulDiv rounds to the nearest pixel rather than down: 13 at 144 DPI is 19.5 and becomes 20.
int scaled(int pixels) { return MulDiv(pixels, static_cast<int>(win::ui::dpi()), 96); }

std::wstring upper(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// The first class of the list this layer draws; "Explorer::TreeView" counts as "TREEVIEW".
theme_class class_of(const std::wstring& class_list) {
  // Without a further semicolon find gives npos, which min clamps to the length; start then lands
  // one past the end and the loop stops. Unknown names are passed over, so
  // "Explorer::ListView;Button" yields button.
  std::size_t start = 0;
  while (start <= class_list.size()) {
    const std::size_t end = std::min(class_list.find(L';', start), class_list.size());
    std::wstring name = class_list.substr(start, end - start);
    if (const std::size_t scope = name.rfind(L"::"); scope != std::wstring::npos) name = name.substr(scope + 2);
    name = upper(name);
    if (name == L"BUTTON") return theme_class::button;
    if (name == L"TREEVIEW") return theme_class::treeview;
    if (name == L"HEADER") return theme_class::header;
    if (name == L"PROGRESS") return theme_class::progress;
    start = end + 1;
  }
  return theme_class::none;
}

// A part's own size at 96 DPI (zero for the parts that stretch to their rectangle), or false for
// a part or state the class does not have.
bool part_size(theme_class kind, int part, int state, SIZE* size) {
  // Both ends are inclusive. These ranges also guard the colour arrays further down, which are
  // indexed by state without another check, so widening a range here means extending the array
  // that goes with it.
  auto in = [state](int low, int high) { return state >= low && state <= high; };
  switch (kind) {
    case theme_class::button:
      // Twelve states are three groups of four, which draw_check_box takes apart again.
      if (part == BP_CHECKBOX && in(1, 12)) return *size = SIZE{13, 13}, true;
      return false;
    case theme_class::treeview:
      if (part == TVP_GLYPH && in(1, 2)) return *size = SIZE{9, 9}, true;
      return false;
    case theme_class::header:
      if (part == HP_HEADERITEM && in(0, 3)) return *size = SIZE{0, 0}, true;
      if (part == HP_HEADERSORTARROW && in(1, 2)) return *size = SIZE{7, 4}, true;
      return false;
    case theme_class::progress:
      if (part == PP_BAR && in(0, 1)) return *size = SIZE{0, 0}, true;
      if (part == PP_FILL && in(1, 4)) return *size = SIZE{0, 0}, true;
      return false;
    default:
      return false;
  }
}

// The shared gate of drawing and measuring. An unknown handle gives E_HANDLE; a class list with
// nothing drawable ends as class none, which has no parts and so fails with ERROR_NOT_FOUND. The
// theme switch is not consulted, so a handle opened earlier still works once themes are off.
HRESULT resolve(HTHEME theme, int part, int state, theme_class* kind, SIZE* own) {
  std::wstring class_list;
  if (!win::ui::detail::theme_class_list(theme, &class_list)) return E_HANDLE;
  *kind = class_of(class_list);
  if (!part_size(*kind, part, state, own)) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  return S_OK;
}

// What a draw in the rectangle covers: a part of a fixed size, centred; a stretching one, all of it.
RECT drawn_rect(const RECT& rect, SIZE own) {
  // A zero size is the marker for a stretching part, not an empty one.
  if (own.cx == 0 && own.cy == 0) return rect;
  const int cx = scaled(own.cx), cy = scaled(own.cy);
  // At 96 DPI a 13-pixel box in a 20-pixel-wide rectangle starts at (20 - 13) / 2 = 3 and ends at
  // 16. A rectangle smaller than the part does not shrink it; the part then reaches past the
  // edges.
  const int x = rect.left + (rect.right - rect.left - cx) / 2, y = rect.top + (rect.bottom - rect.top - cy) / 2;
  return RECT{x, y, x + cx, y + cy};
}

// A one-pixel frame of a colour; the rectangle shrinks inside it.
void frame(HDC dc, RECT& r, COLORREF color) {
  // Top and bottom take the full width and the sides leave out the corners, so no pixel is filled
  // twice.
  fill_color(dc, RECT{r.left, r.top, r.right, r.top + 1}, color);
  fill_color(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, color);
  fill_color(dc, RECT{r.left, r.top + 1, r.left + 1, r.bottom - 1}, color);
  fill_color(dc, RECT{r.right - 1, r.top + 1, r.right, r.bottom - 1}, color);
  r = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
}

// A filled triangle: point up or down, or (for menus) to the right.
enum class pointing { up, down, right };
void triangle(HDC dc, const RECT& r, pointing way, COLORREF color) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (way == pointing::right) {
    for (int x = 0; x < w; ++x) {
      // Columns shorten towards the tip on the right: with w = 4 and h = 7, half runs 3, 2, 1, 0,
      // giving columns 7, 5, 3 and 1 pixels high.
      const int half = (h / 2) * (w - x) / std::max(1, w);
      fill_color(dc, RECT{r.left + x, r.top + h / 2 - half, r.left + x + 1, r.top + h / 2 + half + 1}, color);
    }
    return;
  }
  for (int y = 0; y < h; ++y) {
    // Counts rows from the tip, so pointing down is the same shape with its rows reversed. For the
    // 7 by 4 sort arrow half runs 0, 1, 2, 3, giving rows 1, 3, 5 and 7 pixels wide.
    const int row = way == pointing::up ? y : h - 1 - y;
    const int half = (w / 2) * (row + 1) / std::max(1, h);
    fill_color(dc, RECT{r.left + w / 2 - half, r.top + y, r.left + w / 2 + half + 1, r.top + y + 1}, color);
  }
}

// The state must be 1 to 12, as part_size ensures. State 7, for example, splits into group 1 and
// look 2: checked and pressed.
void draw_check_box(HDC dc, RECT box, int state) {
  const int group = (state - 1) / 4;  // unchecked, checked, mixed
  const int look = (state - 1) % 4;   // normal, hot, pressed, disabled
  const COLORREF borders[] = {RGB(51, 51, 51), RGB(0, 120, 215), RGB(0, 84, 153), RGB(204, 204, 204)};
  const COLORREF fills[] = {RGB(255, 255, 255), RGB(255, 255, 255), RGB(204, 228, 247), RGB(255, 255, 255)};
  const COLORREF mark = look == 3 ? RGB(204, 204, 204) : RGB(51, 51, 51);
  // The frame shrinks box, so the fill and the mark below stay inside the border.
  frame(dc, box, borders[look]);
  fill_color(dc, box, fills[look]);
  if (group == 1) check_mark(dc, box, mark);
  if (group == 2) {
    // At 96 DPI the inside is 11 pixels wide, so the inset is 2 and the mixed mark is a 7-pixel
    // square.
    const int inset = std::max(2, (box.right - box.left) / 4);
    fill_color(dc, RECT{box.left + inset, box.top + inset, box.right - inset, box.bottom - inset}, mark);
  }
}

// Draws a minus for either state and adds an upright bar to make it a plus when closed. At 96 DPI
// the inside is 7 pixels and the inset 1, so each bar is 5 long.
void draw_glyph(HDC dc, RECT box, int state) {
  frame(dc, box, RGB(150, 150, 150));
  fill_color(dc, box, RGB(255, 255, 255));
  const int inset = std::max(1, (box.right - box.left) / 5);
  const int mid_y = (box.top + box.bottom) / 2, mid_x = (box.left + box.right) / 2;
  // Kept at one pixel or more so the bars do not vanish at a low DPI. Each bar starts half of this
  // before the middle and ends a full thickness later, which keeps odd and even widths exact.
  const int thick = std::max(1, scaled(1));
  fill_color(dc, RECT{box.left + inset, mid_y - thick / 2, box.right - inset, mid_y - thick / 2 + thick}, RGB(0, 0, 0));
  if (state == GLPS_CLOSED)
    fill_color(dc, RECT{mid_x - thick / 2, box.top + inset, mid_x - thick / 2 + thick, box.bottom - inset}, RGB(0, 0, 0));
}

// Checks nothing itself: part and state must already have passed resolve, and r must be the final
// area, already scaled and centred.
void draw_part(HDC dc, theme_class kind, int part, int state, const RECT& r) {
  switch (kind) {
    case theme_class::button:
      draw_check_box(dc, r, state);
      break;
    case theme_class::treeview:
      draw_glyph(dc, r, state);
      break;
    case theme_class::header:
      if (part == HP_HEADERSORTARROW) {
        triangle(dc, r, state == HSAS_SORTEDUP ? pointing::up : pointing::down, RGB(134, 137, 140));
      } else {
        // State 0 is accepted for a header item and looks the same as state 1.
        const COLORREF faces[] = {RGB(255, 255, 255), RGB(255, 255, 255), RGB(217, 235, 249), RGB(188, 220, 244)};
        fill_color(dc, r, faces[state]);
        // Painted after the face, since this one-pixel divider lies on its right edge.
        fill_color(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, RGB(229, 229, 229));
      }
      break;
    case theme_class::progress:
      if (part == PP_BAR) {
        RECT inside = r;
        frame(dc, inside, RGB(188, 188, 188));
        fill_color(dc, inside, RGB(230, 230, 230));
      } else {
        // Fill states begin at 1, so entry 0 only keeps the others lined up with their state
        // numbers.
        const COLORREF fills[] = {RGB(6, 176, 37), RGB(6, 176, 37), RGB(218, 38, 38), RGB(218, 203, 38), RGB(38, 160, 218)};
        fill_color(dc, r, fills[state]);
      }
      break;
    default:
      break;
  }
}

}  // namespace

// The handle, part and state are judged before the pointers, so a bad handle gives E_HANDLE even
// when dc is null as well.
HRESULT DrawThemeBackground(HTHEME theme, HDC dc, int part, int state, const RECT* rect, const RECT* clip) {
  theme_class kind{};
  SIZE own{};
  if (const HRESULT hr = resolve(theme, part, state, &kind, &own); hr != S_OK) return hr;
  if (!dc || !rect) return E_INVALIDARG;
  RECT area = drawn_rect(*rect, own);
  if (clip) {
    // Drawn whole into a bitmap of its own, then copied in as far as the clip allows.
    const RECT shown{std::max(area.left, clip->left), std::max(area.top, clip->top), std::min(area.right, clip->right),
                     std::min(area.bottom, clip->bottom)};
    // A clip that misses the part is a success with nothing drawn, and returns before any GDI
    // object is created.
    if (shown.left >= shown.right || shown.top >= shown.bottom) return S_OK;
    const int cx = area.right - area.left, cy = area.bottom - area.top;
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, cx, cy);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // The bitmap starts as a copy of the target, so pixels the part leaves unpainted come back
    // unchanged.
    BitBlt(memory, 0, 0, cx, cy, dc, area.left, area.top, SRCCOPY);
    draw_part(memory, kind, part, state, RECT{0, 0, cx, cy});
    // The part sits at the bitmap's origin, so the source offset is the distance from area to
    // shown: an area starting at 10 with a clip starting at 14 copies from column 4.
    BitBlt(dc, shown.left, shown.top, shown.right - shown.left, shown.bottom - shown.top, memory, shown.left - area.left,
           shown.top - area.top, SRCCOPY);
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    return S_OK;
  }
  draw_part(dc, kind, part, state, area);
  return S_OK;
}

// The device context is ignored; sizes follow the layer's own DPI.
HRESULT GetThemePartSize(HTHEME theme, HDC, int part, int state, const RECT* rect, THEMESIZE size_kind, SIZE* size) {
  theme_class kind{};
  SIZE own{};
  if (const HRESULT hr = resolve(theme, part, state, &kind, &own); hr != S_OK) return hr;
  if (!size) return E_POINTER;
  if (size_kind != TS_MIN && size_kind != TS_TRUE && size_kind != TS_DRAW) return E_INVALIDARG;
  const bool stretches = own.cx == 0 && own.cy == 0;
  // Only TS_DRAW of a stretching part depends on the rectangle. The other kinds give it zero, and
  // a part of a fixed size gives its scaled size for all three kinds.
  if (size_kind == TS_DRAW && stretches) {
    *size = rect ? SIZE{rect->right - rect->left, rect->bottom - rect->top} : SIZE{0, 0};
    return S_OK;
  }
  *size = SIZE{scaled(own.cx), scaled(own.cy)};
  return S_OK;
}

BOOL DrawFrameControl(HDC dc, LPRECT rect, UINT type, UINT state) {
  if (!dc || !rect) return FALSE;
  const RECT r = *rect;
  if (type == DFC_BUTTON) {
    // The low five bits pick the kind of button; any but the check box is refused before anything
    // is drawn.
    if ((state & 0x1F) != DFCS_BUTTONCHECK) return FALSE;
    // A square box of the rectangle's smaller side, centred.
    const int side = std::min(r.right - r.left, r.bottom - r.top);
    RECT box{r.left + (r.right - r.left - side) / 2, r.top + (r.bottom - r.top - side) / 2, 0, 0};
    box.right = box.left + side;
    box.bottom = box.top + side;
    if (state & (DFCS_FLAT | DFCS_MONO)) frame(dc, box, GetSysColor(COLOR_BTNSHADOW));
    else win::ui::detail::edge(dc, box, false);
    // Inactive and pushed share the grey face, but only inactive greys the check mark below.
    win::ui::detail::fill_sys(dc, box, (state & (DFCS_INACTIVE | DFCS_PUSHED)) ? COLOR_BTNFACE : COLOR_WINDOW);
    if (state & DFCS_CHECKED) check_mark(dc, box, GetSysColor((state & DFCS_INACTIVE) ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT));
    return TRUE;
  }
  if (type == DFC_MENU) {
    // Menu glyphs are masks: black on white, for the caller to colour.
    fill_color(dc, r, RGB(255, 255, 255));
    const int side = std::min(r.right - r.left, r.bottom - r.top);
    RECT box{r.left + (r.right - r.left - side) / 2, r.top + (r.bottom - r.top - side) / 2, 0, 0};
    box.right = box.left + side;
    box.bottom = box.top + side;
    // The low byte picks the glyph. The rectangle is already white by now, even when the glyph is
    // unknown and the answer is FALSE.
    switch (state & 0xFF) {
      case DFCS_MENUCHECK:
        check_mark(dc, box, RGB(0, 0, 0));
        return TRUE;
      case DFCS_MENUBULLET: {
        // For a side of 16 the inset is 6, leaving a 4-pixel square as the bullet.
        const int inset = side * 3 / 8;
        fill_color(dc, RECT{box.left + inset, box.top + inset, box.right - inset, box.bottom - inset}, RGB(0, 0, 0));
        return TRUE;
      }
      case DFCS_MENUARROW: {
        const int inset = side / 4;
        // The extra eighth on the left makes the arrow narrower than it is high: a side of 16
        // gives a rectangle 6 wide and 8 high.
        triangle(dc, RECT{box.left + inset + side / 8, box.top + inset, box.right - inset, box.bottom - inset}, pointing::right, RGB(0, 0, 0));
        return TRUE;
      }
      default:
        return FALSE;
    }
  }
  return FALSE;
}
