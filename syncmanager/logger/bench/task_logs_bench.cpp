// Task log benchmark: the export of a logged run of 100,000 records next to a bare SQLite read
// writing the same number of lines, with the export's peak memory (measured first, before the
// large log texts of the next part raise the process's peak), and the text log's trim of a 20 MB
// log (half of it old) next to a plain copy of the kept half.
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <boost/make_shared.hpp>

#include "platform/files/drives.h"
#include "syncmanager/logger/binding_log.h"
#include "syncmanager/logger/logger_services.h"
#include "syncmanager/logger/sync_logger_log_file.h"
#include "syncmanager/logger/task_log_database.h"
#include "syncmanager/logger/tests/run_logger_support.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Measured on the steady clock, so an adjustment of the system time during a run cannot stretch a
// duration or make it negative.
double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// On Linux ru_maxrss is the process's highest resident size so far, in KiB. It never falls, so the
// difference of two calls shows only growth beyond every earlier peak, not the memory in use at
// the moment.
long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The stamp of a time as the text log writes it.
std::string stamp(std::time_t time) { return CSyncLoggerLogFile::stamp(time); }

// ~20 MB of log lines: the first half a month old, the second half of the last hour.
std::string make_log(std::size_t& kept_bytes) {
  // Taken once, so all lines of a half carry the same stamp: 30 * 86400 = 2,592,000 seconds back
  // for the old half, 600 seconds back for the young one.
  const std::time_t now = std::time(nullptr);
  std::string old, young;
  // The shift binds tighter than the comparison: the loop runs until the text reaches 10 *
  // 1,048,576 = 10,485,760 bytes, and the last line may carry it a little past that.
  for (int i = 0; old.size() < 10u << 20; ++i)
    old += std::to_string(i + 1) + ". " + stamp(now - 30 * 86400) + ": Uploaded: photos\\2024\\img_" +
           std::to_string(i) + ".jpg | 0:00:01.250 | 2.40 MB (1.20 GB)\r\n";
  // The line numbers start again at 1, as the second half is built as a text of its own.
  for (int i = 0; young.size() < 10u << 20; ++i)
    young += std::to_string(i + 1) + ". " + stamp(now - 600) + ": Downloaded: music\\track_" + std::to_string(i) +
             ".mp3 | 0:00:00.800 | 6.10 MB (2.00 GB)\r\n";
  // The exact size of the young half. main uses it to find where that half starts and as the least
  // size the trimmed log may have.
  kept_bytes = young.size();
  return old + young;
}

// Binary mode keeps the "\r\n" line ends byte for byte, so sizes on disk match the string's. The
// temporary stream is closed at the end of the statement, before the caller reads the file.
void write_host_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The I/O floor of the trim: the kept part read and written in the same blocks, into a new file.
double plain_copy(const std::string& from, std::size_t offset, const std::string& to) {
  // Opening, seeking and closing are all inside the measured time.
  const auto start = clock_type::now();
  std::FILE* in = std::fopen(from.c_str(), "rb");
  std::FILE* out = std::fopen(to.c_str(), "wb");
  std::fseek(in, static_cast<long>(offset), SEEK_SET);
  char block[16384];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, in)) > 0) std::fwrite(block, 1, got, out);
  std::fclose(in);
  // Closing flushes what stdio still buffers, so it has to come before the time is taken.
  std::fclose(out);
  return seconds_since(start);
}

// Task objects of logged runs: fixed texts, the cloud as destination.
class bench_object : public run_logger_test::fake_binding_object {
 public:
  // SHStrDupW allocates with the COM task allocator, so whoever asks for the text frees it with
  // CoTaskMemFree.
  STDMETHOD(GetId)(LPWSTR* out) override { return SHStrDupW(L"task-1", out); }
  STDMETHOD(GetDetails)(tagSyncManagerBindingDetails, LPWSTR* out) override { return SHStrDupW(L"Photos", out); }
  // GetRecords asks for this direction and, for this value, passes its rows a true remote flag.
  STDMETHOD(GetDirection)(tagSyncManagerBindingDirection* direction) override {
    *direction = syncManagerBindingDirection_to_quillmere;
    return S_OK;
  }
};

// Ends the process on an SQL error, since timings over a partly filled database would mean
// nothing. The exit skips the cleanup at the end of main; the next run clears the directory before
// it starts.
void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), error ? error : "?");
    sqlite3_free(error);
    std::exit(1);
  }
}

// The floor of the export: the same records read with SQLite's C API and written as lines.
double bare_export(const std::string& database, const std::string& to) {
  const auto start = clock_type::now();
  sqlite3* db = nullptr;
  sqlite3_open(database.c_str(), &db);
  sqlite3_stmt* statement = nullptr;
  // Result columns count from 0: 3 is the path, 4 the size, 5 the time spent. The session id 1 is
  // the rid that main gives its only run.
  sqlite3_prepare_v2(db, "SELECT timestamp, action, state, relative_path, size, time_spent, description FROM records "
                         "WHERE binding_session_id = 1", -1, &statement, nullptr);
  std::FILE* out = std::fopen(to.c_str(), "wb");
  while (sqlite3_step(statement) == SQLITE_ROW) {
    // SQLite's text pointer is valid only until the next step, so the path is copied into the line
    // at once.
    const std::string line = stamp(sqlite3_column_int64(statement, 0)) + ": Uploaded: " +
                             reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)) + " | " +
                             std::to_string(sqlite3_column_int64(statement, 5)) + " | " +
                             std::to_string(sqlite3_column_int64(statement, 4)) + "\r\n";
    std::fwrite(line.data(), 1, line.size(), out);
  }
  std::fclose(out);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return seconds_since(start);
}

}  // namespace

