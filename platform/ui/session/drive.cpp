// Acting on windows as a person would: played into this process's own input when the window is
// ours, handed to the owning process's port otherwise.
#include "platform/ui/session/drive.h"

#include <unistd.h>

#include <chrono>
#include <functional>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/kernel/events.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/controls/listview.h"
#include "platform/ui/controls/tab.h"
#include "platform/ui/controls/toolbar.h"
#include "platform/ui/controls/treeview.h"
#include "platform/ui/core/window.h"
#include "platform/ui/menus/menus.h"
#include "platform/ui/queue/queue.h"
#include "platform/ui/render/render.h"
#include "platform/ui/session/directory.h"

namespace win::ui {

namespace {

constexpr DWORD k_taken_ms = 5000;

bool fail(DWORD error) {
  SetLastError(error);
  return false;
}

bool ours(HWND window) {
  DWORD process = 0;
  return GetWindowThreadProcessId(window, &process) && process == static_cast<DWORD>(::getpid());
}

// A window that went away meanwhile took its input (its thread may have ended with it).
bool taken(HWND window) {
  if (wait_input_taken(window, k_taken_ms) || !IsWindow(window)) return true;
  return fail(ERROR_TIMEOUT);
}

bool takes_input(HWND window) {
  if (!IsWindow(window)) return fail(ERROR_INVALID_WINDOW_HANDLE);
  if (!IsWindowVisible(window) || !IsWindowEnabled(window)) return fail(ERROR_ACCESS_DENIED);
  return true;
}

POINT middle_of(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

void click_at(POINT at, UINT flags = 0) {
  mouse_input(WM_MOUSEMOVE, at);
  if (flags & drive_right_button) {
    mouse_input(WM_RBUTTONDOWN, at, 0x0002);
    mouse_input(WM_RBUTTONUP, at);
    return;
  }
  mouse_input(WM_LBUTTONDOWN, at, 0x0001);
  mouse_input(WM_LBUTTONUP, at);
}

std::wstring class_of(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

std::wstring text_of(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(std::max(GetWindowTextW(hwnd, text.data(), length + 1), 0)));
  return text;
}

// Where a person clicks a control, in screen coordinates: on its text when it shows one in a line
// of its own (a label or a link, which answers only over its text), else in its middle. The text
// is measured with the control's font as it draws it: at the left, centred or at the right, at the
// top (in the middle with SS_CENTERIMAGE); a link's part between "<" and ">" is where it answers.
POINT click_point(HWND control, const RECT& window_rect) {
  const POINT middle = middle_of(window_rect);
  const std::wstring cls = class_of(control);
  if (cls == L"Button" || cls == L"Edit" || cls == L"ComboBox" || cls == L"ListBox" || cls == WC_LISTVIEWW ||
      cls == WC_TREEVIEWW || cls == TOOLBARCLASSNAMEW || cls == WC_TABCONTROLW)
    return middle;
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(control, GWL_STYLE));
  const DWORD kind = style & 0x1F;
  // Of the static kinds only the texts' (left, centred, right, simple, not wrapped) show a line of text.
  if (cls == L"Static" && kind > SS_RIGHT && kind != 0x0B && kind != 0x0C) return middle;
  std::wstring text = text_of(control);
  if (text.empty() || text.find(L'\n') != std::wstring::npos) return middle;
  std::wstring before;
  const std::size_t open = text.find(L'<');
  const std::size_t close = open == std::wstring::npos ? std::wstring::npos : text.find(L'>', open + 1);
  std::wstring after_link;
  if (close != std::wstring::npos) {
    before = text.substr(0, open);
    after_link = text.substr(close + 1);
    text = text.substr(open + 1, close - open - 1);
  }
  if (!(style & SS_NOPREFIX) && close == std::wstring::npos) text = readable_text(text);
  RECT client{};
  if (!GetClientRect(control, &client)) return middle;
  HDC dc = GetDC(control);
  if (!dc) return middle;
  const HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0));
  const HGDIOBJ previous = font ? SelectObject(dc, font) : nullptr;
  auto width_of = [&](const std::wstring& part) {
    SIZE size{};
    if (!part.empty()) GetTextExtentPoint32W(dc, part.c_str(), static_cast<int>(part.size()), &size);
    return size;
  };
  const SIZE lead = width_of(before), shown = width_of(text), trail = width_of(after_link);
  if (previous) SelectObject(dc, previous);
  ReleaseDC(control, dc);
  const LONG total = lead.cx + shown.cx + trail.cx;
  const LONG room = client.right - client.left;
  LONG left = client.left;
  if (style & SS_CENTER) left = client.left + (room - total) / 2;
  else if (style & SS_RIGHT) left = client.right - total;
  const LONG height = std::min<LONG>(std::max<LONG>(shown.cy, 1), client.bottom - client.top);
  POINT at{std::max(client.left, std::min<LONG>(left + lead.cx + shown.cx / 2, client.right - 1)),
           (style & SS_CENTERIMAGE) ? (client.top + client.bottom) / 2 : client.top + height / 2};
  ClientToScreen(control, &at);
  return at;
}

