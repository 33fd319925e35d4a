// The text export of a logged run: the file, the header and footer lines and the record pages.
#include "syncmanager/logger/binding_log_export.h"

#include <exception>

#include "platform/atl/atlbase.h"
#include "platform/com/allocators.h"
#include "syncmanager/api/binding_interfaces.h"
#include "syncmanager/api/resource.h"
#include "syncmanager/logger/log_texts.h"
#include "syncmanager/logger/sync_logger_log_file.h"
#include "utils/exceptions.h"
#include "utils/filesystem/file.h"
#include "utils/text_conversion.h"

namespace quillmere::sync {

namespace {

using ull = unsigned long long;
// Closes the record block and the totals block. It spells out its own CR LF, since write() adds no
// line end.
constexpr const char* separator = "##############################\r\n";

// A failed step of the export with the HRESULT it ends with.
struct export_failure {
  // Filled only from failed results, so returning it can never make a broken export look like a
  // success.
  HRESULT hr;
};

// Turns a failed HRESULT into an exception, so the first failing step ends the export from any
// depth. Success codes other than S_OK pass.
void check(HRESULT hr) {
  if (FAILED(hr)) throw export_failure{hr};
}

// Takes over `text` and frees it whether or not the call succeeded; CoTaskMemFree accepts null. A
// failed `hr` or a null text gives an empty string, so callers that must stop on failure check
// `hr` themselves.
std::string shell_text(HRESULT hr, LPWSTR text) {
  std::string result;
  if (SUCCEEDED(hr) && text) result = utils::wstring_to_utf8(text);
  CoTaskMemFree(text);
  return result;
}

// The file of the export, closed on every way out without discarding what was written.
class export_file {
 public:
  export_file(LPCWSTR path, bool append) {
    using namespace utils::filesystem;
    try {
      // An existing file is tried first: appending opens it for writing alone, replacing also
      // empties it.
      file_.open(win::path(path), append ? file_write : file_write | file_truncate);
    } catch (const utils::item_not_found_exception&) {
      // Only a file that was not found is created. Any other open error leaves the constructor and
      // ends the export.
      file_.open(win::path(path), file_write | file_create);
    }
    // The position must move before the first write, or appended lines would land on what the file
    // already holds.
    if (append) file_.seek(0, 2);
  }
  // Also runs while a failure unwinds the export, where a second exception leaving a destructor
  // would end the process.
  ~export_file() {
    try {
      file_.close(false);
    } catch (...) {
      // A plain file's close has nothing left to report.
    }
  }
  export_file(const export_file&) = delete;
  export_file& operator=(const export_file&) = delete;

  void write(const std::string& bytes) { file_.write(bytes.data(), static_cast<long>(bytes.size())); }

  // One header or footer line: the time's stamp (empty for 0), ": ", the formatted text with its
  // line breaks made spaces.
  template <class... Args>
  void line(LONGLONG time, UINT text, const Args&... args) {
    const std::string stamp = time ? CSyncLoggerLogFile::stamp(time) : std::string();
    // The message is cleaned before the line end is added, so the closing CR LF survives. With a
    // time of 0 the line starts with ": ".
    write(stamp + ": " + CSyncLoggerLogFile::clean_message(format_log_text(text, args...)) + "\r\n");
  }

