// The list box "ListBox" and the combo box's drop-down list "ComboLBox": strings with item data,
// sorted by the layer's case-insensitive order under LBS_SORT, one selection that the user's clicks
// and keys change (LBN_SELCHANGE under LBS_NOTIFY) and messages do not, and its classic painting;
// or, under LBS_OWNERDRAWVARIABLE, items of the owner's data that it measures, orders and draws.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/string_compare.h"
#include "platform/ui/controls/control_support.h"
#include "platform/ui/controls/list_box_internal.h"
#include "platform/ui/controls/owner_drawn_items.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/queue/queue.h"
#include "platform/ui/render/classic.h"

namespace {

using win::ui::detail::item_index;
using win::ui::detail::notify_command;

constexpr BYTE k_prior = 0x21;
constexpr BYTE k_next = 0x22;
constexpr BYTE k_end = 0x23;
constexpr BYTE k_home = 0x24;

struct item {
  std::wstring text;
  LPARAM data = 0;
  int height = 0;  // an owner-drawn variable item's, as measured
};

struct list_state {
  HFONT font = nullptr;
  std::vector<item> items;
  long long selected = -1;
  long long top = 0;
  int item_height = 0;  // 0: the font's line
  bool focused = false;
  HWND combo = nullptr;  // the combo box whose drop-down list this is
  bool tracking = false;  // a button went down inside a drop-down list
  // Owner drawing: items of variable height, and whether they have strings or only the owner's data.
  bool variable = false;
  bool strings = true;
};

win::ui::detail::state_table<list_state>& states() {
  static auto* all = new win::ui::detail::state_table<list_state>();
  return *all;
}

DWORD style_of(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)); }

int item_height(const list_state& s) { return s.item_height > 0 ? s.item_height : win::ui::detail::font_cell(s.font).cy; }

int height_of(const list_state& s, long long index) {
  if (s.variable && index >= 0 && index < static_cast<long long>(s.items.size()) && s.items[static_cast<std::size_t>(index)].height > 0)
    return s.items[static_cast<std::size_t>(index)].height;
  return item_height(s);
}

// The top of an item in the client area, from the first item shown.
long long item_y(const list_state& s, long long index) {
  if (!s.variable) return (index - s.top) * item_height(s);
  long long y = 0;
  for (long long i = s.top; i < index; ++i) y += height_of(s, i);
  for (long long i = index; i < s.top; ++i) y -= height_of(s, i);
  return y;
}

// The window the owner-draw messages speak for: the combo box of a drop-down list, else the list.
HWND drawn_control(HWND hwnd, const list_state& s) { return s.combo ? s.combo : hwnd; }
UINT drawn_type(const list_state& s) { return s.combo ? ODT_COMBOBOX : ODT_LISTBOX; }

long long visible_rows(HWND hwnd, const list_state& s) {
  RECT client{};
  GetClientRect(hwnd, &client);
  return std::max<long long>(1, (client.bottom - client.top) / std::max(1, item_height(s)));
}

// Where a new string goes: at the end, or under LBS_SORT after every item that does not sort after
// it (so equal strings keep the order they came in).
std::size_t sorted_place(const std::vector<item>& items, const std::wstring& text) {
  std::size_t at = items.size();
  while (at > 0 && CompareStringOrdinal(items[at - 1].text.c_str(), -1, text.c_str(), -1, TRUE) == CSTR_GREATER_THAN) --at;
  return at;
}

// The first item at or after start (wrapping) whose text matches: whole (exact) or as a prefix,
// without regard to case.
LRESULT find(const list_state& s, WPARAM start, LPCWSTR text, bool exact) {
  if (!text || s.items.empty()) return LB_ERR;
  const std::wstring wanted(text);
  const long long count = static_cast<long long>(s.items.size());
  const long long from = item_index(start) < 0 || item_index(start) >= count ? 0 : item_index(start) + 1;
  for (long long n = 0; n < count; ++n) {
    const long long i = (from + n) % count;
    const std::wstring& candidate = s.items[static_cast<std::size_t>(i)].text;
    const int length = exact ? -1 : static_cast<int>(std::min(wanted.size(), candidate.size()));
    if (!exact && candidate.size() < wanted.size()) continue;
    if (CompareStringOrdinal(candidate.c_str(), length, wanted.c_str(), exact ? -1 : length, TRUE) == CSTR_EQUAL) return i;
  }
  return LB_ERR;
}

