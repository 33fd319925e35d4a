// MessageBoxW as a real box, driven as a user would: each type's buttons, ids and order, the
// default button's focus, and what Esc answers.
#include <gtest/gtest.h>

#include "platform/tests/ui_test_support.h"
#include "testing/ui/driver.h"

namespace {

namespace driver = qm_testing::ui;

// Drives MessageBoxW through a real dialog and compares what a user would meet with a table of
// expected buttons. An idle handler runs while the modal call is waiting: it copies the buttons,
// focus, caption and owner state into a seen_box, then ends the box by Esc or a click so that the
// call can return and the checks can run. A second test shows that a scripted answer needs no
// dialog. Both tests use the shared record of boxes, so they reset it at their start and end.
struct seen_box {
  std::vector<int> ids;
  std::vector<std::wstring> texts;
  int focused = 0;
  std::wstring caption;
  bool owner_enabled = true;
};

TEST(RealMessageBox, EachTypeShowsItsButtonsAndEscAnswersOnlyWhereItMay) {
  driver::strict_policy policy;
  win::reset_message_boxes();
  const struct {
    UINT type;
    std::vector<int> ids;
    std::vector<std::wstring> texts;
    int esc;  // 0: Esc does nothing
  } cases[] = {
      {MB_OK, {IDOK}, {L"OK"}, IDOK},
      {MB_OKCANCEL, {IDOK, IDCANCEL}, {L"OK", L"Cancel"}, IDCANCEL},
      {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}, {L"&Abort", L"&Retry", L"&Ignore"}, 0},
      {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}, {L"&Yes", L"&No", L"Cancel"}, IDCANCEL},
      {MB_YESNO, {IDYES, IDNO}, {L"&Yes", L"&No"}, 0},
      {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, {L"&Retry", L"Cancel"}, IDCANCEL},
      {MB_CANCELTRYCONTINUE, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}, {L"Cancel", L"&Try Again", L"&Continue"}, IDCANCEL},
  };
  HWND owner = ui_test::top(L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  for (const auto& c : cases) {
    for (UINT default_button : {MB_DEFBUTTON1, MB_DEFBUTTON2}) {
      seen_box seen;
      // Registered before the call, because nothing after MessageBoxW runs until the box has been
      // answered.
      win::ui::add_dialog_idle_handler([&](HWND box) {
        for (HWND b = GetWindow(box, GW_CHILD); b; b = GetWindow(b, GW_HWNDNEXT)) {
          if (driver::class_name(b) != L"Button") continue;
          seen.ids.push_back(GetDlgCtrlID(b));
          seen.texts.push_back(driver::text(b));
        }
        seen.focused = GetDlgCtrlID(GetFocus());
        seen.caption = driver::text(box);
        seen.owner_enabled = IsWindowEnabled(owner);
        driver::press(box, VK_ESCAPE);
        ui_test::pump_into(box);
        // Where Esc does nothing the box stays; its first button ends it.
        if (IsWindowVisible(box) && c.esc == 0) driver::click(GetDlgItem(box, c.ids.front()));
        return true;
      });
      const int answer = MessageBoxW(owner, L"Replace the file?", L"Quillmere", c.type | default_button);
      EXPECT_EQ(answer, c.esc ? c.esc : c.ids.front()) << c.type;
      EXPECT_EQ(seen.ids, c.ids) << c.type;
      EXPECT_EQ(seen.texts, c.texts) << c.type;
      // MB_OK has a single button, so asking for the second default falls back to index 0 and IDOK
      // is expected to have the focus.
      const std::size_t chosen = default_button ? 1 : 0;
      EXPECT_EQ(seen.focused, c.ids[chosen < c.ids.size() ? chosen : 0]) << c.type << " " << default_button;
      EXPECT_EQ(seen.caption, L"Quillmere");
      EXPECT_FALSE(seen.owner_enabled);
      EXPECT_TRUE(IsWindowEnabled(owner));
    }
  }
  const auto boxes = win::recorded_message_boxes();
  // Seven types with two default buttons each make 14 boxes.
  ASSERT_EQ(boxes.size(), 14u);
  EXPECT_EQ(boxes[0].text, L"Replace the file?");
  EXPECT_FALSE(boxes[0].unscripted);
  // Boxes are recorded in call order, two for each type, so index 3 is MB_OKCANCEL with its second
  // default button, answered by Esc.
  EXPECT_EQ(boxes[3].answer, IDCANCEL);
  DestroyWindow(owner);
  win::reset_message_boxes();
}

TEST(RealMessageBox, AScriptedAnswerStillComesWithoutABox) {
  win::reset_message_boxes();
  win::script_message_boxes({IDNO});
  bool acted = false;
  win::ui::add_dialog_idle_handler([&](HWND) { return acted = true; });
  EXPECT_EQ(MessageBoxW(nullptr, L"text", L"caption", MB_YESNO), IDNO);
  EXPECT_FALSE(acted);
  // The handler refers to the local acted, so it must be gone before this test returns.
  win::ui::clear_dialog_idle_handlers();
  win::reset_message_boxes();
}

}  // namespace
