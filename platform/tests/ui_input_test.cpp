// Input as the driver makes it: hit testing and WM_SETCURSOR (HTERROR over disabled windows),
// leaving tracked windows, focus and the last-input tick, the driver's strict policy, and the wait
// for a window's thread to take its input.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "platform/tests/ui_test_support.h"
#include "testing/ui/driver.h"

namespace {

using namespace std::chrono_literals;
using ui_test::answers;
using ui_test::clear_log;
using ui_test::messages;
namespace driver = qm_testing::ui;

struct InputTest : ::testing::Test {
  // Checks at the end that no box went unanswered and no task memory or BSTR was left behind.
  qm_testing::ui::strict_policy policy;
  void SetUp() override {
    clear_log();
    answers().clear();
  }
  void TearDown() override { answers().clear(); }
};

TEST_F(InputTest, AClickOnADisabledControlOnlySetsTheErrorCursor) {
  HWND top = ui_test::top(L"dialog", WS_POPUP | WS_VISIBLE);
  MoveWindow(top, 100, 100, 300, 200, FALSE);
  HWND enabled = ui_test::child(top, 1, 10, 10, 80, 20);
  HWND disabled = ui_test::child(top, 2, 10, 50, 80, 20, WS_VISIBLE | WS_DISABLED);
  ui_test::pump();
  const struct {
    HWND target;
    LRESULT hit;
    bool clicked;
  } cases[] = {{enabled, HTCLIENT, true}, {disabled, HTERROR, false}};
  for (const auto& c : cases) {
    clear_log();
    driver::click(c.target);
    ui_test::pump();
    std::vector<ui_test::logged> cursors;
    for (const auto& m : messages({WM_SETCURSOR}))
      if (m.hwnd == c.target && HIWORD(static_cast<std::uintptr_t>(m.lParam)) == WM_LBUTTONDOWN) cursors.push_back(m);
    ASSERT_EQ(cursors.size(), 1u);
    EXPECT_EQ(static_cast<short>(LOWORD(static_cast<std::uintptr_t>(cursors[0].lParam))), c.hit);
    EXPECT_EQ(cursors[0].wParam, reinterpret_cast<WPARAM>(c.target));
    std::size_t clicks = 0;
    for (const auto& m : messages({WM_LBUTTONDOWN, WM_LBUTTONUP})) clicks += m.hwnd == c.target;
    EXPECT_EQ(clicks, c.clicked ? 2u : 0u);
  }
  // A child's WM_SETCURSOR asks its parent first, as the default handling does.
  std::size_t asked_parent = 0;
  for (const auto& m : messages({WM_SETCURSOR})) asked_parent += m.hwnd == top;
  EXPECT_GE(asked_parent, 1u);
  DestroyWindow(top);
}

TEST_F(InputTest, EachButtonsClickReachesTheWindowUnderThePointWithItsKeyFlag) {
  HWND top = ui_test::top(L"buttons", WS_POPUP | WS_VISIBLE);
  MoveWindow(top, 100, 100, 300, 200, FALSE);
  HWND target = ui_test::child(top, 1, 20, 20, 100, 60);
  ui_test::pump();
  const struct {
    const char* what;
    void (*press)(HWND, POINT);
    UINT down, up;
    WPARAM keys;
  } cases[] = {
      {"left", driver::click_at, WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON},
      {"right", driver::right_click_at, WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON},
      {"middle", driver::middle_click_at, WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON},
  };
  for (const auto& c : cases) {
    clear_log();
    c.press(target, POINT{30, 15});
    ui_test::pump();
    const auto clicks = messages({WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MBUTTONDOWN, WM_MBUTTONUP});
    ASSERT_EQ(clicks.size(), 2u) << c.what;
    EXPECT_EQ(clicks[0].hwnd, target) << c.what;
    EXPECT_EQ(clicks[0].message, c.down) << c.what;
    EXPECT_EQ(clicks[0].wParam, c.keys) << c.what;
    EXPECT_EQ(clicks[0].lParam, MAKELPARAM(30, 15)) << c.what;
    EXPECT_EQ(clicks[1].message, c.up) << c.what;
    // The cursor is set for the press, as for any mouse message.
    std::size_t cursors = 0;
    for (const auto& m : messages({WM_SETCURSOR}))
      cursors += m.hwnd == target && HIWORD(static_cast<std::uintptr_t>(m.lParam)) == c.down;
    EXPECT_EQ(cursors, 1u) << c.what;
  }
  DestroyWindow(top);
}

TEST_F(InputTest, TrackingTheLeaveGivesOneMouseLeave) {
  HWND top = ui_test::top(L"track", WS_POPUP | WS_VISIBLE);
  MoveWindow(top, 0, 0, 300, 300, FALSE);
  HWND a = ui_test::child(top, 1, 0, 0, 100, 100);
  win::ui::mouse_input(WM_MOUSEMOVE, POINT{50, 50});
  ui_test::pump();
  TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, a, 0};
  ASSERT_TRUE(TrackMouseEvent(&track));
  clear_log();
  win::ui::mouse_input(WM_MOUSEMOVE, POINT{60, 60});
  win::ui::mouse_input(WM_MOUSEMOVE, POINT{200, 200});
  win::ui::mouse_input(WM_MOUSEMOVE, POINT{250, 250});
  win::ui::mouse_input(WM_MOUSEMOVE, POINT{50, 50});
  win::ui::mouse_input(WM_MOUSEMOVE, POINT{200, 200});
  ui_test::pump();
  const auto leaves = messages({WM_MOUSELEAVE});
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].hwnd, a);
  // Asked for while the pointer is elsewhere, the leave comes at once.
  clear_log();
  ASSERT_TRUE(TrackMouseEvent(&track));
  ui_test::pump();
  EXPECT_EQ(messages({WM_MOUSELEAVE}).size(), 1u);
  DestroyWindow(top);
}

