// The message box with one inserted value: formatted once, texts by number, silent in a service.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/windows.h"
#include "syncmanager/api/message_box.h"
#include "syncmanager/api/resource.h"

namespace {

// Checks how ShowShellMessageBox puts values into its text, reads strings by number and behaves in
// a service. Boxes are recorded instead of shown, and a script can set the answer. The record and
// the service mark outlive a single test, so the fixture clears the record before and after, and
// the mark after.
class message_box : public ::testing::Test {
 protected:
  void SetUp() override { win::reset_message_boxes(); }
  void TearDown() override {
    win::mark_service_process(false);
    win::reset_message_boxes();
  }
};

// The second case shows that an inserted value is not scanned again: its %s%n%d comes out as
// written, while %% in the format becomes one percent sign.
TEST_F(message_box, the_value_goes_in_once_and_shows_as_written) {
  struct Case {
    const wchar_t* format;
    const wchar_t* value;
    const wchar_t* shown;
  } cases[] = {
      {L"%s\nItem can not be selected.", L"Docs", L"Docs\nItem can not be selected."},
      {L"%s is 100%% done", L"%s%n%d", L"%s%n%d is 100% done"},
      {L"[%ls]", L"x", L"[x]"},
      {L"%d %u %n %", L"v", L"%d %u %n %"},
      {L"%s and %s", L"a", L"a and %s"},
      {L"no value", nullptr, L"no value"},
  };
  for (const auto& c : cases) {
    // Clears the box of the previous case, so that exactly one is expected each time.
    win::reset_message_boxes();
    EXPECT_EQ(ShowShellMessageBox(nullptr, c.format, L"Caption", MB_ICONWARNING, c.value), IDOK);
    auto boxes = win::recorded_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.shown);
    EXPECT_EQ(boxes[0].caption, L"Caption");
    EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_ICONWARNING));
  }
}

// A %d stays as text and uses up no value: in "%ls|%d|%s" the second value still belongs to the
// %s. That value is null there and goes in as nothing.
TEST_F(message_box, two_values_go_in_order_and_each_once) {
  struct Case {
    const wchar_t* format;
    const wchar_t* first;
    const wchar_t* second;
    const wchar_t* shown;
  } cases[] = {
      {L"From: %s\nTo: %s", L"C:\\Data", L"Cloud\\x", L"From: C:\\Data\nTo: Cloud\\x"},
      {L"%s %s %s", L"%s", L"100%", L"%s 100% %s"},
      {L"%ls|%d|%s", L"a", nullptr, L"a|%d|"},
      {L"none", L"a", L"b", L"none"},
  };
  for (const auto& c : cases) {
    win::reset_message_boxes();
    EXPECT_EQ(ShowShellMessageBox(nullptr, c.format, L"Caption", MB_YESNO, c.first, c.second), IDYES);
    auto boxes = win::recorded_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.shown);
  }
}

TEST_F(message_box, numbers_are_the_programs_strings_without_expansion) {
  // Packs a string id into the pointer argument, the Windows convention for passing a resource
  // number where a text is expected.
  auto number = [](UINT id) { return reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(id)); };
  // An answer other than OK shows that the user's choice comes back to the caller.
  win::script_message_boxes({IDCANCEL});
  EXPECT_EQ(ShowShellMessageBox(nullptr, number(IDS_ITEM_MUST_BE_CLOUD), number(1), MB_OKCANCEL, L"Docs"), IDCANCEL);
  auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Docs\nItem can not be selected for sync or backup.\nSelected item must be an %DRIVE_NAME% item.");
  EXPECT_EQ(boxes[0].caption, L"") << "a number without a string, like no caption, is empty";
}

TEST_F(message_box, a_service_shows_nothing) {
  win::mark_service_process(true);
  // Were a box asked for, the answer would be IDNO; IDOK shows that the script was not used.
  win::script_message_boxes({IDNO});
  EXPECT_EQ(ShowShellMessageBox(nullptr, L"%s", L"c", MB_YESNO, L"x"), IDOK);
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

}  // namespace
