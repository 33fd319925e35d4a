// Resource numbers of the schedule page, its sub-pages and the notifications page: dialogs,
// controls and strings.
#pragma once

#include "platform/windows.h"

namespace task_wizard {

// Dialogs.
constexpr WORD IDD_SCHEDULE = 700;
constexpr WORD IDD_SCHEDULE_PERMANENTLY = 3611;
constexpr WORD IDD_SCHEDULE_HOURLY = 3612;
constexpr WORD IDD_SCHEDULE_DAILY = 3613;
constexpr WORD IDD_SCHEDULE_MANUAL = 3615;
constexpr WORD IDD_NOTIFICATIONS = 3616;

// The schedule page.
constexpr int IDC_KIND_CONTINUOUSLY = 701;
constexpr int IDC_KIND_HOURLY = 702;
constexpr int IDC_KIND_DAILY = 703;
constexpr int IDC_IDLE = 704;
constexpr int IDC_KIND_MANUAL = 705;
constexpr int IDC_IDLE_DELAY = 1185;
constexpr int IDC_IDLE_UNIT = 1186;
constexpr int IDC_IDLE_SPIN = 1189;
// The continuously sub-page.
constexpr int IDC_VERY_OFTEN = 1044;
constexpr int IDC_IMMEDIATELY = 1045;
constexpr int IDC_IMMEDIATE_NOTE = 1046;
constexpr int IDC_VERY_OFTEN_TEXT = 1047;
constexpr int IDC_IMMEDIATELY_TEXT = 1048;
constexpr int IDC_FULL_SYNC_HOURS = 1049;
constexpr int IDC_FULL_SYNC_SPIN = 1050;
constexpr int IDC_FULL_SYNC_UNIT = 1051;
constexpr int IDC_FULL_SYNC_LABEL = 1052;
// The daily sub-page: per weekday (Sunday first) the start box and picker and the stop box and
// picker.
constexpr int k_start_boxes[7] = {707, 708, 709, 710, 711, 712, 713};
constexpr int k_start_pickers[7] = {714, 715, 716, 717, 718, 719, 720};
constexpr int k_stop_boxes[7] = {1002, 1003, 1004, 1005, 1006, 1007, 1008};
constexpr int k_stop_pickers[7] = {721, 722, 1009, 724, 725, 726, 727};
constexpr int IDC_SINGLE_START = 706;
constexpr int IDC_SINGLE_STOP = 728;
constexpr int IDC_SINGLE_START_LABEL = 1184;
constexpr int IDC_SINGLE_STOP_LABEL = 1001;
constexpr int IDC_START_HEADING = 1010;
constexpr int IDC_STOP_HEADING = 1011;
constexpr int IDC_SINGLE_VALUE = 1182;
constexpr int IDC_DELAYED_STOP = 1034;

// The notifications page.
constexpr int IDC_CONTINUOUS_NOTE = 1040;
constexpr int IDC_NOTIFY_ENABLED = 1191;
constexpr int IDC_NOTIFY_OWNER = 1058;
constexpr int IDC_TO_LABEL = 1037;
constexpr int IDC_TO_ADDRESS = 1035;
constexpr int IDC_CC_LABEL = 1038;
constexpr int IDC_CC_ADDRESSES = 1036;
constexpr int IDC_NOTIFY_WHEN = 1039;
constexpr int IDC_NOTIFY_SUCCESS = 1192;
constexpr int IDC_NOTIFY_EMPTY = 1034;
constexpr int IDC_NOTIFY_WARNINGS = 1195;
constexpr int IDC_NOTIFY_ERRORS = 1196;
constexpr int IDC_NOTIFY_FAILED = 1193;
constexpr int IDC_NOTIFY_STOPPED = 1194;

// Titles.
constexpr UINT IDS_TITLE_SCHEDULE_SYNCHRONIZATION = 3105;
constexpr UINT IDS_TITLE_SCHEDULE_BACKUP = 3106;
constexpr UINT IDS_TITLE_SCHEDULE_TASKS = 3109;
constexpr UINT IDS_TITLE_NOTIFICATIONS = 3114;
constexpr UINT IDS_TITLE_NOTIFICATIONS_TASKS = 3115;
constexpr UINT IDS_TITLE_SCHEDULE_MOVE = 3135;
constexpr UINT IDS_TITLE_SCHEDULE_MIRROR = 3143;
// Tips and cues.
constexpr UINT IDS_TIP_DELAYED_STOP = 3739;
constexpr UINT IDS_CC_CUE = 3800;

// Keeps these resource tables in every program that links the pages.
extern "C" const int qm_task_wizard_schedule_resources;

}  // namespace task_wizard
