// The multiple-sources page in the wizard the sync manager's new-task launcher opens for several
// items: one common destination for every task, mixed and empty choices refused, the From text.
#include <gtest/gtest.h>

#include "platform/files/drives.h"
#include "platform/shell/file_dialog.h"
#include "syncmanager/wizard/task_wizard/filter_pages.h"
#include "syncmanager/wizard/task_wizard/task_wizard_resources.h"
#include "syncmanager/wizard/task_wizard/tests/task_wizard_test_fixture.h"

namespace {

using namespace task_wizard_test;
using namespace task_wizard;
using win::shell::file_dialog_step;

class MultipleSources : public real_pages_fixture {
 protected:
  void SetUp() override {
    real_pages_fixture::SetUp();
    if (HasFatalFailure()) return;
    make_folder("A");
    make_folder("C");
    make_folder("second/B");
    second_drive_ = std::make_unique<win::scoped_drive>(L"R:", host_ + "/second");
  }
  void TearDown() override {
    real_pages_fixture::TearDown();
    second_drive_.reset();
  }
  HWND page_of(HWND wizard) { return visible_page_with(wizard, IDC_NOTE_BACKUP); }
  // Opens the wizard for the items and goes past the task type page.
  HWND open_on_sources(const std::vector<std::wstring>& items) {
    first = show_new(items, FALSE);
    HWND wizard = wait_wizard(L"Creation of multiple tasks");
    if (!wizard) return nullptr;
    EXPECT_TRUE(shows(wizard, L"Select tasks type"));
    press(wizard, IDC_NEXT);
    EXPECT_TRUE(shows(wizard, L"Source and destination for multiple tasks"));
    return wizard;
  }

  std::unique_ptr<win::scoped_drive> second_drive_;
};

// Three local folders on two drives to one cloud folder: each task's destination is the folder
// joined with its own source's name.
TEST_F(MultipleSources, LocalFoldersOnTwoDrivesGoToOneCloudFolder) {
  win::shell::script_file_dialogs({{file_dialog_step::pick, k_cloud_root + L"\\Team"}});
  HWND wizard = open_on_sources({L"S:\\A", L"R:\\B", L"S:\\C"});
  ASSERT_NE(wizard, nullptr);
  HWND page = page_of(wizard);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(driver::text(::GetDlgItem(page, IDC_FROM)), L"Multiple items (3 items)");
  EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(page, IDC_NOTE_BACKUP))) << "backup tasks";
  EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(page, IDC_NOTE_TRANSFER)));
  // No destination yet: Next stays without a word.
  boxes();
  press(wizard, IDC_NEXT);
  driver::wait_idle(wizard);
  EXPECT_EQ(header_of(wizard), L"Source and destination for multiple tasks");
  EXPECT_TRUE(boxes().empty());
  driver::click(::GetDlgItem(page, IDC_SELECT_TO));
  ASSERT_TRUE(driver::wait_until([&] { return driver::text(::GetDlgItem(page, IDC_TO)) == L"Cloud\\Team"; }))
      << utils::wstring_to_utf8(driver::text(::GetDlgItem(page, IDC_TO)));
  const auto pickers = win::shell::recorded_file_dialogs();
  ASSERT_EQ(pickers.size(), 1u);
  EXPECT_EQ(pickers[0].title, L"Select a Cloud folder");
  EXPECT_TRUE(pickers[0].options & FOS_PICKFOLDERS);
  press(wizard, IDC_NEXT);
  ASSERT_TRUE(shows(wizard, L"Task options"));
  press(wizard, IDC_FINISH);
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get(), IDC_FINISH);
  EXPECT_TRUE(boxes().empty());
  const struct {
    const wchar_t *item, *source;
  } expected[] = {{L"A", L"S:\\"}, {L"B", L"R:\\"}, {L"C", L"S:\\"}};
  for (const auto& e : expected) {
    auto task = user_task(e.item);
    ASSERT_TRUE(task) << utils::wstring_to_utf8(e.item);
    EXPECT_EQ(task->get_src_path().wstring(), e.source);
    EXPECT_EQ(task->get_dst_path().wstring(), L"Cloud\\Team") << "the destination is Team\\" << utils::wstring_to_utf8(e.item);
    EXPECT_EQ(task->get_type(), sync::binding::backup);
  }
  EXPECT_EQ(user_tasks().size(), 3u);
}

