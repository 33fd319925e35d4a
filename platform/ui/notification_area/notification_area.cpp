// The taskbar stand-in's notification area: the icon list lives in a named mapping of the session
// under a named mutex, so every process sees the same icons; callbacks are posted to the icons'
// windows, which may belong to any process of the session.
#include "platform/ui/notification_area/notification_area.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/core/last_error.h"
#include "platform/core/tick_count.h"
#include "platform/kernel/sync.h"
#include "platform/ui/core/metrics.h"
#include "platform/ui/menus/menus.h"
#include "platform/ui/queue/queue.h"
#include "platform/ui/session/session.h"

namespace {

// Keeps the icons of the session in a fixed table in shared memory and turns requests and
// simulated clicks on them into messages for the icons' windows. Code that touches the table first
// makes a locked_list, which holds the mutex for its scope, then looks a record up by window and
// id, changes it and queues what its window must hear. The queued messages go out when the
// locked_list ends, after the mutex is released. A record's slot number also fixes the icon's
// place on the screen, so an icon stays put while it is listed.
constexpr std::uint32_t k_capacity = 64;
constexpr UINT k_double_click_time = 500;
constexpr UINT k_balloon_min = 10000, k_balloon_max = 30000;

// Processes share these bytes directly, so the record holds only fixed-width integers and inline
// arrays, no pointers to text. All zeros means a free slot: the table has no set-up step and
// relies on a new mapping starting zeroed.
struct icon_record {
  std::uint32_t used;
  std::uint32_t hwnd;
  std::uint32_t id;
  std::uint32_t callback;
  std::uint32_t version;
  std::uint32_t has_icon;
  std::uint64_t icon;  // the handle as its process gave it
  std::uint16_t tip[128];
  std::uint32_t balloon;
  std::uint32_t balloon_timeout;
  std::uint64_t balloon_tick;
  std::uint32_t balloon_flags;
  std::uint16_t balloon_title[64];
  std::uint16_t balloon_text[256];
  // Kept in the shared record, so two left clicks pair up even when different processes make them.
  std::uint64_t last_click_tick;
  std::uint32_t last_click_pending;
};

struct icon_list {
  icon_record icons[k_capacity];
};

// The list's mapping and lock, opened once for the process.
struct shared_list {
  HANDLE lock = nullptr;
  HANDLE mapping = nullptr;
  icon_list* list = nullptr;
};

// The function-local static runs its set-up once, and a failure is kept too: without a mapping,
// list stays null and each later locked_list reports no list.
shared_list& shared() {
  static shared_list s = [] {
    shared_list out;
    out.lock = CreateMutexW(nullptr, FALSE, L"Local\\QuillmereNotificationAreaLock");
    out.mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(icon_list),
                                     L"Local\\QuillmereNotificationArea");
    if (out.mapping) out.list = static_cast<icon_list*>(MapViewOfFile(out.mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(icon_list)));
    return out;
  }();
  return s;
}

// A post the list asked for, made once its lock is let go.
struct delivery {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

HWND hwnd_of(std::uint32_t value) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value)); }
// Keeps the low 32 bits of the handle; find narrows its argument the same way before it compares.
std::uint32_t value_of(HWND hwnd) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hwnd)); }

// On a 1024 by 768 screen slot 0 lies at (964, 748) and slot 2 at (916, 748).
POINT position_of(std::uint32_t index) {
  // Icons sit right to left in the 40-pixel strip below the work area.
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  return POINT{width - 60 - 24 * static_cast<int>(index), height - 20};
}

