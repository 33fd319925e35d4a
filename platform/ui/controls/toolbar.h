// The toolbar "ToolbarWindow32": a row of buttons with images from three image lists (normal, hot,
// disabled) or asked of the parent, drop-down buttons, and custom drawing by the parent.
#pragma once

#include "platform/ui/controls/imagelist.h"

// Spells out the constants and structures that pass between a toolbar and its parent window, and
// declares the function that registers the class. Requests travel to the control as TB_ messages,
// mostly carrying a TBBUTTON or TBBUTTONINFOW. The control's questions and news travel back as
// TBN_ notifications, whose structures begin with an NMHDR. The numeric values and the order of
// the structure members form the contract between both sides, so they must stay as they are.
inline const wchar_t TOOLBARCLASSNAMEW[] = L"ToolbarWindow32";

// The CCS_ and TBSTYLE_ bits are combined in one window style, so no two of them share a bit.
constexpr DWORD CCS_TOP = 0x0001;
constexpr DWORD CCS_NORESIZE = 0x0004;
constexpr DWORD CCS_NOPARENTALIGN = 0x0008;
constexpr DWORD CCS_NODIVIDER = 0x0040;
constexpr DWORD TBSTYLE_TOOLTIPS = 0x0100;
constexpr DWORD TBSTYLE_WRAPABLE = 0x0200;
constexpr DWORD TBSTYLE_FLAT = 0x0800;
constexpr DWORD TBSTYLE_LIST = 0x1000;
constexpr DWORD TBSTYLE_TRANSPARENT = 0x8000;

// Extended styles travel through TB_SETEXTENDEDSTYLE and not in the window style, which is why
// their values may repeat CCS_ bits.
constexpr DWORD TBSTYLE_EX_DRAWDDARROWS = 0x00000001;
constexpr DWORD TBSTYLE_EX_MIXEDBUTTONS = 0x00000008;
constexpr DWORD TBSTYLE_EX_HIDECLIPPEDBUTTONS = 0x00000010;
constexpr DWORD TBSTYLE_EX_DOUBLEBUFFER = 0x00000080;

// These bits are combined in fsState. A state of 0 lacks TBSTATE_ENABLED, so a button that should
// react needs that bit set explicitly.
constexpr BYTE TBSTATE_CHECKED = 0x01;
constexpr BYTE TBSTATE_PRESSED = 0x02;
constexpr BYTE TBSTATE_ENABLED = 0x04;
constexpr BYTE TBSTATE_HIDDEN = 0x08;

// Zero marks a plain button and cannot be tested with a bitwise and; it is the absence of the
// other bits. The styles from 0x01 to 0x80 use up all eight bits of fsStyle.
constexpr BYTE BTNS_BUTTON = 0x00;
constexpr BYTE BTNS_SEP = 0x01;
constexpr BYTE BTNS_CHECK = 0x02;
constexpr BYTE BTNS_GROUP = 0x04;
constexpr BYTE BTNS_DROPDOWN = 0x08;
constexpr BYTE BTNS_AUTOSIZE = 0x10;
constexpr BYTE BTNS_NOPREFIX = 0x20;
constexpr BYTE BTNS_SHOWTEXT = 0x40;
constexpr BYTE BTNS_WHOLEDROPDOWN = 0x80;

// Both markers are negative, so they cannot be mistaken for an index into an image list.
constexpr int I_IMAGECALLBACK = -1;
constexpr int I_IMAGENONE = -2;

// Numbers from WM_USER up have a meaning only per window class: WM_USER + 1 is TB_ENABLEBUTTON
// here and TTM_ACTIVATE for a tooltip. A message sent to the wrong window is therefore misread,
// not rejected.
constexpr UINT TB_ENABLEBUTTON = WM_USER + 1;
constexpr UINT TB_CHECKBUTTON = WM_USER + 2;
constexpr UINT TB_HIDEBUTTON = WM_USER + 4;
constexpr UINT TB_ISBUTTONENABLED = WM_USER + 9;
constexpr UINT TB_ISBUTTONCHECKED = WM_USER + 10;
constexpr UINT TB_ISBUTTONHIDDEN = WM_USER + 12;
constexpr UINT TB_SETSTATE = WM_USER + 17;
constexpr UINT TB_GETSTATE = WM_USER + 18;
constexpr UINT TB_DELETEBUTTON = WM_USER + 22;
constexpr UINT TB_GETBUTTON = WM_USER + 23;
constexpr UINT TB_BUTTONCOUNT = WM_USER + 24;
constexpr UINT TB_COMMANDTOINDEX = WM_USER + 25;
constexpr UINT TB_GETITEMRECT = WM_USER + 29;
constexpr UINT TB_BUTTONSTRUCTSIZE = WM_USER + 30;
constexpr UINT TB_SETBUTTONSIZE = WM_USER + 31;
constexpr UINT TB_SETBITMAPSIZE = WM_USER + 32;
constexpr UINT TB_AUTOSIZE = WM_USER + 33;
constexpr UINT TB_GETTOOLTIPS = WM_USER + 35;
constexpr UINT TB_SETIMAGELIST = WM_USER + 48;
constexpr UINT TB_GETIMAGELIST = WM_USER + 49;
constexpr UINT TB_GETRECT = WM_USER + 51;
constexpr UINT TB_SETHOTIMAGELIST = WM_USER + 52;
constexpr UINT TB_GETHOTIMAGELIST = WM_USER + 53;
constexpr UINT TB_SETDISABLEDIMAGELIST = WM_USER + 54;
constexpr UINT TB_GETDISABLEDIMAGELIST = WM_USER + 55;
constexpr UINT TB_GETBUTTONSIZE = WM_USER + 58;
constexpr UINT TB_GETBUTTONINFOW = WM_USER + 63;
constexpr UINT TB_SETBUTTONINFOW = WM_USER + 64;
constexpr UINT TB_INSERTBUTTONW = WM_USER + 67;
constexpr UINT TB_ADDBUTTONSW = WM_USER + 68;
constexpr UINT TB_SETEXTENDEDSTYLE = WM_USER + 84;
constexpr UINT TB_GETEXTENDEDSTYLE = WM_USER + 85;
constexpr UINT TB_GETPADDING = WM_USER + 86;
constexpr UINT TB_SETPADDING = WM_USER + 87;

