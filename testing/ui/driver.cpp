// The test driver over the headless window system's input and queues.
#include "testing/ui/driver.h"

#include "platform/ui/session/drive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <mutex>

#include "platform/kernel/events.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/input.h"

namespace qm_testing::ui {

namespace {

// A thread message the pump loop runs instead of dispatching: its wParam is the work.
constexpr UINT k_run_message = WM_APP + 0x3F00;

// Lives on the stack of the thread that calls run(), and only its address travels in the message.
// This holds because run() does not return before the result is set.
struct run_request {
  std::function<LRESULT()> work;
  std::promise<LRESULT> result;
};

// Guards g_gdi_count, which a test may replace while another thread counts.
std::mutex g_gdi_lock;
std::function<long()> g_gdi_count;

// The replacement count is called with the lock held, so it must not call set_gdi_object_count
// itself: the mutex is not recursive and the thread would wait for itself.
long gdi_count() {
  std::lock_guard guard(g_gdi_lock);
  if (g_gdi_count) return g_gdi_count();
  const win::ui::gdi_counts live = win::ui::live_gdi_objects();
  return static_cast<long>(live.dcs + live.fonts + live.bitmaps + live.brushes + live.pens + live.icons + live.regions);
}

std::string narrow(const std::wstring& text) { return win::wide_to_utf8(text); }

}  // namespace

// Returns only after `start` has run on the new thread and the thread's id is known. Windows made
// in `start` therefore exist when the constructor is done, and run() can be called right away.
ui_thread::ui_thread(std::function<void()> start) {
  std::promise<DWORD> ready;
  thread_ = std::thread([&ready, start = std::move(start)] {
    MSG msg;
    // Looking at the queue makes the system create it. This must come before the id is given out,
    // as a message posted to a thread without a queue is refused. PM_NOREMOVE leaves whatever is
    // there.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    if (start) start();
    ready.set_value(GetCurrentThreadId());
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; either ends the thread.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      // A thread message has no window, so DispatchMessageW would drop it and run() would wait
      // forever. Testing hwnd as well leaves a window's own message of the same number to its
      // window procedure.
      if (!msg.hwnd && msg.message == k_run_message) {
        auto* request = reinterpret_cast<run_request*>(msg.wParam);
        request->result.set_value(request->work());
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  });
  id_ = ready.get_future().get();
}

ui_thread::~ui_thread() { quit(); }

// Runs `work` on the UI thread and blocks until it has a result. It must not be called from that
// same thread: the loop that would take the message would be the one waiting. When the post is
// refused the test fails and the answer is 0, which `work` may also return by itself.
LRESULT ui_thread::run(std::function<LRESULT()> work) {
  run_request request{std::move(work), {}};
  auto answer = request.result.get_future();
  if (!PostThreadMessageW(id_, k_run_message, reinterpret_cast<WPARAM>(&request), 0)) {
    ADD_FAILURE() << "the UI thread " << id_ << " takes no work";
    return 0;
  }
  return answer.get();
}

// May be called more than once: a test can end the thread early and the destructor calls again,
// where a second join would throw. The UI thread must not call it, since it would join itself.
void ui_thread::quit() {
  if (ended_) return;
  ended_ = true;
  PostThreadMessageW(id_, WM_QUIT, 0, 0);
  thread_.join();
}

// The condition is tested before the deadline, so it runs at least once even with a timeout of
// zero, and once more after the last sleep. It may run many times and should have no effect that
// adds up.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Sleeps until the window system signals a change, or 10 ms at most. The bound covers
    // conditions that no signal announces and a signal that came just before the lock was taken.
    // The lock is released before the next round, so the condition runs without it.
    std::unique_lock guard(win::kernel::wait_lock());
    win::kernel::wait_wake().wait_for(guard, 10ms);
  }
}

