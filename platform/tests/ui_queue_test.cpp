// Queues with windows: the order messages come in, coalesced timers on the manual clock, sends
// between threads (served while waiting, failing for a destroyed window or a blocked thread),
// posts to destroyed windows and full queues, waits that watch the queue, and events.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/tests/ui_test_support.h"
#include "testing/ui/driver.h"

namespace {

using namespace std::chrono_literals;
using qm_testing::ui::ui_thread;
using ui_test::answers;
using ui_test::clear_log;
using ui_test::messages;

// Each test starts with an empty message log and no scripted answers, under a 2000 ms cap on
// sends, so a send that nobody serves ends as a failed expectation instead of hanging the run.
struct QueueTest : ::testing::Test {
  // Checks at the end that no box went unanswered and no task memory or BSTR was left behind.
  qm_testing::ui::strict_policy policy;
  void SetUp() override {
    clear_log();
    answers().clear();
    // The setter returns the cap it replaces. TearDown puts that back, so a test that lowers the
    // cap (one sets 300) does not pass it on.
    previous_cap = win::ui::set_send_timeout(2000);
  }
  void TearDown() override {
    // The answers capture locals of the test body by reference. Those are gone by now, so no later
    // message may reach the lambdas.
    answers().clear();
    win::ui::set_send_timeout(previous_cap);
  }
  DWORD previous_cap = 0;
};

TEST_F(QueueTest, SentComeBeforePostedBeforeInputBeforeQuitPaintAndTimer) {
  win::manual_tick_clock clock(1000);
  HWND hwnd = ui_test::top(L"order", WS_POPUP | WS_VISIBLE);
  ui_test::pump();
  // The sources are filled in the reverse of the expected order: timer, paint, quit, input, post,
  // send. A queue that handed messages out by age would fail here.
  ASSERT_TRUE(SetTimer(hwnd, 1, 100, nullptr));
  clock.advance(100);
  InvalidateRect(hwnd, nullptr, FALSE);
  PostQuitMessage(0);
  RECT r{};
  GetWindowRect(hwnd, &r);
  win::ui::mouse_input(WM_LBUTTONDOWN, POINT{r.left + 5, r.top + 5}, 1);
  ASSERT_TRUE(PostMessageW(hwnd, WM_USER + 1, 0, 0));
  // The send needs its own thread, since a send within one thread calls the procedure directly and
  // never passes through the queue.
  std::thread sender([&] { SendMessageW(hwnd, WM_USER + 2, 0, 0); });
  // GetQueueStatus only reports the waiting send and does not run it. Without this wait the loop
  // below could start before the send had arrived.
  ASSERT_TRUE(qm_testing::ui::wait_until([&] { return GetQueueStatus(QS_SENDMESSAGE) != 0; }));
  clear_log();
  std::vector<UINT> order;
  MSG msg;
  // PeekMessageW returns TRUE for WM_QUIT too, where GetMessageW would end the loop before paint
  // and timer came. The loop ends because dispatching WM_PAINT validates the window and the manual
  // clock stands still, so no second timer falls due.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    order.push_back(msg.message);
    DispatchMessageW(&msg);
  }
  sender.join();
  const auto sent = messages({WM_USER + 2});
  ASSERT_EQ(sent.size(), 1u);
  // The sent message ran inside the first peek, before anything was returned.
  const std::vector<UINT> expected = {WM_USER + 1, WM_LBUTTONDOWN, WM_QUIT, WM_PAINT, WM_TIMER};
  EXPECT_EQ(order, expected);
  KillTimer(hwnd, 1);
  DestroyWindow(hwnd);
}

