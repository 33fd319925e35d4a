// The list view "SysListView32" in report mode: rows of texts under a header of columns, with
// states (selected, focused) reported through LVN_ITEMCHANGED, hit tests, rectangles, sorting and
// label editing.
#pragma once

#include "platform/ui/controls/header.h"
#include "platform/ui/controls/owner_drawn_items.h"

// Declares the vocabulary a program and a list view share; apart from one registration function it
// is constants and data layouts. The program creates a window of this class, picks a view through
// the LVS_ styles, then sends LVM_ messages, with items, columns and hit tests passed by address
// in the LPARAM. News travels the other way as LVN_ codes in structures that begin with an NMHDR,
// so a parent reads the code first and then casts to the full type. Values and field order follow
// the Windows common controls interface, so renumbering or reordering breaks callers built against
// it.
inline const wchar_t WC_LISTVIEWW[] = L"SysListView32";

constexpr DWORD LVS_ICON = 0x0000;
constexpr DWORD LVS_REPORT = 0x0001;
constexpr DWORD LVS_SMALLICON = 0x0002;
constexpr DWORD LVS_LIST = 0x0003;
// The view is a two-bit number, not a set of flags: LVS_LIST (3) contains the bit of LVS_REPORT
// (1). Test with (style & LVS_TYPEMASK) == LVS_REPORT, since style & LVS_REPORT is also true for a
// list view.
constexpr DWORD LVS_TYPEMASK = 0x0003;
constexpr DWORD LVS_SINGLESEL = 0x0004;
constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
constexpr DWORD LVS_EDITLABELS = 0x0200;
// Icon views line items up along the left; a report view is unaffected.
constexpr DWORD LVS_ALIGNLEFT = 0x0800;
constexpr DWORD LVS_NOCOLUMNHEADER = 0x4000;
constexpr DWORD LVS_NOSORTHEADER = 0x8000;

// Extended styles are a separate set of bits, exchanged through LVM_SETEXTENDEDLISTVIEWSTYLE and
// its getter. They overlap the window styles in value: 0x0004 is LVS_EX_CHECKBOXES here but
// LVS_SINGLESEL there, so the two must not be mixed.
constexpr DWORD LVS_EX_GRIDLINES = 0x00000001;
constexpr DWORD LVS_EX_SUBITEMIMAGES = 0x00000002;
constexpr DWORD LVS_EX_CHECKBOXES = 0x00000004;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x00000020;
constexpr DWORD LVS_EX_INFOTIP = 0x00000400;
constexpr DWORD LVS_EX_LABELTIP = 0x00004000;
constexpr DWORD LVS_EX_DOUBLEBUFFER = 0x00010000;

constexpr UINT LVM_FIRST = 0x1000;
constexpr UINT LVM_GETIMAGELIST = LVM_FIRST + 2;
constexpr UINT LVM_SETIMAGELIST = LVM_FIRST + 3;
constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
constexpr UINT LVM_DELETEITEM = LVM_FIRST + 8;
constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
constexpr UINT LVM_GETNEXTITEM = LVM_FIRST + 12;
constexpr UINT LVM_GETITEMRECT = LVM_FIRST + 14;
constexpr UINT LVM_HITTEST = LVM_FIRST + 18;
constexpr UINT LVM_ENSUREVISIBLE = LVM_FIRST + 19;
constexpr UINT LVM_GETEDITCONTROL = LVM_FIRST + 24;
constexpr UINT LVM_DELETECOLUMN = LVM_FIRST + 28;
constexpr UINT LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;
constexpr UINT LVM_SETCOLUMNWIDTH = LVM_FIRST + 30;
constexpr UINT LVM_GETHEADER = LVM_FIRST + 31;
constexpr UINT LVM_SETITEMSTATE = LVM_FIRST + 43;
constexpr UINT LVM_GETITEMSTATE = LVM_FIRST + 44;
constexpr UINT LVM_GETSELECTEDCOUNT = LVM_FIRST + 50;
constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;
constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55;
constexpr UINT LVM_GETSUBITEMRECT = LVM_FIRST + 56;
constexpr UINT LVM_SUBITEMHITTEST = LVM_FIRST + 57;
constexpr UINT LVM_GETSELECTIONMARK = LVM_FIRST + 66;
constexpr UINT LVM_SETSELECTIONMARK = LVM_FIRST + 67;
constexpr UINT LVM_GETITEMW = LVM_FIRST + 75;
constexpr UINT LVM_SETITEMW = LVM_FIRST + 76;
constexpr UINT LVM_INSERTITEMW = LVM_FIRST + 77;
constexpr UINT LVM_SORTITEMSEX = LVM_FIRST + 81;
constexpr UINT LVM_GETCOLUMNW = LVM_FIRST + 95;
constexpr UINT LVM_SETCOLUMNW = LVM_FIRST + 96;
constexpr UINT LVM_INSERTCOLUMNW = LVM_FIRST + 97;
constexpr UINT LVM_GETITEMTEXTW = LVM_FIRST + 115;
constexpr UINT LVM_SETITEMTEXTW = LVM_FIRST + 116;
constexpr UINT LVM_EDITLABELW = LVM_FIRST + 118;

