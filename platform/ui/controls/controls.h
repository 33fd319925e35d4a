// The system's controls: "Static", "Button" (push, check, radio, group box), "Edit", "ListBox",
// "ComboBox", the up-down control and the progress bar "msctls_progress32"; and the dialog class.
#pragma once

#include "platform/ui/core/window.h"

constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;

// Buttons.
constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_CHECKBOX = 0x2;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_RADIOBUTTON = 0x4;
constexpr DWORD BS_3STATE = 0x5;
constexpr DWORD BS_AUTO3STATE = 0x6;
constexpr DWORD BS_GROUPBOX = 0x7;
constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
constexpr DWORD BS_OWNERDRAW = 0xB;
constexpr DWORD BS_TYPEMASK = 0xF;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_GETSTATE = 0x00F2;
constexpr UINT BM_SETSTATE = 0x00F3;
constexpr UINT BM_SETSTYLE = 0x00F4;
constexpr UINT BM_CLICK = 0x00F5;
constexpr WPARAM BST_UNCHECKED = 0;
constexpr WPARAM BST_CHECKED = 1;
constexpr WPARAM BST_INDETERMINATE = 2;
constexpr LRESULT BST_PUSHED = 4;
constexpr LRESULT BST_FOCUS = 8;
constexpr WORD BN_CLICKED = 0;
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);

// A control's notification to its parent, with the header every one carries.
constexpr UINT WM_NOTIFY = 0x004E;
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
using LPNMHDR = NMHDR*;

// The string additions of list and combo boxes (what DLGINIT data sends); an answer below 0 is a
// refusal (LB_ERR/CB_ERR, LB_ERRSPACE/CB_ERRSPACE).
constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr LRESULT LB_ERR = -1;
constexpr LRESULT LB_ERRSPACE = -2;
constexpr LRESULT CB_ERR = -1;
constexpr LRESULT CB_ERRSPACE = -2;

// Statics.
constexpr DWORD SS_LEFT = 0x0;
constexpr DWORD SS_CENTER = 0x1;
constexpr DWORD SS_RIGHT = 0x2;
constexpr DWORD SS_ICON = 0x3;
constexpr DWORD SS_NOTIFY = 0x100;
constexpr DWORD SS_ETCHEDHORZ = 0x10;  // a 1-pixel shadow line over a highlight line, along the top
constexpr DWORD SS_NOPREFIX = 0x80;
constexpr DWORD SS_PATHELLIPSIS = 0x8000;
constexpr WORD STN_CLICKED = 0;
constexpr UINT STM_SETICON = 0x0170;
constexpr UINT STM_GETICON = 0x0171;
// A static of SS_BITMAP shows a bitmap at its top left. One named by the creation's text (a
// resource name of the creating module, e.g. "#2100") is loaded at WM_CREATE and is the control's
// own, deleted with it; one given by STM_SETIMAGE (wParam IMAGE_BITMAP, lParam the bitmap) stays
// the caller's, and STM_SETIMAGE answers the previous one (which the caller then owns as well, a
// loaded one included). Either way the control takes the bitmap's size, unless SS_REALSIZECONTROL
// or SS_CENTERIMAGE keeps the control's own; the bitmap is drawn at the top left (centred with
// SS_CENTERIMAGE) over the parent's WM_CTLCOLORSTATIC background and cut at the control's edges
// (never stretched). STM_GETIMAGE answers the bitmap; other image types than IMAGE_BITMAP answer 0
// and change nothing.
constexpr DWORD SS_BITMAP = 0x0E;
constexpr DWORD SS_REALSIZECONTROL = 0x40;
constexpr DWORD SS_CENTERIMAGE = 0x200;
constexpr UINT STM_SETIMAGE = 0x0172;
constexpr UINT STM_GETIMAGE = 0x0173;

// Edits.
constexpr DWORD ES_LEFT = 0x0;
// A single line's text (and its caret and selection) at the right edge or in the middle while it
// fits; a multi-line edit stays left-aligned.
constexpr DWORD ES_CENTER = 0x1;
constexpr DWORD ES_RIGHT = 0x2;
constexpr DWORD ES_MULTILINE = 0x4;
constexpr DWORD ES_PASSWORD = 0x20;
constexpr DWORD ES_AUTOHSCROLL = 0x80;
constexpr DWORD ES_READONLY = 0x800;
constexpr DWORD ES_WANTRETURN = 0x1000;
constexpr DWORD ES_NUMBER = 0x2000;
constexpr UINT EM_GETSEL = 0x00B0;
constexpr UINT EM_SETSEL = 0x00B1;
constexpr UINT EM_REPLACESEL = 0x00C2;
constexpr UINT EM_LIMITTEXT = 0x00C5;
constexpr UINT EM_SETLIMITTEXT = EM_LIMITTEXT;
constexpr UINT EM_SETREADONLY = 0x00CF;
constexpr UINT EM_GETLIMITTEXT = 0x00D5;
constexpr WORD EN_SETFOCUS = 0x0100;
constexpr WORD EN_KILLFOCUS = 0x0200;
constexpr WORD EN_CHANGE = 0x0300;
constexpr WORD EN_UPDATE = 0x0400;
constexpr WORD EN_MAXTEXT = 0x0501;

