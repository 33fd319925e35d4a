// The extended message box driven as a user would: remembered answers with "Apply to all", the
// button sets, focus, Esc, texts shown as written, and the buttons' places at 96 and 144 DPI.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/tests/com_test_support.h"
#include "platform/tests/ui_test_support.h"
#include "platform/ui/resources/dialog_template.h"
#include "shellutils/extended_message_box.h"
#include "shellutils/resource.h"
#include "shellutils/shellutils.h"
#include "testing/ui/driver.h"

namespace {

namespace driver = qm_testing::ui;

// What the box showed when it opened.
struct seen_box {
  // Stays false when the box answers from memory without opening a window. The other fields then
  // keep their defaults, so a test has to look at this one before it reads anything from them.
  bool shown = false;
  std::wstring caption, text;
  // The three lists are filled in the same loop pass of show(), so one index stands for the same
  // button in ids, texts and rects.
  std::vector<int> ids;
  std::vector<std::wstring> texts;
  std::vector<RECT> rects;  // client coordinates of the box
  RECT client{};
  int focused = 0;
  bool check_visible = false;
  HICON icon = nullptr;
  HWND owner = nullptr;
  // Starts as true, so the modality check fails unless the handler really found the owner disabled
  // while the box was open.
  bool owner_enabled = true;
};

using act = std::function<void(HWND box)>;

void click(HWND box, int id) { driver::click(GetDlgItem(box, id)); }

act press_button(int id) {
  return [id](HWND box) { click(box, id); };
}
// The check box has to be clicked first, because the button click ends the box and takes its
// controls with it.
act check_and_press(int id) {
  return [id](HWND box) {
    click(box, IDC_APPLY_TO_ALL);
    click(box, id);
  };
}
act escape() {
  return [](HWND box) { driver::press(box, VK_ESCAPE); };
}
act check_and_escape() {
  return [](HWND box) {
    click(box, IDC_APPLY_TO_ALL);
    driver::press(box, VK_ESCAPE);
  };
}

class ExtendedMessageBox : public ComBalance {
 protected:
  // The box is created before the owner window, and a failed creation stops the set-up there, so
  // no test body runs with a null box.
  void SetUp() override {
    ComBalance::SetUp();
    ASSERT_EQ(ShellUtils::CreateExtendedMessageBox(win::iid_of<IShellUtilsExtendedMessageBox>(),
                                                   reinterpret_cast<void**>(&box)),
              S_OK);
    owner = ui_test::top(L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  }
  // The library's lock count is looked at twice: with the box alive it must refuse to unload, and
  // after the release it must agree. The release therefore has to stand between the two checks.
  // Idle handlers are cleared as well, since one left behind would refer to locals of a test that
  // is over.
  void TearDown() override {
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a live box holds the library";
    box.Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    DestroyWindow(owner);
    win::ui::clear_dialog_idle_handlers();
    ComBalance::TearDown();
  }

  // Shows a question; the action runs once the box is open and has to end it.
  int show(UINT type, int question, const act& action, seen_box& seen, const std::wstring& text = L"Replace the file?") {
    // The handler captures the locals of show() by reference. That works because Show is modal and
    // returns only after the box has ended, so action, seen and this frame outlive the handler's
    // run.
    win::ui::add_dialog_idle_handler([&](HWND dialog) {
      seen.shown = true;
      seen.caption = driver::text(dialog);
      seen.text = driver::text(GetDlgItem(dialog, IDC_MESSAGE_TEXT));
      GetClientRect(dialog, &seen.client);
      // Walks the children in Z order, which for a dialog follows the order of its controls. The
      // button lists therefore come out in an order the tests can compare directly with the
      // expected one.
      for (HWND b = GetWindow(dialog, GW_CHILD); b; b = GetWindow(b, GW_HWNDNEXT)) {
        const int id = GetDlgCtrlID(b);
        // The check box has the window class "Button" too, so it has to be left out by its id.
        if (driver::class_name(b) != L"Button" || id == IDC_APPLY_TO_ALL) continue;
        seen.ids.push_back(id);
        seen.texts.push_back(driver::text(b));
        RECT r{};
        GetWindowRect(b, &r);
        // Passing 2 points makes the call treat the RECT as its top left and bottom right corners
        // and turn both from screen into client coordinates.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        seen.rects.push_back(r);
      }
      // The focus and the other states have to be read before the action runs, because the action
      // may move the focus and normally ends the box.
      seen.focused = GetDlgCtrlID(GetFocus());
      seen.check_visible = IsWindowVisible(GetDlgItem(dialog, IDC_APPLY_TO_ALL)) != FALSE;
      seen.icon = reinterpret_cast<HICON>(SendDlgItemMessageW(dialog, IDC_MESSAGE_ICON, STM_GETICON, 0, 0));
      seen.owner = GetWindow(dialog, GW_OWNER);
      seen.owner_enabled = IsWindowEnabled(owner) != FALSE;
      action(dialog);
      return true;
    });
    int result = 0;
    EXPECT_EQ(box->Show(owner, L"Quillmere", text.c_str(), type, question, &result), S_OK);
    // With a remembered answer no box opens, so the handler is still registered and holds
    // references to this call's locals. It has to go before they do, or the next dialog would run
    // it.
    if (!seen.shown) win::ui::clear_dialog_idle_handlers();
    return result;
  }

  driver::strict_policy policy;
  // One object serves the whole test, so an answer remembered in one call of show() is there for
  // the next one.
  ATL::CComPtr<IShellUtilsExtendedMessageBox> box;
  HWND owner = nullptr;
};

TEST_F(ExtendedMessageBox, AnswersAppliedToAllComeBackOnlyForTheSameQuestionAndButtonSet) {
  enum reset_t { none, reset_hidden, reset_shown };
  // The rows run in order and build on each other. Row 1 stores Yes for question 5 under Yes/No,
  // row 3 gets it back despite another icon and default button, and row 4 asks again because its
  // set also has Cancel. Moving or removing a row changes what later rows find in memory.
  const struct step {
    reset_t reset;
    UINT type;
    int question;
    // Null where no box is expected to open.
    act action;
    bool shown;
    int result;
    const char* what;
  } steps[] = {
      {reset_shown, MB_YESNO | MB_ICONQUESTION, 5, check_and_press(IDYES), true, IDYES, "answered with the box checked"},
      {none, MB_YESNO | MB_ICONQUESTION, 5, nullptr, false, IDYES, "the remembered answer"},
      {none, MB_YESNO | MB_ICONHAND | MB_DEFBUTTON2, 5, nullptr, false, IDYES, "icon and default button do not matter"},
      {none, MB_YESNOCANCEL, 5, press_button(IDNO), true, IDNO, "another button set asks again"},
      {none, MB_YESNO, 6, check_and_press(IDNO), true, IDNO, "another question asks"},
      {none, MB_YESNO, 6, nullptr, false, IDNO, "that question's own answer"},
      {none, MB_YESNO, 5, nullptr, false, IDYES, "the first answer stays"},
      {reset_shown, MB_YESNO | MB_ICONQUESTION, 5, press_button(IDYES), true, IDYES, "after Reset every question asks"},
      {none, MB_YESNO, 6, press_button(IDYES), true, IDYES, "after Reset every question asks"},
      {none, MB_YESNO, 8, check_and_escape(), true, IDCANCEL, "Esc answers 2, remembered"},
      {none, MB_YESNO, 8, check_and_press(IDNO), true, IDNO, "a 2 is not among Yes and No"},
      {none, MB_OKCANCEL, 8, press_button(IDOK), true, IDOK, "remembered under Yes/No, not OK/Cancel"},
      {none, MB_YESNOCANCEL, 9, check_and_escape(), true, IDCANCEL, "Esc with the box checked"},
      {none, MB_YESNOCANCEL, 9, nullptr, false, IDCANCEL, "a 2 in the set comes back"},
      {reset_hidden, MB_YESNO, 5, check_and_press(IDYES), true, IDYES, "the hidden box is not checked"},
      {none, MB_YESNO, 5, press_button(IDNO), true, IDNO, "so nothing was remembered"},
  };
  // Follows the last Reset over several rows, since the check box keeps its visibility until the
  // next one. False is also right for a new object, which hides it.
  bool offered = false;
  for (const auto& s : steps) {
    if (s.reset != none) {
      ASSERT_EQ(box->Reset(s.reset == reset_shown ? TRUE : FALSE), S_OK);
      offered = s.reset == reset_shown;
    }
    seen_box seen;
    // A row without an action still gets Esc, so a box that opens against expectation is closed
    // and reported by the checks below instead of waiting for input without end.
    const int result = show(s.type, s.question, s.action ? s.action : escape(), seen);
    EXPECT_EQ(result, s.result) << s.what;
    EXPECT_EQ(seen.shown, s.shown) << s.what;
    if (seen.shown) {
      EXPECT_EQ(seen.check_visible, offered) << s.what;
      EXPECT_EQ(seen.owner, owner);
      EXPECT_FALSE(seen.owner_enabled) << "the box is modal to its owner";
    }
  }
  EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(ExtendedMessageBox, TheCheckBoxShowsOnlyAfterResetWithTrue) {
  const struct {
    int reset;  // -1: none
    bool visible;
  } cases[] = {{-1, false}, {TRUE, true}, {FALSE, false}};
  // The order matters: the first case looks at a new object before a Reset, the second turns the
  // check box on, and the third shows that FALSE turns it off again. The check box is not clicked,
  // so question 1 opens a box in each case.
  for (const auto& c : cases) {
    if (c.reset >= 0) {
      ASSERT_EQ(box->Reset(c.reset), S_OK);
    }
    seen_box seen;
    EXPECT_EQ(show(MB_OK, 1, press_button(IDOK), seen), IDOK);
    EXPECT_EQ(seen.check_visible, c.visible) << c.reset;
  }
}

TEST_F(ExtendedMessageBox, EachTypeHasItsButtonsInOrderWithTheLibrarysTextsAndItsDefaultFocused) {
  const struct {
    UINT type;
    std::vector<int> ids;
    std::vector<std::wstring> texts;
  } cases[] = {
      {MB_OK, {IDOK}, {L"OK"}},
      {MB_OKCANCEL, {IDOK, IDCANCEL}, {L"OK", L"Cancel"}},
      {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}, {L"Abort", L"Retry", L"Ignore"}},
      {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}, {L"Yes", L"No", L"Cancel"}},
      {MB_YESNO, {IDYES, IDNO}, {L"Yes", L"No"}},
      {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, {L"Retry", L"Cancel"}},
      {MB_CANCELTRYCONTINUE, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}, {L"Cancel", L"Try Again", L"Continue"}},
  };
  for (const auto& c : cases) {
    for (UINT default_button : {MB_DEFBUTTON1, MB_DEFBUTTON2, MB_DEFBUTTON3}) {
      seen_box seen;
      // Pressing the last button proves that the answer is the id of the clicked button and not
      // that of the focused one. With MB_YESNO and the first default, the focus is on Yes but No
      // is returned.
      const int last = c.ids.back();
      EXPECT_EQ(show(c.type | default_button, 1, press_button(last), seen), last) << c.type;
      EXPECT_EQ(seen.ids, c.ids) << c.type;
      EXPECT_EQ(seen.texts, c.texts) << c.type;
      // The default button constants are 0x000, 0x100 and 0x200, so the shift gives a position
      // counted from zero. MB_DEFBUTTON3 gives 2, which MB_YESNO with its two buttons does not
      // have, so the focus is expected on position 0, Yes.
      const std::size_t position = default_button >> 8;
      // Without a button at that position the dialog's first tab stop has the focus.
      EXPECT_EQ(seen.focused, c.ids[position < c.ids.size() ? position : 0]) << c.type << " " << default_button;
      EXPECT_EQ(seen.caption, L"Quillmere");
    }
  }
}

