// The dialog manager and the basic controls, driven as a user would: modal results, the keyboard
// (Esc, Enter, Tab), EndDialog from another thread, WM_QUIT in the modal loop, the owner enabled
// on every way out, dialog units; buttons, radio groups, edits and progress bars.
#include <gtest/gtest.h>

#include <map>

#include "platform/tests/ui_test_support.h"
#include "testing/ui/driver.h"

namespace {

using namespace std::chrono_literals;
namespace driver = qm_testing::ui;

// Ids start at 100 to stay clear of IDOK and IDCANCEL (1 and 2), which share the same dialog. A
// test that adds controls must pick other numbers again, as 77, 78 and 201 onwards do below,
// because GetDlgItem and WM_COMMAND tell controls apart by id alone.
constexpr int IDC_NAME = 100;
constexpr int IDC_DISABLED = 101;
constexpr int IDC_HIDDEN = 102;
constexpr int IDC_LAST = 103;
constexpr int IDC_APPLY = 104;

// The dialogs these tests open, by number.
std::map<std::uintptr_t, win::ui::dialog_description>& templates() {
  // Built on first use and kept for the whole run, so entries outlive a test. It sits outside the
  // fixture because the reader installed in SetUp captures nothing and has to find it without an
  // object.
  static std::map<std::uintptr_t, win::ui::dialog_description> all;
  return all;
}

win::ui::dialog_description settings_dialog() {
  win::ui::dialog_description d;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  // Size in dialog units, not pixels. DialogUnitsFollowTheBaseUnitsWithRounding repeats 317 by 86
  // in its rectangle and derives its pixel sizes from them, so change both together.
  d.cx = 317;
  d.cy = 86;
  d.caption = L"Settings";
  using item = win::ui::dialog_item_description;
  // List order is tab order. The disabled and the invisible edit both carry WS_TABSTOP, so Tab can
  // only pass them over because of their state. The check box comes after them, Apply is the
  // default button that Enter falls back to, and Cancel is last, so one more Tab wraps to the
  // first edit.
  d.items = {
      item{IDC_NAME, L"Edit", L"", 7, 7, 100, 14, WS_VISIBLE | WS_TABSTOP | WS_BORDER, 0},
      item{IDC_DISABLED, L"Edit", L"", 7, 25, 100, 14, WS_VISIBLE | WS_TABSTOP | WS_DISABLED, 0},
      item{IDC_HIDDEN, L"Edit", L"", 7, 43, 100, 14, WS_TABSTOP, 0},
      item{IDC_LAST, L"Button", L"&Remember", 7, 61, 100, 14, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0},
      item{IDC_APPLY, L"Button", L"Apply", 150, 65, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
      item{IDOK, L"Button", L"OK", 205, 65, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0},
      item{IDCANCEL, L"Button", L"Cancel", 260, 65, 50, 14, WS_VISIBLE | WS_TABSTOP, 0},
  };
  return d;
}

// Points at the running test's vector, since a dialog procedure is a plain function with no test
// object to write to. It is null outside a test, and the procedure checks for that.
std::vector<int>* g_commands = nullptr;

// Ends the dialog with the id of any button clicked.
INT_PTR end_on_button(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  // BN_CLICKED is 0, and Esc and Enter also arrive as WM_COMMAND with a zero high word, so keys
  // and clicks take the same branch. Edit notifications such as EN_CHANGE have a nonzero code and
  // fall through.
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    if (g_commands) g_commands->push_back(LOWORD(wParam));
    // The check box is recorded but leaves the dialog open, which lets a test toggle it
    // repeatedly. Any other id becomes the dialog's result.
    if (LOWORD(wParam) != IDC_LAST) EndDialog(dialog, LOWORD(wParam));
    return TRUE;
  }
  // TRUE for WM_INITDIALOG asks the dialog manager to place the initial focus itself; the Tab test
  // relies on that landing on IDC_NAME. FALSE leaves a message to default handling.
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

// For tests that click buttons and then inspect their state: WM_COMMAND goes unhandled, so no
// click closes the dialog.
INT_PTR keep_open(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

// Replaces the process-wide dialog reader with one that serves descriptions from templates(), and
// checks after each test that no window was left behind. A test must destroy every window it
// creates, or the count in TearDown fails.
struct DialogTest : ::testing::Test {
  void SetUp() override {
    templates()[1] = settings_dialog();
    previous = win::ui::set_dialog_reader([](HINSTANCE, LPCWSTR name, LPCDLGTEMPLATEW indirect,
                                             win::ui::dialog_description& out, DWORD& error) {
      // A template may be given by pointer or by resource name; either is reduced to an integer
      // key. number(1) arrives as a name whose pointer value is 1 and finds the entry stored under
      // 1.
      const auto key = indirect ? reinterpret_cast<std::uintptr_t>(indirect) : reinterpret_cast<std::uintptr_t>(name);
      auto found = templates().find(key);
      if (found == templates().end()) {
        // The owner test expects this code from GetLastError, together with a result of -1, when
        // it opens number 999.
        error = ERROR_RESOURCE_NAME_NOT_FOUND;
        return false;
      }
      out = found->second;
      return true;
    });
    commands.clear();
    g_commands = &commands;
    // Taken before the test body creates anything, so the comparison in TearDown covers just this
    // test's windows.
    base = win::ui::window_count();
  }
  void TearDown() override {
    // Handlers capture locals of the test body by reference, and those are gone by now. One left
    // registered would run against dead variables in the next test's dialog.
    win::ui::clear_dialog_idle_handlers();
    win::ui::set_dialog_reader(previous);
    g_commands = nullptr;
    EXPECT_EQ(win::ui::window_count(), base);
  }
  win::ui::dialog_reader previous;
  std::vector<int> commands;
  std::size_t base = 0;
  driver::strict_policy policy;
};

// Carries an integer in a pointer, in the manner of MAKEINTRESOURCE. It must never be
// dereferenced; the reader only casts it back.
LPCWSTR number(std::uintptr_t id) { return reinterpret_cast<LPCWSTR>(id); }

TEST_F(DialogTest, KeysAndClicksEndTheModalLoopWithTheirButton) {
  // Each action runs in a fresh dialog, so focus starts on the IDC_NAME edit. Enter there yields
  // IDC_APPLY, the default button, while Enter with the focus moved to OK yields IDOK: a focused
  // push button takes precedence over the default one.
  const struct {
    const char* what;
    std::function<void(HWND)> act;
    INT_PTR result;
  } cases[] = {
      {"EndDialog's value", [](HWND d) { EndDialog(d, 42); }, 42},
      {"Esc", [](HWND d) { driver::press(d, VK_ESCAPE); }, IDCANCEL},
      {"Enter on the edit: the default button", [](HWND d) { driver::press(d, VK_RETURN); }, IDC_APPLY},
      {"Enter on a focused push button",
       [](HWND d) {
         SetFocus(GetDlgItem(d, IDOK));
         driver::press(d, VK_RETURN);
       },
       IDOK},
      {"a click", [](HWND d) { driver::click(GetDlgItem(d, IDCANCEL)); }, IDCANCEL},
      {"Space on the focused button",
       [](HWND d) {
         SetFocus(GetDlgItem(d, IDOK));
         driver::press(d, VK_SPACE);
       },
       IDOK},
  };
  for (const auto& c : cases) {
    HWND owner = ui_test::top(L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // Registered before the dialog opens because DialogBoxParamW does not return until the dialog
    // ends; the handler is the test's only chance to act inside the modal loop.
    win::ui::add_dialog_idle_handler([&](HWND d) {
      // The owner has to be disabled while the dialog is up. Without this check, the one after the
      // loop would also pass for a dialog that never disabled it.
      EXPECT_FALSE(IsWindowEnabled(owner)) << c.what;
      c.act(d);
      return true;
    });
    EXPECT_EQ(DialogBoxParamW(nullptr, number(1), owner, end_on_button, 0), c.result) << c.what;
    EXPECT_TRUE(IsWindowEnabled(owner)) << c.what;
    DestroyWindow(owner);
  }
}

TEST_F(DialogTest, TabSkipsDisabledAndInvisibleControlsBothWays) {
  // Filled inside the modal loop and compared once it has ended, so a wrong order shows as one
  // complete sequence.
  std::vector<int> forward, backward;
  win::ui::add_dialog_idle_handler([&](HWND d) {
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), IDC_NAME) << "the first tab stop has the focus";
    // Five controls can take the focus, so five presses go once round: 103, 104, IDOK, IDCANCEL
    // and back to 100. The backward run then starts from 100 and wraps straight to IDCANCEL.
    for (int i = 0; i < 5; ++i) {
      driver::press(d, VK_TAB);
      // The key's messages must be dispatched before the focus is read, or GetFocus would still
      // give the old control.
      ui_test::pump_into(d);
      forward.push_back(GetDlgCtrlID(GetFocus()));
    }
    for (int i = 0; i < 2; ++i) {
      // Shift is held for a single Tab and released before the next forward key could see it.
      win::ui::key_input(d, VK_SHIFT, true);
      driver::press(d, VK_TAB);
      win::ui::key_input(d, VK_SHIFT, false);
      ui_test::pump_into(d);
      backward.push_back(GetDlgCtrlID(GetFocus()));
    }
    EndDialog(d, 0);
    return true;
  });
  DialogBoxParamW(nullptr, number(1), nullptr, end_on_button, 0);
  EXPECT_EQ(forward, (std::vector<int>{IDC_LAST, IDC_APPLY, IDOK, IDCANCEL, IDC_NAME}));
  EXPECT_EQ(backward, (std::vector<int>{IDCANCEL, IDOK}));
}

TEST_F(DialogTest, TheOwnerIsEnabledAgainOnEveryWayOut) {
  // The rows cover a dialog that never opens, a normal end, a quit and an end from another thread.
  // The last one joins its thread inside the handler, which blocks the dialog's own thread, so
  // EndDialog must not wait for that thread or the test would hang.
  const struct {
    const char* what;
    LPCWSTR name;
    std::function<void(HWND)> act;
    INT_PTR result;
    DWORD error;
    bool quit_again;
  } cases[] = {
      {"a missing template", number(999), {}, -1, ERROR_RESOURCE_NAME_NOT_FOUND, false},
      {"EndDialog", number(1), [](HWND d) { EndDialog(d, 7); }, 7, 0, false},
      {"WM_QUIT", number(1), [](HWND) { PostQuitMessage(5); }, 0, 0, true},
      {"EndDialog from another thread",
       number(1),
       [](HWND d) { std::thread([d] { EndDialog(d, 9); }).join(); },
       9,
       0,
       false},
  };
  for (const auto& c : cases) {
    HWND owner = ui_test::top(L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // The missing template has an empty function: its dialog never reaches the modal loop, and
    // calling an empty std::function would throw.
    if (c.act) win::ui::add_dialog_idle_handler([&](HWND d) {
        c.act(d);
        return true;
      });
    // Clears the error left by earlier calls, so that the code checked below can only come from
    // this DialogBoxParamW.
    SetLastError(0);
    EXPECT_EQ(DialogBoxParamW(nullptr, c.name, owner, end_on_button, 0), c.result) << c.what;
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_TRUE(IsWindowEnabled(owner)) << c.what;
    MSG msg;
    // A modal loop that swallows WM_QUIT has to post it again for the outer loop, and the exit
    // code 5 must survive. PM_REMOVE takes the message off the queue so that it cannot end the
    // next case's dialog.
    const bool quit = PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    EXPECT_EQ(quit, c.quit_again) << c.what;
    if (quit) {
      EXPECT_EQ(msg.wParam, 5u);
    }
    ui_test::pump();
    DestroyWindow(owner);
    // The handler refers to this iteration's owner and row, so it must not last into the next one.
    win::ui::clear_dialog_idle_handlers();
  }
}

// A control's text read as a number the way a dialog does, and numbers written back; the screen
// size a test sets is what the desktop window and the metrics show.
TEST_F(DialogTest, ItemNumbersAreReadSignedOrUnsignedAndWrittenBack) {
  // The host is a plain window, not a dialog: GetDlgItemInt and SetDlgItemInt need just a parent
  // and a child with the id, here 5, passed in the menu argument.
  HWND dialog = CreateWindowExW(0, L"Static", L"host", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  HWND edit = CreateWindowExW(0, L"Edit", L"", WS_CHILD, 0, 0, 50, 20, dialog,
                              reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(5)), nullptr, nullptr);
  ASSERT_NE(edit, nullptr);
  // The limits are those of 32 bits. 4294967295 is the largest unsigned value and one more fails;
  // 2147483648 is one too many when signed, while -2147483648 still fits and comes back as
  // 0x80000000. A failure gives 0, so only the translated flag separates it from a real zero.
  const struct {
    const wchar_t* text;
    BOOL is_signed;
    UINT value;
    BOOL translated;
  } cases[] = {
      {L"42", FALSE, 42, TRUE},         {L"  7 ", FALSE, 7, TRUE},     {L"", FALSE, 0, FALSE},
      {L"-3", FALSE, 0, FALSE},         {L"-3", TRUE, static_cast<UINT>(-3), TRUE},
      {L"12a", FALSE, 0, FALSE},        {L"4294967295", FALSE, 4294967295u, TRUE},
      {L"4294967296", FALSE, 0, FALSE}, {L"2147483648", TRUE, 0, FALSE}, {L"-2147483648", TRUE, 0x80000000u, TRUE},
  };
  for (const auto& c : cases) {
    SetWindowTextW(edit, c.text);
    // Neither TRUE nor FALSE, so a call that never writes the flag fails the comparison.
    BOOL translated = 7;
    EXPECT_EQ(GetDlgItemInt(dialog, 5, &translated, c.is_signed), c.value) << testing::PrintToString(std::wstring(c.text));
    EXPECT_EQ(translated, c.translated) << testing::PrintToString(std::wstring(c.text));
  }
  BOOL translated = TRUE;
  EXPECT_EQ(GetDlgItemInt(dialog, 6, &translated, FALSE), 0u);
  EXPECT_FALSE(translated) << "no such control";
  EXPECT_TRUE(SetDlgItemInt(dialog, 5, static_cast<UINT>(-30), TRUE));
  EXPECT_EQ(driver::text(edit), L"-30");
  // The same bits written as unsigned: 4294967296 - 30 = 4294967266.
  EXPECT_TRUE(SetDlgItemInt(dialog, 5, static_cast<UINT>(-30), FALSE));
  EXPECT_EQ(driver::text(edit), L"4294967266");
  DestroyWindow(dialog);

  // The screen size is shared by the whole process. The values are read first, the old size is put
  // back, and the checks follow; the setter returns the size it replaces, which is how 800 is seen
  // again in restored.
  const SIZE previous_size = win::ui::set_screen_size(SIZE{800, 600});
  RECT desktop{};
  GetWindowRect(GetDesktopWindow(), &desktop);
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  const SIZE restored = win::ui::set_screen_size(previous_size);
  EXPECT_EQ(desktop.right - desktop.left, 800);
  EXPECT_EQ(desktop.bottom - desktop.top, 600);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  EXPECT_EQ(restored.cx, 800);
  EXPECT_EQ(previous_size.cx, 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
}

TEST_F(DialogTest, DialogUnitsFollowTheBaseUnitsWithRounding) {
  // Horizontal units are quarters of the base width and vertical units eighths of the base height,
  // rounded to nearest. With 6 by 13: 317 * 6 / 4 = 475.5 gives 476 and 86 * 13 / 8 = 139.75 gives
  // 140. With 9 by 19: 713.25 gives 713 and 204.25 gives 204. Truncation would fail the first row.
  const struct {
    SIZE base;
    LONG width, height;
  } cases[] = {{{6, 13}, 476, 140}, {{9, 19}, 713, 204}};
  for (const auto& c : cases) {
    auto description = settings_dialog();
    description.base_units = c.base;
    HWND dialog = win::ui::create_dialog(description, nullptr, end_on_button, 0);
    ASSERT_TRUE(dialog);
    RECT client{};
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, c.width);
    EXPECT_EQ(client.bottom, c.height);
    RECT mapped{0, 0, 317, 86};
    // MapDialogRect must agree with the size the dialog was created with, so it has to use this
    // dialog's base units and not some global default.
    ASSERT_TRUE(MapDialogRect(dialog, &mapped));
    EXPECT_EQ(mapped.right, c.width);
    EXPECT_EQ(mapped.bottom, c.height);
    DestroyWindow(dialog);
  }
}

TEST_F(DialogTest, ButtonsNotifyClicksFromTheMouseAndFromSpace) {
  HWND dialog = win::ui::create_dialog(settings_dialog(), nullptr, end_on_button, 0);
  ShowWindow(dialog, SW_SHOW);
  HWND check = GetDlgItem(dialog, IDC_LAST);
  driver::click(check);
  ui_test::pump_into(dialog);
  EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_LAST), BST_CHECKED);
  driver::press(dialog, VK_SPACE);  // the check box has the focus since its click
  ui_test::pump_into(dialog);
  EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_LAST), BST_UNCHECKED);
  // One command for each toggle, whether by mouse or by Space. end_on_button records this id
  // without ending the dialog, so both arrive.
  EXPECT_EQ(commands, (std::vector<int>{IDC_LAST, IDC_LAST}));
  // A disabled button takes no click.
  EnableWindow(check, FALSE);
  driver::click(check);
  ui_test::pump_into(dialog);
  EXPECT_EQ(commands.size(), 2u);
  DestroyWindow(dialog);
}

