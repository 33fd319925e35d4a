// The toolbar and the tooltip driven as a user would: callback images asked at each paint, the
// custom-draw stages by the parent's answers, drop-down buttons, enabling and hiding; tips shown
// after the initial delay on the manual clock with texts asked of the owner, cut to szText.
#include <gtest/gtest.h>

#include "platform/tests/ui_notify_support.h"
#include "platform/ui/gdi/gdi_internal.h"
#include "testing/ui/driver.h"

namespace {

namespace driver = qm_testing::ui;
using ui_test::notify_recorder;

using ToolbarTooltipTest = ui_test::control_test;

// The tests pass these to TB_GETRECT and expect them back as the item of a notification or the low
// word of WM_COMMAND.
constexpr int ID_UPLOAD = 101, ID_SYNC = 102, ID_MORE = 103, ID_DELETE = 104;

// A toolbar of four buttons and a separator, laid out as Upload, Sync, More, separator, Delete, so
// the indices are 0 to 4. It owns the window and the image list. Upload is the one button whose
// image is asked of the parent.
struct toolbar_fixture {
  HWND toolbar = nullptr;
  HIMAGELIST images = nullptr;
  explicit toolbar_fixture(HWND parent) {
    // The styles and extended style as a program sets them.
    toolbar = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, 0x56011800, 0, 0, 400, 30, parent,
                              reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(40)), nullptr, nullptr);
    SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    // These bits are added to the finished window, so the toolbar has to take a style change after
    // creation. ToolbarStylesButtonsAndCommands reads the sum back as 0x56011848.
    SetWindowLongPtrW(toolbar, GWL_STYLE, GetWindowLongPtrW(toolbar, GWL_STYLE) | 0x48);
    const LRESULT current = SendMessageW(toolbar, TB_GETEXTENDEDSTYLE, 0, 0);
    SendMessageW(toolbar, TB_SETEXTENDEDSTYLE, 0, current | 0x81);
    images = ImageList_Create(20, 21, ILC_COLOR32, 0, 5);
    // A strip 60 pixels wide is cut into three images of 20, which gives the indices 0 to 2 used
    // in the rows below.
    HBITMAP strip = win::ui::detail::create_bitmap(60, 21, std::vector<std::uint32_t>(60 * 21, 0xFF336699u));
    ImageList_Add(images, strip, nullptr);
    DeleteObject(strip);
    // Each of the three messages returns the list it replaces, and 0 shows that there was none
    // before.
    EXPECT_EQ(SendMessageW(toolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images)), 0);
    EXPECT_EQ(SendMessageW(toolbar, TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(images)), 0);
    EXPECT_EQ(SendMessageW(toolbar, TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(images)), 0);
    TBBUTTON buttons[5] = {};
    const struct {
      int image, command;
      BYTE style;
      const wchar_t* text;
    } rows[] = {{I_IMAGECALLBACK, ID_UPLOAD, BTNS_BUTTON, L"Upload"},
                {0, ID_SYNC, BTNS_DROPDOWN, L"Sync"},
                {1, ID_MORE, BTNS_WHOLEDROPDOWN, L"More"},
                {0, 0, BTNS_SEP, nullptr},
                {2, ID_DELETE, BTNS_BUTTON, L"Delete"}};
    for (int i = 0; i < 5; ++i) {
      buttons[i].iBitmap = rows[i].image;
      buttons[i].idCommand = rows[i].command;
      buttons[i].fsState = TBSTATE_ENABLED;
      buttons[i].fsStyle = rows[i].style;
      // Gives each entry its own value, 70 plus its index. Sync at index 1 gets 71, which the
      // button info test reads back as lParam.
      buttons[i].dwData = static_cast<DWORD_PTR>(70 + i);
      // The separator has no text and gets -1, the value for no string.
      buttons[i].iString = rows[i].text ? reinterpret_cast<INT_PTR>(rows[i].text) : -1;
    }
    EXPECT_TRUE(SendMessageW(toolbar, TB_ADDBUTTONSW, 5, reinterpret_cast<LPARAM>(buttons)));
  }
  // The window goes first, because it still refers to the image list until it is destroyed.
  ~toolbar_fixture() {
    DestroyWindow(toolbar);
    ImageList_Destroy(images);
  }
  // UpdateWindow sends WM_PAINT directly instead of leaving it in the queue, so the notifications
  // of this paint have been recorded when the call returns.
  void repaint() {
    InvalidateRect(toolbar, nullptr, TRUE);
    UpdateWindow(toolbar);
  }
  // Looks the button up by its command, not its index, and gives the rectangle in the toolbar's
  // client coordinates.
  RECT rect(int command) {
    RECT r{};
    SendMessageW(toolbar, TB_GETRECT, static_cast<WPARAM>(command), reinterpret_cast<LPARAM>(&r));
    return r;
  }
};

