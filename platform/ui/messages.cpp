// Per-thread message queues for thread messages, and MessageBoxW over the recorded shell boxes.
#include "platform/ui/messages.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/com/shell_message_box.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/tick_count.h"

namespace {

constexpr std::size_t k_queue_limit = 10000;

struct message_queue {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<MSG> messages;
};

std::mutex g_queues_lock;
std::map<DWORD, std::shared_ptr<message_queue>>& queues() {
  static auto* all = new std::map<DWORD, std::shared_ptr<message_queue>>();
  return *all;
}

// Removes the thread's queue when the thread ends, so a later thread with a reused id starts
// without one.
struct queue_owner {
  DWORD thread_id = 0;
  std::shared_ptr<message_queue> queue;
  ~queue_owner() {
    if (!queue) return;
    std::lock_guard guard(g_queues_lock);
    auto found = queues().find(thread_id);
    if (found != queues().end() && found->second == queue) queues().erase(found);
  }
};
thread_local queue_owner t_queue;

message_queue& own_queue() {
  if (!t_queue.queue) {
    t_queue.thread_id = GetCurrentThreadId();
    t_queue.queue = std::make_shared<message_queue>();
    std::lock_guard guard(g_queues_lock);
    queues()[t_queue.thread_id] = t_queue.queue;
  }
  return *t_queue.queue;
}

MSG make_message(UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{};
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = static_cast<DWORD>(GetTickCount64());
  return msg;
}

bool check_filter(HWND hWnd, UINT min, UINT max, BOOL* failure) {
  if (hWnd) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    *failure = -1;
    return false;
  }
  if (min || max) {
    SetLastError(ERROR_INVALID_PARAMETER);
    *failure = -1;
    return false;
  }
  return true;
}

}  // namespace

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<message_queue> queue;
  {
    std::lock_guard guard(g_queues_lock);
    auto found = queues().find(idThread);
    if (found != queues().end()) queue = found->second;
  }
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  {
    std::lock_guard guard(queue->lock);
    if (queue->messages.size() >= k_queue_limit) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return FALSE;
    }
    queue->messages.push_back(make_message(Msg, wParam, lParam));
  }
  queue->arrived.notify_all();
  return TRUE;
}

void PostQuitMessage(int nExitCode) {
  message_queue& queue = own_queue();
  {
    std::lock_guard guard(queue.lock);
    queue.messages.push_back(make_message(WM_QUIT, static_cast<WPARAM>(nExitCode), 0));
  }
  queue.arrived.notify_all();
}

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  BOOL failure = 0;
  if (!check_filter(hWnd, wMsgFilterMin, wMsgFilterMax, &failure)) return failure;
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  message_queue& queue = own_queue();
  std::unique_lock guard(queue.lock);
  queue.arrived.wait(guard, [&] { return !queue.messages.empty(); });
  *lpMsg = queue.messages.front();
  queue.messages.pop_front();
  return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  BOOL failure = 0;
  if (!check_filter(hWnd, wMsgFilterMin, wMsgFilterMax, &failure)) return FALSE;
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  message_queue& queue = own_queue();
  std::lock_guard guard(queue.lock);
  if (queue.messages.empty()) return FALSE;
  *lpMsg = queue.messages.front();
  if (wRemoveMsg & PM_REMOVE) queue.messages.pop_front();
  return TRUE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG*) { return 0; }

int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  return ShellMessageBoxW(nullptr, hWnd, L"%s", lpCaption ? lpCaption : L"Error", uType, lpText ? lpText : L"");
}

namespace win {

bool has_message_queue(DWORD thread_id) {
  std::lock_guard guard(g_queues_lock);
  return queues().count(thread_id) != 0;
}

}  // namespace win
