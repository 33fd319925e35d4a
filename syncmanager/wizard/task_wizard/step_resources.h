// Resource numbers of the wizard's step pages: their dialogs and controls, the source picker's
// menu and their strings.
#pragma once

#include <string>

#include "platform/windows.h"

namespace win::ui {
struct dialog_template;
}

namespace task_wizard {

// Dialogs.
constexpr WORD IDD_STEP_TASK_TYPE = 670;
constexpr WORD IDD_STEP_TYPE_AND_PATH = 680;
constexpr WORD IDD_STEP_SRC_DST = 690;
constexpr WORD IDD_STEP_OPTIONS = 3617;

// Controls shared by the pages of paths.
constexpr int IDC_FROM = 691;
constexpr int IDC_SELECT_FROM = 692;
constexpr int IDC_TO = 693;
constexpr int IDC_SELECT_TO = 694;
constexpr int IDC_TYPE = 695;
constexpr int IDC_TASK_NAME = 1032;
constexpr int IDC_NOTE_TRANSFER = 1156;
constexpr int IDC_NOTE_BACKUP = 1157;
// The task type page.
constexpr int IDC_TASK_TYPES = 1031;
constexpr int IDC_TASK_TYPE_BANNER = 1170;
// The options page.
constexpr int IDC_ITEM_LOCKED_WARNING = 1035;
constexpr int IDC_ACCESS_DENIED_WARNING = 1059;
constexpr int IDC_DELETE_EXISTING_SOURCE = 1060;
constexpr int IDC_ONLY_NEWER = 1061;
constexpr int IDC_USE_APP_SETTINGS = 1034;
constexpr int IDC_CACHE_ALL_FILES = 1289;
constexpr int IDC_CACHE_SMALLER_LABEL = 1287;
constexpr int IDC_CACHE_SIZE = 1285;
constexpr int IDC_CACHE_UNIT = 1288;

// The source picker's drop-down menu.
constexpr WORD IDR_SELECT_SOURCE_MENU = 108;
constexpr UINT ID_SELECT_SOURCE_FOLDER = 40003;
constexpr UINT ID_SELECT_SOURCE_FILE = 40004;

// Titles.
constexpr UINT IDS_TITLE_TYPE_AND_PATH = 3101;
constexpr UINT IDS_TITLE_TASK_TYPE = 3102;
constexpr UINT IDS_TITLE_SYNCHRONIZE = 3103;
constexpr UINT IDS_TITLE_BACKUP = 3104;
constexpr UINT IDS_TITLE_TYPES_AND_PATHS = 3111;
constexpr UINT IDS_TITLE_TASK_TYPES = 3113;
constexpr UINT IDS_TITLE_MOVE = 3119;
constexpr UINT IDS_TITLE_MIRROR = 3144;
constexpr UINT IDS_TITLE_OPTIONS = 3146;
// The task types' entries.
constexpr UINT IDS_DESCRIPTION_SYNCHRONIZATION = 3116;
constexpr UINT IDS_DESCRIPTION_BACKUP = 3117;
constexpr UINT IDS_DESCRIPTION_MOVE = 3118;
constexpr UINT IDS_ENTRY_SYNCHRONIZATION = 3137;
constexpr UINT IDS_ENTRY_BACKUP = 3138;
constexpr UINT IDS_ENTRY_MOVE = 3139;
constexpr UINT IDS_ENTRY_MIRROR = 3140;
constexpr UINT IDS_DESCRIPTION_MIRROR = 3141;
// Type names of the type field (the sync manager library's strings).
constexpr UINT IDS_NAME_SYNCHRONIZATION = 3000;
constexpr UINT IDS_NAME_BACKUP = 3002;
constexpr UINT IDS_NAME_MOVE = 3047;
constexpr UINT IDS_NAME_MIRROR = 3048;
// Time and size units (the sync manager library's strings).
constexpr UINT IDS_UNIT_SECONDS = 3120;
constexpr UINT IDS_UNIT_MINUTES = 3121;
constexpr UINT IDS_UNIT_HOURS = 3122;
constexpr UINT IDS_UNIT_DAYS = 3123;
constexpr UINT IDS_UNIT_KB = 3129;
constexpr UINT IDS_UNIT_MB = 3130;
constexpr UINT IDS_UNIT_GB = 3131;
constexpr UINT IDS_UNIT_BYTES = 3132;
// Pickers and checks.
constexpr UINT IDS_PICK_CLOUD_FOLDER = 3703;
constexpr UINT IDS_PICK_LOCAL_FOLDER = 3704;
constexpr UINT IDS_PICK_SOURCE = 3705;
constexpr UINT IDS_INCORRECT_DATA = 3706;
constexpr UINT IDS_TIP_USE_APP_SETTINGS = 3740;
constexpr UINT IDS_TIP_CACHE_SIZE = 3741;

// The template of a step page of that size: a control parent child in the dialogs' font.
win::ui::dialog_template StepPageTemplate(short cx, short cy);

// A page's string with the product and drive names put in.
std::wstring LoadStepString(UINT id);

// Tells the user that the page's values are wrong: "Incorrect data on step '<title>'", and the
// error's line when there is one; an exclamation box over the owner (the desktop when none).
void ShowIncorrectData(UINT title_id, const std::wstring& error, HWND owner = nullptr);

// Keeps the pages' resource tables in every program that links the wizard.
extern "C" const int qm_task_wizard_step_resources;

}  // namespace task_wizard
