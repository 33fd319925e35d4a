// The window table: handles, classes, creation and destruction, relatives, longs, texts,
// properties, geometry, positions, visibility, enabling, focus and activation.
#include "platform/ui/core/window.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <unordered_map>
#include <utility>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/core/metrics.h"
#include "platform/ui/core/state.h"
#include "platform/ui/gdi/gdi_internal.h"
#include "platform/ui/gdi/raster.h"
#include "platform/ui/queue/queue.h"
#include "platform/ui/render/render.h"
#include "platform/ui/session/directory.h"
#include "platform/ui/session/session.h"
#include "platform/ui/notification_area/taskbar.h"

namespace win::ui::detail {
namespace {

// A handle holds the process slot (9 bits: the session's slot, or the private one of a process
// outside any session), a generation (6 bits, starting where the slot's last process left it) and
// an index (16 bits), so it fits 31 bits and names its process across the session. Indexes are
// handed out in turn, so a freed one returns only after 65534 others.
namespace session = win::ui::session;
// The desktop has no entry in the window table, so find() answers null for it. Functions that
// accept the desktop compare against this value first, and allocate_handle() skips it so that no
// real window can receive it.
const HWND k_desktop = reinterpret_cast<HWND>(0x00010010);

// What this process knows of its windows and classes, guarded by the wait lock. Windows are keyed
// by the 16-bit index inside their handle, and the unique_ptr keeps a window's address steady
// while the map grows, so a pointer from find() stays good until that window is erased.
struct table {
  std::unordered_map<std::uintptr_t, std::unique_ptr<window>> windows;
  // One use counter per index. It wraps at 256, a multiple of the 64 values that go into a handle,
  // so the wrap does not disturb the sequence of generations.
  std::array<std::uint8_t, 65536> generation{};
  // Index 0 is not handed out, so the low 16 bits of a window's handle are not zero.
  std::uintptr_t next_index = 1;
  // This process's top-level windows, topmost first. In a session it is kept in step with the
  // session's order by follow_session_order_locked().
  std::vector<HWND> top;
  std::vector<std::shared_ptr<window_class>> classes;
  // Class atoms count up from here. They fit in 16 bits, which is how is_atom() tells them from
  // string pointers.
  ATOM next_atom = 0xC000;
  // The top-level window this process last made foreground. GetForegroundWindow() uses it when the
  // process is outside a session, and FlashWindowEx() compares with it.
  HWND foreground = nullptr;
  // The two logs, this one and foreground_calls, grow until reset_window_records() clears them.
  std::vector<win::ui::flash_record> flashes;
  std::vector<std::string> foreground_calls;
};

// The table is made on first use and not deleted, so no destructor runs at process exit and a
// thread that is still finishing can go on using it.
table& state() {
  static auto* all = new table();
  return *all;
}

std::uintptr_t index_of(HWND hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd) & 0xFFFF; }

// Picks the next free index and builds a handle around it; the caller holds the wait lock and
// stores the window. With slot and epoch bits of 0, index 5 first gives 0x10005, and 0x20005 when
// the indexes have come round to it again. Null means that no index was free.
HWND allocate_handle() {
  table& t = state();
  for (std::size_t tries = 0; tries < 0xFFFF; ++tries) {
    const std::uintptr_t index = t.next_index;
    // After 0xFFFF the count returns to 1, passing over 0.
    t.next_index = t.next_index == 0xFFFF ? 1 : t.next_index + 1;
    if (t.windows.count(index)) continue;
    // The generation changes with each use of an index, so an old handle to a destroyed window no
    // longer equals the stored one and find() rejects it.
    const std::uintptr_t generation = (++t.generation[index] + session::own_epoch()) & 0x3F;
    const HWND hwnd = reinterpret_cast<HWND>((session::own_slot() << session::k_slot_shift) | (generation << 16) | index);
    if (hwnd == k_desktop) continue;
    return hwnd;
  }
  return nullptr;
}

// Upper-cases the text one character at a time, for comparing class names and property names
// without regard to case.
std::wstring fold(std::wstring_view text) {
  std::wstring folded(text);
  for (auto& c : folded) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return folded;
}

// A name whose value fits in 16 bits is a number and must not be read as a string. Null passes
// this test too, as atom 0.
bool is_atom(LPCWSTR name) { return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0; }

// Gives atoms and strings one kind of map key. Atom 49152 becomes "#49152", which is also the key
// of that string spelled out, and other names are folded, so "Data" and "DATA" are one property.
std::wstring property_key(LPCWSTR name) {
  if (is_atom(name)) return L"#" + std::to_wstring(reinterpret_cast<std::uintptr_t>(name));
  return fold(name);
}

// Looks a class up by atom or by folded name, in two passes. An exact instance match is sought
// through the whole list first, so a module's own class wins over a shared class of the same name
// even when the shared one was registered earlier.
std::shared_ptr<window_class> find_class(LPCWSTR name, HINSTANCE instance) {
  for (auto& c : state().classes) {
    const bool named = is_atom(name) ? c->atom == static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name))
                                     : c->folded == fold(name);
    if (named && c->instance == instance) return c;
  }
  // The second pass accepts a class of another instance when it is global, when the caller gave no
  // instance, or when the class has none.
  for (auto& c : state().classes) {
    const bool named = is_atom(name) ? c->atom == static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name))
                                     : c->folded == fold(name);
    if (named && ((c->style & CS_GLOBALCLASS) || !instance || !c->instance)) return c;
  }
  return nullptr;
}

// The list a window is linked in: its parent's children, or the top-level list. A parent that is
// set must still be in the table, which is why destruction forgets children before their parents.
// The reference is to the live list, so changes through it are real.
std::vector<HWND>& siblings_of(const window& w) {
  if (!w.parent) return state().top;
  return find(w.parent)->children;
}

void unlink(window& w) {
  auto& list = siblings_of(w);
  list.erase(std::remove(list.begin(), list.end(), w.handle), list.end());
}

// Climbs parents, not owners, to the top-level window. A handle that find() does not know gives
// null.
HWND root_of(HWND hwnd) {
  window* w = find(hwnd);
  while (w && w->parent) w = find(w->parent);
  return w ? w->handle : nullptr;
}

// The window itself counts as within, so the focus and capture checks cover both the window and
// its descendants.
bool within(HWND hwnd, HWND ancestor) {
  for (window* w = find(hwnd); w; w = w->parent ? find(w->parent) : nullptr)
    if (w->handle == ancestor) return true;
  return false;
}

// Parents before their children, the order in which DestroyWindow() sends WM_DESTROY and
// EnumChildWindows() lists windows.
void collect_preorder(HWND hwnd, std::vector<HWND>& out) {
  window* w = find(hwnd);
  if (!w) return;
  out.push_back(hwnd);
  for (HWND child : std::vector<HWND>(w->children)) collect_preorder(child, out);
}

// Children before their parent, the order for WM_NCDESTROY and for removal from the table, since
// unlinking a child looks its parent up.
void collect_postorder(HWND hwnd, std::vector<HWND>& out) {
  window* w = find(hwnd);
  if (!w) return;
  for (HWND child : std::vector<HWND>(w->children)) collect_postorder(child, out);
  out.push_back(hwnd);
}

// Converts a window's rectangle to screen coordinates by adding its parent's client origin, which
// is itself found by climbing further. A child at {10, 20, 110, 50} in a parent whose client
// origin is (104, 127) lies at {114, 147, 214, 177}. Null or an unknown window gives the whole
// screen, which GetWindowRect() uses for the desktop.
RECT screen_rect_locked(HWND hwnd) {
  window* w = find(hwnd);
  if (!w) return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  RECT r = w->rect;
  if (w->parent) {
    const POINT origin = client_origin_locked(w->parent);
    r.left += origin.x;
    r.right += origin.x;
    r.top += origin.y;
    r.bottom += origin.y;
  }
  return r;
}

// Every top-level window of the session in Z-order: the session's list, and the windows of a
// process outside any session before it.
std::vector<HWND> session_top_locked() {
  std::vector<HWND> all = session::z_order();
  if (!session::joined()) all.insert(all.begin(), state().top.begin(), state().top.end());
  return all;
}

// Answers the four sibling relations within a given list. Running off either end gives null
// without setting an error, while a window missing from the list sets ERROR_INVALID_WINDOW_HANDLE.
HWND sibling_in(const std::vector<HWND>& list, HWND hwnd, UINT relation) {
  auto at = std::find(list.begin(), list.end(), hwnd);
  if (list.empty() || at == list.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  switch (relation) {
    case GW_HWNDFIRST: return list.front();
    case GW_HWNDLAST: return list.back();
    case GW_HWNDNEXT: return at + 1 == list.end() ? nullptr : *(at + 1);
    // Callers pass one of the four sibling relations, so what remains here is GW_HWNDPREV.
    default: return at == list.begin() ? nullptr : *(at - 1);
  }
}

// The process's own top-level list follows the session's order after a change there.
void follow_session_order_locked() {
  // Outside a session the process's own list is itself the order, so there is nothing to follow.
  if (!session::joined()) return;
  std::vector<HWND> ordered;
  // Takes this process's windows out of the session's order. With a session order of X, B, A,
  // where X is another process's, and an own list of A, B, C, this gives B, A.
  for (HWND each : session::z_order())
    if (find(each) && !find(each)->parent) ordered.push_back(each);
  // Windows the session does not list are put at the end, C in the same example, so that none
  // drops out of the process's own list.
  for (HWND each : state().top)
    if (std::find(ordered.begin(), ordered.end(), each) == ordered.end()) ordered.push_back(each);
  state().top = std::move(ordered);
}

// Removes a window from the table after its last message, with what it left in queues.
void forget_locked(HWND hwnd) {
  window* w = find(hwnd);
  if (!w) return;
  // Unlinking reads the window's parent, so it has to come before the erase below.
  unlink(*w);
  drop_queued_for(hwnd);
  // Other threads' queues are searched too, so no timer, focus, active or capture entry is left
  // naming the dead handle.
  for (auto& [id, queue] : queues()) {
    auto& timers = queue->timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const timer& t) { return t.hwnd == hwnd; }),
                 timers.end());
    if (queue->focus == hwnd) queue->focus = nullptr;
    if (queue->active == hwnd) queue->active = nullptr;
    if (queue->capture == hwnd) queue->capture = nullptr;
  }
  if (state().foreground == hwnd) state().foreground = nullptr;
  // Only top-level windows have a place in the session's order.
  if (!w->parent) session::z_remove(hwnd);
  // This frees the window, so it comes last: w dangles from here on.
  state().windows.erase(index_of(hwnd));
}

}  // namespace

