// The notification area within one process: adding, changing and deleting icons, the texts' cuts,
// clicks and double clicks on the tick clock, balloons and their answers, the callback forms of
// the versions, and the taskbar's restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/windows.h"
#include "testing/ui/driver.h"
#include "testing/ui/menu_tray_driver.h"
#include "ui_test_support.h"

namespace {

using namespace std::chrono_literals;
// Icons built by icon_data report through this one message, which lies in the window's private
// range. The pumping thread's window logs it, and callbacks() then picks it out of the log.
constexpr UINT k_callback = WM_USER + 1;

// The window and the id together name an icon, so later calls with the same pair reach the same
// one. The rest starts as zero: a caller fills just the members its flags announce, and unset
// texts are empty strings.
NOTIFYICONDATAW icon_data(HWND hwnd, UINT id, UINT flags = NIF_MESSAGE) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd;
  data.uID = id;
  data.uFlags = flags;
  data.uCallbackMessage = k_callback;
  return data;
}

// The callbacks the window got, as (wParam, lParam).
std::vector<std::pair<WPARAM, LPARAM>> callbacks(HWND hwnd) {
  std::vector<std::pair<WPARAM, LPARAM>> out;
  // The log can hold messages of other windows as well, so the message filter alone isn't enough
  // and the window is compared too.
  for (const auto& m : ui_test::messages({k_callback}))
    if (m.hwnd == hwnd) out.emplace_back(m.wParam, m.lParam);
  return out;
}

// Callbacks are logged on another thread, hence the wait of up to five seconds. A surplus also
// satisfies it, so tests compare the whole list or its size afterwards.
bool wait_for_callbacks(HWND hwnd, std::size_t count) {
  return qm_testing::ui::wait_until([&] { return callbacks(hwnd).size() >= count; }, 5s);
}

// A pumping thread with a window for the icons; the log is cleared and the icon list emptied.
class NotificationArea : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_test::clear_log();
    // A window belongs to the thread that creates it, so it is made on the pumping thread, where
    // its callbacks are then dispatched. run() hands back an LRESULT, hence the casts of the
    // handle both ways.
    window_ = static_cast<HWND>(reinterpret_cast<void*>(thread_.run([] {
      return reinterpret_cast<LRESULT>(ui_test::top(L"icons", WS_POPUP));
    })));
    // A fatal failure here keeps gtest from running the test's body, so the tests may rely on a
    // valid window.
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    // DestroyWindow works only on the thread that created the window, so it has to go through
    // run() as well.
    thread_.run([this] { return static_cast<LRESULT>(DestroyWindow(window_)); });
  }
  qm_testing::ui::ui_thread thread_;
  HWND window_ = nullptr;
};

