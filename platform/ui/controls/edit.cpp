// The edit control "Edit": typing over the selection within a limit, caret and selection keys,
// digits-only, read-only and password edits, the cue banner, balloon tips (recorded), cutting,
// copying and pasting through the clipboard, and its classic painting.
#include <algorithm>
#include <string>

#include "platform/core/last_error.h"
#include "platform/core/memory.h"
#include "platform/ui/clipboard/clipboard.h"
#include "platform/ui/controls/control_support.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/queue/queue.h"
#include "platform/ui/render/classic.h"

namespace {

using win::ui::detail::notify_command;
using win::ui::detail::own_text;

// Edits the window's own text, stored through DefWindowProcW, while an edit_state for each window
// holds the anchor, caret, limit and cue. Messages enter at edit_proc; characters go to on_char
// and keys to on_key, and a change the user makes to the text ends in replace_selection, which
// stores it, moves the caret and notifies the parent. The functions fetch the text and a copy of
// the state afresh, since a notification can change both. Offsets can outlast the text they were
// made for, so selection limits them on use. Balloon tips go to one list shared by the edits.
constexpr BYTE k_end = 0x23;
constexpr BYTE k_home = 0x24;

struct edit_state {
  HFONT font = nullptr;
  // The selection runs between the anchor and the caret, in either order.
  std::size_t anchor = 0;
  std::size_t caret = 0;
  std::size_t limit = 30000;
  bool focused = false;
  std::wstring cue;
  bool cue_while_focused = false;
};

win::ui::detail::state_table<edit_state>& states() {
  static auto* all = new win::ui::detail::state_table<edit_state>();
  return *all;
}

std::mutex g_balloon_lock;
std::vector<win::ui::edit_balloon>& balloons() {
  static auto* all = new std::vector<win::ui::edit_balloon>();
  return *all;
}

void record_balloon(HWND hwnd, std::wstring title, std::wstring text, INT icon) {
  // The same lock is taken by recorded_edit_balloons and reset_edit_balloons, so edits on several
  // threads can record while another thread reads.
  std::lock_guard guard(g_balloon_lock);
  balloons().push_back(win::ui::edit_balloon{hwnd, std::move(title), std::move(text), icon});
}

DWORD style_of(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)); }

struct span {
  std::size_t start, end;
  bool empty() const { return start == end; }
};

// Brings both offsets inside the text, then orders them: anchor 7 and caret 2 in a text of 5
// characters give 2 to 5.
span selection(const edit_state& s, std::size_t length) {
  const std::size_t a = std::min(s.anchor, length), c = std::min(s.caret, length);
  return span{std::min(a, c), std::max(a, c)};
}

void select(HWND hwnd, std::size_t anchor, std::size_t caret) {
  states().with(hwnd, [&](edit_state& s) {
    s.anchor = anchor;
    s.caret = caret;
  });
  InvalidateRect(hwnd, nullptr, TRUE);
}

// Puts text in place of the selection. What goes past the limit is cut, with EN_MAXTEXT; nothing
// changes (and no EN_CHANGE follows) when nothing of it fits.
void replace_selection(HWND hwnd, std::wstring insert) {
  std::wstring text = own_text(hwnd);
  const edit_state s = states().copy(hwnd);
  const span sel = selection(s, text.size());
  const std::size_t kept = text.size() - (sel.end - sel.start);
  // The limit counts what stays once the selection is gone. With 8 characters, 2 to 5 selected and
  // a limit of 10, kept is 5 and room is 5. The comparison keeps the unsigned subtraction from
  // wrapping when the limit is below kept.
  const std::size_t room = s.limit > kept ? s.limit - kept : 0;
  const bool cut = insert.size() > room;
  if (cut) insert.resize(room);
  if (insert.empty() && sel.empty()) {
    if (cut) notify_command(hwnd, EN_MAXTEXT);
    return;
  }
  // An empty insert over a selection deletes it, which is how erase, WM_CUT and WM_CLEAR use this
  // function. ES_READONLY is not looked at here; those callers ask writable first.
  text.replace(sel.start, sel.end - sel.start, insert);
  // Sending WM_SETTEXT to the edit instead would come back to edit_proc, which puts the caret at 0
  // and, for a single line, sends EN_UPDATE and EN_CHANGE of its own.
  DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  select(hwnd, sel.start + insert.size(), sel.start + insert.size());
  // Text and caret are in place before these notifications, so a parent that reads the edit in its
  // handler sees the result.
  if (cut) notify_command(hwnd, EN_MAXTEXT);
  notify_command(hwnd, EN_UPDATE);
  notify_command(hwnd, EN_CHANGE);
}

