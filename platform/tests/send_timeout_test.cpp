// SendMessageTimeoutW within this process: answers from the own thread and a pumping one, a bounded
// wait on a thread that stopped pumping (withdrawn, unlogged), and SMTO_ABORTIFHUNG once a sent
// message has waited 5 s on the tick clock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/core/tick_count.h"
#include "platform/windows.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr UINT k_block = WM_APP + 3;

// A static control with the text "hello" on a thread of its own, which pumps until a k_block
// thread message makes it wait for release().
class worker {
 public:
  worker() {
    std::promise<HWND> made;
    auto window = made.get_future();
    thread_ = std::thread([this, &made] {
      HWND w = CreateWindowExW(0, L"Static", L"hello", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
      thread_id_ = GetCurrentThreadId();
      made.set_value(w);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd == nullptr && msg.message == k_block) {
          blocked_.set_value();
          released_.get_future().wait();
          continue;
        }
        DispatchMessageW(&msg);
      }
      DestroyWindow(w);
    });
    window_ = window.get();
  }
  ~worker() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND window() const { return window_; }
  void block() {
    ASSERT_TRUE(PostThreadMessageW(thread_id_, k_block, 0, 0));
    blocked_.get_future().wait();
  }
  void release() { released_.set_value(); }

 private:
  std::thread thread_;
  DWORD thread_id_ = 0;
  HWND window_ = nullptr;
  std::promise<void> blocked_, released_;
};

struct outcome {
  LRESULT answer = -1;
  DWORD_PTR result = 0;
  DWORD error = 0;
  clock_type::duration took{};
};

outcome send_within(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout) {
  outcome o;
  o.result = 99;
  SetLastError(0);
  const auto start = clock_type::now();
  o.answer = SendMessageTimeoutW(window, message, wParam, lParam, flags, timeout, &o.result);
  o.error = GetLastError();
  o.took = clock_type::now() - start;
  return o;
}

TEST(SendMessageTimeout, AnswersFromThisThreadAndAPumpingOneAndRefusesAMissingWindow) {
  HWND own = CreateWindowExW(0, L"Static", L"four", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  outcome o = send_within(own, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 0);
  EXPECT_NE(o.answer, 0);
  EXPECT_EQ(o.result, 4u);
  DestroyWindow(own);

  worker other;
  o = send_within(other.window(), WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 5000);
  EXPECT_NE(o.answer, 0);
  EXPECT_EQ(o.result, 5u);

  o = send_within(own, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 5000);
  EXPECT_EQ(o.answer, 0);
  EXPECT_EQ(o.error, ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(o.result, 0u);
}

TEST(SendMessageTimeout, AStoppedThreadIsWaitedForUpToTheTimeOutAndAHungOneNotAtAll) {
  win::manual_tick_clock ticks(100000);
  worker other;
  other.block();
  const std::size_t logged = win::ui::send_timeout_log().size();

  // Not hung yet: both forms wait the time-out, and the send is withdrawn unrun.
  for (UINT flags : {SMTO_NORMAL, SMTO_ABORTIFHUNG}) {
    const outcome o = send_within(other.window(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"late"), flags, 200);
    EXPECT_EQ(o.answer, 0) << flags;
    EXPECT_EQ(o.error, ERROR_TIMEOUT) << flags;
    EXPECT_GE(o.took, 200ms) << flags;
    EXPECT_LT(o.took, 5s) << flags;
  }
  // 5 s on the tick clock with a message waiting: hung.
  ticks.advance(4999);
  EXPECT_GE(send_within(other.window(), WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 200).took, 200ms) << "not yet hung";
  ticks.advance(1);
  outcome o = send_within(other.window(), WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 60000);
  EXPECT_EQ(o.answer, 0);
  EXPECT_EQ(o.error, ERROR_TIMEOUT);
  EXPECT_LT(o.took, 5s) << "at once, not after the time-out";
  o = send_within(other.window(), WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 200);
  EXPECT_EQ(o.error, ERROR_TIMEOUT);
  EXPECT_GE(o.took, 200ms) << "without the flag a hung thread is waited for";
  EXPECT_EQ(win::ui::send_timeout_log().size(), logged) << "a time-out the caller chose is no send-cap event";

  // Pumping again, the thread is no longer hung, and the withdrawn texts were never set.
  other.release();
  for (UINT flags : {SMTO_NORMAL, SMTO_ABORTIFHUNG}) {
    o = send_within(other.window(), WM_GETTEXTLENGTH, 0, 0, flags, 30000);
    EXPECT_NE(o.answer, 0) << flags;
    EXPECT_EQ(o.result, 5u) << flags;
  }
}

}  // namespace