TEST_F(InputTest, DriverInputMovesTheLastInputTickAndTypesThroughTheFocus) {
  win::manual_tick_clock clock(10000);
  HWND top = ui_test::top(L"keys", WS_POPUP | WS_VISIBLE);
  HWND edit = ui_test::child(top, 1);
  HWND other = ui_test::child(top, 2);
  SetFocus(other);
  clear_log();
  clock.advance(2500);
  driver::type(edit, L"aB!");
  LASTINPUTINFO info{sizeof info, 0};
  ASSERT_TRUE(GetLastInputInfo(&info));
  EXPECT_EQ(info.dwTime, 12500u);
  ui_test::pump();
  const auto focus = messages({WM_KILLFOCUS, WM_SETFOCUS});
  ASSERT_EQ(focus.size(), 2u);
  EXPECT_EQ(focus[0].hwnd, other);
  EXPECT_EQ(focus[0].message, WM_KILLFOCUS);
  EXPECT_EQ(focus[1].hwnd, edit);
  std::wstring typed;
  for (const auto& m : messages({WM_CHAR})) {
    EXPECT_EQ(m.hwnd, edit);
    typed += static_cast<wchar_t>(m.wParam);
  }
  EXPECT_EQ(typed, L"aB!");
  clock.advance(100);
  win::ui::mouse_input(WM_MOUSEMOVE, POINT{1, 1});
  ASSERT_TRUE(GetLastInputInfo(&info));
  EXPECT_EQ(info.dwTime, 12600u);
  ui_test::pump();
  DestroyWindow(top);
}

TEST(UiDriver, TheStrictPolicyAnswersAnUnscriptedBoxAtOnceAndFailsTheTest) {
  win::reset_message_boxes();
  std::vector<std::string> found;
  {
    driver::strict_policy policy;
    win::script_message_boxes({IDYES});
    EXPECT_EQ(MessageBoxW(nullptr, L"scripted", L"Quillmere", MB_YESNO), IDYES);
    EXPECT_TRUE(policy.findings().empty());
    const struct {
      UINT style;
      int answer;
    } cases[] = {{MB_OK, IDOK},
                 {MB_OKCANCEL, IDCANCEL},
                 {MB_YESNO, IDYES},
                 {MB_YESNO | MB_DEFBUTTON2, IDNO},
                 {MB_YESNOCANCEL, IDCANCEL},
                 {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE}};
    for (const auto& c : cases) EXPECT_EQ(MessageBoxW(nullptr, L"unexpected", L"Quillmere", c.style), c.answer) << c.style;
    found = policy.findings();
    policy.accept_findings();
  }
  ASSERT_EQ(found.size(), 6u);
  EXPECT_EQ(found[0], "an unscripted box \"Quillmere\": \"unexpected\"");
  // Without the policy an unscripted box answers its first button, as before.
  EXPECT_EQ(MessageBoxW(nullptr, L"plain", L"Quillmere", MB_OKCANCEL), IDOK);
  win::reset_message_boxes();
}

TEST(UiDriver, TheStrictPolicyFindsTaskMemoryAndBstrsLeftBehind) {
  std::vector<std::string> found;
  {
    driver::strict_policy policy;
    void* block = CoTaskMemAlloc(16);
    BSTR text = SysAllocString(L"left");
    found = policy.findings();
    CoTaskMemFree(block);
    SysFreeString(text);
    EXPECT_TRUE(policy.findings().empty());
  }
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].rfind("task memory blocks: ", 0), 0u) << found[0];
  EXPECT_EQ(found[1].rfind("BSTRs: ", 0), 0u) << found[1];
}

