// What the common controls share: per-window state tables, the notifications to the parent, the
// window's own text, texts cut to a caller's buffer, points from mouse messages, font cells and
// simple classic drawing.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ui/controls/controls.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/gdi/raster.h"
#include "platform/ui/queue/queue.h"

namespace win::ui::detail {


// The states of one control class. Changes run under the table's lock, so they must not send
// messages; a copy is handed out for anything longer.
template <class State>
class state_table {
 public:
  template <class F>
  auto with(HWND hwnd, F&& change) {
    std::lock_guard guard(lock_);
    return change(states_[hwnd]);
  }
  State copy(HWND hwnd) {
    std::lock_guard guard(lock_);
    return states_[hwnd];
  }
  bool has(HWND hwnd) {
    std::lock_guard guard(lock_);
    return states_.count(hwnd) != 0;
  }
  void forget(HWND hwnd) {
    std::lock_guard guard(lock_);
    states_.erase(hwnd);
  }

 private:
  std::mutex lock_;
  std::map<HWND, State> states_;
};

// WM_COMMAND with the control's id and the code, sent to its parent (or, for a pop-up, its owner).
void notify_command(HWND control, WORD code);
// WM_NOTIFY to the parent with the header filled in from the control; the parent's answer.
LRESULT notify_parent(HWND control, UINT code, NMHDR& header);
// The control's text as the window table holds it, without a message to the control.
std::wstring own_text(HWND control);
// The height of a line of the font (the dialog font when null) and its average character width.
SIZE font_cell(HFONT font);
// The procedures of the classes kept in files of their own, for the registration of the system's
// classes.
LRESULT edit_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT list_box_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT combo_box_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT up_down_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Paints the control's client area with its font (the dialog font when null) selected.
void paint_client(HWND hwnd, HFONT font, const std::function<void(HDC dc, const RECT& client)>& draw);

// The messages every control of these classes answers alike: its state let go at WM_NCDESTROY,
// WM_PAINT through its painter, the font kept in its state (a repaint when asked), a repaint when
// it is enabled or disabled. True, with the result, when the message was one of them.
template <class State>
bool common_message(state_table<State>& table, void (*paint)(HWND), HWND hwnd, UINT message, WPARAM wParam,
                    LPARAM lParam, LRESULT* result) {
  *result = 0;
  switch (message) {
    case WM_NCDESTROY:
      table.forget(hwnd);
      *result = DefWindowProcW(hwnd, message, wParam, lParam);
      return true;
    case WM_PAINT:
      paint(hwnd);
      return true;
    case WM_SETFONT:
      table.with(hwnd, [&](State& s) { s.font = reinterpret_cast<HFONT>(wParam); });
      if (LOWORD(static_cast<std::uintptr_t>(lParam))) InvalidateRect(hwnd, nullptr, TRUE);
      return true;
    case WM_GETFONT:
      *result = reinterpret_cast<LRESULT>(table.copy(hwnd).font);
      return true;
    case WM_ENABLE:
      InvalidateRect(hwnd, nullptr, TRUE);
      return true;
    default:
      return false;
  }
}

// The index of a list item as the list messages take it: -1 and below, and indexes beyond an int,
// count as negative.
inline long long item_index(WPARAM wParam) { return static_cast<long long>(static_cast<LONG_PTR>(wParam)); }


// The state of each window of one control class, for controls whose notifications may call back
// into them: a window's state is touched only on its own
// thread; the table's lock guards only the map, so a state may be used across a notification
// (whose handler may call back into the control) while it stays alive through its shared_ptr.
template <class State>
class shared_state_table {
 public:
  std::shared_ptr<State> get(HWND hwnd) {
    std::lock_guard guard(lock_);
    auto& slot = states_[hwnd];
    if (!slot) slot = std::make_shared<State>();
    return slot;
  }
  std::shared_ptr<State> find(HWND hwnd) {
    std::lock_guard guard(lock_);
    auto found = states_.find(hwnd);
    return found == states_.end() ? nullptr : found->second;
  }
  void forget(HWND hwnd) {
    std::lock_guard guard(lock_);
    states_.erase(hwnd);
  }

 private:
  std::mutex lock_;
  std::map<HWND, std::shared_ptr<State>> states_;
};

// The state of a control for a message, or null at WM_NCDESTROY, where the state is forgotten (the
// caller hands that message on to DefWindowProcW).
template <class State>
std::shared_ptr<State> state_for(shared_state_table<State>& table, HWND hwnd, UINT message) {
  if (message == WM_NCDESTROY) {
    table.forget(hwnd);
    return nullptr;
  }
  return table.get(hwnd);
}

// WM_SETFONT and WM_GETFONT for a control that keeps its font in its state's `font`; true (with
// the answer) when the message was one of them.
template <class State>
bool font_message(HWND hwnd, State& s, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_SETFONT) {
    s.font = reinterpret_cast<HFONT>(wParam);
    if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
    *result = 0;
    return true;
  }
  if (message == WM_GETFONT) {
    *result = reinterpret_cast<LRESULT>(s.font);
    return true;
  }
  return false;
}

// Paints the client area between BeginPaint and EndPaint; draw gets the DC and the client rectangle
// and is not called when there is no DC.
template <class Draw>
void paint_client(HWND hwnd, Draw draw) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc) {
    RECT client{};
    GetClientRect(hwnd, &client);
    draw(dc, client);
  }
  EndPaint(hwnd, &ps);
}

// Sends WM_NOTIFY to the control's parent with the header filled in; the parent's answer.
inline LRESULT send_notify(HWND control, NMHDR* header, UINT code) { return notify_parent(control, code, *header); }

// Copies text into a caller's buffer of `capacity` characters, cut to fit with its terminator;
// answers the characters copied. Nothing is written to a null buffer or a capacity below 1.
inline int copy_text(const std::wstring& text, LPWSTR buffer, int capacity) {
  if (!buffer || capacity < 1) return 0;
  const std::size_t count = std::min<std::size_t>(text.size(), static_cast<std::size_t>(capacity - 1));
  text.copy(buffer, count);
  buffer[count] = L'\0';
  return static_cast<int>(count);
}

// A caller's text, or empty for null and the callback marker.
inline std::wstring text_from(LPCWSTR text) {
  if (!text || text == reinterpret_cast<LPCWSTR>(static_cast<std::intptr_t>(-1))) return {};
  return text;
}

inline POINT point_of(LPARAM lParam) { return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

inline bool inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

inline void inflate(RECT& r, int dx, int dy) {
  r.left -= dx;
  r.top -= dy;
  r.right += dx;
  r.bottom += dy;
}

inline DWORD window_style(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)); }

// The height of a line of text in the control's font (or the GUI font) at the current DPI.
int text_line_height(HFONT font);
// The width of a text in that font.
int text_width(HFONT font, const std::wstring& text);

// Draws a text in one line inside the rectangle, in a system colour, with the font (or the GUI
// font), ending with an ellipsis when it does not fit.
void draw_label(HDC dc, const std::wstring& text, RECT rect, HFONT font, int color, UINT align = DT_LEFT);

// Registers a common control's class once (global, double clicks, the button-face background).
void register_control_class(const wchar_t* name, WNDPROC proc, UINT extra_style = 0);

}  // namespace win::ui::detail
