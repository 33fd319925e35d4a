// The up-down control "msctls_updown32": a range and position, a buddy window whose number it
// steps (UDS_SETBUDDYINT), clicks on its halves stepping by one within the range (or round it
// under UDS_WRAP) after UDN_DELTAPOS, which the parent may veto, and its classic painting.
#include <algorithm>
#include <cwchar>
#include <string>

#include "platform/ui/controls/control_support.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/queue/queue.h"
#include "platform/ui/render/classic.h"

namespace {

struct up_down_state {
  HFONT font = nullptr;
  // The system's default range runs from 100 down to 0, so "up" lowers the number until it is set.
  int low = 100;
  int high = 0;
  int position = 0;
  HWND buddy = nullptr;
  int pressed = 0;  // +1 the up (or right) half, -1 the down (or left) half
};

win::ui::detail::state_table<up_down_state>& states() {
  static auto* all = new win::ui::detail::state_table<up_down_state>();
  return *all;
}

DWORD style_of(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)); }

bool in_range(const up_down_state& s, long long value) {
  return value >= std::min(s.low, s.high) && value <= std::max(s.low, s.high);
}

// The number the buddy shows (thousands separators allowed); false when it shows none.
bool buddy_number(HWND buddy, int* value) {
  wchar_t text[64] = {};
  GetWindowTextW(buddy, text, 64);
  std::wstring digits;
  for (const wchar_t* p = text; *p; ++p)
    if (*p != L',') digits += *p;
  if (digits.empty()) return false;
  wchar_t* end = nullptr;
  const long long parsed = std::wcstoll(digits.c_str(), &end, 10);
  if (!end || *end) return false;
  *value = static_cast<int>(std::clamp<long long>(parsed, INT32_MIN, INT32_MAX));
  return true;
}

std::wstring number_text(int value, bool thousands) {
  std::wstring digits = std::to_wstring(value < 0 ? -static_cast<long long>(value) : static_cast<long long>(value));
  if (thousands)
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), L",");
  return value < 0 ? L"-" + digits : digits;
}

void show_in_buddy(HWND hwnd, const up_down_state& s) {
  if (!s.buddy || !(style_of(hwnd) & UDS_SETBUDDYINT)) return;
  SetWindowTextW(s.buddy, number_text(s.position, !(style_of(hwnd) & UDS_NOTHOUSANDS)).c_str());
}

