// Acting on windows as a person would: typing, keys, clicks and pictures played by the window's own
// process for another process's dialog (ui_peer), its children listed across the port, real boxes
// that wait for their answer with the modal dialogs' observer, and an item of an open menu chosen
// by its text; a link's text, a list's row and a toolbar's button clicked where a person clicks them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/shell_message_box.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/session/drive.h"
#include "platform/windows.h"
#include "testing/process/child_process.h"
#include "testing/ui/driver.h"
#include "ui_test_support.h"

namespace {

using namespace std::chrono_literals;

// EnumChildWindows visits grandchildren as well as direct children. The lambda captures nothing so
// that it can serve as a plain callback, and the vector's address reaches it through the LPARAM.
std::vector<HWND> children_of(HWND parent) {
  std::vector<HWND> all;
  EnumChildWindows(
      parent,
      [](HWND hwnd, LPARAM param) {
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
        // TRUE keeps the enumeration going; FALSE would end it after the first child.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

// Answers the first match in enumeration order, or nullptr when no child has the id, so callers
// check the handle before they use it.
HWND child_with_id(HWND parent, int id) {
  for (HWND hwnd : children_of(parent))
    if (GetWindowLongPtrW(hwnd, GWLP_ID) == id) return hwnd;
  return nullptr;
}

std::wstring text_of(HWND hwnd) {
  // The zeroed buffer reads as an empty string if the call fails; a text longer than 255
  // characters comes back cut, as the last place is for the terminator.
  wchar_t text[256] = {};
  GetWindowTextW(hwnd, text, 256);
  return text;
}

// Gives each test a folder of its own and puts back the process-wide settings the tests change:
// the send cap, the shown-boxes mode and the observer.
class UiDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qm-ui-drive-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ::setenv("QUILLMERE_KERNEL_OBJECTS", (folder_ + "/objects").c_str(), 1);
    previous_cap_ = win::ui::set_send_timeout(5000);
    win::reset_message_boxes();
  }
  // Runs after a failed ASSERT too. The observer of the box test captures that test's locals by
  // reference, so it must be gone before another test shows a dialog.
  void TearDown() override {
    win::ui::show_message_boxes(false);
    win::ui::set_modal_dialog_observer(nullptr);
    win::ui::set_send_timeout(previous_cap_);
    win::ui::leave_session();
    // With an error code passed in, remove_all reports a failure through it instead of throwing
    // out of the teardown.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string folder_;
  DWORD previous_cap_ = 0;
};

TEST_F(UiDrive, AnotherProcesssDialogIsTypedIntoClickedAndPicturedByItsOwnProcess) {
  qm_testing::child_process peer({QM_UI_PEER, "drive"});
  // The peer announces itself with "ready " and its dialog's handle; rfind with position 0 tests
  // for that prefix. On a timeout the optional is empty and the test stops here.
  const auto ready = peer.read_line_within(30s);
  ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << peer.status();
  std::istringstream words(*ready);
  std::string word, dialog_text;
  words >> word >> dialog_text;
  // The handle crosses the pipe as hexadecimal text, so "ready 1a" would give the handle 0x1a. A
  // window handle means the same window in both processes.
  const auto dialog = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoul(dialog_text, nullptr, 16)));

  // Its children, listed by its process: the marker, the button and the field.
  const std::vector<HWND> children = children_of(dialog);
  EXPECT_EQ(children.size(), 3u);
  HWND ok = child_with_id(dialog, IDOK);
  HWND field = child_with_id(dialog, 100);
  ASSERT_TRUE(ok && field);

  const std::wstring typed = L"Hello, World! (x=1)";
  ASSERT_TRUE(win::ui::drive_type(field, typed)) << GetLastError();
  EXPECT_EQ(text_of(field), typed);
  // Shift+Home selects what the field holds, and the next character replaces it.
  ASSERT_TRUE(win::ui::drive_key(dialog, 0x24, win::ui::drive_shift));
  // Had the selection not covered the whole field, some of the earlier text would remain beside
  // the Z and the next check would fail.
  ASSERT_TRUE(win::ui::drive_type(field, L"Z"));
  EXPECT_EQ(text_of(field), L"Z");
  // Clearing the last error first means the code read below comes from this refusal and not from
  // an earlier call.
  SetLastError(0);
  EXPECT_FALSE(win::ui::drive_type(field, L"\u00e9"));
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(text_of(field), L"Z") << "nothing is typed when a character has no key";

  const std::string picture = folder_ + "/peer.png";
  ASSERT_TRUE(win::ui::drive_picture(dialog, picture)) << GetLastError();
  // The string starts as eight zero bytes, so a missing or short file fails the comparison with
  // the PNG signature instead of comparing leftovers.
  std::string head(8, '\0');
  std::ifstream(picture, std::ios::binary).read(head.data(), 8);
  EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));

  ASSERT_TRUE(win::ui::drive_click(ok)) << GetLastError();
  // The 1 is IDOK, the dialog's result after its button was clicked. A timeout shows as
  // "(nothing)" in the failure text.
  const auto ended = peer.read_line_within(30s);
  EXPECT_EQ(ended.value_or("(nothing)"), "ended 1");
  SetLastError(0);
  // The dialog has ended, so the button's handle names no window any more. The peer is told to
  // exit after this check, which keeps the refusal about the window and not about a finished
  // process.
  EXPECT_FALSE(win::ui::drive_click(ok));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  peer.write_line("exit");
  peer.wait_exit_within(30s);
}

