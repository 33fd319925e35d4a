// Thread message queues: posts, sends between threads, filters, dispatch, timers, painting,
// input routing and waits that watch the queue; MessageBoxW over the recorded shell boxes.
#include "platform/ui/messages.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>

#include "platform/com/shell_message_box.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/tick_count.h"
#include "platform/kernel/alertable_waits.h"
#include "platform/ui/core/metrics.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/core/state.h"
#include "platform/ui/input.h"
#include "platform/ui/queue/queue.h"
#include "platform/ui/render/render.h"
#include "platform/ui/session/directory.h"

using namespace win::ui::detail;
using win::kernel::wait_lock;
using win::kernel::wait_wake;

namespace {

// Gives each thread a queue with separate lists for posted messages, input, sends and timers, all
// guarded by wait_lock and announced through the one condition wait_wake. Posting appends and
// wakes; sending to another thread queues a request and waits until that thread runs it at its
// next look at its queue. GetMessageW and PeekMessageW both draw from next_message_locked, which
// makes WM_QUIT, WM_PAINT and WM_TIMER on demand from flags, update areas and due times. Window
// procedures and sent actions run with the lock let go, because they call back into these
// functions.
constexpr std::size_t k_queue_limit = 10000;
// As a filter this handle selects messages posted to the thread itself, those whose hwnd is null.
const HWND k_thread_messages_only = reinterpret_cast<HWND>(-1);

// The whole value must be a positive decimal number: "250" gives 250 ms, while "250ms" stops at
// the m, and both it and "0" fall back to 60000.
DWORD initial_send_timeout() {
  if (const char* value = std::getenv("QUILLMERE_UI_SEND_TIMEOUT")) {
    char* end = nullptr;
    const unsigned long ms = std::strtoul(value, &end, 10);
    if (end != value && *end == 0 && ms > 0) return static_cast<DWORD>(ms);
  }
  return 60000;
}

// The environment is read once, at the first use; after that only set_send_timeout changes the
// cap. Being atomic, it can be read without wait_lock.
std::atomic<DWORD>& send_cap() {
  static std::atomic<DWORD> cap{initial_send_timeout()};
  return cap;
}

// Allocated and never deleted, so threads still running while the process's statics are destroyed
// can go on using it. Read and written under wait_lock.
std::vector<std::string>& timeout_log() {
  static auto* log = new std::vector<std::string>();
  return *log;
}

std::atomic<win::ui::paint_dc_source> g_paint_dc{nullptr};
// Guarded by wait_lock. SetTimer increments before use, so the first timer made without a window
// gets 0x7FFF0001.
UINT_PTR g_next_thread_timer = 0x7FFF0000;

// Removes the thread's queue when the thread ends, so a later thread with a reused id starts
// without one; its windows and what was sent to it go too. What was sent and never served goes
// once the lock is let go: an action's end may release objects whose own end takes the lock.
struct queue_owner {
  // Shares ownership with the map in queues(), so the thread's own reference stays valid for as
  // long as the thread runs.
  std::shared_ptr<thread_queue> queue;
  ~queue_owner() {
    if (!queue) return;
    std::deque<std::shared_ptr<send_request>> unserved;
    {
      std::lock_guard guard(wait_lock());
      queue->alive = false;
      // Finishing each request here lets its sender return at once with
      // ERROR_INVALID_WINDOW_HANDLE instead of waiting out its whole timeout.
      for (auto& request : queue->sent) {
        request->error = ERROR_INVALID_WINDOW_HANDLE;
        finish_locked(*request);
      }
      unserved.swap(queue->sent);
      forget_thread_windows(queue->thread);
      auto found = queues().find(queue->thread);
      // The entry is erased only if it still holds this very queue; one registered later under the
      // same thread id must stay.
      if (found != queues().end() && found->second == queue) queues().erase(found);
    }
    wait_wake().notify_all();
  }
};
thread_local queue_owner t_queue;
// Each thread's own view of the keyboard. It changes when a key message is removed from the input
// list, not when the key is pressed, so it matches the messages the thread has handled so far.
thread_local BYTE t_keys[256];

// Several callers hold wait_lock here. That mutex is not recursive, so nothing called from this
// function may take it.
MSG make_message(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{};
  msg.hwnd = hwnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = static_cast<DWORD>(GetTickCount64());
  GetCursorPos(&msg.pt);
  return msg;
}

// A range of 0 to 0 means no range at all and lets every message through; otherwise both ends are
// included.
bool in_range(UINT message, UINT min, UINT max) { return (min == 0 && max == 0) || (message >= min && message <= max); }

bool matches(HWND msg_hwnd, UINT message, HWND filter, UINT min, UINT max) {
  if (filter == k_thread_messages_only) {
    if (msg_hwnd) return false;
  } else if (filter && msg_hwnd != filter) {
    return false;
  }
  return in_range(message, min, max);
}

// Takes the lock itself, so it must be called without it. All waiters share one condition, hence
// notify_all: each sender wakes and looks at its own request's done flag.
void complete(send_request& request, LRESULT result, DWORD error) {
  {
    std::lock_guard guard(wait_lock());
    request.result = result;
    request.error = error;
    finish_locked(request);
  }
  wait_wake().notify_all();
}

// Runs a message sent to this thread, without the lock.
void run_sent(const std::shared_ptr<send_request>& request) {
  if (request->action) {
    // The last error is cleared first so that what is read afterwards was set by the action. It
    // travels in the request, and send_between_threads sets it again on the sender's thread.
    SetLastError(ERROR_SUCCESS);
    const LRESULT result = request->action();
    complete(*request, result, GetLastError());
    return;
  }
  WNDPROC proc = nullptr;
  {
    std::lock_guard guard(wait_lock());
    // The window is looked up again because it may have been destroyed between the send and now.
    // Only the procedure's address is taken under the lock; the call comes after its release,
    // since a procedure may post, send or destroy windows.
    if (window* w = find(request->hwnd)) proc = w->proc;
  }
  if (!proc) {
    complete(*request, 0, ERROR_INVALID_WINDOW_HANDLE);
    return;
  }
  const LRESULT result = proc(request->hwnd, request->message, request->wParam, request->lParam);
  complete(*request, result, ERROR_SUCCESS);
}

// Runs what was sent to the thread (lock held on entry and exit).
void serve_sent_locked(thread_queue& queue, std::unique_lock<std::mutex>& guard) {
  // The thread is looking at its queue, so it no longer counts as hung, even if the messages it
  // now runs take long.
  queue.unserved = false;
  while (!queue.sent.empty()) {
    auto request = queue.sent.front();
    // Removed before it runs: the handler may itself send or pump messages and so enter this loop
    // again, and it must not find the same request. The list may have changed whenever the lock
    // comes back, so the loop starts from its front each time.
    queue.sent.pop_front();
    guard.unlock();
    run_sent(request);
    guard.lock();
  }
}

bool paint_waiting_locked(const thread_queue& queue, HWND filter, UINT min, UINT max, HWND* which);
bool timer_due_locked(thread_queue& queue, HWND filter, UINT min, UINT max, timer** which);

std::string describe_message(UINT message) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", message);
  return text;
}

