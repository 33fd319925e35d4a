// WM_PRINT's default handling: which windows hear WM_ERASEBKGND, WM_PRINTCLIENT and WM_PRINT, in
// which order, with the caller's DC and its origin moved onto each window's client area.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/ui_test_support.h"
#include "platform/ui/gdi/gdi_internal.h"

namespace {

// One message as a window heard it, with the DC's viewport origin at that moment. Tests compare
// whole lists of these, so both the order and the origins count.
struct seen {
  std::wstring window;
  UINT message;
  LPARAM options;
  POINT origin;
  bool operator==(const seen& o) const {
    return window == o.window && message == o.message && options == o.options && origin.x == o.origin.x &&
           origin.y == o.origin.y;
  }
};

// Lets gtest show a readable trail on a mismatch. The name is narrowed character by character,
// which suits the plain ASCII names used here.
std::ostream& operator<<(std::ostream& out, const seen& s) {
  return out << std::string(s.window.begin(), s.window.end()) << " " << std::hex << s.message << " " << s.options
             << std::dec << " (" << s.origin.x << "," << s.origin.y << ")";
}

std::wstring name_of(HWND hwnd) {
  wchar_t text[32] = {};
  // Reads the title without sending WM_GETTEXT, so asking for a name in the middle of a message
  // sends the window nothing more.
  InternalGetWindowText(hwnd, text, 32);
  return text;
}

struct PrintTest : ::testing::Test {
  void SetUp() override {
    ui_test::clear_log();
    ui_test::answers().clear();
    // Only watches: it returns nullopt for each message, so the default handling under test goes
    // on.
    ui_test::answers().push_back([this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
      if (message != WM_PRINT && message != WM_PRINTCLIENT && message != WM_ERASEBKGND) return std::nullopt;
      POINT origin{};
      // An offset of 0,0 moves nothing and just reads the current origin.
      EXPECT_TRUE(win::ui::detail::offset_viewport_origin(reinterpret_cast<HDC>(wParam), 0, 0, &origin));
      EXPECT_EQ(reinterpret_cast<HDC>(wParam), dc) << "every message carries the caller's DC";
      // The lParam of WM_ERASEBKGND carries no print options, so 0 is recorded for it.
      trail.push_back(seen{name_of(hwnd), message, message == WM_ERASEBKGND ? 0 : lParam, origin});
      return std::nullopt;
    });
    // TearDown compares this count with its own, so each test must destroy the windows it creates.
    windows = win::ui::window_count();
    dc = CreateCompatibleDC(nullptr);
  }
  void TearDown() override {
    // The handler captures the fixture, so it has to be removed before the fixture goes away.
    ui_test::answers().clear();
    DeleteDC(dc);
    EXPECT_EQ(win::ui::window_count(), windows);
  }
  HDC dc = nullptr;
  std::vector<seen> trail;
  std::size_t windows = 0;
};

HWND named_child(HWND parent, const wchar_t* name, int x, int y, DWORD style) {
  return CreateWindowExW(0, ui_test::logging_class(), name, WS_CHILD | style, x, y, 50, 30, parent, nullptr, nullptr,
                         nullptr);
}

TEST_F(PrintTest, PrintReachesTheClientAndTheVisibleChildrenBottomFirst) {
  HWND parent = CreateWindowExW(0, ui_test::logging_class(), L"parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400,
                                300, nullptr, nullptr, nullptr, nullptr);
  // The child created first lies above the later one, so the trail must name lower before upper.
  // The child without WS_VISIBLE must not appear in it at all.
  HWND upper = named_child(parent, L"upper", 10, 10, WS_VISIBLE);
  named_child(parent, L"lower", 30, 40, WS_VISIBLE);
  named_child(parent, L"hidden", 60, 60, 0);
  named_child(upper, L"inner", 2, 3, WS_VISIBLE);
  RECT window{};
  GetWindowRect(parent, &window);
  POINT client{0, 0};
  ClientToScreen(parent, &client);
  // The distance from the window's corner to its client area. WM_PRINT comes with the origin at
  // the window's corner, while the erase and client messages come with it moved by cx,cy.
  const LONG cx = client.x - window.left, cy = client.y - window.top;
  ASSERT_GT(cy, 0) << "the parent has a frame, so its client area is not at the DC's origin";
  // The caller's own origin, as a control printing its parent into a bitmap of its own sets it.
  ASSERT_TRUE(win::ui::detail::offset_viewport_origin(dc, -5, -7, nullptr));

  constexpr LPARAM both = PRF_CLIENT | PRF_ERASEBKGND;
  constexpr LPARAM all = both | PRF_CHILDREN;
  const struct {
    const char* what;
    LPARAM options;
    // Origins add up from the caller's -5,-7. The child at 30,40 gives cx + 25, cy + 33, and the
    // one at 10,10 gives cx + 5, cy + 3. The inner one, 2,3 further in, gives cx + 7, cy + 6. The
    // children have no frame, so their three messages share one origin. With PRF_CHILDREN alone
    // the parent's client messages drop out, but the children's origins stay the same.
    std::vector<seen> expected;
  } cases[] = {
      {"client and background (0x0C)",
       both,
       {{L"parent", WM_PRINT, both, {-5, -7}},
        {L"parent", WM_ERASEBKGND, 0, {cx - 5, cy - 7}},
        {L"parent", WM_PRINTCLIENT, both, {cx - 5, cy - 7}}}},
      {"the client only",
       PRF_CLIENT,
       {{L"parent", WM_PRINT, PRF_CLIENT, {-5, -7}}, {L"parent", WM_PRINTCLIENT, PRF_CLIENT, {cx - 5, cy - 7}}}},
      {"with the children",
       all,
       {{L"parent", WM_PRINT, all, {-5, -7}},
        {L"parent", WM_ERASEBKGND, 0, {cx - 5, cy - 7}},
        {L"parent", WM_PRINTCLIENT, all, {cx - 5, cy - 7}},
        {L"lower", WM_PRINT, all, {cx + 25, cy + 33}},
        {L"lower", WM_ERASEBKGND, 0, {cx + 25, cy + 33}},
        {L"lower", WM_PRINTCLIENT, all, {cx + 25, cy + 33}},
        {L"upper", WM_PRINT, all, {cx + 5, cy + 3}},
        {L"upper", WM_ERASEBKGND, 0, {cx + 5, cy + 3}},
        {L"upper", WM_PRINTCLIENT, all, {cx + 5, cy + 3}},
        {L"inner", WM_PRINT, all, {cx + 7, cy + 6}},
        {L"inner", WM_ERASEBKGND, 0, {cx + 7, cy + 6}},
        {L"inner", WM_PRINTCLIENT, all, {cx + 7, cy + 6}}}},
      {"the children without the parent's client", PRF_CHILDREN,
       {{L"parent", WM_PRINT, PRF_CHILDREN, {-5, -7}},
        {L"lower", WM_PRINT, PRF_CHILDREN, {cx + 25, cy + 33}},
        {L"upper", WM_PRINT, PRF_CHILDREN, {cx + 5, cy + 3}},
        {L"inner", WM_PRINT, PRF_CHILDREN, {cx + 7, cy + 6}}}},
  };
  for (const auto& c : cases) {
    trail.clear();
    EXPECT_EQ(SendMessageW(parent, WM_PRINT, reinterpret_cast<WPARAM>(dc), c.options), 0) << c.what;
    EXPECT_EQ(trail, c.expected) << c.what;
    POINT after{};
    // Each case starts from the origin the last one left, so a shift that wasn't undone would also
    // spoil the cases after it.
    win::ui::detail::offset_viewport_origin(dc, 0, 0, &after);
    EXPECT_EQ(after.x, -5) << c.what << ": the origin is put back";
    EXPECT_EQ(after.y, -7) << c.what;
  }
  DestroyWindow(parent);
}

TEST_F(PrintTest, CheckVisibleSkipsAHiddenWindowAndPrintingLeavesTheUpdateRegion) {
  HWND shown = CreateWindowExW(0, ui_test::logging_class(), L"shown", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                               nullptr, nullptr, nullptr);
  HWND hidden = CreateWindowExW(0, ui_test::logging_class(), L"hidden", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                nullptr, nullptr);
  const struct {
    const char* what;
    HWND hwnd;
    LPARAM options;
    // 1 means that WM_PRINT drew nothing further. 3 means that it was followed by WM_ERASEBKGND
    // and WM_PRINTCLIENT.
    std::size_t messages;  // WM_PRINT itself included
  } cases[] = {
      {"a hidden window with PRF_CHECKVISIBLE", hidden, PRF_CHECKVISIBLE | PRF_CLIENT | PRF_ERASEBKGND, 1},
      {"a hidden window without it", hidden, PRF_CLIENT | PRF_ERASEBKGND, 3},
      {"a shown window with it", shown, PRF_CHECKVISIBLE | PRF_CLIENT | PRF_ERASEBKGND, 3},
      {"no drawing option", shown, 0, 1},
  };
  for (const auto& c : cases) {
    trail.clear();
    // Gives the window an update region that printing could wrongly clear. Nothing is pumped
    // before the check, so no queued WM_PAINT can clear it either.
    InvalidateRect(c.hwnd, nullptr, TRUE);
    SendMessageW(c.hwnd, WM_PRINT, reinterpret_cast<WPARAM>(dc), c.options);
    EXPECT_EQ(trail.size(), c.messages) << c.what;
    RECT update{};
    // FALSE asks for no erase. With TRUE the query itself could send WM_ERASEBKGND.
    EXPECT_TRUE(GetUpdateRect(c.hwnd, &update, FALSE)) << c.what << ": printing does not validate";
    // Empties the region, so the next case on the same window starts afresh.
    ValidateRect(c.hwnd, nullptr);
  }
  // WM_PRINTCLIENT's default draws nothing and validates nothing.
  InvalidateRect(shown, nullptr, TRUE);
  trail.clear();
  EXPECT_EQ(SendMessageW(shown, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT), 0);
  // Only the message sent here is heard: its default handling passes nothing on.
  EXPECT_EQ(trail.size(), 1u);
  RECT update{};
  EXPECT_TRUE(GetUpdateRect(shown, &update, FALSE));
  DestroyWindow(shown);
  DestroyWindow(hidden);
}

// A control paints into the DC of a WM_PAINT that carries one (as its WM_PRINTCLIENT passes it
// on) and only otherwise between BeginPaint and EndPaint: the queue's WM_PAINT carries none.
TEST_F(PrintTest, TheQueuesPaintCarriesNoDcAndAPaintWithOneLeavesTheUpdateRegion) {
  std::vector<WPARAM> paints;
  ui_test::answers().clear();  // BeginPaint erases with the window's own DC here
  ui_test::answers().push_back([&](HWND hwnd, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    // Hands the print on as a WM_PAINT whose wParam is the DC, so both ways of painting meet in
    // the code below.
    if (message == WM_PRINTCLIENT) return SendMessageW(hwnd, WM_PAINT, wParam, 0);
    if (message != WM_PAINT) return std::nullopt;
    paints.push_back(wParam);
    // Returns without BeginPaint, which would validate the window although the drawing went to
    // another DC.
    if (wParam) return 0;
    PAINTSTRUCT paint{};
    // BeginPaint clears the update region. Without it the queue would go on producing WM_PAINT.
    BeginPaint(hwnd, &paint);
    EndPaint(hwnd, &paint);
    return 0;
  });
  HWND hwnd = CreateWindowExW(0, ui_test::logging_class(), L"painted", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                              nullptr, nullptr, nullptr);
  // Uses up the first paint of the new window, so that it isn't counted below.
  ui_test::pump();
  paints.clear();
  InvalidateRect(hwnd, nullptr, TRUE);
  SendMessageW(hwnd, WM_PRINT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  RECT update{};
  EXPECT_TRUE(GetUpdateRect(hwnd, &update, FALSE)) << "painting into the given DC validates nothing";
  ui_test::pump();
  // The first entry is the print with the test's DC. The second is the queue's own paint with 0,
  // which still comes because the print left the region in place.
  EXPECT_EQ(paints, (std::vector<WPARAM>{reinterpret_cast<WPARAM>(dc), 0}));
  EXPECT_FALSE(GetUpdateRect(hwnd, &update, FALSE));
  DestroyWindow(hwnd);
}

}  // namespace