// Progress bars.
constexpr DWORD PBS_SMOOTH = 0x01;
constexpr DWORD PBS_MARQUEE = 0x08;
constexpr UINT PBM_SETRANGE = WM_USER + 1;
constexpr UINT PBM_SETPOS = WM_USER + 2;
constexpr UINT PBM_DELTAPOS = WM_USER + 3;
constexpr UINT PBM_SETSTEP = WM_USER + 4;
constexpr UINT PBM_STEPIT = WM_USER + 5;
constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
constexpr UINT PBM_GETRANGE = WM_USER + 7;
constexpr UINT PBM_GETPOS = WM_USER + 8;
constexpr UINT PBM_SETMARQUEE = WM_USER + 10;
inline const wchar_t PROGRESS_CLASSW[] = L"msctls_progress32";

namespace win::ui {

// Registers the system's classes (dialog, static, button, edit, progress bar) once per process;
// window creation calls it.
void ensure_system_classes();

// The marquee's step count of a progress bar (how often its timer moved it), for tests.
int progress_marquee_steps(HWND progress);

}  // namespace win::ui

// Whether the window is of the system's button class.
bool cls_is_button(HWND hwnd);

// ---- Edits: cue banners, balloon tips and the password mask (edit.cpp).
constexpr UINT EM_SETPASSWORDCHAR = 0x00CC;
constexpr UINT EM_GETPASSWORDCHAR = 0x00D2;
constexpr UINT ECM_FIRST = 0x1500;
constexpr UINT EM_SETCUEBANNER = ECM_FIRST + 1;
constexpr UINT EM_GETCUEBANNER = ECM_FIRST + 2;
constexpr UINT EM_SHOWBALLOONTIP = ECM_FIRST + 3;
constexpr UINT EM_HIDEBALLOONTIP = ECM_FIRST + 4;
inline const wchar_t WC_EDITW[] = L"Edit";
// The icons of a balloon tip.
constexpr INT TTI_NONE = 0;
constexpr INT TTI_INFO = 1;
constexpr INT TTI_WARNING = 2;
constexpr INT TTI_ERROR = 3;
struct EDITBALLOONTIP {
  DWORD cbStruct;
  LPCWSTR pszTitle;
  LPCWSTR pszText;
  INT ttiIcon;
};
using PEDITBALLOONTIP = EDITBALLOONTIP*;

// ---- List boxes (listbox.cpp).
inline const wchar_t WC_LISTBOXW[] = L"ListBox";
constexpr DWORD LBS_NOTIFY = 0x0001;
constexpr DWORD LBS_SORT = 0x0002;
constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;
constexpr DWORD LBS_HASSTRINGS = 0x0040;
constexpr DWORD LBS_OWNERDRAWFIXED = 0x0010;
constexpr DWORD LBS_OWNERDRAWVARIABLE = 0x0020;
constexpr DWORD CBS_OWNERDRAWFIXED = 0x0010;
constexpr DWORD CBS_OWNERDRAWVARIABLE = 0x0020;
constexpr DWORD LBS_STANDARD = LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER;
constexpr UINT LB_INSERTSTRING = 0x0181;
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETTEXT = 0x0189;
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_SELECTSTRING = 0x018C;
constexpr UINT LB_GETTOPINDEX = 0x018E;
constexpr UINT LB_FINDSTRING = 0x018F;
constexpr UINT LB_SETTOPINDEX = 0x0197;
constexpr UINT LB_GETITEMRECT = 0x0198;
constexpr UINT LB_GETITEMDATA = 0x0199;
constexpr UINT LB_SETITEMDATA = 0x019A;
constexpr UINT LB_SETITEMHEIGHT = 0x01A0;
constexpr UINT LB_GETITEMHEIGHT = 0x01A1;
constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;
constexpr WORD LBN_SELCHANGE = 1;
constexpr WORD LBN_DBLCLK = 2;
constexpr WORD LBN_SELCANCEL = 3;
constexpr WORD LBN_SETFOCUS = 4;
constexpr WORD LBN_KILLFOCUS = 5;