TEST_F(ExtendedMessageBox, OkCancelWithTheSecondDefaultFocusesCancelAndTabMovesOn) {
  seen_box seen;
  int focused_after_tab = 0;
  // show() records the focus before it runs this action, so seen.focused holds the starting button
  // and focused_after_tab the one after it. The second reading has to come before Esc, which ends
  // the box.
  const int result = show(MB_OKCANCEL | MB_DEFBUTTON2, 1, [&](HWND dialog) {
    driver::press(dialog, VK_TAB);
    ui_test::pump_into(dialog);
    focused_after_tab = GetDlgCtrlID(GetFocus());
    driver::press(dialog, VK_ESCAPE);
  }, seen);
  EXPECT_EQ(seen.focused, IDCANCEL);
  EXPECT_EQ(focused_after_tab, IDOK) << "Tab goes round to OK";
  EXPECT_EQ(result, IDCANCEL);
}

TEST_F(ExtendedMessageBox, IconsComeFromTheIconBitsOnly) {
  // The last two rows are values within the icon bits that stand for no stock icon: 0x50 follows
  // MB_ICONASTERISK (0x40), and 0xF0 has the four bits set. Both must give a box without an icon.
  const struct {
    UINT bits;
    LPCWSTR icon;
  } cases[] = {
      {0, nullptr},
      {MB_ICONHAND, IDI_HAND},
      {MB_ICONQUESTION, IDI_QUESTION},
      {MB_ICONEXCLAMATION, IDI_EXCLAMATION},
      {MB_ICONASTERISK, IDI_ASTERISK},
      {0x50, nullptr},
      {0xF0, nullptr},
  };
  for (const auto& c : cases) {
    seen_box seen;
    show(MB_OK | c.bits, 1, press_button(IDOK), seen);
    // LoadIconW with a null instance returns the shared system icon, so comparing handles is
    // enough and nothing has to be destroyed.
    EXPECT_EQ(seen.icon, c.icon ? LoadIconW(nullptr, c.icon) : nullptr) << c.bits;
  }
}

