// The parts of the themed controls drawn flat (check boxes, tree glyphs, header items and sort
// arrows, progress bars) with their sizes at the current DPI, and the classic frame controls that
// stand in for them while themes are off.
#pragma once

#include "platform/ui/gdi/gdi.h"
#include "platform/ui/theme/theme.h"

// BUTTON
constexpr int BP_PUSHBUTTON = 1;
constexpr int BP_RADIOBUTTON = 2;
constexpr int BP_CHECKBOX = 3;
constexpr int CBS_UNCHECKEDNORMAL = 1;
constexpr int CBS_UNCHECKEDHOT = 2;
constexpr int CBS_UNCHECKEDPRESSED = 3;
constexpr int CBS_UNCHECKEDDISABLED = 4;
constexpr int CBS_CHECKEDNORMAL = 5;
constexpr int CBS_CHECKEDHOT = 6;
constexpr int CBS_CHECKEDPRESSED = 7;
constexpr int CBS_CHECKEDDISABLED = 8;
constexpr int CBS_MIXEDNORMAL = 9;
constexpr int CBS_MIXEDHOT = 10;
constexpr int CBS_MIXEDPRESSED = 11;
constexpr int CBS_MIXEDDISABLED = 12;
// TREEVIEW
constexpr int TVP_GLYPH = 2;
constexpr int GLPS_CLOSED = 1;
constexpr int GLPS_OPENED = 2;
// HEADER
constexpr int HP_HEADERITEM = 1;
constexpr int HP_HEADERSORTARROW = 4;
constexpr int HIS_NORMAL = 1;
constexpr int HIS_HOT = 2;
constexpr int HIS_PRESSED = 3;
constexpr int HSAS_SORTEDUP = 1;
constexpr int HSAS_SORTEDDOWN = 2;
// PROGRESS
constexpr int PP_BAR = 1;
constexpr int PP_FILL = 5;
constexpr int PBBS_NORMAL = 1;
constexpr int PBFS_NORMAL = 1;
constexpr int PBFS_ERROR = 2;
constexpr int PBFS_PAUSED = 3;
constexpr int PBFS_PARTIAL = 4;

enum THEMESIZE { TS_MIN = 0, TS_TRUE = 1, TS_DRAW = 2 };

// Draws a part in a state inside the rectangle (parts of a fixed size centred in it), clipped to
// the clip rectangle when one is given. E_HANDLE for a handle OpenThemeData did not give,
// E_INVALIDARG for a null DC or rectangle, and HRESULT_FROM_WIN32(ERROR_NOT_FOUND) for a part or
// state the handle's class does not have.
HRESULT DrawThemeBackground(HTHEME theme, HDC dc, int part, int state, const RECT* rect, const RECT* clip);
// A part's size at the current DPI: TS_TRUE and TS_MIN its own (zero for the parts that stretch),
// TS_DRAW what a draw in the rectangle would cover. Errors as for DrawThemeBackground; a null
// size is E_POINTER.
HRESULT GetThemePartSize(HTHEME theme, HDC dc, int part, int state, const RECT* rect, THEMESIZE size_kind, SIZE* size);

constexpr UINT DFC_CAPTION = 1;
constexpr UINT DFC_MENU = 2;
constexpr UINT DFC_SCROLL = 3;
constexpr UINT DFC_BUTTON = 4;
constexpr UINT DFCS_BUTTONCHECK = 0x0000;
constexpr UINT DFCS_BUTTONRADIO = 0x0004;
constexpr UINT DFCS_BUTTON3STATE = 0x0008;
constexpr UINT DFCS_BUTTONPUSH = 0x0010;
constexpr UINT DFCS_MENUARROW = 0x0000;
constexpr UINT DFCS_MENUCHECK = 0x0001;
constexpr UINT DFCS_MENUBULLET = 0x0002;
constexpr UINT DFCS_INACTIVE = 0x0100;
constexpr UINT DFCS_PUSHED = 0x0200;
constexpr UINT DFCS_CHECKED = 0x0400;
constexpr UINT DFCS_FLAT = 0x4000;
constexpr UINT DFCS_MONO = 0x8000;

// The classic frame controls: DFC_BUTTON's check box (sunken, checked, inactive, flat) and
// DFC_MENU's glyphs (black on white, as a mask). FALSE for a type or state it does not draw, or a
// null DC or rectangle.
BOOL DrawFrameControl(HDC dc, LPRECT rect, UINT type, UINT state);