TEST_F(QueueTest, ATimerOverThreePeriodsOfTheManualClockGivesOneMessage) {
  win::manual_tick_clock clock(0);
  HWND hwnd = ui_test::top(L"timer", WS_POPUP);
  // With a period of 100, tick 50 gives nothing and tick 350 gives one message for three elapsed
  // periods. The next period counts from there: tick 449 is still empty although 400 has passed,
  // and tick 450 fires. The jump to 1450 again gives one.
  const struct {
    ULONGLONG advance;
    std::size_t timers;
  } steps[] = {{50, 0}, {300, 1}, {0, 0}, {99, 0}, {1, 1}, {1000, 1}};
  ASSERT_EQ(SetTimer(hwnd, 7, 100, nullptr), 7u);
  for (const auto& step : steps) {
    clock.advance(step.advance);
    clear_log();
    ui_test::pump();
    const auto ticks = messages({WM_TIMER});
    EXPECT_EQ(ticks.size(), step.timers) << step.advance;
    for (const auto& t : ticks) EXPECT_EQ(t.wParam, 7u);
  }
  EXPECT_TRUE(KillTimer(hwnd, 7));
  EXPECT_FALSE(KillTimer(hwnd, 7));
  // Five periods pass after the kill, so a timer that had survived would show up in the log.
  clock.advance(500);
  clear_log();
  ui_test::pump();
  EXPECT_TRUE(messages({WM_TIMER}).empty());
  // Another thread's window takes no timer from here.
  HWND other = nullptr;
  {
    // The second window is made and destroyed on the owner's thread, because DestroyWindow works
    // only from the thread that created the window.
    ui_thread owner([&] { other = ui_test::top(L"other", WS_POPUP); });
    SetLastError(0);
    EXPECT_EQ(SetTimer(other, 1, 100, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    owner.run([&] { return DestroyWindow(other); });
  }
  DestroyWindow(hwnd);
}

TEST_F(QueueTest, ASendFromAWorkerWaitsForThePumpAndTheSenderServesSendsButNotPosts) {
  HWND mine = ui_test::top(L"mine", WS_POPUP);
  std::atomic<HWND> worker_window{nullptr};
  std::promise<void> worker_ready, may_send;
  std::atomic<LRESULT> worker_result{0};
  std::atomic<DWORD> worker_thread{0};
  std::thread worker([&] {
    worker_thread = GetCurrentThreadId();
    worker_window = ui_test::top(L"worker", WS_POPUP);
    worker_ready.set_value();
    // The worker holds its send back until the answers below are installed; otherwise the list
    // would be filled while a message might already be looking for an answer.
    may_send.get_future().wait();
    worker_result = SendMessageW(mine, WM_USER + 10, 3, 4);
    DestroyWindow(worker_window);
  });
  worker_ready.get_future().wait();
  answers() = {[&](HWND h, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
    if (h == mine && m == WM_USER + 10) {
      // While the worker waits for this answer, a send to it runs and a post to it waits.
      EXPECT_TRUE(PostMessageW(worker_window, WM_USER + 12, 0, 0));
      // This is a send inside a send: the worker is blocked waiting for WM_USER + 10 and must run
      // WM_USER + 11 on its own thread, or both threads would wait until the cap.
      EXPECT_EQ(SendMessageW(worker_window, WM_USER + 11, 0, 0), 77);
      // With wParam 3 and lParam 4 this gives 304, which shows that both parameters and the result
      // crossed the threads.
      return static_cast<LRESULT>(w * 100 + l);
    }
    if (m == WM_USER + 11) return 77;
    return std::nullopt;
  }};
  may_send.set_value();
  ASSERT_TRUE(qm_testing::ui::wait_until([&] { return GetQueueStatus(QS_SENDMESSAGE) != 0; }));
  EXPECT_EQ(worker_result.load(), 0) << "no answer before the owner pumps";
  ui_test::pump();
  worker.join();
  EXPECT_EQ(worker_result.load(), 304);
  // Only the send was served. The worker destroys its window without ever pumping, so the post to
  // it is dropped with the window.
  const auto served = messages({WM_USER + 11, WM_USER + 12});
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].message, WM_USER + 11u);
  DestroyWindow(mine);
}

TEST_F(QueueTest, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  HWND mine = ui_test::top(L"mine", WS_POPUP);
  HWND theirs = nullptr;
  ui_thread other([&] { theirs = ui_test::top(L"theirs", WS_POPUP); });
  answers() = {[&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (h == theirs && m == WM_USER + 20) return SendMessageW(mine, WM_USER + 21, 0, 0) + 1;
    if (h == mine && m == WM_USER + 21) return 41;
    return std::nullopt;
  }};
  // This thread waits in the send while the other thread's procedure sends WM_USER + 21 back to
  // it. It serves that one with 41, the other side adds 1, and 42 returns.
  EXPECT_EQ(SendMessageW(theirs, WM_USER + 20, 0, 0), 42);
  other.run([&] { return DestroyWindow(theirs); });
  DestroyWindow(mine);
}