// The gate for calls that a thread may make only on its own windows. On failure *out is left as it
// was and the last error tells the two cases apart.
bool own_thread_window(HWND hwnd, window** out) {
  window* w = find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (w->thread != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  *out = w;
  return true;
}

// Turns a handle into its record, or null without setting an error. The slot must be this
// process's, and the whole stored handle must match, which rejects a stale handle whose index has
// been given to a newer window. The pointer may be used only while the wait lock is held, because
// another thread could otherwise destroy the window.
window* find(HWND hwnd) {
  const auto value = reinterpret_cast<std::uintptr_t>(hwnd);
  if (!hwnd || (value >> session::k_slot_shift) != session::own_slot()) return nullptr;
  auto found = state().windows.find(value & 0xFFFF);
  if (found == state().windows.end() || found->second->handle != hwnd) return nullptr;
  return found->second.get();
}

std::vector<HWND>& top_level() { return state().top; }

// Adds up the frame's parts on each side. At 96 DPI, WS_THICKFRAME with WS_CAPTION gives a border
// of 4 and a top of 4 + 23 = 27, and WS_CAPTION alone gives 3 and 26.
RECT frame_of(DWORD style, DWORD ex_style, bool menu) {
  RECT frame{0, 0, 0, 0};
  int border = 0;
  // The widest frame is tested first. WS_CAPTION is made of WS_BORDER and WS_DLGFRAME, so a
  // sizable window with a caption would otherwise get the thinner dialog frame.
  if (style & WS_THICKFRAME) {
    border = GetSystemMetrics(SM_CXFRAME);
  } else if ((style & WS_DLGFRAME) || (ex_style & WS_EX_DLGMODALFRAME)) {
    border = GetSystemMetrics(SM_CXDLGFRAME);
  } else if (style & WS_BORDER) {
    border = GetSystemMetrics(SM_CXBORDER);
  }
  if (ex_style & WS_EX_CLIENTEDGE) border += GetSystemMetrics(SM_CXEDGE);
  if (ex_style & WS_EX_STATICEDGE) border += GetSystemMetrics(SM_CXBORDER);
  frame.left = frame.top = frame.right = frame.bottom = border;
  // WS_CAPTION is two bits, so both must be set; a mere non-zero test would give a caption to a
  // window that has only WS_BORDER.
  if ((style & WS_CAPTION) == WS_CAPTION)
    frame.top += GetSystemMetrics((ex_style & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
  if (menu) frame.top += GetSystemMetrics(SM_CYMENU);
  return frame;
}

// Uses the insets the window answered itself when it has a custom frame, otherwise the frame of
// its current styles.
RECT client_in_window(const window& w) {
  const RECT frame = w.custom_frame ? w.frame_insets : frame_of(w.style, w.ex_style, false);
  const LONG width = w.rect.right - w.rect.left;
  const LONG height = w.rect.bottom - w.rect.top;
  // The right and bottom edges are held at or beyond the left and top ones. A window 5 wide with a
  // border of 4 gets left 4 and right 4, an empty client area and not a negative width.
  RECT client{frame.left, frame.top, std::max(frame.left, width - frame.right),
              std::max(frame.top, height - frame.bottom)};
  return client;
}

// Together with screen_rect_locked() this climbs the parent chain. A top-level window at (100,
// 100) with a border of 4 and a top of 27 has its client origin at (104, 127). An unknown window
// gives (0, 0).
POINT client_origin_locked(HWND hwnd) {
  window* w = find(hwnd);
  if (!w) return POINT{0, 0};
  const RECT screen = screen_rect_locked(hwnd);
  const RECT client = client_in_window(*w);
  return POINT{screen.left + client.left, screen.top + client.top};
}

}  // namespace win::ui::detail

using namespace win::ui::detail;
using win::kernel::wait_lock;

// Must be called without the lock, since the window's own procedure runs in the middle. It notes
// the rectangle and the styles' frame, lets the window shrink a copy of the rectangle, and stores
// the difference on each side as insets.
void win::ui::detail::calculate_frame(HWND hwnd) {
  RECT outer{};
  RECT styled{};
  {
    std::lock_guard guard(wait_lock());
    window* w = find(hwnd);
    if (!w) return;
    outer = w->rect;
    styled = frame_of(w->style, w->ex_style, false);
  }
  // The window starts from its whole rectangle. A procedure that leaves it unchanged thereby
  // claims the entire window as client area, with insets of 0.
  RECT client = outer;
  send(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&client));
  // A client area that reaches outside the window on some side counts as an inset of 0 there.
  const RECT insets{std::max<LONG>(0, client.left - outer.left), std::max<LONG>(0, client.top - outer.top),
                    std::max<LONG>(0, outer.right - client.right), std::max<LONG>(0, outer.bottom - client.bottom)};
  std::lock_guard guard(wait_lock());
  // The procedure may have destroyed the window, so the earlier pointer cannot be used again.
  window* w = find(hwnd);
  if (!w) return;
  // Only an answer of the window's own is kept; the default one follows later style changes.
  w->custom_frame = insets.left != styled.left || insets.top != styled.top || insets.right != styled.right ||
                    insets.bottom != styled.bottom;
  w->frame_insets = insets;
}


// ---- classes

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  // Negative extra sizes are refused here because CreateWindowExW() turns the window's extra size
  // into an unsigned length.
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName || !wc->lpfnWndProc ||
      wc->cbWndExtra < 0 || wc->cbClsExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard guard(wait_lock());
  const std::wstring folded = fold(wc->lpszClassName);
  // A duplicate is the same name, ignoring case, for the same instance. Two modules may each
  // register a class of one name, and find_class() then prefers the caller's own.
  for (auto& c : state().classes) {
    if (c->folded == folded && c->instance == wc->hInstance) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  auto c = std::make_shared<window_class>();
  c->name = wc->lpszClassName;
  // The folded form is kept beside the original: look-ups compare this one, while GetClassNameW()
  // reports the name as it was registered.
  c->folded = folded;
  c->style = wc->style;
  c->proc = wc->lpfnWndProc;
  c->class_extra = wc->cbClsExtra;
  c->window_extra = wc->cbWndExtra;
  c->instance = wc->hInstance;
  c->icon = wc->hIcon;
  c->cursor = wc->hCursor;
  c->background = wc->hbrBackground;
  c->atom = state().next_atom++;
  state().classes.push_back(c);
  return c->atom;
}

BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance) {
  std::lock_guard guard(wait_lock());
  auto c = find_class(class_name, instance);
  if (!c) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  // A class in use stays registered, so that new windows and look-ups agree with the windows
  // already made from it.
  for (auto& [index, w] : state().windows) {
    if (w->cls == c) {
      SetLastError(1412);  // the class still has windows
      return FALSE;
    }
  }
  auto& all = state().classes;
  all.erase(std::remove(all.begin(), all.end(), c), all.end());
  return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR class_name, WNDCLASSEXW* wc) {
  // The system's classes exist before any window does, so a superclass can copy them first.
  win::ui::ensure_system_classes();
  std::lock_guard guard(wait_lock());
  auto c = find_class(class_name, instance);
  if (!c || !wc) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  *wc = WNDCLASSEXW{sizeof(WNDCLASSEXW), c->style,  c->proc,       c->class_extra, c->window_extra, c->instance,
                    c->icon,            c->cursor, c->background, nullptr,        c->name.c_str(),  nullptr};
  // The returned class name points into the class record's own string and is not a copy for the
  // caller, so it is good only while the class remains registered.
  return TRUE;
}

int GetClassNameW(HWND hwnd, LPWSTR name, int max_count) {
  if (session::is_foreign(hwnd)) return session::remote_class_name(hwnd, name, max_count);
  std::lock_guard guard(wait_lock());
  window* w = find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!name || max_count <= 0) return 0;
  // One place is kept for the terminator. With max_count 4, "Button" is cut to "But" and 3 is
  // returned.
  const std::size_t n = std::min<std::size_t>(w->cls->name.size(), static_cast<std::size_t>(max_count - 1));
  std::wmemcpy(name, w->cls->name.data(), n);
  name[n] = 0;
  return static_cast<int>(n);
}