int main() {
  const std::string root = (std::filesystem::temp_directory_path() / "qm-task-logs-bench").string();
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  // Maps B: to the scratch directory: what the code under test writes as B:\export.log is read
  // back here as root + "/export.log". The mapping has to last as long as the paths are used,
  // hence the scope of main.
  win::scoped_drive drive(L"B:", root);
  sync::SetUserSettingsDirectoryProvider([] { return win::path(L"B:\\"); });
  // Whatever binding is passed in, the answer is a new bench_object. CreateInstance leaves its
  // reference count at 0, and QueryInterface takes the first reference for the caller.
  sync::SetBindingObjectFactory([](const boost::shared_ptr<sync::binding>&, ISyncManagerBinding** out) -> HRESULT {
    ATL::CComObject<bench_object>* object = nullptr;
    const HRESULT hr = ATL::CComObject<bench_object>::CreateInstance(&object);
    return FAILED(hr) ? hr : object->QueryInterface(out);
  });

  // ---- export ----
  {
    constexpr int records = 100000;
    {
      // Opened only to have the file and its tables created; the block drops the handle before
      // plain SQLite fills them.
      auto created = sync::OpenTaskLogDatabase("log-7");
      if (!created) return 1;
    }
    sqlite3* db = nullptr;
    sqlite3_open((root + "/task_log_log-7.db3").c_str(), &db);
    // The totals agree with the records below: 100,000 items of 2,500,000 bytes are
    // 250,000,000,000 bytes. The run lasts 1784041200 - 1784037600 = 3600 seconds.
    exec(db, "INSERT INTO binding_sessions (rid, app_version, orig_binding_id, sync_type, source, destination, "
             "start_time, end_time, uploaded_items, uploaded_size) VALUES (1, '1.7.31.2', '{T}', 3, 'C:\\Photos', "
             "'/Backup', 1784037600, 1784041200, 100000, 250000000000)");
    // The recursive query counts from 1 to 100,000 inside SQLite. i / 30 is an integer division,
    // so about 30 records share a second and the last lies 3333 seconds after the start, within
    // the run.
    exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(records) +
                 ") INSERT INTO records (binding_session_id, timestamp, action, state, relative_path, size, "
                 "time_spent, description) SELECT 1, 1784037600 + i / 30, 2, 8, 'photos\\2024\\img_' || i || '.jpg', "
                 "2500000, 1250, '' FROM n");
    sqlite3_close(db);

    // Read before the browser opens the database and again before the bare read starts, so the
    // growth covers opening, listing and export but not the comparison.
    const long before = peak_kib();
    ATL::CComObject<CSyncManagerBindingLogImpl>* made = nullptr;
    ATL::CComObject<CSyncManagerBindingLogImpl>::CreateInstance(&made);
    ATL::CComPtr<CSyncManagerBindingLogImpl> browser(made);
    made->SetDatabase(sync::OpenTaskLogDatabase("log-7"));
    ATL::CComPtr<IComPtrArray> sessions;
    ATL::CComPtr<ISyncManagerBindingLogSession> session;
    // Filter 0 lists every run, and index 0 is the only one there is. Listing stays outside the
    // export's time.
    if (FAILED(browser->GetSessions(0, &sessions)) ||
        FAILED(sessions->GetAt(0, win::iid_of<ISyncManagerBindingLogSession>(), reinterpret_cast<void**>(&session))))
      return 1;
    const auto start = clock_type::now();
    const HRESULT hr = session->Export(L"B:\\export.log", FALSE, 0);
    const double exported = seconds_since(start);
    const long after = peak_kib();
    const double bare = bare_export(root + "/task_log_log-7.db3", root + "/bare.log");
    std::printf("export of %d records: %.3f s (hr 0x%08X, %.1f MB written); bare SQLite read and write: %.3f s; "
                "ratio %.2f; peak memory grew by %ld KiB during the export\n",
                records, exported, static_cast<unsigned>(hr),
                std::filesystem::file_size(root + "/export.log") / 1048576.0, bare, bare > 0 ? exported / bare : 0.0,
                after - before);
  }
  // ---- trim ----
  {
    std::size_t kept = 0;
    const std::string log = make_log(kept);
    const std::string path = root + "/task_log_log-7.log";
    write_host_file(path, log);
    auto task = boost::make_shared<run_logger_test::fake_binding>();
    task->last_sync_time = 0;
    const auto start = clock_type::now();
    {
      // The inner block ends the log's life before the time is taken, so whatever its destructor
      // does counts as part of the trim.
      CSyncLoggerLogFile text_log(task);
      text_log.begin_session();
    }
    const double trim = seconds_since(start);
    // The copy reads a file of its own with the full content, because the log itself has been
    // through the trim by now.
    write_host_file(root + "/copy-source.log", log);
    // The young half starts where the old one ends, at the total size less the kept bytes.
    const double copy = plain_copy(root + "/copy-source.log", log.size() - kept, root + "/copy.log");
    // A log smaller than the young half has lost lines it should keep, so its timing is not
    // reported and the run fails.
    if (std::filesystem::file_size(path) < kept) return 1;
    std::printf("trim of a %.1f MB log keeping %.1f MB: %.3f s; plain copy of the kept part: %.3f s; ratio %.2f\n",
                log.size() / 1048576.0, kept / 1048576.0, trim, copy, copy > 0 ? trim / copy : 0.0);
  }

  // Empty functions take the bench's factory and directory provider out of use before the
  // directory they lead to is removed.
  sync::SetBindingObjectFactory({});
  sync::SetUserSettingsDirectoryProvider({});
  std::filesystem::remove_all(root);
  return 0;
}