TEST_F(ToolbarTooltipTest, ToolbarStylesButtonsAndCommands) {
  toolbar_fixture f(top);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(f.toolbar, GWL_STYLE)), 0x56011848u);
  EXPECT_EQ(SendMessageW(f.toolbar, TB_GETEXTENDEDSTYLE, 0, 0), 0x81);
  EXPECT_EQ(SendMessageW(f.toolbar, TB_BUTTONCOUNT, 0, 0), 5);
  // The rows run in order on one toolbar, so a row that changes a button stands before the row
  // that reads the change: Delete is disabled and then found disabled, Sync is hidden and then
  // found hidden. An unknown command gives -1 where an index is asked and FALSE elsewhere, and
  // indices outside the buttons are refused.
  const struct {
    const char* what;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT expected;
  } cases[] = {
      {"the index of a command", TB_COMMANDTOINDEX, ID_MORE, 0, 2},
      {"the index of an unknown command", TB_COMMANDTOINDEX, 999, 0, -1},
      {"disabling a button", TB_ENABLEBUTTON, ID_DELETE, FALSE, TRUE},
      {"the disabled button", TB_ISBUTTONENABLED, ID_DELETE, 0, FALSE},
      {"enabling an unknown command", TB_ENABLEBUTTON, 999, TRUE, FALSE},
      {"hiding a button", TB_HIDEBUTTON, ID_SYNC, TRUE, TRUE},
      {"the hidden button", TB_ISBUTTONHIDDEN, ID_SYNC, 0, TRUE},
      {"the rectangle of a negative index", TB_GETITEMRECT, static_cast<WPARAM>(-1), 0, FALSE},
      {"getting a huge index", TB_GETBUTTON, 0x7FFFFFFF, 0, FALSE},
  };
  for (const auto& c : cases) EXPECT_EQ(SendMessageW(f.toolbar, c.message, c.wParam, c.lParam), c.expected) << c.what;
  // A hidden button takes no room: the next one moves to where it was.
  const RECT upload = f.rect(ID_UPLOAD), more = f.rect(ID_MORE);
  // Sync stands between the two and was hidden by the cases above, so More now starts at Upload's
  // right edge.
  EXPECT_EQ(more.left, upload.right);
  SendMessageW(f.toolbar, TB_SETBUTTONSIZE, 0, MAKELPARAM(60, 34));
  // The height is taken exactly, but the width is a lower limit, since a label may need more than
  // 60 pixels.
  EXPECT_EQ(f.rect(ID_UPLOAD).bottom - f.rect(ID_UPLOAD).top, 34);
  EXPECT_GE(f.rect(ID_UPLOAD).right - f.rect(ID_UPLOAD).left, 60);
}

// TB_BUTTONSTRUCTSIZE gives the distance between the caller's entries.
TEST_F(ToolbarTooltipTest, ButtonEntriesAreReadAtTheGivenStructSize) {
  HWND toolbar = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 300, 30, top, nullptr,
                                 nullptr, nullptr);
  // The button has to be the first member, so that the address of an entry is also the address of
  // its TBBUTTON.
  struct padded {
    TBBUTTON button;
    unsigned char extra[8];
  };
  padded entries[2] = {};
  for (int i = 0; i < 2; ++i) {
    entries[i].button.idCommand = 300 + i;
    entries[i].button.fsState = TBSTATE_ENABLED;
    entries[i].button.iString = -1;
    // Stepping by sizeof(TBBUTTON) would land the second read on these bytes, which would then be
    // taken for iBitmap and idCommand, and command 301 would not be found. The filler makes a
    // wrong step visible where zeros might not.
    std::fill(std::begin(entries[i].extra), std::end(entries[i].extra), static_cast<unsigned char>(0xEE));
  }
  SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(padded), 0);
  ASSERT_TRUE(SendMessageW(toolbar, TB_ADDBUTTONSW, 2, reinterpret_cast<LPARAM>(entries)));
  EXPECT_EQ(SendMessageW(toolbar, TB_COMMANDTOINDEX, 300, 0), 0);
  EXPECT_EQ(SendMessageW(toolbar, TB_COMMANDTOINDEX, 301, 0), 1);
  // A size of 0 gives no distance to step by, so the next add is refused and the count stays at 2.
  SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, 0, 0);
  EXPECT_FALSE(SendMessageW(toolbar, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(entries)));
  EXPECT_EQ(SendMessageW(toolbar, TB_BUTTONCOUNT, 0, 0), 2);
  DestroyWindow(toolbar);
}

