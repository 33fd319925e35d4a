// The header control "SysHeader32": a row of column titles with sort marks, clicked and resized
// by dragging or double-clicking the dividers between them.
#pragma once

#include "platform/ui/controls/owner_drawn_items.h"
#include "platform/ui/controls/imagelist.h"

// Declares the class name, messages, notice codes, flags and structures shared by the header
// control and the code that uses it. A caller sends HDM_ messages with a pointer to one of the
// structures in lParam, and the control reports back with HDN_ codes in an NMHEADERW. The HDI_
// bits in an item's mask decide which of its fields take part in a call.
inline const wchar_t WC_HEADERW[] = L"SysHeader32";

constexpr DWORD HDS_HORZ = 0x0000;
constexpr DWORD HDS_BUTTONS = 0x0002;
constexpr DWORD HDS_HOTTRACK = 0x0004;

constexpr UINT HDM_FIRST = 0x1200;
constexpr UINT HDM_GETITEMCOUNT = HDM_FIRST + 0;
constexpr UINT HDM_DELETEITEM = HDM_FIRST + 2;
constexpr UINT HDM_LAYOUT = HDM_FIRST + 5;
constexpr UINT HDM_HITTEST = HDM_FIRST + 6;
constexpr UINT HDM_GETITEMRECT = HDM_FIRST + 7;
constexpr UINT HDM_INSERTITEMW = HDM_FIRST + 10;
constexpr UINT HDM_GETITEMW = HDM_FIRST + 11;
constexpr UINT HDM_SETITEMW = HDM_FIRST + 12;

// Notice codes count down from the unsigned form of -300, so HDN_ITEMCLICKW is -322 as a signed
// value. The wraparound is well defined for unsigned types.
constexpr UINT HDN_FIRST = 0u - 300u;
constexpr UINT HDN_ITEMCHANGINGW = HDN_FIRST - 20;
constexpr UINT HDN_ITEMCHANGEDW = HDN_FIRST - 21;
constexpr UINT HDN_ITEMCLICKW = HDN_FIRST - 22;
constexpr UINT HDN_DIVIDERDBLCLICKW = HDN_FIRST - 25;
constexpr UINT HDN_BEGINTRACKW = HDN_FIRST - 26;
constexpr UINT HDN_ENDTRACKW = HDN_FIRST - 27;
constexpr UINT HDN_TRACKW = HDN_FIRST - 28;

constexpr UINT HDI_WIDTH = 0x0001;
// The same bit as HDI_WIDTH, since both refer to cxy.
constexpr UINT HDI_HEIGHT = HDI_WIDTH;
constexpr UINT HDI_TEXT = 0x0002;
constexpr UINT HDI_FORMAT = 0x0004;
constexpr UINT HDI_LPARAM = 0x0008;
constexpr UINT HDI_IMAGE = 0x0020;
constexpr UINT HDI_ORDER = 0x0080;

constexpr int HDF_LEFT = 0x0000;
constexpr int HDF_RIGHT = 0x0001;
constexpr int HDF_CENTER = 0x0002;
// Covers both justification bits; HDF_LEFT is zero and can only be recognised by comparing the
// masked value.
constexpr int HDF_JUSTIFYMASK = 0x0003;
constexpr int HDF_SORTDOWN = 0x0200;
constexpr int HDF_SORTUP = 0x0400;
constexpr int HDF_STRING = 0x4000;
constexpr int HDF_OWNERDRAW = 0x8000;

constexpr UINT HHT_NOWHERE = 0x0001;
constexpr UINT HHT_ONHEADER = 0x0002;
constexpr UINT HHT_ONDIVIDER = 0x0004;

// Used for both input and output. For HDM_GETITEMW the caller sets mask, and for text also
// supplies the pszText buffer and its size in cchTextMax.
struct HDITEMW {
  UINT mask;
  int cxy;
  LPWSTR pszText;
  HBITMAP hbm;
  int cchTextMax;
  int fmt;
  LPARAM lParam;
  int iImage;
  int iOrder;
  UINT type;
  void* pvFilter;
  UINT state;
};
using LPHDITEMW = HDITEMW*;

struct HDLAYOUT {
  RECT* prc;
  WINDOWPOS* pwpos;
};

// The caller fills in pt in client coordinates; the control writes flags and iItem, with -1 when
// no item is hit.
struct HDHITTESTINFO {
  POINT pt;
  UINT flags;
  int iItem;
};

// hdr must stay the first member, because the parent receives an NMHDR pointer in WM_NOTIFY and
// casts it to this type.
struct NMHEADERW {
  NMHDR hdr;
  int iItem;
  int iButton;
  HDITEMW* pitem;
};
using LPNMHEADERW = NMHEADERW*;

namespace win::ui::detail {
void register_header_class();
}  // namespace win::ui::detail