TEST_F(DialogTest, ClicksPassThroughAGroupBoxToTheControlsInsideIt) {
  win::ui::dialog_description d = settings_dialog();
  using item = win::ui::dialog_item_description;
  // Listed first, as resource compilers list a frame before what it holds.
  d.items.insert(d.items.begin(), item{0xFFFF, L"Button", L"Frame", 2, 2, 300, 80, WS_VISIBLE | BS_GROUPBOX, 0});
  HWND dialog = win::ui::create_dialog(d, nullptr, end_on_button, 0);
  ShowWindow(dialog, SW_SHOW);
  HWND check = GetDlgItem(dialog, IDC_LAST);
  RECT r{};
  GetWindowRect(check, &r);
  // The frame spans 2 to 302 across and 2 to 82 down, in dialog units, and the check box's centre
  // is at (57, 68), well inside. Hit testing must therefore look past the group box to reach the
  // button.
  EXPECT_EQ(WindowFromPoint(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}), check);
  driver::click(check);
  ui_test::pump_into(dialog);
  EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_LAST), BST_CHECKED);
  EXPECT_EQ(commands, std::vector<int>{IDC_LAST});
  DestroyWindow(dialog);
}

std::vector<std::pair<int, int>>* g_static_commands = nullptr;
INT_PTR record_commands(HWND, UINT message, WPARAM wParam, LPARAM) {
  // Only the two statics count. The settings dialog's edits and buttons send WM_COMMAND too, for
  // instance on focus changes, and would upset the totals.
  if (message == WM_COMMAND && g_static_commands && (LOWORD(wParam) == 77 || LOWORD(wParam) == 78)) g_static_commands->emplace_back(LOWORD(wParam), HIWORD(wParam));
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

TEST_F(DialogTest, ANotifyingStaticTellsOfTheClickOnceWhenPressed) {
  win::ui::dialog_description d = settings_dialog();
  using item = win::ui::dialog_item_description;
  d.items.push_back(item{77, L"Static", L"notifying", 120, 7, 80, 10, WS_VISIBLE | SS_NOTIFY, 0});
  d.items.push_back(item{78, L"Static", L"quiet", 120, 25, 80, 10, WS_VISIBLE, 0});
  std::vector<std::pair<int, int>> seen;
  g_static_commands = &seen;
  HWND dialog = win::ui::create_dialog(d, nullptr, record_commands, 0);
  ShowWindow(dialog, SW_SHOW);
  RECT r{};
  GetWindowRect(GetDlgItem(dialog, 77), &r);
  const POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  // The press and release are sent separately, where driver::click would merge them, so the count
  // can be checked between the two.
  win::ui::mouse_input(WM_MOUSEMOVE, centre);
  win::ui::mouse_input(WM_LBUTTONDOWN, centre, 0x0001);
  ui_test::pump_into(dialog);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{77, STN_CLICKED}})) << "at the press";
  win::ui::mouse_input(WM_LBUTTONUP, centre);
  ui_test::pump_into(dialog);
  EXPECT_EQ(seen.size(), 1u) << "not again at the release";
  driver::click(GetDlgItem(dialog, 78));
  ui_test::pump_into(dialog);
  EXPECT_EQ(seen.size(), 1u) << "a static without SS_NOTIFY is quiet";
  // Cleared before the window goes, so commands sent during destruction are not recorded, and no
  // pointer to the local vector remains.
  g_static_commands = nullptr;
  DestroyWindow(dialog);
}

