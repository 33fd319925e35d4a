// The dialog manager: the dialog class "#32770" and DefDlgProcW, modal and modeless dialogs from
// a template (by name or in memory), EndDialog, IsDialogMessageW and the dialog item helpers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/core/window.h"
#include "platform/ui/queue/queue.h"

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
struct DLGTEMPLATE;
using LPCDLGTEMPLATEW = const DLGTEMPLATE*;

constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_NEXTDLGCTL = 0x0028;
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr UINT WM_CTLCOLORDLG = 0x0136;
constexpr UINT DM_GETDEFID = WM_USER + 0;
constexpr UINT DM_SETDEFID = WM_USER + 1;
constexpr WORD DC_HASDEFID = 0x534B;

constexpr DWORD DS_MODALFRAME = 0x80;
constexpr DWORD DS_CENTER = 0x0800;
constexpr DWORD DS_CONTROL = 0x0400;

// What a control answers to WM_GETDLGCODE.
constexpr LRESULT DLGC_WANTARROWS = 0x0001;
constexpr LRESULT DLGC_WANTTAB = 0x0002;
constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
constexpr LRESULT DLGC_WANTMESSAGE = 0x0004;
constexpr LRESULT DLGC_HASSETSEL = 0x0008;
constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
constexpr LRESULT DLGC_RADIOBUTTON = 0x0040;
constexpr LRESULT DLGC_WANTCHARS = 0x0080;
constexpr LRESULT DLGC_STATIC = 0x0100;
constexpr LRESULT DLGC_BUTTON = 0x2000;

// A modal dialog: the owner is disabled while it runs and enabled again on every way out. The
// answer is EndDialog's value; -1 when the dialog cannot be made (ERROR_RESOURCE_NAME_NOT_FOUND
// for a missing template). A WM_QUIT taken by the dialog's loop ends it and is posted again.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR template_name, HWND owner, DLGPROC proc, LPARAM param);
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND owner, DLGPROC proc, LPARAM param);
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR template_name, HWND owner, DLGPROC proc, LPARAM param);
HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND owner, DLGPROC proc, LPARAM param);
// Ends a modal dialog's loop with the result (from any thread); a modeless dialog is hidden.
BOOL EndDialog(HWND dialog, INT_PTR result);
// Handles the dialog's keyboard (Tab, Shift+Tab, Esc, Enter, arrows in a group) and dispatches
// the message when it belongs to the dialog or its controls.
BOOL IsDialogMessageW(HWND dialog, LPMSG msg);
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int max_count);
// The control's text as a decimal number: blanks around it are allowed, a '-' only when signed.
// Anything else, no digits, or a value outside UINT (signed: INT) gives 0 with *translated FALSE.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL is_signed);
// The number as the control's text, signed or unsigned.
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed);
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);
// Dialog units to pixels with the dialog's base units.
BOOL MapDialogRect(HWND dialog, LPRECT rect);

namespace win::ui {

// A dialog as the dialog manager builds it: sizes in dialog units, the base units of its font
// and the font each control gets with WM_SETFONT.
struct dialog_item_description {
  DWORD id = 0;
  std::wstring class_name;
  std::wstring text;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD style = 0, ex_style = 0;
};
struct dialog_description {
  DWORD style = 0, ex_style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::wstring caption;
  std::wstring class_name;  // empty: "#32770"
  std::vector<dialog_item_description> items;
  SIZE base_units{6, 13};
  HFONT font = nullptr;
  bool owns_font = false;  // the dialog deletes the font when it is destroyed
};

// How the dialog functions read a template: from a module by name (indirect null) or from the
// bytes in memory. false with the error to report. The layer's own reader takes the module's
// RT_DIALOG resources and indirect templates' bytes; set_dialog_reader(nullptr) leaves every
// template missing.
using dialog_reader = std::function<bool(HINSTANCE module, LPCWSTR name, LPCDLGTEMPLATEW indirect,
                                         dialog_description& out, DWORD& error)>;
dialog_reader set_dialog_reader(dialog_reader reader);
// Reads a template through the current reader, as the dialog functions do; false with the last
// error set when it cannot.
bool read_dialog_template(HINSTANCE module, LPCWSTR name, LPCDLGTEMPLATEW indirect, dialog_description& out);

// Handlers run by a modal dialog's loop when it first goes idle, so a single-threaded test can act
// inside the dialog; a handler that answers true has acted and is dropped.
void add_dialog_idle_handler(std::function<bool(HWND dialog)> handler);
void clear_dialog_idle_handlers();
bool dialog_idle_handlers_pending();

// Who watches modal dialogs (one watcher per process; null takes it away): told on the dialog's
// thread when its loop first goes idle (`shown` true: it is on the screen and waits for its user)
// and when it has ended (`shown` false, with the value it ended with), so a program that a person
// drives can tell what it asks.
using modal_dialog_observer = std::function<void(HWND dialog, bool shown, INT_PTR result)>;
void set_modal_dialog_observer(modal_dialog_observer observer);

// Whether boxes (MessageBoxW, ShellMessageBoxW) that no script answers are shown as real boxes and
// wait for a person's answer (true), or answer at once as the box hooks describe (false, the
// default).
void show_message_boxes(bool shown);

// Creates a dialog straight from a description (the reader's result), modeless.
HWND create_dialog(const dialog_description& description, HWND owner, DLGPROC proc, LPARAM param);
// Runs a modal dialog made from a description, as DialogBoxParamW does.
INT_PTR run_modal_dialog(const dialog_description& description, HWND owner, DLGPROC proc, LPARAM param);

}  // namespace win::ui