// Notification codes count down from an unsigned wrap: 0u - 700u is 4294966596, and TBN_DROPDOWN
// is ten less, 4294966586.
constexpr UINT TBN_FIRST = 0u - 700u;
constexpr UINT TBN_DROPDOWN = TBN_FIRST - 10;
constexpr UINT TBN_HOTITEMCHANGE = TBN_FIRST - 13;
constexpr UINT TBN_GETDISPINFOW = TBN_FIRST - 17;

constexpr DWORD TBNF_IMAGE = 0x00000001;
constexpr DWORD TBNF_TEXT = 0x00000002;
constexpr DWORD TBNF_DI_SETITEM = 0x10000000;
constexpr LRESULT TBDDRET_DEFAULT = 0;
constexpr LRESULT TBDDRET_NODEFAULT = 1;
constexpr LRESULT TBDDRET_TREATPRESSED = 2;

// A toolbar's answer to an item's custom-draw stage: draw no button background.
constexpr LRESULT TBCDRF_NOBACKGROUND = 0x00400000;

// The six reserved bytes bring the two byte members up to eight, so on a 64-bit build dwData
// starts at offset 16 without hidden padding.
struct TBBUTTON {
  int iBitmap;
  int idCommand;
  BYTE fsState;
  BYTE fsStyle;
  BYTE bReserved[6];
  DWORD_PTR dwData;
  INT_PTR iString;
};
using LPTBBUTTON = TBBUTTON*;

// TB_GETBUTTONINFOW and TB_SETBUTTONINFOW: the members the mask names, of the button whose command
// is wParam (its index with TBIF_BYINDEX). A width of 0 lets the button size itself again.
constexpr DWORD TBIF_IMAGE = 0x00000001;
constexpr DWORD TBIF_TEXT = 0x00000002;
constexpr DWORD TBIF_STATE = 0x00000004;
constexpr DWORD TBIF_STYLE = 0x00000008;
constexpr DWORD TBIF_LPARAM = 0x00000010;
constexpr DWORD TBIF_COMMAND = 0x00000020;
constexpr DWORD TBIF_SIZE = 0x00000040;
constexpr DWORD TBIF_BYINDEX = 0x80000000;

// Members whose bit is missing from dwMask carry no meaning in a call. cx is a WORD, so a width
// cannot exceed 65535.
struct TBBUTTONINFOW {
  UINT cbSize;
  DWORD dwMask;
  int idCommand;
  int iImage;
  BYTE fsState;
  BYTE fsStyle;
  WORD cx;
  DWORD_PTR lParam;
  LPWSTR pszText;
  int cchText;
};
using LPTBBUTTONINFOW = TBBUTTONINFOW*;

// The NMHDR comes first so that the lParam of WM_NOTIFY can be read as an NMHDR, and as this type
// once the code is known.
struct NMTOOLBARW {
  NMHDR hdr;
  int iItem;
  TBBUTTON tbButton;
  int cchText;
  LPWSTR pszText;
  RECT rcButton;
};
using LPNMTOOLBARW = NMTOOLBARW*;

struct NMTBDISPINFOW {
  NMHDR hdr;
  DWORD dwMask;
  int idCommand;
  DWORD_PTR lParam;
  int iImage;
  LPWSTR pszText;
  int cchText;
};
using LPNMTBDISPINFOW = NMTBDISPINFOW*;

struct NMTBCUSTOMDRAW {
  NMCUSTOMDRAW nmcd;
  HBRUSH hbrMonoDither;
  HBRUSH hbrLines;
  HPEN hpenLines;
  COLORREF clrText;
  COLORREF clrMark;
  COLORREF clrTextHighlight;
  COLORREF clrBtnFace;
  COLORREF clrBtnHighlight;
  COLORREF clrHighlightHotTrack;
  RECT rcText;
  int nStringBkMode;
  int nHLStringBkMode;
  int iListGap;
};
using LPNMTBCUSTOMDRAW = NMTBCUSTOMDRAW*;

namespace win::ui::detail {
void register_toolbar_class();
}  // namespace win::ui::detail
