// Resource numbers of the sync task wizard: its dialog and buttons, the Finish menu, its strings.
#pragma once

#include "platform/windows.h"

namespace task_wizard {

constexpr WORD IDD_WIZARD = 610;
constexpr int IDC_BACK = 12323;
constexpr int IDC_NEXT = 12324;
constexpr int IDC_FINISH = 12325;
constexpr int IDC_IMPORT_EXPORT = 1216;

constexpr WORD IDR_FINISH_MENU = 115;
constexpr UINT ID_FINISH = 40008;
constexpr UINT ID_FINISH_SAVE_DEFAULT = 40010;

constexpr UINT IDS_NEW_TASK = 3707;
constexpr UINT IDS_TASK_PROPERTIES = 3708;
constexpr UINT IDS_NEW_TASKS = 3716;
constexpr UINT IDS_TASKS_PROPERTIES = 3717;
constexpr UINT IDS_TASKS_IN_PROGRESS = 3718;
constexpr UINT IDS_TASK_IN_PROGRESS = 3719;
constexpr UINT IDS_APPLYING = 3720;
constexpr UINT IDS_APPLYING_LINE = 3721;
constexpr UINT IDS_IMPORT = 3723;
constexpr UINT IDS_EXPORT = 3724;
// The count of tasks written before the user cancelled the save.
constexpr UINT IDS_SAVE_CANCELLED = 3790;

// Keeps the module's resource tables in every program that links the wizard.
extern "C" const int qm_task_wizard_resources;

}  // namespace task_wizard