// Keeps the selection in view.
void scroll_to(HWND hwnd, list_state& s) {
  if (s.selected < 0) return;
  if (s.variable) {
    // Rows of their own heights: the selection's bottom within the client area, or it at the top.
    RECT client{};
    GetClientRect(hwnd, &client);
    if (s.selected < s.top) s.top = s.selected;
    while (s.top < s.selected && item_y(s, s.selected) + height_of(s, s.selected) > client.bottom) ++s.top;
    return;
  }
  const long long rows = visible_rows(hwnd, s);
  if (s.selected < s.top) s.top = s.selected;
  if (s.selected >= s.top + rows) s.top = s.selected - rows + 1;
}

// The user chose an item: the selection moves and the parent (or the combo box) hears of it.
void user_select(HWND hwnd, long long index) {
  bool changed = false;
  HWND combo = nullptr;
  states().with(hwnd, [&](list_state& s) {
    combo = s.combo;
    if (index < 0 || index >= static_cast<long long>(s.items.size())) return;
    changed = s.selected != index;
    s.selected = index;
    scroll_to(hwnd, s);
  });
  if (!changed) return;
  InvalidateRect(hwnd, nullptr, TRUE);
  if (!combo && (style_of(hwnd) & LBS_NOTIFY)) notify_command(hwnd, LBN_SELCHANGE);
}

long long index_at(HWND hwnd, LPARAM lParam) {
  const list_state s = states().copy(hwnd);
  const int y = GET_Y_LPARAM(lParam);
  RECT client{};
  GetClientRect(hwnd, &client);
  if (y < 0 || y >= client.bottom || GET_X_LPARAM(lParam) < 0 || GET_X_LPARAM(lParam) >= client.right) return -1;
  for (long long i = s.top; i < static_cast<long long>(s.items.size()); ++i) {
    const long long top = item_y(s, i);
    if (y >= top && y < top + height_of(s, i)) return i;
    if (top > y) break;
  }
  return -1;
}

// An owner-drawn variable item is measured once, when it comes, with its data.
void measure(HWND hwnd, LRESULT index, LPARAM data) {
  const list_state s = states().copy(hwnd);
  MEASUREITEMSTRUCT m{};
  m.CtlType = drawn_type(s);
  m.itemID = static_cast<UINT>(index);
  m.itemHeight = static_cast<UINT>(item_height(s));
  m.itemData = static_cast<ULONG_PTR>(data);
  win::ui::detail::send_measure_item(drawn_control(hwnd, s), m);
  const int height = m.itemHeight > 0 && m.itemHeight < 32768 ? static_cast<int>(m.itemHeight) : item_height(s);
  states().with(hwnd, [&](list_state& state) {
    for (std::size_t i = 0; i < state.items.size(); ++i)
      if (static_cast<LRESULT>(i) == index && state.items[i].data == data) state.items[i].height = height;
  });
}

// Where sorted data without strings goes: the owner compares it with the items (WM_COMPAREITEM,
// below zero when the first sorts first), and it goes after every item that does not sort after it.
long long owner_sorted_place(HWND hwnd, const list_state& s, LPARAM data) {
  HWND control = drawn_control(hwnd, s);
  HWND parent = GetParent(control);
  long long at = static_cast<long long>(s.items.size());
  while (at > 0 && parent) {
    COMPAREITEMSTRUCT c{};
    c.CtlType = drawn_type(s);
    c.CtlID = static_cast<UINT>(GetDlgCtrlID(control));
    c.hwndItem = control;
    c.itemID1 = static_cast<UINT>(at - 1);
    c.itemData1 = static_cast<ULONG_PTR>(s.items[static_cast<std::size_t>(at - 1)].data);
    c.itemID2 = static_cast<UINT>(-1);
    c.itemData2 = static_cast<ULONG_PTR>(data);
    if (static_cast<int>(SendMessageW(parent, WM_COMPAREITEM, c.CtlID, reinterpret_cast<LPARAM>(&c))) <= 0) break;
    --at;
  }
  return at;
}

