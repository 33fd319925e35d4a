// Rendering a window: its frame painted in the classic look, then each visible window of its tree
// erased and painted through its own WM_PAINT into one buffer, on the window's thread.
#include "platform/ui/render/render.h"

#include "platform/core/tick_count.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>
#include <set>
#include <string_view>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/ui/core/metrics.h"
#include "platform/ui/gdi/fonts.h"
#include "platform/ui/gdi/gdi_internal.h"
#include "platform/ui/image/png_write.h"
#include "platform/ui/queue/queue.h"
#include "platform/ui/render/classic.h"

namespace win::ui::detail {

void fill_sys(HDC dc, const RECT& rect, int color) { FillRect(dc, &rect, GetSysColorBrush(color)); }

void thin_edge(HDC dc, RECT& r, int top_left, int bottom_right) {
  if (r.right - r.left < 2 || r.bottom - r.top < 2) return;
  fill_sys(dc, {r.left, r.top, r.right - 1, r.top + 1}, top_left);
  fill_sys(dc, {r.left, r.top + 1, r.left + 1, r.bottom - 1}, top_left);
  fill_sys(dc, {r.left, r.bottom - 1, r.right, r.bottom}, bottom_right);
  fill_sys(dc, {r.right - 1, r.top, r.right, r.bottom - 1}, bottom_right);
  r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
}

void edge(HDC dc, RECT& r, bool raised) {
  if (raised) {
    thin_edge(dc, r, COLOR_3DLIGHT, COLOR_3DDKSHADOW);
    thin_edge(dc, r, COLOR_3DHILIGHT, COLOR_3DSHADOW);
  } else {
    thin_edge(dc, r, COLOR_3DSHADOW, COLOR_3DHILIGHT);
    thin_edge(dc, r, COLOR_3DDKSHADOW, COLOR_3DLIGHT);
  }
}

HFONT gui_font() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

void fill_color(HDC dc, const RECT& rect, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

void check_mark(HDC dc, const RECT& box, COLORREF color) {
  const int w = box.right - box.left;
  const int unit = std::max(1, w / 9);
  HBRUSH brush = CreateSolidBrush(color);
  for (int i = 0; i < w / 3; ++i) {
    RECT r{box.left + w / 5 + i, box.top + w * 2 / 5 + i, box.left + w / 5 + i + 1, box.top + w * 2 / 5 + i + 2 * unit + 1};
    FillRect(dc, &r, brush);
  }
  const int bottom_x = box.left + w / 5 + w / 3, bottom_y = box.top + w * 2 / 5 + w / 3;
  for (int i = 0; i < w / 2 - 1; ++i) {
    RECT r{bottom_x + i, bottom_y - i - 1, bottom_x + i + 1, bottom_y - i + 2 * unit};
    FillRect(dc, &r, brush);
  }
  DeleteObject(brush);
}

}  // namespace win::ui::detail

namespace {

using win::ui::detail::edge;
using win::ui::detail::fill_sys;

RECT window_rect(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return r;
}

// The client rectangle in screen coordinates.
RECT client_on_screen(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  return {origin.x, origin.y, origin.x + r.right, origin.y + r.bottom};
}

RECT offset(const RECT& r, LONG dx, LONG dy) { return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

RECT meet(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) return {0, 0, 0, 0};
  return r;
}

// The close box of a caption: a raised button with a cross.
void close_box(HDC dc, RECT box) {
  fill_sys(dc, box, COLOR_BTNFACE);
  RECT inner = box;
  edge(dc, inner, true);
  const int size = std::min(inner.right - inner.left, inner.bottom - inner.top) / 2;
  const int cx = (inner.left + inner.right) / 2, cy = (inner.top + inner.bottom) / 2;
  for (int i = -size / 2; i < size - size / 2; ++i) {
    RECT a{cx + i - 1, cy + i, cx + i + 1, cy + i + 1};
    RECT b{cx - i - 1, cy + i, cx - i + 1, cy + i + 1};
    fill_sys(dc, a, COLOR_BTNTEXT);
    fill_sys(dc, b, COLOR_BTNTEXT);
  }
}

// The frame of one window, drawn through a DC whose (0, 0) is the window's top left.
void paint_frame(HDC dc, HWND hwnd, const RECT& window, const RECT& client) {
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  RECT r{0, 0, window.right - window.left, window.bottom - window.top};
  const RECT inside = offset(client, -window.left, -window.top);
  if (r.left == inside.left && r.top == inside.top && r.right == inside.right && r.bottom == inside.bottom) return;
  const bool framed = (style & (WS_THICKFRAME | WS_DLGFRAME)) || (ex_style & WS_EX_DLGMODALFRAME);
  if (framed) {
    fill_sys(dc, r, COLOR_BTNFACE);
    edge(dc, r, true);
  } else if (style & WS_BORDER) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  }
  if (ex_style & WS_EX_CLIENTEDGE) {
    RECT sunken{inside.left - 2, inside.top - 2, inside.right + 2, inside.bottom + 2};
    edge(dc, sunken, false);
  }
  if ((style & WS_CAPTION) == WS_CAPTION) {
    const int border = framed ? GetSystemMetrics(SM_CXDLGFRAME) : 1;
    RECT bar{border, border, r.right + (r.left - border), inside.top - 1};
    bar.right = (window.right - window.left) - border;
    if (bar.bottom <= bar.top) return;
    fill_sys(dc, bar, COLOR_ACTIVECAPTION);
    wchar_t caption[256] = {};
    GetWindowTextW(hwnd, caption, 256);
    LOGFONTW font{};
    GetObjectW(win::ui::detail::gui_font(), sizeof font, &font);
    font.lfWeight = FW_BOLD;
    HFONT bold = CreateFontIndirectW(&font);
    HGDIOBJ previous = SelectObject(dc, bold);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
    const int button = bar.bottom - bar.top - 4;
    RECT text{bar.left + 4, bar.top, bar.right - ((style & WS_SYSMENU) ? button + 6 : 2), bar.bottom};
    // The window menu's place shows the icon the window was given, the small one when it has one.
    HICON icon = (style & WS_SYSMENU) ? reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_SMALL2, 0)) : nullptr;
    if (icon) {
      const int size = std::min<int>(GetSystemMetrics(SM_CXSMICON), bar.bottom - bar.top);
      DrawIconEx(dc, bar.left + 2, bar.top + (bar.bottom - bar.top - size) / 2, icon, size, size, 0, nullptr, DI_NORMAL);
      text.left = bar.left + 2 + size + 3;
    }
    DrawTextW(dc, caption, -1, &text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    SelectObject(dc, previous);
    DeleteObject(bold);
    if (style & WS_SYSMENU) close_box(dc, {bar.right - button - 2, bar.top + 2, bar.right - 2, bar.bottom - 2});
  }
}

