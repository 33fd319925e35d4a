// The window core: creation and destruction orders, handles, subclassing, longs, texts,
// properties, geometry, deferred positions, Z-order, focus, activation and the recorded calls.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "platform/tests/ui_test_support.h"
#include "testing/ui/driver.h"

namespace {

using ui_test::answers;
using ui_test::clear_log;
using ui_test::messages;

// Drives the window layer through the Win32 calls a program would make and checks three things:
// what the calls return, the last error, and the messages the windows received. The usual course
// of a test is to open windows with the ui_test helpers, clear the log, act, and read the log back
// through messages(). To make a window reply in its own way, a test puts a handler into answers(),
// which gives a value for the messages it decides and nullopt for the rest. Log and answers are
// shared between tests, and the window count must end where it began.
struct WindowTest : ::testing::Test {
  // Checks at the end that no box went unanswered and no task memory or BSTR was left behind.
  qm_testing::ui::strict_policy policy;
  // The count is taken as it stands and not assumed to be 0, so windows that were open before the
  // test are not held against it.
  void SetUp() override {
    clear_log();
    answers().clear();
    base = win::ui::window_count();
  }
  // Handlers capture locals of the test body by reference, and that body has returned by now, so
  // they are dropped first.
  void TearDown() override {
    answers().clear();
    EXPECT_EQ(win::ui::window_count(), base) << "windows left behind";
  }
  // Number of windows open when the test began.
  std::size_t base = 0;
};

// A refusal in WM_CREATE comes after the window was set up, so it is taken down with WM_DESTROY
// and WM_NCDESTROY; one in WM_NCCREATE gets WM_NCDESTROY alone.
TEST_F(WindowTest, CreationFailsWhenNcCreateOrCreateRefuses) {
  const struct {
    UINT message;
    LRESULT answer;
    std::vector<UINT> seen;  // WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY as they came
  } cases[] = {
      {WM_CREATE, -1, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
      {WM_NCCREATE, FALSE, {WM_NCCREATE, WM_NCDESTROY}},
      {WM_CREATE, 0, {WM_NCCREATE, WM_CREATE}},
  };
  for (const auto& c : cases) {
    clear_log();
    // Assigning replaces the handler of the previous round, which refers to that round's case.
    answers() = {[&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (m == c.message) return c.answer;
      return std::nullopt;
    }};
    HWND hwnd = ui_test::top();
    // Zero from WM_CREATE lets the creation go on, while zero (FALSE) from WM_NCCREATE refuses it,
    // so the message has to be looked at along with the answer.
    const bool made = c.message == WM_CREATE && c.answer == 0;
    EXPECT_EQ(hwnd != nullptr, made) << c.message;
    std::vector<UINT> seen;
    for (const auto& m : messages({WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY})) seen.push_back(m.message);
    EXPECT_EQ(seen, c.seen) << c.message;
    // Destroyed after the log was read: the third case expects two messages, and the ones from
    // this call would add to them.
    if (hwnd) {
      EXPECT_TRUE(DestroyWindow(hwnd));
    }
  }
  // The last error is cleared before a call that should fail, here and in later tests, so that a
  // value left by an earlier call cannot satisfy the check.
  SetLastError(0);
  EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(WindowTest, DestroyingAParentRunsDestroyDownAndNcDestroyUpOwnedPopupsFirst) {
  HWND parent = ui_test::top(L"parent");
  HWND first = ui_test::child(parent, 1);
  HWND grandchild = ui_test::child(first, 11);
  HWND second = ui_test::child(parent, 2);
  HWND popup = ui_test::top(L"popup", WS_POPUP, second);  // owned by the parent, the owner's root
  ASSERT_TRUE(popup);
  EXPECT_EQ(GetWindow(popup, GW_OWNER), parent);
  clear_log();
  ASSERT_TRUE(DestroyWindow(parent));
  std::vector<std::pair<HWND, UINT>> seen;
  for (const auto& m : messages({WM_DESTROY, WM_NCDESTROY})) seen.emplace_back(m.hwnd, m.message);
  // The owned popup is finished completely before the parent hears anything. Then WM_DESTROY goes
  // from the parent down, a child's own children before its next sibling, and WM_NCDESTROY comes
  // back up, so a window gets its last message after its children got theirs.
  const std::vector<std::pair<HWND, UINT>> expected = {
      {popup, WM_DESTROY},       {popup, WM_NCDESTROY},       {parent, WM_DESTROY},  {first, WM_DESTROY},
      {grandchild, WM_DESTROY},  {second, WM_DESTROY},        {grandchild, WM_NCDESTROY},
      {first, WM_NCDESTROY},     {second, WM_NCDESTROY},      {parent, WM_NCDESTROY},
  };
  EXPECT_EQ(seen, expected);
  for (HWND gone : {parent, first, grandchild, second, popup}) EXPECT_FALSE(IsWindow(gone));
  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(parent));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  // The next 1000 windows get other handles, each fitting 31 bits.
  std::set<HWND> made;
  // Destroying the window within the round frees its handle at once, which gives a quick reuse the
  // best chance to show. The set must still end with 1000 different handles.
  for (int i = 0; i < 1000; ++i) {
    HWND hwnd = ui_test::top(L"again", WS_POPUP);
    ASSERT_TRUE(hwnd);
    // With bit 31 clear, a handle that passes through a signed 32-bit value stays positive and
    // widens back to itself.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(hwnd) >> 31, 0u);
    for (HWND gone : {parent, first, grandchild, second, popup}) ASSERT_NE(hwnd, gone) << i;
    made.insert(hwnd);
    DestroyWindow(hwnd);
  }
  EXPECT_EQ(made.size(), 1000u);
  EXPECT_TRUE(IsWindow(GetDesktopWindow()));
  EXPECT_EQ(GetDesktopWindow(), GetDesktopWindow());
}

TEST_F(WindowTest, AWindowOfAnotherThreadCannotBeDestroyedThereAndGoesWithItsThread) {
  HWND other = nullptr;
  // The first promise makes the handle visible to the test's thread before it is read; the second
  // keeps the owning thread alive until the refused call has been checked.
  std::promise<void> made, may_end;
  std::thread owner([&] {
    other = ui_test::top(L"other");
    made.set_value();
    may_end.get_future().wait();
  });
  made.get_future().wait();
  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(other));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Cleared before the thread ends: a window that goes with its thread is gone without WM_DESTROY
  // or WM_NCDESTROY being logged.
  clear_log();
  may_end.set_value();
  owner.join();
  EXPECT_FALSE(IsWindow(other));
  EXPECT_TRUE(messages({WM_DESTROY, WM_NCDESTROY}).empty());
}

// Three subclassings, each passing on to the procedure it replaced.
WNDPROC g_previous[3];
// Set to the running test's list before the first WM_USER, since a window procedure has no
// parameter to carry it.
std::vector<int>* g_calls;
// A procedure cannot tell from its arguments which layer it is, so the template number picks its
// slot. It notes itself before passing the message on, which makes the list run newest first, and
// adds 10 to the WM_USER answer on the way back.
template <int N>
LRESULT subclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) g_calls->push_back(N);
  return CallWindowProcW(g_previous[N], hwnd, message, wParam, lParam) + (message == WM_USER ? 10 : 0);
}