bool writable(HWND hwnd) { return !(style_of(hwnd) & ES_READONLY); }

// The selected text for the clipboard; a password edit gives none away.
bool copy_selection(HWND hwnd) {
  if (style_of(hwnd) & ES_PASSWORD) return false;
  const std::wstring text = own_text(hwnd);
  const span sel = selection(states().copy(hwnd), text.size());
  if (sel.empty()) return false;
  const std::wstring part = text.substr(sel.start, sel.end - sel.start);
  if (!OpenClipboard(hwnd)) return false;
  EmptyClipboard();
  // One more for the closing null, which CF_UNICODETEXT requires: "abc" takes four characters.
  const SIZE_T bytes = (part.size() + 1) * sizeof(wchar_t);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (void* to = block ? GlobalLock(block) : nullptr) {
    std::copy(part.c_str(), part.c_str() + part.size() + 1, static_cast<wchar_t*>(to));
    GlobalUnlock(block);
    // Once SetClipboardData has taken the block the system owns it, so it is freed here only when
    // the call fails.
    if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
  } else if (block) {
    GlobalFree(block);
  }
  CloseClipboard();
  return true;
}

void paste(HWND hwnd) {
  if (!writable(hwnd) || !OpenClipboard(hwnd)) return;
  std::wstring text;
  if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* from = static_cast<const wchar_t*>(GlobalLock(block))) {
      // The block can be larger than its text, so the first null ends the text; the search stops
      // at the block's end, so a text without a null is not read past its memory.
      const std::size_t most = GlobalSize(block) / sizeof(wchar_t);
      text.assign(from, std::find(from, from + most, L'\0'));
      GlobalUnlock(block);
    }
  }
  // Closed before replace_selection, as that runs the parent's handlers, which may want to open
  // the clipboard themselves.
  CloseClipboard();
  // A single line takes the text up to its first line break.
  if (!(style_of(hwnd) & ES_MULTILINE)) text = text.substr(0, text.find_first_of(L"\r\n"));
  if (!text.empty()) replace_selection(hwnd, text);
}

// A typed character, once the control characters have been taken as commands.
void type_character(HWND hwnd, wchar_t c) {
  const DWORD style = style_of(hwnd);
  if (style & ES_READONLY) return;
  if ((style & ES_NUMBER) && !(c >= L'0' && c <= L'9')) {
    record_balloon(hwnd, L"Unacceptable Character", L"You can only type a number here.", TTI_ERROR);
    return;
  }
  replace_selection(hwnd, std::wstring(1, c));
}

void erase(HWND hwnd, bool forward) {
  if (!writable(hwnd)) return;
  const std::size_t length = own_text(hwnd).size();
  const edit_state s = states().copy(hwnd);
  span sel = selection(s, length);
  if (sel.empty()) {
    if (forward ? sel.end >= length : sel.start == 0) return;
    // With nothing selected, the one character to remove is selected first, and replace_selection
    // reads the state again and deletes it. At caret 3 backspace selects 2 to 3 and Delete 3 to 4;
    // backspace at 0 and Delete at the end have already returned.
    select(hwnd, forward ? sel.start : sel.start - 1, forward ? sel.end + 1 : sel.end);
  }
  replace_selection(hwnd, L"");
}

void on_char(HWND hwnd, wchar_t c) {
  switch (c) {
    case 0x01:  // Ctrl+A
      select(hwnd, 0, own_text(hwnd).size());
      return;
    case 0x03:  // Ctrl+C
      // This and the two cases below are sent as messages rather than called, so code that
      // subclasses the edit sees them like those sent by a program.
      SendMessageW(hwnd, WM_COPY, 0, 0);
      return;
    case 0x16:  // Ctrl+V
      SendMessageW(hwnd, WM_PASTE, 0, 0);
      return;
    case 0x18:  // Ctrl+X
      SendMessageW(hwnd, WM_CUT, 0, 0);
      return;
    case L'\b':
      erase(hwnd, false);
      return;
    case L'\r':
      // A line break is stored as a carriage return and a line feed. It does not pass through
      // type_character, so ES_NUMBER does not refuse it. A single line ignores Enter.
      if ((style_of(hwnd) & ES_MULTILINE) && writable(hwnd)) replace_selection(hwnd, L"\r\n");
      return;
    case L'\t':
      if (style_of(hwnd) & ES_MULTILINE) type_character(hwnd, c);
      return;
    default:
      if (c >= 0x20) type_character(hwnd, c);
      return;
  }
}

