// The notification area of the session's taskbar stand-in: Shell_NotifyIconW over an icon list
// every process of the session shares, balloons on the tick clock, the taskbar's restart with its
// "TaskbarCreated" message, and the pointer's double-click time and message position.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/core/guid.h"
#include "platform/ui/core/window.h"
#include "platform/ui/render/render.h"

constexpr DWORD NIM_ADD = 0x00000000;
constexpr DWORD NIM_MODIFY = 0x00000001;
constexpr DWORD NIM_DELETE = 0x00000002;
constexpr DWORD NIM_SETFOCUS = 0x00000003;
constexpr DWORD NIM_SETVERSION = 0x00000004;

constexpr UINT NIF_MESSAGE = 0x00000001;
constexpr UINT NIF_ICON = 0x00000002;
constexpr UINT NIF_TIP = 0x00000004;
constexpr UINT NIF_STATE = 0x00000008;
constexpr UINT NIF_INFO = 0x00000010;
constexpr UINT NIF_GUID = 0x00000020;
constexpr UINT NIF_REALTIME = 0x00000040;
constexpr UINT NIF_SHOWTIP = 0x00000080;

constexpr DWORD NIIF_NONE = 0x00000000;
constexpr DWORD NIIF_INFO = 0x00000001;
constexpr DWORD NIIF_WARNING = 0x00000002;
constexpr DWORD NIIF_ERROR = 0x00000003;
constexpr DWORD NIIF_USER = 0x00000004;
constexpr DWORD NIIF_NOSOUND = 0x00000010;
constexpr DWORD NIIF_LARGE_ICON = 0x00000020;

constexpr UINT NOTIFYICON_VERSION = 3;
constexpr UINT NOTIFYICON_VERSION_4 = 4;

// What the icon's window gets in lParam (wParam: the icon's id) besides the mouse messages.
constexpr UINT NIN_SELECT = WM_USER + 0;
constexpr UINT NIN_KEYSELECT = WM_USER + 1;
constexpr UINT NIN_BALLOONSHOW = WM_USER + 2;
constexpr UINT NIN_BALLOONHIDE = WM_USER + 3;
constexpr UINT NIN_BALLOONTIMEOUT = WM_USER + 4;
constexpr UINT NIN_BALLOONUSERCLICK = WM_USER + 5;

struct NOTIFYICONDATAW {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  WCHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  WCHAR szInfo[256];
  union {
    UINT uTimeout;
    UINT uVersion;
  };
  WCHAR szInfoTitle[64];
  DWORD dwInfoFlags;
  GUID guidItem;
  HICON hBalloonIcon;
};
using PNOTIFYICONDATAW = NOTIFYICONDATAW*;
// The size of the structure up to and including dwInfoFlags, as programs written for the older
// taskbar give it (952 bytes with 2-byte characters; the layer's are 4 bytes wide): the balloon
// GUID and balloon icon are then not read.
constexpr DWORD NOTIFYICONDATAW_V3_SIZE = offsetof(NOTIFYICONDATAW, guidItem);

// Icons are named by their window and id. cbSize must be sizeof(NOTIFYICONDATAW) or
// NOTIFYICONDATAW_V3_SIZE. NIM_ADD fails
// for an icon that exists or a window that does not; NIM_MODIFY, NIM_DELETE, NIM_SETFOCUS and
// NIM_SETVERSION for an icon that does not exist, as after the taskbar restarted. Texts are read
// within their arrays, without a terminator too: a tip keeps 127 characters, a balloon's title
// 63 and its text 255. NIF_INFO with a text shows a balloon (NIN_BALLOONSHOW), which replaces the
// icon's previous one; an empty text takes it away (NIN_BALLOONHIDE, as does NIM_DELETE). A
// balloon's time-out is held between 10 and 30 seconds. NIM_SETVERSION takes 0, 3 or 4: 0 and 3
// call back in the classic form (wParam the id, lParam the mouse message or NIN_ message), 4 with
// the message and id in lParam and the pointer in wParam.
BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data);

// 500 milliseconds, the time within which a second click makes a double click.
UINT GetDoubleClickTime();
// Where the pointer was (its screen position, x in the low word), as the driver last placed it.
DWORD GetMessagePos();

namespace win::ui {

// An icon of the session's list as the taskbar stand-in holds it.
struct notification_icon {
  HWND hwnd = nullptr;
  UINT id = 0;
  UINT callback = 0;
  UINT version = 0;
  bool has_icon = false;
  HICON icon = nullptr;  // the handle in the process of the icon's window
  std::wstring tip;
  bool balloon = false;
  std::wstring balloon_title;
  std::wstring balloon_text;
  DWORD balloon_flags = 0;
  UINT balloon_timeout = 0;
  ULONGLONG balloon_shown = 0;  // the tick of the balloon's showing
  POINT position{};  // where the icon lies on the screen
};

// The session's icons, those of windows that are gone dropped first.
std::vector<notification_icon> notification_icons();
// A click on an icon with a button (WM_LBUTTONDOWN or WM_RBUTTONDOWN): the pointer moves to the
// icon, then its window gets the button's down and up messages; a second click of the left button
// within GetDoubleClickTime() on the tick clock gives WM_LBUTTONDBLCLK instead of the down
// message. A right click under version 3 or 4 adds WM_CONTEXTMENU. False for an icon not listed.
bool click_notification_icon(HWND hwnd, UINT id, UINT button_down);
// A click on the icon's balloon: NIN_BALLOONUSERCLICK, and the balloon goes. False without one.
bool click_balloon(HWND hwnd, UINT id);
// Ends the balloons whose time-out the tick clock has passed, each with NIN_BALLOONTIMEOUT;
// answers how many ended.
int expire_balloons();
// The taskbar restarts: every icon is forgotten, then every top-level window of the session gets
// the registered message "TaskbarCreated".
void restart_taskbar();

// Where render_notification_area put things, in the picture's pixels.
struct notification_area_places {
  std::vector<RECT> icons;  // one for each icon of notification_icons(), in its order
  bool balloon = false;
  RECT balloon_frame{};  // the balloon's outline; empty without one
  RECT balloon_icon{};   // its kind's icon before the title; empty for none
  RECT balloon_text{};   // the text below its title
};
// The notification area as the taskbar shows it, for the pictures of a run or the gallery: a
// strip with the session's icons right to left and, above it, the first balloon shown (its kind's
// icon, its title in bold, its text wrapped) pointing at its icon. An icon of a window of this
// process is drawn from its handle; another process's handle means nothing here, so its place
// shows an empty sunken box. Drawn with the real text metrics at the current DPI.
bool render_notification_area(rendering& out, notification_area_places* places = nullptr);

}  // namespace win::ui