TEST_F(QueueTest, AWindowDestroyedBeforeItsThreadTookTheSendGivesZeroAnd1400) {
  HWND target = ui_test::top(L"target", WS_POPUP);
  std::promise<std::pair<LRESULT, DWORD>> outcome;
  std::thread sender([&] {
    SetLastError(0);
    const LRESULT result = SendMessageW(target, WM_USER + 30, 0, 0);
    // The last error belongs to the thread that made the call, so the sender reads it itself and
    // passes it on with the result.
    outcome.set_value({result, GetLastError()});
  });
  ASSERT_TRUE(qm_testing::ui::wait_until([&] { return GetQueueStatus(QS_SENDMESSAGE) != 0; }));
  // Had the procedure run, the sender would get 5. The expected 0 therefore shows that the
  // destroyed window never saw the message.
  answers() = {[](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_USER + 30) return 5;
    return std::nullopt;
  }};
  DestroyWindow(target);
  const auto [result, error] = outcome.get_future().get();
  sender.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(error, ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_TRUE(messages({WM_USER + 30}).empty());
}

TEST_F(QueueTest, ASendToAThreadBlockedInWaitForSingleObjectEndsAtTheCapWith1460) {
  win::ui::set_send_timeout(300);
  const auto sent = ui_test::send_to_blocked_thread(WM_USER + 40);
  EXPECT_EQ(sent.result, 0);
  EXPECT_EQ(sent.error, ERROR_TIMEOUT);
  EXPECT_GE(sent.waited, 300ms);
  const auto log = win::ui::send_timeout_log();
  ASSERT_FALSE(log.empty());
  // The log names the message in hex: WM_USER is 0x0400 and 40 is 0x28, together 0x0428.
  EXPECT_NE(log.back().find("0x0428"), std::string::npos) << log.back();
  EXPECT_TRUE(messages({WM_USER + 40}).empty()) << "the abandoned send never runs";
}

TEST_F(QueueTest, MsgWaitWakesForAnEventAndForAMessage) {
  // The first event is never set, so a result of WAIT_OBJECT_0 + 1 can only mean the second.
  // WAIT_OBJECT_0 + 2, one past the last handle, means the queue.
  HANDLE events[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  ui_test::pump();
  EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  std::thread setter([&] { SetEvent(events[1]); });
  EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  setter.join();
  // The event is manual-reset and would stay set, so the next wait would return for it again
  // instead of for the message.
  ResetEvent(events[1]);
  const DWORD self = GetCurrentThreadId();
  std::thread poster([&] { PostThreadMessageW(self, WM_USER, 0, 0); });
  EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0 + 2);
  poster.join();
  // A mask without posted messages does not wake for one.
  EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 0, QS_PAINT), WAIT_TIMEOUT);
  ui_test::pump();
  for (HANDLE e : events) CloseHandle(e);
}