TEST_F(ExtendedMessageBox, AnUnknownTypeHasNoButtonsAndEndsOnlyWithEsc) {
  seen_box seen;
  bool still_open = false;
  // Type 7 is one past MB_CANCELTRYCONTINUE, the highest type with buttons. Esc still answers
  // IDCANCEL although the box has no Cancel button.
  const int result = show(7, 1, [&](HWND dialog) {
    // Neither a click on the check box nor Enter ends it.
    ASSERT_EQ(box->Reset(TRUE), S_OK);
    click(dialog, IDC_APPLY_TO_ALL);
    driver::press(dialog, VK_RETURN);
    ui_test::pump_into(dialog);
    still_open = IsWindowVisible(dialog) != FALSE;
    driver::press(dialog, VK_ESCAPE);
  }, seen);
  EXPECT_TRUE(seen.ids.empty());
  EXPECT_TRUE(still_open);
  EXPECT_EQ(result, IDCANCEL);
}

TEST_F(ExtendedMessageBox, TextsAreShownAsWrittenAndNullOnesAreRefusedBeforeAnyWindow) {
  const std::wstring long_text(100000, L'x');
  // The long text would show a fixed buffer by being cut, and the percent sequences would change
  // or fail if the text were used as a format string.
  for (const std::wstring& text : {long_text, std::wstring(L"%s %n %d 100% & done")}) {
    seen_box seen;
    EXPECT_EQ(show(MB_OK, 1, press_button(IDOK), seen, text), IDOK);
    EXPECT_EQ(seen.text, text);
  }
  bool opened = false;
  win::ui::add_dialog_idle_handler([&](HWND) { return opened = true; });
  // 42 is no answer the box gives, so finding it afterwards proves that a refused call leaves the
  // caller's variable alone.
  int result = 42;
  EXPECT_EQ(box->Show(owner, L"Quillmere", nullptr, MB_OK, 1, &result), E_INVALIDARG);
  EXPECT_EQ(box->Show(owner, nullptr, L"text", MB_OK, 1, &result), E_INVALIDARG);
  EXPECT_EQ(result, 42);
  EXPECT_FALSE(opened);
  // No dialog ran the handler, so it is still registered and refers to the local variable opened.
  // It must be gone before the next handler is added.
  win::ui::clear_dialog_idle_handlers();
  // Without a result pointer the answer is only not handed out.
  seen_box seen;
  // This handler is added by hand because show() passes a result pointer in its call.
  win::ui::add_dialog_idle_handler([&](HWND dialog) {
    seen.shown = true;
    click(dialog, IDOK);
    return true;
  });
  EXPECT_EQ(box->Show(owner, L"Quillmere", L"text", MB_OK, 1, nullptr), S_OK);
  EXPECT_TRUE(seen.shown);
}