// Sends to a window of another thread and waits, serving sends made to this thread meanwhile;
// *answered tells whether the thread took and ran it. Waits at most `timeout` milliseconds; only
// the send cap's end is logged.
LRESULT send_between_threads(const std::shared_ptr<send_request>& request, DWORD target_thread, DWORD timeout,
                             bool at_cap, bool* answered = nullptr) {
  if (answered) *answered = false;
  std::unique_lock guard(wait_lock());
  thread_queue* target = queue_of(target_thread);
  if (!target) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  request->sender = GetCurrentThreadId();
  push_sent_locked(*target, request);
  // Makes the sender's queue if it has none, since sends to this thread are served from it during
  // the wait.
  thread_queue& own = own_queue_locked();
  const DWORD cap = timeout;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cap);
  for (;;) {
    // Tested before the deadline, so an answer that arrives at the last moment is still taken.
    if (request->done) {
      // A message finished with ERROR_INVALID_WINDOW_HANDLE found its window or thread gone and
      // was not run, so it counts as unanswered.
      if (answered) *answered = request->error != ERROR_INVALID_WINDOW_HANDLE || request->action;
      if (request->error) SetLastError(request->error);
      return request->result;
    }
    // Without this two threads sending to each other would block: if A sends to B and B's
    // procedure sends back to A, A has to run that message before B can answer.
    if (!own.sent.empty()) {
      serve_sent_locked(own, guard);
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // The target is looked up again because its thread may have ended while the lock was free. A
      // request still queued is withdrawn, so it cannot run after its sender has left; one already
      // running is no longer in the list, and its shared pointer keeps it alive until it
      // completes.
      if (thread_queue* still = queue_of(target_thread)) {
        auto& list = still->sent;
        list.erase(std::remove(list.begin(), list.end(), request), list.end());
      }
      if (!at_cap) {
        SetLastError(ERROR_TIMEOUT);
        return 0;
      }
      char line[200];
      std::snprintf(line, sizeof line, "SendMessage from thread %u to window 0x%lx of thread %u (message %s) gave up after %u ms",
                    static_cast<unsigned>(request->sender),
                    static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(request->hwnd)),
                    static_cast<unsigned>(target_thread), describe_message(request->message).c_str(), static_cast<unsigned>(cap));
      note_send_timeout_locked(line);
      SetLastError(ERROR_TIMEOUT);
      return 0;
    }
    // Any queue's change wakes this wait, so waking proves nothing and the loop tests everything
    // again.
    wait_wake().wait_until(guard, deadline);
  }
}

}  // namespace