// The rows run in order against one icon list, so each result depends on the rows before it.
// Moving or removing a row changes what later ones should expect.
TEST_F(NotificationArea, AddModifyDeleteAsATableOfCalls) {
  struct step {
    const char* what;
    DWORD message;
    UINT id;
    bool right_window;
    DWORD size;
    BOOL expected;
  };
  const step steps[] = {
      {"modify before add", NIM_MODIFY, 0, true, sizeof(NOTIFYICONDATAW), FALSE},
      {"add", NIM_ADD, 0, true, sizeof(NOTIFYICONDATAW), TRUE},
      {"add again", NIM_ADD, 0, true, sizeof(NOTIFYICONDATAW), FALSE},
      {"add another id", NIM_ADD, 7, true, sizeof(NOTIFYICONDATAW), TRUE},
      {"add for no window", NIM_ADD, 1, false, sizeof(NOTIFYICONDATAW), FALSE},
      {"modify", NIM_MODIFY, 0, true, sizeof(NOTIFYICONDATAW), TRUE},
      {"modify with a wrong size", NIM_MODIFY, 0, true, 88, FALSE},
      {"modify with the older taskbar's size", NIM_MODIFY, 0, true, NOTIFYICONDATAW_V3_SIZE, TRUE},
      {"modify with one byte more", NIM_MODIFY, 0, true, NOTIFYICONDATAW_V3_SIZE + 1, FALSE},
      {"modify unknown id", NIM_MODIFY, 3, true, sizeof(NOTIFYICONDATAW), FALSE},
      {"set version 4", NIM_SETVERSION, 7, true, sizeof(NOTIFYICONDATAW), TRUE},
      {"delete", NIM_DELETE, 0, true, sizeof(NOTIFYICONDATAW), TRUE},
      {"delete again", NIM_DELETE, 0, true, sizeof(NOTIFYICONDATAW), FALSE},
      {"modify after delete", NIM_MODIFY, 0, true, sizeof(NOTIFYICONDATAW), FALSE},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // A row without the right window passes a made-up handle that stands for no window, and the
    // add is expected to fail.
    NOTIFYICONDATAW data = icon_data(s.right_window ? window_ : reinterpret_cast<HWND>(0x1234), s.id);
    data.cbSize = s.size;
    // The version matters to NIM_SETVERSION alone, so it can be filled in for each row.
    data.uVersion = NOTIFYICON_VERSION_4;
    EXPECT_EQ(Shell_NotifyIconW(s.message, &data), s.expected);
  }
  // Id 0 was added and deleted, and the second add and the add without a window were refused. That
  // leaves id 7, whose version shows that NIM_SETVERSION took effect.
  const auto icons = win::ui::notification_icons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].id, 7u);
  EXPECT_EQ(icons[0].version, NOTIFYICON_VERSION_4);
  // The icon shown is the handle last given with NIF_ICON; a change without the flag keeps it.
  HICON question = LoadIconW(nullptr, IDI_QUESTION), warning = LoadIconW(nullptr, IDI_WARNING);
  // The second row passes the warning handle with NIF_TIP only, so the question icon must stay.
  // The third passes the same handle with NIF_ICON, and now it is taken.
  for (const auto& [flags, handle, expected] : {std::tuple{UINT{NIF_ICON}, question, question},
                                               std::tuple{UINT{NIF_TIP}, warning, question},
                                               std::tuple{UINT{NIF_ICON}, warning, warning}}) {
    NOTIFYICONDATAW change = icon_data(window_, 7, flags);
    change.hIcon = handle;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &change));
    EXPECT_EQ(win::ui::notification_icons()[0].icon, expected);
  }
  NOTIFYICONDATAW data = icon_data(window_, 7);
  // The versions accepted in these tests are 0, NOTIFYICON_VERSION and NOTIFYICON_VERSION_4; 2 is
  // refused. The same structure still serves for the delete, which goes by window and id.
  data.uVersion = 2;
  EXPECT_FALSE(Shell_NotifyIconW(NIM_SETVERSION, &data));
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
}

TEST_F(NotificationArea, TextsAreCutWithinTheirArrays) {
  // Arrays filled to their last element without a terminator, as a 200-character text copied in
  // whole would leave them: nothing is read past them and the last character gives way.
  NOTIFYICONDATAW data = icon_data(window_, 0, NIF_MESSAGE | NIF_TIP | NIF_INFO);
  // The text is longer than the largest of the three arrays, so each copy below fills its array to
  // the end and leaves no zero in it.
  const std::wstring long_text(300, L'y');
  std::copy_n(long_text.begin(), 128, data.szTip);
  std::copy_n(long_text.begin(), 64, data.szInfoTitle);
  std::copy_n(long_text.begin(), 256, data.szInfo);
  data.dwInfoFlags = NIIF_INFO;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  auto icons = win::ui::notification_icons();
  ASSERT_EQ(icons.size(), 1u);
  // One element of each array is kept for the terminator: 128 gives 127 characters, 64 gives 63
  // and 256 gives 255.
  EXPECT_EQ(icons[0].tip, std::wstring(127, L'y'));
  EXPECT_EQ(icons[0].balloon_title, std::wstring(63, L'y'));
  EXPECT_EQ(icons[0].balloon_text, std::wstring(255, L'y'));
  EXPECT_EQ(icons[0].balloon_flags, NIIF_INFO);
  // A short tip with its terminator is kept as it is; NIF_TIP alone leaves the balloon.
  NOTIFYICONDATAW tip = icon_data(window_, 0, NIF_TIP);
  wcscpy(tip.szTip, L"Quillmere - up to date");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &tip));
  // The list fetched earlier is a copy from before the change, so it has to be fetched again.
  icons = win::ui::notification_icons();
  EXPECT_EQ(icons[0].tip, L"Quillmere - up to date");
  EXPECT_TRUE(icons[0].balloon);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &tip));
}

