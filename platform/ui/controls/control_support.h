// What the common controls share: a state per window kept beside the window table, the
// notifications to the parent, the window's own text and the height of a line in a font.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/ui/controls/controls.h"
#include "platform/ui/gdi/gdi.h"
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

}  // namespace win::ui::detail