// Caret keys move the caret; with Shift they carry the selection's end along.
void on_key(HWND hwnd, WPARAM key) {
  const std::size_t length = own_text(hwnd).size();
  const bool extend = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  const edit_state s = states().copy(hwnd);
  const span sel = selection(s, length);
  std::size_t caret = std::min(s.caret, length);
  switch (key) {
    case VK_LEFT:
      // With 2 to 5 selected and no Shift, Left goes to 2 and Right to 5, instead of one step from
      // the caret, and the selection ends.
      caret = !extend && !sel.empty() ? sel.start : (caret > 0 ? caret - 1 : 0);
      break;
    case VK_RIGHT:
      caret = !extend && !sel.empty() ? sel.end : std::min(caret + 1, length);
      break;
    case k_home:
      caret = 0;
      break;
    case k_end:
      caret = length;
      break;
    case VK_DELETE:
      erase(hwnd, true);
      return;
    default:
      return;
  }
  select(hwnd, extend ? std::min(s.anchor, length) : caret, caret);
}

// The character boundary nearest to x in a single line as painted.
// How far a single line's text starts right of the text area's left edge: ES_RIGHT puts its end
// at the area's right edge, ES_CENTER its middle in the middle; a text wider than the area starts
// at the left edge.
int line_shift(HDC dc, DWORD style, const std::wstring& shown, int area_width) {
  if ((style & ES_MULTILINE) || !(style & (ES_CENTER | ES_RIGHT))) return 0;
  SIZE extent{};
  GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &extent);
  // A text 40 wide in an area of 100 leaves 60: ES_RIGHT starts it at 60 and ES_CENTER at 30.
  const int room = area_width - extent.cx;
  if (room <= 0) return 0;
  return (style & ES_RIGHT) ? room : room / 2;
}

// Finds the gap between characters nearest to a click by measuring longer and longer beginnings of
// the text as painted, asterisks for a password. With left-aligned characters 10 wide and x at 17,
// the gaps after one and two characters lie at 11 and 21; the distances are 6 and 4, so the result
// is 2.
std::size_t boundary_at(HWND hwnd, int x) {
  std::wstring shown = own_text(hwnd);
  if (style_of(hwnd) & ES_PASSWORD) shown.assign(shown.size(), L'*');
  const HFONT font = states().copy(hwnd).font;
  HDC dc = GetDC(hwnd);
  HGDIOBJ previous = SelectObject(dc, font ? font : win::ui::detail::gui_font());
  RECT client{};
  GetClientRect(hwnd, &client);
  // The 2 stands for the one-pixel margins paint leaves left and right. Both must use the same
  // width, or clicks would miss in centred and right-aligned text.
  x -= line_shift(dc, style_of(hwnd), shown, client.right - client.left - 2);
  std::size_t best = 0;
  int best_distance = x < 0 ? -x : x;
  for (std::size_t i = 1; i <= shown.size(); ++i) {
    SIZE extent{};
    GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(i), &extent);
    const int distance = std::abs(extent.cx + 1 - x);
    if (distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  SelectObject(dc, previous);
  ReleaseDC(hwnd, dc);
  return best;
}

void paint(HWND hwnd) {
  const edit_state s = states().copy(hwnd);
  const DWORD style = style_of(hwnd);
  const bool enabled = IsWindowEnabled(hwnd) != FALSE;
  const std::wstring text = own_text(hwnd);
  win::ui::detail::paint_client(hwnd, s.font, [&](HDC dc, const RECT& client) {
    // The parent chooses the background: WM_CTLCOLOREDIT for an edit the user can type into,
    // WM_CTLCOLORSTATIC for a read-only or disabled one; the system colour when it answers none.
    const bool grey = !enabled || (style & ES_READONLY);
    HWND parent = (style & WS_CHILD) ? GetParent(hwnd) : nullptr;
    const LRESULT brush = parent ? SendMessageW(parent, grey ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT,
                                                reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd))
                                 : 0;
    if (brush) FillRect(dc, &client, reinterpret_cast<HBRUSH>(brush));
    else win::ui::detail::fill_sys(dc, client, grey ? COLOR_BTNFACE : COLOR_WINDOW);
    SetBkMode(dc, TRANSPARENT);
    RECT area{client.left + 1, client.top + 1, client.right - 1, client.bottom};
    {
      // An empty edit's cue banner is placed as its text would be.
      const bool cue = text.empty() && !s.cue.empty() && (!s.focused || s.cue_while_focused);
      const std::wstring shown = cue ? s.cue : (style & ES_PASSWORD) ? std::wstring(text.size(), L'*') : text;
      area.left += line_shift(dc, style, shown, area.right - area.left);
    }
    const bool multiline = (style & ES_MULTILINE) != 0;
    const UINT format = DT_NOPREFIX | (multiline ? DT_WORDBREAK : DT_SINGLELINE);
    if (text.empty()) {
      // The cue banner stands in for the text while the edit is empty and, unless asked to stay,
      // unfocused.
      if (!s.cue.empty() && (!s.focused || s.cue_while_focused)) {
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        DrawTextW(dc, s.cue.c_str(), -1, &area, format);
      }
    } else {
      std::wstring shown = text;
      if (style & ES_PASSWORD) shown.assign(shown.size(), L'*');
      SetTextColor(dc, GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
      DrawTextW(dc, shown.c_str(), -1, &area, format);
      const span sel = selection(s, shown.size());
      // The selected part is drawn a second time over the whole text: a band from the width before
      // the selection to the width through it, then its characters in the highlight colour.
      // Multi-line text is left out, because widths along one line do not tell where wrapped text
      // falls.
      if (s.focused && !sel.empty() && !multiline) {
        SIZE before{}, through{};
        GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(sel.start), &before);
        GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(sel.end), &through);
        RECT band{area.left + before.cx, area.top, area.left + through.cx, area.top + through.cy};
        win::ui::detail::fill_sys(dc, band, COLOR_HIGHLIGHT);
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        const std::wstring part = shown.substr(sel.start, sel.end - sel.start);
        RECT at = band;
        DrawTextW(dc, part.c_str(), -1, &at, DT_NOPREFIX | DT_SINGLELINE);
      }
    }
    const span sel = selection(s, text.size());
    if (s.focused && sel.empty() && !multiline) {
      std::wstring shown = (style & ES_PASSWORD) ? std::wstring(text.size(), L'*') : text;
      SIZE before{};
      GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(std::min(s.caret, shown.size())), &before);
      const SIZE cell = win::ui::detail::font_cell(s.font);
      RECT caret{area.left + before.cx, area.top, area.left + before.cx + 1, area.top + cell.cy};
      win::ui::detail::fill_sys(dc, caret, COLOR_WINDOWTEXT);
    }
  });
}

