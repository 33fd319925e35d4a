// The tray program's string table (language 1033).
#include "platform/kernel/string_resources.h"
#include "tray/app/resource.h"

// The module calls it, so that any program with the module keeps this table.
void qm_keep_tray_strings() {}

namespace {

const win::string_table g_strings{
    {IDS_SHORTCUT_OTHER_ACCOUNT,
     L"The task cannot be started because the shortcut was created for another %APP_NAME% account."},
    {IDS_SHORTCUT_NO_TASK, L"The task does not exist."},
};

}  // namespace