TEST(Events, ResetKindsAndMultipleWaits) {
  HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(automatic && manual);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT) << "an auto-reset event releases one wait";
  SetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "a manual-reset event stays set";
  HANDLE both[2] = {automatic, manual};
  // With both events set and all FALSE, the lowest index is reported, hence WAIT_OBJECT_0. With
  // all TRUE, a set manual event alone is not enough and the wait runs out.
  const struct {
    bool auto_set, manual_set;
    BOOL all;
    DWORD expected;
  } cases[] = {
      {false, true, FALSE, WAIT_OBJECT_0 + 1}, {true, true, FALSE, WAIT_OBJECT_0}, {false, true, TRUE, WAIT_TIMEOUT},
      {true, true, TRUE, WAIT_OBJECT_0},       {false, false, FALSE, WAIT_TIMEOUT},
  };
  for (const auto& c : cases) {
    // Both events get their state anew for each row, since a successful wait clears the automatic
    // one and leaves the manual one set.
    c.auto_set ? SetEvent(automatic) : ResetEvent(automatic);
    c.manual_set ? SetEvent(manual) : ResetEvent(manual);
    EXPECT_EQ(WaitForMultipleObjects(2, both, c.all, 20), c.expected) << c.auto_set << c.manual_set << c.all;
  }
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(0, both, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HANDLE bad[1] = {reinterpret_cast<HANDLE>(0x7777)};
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(1, bad, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(automatic);
  CloseHandle(manual);
}

TEST_F(QueueTest, PostsToDestroyedWindowsAndFullQueuesFail) {
  HWND hwnd = ui_test::top(L"full", WS_POPUP);
  int posted = 0;
  while (PostMessageW(hwnd, WM_USER, 0, 0)) ++posted;
  // The loop stops at the first refused post, the 10001st, and the error read next is from that
  // call.
  EXPECT_EQ(posted, 10000);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  clear_log();
  DestroyWindow(hwnd);
  ui_test::pump();
  EXPECT_TRUE(messages({WM_USER}).empty()) << "what was queued for the window is dropped without a call";
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(hwnd, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  MSG msg;
  SetLastError(0);
  // A bad window gives -1 and not 0, which would mean WM_QUIT. A loop testing only for non-zero
  // would take it for a message.
  EXPECT_EQ(GetMessageW(&msg, hwnd, 0, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(QueueTest, AProcedureDestroyingItsWindowAnswersTheSenderAndItsQueuedMessagesAreDropped) {
  HWND hwnd = ui_test::top(L"self-destroying", WS_POPUP);
  ASSERT_TRUE(PostMessageW(hwnd, WM_USER + 51, 0, 0));
  ASSERT_TRUE(PostMessageW(hwnd, WM_USER + 52, 0, 0));
  answers() = {[&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_USER + 50) {
      // The window is gone before the procedure returns, yet 99 must still reach the sender.
      DestroyWindow(h);
      return 99;
    }
    return std::nullopt;
  }};
  std::promise<LRESULT> result;
  std::thread sender([&] { result.set_value(SendMessageW(hwnd, WM_USER + 50, 0, 0)); });
  // The send has to be pending before the pump starts. Otherwise the pump would hand out the two
  // posts first and the test would fail.
  ASSERT_TRUE(qm_testing::ui::wait_until([&] { return GetQueueStatus(QS_SENDMESSAGE) != 0; }));
  ui_test::pump();
  sender.join();
  EXPECT_EQ(result.get_future().get(), 99);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(messages({WM_USER + 51, WM_USER + 52}).empty());
}

TEST_F(QueueTest, WindowAndThreadFiltersTakeOnlyTheirMessages) {
  HWND a = ui_test::top(L"a", WS_POPUP);
  HWND b = ui_test::top(L"b", WS_POPUP);
  PostMessageW(a, WM_USER + 1, 0, 0);
  PostMessageW(b, WM_USER + 2, 0, 0);
  PostThreadMessageW(GetCurrentThreadId(), WM_USER + 3, 0, 0);
  // The filters run in another order than the posts did, so each peek has to pass over older
  // messages. The filter -1 takes only messages posted to the thread itself, without a window.
  const struct {
    HWND filter;
    UINT expected;
  } cases[] = {{b, WM_USER + 2}, {reinterpret_cast<HWND>(-1), WM_USER + 3}, {a, WM_USER + 1}};
  MSG msg;
  for (const auto& c : cases) {
    ASSERT_TRUE(PeekMessageW(&msg, c.filter, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, c.expected);
    EXPECT_FALSE(PeekMessageW(&msg, c.filter, 0, 0, PM_NOREMOVE));
  }
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST_F(QueueTest, PaintComesForAnInvalidVisibleWindowUntilBeginPaintValidatesIt) {
  HWND hwnd = ui_test::top(L"paint", WS_POPUP | WS_VISIBLE);
  // The first paint of the new window is used up here, so the counts below belong to the
  // invalidation alone.
  ui_test::pump();
  clear_log();
  RECT part{5, 5, 10, 10};
  // TRUE asks for the background to be erased, which is why one WM_ERASEBKGND is expected beside
  // the WM_PAINT.
  InvalidateRect(hwnd, &part, TRUE);
  RECT update{};
  EXPECT_TRUE(GetUpdateRect(hwnd, &update, FALSE));
  EXPECT_EQ(update.left, 5);
  ui_test::pump();
  EXPECT_EQ(messages({WM_PAINT}).size(), 1u);
  EXPECT_EQ(messages({WM_ERASEBKGND}).size(), 1u);
  EXPECT_FALSE(GetUpdateRect(hwnd, &update, FALSE));
  ShowWindow(hwnd, SW_HIDE);
  clear_log();
  InvalidateRect(hwnd, nullptr, FALSE);
  ui_test::pump();
  EXPECT_TRUE(messages({WM_PAINT}).empty()) << "a hidden window is not painted";
  DestroyWindow(hwnd);
}

}  // namespace