// ---- creation and destruction

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  // The built-in classes must be registered before the class look-up below, or the first control a
  // program makes would not be found.
  win::ui::ensure_system_classes();
  // The first window joins the session, so that its handle names this process's slot.
  if (!session::ensure_joined(win::ui::window_count() != 0)) return nullptr;
  HWND hwnd = nullptr;
  {
    // The window is checked, recorded and linked under one hold of the lock. The messages follow
    // after it is released, because the procedure may call back into these functions.
    std::lock_guard guard(wait_lock());
    auto cls = class_name ? find_class(class_name, instance) : nullptr;
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // The desktop as parent means no parent, so such a window becomes an ordinary top-level one.
    if (parent == k_desktop) parent = nullptr;
    if (parent && !find(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if ((style & WS_CHILD) && !parent) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    hwnd = allocate_handle();
    if (!hwnd) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    // The session is asked for a place before the record is stored, so a refusal leaves no
    // half-made window in the table.
    if (!(style & WS_CHILD) && !session::z_insert_top(hwnd)) {
      SetLastError(ERROR_NO_MORE_USER_HANDLES);
      return nullptr;
    }
    auto w = std::make_unique<window>();
    w->handle = hwnd;
    w->thread = GetCurrentThreadId();
    w->cls = cls;
    // The procedure is copied from the class to the window, so replacing it later with
    // GWLP_WNDPROC affects this window and not its class.
    w->proc = cls->proc;
    // The window begins hidden whatever the caller asked. The ShowWindow() call at the end makes
    // it visible, which lets it receive its creation messages first and then the ones that go with
    // being shown.
    w->style = style & ~WS_VISIBLE;
    w->ex_style = ex_style;
    w->instance = instance;
    // Extra bytes start as zero, and their number is fixed here for the window's life; the long
    // functions check indexes against it.
    w->extra.assign(static_cast<std::size_t>(cls->window_extra), 0);
    if (style & WS_CHILD) {
      w->parent = parent;
      // For a child the menu argument carries its control id.
      w->id = reinterpret_cast<LONG_PTR>(menu);
      // CW_USEDEFAULT in x or width replaces the pair, so the y or height passed beside it is
      // ignored. A child gets 0.
      if (x == CW_USEDEFAULT) x = y = 0;
      if (width == CW_USEDEFAULT) width = height = 0;
    } else {
      // A top-level window's "parent" is its owner, which is always a top-level window.
      w->owner = parent ? root_of(parent) : nullptr;
      // A top-level window that is not a popup is given a caption even when the caller did not ask
      // for one, so its frame has a caption's height on top.
      if (!(style & WS_POPUP)) w->style |= WS_CLIPSIBLINGS | WS_CAPTION;
      if (x == CW_USEDEFAULT) x = y = 26;
      if (width == CW_USEDEFAULT) {
        width = 960;
        height = 540;
      }
    }
    // Positions and sizes become edges here. A window with every default lies at {26, 26, 986,
    // 566}.
    w->rect = RECT{x, y, x + width, y + height};
    // The record is on the heap, so this reference stays good after the pointer is moved into the
    // table.
    window& made = *w;
    state().windows[index_of(hwnd)] = std::move(w);
    // Children are linked below their earlier siblings, top-level windows above all others.
    if (made.parent) {
      find(made.parent)->children.push_back(hwnd);
    } else {
      state().top.insert(state().top.begin(), hwnd);
    }
    // Makes sure the creating thread has a queue, so that messages sent from other threads have
    // somewhere to go.
    own_queue_locked();
  }
  // The procedure sees the position after defaults were filled in, but the style as the caller
  // passed it, still with WS_VISIBLE.
  CREATESTRUCTW create{param, instance, menu,        parent,     height,    width,
                       y,     x,        static_cast<LONG>(style), window_name, class_name, ex_style};
  // A window that refuses WM_NCCREATE gets WM_NCDESTROY but no WM_DESTROY, since it was not fully
  // made. The IsWindow() test covers a procedure that destroyed the window already.
  if (!send(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) {
    if (IsWindow(hwnd)) {
      send(hwnd, WM_NCDESTROY, 0, 0);
      std::lock_guard guard(wait_lock());
      forget_locked(hwnd);
    }
    return nullptr;
  }
  // The frame is settled between WM_NCCREATE and WM_CREATE, so a WM_CREATE handler that asks for
  // the client area, for example to place children, gets the final one.
  win::ui::detail::calculate_frame(hwnd);
  // By now the window may have children and owned windows, so a refusal takes the full
  // DestroyWindow() path.
  if (send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  // WM_CREATE may have destroyed the window and still answered success.
  if (!IsWindow(hwnd)) return nullptr;
  RECT client{};
  GetClientRect(hwnd, &client);
  // Creation does not pass through WM_WINDOWPOSCHANGED, whose default handling would send WM_SIZE
  // and WM_MOVE, so both are sent directly here.
  send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
  POINT origin{0, 0};
  MapWindowPoints(hwnd, GetParent(hwnd), &origin, 1);
  send(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(origin.x), static_cast<WORD>(origin.y)));
  if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  // Showing the window runs its procedure again, so the handle is checked once more before it is
  // handed out.
  return IsWindow(hwnd) ? hwnd : nullptr;
}

// Takes a window down in fixed stages: owned windows first, then hiding, then WM_DESTROY from the
// parent down, then WM_NCDESTROY and removal from the children up. Procedures run between the
// stages without the lock, so each stage looks the windows up afresh.
BOOL DestroyWindow(HWND hwnd) {
  std::vector<HWND> owned;
  {
    std::lock_guard guard(wait_lock());
    window* w = nullptr;
    if (!own_thread_window(hwnd, &w)) return FALSE;
    // A WM_DESTROY handler that calls DestroyWindow() on the same window ends here instead of
    // starting the sequence again.
    if (w->destroying) return TRUE;
    // Only windows of the same thread are gathered, as a thread cannot destroy another's. They are
    // copied to a list because destroying them changes the table being walked.
    for (auto& [index, other] : state().windows)
      if (other->owner == hwnd && !other->destroying && other->thread == w->thread) owned.push_back(other->handle);
  }
  for (HWND popup : owned) DestroyWindow(popup);
  // Hiding first lets the window hear of the change while it is still whole.
  if (IsWindowVisible(hwnd))
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  std::vector<HWND> order;
  {
    std::lock_guard guard(wait_lock());
    // Destroying the owned windows or hiding this one may have run code that already destroyed it,
    // which counts as success.
    if (!find(hwnd)) return TRUE;
    collect_preorder(hwnd, order);
    thread_queue& queue = own_queue_locked();
    for (HWND each : order) {
      // The whole tree is marked before the first WM_DESTROY, so a handler that tries to destroy
      // one of the children finds it already on its way out.
      find(each)->destroying = true;
      if (queue.focus == each) queue.focus = nullptr;
      if (queue.capture == each) queue.capture = nullptr;
    }
    if (queue.active == hwnd) queue.active = nullptr;
  }
  // Parents hear WM_DESTROY while their children still exist, and can read from them a last time.
  for (HWND each : order)
    if (IsWindow(each)) send(each, WM_DESTROY, 0, 0);
  std::vector<HWND> last;
  {
    std::lock_guard guard(wait_lock());
    // The tree is gathered again because WM_DESTROY handlers may have added or removed children.
    collect_postorder(hwnd, last);
  }
  for (HWND each : last) {
    if (!IsWindow(each)) continue;
    send(each, WM_NCDESTROY, 0, 0);
    std::lock_guard guard(wait_lock());
    // Forgotten straight after its last message, so a child is gone from the table before its
    // parent is.
    forget_locked(each);
  }
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  if (hwnd == k_desktop) return TRUE;
  if (session::is_foreign(hwnd)) return session::remote_is_window(hwnd);
  std::lock_guard guard(wait_lock());
  return find(hwnd) != nullptr;
}

// Starts at the window's parent, so a window is not its own child, while grandchildren count. An
// owned window has no parent here and is not a child of its owner.
BOOL IsChild(HWND parent, HWND hwnd) {
  std::lock_guard guard(wait_lock());
  window* w = find(hwnd);
  return w && w->parent && parent != hwnd && within(w->parent, parent);
}

// Answers two different relations: the parent of a child, but the owner of a top-level window.
// GetAncestor() with GA_PARENT does not mix them.
HWND GetParent(HWND hwnd) {
  if (session::is_foreign(hwnd)) return session::remote_parent(hwnd);
  std::lock_guard guard(wait_lock());
  window* w = find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (w->style & WS_CHILD) return w->parent;
  return w->owner;
}

HWND GetDesktopWindow() { return k_desktop; }

HWND GetAncestor(HWND hwnd, UINT flags) {
  std::lock_guard guard(wait_lock());
  window* w = find(hwnd);
  if (!w) return nullptr;
  switch (flags) {
    case GA_PARENT:
      // A top-level window's parent is reported as the desktop, even when it has an owner.
      return w->parent ? w->parent : k_desktop;
    case GA_ROOT:
      return root_of(hwnd);
    case GA_ROOTOWNER: {
      HWND root = root_of(hwnd);
      // Owners are stored as top-level windows, so from the root this hops from owner to owner
      // with no need to climb parents in between.
      for (window* r = find(root); r && r->owner; r = find(r->owner)) root = r->owner;
      return root;
    }
    default:
      return nullptr;
  }
}

HWND GetWindow(HWND hwnd, UINT relation) {
  std::lock_guard guard(wait_lock());
  // The desktop has no siblings or owner, and its children are the session's top-level windows,
  // topmost first.
  if (hwnd == k_desktop) {
    if (relation != GW_CHILD) return nullptr;
    const std::vector<HWND> all = session_top_locked();
    return all.empty() ? nullptr : all.front();
  }
  window* w = find(hwnd);
  if (!w && session::is_foreign(hwnd) &&
      (relation == GW_HWNDFIRST || relation == GW_HWNDLAST || relation == GW_HWNDNEXT || relation == GW_HWNDPREV)) {
    // A foreign top-level window's siblings are the session's top-level windows.
    const std::vector<HWND> all = session_top_locked();
    return sibling_in(all, hwnd, relation);
  }
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // The four sibling relations have the lowest values, 0 to 3, so one comparison picks them out.
  // Top-level siblings come from the session's list, so the answer may be another process's
  // window.
  if (!w->parent && relation <= GW_HWNDPREV) return sibling_in(session_top_locked(), hwnd, relation);
  switch (relation) {
    case GW_CHILD:
      return w->children.empty() ? nullptr : w->children.front();
    case GW_OWNER:
      return w->owner;
    case GW_ENABLEDPOPUP:
      // The topmost visible and enabled window owned by this one. The search stays within this
      // process's own windows.
      for (HWND top : state().top) {
        window* popup = find(top);
        if (popup->owner == hwnd && (popup->style & WS_VISIBLE) && !(popup->style & WS_DISABLED)) return top;
      }
      return nullptr;
    default:
      break;
  }
  // Sibling relations that reach this point are for child windows, and a child is in its parent's
  // list, so the list is not empty and the search finds it.
  auto& list = siblings_of(*w);
  auto at = std::find(list.begin(), list.end(), hwnd);
  switch (relation) {
    case GW_HWNDFIRST:
      return list.front();
    case GW_HWNDLAST:
      return list.back();
    case GW_HWNDNEXT:
      return at + 1 == list.end() ? nullptr : *(at + 1);
    case GW_HWNDPREV:
      return at == list.begin() ? nullptr : *(at - 1);
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

// Null stands for the desktop, giving the topmost top-level window.
HWND GetTopWindow(HWND hwnd) { return GetWindow(hwnd ? hwnd : k_desktop, GW_CHILD); }

// Calls back for descendants at every depth, parents before their children, until the callback
// answers FALSE, which is then the result too.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param) {
  if (!parent || parent == k_desktop) return EnumWindows(proc, param);
  std::vector<HWND> all;
  if (session::is_foreign(parent)) {
    // Another process's window: its process lists the children.
    if (!IsWindow(parent)) return FALSE;
    for (HWND each : session::remote_children(parent))
      if (!proc(each, param)) return FALSE;
    return TRUE;
  }
  {
    std::lock_guard guard(wait_lock());
    window* w = find(parent);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // The handles are copied before the first callback, so the callback runs without the lock and
    // may create or destroy windows freely.
    for (HWND child : w->children) collect_preorder(child, all);
  }
  for (HWND each : all) {
    // An earlier callback may have destroyed this one.
    if (!IsWindow(each)) continue;
    if (!proc(each, param)) return FALSE;
  }
  return TRUE;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM param) {
  std::vector<HWND> all;
  {
    std::lock_guard guard(wait_lock());
    // A snapshot of the order as it is now: windows made by the callback are not visited, and a
    // change of Z-order does not upset the walk.
    all = session_top_locked();
  }
  for (HWND each : all) {
    // Another process's windows are in the list while their process lives (dead ones are purged).
    if (!session::is_foreign(each) && !IsWindow(each)) continue;
    if (!proc(each, param)) return FALSE;
  }
  return TRUE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id) {
  if (session::is_foreign(hwnd)) return session::remote_thread_process(hwnd, process_id);
  std::lock_guard guard(wait_lock());
  window* w = find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The process id is the host's own, the same kind of number process_of_thread() reads, so
  // GetGUIThreadInfo() can compare the two.
  if (process_id) *process_id = static_cast<DWORD>(::getpid());
  return w->thread;
}

// ---- longs

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  if (session::is_foreign(hwnd)) return session::remote_long(hwnd, index);
  std::lock_guard guard(wait_lock());
  window* w = find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>((w->style & WS_CHILD) ? w->parent : w->owner);
    case GWLP_ID: return w->id;
    // The styles pass through LONG, so one with the top bit set, such as WS_POPUP, comes back
    // negative. Callers mask or cast to DWORD.
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->ex_style);
    case GWLP_USERDATA: return w->user_data;
    default: break;
  }
  // The whole value must fit. With 16 extra bytes and an 8-byte LONG_PTR, index 8 is the last that
  // works, and 9 fails because 9 + 8 is more than 16.
  if (index < 0 || static_cast<std::size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG_PTR value;
  // The offset need not be a multiple of the value's size, so the bytes are copied and not read
  // through a cast pointer.
  std::memcpy(&value, w->extra.data() + index, sizeof value);
  return value;
}

namespace {

// A style change as Windows makes it: the window hears of it before (and may alter the new
// styles) and after, both on its own thread; the lock is not held while it does.
LONG_PTR set_style(HWND hwnd, int index, DWORD value) {
  STYLESTRUCT change{};
  {
    std::lock_guard guard(wait_lock());
    window* w = find(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    change.styleOld = index == GWL_STYLE ? w->style : w->ex_style;
  }
  change.styleNew = value;
  // The window may write another value into styleNew, and whatever stands there after this call is
  // what gets stored.
  SendMessageW(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(static_cast<LONG_PTR>(index)), reinterpret_cast<LPARAM>(&change));
  DWORD previous = 0;
  {
    std::lock_guard guard(wait_lock());
    window* w = find(hwnd);
    // The handler may have destroyed the window, so it is looked up a second time.
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    DWORD& style = index == GWL_STYLE ? w->style : w->ex_style;
    // Read again at the moment of the change: a handler may have set the style itself, and the
    // caller should get the value that is really being replaced.
    previous = style;
    style = change.styleNew;
  }
  // The second message reports what was replaced and what was stored. The frame is not asked for
  // again here, so a window with custom insets keeps them until it is resized or positioned with
  // SWP_FRAMECHANGED.
  STYLESTRUCT done{previous, change.styleNew};
  SendMessageW(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(static_cast<LONG_PTR>(index)), reinterpret_cast<LPARAM>(&done));
  return static_cast<LONG>(previous);
}

}  // namespace

// Stores one value and returns the one before it. Zero can be a genuine previous value as well as
// a failure.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  if (index == GWLP_WNDPROC && session::is_foreign(hwnd)) {
    // A procedure is an address of this process: another process's window never takes one.
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  // Styles branch off before the lock is taken, because changing them sends messages to the
  // window.
  if (index == GWL_STYLE || index == GWL_EXSTYLE) return set_style(hwnd, index, static_cast<DWORD>(value));
  std::lock_guard guard(wait_lock());
  window* w = find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR previous = 0;
  switch (index) {
    case GWLP_WNDPROC:
      if (!value) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      previous = reinterpret_cast<LONG_PTR>(w->proc);
      // The old procedure is returned so that whoever replaces it can pass messages on through
      // CallWindowProcW().
      w->proc = reinterpret_cast<WNDPROC>(value);
      return previous;
    case GWLP_HINSTANCE:
      previous = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(value);
      return previous;
    case GWLP_HWNDPARENT:
      // A child has a parent and not an owner, and this index does not move it to another parent.
      if (w->style & WS_CHILD) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      previous = reinterpret_cast<LONG_PTR>(w->owner);
      // A child given as the new owner is replaced by its top-level window, keeping the rule that
      // owners are top-level. Null, or a handle unknown here, leaves the window without an owner.
      w->owner = root_of(reinterpret_cast<HWND>(value));
      return previous;
    case GWLP_ID:
      previous = w->id;
      w->id = value;
      return previous;
    case GWLP_USERDATA:
      previous = w->user_data;
      w->user_data = value;
      return previous;
    default:
      break;
  }
  if (index < 0 || static_cast<std::size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  // The old bytes are read before the new ones overwrite them.
  std::memcpy(&previous, w->extra.data() + index, sizeof previous);
  std::memcpy(w->extra.data() + index, &value, sizeof value);
  return previous;
}

// Keeps the low 32 bits of the value. That suits styles and ids, while procedures and other
// pointers on a 64-bit platform need the Ptr form.
LONG GetWindowLongW(HWND hwnd, int index) { return static_cast<LONG>(GetWindowLongPtrW(hwnd, index)); }
LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, value));
}