TEST_F(DialogTest, AutomaticRadioButtonsKeepOneCheckedPerGroup) {
  auto description = settings_dialog();
  using item = win::ui::dialog_item_description;
  // WS_GROUP on 201 and 301 starts a group that runs up to the next WS_GROUP, giving {201, 202,
  // 203} and {301, 302}.
  description.items = {
      item{201, L"Button", L"a", 7, 7, 50, 10, WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON, 0},
      item{202, L"Button", L"b", 7, 20, 50, 10, WS_VISIBLE | BS_AUTORADIOBUTTON, 0},
      item{203, L"Button", L"c", 7, 33, 50, 10, WS_VISIBLE | BS_AUTORADIOBUTTON, 0},
      item{301, L"Button", L"x", 90, 7, 50, 10, WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON, 0},
      item{302, L"Button", L"y", 90, 20, 50, 10, WS_VISIBLE | BS_AUTORADIOBUTTON, 0},
  };
  HWND dialog = win::ui::create_dialog(description, nullptr, keep_open, 0);
  ShowWindow(dialog, SW_SHOW);
  // State carries over from step to step. Clicking 302 after 203 leaves 203 checked because it
  // belongs to the other group; clicking 202 then clears 203 and leaves 302. The ids are listed in
  // the order the loop below collects them, as the vectors are compared element by element.
  const struct {
    int clicked;
    std::vector<int> checked;
  } steps[] = {{201, {201}}, {203, {203}}, {302, {203, 302}}, {202, {202, 302}}, {301, {202, 301}}};
  for (const auto& step : steps) {
    driver::click(GetDlgItem(dialog, step.clicked));
    ui_test::pump_into(dialog);
    std::vector<int> checked;
    for (int id : {201, 202, 203, 301, 302})
      if (IsDlgButtonChecked(dialog, id) == BST_CHECKED) checked.push_back(id);
    EXPECT_EQ(checked, step.checked) << step.clicked;
  }
  // An arrow key moves within the group and checks the radio button it reaches.
  SetFocus(GetDlgItem(dialog, 202));
  // The last step left 202 and 301 checked, so moving down from 202 has to check 203 and clear 202
  // without any click.
  driver::press(dialog, VK_DOWN);
  ui_test::pump_into(dialog);
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), 203);
  EXPECT_EQ(IsDlgButtonChecked(dialog, 203), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog, 202), BST_UNCHECKED);
  DestroyWindow(dialog);
}