TEST_F(UiDrive, ShownBoxesWaitForTheirAnswerAndTheObserverHearsOfThem) {
  std::vector<std::string> heard;
  // The box runs on another thread, so the list is locked both where the observer adds to it and
  // where the test reads it.
  std::mutex heard_lock;
  win::ui::set_modal_dialog_observer([&](HWND, bool shown, INT_PTR result) {
    std::lock_guard guard(heard_lock);
    heard.push_back(shown ? "shown" : "ended " + std::to_string(result));
  });
  // This must come before the box is raised: without it the box would answer its first button at
  // once, as the end of the test shows, and there would be nothing to click.
  win::ui::show_message_boxes(true);
  // The call returns once the box is answered, so it needs a thread of its own while this one
  // finds the button and clicks it.
  auto answer = std::async(std::launch::async, [] {
    const int got = ShowShellMessageBox(nullptr, L"Go on?", L"Drive question", MB_YESNO | MB_ICONQUESTION);
    // Takes whatever is still queued on this thread after the box has closed; PeekMessageW returns
    // zero on an empty queue, so the loop does not wait.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return got;
  });
  // #32770 is the window class of dialogs; the caption tells this box from any other dialog.
  const HWND box = qm_testing::ui::wait_for_window(L"#32770", L"Drive question", 10s);
  ASSERT_NE(box, nullptr);
  HWND no = nullptr;
  for (HWND hwnd : children_of(box))
    if (win::ui::readable_text(text_of(hwnd)) == L"No") no = hwnd;
  ASSERT_NE(no, nullptr);
  // A timeout is the wanted outcome: 200 ms after the box appeared the call is still blocked, so
  // the IDNO below comes from the click.
  ASSERT_EQ(answer.wait_for(200ms), std::future_status::timeout) << "the box waits";
  ASSERT_TRUE(win::ui::drive_click(no)) << GetLastError();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get(), IDNO);
  const auto boxes = win::recorded_message_boxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().answer, IDNO);
  EXPECT_FALSE(boxes.back().unscripted);
  {
    // IDNO is 7, hence "ended 7". The inner block gives the lock back before the next box is
    // raised on this thread, where an observer call would otherwise wait for a lock its own thread
    // holds.
    std::lock_guard guard(heard_lock);
    EXPECT_EQ(heard, (std::vector<std::string>{"shown", "ended 7"}));
  }
  // Without shown boxes an unscripted box answers its first button at once.
  win::ui::show_message_boxes(false);
  EXPECT_EQ(ShowShellMessageBox(nullptr, L"Go on?", L"Drive question", MB_YESNO), IDYES);
}