TEST_F(NotificationArea, ClicksAndDoubleClicksOnTheTickClock) {
  // Time stands still unless the test advances it, so the gaps between clicks are exact however
  // slowly the test runs.
  win::manual_tick_clock clock(100000);
  NOTIFYICONDATAW data = icon_data(window_, 0);
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  // The table relies on this value: its step of 100 ms must lie within the double-click time for
  // the third click to prove anything.
  ASSERT_EQ(GetDoubleClickTime(), 500u);
  struct click {
    ULONGLONG after;  // milliseconds since the previous click
    LPARAM first;     // the first message it gives
  };
  // With 500 ms the clicks fall at 100000, 100500, 100600, 101101 and 101102. The third is only
  // 100 ms after the second, yet it is a plain click because the double click used up the pair.
  // The fourth comes 501 ms later, one too many.
  const click clicks[] = {
      {0, WM_LBUTTONDOWN},
      {GetDoubleClickTime(), WM_LBUTTONDBLCLK},  // within the time: a double click
      {100, WM_LBUTTONDOWN},                     // a third click starts a new pair
      {GetDoubleClickTime() + 1, WM_LBUTTONDOWN},  // too late for a double click
      {1, WM_LBUTTONDBLCLK},
  };
  std::vector<std::pair<WPARAM, LPARAM>> expected;
  for (const auto& c : clicks) {
    clock.advance(c.after);
    ASSERT_TRUE(qm_testing::ui::click_tray_icon(window_, 0));
    // In this form wParam is the icon's id, here 0, and lParam the mouse message. Each click adds
    // two callbacks, so five clicks give ten.
    expected.emplace_back(0, c.first);
    expected.emplace_back(0, WM_LBUTTONUP);
  }
  ASSERT_TRUE(wait_for_callbacks(window_, expected.size()));
  EXPECT_EQ(callbacks(window_), expected);
  // The pointer is on the icon, where a menu opened from the callback would go.
  POINT cursor{};
  GetCursorPos(&cursor);
  const auto icons = win::ui::notification_icons();
  EXPECT_EQ(cursor.x, icons[0].position.x);
  EXPECT_EQ(cursor.y, icons[0].position.y);
  // GetMessagePos packs x into the low word and y into the high word, so the cursor is packed the
  // same way before comparing.
  EXPECT_EQ(GetMessagePos(), static_cast<DWORD>(MAKELONG(static_cast<WORD>(cursor.x), static_cast<WORD>(cursor.y))));
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
}

TEST_F(NotificationArea, CallbackFormsOfTheVersions) {
  struct row {
    UINT version;
    std::vector<LPARAM> right_click;  // the messages of a right click, in lParam's low word
    // In this form lParam's high word carries the icon's id and wParam the position. In the older
    // form wParam is the id and lParam the bare message.
    bool version_4_form;
  };
  const row rows[] = {
      {0, {WM_RBUTTONDOWN, WM_RBUTTONUP}, false},
      {NOTIFYICON_VERSION, {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU}, false},
      {NOTIFYICON_VERSION_4, {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU}, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.version);
    // The rows share one window, so callbacks left from the previous row would be counted in this
    // one.
    ui_test::clear_log();
    NOTIFYICONDATAW data = icon_data(window_, 9);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    // The version is set on an icon that already exists, so the add comes first and the click only
    // after both.
    data.uVersion = r.version;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_SETVERSION, &data));
    ASSERT_TRUE(qm_testing::ui::right_click_tray_icon(window_, 9));
    ASSERT_TRUE(wait_for_callbacks(window_, r.right_click.size()));
    const auto got = callbacks(window_);
    // The sizes must match before the loop indexes both lists with the same i; this also catches a
    // callback too many.
    ASSERT_EQ(got.size(), r.right_click.size());
    // Each row deletes its icon at the end, so the first entry is the one just added.
    const POINT at = win::ui::notification_icons()[0].position;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (r.version_4_form) {
        EXPECT_EQ(LOWORD(got[i].second), r.right_click[i]);
        EXPECT_EQ(HIWORD(got[i].second), 9);
        EXPECT_EQ(got[i].first, MAKEWPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y)));
      } else {
        EXPECT_EQ(got[i], (std::pair<WPARAM, LPARAM>{9, r.right_click[i]}));
      }
    }
    // Without this the next row's add of id 9 would be refused as a duplicate.
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  }
}