TEST(UiDriver, ASendToAThreadBlockedInAWaitEndsAfterFiveSecondsOfRealTime) {
  driver::strict_policy policy;
  EXPECT_EQ(win::ui::send_timeout(), 5000u);
  const auto sent = ui_test::send_to_blocked_thread(WM_USER);
  EXPECT_EQ(sent.result, 0);
  EXPECT_EQ(sent.error, ERROR_TIMEOUT);
  EXPECT_GE(sent.waited, 5s);
  EXPECT_LT(sent.waited, 8s);
}

TEST(UiDriver, FindsWindowsAndControlsAndReadsTheirTexts) {
  qm_testing::ui::ui_thread thread([] {
    HWND top = ui_test::top(L"Quillmere - Settings", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HWND c = ui_test::child(top, 1001);
    SetWindowTextW(c, L"Proxy");
  });
  HWND found = driver::wait_for_window(ui_test::logging_class(), L"Settings", 2s);
  ASSERT_TRUE(found);
  HWND control = driver::child(found, 1001);
  ASSERT_TRUE(control);
  EXPECT_EQ(driver::text(control), L"Proxy");
  EXPECT_EQ(driver::class_name(control), ui_test::logging_class());
  EXPECT_NE(driver::dump(found).find("\"Proxy\""), std::string::npos) << driver::dump(found);
  EXPECT_EQ(driver::wait_for_window(L"", L"no such caption", 50ms), nullptr);
  EXPECT_TRUE(driver::wait_idle(found));
  thread.run([found] { return DestroyWindow(found); });
}

// Input is routed by the capture of the moment it is made: a click made while the thread has not
// yet taken the last one (and given its capture back) would land on the capturing window. The
// driver's clicks return only once the window's thread has taken them.
TEST_F(InputTest, TheDriverWaitsUntilTheWindowsThreadHasTakenItsInput) {
  driver::ui_thread thread;
  HWND top = reinterpret_cast<HWND>(thread.run([] {
    HWND made = ui_test::top(L"threaded", WS_POPUP | WS_VISIBLE);
    MoveWindow(made, 100, 100, 300, 200, FALSE);
    ui_test::child(made, 1, 10, 10, 80, 20);
    ui_test::child(made, 2, 10, 50, 80, 20);
    return reinterpret_cast<LRESULT>(made);
  }));
  ASSERT_TRUE(top);
  HWND first = GetDlgItem(top, 1);
  HWND second = GetDlgItem(top, 2);
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The children hold the capture from the button's down to its up, as buttons do; WM_APP keeps
  // the thread from its queue until the gate opens.
  answers().push_back([gate](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_APP) {
      WaitForSingleObject(gate, INFINITE);
      return 0;
    }
    if (GetDlgCtrlID(hwnd) == 0) return std::nullopt;
    if (message == WM_LBUTTONDOWN) SetCapture(hwnd);
    if (message == WM_LBUTTONUP) ReleaseCapture();
    return std::nullopt;
  });
  for (int round = 0; round < 20; ++round) {
    clear_log();
    driver::click(first);
    driver::click(second);
    // No wait of the test's own: both clicks have been taken, each by its own window.
    const auto ups = messages({WM_LBUTTONUP});
    ASSERT_EQ(ups.size(), 2u) << "round " << round;
    EXPECT_EQ(ups[0].hwnd, first) << "round " << round;
    EXPECT_EQ(ups[1].hwnd, second) << "round " << round;
  }

  // A thread kept from its queue: the wait ends at its bound and the input stays queued for it.
  // (Making input sends the hit test to the window's thread: a short cap lets it go on.)
  clear_log();
  PostMessageW(top, WM_APP, 0, 0);
  RECT r{};
  GetWindowRect(first, &r);
  const POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  const DWORD cap = win::ui::set_send_timeout(1);
  win::ui::mouse_input(WM_LBUTTONDOWN, centre, MK_LBUTTON);
  win::ui::mouse_input(WM_LBUTTONUP, centre);
  win::ui::set_send_timeout(cap);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(win::ui::wait_input_taken(first, 200));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  EXPECT_TRUE(messages({WM_LBUTTONUP}).empty());
  SetEvent(gate);
  EXPECT_TRUE(win::ui::wait_input_taken(first, 5000));
  EXPECT_EQ(messages({WM_LBUTTONUP}).size(), 1u);

  // A window of the caller's own thread takes its input when the caller pumps: no wait.
  HWND own = ui_test::top(L"own", WS_POPUP | WS_VISIBLE);
  MoveWindow(own, 500, 400, 100, 100, FALSE);
  win::ui::mouse_input(WM_LBUTTONDOWN, POINT{550, 450}, MK_LBUTTON);
  EXPECT_TRUE(win::ui::wait_input_taken(own, 5000));
  EXPECT_NE(GetQueueStatus(QS_INPUT), 0u);
  ui_test::pump();
  DestroyWindow(own);

  thread.run([top] { return DestroyWindow(top); });
  EXPECT_FALSE(win::ui::wait_input_taken(top, 100));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  answers().clear();
  CloseHandle(gate);
}

}  // namespace
