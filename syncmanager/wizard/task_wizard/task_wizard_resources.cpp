// The sync task wizard's resources: dialog 610 with its buttons, the Finish menu and the strings.
#include "syncmanager/wizard/task_wizard/task_wizard_resources.h"

#include "platform/kernel/string_resources.h"
#include "platform/ui/menus/menus.h"
#include "platform/ui/resources/dialog_template.h"

// Builds the wizard's dialog template, Finish menu and strings in code, as tables keyed by the
// numbers from the header. The tables are namespace-scope constants, filled during static
// initialization and kept for the life of the module.
extern "C" const int qm_task_wizard_resources = 1;

namespace {

using namespace task_wizard;

win::ui::dialog_template wizard_dialog() {
  win::ui::dialog_template d;
  d.extended = true;
  // DS_SETFONT makes the point size and face below count; together with DS_FIXEDSYS it lets "MS
  // Shell Dlg" map to the system's shell font.
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
  // Lets Tab move into the controls of child windows, such as pages placed inside the dialog.
  d.ex_style = WS_EX_CONTROLPARENT;
  d.cx = 361;
  d.cy = 213;
  d.caption = L"Add a task";
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  const DWORD button = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
  // Positions are in dialog units. The four right-hand buttons are 50 wide and start 54 apart,
  // leaving gaps of 4; Cancel ends at 356 of 361. The row ends at 192 + 14 = 206, 7 above the
  // bottom edge. The order here is also the Tab order.
  d.controls = {
      {static_cast<DWORD>(IDC_BACK), L"Button", L"< Back", 144, 192, 50, 14, button | BS_PUSHBUTTON, 0, 0, {}},
      {static_cast<DWORD>(IDC_NEXT), L"Button", L"Next >", 198, 192, 50, 14, button | BS_PUSHBUTTON, 0, 0, {}},
      {static_cast<DWORD>(IDC_FINISH), L"Button", L"Finish", 252, 192, 50, 14, button | BS_SPLITBUTTON, 0, 0, {}},
      {IDCANCEL, L"Button", L"Cancel", 306, 192, 50, 14, button | BS_PUSHBUTTON, 0, 0, {}},
      {static_cast<DWORD>(IDC_IMPORT_EXPORT), L"Button", L"Import/Export", 7, 192, 60, 14, button | BS_PUSHBUTTON, 0, 0,
       {}},
  };
  return d;
}

// The two Finish commands sit inside one popup, so code that tracks the menu needs its first
// submenu, not the menu bar itself.
const win::resource_table g_wizard_resources{
    win::ui::dialog_resource(IDD_WIZARD, wizard_dialog()),
    win::ui::menu_resource(IDR_FINISH_MENU,
                           {win::ui::menu_entry::popup(L"_FINISH_", {{L"&Finish", ID_FINISH, 0, {}},
                                                                     {L"Finish and &save these settings as default",
                                                                      ID_FINISH_SAVE_DEFAULT, 0, {}}})}),
};

// Singular and plural texts have separate numbers, so the caller picks one by the task count. The
// cancelled-save text takes two unsigned values in this order: tasks saved, then the total, as in
// "2 of 5".
const win::string_table g_wizard_strings{
    {IDS_NEW_TASK, L"New task"},
    {IDS_TASK_PROPERTIES, L"Task properties"},
    {3715, L"Multiple values"},
    {IDS_NEW_TASKS, L"Creation of multiple tasks"},
    {IDS_TASKS_PROPERTIES, L"Properties of multiple tasks"},
    {IDS_TASKS_IN_PROGRESS,
     L"One or more tasks are in progress.\nIf you apply changes now the current active uploads/downloads will be "
     L"restarted and the progress will be lost.\nDo you want to apply changes now?"},
    {IDS_TASK_IN_PROGRESS,
     L"This task is in progress.\nIf you apply changes now the current active uploads/downloads will be restarted "
     L"and the progress will be lost.\nDo you want to apply changes now?"},
    {IDS_APPLYING, L"Applying sync tasks properties..."},
    {IDS_APPLYING_LINE, L"Applying sync tasks properties..."},
    {3722, L"Click to set a single value for all checked tasks"},
    {IDS_IMPORT, L"Import..."},
    {IDS_EXPORT, L"Export..."},
    {IDS_SAVE_CANCELLED, L"Saving was cancelled: %u of %u tasks were saved."},
};

}  // namespace