 private:
  utils::filesystem::file file_;
};

// Reads one setting of the logged task. A failed call is thrown here, after its buffer is freed,
// so an empty result means the setting itself was empty or null.
std::string task_text(ISyncManagerBinding& binding, tagSyncManagerBindingDetails kind) {
  LPWSTR text = nullptr;
  const HRESULT hr = binding.GetDetails(kind, &text);
  if (FAILED(hr)) {
    CoTaskMemFree(text);
    throw export_failure{hr};
  }
  return shell_text(hr, text);
}

// Uses the count mode of GetRecords: a total pointer without a rows pointer, so no row objects are
// made.
ULONGLONG count_of(ISyncManagerBindingLogSession& session, int filter) {
  ULONGLONG count = 0;
  check(session.GetRecords(0, 0, filter, nullptr, &count, nullptr));
  return count;
}

// Lets one checked call serve the number getters of the session, which share a signature. The
// member pointer also lets the totals below be driven by a table.
LONGLONG counter(ISyncManagerBindingLogSession& session, HRESULT (ISyncManagerBindingLogSession::*getter)(LONGLONG*)) {
  LONGLONG value = 0;
  check((session.*getter)(&value));
  return value;
}

}  // namespace

std::string RecordFilterName(int filter) {
  static const char* const names[] = {"All", "Succeeded", "Failed", "Skipped", "Warning", "Canceled", "Information"};
  // The bound 7 must match the number of names. A filter of 9 or -1 gives "All".
  return filter >= 0 && filter < 7 ? names[filter] : names[0];
}

HRESULT ExportLoggedSession(ISyncManagerBindingLogSession& session, LPCWSTR path, BOOL append, int filter) {
  if (!path) return E_INVALIDARG;
  try {
    // Opened before anything is read from the session, so when replacing, the old content is gone
    // even if a later read fails. Declared inside the try block, it is closed before either
    // handler returns.
    export_file file(path, append != FALSE);

    ATL::CComPtr<ISyncManagerBinding> binding;
    check(session.GetBinding(&binding));
    // A successful call may still leave no task object, and the header needs one.
    if (!binding) return E_FAIL;
    const LONGLONG start = counter(session, &ISyncManagerBindingLogSession::GetStartTime);
    LPWSTR version_text = nullptr;
    const HRESULT version_hr = session.GetAppVersion(&version_text);
    const std::string version = shell_text(version_hr, version_text);
    // Checked only after shell_text has released the buffer, so a failure does not leak it.
    check(version_hr);

    file.line(start, IDS_LOG_VERSION, version);
    file.line(start, IDS_LOG_RECORDS_FILTER, RecordFilterName(filter));
    file.line(start, IDS_LOG_TYPE, task_text(*binding, syncManagerBindingDetails_type));
    file.line(start, IDS_LOG_SCHEDULING, task_text(*binding, syncManagerBindingDetails_schedule));
    file.line(start, IDS_LOG_FILTERS, task_text(*binding, syncManagerBindingDetails_filters));
    file.line(start, IDS_LOG_NAME, task_text(*binding, syncManagerBindingDetails_name));
    // The item name is joined to both folders, so the from and to lines name the item at each
    // side.
    const std::string item = task_text(*binding, syncManagerBindingDetails_item_name);
    file.line(start, IDS_LOG_FROM, JoinFolderAndItem(task_text(*binding, syncManagerBindingDetails_source), item));
    file.line(start, IDS_LOG_TO, JoinFolderAndItem(task_text(*binding, syncManagerBindingDetails_destination), item));

    // Sets the number of pages and is written again as the processed total.
    const ULONGLONG matching = count_of(session, filter);
    // The extra page covers the remainder: 250 records give 250 / 100 + 1 = 3 pages, at offsets 0,
    // 100 and 200. With 200 records the third page is empty, and with none a single empty page is
    // read.
    for (ULONGLONG page = 0; page < matching / export_page_size + 1; ++page) {
      ATL::CComPtr<IComPtrArray> rows;
      // A rows pointer selects page mode. Reading pages in ascending order with an unchanged
      // filter lets the session continue after the last record it handed out.
      check(session.GetRecords(page * export_page_size, export_page_size, filter, nullptr, nullptr, &rows));
      UINT count = 0;
      check(rows->GetCount(&count));
      for (UINT i = 0; i < count; ++i) {
        // Declared inside the loop, so each row is released before the next is fetched and the
        // pointer starts out empty.
        ATL::CComPtr<ISyncManagerBindingLogRow> row;
        check(rows->GetAt(i, win::iid_of<ISyncManagerBindingLogRow>(), reinterpret_cast<void**>(&row)));
        LPWSTR text = nullptr;
        // Kind 6 is the whole line, so the record layout is decided by the row object and not
        // here.
        const HRESULT hr = row->GetText(6, &text);
        const std::string line = shell_text(hr, text);
        check(hr);
        // A record's own line breaks stay: the line is the row's, not a formatted message.
        file.write(line);
        file.write("\r\n");
      }
    }
    file.write(separator);

    const LONGLONG end = counter(session, &ISyncManagerBindingLogSession::GetEndTime);
    const std::string status = task_text(*binding, syncManagerBindingDetails_last_result_ex);
    file.line(end, IDS_LOG_STATUS, status);
    // Counts the records that pass the chosen filter, while the failed, skipped and warning totals
    // use filters of their own. Exporting with filter 2 a run with 5 failures among 250 records
    // gives 5 processed and 5 failed.
    file.line(end, IDS_LOG_TOTAL_PROCESSED, ull{matching});
    file.line(end, IDS_LOG_TOTAL_FAILED, ull{count_of(session, 2)});
    const LONGLONG uploaded = counter(session, &ISyncManagerBindingLogSession::GetUploadedItems);
    // A zero count drops the line, and the size is then not asked for. The failed total above is
    // written even when it is 0.
    if (uploaded)
      file.line(end, IDS_LOG_TOTAL_UPLOADED, static_cast<ull>(uploaded),
                SizeText(counter(session, &ISyncManagerBindingLogSession::GetUploadedSize)));
    const LONGLONG downloaded = counter(session, &ISyncManagerBindingLogSession::GetDownloadedItems);
    if (downloaded)
      file.line(end, IDS_LOG_TOTAL_DOWNLOADED, static_cast<ull>(downloaded),
                SizeText(counter(session, &ISyncManagerBindingLogSession::GetDownloadedSize)));
    static const struct {
      HRESULT (ISyncManagerBindingLogSession::*getter)(LONGLONG*);
      UINT text;
    } counters[] = {
        {&ISyncManagerBindingLogSession::GetCreatedLocalDirs, IDS_LOG_TOTAL_CREATED_LOCAL},
        {&ISyncManagerBindingLogSession::GetCreatedRemoteDirs, IDS_LOG_TOTAL_CREATED_REMOTE},
        {&ISyncManagerBindingLogSession::GetRemovedLocal, IDS_LOG_TOTAL_REMOVED_LOCAL},
        {&ISyncManagerBindingLogSession::GetRemovedRemote, IDS_LOG_TOTAL_REMOVED_REMOTE},
    };
    // The table order is the order of the lines in the footer; counters at zero are left out.
    for (const auto& c : counters) {
      const LONGLONG value = counter(session, c.getter);
      if (value) file.line(end, c.text, static_cast<ull>(value));
    }
    if (const ULONGLONG skipped = count_of(session, 3)) file.line(end, IDS_LOG_TOTAL_SKIPPED, ull{skipped});
    if (const ULONGLONG warnings = count_of(session, 4)) file.line(end, IDS_LOG_TOTAL_WARNINGS, ull{warnings});
    // The difference is scaled by 1000 for DurationText: 90 between start and end passes 90000. A
    // run whose end is 0 or not after its start gets no duration line.
    if ((end - start) * 1000 > 0) {
      file.line(end, IDS_LOG_TOTAL_TIME, DurationText((end - start) * 1000, false));
    }
    file.write(separator);
    return S_OK;
  } catch (const export_failure& failure) {
    return failure.hr;
  } catch (const std::exception&) {
    // File errors and other standard exceptions carry no HRESULT, so they become E_FAIL instead of
    // crossing the interface.
    return E_FAIL;
  }
}

}  // namespace quillmere::sync