TEST_F(NotificationArea, BalloonsEndWithAClickATimeOutOrTheIconsEnd) {
  win::manual_tick_clock clock(5000);
  NOTIFYICONDATAW data = icon_data(window_, 0);
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  // Puts a balloon on icon 0 through a structure of its own, so data stays as it was for the
  // delete in the last step. An empty text takes the balloon down instead of showing one.
  auto balloon = [&](UINT timeout, const wchar_t* text) {
    NOTIFYICONDATAW info = icon_data(window_, 0, NIF_INFO);
    info.uTimeout = timeout;
    info.dwInfoFlags = NIIF_INFO;
    wcscpy(info.szInfoTitle, L"Quillmere");
    wcscpy(info.szInfo, text);
    return Shell_NotifyIconW(NIM_MODIFY, &info);
  };
  struct step {
    const char* what;
    // An ASSERT that fails inside this function leaves only the function, not the test; the loop
    // then goes on to check the callbacks.
    std::function<void()> act;
    std::vector<LPARAM> answers;  // the callbacks the step adds
  };
  // The steps share one clock, starting at 5000. The second balloon is shown at 5000 and, held to
  // ten seconds, is still there at 14999 and ends at 15000. The long one starts at 15000, its
  // 60000 held to 30000, so it stays at 44999 and ends at 45000.
  const step steps[] = {
      {"shown", [&] { ASSERT_TRUE(balloon(3000, L"Sync finished")); }, {NIN_BALLOONSHOW}},
      {"clicked", [&] { ASSERT_TRUE(qm_testing::ui::click_tray_balloon(window_, 0)); }, {NIN_BALLOONUSERCLICK}},
      {"shown again", [&] { ASSERT_TRUE(balloon(3000, L"Sync paused")); }, {NIN_BALLOONSHOW}},
      // A time-out below ten seconds is held at ten.
      {"not yet", [&] { clock.advance(9999); EXPECT_EQ(win::ui::expire_balloons(), 0); }, {}},
      {"timed out", [&] { clock.advance(1); EXPECT_EQ(win::ui::expire_balloons(), 1); }, {NIN_BALLOONTIMEOUT}},
      {"long one", [&] { ASSERT_TRUE(balloon(60000, L"Long")); }, {NIN_BALLOONSHOW}},
      {"held at thirty", [&] { clock.advance(29999); EXPECT_EQ(win::ui::expire_balloons(), 0); }, {}},
      {"thirty", [&] { clock.advance(1); EXPECT_EQ(win::ui::expire_balloons(), 1); }, {NIN_BALLOONTIMEOUT}},
      {"hidden by an empty text", [&] {
         // Taking the text away is answered with NIN_BALLOONHIDE, not with the time-out's or the
         // click's message.
         ASSERT_TRUE(balloon(10000, L"Again"));
         ASSERT_TRUE(balloon(10000, L""));
       }, {NIN_BALLOONSHOW, NIN_BALLOONHIDE}},
      {"hidden with its icon", [&] {
         ASSERT_TRUE(balloon(10000, L"Last"));
         // Deleting the icon also ends its balloon, and the window still gets the hide message.
         // This is the test's only delete, so the step has to stay last.
         ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
       }, {NIN_BALLOONSHOW, NIN_BALLOONHIDE}},
  };
  // This grows with each step and is compared with the whole log. A step without answers doesn't
  // wait, as the count is already reached, but a callback logged by then would make the lists
  // differ.
  std::vector<std::pair<WPARAM, LPARAM>> expected;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    for (LPARAM a : s.answers) expected.emplace_back(0, a);
    ASSERT_TRUE(wait_for_callbacks(window_, expected.size()));
    EXPECT_EQ(callbacks(window_), expected);
  }
  EXPECT_FALSE(win::ui::click_balloon(window_, 0));
}

TEST_F(NotificationArea, AfterTheTaskbarRestartsIconsMustBeAddedAgain) {
  // Registering the same string gives the same message number to all who ask, so the test can look
  // for the taskbar's message in the log. Zero would mean failure.
  const UINT created = RegisterWindowMessageW(L"TaskbarCreated");
  ASSERT_NE(created, 0u);
  NOTIFYICONDATAW data = icon_data(window_, 0, NIF_MESSAGE | NIF_TIP);
  wcscpy(data.szTip, L"Quillmere");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  // Shows that the change works before the restart, so the refusal after it comes from the lost
  // icon and not from the structure.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
  win::ui::restart_taskbar();
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));
  // The message reaches the window on its own thread, so the log may not hold it yet when
  // restart_taskbar returns.
  ASSERT_TRUE(qm_testing::ui::wait_until([&] { return !ui_test::messages({created}).empty(); }));
  EXPECT_EQ(ui_test::messages({created}).front().hwnd, window_);
  // The same window and id are accepted again, which would be refused if the old icon were still
  // listed.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
}