TEST_F(UiDrive, AnItemOfAnOpenMenuIsChosenByItsTextThroughItsSubmenu) {
  // Signals that the owner window exists; the handle itself is not read. The menu opens later than
  // this, which is why the test still polls for it.
  std::promise<HWND> owner_made;
  auto chosen = std::async(std::launch::async, [&owner_made] {
    HWND owner = ui_test::top(L"Menu owner", WS_POPUP | WS_VISIBLE);
    owner_made.set_value(owner);
    HMENU menu = CreatePopupMenu();
    HMENU more = CreatePopupMenu();
    // The tab parts the label from the shortcut text. The test later asks for "second", so the
    // match has to disregard the ampersand, the letter case and everything after the tab.
    AppendMenuW(more, MF_STRING, 12, L"&Second\tCtrl+S");
    AppendMenuW(menu, MF_STRING, 11, L"&First");
    // With MF_POPUP the id argument carries the submenu's handle, which ties the submenu to this
    // menu.
    AppendMenuW(menu, MF_STRING | MF_POPUP, reinterpret_cast<UINT_PTR>(more), L"&More");
    // TPM_RETURNCMD makes the call answer the chosen id instead of posting WM_COMMAND. It runs the
    // menu's own message loop and returns when the menu closes, with 0 if nothing was chosen.
    const auto command = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD, 100, 100, 0, owner, nullptr));
    // Destroying a menu destroys its submenus too, so the inner one needs no call of its own.
    DestroyMenu(menu);
    DestroyWindow(owner);
    return command;
  });
  owner_made.get_future().wait();
  HWND level = nullptr;
  ASSERT_TRUE(qm_testing::ui::wait_until(
      [&] {
        level = qm_testing::ui::wait_for_window(L"#32768", L"", 0ms);
        return level != nullptr;
      },
      10s));
  SetLastError(0);
  // A text that matches nothing must leave the menu open, because the next choice works on the
  // same window.
  EXPECT_FALSE(win::ui::drive_choose(level, L"Third"));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  // The handle is that of the first level, while the item sits under "More": the choice has to
  // open the submenu, and the tracking call then answers 12.
  ASSERT_TRUE(win::ui::drive_choose(level, L"second")) << GetLastError();
  ASSERT_EQ(chosen.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(chosen.get(), 12u);
}

