// The device backup dialog's resources: dialog 101 and its strings.
#include "syncmanager/wizard/devices/backup/backup_resources.h"

#include "platform/kernel/string_resources.h"
#include "platform/ui/resources/dialog_template.h"

// Builds the device backup dialog's template and its string table as namespace-level objects
// during static initialisation, so both exist without a call from the dialog's code. backup_dialog
// fills a template by value and g_backup_resources files it under IDD_BACKUP_FROM_MTP;
// g_backup_strings pairs each text with its number. The exported constant gives other code a
// symbol to refer to, which makes a linker keep this object when it comes from a library.
extern "C" const int qm_device_backup_resources = 1;

namespace {

using namespace device_backup;

// Positions and sizes are in dialog units. The layout keeps a margin of 7: the widest rows end at
// 7 + 302 = 309 of 316, and the buttons end at 196 + 14 = 210 of 217. A moved or widened control
// has to keep to these edges.
win::ui::dialog_template backup_dialog() {
  win::ui::dialog_template d;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  d.cx = 316;
  d.cy = 217;
  // The placeholder is replaced before display: the shown caption starts with the program's name.
  d.caption = L"%APP_NAME% Backup from media device";
  // DS_SETFONT in the style makes the point size and face part of the template; the three belong
  // together.
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  const DWORD child = WS_CHILD | WS_VISIBLE;
  const DWORD box = child | WS_TABSTOP | BS_AUTOCHECKBOX;
  // Read-only stops typing, so a user changes From and To through the Browse buttons, yet the
  // fields can still take the focus and have their text copied. Code can still set the text.
  const DWORD read_only = child | WS_TABSTOP | WS_BORDER | ES_READONLY | ES_AUTOHSCROLL;
  const DWORD none = 0xFFFF;  // -1 as the short form stores it
  // The order of the rows is also the tab order. The last-settings label alone lacks WS_VISIBLE,
  // so it stays hidden until the dialog shows it.
  d.controls = {
      {static_cast<DWORD>(IDC_LAST_SETTINGS), L"Static",
       L"Your last backup from this device had the following settings:", 7, 7, 302, 17, WS_CHILD, 0, 0, {}},
      {none, L"Static", L"From", 7, 24, 17, 8, child, 0, 0, {}},
      {static_cast<DWORD>(IDC_FROM), L"Edit", L"", 7, 37, 241, 14, read_only, 0, 0, {}},
      {static_cast<DWORD>(IDC_BROWSE_FROM), L"Button", L"Browse...", 253, 37, 56, 14, child | WS_TABSTOP, 0, 0, {}},
      {none, L"Static", L"To", 7, 57, 9, 8, child, 0, 0, {}},
      {static_cast<DWORD>(IDC_TO), L"Edit", L"", 7, 70, 241, 14, read_only, 0, 0, {}},
      {static_cast<DWORD>(IDC_BROWSE_TO), L"Button", L"Browse...", 253, 70, 56, 14, child | WS_TABSTOP, 0, 0, {}},
      {static_cast<DWORD>(IDC_IMAGES), L"Button", L"Images", 20, 94, 90, 10, box, 0, 0, {}},
      {static_cast<DWORD>(IDC_AUDIO), L"Button", L"Audio", 20, 110, 90, 10, box, 0, 0, {}},
      {static_cast<DWORD>(IDC_VIDEO), L"Button", L"Video", 20, 126, 90, 10, box, 0, 0, {}},
      {static_cast<DWORD>(IDC_DOCUMENTS), L"Button", L"Documents", 20, 142, 90, 10, box, 0, 0, {}},
      {static_cast<DWORD>(IDC_DELETE_SOURCE), L"Button", L"Delete source files after backup", 153, 94, 156, 10, box, 0,
       0, {}},
      {none, L"Static", L"", 14, 161, 285, 20, child | SS_ETCHEDHORZ, 0, 0, {}},
      {static_cast<DWORD>(IDC_NOTE), L"Static",
       L"Important: Files will be imported from the connected device to a temporary local folder. After your files "
       L"are imported, they will be uploaded to remote servers.",
       7, 167, 302, 22, child, 0, 0, {}},
      {IDCANCEL, L"Button", L"Cancel", 167, 196, 68, 14, child | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, {}},
      {IDOK, L"Button", L"Backup", 241, 196, 68, 14, child | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, {}},
  };
  return d;
}

const win::resource_table g_backup_resources{
    win::ui::dialog_resource(IDD_BACKUP_FROM_MTP, backup_dialog()),
};

// The dialog's tests compare several of these texts word for word, so a rewording must be made
// there too.
const win::string_table g_backup_strings{
    {IDS_PICK_DEVICE_FOLDER, L"Select a folder of media device"},
    {IDS_IMPORT_TITLE, L"Import from media device"},
    {IDS_IMPORTING, L"Import..."},
    {IDS_DELETING, L"Deleting files..."},
    {IDS_IMPORT_COMPLETED, L"Import completed."},
    {IDS_IMPORT_CANCELLED, L"Import was interrupted by the user. But files which had imported will be uploaded."},
    {IDS_IMPORT_FAILED, L"Import was interrupted due to an error. But files which had imported will be uploaded."},
    {IDS_FROM_INVALID, L"'From' field is invalid or empty."},
    {IDS_TO_INVALID, L"'To' field is invalid or empty."},
    {IDS_NO_CONTENT_KIND, L"At least one content type should be chosen."},
    {IDS_TASK_NOT_CREATED, L"Error while creating new backup task."},
    {IDS_DISCONNECT_NOW, L"Import completed. You may now disconnect your media device."},
};

}  // namespace