// Local and cloud sources together: every Next and every Finish tells so, and nothing is written.
TEST_F(MultipleSources, MixedSourcesAreRefusedAtEveryStep) {
  HWND wizard = open_on_sources({L"S:\\A", L"Cloud\\Team"});
  ASSERT_NE(wizard, nullptr);
  const std::wstring mixed = L"One or more items can not be used to synchronization or backing up";
  for (int attempt = 0; attempt < 2; ++attempt) {
    boxes();
    win::script_message_boxes({IDOK});
    press(wizard, IDC_NEXT);
    ASSERT_TRUE(driver::wait_until([] { return !win::recorded_message_boxes().empty(); }));
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, mixed);
    EXPECT_EQ(shown[0].style, static_cast<UINT>(MB_ICONEXCLAMATION));
    EXPECT_EQ(header_of(wizard), L"Source and destination for multiple tasks");
  }
  win::script_message_boxes({IDOK, IDOK});
  press(wizard, IDC_FINISH);
  ASSERT_TRUE(driver::wait_until([] { return win::recorded_message_boxes().size() >= 2; }));
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, mixed);
  EXPECT_EQ(shown[1].text, L"Incorrect data on step 'Source and destination for multiple tasks'");
  EXPECT_EQ(shown[0].owner, page_of(wizard));
  EXPECT_EQ(shown[1].owner, page_of(wizard));
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "the wizard stays";
  EXPECT_TRUE(user_tasks().empty());
}

// An empty destination: Finish tells the page's title; five items are counted in From; cloud
// sources need a local destination, so a cloud one is refused.
TEST_F(MultipleSources, EmptyOrSameSideDestinationsAndTheCount) {
  HWND wizard = open_on_sources({L"S:\\A", L"S:\\C", L"R:\\B", L"S:\\D", L"S:\\E"});
  ASSERT_NE(wizard, nullptr);
  HWND page = page_of(wizard);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(driver::text(::GetDlgItem(page, IDC_FROM)), L"Multiple items (5 items)");
  boxes();
  win::script_message_boxes({IDOK});
  press(wizard, IDC_FINISH);
  ASSERT_TRUE(driver::wait_until([] { return !win::recorded_message_boxes().empty(); }));
  auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, L"Incorrect data on step 'Source and destination for multiple tasks'");
  // A local destination for local sources is refused too.
  HWND to = ::GetDlgItem(page, IDC_TO);
  ::SendMessageW(to, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"R:\\B"));
  win::script_message_boxes({IDOK});
  press(wizard, IDC_FINISH);
  ASSERT_TRUE(driver::wait_until([] { return !win::recorded_message_boxes().empty(); }));
  shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, L"Incorrect data on step 'Source and destination for multiple tasks'");
  EXPECT_TRUE(user_tasks().empty());
}

TEST(MultipleSourcesPaths, DestinationsJoinTheFolderWithTheSourcesName) {
  const struct {
    const wchar_t *folder, *source, *destination;
  } cases[] = {
      {L"Cloud\\Team", L"C:\\A", L"Cloud\\Team\\A"},
      {L"Cloud\\Team\\", L"D:\\Photos\\B", L"Cloud\\Team\\B"},
      {L"D:\\Copy", L"Cloud\\Team\\Docs", L"D:\\Copy\\Docs"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CSyncWizardStepMultipleSrcDst::DestinationOf(c.folder, c.source), c.destination)
        << utils::wstring_to_utf8(c.source);
}

}  // namespace
