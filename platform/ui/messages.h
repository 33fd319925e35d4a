// Thread message queues: PostThreadMessageW, GetMessageW, PeekMessageW, DispatchMessageW and WM_QUIT; MessageBoxW recorded.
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
// (ERROR_NOT_ENOUGH_QUOTA beyond). There are no windows: only thread messages (hwnd null) exist.
BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
// Posts WM_QUIT with the exit code to the calling thread's queue (made when missing).
void PostQuitMessage(int nExitCode);
// Waits for the next message; 0 for WM_QUIT (the message is still filled), -1 with
// ERROR_INVALID_WINDOW_HANDLE for a window filter, 1 otherwise. Message filters are not kept:
// both bounds must be 0 (ERROR_INVALID_PARAMETER otherwise).
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
// TRUE with the first message, which PM_REMOVE takes out; FALSE when none waits.
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
// Thread messages have no window procedure: nothing to translate or dispatch (0).
BOOL TranslateMessage(const MSG* lpMsg);
LRESULT DispatchMessageW(const MSG* lpMsg);

// No box is shown: the call is recorded with the shell's message boxes (win::recorded_message_boxes)
// and answered from their script.
int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);

namespace win {

// Whether the thread of that id has a message queue now (for tests).
bool has_message_queue(DWORD thread_id);

}  // namespace win