// Calls the procedure directly on the current thread, with no look-up of the window and no lock.
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!proc) return 0;
  return proc(hwnd, message, wParam, lParam);
}

// ---- texts and properties

int GetWindowTextW(HWND hwnd, LPWSTR text, int max_count) {
  if (!text || max_count <= 0) return 0;
  // The buffer is made an empty string first, so the caller has valid text even when the window is
  // gone or does not answer.
  text[0] = 0;
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The text is asked for by message, so a control that keeps its own text can answer from there.
  // DefWindowProcW() answers with the stored text.
  return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(max_count), reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthW(HWND hwnd) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Sent as a message so the window can react to its new text. The stored text changes when the
  // message reaches the default handling.
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

// Reads the stored text without sending a message, so it does not wait for the window's thread and
// does not see text that a procedure supplies by itself.
int InternalGetWindowText(HWND hwnd, LPWSTR text, int max_count) {
  if (!text || max_count <= 0) return 0;
  if (session::is_foreign(hwnd)) return session::remote_internal_text(hwnd, text, max_count);
  std::lock_guard guard(wait_lock());
  window* w = find(hwnd);
  if (!w) {
    text[0] = 0;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // At most max_count - 1 characters are copied, which leaves room for the terminator.
  const std::size_t n = std::min<std::size_t>(w->text.size(), static_cast<std::size_t>(max_count - 1));
  std::wmemcpy(text, w->text.data(), n);
  text[n] = 0;
  return static_cast<int>(n);
}

// Sets or replaces the value under the name. The window keeps just the handle's value, and the
// table does not close it when the property or the window goes, so whoever set it still has to
// release it.
BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data) {
  std::lock_guard guard(wait_lock());
  window* w = find(hwnd);
  if (!w || !name) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->properties[property_key(name)] = data;
  return TRUE;
}

// A missing property, a missing window and a stored null all give null.
HANDLE GetPropW(HWND hwnd, LPCWSTR name) {
  if (session::is_foreign(hwnd)) return session::remote_get_prop(hwnd, name);
  std::lock_guard guard(wait_lock());
  window* w = find(hwnd);
  if (!w || !name) return nullptr;
  auto found = w->properties.find(property_key(name));
  return found == w->properties.end() ? nullptr : found->second;
}

// Takes the property away and hands its value back, so the caller can release what it refers to.
HANDLE RemovePropW(HWND hwnd, LPCWSTR name) {
  std::lock_guard guard(wait_lock());
  window* w = find(hwnd);
  if (!w || !name) return nullptr;
  auto found = w->properties.find(property_key(name));
  if (found == w->properties.end()) return nullptr;
  HANDLE data = found->second;
  w->properties.erase(found);
  return data;
}

// ---- geometry

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard guard(wait_lock());
  if (hwnd == k_desktop) {
    *rect = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return TRUE;
  }
  window* w = find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Only the size is reported: a client rectangle in its own coordinates starts at (0, 0).
  const RECT client = client_in_window(*w);
  *rect = RECT{0, 0, client.right - client.left, client.bottom - client.top};
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (session::is_foreign(hwnd)) return session::remote_window_rect(hwnd, rect);
  std::lock_guard guard(wait_lock());
  // An invalid handle has to be caught here, because screen_rect_locked() would answer it with the
  // whole screen. For the desktop that answer is wanted, and null is passed on purpose.
  if (hwnd != k_desktop && !find(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = screen_rect_locked(hwnd == k_desktop ? nullptr : hwnd);
  return TRUE;
}

// Grows a client rectangle to the window that would hold it, with the same frame sums the window
// itself uses. At 96 DPI, {0, 0, 200, 100} with WS_THICKFRAME and WS_CAPTION becomes {-4, -27,
// 204, 104}. Frames a window customizes for itself are not known here.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD ex_style) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const RECT frame = frame_of(style, ex_style, menu != FALSE);
  rect->left -= frame.left;
  rect->top -= frame.top;
  rect->right += frame.right;
  rect->bottom += frame.bottom;
  return TRUE;
}

// Shifts points from one window's client coordinates to another's by the difference of their
// client origins.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  // An origin left at (0, 0) means screen coordinates, which is how null and the desktop are
  // treated.
  POINT a{0, 0}, b{0, 0};
  {
    std::lock_guard guard(wait_lock());
    if ((from && from != k_desktop && !find(from)) || (to && to != k_desktop && !find(to))) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (from && from != k_desktop) a = client_origin_locked(from);
    if (to && to != k_desktop) b = client_origin_locked(to);
  }
  // From a window with its client origin at (104, 127) to the screen the shift is (104, 127), and
  // the opposite direction gives the negative.
  const LONG dx = a.x - b.x;
  const LONG dy = a.y - b.y;
  // The points may be null; the shift is still worked out and returned.
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  // Two windows with the same origin give a shift of 0, which is also the failure result. Clearing
  // the last error lets the caller tell them apart.
  SetLastError(ERROR_SUCCESS);
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
  if (!IsWindow(hwnd) || !point) return FALSE;
  MapWindowPoints(hwnd, nullptr, point, 1);
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
  if (!IsWindow(hwnd) || !point) return FALSE;
  MapWindowPoints(nullptr, hwnd, point, 1);
  return TRUE;
}

