// The step pages' resources: dialogs 670 (task type), 680 (type and path), 690 (source and
// destination) and 3617 (options), the source picker's menu and the pages' strings.
#include "syncmanager/wizard/task_wizard/step_resources.h"

#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/kernel/string_resources.h"
#include "platform/ui/menus/menus.h"
#include "platform/ui/resources/dialog_template.h"
#include "syncmanager/wizard/task_wizard/wizard_page.h"
#include "utils/product_text/product_text_macros.h"

// Builds the step pages' dialogs, the source picker's menu and the pages' texts in code, and hands
// them out with product names filled in. Each page function takes the shared frame from
// StepPageTemplate and adds its controls; the two tables at the end of the unnamed namespace
// gather the results while the program's static objects are set up, so they must exist before a
// page is created. Texts are read through LoadStepString, which ShowIncorrectData also uses to
// compose its message.
extern "C" const int qm_task_wizard_step_resources = 1;

namespace task_wizard {
namespace {

// Controls given plain WS_CHILD instead, such as the two notes of the source page, start hidden.
constexpr DWORD k_child = WS_CHILD | WS_VISIBLE;
// ES_AUTOHSCROLL lets a path longer than the field be typed and scrolled.
constexpr DWORD k_edit = k_child | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
constexpr DWORD k_read_only = k_edit | ES_READONLY;
// Not the automatic style: a click only notifies the page, whose handler must set the new state.
// That is how the options page keeps a click from choosing the indeterminate state.
constexpr DWORD k_check = k_child | WS_TABSTOP | BS_3STATE;
// The id shared by labels, lines and frames that are not looked up by id.
constexpr DWORD k_static = static_cast<DWORD>(-1);

// The list box is owner-drawn with variable heights and has no CBS_HASSTRINGS, so the drawing and
// measuring messages go to its parent; the page's message map reflects them back to the control.
win::ui::dialog_template task_type_page() {
  auto d = StepPageTemplate(443, 222);
  // Positions are in dialog units with a margin of 7: the banner spans 7 + 429 = 436 of 443. The
  // combo box's height of 200 includes its dropped list.
  d.controls = {
      {static_cast<DWORD>(IDC_TASK_TYPE_BANNER), L"Static", L"", 7, 0, 429, 97, k_child, 0, 0, {}},
      {k_static, L"Static", L"Select which task type to set up below:", 7, 104, 300, 10, k_child, 0, 0, {}},
      {static_cast<DWORD>(IDC_TASK_TYPES), L"ComboBox", L"", 7, 117, 429, 200,
       k_child | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE, 0, 0, {}},
  };
  return d;
}

// Shows an existing task: type and paths are read-only, and only the name can be typed. Rows
// repeat every 34 units, each field 12 below its label.
win::ui::dialog_template type_and_path_page() {
  auto d = StepPageTemplate(406, 233);
  d.controls = {
      {k_static, L"Static", L"Type", 7, 10, 200, 10, k_child, 0, 0, {}},
      {static_cast<DWORD>(IDC_TYPE), L"Edit", L"", 7, 22, 392, 14, k_read_only, 0, 0, {}},
      {k_static, L"Static", L"From", 7, 44, 200, 10, k_child, 0, 0, {}},
      {static_cast<DWORD>(IDC_FROM), L"Edit", L"", 7, 56, 392, 14, k_read_only, 0, 0, {}},
      {k_static, L"Static", L"To", 7, 78, 200, 10, k_child, 0, 0, {}},
      {static_cast<DWORD>(IDC_TO), L"Edit", L"", 7, 90, 392, 14, k_read_only, 0, 0, {}},
      {k_static, L"Static", L"Task name", 7, 112, 200, 10, k_child, 0, 0, {}},
      {static_cast<DWORD>(IDC_TASK_NAME), L"Edit", L"", 7, 124, 392, 14, k_edit, 0, 0, {}},
  };
  return d;
}

// Shares the ids of its path and name fields with the type and path page, which works because an
// id need only be unique within one dialog.
win::ui::dialog_template source_destination_page() {
  auto d = StepPageTemplate(440, 240);
  // The source button is a split button: its arrow sends BCN_DROPDOWN, which the page handles
  // apart from a plain click. The destination button has no arrow. Both notes lack WS_VISIBLE and
  // have separate places, 158 to 192 and 198 to 232, inside the height of 240.
  d.controls = {
      {k_static, L"Static", L"From", 7, 8, 200, 10, k_child, 0, 0, {}},
      {static_cast<DWORD>(IDC_FROM), L"Edit", L"", 7, 20, 330, 14, k_edit, 0, 0, {}},
      {static_cast<DWORD>(IDC_SELECT_FROM), L"Button", L"Select folder...", 342, 19, 91, 15,
       k_child | WS_TABSTOP | BS_SPLITBUTTON, 0, 0, {}},
      {k_static, L"Static", L"To", 7, 42, 200, 10, k_child, 0, 0, {}},
      {static_cast<DWORD>(IDC_TO), L"Edit", L"", 7, 54, 330, 14, k_edit, 0, 0, {}},
      {static_cast<DWORD>(IDC_SELECT_TO), L"Button", L"Select folder...", 342, 53, 91, 15,
       k_child | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, {}},
      {k_static, L"Static", L"Task name", 7, 76, 200, 10, k_child, 0, 0, {}},
      {static_cast<DWORD>(IDC_TASK_NAME), L"Edit", L"", 7, 88, 330, 14, k_edit, 0, 0, {}},
      {k_static, L"Static", L"", 7, 150, 426, 1, k_child | SS_ETCHEDHORZ, 0, 0, {}},
      {static_cast<DWORD>(IDC_NOTE_TRANSFER), L"Static",
       L"Important: You are about to upload or download multiple files through your internet connection. The time "
       L"of the upload can vary based on the speed of your internet connection, number of files and the amount of "
       L"data you are transferring.",
       7, 158, 426, 34, WS_CHILD, 0, 0, {}},
      {static_cast<DWORD>(IDC_NOTE_BACKUP), L"Static",
       L"Important: You are about to backup multiple files through your internet connection. The time of the upload "
       L"can vary based on the speed of your internet connection, number of files and the amount of data you are "
       L"transferring.",
       7, 198, 426, 34, WS_CHILD, 0, 0, {}},
  };
  return d;
}

win::ui::dialog_template options_page() {
  auto d = StepPageTemplate(440, 240);
  // The delete box starts hidden because the page's Show reveals it only for a single task of the
  // right type. ES_NUMBER limits typing to digits, but pasted text can still hold others, so Apply
  // parses the field in full. The unit box must stay without CBS_SORT, since its index is used as
  // the unit number.
  d.controls = {
      {static_cast<DWORD>(IDC_ITEM_LOCKED_WARNING), L"Button", L"Treat 'Item locked' error as a warning", 7, 8, 300,
       10, k_check, 0, 0, {}},
      {static_cast<DWORD>(IDC_ACCESS_DENIED_WARNING), L"Button", L"Treat 'Access denied' error as a warning", 7, 22,
       300, 10, k_check, 0, 0, {}},
      {static_cast<DWORD>(IDC_ONLY_NEWER), L"Button", L"Process only newer files", 7, 36, 300, 10, k_check, 0, 0, {}},
      {static_cast<DWORD>(IDC_DELETE_EXISTING_SOURCE), L"Button", L"Delete source file if already exists", 7, 50,
       300, 10, (k_check & ~WS_VISIBLE), 0, 0, {}},
      {k_static, L"Button", L"Upload cache", 7, 68, 426, 112, k_child | BS_GROUPBOX, 0, 0, {}},
      {k_static, L"Static",
       L"File upload may take some time, during which the file may be modified by another application. Therefore, "
       L"files are cached before uploading.\nIf the file is changed during the upload, the upload will fail.",
       14, 80, 412, 34, k_child, 0, 0, {}},
      {static_cast<DWORD>(IDC_USE_APP_SETTINGS), L"Button", L"Use application settings", 14, 120, 300, 10, k_check, 0,
       0, {}},
      {static_cast<DWORD>(IDC_CACHE_ALL_FILES), L"Button", L"Cache all files", 14, 134, 300, 10, k_check, 0, 0, {}},
      {static_cast<DWORD>(IDC_CACHE_SMALLER_LABEL), L"Static", L"Cache files smaller than", 14, 152, 90, 10, k_child,
       0, 0, {}},
      {static_cast<DWORD>(IDC_CACHE_SIZE), L"Edit", L"", 106, 150, 80, 14, k_edit | ES_NUMBER, 0, 0, {}},
      {static_cast<DWORD>(IDC_CACHE_UNIT), L"ComboBox", L"", 190, 150, 60, 80,
       k_child | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_HASSTRINGS, 0, 0, {}},
  };
  return d;
}

// Each dialog id must match the IDD of the page class that uses it. The menu's two commands sit
// inside a popup entry, and their ids are the ones routed by the source page's message map.
const win::resource_table g_step_resources{
    win::ui::dialog_resource(IDD_STEP_TASK_TYPE, task_type_page()),
    win::ui::dialog_resource(IDD_STEP_TYPE_AND_PATH, type_and_path_page()),
    win::ui::dialog_resource(IDD_STEP_SRC_DST, source_destination_page()),
    win::ui::dialog_resource(IDD_STEP_OPTIONS, options_page()),
    win::ui::menu_resource(IDR_SELECT_SOURCE_MENU,
                           {win::ui::menu_entry::popup(L"_SOURCE_", {{L"Select folder...", ID_SELECT_SOURCE_FOLDER, 0, {}},
                                                                     {L"Select file...", ID_SELECT_SOURCE_FILE, 0, {}}})}),
};

// Texts with %DRIVE_NAME% or %APP_NAME% must be read through LoadStepString; loaded directly, they
// would show the markers to the user.
const win::string_table g_step_strings{
    {IDS_TITLE_TYPE_AND_PATH, L"Task type, source and destination"},
    {IDS_TITLE_TASK_TYPE, L"Select task type"},
    {IDS_TITLE_SYNCHRONIZE, L"Select files to synchronize"},
    {IDS_TITLE_BACKUP, L"Select files to backup"},
    {IDS_TITLE_TYPES_AND_PATHS, L"Type, source and destination for multiple tasks"},
    {IDS_TITLE_TASK_TYPES, L"Select tasks type"},
    {IDS_DESCRIPTION_SYNCHRONIZATION,
     L"Two way sync will make both the source and destination match, so if a file is deleted on either end it will "
     L"be deleted on the other."},
    {IDS_DESCRIPTION_BACKUP,
     L"Backup will copy files and they will remain in %DRIVE_NAME% storage even if deleted from the local "
     L"computer/device, unless they are specifically deleted from within %DRIVE_NAME%."},
    {IDS_DESCRIPTION_MOVE,
     L"Move will copy selected files to specified location and delete copied files from source location."},
    {IDS_TITLE_MOVE, L"Select files to move"},
    {IDS_ENTRY_SYNCHRONIZATION, L"Synchronization"},
    {IDS_ENTRY_BACKUP, L"Backup"},
    {IDS_ENTRY_MOVE, L"Move (Not recommended for critical data)"},
    {IDS_ENTRY_MIRROR, L"One way mirror"},
    {IDS_DESCRIPTION_MIRROR,
     L"One way sync will create a mirror image on the destination location to match what is on the source, so files "
     L"deleted from the source will also be deleted on the destination location."},
    {IDS_TITLE_MIRROR, L"Select files to one way mirror"},
    {IDS_TITLE_OPTIONS, L"Task options"},
    {IDS_PICK_CLOUD_FOLDER, L"Select a %DRIVE_NAME% folder"},
    {IDS_PICK_LOCAL_FOLDER, L"Select a local folder"},
    {IDS_PICK_SOURCE, L"Select local or %DRIVE_NAME% folder"},
    {IDS_INCORRECT_DATA, L"Incorrect data on step '%s'"},
    {IDS_TIP_USE_APP_SETTINGS, L"Use global application settings (%APP_NAME% tray menu > Settings > Transfers)"},
    {IDS_TIP_CACHE_SIZE, L"A file will not be cached if its size is larger than this value."},
};

}  // namespace

win::ui::dialog_template StepPageTemplate(short cx, short cy) {
  win::ui::dialog_template d;
  // A page is a child placed inside the wizard, so it has no caption, and without WS_VISIBLE it
  // stays hidden until shown. DS_SETFONT is what makes the template's font size and face count.
  d.style = DS_SETFONT | WS_CHILD | DS_CONTROL;
  // Together with DS_CONTROL, lets the Tab key move from the wizard's own buttons into the page's
  // controls and back.
  d.ex_style = WS_EX_CONTROLPARENT;
  d.cx = cx;
  d.cy = cy;
  // Dialog units are scaled by the font, so a change of size or face resizes every page built on
  // this frame.
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  return d;
}

std::wstring LoadStepString(UINT id) { return ExpandAppStringMacros(LoadWizardString(id)); }

void ShowIncorrectData(UINT title_id, const std::wstring& error, HWND owner) {
  // The title goes in as text: it is never read as a format.
  std::wstring text = LoadStepString(IDS_INCORRECT_DATA);
  // With the options page's title the message reads: Incorrect data on step 'Task options'.
  const std::wstring title = LoadStepString(title_id);
  const auto marker = text.find(L"%s");
  // Replaces the two characters of the first marker; a text without one is shown as it is, with no
  // title.
  if (marker != std::wstring::npos) text.replace(marker, 2, title);
  // The reason goes on a second line; the options page passes an empty one and gets the single
  // line.
  if (!error.empty()) text += L"\n" + error;
  ShowShellMessageBox(owner ? owner : ::GetDesktopWindow(), text.c_str(), GetNamespaceDisplayName().c_str(),
                      MB_ICONEXCLAMATION);
}

}  // namespace task_wizard