TEST_F(WindowTest, ThreeSubclassingsRunNewestFirstAndUnwindInReverse) {
  HWND hwnd = ui_test::top();
  std::vector<int> calls;
  g_calls = &calls;
  const WNDPROC original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC));
  // Each exchange returns the procedure that was current, and that becomes the next link of the
  // chain. Installed in this order, slot 2 leads to subclass<1>, slot 1 to subclass<0> and slot 0
  // to the original.
  g_previous[0] = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&subclass<0>)));
  g_previous[1] = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&subclass<1>)));
  g_previous[2] = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&subclass<2>)));
  EXPECT_EQ(g_previous[0], original);
  EXPECT_EQ(g_previous[1], &subclass<0>);
  EXPECT_EQ(g_previous[2], &subclass<1>);
  // The original procedure answers 0 and three layers add 10 each.
  EXPECT_EQ(SendMessageW(hwnd, WM_USER, 0, 0), 30);
  EXPECT_EQ(calls, (std::vector<int>{2, 1, 0}));
  // Unwinding: each restores what it replaced.
  const WNDPROC expected_current[] = {&subclass<2>, &subclass<1>, &subclass<0>};
  // Newest first. At i = 2 the window gets subclass<1> back and subclass<2> is returned as the one
  // replaced; two layers remain, so WM_USER answers 20 with two calls. At i = 0 the original is
  // back, with answer 0 and no calls.
  for (int i = 2; i >= 0; --i) {
    const auto current = SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_previous[i]));
    EXPECT_EQ(reinterpret_cast<WNDPROC>(current), expected_current[2 - i]);
    calls.clear();
    EXPECT_EQ(SendMessageW(hwnd, WM_USER, 0, 0), 10 * i);
    EXPECT_EQ(calls.size(), static_cast<std::size_t>(i));
  }
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC)), original);
  DestroyWindow(hwnd);
}