std::vector<WORD>* g_edit_notes = nullptr;
INT_PTR edit_notes(HWND, UINT message, WPARAM wParam, LPARAM) {
  // The dialog holds three edits; the id filter keeps notes from the other two out of the counts.
  if (message == WM_COMMAND && LOWORD(wParam) == IDC_NAME && g_edit_notes) g_edit_notes->push_back(HIWORD(wParam));
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

TEST_F(DialogTest, EditsNotifyEachChangeAndKeepToTheirLimit) {
  std::vector<WORD> notes;
  g_edit_notes = &notes;
  HWND dialog = win::ui::create_dialog(settings_dialog(), nullptr, edit_notes, 0);
  ShowWindow(dialog, SW_SHOW);
  HWND edit = GetDlgItem(dialog, IDC_NAME);
  auto changes = [&] { return std::count(notes.begin(), notes.end(), EN_CHANGE); };
  driver::type(edit, L"Ab1");
  ui_test::pump_into(dialog);
  EXPECT_EQ(driver::text(edit), L"Ab1");
  EXPECT_EQ(changes(), 3);
  // Setting the text counts as one change whatever its length. The note is sent during the call,
  // so the count is right without pumping.
  SetWindowTextW(edit, L"set");
  EXPECT_EQ(changes(), 4);
  // Puts the caret after "set", so typed characters are appended to it.
  SendMessageW(edit, EM_SETSEL, 3, 3);
  // With three characters present and a limit of four, x fits and sends EN_CHANGE, while y is
  // refused and sends EN_MAXTEXT instead. That makes five changes and one refusal.
  SendMessageW(edit, EM_LIMITTEXT, 4, 0);
  driver::type(edit, L"xy");
  ui_test::pump_into(dialog);
  EXPECT_EQ(driver::text(edit), L"setx");
  EXPECT_EQ(changes(), 5);
  EXPECT_EQ(std::count(notes.begin(), notes.end(), EN_MAXTEXT), 1);
  // Backspace has to work on a full edit: the limit blocks insertion, not deletion.
  driver::type(edit, L"\b");
  ui_test::pump_into(dialog);
  EXPECT_EQ(driver::text(edit), L"set");
  g_edit_notes = nullptr;
  DestroyWindow(dialog);
}

TEST_F(DialogTest, DialogItemNumbersReadSignedOrUnsignedAndWriteBack) {
  HWND dialog = win::ui::create_dialog(settings_dialog(), nullptr, keep_open, 0);
  struct row {
    const wchar_t* text;
    BOOL is_signed;
    UINT value;
    BOOL translated;
  };
  // 53333 and 70000 lie beyond the signed and the unsigned 16-bit range, so a value cut to 16 bits
  // would show. A lone minus sign has no digits and fails even when signed.
  const row rows[] = {
      {L"53333", FALSE, 53333, TRUE},     {L"70000", FALSE, 70000, TRUE},
      {L"  42 ", TRUE, 42, TRUE},         {L"-5", TRUE, static_cast<UINT>(-5), TRUE},
      {L"-5", FALSE, 0, FALSE},           {L"4294967295", FALSE, 4294967295u, TRUE},
      {L"4294967296", FALSE, 0, FALSE},   {L"2147483648", TRUE, 0, FALSE},
      {L"-2147483648", TRUE, 0x80000000u, TRUE},
      {L"", TRUE, 0, FALSE},              {L"12a", FALSE, 0, FALSE},
      {L"-", TRUE, 0, FALSE},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(win::wide_to_utf8(r.text));
    SetDlgItemTextW(dialog, IDC_NAME, r.text);
    BOOL translated = 2;
    EXPECT_EQ(GetDlgItemInt(dialog, IDC_NAME, &translated, r.is_signed), r.value);
    EXPECT_EQ(translated, r.translated);
  }
  // The flag pointer is optional, and a missing control reads as 0.
  EXPECT_EQ(GetDlgItemInt(dialog, 999, nullptr, FALSE), 0u);
  EXPECT_TRUE(SetDlgItemInt(dialog, IDC_NAME, static_cast<UINT>(-7), TRUE));
  EXPECT_EQ(driver::text(GetDlgItem(dialog, IDC_NAME)), L"-7");
  EXPECT_TRUE(SetDlgItemInt(dialog, IDC_NAME, static_cast<UINT>(-7), FALSE));
  EXPECT_EQ(driver::text(GetDlgItem(dialog, IDC_NAME)), L"4294967289");
  DestroyWindow(dialog);
}

TEST_F(DialogTest, ProgressBarsMoveByPositionAndMarquee) {
  // Time moves only when the test advances it, so the marquee steps can be counted exactly.
  win::manual_tick_clock clock(0);
  HWND top = ui_test::top(L"progress", WS_POPUP | WS_VISIBLE);
  HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 200, 16, top, nullptr, nullptr, nullptr);
  HWND marquee = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE | PBS_MARQUEE, 0, 20, 200, 16, top,
                                 nullptr, nullptr, nullptr);
  ASSERT_TRUE(bar && marquee);
  // Each step starts from the position the one before it left, and the answer is the old value. A
  // new bar runs from 0 to 100, so 150 is clamped to 100; widening the range returns the old
  // limits and keeps the position; the step size answers with its default of 10, and PBM_STEPIT
  // then moves 105 by 20 to 125.
  const struct {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT answer;
    int position;
  } steps[] = {
      {PBM_SETPOS, 40, 0, 0, 40},    {PBM_SETPOS, 150, 0, 40, 100}, {PBM_SETRANGE32, 0, 1000, MAKELONG(0, 100), 100},
      {PBM_DELTAPOS, 5, 0, 100, 105}, {PBM_SETSTEP, 20, 0, 10, 105},  {PBM_STEPIT, 0, 0, 105, 125},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(SendMessageW(bar, s.message, s.wParam, s.lParam), s.answer) << s.message;
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), s.position) << s.message;
  }
  EXPECT_FALSE(SendMessageW(bar, PBM_SETMARQUEE, TRUE, 30)) << "only with PBS_MARQUEE";
  EXPECT_TRUE(SendMessageW(marquee, PBM_SETMARQUEE, TRUE, 30));
  // Pumping after each 30 ms lets every timer tick be handled on its own. One advance of 90 might
  // give a single step, as pending WM_TIMER messages are merged.
  for (int i = 0; i < 3; ++i) {
    clock.advance(30);
    ui_test::pump();
  }
  EXPECT_EQ(win::ui::progress_marquee_steps(marquee), 3);
  SendMessageW(marquee, PBM_SETMARQUEE, FALSE, 0);
  // Ten intervals' worth of time after the stop; the count staying at 3 shows that the timer is
  // really off.
  clock.advance(300);
  ui_test::pump();
  EXPECT_EQ(win::ui::progress_marquee_steps(marquee), 3);
  DestroyWindow(top);
}

}  // namespace
