// The library's string table (language 1033).
#include "platform/kernel/string_resources.h"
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

}  // namespace