// Whether a click at the point reaches the window (or one of its children).
bool reaches(HWND window, POINT at) {
  const HWND under = WindowFromPoint(at);
  return under == window || IsChild(window, under);
}

bool click_here(HWND window, UINT flags) {
  if (!takes_input(window)) return false;
  RECT r{};
  if (!GetWindowRect(window, &r)) return fail(ERROR_INVALID_WINDOW_HANDLE);
  const POINT at = click_point(window, r);
  if (!reaches(window, at)) {
    // Another window lies over it: a person first brings its window to the front.
    const HWND root = GetAncestor(window, GA_ROOT);
    LRESULT ignored = 0;
    call_on_window_thread(
        root,
        [root] {
          return static_cast<LRESULT>(
              SetWindowPos(root, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
        },
        &ignored);
    if (!reaches(window, at)) return fail(ERROR_ACCESS_DENIED);
  }
  click_at(at, flags);
  return taken(window);
}

bool key_here(HWND window, WPARAM packed) {
  if (!takes_input(window)) return false;
  const WPARAM key = packed & 0xFFFF;
  const UINT modifiers = static_cast<UINT>(packed >> 16);
  const struct {
    UINT flag;
    WPARAM key;
  } held[] = {{drive_control, 0x11}, {drive_alt, 0x12}, {drive_shift, VK_SHIFT}};
  for (const auto& h : held)
    if (modifiers & h.flag) key_input(window, h.key, true);
  key_input(window, key, true);
  key_input(window, key, false);
  for (const auto& h : held)
    if (modifiers & h.flag) key_input(window, h.key, false);
  return taken(window);
}

bool type_here(HWND control, const std::wstring& text) {
  if (!takes_input(control)) return false;
  for (wchar_t c : text) {
    BYTE key = 0;
    bool shift = false;
    if (!key_for_character(c, &key, &shift)) return fail(ERROR_NO_UNICODE_TRANSLATION);
  }
  // A control that has the focus keeps its caret and selection, as when a person types on.
  LRESULT ignored = 0;
  if (!call_on_window_thread(
          control,
          [control] { return reinterpret_cast<LRESULT>(GetFocus() == control ? control : SetFocus(control)); },
          &ignored))
    return fail(ERROR_TIMEOUT);
  for (wchar_t c : text) {
    BYTE key = 0;
    bool shift = false;
    key_for_character(c, &key, &shift);
    if (shift) key_input(control, VK_SHIFT, true);
    key_input(control, key, true);
    key_input(control, key, false);
    if (shift) key_input(control, VK_SHIFT, false);
  }
  return taken(control);
}

std::wstring lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

MENUITEMINFOW item_info(HMENU menu, int position, wchar_t* text, UINT room) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING | MIIM_STATE;
  info.dwTypeData = text;
  info.cch = room;
  if (!GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info)) text[0] = 0;
  return info;
}

std::wstring item_text(HMENU menu, int position) {
  wchar_t text[256] = {};
  item_info(menu, position, text, 256);
  return lower(readable_text(text));
}

// The position of the item with the text on this level (-1: none), else the position of the
// submenu that holds it, with `through` set.
int find_item(HMENU menu, const std::wstring& wanted, bool* through, int depth = 0) {
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i)
    if (item_text(menu, i) == wanted) return i;
  for (int i = 0; i < count && depth < 16; ++i) {
    HMENU sub = GetSubMenu(menu, i);
    bool deeper = false;
    if (sub && find_item(sub, wanted, &deeper, depth + 1) >= 0) {
      *through = true;
      return i;
    }
  }
  return -1;
}