TEST_F(WindowTest, LongsKeepTheirValuesAndOutOfRangeIndexesFail) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  // Reserves the bytes the DWLP_ indexes below address; a class without them has no such slots.
  wc.cbWndExtra = DLGWINDOWEXTRA;
  wc.lpszClassName = L"QuillmereTestExtra";
  ASSERT_TRUE(RegisterClassExW(&wc));
  SetLastError(0);
  EXPECT_FALSE(RegisterClassExW(&wc));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  HWND parent = ui_test::top();
  // For a child window the menu argument carries its id, which is why 42 is read back through
  // GWLP_ID.
  HWND hwnd = CreateWindowExW(WS_EX_CLIENTEDGE, L"QUILLMERETESTEXTRA", L"x",
                              WS_CHILD | WS_BORDER, 0, 0, 10, 10, parent, reinterpret_cast<HMENU>(42), nullptr, nullptr);
  ASSERT_TRUE(hwnd) << "class names are case-insensitive";
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_ID), 42);
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_HWNDPARENT), reinterpret_cast<LONG_PTR>(parent));
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), WS_CHILD | WS_BORDER);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), WS_EX_CLIENTEDGE);
  const struct {
    int index;
    LONG_PTR value;
  } cases[] = {
      {GWLP_USERDATA, 0x12345678},   {GWLP_ID, 7},          {GWLP_HINSTANCE, 0x4000},
      {DWLP_MSGRESULT, -1},          {DWLP_USER, 0x7FFFFFFF}, {GWL_STYLE, static_cast<LONG>(WS_CHILD | WS_TABSTOP)},
      {GWL_EXSTYLE, WS_EX_CONTROLPARENT},
  };
  // Setting must answer the value it replaces, so the old one is read first. The values include -1
  // and 0x7FFFFFFF, which would show a lost sign or a cut width.
  for (const auto& c : cases) {
    const LONG_PTR before = GetWindowLongPtrW(hwnd, c.index);
    EXPECT_EQ(SetWindowLongPtrW(hwnd, c.index, c.value), before) << c.index;
    EXPECT_EQ(GetWindowLongPtrW(hwnd, c.index), c.value) << c.index;
  }
  SetLastError(0);
  // DLGWINDOWEXTRA is the first offset past the extra bytes. Zero is also a legal stored value, so
  // the last error is what tells the failure.
  EXPECT_EQ(GetWindowLongPtrW(hwnd, DLGWINDOWEXTRA), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrW(parent, DWLP_MSGRESULT), 0);  // no extra bytes in that class
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrW(reinterpret_cast<HWND>(0x01234567), GWLP_ID), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // The child goes with its parent, and that has to come first: a class cannot be unregistered
  // while a window of it exists.
  DestroyWindow(parent);
  EXPECT_TRUE(UnregisterClassW(L"QuillmereTestExtra", nullptr));
}

// What a window heard of a style change: the message, which style, the styles it carried, the
// thread it ran on.
struct style_note {
  UINT message;
  int index;
  // For WM_STYLECHANGING, after holds the style as requested, copied before the handler alters it;
  // for WM_STYLECHANGED it holds the style that was stored.
  DWORD before, after;
  DWORD thread;
};