// Notification codes count down from -100 in unsigned arithmetic, where wrapping is well defined:
// LVN_FIRST is 0xFFFFFF9C and LVN_ITEMCHANGED is 0xFFFFFF9B, that is -101.
constexpr UINT LVN_FIRST = 0u - 100u;
constexpr UINT LVN_ITEMCHANGING = LVN_FIRST - 0;
constexpr UINT LVN_ITEMCHANGED = LVN_FIRST - 1;
constexpr UINT LVN_INSERTITEM = LVN_FIRST - 2;
constexpr UINT LVN_DELETEITEM = LVN_FIRST - 3;
constexpr UINT LVN_DELETEALLITEMS = LVN_FIRST - 4;
constexpr UINT LVN_COLUMNCLICK = LVN_FIRST - 8;
constexpr UINT LVN_BEGINLABELEDITW = LVN_FIRST - 75;
constexpr UINT LVN_ENDLABELEDITW = LVN_FIRST - 76;

constexpr UINT LVIF_TEXT = 0x0001;
constexpr UINT LVIF_IMAGE = 0x0002;
constexpr UINT LVIF_PARAM = 0x0004;
constexpr UINT LVIF_STATE = 0x0008;
constexpr UINT LVIS_FOCUSED = 0x0001;
constexpr UINT LVIS_SELECTED = 0x0002;
constexpr UINT LVIS_CUT = 0x0004;
constexpr UINT LVIS_DROPHILITED = 0x0008;

constexpr UINT LVCF_FMT = 0x0001;
constexpr UINT LVCF_WIDTH = 0x0002;
constexpr UINT LVCF_TEXT = 0x0004;
constexpr UINT LVCF_SUBITEM = 0x0008;
// Left is zero, so it has no bit to test; it is what remains when neither right nor centre is set.
constexpr int LVCFMT_LEFT = 0x0000;
constexpr int LVCFMT_RIGHT = 0x0001;
constexpr int LVCFMT_CENTER = 0x0002;

constexpr UINT LVNI_ALL = 0x0000;
constexpr UINT LVNI_FOCUSED = 0x0001;
constexpr UINT LVNI_SELECTED = 0x0002;

constexpr UINT LVHT_NOWHERE = 0x0001;
constexpr UINT LVHT_ONITEMICON = 0x0002;
constexpr UINT LVHT_ONITEMLABEL = 0x0004;
constexpr UINT LVHT_ONITEMSTATEICON = 0x0008;
// A union of three bits (0x000E): test a hit with flags & LVHT_ONITEM, because an equality test
// fails when just the label (0x0004) was hit.
constexpr UINT LVHT_ONITEM = LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON;

constexpr int LVIR_BOUNDS = 0;
constexpr int LVIR_ICON = 1;
constexpr int LVIR_LABEL = 2;
constexpr int LVIR_SELECTBOUNDS = 3;

constexpr int LVSIL_NORMAL = 0;
constexpr int LVSIL_SMALL = 1;
constexpr int LVSIL_STATE = 2;

constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;

constexpr BYTE VK_F2 = 0x71;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;

// The mask's LVIF_ bits say which of the optional fields count, so a field filled in without its
// bit is ignored.
struct LVITEMW {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  // Limits which state bits a change touches: state LVIS_SELECTED with stateMask LVIS_SELECTED |
  // LVIS_FOCUSED selects the item and takes the focus from it.
  UINT stateMask;
  LPWSTR pszText;
  // The size of the pszText buffer in characters, not bytes, when text is being fetched.
  int cchTextMax;
  int iImage;
  LPARAM lParam;
  int iIndent;
  int iGroupId;
  UINT cColumns;
  UINT* puColumns;
  int* piColFmt;
  int iGroup;
};
using LPLVITEMW = LVITEMW*;

struct LVCOLUMNW {
  UINT mask;
  int fmt;
  int cx;
  LPWSTR pszText;
  int cchTextMax;
  int iSubItem;
  int iImage;
  int iOrder;
  int cxMin;
  int cxDefault;
  int cxIdeal;
};
using LPLVCOLUMNW = LVCOLUMNW*;