namespace win::ui::detail {

std::map<DWORD, std::shared_ptr<thread_queue>>& queues() {
  static auto* all = new std::map<DWORD, std::shared_ptr<thread_queue>>();
  return *all;
}

// The pointer is good only while wait_lock stays held: once it is released the thread may end and
// take its queue out of the map. Look it up again after every wait.
thread_queue* queue_of(DWORD thread) {
  auto found = queues().find(thread);
  return found == queues().end() ? nullptr : found->second.get();
}

// A thread gets its queue at its first call here. Until then queue_of finds nothing for it, and
// posts and sends to it fail.
thread_queue& own_queue_locked() {
  if (!t_queue.queue) {
    t_queue.queue = std::make_shared<thread_queue>();
    t_queue.queue->thread = GetCurrentThreadId();
    queues()[t_queue.queue->thread] = t_queue.queue;
  }
  return *t_queue.queue;
}

// Call with wait_lock held. Posted messages and input for the window vanish silently, but a sent
// message has a waiting sender and is finished with an error. Requests that carry an action stay
// queued, as they run without the window's procedure.
void drop_queued_for(HWND hwnd) {
  for (auto& [thread, queue] : queues()) {
    auto gone = [&](const MSG& msg) { return msg.hwnd == hwnd; };
    queue->posted.erase(std::remove_if(queue->posted.begin(), queue->posted.end(), gone), queue->posted.end());
    queue->input.erase(std::remove_if(queue->input.begin(), queue->input.end(), gone), queue->input.end());
    for (auto it = queue->sent.begin(); it != queue->sent.end();) {
      if ((*it)->hwnd == hwnd && !(*it)->action) {
        (*it)->error = ERROR_INVALID_WINDOW_HANDLE;
        (*it)->result = 0;
        finish_locked(**it);
        it = queue->sent.erase(it);
      } else {
        ++it;
      }
    }
  }
  wait_wake().notify_all();
}

void wake() { wait_wake().notify_all(); }

// The age is that of the oldest send not yet looked at: with unserved_since at 1000, the queue is
// not hung at tick 5999 and is hung from 6000 on.
bool hung_locked(const thread_queue& queue) { return queue.unserved && GetTickCount64() - queue.unserved_since >= 5000; }

void push_sent_locked(thread_queue& queue, const std::shared_ptr<send_request>& request) {
  // Only the first waiting send starts the clock; restarting it with each further send would keep
  // a stuck thread from ever counting as hung.
  if (!queue.unserved) {
    queue.unserved = true;
    queue.unserved_since = GetTickCount64();
  }
  queue.sent.push_back(request);
  // A thread that waits on a descriptor does not see the condition variable, so it is also told
  // through wake_fd; a negative value means there is none.
  if (queue.wake_fd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t told = ::write(queue.wake_fd, &one, sizeof one);
  }
  wait_wake().notify_all();
}

void finish_locked(send_request& request) {
  // Set before the descriptor is written, so whoever that write wakes finds the request already
  // done. The caller holds the lock and notifies wait_wake itself.
  request.done = true;
  if (request.done_fd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t told = ::write(request.done_fd, &one, sizeof one);
  }
}

void note_send_timeout_locked(const std::string& line) {
  timeout_log().push_back(line);
  std::fprintf(stderr, "%s\n", line.c_str());
}

void note_send_timeout(const std::string& line) {
  std::lock_guard guard(wait_lock());
  note_send_timeout_locked(line);
}

// Runs whatever other threads have sent to the caller, without taking any posted message or input.
// It locks wait_lock itself, so the caller must not hold it.
void serve_own_sent() {
  std::unique_lock guard(wait_lock());
  serve_sent_locked(own_queue_locked(), guard);
}

// The mask keeps the index inside the 256 entries whatever value is passed.
BYTE key_state(WPARAM virtual_key) { return t_keys[virtual_key & 0xFF]; }

LRESULT send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD thread = 0;
  WNDPROC proc = nullptr;
  {
    std::lock_guard guard(wait_lock());
    window* w = find(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    thread = w->thread;
    proc = w->proc;
  }
  // A window of the calling thread is called directly, past the queue and without a time limit;
  // queuing it would leave the thread waiting for itself.
  if (thread == GetCurrentThreadId()) return proc(hwnd, message, wParam, lParam);
  auto request = std::make_shared<send_request>();
  request->hwnd = hwnd;
  request->message = message;
  request->wParam = wParam;
  request->lParam = lParam;
  return send_between_threads(request, thread, send_cap().load(), true);
}

bool run_on_window_thread(HWND hwnd, const std::function<LRESULT()>& action, LRESULT* result) {
  DWORD thread = 0;
  {
    std::lock_guard guard(wait_lock());
    window* w = find(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    thread = w->thread;
  }
  if (thread == GetCurrentThreadId()) {
    *result = action();
    return true;
  }
  auto request = std::make_shared<send_request>();
  request->hwnd = hwnd;
  request->action = action;
  // send_between_threads sets the last error only when there is one to report, so it is cleared
  // here; otherwise a success could leave the caller an older error.
  SetLastError(ERROR_SUCCESS);
  *result = send_between_threads(request, thread, send_cap().load(), true);
  // False when the target thread had no queue or the cap ran out first; the result is then 0.
  return request->done;
}

}  // namespace win::ui::detail

namespace {

bool paint_waiting_locked(const thread_queue& queue, HWND filter, UINT min, UINT max, HWND* which) {
  if (!in_range(WM_PAINT, min, max) || filter == k_thread_messages_only) return false;
  // Parents first, in Z-order, so a parent paints before the children drawn over it.
  std::vector<HWND> order = top_level();
  // An index, not an iterator, because children are appended while the loop runs. With top-level
  // windows A and B and a child C of A, the order becomes A, B, C.
  for (std::size_t i = 0; i < order.size(); ++i) {
    window* w = find(order[i]);
    if (!w) continue;
    if (w->thread == queue.thread && w->invalid && (!filter || filter == w->handle)) {
      bool visible = true;
      // One hidden ancestor is enough to hold the paint back. The window keeps its invalid flag
      // and is painted once the whole chain is visible.
      for (window* a = w; a; a = a->parent ? find(a->parent) : nullptr) visible = visible && (a->style & WS_VISIBLE);
      if (visible) {
        *which = w->handle;
        return true;
      }
    }
    order.insert(order.end(), w->children.begin(), w->children.end());
  }
  return false;
}

// Gives the first due timer in the order they were set, which need not be the one due longest.
// Times are ticks, the same clock as GetTickCount64.
bool timer_due_locked(thread_queue& queue, HWND filter, UINT min, UINT max, timer** which) {
  if (!in_range(WM_TIMER, min, max)) return false;
  const ULONGLONG now = GetTickCount64();
  for (auto& t : queue.timers) {
    if (t.due <= now && matches(t.hwnd, WM_TIMER, filter, min, max)) {
      *which = &t;
      return true;
    }
  }
  return false;
}

// The next message for the thread in the system's order: sent ones are run first, then posted,
// input, WM_QUIT, WM_PAINT and WM_TIMER. Lock held.
bool next_message_locked(thread_queue& queue, std::unique_lock<std::mutex>& guard, MSG* out, HWND filter, UINT min,
                         UINT max, bool remove) {
  // This may release the lock while it runs handlers, so it comes before any list is looked at;
  // nothing found earlier would still hold.
  serve_sent_locked(queue, guard);
  for (auto* list : {&queue.posted, &queue.input}) {
    for (auto it = list->begin(); it != list->end(); ++it) {
      if (!matches(it->hwnd, it->message, filter, min, max)) continue;
      *out = *it;
      // A peek that leaves the message queued leaves the key state alone too, or one key press
      // would be counted before it is taken.
      if (remove) {
        list->erase(it);
        if (list == &queue.input && out->message >= WM_KEYFIRST && out->message <= WM_KEYLAST) {
          const bool down = out->message == WM_KEYDOWN || out->message == WM_SYSKEYDOWN;
          t_keys[out->wParam & 0xFF] = down ? 0x80 : 0;
        }
      }
      return true;
    }
  }
  // Reached only when no posted message or input matches, so messages already queued when
  // PostQuitMessage is called are still delivered first. A filter naming a window never yields
  // WM_QUIT.
  if (queue.quit && (!filter || filter == k_thread_messages_only) && in_range(WM_QUIT, min, max)) {
    *out = make_message(nullptr, WM_QUIT, static_cast<WPARAM>(queue.quit_code), 0);
    if (remove) queue.quit = false;
    return true;
  }
  HWND painted = nullptr;
  // WM_PAINT is not taken off anything, even with remove set: it comes back at each call until
  // BeginPaint or ValidateRect clears the window's invalid flag.
  if (paint_waiting_locked(queue, filter, min, max, &painted)) {
    *out = make_message(painted, WM_PAINT, 0, 0);
    return true;
  }
  timer* due = nullptr;
  // The callback travels in lParam, where DispatchMessageW picks it up. A 100 ms timer due at 1000
  // but taken at 1350 is next due at 1450; the periods missed are not made up.
  if (timer_due_locked(queue, filter, min, max, &due)) {
    *out = make_message(due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc));
    // Coalesced: however many periods went by, one message, then a full period again.
    if (remove) due->due = GetTickCount64() + due->elapse;
    return true;
  }
  return false;
}

// Checks a window filter: null, -1 or a window of the calling thread.
bool filter_valid_locked(HWND filter) {
  if (!filter || filter == k_thread_messages_only) return true;
  window* w = find(filter);
  if (!w || w->thread != GetCurrentThreadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return true;
}

// The tick at which the queue's first timer is due; ULLONG_MAX without timers.
ULONGLONG next_timer_due_locked(const thread_queue& queue) {
  ULONGLONG first = ULLONG_MAX;
  for (const auto& t : queue.timers) first = std::min(first, t.due);
  return first;
}

}  // namespace

namespace {

// Every message asks for the calling thread's id, so it is asked of the system once per thread. A
// forked child's only thread would inherit the forking thread's copy; it asks again.
thread_local DWORD t_thread_id = 0;
[[maybe_unused]] const int g_thread_id_after_fork = ::pthread_atfork(nullptr, nullptr, [] { t_thread_id = 0; });

}  // namespace

DWORD GetCurrentThreadId() {
  // The kernel gives no thread the id 0, so 0 can stand for "not asked yet".
  if (t_thread_id == 0) t_thread_id = static_cast<DWORD>(::syscall(SYS_gettid));
  return t_thread_id;
}

namespace {

// Queues a posted message for a thread (the lock is taken here); missing_error when the thread
// has no queue.
BOOL post_to(DWORD thread, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD missing_error) {
  {
    std::lock_guard guard(wait_lock());
    // With a window the thread argument is ignored and replaced by the window's own. Lookup and
    // append happen under one lock, so the window cannot go in between and leave a message behind.
    if (hwnd) {
      window* w = find(hwnd);
      if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
      }
      thread = w->thread;
    }
    thread_queue* queue = queue_of(thread);
    if (!queue || !queue->alive) {
      SetLastError(missing_error);
      return FALSE;
    }
    // Only the posted list counts towards the limit: the 10001st waiting message is refused, while
    // input and sends have no such bound.
    if (queue->posted.size() >= k_queue_limit) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return FALSE;
    }
    queue->posted.push_back(make_message(hwnd, message, wParam, lParam));
  }
  wait_wake().notify_all();
  return TRUE;
}

}  // namespace

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return post_to(idThread, nullptr, Msg, wParam, lParam, ERROR_INVALID_THREAD_ID);
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Posting does not make a queue, so a thread that has none yet gets ERROR_INVALID_THREAD_ID here
  // even for a message to itself.
  if (!hwnd) return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
  if (win::ui::session::is_foreign(hwnd)) return win::ui::session::remote_post(hwnd, message, wParam, lParam);
  return post_to(0, hwnd, message, wParam, lParam, ERROR_INVALID_WINDOW_HANDLE);
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (win::ui::session::is_foreign(hwnd)) return win::ui::session::remote_send(hwnd, message, wParam, lParam);
  return send(hwnd, message, wParam, lParam);
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            DWORD_PTR* result) {
  // Cleared first, so every failing path leaves 0 in it.
  if (result) *result = 0;
  const bool abort_if_hung = (flags & SMTO_ABORTIFHUNG) != 0;
  LRESULT answer = 0;
  if (win::ui::session::is_foreign(hwnd)) {
    if (!win::ui::session::remote_send_within(hwnd, message, wParam, lParam, timeout, abort_if_hung, false, &answer)) return 0;
    if (result) *result = static_cast<DWORD_PTR>(answer);
    return 1;
  }
  DWORD thread = 0;
  WNDPROC proc = nullptr;
  {
    std::lock_guard guard(wait_lock());
    window* w = find(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    thread = w->thread;
    proc = w->proc;
    // Hung means the target has left a send unserved for five seconds. The calling thread is
    // exempt, since its window is called directly below, where the timeout does not apply either.
    if (thread != GetCurrentThreadId() && abort_if_hung) {
      if (thread_queue* queue = queue_of(thread); queue && hung_locked(*queue)) {
        SetLastError(ERROR_TIMEOUT);
        return 0;
      }
    }
  }
  if (thread == GetCurrentThreadId()) {
    answer = proc(hwnd, message, wParam, lParam);
  } else {
    auto request = std::make_shared<send_request>();
    request->hwnd = hwnd;
    request->message = message;
    request->wParam = wParam;
    request->lParam = lParam;
    bool answered = false;
    answer = send_between_threads(request, thread, timeout, false, &answered);
    // send_between_threads has already set the last error, ERROR_TIMEOUT if the time ran out.
    if (!answered) return 0;
  }
  if (result) *result = static_cast<DWORD_PTR>(answer);
  return 1;
}

// Only raises a flag, from which next_message_locked makes WM_QUIT when nothing else is left. A
// second call before that replaces the exit code.
void PostQuitMessage(int nExitCode) {
  {
    std::lock_guard guard(wait_lock());
    thread_queue& queue = own_queue_locked();
    queue.quit = true;
    queue.quit_code = nExitCode;
  }
  wait_wake().notify_all();
}

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  std::unique_lock guard(wait_lock());
  // Errors give -1, which is not FALSE, so a loop that tests only for non-zero keeps running on a
  // bad handle.
  if (!filter_valid_locked(hWnd)) return -1;
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  thread_queue& queue = own_queue_locked();
  while (!next_message_locked(queue, guard, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true)) {
    // Idle: modeless dialogs made on this thread may be due for their picture (render.h).
    guard.unlock();
    const bool snapshots_wait = win::ui::take_due_snapshots();
    guard.lock();
    // The lock was free during the snapshots, so a message may have come and its notification
    // passed with nobody waiting. Without this second look the thread could sleep on a queue that
    // is not empty.
    if (next_message_locked(queue, guard, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true)) break;
    // Timers hang on the tick clock: the wait ends when the first is due (a manual clock wakes it
    // when moved). A picture about to be due is looked for again shortly.
    auto until = win::kernel::steady_time_of_tick(next_timer_due_locked(queue));
    if (snapshots_wait) until = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    // With no timer and no picture pending there is nothing to wake for but a notification.
    if (until == std::chrono::steady_clock::time_point::max()) {
      wait_wake().wait(guard);
    } else {
      wait_wake().wait_until(guard, until);
    }
  }
  return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  std::unique_lock guard(wait_lock());
  if (!filter_valid_locked(hWnd)) return FALSE;
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  thread_queue& queue = own_queue_locked();
  // Never waits, though it does run pending sends even when it finds no message. Without PM_REMOVE
  // a due timer stays due and the quit flag stays up.
  return next_message_locked(queue, guard, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0)
             ? TRUE
             : FALSE;
}

