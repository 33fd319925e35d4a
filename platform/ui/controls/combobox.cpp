// The combo box "ComboBox" in its drop-down list form: the items live in a "ComboLBox" pop-up that a
// click or F4 drops below the combo; the user's choice there or with the arrow keys sends
// CBN_SELCHANGE, CB_SETCURSEL does not. The combo's text is its selected item's. Under
// CBS_OWNERDRAWVARIABLE the parent measures and draws the items and the selection field. The
// drop-down form (CBS_DROPDOWN) keeps its text in an "Edit" child: a choice puts the item's text
// there, and the characters and editing keys the combo gets go to it (arrows and F4 stay the
// combo's), with CBN_EDITUPDATE and CBN_EDITCHANGE for what the user typed.
#include <algorithm>
#include <string>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/ui/controls/control_support.h"
#include "platform/ui/controls/list_box_internal.h"
#include "platform/ui/controls/owner_drawn_items.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/queue/queue.h"
#include "platform/ui/render/classic.h"

namespace {

using win::ui::detail::notify_command;

constexpr BYTE k_f4 = 0x73;
constexpr int k_most_rows = 30;

struct combo_state {
  HFONT font = nullptr;
  HWND list = nullptr;
  bool dropped = false;
  bool focused = false;
  int drop_height = 0;  // the height the combo was made with: its own and its list's
  bool owner_drawn = false;
  bool strings = true;
  int field_height = 0;  // the selection field's height the parent measured (0: the font's)
  HWND edit = nullptr;    // the drop-down form's text field
  bool quiet = false;     // the combo itself sets the field's text: no CBN_EDIT notifications
  std::wstring cue;       // shown in grey while no item is chosen
};


constexpr int k_edit_id = 1001;

win::ui::detail::state_table<combo_state>& states() {
  static auto* all = new win::ui::detail::state_table<combo_state>();
  return *all;
}

HWND list_of(HWND combo) { return states().copy(combo).list; }

// Sets the field's text for the program or a choice, which the user's edit notifications leave out.
LRESULT set_field_text(HWND combo, HWND edit, LPARAM text) {
  states().with(combo, [](combo_state& s) { s.quiet = true; });
  const LRESULT result = SendMessageW(edit, WM_SETTEXT, 0, text);
  states().with(combo, [](combo_state& s) { s.quiet = false; });
  return result;
}

// The combo's own height: a line of its font and its frame.
int closed_height(HFONT font) { return win::ui::detail::font_cell(font).cy + 8; }

int closed_height(const combo_state& s) { return s.field_height > 0 ? s.field_height + 6 : closed_height(s.font); }

// The text shown is the selected item's (none without a selection).
void show_selection(HWND combo) {
  const combo_state s = states().copy(combo);
  HWND list = s.list;
  const LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
  std::wstring text;
  // Items without strings are the parent's data: the combo has no text of them.
  if (selected >= 0 && s.strings) {
    text.resize(static_cast<std::size_t>(std::max<LRESULT>(0, SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(selected), 0))) + 1);
    text.resize(static_cast<std::size_t>(std::max<LRESULT>(0, SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(text.data())))));
  }
  DefWindowProcW(combo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  if (s.edit && selected >= 0) set_field_text(combo, s.edit, reinterpret_cast<LPARAM>(text.c_str()));
  InvalidateRect(combo, nullptr, TRUE);
}