TEST_F(NotificationArea, AnIconOfADestroyedWindowIsDropped) {
  // A second window is used so that the fixture's own stays alive for TearDown.
  HWND other = reinterpret_cast<HWND>(thread_.run([] { return reinterpret_cast<LRESULT>(ui_test::top(L"gone", WS_POPUP)); }));
  NOTIFYICONDATAW data = icon_data(other, 4);
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  EXPECT_EQ(win::ui::notification_icons().size(), 1u);
  thread_.run([other] { return static_cast<LRESULT>(DestroyWindow(other)); });
  // No NIM_DELETE was sent: the end of the window alone must take the icon off the list.
  EXPECT_TRUE(win::ui::notification_icons().empty());
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));
}

}  // namespace

namespace {

// A small icon of one opaque colour, drawn from its own alpha.
HICON solid_icon(std::uint32_t rgb) {
  const int side = GetSystemMetrics(SM_CXSMICON);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = side;
  // A negative height makes the rows run from the top down.
  info.bmiHeader.biHeight = -side;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP colour = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // The top byte is the alpha, set to fully opaque: 0x00FF0000 becomes 0xFFFF0000. Rows of 32-bit
  // pixels need no padding, so side * side values fill the bitmap exactly.
  std::fill_n(static_cast<std::uint32_t*>(bits), side * side, 0xFF000000u | rgb);
  HDC dc = CreateCompatibleDC(nullptr);
  // A fresh memory DC holds a monochrome bitmap, so a bitmap compatible with it has one bit per
  // pixel, as a mask needs.
  HBITMAP mask = CreateCompatibleBitmap(dc, side, side);
  ICONINFO made{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&made);
  // CreateIconIndirect copies both bitmaps, so they can be deleted at once. The icon itself
  // belongs to the caller, who must destroy it.
  DeleteObject(mask);
  DeleteObject(colour);
  DeleteDC(dc);
  return icon;
}

// Counts the pixels in the rectangle that satisfy the predicate. Right and bottom are exclusive,
// and the rectangle is clipped to the picture so that the index stays inside pixels; an empty one
// gives 0.
int count_in(const win::ui::rendering& picture, const RECT& r, const std::function<bool(std::uint32_t)>& wanted) {
  int n = 0;
  for (LONG y = std::max<LONG>(r.top, 0); y < std::min<LONG>(r.bottom, picture.height); ++y)
    for (LONG x = std::max<LONG>(r.left, 0); x < std::min<LONG>(r.right, picture.width); ++x)
      if (wanted(picture.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + static_cast<std::size_t>(x)]))
        ++n;
  return n;
}

}  // namespace

