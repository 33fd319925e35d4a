// The gallery's scenes of the schedule page with each of its sub-pages, the notifications page and
// the restore dialog of a backup task.
#include "syncmanager/wizard/task_wizard/restore_from_backup.h"
#include "syncmanager/wizard/task_wizard/step_schedule.h"
#include "syncmanager/wizard/task_wizard/tests/gallery/task_wizard_scene_support.h"

namespace {

using namespace task_wizard_scenes;

ATL::CComPtr<ISyncTaskScheduleProperty> schedule_of(ISyncTaskProperties* task) {
  ATL::CComPtr<ISyncTaskScheduleProperty> schedule;
  if (task) task->GetProperty(win::iid_of<ISyncTaskScheduleProperty>(), reinterpret_cast<void**>(&schedule));
  return schedule;
}

// One backup from a local folder with the schedule set by `set`.
std::function<void(ISyncTaskPropertiesArray**)> one_backup(std::function<void(ISyncTaskScheduleProperty*)> set) {
  return [set](ISyncTaskPropertiesArray** out) {
    auto task = sample_task(0, L"S:\\docs", L"Cloud\\a\\docs", L"Documents");
    if (auto schedule = schedule_of(task)) set(schedule);
    sample_tasks({task}, out);
  };
}

// Two daily backups on Monday+Tuesday and Tuesday+Wednesday at different times, with copy lists
// of their own: the per-day layout with indeterminate days and covered pickers.
void two_daily_backups(ISyncTaskPropertiesArray** out) {
  auto first = sample_task(0, L"S:\\docs", L"Cloud\\a\\docs", L"Documents");
  auto second = sample_task(0, L"S:\\music", L"Cloud\\a\\music", L"Music");
  int start = 8 * 3600;
  BYTE mask = 6;
  for (const auto& task : {first, second}) {
    auto schedule = schedule_of(task);
    if (!schedule) continue;
    schedule->SetType(3);
    schedule->SetDailyWeekMask(mask);
    schedule->SetDailyStartTime(start, 127);
    schedule->SetDailyStopWeekMask(0);
    schedule->SetDailyStopTime(17 * 3600, 127);
    start += 1800;
    mask = 12;
  }
  sample_tasks({first, second}, out);
}

// A continuous backup and a daily one with different copy lists: the notifications page with the
// marker over the copy list.
void continuous_and_daily(ISyncTaskPropertiesArray** out) {
  auto first = sample_task(0, L"S:\\docs", L"Cloud\\a\\docs", L"Documents");
  auto second = sample_task(0, L"S:\\music", L"Cloud\\a\\music", L"Music");
  if (auto schedule = schedule_of(first)) schedule->SetType(1);
  if (auto schedule = schedule_of(second)) schedule->SetType(3);
  const wchar_t* lists[] = {L"ann@example.com", L"bo@example.org;cy@example.net"};
  int i = 0;
  for (const auto& task : {first, second}) {
    ATL::CComPtr<ISyncTaskNotification> notification;
    if (task) task->GetProperty(win::iid_of<ISyncTaskNotification>(), reinterpret_cast<void**>(&notification));
    if (!notification) continue;
    notification->SetEnabled(TRUE);
    notification->SetFlags(0x0001 | 0x0002);
    notification->SetCc(lists[i++]);
  }
  sample_tasks({first, second}, out);
}

// The properties layout shows type and path, options, schedule, filter, notifications.
constexpr int k_schedule_page = 2;
constexpr int k_notifications_page = 4;

const qm_testing::ui::scene_registration g_new{
    "task_wizard-step_schedule-daily_new",
    [](const auto& take) { show_step_page(take, {false, 3, one_backup([](ISyncTaskScheduleProperty*) {})}); }};
const qm_testing::ui::scene_registration g_continuously{
    "task_wizard-step_schedule-continuously", [](const auto& take) {
      show_step_page(take, {true, k_schedule_page, one_backup([](ISyncTaskScheduleProperty* s) {
                              s->SetType(4);
                              s->SetPermanentFullSyncRate(7200);
                            })});
    }};
const qm_testing::ui::scene_registration g_hourly{
    "task_wizard-step_schedule-hourly", [](const auto& take) {
      show_step_page(take, {true, k_schedule_page, one_backup([](ISyncTaskScheduleProperty* s) {
                              s->SetType(2);
                              s->SetOnIdle(TRUE, 5400);
                            })});
    }};
const qm_testing::ui::scene_registration g_manual{
    "task_wizard-step_schedule-manual", [](const auto& take) {
      show_step_page(take, {true, k_schedule_page, one_backup([](ISyncTaskScheduleProperty* s) { s->SetType(0); })});
    }};
const qm_testing::ui::scene_registration g_daily_per_day{
    "task_wizard-step_schedule-daily_two_tasks",
    [](const auto& take) { show_step_page(take, {true, k_schedule_page, two_daily_backups}); }};
const qm_testing::ui::scene_registration g_notifications{
    "task_wizard-step_notifications-two_tasks",
    [](const auto& take) { show_step_page(take, {true, k_notifications_page, continuous_and_daily}); }};

// The restore dialog with a backup's paths, the time window on.
const qm_testing::ui::scene_registration g_restore{"task_wizard-restore_from_backup", [](const auto& take) {
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR gdiplus = 0;
  const bool started = GdiplusStartup(&gdiplus, &input, nullptr) == Gdiplus::Ok;
  {
    CRestoreFromBackupWizard dialog(L"RestoreFromBackupWizard", nullptr);
    if (dialog.Create(nullptr)) {
      ::SetDlgItemTextW(dialog, task_wizard::IDC_RESTORE_TASK_NAME, L"Documents");
      ::SetDlgItemTextW(dialog, task_wizard::IDC_RESTORE_FROM, L"Cloud\\a\\docs");
      ::SetDlgItemTextW(dialog, task_wizard::IDC_RESTORE_TO, L"S:\\docs");
      ::CheckDlgButton(dialog, task_wizard::IDC_RESTORE_TIME_WINDOW, BST_CHECKED);
      dialog.UpdateTimeWindowControls();
      ShowWindow(dialog, SW_SHOW);
      run_messages();
      take(dialog);
      DestroyWindow(dialog);
      run_messages();
    }
  }
  if (started) GdiplusShutdown(gdiplus);
}};

}  // namespace