HWND open_menu_window_of(HMENU menu) {
  struct search {
    HMENU menu;
    HWND found;
  } s{menu, nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM param) {
        auto* s = reinterpret_cast<search*>(param);
        wchar_t name[16] = {};
        if (!ours(hwnd) || !IsWindowVisible(hwnd) || !GetClassNameW(hwnd, name, 16) || std::wstring(name) != L"#32768")
          return TRUE;
        if (reinterpret_cast<HMENU>(SendMessageW(hwnd, MN_GETHMENU, 0, 0)) != s->menu) return TRUE;
        s->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// Every shown control of a class the window is or holds, in the order of the children.
std::vector<HWND> controls_of_class(HWND window, const std::wstring& wanted) {
  if (class_of(window) == wanted) return {window};
  struct search {
    const std::wstring* wanted;
    std::vector<HWND> found;
  } s{&wanted, {}};
  EnumChildWindows(
      window,
      [](HWND hwnd, LPARAM param) {
        auto* s = reinterpret_cast<search*>(param);
        if (IsWindowVisible(hwnd) && class_of(hwnd) == *s->wanted) s->found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// A point of a control's client area clicked as a person would, once it is seen to reach it.
bool click_in(HWND control, RECT client_rect, UINT flags) {
  POINT at = middle_of(client_rect);
  ClientToScreen(control, &at);
  if (!reaches(control, at)) return fail(ERROR_ACCESS_DENIED);
  click_at(at, flags);
  return taken(control);
}

// An item of a tree clicked by its text, among the items shown (their parents expanded), scrolled
// into view first as a person would. ERROR_NOT_FOUND when the tree shows no such item.
bool choose_in_tree(HWND tree, const std::wstring& wanted, UINT flags) {
  if (!takes_input(tree)) return false;
  for (auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); item;
       item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, reinterpret_cast<LPARAM>(item)))) {
    wchar_t text[260] = {};
    TVITEMW info{};
    info.mask = TVIF_TEXT;
    info.hItem = item;
    info.pszText = text;
    info.cchTextMax = 260;
    if (!SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&info)) || lower(readable_text(text)) != wanted) continue;
    SendMessageW(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
    RECT r{};
    *reinterpret_cast<HTREEITEM*>(&r) = item;
    if (!SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r))) return fail(ERROR_NOT_FOUND);
    return click_in(tree, r, flags);
  }
  return fail(ERROR_NOT_FOUND);
}

// A row of a list view that shows the text in a cell (any column, the first first) clicked on its
// label, as a person selects a row, scrolled into view first. ERROR_NOT_FOUND when no row shows it.
bool choose_in_list(HWND list, const std::wstring& wanted, UINT flags) {
  if (!takes_input(list)) return false;
  const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  const auto header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  const int columns = std::max(1, header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 1);
  for (int column = 0; column < columns; ++column)
    for (int row = 0; row < rows; ++row) {
      wchar_t text[260] = {};
      LVITEMW item{};
      item.iSubItem = column;
      item.pszText = text;
      item.cchTextMax = 260;
      SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
      if (lower(readable_text(text)) != wanted) continue;
      SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
      RECT r{};
      r.left = LVIR_LABEL;
      if (!SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r))) return fail(ERROR_NOT_FOUND);
      return click_in(list, r, flags);
    }
  return fail(ERROR_NOT_FOUND);
}

// A button of a toolbar pressed by its text, shown or given as its tip. ERROR_NOT_FOUND when no
// button of the toolbar has it.
bool choose_in_toolbar(HWND toolbar, const std::wstring& wanted, UINT flags) {
  if (!takes_input(toolbar)) return false;
  const int count = static_cast<int>(SendMessageW(toolbar, TB_BUTTONCOUNT, 0, 0));
  for (int index = 0; index < count; ++index) {
    wchar_t text[260] = {};
    TBBUTTONINFOW info{};
    info.cbSize = sizeof info;
    info.dwMask = TBIF_BYINDEX | TBIF_TEXT | TBIF_STATE | TBIF_STYLE;
    info.pszText = text;
    info.cchText = 260;
    if (SendMessageW(toolbar, TB_GETBUTTONINFOW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info)) < 0) continue;
    if ((info.fsStyle & BTNS_SEP) || (info.fsState & TBSTATE_HIDDEN) || lower(readable_text(text)) != wanted) continue;
    if (!(info.fsState & TBSTATE_ENABLED)) return fail(ERROR_ACCESS_DENIED);
    RECT r{};
    if (!SendMessageW(toolbar, TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r))) return fail(ERROR_NOT_FOUND);
    return click_in(toolbar, r, flags);
  }
  return fail(ERROR_NOT_FOUND);
}

