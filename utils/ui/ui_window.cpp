// The window bases' shared steps: bringing a dialog forward, building background brushes, the
// colour messages' brush origin and control fonts.
#include "utils/ui/ui_window.h"

#include "platform/windows.h"

namespace Common::UI::detail {

void BringToFront(HWND window, bool flash) {
  const DWORD foreground = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  const DWORD current = GetCurrentThreadId();
  if (foreground == current) {
    BringWindowToTop(window);
    SetActiveWindow(window);
  } else {
    // Another thread's foreground window lets this thread activate only while their input is one.
    AttachThreadInput(foreground, current, TRUE);
    BringWindowToTop(window);
    SetActiveWindow(window);
    AttachThreadInput(foreground, current, FALSE);
  }
  if (flash) {
    FLASHWINFO info{sizeof(FLASHWINFO), window, FLASHW_CAPTION, 6, 100};
    FlashWindowEx(&info);
  }
}

namespace {

// A pattern brush of a bitmap of that size, compatible with the window's DC, that draw painted.
template <class Draw>
HBRUSH pattern_brush(HWND window, int width, int height, Draw draw) {
  HDC window_dc = GetDC(window);
  HDC memory = CreateCompatibleDC(window_dc);
  HBITMAP bitmap = CreateCompatibleBitmap(window_dc, width, height);
  HBRUSH brush = nullptr;
  if (memory && bitmap) {
    HGDIOBJ previous = SelectObject(memory, bitmap);
    draw(memory);
    SelectObject(memory, previous);
    brush = CreatePatternBrush(bitmap);
  }
  if (bitmap) DeleteObject(bitmap);
  if (memory) DeleteDC(memory);
  ReleaseDC(window, window_dc);
  return brush;
}

// The parent's painting under the window, as a pattern the window's size. WM_PRINT's DC stands
// for the parent's whole window, whose client area lies inside its frame, so the origin is set
// from the parent's window; the brush origin is the parent's client origin, where its own
// client-sized patterns start.
HBRUSH parent_brush(HWND window) {
  if (!(GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD)) return nullptr;
  HWND parent = GetParent(window);
  RECT r{}, parent_window{};
  GetWindowRect(window, &r);
  GetWindowRect(parent, &parent_window);
  const POINT in_window{r.left - parent_window.left, r.top - parent_window.top};
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return pattern_brush(parent, r.right - r.left, r.bottom - r.top, [&](HDC memory) {
    SetViewportOrgEx(memory, -in_window.x, -in_window.y, nullptr);
    SetBrushOrgEx(memory, -r.left, -r.top, nullptr);
    SendMessageW(parent, WM_PRINT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT | PRF_ERASEBKGND);
  });
}

// The background image nine-grid over a colour, as a pattern the client's size.
HBRUSH image_brush(HWND window, COLORREF under, const background_settings& s) {
  RECT client{};
  GetClientRect(window, &client);
  return pattern_brush(window, client.right - client.left, client.bottom - client.top, [&](HDC memory) {
    SetBkColor(memory, under);
    ExtTextOutW(memory, 0, 0, ETO_OPAQUE, &client, L"", 0, nullptr);
    if (s.image) s.image->Draw(memory, client, s.left, s.top, s.right, s.bottom);
  });
}

}  // namespace

POINT ClientOriginInWindow(HWND window) {
  RECT frame{};
  GetWindowRect(window, &frame);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  return POINT{origin.x - frame.left, origin.y - frame.top};
}

HBRUSH CreateBackgroundBrush(HWND window, const background_settings& settings) {
  switch (settings.mode) {
    case 1: return parent_brush(window);
    case 2: return CreateSolidBrush(settings.color);
    case 3: return image_brush(window, 0x00FFFFFF, settings);
    case 4: return image_brush(window, settings.color, settings);
    default: return nullptr;
  }
}

void PrepareControlColor(HWND window, HDC dc, HWND child) {
  SetBkMode(dc, TRANSPARENT);
  if (child == window) return;
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
  SetBrushOrgEx(dc, -r.left, -r.top, nullptr);
}

HFONT CreateFontWithSettings(LOGFONTW font, BOOL bold, BOOL underline, int height) {
  font.lfUnderline = underline ? 1 : 0;
  font.lfWeight = bold ? FW_SEMIBOLD : FW_NORMAL;
  if (height != 0) font.lfHeight = height;
  return CreateFontIndirectW(&font);
}

bool ReadFont(HFONT font, LOGFONTW* out) {
  HGDIOBJ source = font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT);
  return GetObjectW(source, sizeof(LOGFONTW), out) == static_cast<int>(sizeof(LOGFONTW));
}

}  // namespace Common::UI::detail
