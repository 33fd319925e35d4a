// The classic painting of buttons, check boxes, radio buttons, group boxes, statics and
// progress bars.
#include "platform/ui/controls/paint.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/controls/controls.h"
#include "platform/ui/controls/owner_drawn_items.h"
#include "platform/ui/core/metrics.h"
#include "platform/ui/gdi/gdi_internal.h"
#include "platform/ui/queue/queue.h"
#include "platform/ui/render/classic.h"

namespace {

using win::ui::detail::control_kind;
using win::ui::detail::control_look;
using win::ui::detail::edge;
using win::ui::detail::fill_sys;

constexpr DWORD SS_TYPEMASK = 0x1F;

int scaled(int pixels) { return MulDiv(pixels, static_cast<int>(win::ui::dpi()), 96); }

std::uint32_t rgb_pixel(COLORREF c) { return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// A disc of a colour, smoothed at its edge, centred in the square.
void disc(HDC dc, int x, int y, int size, double radius, COLORREF color) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0);
  const double c = size / 2.0;
  for (int py = 0; py < size; ++py)
    for (int px = 0; px < size; ++px) {
      int hits = 0;
      for (int s = 0; s < 16; ++s) {
        const double sx = px + ((s % 4) + 0.5) / 4.0 - c, sy = py + ((s / 4) + 0.5) / 4.0 - c;
        if (sx * sx + sy * sy <= radius * radius) ++hits;
      }
      if (hits) pixels[static_cast<std::size_t>(py * size + px)] = (rgb_pixel(color) & 0x00FFFFFF) | (static_cast<std::uint32_t>(hits * 255 / 16) << 24);
    }
  win::ui::detail::blend_pixels(dc, x, y, size, size, pixels);
}

UINT text_format(DWORD style) {
  UINT format = (style & SS_NOPREFIX) ? DT_NOPREFIX : 0;
  switch (style & SS_TYPEMASK) {
    case SS_CENTER: format |= DT_CENTER; break;
    case SS_RIGHT: format |= DT_RIGHT; break;
    default: break;
  }
  if (style & SS_PATHELLIPSIS) format |= DT_PATH_ELLIPSIS | DT_SINGLELINE;
  else format |= DT_WORDBREAK;
  return format;
}

// The brush the parent gives the control's background (WM_CTLCOLORSTATIC or WM_CTLCOLORBTN, which
// may also set the DC's colours and background mode); the button face's when it answers none.
HBRUSH parent_brush(HWND hwnd, HDC dc, UINT message) {
  HWND parent = (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : nullptr;
  const LRESULT answer = parent ? SendMessageW(parent, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd))
                                : DefWindowProcW(hwnd, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd));
  return answer ? reinterpret_cast<HBRUSH>(answer) : GetSysColorBrush(COLOR_BTNFACE);
}