TEST_F(WindowTest, StyleChangesAreAnnouncedBeforeAndAfterOnTheWindowsThread) {
  // The window lives on a thread of its own, so the calls below cross threads and the ids in the
  // notes can show where the procedure ran.
  qm_testing::ui::ui_thread owner;
  HWND hwnd = reinterpret_cast<HWND>(owner.run([] { return reinterpret_cast<LRESULT>(ui_test::top(L"styled")); }));
  ASSERT_NE(hwnd, nullptr);
  // Guards heard, which the window's thread fills and the test's thread reads and clears.
  std::mutex lock;
  std::vector<style_note> heard;
  // The procedure adds WS_EX_TOOLWINDOW to any extended style it is about to get.
  std::unique_lock answers_guard(ui_test::log_lock());
  // Handlers run on the window's thread while this test changes the list from its own, hence the
  // guard around the change.
  answers().push_back([&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
    if (w != hwnd || (message != WM_STYLECHANGING && message != WM_STYLECHANGED)) return std::nullopt;
    auto* change = reinterpret_cast<STYLESTRUCT*>(lParam);
    const int index = static_cast<int>(static_cast<LONG_PTR>(wParam));
    std::lock_guard guard(lock);
    // Noted before the next line changes styleNew, so the note keeps what the caller asked for.
    heard.push_back({message, index, change->styleOld, change->styleNew, GetCurrentThreadId()});
    if (message == WM_STYLECHANGING && index == GWL_EXSTYLE) change->styleNew |= WS_EX_TOOLWINDOW;
    return 0;
  });
  answers_guard.unlock();
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  // The rows depend on their order: the third finds as its previous value what the second stored.
  // There the caller asks for WS_EX_CONTROLPARENT and the handler adds WS_EX_TOOLWINDOW; the third
  // asks for 0 and is left with WS_EX_TOOLWINDOW.
  const struct {
    int index;
    DWORD value, before, stored;
  } cases[] = {
      {GWL_STYLE, style | WS_VSCROLL, style, style | WS_VSCROLL},
      {GWL_EXSTYLE, WS_EX_CONTROLPARENT, 0, WS_EX_CONTROLPARENT | WS_EX_TOOLWINDOW},
      {GWL_EXSTYLE, 0, WS_EX_CONTROLPARENT | WS_EX_TOOLWINDOW, WS_EX_TOOLWINDOW},
  };
  for (const auto& c : cases) {
    {
      // The lock must be released before the style is set. The handler takes it on the other
      // thread while this one waits for the call to return, so holding it across the call would
      // leave both waiting.
      std::lock_guard guard(lock);
      heard.clear();
    }
    // From the test's thread: the window hears of it on its own.
    EXPECT_EQ(static_cast<DWORD>(SetWindowLongW(hwnd, c.index, static_cast<LONG>(c.value))), c.before) << c.index;
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(hwnd, c.index)), c.stored) << c.index;
    std::lock_guard guard(lock);
    ASSERT_EQ(heard.size(), 2u) << c.index;
    EXPECT_EQ(heard[0].message, WM_STYLECHANGING);
    EXPECT_EQ(heard[0].index, c.index);
    EXPECT_EQ(heard[0].before, c.before);
    EXPECT_EQ(heard[0].after, c.value);
    EXPECT_EQ(heard[1].message, WM_STYLECHANGED);
    EXPECT_EQ(heard[1].before, c.before);
    EXPECT_EQ(heard[1].after, c.stored);
    for (const auto& h : heard) EXPECT_EQ(h.thread, owner.id());
  }

  // A window that goes while it hears of the change keeps no change and answers 0.
  answers_guard.lock();
  // Put in front of the recording handler, so the window is destroyed before that one sees the
  // message. DestroyWindow is allowed here because the handler runs on the window's own thread.
  answers().insert(answers().begin(), [&](HWND w, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (w == hwnd && message == WM_STYLECHANGING) DestroyWindow(w);
    return std::nullopt;
  });
  answers_guard.unlock();
  {
    std::lock_guard guard(lock);
    heard.clear();
  }
  SetLastError(0);
  // Zero could also be a genuine previous style, so the last error and the dead handle have to
  // confirm the failure.
  EXPECT_EQ(SetWindowLongPtrW(hwnd, GWL_STYLE, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(IsWindow(hwnd));
  std::lock_guard guard(lock);
  // The recording handler may still have noted WM_STYLECHANGING; what must be absent is the
  // message that says the change took place.
  for (const auto& h : heard) EXPECT_NE(h.message, WM_STYLECHANGED);
}

TEST_F(WindowTest, IconsAreKeptByKindAndTheSmallOneFallsBackToTheBig) {
  HWND hwnd = ui_test::top();
  HICON small = LoadIconW(nullptr, IDI_INFORMATION), big = LoadIconW(nullptr, IDI_WARNING);
  const auto get = [&](WPARAM kind) { return reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, kind, 0)); };
  const auto set = [&](WPARAM kind, HICON icon) {
    return reinterpret_cast<HICON>(SendMessageW(hwnd, WM_SETICON, kind, reinterpret_cast<LPARAM>(icon)));
  };
  EXPECT_EQ(get(ICON_SMALL2), nullptr);
  EXPECT_EQ(set(ICON_BIG, big), nullptr);
  // With the big icon alone set, ICON_SMALL reports its own empty slot, while ICON_SMALL2 falls
  // back to the big one. Kind 7 does not exist and answers null.
  const struct {
    WPARAM kind;
    HICON expected;
  } only_big[] = {{ICON_BIG, big}, {ICON_SMALL, nullptr}, {ICON_SMALL2, big}, {7, nullptr}};
  for (const auto& c : only_big) EXPECT_EQ(get(c.kind), c.expected) << c.kind;
  EXPECT_EQ(set(ICON_SMALL, small), nullptr);
  EXPECT_EQ(get(ICON_SMALL2), small);
  EXPECT_EQ(set(ICON_SMALL, nullptr), small) << "the previous icon of that kind";
  EXPECT_EQ(get(ICON_SMALL), nullptr);
  EXPECT_EQ(set(7, small), nullptr) << "no such kind";
  // Still the big icon: setting the unknown kind just before stored nothing that this query could
  // find.
  EXPECT_EQ(get(ICON_SMALL2), big);
  DestroyWindow(hwnd);
}

TEST_F(WindowTest, TextsGoThroughMessagesAndShortBuffersGetOnlyWhatFits) {
  HWND hwnd = ui_test::top(L"Quillmere settings");
  wchar_t buffer[70];
  // The size includes the terminator: 19 just holds the 18 characters, 5 leaves four, and 1 leaves
  // an empty string.
  const struct {
    int size;
    int copied;
    std::wstring text;
  } cases[] = {
      {64, 18, L"Quillmere settings"}, {19, 18, L"Quillmere settings"}, {5, 4, L"Quil"}, {1, 0, L""},
  };
  for (const auto& c : cases) {
    // Filled with a marker so that a write past the given size shows. The buffer of 70 keeps index
    // 64, the largest one checked, inside it.
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    EXPECT_EQ(GetWindowTextW(hwnd, buffer, c.size), c.copied) << c.size;
    EXPECT_EQ(std::wstring(buffer), c.text) << c.size;
    EXPECT_EQ(buffer[c.size], L'#') << "nothing past the buffer";
  }
  std::fill(std::begin(buffer), std::end(buffer), L'#');
  // The message sent directly obeys the same limit as the call: size 1 gets the terminator and a
  // count of 0.
  EXPECT_EQ(SendMessageW(hwnd, WM_GETTEXT, 1, reinterpret_cast<LPARAM>(buffer)), 0);
  EXPECT_EQ(buffer[0], L'\0');
  EXPECT_EQ(buffer[1], L'#');
  EXPECT_TRUE(SetWindowTextW(hwnd, L"renamed"));
  EXPECT_EQ(GetWindowTextLengthW(hwnd), 7);
  ASSERT_FALSE(messages({WM_SETTEXT}).empty());
  DestroyWindow(hwnd);
}

