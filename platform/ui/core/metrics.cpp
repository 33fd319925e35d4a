// Screen metrics, classic colours, the work area and the shared system cursors.
#include "platform/ui/core/metrics.h"

#include <atomic>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/kernel/string_resources.h"
#include "platform/kernel/version.h"

namespace {

// The screen's size: 1920 by 1080 until a test sets another.
std::atomic<int> g_screen_width{1920};
std::atomic<int> g_screen_height{1080};
// Both the full-screen height and the work area subtract this. It is a plain pixel count that does
// not go through scaled(), so a 1080-pixel screen has a work area 1040 pixels high at 96 DPI and
// at 192 DPI alike.
constexpr int k_taskbar_height = 40;

// scaled() reads this on each call, so a new DPI takes effect on the next metric asked for. At 96
// the scale is exactly 1.
std::atomic<UINT> g_dpi{96};
std::atomic<HCURSOR> g_cursor{nullptr};
std::atomic<LONG> g_cursor_x{0};
std::atomic<LONG> g_cursor_y{0};

// Converts a size given for 96 DPI to the current DPI, rounding to the nearest pixel: adding 48,
// half of 96, before the division rounds halves up. At 144 DPI, 17 gives (2448 + 48) / 96 = 26.
// The product is taken in long long so that a large DPI cannot overflow int.
int scaled(int at96) { return static_cast<int>((static_cast<long long>(at96) * g_dpi.load() + 48) / 96); }

}  // namespace

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXVIRTUALSCREEN:
    case SM_CXFULLSCREEN:
      return g_screen_width.load();
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN:
      return g_screen_height.load();
    // The height left for a maximized window's client area: the screen less the task bar and one
    // caption. At the defaults that is 1080 - 40 - 23 = 1017.
    case SM_CYFULLSCREEN:
      return g_screen_height.load() - k_taskbar_height - scaled(23);
    case SM_CMONITORS:
      return 1;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return scaled(17);
    case SM_CYCAPTION:
      return scaled(23);
    case SM_CYSMCAPTION:
      return scaled(18);
    // Thin borders stay one pixel at every DPI. frame_of() builds on this for WS_BORDER and
    // WS_EX_STATICEDGE.
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return scaled(3);
    case SM_CXFRAME:
    case SM_CYFRAME:
      return scaled(4);
    case SM_CXEDGE:
    case SM_CYEDGE:
      return scaled(2);
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
      return scaled(32);
    case SM_CXSMICON:
    case SM_CYSMICON:
      return scaled(16);
    case SM_CYMENU:
      return scaled(20);
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return scaled(4);
    case SM_CXPADDEDBORDER:
      return 0;
    // The reported version may be absent, and then the answer is 0, the same as for a version that
    // is not server_r2.
    case SM_SERVERR2: {
      auto version = win::reported_version();
      return version && version->server_r2 ? 1 : 0;
    }
    default:
      return 0;
  }
}

// Black is also 0, so a caller cannot tell an unknown index from a black entry by the result
// alone.
DWORD GetSysColor(int index) {
  switch (index) {
    case COLOR_SCROLLBAR: return RGB(200, 200, 200);
    case COLOR_BACKGROUND: return RGB(0, 0, 0);
    case COLOR_ACTIVECAPTION: return RGB(153, 180, 209);
    case COLOR_INACTIVECAPTION: return RGB(191, 205, 219);
    case COLOR_MENU: return RGB(240, 240, 240);
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWFRAME: return RGB(100, 100, 100);
    case COLOR_MENUTEXT: return RGB(0, 0, 0);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_CAPTIONTEXT: return RGB(0, 0, 0);
    case COLOR_ACTIVEBORDER: return RGB(180, 180, 180);
    case COLOR_INACTIVEBORDER: return RGB(244, 247, 252);
    case COLOR_APPWORKSPACE: return RGB(171, 171, 171);
    case COLOR_HIGHLIGHT: return RGB(0, 120, 215);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    case COLOR_BTNSHADOW: return RGB(160, 160, 160);
    case COLOR_GRAYTEXT: return RGB(109, 109, 109);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_INACTIVECAPTIONTEXT: return RGB(0, 0, 0);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    case COLOR_3DDKSHADOW: return RGB(105, 105, 105);
    case COLOR_3DLIGHT: return RGB(227, 227, 227);
    case COLOR_INFOTEXT: return RGB(0, 0, 0);
    case COLOR_INFOBK: return RGB(255, 255, 225);
    case COLOR_HOTLIGHT: return RGB(0, 102, 204);
    case COLOR_GRADIENTACTIVECAPTION: return RGB(185, 209, 234);
    case COLOR_GRADIENTINACTIVECAPTION: return RGB(215, 228, 242);
    case COLOR_MENUHILIGHT: return RGB(0, 120, 215);
    case COLOR_MENUBAR: return RGB(240, 240, 240);
    default: return 0;
  }
}

// A null data pointer fails with the same error as an unsupported action, and nothing is written.
BOOL SystemParametersInfoW(UINT action, UINT, PVOID data, UINT) {
  if (action != SPI_GETWORKAREA || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *static_cast<RECT*>(data) = RECT{0, 0, g_screen_width.load(), g_screen_height.load() - k_taskbar_height};
  return TRUE;
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  // The name is used only as a number and is not read as text, so a pointer to a real string
  // simply falls outside the accepted ids.
  const auto id = reinterpret_cast<std::uintptr_t>(name);
  // The accepted ids are the IDC_ constants of the header, which leave a gap at 32647. IDC_ARROW,
  // 32512 or 0x7F00, becomes the handle 0x17F00.
  const bool system = !instance && ((id >= 32512 && id <= 32515) || (id >= 32642 && id <= 32650 && id != 32647));
  if (!system) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // The id itself, moved above the first page, names the shared cursor.
  return reinterpret_cast<HCURSOR>(0x10000 + id);
}

// The exchange stores the new cursor and fetches the old one in one atomic step, so two threads
// setting cursors cannot both be given the same previous one.
HCURSOR SetCursor(HCURSOR cursor) { return g_cursor.exchange(cursor); }
HCURSOR GetCursor() { return g_cursor.load(); }

BOOL GetCursorPos(LPPOINT point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  point->x = g_cursor_x.load();
  point->y = g_cursor_y.load();
  return TRUE;
}

// The position is stored as given, without clamping it to the screen.
BOOL SetCursorPos(int x, int y) {
  g_cursor_x.store(x);
  g_cursor_y.store(y);
  return TRUE;
}

namespace win::ui {

// This changes the stored value alone: no window is told, and window rectangles already made keep
// their pixels.
UINT set_dpi(UINT value) { return g_dpi.exchange(value); }
UINT dpi() { return g_dpi.load(); }

SIZE set_screen_size(SIZE size) {
  return SIZE{g_screen_width.exchange(size.cx), g_screen_height.exchange(size.cy)};
}

}  // namespace win::ui