// A window's children in the order a screen's paint messages reach them, from the top of the order
// down, each over the ones before; a child that is clipped by its siblings (WS_CLIPSIBLINGS) cannot
// paint over the ones above it, so it goes before the first of those it overlaps (a tab control
// kept under the pages of its sheet).
std::vector<HWND> children_in_paint_order(HWND parent) {
  std::vector<HWND> order;
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    auto place = order.end();
    if (GetWindowLongPtrW(child, GWL_STYLE) & WS_CLIPSIBLINGS) {
      const RECT mine = window_rect(child);
      place = std::find_if(order.begin(), order.end(), [&](HWND above) {
        const RECT theirs = window_rect(above);
        return (GetWindowLongPtrW(above, GWL_STYLE) & WS_VISIBLE) && theirs.left < mine.right &&
               mine.left < theirs.right && theirs.top < mine.bottom && mine.top < theirs.bottom;
      });
    }
    order.insert(place, child);
  }
  return order;
}

// The window and its descendants that have WS_VISIBLE, parents before children, siblings in paint
// order.
void collect(HWND hwnd, std::vector<HWND>& out) {
  if (!(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_VISIBLE)) return;
  out.push_back(hwnd);
  for (HWND child : children_in_paint_order(hwnd)) collect(child, out);
}

// Set while this thread renders a window: the repainting a picture takes is no change of content.
thread_local int t_rendering = 0;

