// The theme switch and theme handles; broadcasting WM_THEMECHANGED over the window tree.
#include "platform/ui/theme/theme.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/errors.h"
#include "platform/ui/queue/queue.h"

namespace {

// Read on its own, without the table's lock; switching it leaves the handles already open in
// place.
std::atomic<bool> g_enabled{true};

struct theme_table {
  std::mutex lock;
  std::map<std::uintptr_t, std::wstring> open;  // handle -> class list
  // Values climb by 4 from here and closing gives none back, so a closed handle is not soon
  // mistaken for a newer one.
  std::uintptr_t next = 0x1000;
};

// Allocated on first use and never freed, so calls made while the process tears down its statics
// still find a live table and mutex.
theme_table& themes() {
  static auto* all = new theme_table();
  return *all;
}

BOOL collect(HWND hwnd, LPARAM param) {
  reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
  return TRUE;
}

}  // namespace

BOOL IsAppThemed() { return g_enabled.load() ? TRUE : FALSE; }

BOOL IsThemeActive() { return g_enabled.load() ? TRUE : FALSE; }

HTHEME OpenThemeData(HWND, LPCWSTR class_list) {
  if (!g_enabled.load() || !class_list || !*class_list) return nullptr;
  theme_table& t = themes();
  std::lock_guard guard(t.lock);
  const std::uintptr_t handle = t.next;
  t.next += 4;
  t.open.emplace(handle, class_list);
  return reinterpret_cast<HTHEME>(handle);
}

HRESULT CloseThemeData(HTHEME theme) {
  theme_table& t = themes();
  std::lock_guard guard(t.lock);
  return t.open.erase(reinterpret_cast<std::uintptr_t>(theme)) ? S_OK : E_HANDLE;
}

namespace win::ui {

// The flag is swapped before anything is sent, so a window that asks IsAppThemed or calls
// OpenThemeData while handling WM_THEMECHANGED already gets the new state.
bool set_themes_enabled(bool enabled) {
  const bool previous = g_enabled.exchange(enabled);
  if (previous == enabled) return previous;
  // The windows are gathered first and messaged afterwards, because a handler may create or
  // destroy windows; IsWindow then skips those that went away in the meantime.
  std::vector<HWND> tops, all;
  EnumWindows(collect, reinterpret_cast<LPARAM>(&tops));
  for (HWND top : tops) {
    all.push_back(top);
    EnumChildWindows(top, collect, reinterpret_cast<LPARAM>(&all));
  }
  for (HWND hwnd : all)
    if (IsWindow(hwnd)) SendMessageW(hwnd, WM_THEMECHANGED, 0, 0);
  return previous;
}

bool themes_enabled() { return g_enabled.load(); }

std::size_t live_theme_handles() {
  theme_table& t = themes();
  std::lock_guard guard(t.lock);
  return t.open.size();
}

}  // namespace win::ui

namespace win::ui::detail {

// Copies the list out under the lock, so the caller's string outlives a later CloseThemeData.
bool theme_class_list(HTHEME theme, std::wstring* class_list) {
  theme_table& t = themes();
  std::lock_guard guard(t.lock);
  const auto found = t.open.find(reinterpret_cast<std::uintptr_t>(theme));
  if (found == t.open.end()) return false;
  if (class_list) *class_list = found->second;
  return true;
}

}  // namespace win::ui::detail