TEST_F(NotificationArea, ThePictureShowsTheIconsAndTheBalloonShown) {
  HICON red = solid_icon(0x00FF0000);
  ASSERT_NE(red, nullptr);
  NOTIFYICONDATAW data = icon_data(window_, 0, NIF_MESSAGE | NIF_ICON | NIF_TIP);
  data.hIcon = red;
  wcscpy(data.szTip, L"Quillmere");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  const int side = GetSystemMetrics(SM_CXSMICON);
  // The whole value is compared, so the picture must hold the colour with a zero top byte, unlike
  // the opaque source of the icon.
  auto is_red = [](std::uint32_t p) { return p == 0x00FF0000u; };
  const std::uint32_t background = GetSysColor(COLOR_INFOBK) & 0x00FFFFFF;
  // Swaps the outer two colour bytes and keeps the middle one: 0x00112233 becomes 0x00332211.
  const auto bgr = [](std::uint32_t c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); };
  // The colour as the picture holds it (0x00RRGGBB) from the COLORREF (0x00BBGGRR).
  const std::uint32_t info_back = bgr(background);

  // Without a balloon: the strip alone, the icon in its place.
  win::ui::rendering strip;
  win::ui::notification_area_places places;
  ASSERT_TRUE(win::ui::render_notification_area(strip, &places));
  ASSERT_EQ(places.icons.size(), 1u);
  EXPECT_FALSE(places.balloon);
  EXPECT_EQ(count_in(strip, places.icons[0], is_red), side * side);
  // The same count over the whole picture as inside the icon's place means that no red lies
  // outside it.
  EXPECT_EQ(count_in(strip, {0, 0, strip.width, strip.height}, is_red), side * side) << "the icon is drawn once";
  EXPECT_LT(strip.height, 3 * side);

  // A balloon with a title, a text that wraps and the information icon, above its icon.
  const struct {
    const wchar_t* text;
  } texts[] = {{L"Sync finished."}, {L"All the files of your tasks are up to date and nothing waits for you: Quillmere "
                                     L"keeps them in step while you work."}};
  int short_height = 0;
  for (const auto& t : texts) {
    SCOPED_TRACE(win::wide_to_utf8(t.text));
    // Only the balloon is announced from here on, so the icon and tip still in the structure are
    // not applied again.
    data.uFlags = NIF_INFO;
    wcscpy(data.szInfoTitle, L"Quillmere");
    wcscpy(data.szInfo, t.text);
    data.dwInfoFlags = NIIF_INFO;
    data.uTimeout = 30000;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    win::ui::rendering shown;
    // The places are filled anew with each picture, so the rectangles below belong to this one and
    // not to the strip drawn before.
    ASSERT_TRUE(win::ui::render_notification_area(shown, &places));
    ASSERT_TRUE(places.balloon);
    // The picture must grow by more than the text's height, since the title and the frame need
    // room too.
    EXPECT_GT(shown.height, strip.height + (places.balloon_text.bottom - places.balloon_text.top));
    EXPECT_EQ(count_in(shown, places.icons[0], is_red), side * side);
    // The balloon lies above the strip and its icon; its text is drawn inside it.
    EXPECT_LE(places.balloon_frame.bottom, places.icons[0].top);
    EXPECT_GE(places.balloon_text.top, places.balloon_frame.top);
    EXPECT_LE(places.balloon_text.bottom, places.balloon_frame.bottom);
    const int text_area = (places.balloon_text.right - places.balloon_text.left) * (places.balloon_text.bottom - places.balloon_text.top);
    const int ink = count_in(shown, places.balloon_text, [&](std::uint32_t p) { return p != info_back; });
    // The bounds are loose, between 2% and 50% of the text's rectangle, so that they hold for
    // different fonts and still catch missing text or a wrong background.
    EXPECT_GT(ink, text_area / 50) << "the text leaves ink";
    EXPECT_LT(ink, text_area / 2) << "on the balloon's background";
    EXPECT_GT(count_in(shown, places.balloon_frame, [&](std::uint32_t p) { return p == info_back; }),
              (places.balloon_frame.right - places.balloon_frame.left) * (places.balloon_frame.bottom - places.balloon_frame.top) / 2);
    // The information icon before the title.
    EXPECT_EQ(places.balloon_icon.right - places.balloon_icon.left, side);
    EXPECT_GT(count_in(shown, places.balloon_icon, [&](std::uint32_t p) { return p != info_back; }), side * side / 4);
    // Zero means that no height has been noted yet: the first, short text sets it and the long one
    // must exceed it. The order of the texts therefore matters.
    if (!short_height)
      short_height = places.balloon_text.bottom - places.balloon_text.top;
    else
      EXPECT_GT(places.balloon_text.bottom - places.balloon_text.top, short_height) << "the long text wraps";
  }

  // The balloon taken away: the strip alone again.
  data.szInfo[0] = 0;
  // The flags are still NIF_INFO from the loop, so the emptied text removes the balloon although
  // the title is still filled in.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
  win::ui::rendering after;
  ASSERT_TRUE(win::ui::render_notification_area(after, &places));
  EXPECT_FALSE(places.balloon);
  EXPECT_EQ(after.height, strip.height);
  // Equal pixels show that the balloon leaves no trace and that the strip is drawn the same way
  // each time.
  EXPECT_EQ(after.pixels, strip.pixels);
  // The icon leaves the area before its handle is destroyed, so the area doesn't keep a dead
  // handle.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  DestroyIcon(red);
}
