// Thread message queues: PostThreadMessageW, GetMessageW, PeekMessageW, DispatchMessageW and WM_QUIT; MessageBoxW recorded.
// Windows, sends, timers and painting over these queues: platform/ui/core/window.h, platform/ui/queue/queue.h.
#pragma once

#include "platform/core/types.h"
#include "platform/com/shell_message_box.h"

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

// The calling thread's id: unique among the live threads of the host, never 0.
DWORD GetCurrentThreadId();

// A thread has a queue once it has asked for messages (GetMessageW or PeekMessageW); the queue
// and what it still holds go when the thread ends. Posting to a thread without one, or of another
// process, gives ERROR_INVALID_THREAD_ID; a queue holds at most 10000 posted messages
// (ERROR_NOT_ENOUGH_QUOTA beyond).
BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
// Posts WM_QUIT with the exit code to the calling thread's queue (made when missing).
void PostQuitMessage(int nExitCode);
// Waits for the next message; 0 for WM_QUIT (the message is still filled), -1 otherwise
// failing, 1 otherwise. Messages sent to the thread run first; then posted messages, input,
// WM_QUIT, WM_PAINT and WM_TIMER come in that order. A window filter takes only that window's
// messages ((HWND)-1: thread messages only) and must be a window of the calling thread
// (ERROR_INVALID_WINDOW_HANDLE otherwise); a range filter takes messages from min to max
// inclusive (both 0: all).
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
// TRUE with the first message, which PM_REMOVE takes out; FALSE when none waits.
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
// WM_KEYDOWN of a key that makes a character (US layout) posts WM_CHAR ahead of other messages.
BOOL TranslateMessage(const MSG* lpMsg);
// Calls the window procedure of the message's window (its TIMERPROC for a timer that has one);
// a thread message (hwnd null) is not dispatched (0).
LRESULT DispatchMessageW(const MSG* lpMsg);

// Recorded with the shell's message boxes (win::recorded_message_boxes). While the script holds an
// answer, or no driver waits to act on a dialog, the script answers without a box; otherwise a
// real box (a modal dialog with the type's buttons) runs until a user ends it.
int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);

namespace win {

// Whether the thread of that id has a message queue now (for tests).
bool has_message_queue(DWORD thread_id);

}  // namespace win
