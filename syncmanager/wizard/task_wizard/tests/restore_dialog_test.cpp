// The restore dialog of a backup task, opened by the binding object's restore operation over the
// real sync manager: its fields, the folder picker, the checks with their messages, the results in
// seconds for the zone (Europe/Berlin, across the change to summer time) and the restore run the
// engine then starts with them; the month-back rule of the earliest date as a table.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/core/system_time.h"
#include "platform/shell/file_dialog.h"
#include "platform/tests/scoped_time_zone.h"
#include "platform/ui/controls/datetime_picker.h"
#include "syncmanager/api/binding/binding_object.h"
#include "syncmanager/engine/binding_impl.h"
#include "syncmanager/wizard/task_wizard/restore_from_backup.h"
#include "syncmanager/wizard/task_wizard/tests/task_wizard_test_fixture.h"
#include "testing/process/child_process.h"

namespace {

using namespace task_wizard_test;
using namespace task_wizard;
using win::shell::file_dialog_step;

// Saturday 28 March 2026, 20:30:15 in Berlin (winter time, the day before the change).
constexpr std::int64_t k_evening = 1774726215;

SYSTEMTIME date(int year, int month, int day) {
  SYSTEMTIME d{};
  d.wYear = static_cast<WORD>(year);
  d.wMonth = static_cast<WORD>(month);
  d.wDay = static_cast<WORD>(day);
  return d;
}

TEST(RestoreDialog, TheEarliestDateIsOneMonthBack) {
  const struct {
    SYSTEMTIME today;
    bool moved;
    SYSTEMTIME shown;
  } cases[] = {
      {date(2026, 3, 31), true, date(2026, 2, 28)},  {date(2026, 3, 15), true, date(2026, 2, 15)},
      {date(2026, 1, 1), true, date(2025, 12, 1)},   {date(2026, 1, 31), true, date(2025, 12, 31)},
      {date(2024, 2, 29), true, date(2024, 1, 31)},  {date(2024, 3, 31), true, date(2024, 2, 29)},
      {date(2024, 3, 30), true, date(2024, 2, 29)},  {date(2026, 4, 30), true, date(2026, 3, 31)},
      {date(1400, 1, 10), false, date(1400, 1, 10)}, {date(2026, 2, 30), false, date(2026, 2, 30)},
      {date(2026, 13, 1), false, date(2026, 13, 1)},
  };
  for (const auto& c : cases) {
    SYSTEMTIME d = c.today;
    EXPECT_EQ(MonthBefore(d), c.moved) << c.today.wYear << "-" << c.today.wMonth << "-" << c.today.wDay;
    EXPECT_EQ(std::make_tuple(d.wYear, d.wMonth, d.wDay), std::make_tuple(c.shown.wYear, c.shown.wMonth, c.shown.wDay))
        << c.today.wYear << "-" << c.today.wMonth << "-" << c.today.wDay;
  }
}

class RestoreFromBackup : public wizard_fixture {
 protected:
  void SetUp() override {
    wizard_fixture::SetUp();
    if (HasFatalFailure()) return;
    InstallStepPages();
    win::shell::register_namespace(k_cloud_class, &describe_cloud_item);
    win::shell::reset_file_dialogs();
    make_folder("docs");
    make_folder("photos");
    // The restore runs the engine is asked for, with their values.
    previous_factory_ = sync::set_binding_worker_factory(
        [this](int mode, int type, boost::weak_ptr<sync::binding> task,
               boost::shared_ptr<sync::binding_impl::activate_extra_parameters> parameters) {
          if (parameters) {
            std::lock_guard<std::mutex> guard(lock_);
            restores_.push_back(*parameters);
          }
          return previous_factory_(mode, type, task, parameters);
        });
  }
  void TearDown() override {
    sync::set_binding_worker_factory(previous_factory_);
    win::shell::register_namespace(k_cloud_class, nullptr);
    win::shell::reset_file_dialogs();
    if (restore_.valid()) {
      if (HWND window = dialog_) ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      restore_.wait_for(20s);
    }
    wizard_fixture::TearDown();
  }