namespace {

// The left and top edges belong to the rectangle and the right and bottom ones do not: {0, 0, 10,
// 10} holds (9, 9) but not (10, 10). Adjacent windows therefore do not both claim a pixel.
bool contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The deepest visible window under a screen point, disabled ones included (they answer HTERROR).
// A group box answers WM_NCHITTEST with HTTRANSPARENT: the pointer reaches the controls inside its
// frame, which dialogs list after it.
bool is_group_box(const window& w) {
  // The folded class name makes the comparison independent of case, and the low four style bits
  // hold the button's type, of which 7 is the group box.
  return w.cls && w.cls->folded == L"BUTTON" && (w.style & 0x0F) == 0x07 && w.parent;
}

// Lists run from the topmost window down, so the first match is the one the user sees at that
// point.
HWND hit_locked(const std::vector<HWND>& list, POINT screen) {
  for (HWND each : list) {
    window* w = find(each);
    if (!w || !(w->style & WS_VISIBLE)) continue;
    if (!contains(screen_rect_locked(each), screen)) continue;
    // The group box is passed over, and the search goes on to the siblings listed after it.
    if (is_group_box(*w)) continue;
    // A disabled window is the answer itself and its children are not searched, so clicks on a
    // disabled panel do not reach the controls in it.
    if (!(w->style & WS_DISABLED)) {
      HWND deeper = hit_locked(w->children, screen);
      if (deeper) return deeper;
    }
    return each;
  }
  return nullptr;
}

}  // namespace

namespace win::ui::detail {

HWND hit_test_locked(POINT screen) { return hit_locked(state().top, screen); }

// Children do not get WS_DISABLED when their parent is disabled, so the whole chain has to be
// looked at. IsWindowEnabled() reads just the window's own bit.
bool disabled_locked(HWND hwnd) {
  for (window* w = find(hwnd); w; w = w->parent ? find(w->parent) : nullptr)
    if (w->style & WS_DISABLED) return true;
  return false;
}

}  // namespace win::ui::detail

// Searches this process's windows only. Windows of other processes are not looked at, even where
// they lie above.
HWND WindowFromPoint(POINT point) {
  std::lock_guard guard(wait_lock());
  return hit_locked(state().top, point);
}

HWND ChildWindowFromPoint(HWND parent, POINT point) {
  std::lock_guard guard(wait_lock());
  window* w = find(parent);
  if (!w) return nullptr;
  const POINT origin = client_origin_locked(parent);
  // The point arrives in the parent's client coordinates, while the children's rectangles are
  // compared on the screen.
  const POINT screen{point.x + origin.x, point.y + origin.y};
  // Only direct children are tested, hidden and disabled ones included.
  for (HWND child : w->children)
    if (contains(screen_rect_locked(child), screen)) return child;
  return contains(RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top}, point) ? parent : nullptr;
}

// ---- positions

