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

void click_at(POINT at) {
  mouse_input(WM_MOUSEMOVE, at);
  mouse_input(WM_LBUTTONDOWN, at, 0x0001);
  mouse_input(WM_LBUTTONUP, at);
}

// Whether a click at the point reaches the window (or one of its children).
bool reaches(HWND window, POINT at) {
  const HWND under = WindowFromPoint(at);
  return under == window || IsChild(window, under);
}

bool click_here(HWND window) {
  if (!takes_input(window)) return false;
  RECT r{};
  if (!GetWindowRect(window, &r)) return fail(ERROR_INVALID_WINDOW_HANDLE);
  const POINT at = middle_of(r);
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
  click_at(at);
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

std::wstring class_of(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

// The tree view a choice is made in: the window itself, else its first shown tree.
HWND tree_of(HWND window) {
  if (class_of(window) == WC_TREEVIEWW) return window;
  HWND found = nullptr;
  EnumChildWindows(
      window,
      [](HWND hwnd, LPARAM param) {
        if (!IsWindowVisible(hwnd) || class_of(hwnd) != WC_TREEVIEWW) return TRUE;
        *reinterpret_cast<HWND*>(param) = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// An item of a tree clicked by its text, among the items shown (their parents expanded), scrolled
// into view first as a person would.
bool choose_in_tree(HWND tree, const std::wstring& wanted) {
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
    POINT at = middle_of(r);
    ClientToScreen(tree, &at);
    if (!reaches(tree, at)) return fail(ERROR_ACCESS_DENIED);
    click_at(at);
    return taken(tree);
  }
  return fail(ERROR_NOT_FOUND);
}

bool choose_here(HWND menu_window, const std::wstring& text) {
  if (!IsWindow(menu_window)) return fail(ERROR_INVALID_WINDOW_HANDLE);
  const std::wstring wanted = lower(readable_text(text));
  if (class_of(menu_window) != L"#32768") {
    if (HWND tree = tree_of(menu_window)) return choose_in_tree(tree, wanted);
    return fail(ERROR_INVALID_PARAMETER);
  }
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
    case drive_action::click: return click_here(window);
    case drive_action::key: return key_here(window, static_cast<WPARAM>(value));
    case drive_action::type: return type_here(window, text);
    case drive_action::choose: return choose_here(window, text);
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

bool drive_click(HWND window) { return drive(detail::drive_action::click, window, 0, {}); }
bool drive_key(HWND window, WPARAM key, UINT modifiers) {
  return drive(detail::drive_action::key, window, (key & 0xFFFF) | (static_cast<std::uint64_t>(modifiers) << 16), {});
}
bool drive_type(HWND control, const std::wstring& text) { return drive(detail::drive_action::type, control, 0, text); }
bool drive_choose(HWND menu_window, const std::wstring& item) {
  return drive(detail::drive_action::choose, menu_window, 0, item);
}
bool drive_picture(HWND window, const std::string& host_file) {
  return drive(detail::drive_action::picture, window, 0, win::utf8_to_wide(host_file));
}

}  // namespace win::ui