TEST_F(ToolbarTooltipTest, CustomDrawStagesFollowTheParentsAnswers) {
  toolbar_fixture f(top);
  // Handles what the creation left in the queue, so that a paint still due is not counted in the
  // first case.
  ui_test::pump();
  const std::size_t buttons = 4;  // the separator is not an item
  // `prepaint` answers the stage of the whole toolbar and `item` the stage of each button; the
  // three counts are what one repaint must then produce. The image is asked only when the button
  // is really drawn, so skipping the default drawing brings the requests down to 0.
  const struct {
    const char* what;
    LRESULT prepaint, item;
    std::size_t item_prepaints, item_postpaints, image_requests;
  } cases[] = {
      {"0 stops the item notifications", CDRF_DODEFAULT, 0, 0, 0, 1},
      {"0x20 asks for them", CDRF_NOTIFYITEMDRAW, CDRF_DODEFAULT, buttons, 0, 1},
      {"0x10 on an item brings its post-paint", CDRF_NOTIFYITEMDRAW, CDRF_NOTIFYPOSTPAINT, buttons, buttons, 1},
      {"no background and skip default draw nothing", CDRF_NOTIFYITEMDRAW, TBCDRF_NOBACKGROUND | CDRF_SKIPDEFAULT, buttons,
       0, 0},
  };
  for (const auto& c : cases) {
    // A recorder for each case starts the counts from zero.
    notify_recorder recorder;
    recorder.answer = [&](const NMHDR& h, LPARAM lParam) -> LRESULT {
      if (h.code == TBN_GETDISPINFOW) {
        // Upload has I_IMAGECALLBACK and gets image 1 here. The request is answered apart from the
        // draw stages, so the answers under test do not affect it.
        reinterpret_cast<NMTBDISPINFOW*>(lParam)->iImage = 1;
        return 0;
      }
      if (h.code != NM_CUSTOMDRAW) return 0;
      const DWORD stage = reinterpret_cast<const NMCUSTOMDRAW*>(lParam)->dwDrawStage;
      // The stages after painting get 0, as their answer is not under test.
      return stage == CDDS_PREPAINT ? c.prepaint : stage == CDDS_ITEMPREPAINT ? c.item : 0;
    };
    f.repaint();
    std::size_t prepaints = 0, item_prepaints = 0, item_postpaints = 0;
    for (const auto& n : recorder.of(NM_CUSTOMDRAW)) {
      // A comparison adds 1 when it holds and 0 otherwise, so one pass sorts the notifications
      // into the three counts.
      prepaints += n.stage == CDDS_PREPAINT;
      item_prepaints += n.stage == CDDS_ITEMPREPAINT;
      item_postpaints += n.stage == CDDS_ITEMPOSTPAINT;
    }
    // The stage of the whole toolbar comes once for each paint, whatever the parent answers to it.
    EXPECT_EQ(prepaints, 1u) << c.what;
    EXPECT_EQ(item_prepaints, c.item_prepaints) << c.what;
    EXPECT_EQ(item_postpaints, c.item_postpaints) << c.what;
    const auto asked = recorder.of(TBN_GETDISPINFOW);
    EXPECT_EQ(asked.size(), c.image_requests) << c.what;
    for (const auto& n : asked) EXPECT_EQ(n.item, ID_UPLOAD) << c.what;
    if (c.item_prepaints) {
      // Entry 0 is the prepaint stage of the whole toolbar, so entry 1 is the first item, Upload.
      // The check is skipped when no items are expected, since entry 1 need not exist then.
      EXPECT_EQ(recorder.of(NM_CUSTOMDRAW)[1].drawn_item, static_cast<DWORD_PTR>(ID_UPLOAD)) << c.what;
    }
  }
}

TEST_F(ToolbarTooltipTest, ACallbackImageIsAskedAtEachPaint) {
  toolbar_fixture f(top);
  ui_test::pump();
  notify_recorder recorder;
  // One recorder serves all three paints, so its total has to grow by exactly one each time. An
  // image remembered from the first paint would leave it at 1.
  for (int paint = 1; paint <= 3; ++paint) {
    f.repaint();
    EXPECT_EQ(recorder.of(TBN_GETDISPINFOW).size(), static_cast<std::size_t>(paint));
  }
}

