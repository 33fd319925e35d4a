// The sync manager library's string table (language 1033).
#include "platform/kernel/string_resources.h"
#include "syncmanager/api/resource.h"

// The table is a static object nothing names, so a program that links the library as an archive
// would leave it out; the library's link options ask for this symbol, which keeps it in.
extern "C" const int qm_sync_manager_string_table = 1;

namespace {

const win::string_table g_strings{
    {IDS_ITEM_NOT_SELECTABLE, L"%s\nItem can not be selected for sync or backup."},
    {IDS_ITEM_MUST_BE_CLOUD, L"%s\nItem can not be selected for sync or backup.\nSelected item must be an %DRIVE_NAME% item."},
    {IDS_ITEM_MUST_NOT_BE_CLOUD,
     L"%s\nItem can not be selected for sync or backup.\nSelected item must not be an %DRIVE_NAME% item."},
};

}  // namespace