TEST_F(WindowTest, PropertiesRoundTripEveryValueAndNamesIgnoreCase) {
  HWND hwnd = ui_test::top();
  const std::uintptr_t values[] = {0, 1, 0x7FFFFFFF, 0xFFFFFFFF};
  // Zero is among the values, and for it a stored property reads the same as a missing one; the
  // result of SetPropW is what shows it was accepted.
  for (std::uintptr_t value : values) {
    ASSERT_TRUE(SetPropW(hwnd, L"QuillmereInstance", reinterpret_cast<HANDLE>(value)));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(GetPropW(hwnd, L"quillmereinstance")), value);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(RemovePropW(hwnd, L"QUILLMEREINSTANCE")), value);
    EXPECT_EQ(GetPropW(hwnd, L"QuillmereInstance"), nullptr);
  }
  // A name whose pointer value fits 16 bits is an atom and not an address, so it must not be read
  // or case-folded as text.
  ASSERT_TRUE(SetPropW(hwnd, reinterpret_cast<LPCWSTR>(0xC123), reinterpret_cast<HANDLE>(5)));
  EXPECT_EQ(GetPropW(hwnd, reinterpret_cast<LPCWSTR>(0xC123)), reinterpret_cast<HANDLE>(5));
  EXPECT_EQ(RemovePropW(hwnd, L"missing"), nullptr);
  DestroyWindow(hwnd);
}

