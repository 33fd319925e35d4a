// Property sheets: pages made from dialog templates with their callbacks, and the sheet that
// shows them on tabs with OK, Cancel and Apply, tells the pages of activation, leaving, applying
// and cancelling, and passes messages between them.
#pragma once

#include "platform/ui/controls/controls.h"
#include "platform/ui/dialog/dialog.h"

struct HBITMAP__;
using HBITMAP = HBITMAP__*;
struct _PSP;
using HPROPSHEETPAGE = _PSP*;
struct _PROPSHEETPAGEW;
using LPFNPSPCALLBACKW = UINT (*)(HWND hwnd, UINT uMsg, _PROPSHEETPAGEW* ppsp);

struct _PROPSHEETPAGEW {
  DWORD dwSize;
  DWORD dwFlags;
  HINSTANCE hInstance;
  union {
    LPCWSTR pszTemplate;
    LPCDLGTEMPLATEW pResource;
  };
  union {
    HICON hIcon;
    LPCWSTR pszIcon;
  };
  LPCWSTR pszTitle;
  DLGPROC pfnDlgProc;
  LPARAM lParam;
  LPFNPSPCALLBACKW pfnCallback;
  UINT* pcRefParent;
  LPCWSTR pszHeaderTitle;
  LPCWSTR pszHeaderSubTitle;
  HANDLE hActCtx;
  union {
    HBITMAP hbmHeader;
    LPCWSTR pszbmHeader;
  };
};
using PROPSHEETPAGEW = _PROPSHEETPAGEW;
// The record's fields in their Windows order and size, so a page handler's description fits.
static_assert(sizeof(void*) != 8 || sizeof(PROPSHEETPAGEW) == 104);
using LPPROPSHEETPAGEW = PROPSHEETPAGEW*;
using LPCPROPSHEETPAGEW = const PROPSHEETPAGEW*;

constexpr DWORD PSP_DEFAULT = 0x0000;
constexpr DWORD PSP_DLGINDIRECT = 0x0001;
constexpr DWORD PSP_USETITLE = 0x0008;
constexpr DWORD PSP_USEREFPARENT = 0x0040;
constexpr DWORD PSP_USECALLBACK = 0x0080;
constexpr DWORD PSP_USEFUSIONCONTEXT = 0x4000;

constexpr UINT PSPCB_ADDREF = 0;
constexpr UINT PSPCB_RELEASE = 1;
constexpr UINT PSPCB_CREATE = 2;

using PFNPROPSHEETCALLBACK = int (*)(HWND, UINT, LPARAM);

struct PROPSHEETHEADERW {
  DWORD dwSize;
  DWORD dwFlags;
  HWND hwndParent;
  HINSTANCE hInstance;
  union {
    HICON hIcon;
    LPCWSTR pszIcon;
  };
  LPCWSTR pszCaption;
  UINT nPages;
  union {
    UINT nStartPage;
    LPCWSTR pStartPage;
  };
  union {
    LPCPROPSHEETPAGEW ppsp;
    HPROPSHEETPAGE* phpage;
  };
  PFNPROPSHEETCALLBACK pfnCallback;
};
using LPCPROPSHEETHEADERW = const PROPSHEETHEADERW*;

constexpr DWORD PSH_DEFAULT = 0x0000;
constexpr DWORD PSH_PROPSHEETPAGE = 0x0008;
constexpr DWORD PSH_NOAPPLYNOW = 0x0080;
constexpr DWORD PSH_MODELESS = 0x0400;

constexpr UINT PSN_FIRST = 0U - 200U;
constexpr UINT PSN_SETACTIVE = PSN_FIRST - 0;
constexpr UINT PSN_KILLACTIVE = PSN_FIRST - 1;
constexpr UINT PSN_APPLY = PSN_FIRST - 2;
constexpr UINT PSN_RESET = PSN_FIRST - 3;

constexpr LRESULT PSNRET_NOERROR = 0;
constexpr LRESULT PSNRET_INVALID = 1;
constexpr LRESULT PSNRET_INVALID_NOCHANGEPAGE = 2;

// The header of the PSN_ notifications; lParam is TRUE for PSN_APPLY sent by OK, FALSE by Apply.
struct PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;
};
using LPPSHNOTIFY = PSHNOTIFY*;

constexpr UINT PSM_SETCURSEL = WM_USER + 101;
constexpr UINT PSM_CHANGED = WM_USER + 104;
constexpr UINT PSM_QUERYSIBLINGS = WM_USER + 108;
constexpr UINT PSM_UNCHANGED = WM_USER + 109;
constexpr UINT PSM_GETCURRENTPAGEHWND = WM_USER + 118;
constexpr UINT PSM_REMOVEPAGE = WM_USER + 102;
constexpr UINT PSM_ADDPAGE = WM_USER + 103;
constexpr UINT PSM_GETTABCONTROL = WM_USER + 116;
constexpr UINT PSM_HWNDTOINDEX = WM_USER + 129;
constexpr UINT PSM_INDEXTOHWND = WM_USER + 130;

// The sheet's Apply button and its tab control.
constexpr int ID_APPLY_NOW = 0x3021;
constexpr int IDC_PROPSHEET_TABS = 0x3020;

// A page: dwSize bytes of the description are copied (a caller may append its own data), and the
// copy is what WM_INITDIALOG's lParam and the callback's last argument point to. With
// PSP_USECALLBACK the callback gets PSPCB_ADDREF now, PSPCB_CREATE before the page's dialog is
// made (0 refuses the page, which is then not shown) and PSPCB_RELEASE when the page is destroyed.
// NULL with ERROR_INVALID_PARAMETER for a null or short description or one without a template
// or procedure.
HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW constPropSheetPagePointer);
// Destroys a page that no sheet took, with its PSPCB_RELEASE; FALSE for an unknown handle.
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE hPSPage);
// Shows a sheet of the pages (made from the PROPSHEETPAGEW array under PSH_PROPSHEETPAGE, else
// the handles given, which the sheet then owns and destroys), starting on nStartPage (clamped to
// the pages). Each page's dialog is made when its tab is first shown; PSN_SETACTIVE answering -1
// skips on to the next page; leaving a page sends PSN_KILLACTIVE and TRUE keeps it. OK sends
// PSN_KILLACTIVE then PSN_APPLY (lParam TRUE) to every page made: PSNRET_INVALID keeps the sheet
// open on that page, PSNRET_INVALID_NOCHANGEPAGE on the current one. Apply (enabled by
// PSM_CHANGED, disabled by PSM_UNCHANGED of every changed page and by a successful apply) does the
// same with lParam FALSE and keeps the sheet open; Cancel sends PSN_RESET to every page made.
// Modal: 1 when changes were applied, 0 when none were, -1 on failure. PSH_MODELESS: the sheet's
// window at once; when it ends its pages go, PSM_GETCURRENTPAGEHWND answers NULL and the caller
// destroys the window. PSM_ADDPAGE appends a page (the sheet then owns it), PSM_REMOVEPAGE removes
// the page at wParam (or the handle in lParam) with its dialog and destroys it (another page is
// shown when it was the current one), PSM_INDEXTOHWND gives a page's dialog (NULL before it was
// shown), PSM_HWNDTOINDEX a dialog's index (-1), PSM_GETTABCONTROL the tab control.
INT_PTR PropertySheetW(LPCPROPSHEETHEADERW lppsph);

namespace win::ui {
// Pages made and not yet destroyed, for tests that check every page is released.
std::size_t live_property_sheet_pages();
}  // namespace win::ui