TEST_F(ToolbarTooltipTest, DropDownsAndClicks) {
  toolbar_fixture f(top);
  ui_test::pump();
  const RECT sync = f.rect(ID_SYNC), more = f.rect(ID_MORE), upload = f.rect(ID_UPLOAD);
  // The buttons stand in one row, so the middle of Sync serves as the height for clicks on the
  // others too.
  const int middle = (sync.top + sync.bottom) / 2;
  // Three pixels in from Sync's right edge is its arrow and five from its left edge is its body.
  // Each click must bring either the drop-down notification or the command, never both.
  const struct {
    const char* what;
    POINT at;
    int dropped;   // the command of TBN_DROPDOWN, 0 for none
    int command;   // the command of WM_COMMAND, 0 for none
  } cases[] = {
      {"the arrow of a BTNS_DROPDOWN button", {sync.right - 3, middle}, ID_SYNC, 0},
      {"the body of a BTNS_DROPDOWN button", {sync.left + 5, middle}, 0, ID_SYNC},
      {"anywhere on a BTNS_WHOLEDROPDOWN button", {more.left + 5, middle}, ID_MORE, 0},
      {"a plain button", {(upload.left + upload.right) / 2, middle}, 0, ID_UPLOAD},
  };
  for (const auto& c : cases) {
    notify_recorder recorder;
    // The message log is shared by the cases, so it is emptied before each click; otherwise the
    // command of an earlier row would be counted again.
    ui_test::clear_log();
    driver::click_at(f.toolbar, c.at);
    ui_test::pump();
    const auto dropped = recorder.of(TBN_DROPDOWN);
    EXPECT_EQ(dropped.size(), c.dropped ? 1u : 0u) << c.what;
    // The size check above does not stop the test, so the emptiness is tested again before the
    // first entry is read.
    if (c.dropped && !dropped.empty()) { EXPECT_EQ(dropped[0].item, c.dropped) << c.what; }
    std::vector<int> commands;
    // The log may hold WM_COMMAND for other windows; only those that reached the toolbar's parent
    // count. Comparing the whole list also catches a command sent twice.
    for (const auto& m : ui_test::messages({WM_COMMAND}))
      if (m.hwnd == top) commands.push_back(LOWORD(m.wParam));
    EXPECT_EQ(commands, c.command ? std::vector<int>{c.command} : std::vector<int>{}) << c.what;
  }
  // A disabled button takes no click.
  SendMessageW(f.toolbar, TB_ENABLEBUTTON, ID_UPLOAD, FALSE);
  // Drops what disabling the button may have logged, so that only the click is judged.
  ui_test::clear_log();
  driver::click_at(f.toolbar, POINT{(upload.left + upload.right) / 2, middle});
  ui_test::pump();
  EXPECT_TRUE(ui_test::messages({WM_COMMAND}).empty());
}

// A subclass of the toolbar that takes a 2-pixel strip off the top of its client area.
WNDPROC g_toolbar_proc = nullptr;
// The toolbar's own procedure runs first, and the strip is then taken off the client area it
// worked out. Both forms of WM_NCCALCSIZE have the rectangle at the start of lParam, so one cast
// serves for both. g_toolbar_proc must hold the replaced procedure before a message gets here.
LRESULT strip_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = CallWindowProcW(g_toolbar_proc, hwnd, message, wParam, lParam);
  if (message == WM_NCCALCSIZE && lParam) reinterpret_cast<RECT*>(lParam)->top += 2;
  return result;
}

TEST_F(ToolbarTooltipTest, AStripTakenInNcCalcSizeMovesTheButtonsDown) {
  toolbar_fixture f(top);
  ui_test::pump();
  // Compares positions on the screen, because the strip moves the origin of the client area: in
  // client coordinates the button stays where it was and the shift could not be seen. The
  // rectangle is mapped as two points.
  auto on_screen = [&](int command) {
    RECT r = f.rect(command);
    MapWindowPoints(f.toolbar, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
  };
  RECT client_before{};
  GetClientRect(f.toolbar, &client_before);
  const RECT before = on_screen(ID_UPLOAD);
  g_toolbar_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(f.toolbar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&strip_proc)));
  // Neither the place nor the size changes; SWP_FRAMECHANGED alone makes the window calculate its
  // frame again, which sends the WM_NCCALCSIZE that strip_proc alters.
  SetWindowPos(f.toolbar, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  const RECT after = on_screen(ID_UPLOAD);
  EXPECT_EQ(after.top, before.top + 2);
  EXPECT_EQ(after.left, before.left);
  RECT client_after{};
  GetClientRect(f.toolbar, &client_after);
  // A client rectangle starts at 0, so its bottom is the height, and the strip takes 2 pixels from
  // it.
  EXPECT_EQ(client_after.bottom, client_before.bottom - 2);
  // A click on the moved button's centre reaches it.
  ui_test::clear_log();
  POINT centre{(after.left + after.right) / 2, (after.top + after.bottom) / 2};
  // The centre was measured on the screen and click_at is given client coordinates, so it is
  // converted with the new origin.
  ScreenToClient(f.toolbar, &centre);
  driver::click_at(f.toolbar, centre);
  ui_test::pump();
  const auto commands = ui_test::messages({WM_COMMAND});
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(LOWORD(commands[0].wParam), ID_UPLOAD);
  // Puts the toolbar's own procedure back before the fixture destroys the window.
  SetWindowLongPtrW(f.toolbar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_toolbar_proc));
}