// A window whose link is far narrower than its control, a list of two rows and a toolbar, made
// and served on a thread of their own while the test clicks them as a person would.
TEST_F(UiDrive, ALinksTextAListsRowAndAToolbarsButtonAreClickedWhereAPersonClicksThem) {
  ui_test::clear_log();
  // Starts at -2 because -1 is what a list reports for a click on no row, so "not told" and "told
  // of no row" stay distinct.
  std::atomic<int> right_clicked_row{-2};
  {
    std::lock_guard guard(ui_test::log_lock());
    ui_test::answers().push_back([&](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
      // The lParam is a pointer to a header for WM_NOTIFY but not for other messages, so the code
      // is read after the message has been checked.
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (message == WM_NOTIFY && header->code == NM_RCLICK)
        right_clicked_row = reinterpret_cast<const NMITEMACTIVATE*>(lParam)->iItem;
      return std::nullopt;
    });
  }
  struct made_windows {
    HWND top, link, list, toolbar;
  };
  std::promise<made_windows> made;
  std::atomic<DWORD> thread{0};
  // Windows are served by the thread that made them, so this thread makes them and then runs the
  // message loop while the test thread clicks.
  auto served = std::async(std::launch::async, [&] {
    // Stored before the promise is kept, so the test has a valid id when it posts WM_QUIT.
    thread = GetCurrentThreadId();
    made_windows w{};
    w.top = ui_test::top(L"Drive items", WS_POPUP | WS_VISIBLE);
    w.link = CreateWindowExW(0, ui_test::logging_class(), L"Open <Download>", WS_CHILD | WS_VISIBLE, 10, 10, 360, 20,
                             w.top, reinterpret_cast<HMENU>(50), nullptr, nullptr);
    w.list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 10, 40, 360, 120, w.top,
                             reinterpret_cast<HMENU>(51), nullptr, nullptr);
    for (int column = 0; column < 2; ++column) {
      LVCOLUMNW c{};
      c.mask = LVCF_TEXT | LVCF_WIDTH;
      c.cx = 150;
      c.pszText = const_cast<LPWSTR>(column == 0 ? L"Name" : L"Size");
      SendMessageW(w.list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&c));
    }
    const wchar_t* rows[][2] = {{L"alpha", L"10 KB"}, {L"beta", L"20 KB"}};
    for (int row = 0; row < 2; ++row) {
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = row;
      item.pszText = const_cast<LPWSTR>(rows[row][0]);
      // An insert sets the first cell; the second cell belongs to a row that must already exist,
      // so its text follows in a separate message.
      SendMessageW(w.list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
      item.iSubItem = 1;
      item.pszText = const_cast<LPWSTR>(rows[row][1]);
      SendMessageW(w.list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    }
    w.toolbar = CreateWindowExW(0, TOOLBARCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | TBSTYLE_TOOLTIPS, 0, 200, 400, 30,
                                w.top, reinterpret_cast<HMENU>(52), nullptr, nullptr);
    // The toolbar has to know the size of TBBUTTON before buttons are added, as it reads the array
    // by that size.
    SendMessageW(w.toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    TBBUTTON buttons[2]{};
    buttons[0].idCommand = 201;
    buttons[0].fsState = TBSTATE_ENABLED;
    buttons[0].iString = reinterpret_cast<INT_PTR>(L"&New");
    buttons[1].idCommand = 202;
    buttons[1].fsState = TBSTATE_ENABLED;
    buttons[1].iString = reinterpret_cast<INT_PTR>(L"Remove");
    SendMessageW(w.toolbar, TB_ADDBUTTONSW, 2, reinterpret_cast<LPARAM>(buttons));
    // Handed over once every control is filled, so the test cannot click a half-made window.
    made.set_value(w);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    DestroyWindow(w.top);
  });
  const made_windows w = made.get_future().get();

  // The link answers only over its text: the click lands on "Download", left of the middle.
  ASSERT_TRUE(win::ui::drive_click(w.link)) << GetLastError();
  HDC dc = GetDC(w.link);
  // The link's word lies between these two widths. If they were 30 and 90 pixels, a click at 60
  // would pass, while the middle of the 360-pixel control, 180, would fail.
  SIZE before{}, through{};
  GetTextExtentPoint32W(dc, L"Open ", 5, &before);
  GetTextExtentPoint32W(dc, L"Open Download", 13, &through);
  ReleaseDC(w.link, dc);
  const auto downs = ui_test::messages({WM_LBUTTONDOWN});
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].hwnd, w.link);
  const int x = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(downs[0].lParam)));
  EXPECT_GT(x, before.cx);
  EXPECT_LT(x, through.cx);

  // A row chosen by the text of its second cell is selected; one right-clicked is told to the parent.
  ASSERT_TRUE(win::ui::drive_choose(w.top, L"20 kb")) << GetLastError();
  // Starting from -1 the search includes the first row; the answer 1 is the row "beta", whose
  // second cell reads "20 KB".
  EXPECT_EQ(SendMessageW(w.list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
  ASSERT_TRUE(win::ui::drive_choose(w.top, L"alpha", win::ui::drive_right_button)) << GetLastError();
  EXPECT_EQ(right_clicked_row.load(), 0);
  // The one press in the log is still the link's, since the list is not of the logging class.
  EXPECT_EQ(ui_test::messages({WM_LBUTTONDOWN}).size(), 1u) << "a right click presses no left button";

  // A toolbar's button by its label: its command reaches the parent.
  ASSERT_TRUE(win::ui::drive_choose(w.top, L"remove")) << GetLastError();
  bool commanded = false;
  for (const auto& m : ui_test::messages({WM_COMMAND}))
    commanded = commanded || (m.hwnd == w.top && LOWORD(m.wParam) == 202);
  EXPECT_TRUE(commanded);
  SetLastError(0);
  EXPECT_FALSE(win::ui::drive_choose(w.top, L"Rename"));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);

  // WM_QUIT makes GetMessageW return 0, which ends the loop; the thread then destroys the windows
  // itself, as DestroyWindow works on the calling thread's own windows.
  PostThreadMessageW(thread, WM_QUIT, 0, 0);
  ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
  // The answer captures a local of this test by reference, so it is taken out before the test
  // returns.
  std::lock_guard guard(ui_test::log_lock());
  ui_test::answers().clear();
}

}  // namespace
