// The event log: event sources, ReportEventW into one SQLite file per log, reading records back
// with OpenEventLogW and ReadEventLogW, and the reader tests use.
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

constexpr DWORD EVENTLOG_SEQUENTIAL_READ = 0x0001;
constexpr DWORD EVENTLOG_SEEK_READ = 0x0002;
constexpr DWORD EVENTLOG_FORWARDS_READ = 0x0004;
constexpr DWORD EVENTLOG_BACKWARDS_READ = 0x0008;

// One record as ReadEventLogW lays it out: this fixed part, then the source name, the computer
// name, the insertion strings (each NUL-terminated), the raw data, padding to 4 bytes and the
// record's Length once more.
struct EVENTLOGRECORD {
  DWORD Length;
  DWORD Reserved;  // 'LfLe'
  DWORD RecordNumber;
  DWORD TimeGenerated;
  DWORD TimeWritten;
  DWORD EventID;
  WORD EventType;
  WORD NumStrings;
  WORD EventCategory;
  WORD ReservedFlags;
  DWORD ClosingRecordNumber;
  DWORD StringOffset;
  DWORD UserSidLength;
  DWORD UserSidOffset;
  DWORD DataLength;
  DWORD DataOffset;
};
using PEVENTLOGRECORD = EVENTLOGRECORD*;
static_assert(sizeof(EVENTLOGRECORD) == 56);

// A log of the local computer for reading (another server name gives RPC_S_SERVER_UNAVAILABLE, a
// null or empty name ERROR_INVALID_PARAMETER). A name that is no log, that is neither
// "Application" nor a key under "SYSTEM\CurrentControlSet\Services\EventLog", opens
// "Application". A log nobody wrote yet opens and reads as empty.
HANDLE OpenEventLogW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);
// Reads whole records after the last one this handle read, oldest first (only
// EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ; other flags give ERROR_INVALID_PARAMETER).
// As many as fit; when not even the next one fits, ERROR_INSUFFICIENT_BUFFER with its size in
// *pnMinNumberOfBytesNeeded; with none left, ERROR_HANDLE_EOF. Records written meanwhile, by any
// process, are read by the next call.
BOOL ReadEventLogW(HANDLE hEventLog, DWORD dwReadFlags, DWORD dwRecordOffset, LPVOID lpBuffer,
                   DWORD nNumberOfBytesToRead, DWORD* pnBytesRead, DWORD* pnMinNumberOfBytesNeeded);
BOOL CloseEventLog(HANDLE hEventLog);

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
// The records after a record number, oldest first, at most `count` of them.
std::vector<entry> read_entries_after(const std::wstring& log, DWORD after, std::size_t count);
// A record in ReadEventLogW's layout.
std::vector<BYTE> build_record(const entry& record);

}  // namespace win::event_log
