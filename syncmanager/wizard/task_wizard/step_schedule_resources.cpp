// The schedule and notifications pages' resources: dialogs 700 (schedule), 3611 (continuously),
// 3612 (hourly), 3613 (daily), 3615 (manual) and 3616 (notifications) and their strings.
#include "syncmanager/wizard/task_wizard/step_schedule_resources.h"

#include "platform/kernel/string_resources.h"
#include "platform/ui/controls/datetime_picker.h"
#include "platform/ui/resources/dialog_template.h"

// Builds the dialogs of the schedule and notifications pages in memory instead of taking them from
// a compiled resource script. One helper supplies the frame, style and font that the pages share,
// and a builder per layout fills in the controls. Two constant tables at the end then tie the
// finished templates and the texts to their numbers, running the builders during static
// initialisation. Positions and sizes are in dialog units, and the order of the controls in each
// list is also their tab order.
extern "C" const int qm_task_wizard_schedule_resources = 1;

namespace task_wizard {
namespace {

constexpr DWORD k_child = WS_CHILD | WS_VISIBLE;
constexpr DWORD k_text = k_child;
// The auto style clears the other radio buttons of the same group, so the exclusive sets depend on
// where WS_GROUP stands in the control lists.
constexpr DWORD k_radio = k_child | WS_TABSTOP | BS_AUTORADIOBUTTON;
// Not the auto variant: a click only sends BN_CLICKED, and the page's code has to change the
// state, as the daily page does in OnCommand.
constexpr DWORD k_three_state = k_child | WS_TABSTOP | BS_3STATE;
// The spin writes its position into the edit beside it. UDS_AUTOBUDDY is not among the styles, so
// the edit has to be attached with UDM_SETBUDDY.
constexpr DWORD k_spin = k_child | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS;
// Without DTS_SHOWNONE a picker cannot be empty, so "no common time" has to be shown in another
// way, which is the job of the markers on the daily page.
constexpr DWORD k_time_picker = k_child | WS_TABSTOP | DTS_TIMEFORMAT | DTS_UPDOWN | DTS_RIGHTALIGN;
// Shared by labels that no code looks up. A label that must be found, enabled or hidden needs an
// id of its own.
constexpr DWORD k_static = static_cast<DWORD>(-1);

// Makes the empty frame common to these pages; the caller adds the controls.
win::ui::dialog_template page(short cx, short cy) {
  win::ui::dialog_template d;
  // DS_CONTROL and WS_EX_CONTROLPARENT let the Tab key move into and out of the page inside its
  // host. WS_VISIBLE is left out, so the page stays hidden until it is shown by code.
  d.style = DS_SETFONT | WS_CHILD | DS_CONTROL;
  d.ex_style = WS_EX_CONTROLPARENT;
  d.cx = cx;
  d.cy = cy;
  // DS_SETFONT makes the template carry this size and face. Dialog units are derived from the
  // font, so a change here rescales every control on all the pages.
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  return d;
}

win::ui::dialog_template schedule_page() {
  auto d = page(421, 217);
  // WS_GROUP on the first radio button opens the group and WS_GROUP on the idle box ends it, which
  // makes the four schedule kinds exclusive. A radio button added after the idle box would fall
  // outside the group. The combo box height of 60 includes its drop-down list.
  d.controls = {
      {static_cast<DWORD>(IDC_KIND_CONTINUOUSLY), L"Button", L"&Continuously", 7, 10, 140, 10, k_radio | WS_GROUP, 0, 0, {}},
      {static_cast<DWORD>(IDC_KIND_HOURLY), L"Button", L"&Hourly", 7, 26, 140, 10, k_radio, 0, 0, {}},
      {static_cast<DWORD>(IDC_KIND_DAILY), L"Button", L"&Daily", 7, 42, 140, 10, k_radio, 0, 0, {}},
      {static_cast<DWORD>(IDC_KIND_MANUAL), L"Button", L"&Manual Start", 7, 58, 140, 10, k_radio, 0, 0, {}},
      {static_cast<DWORD>(IDC_IDLE), L"Button", L"Start when the computer has been idle for:", 7, 82, 150, 10,
       k_three_state | WS_GROUP, 0, 0, {}},
      {static_cast<DWORD>(IDC_IDLE_DELAY), L"Edit", L"", 19, 106, 40, 14,
       k_child | WS_TABSTOP | WS_BORDER | ES_NUMBER | ES_AUTOHSCROLL, 0, 0, {}},
      {static_cast<DWORD>(IDC_IDLE_SPIN), UPDOWN_CLASSW, L"", 59, 106, 10, 14, k_spin, 0, 0, {}},
      {static_cast<DWORD>(IDC_IDLE_UNIT), L"ComboBox", L"", 64, 106, 60, 60,
       k_child | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_HASSTRINGS, 0, 0, {}},
  };
  return d;
}

win::ui::dialog_template permanently_page() {
  auto d = page(260, 214);
  // The two radio buttons form one group although labels stand between them, because a group runs
  // until the next control with WS_GROUP. Here that is the hours edit, so the style must stay on
  // it.
  d.controls = {
      {static_cast<DWORD>(IDC_VERY_OFTEN), L"Button", L"Very often", 7, 7, 200, 10, k_radio | WS_GROUP, 0, 0, {}},
      {static_cast<DWORD>(IDC_VERY_OFTEN_TEXT), L"Static",
       L"The task will start approximately 30 seconds after the last sync task completes.", 19, 20, 234, 18, k_text,
       0, 0, {}},
      {static_cast<DWORD>(IDC_IMMEDIATE_NOTE), L"Static",
       L"'Immediately' is only available for Backups, Moves, or One-Way Mirror tasks when the local computer is used "
       L"as the source.",
       7, 44, 246, 26, k_text, 0, 0, {}},
      {static_cast<DWORD>(IDC_IMMEDIATELY), L"Button", L"Immediately (fastest option)", 7, 74, 200, 10, k_radio, 0, 0, {}},
      {static_cast<DWORD>(IDC_IMMEDIATELY_TEXT), L"Static",
       L"The task will track changes in the source location and immediately sync the changes. Full sync will start "
       L"after a specified period of time.",
       19, 87, 234, 26, k_text, 0, 0, {}},
      {static_cast<DWORD>(IDC_FULL_SYNC_LABEL), L"Static", L"Full sync every", 19, 120, 55, 8, k_text, 0, 0, {}},
      {static_cast<DWORD>(IDC_FULL_SYNC_HOURS), L"Edit", L"", 76, 117, 34, 14,
       k_child | WS_TABSTOP | WS_BORDER | ES_NUMBER | ES_AUTOHSCROLL | WS_GROUP, 0, 0, {}},
      {static_cast<DWORD>(IDC_FULL_SYNC_SPIN), UPDOWN_CLASSW, L"", 110, 117, 10, 14, k_spin, 0, 0, {}},
      {static_cast<DWORD>(IDC_FULL_SYNC_UNIT), L"Static", L"hours", 116, 120, 30, 8, k_text, 0, 0, {}},
  };
  return d;
}

// A page with a single line of text, for schedule kinds that have nothing to set.
win::ui::dialog_template note_page(const wchar_t* text) {
  auto d = page(260, 214);
  d.controls = {{k_static, L"Static", text, 7, 7, 246, 20, k_text, 0, 0, {}}};
  return d;
}

// Lists the fixed controls first and then appends one row per weekday. The delayed stop box is
// therefore ahead of the weekday rows in tab order, although it is drawn below them.
win::ui::dialog_template daily_page() {
  auto d = page(260, 214);
  d.controls = {
      {k_static, L"Static", L"Schedule the task for a specific day and time.", 7, 4, 246, 10, k_text, 0, 0, {}},
      {static_cast<DWORD>(IDC_SINGLE_VALUE), L"Button", L"Use single value for any weekday", 7, 18, 200, 10,
       k_child | WS_TABSTOP | BS_CHECKBOX, 0, 0, {}},
      {static_cast<DWORD>(IDC_SINGLE_START_LABEL), L"Static", L"Start", 19, 36, 24, 8, k_text, 0, 0, {}},
      {static_cast<DWORD>(IDC_SINGLE_START), DATETIMEPICK_CLASSW, L"", 45, 33, 60, 14, k_time_picker, 0, 0, {}},
      {static_cast<DWORD>(IDC_SINGLE_STOP_LABEL), L"Static", L"Stop", 125, 36, 24, 8, k_text, 0, 0, {}},
      {static_cast<DWORD>(IDC_SINGLE_STOP), DATETIMEPICK_CLASSW, L"", 151, 33, 60, 14, k_time_picker, 0, 0, {}},
      {static_cast<DWORD>(IDC_START_HEADING), L"Static", L"Start", 72, 56, 60, 8, k_text, 0, 0, {}},
      {static_cast<DWORD>(IDC_STOP_HEADING), L"Static", L"Stop", 166, 56, 60, 8, k_text, 0, 0, {}},
      {static_cast<DWORD>(IDC_DELAYED_STOP), L"Button", L"Delayed stop", 7, 196, 120, 10, k_three_state, 0, 0, {}},
  };
  // Must stay Sunday first: the same index picks the ids of the row's controls and, in the page's
  // code, the day's mask bit.
  static const wchar_t* const days[] = {L"Sunday", L"Monday", L"Tuesday", L"Wednesday", L"Thursday", L"Friday", L"Saturday"};
  for (int day = 0; day < 7; ++day) {
    // Rows are 18 units apart, from 67 for Sunday to 175 for Saturday. The last picker ends at
    // 189, just above the delayed stop box at 196.
    const short y = static_cast<short>(67 + day * 18);
    // Offsets of 3 for the label and 2 for the boxes centre heights of 8 and 10 on the picker's
    // 14.
    d.controls.push_back({k_static, L"Static", days[day], 7, static_cast<short>(y + 3), 48, 8, k_text, 0, 0, {}});
    // Only the vertical place lasts. UpdateLayout on the daily page sets the horizontal one from
    // the picker beside the box.
    d.controls.push_back({static_cast<DWORD>(k_start_boxes[day]), L"Button", L"", 60, static_cast<short>(y + 2), 10, 10,
                          k_three_state, 0, 0, {}});
    d.controls.push_back({static_cast<DWORD>(k_start_pickers[day]), DATETIMEPICK_CLASSW, L"", 72, y, 70, 14,
                          k_time_picker, 0, 0, {}});
    // The stop pair repeats the start pair 94 units further right, and its picker lines up with
    // the "Stop" heading at 166.
    d.controls.push_back({static_cast<DWORD>(k_stop_boxes[day]), L"Button", L"", 154, static_cast<short>(y + 2), 10, 10,
                          k_three_state, 0, 0, {}});
    d.controls.push_back({static_cast<DWORD>(k_stop_pickers[day]), DATETIMEPICK_CLASSW, L"", 166, y, 70, 14,
                          k_time_picker, 0, 0, {}});
  }
  return d;
}

win::ui::dialog_template notifications_page() {
  auto d = page(440, 240);
  // The first note and the owner box lack WS_VISIBLE, so they stay hidden until code shows them.
  // The owner box covers y 32 to 42 and the "To" row 34 to 48, so the two would overlap if both
  // showed. IDC_NOTIFY_EMPTY has the same number as the daily page's IDC_DELAYED_STOP, which works
  // because control ids need to be unique only within one dialog.
  d.controls = {
      {static_cast<DWORD>(IDC_CONTINUOUS_NOTE), L"Static",
       L"Tasks scheduled as Continuously does not support email notifications.", 7, 4, 426, 10, WS_CHILD, 0, 0, {}},
      {static_cast<DWORD>(IDC_NOTIFY_ENABLED), L"Button", L"Enable email notifications", 7, 18, 300, 10, k_three_state,
       0, 0, {}},
      {static_cast<DWORD>(IDC_NOTIFY_OWNER), L"Button", L"Send the notification to account owner", 19, 32, 300, 10,
       k_three_state & ~WS_VISIBLE, 0, 0, {}},
      {static_cast<DWORD>(IDC_TO_LABEL), L"Static", L"To:", 19, 36, 20, 8, k_text, 0, 0, {}},
      {static_cast<DWORD>(IDC_TO_ADDRESS), L"Edit", L"", 39, 34, 300, 14,
       k_child | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL | ES_READONLY, 0, 0, {}},
      {static_cast<DWORD>(IDC_CC_LABEL), L"Static", L"Cc:", 19, 56, 20, 8, k_text, 0, 0, {}},
      {static_cast<DWORD>(IDC_CC_ADDRESSES), L"Edit", L"", 39, 54, 300, 14,
       k_child | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 0, {}},
      {static_cast<DWORD>(IDC_NOTIFY_WHEN), L"Static", L"Send notification when a task", 19, 80, 200, 8, k_text, 0, 0, {}},
      {static_cast<DWORD>(IDC_NOTIFY_SUCCESS), L"Button", L"Completed successfully", 31, 94, 200, 10, k_three_state, 0,
       0, {}},
      {static_cast<DWORD>(IDC_NOTIFY_EMPTY), L"Button", L"Even if no item has been processed", 43, 108, 200, 10,
       k_three_state, 0, 0, {}},
      {static_cast<DWORD>(IDC_NOTIFY_WARNINGS), L"Button", L"Completed successfully with warnings", 31, 122, 200, 10,
       k_three_state, 0, 0, {}},
      {static_cast<DWORD>(IDC_NOTIFY_ERRORS), L"Button", L"Finished with errors", 31, 136, 200, 10, k_three_state, 0, 0,
       {}},
      {static_cast<DWORD>(IDC_NOTIFY_FAILED), L"Button", L"Failed", 31, 150, 200, 10, k_three_state, 0, 0, {}},
      {static_cast<DWORD>(IDC_NOTIFY_STOPPED), L"Button", L"Stopped", 31, 164, 200, 10, k_three_state, 0, 0, {}},
  };
  return d;
}

// Ties each template to the dialog number its page is created with. The hourly and manual pages
// differ only in the text they pass to the shared builder.
const win::resource_table g_schedule_resources{
    win::ui::dialog_resource(IDD_SCHEDULE, schedule_page()),
    win::ui::dialog_resource(IDD_SCHEDULE_PERMANENTLY, permanently_page()),
    win::ui::dialog_resource(IDD_SCHEDULE_HOURLY, note_page(L"The task will start at the beginning of each hour.")),
    win::ui::dialog_resource(IDD_SCHEDULE_DAILY, daily_page()),
    win::ui::dialog_resource(IDD_SCHEDULE_MANUAL, note_page(L"The task will remain idle until manually started.")),
    win::ui::dialog_resource(IDD_NOTIFICATIONS, notifications_page()),
};

// Texts kept under the numbers that the pages use. The daily page, for example, loads
// IDS_TIP_DELAYED_STOP for the tooltip of its delayed stop box.
const win::string_table g_schedule_strings{
    {IDS_TITLE_SCHEDULE_SYNCHRONIZATION, L"Schedule your synchronization"},
    {IDS_TITLE_SCHEDULE_BACKUP, L"Schedule your backup"},
    {IDS_TITLE_SCHEDULE_TASKS, L"Schedule multiple tasks"},
    {IDS_TITLE_NOTIFICATIONS, L"Set up task email notifications"},
    {IDS_TITLE_NOTIFICATIONS_TASKS, L"Set up email notifications for multiple tasks"},
    {IDS_TITLE_SCHEDULE_MOVE, L"Schedule files movement"},
    {IDS_TITLE_SCHEDULE_MIRROR, L"Schedule one way mirroring"},
    {IDS_TIP_DELAYED_STOP, L"Stopping the task will be delayed until all ongoing in progress operations will be completed."},
    {IDS_CC_CUE, L"Multiple email addresses separated by semicolon, comma or space are allowed."},
};

}  // namespace
}  // namespace task_wizard
