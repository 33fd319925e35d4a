// Event logs as SQLite files beside the machine hive: sources, ReportEventW, OpenEventLogW and
// ReadEventLogW, and the reader.
#include "platform/services/event_log.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cwctype>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"

namespace {

// Keeps each event log in its own SQLite file and hands the records back in the layout of
// EVENTLOGRECORD. A source handle remembers the log found for it in the registry, and ReportEventW
// turns its arguments into an entry that append_record writes in one transaction. Reading goes the
// other way: ReadEventLogW asks read_entries_after for rows past the handle's position and packs
// each through build_record. The database is opened anew for each append or query, so between
// calls only the handles hold state. Log names become paths in log_file_path alone, which refuses
// those is_safe_log_name rejects.
constexpr const wchar_t* k_event_log_key = L"SYSTEM\\CurrentControlSet\\Services\\EventLog";

// The log is looked up once, at registration; a later change of the registry does not move an open
// handle to another log.
struct event_source : win::handle_object {
  std::wstring source;
  std::wstring log;
};

// A log opened for reading: its name and the last record number read.
struct event_reader : win::handle_object {
  std::wstring log;
  // Held for a whole ReadEventLogW call, so two threads sharing a handle get successive records
  // instead of the same ones twice.
  std::mutex lock;
  // Record numbers start at 1, so 0 stands before the first record.
  DWORD last = 0;
};

// "/a/b.db" gives "/a" and "b.db" gives ".". A file in the root gives an empty string, which still
// makes an absolute path once "/eventlog/" is appended.
std::string folder_of(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

// Without slashes and dots a name can neither leave the log folder nor name a parent. The c < 0x80
// test is needed beside iswalnum, which may accept other letters depending on the locale.
bool is_safe_log_name(const std::wstring& log) {
  if (log.empty() || log.size() > 128) return false;
  for (wchar_t c : log)
    if (!(std::iswalnum(static_cast<wint_t>(c)) && c < 0x80) && c != L' ' && c != L'-' && c != L'_') return false;
  return true;
}

std::wstring host_computer_name() {
  char name[256] = {};
  // The last byte is kept out of the call's reach and stays zero, so even a cut-off name is
  // terminated. On failure a stand-by name is used, and the event is still recorded.
  if (::gethostname(name, sizeof(name) - 1) != 0) return L"localhost";
  return win::utf8_to_wide(name);
}

DWORD status_of(int rc) {
  // SQLite's extended codes carry the primary code in their low byte: 1032 is 0x408, so it is
  // handled as 8, SQLITE_READONLY. Codes without a case, SQLITE_BUSY among them, become
  // ERROR_WRITE_FAULT.
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return ERROR_SUCCESS;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
      return ERROR_ACCESS_DENIED;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_REGISTRY_CORRUPT;
    default:
      return ERROR_WRITE_FAULT;
  }
}

// Closes the connection on every way out, also after a failed open, which can still leave a
// handle. Declare it before its statements: they are then finalized first, and sqlite3_close
// refuses while one is left.
struct database {
  sqlite3* db = nullptr;
  ~database() {
    if (db) sqlite3_close(db);
  }
};

// AUTOINCREMENT keeps a number from being given out twice, even after rows are deleted, so a
// reader's last number stays a valid position. The position column keeps a record's strings in
// order.
constexpr const char* k_schema =
    "CREATE TABLE IF NOT EXISTS records(number INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL, "
    "event_id INTEGER NOT NULL, type INTEGER NOT NULL, category INTEGER NOT NULL, source TEXT NOT NULL, "
    "computer TEXT NOT NULL, data BLOB);"
    "CREATE TABLE IF NOT EXISTS strings(number INTEGER NOT NULL, position INTEGER NOT NULL, text TEXT NOT NULL, "
    "PRIMARY KEY(number, position));";

// Opens (writing: creating) the log's file. Writers wait for each other as long as it takes, so a
// busy log never loses an event.
DWORD open_log(const std::wstring& log, bool write, database& out) {
  const std::string file = win::event_log::log_file_path(log);
  if (file.empty()) return ERROR_INVALID_PARAMETER;
  // The results are ignored because the folders usually exist already; a real failure shows up in
  // the open below. Only these two levels are created, not the ones above them.
  if (write) {
    // The folder is readable by every account, as the log's records are; only the owner writes.
    ::mkdir(folder_of(folder_of(file)).c_str(), 0755);
    ::mkdir(folder_of(file).c_str(), 0755);
  }
  // Under a stricter process mask such as 077 a new file would lose its read permission for other
  // accounts. The old mask is put back right after the open, as it belongs to the whole process.
  const mode_t old_mask = ::umask(022);
  const int rc = sqlite3_open_v2(file.c_str(), &out.db,
                                 write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX
                                       : SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
  ::umask(old_mask);
  // For a reader a failed open counts as a missing file, which read_entries_after turns into an
  // empty result.
  if (rc != SQLITE_OK) return write ? (errno == ENOENT ? ERROR_PATH_NOT_FOUND : status_of(rc)) : ERROR_FILE_NOT_FOUND;
  // A locked file is retried for up to 60 s before SQLITE_BUSY comes back. This is set before the
  // schema runs, so that step waits too.
  sqlite3_busy_timeout(out.db, 60000);
  // Readers skip the schema, since their connection is read-only; a file without tables fails in
  // their prepare and reads as empty.
  if (write) {
    char* message = nullptr;
    const int schema_rc = sqlite3_exec(out.db, k_schema, nullptr, nullptr, &message);
    sqlite3_free(message);
    if (schema_rc != SQLITE_OK) return status_of(schema_rc);
  }
  return ERROR_SUCCESS;
}

struct statement {
  sqlite3_stmt* s = nullptr;
  ~statement() {
    if (s) sqlite3_finalize(s);
  }
};

void bind_text(sqlite3_stmt* s, int index, const std::wstring& text) {
  const std::string utf8 = win::wide_to_utf8(text);
  // SQLITE_TRANSIENT makes SQLite copy the bytes, as utf8 is gone when this returns. An empty text
  // has a non-null pointer and so is bound as empty text, not NULL, which the NOT NULL columns
  // would reject.
  sqlite3_bind_text(s, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

std::wstring column_text(sqlite3_stmt* s, int index) {
  // The text is fetched before its byte count, because fetching may convert the value and change
  // the count.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, index));
  return text ? win::utf8_to_wide(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, index))))
              : std::wstring();
}

DWORD append_record(const std::wstring& log, const win::event_log::entry& record) {
  database log_db;
  if (DWORD error = open_log(log, true, log_db)) return error;
  // IMMEDIATE takes the write lock at the start, so waiting for other writers happens here and not
  // halfway through the record.
  int rc = sqlite3_exec(log_db.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return status_of(rc);
  // Returns the code of the step that failed, whatever the rollback itself gives.
  auto fail = [&](int code) {
    sqlite3_exec(log_db.db, "ROLLBACK", nullptr, nullptr, nullptr);
    return status_of(code);
  };
  sqlite3_int64 number = 0;
  {
    statement insert;
    rc = sqlite3_prepare_v2(log_db.db,
                            "INSERT INTO records(time, event_id, type, category, source, computer, data) "
                            "VALUES(?, ?, ?, ?, ?, ?, ?)",
                            -1, &insert.s, nullptr);
    if (rc != SQLITE_OK) return fail(rc);
    sqlite3_bind_int64(insert.s, 1, record.time_generated);
    sqlite3_bind_int64(insert.s, 2, record.event_id);
    sqlite3_bind_int(insert.s, 3, record.type);
    sqlite3_bind_int(insert.s, 4, record.category);
    bind_text(insert.s, 5, record.source);
    bind_text(insert.s, 6, record.computer);
    if (record.data.empty())
      sqlite3_bind_null(insert.s, 7);
    else
      sqlite3_bind_blob(insert.s, 7, record.data.data(), static_cast<int>(record.data.size()), SQLITE_TRANSIENT);
    rc = sqlite3_step(insert.s);
    if (rc != SQLITE_DONE) return fail(rc);
    // The rowid is the record's number. It must be read before the strings go in, because their
    // inserts change the last rowid.
    number = sqlite3_last_insert_rowid(log_db.db);
  }
  for (std::size_t i = 0; i < record.strings.size(); ++i) {
    statement insert;
    rc = sqlite3_prepare_v2(log_db.db, "INSERT INTO strings(number, position, text) VALUES(?, ?, ?)", -1, &insert.s,
                            nullptr);
    if (rc != SQLITE_OK) return fail(rc);
    sqlite3_bind_int64(insert.s, 1, number);
    sqlite3_bind_int64(insert.s, 2, static_cast<sqlite3_int64>(i));
    bind_text(insert.s, 3, record.strings[i]);
    rc = sqlite3_step(insert.s);
    if (rc != SQLITE_DONE) return fail(rc);
  }
  rc = sqlite3_exec(log_db.db, "COMMIT", nullptr, nullptr, nullptr);
  // A failed commit, for instance on a full disk, is rolled back as well, so no part of the record
  // stays.
  return rc == SQLITE_OK ? ERROR_SUCCESS : fail(rc);
}

// Sources and logs live on the local computer only, and have names.
bool local_and_named(LPCWSTR server, LPCWSTR name) {
  if (server && *server) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return false;
  }
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

}  // namespace

// Does not open the log file, so a log that cannot be written first shows in ReportEventW.
HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName) {
  if (!local_and_named(lpUNCServerName, lpSourceName)) return nullptr;
  auto source = std::make_shared<event_source>();
  source->source = lpSourceName;
  source->log = win::event_log::log_of_source(source->source);
  return win::insert_handle(source);
}