// The text field over the selection field, left of the arrow button.
void place_edit(HWND combo) {
  HWND edit = states().copy(combo).edit;
  if (!edit) return;
  RECT client{};
  GetClientRect(combo, &client);
  const int button = GetSystemMetrics(SM_CXVSCROLL);
  SetWindowPos(edit, nullptr, client.left + 3, client.top + 3, std::max<int>(0, client.right - 5 - button - client.left),
               std::max<int>(0, client.bottom - client.top - 6), SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT dropped_rect(HWND combo) {
  const combo_state s = states().copy(combo);
  RECT r{};
  GetWindowRect(combo, &r);
  const LRESULT count = SendMessageW(s.list, LB_GETCOUNT, 0, 0);
  const LRESULT row = SendMessageW(s.list, LB_GETITEMHEIGHT, 0, 0);
  const int closed = r.bottom - r.top;
  int height = std::max<int>(s.drop_height - closed, static_cast<int>(row));
  // The rows shown at most, each as high as it was measured.
  LRESULT rows_height = 0;
  for (LRESULT i = 0; i < std::clamp<LRESULT>(count, 1, k_most_rows); ++i)
    rows_height += s.owner_drawn && i < count ? SendMessageW(s.list, LB_GETITEMHEIGHT, static_cast<WPARAM>(i), 0) : row;
  height = std::min<int>(height, static_cast<int>(rows_height));
  return RECT{r.left, r.bottom, r.right, r.bottom + height + 2};
}

// The selection held while the list is dropped, so closing without a choice can put it back.
LRESULT& selection_at_drop() {
  thread_local LRESULT value = LB_ERR;
  return value;
}

// Drops the list, keeping the selection it had so that closing without a choice can put it back.
void drop(HWND combo) {
  const combo_state s = states().copy(combo);
  if (s.dropped || !s.list) return;
  selection_at_drop() = SendMessageW(s.list, LB_GETCURSEL, 0, 0);
  notify_command(combo, CBN_DROPDOWN);
  const RECT r = dropped_rect(combo);
  SetWindowPos(s.list, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  // The selection was kept in view of the hidden list's size; the dropped list shows it from the top.
  SendMessageW(s.list, LB_SETTOPINDEX, 0, 0);
  SendMessageW(s.list, LB_SETCURSEL, static_cast<WPARAM>(selection_at_drop()), 0);
  states().with(combo, [](combo_state& state) { state.dropped = true; });
  SetCapture(s.list);
  InvalidateRect(combo, nullptr, TRUE);
}

// Closes the list; a choice that moved the selection is the user's change.
void close_up(HWND combo, bool chosen) {
  const combo_state s = states().copy(combo);
  if (!s.dropped) return;
  const LRESULT selection_before = selection_at_drop();
  states().with(combo, [](combo_state& state) { state.dropped = false; });
  if (GetCapture() == s.list) ReleaseCapture();
  ShowWindow(s.list, SW_HIDE);
  if (!chosen) SendMessageW(s.list, LB_SETCURSEL, static_cast<WPARAM>(selection_before), 0);
  notify_command(combo, CBN_CLOSEUP);
  const LRESULT now = SendMessageW(s.list, LB_GETCURSEL, 0, 0);
  if (chosen) {
    notify_command(combo, CBN_SELENDOK);
    if (now != selection_before) {
      show_selection(combo);
      notify_command(combo, CBN_SELCHANGE);
    }
  } else {
    notify_command(combo, CBN_SELENDCANCEL);
  }
  InvalidateRect(combo, nullptr, TRUE);
}

// A click or F4: drops a closed list, closes a dropped one (F4 taking its selection as chosen).
void toggle(HWND combo, bool choose) {
  if (states().copy(combo).dropped) close_up(combo, choose);
  else drop(combo);
}

void user_step(HWND combo, WPARAM key) {
  HWND list = list_of(combo);
  const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  if (count <= 0) return;
  const LRESULT current = SendMessageW(list, LB_GETCURSEL, 0, 0);
  LRESULT next = current;
  switch (key) {
    case VK_UP: next = current < 0 ? 0 : current - 1; break;
    case VK_DOWN: next = current + 1; break;
    case 0x24: next = 0; break;          // Home
    case 0x23: next = count - 1; break;  // End
    default: return;
  }
  next = std::clamp<LRESULT>(next, 0, count - 1);
  if (next == current) return;
  SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(next), 0);
  show_selection(combo);
  notify_command(combo, CBN_SELCHANGE);
}

// The parent draws the selection field of an owner-drawn combo as an item marked ODS_COMBOBOXEDIT.
void draw_field(HWND combo, const combo_state& s, HDC dc, const RECT& item, bool selected) {
  const LRESULT current = SendMessageW(s.list, LB_GETCURSEL, 0, 0);
  DRAWITEMSTRUCT draw{};
  draw.CtlType = ODT_COMBOBOX;
  draw.itemID = static_cast<UINT>(current);
  draw.itemAction = ODA_DRAWENTIRE;
  draw.itemState = ODS_COMBOBOXEDIT | (selected ? ODS_SELECTED | ODS_FOCUS : 0u) | (IsWindowEnabled(combo) ? 0u : ODS_DISABLED);
  draw.hDC = dc;
  draw.rcItem = item;
  draw.itemData = current >= 0 ? static_cast<ULONG_PTR>(SendMessageW(s.list, LB_GETITEMDATA, static_cast<WPARAM>(current), 0)) : 0;
  win::ui::detail::send_draw_item(combo, draw);
}

// The selection field's height, asked of the parent once as item -1.
int measure_field(HWND combo) {
  MEASUREITEMSTRUCT m{};
  m.CtlType = ODT_COMBOBOX;
  m.itemID = static_cast<UINT>(-1);
  m.itemHeight = static_cast<UINT>(win::ui::detail::font_cell(nullptr).cy);
  win::ui::detail::send_measure_item(combo, m);
  return m.itemHeight > 0 && m.itemHeight < 32768 ? static_cast<int>(m.itemHeight) : 0;
}

void paint(HWND combo) {
  const combo_state s = states().copy(combo);
  const bool enabled = IsWindowEnabled(combo) != FALSE;
  const std::wstring text = win::ui::detail::own_text(combo);
  win::ui::detail::paint_client(combo, s.font, [&](HDC dc, const RECT& client) {
    RECT face = client;
    win::ui::detail::edge(dc, face, false);
    win::ui::detail::fill_sys(dc, face, enabled ? COLOR_WINDOW : COLOR_BTNFACE);
    const int button = GetSystemMetrics(SM_CXVSCROLL);
    RECT arrow{face.right - button, face.top, face.right, face.bottom};
    win::ui::detail::fill_sys(dc, arrow, COLOR_BTNFACE);
    RECT arrow_edge = arrow;
    win::ui::detail::edge(dc, arrow_edge, !s.dropped);
    // A small triangle pointing down.
    const int cx = (arrow.left + arrow.right) / 2, cy = (arrow.top + arrow.bottom) / 2;
    const int half = std::max(2, button / 5);
    for (int i = 0; i < half; ++i)
      win::ui::detail::fill_sys(dc, RECT{cx - half + i + 1, cy - half / 2 + i, cx + half - i, cy - half / 2 + i + 1},
                                enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    RECT item{face.left + 1, face.top + 1, arrow.left - 1, face.bottom - 1};
    if (s.edit) return;  // the text field paints the text
    const bool selected = s.focused && !s.dropped;
    if (s.owner_drawn) {
      draw_field(combo, s, dc, item, selected);
      return;
    }
    if (selected) win::ui::detail::fill_sys(dc, item, COLOR_HIGHLIGHT);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(!enabled ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT label{item.left + 2, item.top, item.right, item.bottom};
    const bool cue = text.empty() && !s.cue.empty() && SendMessageW(s.list, LB_GETCURSEL, 0, 0) < 0;
    if (cue) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    DrawTextW(dc, cue ? s.cue.c_str() : text.c_str(), -1, &label, DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER);
    if (selected) DrawFocusRect(dc, &item);
  });
}

// The combo's messages for its items, passed to its list as the list box's own.
UINT list_message(UINT message) {
  switch (message) {
    case CB_ADDSTRING: return LB_ADDSTRING;
    case CB_INSERTSTRING: return LB_INSERTSTRING;
    case CB_DELETESTRING: return LB_DELETESTRING;
    case CB_RESETCONTENT: return LB_RESETCONTENT;
    case CB_GETCOUNT: return LB_GETCOUNT;
    case CB_GETCURSEL: return LB_GETCURSEL;
    case CB_SETCURSEL: return LB_SETCURSEL;
    case CB_GETLBTEXT: return LB_GETTEXT;
    case CB_GETLBTEXTLEN: return LB_GETTEXTLEN;
    case CB_GETITEMDATA: return LB_GETITEMDATA;
    case CB_SETITEMDATA: return LB_SETITEMDATA;
    case CB_FINDSTRING: return LB_FINDSTRING;
    case CB_FINDSTRINGEXACT: return LB_FINDSTRINGEXACT;
    case CB_SELECTSTRING: return LB_SELECTSTRING;
    case CB_GETITEMHEIGHT: return LB_GETITEMHEIGHT;
    default: return 0;
  }
}

}  // namespace

namespace win::ui::detail {

LRESULT combo_box_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The drop-down form's text is its field's.
  if (message == WM_SETTEXT || message == WM_GETTEXT || message == WM_GETTEXTLENGTH || message == WM_CHAR) {
    if (HWND edit = states().has(hwnd) ? states().copy(hwnd).edit : nullptr) {
      if (message == WM_SETTEXT) {
        DefWindowProcW(hwnd, message, wParam, lParam);
        return set_field_text(hwnd, edit, lParam);
      }
      return SendMessageW(edit, message, wParam, lParam);
    }
  }
  if (message == WM_ENABLE && states().has(hwnd))
    if (HWND edit = states().copy(hwnd).edit) EnableWindow(edit, wParam ? TRUE : FALSE);
  // The font goes to the list too and sets the combo's height, so it is the combo's own.
  if (LRESULT result = 0; message != WM_SETFONT && common_message(states(), paint, hwnd, message, wParam, lParam, &result))
    return result;
  // Index -1 is the selection field: its height sets the closed combo's.
  if ((message == CB_GETITEMHEIGHT || message == CB_SETITEMHEIGHT) && static_cast<int>(wParam) == -1 &&
      states().has(hwnd)) {
    const combo_state s = states().copy(hwnd);
    if (message == CB_GETITEMHEIGHT) return s.field_height > 0 ? s.field_height : closed_height(s.font) - 6;
    if (lParam <= 0 || lParam > 255) return CB_ERR;
    states().with(hwnd, [&](combo_state& state) { state.field_height = static_cast<int>(lParam); });
    RECT r{};
    GetWindowRect(hwnd, &r);
    SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, closed_height(states().copy(hwnd)),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(hwnd, nullptr, TRUE);
    return 0;
  }
  if (message == CB_SETITEMHEIGHT) {
    HWND list = list_of(hwnd);
    return list ? SendMessageW(list, LB_SETITEMHEIGHT, wParam, lParam) : CB_ERR;
  }
  if (const UINT to_list = list_message(message)) {
    HWND list = list_of(hwnd);
    if (!list) return CB_ERR;
    const LRESULT result = SendMessageW(list, to_list, wParam, lParam);
    if (message == CB_SETCURSEL || message == CB_SELECTSTRING || message == CB_RESETCONTENT || message == CB_DELETESTRING)
      show_selection(hwnd);
    return result;
  }
  switch (message) {
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      // The list sorts for the combo; it is a pop-up, so it can reach below the dialog.
      const DWORD list_style = WS_POPUP | WS_BORDER | WS_VSCROLL | ((cs->style & CBS_SORT) ? LBS_SORT : 0) |
                               ((cs->style & CBS_OWNERDRAWVARIABLE) ? LBS_OWNERDRAWVARIABLE : 0) |
                               ((cs->style & CBS_HASSTRINGS) ? LBS_HASSTRINGS : 0);
      HWND list = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, L"ComboLBox", L"", list_style, 0, 0, 10, 10, hwnd,
                                  nullptr, nullptr, hwnd);
      if (!list) return -1;
      const bool owner_drawn = (cs->style & CBS_OWNERDRAWVARIABLE) != 0;
      const int field = owner_drawn ? measure_field(hwnd) : 0;
      states().with(hwnd, [&](combo_state& s) {
        s.list = list;
        s.drop_height = cs->cy;
        s.owner_drawn = owner_drawn;
        s.strings = !owner_drawn || (cs->style & CBS_HASSTRINGS);
        s.field_height = field;
      });
      SetWindowPos(hwnd, nullptr, 0, 0, cs->cx, closed_height(states().copy(hwnd)), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      if ((cs->style & CBS_DROPDOWNLIST) == CBS_DROPDOWN) {
        HWND edit = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 10, 10, hwnd,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(k_edit_id)), nullptr, nullptr);
        if (!edit) return -1;
        states().with(hwnd, [&](combo_state& s) { s.edit = edit; });
        place_edit(hwnd);
      }
      return 0;
    }
    case WM_COMMAND: {
      const combo_state s = states().copy(hwnd);
      if (s.edit && !s.quiet && reinterpret_cast<HWND>(lParam) == s.edit) {
        if (HIWORD(wParam) == EN_CHANGE) notify_command(hwnd, CBN_EDITCHANGE);
        else if (HIWORD(wParam) == EN_UPDATE) notify_command(hwnd, CBN_EDITUPDATE);
      }
      return 0;
    }
    case WM_DESTROY:
      if (HWND list = list_of(hwnd)) DestroyWindow(list);
      return 0;
    case WM_SETFONT: {
      states().with(hwnd, [&](combo_state& s) { s.font = reinterpret_cast<HFONT>(wParam); });
      SendMessageW(list_of(hwnd), WM_SETFONT, wParam, lParam);
      if (HWND edit = states().copy(hwnd).edit) SendMessageW(edit, WM_SETFONT, wParam, lParam);
      RECT r{};
      GetWindowRect(hwnd, &r);
      SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, closed_height(states().copy(hwnd)),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      place_edit(hwnd);
      return 0;
    }
    case WM_GETDLGCODE:
      // While dropped, Enter and Esc choose or close; they are not the dialog's.
      return DLGC_WANTARROWS | DLGC_WANTCHARS | (states().copy(hwnd).dropped ? DLGC_WANTALLKEYS : 0);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      states().with(hwnd, [&](combo_state& s) { s.focused = message == WM_SETFOCUS; });
      if (message == WM_KILLFOCUS) close_up(hwnd, false);
      InvalidateRect(hwnd, nullptr, TRUE);
      notify_command(hwnd, message == WM_SETFOCUS ? CBN_SETFOCUS : CBN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      toggle(hwnd, false);
      return 0;
    case win::ui::detail::k_drop_list_done:
      close_up(hwnd, wParam != FALSE);
      return 0;
    case WM_KEYDOWN:
      if (wParam == k_f4) {
        toggle(hwnd, true);
        return 0;
      }
      if (HWND edit = states().copy(hwnd).edit;
          edit && !states().copy(hwnd).dropped && wParam != VK_UP && wParam != VK_DOWN) {
        SendMessageW(edit, WM_KEYDOWN, wParam, lParam);
        return 0;
      }
      if (states().copy(hwnd).dropped) {
        if (wParam == VK_RETURN) close_up(hwnd, true);
        else if (wParam == VK_ESCAPE) close_up(hwnd, false);
        else SendMessageW(list_of(hwnd), WM_KEYDOWN, wParam, lParam);
        return 0;
      }
      user_step(hwnd, wParam);
      return 0;
    case CB_SHOWDROPDOWN:
      if (wParam) {
        drop(hwnd);
      } else {
        close_up(hwnd, false);
      }
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return states().copy(hwnd).dropped ? TRUE : FALSE;
    case CB_SETCUEBANNER:
      states().with(hwnd, [&](combo_state& s) { s.cue = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L""; });
      InvalidateRect(hwnd, nullptr, TRUE);
      return 1;
    case CB_GETCUEBANNER: {
      // As much of the text as fits in a buffer of lParam characters.
      auto* buffer = reinterpret_cast<wchar_t*>(wParam);
      const auto size = static_cast<std::size_t>(lParam);
      if (!buffer || size == 0) return FALSE;
      const std::wstring cue = states().copy(hwnd).cue;
      const std::size_t n = std::min(cue.size(), size - 1);
      std::copy(cue.begin(), cue.begin() + static_cast<std::ptrdiff_t>(n), buffer);
      buffer[n] = L'\0';
      return TRUE;
    }
    case CB_GETDROPPEDCONTROLRECT:
      if (!lParam) return CB_ERR;
      *reinterpret_cast<RECT*>(lParam) = dropped_rect(hwnd);
      return TRUE;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace win::ui::detail

BOOL GetComboBoxInfo(HWND combo, PCOMBOBOXINFO info) {
  if (!info || info->cbSize != sizeof(COMBOBOXINFO) || !states().has(combo)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const combo_state s = states().copy(combo);
  RECT client{};
  GetClientRect(combo, &client);
  const int button = GetSystemMetrics(SM_CXVSCROLL);
  info->rcItem = RECT{client.left + 3, client.top + 3, client.right - 2 - button, client.bottom - 3};
  info->rcButton = RECT{client.right - 2 - button, client.top + 2, client.right - 2, client.bottom - 2};
  info->stateButton = s.dropped ? 0x00000008 : 0;  // STATE_SYSTEM_PRESSED
  info->hwndCombo = combo;
  info->hwndItem = s.edit ? s.edit : combo;
  info->hwndList = s.list;
  return TRUE;
}