std::wstring text(HWND hwnd) {
  // The text can change between asking its length and reading it (a window of another thread
  // updating it); a read that filled the buffer is taken only when the length still matches.
  for (;;) {
    const int length = GetWindowTextLengthW(hwnd);
    std::wstring out(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(hwnd, out.data(), length + 1);
    out.resize(static_cast<std::size_t>(copied));
    // With a length of 5, a copy of 3 means that the text shrank and was read whole. A copy of 5
    // filled the buffer and may be cut: it is taken if the length is still 5, and read again if it
    // is now 9.
    if (copied < length || GetWindowTextLengthW(hwnd) == copied) return out;
  }
}

// An empty result means that the class could not be read, as every window has one;
// tray_icon_window in the tray menu tool relies on this to ask again.
std::wstring class_name(HWND hwnd) {
  wchar_t name[256] = {};
  GetClassNameW(hwnd, name, 256);
  return name;
}

// An empty class accepts any class and an empty caption part any caption. The first visible match
// in enumeration order is returned. A timeout gives null without failing the test, so the caller
// has to check.
HWND wait_for_window(const std::wstring& wanted_class, const std::wstring& caption_part,
                     std::chrono::milliseconds timeout) {
  HWND found = nullptr;
  wait_until(
      [&] {
        // The callback cannot capture, being a plain function pointer, so what it needs and what
        // it finds travel through the address in its LPARAM.
        struct search {
          const std::wstring* cls;
          const std::wstring* part;
          HWND found;
        } s{&wanted_class, &caption_part, nullptr};
        EnumWindows(
            [](HWND hwnd, LPARAM param) {
              auto* s = reinterpret_cast<search*>(param);
              if (!IsWindowVisible(hwnd)) return TRUE;
              if (!s->cls->empty() && class_name(hwnd) != *s->cls) return TRUE;
              wchar_t caption[512] = {};
              // The caption is read from the table, so a busy window's thread is not asked.
              InternalGetWindowText(hwnd, caption, 512);
              if (std::wstring(caption).find(*s->part) == std::wstring::npos) return TRUE;
              s->found = hwnd;
              // FALSE ends the enumeration; going on would let a window further back replace this
              // one.
              return FALSE;
            },
            reinterpret_cast<LPARAM>(&s));
        found = s.found;
        return found != nullptr;
      },
      timeout);
  return found;
}

// Searches descendants at every depth and returns the first with this id, or null. Ids need not be
// unique across nested dialogs, so pass the nearest parent.
HWND child(HWND parent, int id) {
  struct search {
    int id;
    HWND found;
  } s{id, nullptr};
  EnumChildWindows(
      parent,
      [](HWND hwnd, LPARAM param) {
        auto* s = reinterpret_cast<search*>(param);
        if (GetWindowLongPtrW(hwnd, GWLP_ID) != s->id) return TRUE;
        s->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

std::string dump(HWND hwnd) {
  std::string out;
  // A std::function because the lambda calls itself for each child. Each level is indented by two
  // more spaces, and hidden windows are written too.
  std::function<void(HWND, int)> line = [&](HWND h, int depth) {
    wchar_t caption[256] = {};
    InternalGetWindowText(h, caption, 256);
    char styles[64];
    std::snprintf(styles, sizeof styles, " style=%08X id=%ld", static_cast<unsigned>(GetWindowLongPtrW(h, GWL_STYLE)),
                  static_cast<long>(GetWindowLongPtrW(h, GWLP_ID)));
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + narrow(class_name(h)) + " \"" + narrow(caption) +
           "\"" + styles + "\n";
    for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) line(c, depth + 1);
  };
  line(hwnd, 0);
  return out;
}

// SetFocus works only for windows of the calling thread's own queue, so it is run on the window's
// thread. The focus held before is not reported; false means only that the thread did not answer
// in time.
bool focus(HWND hwnd) {
  LRESULT ignored = 0;
  if (win::ui::call_on_window_thread(hwnd, [hwnd] { return reinterpret_cast<LRESULT>(SetFocus(hwnd)); }, &ignored))
    return true;
  DWORD thread = GetWindowThreadProcessId(hwnd, nullptr);
  ADD_FAILURE() << "thread " << thread << " has not pumped for " << win::ui::send_timeout() / 1000 << " s";
  return false;
}

// The work is empty: its completion shows that the thread has come round to serving calls. Unlike
// focus(), a thread that does not answer gives false without failing the test.
bool wait_idle(HWND hwnd) {
  LRESULT ignored = 0;
  return win::ui::call_on_window_thread(hwnd, [] { return LRESULT{0}; }, &ignored);
}

namespace {

// Input is routed when it is made, by the capture and the windows of that moment: the next action
// waits until the window's thread has taken this one, as a user's hand would not outrun the screen.
// A thread that is busy for long only slows the driver down.
void settle(HWND hwnd) { win::ui::wait_input_taken(hwnd, 2000); }

}  // namespace

// The pointer goes to the middle of the window on the screen: left 10 and right 110 give x = 60.
// Input is routed by what lies at that point, so a window covering it would receive the click.
void click(HWND hwnd) {
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) {
    ADD_FAILURE() << "click on a window that does not exist";
    return;
  }
  const POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  win::ui::mouse_input(WM_MOUSEMOVE, centre);
  win::ui::mouse_input(WM_LBUTTONDOWN, centre, 0x0001);
  win::ui::mouse_input(WM_LBUTTONUP, centre);
  settle(hwnd);
}

namespace {

bool screen_point(HWND hwnd, POINT client_point, POINT* out) {
  *out = client_point;
  if (ClientToScreen(hwnd, out)) return true;
  ADD_FAILURE() << "a pointer action on a window that does not exist";
  return false;
}

// A tab of a tab control or a row of a list view, clicked at the middle of its rectangle.
bool select_by_click(HWND hwnd, const std::wstring& kind, int index) {
  RECT r{};
  bool found = false;
  if (kind == L"SysTabControl32") {
    found = SendMessageW(hwnd, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)) != 0;
  } else {
    // The message reads r.left on entry as the part of the row that is wanted, then overwrites the
    // rectangle. The label is asked for because the whole row can reach beyond the visible
    // columns.
    r.left = LVIR_LABEL;
    found = SendMessageW(hwnd, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)) != 0;
  }
  if (!found) {
    ADD_FAILURE() << "select: " << narrow(kind) << " has no item " << index;
    return false;
  }
  click_at(hwnd, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  return true;
}

}  // namespace

// Unlike the clicks, this returns without waiting for the window's thread to take the move.
void move_to(HWND hwnd, POINT client_point) {
  POINT at{};
  if (screen_point(hwnd, client_point, &at)) win::ui::mouse_input(WM_MOUSEMOVE, at);
}

void click_at(HWND hwnd, POINT client_point) {
  POINT at{};
  if (!screen_point(hwnd, client_point, &at)) return;
  win::ui::mouse_input(WM_MOUSEMOVE, at);
  win::ui::mouse_input(WM_LBUTTONDOWN, at, 0x0001);
  win::ui::mouse_input(WM_LBUTTONUP, at);
  settle(hwnd);
}

// Follows the order Windows uses: down, up, double-click, up, where the double-click message
// stands in for the second down. The screen point is fixed before the first click, so if that
// click moves the window the second still lands on the old place.
void double_click_at(HWND hwnd, POINT client) {
  POINT at{};
  if (!screen_point(hwnd, client, &at)) return;
  click_at(hwnd, client);
  win::ui::mouse_input(WM_LBUTTONDBLCLK, at, 0x0001);
  win::ui::mouse_input(WM_LBUTTONUP, at);
  settle(hwnd);
}

void right_click_at(HWND hwnd, POINT client) {
  POINT at{};
  if (!screen_point(hwnd, client, &at)) return;
  win::ui::mouse_input(WM_MOUSEMOVE, at);
  win::ui::mouse_input(WM_RBUTTONDOWN, at, 0x0002);
  win::ui::mouse_input(WM_RBUTTONUP, at);
  settle(hwnd);
}

void middle_click_at(HWND hwnd, POINT client) {
  POINT at{};
  if (!screen_point(hwnd, client, &at)) return;
  win::ui::mouse_input(WM_MOUSEMOVE, at);
  win::ui::mouse_input(WM_MBUTTONDOWN, at, MK_MBUTTON);
  win::ui::mouse_input(WM_MBUTTONUP, at);
  settle(hwnd);
}

void drag(HWND hwnd, POINT from, POINT to) {
  POINT start{}, end{};
  // Both ends are worked out before any input is made, so a failure cannot leave the button held
  // down. The pointer then goes to the end in one move, without points between.
  if (!screen_point(hwnd, from, &start) || !screen_point(hwnd, to, &end)) return;
  win::ui::mouse_input(WM_MOUSEMOVE, start);
  win::ui::mouse_input(WM_LBUTTONDOWN, start, 0x0001);
  win::ui::mouse_input(WM_MOUSEMOVE, end, 0x0001);
  win::ui::mouse_input(WM_LBUTTONUP, end);
  settle(hwnd);
}

// No key press is sent here: the held keys travel only as flags in the mouse messages.
void click_with_keys(HWND hwnd, POINT client_point, WPARAM keys) {
  POINT at{};
  if (!screen_point(hwnd, client_point, &at)) return;
  win::ui::mouse_input(WM_MOUSEMOVE, at, keys);
  win::ui::mouse_input(WM_LBUTTONDOWN, at, 0x0001 | keys);
  win::ui::mouse_input(WM_LBUTTONUP, at, keys);
  settle(hwnd);
}

void wheel(HWND hwnd, int notches, WPARAM keys) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  win::note_user_input();
  // The wheel's message carries the pointer in screen coordinates, a notch being 120.
  const auto delta = static_cast<WORD>(static_cast<short>(notches * 120));
  // The distance is signed in an unsigned half: one notch back is -120, stored as 0xFF88 and read
  // back as a short. Up to 273 notches fit (32760). The message is posted straight to the window
  // and not waited for.
  PostMessageW(hwnd, 0x020A, MAKEWPARAM(static_cast<WORD>(keys), delta),
               MAKELPARAM(static_cast<WORD>((r.left + r.right) / 2), static_cast<WORD>((r.top + r.bottom) / 2)));
}

