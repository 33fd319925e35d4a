// Event-log writing: event sources, ReportEventW into one SQLite file per log, and the reader tests use.
#pragma once

#include <string>
#include <vector>

#include "platform/core/types.h"
#include "platform/kernel/process.h"

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// A source of the local computer (null or empty server name; any other name gives
// RPC_S_SERVER_UNAVAILABLE). The log is the one whose key under
// "SYSTEM\CurrentControlSet\Services\EventLog" holds a sub-key named after the source, else
// "Application". A null or empty source gives ERROR_INVALID_PARAMETER.
HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);
BOOL DeregisterEventSource(HANDLE hEventLog);
// Appends one record in one transaction, so a writer that dies never leaves half a record.
// Strings are kept as given (a null string as an empty one); ERROR_INVALID_PARAMETER for a null
// string array with a count, ERROR_INVALID_HANDLE for a handle that is no event source, the
// file's Win32 code when the log cannot be written (ERROR_ACCESS_DENIED for a log file the
// account may not write).
BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid, WORD wNumStrings,
                  DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData);

namespace win::event_log {

struct entry {
  DWORD record_number = 0;  // from 1, in writing order
  DWORD time_generated = 0; // seconds since 1970
  DWORD event_id = 0;
  WORD type = 0;
  WORD category = 0;
  std::wstring source;
  std::wstring computer;
  std::vector<std::wstring> strings;
  std::vector<BYTE> data;
};

// The file of a log: "eventlog/<log>.db3" in the machine hive's folder. Log names other than
// letters, digits, blanks, "-" and "_" are refused (empty result) and their sources write to
// "Application".
std::string log_file_path(const std::wstring& log);
// The log a source writes to (see RegisterEventSourceW).
std::wstring log_of_source(const std::wstring& source);
// Every record of the log, oldest first; empty when the log has none or no file.
std::vector<entry> read_entries(const std::wstring& log = L"Application");

}  // namespace win::event_log