 public:
  // The backup task's restore operation on a thread of its own, as a host's command runs it.
  std::future<HRESULT> restore(const boost::shared_ptr<sync::binding>& task) {
    ATL::CComPtr<ISyncManagerBinding> object;
    EXPECT_EQ(CreateBindingObject(task, &object), S_OK);
    return std::async(std::launch::async, [object] {
      ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      ATL::CComQIPtr<ISyncManagerBackupBinding> backup(object);
      const HRESULT hr = backup ? backup->RestoreFromBackup() : E_NOINTERFACE;
      ::CoUninitialize();
      return hr;
    });
  }
  HWND open(const boost::shared_ptr<sync::binding>& task) {
    restore_ = restore(task);
    dialog_ = driver::wait_for_window(L"", L"Quillmere Restore", 10s);
    EXPECT_NE(dialog_, nullptr);
    if (dialog_) driver::wait_idle(dialog_);
    return dialog_;
  }
  HWND item(int id) { return ::GetDlgItem(dialog_, id); }
  void set_text(int id, const std::wstring& text) {
    ::SendMessageW(item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  void set_date(int id, int year, int month, int day) {
    SYSTEMTIME d{};
    ::SendMessageW(item(id), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&d));
    d.wYear = static_cast<WORD>(year);
    d.wMonth = static_cast<WORD>(month);
    d.wDay = static_cast<WORD>(day);
    ASSERT_TRUE(::SendMessageW(item(id), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&d)));
  }
  // OK is refused with the message; the dialog stays.
  void refused(const std::wstring& text) {
    win::reset_message_boxes();
    win::script_message_boxes({IDOK});
    driver::click(item(IDOK));
    ASSERT_TRUE(driver::wait_until([] { return !win::recorded_message_boxes().empty(); }));
    const auto shown = win::recorded_message_boxes();
    win::reset_message_boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, text);
    EXPECT_EQ(shown[0].style, static_cast<UINT>(MB_ICONERROR));
    ASSERT_TRUE(driver::wait_until([&] { return ::IsWindowEnabled(dialog_) != FALSE; }));
    EXPECT_EQ(restore_.wait_for(0s), std::future_status::timeout) << "the dialog stays";
  }
  std::vector<sync::binding_impl::activate_extra_parameters> restores() {
    std::lock_guard<std::mutex> guard(lock_);
    return restores_;
  }

  qm_test::scoped_time_zone zone{"Europe/Berlin"};
  win::manual_wall_clock clock{k_evening};
  std::future<HRESULT> restore_;
  HWND dialog_ = nullptr;

 private:
  std::mutex lock_;
  std::vector<sync::binding_impl::activate_extra_parameters> restores_;
  sync::binding_worker_factory previous_factory_;
};

// A backup from the local disk to the cloud: From in the cloud, To the local source; Browse offers
// local folders only; a To in the cloud is refused; OK with the time window hands the engine's
// restore run the folder and the window in seconds, summer time counted on its own dates.
TEST_F(RestoreFromBackup, ABackupIsRestoredToTheChosenLocalFolderWithinTheWindow) {
  auto task = core_task(sync::binding::backup, L"S:\\", L"Cloud\\a", L"docs");
  ASSERT_NE(open(task), nullptr);
  EXPECT_EQ(driver::text(item(IDC_RESTORE_FROM)), L"Cloud\\a\\docs");
  EXPECT_EQ(driver::text(item(IDC_RESTORE_TO)), L"S:\\docs");
  EXPECT_FALSE(driver::text(item(IDC_RESTORE_TASK_NAME)).empty());
  for (int id : {IDC_RESTORE_EARLIEST_DATE, IDC_RESTORE_LATEST_TIME, IDC_RESTORE_VERSIONS})
    EXPECT_FALSE(::IsWindowEnabled(item(id))) << "the window is off";
  EXPECT_EQ(driver::text(item(IDC_RESTORE_EARLIEST_DATE)), L"2/28/2026") << "one month back";
  EXPECT_EQ(driver::text(item(IDC_RESTORE_LATEST_DATE)), L"3/28/2026");

  win::shell::script_file_dialogs({{file_dialog_step::pick, L"S:\\photos"}});
  driver::click(item(IDC_RESTORE_BROWSE));
  ASSERT_TRUE(driver::wait_until([&] { return driver::text(item(IDC_RESTORE_TO)) == L"S:\\photos"; }));
  const auto pickers = win::shell::recorded_file_dialogs();
  ASSERT_EQ(pickers.size(), 1u);
  EXPECT_EQ(pickers[0].client_guid, win::guid_from_text("09800964-406A-4F89-BAB1-13C0A40FD7E3"));
  EXPECT_EQ(pickers[0].title, L"Select a local folder");
  EXPECT_TRUE(pickers[0].options & FOS_PICKFOLDERS);
  EXPECT_EQ(pickers[0].owner, dialog_);
  EXPECT_EQ(pickers[0].folder, L"S:\\docs") << "it opens at the To folder";

  set_text(IDC_RESTORE_TO, L"Cloud\\a\\elsewhere");
  refused(L"Invalid destination folder. The destination folder must be a local path.");

  // The window: from 28 February 20:30:15 (winter time) to 30 March 20:30:15 (summer time).
  set_text(IDC_RESTORE_TO, L"S:\\photos");
  driver::click(item(IDC_RESTORE_TIME_WINDOW));
  ASSERT_TRUE(driver::wait_until([&] { return ::IsWindowEnabled(item(IDC_RESTORE_VERSIONS)) != FALSE; }));
  driver::click(item(IDC_RESTORE_VERSIONS));
  set_date(IDC_RESTORE_LATEST_DATE, 2026, 3, 30);
  driver::wait_idle(dialog_);
  driver::click(item(IDOK));
  ASSERT_EQ(restore_.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(restore_.get(), S_OK);
  const auto runs = restores();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].restore_folder, L"S:\\photos");
  EXPECT_EQ(runs[0].range_start, 1772307015);  // 2026-02-28 19:30:15 UTC
  EXPECT_EQ(runs[0].range_end, 1774895415);    // 2026-03-30 18:30:15 UTC
  EXPECT_TRUE(runs[0].use_versions);
}