// A push button and a tooltip window that has it as its first tool, with the text asked of the
// parent. The destructor destroys only the tip, so a test that makes several fixtures on one
// parent has to destroy the buttons itself.
struct tip_fixture {
  HWND tip = nullptr;
  HWND tool = nullptr;
  WNDPROC original = nullptr;
  explicit tip_fixture(HWND parent, DWORD style = TTS_ALWAYSTIP) {
    tool = ui_test::control(parent, L"Button", BS_PUSHBUTTON, 7, 20, 20, 100, 30);
    // Read before the tool is added, since TTF_SUBCLASS makes the tip replace the button's
    // procedure. The removal test compares against this value.
    original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(tool, GWLP_WNDPROC));
    tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | style, 0, 0, 0, 0, parent, nullptr, nullptr,
                          nullptr);
    TTTOOLINFOW info{};
    info.cbSize = sizeof info;
    // TTF_IDISHWND says that uId is a window handle, so the whole button is the tool and no
    // rectangle is needed. The notifications go to hwnd, the parent.
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = parent;
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    // This marker in place of a text makes the tip send TTN_GETDISPINFOW when it needs one.
    info.lpszText = LPSTR_TEXTCALLBACKW;
    EXPECT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info)));
  }
  ~tip_fixture() { DestroyWindow(tip); }
};

TEST_F(ToolbarTooltipTest, HoveringForTheInitialDelayAsksTheOwnerAndShowsTheText) {
  win::manual_tick_clock clock(10000);
  tip_fixture f(top);
  ui_test::pump();
  // Static, so that the lambda below can use it without a capture and the pointer it hands out
  // stays good after the answer returns.
  static const std::wstring owner_text = L"Upload the chosen files to the cloud folder now";
  // The owner may fill szText, point lpszText at its own string or do neither. szText holds 80
  // characters, so when all are filled without a terminator the tip keeps 79 and an end.
  const struct {
    const char* what;
    std::function<void(NMTTDISPINFOW&)> answer;
    std::wstring shown;
  } cases[] = {
      {"a text in szText", [](NMTTDISPINFOW& i) { wcscpy(i.szText, L"Upload"); }, L"Upload"},
      {"an empty answer", [](NMTTDISPINFOW&) {}, L""},
      {"a text of the owner's", [](NMTTDISPINFOW& i) { i.lpszText = const_cast<LPWSTR>(owner_text.c_str()); }, owner_text},
      {"80 characters without a terminator",
       [](NMTTDISPINFOW& i) { std::fill(std::begin(i.szText), std::end(i.szText), L'w'); }, std::wstring(79, L'w')},
  };
  for (const auto& c : cases) {
    notify_recorder recorder;
    recorder.answer = [&](const NMHDR& h, LPARAM lParam) -> LRESULT {
      if (h.code == TTN_GETDISPINFOW) c.answer(*reinterpret_cast<NMTTDISPINFOW*>(lParam));
      return 0;
    };
    driver::move_to(f.tool, POINT{10, 10});
    ui_test::pump();
    // The two steps of 499 and 1 add up to the 500 of the initial delay, so the checks stand on
    // both sides of its edge.
    clock.advance(499);
    ui_test::pump();
    EXPECT_TRUE(recorder.of(TTN_GETDISPINFOW).empty()) << c.what << ": asked before the delay";
    EXPECT_EQ(driver::tooltip_text(f.tool), L"") << c.what;
    clock.advance(1);
    ui_test::pump();
    const auto asked = recorder.of(TTN_GETDISPINFOW);
    // Stops here when nothing was asked, because the next line reads the first entry.
    ASSERT_EQ(asked.size(), 1u) << c.what;
    EXPECT_EQ(asked[0].from, f.tip) << c.what;
    EXPECT_EQ(driver::tooltip_text(f.tool), c.shown) << c.what;
    // An empty text keeps the window hidden, although the owner was asked.
    EXPECT_EQ(IsWindowVisible(f.tip) != FALSE, !c.shown.empty()) << c.what;
    // Leaving the tool takes the tip away.
    driver::move_to(top, POINT{300, 300});
    // Besides the check, leaving puts the pointer outside the tool, so the next case begins with a
    // fresh entry and the full delay.
    ui_test::pump();
    EXPECT_EQ(driver::tooltip_text(f.tool), L"") << c.what;
    EXPECT_FALSE(IsWindowVisible(f.tip)) << c.what;
  }
}

// Without TTS_ALWAYSTIP a tip shows only while the tool's window is in the active window.
TEST_F(ToolbarTooltipTest, WithoutAlwaysTipAnInactiveWindowShowsNoTip) {
  win::manual_tick_clock clock(10000);
  // The middle row differs from each of the others in one thing, the style or the active window,
  // so it shows that a tip is held back only when both conditions are against it.
  const struct {
    const char* what;
    DWORD style;
    bool other_active;
    bool shown;
  } cases[] = {
      {"TTS_ALWAYSTIP, another window active", TTS_ALWAYSTIP, true, true},
      {"no TTS_ALWAYSTIP, another window active", 0, true, false},
      {"no TTS_ALWAYSTIP, its window active", 0, false, true},
  };
  for (const auto& c : cases) {
    tip_fixture f(top, c.style);
    notify_recorder recorder;
    recorder.answer = [](const NMHDR& h, LPARAM lParam) -> LRESULT {
      if (h.code == TTN_GETDISPINFOW) wcscpy(reinterpret_cast<NMTTDISPINFOW*>(lParam)->szText, L"Tip");
      return 0;
    };
    HWND other = ui_test::top(L"other", WS_POPUP | WS_VISIBLE);
    MoveWindow(other, 900, 700, 100, 100, FALSE);
    // Sets the active window in both directions, so the outcome does not depend on which window
    // was left active when `other` was created.
    SetActiveWindow(c.other_active ? other : top);
    ui_test::pump();
    driver::move_to(f.tool, POINT{10, 10});
    ui_test::pump();
    clock.advance(500);
    ui_test::pump();
    EXPECT_EQ(driver::tooltip_text(f.tool), c.shown ? L"Tip" : L"") << c.what;
    driver::move_to(top, POINT{300, 300});
    ui_test::pump();
    DestroyWindow(other);
    // The fixture leaves its button alone, and the next case puts a new one in the same place.
    DestroyWindow(f.tool);
  }
}

