// Image lists: numbered images of one size, kept as 32-bit pixels, drawn by index; and the
// notification codes and custom-draw structures the common controls share.
#pragma once

#include "platform/ui/controls/controls.h"
#include "platform/ui/gdi/gdi.h"

struct IMAGELIST_HANDLE__;
using HIMAGELIST = IMAGELIST_HANDLE__*;

constexpr UINT ILC_MASK = 0x0001;
constexpr UINT ILC_COLOR = 0x0000;
constexpr UINT ILC_COLOR4 = 0x0004;
constexpr UINT ILC_COLOR8 = 0x0008;
constexpr UINT ILC_COLOR16 = 0x0010;
constexpr UINT ILC_COLOR24 = 0x0018;
constexpr UINT ILC_COLOR32 = 0x0020;
constexpr UINT ILD_NORMAL = 0x0000;
constexpr UINT ILD_TRANSPARENT = 0x0001;

// A list of cx x cy images with room for `initial` of them, growing by `grow` at a time (at least
// one); NULL with ERROR_INVALID_PARAMETER for a side below 1 or a negative count.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
// Appends the images a bitmap holds, one per cx columns from its left (a bitmap twice as wide
// adds two); a mask's white pixels make the image transparent there. The bitmaps stay the
// caller's. The index of the first image added, or -1 (unknown list or bitmap, or a bitmap
// narrower than one image).
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
// Appends one image from an icon, scaled to the list's size; the index, or -1.
int ImageList_AddIcon(HIMAGELIST list, HICON icon);
int ImageList_GetImageCount(HIMAGELIST list);
// Removes one image (the later ones move down by one) or, for -1, all; FALSE for an index out of
// range or an unknown list.
BOOL ImageList_Remove(HIMAGELIST list, int index);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
// A new icon of the list's size holding the image (the caller destroys it); NULL for an unknown
// list or index.
HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT flags);
// Draws an image blended by its alpha at (x, y); FALSE for an unknown list or index.
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);
// Frees the list; FALSE for a handle that is no live list.
BOOL ImageList_Destroy(HIMAGELIST list);

namespace win::ui {
// Live image lists of the process, for tests that check a balance.
std::size_t live_image_lists();
}  // namespace win::ui

// Notification codes every common control may send.
constexpr UINT NM_FIRST = 0u;
constexpr UINT NM_CLICK = NM_FIRST - 2;
constexpr UINT NM_DBLCLK = NM_FIRST - 3;
constexpr UINT NM_RETURN = NM_FIRST - 4;
constexpr UINT NM_RCLICK = NM_FIRST - 5;
constexpr UINT NM_RDBLCLK = NM_FIRST - 6;
constexpr UINT NM_SETFOCUS = NM_FIRST - 7;
constexpr UINT NM_KILLFOCUS = NM_FIRST - 8;
constexpr UINT NM_CUSTOMDRAW = NM_FIRST - 12;

// Custom draw: the stages a control asks its parent about while painting, and the answers.
constexpr DWORD CDDS_PREPAINT = 0x00000001;
constexpr DWORD CDDS_POSTPAINT = 0x00000002;
constexpr DWORD CDDS_PREERASE = 0x00000003;
constexpr DWORD CDDS_POSTERASE = 0x00000004;
constexpr DWORD CDDS_ITEM = 0x00010000;
constexpr DWORD CDDS_ITEMPREPAINT = CDDS_ITEM | CDDS_PREPAINT;
constexpr DWORD CDDS_ITEMPOSTPAINT = CDDS_ITEM | CDDS_POSTPAINT;
constexpr LRESULT CDRF_DODEFAULT = 0x00000000;
constexpr LRESULT CDRF_NEWFONT = 0x00000002;
constexpr LRESULT CDRF_SKIPDEFAULT = 0x00000004;
constexpr LRESULT CDRF_NOTIFYPOSTPAINT = 0x00000010;
constexpr LRESULT CDRF_NOTIFYITEMDRAW = 0x00000020;
constexpr LRESULT CDRF_NOTIFYPOSTERASE = 0x00000040;
constexpr UINT CDIS_SELECTED = 0x0001;
constexpr UINT CDIS_GRAYED = 0x0002;
constexpr UINT CDIS_DISABLED = 0x0004;
constexpr UINT CDIS_CHECKED = 0x0008;
constexpr UINT CDIS_FOCUS = 0x0010;
constexpr UINT CDIS_HOT = 0x0040;

struct NMCUSTOMDRAW {
  NMHDR hdr;
  DWORD dwDrawStage;
  HDC hdc;
  RECT rc;
  DWORD_PTR dwItemSpec;
  UINT uItemState;
  LPARAM lItemlParam;
};
using LPNMCUSTOMDRAW = NMCUSTOMDRAW*;