void paint_button(HWND hwnd, HDC dc, RECT client, const control_look& look) {
  const DWORD type = look.style & BS_TYPEMASK;
  if (type == BS_OWNERDRAW) {
    // The parent draws all of it, the background included.
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.itemAction = ODA_DRAWENTIRE;
    item.itemState = (look.pushed ? ODS_SELECTED : 0u) | (look.focused ? ODS_FOCUS : 0u) | (look.enabled ? 0u : ODS_DISABLED);
    item.hDC = dc;
    item.rcItem = client;
    win::ui::detail::send_draw_item(hwnd, item);
    return;
  }
  const bool check_like = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE;
  const bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
  const bool push = !check_like && !radio && type != BS_GROUPBOX;
  // Push buttons ask with WM_CTLCOLORBTN; check boxes, radio buttons and group boxes draw on
  // their parent's background as statics do.
  const HBRUSH background = parent_brush(hwnd, dc, push ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC);
  FillRect(dc, &client, background);
  const int text_color = look.enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT;
  if (push || !look.enabled) SetTextColor(dc, GetSysColor(text_color));
  SetBkMode(dc, TRANSPARENT);
  if (type == BS_GROUPBOX) {
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    RECT frame{client.left, client.top + tm.tmHeight / 2, client.right, client.bottom};
    RECT outer = frame;
    win::ui::detail::thin_edge(dc, outer, COLOR_3DSHADOW, COLOR_3DHILIGHT);
    RECT inner{frame.left + 1, frame.top + 1, frame.right, frame.bottom};
    win::ui::detail::thin_edge(dc, inner, COLOR_3DHILIGHT, COLOR_3DSHADOW);
    if (!look.text.empty()) {
      RECT label{client.left + scaled(8), client.top, client.right - scaled(8), client.top + tm.tmHeight};
      RECT measure = label;
      DrawTextW(dc, look.text.c_str(), -1, &measure, DT_SINGLELINE | DT_CALCRECT);
      RECT gap{label.left - 2, label.top, std::min(label.right, measure.right + 2), label.bottom};
      FillRect(dc, &gap, background);
      DrawTextW(dc, look.text.c_str(), -1, &label, DT_SINGLELINE);
    }
    return;
  }
  if (check_like || radio) {
    const int size = scaled(13);
    const int top = client.top + (client.bottom - client.top - size) / 2;
    RECT box{client.left, top, client.left + size, top + size};
    if (radio) {
      disc(dc, box.left, box.top, size, size / 2.0, GetSysColor(COLOR_3DSHADOW));
      disc(dc, box.left, box.top, size, size / 2.0 - 1.0, GetSysColor(COLOR_WINDOW));
      if (look.check == BST_CHECKED) disc(dc, box.left, box.top, size, size / 6.0 + 0.5, GetSysColor(text_color));
    } else {
      edge(dc, box, false);
      fill_sys(dc, box, look.check == BST_INDETERMINATE ? COLOR_BTNFACE : COLOR_WINDOW);
      if (look.check != BST_UNCHECKED) win::ui::detail::check_mark(dc, box, GetSysColor(text_color));
    }
    RECT label{client.left + size + scaled(4), client.top, client.right, client.bottom};
    DrawTextW(dc, look.text.c_str(), -1, &label, DT_SINGLELINE | DT_VCENTER);
    if (look.focused) {
      RECT measure = label;
      DrawTextW(dc, look.text.c_str(), -1, &measure, DT_SINGLELINE | DT_CALCRECT);
      const int h = measure.bottom - measure.top;
      RECT focus{label.left - 1, label.top + (label.bottom - label.top - h) / 2 - 1, measure.right + 1,
                 label.top + (label.bottom - label.top - h) / 2 + h + 1};
      DrawFocusRect(dc, &focus);
    }
    return;
  }
  RECT face = client;
  if (look.is_default || type == BS_DEFPUSHBUTTON) {
    FrameRect(dc, &face, GetSysColorBrush(COLOR_3DDKSHADOW));
    face = {face.left + 1, face.top + 1, face.right - 1, face.bottom - 1};
  }
  if (look.pushed) {
    FrameRect(dc, &face, GetSysColorBrush(COLOR_3DSHADOW));
    face = {face.left + 1, face.top + 1, face.right - 1, face.bottom - 1};
  } else {
    edge(dc, face, true);
  }
  RECT label = face;
  if (look.pushed) label = {label.left + 1, label.top + 1, label.right + 1, label.bottom + 1};
  DrawTextW(dc, look.text.c_str(), -1, &label, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  if (look.focused) {
    RECT focus{face.left + 2, face.top + 2, face.right - 2, face.bottom - 2};
    DrawFocusRect(dc, &focus);
  }
}

// A bitmap static's picture over the parent's background: at the top left, or centred with
// SS_CENTERIMAGE; what lies outside the control is cut.
void paint_bitmap(HDC dc, const RECT& client, const control_look& look) {
  BITMAP info{};
  if (!look.bitmap || !GetObjectW(look.bitmap, sizeof(info), &info)) return;
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ kept = SelectObject(source, look.bitmap);
  int x = 0, y = 0;
  if (look.style & SS_CENTERIMAGE) {
    x = (client.right - client.left - info.bmWidth) / 2;
    y = (client.bottom - client.top - info.bmHeight) / 2;
  }
  BitBlt(dc, x, y, info.bmWidth, info.bmHeight, source, 0, 0, SRCCOPY);
  SelectObject(source, kept);
  DeleteDC(source);
}

void paint_static(HWND hwnd, HDC dc, RECT client, const control_look& look) {
  // The parent's answer chooses the background and the text colour.
  FillRect(dc, &client, parent_brush(hwnd, dc, WM_CTLCOLORSTATIC));
  if ((look.style & SS_TYPEMASK) == SS_ICON) {
    // At the icon's size, or scaled down to the control when it was made smaller than the icon
    // (a small icon's place beside an option): cut to the control, only a corner would show.
    if (look.icon) {
      const int size = std::min<int>({GetSystemMetrics(SM_CXICON), client.right - client.left, client.bottom - client.top});
      if (size < GetSystemMetrics(SM_CXICON) && size > 0)
        DrawIconEx(dc, 0, 0, look.icon, size, size, 0, nullptr, DI_NORMAL);
      else
        DrawIconEx(dc, 0, 0, look.icon, 0, 0, 0, nullptr, DI_NORMAL);
    }
    return;
  }
  if ((look.style & SS_TYPEMASK) == SS_BITMAP) {
    paint_bitmap(dc, client, look);
    return;
  }
  if ((look.style & SS_TYPEMASK) == SS_ETCHEDHORZ) {
    // An etched line along the top: the shadow, the highlight below it.
    fill_sys(dc, RECT{client.left, client.top, client.right, client.top + 1}, COLOR_3DSHADOW);
    fill_sys(dc, RECT{client.left, client.top + 1, client.right, client.top + 2}, COLOR_3DHILIGHT);
    return;
  }
  SetBkMode(dc, TRANSPARENT);
  if (!look.enabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  DrawTextW(dc, look.text.c_str(), -1, &client, text_format(look.style));
}

// A piece of a progress bar: the highlight colour, red for an error, yellow for a pause (colours
// the classic palette lacks, so they are brushes of their own).
void fill_bar(HDC dc, const RECT& piece, WPARAM state) {
  if (state != PBST_ERROR && state != PBST_PAUSED) {
    fill_sys(dc, piece, COLOR_HIGHLIGHT);
    return;
  }
  HBRUSH brush = CreateSolidBrush(state == PBST_ERROR ? RGB(0xDA, 0x26, 0x26) : RGB(0xDA, 0xCB, 0x26));
  FillRect(dc, &piece, brush);
  DeleteObject(brush);
}

void paint_progress(HDC dc, RECT client, const control_look& look) {
  fill_sys(dc, client, COLOR_BTNFACE);
  RECT inside = client;
  win::ui::detail::thin_edge(dc, inside, COLOR_3DSHADOW, COLOR_3DHILIGHT);
  inside = {inside.left + 1, inside.top + 1, inside.right - 1, inside.bottom - 1};
  const int width = inside.right - inside.left, height = inside.bottom - inside.top;
  if (width <= 0 || height <= 0) return;
  const bool smooth = look.style & PBS_SMOOTH;
  const int block = std::max(2, height * 2 / 3), gap = smooth ? 0 : 2;
  if (look.style & PBS_MARQUEE) {
    // Five blocks travelling across from the left edge, moved by each step of the marquee's
    // timer, coming in again from the left after leaving on the right.
    const int run = 5 * (block + gap);
    const int travel = width + run;
    const int start = inside.left - run + static_cast<int>((static_cast<long long>(look.marquee_steps) * scaled(8) + run) % travel);
    for (int i = 0; i < 5; ++i) {
      const int left = start + i * (block + gap);
      RECT piece{std::max(left, static_cast<int>(inside.left)), inside.top, std::min(left + block, static_cast<int>(inside.right)), inside.bottom};
      if (piece.left < piece.right) fill_bar(dc, piece, look.bar_state);
    }
    return;
  }
  const long long span = std::max<long long>(1, static_cast<long long>(look.high) - look.low);
  const long long done = std::clamp<long long>(static_cast<long long>(look.position) - look.low, 0, span);
  const int filled = static_cast<int>(static_cast<long long>(width) * done / span);
  if (smooth) {
    fill_bar(dc, {inside.left, inside.top, inside.left + filled, inside.bottom}, look.bar_state);
    return;
  }
  for (int x = 0; x < filled; x += block + gap) {
    RECT piece{inside.left + x, inside.top, inside.left + std::min(x + block, width), inside.bottom};
    fill_bar(dc, piece, look.bar_state);
  }
}

}  // namespace

namespace win::ui::detail {

void paint_control(HWND hwnd, HDC dc, const control_look& look) {
  RECT client{};
  GetClientRect(hwnd, &client);
  HGDIOBJ previous = SelectObject(dc, look.font ? look.font : gui_font());
  switch (look.kind) {
    case control_kind::button: paint_button(hwnd, dc, client, look); break;
    case control_kind::static_text: paint_static(hwnd, dc, client, look); break;
    case control_kind::progress: paint_progress(dc, client, look); break;
    case control_kind::other: break;
  }
  if (previous) SelectObject(dc, previous);
}

}  // namespace win::ui::detail
