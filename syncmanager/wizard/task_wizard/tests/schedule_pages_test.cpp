// The schedule page with its sub-pages and the notifications page in the wizard the sync manager's launchers open, over the
// real sync manager: tables of tasks in the task database, what the page shows for them, what the
// user does, and the schedules read back from the task database after Finish. The wall clock is
// held at chosen times in Europe/Berlin.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "platform/core/system_time.h"
#include "platform/shell/file_dialog.h"
#include "platform/tests/scoped_time_zone.h"
#include "platform/ui/controls/datetime_picker.h"
#include "platform/ui/render/render.h"
#include "platform/tests/ui_test_support.h"
#include "syncmanager/engine/schedule.h"
#include "syncmanager/wizard/task_wizard/step_notifications.h"
#include "syncmanager/wizard/task_wizard/step_schedule.h"
#include "syncmanager/wizard/task_wizard/task_wizard_resources.h"
#include "syncmanager/wizard/task_wizard/tests/task_wizard_test_fixture.h"

namespace {

using namespace task_wizard_test;
using namespace task_wizard;
using win::shell::file_dialog_step;

// Saturday 28 March 2026, 20:30:15 and 10:15:42 in Berlin (winter time, the day before the change).
constexpr std::int64_t k_evening = 1774726215;
// The day's seconds at this moment are 36942 (10:15:42). A default daily schedule made then starts
// at 36942 and stops at 36942 + 28800 = 65742, which is 18:15:42.
constexpr std::int64_t k_morning = 1774689342;

using days = std::array<int, 7>;
// Gives all seven days the same second of the day. Index 0 is Sunday and index 6 Saturday, the
// same order as the bits of the week masks.
days all(int seconds) { return {seconds, seconds, seconds, seconds, seconds, seconds, seconds}; }

// A task's schedule as the page's kinds tell it (0 manual ... 4 continuous with change tracking).
struct schedule_values {
  // Kinds 1 (very often), 2 (hourly) and 3 (daily) are one mode of the task with a schedule row of
  // type kind - 1; kinds 0 and 4 are modes of their own and need no row.
  int kind = 2;
  // Bit d stands for day d with Sunday as bit 0: 62 is bits 1 to 5, Monday to Friday, and 127 is
  // the whole week.
  int mask = 0, stop_mask = 0;
  // Seconds from local midnight. A stop may exceed 86400 when it falls on the following day, as
  // 102615 does for a task made at 20:30:15.
  days start = all(0), stop = all(0);
  bool idle = false;
  // Seconds, while the page shows minutes or hours. It is stored even with the idle start off, so
  // a changed page leaves 600 here beside a false flag.
  int delay = 0;
  bool delayed = false;
  // Seconds between full synchronizations; the page shows it in hours, so 7200 appears as 2. It
  // belongs to the task and not to its schedule row, so it can outlive a change of kind.
  long long rate = 0;
  // Compares every field, so an expected value must also name leftovers such as the idle delay and
  // the rate.
  bool operator==(const schedule_values&) const = default;
};

// gtest prints a failed comparison through this operator; without it the message would show the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const schedule_values& v) {
  out << "kind " << v.kind << " masks " << v.mask << "/" << v.stop_mask << " start";
  for (int s : v.start) out << " " << s;
  out << " stop";
  for (int s : v.stop) out << " " << s;
  return out << " idle " << v.idle << "/" << v.delay << " delayed " << v.delayed << " rate " << v.rate;
}

// The defaults make a local-to-cloud backup, so a test that cares for the schedule alone can write
// make_task({schedule}).
struct task_setup {
  schedule_values schedule;
  int type = sync::binding::backup;
  const wchar_t* source = L"S:\\docs";
  const wchar_t* destination = L"Cloud\\a";
};

// Makes tasks with a chosen schedule, drives the schedule page by control ids and reads the result
// from the database. The usual order is make_task, open_schedule, some clicks, finish or refused,
// then stored. The helpers are public because the change functions in the case tables receive the
// fixture as an argument from outside the class.
class SchedulePages : public wizard_fixture {
 protected:
  void SetUp() override {
    wizard_fixture::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so it has to be
    // checked here before anything is built on a half-made fixture.
    if (HasFatalFailure()) return;
    InstallStepPages();
    win::shell::register_namespace(k_cloud_class, &describe_cloud_item);
    win::shell::reset_file_dialogs();
    make_folder("docs");
    make_folder("photos");
    // This is the folder the scripted destination dialogs pick as Backup below the cloud root.
    emulator.add_folder(user, "0", "Backup");
  }
  void TearDown() override {
    // The namespace handler and the dialog script are set outside the fixture object, so they are
    // taken back before the base class tears down the rest.
    win::shell::register_namespace(k_cloud_class, nullptr);
    win::shell::reset_file_dialogs();
    wizard_fixture::TearDown();
  }

 public:
  // A task of the core with the schedule, written to the task database.
  boost::shared_ptr<sync::binding> make_task(const task_setup& setup) {
    auto task = core_task(setup.type, setup.source, setup.destination, L"docs");
    // Clears whatever rows the task came with. The query in stored joins tasks with schedules, so
    // a leftover row would give two results for one task and fail there.
    for (const auto& row : task->get_schedules()) task->remove_schedule(row);
    const auto& s = setup.schedule;
    if (s.kind == 0) {
      task->set_mode(0);
    } else if (s.kind == 4) {
      // Change tracking is a mode without a schedule row; what it carries is the rate of the full
      // synchronization.
      task->set_mode(2);
      task->set_permanent_full_sync_rate(s.rate);
    } else {
      task->set_mode(1);
      // The rate is set for the scheduled kinds too, so a case can begin with a value the page is
      // expected to leave alone.
      task->set_permanent_full_sync_rate(s.rate);
      auto row = task->create_schedule();
      // Very often, hourly and daily become types 0, 1 and 2; stored adds the 1 back.
      row->set_type(s.kind - 1);
      row->set_on_idle_flag(s.idle);
      row->set_on_idle_delay(s.delay);
      row->set_daily_week_mask(static_cast<std::uint16_t>(s.mask));
      row->set_daily_stop_week_mask(static_cast<std::uint16_t>(s.stop_mask));
      // Times are written for days outside the mask as well. The cases rely on it when they check
      // that an unselected day keeps its own time.
      for (int d = 0; d < 7; ++d) {
        row->set_daily_start_time(d, s.start[static_cast<std::size_t>(d)]);
        row->set_daily_stop_time(d, s.stop[static_cast<std::size_t>(d)]);
      }
      row->set_daily_stop_delayed(s.delayed);
    }
    return task;
  }

  // The task's schedule read from the task database apart from the engine; a schedule that is not
  // daily reads its day values as 0.
  schedule_values stored(const boost::shared_ptr<sync::binding>& task) {
    // The values are read below by position: 0 mode, 1 rate, 2 type, 3 and 4 the masks, 5 and 6
    // the idle values, 7 the delayed stop, then seven start times from 8 and seven stop times from
    // 15. A column put in the middle shifts all that follow.
    std::string columns = "b.mode, b.permanent_full_sync, s.type, s.daily_week_mask, s.daily_stop_week_mask, s.on_idle, "
                          "s.on_idle_delay, s.stop_delayed, s.daily_start_time";
    // The unsuffixed column before this loop is Sunday's, so the suffixes run from Monday to
    // Saturday and start time d lands at position 8 + d.
    for (const char* day : {"_mon", "_tue", "_wed", "_thu", "_fri", "_sat"}) columns += std::string(", s.daily_start_time") + day;
    columns += ", s.daily_stop_time";
    for (const char* day : {"_mon", "_tue", "_wed", "_thu", "_fri", "_sat"}) columns += std::string(", s.daily_stop_time") + day;
    // The left join keeps a task that has no schedule row, as a manual or change-tracking one may
    // be, so that it still returns exactly one result.
    const auto rows = task_database_rows("SELECT " + columns +
                                         " FROM bindings b LEFT JOIN schedules s ON s.binding_id = b.rid WHERE b.rid = " +
                                         task->get_id());
    schedule_values v;
    // The function returns a value, so a fatal assertion cannot be used in it. It records the
    // failure and hands back default values, which the caller then compares.
    if (rows.size() != 1) {
      ADD_FAILURE() << rows.size() << " rows for task " << task->get_id();
      return v;
    }
    const auto& r = rows[0];
    const auto number = [&](std::size_t i) { return std::atoll(r.at(i).c_str()); };
    const int mode = static_cast<int>(number(0));
    // The reverse of make_task: mode 0 is kind 0, mode 2 is kind 4, and otherwise the row's type
    // plus 1, so type 2 reads as daily, kind 3.
    v.kind = mode == 0 ? 0 : mode == 2 ? 4 : static_cast<int>(number(2)) + 1;
    v.rate = number(1);
    // Outside the scheduled mode the row's columns say nothing about the task, so they read as
    // zero and the rate alone is kept.
    if (mode != 1) return {v.kind, 0, 0, all(0), all(0), false, 0, false, v.rate};
    v.mask = static_cast<int>(number(3));
    v.stop_mask = static_cast<int>(number(4));
    v.idle = number(5) != 0;
    v.delay = static_cast<int>(number(6));
    v.delayed = number(7) != 0;
    // Start times take positions 8 to 14 and stop times 15 to 21.
    for (std::size_t d = 0; d < 7; ++d) {
      v.start[d] = static_cast<int>(number(8 + d));
      v.stop[d] = static_cast<int>(number(15 + d));
    }
    // The masks and the delayed stop are dropped along with the day values, because other kinds do
    // not use them. The idle values stay, since an hourly or very often task has them too.
    if (v.kind != 3) {
      v.mask = v.stop_mask = 0;
      v.start = v.stop = all(0);
      v.delayed = false;
    }
    return v;
  }