DWORD GetQueueStatus(UINT flags) {
  std::lock_guard guard(wait_lock());
  thread_queue& queue = own_queue_locked();
  DWORD status = 0;
  // Computed from what is waiting now and nothing is taken: sends are reported, not served. Unlike
  // a list of news since the last call, the same message shows up each time until it is removed.
  if (!queue.sent.empty()) status |= QS_SENDMESSAGE;
  if (!queue.posted.empty() || queue.quit) status |= QS_POSTMESSAGE;
  for (const MSG& msg : queue.input)
    status |= (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST)
                  ? QS_KEY
                  : (msg.message == WM_MOUSEMOVE ? QS_MOUSEMOVE : QS_MOUSEBUTTON);
  HWND painted = nullptr;
  if (paint_waiting_locked(queue, nullptr, 0, 0, &painted)) status |= QS_PAINT;
  timer* due = nullptr;
  if (timer_due_locked(queue, nullptr, 0, 0, &due)) status |= QS_TIMER;
  return status & flags;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds, DWORD wake_mask) {
  {
    std::lock_guard guard(wait_lock());
    own_queue_locked();
  }
  // The raw pointer stays good for the whole wait because t_queue owns the queue until this thread
  // ends.
  thread_queue* queue = t_queue.queue.get();
  // Neither callback takes wait_lock, so both need it held when they are called. This one tells
  // whether a kind of message named in wake_mask is waiting, including those that were there
  // before the wait began.
  auto waiting = [queue, wake_mask] {
    DWORD status = 0;
    if (!queue->sent.empty()) status |= QS_SENDMESSAGE;
    if (!queue->posted.empty() || queue->quit) status |= QS_POSTMESSAGE;
    if (!queue->input.empty()) status |= QS_INPUT;
    HWND painted = nullptr;
    if (paint_waiting_locked(*queue, nullptr, 0, 0, &painted)) status |= QS_PAINT;
    timer* due = nullptr;
    if (timer_due_locked(*queue, nullptr, 0, 0, &due)) status |= QS_TIMER;
    return (status & wake_mask) != 0;
  };
  // If the caller does not wait for QS_TIMER, timers must not cut the wait short, so none is
  // reported as due.
  auto timer_due = [queue, wake_mask] { return (wake_mask & QS_TIMER) ? next_timer_due_locked(*queue) : ULLONG_MAX; };
  return win::kernel::wait_for_objects(count, handles, wait_all, milliseconds, waiting, timer_due);
}

