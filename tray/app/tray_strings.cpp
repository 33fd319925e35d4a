// The tray program's string table (language 1033).
#include "platform/kernel/string_resources.h"
#include "tray/app/resource.h"

// The module calls it, so that any program with the module keeps this table.
void qm_keep_tray_strings() {}

namespace {

// The markers in a text must match the values its caller passes, in number and order:
// IDS_UPDATE_QUESTION gets the installed version first and the offered one second. Texts with %s
// are loaded with LoadFormatExpanded and then filled; those without are loaded with
// LoadStringExpanded. A %s added to one of the latter would never be filled.
const win::string_table g_strings{
    {IDS_SHORTCUT_OTHER_ACCOUNT,
     L"The task cannot be started because the shortcut was created for another %APP_NAME% account."},
    {IDS_SHORTCUT_NO_TASK, L"The task does not exist."},
    {IDS_ROOT_HIDDEN,
     L"%APP_NAME% root folder is hidden and cannot be shown.\nTo hide/unhide the root folder open %APP_NAME% tray menu > "
     L"Settings > General."},
    {IDS_UPDATE_CHECK_FAILED, L"Check for update failed: %s"},
    {IDS_UPDATE_UP_TO_DATE, L"The currently installed version of %APP_NAME% is up to date."},
    {IDS_UPDATE_QUESTION,
     L"Newer version of %APP_NAME% is available.\n\nCurrent version: %s\nAvailable version: %s\n\nDo you want to update?"},
    {IDS_UPDATE_TITLE, L"%APP_NAME% update"},
    {IDS_UPDATE_DOWNLOADING, L"Downloading the %APP_NAME% installation package..."},
    {IDS_SHORTCUT_OPENING, L"%DRIVE_NAME% shortcut opening..."},
    {IDS_SHORTCUT_TARGET, L"Target: %s"},
};

}  // namespace