// ---- Combo boxes (combobox.cpp). The items live in the combo's list, a "ComboLBox" pop-up
// shown while the combo is dropped.
inline const wchar_t WC_COMBOBOXW[] = L"ComboBox";
constexpr DWORD CBS_SIMPLE = 0x0001;
constexpr DWORD CBS_DROPDOWN = 0x0002;
constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr DWORD CBS_SORT = 0x0100;
constexpr DWORD CBS_HASSTRINGS = 0x0200;
constexpr UINT CB_DELETESTRING = 0x0144;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_INSERTSTRING = 0x014A;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_FINDSTRING = 0x014C;
constexpr UINT CB_SELECTSTRING = 0x014D;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr UINT CB_SHOWDROPDOWN = 0x014F;
constexpr UINT CB_GETITEMDATA = 0x0150;
constexpr UINT CB_SETITEMDATA = 0x0151;
constexpr UINT CB_GETDROPPEDCONTROLRECT = 0x0152;
// The grey text a drop-down list shows while no item is chosen.
constexpr UINT CBM_FIRST = 0x1700;
constexpr UINT CB_SETCUEBANNER = CBM_FIRST + 3;
constexpr UINT CB_GETCUEBANNER = CBM_FIRST + 4;
constexpr UINT CB_SETITEMHEIGHT = 0x0153;
constexpr UINT CB_GETITEMHEIGHT = 0x0154;
constexpr UINT CB_GETDROPPEDSTATE = 0x0157;
constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
constexpr WORD CBN_SELCHANGE = 1;
constexpr WORD CBN_DBLCLK = 2;
constexpr WORD CBN_SETFOCUS = 3;
constexpr WORD CBN_KILLFOCUS = 4;
constexpr WORD CBN_EDITCHANGE = 5;
constexpr WORD CBN_EDITUPDATE = 6;
constexpr WORD CBN_DROPDOWN = 7;
constexpr WORD CBN_CLOSEUP = 8;
constexpr WORD CBN_SELENDOK = 9;
constexpr WORD CBN_SELENDCANCEL = 10;
struct COMBOBOXINFO {
  DWORD cbSize;
  RECT rcItem;
  RECT rcButton;
  DWORD stateButton;
  HWND hwndCombo;
  HWND hwndItem;
  HWND hwndList;
};
using PCOMBOBOXINFO = COMBOBOXINFO*;
// The combo's parts; FALSE with ERROR_INVALID_PARAMETER for a wrong cbSize or a window that is no
// combo box.
BOOL GetComboBoxInfo(HWND combo, PCOMBOBOXINFO info);

// ---- Up-down controls (updown.cpp).
inline const wchar_t UPDOWN_CLASSW[] = L"msctls_updown32";
constexpr DWORD UDS_WRAP = 0x0001;
constexpr DWORD UDS_SETBUDDYINT = 0x0002;
constexpr DWORD UDS_ALIGNRIGHT = 0x0004;
constexpr DWORD UDS_ALIGNLEFT = 0x0008;
constexpr DWORD UDS_AUTOBUDDY = 0x0010;
constexpr DWORD UDS_ARROWKEYS = 0x0020;
constexpr DWORD UDS_HORZ = 0x0040;
constexpr DWORD UDS_NOTHOUSANDS = 0x0080;
constexpr UINT UDM_SETRANGE = WM_USER + 101;
constexpr UINT UDM_GETRANGE = WM_USER + 102;
constexpr UINT UDM_SETPOS = WM_USER + 103;
constexpr UINT UDM_GETPOS = WM_USER + 104;
constexpr UINT UDM_SETBUDDY = WM_USER + 105;
constexpr UINT UDM_GETBUDDY = WM_USER + 106;
constexpr UINT UDM_SETRANGE32 = WM_USER + 111;
constexpr UINT UDM_GETRANGE32 = WM_USER + 112;
constexpr UINT UDM_SETPOS32 = WM_USER + 113;
constexpr UINT UDM_GETPOS32 = WM_USER + 114;
constexpr UINT UDN_FIRST = static_cast<UINT>(-721);
constexpr UINT UDN_DELTAPOS = UDN_FIRST - 1;
struct NMUPDOWN {
  NMHDR hdr;
  int iPos;
  int iDelta;
};
using LPNMUPDOWN = NMUPDOWN*;
// What an up-down control tells its parent after each step.
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr WORD SB_THUMBPOSITION = 4;
constexpr WORD SB_ENDSCROLL = 8;

// ---- Progress bars' states.
constexpr UINT PBM_SETSTATE = WM_USER + 16;
constexpr UINT PBM_GETSTATE = WM_USER + 17;
constexpr WPARAM PBST_NORMAL = 0x0001;
constexpr WPARAM PBST_ERROR = 0x0002;
constexpr WPARAM PBST_PAUSED = 0x0003;

namespace win::ui {

// A balloon tip an edit was asked to show (EM_SHOWBALLOONTIP, or its own refusal of a character
// under ES_NUMBER), in order, for tests to read; there is no screen to show it on.
struct edit_balloon {
  HWND edit;
  std::wstring title;
  std::wstring text;
  INT icon;
};
std::vector<edit_balloon> recorded_edit_balloons();
void reset_edit_balloons();

}  // namespace win::ui