// The US keyboard layout: the character a key makes with or without Shift.
namespace {

// Letters shift by distance: C with no Shift is 'C' - 'A' + 'a', or c. Digits index the tables, so
// 3 with Shift is shifted[3], the # sign. A key without a character gives 0, and TranslateMessage
// then posts nothing.
wchar_t character_of(WPARAM vk, bool shift) {
  if (vk >= 'A' && vk <= 'Z') return static_cast<wchar_t>(shift ? vk : vk - 'A' + 'a');
  static const wchar_t digits[] = L"0123456789";
  static const wchar_t shifted[] = L")!@#$%^&*(";
  if (vk >= '0' && vk <= '9') return shift ? shifted[vk - '0'] : digits[vk - '0'];
  switch (vk) {
    case VK_SPACE: return L' ';
    case VK_RETURN: return L'\r';
    case VK_TAB: return L'\t';
    case VK_BACK: return L'\b';
    case VK_ESCAPE: return 0x1B;
    case 0xBA: return shift ? L':' : L';';
    case 0xBB: return shift ? L'+' : L'=';
    case 0xBC: return shift ? L'<' : L',';
    case 0xBD: return shift ? L'_' : L'-';
    case 0xBE: return shift ? L'>' : L'.';
    case 0xBF: return shift ? L'?' : L'/';
    case 0xC0: return shift ? L'~' : L'`';
    case 0xDB: return shift ? L'{' : L'[';
    case 0xDC: return shift ? L'|' : L'\\';
    case 0xDD: return shift ? L'}' : L']';
    case 0xDE: return shift ? L'"' : L'\'';
    default: return 0;
  }
}

}  // namespace

