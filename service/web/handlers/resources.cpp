// The web interface's string table (language 1033).
#include "platform/kernel/string_resources.h"
#include "service/web/handlers/resource.h"

// Nothing names the table, so a program that links the handlers as an archive would leave it out;
// the library's link options ask for this symbol, which keeps it in.
extern "C" const int qm_web_string_table = 1;

namespace {

const win::string_table g_strings{
    {IDS_WEB_TITLE, L"%APP_NAME% Sync Service"},
    {IDS_WEB_TASK_LIST_HEADER, L"Synchronization task list"},
    {IDS_WEB_TASK_LIST_SUMMARY, L"Total tasks: %u    Running: %u    Failed: %u"},
    // The trailing blank is the page's own: the title reads on into the header.
    {IDS_WEB_TASK_PROPERTIES_TITLE, L"%APP_NAME% Sync Service "},
    {IDS_WEB_TASK_PROPERTIES_HEADER, L"Task properties"},
};

}  // namespace