LRESULT dialog_code(HWND hwnd, LPARAM lParam) {
  const DWORD style = style_of(hwnd);
  LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
  if (!(style & ES_MULTILINE)) return code;
  // A multi-line edit keeps the keys it edits with; Tab, Esc and (without ES_WANTRETURN) Enter stay
  // the dialog's.
  const auto* msg = reinterpret_cast<const MSG*>(lParam);
  // lParam is the key message the dialog asks about, or null for a general question, which gets
  // DLGC_WANTALLKEYS too.
  if (msg && msg->message == WM_KEYDOWN &&
      (msg->wParam == VK_TAB || msg->wParam == VK_ESCAPE || (msg->wParam == VK_RETURN && !(style & ES_WANTRETURN))))
    return code;
  return code | DLGC_WANTALLKEYS;
}

}  // namespace

namespace win::ui::detail {

LRESULT edit_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (LRESULT result = 0; common_message(states(), paint, hwnd, message, wParam, lParam, &result)) return result;
  const DWORD style = style_of(hwnd);
  switch (message) {
    case WM_GETDLGCODE:
      return dialog_code(hwnd, lParam);
    case WM_LBUTTONDOWN: {
      SetFocus(hwnd);
      // A multi-line edit puts the caret at the end of the text wherever the click falls, as
      // boundary_at measures a single line.
      const std::size_t at = (style & ES_MULTILINE) ? own_text(hwnd).size() : boundary_at(hwnd, GET_X_LPARAM(lParam));
      select(hwnd, at, at);
      return 0;
    }
    case WM_SETFOCUS:
      states().with(hwnd, [](edit_state& s) { s.focused = true; });
      InvalidateRect(hwnd, nullptr, TRUE);
      notify_command(hwnd, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      states().with(hwnd, [](edit_state& s) { s.focused = false; });
      InvalidateRect(hwnd, nullptr, TRUE);
      notify_command(hwnd, EN_KILLFOCUS);
      return 0;
    case WM_SETTEXT: {
      const LRESULT set = DefWindowProcW(hwnd, message, wParam, lParam);
      select(hwnd, 0, 0);
      // A multi-line edit tells its parent of its user's changes only.
      if (!(style & ES_MULTILINE)) {
        notify_command(hwnd, EN_UPDATE);
        notify_command(hwnd, EN_CHANGE);
      }
      return set;
    }
    case WM_CHAR:
      on_char(hwnd, static_cast<wchar_t>(wParam));
      return 0;
    case WM_KEYDOWN:
      on_key(hwnd, wParam);
      return 0;
    case WM_COPY:
      copy_selection(hwnd);
      return 0;
    case WM_CUT:
      // A password edit, an empty selection or a clipboard that cannot be opened makes
      // copy_selection return false, and the text then stays.
      if (writable(hwnd) && copy_selection(hwnd)) replace_selection(hwnd, L"");
      return 0;
    case WM_CLEAR:
      if (writable(hwnd) && !selection(states().copy(hwnd), own_text(hwnd).size()).empty()) replace_selection(hwnd, L"");
      return 0;
    case WM_PASTE:
      paste(hwnd);
      return 0;
    case EM_SETSEL: {
      const std::size_t length = own_text(hwnd).size();
      const auto start = static_cast<LONG_PTR>(wParam);
      // A negative start drops the selection and keeps the caret. Below, a negative end means the
      // end of the text, so 0 and -1 select everything. start becomes the anchor and end the
      // caret, and start may be the larger.
      if (start < 0) {
        const std::size_t caret = std::min(states().copy(hwnd).caret, length);
        select(hwnd, caret, caret);
        return 0;
      }
      const std::size_t end = lParam < 0 ? length : std::min<std::size_t>(static_cast<std::size_t>(lParam), length);
      select(hwnd, std::min<std::size_t>(static_cast<std::size_t>(start), length), end);
      return 0;
    }
    case EM_GETSEL: {
      const span sel = selection(states().copy(hwnd), own_text(hwnd).size());
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(sel.start);
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(sel.end);
      // The packed result has 16 bits for each end, so it is -1 past 65535; the two pointers still
      // receive the offsets.
      return sel.start > 0xFFFF || sel.end > 0xFFFF ? -1 : MAKELONG(static_cast<WORD>(sel.start), static_cast<WORD>(sel.end));
    }
    case EM_REPLACESEL:
      replace_selection(hwnd, lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"");
      return 0;
    case EM_LIMITTEXT:
      // 0 asks for the largest limit. Text that is already longer stays, and the limit acts on
      // what is put in later.
      states().with(hwnd, [&](edit_state& s) { s.limit = wParam ? wParam : 0x7FFFFFFE; });
      return 0;
    case EM_GETLIMITTEXT:
      return static_cast<LRESULT>(states().copy(hwnd).limit);
    case EM_SETREADONLY:
      // The flag is kept in the window style, where writable, type_character and paint look it up.
      SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(wParam ? (style | ES_READONLY) : (style & ~ES_READONLY)));
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case EM_GETPASSWORDCHAR:
      return (style & ES_PASSWORD) ? L'*' : 0;
    case EM_SETCUEBANNER:
      // A multi-line edit has no cue banner.
      if (style & ES_MULTILINE) return FALSE;
      states().with(hwnd, [&](edit_state& s) {
        s.cue = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
        s.cue_while_focused = wParam != 0;
      });
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case EM_GETCUEBANNER: {
      auto* buffer = reinterpret_cast<wchar_t*>(wParam);
      const auto size = static_cast<std::size_t>(lParam);
      if (!buffer || size == 0 || (style & ES_MULTILINE)) return FALSE;
      const std::wstring cue = states().copy(hwnd).cue;
      // size counts the closing null, so the cue "Search" with a size of 4 gives "Sea". A size of
      // 0 has been refused above, so size - 1 cannot wrap.
      const std::size_t n = std::min(cue.size(), size - 1);
      std::copy(cue.begin(), cue.begin() + static_cast<std::ptrdiff_t>(n), buffer);
      buffer[n] = L'\0';
      return TRUE;
    }
    case EM_SHOWBALLOONTIP: {
      const auto* tip = reinterpret_cast<const EDITBALLOONTIP*>(lParam);
      // cbStruct has to match exactly, so a structure whose size was not filled in is refused
      // before its strings are read.
      if (!tip || tip->cbStruct != sizeof(EDITBALLOONTIP)) return FALSE;
      record_balloon(hwnd, tip->pszTitle ? tip->pszTitle : L"", tip->pszText ? tip->pszText : L"", tip->ttiIcon);
      return TRUE;
    }
    case EM_HIDEBALLOONTIP:
      // Tips already recorded stay in the list; reset_edit_balloons empties it.
      return TRUE;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace win::ui::detail

namespace win::ui {

std::vector<edit_balloon> recorded_edit_balloons() {
  std::lock_guard guard(g_balloon_lock);
  // The copy is made while the lock is held, so the caller can read it without one.
  return balloons();
}

void reset_edit_balloons() {
  std::lock_guard guard(g_balloon_lock);
  balloons().clear();
}

}  // namespace win::ui