HCURSOR cursor() { return GetCursor(); }

// Picks an item as a user would, so the control sends its parent the notifications of a real
// choice, which setting the selection by message would not. True means that the input was made,
// not that the selection was read back.
bool select(HWND control, int index) {
  const std::wstring kind = class_name(control);
  if (kind == L"SysTabControl32" || kind == L"SysListView32") return select_by_click(control, kind, index);
  std::wstring name = kind;
  for (auto& c : name) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  const bool list = name == L"listbox";
  if (!list && name != L"combobox") {
    ADD_FAILURE() << "select does not know the class " << narrow(kind);
    return false;
  }
  const LRESULT count = SendMessageW(control, list ? LB_GETCOUNT : CB_GETCOUNT, 0, 0);
  if (index < 0 || index >= count) {
    ADD_FAILURE() << "no item " << index << " among " << count;
    return false;
  }
  if (list) {
    RECT item{}, client{};
    SendMessageW(control, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    GetClientRect(control, &client);
    // Only a row that is wholly in view is clicked. In a client area 100 high with rows of 16, row
    // 5 spans 80 to 96 and is clicked, while row 6 ends at 112 and is reached by the keys.
    if (item.top >= 0 && item.bottom <= client.bottom) {
      click_at(control, POINT{(item.left + item.right) / 2, (item.top + item.bottom) / 2});
      return true;
    }
  }
  // The keys: from the current item (none: the first key takes the first item) down or up.
  if (!focus(control)) return false;
  const LRESULT current = SendMessageW(control, list ? LB_GETCURSEL : CB_GETCURSEL, 0, 0);
  // With nothing selected this press lands on item 0, so the count goes on from there: index 3
  // takes three more. From item 5 to index 2 the second loop presses Up three times.
  if (current < 0) press(control, VK_DOWN);
  const LRESULT from = current < 0 ? 0 : current;
  for (LRESULT i = from; i < index; ++i) press(control, VK_DOWN);
  for (LRESULT i = from; i > index; --i) press(control, VK_UP);
  return true;
}

std::wstring tooltip_text(HWND control) { return win::ui::shown_tooltip_text(control); }

// Moves no focus and does not wait; callers such as select() and type() set the focus first.
void press(HWND hwnd, BYTE virtual_key) {
  win::ui::key_input(hwnd, virtual_key, true);
  win::ui::key_input(hwnd, virtual_key, false);
}

void type(HWND hwnd, const std::wstring& characters) {
  if (!focus(hwnd)) return;
  for (wchar_t c : characters) {
    BYTE vk = 0;
    bool shift = false;
    if (!win::ui::key_for_character(c, &vk, &shift)) {
      // The test is marked as failed but the remaining characters are still typed, so the field
      // then lacks just this one.
      ADD_FAILURE() << "no key makes U+" << std::hex << static_cast<unsigned>(c);
      continue;
    }
    // Shift is held around the one character only: "A" is shift down, A down, A up, shift up.
    if (shift) win::ui::key_input(hwnd, VK_SHIFT, true);
    press(hwnd, vk);
    if (shift) win::ui::key_input(hwnd, VK_SHIFT, false);
  }
}

// An empty function brings back the built-in count. Change it before a strict_policy is made, or
// its baseline and its later counts come from different counters.
void set_gdi_object_count(std::function<long()> count) {
  std::lock_guard guard(g_gdi_lock);
  g_gdi_count = std::move(count);
}

// Records how many blocks, strings and drawing objects are alive now, so what a test held before
// does not count against it. Things made after this point must be gone before the destructor runs.
strict_policy::strict_policy()
    : previous_timeout_(win::ui::set_send_timeout(5000)),
      task_blocks_(win::com::live_task_blocks()),
      bstrs_(win::com::live_bstrs()),
      gdi_objects_(gdi_count()),
      boxes_seen_(win::recorded_message_boxes().size()) {
  ::setenv("QUILLMERE_UI_POLICY", "test", 1);
}

// Changes nothing, so it can be asked repeatedly. The counts must be equal, so freeing something
// that was alive at the start is reported just like a leak.
std::vector<std::string> strict_policy::findings() const {
  std::vector<std::string> out;
  const auto boxes = win::recorded_message_boxes();
  for (std::size_t i = boxes_seen_; i < boxes.size(); ++i) {
    if (boxes[i].unscripted)
      out.push_back("an unscripted box \"" + narrow(boxes[i].caption) + "\": \"" + narrow(boxes[i].text) + "\"");
  }
  if (win::com::live_task_blocks() != task_blocks_)
    out.push_back("task memory blocks: " + std::to_string(task_blocks_) + " before, " +
                  std::to_string(win::com::live_task_blocks()) + " after");
  if (win::com::live_bstrs() != bstrs_)
    out.push_back("BSTRs: " + std::to_string(bstrs_) + " before, " + std::to_string(win::com::live_bstrs()) + " after");
  if (gdi_count() != gdi_objects_)
    out.push_back("GDI objects: " + std::to_string(gdi_objects_) + " before, " + std::to_string(gdi_count()) + " after");
  return out;
}

// Moves the baseline to the present, so findings that a test expected are not reported again at
// tear-down. The timeout and the environment variable stay as they are.
void strict_policy::accept_findings() {
  boxes_seen_ = win::recorded_message_boxes().size();
  task_blocks_ = win::com::live_task_blocks();
  bstrs_ = win::com::live_bstrs();
  gdi_objects_ = gdi_count();
}

strict_policy::~strict_policy() {
  // Checked first, while the policy is still in force; the variable and the timeout are put back
  // afterwards.
  for (const auto& finding : findings()) ADD_FAILURE() << "at tear-down: " << finding;
  ::unsetenv("QUILLMERE_UI_POLICY");
  win::ui::set_send_timeout(previous_timeout_);
}

bool screenshot(HWND hwnd, const std::string& host_file) {
  if (win::ui::render_window(hwnd, host_file)) return true;
  ADD_FAILURE() << "no screenshot of window " << hwnd << " (error " << GetLastError() << ")";
  return false;
}

}  // namespace qm_testing::ui
