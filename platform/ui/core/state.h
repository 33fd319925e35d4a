// The window system's shared state: the window table, classes and the threads' queues, all kept
// under the process's wait lock (never held while a window procedure runs).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/events.h"
#include "platform/ui/core/window.h"

namespace win::ui::detail {

struct window_class {
  std::wstring name;
  std::wstring folded;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int class_extra = 0;
  int window_extra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  ATOM atom = 0;
};

struct window {
  HWND handle = nullptr;
  DWORD thread = 0;
  std::shared_ptr<window_class> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD ex_style = 0;
  LONG_PTR id = 0;
  LONG_PTR user_data = 0;
  HINSTANCE instance = nullptr;
  HWND parent = nullptr;  // null for a top-level window (the desktop is its parent)
  HWND owner = nullptr;
  std::vector<HWND> children;  // Z-order, topmost first
  std::wstring text;
  std::map<std::wstring, HANDLE> properties;
  std::vector<unsigned char> extra;
  RECT rect{};  // the window's rectangle in its parent's client coordinates (screen for top level)
  RECT update{};
  bool invalid = false;
  bool erase = false;
  bool destroying = false;
  bool tracking_leave = false;
  bool no_redraw = false;  // WM_SETREDRAW FALSE: invalidations are dropped
  // The frame as the window's WM_NCCALCSIZE answered it, when that differs from its styles' frame.
  bool custom_frame = false;
  RECT frame_insets{};
  // The icons handed with WM_SETICON; the window does not own them.
  HICON small_icon = nullptr;
  HICON big_icon = nullptr;
};

struct send_request {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  // An action carried to the window's thread instead of a message (calls from other threads).
  std::function<LRESULT()> action;
  DWORD sender = 0;
  LRESULT result = 0;
  DWORD error = 0;
  bool done = false;
  // An event descriptor written when the request is done (a send from another process, whose
  // port thread waits on several at once); -1: none.
  int done_fd = -1;
};

struct timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT elapse = 0;
  ULONGLONG due = 0;
  void* proc = nullptr;
};

struct thread_queue {
  DWORD thread = 0;
  bool alive = true;
  std::deque<MSG> posted;
  std::deque<MSG> input;
  std::deque<std::shared_ptr<send_request>> sent;
  bool quit = false;
  int quit_code = 0;
  std::vector<timer> timers;
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND capture = nullptr;
  // Whether the thread is inside a wait that serves sent messages (a message call).
  unsigned pumping = 0;
  // An event descriptor written when a message is sent to the thread (a thread waiting for
  // another process's answer watches it beside its socket); -1: none.
  int wake_fd = -1;
  // Since when (GetTickCount64) messages sent to the thread have waited without the thread asking
  // for messages; cleared whenever it does.
  bool unserved = false;
  ULONGLONG unserved_since = 0;
};

// All of the following are called with wait_lock held.
window* find(HWND hwnd);
// The window when it belongs to the calling thread; else false with 1400 (no such window) or
// ERROR_ACCESS_DENIED (another thread's).
bool own_thread_window(HWND hwnd, window** out);
std::map<DWORD, std::shared_ptr<thread_queue>>& queues();
thread_queue* queue_of(DWORD thread);
// The calling thread's queue, made when missing.
thread_queue& own_queue_locked();
std::vector<HWND>& top_level();
// Queues a sent request for the thread and wakes it.
void push_sent_locked(thread_queue& queue, const std::shared_ptr<send_request>& request);
// Whether the thread is hung: a message sent to it has waited 5 s unserved.
bool hung_locked(const thread_queue& queue);
// Marks a request done and tells whoever watches its descriptor.
void finish_locked(send_request& request);
// Runs what was sent to the calling thread (the lock not held).
void serve_own_sent();
// Logs a send that reached the cap (kept for win::ui::send_timeout_log and written to stderr).
void note_send_timeout_locked(const std::string& line);
void note_send_timeout(const std::string& line);
// Removes the window's queued posts and input and fails the sends still queued for it (1400).
void drop_queued_for(HWND hwnd);
void wake();
// When a thread ends: its windows go without calls to their procedures.
void forget_thread_windows(DWORD thread);
// The deepest visible window under a screen point, disabled ones included.
HWND hit_test_locked(POINT screen);
// Whether a window or one of its ancestors is disabled.
bool disabled_locked(HWND hwnd);
// The state of keys as the thread has taken its input (bit 0x80: down).
BYTE key_state(WPARAM virtual_key);

// Calls a window's procedure (without the lock): on its own thread directly, from another thread
// as a sent message.
LRESULT send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Runs an action on the window's thread: directly on it, as a sent request from others. false
// with the last error set when the window is gone or the send fails.
bool run_on_window_thread(HWND hwnd, const std::function<LRESULT()>& action, LRESULT* result);

// The frame around a window's client area for its styles, and its client rectangle in window
// coordinates.
RECT frame_of(DWORD style, DWORD ex_style, bool menu);
RECT client_in_window(const window& w);
// Asks the window for its client area with WM_NCCALCSIZE and keeps the answer.
void calculate_frame(HWND hwnd);
// The screen position of a window's client origin.
POINT client_origin_locked(HWND hwnd);

// The process a thread of the host belongs to; 0 when there is no such thread.
DWORD process_of_thread(DWORD thread);
// The active, focus and capture windows of a thread of this process (empty for one without a
// queue); takes the lock itself.
void own_thread_gui_info(DWORD thread, HWND* active, HWND* focus, HWND* capture);

}  // namespace win::ui::detail