// A tab of a tab control (a property sheet's page) clicked by its text. ERROR_NOT_FOUND when no tab
// has it.
bool choose_in_tabs(HWND tabs, const std::wstring& wanted, UINT flags) {
  if (!takes_input(tabs)) return false;
  const int count = static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
  for (int index = 0; index < count; ++index) {
    wchar_t text[260] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 260;
    if (!SendMessageW(tabs, TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)) ||
        lower(readable_text(text)) != wanted)
      continue;
    RECT r{};
    if (!SendMessageW(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r))) return fail(ERROR_NOT_FOUND);
    return click_in(tabs, r, flags);
  }
  return fail(ERROR_NOT_FOUND);
}

// An item of the window's trees, lists, toolbars or tabs (the window itself being one) by its text.
bool choose_item(HWND window, const std::wstring& wanted, UINT flags) {
  bool any = false;
  using chooser = bool (*)(HWND, const std::wstring&, UINT);
  const std::pair<const wchar_t*, chooser> kinds[] = {
      {WC_TREEVIEWW, &choose_in_tree}, {WC_LISTVIEWW, &choose_in_list}, {TOOLBARCLASSNAMEW, &choose_in_toolbar},
      {WC_TABCONTROLW, &choose_in_tabs}};
  for (const auto& [cls, choose] : kinds)
    for (HWND control : controls_of_class(window, cls)) {
      any = true;
      if (choose(control, wanted, flags)) return true;
      if (GetLastError() != ERROR_NOT_FOUND) return false;
    }
  return fail(any ? ERROR_NOT_FOUND : ERROR_INVALID_PARAMETER);
}

bool choose_here(HWND menu_window, const std::wstring& text, UINT flags) {
  if (!IsWindow(menu_window)) return fail(ERROR_INVALID_WINDOW_HANDLE);
  const std::wstring wanted = lower(readable_text(text));
  if (class_of(menu_window) != L"#32768") return choose_item(menu_window, wanted, flags);
  HWND level = menu_window;
  for (int step = 0; step < 16; ++step) {
    wchar_t name[16] = {};
    GetClassNameW(level, name, 16);
    if (std::wstring(name) != L"#32768") return fail(ERROR_INVALID_PARAMETER);
    const auto menu = reinterpret_cast<HMENU>(SendMessageW(level, MN_GETHMENU, 0, 0));
    if (!menu) return fail(ERROR_INVALID_WINDOW_HANDLE);
    bool through = false;
    const int position = find_item(menu, wanted, &through);
    if (position < 0) return fail(ERROR_NOT_FOUND);
    wchar_t ignored[2] = {};
    if (item_info(menu, position, ignored, 2).fState & (MF_GRAYED | MF_DISABLED)) return fail(ERROR_ACCESS_DENIED);
    RECT r{};
    if (!GetMenuItemRect(nullptr, menu, static_cast<UINT>(position), &r)) return fail(ERROR_INVALID_WINDOW_HANDLE);
    click_at(middle_of(r));
    if (!taken(level)) return false;
    if (!through) return true;
    // The submenu opens in a window of its own; the next click goes there.
    HMENU sub = GetSubMenu(menu, position);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_taken_ms);
    HWND next = nullptr;
    while (!(next = open_menu_window_of(sub))) {
      if (std::chrono::steady_clock::now() >= deadline) return fail(ERROR_TIMEOUT);
      std::unique_lock guard(win::kernel::wait_lock());
      win::kernel::wait_wake().wait_for(guard, std::chrono::milliseconds(10));
    }
    level = next;
  }
  return fail(ERROR_NOT_FOUND);
}

}  // namespace

