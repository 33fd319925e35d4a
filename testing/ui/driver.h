// The headless test driver: a pumping UI thread, finding windows and controls, clicking, typing,
// pressing keys and reading texts as a user would, and the strict policy's tear-down checks.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows.h"

namespace qm_testing::ui {

using namespace std::chrono_literals;

// A thread that runs a callable and then pumps its queue (TranslateMessage, DispatchMessageW)
// until WM_QUIT; the destructor posts the quit and joins. run() executes work there and answers
// its result once the loop has taken it.
class ui_thread {
 public:
  explicit ui_thread(std::function<void()> start = {});
  ~ui_thread();
  ui_thread(const ui_thread&) = delete;
  ui_thread& operator=(const ui_thread&) = delete;

  DWORD id() const { return id_; }
  LRESULT run(std::function<LRESULT()> work);
  // Posts WM_QUIT and waits for the loop to end; the exit code of the loop's last GetMessageW.
  void quit();

 private:
  std::thread thread_;
  DWORD id_ = 0;
  bool ended_ = false;
};

// Waits until the condition holds, looking again whenever the window system wakes waiters and at
// least every 10 ms; false at the time-out.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s);

// Finding: a top-level window by class (empty: any) and a part of its caption, waiting for it.
HWND wait_for_window(const std::wstring& class_name, const std::wstring& caption_part,
                     std::chrono::milliseconds timeout = 5s);
// A child by control id (depth first), null when none.
HWND child(HWND parent, int id);
std::wstring text(HWND hwnd);
std::wstring class_name(HWND hwnd);
// One line per window of the tree: class, id, caption, styles (for failure messages).
std::string dump(HWND hwnd);

// Acting: a click posts mouse input at the window's centre (down, then up); type gives the window
// the focus on its own thread and presses the keys of each character (Shift where needed);
// press presses one key.
void click(HWND hwnd);
// The pointer moved to, or clicked at, a point of the window's client area (as input routed
// through hit testing and WM_SETCURSOR, like click).
void move_to(HWND hwnd, POINT client_point);
void click_at(HWND hwnd, POINT client_point);
// The cursor the window system shows now (what SetCursor last set).
HCURSOR cursor();
void type(HWND hwnd, const std::wstring& characters);
void press(HWND hwnd, BYTE virtual_key);
// Chooses an item through the control's user path, so the same notifications follow: a list box's
// item clicked when it is in view, else the keys that reach it; a combo box's with the arrow keys
// from its current item; a tab of a tab control or a row of a list view clicked. The control's
// thread takes the input when it next pumps, as with type. False (with a failure) for another
// class or an index that names no item.
bool select(HWND control, int index);
// Mouse input at a point of the window's client area: a double click (down, up, the double click
// and up, as the system makes it for a class with CS_DBLCLKS), a right-button click, a
// middle-button click, and a drag with the left button from one point to another.
void double_click_at(HWND hwnd, POINT client);
void right_click_at(HWND hwnd, POINT client);
void middle_click_at(HWND hwnd, POINT client);
void drag(HWND hwnd, POINT from, POINT to);
// A left click at a point of the client area with modifier flags (MK_SHIFT, MK_CONTROL) in the
// mouse messages, and wheel notches (positive away from the user) posted to the window as the
// system does for the focused one, with modifier flags.
void click_with_keys(HWND hwnd, POINT client_point, WPARAM keys);
void wheel(HWND hwnd, int notches, WPARAM keys = 0);
// The text of the tooltip a control shows now (empty when none is shown for it).
std::wstring tooltip_text(HWND control);
// Sets the focus on the window's own thread; false (with a message) when that thread does not
// take the request within the send cap.
bool focus(HWND hwnd);
// Waits until the window's thread has run everything sent to it so far.
bool wait_idle(HWND hwnd);
// Renders the window as the screen would show it, on its own thread, into a PNG file (a host
// path); false (with a message) when the window or its thread does not take it.
bool screenshot(HWND hwnd, const std::string& host_file);

// Under the driver's strict policy (QUILLMERE_UI_POLICY=test, a 5-second send cap) an unscripted
// box is answered at once; the checks at the end fail the test for each such box and for GDI
// objects, task memory and BSTRs not given back. The GDI count is the layer's live created
// objects and DCs unless a test gives its own (set_gdi_object_count).
class strict_policy {
 public:
  strict_policy();
  ~strict_policy();
  strict_policy(const strict_policy&) = delete;
  strict_policy& operator=(const strict_policy&) = delete;
  // The failures the tear-down would report, without reporting them (for the driver's own test).
  std::vector<std::string> findings() const;
  // Forgets what was found so far (a test that expected it).
  void accept_findings();

 private:
  DWORD previous_timeout_;
  long task_blocks_;
  long bstrs_;
  long gdi_objects_;
  std::size_t boxes_seen_ = 0;
};

void set_gdi_object_count(std::function<long()> count);

}  // namespace qm_testing::ui
