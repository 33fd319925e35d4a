// The notification area drawn as a picture: the strip of icons and the balloon shown, for the
// run's snapshots and the gallery, since the taskbar stand-in has no window of its own.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/kernel/process.h"
#include "platform/ui/core/metrics.h"
#include "platform/ui/gdi/dib_section.h"
#include "platform/ui/gdi/fonts.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/gdi/raster.h"
#include "platform/ui/notification_area/notification_area.h"

namespace {

// Draws the listed icons and the first shown balloon into a 32-bit bitmap and hands back its
// pixels. render_notification_area takes one snapshot of the list and runs paint over it twice:
// without a target DC to learn the size, then into a bitmap of that size. Both passes repeat the
// same layout, so the places reported match the picture. Lengths are written for 96 DPI and scaled
// with rounding to the nearest pixel: 6 at 120 DPI becomes (720 + 48) / 96 = 8.
int scaled(int pixels) { return static_cast<int>((static_cast<long long>(pixels) * win::ui::dpi() + 48) / 96); }

// The system owns the brushes from GetSysColorBrush, so they are not deleted. The right and bottom
// edges of the rectangle are not painted.
void fill_sys(HDC dc, const RECT& r, int color) { FillRect(dc, &r, GetSysColorBrush(color)); }

void frame_sys(HDC dc, const RECT& r, int color) { FrameRect(dc, &r, GetSysColorBrush(color)); }

// A line of the colour between two points, one pixel wide, as the balloon's pointer draws it.
void line_sys(HDC dc, int x0, int y0, int x1, int y1, int color) {
  // Stepping along the longer axis leaves no gaps, and both ends are drawn: (0,0) to (4,2) takes
  // four steps with y 0, 0, 1, 1, 2. Equal ends give zero steps, hence the guard on the division.
  const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  for (int i = 0; i <= steps; ++i) {
    const int x = steps ? x0 + (x1 - x0) * i / steps : x0, y = steps ? y0 + (y1 - y0) * i / steps : y0;
    const RECT dot{x, y, x + 1, y + 1};
    fill_sys(dc, dot, color);
  }
}

LPCWSTR kind_icon(DWORD flags) {
  // The low four bits hold the kind; flags such as NIIF_NOSOUND lie above them, so 0x12 still
  // gives the warning icon.
  switch (flags & 0x0F) {
    case NIIF_INFO:
      return IDI_INFORMATION;
    case NIIF_WARNING:
      return IDI_WARNING;
    case NIIF_ERROR:
      return IDI_ERROR;
    default:
      return nullptr;
  }
}

bool own_window(HWND hwnd) {
  // Starts at 0 so that a window that yields no process id counts as foreign.
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  return pid == GetCurrentProcessId();
}

// Lays the picture out and, with a DC, draws it; answers its size.
SIZE paint(HDC dc, HDC measure, const std::vector<win::ui::notification_icon>& icons, win::ui::notification_area_places& places) {
  const int icon = GetSystemMetrics(SM_CXSMICON);
  const int slot = icon + scaled(8), pad = scaled(6);
  // At 96 DPI with 16-pixel icons a slot is 24 wide and the strip 32 high; three icons need 3 * 24
  // + 12 + 4 = 88. An empty list still gets one slot.
  const int strip_height = icon + 2 * pad + scaled(4);
  const int strip_width = std::max<int>(1, static_cast<int>(icons.size())) * slot + 2 * pad + scaled(4);

  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  LOGFONTW bold_face{};
  GetObjectW(font, sizeof bold_face, &bold_face);
  bold_face.lfWeight = FW_BOLD;
  // Made on each pass, so both ways out of this function must delete it; the stock font is not
  // ours to delete.
  HFONT bold = CreateFontIndirectW(&bold_face);

  // The balloon: the first one shown.
  const auto shown = std::find_if(icons.begin(), icons.end(), [](const win::ui::notification_icon& i) { return i.balloon; });
  const int balloon_width = scaled(300), margin = scaled(10), tail = scaled(12);
  RECT title{}, text{};
  int balloon_height = 0;
  const int kind = GetSystemMetrics(SM_CXSMICON);
  if (shown != icons.end()) {
    HGDIOBJ previous = SelectObject(measure, bold);
    // Room for the kind's icon is set aside even if none is drawn later, so the title never has
    // less width than was measured.
    title = {0, 0, balloon_width - 2 * margin - kind - scaled(6), 0};
    if (!shown->balloon_title.empty())
      DrawTextW(measure, shown->balloon_title.c_str(), -1, &title, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    title.bottom = std::max<LONG>(title.bottom, kind);
    SelectObject(measure, font);
    text = {0, 0, balloon_width - 2 * margin, 0};
    DrawTextW(measure, shown->balloon_text.c_str(), -1, &text, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(measure, previous);
    // At 96 DPI a title row of 16 and a text of 26 give 10 + 16 + 6 + 26 + 10 = 68.
    balloon_height = margin + (title.bottom - title.top) + scaled(6) + (text.bottom - text.top) + margin;
  }
  const int width = std::max(strip_width, balloon_width + 2 * scaled(4));
  // For that balloon the strip starts at 68 + 12 + 4 = 84, which leaves room for the pointer;
  // without a balloon it starts at 0.
  const int strip_top = balloon_height ? balloon_height + tail + scaled(4) : 0;
  const SIZE size{width, strip_top + strip_height};

  // Icons right to left from the strip's right end, in the list's order.
  places.icons.clear();
  for (std::size_t i = 0; i < icons.size(); ++i) {
    // In a picture 308 wide, with the sizes above, the first icon starts at 280 and the second at
    // 256. Here i counts listed icons, so free slots in the table leave no gaps, unlike in
    // position_of.
    const int left = width - pad - scaled(2) - static_cast<int>(i + 1) * slot + (slot - icon) / 2;
    const int top = strip_top + (strip_height - icon) / 2;
    places.icons.push_back({left, top, left + icon, top + icon});
  }
  places.balloon = shown != icons.end();
  // Cleared so that a caller's reused structure keeps nothing of an earlier picture.
  places.balloon_frame = {};
  places.balloon_text = {};
  places.balloon_icon = {};
  RECT frame{};
  if (places.balloon) {
    const RECT& at = places.icons[static_cast<std::size_t>(shown - icons.begin())];
    // Aims to end the balloon 30 scaled pixels right of the icon's centre, then keeps it inside
    // the picture. For a centre of 288, 288 + 30 - 300 = 18 is held to 4. The width chosen above
    // keeps the upper bound from falling below the lower, which std::clamp requires.
    const int left = std::clamp<int>((at.left + at.right) / 2 + scaled(30) - balloon_width, scaled(4), width - balloon_width - scaled(4));
    frame = {left, scaled(2), left + balloon_width, scaled(2) + balloon_height};
    places.balloon_frame = frame;
    const int text_top = frame.top + margin + (title.bottom - title.top) + scaled(6);
    places.balloon_text = {frame.left + margin, text_top, frame.right - margin, text_top + (text.bottom - text.top)};
  }
  // The measuring pass ends here. balloon_icon is still empty, since it depends on whether the
  // icon can be drawn.
  if (!dc) {
    DeleteObject(bold);
    return size;
  }

  // The desktop behind, then the strip: raised along its top, the icons in a sunken tray.
  fill_sys(dc, {0, 0, width, size.cy}, COLOR_BACKGROUND);
  fill_sys(dc, {0, strip_top, width, size.cy}, COLOR_BTNFACE);
  fill_sys(dc, {0, strip_top, width, strip_top + 1}, COLOR_3DLIGHT);
  fill_sys(dc, {0, strip_top + 1, width, strip_top + 2}, COLOR_3DHILIGHT);
  // The tray spans only the icons' part at the right, though the strip fills the whole width.
  RECT tray{width - strip_width + scaled(2), strip_top + pad / 2 + 2, width - scaled(2), size.cy - pad / 2};
  fill_sys(dc, {tray.left, tray.top, tray.right, tray.top + 1}, COLOR_3DSHADOW);
  fill_sys(dc, {tray.left, tray.top, tray.left + 1, tray.bottom}, COLOR_3DSHADOW);
  fill_sys(dc, {tray.left, tray.bottom - 1, tray.right, tray.bottom}, COLOR_3DHILIGHT);
  fill_sys(dc, {tray.right - 1, tray.top, tray.right, tray.bottom}, COLOR_3DHILIGHT);
  for (std::size_t i = 0; i < icons.size(); ++i) {
    const RECT& r = places.icons[i];
    // The order matters: a handle from another process must not reach DrawIconEx. A failed draw
    // falls through to the empty box.
    if (icons[i].has_icon && own_window(icons[i].hwnd) &&
        DrawIconEx(dc, r.left, r.top, icons[i].icon, icon, icon, 0, nullptr, DI_NORMAL))
      continue;
    RECT box = r;
    fill_sys(dc, box, COLOR_BTNFACE);
    frame_sys(dc, box, COLOR_3DSHADOW);
  }

  if (places.balloon) {
    const auto& b = *shown;
    fill_sys(dc, frame, COLOR_INFOBK);
    frame_sys(dc, frame, COLOR_WINDOWFRAME);
    // The pointer from the balloon's bottom down to its icon.
    const RECT& at = places.icons[static_cast<std::size_t>(shown - icons.begin())];
    // The tip sits under the icon's centre and the base stays 8 scaled pixels inside the frame's
    // right edge: with the edge at 304 and the tip at 288, the base runs from 284 to 296.
    const int tip_x = (at.left + at.right) / 2, base_right = std::min<int>(frame.right - scaled(8), tip_x + tail);
    const int base_left = base_right - tail, tip_y = frame.bottom + tail;
    // Starts on the frame's bottom line to erase it between the pointer's sides, so balloon and
    // pointer join. Each row narrows until both sides meet at the tip.
    for (int y = frame.bottom - 1; y < tip_y; ++y) {
      const int along = y - (frame.bottom - 1);
      const int from = base_left + (tip_x - base_left) * along / tail, to = base_right + (tip_x - base_right) * along / tail;
      fill_sys(dc, {std::min(from, to), y, std::max(from, to) + 1, y + 1}, COLOR_INFOBK);
    }
    // Drawn after the fill, which would otherwise cover the outline.
    line_sys(dc, base_left, frame.bottom - 1, tip_x, tip_y, COLOR_WINDOWFRAME);
    line_sys(dc, base_right, frame.bottom - 1, tip_x, tip_y, COLOR_WINDOWFRAME);

    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
    int title_left = frame.left + margin;
    HICON kind_picture = nullptr;
    // A NIIF_USER balloon of another process falls to kind_icon, which has no picture for it, and
    // the title then starts at the margin.
    if ((b.balloon_flags & 0x0F) == NIIF_USER && own_window(b.hwnd) && b.has_icon)
      kind_picture = b.icon;
    else if (LPCWSTR name = kind_icon(b.balloon_flags))
      kind_picture = LoadIconW(nullptr, name);
    if (kind_picture && DrawIconEx(dc, title_left, frame.top + margin, kind_picture, kind, kind, 0, nullptr, DI_NORMAL)) {
      places.balloon_icon = {title_left, frame.top + margin, title_left + kind, frame.top + margin + kind};
      title_left += kind + scaled(6);
    }
    HGDIOBJ previous = SelectObject(dc, bold);
    RECT title_at{title_left, frame.top + margin, frame.right - margin, frame.top + margin + (title.bottom - title.top)};
    DrawTextW(dc, b.balloon_title.c_str(), -1, &title_at, DT_WORDBREAK | DT_NOPREFIX | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, font);
    RECT text_at = places.balloon_text;
    DrawTextW(dc, b.balloon_text.c_str(), -1, &text_at, DT_WORDBREAK | DT_NOPREFIX);
    // Takes our fonts out of the DC before bold is deleted, as a selected font must not be.
    SelectObject(dc, previous);
  }
  DeleteObject(bold);
  return size;
}

}  // namespace

namespace win::ui {

bool render_notification_area(rendering& out, notification_area_places* places) {
  const auto icons = notification_icons();
  notification_area_places local;
  notification_area_places& where = places ? *places : local;
  // Must come before the first measurement and last through both passes, or size and drawing could
  // disagree; the thread's earlier setting is put back at the end.
  const bool previous_metrics = detail::set_thread_real_metrics(true);
  HDC dc = CreateCompatibleDC(nullptr);
  const SIZE size = paint(nullptr, dc, icons, where);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size.cx;
  // A negative height makes the bitmap top-down, with its first row at the picture's top.
  info.bmiHeader.biHeight = -size.cy;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP picture = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool done = false;
  if (picture) {
    HGDIOBJ previous = SelectObject(dc, picture);
    paint(dc, dc, icons, where);
    // Taken out of the DC before its pixels are read and before it is deleted.
    SelectObject(dc, previous);
    out.width = size.cx;
    out.height = size.cy;
    out.pixels = bitmap_pixels(picture);
    // The top byte carries no colour in this format; clearing it leaves plain 0x00RRGGBB values.
    for (auto& p : out.pixels) p &= 0x00FFFFFF;
    // Without a bitmap out is left untouched and the answer is false, though the places are
    // already filled by the first pass.
    done = out.pixels.size() == static_cast<std::size_t>(size.cx) * static_cast<std::size_t>(size.cy);
    DeleteObject(picture);
  }
  DeleteDC(dc);
  detail::set_thread_real_metrics(previous_metrics);
  return done;
}

}  // namespace win::ui