// Places the control against the side of its buddy that the style names, taking its width from
// the buddy.
void align_to_buddy(HWND hwnd, HWND buddy) {
  const DWORD style = style_of(hwnd);
  if (!buddy || !(style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT))) return;
  RECT mine{}, theirs{};
  GetWindowRect(hwnd, &mine);
  GetWindowRect(buddy, &theirs);
  HWND parent = GetParent(hwnd);
  MapWindowPoints(nullptr, parent, reinterpret_cast<LPPOINT>(&theirs), 2);
  const int width = mine.right - mine.left;
  const int height = theirs.bottom - theirs.top;
  if (style & UDS_ALIGNRIGHT) {
    SetWindowPos(buddy, nullptr, theirs.left, theirs.top, theirs.right - theirs.left - width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(hwnd, nullptr, theirs.right - width, theirs.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    SetWindowPos(buddy, nullptr, theirs.left + width, theirs.top, theirs.right - theirs.left - width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(hwnd, nullptr, theirs.left, theirs.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// One step as the user makes it: toward the range's upper end for the up half. The parent sees
// UDN_DELTAPOS first and vetoes it with a non-zero answer; then the position moves (stopping at
// the ends, or wrapping round under UDS_WRAP), the buddy shows it and the parent gets the scroll
// message.
void step(HWND hwnd, int direction) {
  up_down_state s = states().copy(hwnd);
  int current = s.position;
  if (s.buddy && (style_of(hwnd) & UDS_SETBUDDYINT)) {
    int shown = 0;
    if (buddy_number(s.buddy, &shown)) current = shown;
  }
  const int delta = s.low <= s.high ? direction : -direction;
  NMUPDOWN note{};
  note.iPos = current;
  note.iDelta = delta;
  if (win::ui::detail::notify_parent(hwnd, UDN_DELTAPOS, note.hdr)) return;
  long long next = static_cast<long long>(current) + note.iDelta;
  const int bottom = std::min(s.low, s.high), top = std::max(s.low, s.high);
  if (!in_range(s, next)) {
    if (style_of(hwnd) & UDS_WRAP) next = next > top ? bottom : top;
    else next = std::clamp<long long>(next, bottom, top);
  }
  s = states().with(hwnd, [&](up_down_state& state) {
    state.position = static_cast<int>(next);
    return state;
  });
  show_in_buddy(hwnd, s);
  const UINT scroll = (style_of(hwnd) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
  if (HWND parent = GetParent(hwnd))
    SendMessageW(parent, scroll, MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(s.position)), reinterpret_cast<LPARAM>(hwnd));
}

void paint(HWND hwnd) {
  const up_down_state s = states().copy(hwnd);
  const bool horizontal = (style_of(hwnd) & UDS_HORZ) != 0;
  const bool enabled = IsWindowEnabled(hwnd) != FALSE;
  win::ui::detail::paint_client(hwnd, s.font, [&](HDC dc, const RECT& client) {
    const int mid_x = (client.left + client.right) / 2, mid_y = (client.top + client.bottom) / 2;
    const RECT halves[2] = {horizontal ? RECT{mid_x, client.top, client.right, client.bottom}
                                       : RECT{client.left, client.top, client.right, mid_y},
                            horizontal ? RECT{client.left, client.top, mid_x, client.bottom}
                                       : RECT{client.left, mid_y, client.right, client.bottom}};
    for (int i = 0; i < 2; ++i) {
      RECT half = halves[i];
      win::ui::detail::fill_sys(dc, half, COLOR_BTNFACE);
      RECT face = half;
      win::ui::detail::edge(dc, face, s.pressed != (i == 0 ? 1 : -1));
      // An arrow: a small triangle pointing away from the other half.
      const int cx = (half.left + half.right) / 2, cy = (half.top + half.bottom) / 2;
      const int size = std::max(2, std::min(half.right - half.left, half.bottom - half.top) / 4);
      for (int row = 0; row < size; ++row) {
        const int reach = i == 0 ? row : size - 1 - row;
        RECT line = horizontal ? RECT{cx - size / 2 + row, cy - reach, cx - size / 2 + row + 1, cy + reach + 1}
                               : RECT{cx - reach, cy - size / 2 + row, cx + reach + 1, cy - size / 2 + row + 1};
        if (horizontal && i == 1) line = RECT{cx - size / 2 + row, cy - (size - 1 - reach), cx - size / 2 + row + 1, cy + (size - 1 - reach) + 1};
        win::ui::detail::fill_sys(dc, line, enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
      }
    }
  });
}

}  // namespace

namespace win::ui::detail {

LRESULT up_down_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (LRESULT result = 0; common_message(states(), paint, hwnd, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_CREATE:
      if (style_of(hwnd) & UDS_AUTOBUDDY) {
        // The window before it in the Z-order becomes its buddy.
        if (HWND previous = GetWindow(hwnd, GW_HWNDPREV)) SendMessageW(hwnd, UDM_SETBUDDY, reinterpret_cast<WPARAM>(previous), 0);
      }
      return 0;
    case WM_LBUTTONDOWN: {
      RECT client{};
      GetClientRect(hwnd, &client);
      const bool horizontal = (style_of(hwnd) & UDS_HORZ) != 0;
      const int direction = horizontal ? (GET_X_LPARAM(lParam) >= (client.right / 2) ? 1 : -1)
                                       : (GET_Y_LPARAM(lParam) < (client.bottom / 2) ? 1 : -1);
      states().with(hwnd, [&](up_down_state& s) { s.pressed = direction; });
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, TRUE);
      step(hwnd, direction);
      return 0;
    }
    case WM_LBUTTONUP: {
      const bool was = states().with(hwnd, [](up_down_state& s) {
        const bool pressed = s.pressed != 0;
        s.pressed = 0;
        return pressed;
      });
      if (GetCapture() == hwnd) ReleaseCapture();
      InvalidateRect(hwnd, nullptr, TRUE);
      if (was) {
        const UINT scroll = (style_of(hwnd) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
        const int position = states().copy(hwnd).position;
        if (HWND parent = GetParent(hwnd))
          SendMessageW(parent, scroll, MAKEWPARAM(SB_ENDSCROLL, static_cast<WORD>(position)), reinterpret_cast<LPARAM>(hwnd));
      }
      return 0;
    }
    case UDM_SETBUDDY: {
      HWND buddy = reinterpret_cast<HWND>(wParam);
      const HWND previous = states().with(hwnd, [&](up_down_state& s) {
        HWND old = s.buddy;
        s.buddy = buddy;
        return old;
      });
      align_to_buddy(hwnd, buddy);
      return reinterpret_cast<LRESULT>(previous);
    }
    case UDM_GETBUDDY:
      return reinterpret_cast<LRESULT>(states().copy(hwnd).buddy);
    case UDM_SETRANGE:
    case UDM_SETRANGE32:
      states().with(hwnd, [&](up_down_state& s) {
        if (message == UDM_SETRANGE) {
          s.high = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam)));
          s.low = static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lParam)));
        } else {
          s.low = static_cast<int>(wParam);
          s.high = static_cast<int>(lParam);
        }
      });
      return 0;
    case UDM_GETRANGE: {
      const up_down_state s = states().copy(hwnd);
      return MAKELONG(static_cast<WORD>(s.high), static_cast<WORD>(s.low));
    }
    case UDM_GETRANGE32: {
      const up_down_state s = states().copy(hwnd);
      if (wParam) *reinterpret_cast<int*>(wParam) = s.low;
      if (lParam) *reinterpret_cast<int*>(lParam) = s.high;
      return 0;
    }
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      const int wanted = message == UDM_SETPOS ? static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam)))
                                               : static_cast<int>(lParam);
      const auto [previous, now] = states().with(hwnd, [&](up_down_state& s) {
        const int old = s.position;
        s.position = static_cast<int>(std::clamp<long long>(wanted, std::min(s.low, s.high), std::max(s.low, s.high)));
        return std::pair{old, s};
      });
      show_in_buddy(hwnd, now);
      return previous;
    }
    case UDM_GETPOS:
    case UDM_GETPOS32: {
      // The buddy's number counts when it shows one; an error when it shows something else or a
      // number outside the range.
      const up_down_state s = states().copy(hwnd);
      int value = s.position;
      bool error = false;
      if (s.buddy && (style_of(hwnd) & UDS_SETBUDDYINT)) {
        error = !buddy_number(s.buddy, &value) || !in_range(s, value);
        if (error) value = s.position;
        else states().with(hwnd, [&](up_down_state& state) { state.position = value; });
      }
      if (message == UDM_GETPOS32) {
        if (lParam) *reinterpret_cast<BOOL*>(lParam) = error ? TRUE : FALSE;
        return value;
      }
      return MAKELONG(static_cast<WORD>(value), static_cast<WORD>(error ? 1 : 0));
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace win::ui::detail