TEST_F(WindowTest, DeferredPositionsApplyOnlyAtTheEndAndNoActivateKeepsTheActiveWindow) {
  HWND active = ui_test::top(L"active", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  ASSERT_EQ(GetActiveWindow(), active);
  HWND windows[] = {ui_test::top(L"a", WS_POPUP | WS_VISIBLE), ui_test::top(L"b", WS_POPUP | WS_VISIBLE),
                    ui_test::top(L"c", WS_POPUP | WS_VISIBLE)};
  // The visible popups were opened after this window and may have taken the activation, so it is
  // given back before the batch.
  SetActiveWindow(active);
  clear_log();
  HDWP batch = BeginDeferWindowPos(3);
  ASSERT_TRUE(batch);
  for (int i = 0; i < 3; ++i) {
    // The handle is taken anew from each call, because DeferWindowPos may return a different one
    // than it was given.
    batch = DeferWindowPos(batch, windows[i], nullptr, 10 * i, 20 * i, 100 + i, 50 + i, 0x110);
    ASSERT_TRUE(batch);
  }
  EXPECT_TRUE(messages({WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE}).empty());
  for (HWND hwnd : windows) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    // 100 is where the windows were opened, so none has moved yet.
    EXPECT_EQ(r.left, 100);
  }
  ASSERT_TRUE(EndDeferWindowPos(batch));
  // Position and size differ from window to window, so a mix-up inside the batch would show: the
  // last one must be at 20, 40 with a size of 102 by 52.
  for (int i = 0; i < 3; ++i) {
    RECT r{};
    GetWindowRect(windows[i], &r);
    EXPECT_EQ(r.left, 10 * i);
    EXPECT_EQ(r.top, 20 * i);
    EXPECT_EQ(r.right - r.left, 100 + i);
    EXPECT_EQ(r.bottom - r.top, 50 + i);
  }
  EXPECT_EQ(messages({WM_WINDOWPOSCHANGED}).size(), 3u);
  EXPECT_EQ(messages({WM_SIZE}).size(), 3u);
  EXPECT_TRUE(messages({WM_ACTIVATE}).empty());
  EXPECT_EQ(GetActiveWindow(), active);
  // Without SWP_NOACTIVATE the moved window becomes the active one.
  clear_log();
  // The zero size and the null position in the Z-order are ignored through the two flags; the move
  // is what counts.
  ASSERT_TRUE(SetWindowPos(windows[0], nullptr, 1, 1, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  EXPECT_EQ(GetActiveWindow(), windows[0]);
  const auto activations = messages({WM_ACTIVATE});
  // Two messages for one change: the window that loses the activation hears of it before the one
  // that gains it.
  ASSERT_EQ(activations.size(), 2u);
  EXPECT_EQ(activations[0].hwnd, active);
  EXPECT_EQ(LOWORD(activations[0].wParam), WA_INACTIVE);
  EXPECT_EQ(activations[1].hwnd, windows[0]);
  for (HWND hwnd : windows) DestroyWindow(hwnd);
  DestroyWindow(active);
}

TEST_F(WindowTest, GetWindowFollowsZOrder) {
  HWND parent = ui_test::top();
  HWND a = ui_test::child(parent, 1);
  HWND b = ui_test::child(parent, 2);
  HWND c = ui_test::child(parent, 3);
  // Reads the children from the topmost down.
  auto order = [&] {
    std::vector<HWND> seen;
    for (HWND h = GetWindow(parent, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) seen.push_back(h);
    return seen;
  };
  EXPECT_EQ(order(), (std::vector<HWND>{a, b, c})) << "children follow their creation order";
  SetWindowPos(c, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(order(), (std::vector<HWND>{c, a, b}));
  // The second argument names the window to go behind, so c lands just below a, not above it.
  SetWindowPos(c, a, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(order(), (std::vector<HWND>{a, c, b}));
  SetWindowPos(a, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(order(), (std::vector<HWND>{c, b, a}));
  EXPECT_EQ(GetWindow(a, GW_HWNDPREV), b);
  EXPECT_EQ(GetWindow(b, GW_HWNDFIRST), c);
  EXPECT_EQ(GetWindow(b, GW_HWNDLAST), a);
  EXPECT_EQ(GetParent(a), parent);
  EXPECT_TRUE(IsChild(parent, a));
  std::vector<HWND> enumerated;
  HWND grandchild = ui_test::child(b, 9);
  // The callback is a plain function pointer and can capture nothing, so the list travels through
  // the LPARAM. Returning TRUE keeps the enumeration going.
  EnumChildWindows(
      parent,
      [](HWND h, LPARAM list) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&enumerated));
  // Z-order with descendants: the grandchild follows its parent b, ahead of b's sibling a.
  EXPECT_EQ(enumerated, (std::vector<HWND>{c, b, grandchild, a}));
  DestroyWindow(parent);
}

// A window raised over the others takes the windows it owns along, above it: a modal dialog stays
// over the window that opened it whoever brings that window forward.
TEST_F(WindowTest, OwnedWindowsStayAboveTheirOwnerWhenItIsRaised) {
  HWND owner = ui_test::top(L"owner", WS_POPUP | WS_VISIBLE);
  HWND dialog = ui_test::top(L"dialog", WS_POPUP | WS_VISIBLE, owner);
  HWND nested = ui_test::top(L"nested", WS_POPUP | WS_VISIBLE, dialog);
  HWND other = ui_test::top(L"other", WS_POPUP | WS_VISIBLE);
  // The rectangles are chosen for the hit tests below. The point 60, 60 lies in owner, dialog and
  // other but outside nested, which begins at 100; the point 110, 110 lies in all four.
  SetWindowPos(owner, nullptr, 0, 0, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(dialog, nullptr, 50, 50, 200, 150, SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(nested, nullptr, 100, 100, 50, 50, SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(other, nullptr, 0, 0, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE);
  // Walks upward from the window and puts each find in front, so the result reads from the topmost
  // down.
  auto above = [](HWND window) {
    std::vector<HWND> seen;
    for (HWND h = GetWindow(window, GW_HWNDPREV); h; h = GetWindow(h, GW_HWNDPREV)) seen.insert(seen.begin(), h);
    return seen;
  };
  // Both ways of raising must give the same result. Each round first lifts the other window over
  // the group, so the second does not start from the first one's outcome.
  for (const bool through_bring : {false, true}) {
    SetWindowPos(other, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ASSERT_EQ(WindowFromPoint(POINT{60, 60}), other);
    if (through_bring) BringWindowToTop(owner);
    else SetWindowPos(owner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(above(owner), (std::vector<HWND>{nested, dialog})) << through_bring;
    EXPECT_EQ(WindowFromPoint(POINT{60, 60}), dialog) << through_bring;
    EXPECT_EQ(WindowFromPoint(POINT{110, 110}), nested) << through_bring;
    EXPECT_EQ(GetWindow(owner, GW_HWNDNEXT), other) << through_bring;
  }
  DestroyWindow(other);
  // Takes the dialog and the nested window along, as they are owned directly and through the
  // dialog.
  DestroyWindow(owner);
}

TEST_F(WindowTest, RectanglesFramesAndPointMappingAgree) {
  HWND parent = CreateWindowExW(0, ui_test::logging_class(), L"p", WS_POPUP | WS_CAPTION, 200, 100, 300, 200, nullptr,
                                nullptr, nullptr, nullptr);
  HWND hwnd = ui_test::child(parent, 1, 10, 20, 50, 30, WS_VISIBLE | WS_BORDER);
  RECT r{};
  ASSERT_TRUE(GetClientRect(parent, &r));
  // A caption of 23 and dialog frames of 3 at 96 DPI.
  EXPECT_EQ(r.right, 300 - 6);
  EXPECT_EQ(r.bottom, 200 - 6 - 23);
  // The way back from the client size measured above: 294 by 171 must grow to the 300 by 200 the
  // window was made with.
  RECT adjusted{0, 0, 294, 171};
  AdjustWindowRectEx(&adjusted, WS_POPUP | WS_CAPTION, FALSE, 0);
  EXPECT_EQ(adjusted.right - adjusted.left, 300);
  EXPECT_EQ(adjusted.bottom - adjusted.top, 200);
  ASSERT_TRUE(GetWindowRect(hwnd, &r));
  // Child positions count from the parent's client area: 200 + 3 + 10 = 213 across, and 100 + 3 +
  // 23 + 20 = 146 down with the caption.
  EXPECT_EQ(r.left, 200 + 3 + 10);
  EXPECT_EQ(r.top, 100 + 3 + 23 + 20);
  ASSERT_TRUE(GetClientRect(hwnd, &r));
  // The width of 50 less a border of 1 on both sides.
  EXPECT_EQ(r.right, 48);
  POINT points[2] = {{0, 0}, {5, 6}};
  // The child's client origin lies inside its border, at 10 + 1 and 20 + 1 in the parent, so the
  // point 5, 6 becomes 16, 27. The result packs the same shift, x in the low word and y in the
  // high one.
  const int offset = MapWindowPoints(hwnd, parent, points, 2);
  EXPECT_EQ(points[0].x, 11);
  EXPECT_EQ(points[0].y, 21);
  EXPECT_EQ(points[1].x, 16);
  EXPECT_EQ(LOWORD(offset), 11);
  EXPECT_EQ(HIWORD(offset), 21);
  POINT screen{0, 0};
  ClientToScreen(hwnd, &screen);
  EXPECT_EQ(screen.x, 200 + 3 + 11);
  ASSERT_TRUE(MoveWindow(hwnd, 30, 40, 60, 70, TRUE));
  ASSERT_TRUE(GetWindowRect(hwnd, &r));
  EXPECT_EQ(r.right - r.left, 60);
  const auto moved = messages({WM_MOVE});
  ASSERT_FALSE(moved.empty());
  EXPECT_EQ(GET_X_LPARAM(moved.back().lParam), 31);  // the client origin in the parent's client area
  DestroyWindow(parent);
}

TEST_F(WindowTest, MetricsColoursWorkAreaAndCursors) {
  // From 96 to 144 DPI is a factor of 1.5 with halves rounded up: 23 gives 34.5 and so 35, 3 gives
  // 4.5 and so 5. Screen size and the thin border do not scale, and an unknown index answers 0.
  const struct {
    int index;
    int at96;
    int at144;
  } metrics[] = {
      {SM_CXSCREEN, 1920, 1920}, {SM_CYSCREEN, 1080, 1080}, {SM_CYCAPTION, 23, 35}, {SM_CXDLGFRAME, 3, 5},
      {SM_CXICON, 32, 48},       {SM_CXSMICON, 16, 24},     {SM_CXBORDER, 1, 1},    {12345, 0, 0},
  };
  for (const auto& m : metrics) EXPECT_EQ(GetSystemMetrics(m.index), m.at96) << m.index;
  const UINT before = win::ui::set_dpi(144);
  for (const auto& m : metrics) EXPECT_EQ(GetSystemMetrics(m.index), m.at144) << m.index;
  // The DPI is set outside this test's own windows and would otherwise carry over into whatever
  // runs next.
  win::ui::set_dpi(before);
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(240, 240, 240));
  EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), 0u);
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.right, 1920);
  // 40 less than the screen height of 1080; the width is not reduced.
  EXPECT_EQ(work.bottom, 1040);
  SetLastError(0);
  EXPECT_FALSE(SystemParametersInfoW(0x1234, 0, &work, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  ASSERT_TRUE(arrow);
  EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), arrow);
  EXPECT_NE(LoadCursorW(nullptr, IDC_WAIT), arrow);
  EXPECT_EQ(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(1)), nullptr);
  // SetCursor answers the cursor it replaces, so the second call both proves that the arrow was
  // set and puts the old one back.
  HCURSOR previous = SetCursor(arrow);
  EXPECT_EQ(SetCursor(previous), arrow);
}

TEST_F(WindowTest, FocusMovesWithKillFocusThenSetFocus) {
  HWND top = ui_test::top(L"t", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  HWND a = ui_test::child(top, 1);
  HWND b = ui_test::child(top, 2);
  SetFocus(a);
  // Cleared after the first SetFocus, so that its messages do not count among the two expected
  // below.
  clear_log();
  EXPECT_EQ(SetFocus(b), a);
  const auto seen = messages({WM_KILLFOCUS, WM_SETFOCUS});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].hwnd, a);
  EXPECT_EQ(seen[0].message, WM_KILLFOCUS);
  // The message names the other side: the loser is told who gets the focus, the winner further
  // down who had it.
  EXPECT_EQ(seen[0].wParam, reinterpret_cast<WPARAM>(b));
  EXPECT_EQ(seen[1].hwnd, b);
  EXPECT_EQ(seen[1].message, WM_SETFOCUS);
  EXPECT_EQ(seen[1].wParam, reinterpret_cast<WPARAM>(a));
  EXPECT_EQ(GetFocus(), b);
  // Disabling the focused window takes the focus away.
  EnableWindow(b, FALSE);
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_FALSE(IsWindowEnabled(b));
  EXPECT_TRUE(EnableWindow(b, TRUE)) << "answers that it was disabled";
  DestroyWindow(top);
}

TEST_F(WindowTest, ForegroundAttachAndFlashesAreRecorded) {
  // The records outlast a single test, so they are emptied before and after; otherwise the counts
  // below could include foreign calls.
  win::ui::reset_window_records();
  HWND hwnd = ui_test::top(L"t", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  EXPECT_TRUE(SetForegroundWindow(hwnd));
  EXPECT_EQ(GetForegroundWindow(), hwnd);
  // The ids belong to no thread started here; the call is checked by its recorded text, not by an
  // effect on input.
  EXPECT_TRUE(AttachThreadInput(12, 13, TRUE));
  FLASHWINFO flash{sizeof(FLASHWINFO), hwnd, FLASHW_ALL | FLASHW_TIMERNOFG, 6, 100};
  FlashWindowEx(&flash);
  const auto flashes = win::ui::recorded_flashes();
  ASSERT_EQ(flashes.size(), 1u);
  EXPECT_EQ(flashes[0].hwnd, hwnd);
  EXPECT_EQ(flashes[0].count, 6u);
  EXPECT_EQ(flashes[0].timeout, 100u);
  EXPECT_EQ(flashes[0].flags, FLASHW_ALL | FLASHW_TIMERNOFG);
  const auto calls = win::ui::recorded_foreground_calls();
  // The foreground call was recorded first, so the attachment is at index 1.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], "attach 12 13 1");
  DestroyWindow(hwnd);
  win::ui::reset_window_records();
}

TEST_F(WindowTest, ShowingSendsShowWindowAndAnswersThePreviousVisibility) {
  HWND hwnd = ui_test::top();
  EXPECT_FALSE(IsWindowVisible(hwnd));
  clear_log();
  // The answer is the visibility before the call and not success: false on the first showing, true
  // when a visible window is hidden.
  EXPECT_FALSE(ShowWindow(hwnd, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(hwnd));
  const auto shown = messages({WM_SHOWWINDOW});
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].wParam, static_cast<WPARAM>(TRUE));
  EXPECT_TRUE(ShowWindow(hwnd, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(hwnd));
  DestroyWindow(hwnd);
}

TEST_F(WindowTest, TheClientAreaIsWhatNcCalcSizeAnswers) {
  // A window that keeps a 3-pixel strip at its top and 5 at its left out of its client area.
  ui_test::answers().push_back([](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
    if (message != WM_NCCALCSIZE) return std::nullopt;
    // The message's lParam points at a rectangle or at a structure that begins with one, so this
    // cast fits both forms. It holds the window's rectangle on entry and is read as the client
    // area on return.
    auto* area = reinterpret_cast<RECT*>(lParam);
    area->top += 3;
    area->left += 5;
    return 0;
  });
  clear_log();
  HWND hwnd = ui_test::top(L"framed", WS_POPUP);
  std::vector<UINT> order;
  for (const auto& m : messages({WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE})) order.push_back(m.message);
  // The client area is asked for between the two creation messages, so it is already settled when
  // WM_CREATE runs.
  EXPECT_EQ(order, (std::vector<UINT>{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE}));
  RECT client{};
  GetClientRect(hwnd, &client);
  // The window is made 400 by 300 at 100, 100. The strips come off the size here and move the
  // client origin to 105, 103 below.
  EXPECT_EQ(client.right, 400 - 5);
  EXPECT_EQ(client.bottom, 300 - 3);
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  EXPECT_EQ(origin.x, 105);
  EXPECT_EQ(origin.y, 103);
  // A new size asks again; the default answer takes the frame of the styles.
  ui_test::answers().clear();
  clear_log();
  SetWindowPos(hwnd, nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(messages({WM_NCCALCSIZE}).size(), 1u);
  GetClientRect(hwnd, &client);
  // A bare WS_POPUP has no frame, so the default answer leaves the client area as large as the
  // window.
  EXPECT_EQ(client.right, 200);
  EXPECT_EQ(client.bottom, 100);
  DestroyWindow(hwnd);
}

}  // namespace

namespace {

// A top-level window keeps to the tracking sizes it gives in WM_GETMINMAXINFO whenever it is sized;
// a move alone does not ask, and a child is not held.
TEST_F(WindowTest, ATopLevelWindowKeepsToItsTrackingSizes) {
  int asked = 0;
  // Installed before the window is opened and given to whichever window asks; the counter lets the
  // move further down be told from a sizing.
  answers() = {[&](HWND, UINT m, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
    if (m != WM_GETMINMAXINFO) return std::nullopt;
    ++asked;
    auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
    info->ptMinTrackSize = POINT{300, 200};
    info->ptMaxTrackSize = POINT{800, 600};
    return 0;
  }};
  HWND hwnd = ui_test::top();
  // Width and height are held separately: 500 by 100 keeps its width and is raised to a height of
  // 200, while 640 by 480 lies within both limits and stays.
  const struct {
    int cx, cy, width, height;
  } cases[] = {{100, 100, 300, 200}, {1000, 900, 800, 600}, {500, 100, 500, 200}, {640, 480, 640, 480}};
  for (const auto& c : cases) {
    EXPECT_TRUE(SetWindowPos(hwnd, nullptr, 0, 0, c.cx, c.cy, SWP_NOMOVE | SWP_NOZORDER));
    RECT r{};
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.right - r.left, c.width) << c.cx;
    EXPECT_EQ(r.bottom - r.top, c.height) << c.cy;
  }
  const int before = asked;
  SetWindowPos(hwnd, nullptr, 5, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_EQ(asked, before) << "a move does not ask";
  HWND inner = ui_test::child(hwnd, 1);
  // 10 is far below the minimum width of 300 that the handler would still give, so keeping it
  // shows the limits were not applied to the child.
  SetWindowPos(inner, nullptr, 0, 0, 10, 10, SWP_NOMOVE | SWP_NOZORDER);
  RECT r{};
  GetWindowRect(inner, &r);
  EXPECT_EQ(r.right - r.left, 10) << "a child is not held";
  DestroyWindow(hwnd);
}

}  // namespace
