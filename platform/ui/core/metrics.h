// The virtual screen's metrics and colours, the work area and the system cursors.
#pragma once

#include "platform/ui/core/ui_types.h"

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXDLGFRAME = 7;
constexpr int SM_CYDLGFRAME = 8;
constexpr int SM_CXFIXEDFRAME = 7;
constexpr int SM_CYFIXEDFRAME = 8;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CXCURSOR = 13;
constexpr int SM_CYCURSOR = 14;
constexpr int SM_CYMENU = 15;
constexpr int SM_CXFULLSCREEN = 16;
constexpr int SM_CYFULLSCREEN = 17;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;
constexpr int SM_CXSIZEFRAME = 32;
constexpr int SM_CYSIZEFRAME = 33;
constexpr int SM_CXDOUBLECLK = 36;
constexpr int SM_CYDOUBLECLK = 37;
constexpr int SM_CXEDGE = 45;
constexpr int SM_CYEDGE = 46;
constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;
constexpr int SM_CYSMCAPTION = 51;
constexpr int SM_CXVIRTUALSCREEN = 78;
constexpr int SM_CYVIRTUALSCREEN = 79;
constexpr int SM_CMONITORS = 80;
constexpr int SM_SERVERR2 = 89;
constexpr int SM_CXPADDEDBORDER = 92;

constexpr int COLOR_SCROLLBAR = 0;
constexpr int COLOR_BACKGROUND = 1;
constexpr int COLOR_ACTIVECAPTION = 2;
constexpr int COLOR_INACTIVECAPTION = 3;
constexpr int COLOR_MENU = 4;
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWFRAME = 6;
constexpr int COLOR_MENUTEXT = 7;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_CAPTIONTEXT = 9;
constexpr int COLOR_ACTIVEBORDER = 10;
constexpr int COLOR_INACTIVEBORDER = 11;
constexpr int COLOR_APPWORKSPACE = 12;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_3DFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_3DSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_3DHILIGHT = 20;
constexpr int COLOR_3DDKSHADOW = 21;
constexpr int COLOR_3DLIGHT = 22;
constexpr int COLOR_INFOTEXT = 23;
constexpr int COLOR_INFOBK = 24;
constexpr int COLOR_HOTLIGHT = 26;
constexpr int COLOR_GRADIENTACTIVECAPTION = 27;
constexpr int COLOR_GRADIENTINACTIVECAPTION = 28;
constexpr int COLOR_MENUHILIGHT = 29;
constexpr int COLOR_MENUBAR = 30;

constexpr UINT SPI_GETWORKAREA = 0x0030;

// Metrics of the 1920×1080 virtual screen at 96 DPI; frame, caption and icon sizes scale with the
// DPI a test sets (win::ui::set_dpi). SM_SERVERR2 is the reported version's server_r2 (1 or 0).
// Unknown indexes give 0.
int GetSystemMetrics(int index);
// The classic colours; an unknown index gives 0.
DWORD GetSysColor(int index);
// SPI_GETWORKAREA: the screen above the 40-pixel task bar strip. Other actions fail with
// ERROR_INVALID_PARAMETER.
BOOL SystemParametersInfoW(UINT action, UINT param, PVOID data, UINT win_ini);

// The system cursors (instance null, IDC_ ids): fixed handles shared by all; SetCursor answers
// the previous one. A module's own cursors are not kept: null with 1814 (name not found).
inline const LPCWSTR IDC_ARROW = reinterpret_cast<LPCWSTR>(32512);
inline const LPCWSTR IDC_IBEAM = reinterpret_cast<LPCWSTR>(32513);
inline const LPCWSTR IDC_WAIT = reinterpret_cast<LPCWSTR>(32514);
inline const LPCWSTR IDC_CROSS = reinterpret_cast<LPCWSTR>(32515);
inline const LPCWSTR IDC_SIZENWSE = reinterpret_cast<LPCWSTR>(32642);
inline const LPCWSTR IDC_SIZENESW = reinterpret_cast<LPCWSTR>(32643);
inline const LPCWSTR IDC_SIZEWE = reinterpret_cast<LPCWSTR>(32644);
inline const LPCWSTR IDC_SIZENS = reinterpret_cast<LPCWSTR>(32645);
inline const LPCWSTR IDC_SIZEALL = reinterpret_cast<LPCWSTR>(32646);
inline const LPCWSTR IDC_NO = reinterpret_cast<LPCWSTR>(32648);
inline const LPCWSTR IDC_HAND = reinterpret_cast<LPCWSTR>(32649);
inline const LPCWSTR IDC_APPSTARTING = reinterpret_cast<LPCWSTR>(32650);
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
BOOL GetCursorPos(LPPOINT point);
BOOL SetCursorPos(int x, int y);

namespace win::ui {

// The DPI of the whole (virtual) screen, which window metrics, device capabilities and stock
// fonts share: 96 until a test sets another. set_dpi answers the previous one.
UINT set_dpi(UINT dpi);
UINT dpi();
// The screen's size in pixels (the desktop window, SM_CXSCREEN and the work area follow it):
// 1920 by 1080 until a test sets another; answers the previous one.
SIZE set_screen_size(SIZE size);

}  // namespace win::ui