TEST_F(ExtendedMessageBox, ButtonsStandInTheRowTheScreensDpiGives) {
  // At 96 DPI the buttons stand 95 pixels apart, 90 of width and 5 of gap; the last ends at 379 +
  // 90 = 469, 7 before the client edge at 476. At 144 DPI the step is 135 + 7 = 142, and 568 + 135
  // = 703 leaves 10 of 713. The margins below match: 110 + 23 + 7 = 140 and 160 + 34 + 10 = 204.
  const struct {
    UINT dpi;
    LONG width, height, top;
    std::vector<LONG> lefts;
    LONG client_width, client_height;
  } cases[] = {
      {96, 90, 23, 110, {189, 284, 379}, 476, 140},
      {144, 135, 34, 160, {284, 426, 568}, 713, 204},
  };
  for (const auto& c : cases) {
    const UINT previous = win::ui::set_dpi(c.dpi);
    seen_box seen;
    show(MB_YESNOCANCEL, 1, escape(), seen);
    // Restored before the first check, so the assertion on the number of buttons can leave the
    // test without carrying this DPI into the next one.
    win::ui::set_dpi(previous);
    EXPECT_EQ(seen.client.right, c.client_width) << c.dpi;
    EXPECT_EQ(seen.client.bottom, c.client_height) << c.dpi;
    ASSERT_EQ(seen.rects.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(seen.rects[i].left, c.lefts[i]) << c.dpi << " button " << i;
      EXPECT_EQ(seen.rects[i].top, c.top) << c.dpi;
      EXPECT_EQ(seen.rects[i].right - seen.rects[i].left, c.width) << c.dpi;
      EXPECT_EQ(seen.rects[i].bottom - seen.rects[i].top, c.height) << c.dpi;
    }
  }
}