bool render_here(HWND top, win::ui::rendering& out) {
  ++t_rendering;
  struct done_t {
    ~done_t() { --t_rendering; }
  } done;
  const RECT whole = window_rect(top);
  const int width = std::max<LONG>(1, whole.right - whole.left), height = std::max<LONG>(1, whole.bottom - whole.top);
  auto buffer = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                                                              0x00000000);
  const bool previous_metrics = win::ui::detail::set_thread_real_metrics(true);
  // The window itself is rendered even while hidden (a template not yet shown); its children
  // only when visible.
  std::vector<HWND> tree{top};
  for (HWND child : children_in_paint_order(top)) collect(child, tree);
  // Each window draws inside its parent's client area, as far as the parent's own clip allows.
  std::map<HWND, RECT> clip_of;
  for (HWND hwnd : tree) {
    const RECT window = window_rect(hwnd);
    const RECT client = client_on_screen(hwnd);
    HWND parent = hwnd == top ? nullptr : GetParent(hwnd);
    RECT limit = offset(whole, 0, 0);
    if (parent && clip_of.count(parent)) limit = clip_of[parent];
    const RECT window_clip = meet(window, limit);
    clip_of[hwnd] = meet(client, window_clip);
    // The frame goes through WM_NCPAINT, so that a window may paint its own.
    win::ui::detail::attach_window_frame_surface(hwnd, buffer, width, height, {window.left - whole.left, window.top - whole.top},
                                                 offset(window_clip, -whole.left, -whole.top));
    SendMessageW(hwnd, WM_NCPAINT, 1, 0);
    win::ui::detail::attach_window_surface(hwnd, buffer, width, height, {client.left - whole.left, client.top - whole.top},
                                           offset(clip_of[hwnd], -whole.left, -whole.top));
    InvalidateRect(hwnd, nullptr, TRUE);
    SendMessageW(hwnd, WM_PAINT, 0, 0);
  }
  win::ui::detail::detach_window_surfaces(buffer);
  win::ui::detail::set_thread_real_metrics(previous_metrics);
  out.width = width;
  out.height = height;
  out.pixels = *buffer;
  for (auto& p : out.pixels) p &= 0x00FFFFFF;
  return true;
}

}  // namespace

namespace win::ui {

namespace detail {

void paint_default_frame(HWND hwnd) {
  HDC dc = GetWindowDC(hwnd);
  if (!dc) return;
  paint_frame(dc, hwnd, window_rect(hwnd), client_on_screen(hwnd));
  ReleaseDC(hwnd, dc);
}

}  // namespace detail

bool render_window_pixels(HWND hwnd, rendering& out) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  LRESULT done = 0;
  if (!call_on_window_thread(hwnd, [&]() -> LRESULT { return render_here(hwnd, out) ? 1 : 0; }, &done)) return false;
  return done != 0;
}

bool render_window(HWND hwnd, const std::string& host_file) {
  rendering picture;
  if (!render_window_pixels(hwnd, picture)) return false;
  if (!write_png(host_file, picture.width, picture.height, picture.pixels, false)) {
    SetLastError(ERROR_CANNOT_MAKE);
    return false;
  }
  return true;
}

namespace {

bool snapshots_wanted() {
  const char* folder = std::getenv("QUILLMERE_UI_SNAPSHOT_DIR");
  return folder && *folder;
}

// A window pictured once: it is pictured again, a moment after its content changes, a few times
// at most, so that texts filled in after its first idle show too.
constexpr int k_pictures_per_window = 6;
constexpr auto k_settle = std::chrono::milliseconds(200);

struct pictured_window {
  DWORD thread = 0;
  int pictures = 0;
  std::size_t last = 0;  // hash of the last picture's pixels
  bool changed = false;
  std::chrono::steady_clock::time_point first_change{};
};

std::mutex& snapshot_lock() {
  static auto* lock = new std::mutex();
  return *lock;
}
std::map<HWND, pictured_window>& pictured() {
  static auto* windows = new std::map<HWND, pictured_window>();
  return *windows;
}

std::size_t hash_of(const win::ui::rendering& picture) {
  return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(picture.pixels.data()),
                                                        picture.pixels.size() * sizeof(std::uint32_t)));
}

// "<folder>/<pid>-<sequence>-<caption>.png", the sequence counted over the process.
std::string snapshot_file(HWND dialog) {
  static std::atomic<int> sequence{0};
  wchar_t caption[128] = {};
  GetWindowTextW(dialog, caption, 128);
  std::string name;
  for (const char c : win::wide_to_utf8(caption)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    name.push_back(plain ? c : '_');
  }
  if (name.empty()) {
    // A window without a caption, such as a popup menu, is named by its class.
    wchar_t class_name[64] = {};
    GetClassNameW(dialog, class_name, 64);
    name = std::wstring(class_name) == L"#32768" ? "menu" : "dialog";
  }
  char number[16];
  std::snprintf(number, sizeof number, "%04d", ++sequence);
  return std::string(std::getenv("QUILLMERE_UI_SNAPSHOT_DIR")) + "/" + std::to_string(::getpid()) + "-" + number + "-" +
         name + ".png";
}