// The caller fills in pt, in client coordinates; the other fields carry the answer, with iItem at
// -1 when no item is hit.
struct LVHITTESTINFO {
  POINT pt;
  UINT flags;
  int iItem;
  int iSubItem;
  int iGroup;
};

struct NMLISTVIEW {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
};
using LPNMLISTVIEW = NMLISTVIEW*;

// Matches NMLISTVIEW field for field up to lParam and adds the key flags at the end.
struct NMITEMACTIVATE {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
  UINT uKeyFlags;
};
using LPNMITEMACTIVATE = NMITEMACTIVATE*;

// The item is embedded rather than pointed to, so the parent answers by writing into this same
// structure the fields that item.mask asks for.
struct NMLVDISPINFOW {
  NMHDR hdr;
  LVITEMW item;
};

// Owner data (the parent holds the rows and answers LVN_GETDISPINFOW for what is drawn), owner
// drawing of whole rows, custom draw, scrolling and column sizing.
constexpr DWORD LVS_OWNERDRAWFIXED = 0x0400;
constexpr DWORD LVS_OWNERDATA = 0x1000;
constexpr UINT LVM_GETTOPINDEX = LVM_FIRST + 39;
constexpr UINT LVM_GETCOUNTPERPAGE = LVM_FIRST + 40;
constexpr UINT LVM_SETITEMCOUNT = LVM_FIRST + 47;
constexpr LPARAM LVSICF_NOINVALIDATEALL = 0x00000001;
constexpr LPARAM LVSICF_NOSCROLL = 0x00000002;
// Negative widths are requests rather than pixels: -1 fits the column to its items' text, -2 takes
// the header's text into account too.
constexpr int LVSCW_AUTOSIZE = -1;
constexpr int LVSCW_AUTOSIZE_USEHEADER = -2;
constexpr UINT LVN_ODCACHEHINT = LVN_FIRST - 13;
constexpr UINT LVN_ODSTATECHANGED = LVN_FIRST - 15;
constexpr UINT LVN_KEYDOWN = LVN_FIRST - 55;
constexpr UINT LVN_GETDISPINFOW = LVN_FIRST - 77;
// Four bits holding a one-based image index, shifted left by 12: index 2 is 0x2000, and zero means
// no state image.
constexpr UINT LVIS_STATEIMAGEMASK = 0xF000;
// Combined with an item's draw stage, so compare the whole stage value to tell a subitem's turn
// from its row's.
constexpr DWORD CDDS_SUBITEM = 0x00020000;
constexpr LRESULT CDRF_NOTIFYSUBITEMDRAW = 0x00000020;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr int WHEEL_DELTA = 120;
constexpr WORD SB_LINEUP = 0;
constexpr WORD SB_LINEDOWN = 1;
constexpr WORD SB_PAGEUP = 2;
constexpr WORD SB_PAGEDOWN = 3;
constexpr WORD SB_THUMBTRACK = 5;
constexpr WORD SB_TOP = 6;
constexpr WORD SB_BOTTOM = 7;

// Both ends of the range are included: iFrom 10 with iTo 19 covers ten rows.
struct NMLVCACHEHINT {
  NMHDR hdr;
  int iFrom;
  int iTo;
};

struct NMLVODSTATECHANGE {
  NMHDR hdr;
  int iFrom;
  int iTo;
  UINT uNewState;
  UINT uOldState;
};

#pragma pack(push, 1)
// Packing to one byte puts flags directly after the two-byte key. With a 24-byte NMHDR on 64-bit
// Windows it lies at offset 26; natural alignment would move it to 28 and readers would get the
// wrong bytes.
struct NMLVKEYDOWN {
  NMHDR hdr;
  WORD wVKey;
  UINT flags;
};
#pragma pack(pop)

struct NMLVCUSTOMDRAW {
  NMCUSTOMDRAW nmcd;
  // The parent may overwrite this and clrTextBk while handling an item or subitem stage to change
  // the colours the text is drawn with.
  COLORREF clrText;
  COLORREF clrTextBk;
  int iSubItem;
  DWORD dwItemType;
  COLORREF clrFace;
  int iIconEffect;
  int iIconPhase;
  int iPartId;
  int iStateId;
  RECT rcText;
  UINT uAlign;
};
using LPNMLVCUSTOMDRAW = NMLVCUSTOMDRAW*;

// The comparison LVM_SORTITEMSEX calls with two items' indexes as they stood before the sort:
// below zero when the first goes first.
using PFNLVCOMPARE = int (*)(LPARAM, LPARAM, LPARAM);

namespace win::ui::detail {
// Has to run before the first window of class WC_LISTVIEWW is created, since creating a window of
// an unregistered class fails.
void register_listview_class();
}  // namespace win::ui::detail
