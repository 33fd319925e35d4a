// The text export of one logged run, in the line layout of the task's text log.
#pragma once

#include <string>

#include "platform/core/types.h"
#include "syncmanager/logger/binding_log_interfaces.h"
#include "syncmanager/shared/sync_namespace.h"

namespace quillmere::sync {

// The names of the record filters as the export writes them: "All", "Succeeded", "Failed",
// "Skipped", "Warning", "Canceled", "Information"; other values read as "All", as they select.
std::string RecordFilterName(int filter);

// Writes the run into the file at `path` (appended, or replacing what the file held): the header
// of the task's settings stamped with the run's start, one line per record that passes the filter,
// read in pages of 100, and the totals stamped with its end. Everything is read through the
// session's own operations. S_OK when the whole file was written; the first failing operation's
// HRESULT; E_FAIL when the file cannot be opened, created, positioned or written (a missing folder,
// another export writing it) or on any other failure. What was written before a failure stays.
HRESULT ExportLoggedSession(ISyncManagerBindingLogSession& session, LPCWSTR path, BOOL append, int filter);

// The records of one page of the export.
inline constexpr UINT export_page_size = 100;

}  // namespace quillmere::sync