// With the window off the time check still holds; once it passes, the results are the folder, no
// times and no versions, whatever the versions box shows. A drive root is tested as it is.
TEST_F(RestoreFromBackup, WithTheWindowOffNoTimesAreHandedBack) {
  auto task = core_task(sync::binding::backup, L"S:\\", L"Cloud\\a", L"docs");
  ASSERT_NE(open(task), nullptr);
  driver::click(item(IDC_RESTORE_TIME_WINDOW));
  ASSERT_TRUE(driver::wait_until([&] { return ::IsWindowEnabled(item(IDC_RESTORE_VERSIONS)) != FALSE; }));
  driver::click(item(IDC_RESTORE_VERSIONS));
  driver::click(item(IDC_RESTORE_TIME_WINDOW));
  ASSERT_TRUE(driver::wait_until([&] { return ::IsWindowEnabled(item(IDC_RESTORE_VERSIONS)) == FALSE; }));
  EXPECT_EQ(::SendMessageW(item(IDC_RESTORE_VERSIONS), BM_GETCHECK, 0, 0), BST_CHECKED);
  set_date(IDC_RESTORE_EARLIEST_DATE, 2026, 3, 29);
  set_text(IDC_RESTORE_TO, L"D:\\");
  refused(L"Invalid time window value. 'Earliest date and time' must be less than or equal to 'Latest date and time'");
  set_date(IDC_RESTORE_EARLIEST_DATE, 2026, 3, 1);
  driver::wait_idle(dialog_);
  driver::click(item(IDOK));
  ASSERT_EQ(restore_.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(restore_.get(), S_OK);
  const auto runs = restores();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].restore_folder, L"D:\\");
  EXPECT_EQ(runs[0].range_start, 0);
  EXPECT_EQ(runs[0].range_end, 0);
  EXPECT_FALSE(runs[0].use_versions);
}

// A second restore while the dialog is open brings that dialog forward and gets its answer; Cancel
// ends both without a restore run.
TEST_F(RestoreFromBackup, OneDialogAtATimeAndCancelStartsNothing) {
  auto task = core_task(sync::binding::backup, L"S:\\", L"Cloud\\a", L"docs");
  ASSERT_NE(open(task), nullptr);
  auto second = restore(task);
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout) << "it waits for the open dialog";
  int windows = 0;
  for (HWND w = ::GetWindow(::GetDesktopWindow(), GW_CHILD); w; w = ::GetWindow(w, GW_HWNDNEXT))
    if (::IsWindowVisible(w) && driver::text(w) == L"Quillmere Restore") ++windows;
  EXPECT_EQ(windows, 1);
  driver::click(item(IDCANCEL));
  ASSERT_EQ(restore_.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(restore_.get(), S_OK);
  ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(second.get(), S_OK);
  EXPECT_TRUE(restores().empty());
  EXPECT_EQ(task->get_type(), sync::binding::backup) << "no restore was made of it";
}

// A restore asked for in another process while the dialog is open here waits for this one and
// gets its answer: only one restore dialog exists in the session.
TEST_F(RestoreFromBackup, OneDialogAcrossProcesses) {
  auto task = core_task(sync::binding::backup, L"S:\\", L"Cloud\\a", L"docs");
  ASSERT_NE(open(task), nullptr);
  qm_testing::child_process other({QM_TASK_WIZARD_PEER, "--restore"});
  ASSERT_EQ(other.read_line_within(30s).value_or("(none)"), "showing");
  ASSERT_EQ(other.read_line_within(30s).value_or("(none)"), "waiting");
  int windows = 0;
  for (HWND top = ::GetTopWindow(nullptr); top; top = ::GetWindow(top, GW_HWNDNEXT))
    windows += driver::text(top) == L"Quillmere Restore" ? 1 : 0;
  EXPECT_EQ(windows, 1);
  driver::click(item(IDCANCEL));
  ASSERT_EQ(restore_.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(restore_.get(), S_OK);
  EXPECT_EQ(other.read_line_within(30s).value_or("(none)"), "result 2");
  EXPECT_TRUE(restores().empty());
}

}  // namespace