TEST_F(ToolbarTooltipTest, ToolsAreCountedEnumeratedAndRemoved) {
  win::manual_tick_clock clock(10000);
  tip_fixture f(top);
  HWND second = ui_test::control(top, L"Button", BS_PUSHBUTTON, 8, 20, 80, 100, 30);
  TTTOOLINFOW info{};
  info.cbSize = sizeof info;
  info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  info.hwnd = top;
  info.uId = reinterpret_cast<UINT_PTR>(second);
  info.lpszText = const_cast<LPWSTR>(L"Sync now");
  ASSERT_TRUE(SendMessageW(f.tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info)));
  EXPECT_EQ(SendMessageW(f.tip, TTM_GETTOOLCOUNT, 0, 0), 2);
  // The message returns the width it replaces: -1 while none is set, then the 300 given here.
  EXPECT_EQ(SendMessageW(f.tip, TTM_SETMAXTIPWIDTH, 0, 300), -1);
  EXPECT_EQ(SendMessageW(f.tip, TTM_SETMAXTIPWIDTH, 0, 200), 300);

  wchar_t buffer[80] = {};
  TTTOOLINFOW read{};
  read.cbSize = sizeof read;
  read.lpszText = buffer;
  // The index follows the order of adding, so the fixture's button is 0 and `second` is 1. A fixed
  // text is copied into the caller's buffer.
  ASSERT_TRUE(SendMessageW(f.tip, TTM_ENUMTOOLSW, 1, reinterpret_cast<LPARAM>(&read)));
  EXPECT_EQ(read.uId, reinterpret_cast<UINT_PTR>(second));
  EXPECT_EQ(std::wstring(buffer), L"Sync now");
  // Points at the buffer again before the next read, which replaces the pointer itself: a tool
  // whose text is asked has no string to copy and returns the marker.
  read.lpszText = buffer;
  ASSERT_TRUE(SendMessageW(f.tip, TTM_ENUMTOOLSW, 0, reinterpret_cast<LPARAM>(&read)));
  EXPECT_EQ(read.lpszText, LPSTR_TEXTCALLBACKW);
  EXPECT_EQ(read.uFlags, TTF_IDISHWND | TTF_SUBCLASS);
  // With two tools the valid indices are 0 and 1; the one just past them and -1 are both refused.
  EXPECT_FALSE(SendMessageW(f.tip, TTM_ENUMTOOLSW, 2, reinterpret_cast<LPARAM>(&read)));
  EXPECT_FALSE(SendMessageW(f.tip, TTM_ENUMTOOLSW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&read)));

  // A tool with a fixed text shows it without asking.
  notify_recorder recorder;
  driver::move_to(second, POINT{5, 5});
  ui_test::pump();
  clock.advance(500);
  ui_test::pump();
  EXPECT_EQ(driver::tooltip_text(second), L"Sync now");
  EXPECT_TRUE(recorder.of(TTN_GETDISPINFOW).empty());

  // A tool is found by its hwnd and uId together, so nothing else has to be filled in to remove
  // it.
  for (HWND tool : {f.tool, second}) {
    TTTOOLINFOW gone{};
    gone.cbSize = sizeof gone;
    gone.hwnd = top;
    gone.uId = reinterpret_cast<UINT_PTR>(tool);
    SendMessageW(f.tip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&gone));
  }
  EXPECT_EQ(SendMessageW(f.tip, TTM_GETTOOLCOUNT, 0, 0), 0);
  // The tip was showing over `second`, and removing the tool takes it down without the pointer
  // moving.
  EXPECT_EQ(driver::tooltip_text(second), L"");
  // The tool windows have their own procedures back, and hovering asks nothing any more.
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(f.tool, GWLP_WNDPROC)), f.original);
  driver::move_to(f.tool, POINT{5, 5});
  ui_test::pump();
  // Twice the initial delay, so a timer still running for the removed tool would have fired.
  clock.advance(1000);
  ui_test::pump();
  EXPECT_TRUE(recorder.of(TTN_GETDISPINFOW).empty());
  EXPECT_EQ(driver::tooltip_text(f.tool), L"");
}

