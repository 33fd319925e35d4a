// The library's string table and dialogs (language 1033).
#include "platform/kernel/string_resources.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/resources/dialog_template.h"
#include "shellutils/resource.h"

namespace {

const win::string_table g_strings{
    {IDS_PROGRESS_TO, L"To %s"},
    {IDS_PROGRESS_FROM, L"From %s"},
    {IDS_PROGRESS_COPYING, L"Copying..."},
    {IDS_PROGRESS_DELETING, L"Deleting..."},
    {IDS_PROGRESS_MOVING, L"Moving..."},
    {IDS_PROGRESS_DOWNLOADING, L"Downloading..."},
    {IDS_PROGRESS_UPLOADING, L"Uploading..."},
    {IDS_PROGRESS_CANCELING, L"Canceling..."},
    {IDS_PROGRESS_COPYING_ITEM, L"Copying '%s'"},
    {IDS_PROGRESS_DELETING_ITEM, L"Deleting '%s'"},
    {IDS_PROGRESS_DOWNLOADING_ITEM, L"Downloading '%s'"},
    {IDS_PROGRESS_MOVING_ITEM, L"Moving '%s'"},
    {IDS_PROGRESS_UPLOADING_ITEM, L"Uploading '%s'"},
    {IDS_PROGRESS_RESTORING_ITEM, L"Restoring '%s'"},
    {IDS_PROGRESS_RESTORING, L"Restoring..."},
    {IDS_BUTTON_OK, L"OK"},
    {IDS_BUTTON_CANCEL, L"Cancel"},
    {IDS_BUTTON_ABORT, L"Abort"},
    {IDS_BUTTON_RETRY, L"Retry"},
    {IDS_BUTTON_IGNORE, L"Ignore"},
    {IDS_BUTTON_YES, L"Yes"},
    {IDS_BUTTON_NO, L"No"},
    {IDS_BUTTON_TRY_AGAIN, L"Try Again"},
    {IDS_BUTTON_CONTINUE, L"Continue"},
    {IDS_OPEN, L"Open"},
    {IDS_CHOOSE_DEFAULT_PROGRAM, L"Choose default program..."},
};

// The dialog asks the window system to bring it to the foreground when it opens.
constexpr DWORD k_set_foreground = 0x0200;

// The extended message box: no buttons in the template, they are made for each question's set.
win::ui::dialog_template extended_message_box() {
  win::ui::dialog_template d;
  d.style = DS_SETFONT | DS_MODALFRAME | k_set_foreground | WS_POPUP | WS_CAPTION;
  d.cx = 317;
  d.cy = 86;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  d.controls.push_back({IDC_MESSAGE_ICON, L"Static", L"", 7, 7, 20, 20, WS_CHILD | WS_VISIBLE | SS_ICON, 0, 0, {}});
  // The text is the caller's, shown as it stands: an ampersand in it is no mnemonic.
  d.controls.push_back(
      {IDC_MESSAGE_TEXT, L"Static", L"", 40, 7, 270, 59, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, {}});
  d.controls.push_back(
      {IDC_APPLY_TO_ALL, L"Button", L"Apply to all", 7, 69, 75, 10, WS_CHILD | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, {}});
  return d;
}

const win::resource_table g_dialogs{win::ui::dialog_resource(IDD_EXTENDED_MESSAGE_BOX, extended_message_box())};

}  // namespace