HANDLE OpenEventLogW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName) {
  if (!local_and_named(lpUNCServerName, lpSourceName)) return nullptr;
  auto reader = std::make_shared<event_reader>();
  reader->log = L"Application";
  const std::wstring name = lpSourceName;
  HKEY key = nullptr;
  // The name check comes first because a name with a backslash, such as "Application\MyApp", would
  // otherwise open a source's key and pass for a log.
  if (is_safe_log_name(name) &&
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(k_event_log_key) + L"\\" + name).c_str(), 0, KEY_QUERY_VALUE,
                    &key) == ERROR_SUCCESS) {
    RegCloseKey(key);
    reader->log = name;
  }
  return win::insert_handle(reader);
}

BOOL ReadEventLogW(HANDLE hEventLog, DWORD dwReadFlags, DWORD /*dwRecordOffset*/, LPVOID lpBuffer,
                   DWORD nNumberOfBytesToRead, DWORD* pnBytesRead, DWORD* pnMinNumberOfBytesNeeded) {
  std::shared_ptr<event_reader> reader = win::lookup_handle_as<event_reader>(hEventLog);
  if (!reader) return FALSE;
  // The flags must be exactly this pair. A null buffer is accepted with size 0, which lets a
  // caller ask for the size of the next record.
  if (dwReadFlags != (EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ) || !pnBytesRead ||
      !pnMinNumberOfBytesNeeded || (!lpBuffer && nNumberOfBytesToRead)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pnBytesRead = 0;
  *pnMinNumberOfBytesNeeded = 0;
  std::lock_guard guard(reader->lock);
  // Records come in small batches: a read fills at most the caller's buffer, and the smallest
  // record takes more than 64 bytes.
  const std::size_t batch = std::max<std::size_t>(1, nNumberOfBytesToRead / 64);
  DWORD last = reader->last, used = 0;
  auto* out = static_cast<BYTE*>(lpBuffer);
  for (bool more = true; more;) {
    const auto entries = win::event_log::read_entries_after(reader->log, last, batch);
    // A short batch means the log has no further records; a full one leads to another query from
    // the new last.
    more = entries.size() == batch;
    for (const auto& e : entries) {
      const std::vector<BYTE> bytes = win::event_log::build_record(e);
      // used stays within the buffer size, so the subtraction cannot wrap.
      if (bytes.size() > nNumberOfBytesToRead - used) {
        more = false;
        // Only a first record that does not fit is an error. The handle's position has not moved,
        // so a retry with a larger buffer gets the same record; a later one is left for the next
        // call.
        if (used == 0) {
          *pnMinNumberOfBytesNeeded = static_cast<DWORD>(bytes.size());
          SetLastError(ERROR_INSUFFICIENT_BUFFER);
          return FALSE;
        }
        break;
      }
      std::memcpy(out + used, bytes.data(), bytes.size());
      used += static_cast<DWORD>(bytes.size());
      last = e.record_number;
    }
  }
  if (used == 0) {
    SetLastError(ERROR_HANDLE_EOF);
    return FALSE;
  }
  // The position moves only here, once the records are copied, so a failed call skips nothing.
  reader->last = last;
  *pnBytesRead = used;
  return TRUE;
}

BOOL CloseEventLog(HANDLE hEventLog) {
  // The typed lookup keeps an event source's handle from being closed here; DeregisterEventSource
  // does the same for readers.
  if (!win::lookup_handle_as<event_reader>(hEventLog)) return FALSE;
  return CloseHandle(hEventLog);
}

BOOL DeregisterEventSource(HANDLE hEventLog) {
  if (!win::lookup_handle_as<event_source>(hEventLog)) return FALSE;
  return CloseHandle(hEventLog);
}

BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID /*lpUserSid*/, WORD wNumStrings,
                  DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData) {
  std::shared_ptr<event_source> source = win::lookup_handle_as<event_source>(hEventLog);
  if (!source) return FALSE;
  if ((wNumStrings && !lpStrings) || (dwDataSize && !lpRawData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  win::event_log::entry record;
  record.time_generated = static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  record.event_id = dwEventID;
  record.type = wType;
  record.category = wCategory;
  record.source = source->source;
  record.computer = host_computer_name();
  // A null string still takes a place, so the strings after it keep their positions.
  for (WORD i = 0; i < wNumStrings; ++i) record.strings.emplace_back(lpStrings[i] ? lpStrings[i] : L"");
  if (dwDataSize) {
    const auto* bytes = static_cast<const BYTE*>(lpRawData);
    record.data.assign(bytes, bytes + dwDataSize);
  }
  if (DWORD error = append_record(source->log, record)) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

namespace win::event_log {

std::string log_file_path(const std::wstring& log) {
  // With the hive at "/var/q/machine.db", the log "Application" gives
  // "/var/q/eventlog/Application.db3".
  if (!is_safe_log_name(log)) return {};
  return folder_of(win::machine_hive_path()) + "/eventlog/" + win::wide_to_utf8(log) + ".db3";
}

// Tries each log's key for a sub-key named after the source; the first log in enumeration order
// that has one wins.
std::wstring log_of_source(const std::wstring& source) {
  HKEY logs = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, k_event_log_key, 0, KEY_ENUMERATE_SUB_KEYS, &logs) != ERROR_SUCCESS)
    return L"Application";
  std::wstring found = L"Application";
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    // Reset on each turn, because the call overwrites it with the length of the name it found.
    DWORD length = 256;
    if (RegEnumKeyExW(logs, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::wstring log(name, length);
    HKEY entry = nullptr;
    if (RegOpenKeyExW(logs, (log + L"\\" + source).c_str(), 0, KEY_QUERY_VALUE, &entry) == ERROR_SUCCESS) {
      RegCloseKey(entry);
      // A name that could leave the log folder is no log: its sources stay in Application.
      if (is_safe_log_name(log)) found = log;
      // Ends the search even when the matching log's name was refused; later logs are not tried.
      break;
    }
  }
  RegCloseKey(logs);
  return found;
}

std::vector<entry> read_entries(const std::wstring& log) { return read_entries_after(log, 0, SIZE_MAX); }

// A log that cannot be opened or queried gives the same empty result as one without newer records.
// While the outer query is being stepped its read transaction stays open, so the strings come from
// the same state of the file as their record.
std::vector<entry> read_entries_after(const std::wstring& log, DWORD after, std::size_t count) {
  std::vector<entry> entries;
  database log_db;
  if (open_log(log, false, log_db) != ERROR_SUCCESS) return entries;
  statement records;
  if (sqlite3_prepare_v2(log_db.db,
                         "SELECT number, time, event_id, type, category, source, computer, data FROM records "
                         "WHERE number > ? ORDER BY number LIMIT ?",
                         -1, &records.s, nullptr) != SQLITE_OK)
    return entries;
  sqlite3_bind_int64(records.s, 1, after);
  // A negative LIMIT means no limit in SQLite; read_entries passes SIZE_MAX and so gets every row.
  sqlite3_bind_int64(records.s, 2, count > static_cast<std::size_t>(INT64_MAX) ? -1 : static_cast<sqlite3_int64>(count));
  while (sqlite3_step(records.s) == SQLITE_ROW) {
    entry e;
    e.record_number = static_cast<DWORD>(sqlite3_column_int64(records.s, 0));
    e.time_generated = static_cast<DWORD>(sqlite3_column_int64(records.s, 1));
    e.event_id = static_cast<DWORD>(sqlite3_column_int64(records.s, 2));
    e.type = static_cast<WORD>(sqlite3_column_int(records.s, 3));
    e.category = static_cast<WORD>(sqlite3_column_int(records.s, 4));
    e.source = column_text(records.s, 5);
    e.computer = column_text(records.s, 6);
    const auto* blob = static_cast<const BYTE*>(sqlite3_column_blob(records.s, 7));
    // Empty data is stored as NULL and comes back as a null pointer with 0 bytes, which makes an
    // empty range.
    e.data.assign(blob, blob + sqlite3_column_bytes(records.s, 7));
    statement strings;
    if (sqlite3_prepare_v2(log_db.db, "SELECT text FROM strings WHERE number = ? ORDER BY position", -1, &strings.s,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_int64(strings.s, 1, e.record_number);
      while (sqlite3_step(strings.s) == SQLITE_ROW) e.strings.push_back(column_text(strings.s, 0));
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<BYTE> build_record(const entry& record) {
  // Room for the fixed part comes first and is filled at the end, once the offsets are known. With
  // source "App", computer "PC", one string "x", 3 data bytes and four-byte characters: the names
  // end at 56 + 16 + 12 = 84 (StringOffset), the string at 92 (DataOffset), the data at 95, padded
  // to 96, and Length is 100.
  std::vector<BYTE> out(sizeof(EVENTLOGRECORD), 0);
  // Texts are the layer's WCHARs, so a caller reads them in place as LPCWSTR.
  auto append_text = [&out](const std::wstring& text) {
    // The extra character is the terminating NUL, copied along from c_str().
    const std::size_t at = out.size(), size = (text.size() + 1) * sizeof(wchar_t);
    out.resize(at + size);
    std::memcpy(out.data() + at, text.c_str(), size);
  };
  auto pad = [&out] {
    while (out.size() % 4) out.push_back(0);
  };
  append_text(record.source);
  append_text(record.computer);
  pad();
  EVENTLOGRECORD head{};
  head.UserSidLength = 0;
  // No SID is stored: its length is 0 and its offset is simply where the strings begin.
  head.UserSidOffset = static_cast<DWORD>(out.size());
  head.StringOffset = static_cast<DWORD>(out.size());
  for (const auto& text : record.strings) append_text(text);
  head.DataOffset = static_cast<DWORD>(out.size());
  head.DataLength = static_cast<DWORD>(record.data.size());
  out.insert(out.end(), record.data.begin(), record.data.end());
  pad();
  // Counts the closing copy of the length, which is appended only below. The total is a multiple
  // of 4, so records packed one after another stay aligned and a caller can step on by Length.
  head.Length = static_cast<DWORD>(out.size() + sizeof(DWORD));
  head.Reserved = 0x654C664C;
  head.RecordNumber = record.record_number;
  head.TimeGenerated = record.time_generated;
  // Only one time is stored per record, so both fields show it.
  head.TimeWritten = record.time_generated;
  head.EventID = record.event_id;
  head.EventType = record.type;
  head.NumStrings = static_cast<WORD>(record.strings.size());
  head.EventCategory = record.category;
  std::memcpy(out.data(), &head, sizeof(head));
  const DWORD length = head.Length;
  out.insert(out.end(), reinterpret_cast<const BYTE*>(&length), reinterpret_cast<const BYTE*>(&length) + sizeof(length));
  return out;
}

}  // namespace win::event_log