namespace {

// The windows a top-level window owns lie directly above it, in their order, and theirs above them,
// wherever it goes: a dialog stays over the window that opened it whoever brings that one forward.
void keep_owned_above_locked(HWND owner, int depth = 0) {
  // The limit ends the recursion if windows come to own each other in a circle, which setting
  // GWLP_HWNDPARENT does not rule out.
  if (depth > 32) return;
  std::vector<HWND> owned;
  // Gathered before anything moves, because the loop below changes this list.
  for (HWND each : state().top)
    if (window* o = find(each); o && o->owner == owner && each != owner) owned.push_back(each);
  if (owned.empty()) return;
  for (HWND each : owned) {
    // Each goes directly above the owner, under the ones placed before it, topmost first.
    auto& list = state().top;
    // Each is inserted immediately before the owner. From O, A, B with A and B owned by O, the
    // list becomes A, O, B and then A, B, O, so the owned windows keep their order among
    // themselves.
    list.erase(std::remove(list.begin(), list.end(), each), list.end());
    list.insert(std::find(list.begin(), list.end(), owner), each);
    // The same move in the session's order. That call places a window after another, so the one
    // just above the owner is looked up, or HWND_TOP is used when the owner is first.
    if (session::joined()) {
      std::vector<HWND> order = session::z_order();
      order.erase(std::remove(order.begin(), order.end(), each), order.end());
      const auto at = std::find(order.begin(), order.end(), owner);
      session::z_place_after(each, at == order.end() || at == order.begin() ? HWND_TOP : *(at - 1));
    }
  }
  // The session's order decides, so the process's own list is rebuilt from it once the moves are
  // made.
  follow_session_order_locked();
  for (HWND each : owned) keep_owned_above_locked(each, depth + 1);
}

// The common path for moving, sizing, ordering, showing and hiding, run on the window's own
// thread. It announces the plan, applies what the window made of it under the lock, then settles
// the frame, the activation and the final notice without the lock.
BOOL set_window_pos_here(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  WINDOWPOS pos{hwnd, insert_after, x, y, cx, cy, flags};
  {
    std::lock_guard guard(wait_lock());
    window* w = find(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // The parts the caller left out are filled in from the current rectangle, so
    // WM_WINDOWPOSCHANGING handlers see true values and not the caller's zeros.
    if (flags & SWP_NOMOVE) {
      pos.x = w->rect.left;
      pos.y = w->rect.top;
    }
    if (flags & SWP_NOSIZE) {
      pos.cx = w->rect.right - w->rect.left;
      pos.cy = w->rect.bottom - w->rect.top;
    }
    // A move or resize to the present place is marked as none, so no WM_MOVE, WM_SIZE or repaint
    // comes of it.
    if (pos.x == w->rect.left && pos.y == w->rect.top) pos.flags |= SWP_NOMOVE;
    if (pos.cx == w->rect.right - w->rect.left && pos.cy == w->rect.bottom - w->rect.top) pos.flags |= SWP_NOSIZE;
  }
  // The window may change the position and flags in pos. From here on pos.flags counts, and flags
  // holds only what the caller asked.
  if (!(flags & SWP_NOSENDCHANGING)) send(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  bool activate = false;
  {
    std::lock_guard guard(wait_lock());
    // WM_WINDOWPOSCHANGING may have destroyed the window.
    window* w = find(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    const bool resized = !(pos.flags & SWP_NOSIZE);
    // Position and size change independently: the part that is not changing is read from the
    // current rectangle, whatever pos holds for it.
    if (!(pos.flags & SWP_NOMOVE) || resized) {
      const LONG left = (pos.flags & SWP_NOMOVE) ? w->rect.left : pos.x;
      const LONG top = (pos.flags & SWP_NOMOVE) ? w->rect.top : pos.y;
      const LONG width = resized ? pos.cx : w->rect.right - w->rect.left;
      const LONG height = resized ? pos.cy : w->rect.bottom - w->rect.top;
      w->rect = RECT{left, top, left + width, top + height};
    }
    if (!(pos.flags & SWP_NOZORDER)) {
      auto& list = siblings_of(*w);
      // Removed before the target is searched for, so the window cannot be found twice in the
      // list.
      list.erase(std::remove(list.begin(), list.end(), hwnd), list.end());
      HWND after = pos.hwndInsertAfter;
      // The two topmost values change the style bit. They match no window in the list, so the
      // placement below puts the window at the top in both cases.
      if (after == HWND_TOPMOST) w->ex_style |= WS_EX_TOPMOST;
      if (after == HWND_NOTOPMOST) w->ex_style &= ~WS_EX_TOPMOST;
      if (after == HWND_BOTTOM) {
        list.push_back(hwnd);
      } else {
        // Inserting just after the named sibling places the window directly below it. HWND_TOP, or
        // a window that is not a sibling, leads to the top.
        auto at = std::find(list.begin(), list.end(), after);
        list.insert(at == list.end() ? list.begin() : at + 1, hwnd);
      }
      if (!w->parent) {
        // Top-level windows take their place in the session, after a window of any process.
        session::z_place_after(hwnd, after);
        follow_session_order_locked();
        keep_owned_above_locked(hwnd);
      }
    }
    if (pos.flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
    if (pos.flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
    // A visible window that was resized or shown is repainted over its whole client area,
    // background included, unless redrawing was declined.
    if ((resized || (pos.flags & SWP_SHOWWINDOW)) && !(pos.flags & SWP_NOREDRAW) && (w->style & WS_VISIBLE)) {
      const RECT client = client_in_window(*w);
      w->update = RECT{0, 0, client.right - client.left, client.bottom - client.top};
      w->invalid = true;
      w->erase = true;
    }
    // Decided under the lock but carried out later, because SetActiveWindow() sends messages.
    // Children, hidden windows and WS_EX_NOACTIVATE windows are not activated.
    activate = !(pos.flags & SWP_NOACTIVATE) && !(w->style & WS_CHILD) && (w->style & WS_VISIBLE) &&
               !(w->ex_style & WS_EX_NOACTIVATE);
  }
  // A new size or a changed frame asks the window for its client area again.
  if (!(pos.flags & SWP_NOSIZE) || (pos.flags & SWP_FRAMECHANGED)) win::ui::detail::calculate_frame(hwnd);
  if (activate) SetActiveWindow(hwnd);
  // Default handling turns this into WM_MOVE and WM_SIZE according to the flags, so the flags set
  // above for unchanged parts also suppress those messages.
  send(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  return TRUE;
}

// What an HDWP really points to. The batch belongs to the handle: EndDeferWindowPos() frees it,
// and so does a DeferWindowPos() call that fails on its window.
struct defer_record {
  std::vector<WINDOWPOS> positions;
};

}  // namespace

namespace {

// Another process's window takes a place in the session's order, and is activated by its own
// process; moving, sizing, showing or hiding it is refused.
BOOL set_foreign_window_pos(HWND hwnd, HWND insert_after, UINT flags) {
  constexpr UINT k_changes_shape = SWP_SHOWWINDOW | SWP_HIDEWINDOW | SWP_FRAMECHANGED;
  // The caller must say outright that the window neither moves nor changes size; coordinates equal
  // to the present ones are refused as well.
  if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE) || (flags & k_changes_shape)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!session::remote_is_window(hwnd)) return FALSE;
  if (!(flags & SWP_NOZORDER)) session::z_place_after(hwnd, insert_after);
  if (!(flags & SWP_NOACTIVATE) && !session::remote_activate(hwnd)) return FALSE;
  return TRUE;
}

}  // namespace

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  if (session::is_foreign(hwnd)) return set_foreign_window_pos(hwnd, insert_after, flags);
  LRESULT result = FALSE;
  // The change runs on the window's own thread, since it sends that window messages. The arguments
  // are captured by value, so the action does not depend on this call's variables.
  if (!run_on_window_thread(
          hwnd, [=] { return static_cast<LRESULT>(set_window_pos_here(hwnd, insert_after, x, y, cx, cy, flags)); },
          &result))
    return FALSE;
  return static_cast<BOOL>(result);
}

// The window keeps its place in the Z-order and is not activated.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : SWP_NOREDRAW));
}

HDWP BeginDeferWindowPos(int count) {
  if (count < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* record = new defer_record();
  // The count is just a reservation; a batch may grow past it.
  record->positions.reserve(static_cast<std::size_t>(count));
  return reinterpret_cast<HDWP>(record);
}

HDWP DeferWindowPos(HDWP info, HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* record = reinterpret_cast<defer_record*>(info);
  if (!IsWindow(hwnd)) {
    // The whole batch is given up, as the system does.
    delete record;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Nothing moves yet: positions are applied together, in this order, by EndDeferWindowPos().
  record->positions.push_back(WINDOWPOS{hwnd, insert_after, x, y, cx, cy, flags});
  return info;
}

BOOL EndDeferWindowPos(HDWP info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Taking ownership here frees the batch on return whatever happens, so the handle must not be
  // used again.
  std::unique_ptr<defer_record> record(reinterpret_cast<defer_record*>(info));
  BOOL all = TRUE;
  // One failure does not stop the rest; it only turns the result to FALSE.
  for (const auto& p : record->positions)
    if (!SetWindowPos(p.hwnd, p.hwndInsertAfter, p.x, p.y, p.cx, p.cy, p.flags)) all = FALSE;
  return all;
}

BOOL BringWindowToTop(HWND hwnd) {
  if (session::is_foreign(hwnd)) {
    // Its process activates it on the window's own thread; the session's order changes here.
    if (!session::remote_activate(hwnd)) return FALSE;
    session::z_place_after(hwnd, HWND_TOP);
    return TRUE;
  }
  // No SWP_NOACTIVATE is given, so a visible top-level window is also activated, and its owned
  // windows move up with it.
  return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// ---- visibility and enabling

BOOL ShowWindow(HWND hwnd, int command) {
  LRESULT result = FALSE;
  // Packed as one action so that the messages, the style change and the queue's state are handled
  // on the window's thread even when another thread calls.
  auto show = [hwnd, command]() -> LRESULT {
    bool was = false;
    bool child = false;
    {
      std::lock_guard guard(wait_lock());
      window* w = find(hwnd);
      if (!w) return FALSE;
      was = (w->style & WS_VISIBLE) != 0;
      child = (w->style & WS_CHILD) != 0;
      // Minimizing and maximizing change style bits only, and the rectangle keeps its values.
      // WM_SIZE takes its kind from these bits.
      if (command == SW_SHOWMINIMIZED || command == SW_MINIMIZE || command == SW_SHOWMINNOACTIVE) {
        w->style = (w->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
      } else if (command == SW_SHOWMAXIMIZED) {
        w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
      } else if (command == SW_RESTORE || command == SW_SHOWNORMAL) {
        w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
      }
    }
    if (command == SW_HIDE) {
      // Hiding a hidden window sends no messages.
      if (!was) return FALSE;
      send(hwnd, WM_SHOWWINDOW, FALSE, 0);
      set_window_pos_here(hwnd, nullptr, 0, 0, 0, 0,
                          SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      HWND owner = nullptr;
      bool active = false;
      {
        std::lock_guard guard(wait_lock());
        thread_queue& queue = own_queue_locked();
        active = queue.active == hwnd;
        // A hidden window must not keep the keyboard, whether the focus was on it or on one of its
        // descendants.
        if (queue.focus && within(queue.focus, hwnd)) queue.focus = nullptr;
        if (window* w = find(hwnd)) owner = w->owner;
      }
      // Hiding the active window hands activation to its owner, so closing a dialog returns to the
      // window behind it. Without an owner the thread is left with no active window.
      if (active) SetActiveWindow(owner);
      return TRUE;
    }
    const bool no_activate = child || command == SW_SHOWNA || command == SW_SHOWNOACTIVATE ||
                             command == SW_SHOWMINNOACTIVE || command == SW_MINIMIZE;
    // WM_SHOWWINDOW is sent on a real change only, and before the window becomes visible.
    if (!was) send(hwnd, WM_SHOWWINDOW, TRUE, 0);
    set_window_pos_here(hwnd, nullptr, 0, 0, 0, 0,
                        SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (no_activate ? SWP_NOACTIVATE : 0u));
    // The result is whether the window was visible before, not whether the call succeeded.
    return was;
  };
  if (!run_on_window_thread(hwnd, show, &result)) return FALSE;
  return static_cast<BOOL>(result);
}

// Visible means that the window and its ancestors all have WS_VISIBLE: a child with the bit set
// inside a hidden parent gives FALSE.
BOOL IsWindowVisible(HWND hwnd) {
  if (session::is_foreign(hwnd)) return session::remote_visible(hwnd);
  std::lock_guard guard(wait_lock());
  window* w = find(hwnd);
  if (!w) return FALSE;
  for (; w; w = w->parent ? find(w->parent) : nullptr)
    if (!(w->style & WS_VISIBLE)) return FALSE;
  return TRUE;
}

BOOL IsIconic(HWND hwnd) {
  std::lock_guard guard(wait_lock());
  window* w = find(hwnd);
  return w && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  LRESULT result = FALSE;
  auto change = [hwnd, enable]() -> LRESULT {
    bool was_disabled = false;
    bool drop_focus = false;
    {
      std::lock_guard guard(wait_lock());
      window* w = find(hwnd);
      if (!w) return FALSE;
      was_disabled = (w->style & WS_DISABLED) != 0;
      // Nothing changes when the window is already in the wanted state: enabling an enabled one
      // compares false with false and returns without WM_ENABLE.
      if (was_disabled == !enable) return was_disabled;
      if (enable) {
        w->style &= ~WS_DISABLED;
      } else {
        w->style |= WS_DISABLED;
        thread_queue& queue = own_queue_locked();
        // Focus and capture are given up when they lie anywhere inside the window being disabled,
        // or input would go on reaching it.
        drop_focus = queue.focus && within(queue.focus, hwnd);
        if (queue.capture && within(queue.capture, hwnd)) queue.capture = nullptr;
      }
    }
    // SetFocus() sends WM_KILLFOCUS, so it has to wait until the lock is released.
    if (drop_focus) SetFocus(nullptr);
    send(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    // The result is whether the window was disabled before, so FALSE also comes back for a window
    // that was enabled.
    return was_disabled;
  };
  if (!run_on_window_thread(hwnd, change, &result)) return FALSE;
  return static_cast<BOOL>(result);
}

BOOL IsWindowEnabled(HWND hwnd) {
  if (session::is_foreign(hwnd)) return session::remote_enabled(hwnd);
  std::lock_guard guard(wait_lock());
  window* w = find(hwnd);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

// ---- focus and activation

HWND SetActiveWindow(HWND hwnd) {
  HWND previous = nullptr;
  {
    std::lock_guard guard(wait_lock());
    if (hwnd) {
      window* w = nullptr;
      if (!own_thread_window(hwnd, &w)) return nullptr;
      // Activation is a matter for top-level windows, so a child passed in stands for its root.
      hwnd = root_of(hwnd);
    }
    thread_queue& queue = own_queue_locked();
    previous = queue.active;
    // No messages go out when nothing changes, which also ends the recursion when a handler
    // activates the same window again.
    if (previous == hwnd) return previous;
    // The queue is updated before the messages are sent, so a handler that calls GetActiveWindow()
    // sees the new window.
    queue.active = hwnd;
    if (hwnd) {
      state().foreground = hwnd;
      session::set_foreground(hwnd);
    }
    // With no active window the thread has no focus either.
    if (!hwnd && queue.focus) queue.focus = nullptr;
  }
  // The window losing activation hears of it first, then the one gaining it. Each is checked
  // again, since the handlers in between can destroy windows.
  if (previous && IsWindow(previous)) {
    send(previous, WM_NCACTIVATE, FALSE, 0);
    send(previous, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(hwnd));
  }
  if (hwnd && IsWindow(hwnd)) {
    send(hwnd, WM_NCACTIVATE, TRUE, 0);
    // The high word says whether the window is minimized. DefWindowProcW() gives the focus only to
    // a window that is not.
    send(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, IsIconic(hwnd) ? 1 : 0), reinterpret_cast<LPARAM>(previous));
  }
  return previous;
}

HWND GetActiveWindow() {
  std::lock_guard guard(wait_lock());
  return own_queue_locked().active;
}

// Moves the keyboard focus within the calling thread and returns the window that had it. Null
// takes the focus away without changing the active window.
HWND SetFocus(HWND hwnd) {
  if (hwnd) {
    HWND root = nullptr;
    bool inactive = false;
    {
      std::lock_guard guard(wait_lock());
      window* w = nullptr;
      if (!own_thread_window(hwnd, &w)) return nullptr;
      root = root_of(hwnd);
      inactive = own_queue_locked().active != root;
    }
    // The focus window lies inside the active one, so the root is activated first. Its default
    // WM_ACTIVATE handling sets the focus to the root, and the steps below then move it on to the
    // window asked for.
    if (inactive) SetActiveWindow(root);
  }
  HWND previous = nullptr;
  {
    std::lock_guard guard(wait_lock());
    thread_queue& queue = own_queue_locked();
    // Read after the activation, which may itself have moved the focus.
    previous = queue.focus;
    if (previous == hwnd) return previous;
    queue.focus = hwnd;
  }
  if (previous && IsWindow(previous)) send(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  // A WM_KILLFOCUS handler can set the focus elsewhere. The window is told it has the focus only
  // if that is still true.
  if (hwnd && IsWindow(hwnd) && GetFocus() == hwnd)
    send(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

HWND GetFocus() {
  std::lock_guard guard(wait_lock());
  return own_queue_locked().focus;
}

namespace {

std::string hex(const void* value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(value)));
  return text;
}

}  // namespace

BOOL SetForegroundWindow(HWND hwnd) {
  DWORD thread = 0;
  if (session::is_foreign(hwnd)) {
    {
      std::lock_guard guard(wait_lock());
      // The request is logged before its outcome is known, so the log shows refused ones too.
      state().foreground_calls.push_back("foreground " + hex(hwnd));
    }
    // The window's process activates it on its own thread when that thread next takes messages.
    if (!session::remote_activate(hwnd)) return FALSE;
    session::set_foreground(hwnd);
    return TRUE;
  }
  {
    std::lock_guard guard(wait_lock());
    window* w = find(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    state().foreground_calls.push_back("foreground " + hex(hwnd));
    // The foreground is a top-level window, so a child is recorded as its root.
    state().foreground = root_of(hwnd);
    session::set_foreground(state().foreground);
    thread = w->thread;
  }
  // The active window is part of a thread's queue, so it changes here only when the caller's
  // thread owns the window. For a window of another thread of this process the foreground alone is
  // recorded.
  if (thread == GetCurrentThreadId()) SetActiveWindow(hwnd);
  return TRUE;
}

HWND GetForegroundWindow() {
  std::lock_guard guard(wait_lock());
  // The session's foreground; a process outside any session has its own.
  if (!session::joined() && state().foreground) return state().foreground;
  return session::foreground();
}

// The call is logged and reported as a success; the queues of the two threads keep their separate
// focus and active windows.
BOOL AttachThreadInput(DWORD attach, DWORD attach_to, BOOL do_attach) {
  std::lock_guard guard(wait_lock());
  state().foreground_calls.push_back("attach " + std::to_string(attach) + " " + std::to_string(attach_to) + " " +
                                     std::to_string(do_attach ? 1 : 0));
  return TRUE;
}

namespace win::ui::detail {

DWORD process_of_thread(DWORD thread) {
  if (thread == 0) return 0;
  // Every thread has its entry in the host's process table, listed or not.
  std::FILE* status = std::fopen(("/proc/" + std::to_string(thread) + "/status").c_str(), "r");
  if (!status) return 0;
  char line[256];
  // Stays 0, meaning no process, if the file has no matching line.
  unsigned long process = 0;
  // The thread group id is the process id: for a thread of process 1234 the line reads "Tgid:"
  // followed by 1234.
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "Tgid: %lu", &process) == 1) break;
  std::fclose(status);
  return static_cast<DWORD>(process);
}

// A thread without a queue gives null for all three. The pointers themselves must be valid.
void own_thread_gui_info(DWORD thread, HWND* active, HWND* focus, HWND* capture) {
  std::lock_guard guard(wait_lock());
  thread_queue* queue = queue_of(thread);
  *active = queue ? queue->active : nullptr;
  *focus = queue ? queue->focus : nullptr;
  *capture = queue ? queue->capture : nullptr;
}

}  // namespace win::ui::detail

BOOL GetGUIThreadInfo(DWORD idThread, PGUITHREADINFO pgui) {
  if (!pgui || pgui->cbSize != sizeof(GUITHREADINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pgui = GUITHREADINFO{};
  // The structure was just cleared, so its size is put back for the caller.
  pgui->cbSize = sizeof(GUITHREADINFO);
  // Thread 0 asks about the foreground window's thread. With no foreground window the call
  // succeeds and leaves the handles null.
  if (idThread == 0) {
    const HWND foreground = GetForegroundWindow();
    idThread = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
    if (idThread == 0) return TRUE;
  }
  const DWORD process = process_of_thread(idThread);
  if (process == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A thread of this process is answered from its queue; for another process the question goes
  // through the session.
  if (process == static_cast<DWORD>(::getpid())) {
    own_thread_gui_info(idThread, &pgui->hwndActive, &pgui->hwndFocus, &pgui->hwndCapture);
    return TRUE;
  }
  return session::remote_gui_thread_info(process, idThread, pgui);
}

// The request is recorded and nothing is drawn. The result tells whether the window is the one
// this process holds as foreground.
BOOL FlashWindowEx(PFLASHWINFO info) {
  if (!info || info->cbSize != sizeof(FLASHWINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard guard(wait_lock());
  if (!find(info->hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  state().flashes.push_back(win::ui::flash_record{info->hwnd, info->dwFlags, info->uCount, info->dwTimeout});
  return state().foreground == info->hwnd ? TRUE : FALSE;
}

// ---- default handling

namespace {

// WM_PRINT's default: the window's own client drawing and its children's, each with the DC's
// origin moved onto it and put back after.
void print_window(HWND hwnd, HDC dc, LPARAM options) {
  if ((options & PRF_CHECKVISIBLE) && !IsWindowVisible(hwnd)) return;
  POINT client{0, 0};
  std::vector<std::pair<HWND, POINT>> children;
  {
    std::lock_guard guard(wait_lock());
    window* w = find(hwnd);
    if (!w) return;
    // The DC's origin stands at the window's corner on entry, so the client area's offset inside
    // the window is where the client drawing starts.
    const RECT area = client_in_window(*w);
    client = POINT{area.left, area.top};
    if (options & PRF_CHILDREN) {
      // Children are listed topmost first and drawn in reverse, so the topmost is painted last and
      // covers the others.
      for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
        const window* c = find(*it);
        // A child's rectangle is relative to the client area, so the frame's offset is added: with
        // a client area at (4, 27), a child at (10, 20) is drawn at (14, 47).
        if (c && (c->style & WS_VISIBLE)) children.emplace_back(*it, POINT{client.x + c->rect.left, client.y + c->rect.top});
      }
    }
  }
  if (options & (PRF_ERASEBKGND | PRF_CLIENT)) {
    win::ui::detail::offset_viewport_origin(dc, client.x, client.y, nullptr);
    if (options & PRF_ERASEBKGND) SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    if (options & PRF_CLIENT) SendMessageW(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), options);
    win::ui::detail::offset_viewport_origin(dc, -client.x, -client.y, nullptr);
  }
  for (const auto& [child, at] : children) {
    if (!IsWindow(child)) continue;
    win::ui::detail::offset_viewport_origin(dc, at.x, at.y, nullptr);
    // The child's own WM_PRINT handling draws its client area and, by default, its children in
    // turn, which is how the whole tree is covered.
    SendMessageW(child, WM_PRINT, reinterpret_cast<WPARAM>(dc), options);
    // Putting the origin back after each child keeps the offsets from adding up.
    win::ui::detail::offset_viewport_origin(dc, -at.x, -at.y, nullptr);
  }
}

}  // namespace

// The behaviour a window gets for messages its procedure passes on. Several cases send further
// messages to the same window, so a procedure that keeps such a message to itself also loses what
// would follow from it. The lock is taken for short reads and writes and is not held across those
// sends.
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      // A name that is a number and not a string pointer is left alone, since reading it as text
      // would touch an invalid address.
      if (create && create->lpszName && !is_atom(create->lpszName)) {
        std::lock_guard guard(wait_lock());
        if (window* w = find(hwnd)) w->text = create->lpszName;
      }
      return TRUE;
    }
    case WM_SETTEXT: {
      std::lock_guard guard(wait_lock());
      window* w = find(hwnd);
      if (!w) return FALSE;
      w->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<LPWSTR>(lParam);
      if (!buffer || wParam == 0) return 0;
      std::lock_guard guard(wait_lock());
      window* w = find(hwnd);
      const std::wstring text = w ? w->text : std::wstring();
      // wParam counts the terminator, so with 4 and the text "Hello" the buffer gets "Hel" and the
      // answer is 3.
      const std::size_t n = std::min<std::size_t>(text.size(), wParam - 1);
      std::wmemcpy(buffer, text.data(), n);
      buffer[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard guard(wait_lock());
      window* w = find(hwnd);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_SETICON: {
      if (wParam != ICON_SMALL && wParam != ICON_BIG) return 0;
      std::lock_guard guard(wait_lock());
      window* w = find(hwnd);
      if (!w) return 0;
      HICON& kept = wParam == ICON_BIG ? w->big_icon : w->small_icon;
      // The new icon is stored and the former one returned in one step, so the caller can release
      // it.
      return reinterpret_cast<LRESULT>(std::exchange(kept, reinterpret_cast<HICON>(lParam)));
    }
    case WM_GETICON: {
      std::lock_guard guard(wait_lock());
      window* w = find(hwnd);
      if (!w) return 0;
      switch (wParam) {
        case ICON_SMALL: return reinterpret_cast<LRESULT>(w->small_icon);
        case ICON_BIG: return reinterpret_cast<LRESULT>(w->big_icon);
        // Asks for whichever small icon there is, so the big one stands in when no small one was
        // set.
        case ICON_SMALL2: return reinterpret_cast<LRESULT>(w->small_icon ? w->small_icon : w->big_icon);
        default: return 0;
      }
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_SYSCOMMAND:
      // The low four bits of the command are used by the system and masked off: 0xF063 still
      // counts as SC_CLOSE, 0xF060. WM_CLOSE is sent so the window can decline to close.
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageW(hwnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_WINDOWPOSCHANGED: {
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!pos) return 0;
      if (!(pos->flags & SWP_NOMOVE)) {
        POINT origin{0, 0};
        // A child's position is reported in its parent's client coordinates and a top-level
        // window's on the screen. The style check matters because GetParent() answers the owner
        // for a top-level window.
        MapWindowPoints(hwnd, GetParent(hwnd) && (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : nullptr,
                        &origin, 1);
        SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(origin.x), static_cast<WORD>(origin.y)));
      }
      if (!(pos->flags & SWP_NOSIZE)) {
        RECT client{};
        GetClientRect(hwnd, &client);
        const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
        // The minimized bit is tested first, so it decides if both bits are set.
        const WPARAM kind = (style & WS_MINIMIZE) ? SIZE_MINIMIZED : (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
        SendMessageW(hwnd, WM_SIZE, kind, MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
      }
      return 0;
    }
    case WM_ACTIVATE:
      // An activated window takes the focus, unless the high word says it is minimized.
      if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) SetFocus(hwnd);
      return 0;
    case WM_MOUSEACTIVATE: {
      HWND parent = (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : nullptr;
      if (parent) {
        // The parent decides first, and so on up the chain. An answer of 0 means it left the
        // choice open, and the click then activates.
        const LRESULT answer = SendMessageW(parent, WM_MOUSEACTIVATE, wParam, lParam);
        if (answer) return answer;
      }
      return MA_ACTIVATE;
    }
    case WM_NCPAINT:
      win::ui::detail::paint_default_frame(hwnd);
      return 0;
    case WM_WINDOWPOSCHANGING: {
      // A sizing top-level window asks itself for its tracking limits and keeps to them.
      auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
      // Children, and changes that keep the size, have no tracking limits to observe.
      if (!pos || (pos->flags & SWP_NOSIZE) || (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD)) return 0;
      MINMAXINFO info{};
      info.ptMaxSize = POINT{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
      info.ptMinTrackSize = POINT{0, 0};
      info.ptMaxTrackSize = POINT{0x7FFF, 0x7FFF};
      // The limits start as 0 and 0x7FFF, that is 32767, and the window overwrites those it cares
      // about.
      SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
      // The upper bound is raised to at least the lower one, because std::clamp requires them in
      // order. If a window sets a minimum above its maximum, the minimum wins.
      pos->cx = std::clamp<int>(pos->cx, info.ptMinTrackSize.x, std::max(info.ptMinTrackSize.x, info.ptMaxTrackSize.x));
      pos->cy = std::clamp<int>(pos->cy, info.ptMinTrackSize.y, std::max(info.ptMinTrackSize.y, info.ptMaxTrackSize.y));
      return 0;
    }
    case WM_NCCALCSIZE: {
      // The client area is the window's rectangle less the frame its styles give.
      auto* area = reinterpret_cast<RECT*>(lParam);
      const RECT frame = win::ui::detail::frame_of(static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)),
                                                   static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), false);
      if (area) {
        area->left += frame.left;
        area->top += frame.top;
        // Held at the left edge, so a window smaller than its frame gets an empty area and not an
        // inverted one.
        area->right = std::max(area->left, area->right - frame.right);
        area->bottom = std::max(area->top, area->bottom - frame.bottom);
      }
      return 0;
    }
    case WM_NCHITTEST: {
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      RECT window_rect{};
      GetWindowRect(hwnd, &window_rect);
      // The tests go from outside in: beyond the window, then the client area, and whatever is
      // left must be frame.
      if (!contains(window_rect, p)) return HTNOWHERE;
      ScreenToClient(hwnd, &p);
      RECT client{};
      GetClientRect(hwnd, &client);
      if (contains(client, p)) return HTCLIENT;
      const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
      // The point is in client coordinates by now, so a negative y lies above the client area,
      // where the caption is. This takes in the top border as well.
      return (style & WS_CAPTION) == WS_CAPTION && p.y < 0 ? HTCAPTION : HTBORDER;
    }
    case WM_SETCURSOR: {
      HWND parent = (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : nullptr;
      // The parent is asked first, and TRUE from it means that it has set the cursor.
      if (parent && SendMessageW(parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
      // The hit code is a 16-bit value in the low word, and HTERROR is negative, so the sign has
      // to be restored before comparing.
      if (static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam))) == HTERROR) return FALSE;
      if (LOWORD(static_cast<std::uintptr_t>(lParam)) == HTCLIENT) {
        HCURSOR cursor = nullptr;
        {
          std::lock_guard guard(wait_lock());
          if (window* w = find(hwnd)) cursor = w->cls->cursor;
        }
        // A class without a cursor leaves the present one alone and answers FALSE, so the window
        // can set its own.
        if (cursor) SetCursor(cursor);
        return cursor ? TRUE : FALSE;
      }
      SetCursor(LoadCursorW(nullptr, IDC_ARROW));
      return FALSE;
    }
    case WM_ERASEBKGND: {
      HBRUSH background = nullptr;
      {
        std::lock_guard guard(wait_lock());
        window* w = find(hwnd);
        background = w ? w->cls->background : nullptr;
      }
      // Answering 0 says that the background was not erased, which leaves it to the window's
      // painting.
      if (!background) return 0;
      RECT client{};
      GetClientRect(hwnd, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client, background);
      return 1;
    }
    case WM_PAINT: {
      // Beginning and ending a paint marks the window as painted. Without it an ignored WM_PAINT
      // would be asked for again and again.
      PAINTSTRUCT paint{};
      BeginPaint(hwnd, &paint);
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_PRINT:
      print_window(hwnd, reinterpret_cast<HDC>(wParam), lParam);
      return 0;
    case WM_SETREDRAW: {
      std::lock_guard guard(wait_lock());
      if (window* w = find(hwnd)) w->no_redraw = wParam == 0;
      return 0;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case 0x0136:  // WM_CTLCOLORDLG
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
      // Edit controls and list boxes get the window colour and the rest the dialog face. The
      // text's background colour and the returned brush come from the same index, so text does not
      // stand out in a box of another shade.
      const int face = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX ? COLOR_WINDOW : COLOR_3DFACE;
      const HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(face));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(face));
    }
    default:
      return 0;
  }
}

namespace win::ui {

// Returns a copy made under the lock, so later flashes do not change what the caller holds.
std::vector<flash_record> recorded_flashes() {
  std::lock_guard guard(wait_lock());
  return state().flashes;
}

std::vector<std::string> recorded_foreground_calls() {
  std::lock_guard guard(wait_lock());
  return state().foreground_calls;
}

// Empties both logs; windows, classes and the foreground stay as they are.
void reset_window_records() {
  std::lock_guard guard(wait_lock());
  state().flashes.clear();
  state().foreground_calls.clear();
}

// Counts this process's windows of every kind. CreateWindowExW() uses it to tell whether the one
// being made is the first.
std::size_t window_count() {
  std::lock_guard guard(wait_lock());
  return state().windows.size();
}

}  // namespace win::ui

namespace win::ui::detail {

// Called when a thread ends: its windows go without messages.
void forget_thread_windows(DWORD thread) {
  // The handles are gathered first, because forgetting a window erases it from the map this loop
  // walks.
  std::vector<HWND> gone;
  for (auto& [index, w] : state().windows)
    if (w->thread == thread) gone.push_back(w->handle);
  // Children first, so unlinking always finds the parent.
  std::sort(gone.begin(), gone.end(), [](HWND a, HWND b) {
    // Counts the parents above each window. A grandchild has depth 2 and a top-level window 0, so
    // sorting by falling depth puts descendants before their ancestors.
    int da = 0, db = 0;
    for (window* w = find(a); w && w->parent; w = find(w->parent)) ++da;
    for (window* w = find(b); w && w->parent; w = find(w->parent)) ++db;
    return da > db;
  });
  for (HWND hwnd : gone) {
    forget_locked(hwnd);
  }
}

}  // namespace win::ui::detail
