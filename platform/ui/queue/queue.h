// Messages between windows and threads: sends, posts with window and range filters, dispatch,
// timers, painting, input routing, capture and waits that also watch the queue.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/core/window.h"

constexpr UINT PM_NOYIELD = 0x0002;
constexpr DWORD QS_KEY = 0x0001;
constexpr DWORD QS_MOUSEMOVE = 0x0002;
constexpr DWORD QS_MOUSEBUTTON = 0x0004;
constexpr DWORD QS_POSTMESSAGE = 0x0008;
constexpr DWORD QS_TIMER = 0x0010;
constexpr DWORD QS_PAINT = 0x0020;
constexpr DWORD QS_SENDMESSAGE = 0x0040;
constexpr DWORD QS_HOTKEY = 0x0080;
constexpr DWORD QS_MOUSE = QS_MOUSEMOVE | QS_MOUSEBUTTON;
constexpr DWORD QS_INPUT = QS_MOUSE | QS_KEY;
constexpr DWORD QS_ALLEVENTS = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY;
constexpr DWORD QS_ALLINPUT = QS_ALLEVENTS | QS_SENDMESSAGE;

// Sends a message and answers the window procedure's result. To a window of another thread the
// message waits in that thread's queue until the thread next asks for messages; meanwhile the
// sender runs the messages sent to it (not its posted ones). A window gone before its thread took
// the message gives 0 with ERROR_INVALID_WINDOW_HANDLE; a thread that does not take it within the
// send cap (60 s, QUILLMERE_UI_SEND_TIMEOUT in milliseconds, win::ui::set_send_timeout) gives 0
// with ERROR_TIMEOUT and a log line naming both threads and the message.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
constexpr UINT SMTO_NOTIMEOUTIFNOTHUNG = 0x0008;
constexpr UINT SMTO_ERRORONEXIT = 0x0020;
// SendMessageW that waits at most `timeout` milliseconds for the window's thread, in this process
// or another: nonzero with the result in *result (when given) once answered; 0 with
// ERROR_TIMEOUT when not answered in time (nothing logged, and a send not yet taken is withdrawn),
// ERROR_INVALID_WINDOW_HANDLE for a window that does not exist or went. SMTO_ABORTIFHUNG gives 0
// with ERROR_TIMEOUT at once when the thread is hung: a message sent to it has waited 5 s (on
// GetTickCount64) without the thread asking for messages. The other flags change nothing here.
LRESULT SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            DWORD_PTR* result);
// Posts to the window's thread: ERROR_INVALID_WINDOW_HANDLE for a window that does not exist,
// ERROR_NOT_ENOUGH_QUOTA when the queue holds 10000 posts. A null window posts a thread message.
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;
// Timers run on GetTickCount64: a due timer gives one WM_TIMER however late it is read, then is
// due again one period after that. A window of another thread is refused (ERROR_ACCESS_DENIED).
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

// A visible window with an invalid area gets WM_PAINT when nothing else waits; BeginPaint takes
// the area (erasing it first with WM_ERASEBKGND when asked) and validates it.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase);
BOOL UpdateWindow(HWND hwnd);
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);

// Drawing a window into a DC the caller gives (wParam), with the PRF_ options in lParam. The
// default handling of WM_PRINT skips a hidden window under PRF_CHECKVISIBLE, then sends
// WM_ERASEBKGND (PRF_ERASEBKGND) and WM_PRINTCLIENT (PRF_CLIENT) with the DC's origin on the
// client area, then WM_PRINT to each visible child, bottom of the Z-order first, with the origin
// on the child (PRF_CHILDREN). WM_PRINTCLIENT's default does nothing.
constexpr UINT WM_PRINT = 0x0317;
constexpr UINT WM_PRINTCLIENT = 0x0318;
constexpr LPARAM PRF_CHECKVISIBLE = 0x00000001;
constexpr LPARAM PRF_NONCLIENT = 0x00000002;
constexpr LPARAM PRF_CLIENT = 0x00000004;
constexpr LPARAM PRF_ERASEBKGND = 0x00000008;
constexpr LPARAM PRF_CHILDREN = 0x00000010;
constexpr LPARAM PRF_OWNED = 0x00000020;

constexpr DWORD TME_HOVER = 0x00000001;
constexpr DWORD TME_LEAVE = 0x00000002;
constexpr DWORD TME_CANCEL = 0x80000000;
struct TRACKMOUSEEVENT {
  DWORD cbSize;
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
};
using LPTRACKMOUSEEVENT = TRACKMOUSEEVENT*;
// TME_LEAVE: one WM_MOUSELEAVE when the pointer next leaves the window (at once when it is not
// over it); the request ends with it.
BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track);
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();

// Waits for objects or for the calling thread's queue: WAIT_OBJECT_0 + count when a message of
// the wake mask waits (QS_SENDMESSAGE counts sent messages, which the call does not run).
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds,
                                DWORD wake_mask);
DWORD GetQueueStatus(UINT flags);

constexpr BYTE VK_BACK = 0x08;
constexpr BYTE VK_TAB = 0x09;
constexpr BYTE VK_RETURN = 0x0D;
constexpr BYTE VK_SHIFT = 0x10;
constexpr BYTE VK_CONTROL = 0x11;
constexpr BYTE VK_MENU = 0x12;
constexpr BYTE VK_ESCAPE = 0x1B;
constexpr BYTE VK_SPACE = 0x20;
constexpr BYTE VK_LEFT = 0x25;
constexpr BYTE VK_UP = 0x26;
constexpr BYTE VK_RIGHT = 0x27;
constexpr BYTE VK_DOWN = 0x28;
constexpr BYTE VK_DELETE = 0x2E;
constexpr BYTE VK_APPS = 0x5D;
constexpr BYTE VK_F10 = 0x79;

// The state of a key as the calling thread has taken its input: the high bit set while down.
short GetKeyState(int virtual_key);

namespace win::ui {

// The cap on a send between threads, in milliseconds; answers the previous one.
DWORD set_send_timeout(DWORD milliseconds);
DWORD send_timeout();

// Input as the user makes it: mouse messages go to the window under the point (or the capture)
// with WM_SETCURSOR first; a disabled window gets WM_SETCURSOR with HTERROR and no click. Each
// input moves GetLastInputInfo. Points are in screen coordinates.
void mouse_input(UINT message, POINT screen, WPARAM keys = 0);
// Waits until the thread of the given window has taken every input queued for it and finished
// dispatching the last (or entered a modal loop from it): the next input then meets the state that
// input left (capture, focus, enabled windows). True at once on the window's own thread, which
// takes its input when it pumps; false (ERROR_TIMEOUT) when the thread did not get there in time.
bool wait_input_taken(HWND window_of_thread, DWORD milliseconds);
// A key pressed or released, for the focused window of the given window's thread (the window
// itself when its thread has no focus); TranslateMessage makes the characters, Shift included.
void key_input(HWND window_of_thread, WPARAM virtual_key, bool down);

// The provider of a window's paint DC (the drawing area sets it); without one BeginPaint gives a
// null DC and still validates.
using paint_dc_source = HDC (*)(HWND hwnd, bool acquire, HDC release);
void set_paint_dc_source(paint_dc_source source);

// Runs an action on the window's thread: directly when called there, else as a sent request
// under the send cap. false (last error ERROR_TIMEOUT or ERROR_INVALID_WINDOW_HANDLE) when it did
// not run.
bool call_on_window_thread(HWND hwnd, const std::function<LRESULT()>& action, LRESULT* result);

// The lines logged for sends that reached the cap (also written to stderr).
std::vector<std::string> send_timeout_log();

}  // namespace win::ui
