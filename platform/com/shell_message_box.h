// Message boxes of the shell: ShellMessageBoxW recorded and answered from a script, ShowShellMessageBox, IsServiceProcess.
#pragma once

#include <string>
#include <vector>

#include "platform/core/types.h"

// Button sets (the low four bits of the style) and icons.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_CANCELTRYCONTINUE = 0x6;
constexpr UINT MB_TYPEMASK = 0xF;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONSTOP = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONASTERISK = 0x40;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_DEFBUTTON1 = 0x000;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;
constexpr UINT MB_DEFMASK = 0xF00;

// Buttons chosen.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDTRYAGAIN = 10;
constexpr int IDCONTINUE = 11;

// The shell's message box. The text is a format: "%s" takes a wide text, "%d" an int, "%u" an
// unsigned int, "%%" a percent sign; anything else after "%" stays as written. A text or caption
// not above 0xFFFF is a string resource number; the layer has no string resources yet, so it
// reads as an empty text. No box is shown here: the call is recorded and answered from the
// script (win::script_message_boxes).
int ShellMessageBoxW(HINSTANCE hAppInst, HWND hWnd, LPCWSTR lpcText, LPCWSTR lpcTitle, UINT fuStyle, ...);

// S_OK when this process runs as an active service (its id among the pids the service manager
// enumerates), S_FALSE when not or when no manager serves; tests of code that behaves differently
// in a service may also mark the process (win::mark_service_process).
HRESULT IsServiceProcess();

// The system's message box helper: nothing shown and 1 (IDOK) in a service process; otherwise the
// text goes to ShellMessageBoxW as the argument of a fixed "%s", so texts holding item names with
// "%" come out as written. A missing caption is an empty one.
int ShowShellMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style);
// ShowShellMessageBox with the caption first.
int ShowShellMessageBoxCaption(HWND owner, LPCWSTR caption, LPCWSTR text, UINT style);

namespace win {

struct message_box_call {
  HWND owner;
  std::wstring text;     // after formatting
  std::wstring caption;
  UINT style;
  int answer;
  bool unscripted = false;  // answered without a script entry
};

// The answers the next boxes give, in order (replacing any left). Once the script runs out, a box
// answers the first button of its set (IDOK, IDABORT, IDYES, IDRETRY or IDCANCEL); under the test
// driver's strict policy (QUILLMERE_UI_POLICY=test) it answers Cancel where it has one, else its
// default button, and the driver fails the test for it at tear-down.
void script_message_boxes(std::vector<int> answers);
// Whether the script still holds an answer.
bool message_box_script_pending();
// Records a box the window system showed and a user answered. Every recorded box is also appended
// to the file that QUILLMERE_DIALOG_RECORD names, when set, as one line "<style, 8 hex digits>\t
// <answer>\t<caption>\t<text>" (UTF-8; backslash, tab, LF and CR written "\\", "\t", "\n", "\r"),
// so that a test reads the boxes of a program it started.
void record_message_box(message_box_call call);
// Every box since the last reset, oldest first.
std::vector<message_box_call> recorded_message_boxes();
// Forgets the record and the script (tests call it first).
void reset_message_boxes();
// Marks or unmarks this process as running as a service, for tests of code that asks.
void mark_service_process(bool service);

// What shows a box to a person when no script answers it: (owner, text, caption, style) to the
// button chosen. Without one (the default) an unscripted box answers at once as described above;
// every program that a person drives (the tray, the reporter, the configuration tool, the headless
// file manager) sets the window system's real box (win::ui::show_message_boxes), so its questions
// wait for an answer. Null takes it away.
using message_box_presenter = int (*)(HWND owner, const std::wstring& text, const std::wstring& caption, UINT style);
void set_message_box_presenter(message_box_presenter presenter);

}  // namespace win
