// The session directory and the process port as the window core uses them: membership, the
// session's Z-order and foreground, and the calls that reach windows of other processes.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/core/window.h"

namespace win::ui::session {

// Handles hold the process slot in bits 22-30: the session's 256 slots, or the private slot of a
// process that could not join (its windows stay its own).
constexpr std::uintptr_t k_slot_shift = 22;
constexpr std::uintptr_t k_private_slot = 0x1FF;
constexpr unsigned k_process_capacity = 256;
constexpr unsigned k_window_capacity = 4096;

// The slot in this process's handles, and the generation its handles start from.
std::uintptr_t own_slot();
unsigned own_epoch();

// Joins the session before the process's first window: takes a slot and opens the port. false
// with ERROR_NO_MORE_USER_HANDLES when every slot is held by a live process; a directory that
// cannot be used at all leaves the process on its private slot (true).
bool ensure_joined(bool process_has_windows);
bool joined();

// Whether a handle names a window of another process of the session.
bool is_foreign(HWND hwnd);

// The session's Z-order of top-level windows (topmost first); the directory's lock is a leaf:
// these may be called under the window system's lock, and take nothing else.
// false when the session holds its 4096 top-level windows already.
bool z_insert_top(HWND hwnd);
void z_remove(HWND hwnd);
// Places hwnd after `after` (HWND_TOP/HWND_TOPMOST: first; HWND_BOTTOM: last; a window of any
// process: below it).
void z_place_after(HWND hwnd, HWND after);
// Dead processes' windows are purged first.
std::vector<HWND> z_order();

HWND foreground();
void set_foreground(HWND hwnd);

// Queries answered by the window's process. Each sets the last error as the local call would
// (1400 for a window that is gone, 1460 when the process does not answer in time).
BOOL remote_is_window(HWND hwnd);
HANDLE remote_get_prop(HWND hwnd, LPCWSTR name);
DWORD remote_thread_process(HWND hwnd, LPDWORD process_id);
HWND remote_parent(HWND hwnd);
int remote_class_name(HWND hwnd, LPWSTR name, int max_count);
LONG_PTR remote_long(HWND hwnd, int index);
BOOL remote_window_rect(HWND hwnd, LPRECT rect);
BOOL remote_enabled(HWND hwnd);
BOOL remote_visible(HWND hwnd);
int remote_internal_text(HWND hwnd, LPWSTR text, int max_count);
// The descendants of another process's window, parents first (empty when it is gone).
std::vector<HWND> remote_children(HWND hwnd);

// The GUI state of a thread of another process, answered by that process's port; a process that
// holds no slot (it never made a window) answers empty members.
BOOL remote_gui_thread_info(DWORD process, DWORD thread, GUITHREADINFO* info);

// Messages to another process's window: integers pass (WM_NULL, WM_CLOSE, WM_USER and above),
// WM_GETTEXT, WM_GETTEXTLENGTH and WM_SETTEXT are marshalled, other system messages refused.
LRESULT remote_send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The same within `timeout` milliseconds (logged only when `at_cap`), refused at once by the
// other side when asked to and the window's thread is hung there; false with the error set when
// not answered.
bool remote_send_within(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout, bool abort_if_hung,
                        bool at_cap, LRESULT* result);
BOOL remote_post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Activates the window on its own thread there, without waiting for it.
BOOL remote_activate(HWND hwnd);
// A person's action on a window of another process (drive.h), carried out by that process; false
// with its error when it did not happen.
bool remote_drive(HWND hwnd, std::uint32_t action, std::uint64_t value, const std::wstring& text);

}  // namespace win::ui::session
