// Resources of the filter page (dialog 720), the custom filter manager (dialog 102), the
// multiple-sources page (dialog 3610) and the task files' messages.
#include "syncmanager/wizard/task_wizard/filter_resources.h"

#include "platform/kernel/string_resources.h"
#include "platform/ui/resources/dialog_template.h"
#include "syncmanager/wizard/task_wizard/step_resources.h"

// Builds three dialog templates in memory and passes them, with a table of texts, to objects
// constructed at namespace scope, so the work happens during static initialisation. Each builder
// returns a finished template by value, and small helpers supply the control entries and shared
// style sets. The page classes know a dialog or control by its number, so the numbers used here
// have to agree with their IDD values and message maps. The order of the controls matters too,
// since Windows takes the tab order from it.
extern "C" const int qm_task_wizard_filter_resources = 1;

namespace task_wizard {
namespace {

constexpr DWORD k_child = WS_CHILD | WS_VISIBLE;
// BS_3STATE, unlike BS_AUTO3STATE, leaves the box unchanged on a click and only notifies the
// parent, so the page's command handler has to set the next state itself.
constexpr DWORD k_check = k_child | WS_TABSTOP | BS_3STATE;
// ES_NUMBER stops letters being typed but not pasted, and the edit can be empty, so whoever reads
// it still has to check for a number.
constexpr DWORD k_number = k_child | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL | ES_NUMBER;
// UDS_SETBUDDYINT writes the position into the buddy edit, and UDS_NOTHOUSANDS keeps it plain
// digits: 1500, not 1,500. Without UDS_AUTOBUDDY the spin has no buddy until one is set by
// message.
constexpr DWORD k_spin = k_child | UDS_ALIGNRIGHT | UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS;
// Without CBS_SORT the units stay in the order they are added, so the selected index can serve as
// a unit index. Sorted, Days would come before Hours and Seconds last.
constexpr DWORD k_units = k_child | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_HASSTRINGS;
// The number for texts that no code looks up; several controls may share it. It survives the cast
// to int and back in id() unchanged.
constexpr DWORD k_static = static_cast<DWORD>(-1);

win::ui::dialog_control id(int control, const wchar_t* window_class, const wchar_t* text, short x, short y, short cx,
                           short cy, DWORD style) {
  return {static_cast<DWORD>(control), window_class, text, x, y, cx, cy, style, 0, 0, {}};
}

// One "Ignore files ..." row: its box, number, spin and unit box, from x.
void value_row(win::ui::dialog_template& d, short x, short y, int box, const wchar_t* text, int value, int spin,
               int unit) {
  // The box is 10 units high and the edit 14, so 2 units down centres it on the row. With x = 7
  // the row runs to 7 + 125 + 46 = 178, just short of the right column at 182.
  d.controls.push_back(id(box, L"Button", text, x, y + 2, 90, 10, k_check));
  d.controls.push_back(id(value, L"Edit", L"", x + 92, y, 30, 14, k_number));
  d.controls.push_back(id(spin, L"msctls_updown32", L"", x + 122, y, 10, 14, k_spin));
  // The height of 80 covers the dropped-down list as well; the closed box takes its height from
  // the font.
  d.controls.push_back(id(unit, L"ComboBox", L"", x + 125, y, 46, 80, k_units));
}

// Two columns in the wizard's page area: the exclude side and the general exclusions on the left,
// the include side on the right, the values below.
win::ui::dialog_template filter_page() {
  auto d = StepPageTemplate(350, 200);
  // WS_GROUP on Exclude starts the group that Include belongs to, so checking one radio button
  // clears the other. The two links carry SS_NOTIFY because a static control otherwise reports no
  // clicks to its parent.
  d.controls = {
      id(IDC_EXCLUDE, L"Button", L"Exclude", 7, 4, 100, 10, k_child | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON),
      id(IDC_INCLUDE, L"Button", L"Include", 182, 4, 100, 10, k_child | BS_AUTORADIOBUTTON),
      id(IDC_TEMP, L"Button", L"Temporary files", 17, 18, 150, 10, k_check),
      id(IDC_EXCLUDE_CUSTOM, L"Button", L"Custom:", 17, 32, 100, 10, k_check),
      id(IDC_EXCLUDE_LIST, L"Static", L"Static", 27, 44, 145, 30, k_child),
      id(IDC_EXCLUDE_LINK, L"Static", L"Static", 27, 78, 120, 10, k_child | SS_NOTIFY),
      id(IDC_DOCUMENTS, L"Button", L"Documents", 192, 18, 150, 10, k_check),
      id(IDC_IMAGES, L"Button", L"Images", 192, 32, 150, 10, k_check),
      id(IDC_MUSIC, L"Button", L"Music", 192, 46, 150, 10, k_check),
      id(IDC_VIDEOS, L"Button", L"Videos", 192, 60, 150, 10, k_check),
      id(IDC_INCLUDE_CUSTOM, L"Button", L"Custom:", 192, 74, 100, 10, k_check),
      id(IDC_INCLUDE_LIST, L"Static", L"Static", 202, 86, 145, 30, k_child),
      id(IDC_INCLUDE_LINK, L"Static", L"Static", 202, 120, 120, 10, k_child | SS_NOTIFY),
      id(IDC_HIDDEN, L"Button", L"Ignore hidden files", 7, 136, 165, 10, k_check),
      id(IDC_SYSTEM, L"Button", L"Ignore system protected files", 182, 136, 165, 10, k_check),
      id(IDC_REPARSE_POINT, L"Button", L"Ignore items with reparse point (eg. symlinks)", 7, 150, 300, 10, k_check),
  };
  // These rows are appended, so they have to come after the assignment to d.controls, which
  // replaces the whole list.
  value_row(d, 7, 164, IDC_OLDER, L"Ignore files older than", IDC_OLDER_VALUE, IDC_OLDER_SPIN, IDC_OLDER_UNIT);
  value_row(d, 7, 182, IDC_NEWER, L"Ignore files newer than", IDC_NEWER_VALUE, IDC_NEWER_SPIN, IDC_NEWER_UNIT);
  value_row(d, 182, 164, IDC_SMALLER, L"Ignore files smaller than", IDC_SMALLER_VALUE, IDC_SMALLER_SPIN,
            IDC_SMALLER_UNIT);
  value_row(d, 182, 182, IDC_BIGGER, L"Ignore files bigger than", IDC_BIGGER_VALUE, IDC_BIGGER_SPIN, IDC_BIGGER_UNIT);
  return d;
}

win::ui::dialog_template custom_filter_manager() {
  win::ui::dialog_template d;
  d.style = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  d.cx = 300;
  d.cy = 214;
  d.caption = L"Custom filter manager";
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  // The one button reads OK but carries IDCANCEL, so it arrives by the same command as Escape.
  // There is no default button, so Enter is sent as IDOK, which the dialog's message map handles
  // separately. The list needs LVS_EDITLABELS for its rows to be edited in place.
  d.controls = {
      id(static_cast<int>(k_static), L"Static",
         L"You can add, delete, or modify filters using wildcard characters (one expression per line):\n\t* - "
         L"represent a number of characters or an empty string.\n\t? - represent exactly one character.\n\t<f> - "
         L"expression is valid for files only.\n\t<d> - expression is val",
         7, 7, 286, 50, k_child),
      id(IDC_FILTER_LIST, L"SysListView32", L"", 7, 60, 286, 110,
         k_child | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_EDITLABELS |
             LVS_NOCOLUMNHEADER),
      id(static_cast<int>(k_static), L"Static",
         L"Examples: *.txt, *.doc, document???.doc, *receipt.xls, *\\Folder\\Subfolder", 7, 174, 286, 10, k_child),
      id(IDCANCEL, L"Button", L"OK", 243, 193, 50, 14, k_child | WS_TABSTOP | BS_PUSHBUTTON),
  };
  return d;
}

win::ui::dialog_template multiple_sources_page() {
  auto d = StepPageTemplate(350, 200);
  // A read-only edit asks its parent for colours with WM_CTLCOLORSTATIC instead of
  // WM_CTLCOLOREDIT. The path can still be selected and copied, but To changes only through code.
  constexpr DWORD k_read_only = k_child | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL | ES_READONLY;
  // Both notes are created without WS_VISIBLE, so neither appears until the page shows it.
  d.controls = {
      id(static_cast<int>(k_static), L"Static", L"From", 7, 8, 200, 10, k_child),
      id(IDC_FROM, L"Edit", L"", 7, 20, 260, 14, k_read_only),
      id(static_cast<int>(k_static), L"Static", L"To", 7, 42, 200, 10, k_child),
      id(IDC_TO, L"Edit", L"", 7, 54, 260, 14, k_read_only),
      id(IDC_SELECT_TO, L"Button", L"Select folder...", 272, 53, 75, 15, k_child | WS_TABSTOP | BS_PUSHBUTTON),
      id(static_cast<int>(k_static), L"Static", L"Common parent folder for all of source items", 7, 72, 260, 10, k_child),
      id(static_cast<int>(k_static), L"Static", L"", 7, 120, 340, 1, k_child | SS_ETCHEDHORZ),
      id(IDC_NOTE_TRANSFER, L"Static",
         L"Important: You are about to upload or download multiple files through your internet connection. The time "
         L"of the upload can vary based on the speed of your internet connection, number of files and the amount of "
         L"data you are transferring.",
         7, 128, 340, 34, WS_CHILD),
      id(IDC_NOTE_BACKUP, L"Static",
         L"Important: You are about to backup multiple files through your internet connection. The time of the upload "
         L"can vary based on the speed of your internet connection, number of files and the amount of data you are "
         L"transferring.",
         7, 166, 340, 34, WS_CHILD),
  };
  return d;
}

const win::resource_table g_filter_resources{
    win::ui::dialog_resource(IDD_STEP_FILTER, filter_page()),
    win::ui::dialog_resource(IDD_CUSTOM_FILTER_MANAGER, custom_filter_manager()),
    win::ui::dialog_resource(IDD_STEP_MULTIPLE_SOURCES, multiple_sources_page()),
};

// The placeholders are a contract with the code that formats these texts: %u takes the count and
// comes before %s, the file. %APP_NAME% is not a printf field and has to be expanded separately.
const win::string_table g_filter_strings{
    {IDS_TITLE_FILTER_SYNC, L"Set up filter for your synchronization"},
    {IDS_TITLE_FILTER_BACKUP, L"Set up filter for your backup"},
    {IDS_TITLE_FILTER_TASKS, L"Set up filter for multiple tasks"},
    {IDS_TITLE_MULTIPLE_SOURCES, L"Source and destination for multiple tasks"},
    {IDS_TITLE_FILTER_MOVE, L"Set up filter for files movement"},
    {IDS_TITLE_FILTER_MIRROR, L"Set up filter for one way mirroring"},
    {IDS_MULTIPLE_ITEMS, L"Multiple items (%u items)"},
    {IDS_ITEMS_NOT_USABLE, L"One or more items can not be used to synchronization or backing up"},
    {IDS_OPEN_TASK_FILE, L"Select XML file that contains %APP_NAME% sync task properties"},
    {IDS_SAVE_TASK_FILE, L"Select XML file for saving %APP_NAME% sync task properties"},
    {IDS_TASK_IMPORTED, L"Task has been successfully imported from the file '%s'"},
    {IDS_TASKS_IMPORTED, L"%u tasks has been successfully imported from the file '%s'"},
    {IDS_TASK_EXPORTED, L"Task has been successfully exported to the file '%s'"},
    {IDS_TASKS_EXPORTED, L"%u tasks has been successfully exported to the file '%s'"},
};

}  // namespace
}  // namespace task_wizard