std::wstring readable_text(const std::wstring& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\t') break;
    if (text[i] == L'&') {
      // "&&" shows one "&"; a single one only marks the next character.
      if (i + 1 < text.size() && text[i + 1] == L'&') {
        out += L'&';
        ++i;
      }
      continue;
    }
    out += text[i];
  }
  return out;
}

bool key_for_character(wchar_t c, BYTE* vk, bool* shift) {
  *shift = false;
  if (c >= L'a' && c <= L'z') {
    *vk = static_cast<BYTE>(c - L'a' + 'A');
    return true;
  }
  if (c >= L'A' && c <= L'Z') {
    *vk = static_cast<BYTE>(c);
    *shift = true;
    return true;
  }
  if (c >= L'0' && c <= L'9') {
    *vk = static_cast<BYTE>(c);
    return true;
  }
  static const struct {
    wchar_t plain, shifted;
    BYTE vk;
  } keys[] = {{L')', 0, '0'},  {L'!', 0, '1'},  {L'@', 0, '2'},  {L'#', 0, '3'},  {L'$', 0, '4'},  {L'%', 0, '5'},
              {L'^', 0, '6'},  {L'&', 0, '7'},  {L'*', 0, '8'},  {L'(', 0, '9'},  {L';', L':', 0xBA},
              {L'=', L'+', 0xBB}, {L',', L'<', 0xBC}, {L'-', L'_', 0xBD}, {L'.', L'>', 0xBE}, {L'/', L'?', 0xBF},
              {L'`', L'~', 0xC0}, {L'[', L'{', 0xDB}, {L'\\', L'|', 0xDC}, {L']', L'}', 0xDD}, {L'\'', L'"', 0xDE},
              {L' ', 0, VK_SPACE}, {L'\t', 0, VK_TAB}, {L'\r', 0, VK_RETURN}, {L'\b', 0, VK_BACK}};
  for (const auto& k : keys) {
    // The shifted digits stand in the plain column with the digit's key.
    if (k.vk >= '0' && k.vk <= '9' && c == k.plain) {
      *vk = k.vk;
      *shift = true;
      return true;
    }
    if (c == k.plain) {
      *vk = k.vk;
      return true;
    }
    if (k.shifted && c == k.shifted) {
      *vk = k.vk;
      *shift = true;
      return true;
    }
  }
  return false;
}

namespace detail {

bool drive_here(drive_action action, HWND window, std::uint64_t value, const std::wstring& text) {
  switch (action) {
    case drive_action::click: return click_here(window, static_cast<UINT>(value));
    case drive_action::key: return key_here(window, static_cast<WPARAM>(value));
    case drive_action::type: return type_here(window, text);
    case drive_action::choose: return choose_here(window, text, static_cast<UINT>(value));
    case drive_action::picture:
      if (!IsWindow(window)) return fail(ERROR_INVALID_WINDOW_HANDLE);
      return render_window(window, win::wide_to_utf8(text));
  }
  return fail(ERROR_INVALID_PARAMETER);
}

}  // namespace detail

namespace {

bool drive(detail::drive_action action, HWND window, std::uint64_t value, const std::wstring& text) {
  if (!IsWindow(window)) return fail(ERROR_INVALID_WINDOW_HANDLE);
  if (ours(window)) return detail::drive_here(action, window, value, text);
  return session::remote_drive(window, static_cast<std::uint32_t>(action), value, text);
}

}  // namespace

bool drive_click(HWND window, UINT flags) { return drive(detail::drive_action::click, window, flags, {}); }
bool drive_key(HWND window, WPARAM key, UINT modifiers) {
  return drive(detail::drive_action::key, window, (key & 0xFFFF) | (static_cast<std::uint64_t>(modifiers) << 16), {});
}
bool drive_type(HWND control, const std::wstring& text) { return drive(detail::drive_action::type, control, 0, text); }
bool drive_choose(HWND menu_window, const std::wstring& item, UINT flags) {
  return drive(detail::drive_action::choose, menu_window, flags, item);
}
bool drive_picture(HWND window, const std::string& host_file) {
  return drive(detail::drive_action::picture, window, 0, win::utf8_to_wide(host_file));
}

}  // namespace win::ui