TEST_F(ExtendedMessageBox, ADialogThatCannotOpenAnswersMinusOne) {
  // Without a reader the dialog cannot be loaded. Show still returns S_OK, and the failure is seen
  // only in the answer -1. The reader is put back before the checks, as it is shared state.
  const auto previous = win::ui::set_dialog_reader(nullptr);
  int result = 0;
  EXPECT_EQ(box->Show(owner, L"Quillmere", L"text", MB_OK, 1, &result), S_OK);
  win::ui::set_dialog_reader(previous);
  EXPECT_EQ(result, -1);
}

TEST(ExtendedMessageBoxTemplate, TheLibrarysDialogHoldsItsControlsInside) {
  HMODULE library = nullptr;
  // Looks the module up by the address of one of its functions, so the template comes from the
  // library that holds the box and not from the test program.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<LPCWSTR>(&ShellUtils::CreateExtendedMessageBox), &library));
  const std::vector<win::ui::control_reference> used{
      {IDD_EXTENDED_MESSAGE_BOX, IDC_APPLY_TO_ALL}, {IDD_EXTENDED_MESSAGE_BOX, IDC_MESSAGE_TEXT},
      {IDD_EXTENDED_MESSAGE_BOX, IDC_MESSAGE_ICON}};
  EXPECT_EQ(win::ui::check_module_dialogs(library, used), std::vector<std::string>{});
  DWORD error = 0;
  const auto dialog = win::ui::load_dialog_template(library, MAKEINTRESOURCEW(IDD_EXTENDED_MESSAGE_BOX), error);
  ASSERT_TRUE(dialog);
  // Dialog units: with the base units 6 and 13 of this font at 96 DPI, 317 * 6 / 4 is 475.5 and 86
  // * 13 / 8 is 139.75, which round to the 476 by 140 pixels expected above.
  EXPECT_EQ(dialog->cx, 317);
  EXPECT_EQ(dialog->cy, 86);
  EXPECT_EQ(dialog->face, L"MS Shell Dlg");
  EXPECT_EQ(dialog->point_size, 8);
  EXPECT_FALSE(dialog->style & WS_SYSMENU) << "no system menu on the caption";
  // Has to stop the test on failure, since the lines below read the control at index 2.
  ASSERT_EQ(dialog->controls.size(), 3u);
  EXPECT_EQ(dialog->controls[2].text.text, L"Apply to all");
  EXPECT_FALSE(dialog->controls[2].style & WS_VISIBLE) << "shown only after Reset(TRUE)";
}

TEST(ExtendedMessageBoxFactory, AnswersOnlyItsInterface) {
  // Starts as a non-null value, so the null found later proves that the factory clears the output
  // when it refuses an interface.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(ShellUtils::CreateExtendedMessageBox(win::iid_of<IShellUtilsExtendedMessageBox>(), nullptr), E_POINTER);
  EXPECT_EQ(ShellUtils::CreateExtendedMessageBox(win::iid_of<IShellItem>(), &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // The refused calls must not leave a live object or a lock behind.
  EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), 0);
}

}  // namespace
