// What a control asks of its parent when the parent draws its items: the sizes (WM_MEASUREITEM),
// the drawing (WM_DRAWITEM) and, for sorted lists without strings, the order (WM_COMPAREITEM).
#pragma once

#include "platform/ui/core/window.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/queue/queue.h"

constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT WM_MEASUREITEM = 0x002C;
constexpr UINT WM_COMPAREITEM = 0x0039;

constexpr UINT ODT_MENU = 1;
constexpr UINT ODT_LISTBOX = 2;
constexpr UINT ODT_COMBOBOX = 3;
constexpr UINT ODT_BUTTON = 4;
constexpr UINT ODT_STATIC = 5;
constexpr UINT ODT_HEADER = 100;
constexpr UINT ODT_TAB = 101;
constexpr UINT ODT_LISTVIEW = 102;

constexpr UINT ODA_DRAWENTIRE = 0x0001;
constexpr UINT ODA_SELECT = 0x0002;
constexpr UINT ODA_FOCUS = 0x0004;

constexpr UINT ODS_SELECTED = 0x0001;
constexpr UINT ODS_GRAYED = 0x0002;
constexpr UINT ODS_DISABLED = 0x0004;
constexpr UINT ODS_CHECKED = 0x0008;
constexpr UINT ODS_FOCUS = 0x0010;
constexpr UINT ODS_DEFAULT = 0x0020;
constexpr UINT ODS_COMBOBOXEDIT = 0x1000;

struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
};
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;

struct MEASUREITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemWidth;
  UINT itemHeight;
  ULONG_PTR itemData;
};
using LPMEASUREITEMSTRUCT = MEASUREITEMSTRUCT*;

struct COMPAREITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  HWND hwndItem;
  UINT itemID1;
  ULONG_PTR itemData1;
  UINT itemID2;
  ULONG_PTR itemData2;
  DWORD dwLocaleId;
};
using LPCOMPAREITEMSTRUCT = COMPAREITEMSTRUCT*;

namespace win::ui::detail {

// The owner-draw messages a control sends its parent (none without one), with the control's id
// and window filled in; the parent's answer.
inline LRESULT send_draw_item(HWND control, DRAWITEMSTRUCT& item) {
  item.CtlID = static_cast<UINT>(GetDlgCtrlID(control));
  item.hwndItem = control;
  HWND parent = GetParent(control);
  return parent ? SendMessageW(parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item)) : 0;
}
inline LRESULT send_measure_item(HWND control, MEASUREITEMSTRUCT& item) {
  item.CtlID = static_cast<UINT>(GetDlgCtrlID(control));
  HWND parent = GetParent(control);
  return parent ? SendMessageW(parent, WM_MEASUREITEM, item.CtlID, reinterpret_cast<LPARAM>(&item)) : 0;
}

}  // namespace win::ui::detail