// Fixes the message's form from the record as it is now, so call it before the record is cleared.
// Under version 4 the id shares lParam with the event and keeps only 16 bits: id 7 with
// WM_LBUTTONUP (0x0202) gives 0x00070202.
delivery callback_of(const icon_record& icon, std::uint32_t index, UINT event) {
  const HWND hwnd = hwnd_of(icon.hwnd);
  if (icon.version >= NOTIFYICON_VERSION_4) {
    const POINT at = position_of(index);
    return {hwnd, icon.callback, MAKEWPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y)),
            MAKELPARAM(static_cast<WORD>(event), static_cast<WORD>(icon.id))};
  }
  return {hwnd, icon.callback, icon.id, static_cast<LPARAM>(event)};
}

// Holds the list's lock for a scope and posts what was asked once it is let go.
class locked_list {
 public:
  locked_list() : s_(shared()) {
    if (s_.lock) {
      // An abandoned mutex still passes to the waiter, so a process that died holding it does not
      // block the list. After five seconds without it held_ stays false.
      const DWORD waited = WaitForSingleObject(s_.lock, 5000);
      held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
  }
  ~locked_list() {
    // Released before posting, so no other process waits for the list while the messages go out.
    if (held_) ReleaseMutex(s_.lock);
    for (const auto& d : posts_) PostMessageW(d.hwnd, d.message, d.wParam, d.lParam);
  }
  locked_list(const locked_list&) = delete;
  locked_list& operator=(const locked_list&) = delete;

  // Null covers both a lock not gained and a mapping that failed, so callers need one check.
  icon_list* list() const { return held_ ? s_.list : nullptr; }
  void post(const delivery& d) { posts_.push_back(d); }

  // Icons of windows that are gone are dropped, so a process that died leaves none behind.
  void purge() {
    if (!list()) return;
    for (auto& icon : list()->icons)
      if (icon.used && !IsWindow(hwnd_of(icon.hwnd))) icon = icon_record{};
  }

  // The pointer leads into the shared table and is good only while this object holds the lock.
  // Without a match, index is left as it was.
  icon_record* find(HWND hwnd, UINT id, std::uint32_t* index = nullptr) {
    if (!list()) return nullptr;
    for (std::uint32_t i = 0; i < k_capacity; ++i) {
      icon_record& icon = list()->icons[i];
      if (icon.used && icon.hwnd == value_of(hwnd) && icon.id == id) {
        if (index) *index = i;
        return &icon;
      }
    }
    return nullptr;
  }

 private:
  shared_list& s_;
  bool held_ = false;
  std::vector<delivery> posts_;
};

// Copies at most `count` characters of a caller's array, stopping at its terminator if it has
// one, so an array without one is never read past its end.
template <std::size_t N, std::size_t M>
void store(std::uint16_t (&to)[N], const WCHAR (&from)[M], std::size_t count) {
  // With count below N a zero always remains: a tip copies at most elements 0 to 126 and element
  // 127 is filled. Filling the whole tail also removes the rest of a longer earlier text.
  static_assert(N >= M);
  std::size_t n = 0;
  for (; n < count && n < M && from[n]; ++n) to[n] = static_cast<std::uint16_t>(from[n]);
  std::fill(to + n, to + N, 0);
}

template <std::size_t N>
std::wstring text_of(const std::uint16_t (&from)[N]) {
  std::wstring out;
  for (std::size_t i = 0; i < N && from[i]; ++i) out.push_back(static_cast<wchar_t>(from[i]));
  return out;
}

// Changes only the fields whose flags are set. The callback is stored first, so a balloon in the
// same call already uses the new message.
void apply(locked_list& l, icon_record& icon, std::uint32_t index, const NOTIFYICONDATAW& data) {
  if (data.uFlags & NIF_MESSAGE) icon.callback = data.uCallbackMessage;
  if (data.uFlags & NIF_ICON) {
    icon.has_icon = data.hIcon != nullptr;
    icon.icon = reinterpret_cast<std::uintptr_t>(data.hIcon);
  }
  if (data.uFlags & NIF_TIP) store(icon.tip, data.szTip, 127);
  if (!(data.uFlags & NIF_INFO)) return;
  // Read before balloon is overwritten, so an empty text posts NIN_BALLOONHIDE only if a balloon
  // was up.
  const bool had = icon.balloon != 0;
  store(icon.balloon_title, data.szInfoTitle, 63);
  store(icon.balloon_text, data.szInfo, 255);
  icon.balloon_flags = data.dwInfoFlags;
  // 0 becomes 10000, 15000 stays and 60000 becomes 30000.
  icon.balloon_timeout = std::clamp<UINT>(data.uTimeout, k_balloon_min, k_balloon_max);
  icon.balloon = icon.balloon_text[0] != 0;
  icon.balloon_tick = GetTickCount64();
  if (icon.balloon)
    l.post(callback_of(icon, index, NIN_BALLOONSHOW));
  else if (had)
    l.post(callback_of(icon, index, NIN_BALLOONHIDE));
}

}  // namespace

BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
  // A caller with the shorter size may own no memory past dwInfoFlags, so nothing below may read
  // guidItem or hBalloonIcon without checking cbSize.
  if (!data || (data->cbSize != sizeof(NOTIFYICONDATAW) && data->cbSize != NOTIFYICONDATAW_V3_SIZE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  locked_list l;
  if (!l.list()) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  // Purging comes before the search, so slots of dead windows are free for NIM_ADD.
  l.purge();
  std::uint32_t index = 0;
  icon_record* icon = l.find(data->hWnd, data->uID, &index);
  switch (message) {
    case NIM_ADD: {
      if (icon || !IsWindow(data->hWnd)) return FALSE;
      // Takes the lowest free slot, so a new icon can fill a gap between older ones.
      for (index = 0; index < k_capacity; ++index)
        if (!l.list()->icons[index].used) break;
      if (index == k_capacity) return FALSE;
      icon_record& added = l.list()->icons[index];
      added = icon_record{};
      added.used = 1;
      added.hwnd = value_of(data->hWnd);
      added.id = data->uID;
      apply(l, added, index, *data);
      return TRUE;
    }
    case NIM_MODIFY:
      if (!icon) return FALSE;
      apply(l, *icon, index, *data);
      return TRUE;
    case NIM_DELETE:
      if (!icon) return FALSE;
      // Queued before the record is cleared, because callback_of reads the window, message and
      // version from it.
      if (icon->balloon) l.post(callback_of(*icon, index, NIN_BALLOONHIDE));
      *icon = icon_record{};
      return TRUE;
    case NIM_SETFOCUS:
      return icon ? TRUE : FALSE;
    case NIM_SETVERSION:
      if (!icon || (data->uVersion != 0 && data->uVersion != NOTIFYICON_VERSION && data->uVersion != NOTIFYICON_VERSION_4))
        return FALSE;
      // Affects later callbacks only. NIM_ADD starts a record at version 0, so an icon added again
      // must set its version again.
      icon->version = data->uVersion;
      return TRUE;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

UINT GetDoubleClickTime() { return k_double_click_time; }

DWORD GetMessagePos() {
  POINT at{};
  GetCursorPos(&at);
  // A pointer at (100, 200) gives 0x00C80064.
  return static_cast<DWORD>(MAKELONG(static_cast<WORD>(at.x), static_cast<WORD>(at.y)));
}

namespace win::ui {

std::vector<notification_icon> notification_icons() {
  std::vector<notification_icon> out;
  locked_list l;
  l.purge();
  if (!l.list()) return out;
  for (std::uint32_t i = 0; i < k_capacity; ++i) {
    const icon_record& icon = l.list()->icons[i];
    if (!icon.used) continue;
    notification_icon view;
    view.hwnd = hwnd_of(icon.hwnd);
    view.id = icon.id;
    view.callback = icon.callback;
    view.version = icon.version;
    view.has_icon = icon.has_icon != 0;
    view.icon = reinterpret_cast<HICON>(static_cast<std::uintptr_t>(icon.icon));
    view.tip = text_of(icon.tip);
    view.balloon = icon.balloon != 0;
    view.balloon_title = text_of(icon.balloon_title);
    view.balloon_text = text_of(icon.balloon_text);
    view.balloon_flags = icon.balloon_flags;
    view.balloon_timeout = icon.balloon_timeout;
    view.balloon_shown = icon.balloon_tick;
    // Uses the slot, not the count of icons so far, so free slots leave gaps as they do for
    // clicks.
    view.position = position_of(i);
    out.push_back(std::move(view));
  }
  return out;
}

bool click_notification_icon(HWND hwnd, UINT id, UINT button_down) {
  locked_list l;
  l.purge();
  std::uint32_t index = 0;
  icon_record* icon = l.find(hwnd, id, &index);
  if (!icon) return false;
  const POINT at = position_of(index);
  // The pointer moves at once while the messages wait for the lock's release, so a window that
  // asks for the position finds it on the icon.
  SetCursorPos(at.x, at.y);
  const ULONGLONG now = GetTickCount64();
  if (button_down == WM_RBUTTONDOWN) {
    // Left, right, left in quick succession is therefore no double click.
    icon->last_click_pending = 0;
    l.post(callback_of(*icon, index, WM_RBUTTONDOWN));
    l.post(callback_of(*icon, index, WM_RBUTTONUP));
    if (icon->version >= NOTIFYICON_VERSION) l.post(callback_of(*icon, index, WM_CONTEXTMENU));
    return true;
  }
  // Clicks at ticks 1000, 1400 and 1600 give down, double click, down. A gap of exactly 500 still
  // counts.
  const bool second = icon->last_click_pending && now - icon->last_click_tick <= GetDoubleClickTime();
  l.post(callback_of(*icon, index, second ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN));
  l.post(callback_of(*icon, index, WM_LBUTTONUP));
  // A double click ends the pair: a third click starts a new one.
  icon->last_click_pending = second ? 0 : 1;
  icon->last_click_tick = now;
  return true;
}

bool click_balloon(HWND hwnd, UINT id) {
  locked_list l;
  std::uint32_t index = 0;
  icon_record* icon = l.find(hwnd, id, &index);
  if (!icon || !icon->balloon) return false;
  // Clearing the flag also keeps expire_balloons from ending the same balloon again; the texts
  // stay in the record.
  icon->balloon = 0;
  l.post(callback_of(*icon, index, NIN_BALLOONUSERCLICK));
  return true;
}

int expire_balloons() {
  locked_list l;
  l.purge();
  if (!l.list()) return 0;
  int ended = 0;
  const ULONGLONG now = GetTickCount64();
  for (std::uint32_t i = 0; i < k_capacity; ++i) {
    icon_record& icon = l.list()->icons[i];
    // A balloon shown at tick 5000 with a time-out of 10000 ends from tick 15000 on, when this
    // function is next called.
    if (!icon.used || !icon.balloon || now - icon.balloon_tick < icon.balloon_timeout) continue;
    icon.balloon = 0;
    l.post(callback_of(icon, i, NIN_BALLOONTIMEOUT));
    ++ended;
  }
  return ended;
}

void restart_taskbar() {
  {
    // The inner scope lets the lock go before the broadcast. Windows commonly answer by adding
    // their icons again, which needs the lock and fails while the old record exists.
    locked_list l;
    if (l.list()) std::fill(std::begin(l.list()->icons), std::end(l.list()->icons), icon_record{});
  }
  const UINT created = RegisterWindowMessageW(L"TaskbarCreated");
  // The lambda captures nothing so that it can serve as the callback; the message number travels
  // in its LPARAM, and TRUE keeps the enumeration going.
  EnumWindows(
      [](HWND hwnd, LPARAM message) {
        PostMessageW(hwnd, static_cast<UINT>(message), 0, 0);
        return TRUE;
      },
      static_cast<LPARAM>(created));
}

}  // namespace win::ui