// A button's label and width changed through TB_SETBUTTONINFOW, read back and laid out; a width
// of 0 lets it size itself again. Commands of a control placed on the toolbar reach its parent.
TEST_F(ToolbarTooltipTest, ButtonInfoSetsTextAndWidthAndChildCommandsReachTheParent) {
  toolbar_fixture f(top);
  RECT before{};
  SendMessageW(f.toolbar, TB_GETRECT, ID_SYNC, reinterpret_cast<LPARAM>(&before));
  wchar_t label[] = L"Synchronise everything";
  TBBUTTONINFOW info{};
  info.cbSize = sizeof info;
  // dwMask names what is changed. The text goes first and the width in a second call, which has to
  // leave the new label as it is.
  info.dwMask = TBIF_TEXT;
  info.pszText = label;
  EXPECT_EQ(SendMessageW(f.toolbar, TB_SETBUTTONINFOW, ID_SYNC, reinterpret_cast<LPARAM>(&info)), TRUE);
  info.dwMask = TBIF_SIZE;
  // Less than the long label needs, as the last width check of this button shows, so a width that
  // is set wins over the label.
  info.cx = 60;
  EXPECT_EQ(SendMessageW(f.toolbar, TB_SETBUTTONINFOW, ID_SYNC, reinterpret_cast<LPARAM>(&info)), TRUE);
  wchar_t text[64] = {};
  TBBUTTONINFOW read{};
  read.cbSize = sizeof read;
  read.dwMask = TBIF_TEXT | TBIF_SIZE | TBIF_COMMAND | TBIF_LPARAM;
  read.pszText = text;
  read.cchText = 64;
  // On success the message returns the button's index, which is why 1 is expected and not TRUE.
  EXPECT_EQ(SendMessageW(f.toolbar, TB_GETBUTTONINFOW, ID_SYNC, reinterpret_cast<LPARAM>(&read)), 1) << "its index";
  EXPECT_STREQ(text, L"Synchronise everything");
  EXPECT_EQ(read.cx, 60);
  EXPECT_EQ(read.idCommand, ID_SYNC);
  // The fixture stored 70 plus the index, and Sync is at index 1.
  EXPECT_EQ(read.lParam, 71u);
  RECT after{}, next{};
  SendMessageW(f.toolbar, TB_GETRECT, ID_SYNC, reinterpret_cast<LPARAM>(&after));
  SendMessageW(f.toolbar, TB_GETRECT, ID_MORE, reinterpret_cast<LPARAM>(&next));
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.right - after.left, 60);
  // The button after it is laid out again from its new right edge.
  EXPECT_EQ(next.left, after.right);
  // By index, a short structure and an unknown command.
  read.dwMask = TBIF_COMMAND | TBIF_BYINDEX;
  // With TBIF_BYINDEX the 2 is an index and not a command, so it finds More, the third button.
  EXPECT_EQ(SendMessageW(f.toolbar, TB_GETBUTTONINFOW, 2, reinterpret_cast<LPARAM>(&read)), 2);
  EXPECT_EQ(read.idCommand, ID_MORE);
  // The structure's size is checked before anything is read; it is put back below so that the
  // unknown command fails for its own reason.
  read.cbSize = 8;
  EXPECT_EQ(SendMessageW(f.toolbar, TB_GETBUTTONINFOW, ID_SYNC, reinterpret_cast<LPARAM>(&read)), -1);
  read.cbSize = sizeof read;
  read.dwMask = TBIF_COMMAND;
  EXPECT_EQ(SendMessageW(f.toolbar, TB_GETBUTTONINFOW, 999, reinterpret_cast<LPARAM>(&read)), -1);
  info.dwMask = TBIF_SIZE;
  info.cx = 0;
  SendMessageW(f.toolbar, TB_SETBUTTONINFOW, ID_SYNC, reinterpret_cast<LPARAM>(&info));
  SendMessageW(f.toolbar, TB_GETRECT, ID_SYNC, reinterpret_cast<LPARAM>(&after));
  EXPECT_GT(after.right - after.left, 60) << "sized by its long label again";

  HWND edit = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE, 300, 2, 80, 20, f.toolbar,
                              reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(77)), nullptr, nullptr);
  ui_test::clear_log();
  // Sends what an edit control sends its parent, with its number in the low word and its window in
  // lParam. The toolbar is that parent and has to pass both on unchanged.
  SendMessageW(f.toolbar, WM_COMMAND, MAKEWPARAM(77, 0), reinterpret_cast<LPARAM>(edit));
  bool forwarded = false;
  for (const auto& m : ui_test::messages({WM_COMMAND}))
    if (m.hwnd == top && LOWORD(m.wParam) == 77 && m.lParam == reinterpret_cast<LPARAM>(edit)) forwarded = true;
  EXPECT_TRUE(forwarded);
  DestroyWindow(edit);
}