BOOL TranslateMessage(const MSG* lpMsg) {
  // Other messages make no character, so F10, which arrives as WM_SYSKEYDOWN, is passed over.
  if (!lpMsg || lpMsg->message != WM_KEYDOWN) return FALSE;
  wchar_t c = character_of(lpMsg->wParam, (key_state(VK_SHIFT) & 0x80) != 0);
  // With Ctrl held a letter makes its control character (Ctrl+C is 3), which edits take as their
  // clipboard commands; other keys make none.
  if (key_state(VK_CONTROL) & 0x80) c = lpMsg->wParam >= 'A' && lpMsg->wParam <= 'Z' ? static_cast<wchar_t>(lpMsg->wParam - 'A' + 1) : 0;
  if (!c) return FALSE;
  std::lock_guard guard(wait_lock());
  thread_queue& queue = own_queue_locked();
  // Ahead of later input, as the character belongs to this key press.
  queue.posted.push_front(make_message(lpMsg->hwnd, WM_CHAR, c, lpMsg->lParam));
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* lpMsg) {
  if (!lpMsg || !lpMsg->hwnd) return 0;
  // A timer set with a callback goes to it and not to the window's procedure; one set without has
  // lParam 0 and falls through to the procedure.
  if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
    reinterpret_cast<TIMERPROC>(lpMsg->lParam)(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, static_cast<DWORD>(GetTickCount64()));
    return 0;
  }
  WNDPROC proc = nullptr;
  {
    std::lock_guard guard(wait_lock());
    window* w = nullptr;
    if (!own_thread_window(lpMsg->hwnd, &w)) return 0;
    proc = w->proc;
  }
  return proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

short GetKeyState(int virtual_key) {
  // The cast makes the result negative for a key that is down, so callers may test the sign as
  // well as the high bit. No toggle state is kept in the low bit.
  return (key_state(static_cast<WPARAM>(virtual_key)) & 0x80) ? static_cast<short>(0x8000) : 0;
}