  // Opens the properties of the tasks and goes on to the schedule page.
  HWND open_schedule(const std::vector<boost::shared_ptr<sync::binding>>& tasks, const std::wstring& title) {
    // The running number gives each wizard of a test a name of its own. The future in first
    // belongs to the latest wizard, so one has to be ended before the next is opened.
    first = show_edit(tasks, L"Schedule" + std::to_wstring(++opened_count));
    HWND wizard = wait_wizard(tasks.size() > 1 ? L"Properties of multiple tasks" : L"Task properties");
    if (!wizard) return nullptr;
    // The properties layout begins with the type and path page, so two presses of Next lead over
    // the options to the schedule. Each header is awaited before the next press.
    press(wizard, IDC_NEXT);
    if (!shows(wizard, L"Task options")) return nullptr;
    press(wizard, IDC_NEXT);
    // The title depends on the tasks: one backup, one synchronization and several tasks have
    // different headers. On a mismatch the header found is reported, since a null window alone
    // would not explain the failure.
    if (!shows(wizard, title)) {
      ADD_FAILURE() << "header " << utils::wstring_to_utf8(header_of(wizard));
      return nullptr;
    }
    return wizard;
  }
  // Polls until the header matches or the driver's wait runs out, because the page may change some
  // time after the press.
  bool shows(HWND wizard, const std::wstring& header) {
    return driver::wait_until([&] { return header_of(wizard) == header; });
  }
  // Ends the wizard that first belongs to. The future's value can be taken once, so this is called
  // once for each opened wizard. The assertion leaves this helper and not the test that called it.
  void finish(HWND wizard) {
    press(wizard, IDC_FINISH);
    ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(first.get(), IDC_FINISH);
  }
  // Finish is refused with the page's message and the wizard stays.
  void refused(HWND wizard, const std::wstring& title) {
    // Old records are dropped and the answer is scripted before the press, so that the box which
    // follows is answered and is the one box counted.
    win::reset_message_boxes();
    win::script_message_boxes({IDOK});
    press(wizard, IDC_FINISH);
    ASSERT_TRUE(driver::wait_until([] { return !win::recorded_message_boxes().empty(); }));
    const auto shown = win::recorded_message_boxes();
    win::reset_message_boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, L"Incorrect data on step '" + title + L"'");
    EXPECT_EQ(shown[0].style, static_cast<UINT>(MB_ICONEXCLAMATION));
    // The wizard is disabled while the box is up. Waiting for it to be enabled again keeps the
    // caller's next click from arriving too early.
    ASSERT_TRUE(driver::wait_until([&] { return ::IsWindowEnabled(wizard) != FALSE; }));
    // A wait of no time that ends in timeout shows that the launcher's call has not returned.
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "the wizard stays";
  }

  // Finds the page by a control it holds, the Daily button, among the wizard's visible children.
  // It gives null while another page is shown, and the helpers built on it then give null too.
  HWND schedule_page(HWND wizard) {
    for (HWND child = ::GetWindow(wizard, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
      if (::IsWindowVisible(child) && ::GetDlgItem(child, IDC_KIND_DAILY)) return child;
    return nullptr;
  }
  // The sub-page that holds the control, visible or not.
  HWND sub_page(HWND wizard, int id) {
    // Hidden sub-pages are searched as well, so a control can be read before its kind is chosen;
    // shown_sub_page asks separately whether the page found is visible.
    HWND page = schedule_page(wizard);
    for (HWND child = page ? ::GetWindow(page, GW_CHILD) : nullptr; child; child = ::GetWindow(child, GW_HWNDNEXT))
      if (::GetDlgItem(child, id)) return child;
    return nullptr;
  }
  // Looks among the page's own controls first and then in the sub-pages, so callers need not know
  // where a control sits. The result is null when neither has it.
  HWND item(HWND wizard, int id) {
    HWND page = schedule_page(wizard);
    if (page && ::GetDlgItem(page, id)) return ::GetDlgItem(page, id);
    HWND sub = sub_page(wizard, id);
    return sub ? ::GetDlgItem(sub, id) : nullptr;
  }
  // A control of whichever page of the wizard shows it.
  HWND item_of(HWND wizard, int id) {
    // Searches the direct controls of the visible pages, which also serves the notifications page.
    // Controls inside the schedule's sub-pages lie one level deeper, hence the fallback to item.
    for (HWND child = ::GetWindow(wizard, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
      if (::IsWindowVisible(child) && ::GetDlgItem(child, id)) return ::GetDlgItem(child, id);
    return item(wizard, id);
  }
  void set_field(HWND wizard, int id, const std::wstring& text) {
    ::SendMessageW(item_of(wizard, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // A marker is a sibling of the field it covers, with the field's id plus a fixed offset. It is
  // visible while the tasks differ in that field.
  bool marker_of(HWND wizard, int id) {
    HWND page = ::GetParent(item_of(wizard, id));
    HWND marker = page ? ::GetDlgItem(page, id + k_marker_id_offset) : nullptr;
    return marker && ::IsWindowVisible(marker);
  }
  UINT state(HWND wizard, int id) { return static_cast<UINT>(::SendMessageW(item_of(wizard, id), BM_GETCHECK, 0, 0)); }
  // Clicks and then waits for the state the caller names, so a click that was ignored fails with
  // the control's id. The null check comes first, so that a missing control is not mistaken for a
  // wrong state.
  void click(HWND wizard, int id, UINT expected) {
    HWND control = item_of(wizard, id);
    ASSERT_NE(control, nullptr) << id;
    driver::click(control);
    ASSERT_TRUE(driver::wait_until([&] { return state(wizard, id) == expected; })) << id;
  }
  void set_text(HWND wizard, int id, const std::wstring& text) {
    ::SendMessageW(item(wizard, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // Reads the picker's present value first and changes the time fields alone, so its date stays as
  // it was. The seconds count: a single stop of 12:00:09 is stored as 43209.
  void set_time(HWND wizard, int id, int hour, int minute, int second) {
    SYSTEMTIME time{};
    ::SendMessageW(item(wizard, id), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&time));
    time.wHour = static_cast<WORD>(hour);
    time.wMinute = static_cast<WORD>(minute);
    time.wSecond = static_cast<WORD>(second);
    ASSERT_TRUE(::SendMessageW(item(wizard, id), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&time)));
  }
  int picker_seconds(HWND wizard, int id) {
    SYSTEMTIME time{};
    if (::SendMessageW(item(wizard, id), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&time)) != GDT_VALID) return -1;
    return time.wHour * 3600 + time.wMinute * 60 + time.wSecond;
  }
  // A window counts as visible when its parents are too, so a control on a hidden sub-page gives
  // false.
  bool visible(HWND wizard, int id) {
    HWND control = item(wizard, id);
    return control && ::IsWindowVisible(control);
  }
  bool marker_visible(HWND wizard, int id) {
    HWND page = ::GetParent(item(wizard, id));
    HWND marker = page ? ::GetDlgItem(page, id + k_marker_id_offset) : nullptr;
    return marker && ::IsWindowVisible(marker);
  }
  // Which sub-page is visible: its first control's id, 0 for none.
  int shown_sub_page(HWND wizard) {
    // The first start box marks the daily sub-page and Very often the continuous one. Both exist
    // while hidden, so visibility decides between them.
    for (int id : {IDC_VERY_OFTEN, k_start_boxes[0]}) {
      HWND sub = sub_page(wizard, id);
      if (sub && ::IsWindowVisible(sub)) return id;
    }
    HWND page = schedule_page(wizard);
    int visible_pages = 0;
    // The hourly and manual sub-pages hold neither of those controls. They are told from the
    // page's own controls by having children of their own and the control id 0, and either one
    // gives -1.
    for (HWND child = page ? ::GetWindow(page, GW_CHILD) : nullptr; child; child = ::GetWindow(child, GW_HWNDNEXT))
      if (::IsWindowVisible(child) && ::GetWindow(child, GW_CHILD) && ::GetDlgCtrlID(child) == 0) ++visible_pages;
    return visible_pages ? -1 : 0;
  }

  // Made before SetUp and destroyed after TearDown, so the whole wizard run sees Berlin time,
  // whatever the zone of the machine.
  qm_test::scoped_time_zone zone{"Europe/Berlin"};
  // Stands at 20:30:15 unless a test sets it. Expected values such as 73815 (20 * 3600 + 30 * 60 +
  // 15) and 73800, the same time without its seconds, come from it.
  win::manual_wall_clock clock{k_evening};
  int opened_count = 0;
};

// New tasks get default schedules: a backup task made at 20:30:15 a daily one from then on every
// day, stopping eight hours later without reducing past midnight, with no stop days; a
// synchronization task an hourly one. The landed scheduler then starts the backup at 20:30:15.
TEST_F(SchedulePages, NewTasksGetDefaultSchedules) {
  const struct {
    const char* what;
    // The position in the list of task types, which is passed to the driver's select.
    int entry;
    const wchar_t* source_title;
    // For the backup the start is 73815 and the stop 73815 + 28800 = 102615. That is more than a
    // day's 86400 seconds and means 04:30:15 on the next day.
    schedule_values expected;
  } cases[] = {
      {"backup", 0, L"Select files to backup", {3, 127, 0, all(73815), all(102615), false, 0, true, 0}},
      {"synchronization", 1, L"Select files to synchronize", {2, 0, 0, all(0), all(0), false, 0, false, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the dialogs recorded and scripted for the previous case, so both cases begin alike.
    win::shell::reset_file_dialogs();
    // The answers are used in order: the source dialog opens first and takes photos, then the
    // destination dialog takes the cloud folder.
    win::shell::script_file_dialogs({{file_dialog_step::pick, L"S:\\photos"}, {file_dialog_step::pick, k_cloud_root + L"\\Backup"}});
    first = show_new({}, FALSE);
    HWND wizard = wait_wizard(L"New task");
    ASSERT_NE(wizard, nullptr);
    ASSERT_TRUE(shows(wizard, L"Select task type"));
    HWND types = nullptr;
    // Pages that are not shown are children of the wizard as well, so the list is taken from a
    // visible one.
    for (HWND child = ::GetWindow(wizard, GW_CHILD); child && !types; child = ::GetWindow(child, GW_HWNDNEXT))
      if (::IsWindowVisible(child)) types = ::GetDlgItem(child, IDC_TASK_TYPES);
    ASSERT_TRUE(driver::select(types, c.entry));
    press(wizard, IDC_NEXT);
    ASSERT_TRUE(shows(wizard, c.source_title));
    HWND page = nullptr;
    for (HWND child = ::GetWindow(wizard, GW_CHILD); child && !page; child = ::GetWindow(child, GW_HWNDNEXT))
      if (::IsWindowVisible(child) && ::GetDlgItem(child, IDC_SELECT_FROM)) page = child;
    ASSERT_NE(page, nullptr);
    driver::click(::GetDlgItem(page, IDC_SELECT_FROM));
    // The destination button is enabled once a source is chosen; a click before that would do
    // nothing and leave the second scripted answer unused.
    ASSERT_TRUE(driver::wait_until([&] { return ::IsWindowEnabled(::GetDlgItem(page, IDC_SELECT_TO)) != FALSE; }));
    driver::click(::GetDlgItem(page, IDC_SELECT_TO));
    // The field shows the short cloud form of the path with the source's name joined to the picked
    // folder.
    ASSERT_TRUE(driver::wait_until([&] { return driver::text(::GetDlgItem(page, IDC_TO)) == L"Cloud\\Backup\\photos"; }));
    // Finish from here: the schedule page was never shown and gives the defaults.
    finish(wizard);
    auto task = user_task(L"photos");
    ASSERT_TRUE(task);
    // The idle delay is 0 here. A schedule page that was shown and then applied writes 600
    // instead, as the next test expects.
    EXPECT_EQ(stored(task), c.expected);
    if (c.expected.kind == 3) {
      // The landed scheduler's next start from 20:00 that day is 20:30:15 local, 19:30:15 UTC.
      const auto schedules = task->get_schedules();
      // Checked before front() is used, since that needs a list that is not empty.
      ASSERT_EQ(schedules.size(), 1u);
      // 1815 seconds are 30 minutes and 15 seconds, so the question is asked from 20:00:00 and the
      // answer has to be the held moment itself.
      EXPECT_EQ(schedules.front()->get_next_occurence_time(k_evening - 1815), k_evening);
      EXPECT_EQ(schedules.front()->get_next_stop_time(k_evening - 1815), 0) << "no stop days";
    }
    // Both cases make a task named photos; with the first one gone, the lookup by name in the
    // second case finds the new task.
    ASSERT_EQ(core->RemoveBinding(task), S_OK);
  }
}

// The default schedule of a task made at 10:15:42 opens in single-value mode; passing the page
// writes the start without its seconds and the stop with them.
TEST_F(SchedulePages, TheDefaultScheduleShownAndAppliedUnchanged) {
  // Set before the wizard opens, because the default times are taken from the clock.
  clock.set(k_morning);
  win::shell::script_file_dialogs({{file_dialog_step::pick, k_cloud_root + L"\\Backup"}});
  // With an item given and TRUE the wizard opens on the backup's source page, without the task
  // type page before it.
  first = show_new({L"S:\\photos"}, TRUE);
  HWND wizard = wait_wizard(L"New task");
  ASSERT_NE(wizard, nullptr);
  ASSERT_TRUE(driver::wait_until([&] { return header_of(wizard) == L"Select files to backup"; }));
  HWND page = nullptr;
  for (HWND child = ::GetWindow(wizard, GW_CHILD); child && !page; child = ::GetWindow(child, GW_HWNDNEXT))
    if (::IsWindowVisible(child) && ::GetDlgItem(child, IDC_SELECT_TO)) page = child;
  ASSERT_NE(page, nullptr);
  driver::click(::GetDlgItem(page, IDC_SELECT_TO));
  ASSERT_TRUE(driver::wait_until([&] { return driver::text(::GetDlgItem(page, IDC_TO)) == L"Cloud\\Backup\\photos"; }));
  press(wizard, IDC_NEXT);
  ASSERT_TRUE(shows(wizard, L"Task options"));
  press(wizard, IDC_NEXT);
  ASSERT_TRUE(shows(wizard, L"Schedule your backup"));
  EXPECT_EQ(state(wizard, IDC_KIND_DAILY), static_cast<UINT>(BST_CHECKED));
  EXPECT_EQ(shown_sub_page(wizard), k_start_boxes[0]);
  EXPECT_EQ(state(wizard, IDC_SINGLE_VALUE), static_cast<UINT>(BST_CHECKED));
  // The pickers show hours and minutes, so the 42 seconds of both 10:15:42 and 18:15:42 cannot be
  // seen here; the stored values at the end tell what became of them.
  EXPECT_EQ(driver::text(item(wizard, IDC_SINGLE_START)), L"10:15");
  EXPECT_EQ(driver::text(item(wizard, IDC_SINGLE_STOP)), L"18:15");
  EXPECT_FALSE(visible(wizard, k_start_pickers[1])) << "the per-day pickers hide in single-value mode";
  // A start mask of 127 checks each start box and a stop mask of 0 leaves each stop box clear.
  for (int day = 0; day < 7; ++day) {
    EXPECT_EQ(state(wizard, k_start_boxes[day]), static_cast<UINT>(BST_CHECKED)) << day;
    EXPECT_EQ(state(wizard, k_stop_boxes[day]), static_cast<UINT>(BST_UNCHECKED)) << day;
  }
  // The sub-page sits 240 pixels right of the page's left edge.
  RECT page_rect{}, sub_rect{};
  ::GetWindowRect(schedule_page(wizard), &page_rect);
  ::GetWindowRect(sub_page(wizard, IDC_SINGLE_VALUE), &sub_rect);
  EXPECT_EQ(sub_rect.left - page_rect.left, 240);
  finish(wizard);
  auto task = user_task(L"photos");
  ASSERT_TRUE(task);
  // The start 36942 has lost its 42 seconds and is 36900, while the stop is still 65742. The delay
  // of 600 is the 10 minutes the idle field shows, written although the idle start is off.
  EXPECT_EQ(stored(task), (schedule_values{3, 127, 0, all(36900), all(65742), false, 600, true, 0}));
}

// The kinds, the continuous choices and the idle values over existing tasks.
TEST_F(SchedulePages, KindsContinuousChoicesAndIdleValues) {
  const schedule_values very_often{1}, hourly{2}, manual{0};
  // 7200 is a full synchronization every 2 hours.
  const schedule_values tracking{4, 0, 0, all(0), all(0), false, 0, false, 7200};
  // Monday to Friday (62), from 28800, which is 08:00, to 61200, which is 17:00.
  const schedule_values daily{3, 62, 0, all(28800), all(61200), false, 0, false, 0};
  // Returns a changed copy, so the base schedules stay as they are for the other rows.
  const auto idle = [](schedule_values v, bool on, int delay) {
    v.idle = on;
    v.delay = delay;
    return v;
  };
  const auto with_rate = [](schedule_values v, long long rate) {
    v.rate = rate;
    return v;
  };
  const wchar_t* const share = L"\\\\server\\share\\docs";
  struct expected_view {
    int checked_kind;  // 0: none
    int sub_page;      // the visible sub-page's first control, -1 for one without controls, 0 for none
    UINT idle;
    const wchar_t* delay;  // null: the marker covers it
    const wchar_t* unit;
  };
  const struct {
    const char* what;
    std::vector<task_setup> tasks;
    const wchar_t* title;
    expected_view view;
    // What the user does before Finish; null means that the page is applied untouched and the
    // stored values must not change.
    std::function<void(SchedulePages&, HWND)> change;
    // Whether the first Finish has to be refused. In that case after_refusal puts the input right
    // and the same wizard is finished.
    bool refused_once;
    std::function<void(SchedulePages&, HWND)> after_refusal;
    // One entry for each task, in the order of the tasks; the loop checks that the sizes agree
    // before it reads them.
    std::vector<schedule_values> after;
  } cases[] = {
      {"kinds 1 and 4 show no kind; Continuously without a choice keeps each task's kind",
       {{very_often}, {tracking}}, L"Schedule multiple tasks", {0, 0, BST_UNCHECKED, L"10", L"Minutes"},
       [](SchedulePages& t, HWND w) {
         // The tasks differ within Continuously: one runs very often, the other tracks changes.
         // Neither choice is checked, so Finish leaves each its own kind. The first task's row
         // does receive the shown delay of 600.
         t.click(w, IDC_KIND_CONTINUOUSLY, BST_CHECKED);
         EXPECT_EQ(t.shown_sub_page(w), IDC_VERY_OFTEN);
         EXPECT_EQ(t.state(w, IDC_VERY_OFTEN), static_cast<UINT>(BST_UNCHECKED));
         EXPECT_EQ(t.state(w, IDC_IMMEDIATELY), static_cast<UINT>(BST_UNCHECKED));
         EXPECT_FALSE(t.visible(w, IDC_IMMEDIATE_NOTE));
       },
       false, nullptr, {idle(very_often, false, 600), tracking}},
      {"kinds 1 and 4 from the cloud: Very often is checked and Immediately is not offered",
       {{very_often, sync::binding::backup, L"Cloud\\a", L"S:\\docs"}, {tracking, sync::binding::backup, L"Cloud\\b", L"S:\\docs"}},
       L"Schedule multiple tasks", {0, 0, BST_UNCHECKED, L"10", L"Minutes"},
       [](SchedulePages& t, HWND w) {
         // Change tracking is not offered for a cloud source, so Very often is the one choice
         // left. It makes the second task kind 1 too, and its rate of 7200 stays in the database.
         t.click(w, IDC_KIND_CONTINUOUSLY, BST_CHECKED);
         EXPECT_EQ(t.state(w, IDC_VERY_OFTEN), static_cast<UINT>(BST_CHECKED));
         EXPECT_FALSE(::IsWindowEnabled(t.item(w, IDC_IMMEDIATELY)));
         EXPECT_TRUE(t.visible(w, IDC_IMMEDIATE_NOTE));
       },
       false, nullptr, {idle(very_often, false, 600), idle(with_rate(very_often, 7200), false, 600)}},
      {"kinds 2 and 3 unchanged apply without a kind", {{hourly}, {daily}}, L"Schedule multiple tasks",
       {0, 0, BST_UNCHECKED, L"10", L"Minutes"}, nullptr, false, nullptr, {hourly, daily}},
      {"kinds 2 and 3 both made hourly with an idle start of 10 minutes", {{hourly}, {daily}}, L"Schedule multiple tasks",
       {0, 0, BST_UNCHECKED, L"10", L"Minutes"},
       [](SchedulePages& t, HWND w) { t.click(w, IDC_KIND_HOURLY, BST_CHECKED); t.click(w, IDC_IDLE, BST_CHECKED); },
       false, nullptr, {idle(hourly, true, 600), idle(hourly, true, 600)}},
      {"Immediately with 25 hours is refused, 24 are taken", {{very_often}}, L"Schedule your backup",
       {IDC_KIND_CONTINUOUSLY, IDC_VERY_OFTEN, BST_UNCHECKED, L"10", L"Minutes"},
       [](SchedulePages& t, HWND w) {
         // The hours field is enabled by choosing Immediately, so the test waits for that before
         // typing. 25 is over the limit; the 24 typed after the refusal is stored as 24 * 3600 =
         // 86400.
         t.click(w, IDC_IMMEDIATELY, BST_CHECKED);
         ASSERT_TRUE(driver::wait_until([&] { return ::IsWindowEnabled(t.item(w, IDC_FULL_SYNC_HOURS)) != FALSE; }));
         t.set_text(w, IDC_FULL_SYNC_HOURS, L"25");
       },
       true, [](SchedulePages& t, HWND w) { t.set_text(w, IDC_FULL_SYNC_HOURS, L"24"); }, {with_rate(tracking, 86400)}},
      {"Very often takes any number and writes no rate", {{tracking}}, L"Schedule your backup",
       {IDC_KIND_CONTINUOUSLY, IDC_VERY_OFTEN, BST_UNCHECKED, L"10", L"Minutes"},
       [](SchedulePages& t, HWND w) {
         // The stored rate of 7200 is shown as 2 hours.
         EXPECT_EQ(t.state(w, IDC_IMMEDIATELY), static_cast<UINT>(BST_CHECKED));
         EXPECT_EQ(driver::text(t.item(w, IDC_FULL_SYNC_HOURS)), L"2");
         // 100 would be refused with Immediately. With Very often the field is neither checked nor
         // written, so the old 7200 stays.
         t.set_text(w, IDC_FULL_SYNC_HOURS, L"100");
         t.click(w, IDC_VERY_OFTEN, BST_CHECKED);
       },
       false, nullptr, {idle(with_rate(very_often, 7200), false, 600)}},
      {"a share allows Immediately", {{very_often, sync::binding::backup, share}}, L"Schedule your backup",
       {IDC_KIND_CONTINUOUSLY, IDC_VERY_OFTEN, BST_UNCHECKED, L"10", L"Minutes"},
       [](SchedulePages& t, HWND w) {
         EXPECT_TRUE(::IsWindowEnabled(t.item(w, IDC_IMMEDIATELY)));
         EXPECT_FALSE(t.visible(w, IDC_IMMEDIATE_NOTE));
         // The task had a rate of 0 and no hours are typed, yet 3600 is stored: the field offers
         // one hour by itself.
         t.click(w, IDC_IMMEDIATELY, BST_CHECKED);
       },
       false, nullptr, {with_rate(tracking, 3600)}},
      {"a synchronization task does not", {{very_often, sync::binding::synchronization}}, L"Schedule your synchronization",
       {IDC_KIND_CONTINUOUSLY, IDC_VERY_OFTEN, BST_UNCHECKED, L"10", L"Minutes"},
       [](SchedulePages& t, HWND w) {
         // Looks without changing anything, so the stored schedule is the same as before, with the
         // idle delay still 0 and not 600.
         EXPECT_FALSE(::IsWindowEnabled(t.item(w, IDC_IMMEDIATELY)));
         EXPECT_TRUE(t.visible(w, IDC_IMMEDIATE_NOTE));
       },
       false, nullptr, {very_often}},
      {"5400 seconds show as 90 minutes", {{idle(hourly, true, 5400)}}, L"Schedule your backup",
       {IDC_KIND_HOURLY, -1, BST_CHECKED, L"90", L"Minutes"}, nullptr, false, nullptr, {idle(hourly, true, 5400)}},
      {"7200 seconds show as 2 hours, 3 hours are written", {{idle(hourly, true, 7200)}}, L"Schedule your backup",
       {IDC_KIND_HOURLY, -1, BST_CHECKED, L"2", L"Hours"},
       [](SchedulePages& t, HWND w) { t.set_text(w, IDC_IDLE_DELAY, L"3"); }, false, nullptr,
       {idle(hourly, true, 10800)}},
      {"90 seconds show as 0 minutes", {{idle(daily, false, 90)}}, L"Schedule your backup",
       {IDC_KIND_DAILY, k_start_boxes[0], BST_UNCHECKED, L"0", L"Minutes"},
       [](SchedulePages& t, HWND w) { t.click(w, IDC_KIND_MANUAL, BST_CHECKED); }, false, nullptr, {manual}},
      {"an indeterminate idle box writes the kind but no idle values",
       {{idle(hourly, true, 600)}, {idle(hourly, false, 600)}}, L"Schedule multiple tasks",
       {IDC_KIND_HOURLY, -1, BST_INDETERMINATE, L"10", L"Minutes"},
       [](SchedulePages& t, HWND w) { t.click(w, IDC_KIND_DAILY, BST_CHECKED); }, false, nullptr,
       {idle(schedule_values{3, 127, 0, all(73800), all(0), false, 0, true}, true, 600),
        idle(schedule_values{3, 127, 0, all(73800), all(0), false, 0, true}, false, 600)}},
      {"differing delays under the marker write no idle values", {{idle(hourly, true, 600)}, {idle(hourly, true, 1200)}},
       L"Schedule multiple tasks", {IDC_KIND_HOURLY, -1, BST_CHECKED, nullptr, L"Minutes"},
       [](SchedulePages& t, HWND w) {
         // Two clicks bring the idle box back to checked, so the user did touch it. The marker
         // still covers the delays, which is enough to leave 600 and 1200 to their tasks.
         t.click(w, IDC_IDLE, BST_UNCHECKED);
         t.click(w, IDC_IDLE, BST_CHECKED);
         // A change to daily fills in 73800 as the start, the held 20:30:15 without its seconds,
         // on all seven days. The stops stay at the rows' 0.
         t.click(w, IDC_KIND_DAILY, BST_CHECKED);
       },
       false, nullptr,
       {idle(schedule_values{3, 127, 0, all(73800), all(0), false, 0, true}, true, 600),
        idle(schedule_values{3, 127, 0, all(73800), all(0), false, 0, true}, true, 1200)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<boost::shared_ptr<sync::binding>> tasks;
    // Each row makes its own tasks in the database; the end of the loop removes them again.
    for (const auto& t : c.tasks) tasks.push_back(make_task(t));
    HWND wizard = open_schedule(tasks, c.title);
    ASSERT_NE(wizard, nullptr);
    // The view names one checked button, and 0 equals none of the ids, so such a row expects all
    // four to be clear.
    for (int id : {IDC_KIND_CONTINUOUSLY, IDC_KIND_HOURLY, IDC_KIND_DAILY, IDC_KIND_MANUAL})
      EXPECT_EQ(state(wizard, id), static_cast<UINT>(id == c.view.checked_kind ? BST_CHECKED : BST_UNCHECKED)) << id;
    EXPECT_EQ(shown_sub_page(wizard), c.view.sub_page);
    EXPECT_EQ(state(wizard, IDC_IDLE), c.view.idle);
    // An idle start makes sense for a schedule that runs by itself, so the box is disabled while
    // no kind is chosen and for Manual.
    EXPECT_EQ(::IsWindowEnabled(item(wizard, IDC_IDLE)) != FALSE,
              c.view.checked_kind != 0 && c.view.checked_kind != IDC_KIND_MANUAL);
    if (c.view.delay) {
      EXPECT_EQ(driver::text(item(wizard, IDC_IDLE_DELAY)), c.view.delay);
      EXPECT_FALSE(marker_visible(wizard, IDC_IDLE_DELAY));
    } else {
      EXPECT_TRUE(marker_visible(wizard, IDC_IDLE_DELAY));
    }
    HWND unit = item(wizard, IDC_IDLE_UNIT);
    wchar_t text[32] = {};
    ::SendMessageW(unit, CB_GETLBTEXT, static_cast<WPARAM>(::SendMessageW(unit, CB_GETCURSEL, 0, 0)), reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(std::wstring(text), c.view.unit);
    if (c.change) c.change(*this, wizard);
    // Lets the window handle what the change set off before Finish collects the page's values.
    driver::wait_idle(wizard);
    if (c.refused_once) {
      refused(wizard, c.title);
      if (c.after_refusal) c.after_refusal(*this, wizard);
    }
    finish(wizard);
    // Fatal, because the loop below indexes the expected values by task.
    ASSERT_EQ(tasks.size(), c.after.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) EXPECT_EQ(stored(tasks[i]), c.after[i]) << "task " << i;
    for (const auto& task : tasks) ASSERT_EQ(core->RemoveBinding(task), S_OK);
  }
}

// Kinds 2 and 3 on a page that counts as changed (as the new-task layout makes it) are refused
// until a kind is chosen.
TEST_F(SchedulePages, NoKindOnAChangedPageIsRefused) {
  // Puts in a maker that builds the real schedule page already marked as changed, and keeps the
  // previous maker to restore it.
  const auto previous = SetPageMaker(page_kind::schedule, [](bool, IPropertyPage** out) -> HRESULT {
    ATL::CComObject<CSyncWizardStepSchedule>* page = nullptr;
    const HRESULT hr = ATL::CComObject<CSyncWizardStepSchedule>::CreateInstance(&page);
    if (FAILED(hr)) return hr;
    page->m_bDirty = TRUE;
    // CreateInstance returns an object with no references. This one is the reference handed to the
    // caller, which has to release it.
    page->AddRef();
    *out = page;
    return S_OK;
  });
  // One hourly task and one daily task on Mondays (mask 2 is bit 1), so that no common kind can be
  // shown.
  std::vector<boost::shared_ptr<sync::binding>> tasks = {make_task({schedule_values{2}}),
                                                         make_task({schedule_values{3, 2, 0, all(3600), all(7200)}})};
  HWND wizard = open_schedule(tasks, L"Schedule multiple tasks");
  // Restored before the assertion below, which may leave the test; otherwise later tests would get
  // pages marked as changed.
  SetPageMaker(page_kind::schedule, previous);
  ASSERT_NE(wizard, nullptr);
  EXPECT_FALSE(::IsWindowEnabled(item(wizard, IDC_IDLE))) << "no kind, no idle start";
  refused(wizard, L"Schedule multiple tasks");
  click(wizard, IDC_KIND_MANUAL, BST_CHECKED);
  // The manual sub-page has none of the controls shown_sub_page looks for, so it answers -1 and
  // not 0.
  EXPECT_EQ(shown_sub_page(wizard), -1) << "the manual sub-page";
  EXPECT_FALSE(::IsWindowEnabled(item(wizard, IDC_IDLE)));
  click(wizard, IDC_KIND_HOURLY, BST_CHECKED);
  EXPECT_TRUE(::IsWindowEnabled(item(wizard, IDC_IDLE)));
  click(wizard, IDC_KIND_MANUAL, BST_CHECKED);
  finish(wizard);
  // Manual leaves nothing of the hourly or daily values to be read: kind 0 and zeros everywhere,
  // for both tasks.
  for (const auto& task : tasks) EXPECT_EQ(stored(task), schedule_values{0});
}

// The daily sub-page over existing tasks: single-value detection, indeterminate days keeping each
// task's own, empty masks, the single-value times, a stop past midnight and the delayed stop.
TEST_F(SchedulePages, TheDailySubPage) {
  // Fills in the daily kind with the idle start off, a delay of 0 and no rate, so the rows state
  // just the days, the times and the delayed stop.
  const auto daily = [](int mask, int stop_mask, days start, days stop, bool delayed = false) {
    return schedule_values{3, mask, stop_mask, start, stop, false, 0, delayed, 0};
  };
  const struct {
    const char* what;
    std::vector<schedule_values> tasks;
    // Single-value mode needs one start and one stop time for all days and all tasks. Monday 01:00
    // with Tuesday 02:00 in one task rules it out, and so does 01:00 in one task with 02:00 in
    // another.
    bool single;
    const wchar_t* single_start;
    // A stored stop of 95000 is past the 86400 seconds of a day and cannot be shown. The picker
    // stays at the held clock's 20:30, and applying the page stores 73815 in its place.
    const wchar_t* single_stop;
    // Indexes into box_states: 0 clear, 1 checked, 2 indeterminate. Masks 6 and 12 are Monday with
    // Tuesday and Tuesday with Wednesday: Tuesday is in both and gives 1, Monday and Wednesday are
    // in one each and give 2.
    std::array<UINT, 7> start_boxes, stop_boxes;
    UINT delayed;
    std::function<void(SchedulePages&, HWND)> change;
    std::vector<schedule_values> after;  // start and stop of -1: as the single stop picker shows
  } cases[] = {
      {"Monday to Friday 08:00 to 17:00 open in single-value mode", {daily(62, 62, all(28800), all(61200))}, true, L"08:00",
       L"17:00", {0, 1, 1, 1, 1, 1, 0}, {0, 1, 1, 1, 1, 1, 0}, BST_UNCHECKED, nullptr,
       {daily(62, 62, all(28800), all(61200))}},
      {"Monday+Tuesday and Tuesday+Wednesday applied untouched keep each task's days",
       {daily(6, 0, {0, 3600, 7200, 0, 0, 0, 0}, all(0)), daily(12, 0, {0, 3600, 7200, 10800, 0, 0, 0}, all(0))}, false,
       nullptr, nullptr, {0, 2, 1, 2, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, BST_UNCHECKED,
       [](SchedulePages& t, HWND w) { t.set_time(w, k_start_pickers[5], 5, 0, 0); },
       {daily(6, 0, {0, 3600, 7200, 0, 0, 0, 0}, all(0)), daily(12, 0, {0, 3600, 7200, 10800, 0, 0, 0}, all(0))}},
      {"empty masks show every start day and write 127", {daily(0, 0, all(3600), all(7200)), daily(0, 0, all(3600), all(7200))},
       true, L"01:00", L"02:00", {1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0}, BST_UNCHECKED,
       [](SchedulePages& t, HWND w) { t.click(w, IDC_DELAYED_STOP, BST_CHECKED); },
       {daily(127, 0, all(3600), all(7200), true), daily(127, 0, all(3600), all(7200), true)}},
      {"06:30 and 12:00 in single-value mode go to every day", {daily(2, 0, all(28800), all(61200))}, true, L"08:00",
       L"17:00", {0, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, BST_UNCHECKED,
       [](SchedulePages& t, HWND w) {
         // 06:30 is stored as 23400 and 12:00:09 as 43209. Both go to all seven days, though the
         // mask of 2 selects Monday alone.
         t.set_time(w, IDC_SINGLE_START, 6, 30, 0);
         t.set_time(w, IDC_SINGLE_STOP, 12, 0, 9);
       },
       {daily(2, 0, all(23400), all(43209))}},
      {"a stop of 95000 keeps the time the picker showed", {daily(127, 127, all(28800), all(95000))}, true, L"08:00",
       L"20:30", {1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1}, BST_UNCHECKED,
       [](SchedulePages& t, HWND w) { t.click(w, IDC_DELAYED_STOP, BST_CHECKED); },
       {daily(127, 127, all(28800), all(73815), true)}},
      {"an indeterminate delayed stop is left to each task",
       {daily(127, 0, all(3600), all(0), true), daily(127, 0, all(3600), all(0), false)}, true, L"01:00", L"00:00",
       {1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0}, BST_INDETERMINATE,
       [](SchedulePages& t, HWND w) { t.set_time(w, IDC_SINGLE_START, 2, 0, 0); },
       {daily(127, 0, all(7200), all(0), true), daily(127, 0, all(7200), all(0), false)}},
      {"differing start times are covered and kept", {daily(2, 0, all(3600), all(0)), daily(2, 0, all(7200), all(0))}, false,
       nullptr, nullptr, {0, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, BST_UNCHECKED,
       [](SchedulePages& t, HWND w) {
         // Monday's start is 01:00 in one task and 02:00 in the other, so its picker is covered.
         // Checking Tuesday turns both masks from 2 into 6 and leaves each task its own times.
         EXPECT_TRUE(t.marker_visible(w, k_start_pickers[1]));
         t.click(w, k_start_boxes[2], BST_CHECKED);
       },
       {daily(6, 0, all(3600), all(0)), daily(6, 0, all(7200), all(0))}},
  };
  const UINT box_states[] = {BST_UNCHECKED, BST_CHECKED, BST_INDETERMINATE};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<boost::shared_ptr<sync::binding>> tasks;
    for (const auto& s : c.tasks) tasks.push_back(make_task({s}));
    HWND wizard = open_schedule(tasks, tasks.size() > 1 ? L"Schedule multiple tasks" : L"Schedule your backup");
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(state(wizard, IDC_KIND_DAILY), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(state(wizard, IDC_SINGLE_VALUE), static_cast<UINT>(c.single ? BST_CHECKED : BST_UNCHECKED));
    // The two common pickers can be used in single-value mode only; otherwise the times belong to
    // the pickers of the days.
    EXPECT_EQ(::IsWindowEnabled(item(wizard, IDC_SINGLE_START)) != FALSE, c.single);
    if (c.single) {
      EXPECT_EQ(driver::text(item(wizard, IDC_SINGLE_START)), c.single_start);
      EXPECT_EQ(driver::text(item(wizard, IDC_SINGLE_STOP)), c.single_stop);
    }
    for (int day = 0; day < 7; ++day) {
      EXPECT_EQ(state(wizard, k_start_boxes[day]), box_states[c.start_boxes[static_cast<std::size_t>(day)]]) << "start " << day;
      EXPECT_EQ(state(wizard, k_stop_boxes[day]), box_states[c.stop_boxes[static_cast<std::size_t>(day)]]) << "stop " << day;
      // An indeterminate day keeps its picker enabled, since at least one of the tasks runs on it.
      EXPECT_EQ(::IsWindowEnabled(item(wizard, k_start_pickers[day])) != FALSE,
                c.start_boxes[static_cast<std::size_t>(day)] != 0) << day;
    }
    EXPECT_EQ(state(wizard, IDC_DELAYED_STOP), c.delayed);
    if (c.change) c.change(*this, wizard);
    driver::wait_idle(wizard);
    finish(wizard);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      // A changed page also writes the idle box's state with the delay it shows (10 minutes).
      auto expected = c.after[i];
      if (c.change) expected.delay = 600;
      EXPECT_EQ(stored(tasks[i]), expected) << "task " << i;
    }
    for (const auto& task : tasks) ASSERT_EQ(core->RemoveBinding(task), S_OK);
  }
}

// The per-day layout: a click on the single-value box shows the per-day pickers with the boxes
// just left of them; the delayed stop has its tip.
TEST_F(SchedulePages, TheSingleValueBoxSwitchesTheLayout) {
  std::vector<boost::shared_ptr<sync::binding>> tasks = {make_task({schedule_values{3, 127, 0, all(3600), all(7200)}})};
  HWND wizard = open_schedule(tasks, L"Schedule your backup");
  ASSERT_NE(wizard, nullptr);
  // Returns the control's whole rectangle on the screen, read anew at each call, so a control that
  // has moved must be asked for again.
  const auto left_of = [&](int id) {
    RECT r{};
    ::GetWindowRect(item(wizard, id), &r);
    return r;
  };
  // The day's picker is hidden in single-value mode, but its place still defines the column in
  // which the box stands.
  const RECT picker = left_of(k_start_pickers[3]);
  RECT box = left_of(k_start_boxes[3]);
  // The box is centred in the column as a square as wide as it is high. With a picker 60 wide and
  // a box 20 high it would begin 20 pixels to the right of the picker's left edge.
  EXPECT_EQ(box.left, picker.left + ((picker.right - picker.left) - (box.bottom - box.top)) / 2);
  click(wizard, IDC_SINGLE_VALUE, BST_UNCHECKED);
  EXPECT_TRUE(driver::wait_until([&] { return visible(wizard, k_start_pickers[3]); }));
  // Read again because the switch of layout moves the box.
  box = left_of(k_start_boxes[3]);
  EXPECT_EQ(box.right, picker.left);
  EXPECT_FALSE(::IsWindowEnabled(item(wizard, IDC_SINGLE_START)));
  EXPECT_EQ(driver::text(item(wizard, k_start_pickers[3])), L"01:00");
  EXPECT_EQ(driver::text(item(wizard, k_stop_pickers[2])), L"02:00");
  // The stop boxes' clicks enable their pickers.
  EXPECT_FALSE(::IsWindowEnabled(item(wizard, k_stop_pickers[2])));
  // The schedule began without stop days, so this makes the stop mask 4, bit 2 for Tuesday.
  click(wizard, k_stop_boxes[2], BST_CHECKED);
  EXPECT_TRUE(::IsWindowEnabled(item(wizard, k_stop_pickers[2])));
  set_time(wizard, k_stop_pickers[2], 23, 45, 0);
  finish(wizard);
  // Just Tuesday's stop changes, to 23:45, which is 85500 seconds; the other days keep 7200. The
  // 600 is the shown idle delay, written because the page was changed.
  EXPECT_EQ(stored(tasks[0]), (schedule_values{3, 127, 4, all(3600), {7200, 7200, 85500, 7200, 7200, 7200, 7200}, false, 600}));
}

// ---- the notifications page ---------------------------------------------------------------------

struct notice {
  bool enabled = false;
  // Bits as the cases show them: 1 for success, 2 for failure, 0x0100 for the account owner and
  // 0x0200 for runs without any item processed.
  int flags = 0;
  // The copy addresses as they are stored, joined by semicolons without blanks.
  std::string cc;
  bool operator==(const notice&) const = default;
};

std::ostream& operator<<(std::ostream& out, const notice& n) {
  // The base is set back to decimal, since it stays with the stream and would turn later numbers
  // of the same message into hex.
  return out << "enabled " << n.enabled << " flags 0x" << std::hex << n.flags << std::dec << " cc '" << n.cc << "'";
}

// Adds the mail settings of a task to the schedule fixture, whose tasks, clock and control helpers
// it uses again.
class NotificationsPage : public SchedulePages {
 protected:
  void adjust_account(qm_testing::account_settings& account) override {
    account.email = "dana@example.com";
    // The flag is set in a derived fixture's constructor, which runs before SetUp and so before
    // the account is needed.
    account.is_account_user = account_user;
  }
  void TearDown() override {
    // Takes out the callback a test may have installed, so that it is not called during another
    // test.
    SetLookupPause(nullptr);
    SchedulePages::TearDown();
  }

 public:
  boost::shared_ptr<sync::binding> make_notifying_task(const schedule_values& schedule, const notice& n) {
    auto task = make_task({schedule});
    task->set_use_email_notification(n.enabled);
    task->set_email_notification_flags(n.flags);
    task->set_email_notification_cc(n.cc);
    return task;
  }
  notice stored_notice(const boost::shared_ptr<sync::binding>& task) {
    const auto rows = task_database_rows(
        "SELECT email_notification, email_notification_flags, email_notification_cc FROM bindings WHERE rid = " +
        task->get_id());
    // The flags of -1 match no expected value, so a missing row fails the comparison and names
    // itself in the message.
    if (rows.size() != 1) return {false, -1, "(no row)"};
    return {std::atoi(rows[0][0].c_str()) != 0, std::atoi(rows[0][1].c_str()), rows[0][2]};
  }
  // Opens the tasks' properties and goes on page by page to the notifications.
  HWND open_notifications(const std::vector<boost::shared_ptr<sync::binding>>& tasks) {
    first = show_edit(tasks, L"Notifications" + std::to_wstring(++opened_count));
    HWND wizard = wait_wizard(tasks.size() > 1 ? L"Properties of multiple tasks" : L"Task properties");
    if (!wizard) return nullptr;
    const std::wstring title =
        tasks.size() > 1 ? L"Set up email notifications for multiple tasks" : L"Set up task email notifications";
    // Presses Next until the title appears, at most six times, so the helper does not depend on
    // how many pages come before it.
    for (int step = 0; step < 6 && header_of(wizard) != title; ++step) {
      const std::wstring before = header_of(wizard);
      press(wizard, IDC_NEXT);
      // Waiting for the header to change keeps one press from being counted against the page
      // before it.
      driver::wait_until([&] { return header_of(wizard) != before; });
    }
    if (!shows(wizard, title)) {
      ADD_FAILURE() << "header " << utils::wstring_to_utf8(header_of(wizard));
      return nullptr;
    }
    return wizard;
  }
  HWND notifications_page(HWND wizard) {
    for (HWND child = ::GetWindow(wizard, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
      if (::IsWindowVisible(child) && ::GetDlgItem(child, IDC_NOTIFY_ENABLED)) return child;
    return nullptr;
  }

  bool account_user = false;
};

// The page over existing tasks, as tables: what it shows, what the user does, and the values read
// back from the task database after Finish.
TEST_F(NotificationsPage, ShownAndWritten) {
  const schedule_values continuous{1}, daily{3, 127, 0, all(3600), all(7200)};
  const struct {
    const char* what;
    // Each task's schedule and mail settings before the wizard opens. The schedule matters because
    // continuous tasks are left out of the page's settings.
    std::vector<std::pair<schedule_values, notice>> tasks;
    bool note_shown;
    bool enabled_box_enabled;
    // Built from the tasks that can have notifications. Three continuous tasks therefore show a
    // clear box, although each has the setting on in the database.
    UINT enabled_state;
    std::function<void(NotificationsPage&, HWND)> change;
    const wchar_t* refused_text;  // the copy field after a refusal, null when none is expected
    // An empty list means that the page is refused for good: the loop cancels the wizard and
    // expects the tasks' first values again.
    std::vector<notice> after;
  } cases[] = {
      {"a continuous and a daily task: the continuous one gets nothing",
       {{continuous, {false, 0, ""}}, {daily, {false, 0, ""}}}, false, true, BST_UNCHECKED,
       [](NotificationsPage& t, HWND w) {
         // The order matters: the box for runs without items can be used only with success
         // checked. The daily task ends with 0x0001 + 0x0200 = 0x0201 and the continuous one keeps
         // its zeros.
         t.click(w, IDC_NOTIFY_ENABLED, BST_CHECKED);
         t.click(w, IDC_NOTIFY_SUCCESS, BST_CHECKED);
         t.click(w, IDC_NOTIFY_EMPTY, BST_CHECKED);
       },
       nullptr, {{false, 0, ""}, {true, 0x0201, ""}}},
      {"three continuous tasks without notifications: nothing to set",
       {{continuous, {true, 1, ""}}, {continuous, {true, 1, ""}}, {continuous, {true, 1, ""}}}, true, false,
       BST_UNCHECKED,
       [](NotificationsPage& t, HWND w) {
         for (int id : {IDC_NOTIFY_SUCCESS, IDC_NOTIFY_FAILED, IDC_CC_ADDRESSES, IDC_TO_ADDRESS})
           EXPECT_FALSE(::IsWindowEnabled(t.item_of(w, id))) << id;
       },
       nullptr, {{true, 1, ""}, {true, 1, ""}, {true, 1, ""}}},
      {"three addresses cut at ';', blanks and ','", {{daily, {true, 1, ""}}}, false, true, BST_CHECKED,
       [](NotificationsPage& t, HWND w) { t.set_field(w, IDC_CC_ADDRESSES, L"ann@example.com; bo@example.org,cy@example.net"); },
       nullptr, {{true, 1, "ann@example.com;bo@example.org;cy@example.net"}}},
      {"no dot after the '@' is refused", {{daily, {true, 1, ""}}}, false, true, BST_CHECKED,
       [](NotificationsPage& t, HWND w) { t.set_field(w, IDC_CC_ADDRESSES, L"ann@example"); }, L"ann@example.com",
       {{true, 1, "ann@example.com"}}},
      {"two '@' are refused", {{daily, {true, 1, ""}}}, false, true, BST_CHECKED,
       [](NotificationsPage& t, HWND w) { t.set_field(w, IDC_CC_ADDRESSES, L"ann@ex@ample.com"); }, L"x@y.z",
       {{true, 1, "x@y.z"}}},
      {"a piece of four bytes is refused", {{daily, {true, 1, ""}}}, false, true, BST_CHECKED,
       [](NotificationsPage& t, HWND w) { t.set_field(w, IDC_CC_ADDRESSES, L"ann@example.com a@b."); }, L"",
       {{true, 1, ""}}},
      {"notifications with only 'no item processed' are refused", {{daily, {true, 0x0200, ""}}}, false, true, BST_CHECKED,
       [](NotificationsPage& t, HWND w) {
         EXPECT_FALSE(::IsWindowEnabled(t.item_of(w, IDC_NOTIFY_EMPTY))) << "only with 'Completed successfully'";
         // The address is a valid one, so the refusal comes from the events and not from the copy
         // list.
         t.set_field(w, IDC_CC_ADDRESSES, L"ann@example.com");
       },
       nullptr, {}},
      {"differing copy lists stay each task's own under the marker",
       {{daily, {true, 1, "ann@example.com"}}, {daily, {true, 1, "bo@example.org"}}}, false, true, BST_CHECKED,
       [](NotificationsPage& t, HWND w) {
         EXPECT_TRUE(t.marker_of(w, IDC_CC_ADDRESSES));
         // Adds the failure bit to both tasks, 1 + 2 = 3, without touching the covered copy lists.
         t.click(w, IDC_NOTIFY_FAILED, BST_CHECKED);
       },
       nullptr, {{true, 3, "ann@example.com"}, {true, 3, "bo@example.org"}}},
      {"after a click on the marker the typed list goes to both",
       {{daily, {true, 1, "ann@example.com"}}, {daily, {false, 1, "bo@example.org"}}}, false, true, BST_INDETERMINATE,
       [](NotificationsPage& t, HWND w) {
         HWND marker = ::GetDlgItem(t.notifications_page(w), IDC_CC_ADDRESSES + k_marker_id_offset);
         ASSERT_NE(marker, nullptr);
         win::ui::rendering seen;
         // The marker has to be able to draw itself before it is clicked away.
         ASSERT_TRUE(win::ui::render_window_pixels(marker, seen));
         driver::click(marker);
         ASSERT_TRUE(driver::wait_until([&] { return ::IsWindowVisible(t.item_of(w, IDC_CC_ADDRESSES)) != FALSE; }));
         // The uncovered field starts empty and takes neither task's list, so nobody's addresses
         // reach the other task by accident.
         EXPECT_EQ(driver::text(t.item_of(w, IDC_CC_ADDRESSES)), L"");
         // The typed list replaces both old ones, while the indeterminate notification box leaves
         // one task on and the other off.
         t.set_field(w, IDC_CC_ADDRESSES, L"cy@example.net");
       },
       nullptr, {{true, 1, "cy@example.net"}, {false, 1, "cy@example.net"}}},
      {"an emptied copy field clears the list", {{daily, {true, 1, "ann@example.com;bo@example.org"}}}, false, true,
       BST_CHECKED, [](NotificationsPage& t, HWND w) { t.set_field(w, IDC_CC_ADDRESSES, L""); }, nullptr,
       {{true, 1, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<boost::shared_ptr<sync::binding>> tasks;
    for (const auto& [schedule, n] : c.tasks) tasks.push_back(make_notifying_task(schedule, n));
    HWND wizard = open_notifications(tasks);
    ASSERT_NE(wizard, nullptr);
    EXPECT_FALSE(::IsWindowEnabled(driver::child(wizard, IDC_NEXT))) << "the last page";
    EXPECT_EQ(::IsWindowVisible(item_of(wizard, IDC_CONTINUOUS_NOTE)) != FALSE, c.note_shown);
    EXPECT_EQ(::IsWindowEnabled(item_of(wizard, IDC_NOTIFY_ENABLED)) != FALSE, c.enabled_box_enabled);
    EXPECT_EQ(::SendMessageW(item_of(wizard, IDC_NOTIFY_ENABLED), BM_GETCHECK, 0, 0), static_cast<LRESULT>(c.enabled_state));
    // Waited for, because the address comes from the account lookup, which may finish after the
    // page is shown.
    EXPECT_TRUE(driver::wait_until([&] { return driver::text(item_of(wizard, IDC_TO_ADDRESS)) == L"dana@example.com"; }));
    EXPECT_FALSE(::IsWindowVisible(item_of(wizard, IDC_NOTIFY_OWNER))) << "not an account user";
    if (c.change) c.change(*this, wizard);
    driver::wait_idle(wizard);
    // Two kinds of refusal: with a replacement text the field is corrected and the wizard
    // finished, and without expected values it is cancelled.
    if (c.refused_text || c.after.empty()) {
      refused(wizard, header_of(wizard));
      if (c.after.empty()) {
        press(wizard, IDCANCEL);
        ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
        first.get();
        // Cancel has to leave the database as it was, so the comparison is with the values the
        // tasks were made with.
        for (std::size_t i = 0; i < tasks.size(); ++i) EXPECT_EQ(stored_notice(tasks[i]), c.tasks[i].second);
        for (const auto& task : tasks) ASSERT_EQ(core->RemoveBinding(task), S_OK);
        continue;
      }
      set_field(wizard, IDC_CC_ADDRESSES, c.refused_text);
      driver::wait_idle(wizard);
    }
    finish(wizard);
    for (std::size_t i = 0; i < tasks.size(); ++i) EXPECT_EQ(stored_notice(tasks[i]), c.after[i]) << "task " << i;
    for (const auto& task : tasks) ASSERT_EQ(core->RemoveBinding(task), S_OK);
  }
}

// The copy list's pieces, as a table.
TEST(NotificationAddresses, CutAndChecked) {
  const struct {
    const wchar_t* text;
    bool valid;
    std::vector<std::string> addresses;
  } cases[] = {
      {L"a@b.cd", true, {"a@b.cd"}},
      {L" ;a@b.cd;;, e@f.gh ", true, {"a@b.cd", "e@f.gh"}},
      {L"", true, {}},
      {L"a@b.", false, {}},
      {L"ab@cd", false, {}},
      {L"a@b@c.de", false, {}},
      {L"a@b.cd x", false, {}},
      {L"j\u00fcrgen@m\u00fcller.de", true, {"j\xC3\xBCrgen@m\xC3\xBCller.de"}},
  };
  for (const auto& c : cases) {
    // Filled beforehand, to show that the old content is gone after a failure and after an empty
    // text as well.
    std::vector<std::string> addresses{"left over"};
    EXPECT_EQ(ParseEmailList(c.text, addresses), c.valid) << utils::wstring_to_utf8(c.text);
    EXPECT_EQ(addresses, c.addresses) << utils::wstring_to_utf8(c.text);
  }
}

// The account lookup fails three times at the emulator and succeeds on the fourth try, waiting
// 1, 2 and 4 seconds of the injected clock between the tries.
TEST_F(NotificationsPage, TheLookupWaitsLongerAfterEachFailure) {
  // The pauses are recorded on the lookup's own thread and read by the test, so both sides take
  // this lock.
  std::mutex lock;
  std::vector<int> pauses;
  SetLookupPause([&](int seconds) {
    // Stands in for a real wait, which can be interrupted: a lookup that has been told to stop
    // ends here, before its pause is recorded.
    boost::this_thread::interruption_point();
    std::lock_guard<std::mutex> guard(lock);
    // Records the seconds without sleeping, so the 1 + 2 + 4 = 7 seconds of waiting cost the test
    // no time.
    pauses.push_back(seconds);
  });
  auto task = make_notifying_task({3, 127, 0, all(3600), all(7200)}, {true, 1, ""});
  qm_testing::fault failure;
  failure.kind = qm_testing::fault_kind::service_error;
  failure.path = "users/info.json";
  failure.http_status = 400;
  // The first three requests fail and the fourth is answered normally.
  failure.times = 3;
  // The count is cleared and the fault set before the wizard opens, so the lookup's very first
  // request is already counted and fails.
  emulator.clear_requests();
  emulator.add_fault(failure);
  HWND wizard = open_notifications({task});
  ASSERT_NE(wizard, nullptr);
  EXPECT_TRUE(driver::wait_until([&] { return driver::text(item_of(wizard, IDC_TO_ADDRESS)) == L"dana@example.com"; }));
  EXPECT_EQ(emulator.pending_faults(), 0);
  // Three failures and one success; the lookup stops asking once it has the address.
  EXPECT_EQ(emulator.request_count("users/info.json"), 4);
  {
    std::lock_guard<std::mutex> guard(lock);
    // Three pauses for four tries: the wait doubles after each failure, and none follows the
    // success.
    EXPECT_EQ(pauses, (std::vector<int>{1, 2, 4}));
  }
  press(wizard, IDCANCEL);
  // The wizard has to be over before the test returns, because the pause callback refers to the
  // local lock and list.
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  first.get();
}

class AccountUserNotifications : public NotificationsPage {
 protected:
  // Set in the constructor, so the account is already an account user's when SetUp prepares it.
  AccountUserNotifications() { account_user = true; }
};

// For a user under an account owner the owner box shows and the To line names the owner while it
// is checked; the rows move below the box.
TEST_F(AccountUserNotifications, TheOwnerLine) {
  auto task = make_notifying_task({3, 127, 0, all(3600), all(7200)}, {true, 1, ""});
  HWND wizard = open_notifications({task});
  ASSERT_NE(wizard, nullptr);
  HWND to = item_of(wizard, IDC_TO_ADDRESS);
  ASSERT_TRUE(driver::wait_until([&] { return driver::text(to) == L"dana@example.com"; }));
  HWND owner = item_of(wizard, IDC_NOTIFY_OWNER);
  // The box appears once the account's data has arrived, so the positions are measured after that.
  ASSERT_TRUE(driver::wait_until([&] { return ::IsWindowVisible(owner) != FALSE; }));
  RECT box{}, field{};
  ::GetWindowRect(owner, &box);
  ::GetWindowRect(to, &field);
  // The To line starts 10 pixels under the owner box and is aligned with its left edge.
  EXPECT_EQ(field.top, box.bottom + 10);
  EXPECT_EQ(field.left, box.left);
  click(wizard, IDC_NOTIFY_OWNER, BST_CHECKED);
  EXPECT_TRUE(driver::wait_until([&] { return driver::text(to) == L"dana@example.com and to account owner"; }));
  click(wizard, IDC_NOTIFY_OWNER, BST_UNCHECKED);
  EXPECT_TRUE(driver::wait_until([&] { return driver::text(to) == L"dana@example.com"; }));
  // Checked once more, so that Finish has the owner's bit to store.
  click(wizard, IDC_NOTIFY_OWNER, BST_CHECKED);
  finish(wizard);
  // 0x0101 is the success bit the task had, 0x0001, with the owner's bit 0x0100 added. The owner
  // is kept as a flag and not as an address in the copy list.
  EXPECT_EQ(stored_notice(task), (notice{true, 0x0101, ""}));
}

}  // namespace