// Under TBSTYLE_EX_MIXEDBUTTONS a label a button does not draw is its tip when the toolbar has
// TBSTYLE_TOOLTIPS (given after creation, as programs do); a BTNS_AUTOSIZE button keeps the width
// of what it shows, where the others are at least TB_SETBUTTONSIZE's.
TEST_F(ToolbarTooltipTest, MixedButtonsTipTheLabelsTheyDoNotShowAndAutosizeButtonsKeepTheirOwnWidth) {
  win::manual_tick_clock clock(10000);
  constexpr int ID_REFRESH = 201, ID_FILTER = 202, ID_REMOVE = 203;
  HWND bar = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, 0x56011800, 0, 0, 400, 30, top, nullptr, nullptr, nullptr);
  SendMessageW(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  // No picture is added; the layout needs only the image size of 20 by 21 that the list is created
  // with.
  HIMAGELIST images = ImageList_Create(20, 21, ILC_COLOR32, 0, 5);
  SendMessageW(bar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images));
  const struct {
    int command;
    BYTE style;
    const wchar_t* text;
  } rows[] = {{ID_REFRESH, BTNS_AUTOSIZE, L"Refresh"}, {ID_FILTER, BTNS_SHOWTEXT, L"Failed"}, {ID_REMOVE, BTNS_BUTTON, L"Remove"}};
  for (const auto& r : rows) {
    TBBUTTON b{};
    b.iBitmap = 0;
    b.idCommand = r.command;
    b.fsState = TBSTATE_ENABLED;
    b.fsStyle = r.style;
    b.iString = reinterpret_cast<INT_PTR>(r.text);
    ASSERT_TRUE(SendMessageW(bar, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&b)));
  }
  SendMessageW(bar, TB_SETPADDING, 0, MAKELPARAM(6, 0));
  SendMessageW(bar, TB_SETBUTTONSIZE, 0, MAKELPARAM(60, 30));
  // The current bits are read and kept, so only the mixed-buttons style is added.
  SendMessageW(bar, TB_SETEXTENDEDSTYLE, 0, SendMessageW(bar, TB_GETEXTENDEDSTYLE, 0, 0) | TBSTYLE_EX_MIXEDBUTTONS);
  SetWindowLongPtrW(bar, GWL_STYLE, GetWindowLongPtrW(bar, GWL_STYLE) | TBSTYLE_TOOLTIPS);
  const auto rect = [&](int command) {
    RECT r{};
    SendMessageW(bar, TB_GETRECT, static_cast<WPARAM>(command), reinterpret_cast<LPARAM>(&r));
    return r;
  };
  // The standard width of 60 does not apply to BTNS_AUTOSIZE, so 26 is all that is left: the image
  // and the padding.
  EXPECT_EQ(rect(ID_REFRESH).right - rect(ID_REFRESH).left, 20 + 6) << "its picture and the padding";
  EXPECT_GT(rect(ID_FILTER).right - rect(ID_FILTER).left, 60) << "its picture and its label";
  EXPECT_EQ(rect(ID_REMOVE).right - rect(ID_REMOVE).left, 60) << "the standard width";
  EXPECT_EQ(rect(ID_REMOVE).bottom - rect(ID_REMOVE).top, 30);
  ui_test::pump();
  // Filter draws its label and so has no tip. Refresh comes again at the end to show that a tip
  // returns after the pointer has been on other buttons.
  const struct {
    int command;
    const wchar_t* tip;
  } hovers[] = {{ID_REFRESH, L"Refresh"}, {ID_FILTER, L""}, {ID_REMOVE, L"Remove"}, {ID_REFRESH, L"Refresh"}};
  for (const auto& h : hovers) {
    const RECT r = rect(h.command);
    driver::move_to(bar, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    ui_test::pump();
    // The pointer stays inside the same window throughout, yet each button needs the initial delay
    // of 500 before its text is compared.
    clock.advance(500);
    ui_test::pump();
    EXPECT_EQ(driver::tooltip_text(bar), h.tip) << "over " << h.command;
  }
  driver::move_to(top, POINT{390, 300});
  ui_test::pump();
  EXPECT_EQ(driver::tooltip_text(bar), L"") << "the pointer left the toolbar";
  // The tips are the toolbar's own and go with it.
  HWND tips = reinterpret_cast<HWND>(SendMessageW(bar, TB_GETTOOLTIPS, 0, 0));
  ASSERT_NE(tips, nullptr);
  // Filter is not among the tools, because its label is already on the button.
  EXPECT_EQ(SendMessageW(tips, TTM_GETTOOLCOUNT, 0, 0), 2) << "Refresh and Remove";
  // The handle of the tips was read before this, since the toolbar cannot be asked for it once it
  // is gone.
  DestroyWindow(bar);
  EXPECT_FALSE(IsWindow(tips));
  ImageList_Destroy(images);
}

}  // namespace