void on_key(HWND hwnd, WPARAM key) {
  const list_state s = states().copy(hwnd);
  const long long count = static_cast<long long>(s.items.size());
  if (count == 0) return;
  const long long rows = visible_rows(hwnd, s);
  long long next = s.selected;
  switch (key) {
    case VK_UP: next = s.selected < 0 ? 0 : s.selected - 1; break;
    case VK_DOWN: next = s.selected + 1; break;
    case k_prior: next = s.selected - rows + 1; break;
    case k_next: next = s.selected + rows - 1; break;
    case k_home: next = 0; break;
    case k_end: next = count - 1; break;
    default: return;
  }
  user_select(hwnd, std::clamp<long long>(next, 0, count - 1));
}

void paint(HWND hwnd) {
  const list_state s = states().copy(hwnd);
  const bool enabled = IsWindowEnabled(hwnd) != FALSE;
  win::ui::detail::paint_client(hwnd, s.font, [&](HDC dc, const RECT& client) {
    win::ui::detail::fill_sys(dc, client, COLOR_WINDOW);
    SetBkMode(dc, TRANSPARENT);
    for (long long i = s.top; i < static_cast<long long>(s.items.size()); ++i) {
      const int y = static_cast<int>(item_y(s, i));
      if (y >= client.bottom) break;
      RECT row{client.left, y, client.right, y + height_of(s, i)};
      const bool selected = i == s.selected;
      if (s.variable) {
        DRAWITEMSTRUCT draw{};
        draw.CtlType = drawn_type(s);
        draw.itemID = static_cast<UINT>(i);
        draw.itemAction = ODA_DRAWENTIRE;
        draw.itemState = (selected ? ODS_SELECTED : 0u) | (selected && s.focused ? ODS_FOCUS : 0u);
        draw.hDC = dc;
        draw.rcItem = row;
        draw.itemData = static_cast<ULONG_PTR>(s.items[static_cast<std::size_t>(i)].data);
        win::ui::detail::send_draw_item(drawn_control(hwnd, s), draw);
        continue;
      }
      if (selected) win::ui::detail::fill_sys(dc, row, COLOR_HIGHLIGHT);
      SetTextColor(dc, GetSysColor(!enabled ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
      RECT text{row.left + 2, row.top, row.right - 2, row.bottom};
      DrawTextW(dc, s.items[static_cast<std::size_t>(i)].text.c_str(), -1, &text, DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER);
      if (selected && s.focused && !s.combo) DrawFocusRect(dc, &row);
    }
  });
}

// The drop-down list's mouse: a press outside closes it without a choice; a release inside after a
// press inside chooses the item under it.
bool drop_list_mouse(HWND hwnd, UINT message, LPARAM lParam) {
  const list_state s = states().copy(hwnd);
  if (!s.combo) return false;
  const long long at = index_at(hwnd, lParam);
  RECT client{};
  GetClientRect(hwnd, &client);
  const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  const bool inside = p.x >= 0 && p.y >= 0 && p.x < client.right && p.y < client.bottom;
  if (message == WM_LBUTTONDOWN) {
    if (!inside) {
      SendMessageW(s.combo, win::ui::detail::k_drop_list_done, FALSE, 0);
      return true;
    }
    states().with(hwnd, [](list_state& state) { state.tracking = true; });
    if (at >= 0) user_select(hwnd, at);
    return true;
  }
  if (message == WM_LBUTTONUP && s.tracking) {
    states().with(hwnd, [](list_state& state) { state.tracking = false; });
    if (inside && at >= 0) {
      user_select(hwnd, at);
      SendMessageW(s.combo, win::ui::detail::k_drop_list_done, TRUE, 0);
    }
    return true;
  }
  if (message == WM_MOUSEMOVE && inside && at >= 0) {
    user_select(hwnd, at);
    return true;
  }
  return message == WM_LBUTTONUP || message == WM_MOUSEMOVE;
}

}  // namespace

namespace win::ui::detail {

LRESULT list_box_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (LRESULT result = 0; common_message(states(), paint, hwnd, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      states().with(hwnd, [&](list_state& s) {
        if (cs && cs->lpCreateParams && (cs->style & WS_POPUP)) s.combo = static_cast<HWND>(cs->lpCreateParams);
        s.variable = cs && (cs->style & LBS_OWNERDRAWVARIABLE);
        s.strings = !s.variable || (cs->style & LBS_HASSTRINGS);
      });
      return 0;
    }
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      states().with(hwnd, [&](list_state& s) { s.focused = message == WM_SETFOCUS; });
      InvalidateRect(hwnd, nullptr, TRUE);
      if (style_of(hwnd) & LBS_NOTIFY) notify_command(hwnd, message == WM_SETFOCUS ? LBN_SETFOCUS : LBN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE:
      if (drop_list_mouse(hwnd, message, lParam)) return 0;
      if (message != WM_LBUTTONDOWN) return 0;
      SetFocus(hwnd);
      if (const long long at = index_at(hwnd, lParam); at >= 0) user_select(hwnd, at);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (index_at(hwnd, lParam) >= 0 && (style_of(hwnd) & LBS_NOTIFY)) notify_command(hwnd, LBN_DBLCLK);
      return 0;
    case WM_KEYDOWN:
      on_key(hwnd, wParam);
      return 0;
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      const list_state before = states().copy(hwnd);
      // Without strings the argument is the owner's data, never read as text.
      if (before.strings && !lParam) return LB_ERR;
      const std::wstring text = before.strings ? reinterpret_cast<LPCWSTR>(lParam) : L"";
      const LPARAM data = before.strings ? 0 : lParam;
      const bool sorted = message == LB_ADDSTRING && (style_of(hwnd) & LBS_SORT);
      const long long compared_place = sorted && !before.strings ? owner_sorted_place(hwnd, before, data) : -1;
      const LRESULT at = states().with(hwnd, [&](list_state& s) -> LRESULT {
        const long long count = static_cast<long long>(s.items.size());
        long long place = count;
        if (sorted) place = compared_place >= 0 ? std::min(compared_place, count) : static_cast<long long>(sorted_place(s.items, text));
        if (message == LB_INSERTSTRING) {
          place = item_index(wParam);
          if (place == -1) place = count;
          if (place < 0 || place > count) return LB_ERR;
        }
        s.items.insert(s.items.begin() + place, item{text, data, 0});
        if (s.selected >= place) ++s.selected;
        return static_cast<LRESULT>(place);
      });
      if (at >= 0 && before.variable) measure(hwnd, at, data);
      if (at >= 0) InvalidateRect(hwnd, nullptr, TRUE);
      return at;
    }
    case LB_DELETESTRING: {
      const LRESULT left = states().with(hwnd, [&](list_state& s) -> LRESULT {
        const long long index = item_index(wParam);
        if (index < 0 || index >= static_cast<long long>(s.items.size())) return LB_ERR;
        s.items.erase(s.items.begin() + index);
        if (s.selected == index) s.selected = -1;
        else if (s.selected > index) --s.selected;
        s.top = std::clamp<long long>(s.top, 0, std::max<long long>(0, static_cast<long long>(s.items.size()) - 1));
        return static_cast<LRESULT>(s.items.size());
      });
      if (left >= 0) InvalidateRect(hwnd, nullptr, TRUE);
      return left;
    }
    case LB_RESETCONTENT:
      states().with(hwnd, [](list_state& s) {
        s.items.clear();
        s.selected = -1;
        s.top = 0;
      });
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case LB_GETCOUNT:
      return static_cast<LRESULT>(states().copy(hwnd).items.size());
    case LB_SETCURSEL: {
      // -1 clears the selection and, as an index that names no item, answers LB_ERR.
      const LRESULT result = states().with(hwnd, [&](list_state& s) -> LRESULT {
        const long long index = item_index(wParam);
        if (index == -1) {
          s.selected = -1;
          return LB_ERR;
        }
        if (index < 0 || index >= static_cast<long long>(s.items.size())) return LB_ERR;
        s.selected = index;
        scroll_to(hwnd, s);
        return static_cast<LRESULT>(index);
      });
      InvalidateRect(hwnd, nullptr, TRUE);
      return result;
    }
    case LB_GETCURSEL: {
      const long long selected = states().copy(hwnd).selected;
      return selected < 0 ? LB_ERR : static_cast<LRESULT>(selected);
    }
    case LB_GETTEXT:
    case LB_GETTEXTLEN: {
      const list_state s = states().copy(hwnd);
      const long long index = item_index(wParam);
      if (index < 0 || index >= static_cast<long long>(s.items.size())) return LB_ERR;
      // Without strings an item's "text" is its data, copied as it is.
      if (!s.strings) {
        if (message == LB_GETTEXT) {
          if (!lParam) return LB_ERR;
          const auto data = static_cast<ULONG_PTR>(s.items[static_cast<std::size_t>(index)].data);
          std::memcpy(reinterpret_cast<void*>(lParam), &data, sizeof data);
        }
        return static_cast<LRESULT>(sizeof(ULONG_PTR));
      }
      const std::wstring& text = s.items[static_cast<std::size_t>(index)].text;
      // LB_GETTEXT's buffer must hold the whole text and its terminator, as on the system.
      if (message == LB_GETTEXT) {
        if (!lParam) return LB_ERR;
        std::copy(text.c_str(), text.c_str() + text.size() + 1, reinterpret_cast<wchar_t*>(lParam));
      }
      return static_cast<LRESULT>(text.size());
    }
    case LB_GETITEMDATA:
    case LB_SETITEMDATA:
      return states().with(hwnd, [&](list_state& s) -> LRESULT {
        const long long index = item_index(wParam);
        if (message == LB_SETITEMDATA && index == -1) {
          // -1 gives every item the value.
          for (auto& each : s.items) each.data = lParam;
          return TRUE;
        }
        if (index < 0 || index >= static_cast<long long>(s.items.size())) return LB_ERR;
        if (message == LB_GETITEMDATA) return s.items[static_cast<std::size_t>(index)].data;
        s.items[static_cast<std::size_t>(index)].data = lParam;
        return TRUE;
      });
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
      return find(states().copy(hwnd), wParam, reinterpret_cast<LPCWSTR>(lParam), message == LB_FINDSTRINGEXACT);
    case LB_SELECTSTRING: {
      const LRESULT found = find(states().copy(hwnd), wParam, reinterpret_cast<LPCWSTR>(lParam), false);
      if (found >= 0) SendMessageW(hwnd, LB_SETCURSEL, static_cast<WPARAM>(found), 0);
      return found;
    }
    case LB_GETTOPINDEX:
      return static_cast<LRESULT>(states().copy(hwnd).top);
    case LB_SETTOPINDEX: {
      const LRESULT result = states().with(hwnd, [&](list_state& s) -> LRESULT {
        const long long index = item_index(wParam);
        if (index < 0 || (index >= static_cast<long long>(s.items.size()) && index > 0)) return LB_ERR;
        s.top = index;
        return 0;
      });
      InvalidateRect(hwnd, nullptr, TRUE);
      return result;
    }
    case LB_GETITEMHEIGHT: {
      const list_state s = states().copy(hwnd);
      if (!s.variable) return item_height(s);
      const long long index = item_index(wParam);
      return index >= 0 && index < static_cast<long long>(s.items.size()) ? height_of(s, index) : item_height(s);
    }
    case LB_SETITEMHEIGHT:
      if (LOWORD(static_cast<std::uintptr_t>(lParam)) == 0 || LOWORD(static_cast<std::uintptr_t>(lParam)) > 255) return LB_ERR;
      {
        // A variable list's index names the item whose height changes; a fixed list has one height.
        const int height = LOWORD(static_cast<std::uintptr_t>(lParam));
        const long long index = item_index(wParam);
        bool found = true;
        states().with(hwnd, [&](list_state& s) {
          if (!s.variable) {
            s.item_height = height;
          } else if (index >= 0 && index < static_cast<long long>(s.items.size())) {
            s.items[static_cast<std::size_t>(index)].height = height;
          } else {
            found = false;
          }
        });
        if (!found) return LB_ERR;
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case LB_GETITEMRECT: {
      const list_state s = states().copy(hwnd);
      const long long index = item_index(wParam);
      auto* rect = reinterpret_cast<RECT*>(lParam);
      if (!rect || index < 0 || index >= static_cast<long long>(s.items.size())) return LB_ERR;
      RECT client{};
      GetClientRect(hwnd, &client);
      const auto y = static_cast<LONG>(item_y(s, index));
      *rect = RECT{client.left, y, client.right, y + height_of(s, index)};
      return 1;
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace win::ui::detail