// ---- timers

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  // An elapse of 0 becomes USER_TIMER_MINIMUM; without that floor the timer would be due again at
  // once each time it is taken.
  elapse = std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  std::lock_guard guard(wait_lock());
  window* w = nullptr;
  if (hwnd && !own_thread_window(hwnd, &w)) return 0;
  thread_queue& queue = own_queue_locked();
  const ULONGLONG due = GetTickCount64() + elapse;
  for (auto& t : queue.timers) {
    // Setting a timer that exists restarts it with the new period and callback instead of adding
    // another. Without a window an id of 0 never matches and always makes a new timer.
    if (t.hwnd == hwnd && t.id == id && (hwnd || id)) {
      t.elapse = elapse;
      t.due = due;
      t.proc = reinterpret_cast<void*>(proc);
      return hwnd ? (id ? id : 1) : id;
    }
  }
  UINT_PTR made = id;
  // Without a window an id that matched nothing is not used: the timer gets a fresh one, and the
  // caller must keep the returned value for KillTimer.
  if (!hwnd) made = ++g_next_thread_timer;
  queue.timers.push_back(timer{hwnd, made, elapse, due, reinterpret_cast<void*>(proc)});
  wait_wake().notify_all();
  return hwnd ? (id ? id : 1) : made;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard guard(wait_lock());
  thread_queue& queue = own_queue_locked();
  auto& timers = queue.timers;
  // Searches only the calling thread's timers. As WM_TIMER is made when asked for, no message of
  // the killed timer is left behind in the queue.
  auto found = std::find_if(timers.begin(), timers.end(), [&](const timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (found == timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  timers.erase(found);
  return TRUE;
}

// ---- painting

namespace {

// Moves the client area to its own origin: one lying at (4, 30) to (204, 130) in the window
// becomes (0, 0) to (200, 100).
RECT client_rect_locked(const window& w) {
  const RECT client = client_in_window(w);
  return RECT{0, 0, client.right - client.left, client.bottom - client.top};
}

bool empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The bounding box of both, so it can cover ground that neither does: (0, 0, 10, 10) and (20, 20,
// 30, 30) give (0, 0, 30, 30). An empty side is left out, as its corners would stretch the box.
RECT unite(const RECT& a, const RECT& b) {
  if (empty(a)) return b;
  if (empty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

RECT intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  return empty(r) ? RECT{0, 0, 0, 0} : r;
}

void invalidate_locked(window& w, const RECT* rect, BOOL erase) {
  // While redrawing is off the request is dropped, not saved for later.
  if (w.no_redraw) return;
  const RECT client = client_rect_locked(w);
  const RECT area = rect ? intersect(*rect, client) : client;
  if (empty(area)) return;
  // The old update area counts only while the window is invalid. The erase flag adds up: one
  // request to erase holds until the next BeginPaint or full validation, even if later requests do
  // not ask for it.
  w.update = w.invalid ? unite(w.update, area) : area;
  w.invalid = true;
  w.erase = w.erase || erase;
}

}  // namespace

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  {
    std::lock_guard guard(wait_lock());
    if (!hwnd) {
      // Every window of the process, as for the whole screen.
      for (HWND top : top_level()) {
        std::vector<HWND> tree{top};
        for (std::size_t i = 0; i < tree.size(); ++i) {
          window* w = find(tree[i]);
          invalidate_locked(*w, nullptr, erase);
          tree.insert(tree.end(), w->children.begin(), w->children.end());
        }
      }
    } else {
      window* w = find(hwnd);
      if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
      }
      invalidate_locked(*w, rect, erase);
    }
  }
  wait_wake().notify_all();
  if (hwnd) win::ui::note_content_change(hwnd);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  std::lock_guard guard(wait_lock());
  window* w = find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The update area is kept as one rectangle: only a rectangle covering it validates it.
  if (!rect || (rect->left <= w->update.left && rect->top <= w->update.top && rect->right >= w->update.right &&
                rect->bottom >= w->update.bottom)) {
    w->invalid = false;
    w->erase = false;
    w->update = RECT{0, 0, 0, 0};
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
  std::lock_guard guard(wait_lock());
  window* w = find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (rect) *rect = w->invalid ? w->update : RECT{0, 0, 0, 0};
  return w->invalid ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  RECT update{};
  // Sends the paint straight to the procedure, ahead of everything queued, and returns after it
  // has run. A hidden window or one with nothing to update gets no message.
  if (GetUpdateRect(hwnd, &update, FALSE) && IsWindowVisible(hwnd)) SendMessageW(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
  if (!paint) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  *paint = PAINTSTRUCT{};
  bool erase = false;
  {
    std::lock_guard guard(wait_lock());
    window* w = find(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // The area is handed over and cleared before any drawing, so an invalidation made while the
    // window paints counts as new and brings another WM_PAINT.
    paint->rcPaint = w->invalid ? w->update : RECT{0, 0, 0, 0};
    erase = w->erase;
    w->invalid = false;
    w->erase = false;
    w->update = RECT{0, 0, 0, 0};
  }
  auto source = g_paint_dc.load();
  if (!source) source = &win::ui::window_paint_dc;
  paint->hdc = source ? source(hwnd, true, nullptr) : nullptr;
  paint->fErase = erase ? TRUE : FALSE;
  // Sent after the lock is let go, since SendMessageW takes it. If the window answers 0 it did not
  // erase, and fErase stays TRUE to tell the painter to fill the background.
  if (erase && SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0)) paint->fErase = FALSE;
  return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  // The source is read afresh here, so it must not be changed between a BeginPaint and its
  // EndPaint, or the context goes back to a source that did not make it.
  auto source = g_paint_dc.load();
  if (!source) source = &win::ui::window_paint_dc;
  if (source && paint && paint->hdc) source(hwnd, false, paint->hdc);
  return TRUE;
}

// ---- input

namespace {

// The window that last received the pointer in mouse_input, null when it was over none. Guarded by
// wait_lock.
HWND g_pointer_window = nullptr;

HWND capture_locked() {
  // Capture is kept per queue, but the pointer is shared: if several threads hold one, the lowest
  // thread id wins, as the map is ordered by it.
  for (auto& [thread, queue] : queues())
    if (queue->capture) return queue->capture;
  return nullptr;
}

void post_input_locked(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, POINT screen) {
  window* w = find(hwnd);
  if (!w) return;
  thread_queue* queue = queue_of(w->thread);
  if (!queue) return;
  MSG msg = make_message(hwnd, message, wParam, lParam);
  // Replaces the cursor position that make_message read with the point of this event. Waking the
  // target thread is left to the caller.
  msg.pt = screen;
  queue->input.push_back(msg);
}

}  // namespace

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track) {
  if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool leave_now = false;
  {
    std::lock_guard guard(wait_lock());
    window* w = find(track->hwndTrack);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (!(track->dwFlags & TME_LEAVE)) return TRUE;
    w->tracking_leave = !(track->dwFlags & TME_CANCEL);
    // The pointer is already elsewhere, so no later move would report the leaving. The message is
    // posted after the block because PostMessageW takes the same lock.
    if (w->tracking_leave && g_pointer_window != track->hwndTrack) {
      w->tracking_leave = false;
      leave_now = true;
    }
  }
  if (leave_now) PostMessageW(track->hwndTrack, WM_MOUSELEAVE, 0, 0);
  return TRUE;
}

HWND SetCapture(HWND hwnd) {
  HWND previous = nullptr;
  {
    std::lock_guard guard(wait_lock());
    thread_queue& queue = own_queue_locked();
    if (hwnd && !find(hwnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    previous = queue.capture;
    queue.capture = hwnd;
  }
  // The old holder is told once the lock is free and the new capture is in place, so its handler
  // sees the new state from the capturing thread.
  if (previous && previous != hwnd) SendMessageW(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return previous;
}

BOOL ReleaseCapture() {
  SetCapture(nullptr);
  return TRUE;
}

HWND GetCapture() {
  std::lock_guard guard(wait_lock());
  return own_queue_locked().capture;
}

namespace win::ui {

// Returns the previous cap so it can be put back. Sends already waiting keep the deadline they
// started with.
DWORD set_send_timeout(DWORD milliseconds) { return send_cap().exchange(milliseconds); }
DWORD send_timeout() { return send_cap().load(); }

std::vector<std::string> send_timeout_log() {
  std::lock_guard guard(wait_lock());
  return timeout_log();
}

void set_paint_dc_source(paint_dc_source source) { g_paint_dc.store(source); }

bool call_on_window_thread(HWND hwnd, const std::function<LRESULT()>& action, LRESULT* result) {
  return run_on_window_thread(hwnd, action, result);
}

void mouse_input(UINT message, POINT screen, WPARAM keys) {
  note_user_input();
  SetCursorPos(screen.x, screen.y);
  HWND target = nullptr;
  HWND left = nullptr;
  bool disabled = false;
  {
    std::lock_guard guard(wait_lock());
    // A capturing window gets the mouse wherever it is; the hit test runs only without one.
    target = capture_locked();
    if (!target) target = hit_test_locked(screen);
    if (g_pointer_window != target) {
      if (window* w = find(g_pointer_window); w && w->tracking_leave) {
        // Tracking ends with the first leave, so a window that wants another WM_MOUSELEAVE must
        // call TrackMouseEvent again.
        w->tracking_leave = false;
        left = g_pointer_window;
      }
      g_pointer_window = target;
    }
    disabled = target && disabled_locked(target);
  }
  if (left) PostMessageW(left, WM_MOUSELEAVE, 0, 0);
  if (!target) return;
  if (disabled) {
    // A disabled window takes no click; it only hears where the pointer is, and that it erred.
    SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
                 MAKELPARAM(static_cast<WORD>(HTERROR), static_cast<WORD>(message)));
    return;
  }
  // These sends wait for the target's thread, so the lock must not be held yet. The hit code only
  // feeds WM_SETCURSOR; the mouse message is queued whatever it says.
  const LRESULT hit = SendMessageW(target, WM_NCHITTEST, 0,
                                   MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)));
  SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
               MAKELPARAM(static_cast<WORD>(hit), static_cast<WORD>(message)));
  POINT client = screen;
  // lParam carries client coordinates while pt keeps the screen point: with the client area at
  // (100, 50), a click at (130, 70) is sent as (30, 20).
  ScreenToClient(target, &client);
  std::lock_guard guard(wait_lock());
  post_input_locked(target, message, keys, MAKELPARAM(static_cast<WORD>(client.x), static_cast<WORD>(client.y)), screen);
  wait_wake().notify_all();
}

bool wait_input_taken(HWND window_of_thread, DWORD milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  DWORD thread = 0;
  {
    std::unique_lock guard(wait_lock());
    window* w = find(window_of_thread);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    thread = w->thread;
    // The caller's own input waits for the caller to pump: nothing to wait for here.
    if (thread == GetCurrentThreadId()) return true;
    for (;;) {
      const thread_queue* queue = queue_of(thread);
      if (!queue || queue->input.empty()) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        SetLastError(ERROR_TIMEOUT);
        return false;
      }
      // Taking input off a queue notifies nobody, so the list is looked at again every millisecond
      // instead of waiting for a signal.
      wait_wake().wait_for(guard, std::chrono::milliseconds(1));
    }
  }
  // A send is served at the thread's next look at its queue: after the dispatch of the last input
  // has returned, or inside the modal loop that dispatch started.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Both stages share one deadline; the send gets only what the wait for the input has left over.
  if (left.count() <= 0) {
    SetLastError(ERROR_TIMEOUT);
    return false;
  }
  auto request = std::make_shared<send_request>();
  request->hwnd = window_of_thread;
  // An empty action serves as a marker: no window procedure sees it, and its being run shows that
  // the thread has come back to its queue.
  request->action = [] { return LRESULT{0}; };
  bool answered = false;
  send_between_threads(request, thread, static_cast<DWORD>(left.count()), false, &answered);
  return answered;
}

void key_input(HWND window_of_thread, WPARAM virtual_key, bool down) {
  note_user_input();
  std::lock_guard guard(wait_lock());
  window* w = find(window_of_thread);
  if (!w) return;
  thread_queue* queue = queue_of(w->thread);
  if (!queue) return;
  // Keys go to the focus window of the thread, then to its active window; the window passed in
  // mainly names the thread and is the last resort.
  HWND target = queue->focus ? queue->focus : (queue->active ? queue->active : window_of_thread);
  POINT pt{};
  GetCursorPos(&pt);
  // F10 is the menu key: it arrives as a system key, as keys held with Alt do on Windows.
  const bool system_key = virtual_key == VK_F10;
  const UINT message = system_key ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
  // The low bits hold a repeat count of 1. A release also sets bits 30 and 31, the marks for a key
  // that was down and is now going up, which makes 0xC0000001.
  post_input_locked(target, message, virtual_key, down ? 1 : static_cast<LPARAM>(0xC0000001u), pt);
  wait_wake().notify_all();
}

}  // namespace win::ui

namespace win {

bool has_message_queue(DWORD thread_id) {
  std::lock_guard guard(wait_lock());
  // Looks without making a queue, so asking does not change the answer.
  return queue_of(thread_id) != nullptr;
}

}  // namespace win
