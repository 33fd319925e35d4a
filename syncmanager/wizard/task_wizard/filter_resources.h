// Resource numbers of what a task takes and where it comes from: the filter page, the custom
// filter manager, the multiple-sources page and the task files' dialogs and messages.
#pragma once

#include "platform/windows.h"

namespace task_wizard {

// Dialogs.
constexpr WORD IDD_STEP_FILTER = 720;
constexpr WORD IDD_CUSTOM_FILTER_MANAGER = 102;
constexpr WORD IDD_STEP_MULTIPLE_SOURCES = 3610;

// The filter page.
constexpr int IDC_EXCLUDE = 721;
constexpr int IDC_INCLUDE = 722;
constexpr int IDC_TEMP = 723;
constexpr int IDC_EXCLUDE_CUSTOM = 724;
constexpr int IDC_HIDDEN = 726;
constexpr int IDC_OLDER = 727;
constexpr int IDC_OLDER_VALUE = 728;
constexpr int IDC_OLDER_SPIN = 729;
constexpr int IDC_OLDER_UNIT = 730;
constexpr int IDC_DOCUMENTS = 731;
constexpr int IDC_IMAGES = 732;
constexpr int IDC_MUSIC = 733;
constexpr int IDC_VIDEOS = 734;
constexpr int IDC_INCLUDE_CUSTOM = 735;
constexpr int IDC_SYSTEM = 736;
constexpr int IDC_NEWER = 737;
constexpr int IDC_NEWER_VALUE = 738;
constexpr int IDC_NEWER_UNIT = 739;
constexpr int IDC_NEWER_SPIN = 740;
constexpr int IDC_SMALLER_VALUE = 741;
constexpr int IDC_SMALLER_UNIT = 742;
constexpr int IDC_BIGGER = 743;
constexpr int IDC_BIGGER_VALUE = 744;
constexpr int IDC_BIGGER_UNIT = 745;
constexpr int IDC_SMALLER_SPIN = 746;
constexpr int IDC_BIGGER_SPIN = 747;
constexpr int IDC_REPARSE_POINT = 748;
constexpr int IDC_EXCLUDE_LIST = 1027;
constexpr int IDC_EXCLUDE_LINK = 1028;
constexpr int IDC_INCLUDE_LIST = 1029;
constexpr int IDC_INCLUDE_LINK = 1030;
constexpr int IDC_SMALLER = 1181;

// The custom filter manager.
constexpr int IDC_FILTER_LIST = 1030;

// Titles and texts.
constexpr UINT IDS_TITLE_FILTER_SYNC = 3107;
constexpr UINT IDS_TITLE_FILTER_BACKUP = 3108;
constexpr UINT IDS_TITLE_FILTER_TASKS = 3110;
constexpr UINT IDS_TITLE_MULTIPLE_SOURCES = 3112;
constexpr UINT IDS_TITLE_FILTER_MOVE = 3136;
constexpr UINT IDS_TITLE_FILTER_MIRROR = 3142;
constexpr UINT IDS_MULTIPLE_ITEMS = 3713;
constexpr UINT IDS_ITEMS_NOT_USABLE = 3714;
constexpr UINT IDS_OPEN_TASK_FILE = 3725;
constexpr UINT IDS_SAVE_TASK_FILE = 3726;
constexpr UINT IDS_TASK_IMPORTED = 3727;
constexpr UINT IDS_TASKS_IMPORTED = 3728;
constexpr UINT IDS_TASK_EXPORTED = 3729;
constexpr UINT IDS_TASKS_EXPORTED = 3730;

// Keeps these resource tables in every program that links the wizard.
extern "C" const int qm_task_wizard_filter_resources;

}  // namespace task_wizard
