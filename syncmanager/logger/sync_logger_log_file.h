// CSyncLoggerLogFile, the run logger that writes every run of a task into the task's text log
// "task_log_<log id>.log" in the user settings folder: a header, one line per item event and the
// totals, after cutting the entries older than the retention age from the front of the file.
#pragma once

#include <cstdint>
#include <string>

#include "syncmanager/logger/sync_logger_base.h"
#include "utils/filesystem/file.h"

struct ISyncManagerBinding;

class CSyncLoggerLogFile : public CSyncLoggerBase {
 public:
  // Opens nothing: the file is opened by begin_session.
  explicit CSyncLoggerLogFile(boost::shared_ptr<sync::binding> task);
  // Closes the file without discarding it: a log this run created stays.
  ~CSyncLoggerLogFile() override;
  CSyncLoggerLogFile(const CSyncLoggerLogFile&) = delete;
  CSyncLoggerLogFile& operator=(const CSyncLoggerLogFile&) = delete;

  void log_task(boost::shared_ptr<sync::task> item_task) override;
  void log_error(const std::exception& error, const win::path& path, int severity) override;
  void log_skipped(int reason, const win::path& path) override;
  void log_filtered(int reason, const win::path& path, boost::shared_ptr<sync::filter> matched) override;
  void log_notification(int event) override;
  // Opens (or creates) the log, trims it and writes the header. File failures are thrown on; a
  // missing settings folder is one of them, so the log never lands in the current folder.
  void begin_session() override;
  void end_session() override;

  // The line layout, shared with the export of logged runs: CR LF and then lone LF become one
  // space each; a lone CR stays.
  static std::string clean_message(std::string message);
  // "MM/DD/YY HH:MM:SS" of the local time of `seconds` (since 1970).
  static std::string stamp(std::int64_t seconds);
  // The same for the user interface.
  static std::wstring stamp_wide(std::int64_t seconds);

  // The read and write block of the trim's move.
  static constexpr long trim_block = 16384;
  // The retention age: the time since the previous run's start and one second, at least a day.
  std::int64_t retention_age() const;
  // Offset just after the last dated line older than `age`, -1 when none is.
  std::int64_t find_trim_offset(std::int64_t age);
  void trim_old_entries();

 private:
  void open_log_file();
  void append_raw(const std::string& bytes);
  // One entry line stamped now, with "<number>. " before it when `number` is not 0.
  void write_entry(const std::string& message, std::uint64_t number = 0);
  void write_separator();
  void write_header();

  utils::filesystem::file file_;
};