// Pictures of this thread's windows whose content changed a moment ago; true while some wait.
bool take_changed_pictures() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<HWND> due;
  bool waiting = false;
  {
    std::lock_guard guard(snapshot_lock());
    auto& windows = pictured();
    for (auto it = windows.begin(); it != windows.end();) {
      if (!IsWindow(it->first)) {
        it = windows.erase(it);
        continue;
      }
      pictured_window& w = it->second;
      if (w.thread == GetCurrentThreadId() && w.changed) {
        if (now - w.first_change >= k_settle) {
          w.changed = false;
          due.push_back(it->first);
        } else {
          waiting = true;
        }
      }
      ++it;
    }
  }
  for (HWND window : due) {
    win::ui::rendering picture;
    if (!IsWindowVisible(window) || !win::ui::render_window_pixels(window, picture)) continue;
    const std::size_t hash = hash_of(picture);
    {
      std::lock_guard guard(snapshot_lock());
      auto found = pictured().find(window);
      if (found == pictured().end() || found->second.last == hash) continue;
      found->second.last = hash;
      ++found->second.pictures;
    }
    write_png(snapshot_file(window), picture.width, picture.height, picture.pixels, false);
  }
  return waiting;
}

}  // namespace

std::string snapshot_dialog(HWND dialog) {
  if (!snapshots_wanted()) return {};
  {
    std::lock_guard guard(snapshot_lock());
    if (pictured().count(dialog)) return {};
    pictured()[dialog].thread = GetWindowThreadProcessId(dialog, nullptr);
  }
  win::ui::rendering picture;
  if (!render_window_pixels(dialog, picture)) return {};
  {
    std::lock_guard guard(snapshot_lock());
    pictured_window& w = pictured()[dialog];
    w.pictures = 1;
    w.last = hash_of(picture);
    w.changed = false;
  }
  const std::string file = snapshot_file(dialog);
  return write_png(file, picture.width, picture.height, picture.pixels, false) ? file : std::string();
}

void note_content_change(HWND hwnd) {
  if (t_rendering || !hwnd || !snapshots_wanted()) return;
  HWND root = GetAncestor(hwnd, GA_ROOT);
  if (!root) return;
  std::lock_guard guard(snapshot_lock());
  auto found = pictured().find(root);
  if (found == pictured().end()) return;
  pictured_window& w = found->second;
  if (w.pictures == 0 || w.pictures >= k_pictures_per_window || w.changed) return;
  w.changed = true;
  w.first_change = std::chrono::steady_clock::now();
}

namespace {

struct queued_snapshot {
  HWND dialog;
  ULONGLONG made;
};
thread_local std::vector<queued_snapshot> t_queued;

}  // namespace

void queue_modeless_snapshot(HWND dialog) {
  const char* folder = std::getenv("QUILLMERE_UI_SNAPSHOT_DIR");
  if (!folder || !*folder || !dialog) return;
  if (GetWindowLongW(dialog, GWL_STYLE) & WS_CHILD) return;  // pictured with its parent
  t_queued.push_back({dialog, GetTickCount64()});
}

bool take_due_snapshots() {
  const bool changes_wait = take_changed_pictures();
  if (t_queued.empty()) return changes_wait;
  const ULONGLONG now = GetTickCount64();
  std::vector<queued_snapshot> left;
  for (const queued_snapshot& queued : std::vector<queued_snapshot>(std::move(t_queued))) {
    if (!IsWindow(queued.dialog)) continue;
    if (now - queued.made < 500 || !IsWindowVisible(queued.dialog)) {
      left.push_back(queued);
      continue;
    }
    snapshot_dialog(queued.dialog);
  }
  left.insert(left.end(), t_queued.begin(), t_queued.end());
  t_queued = std::move(left);
  // Only a shown dialog comes due by time alone; a hidden one waits for its showing, which its
  // thread's messages bring, so the loop need not look again until then.
  bool due_soon = changes_wait;
  for (const queued_snapshot& queued : t_queued) due_soon = due_soon || IsWindowVisible(queued.dialog);
  return due_soon;
}

}  // namespace win::ui
