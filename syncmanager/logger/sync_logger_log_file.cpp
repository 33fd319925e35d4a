// The text log of a task's runs: opening and trimming the file, the header, the item lines and
// the totals.
#include "syncmanager/logger/sync_logger_log_file.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/com/allocators.h"
#include "shellutils/shellutils.h"
#include "syncmanager/api/binding_interfaces.h"
#include "syncmanager/api/resource.h"
#include "syncmanager/api/sync_manager.h"
#include "syncmanager/engine/engine_clock.h"
#include "syncmanager/engine/task.h"
#include "syncmanager/logger/log_texts.h"
#include "syncmanager/logger/logger_services.h"
#include "syncmanager/logger/task_log_database.h"
#include "utils/exceptions.h"
#include "utils/text_conversion.h"

namespace {

constexpr const char* log_version = "1.7.31";
// The leading "#####" is what find_trim_offset recognises a separator by, so a change here must
// keep at least those five characters.
constexpr const char* separator = "##############################\r\n";
// In seconds, the unit of the engine clock that retention_age subtracts with. It is the shortest
// time that entries are kept.
constexpr std::int64_t one_day = 86400;

using ull = unsigned long long;

// A text of the task object into `text`; false when the object cannot give it.
bool read_details(ISyncManagerBinding& object, tagSyncManagerBindingDetails kind, std::string& text) {
  // The string belongs to the caller after the call, so it is converted first and then freed, on
  // failure as well. Success without a string returns true and leaves the text as it was.
  LPWSTR answer = nullptr;
  const HRESULT hr = object.GetDetails(kind, &answer);
  if (SUCCEEDED(hr) && answer) text = utils::wstring_to_utf8(answer);
  CoTaskMemFree(answer);
  return SUCCEEDED(hr);
}

std::string size_text(std::uint64_t size) { return sync::SizeText(static_cast<long long>(size)); }

std::string duration_text(std::int64_t milliseconds) { return sync::DurationText(milliseconds, true); }

std::string path_text(const win::path& path) { return utils::wstring_to_utf8(path.wstring()); }

// The texts of an item task that did (or failed) its work, by operation: done towards the cloud
// side, done towards the local side, failed likewise. 0 for codes without a text.
struct operation_texts {
  // The suffix is the direction of the task, to_cloud_, and not that of the single operation. A
  // copy to the source therefore has the download text under done_to_cloud: in a task towards the
  // cloud, the source is the local side.
  UINT done_to_cloud, done_not_to_cloud, failed_to_cloud, failed_not_to_cloud;
};

// Each row for the source mirrors the row for the destination, with the cloud and local texts
// swapped. log_task then picks one of the four by the task's direction and by whether the item
// failed.
operation_texts texts_of(int operation, int task_type) {
  switch (operation) {
    case sync::compare:
      return {IDS_LOG_NOTHING_TO_DO, IDS_LOG_NOTHING_TO_DO, IDS_LOG_COMPARE_FAILED, IDS_LOG_COMPARE_FAILED};
    case sync::copy_file_to_destination:
      return {IDS_LOG_UPLOADED, IDS_LOG_DOWNLOADED, IDS_LOG_UPLOAD_FAILED, IDS_LOG_DOWNLOAD_FAILED};
    case sync::copy_file_to_source:
      return {IDS_LOG_DOWNLOADED, IDS_LOG_UPLOADED, IDS_LOG_DOWNLOAD_FAILED, IDS_LOG_UPLOAD_FAILED};
    case sync::delete_file_at_destination:
    case sync::delete_folder_at_destination:
      return {IDS_LOG_REMOVED_REMOTE, IDS_LOG_REMOVED_LOCAL, IDS_LOG_REMOVE_REMOTE_FAILED, IDS_LOG_REMOVE_LOCAL_FAILED};
    case sync::delete_file_at_source:
      // A move task removes the source's copy once the destination holds the same file.
      if (task_type == sync::binding::move)
        return {IDS_LOG_IDENTICAL_REMOVED_LOCAL, IDS_LOG_IDENTICAL_REMOVED_REMOTE,
                IDS_LOG_IDENTICAL_REMOVE_LOCAL_FAILED, IDS_LOG_IDENTICAL_REMOVE_REMOTE_FAILED};
      // In tasks of other types, deleting a file at the source reads like deleting a folder there.
      [[fallthrough]];
    case sync::delete_folder_at_source:
      return {IDS_LOG_REMOVED_LOCAL, IDS_LOG_REMOVED_REMOTE, IDS_LOG_REMOVE_LOCAL_FAILED, IDS_LOG_REMOVE_REMOTE_FAILED};
    case sync::create_folder_at_destination:
    case sync::move_folder_to_destination:
      return {IDS_LOG_CREATED_REMOTE, IDS_LOG_CREATED_LOCAL, IDS_LOG_CREATE_REMOTE_FAILED, IDS_LOG_CREATE_LOCAL_FAILED};
    case sync::create_folder_at_source:
      return {IDS_LOG_CREATED_LOCAL, IDS_LOG_CREATED_REMOTE, IDS_LOG_CREATE_LOCAL_FAILED, IDS_LOG_CREATE_REMOTE_FAILED};
    case sync::move_file_to_destination:
      return {IDS_LOG_MOVED_REMOTE, IDS_LOG_MOVED_LOCAL, IDS_LOG_MOVE_REMOTE_FAILED, IDS_LOG_MOVE_LOCAL_FAILED};
    // Zeros tell log_task that there is no text to format.
    default:
      return {0, 0, 0, 0};
  }
}

// The time of a dated line ("MM/DD/YY HH:MM:SS", or the same after "<number>. "), read as local
// time without daylight saving time; false for an undated line.
bool line_time(const std::string& line, std::time_t& time) {
  // find_trim_offset dates the lines of earlier runs with this, so it has to accept what
  // write_entry and stamp_text write. A change to the stamp's layout there needs the same change
  // here.
  unsigned month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0, number = 0;
  // For "12. 03/05/24 14:07:09: ..." the first format reads 12 and stops at the dot, with 1 field
  // of 6, so the second one is tried and reads all 7. The text after the seconds is not looked at.
  if (std::sscanf(line.c_str(), "%u/%u/%u %u:%u:%u", &month, &day, &year, &hour, &minute, &second) != 6 &&
      std::sscanf(line.c_str(), "%u. %u/%u/%u %u:%u:%u", &number, &month, &day, &year, &hour, &minute, &second) != 7)
    return false;
  std::tm parts{};
  // The stamp holds two digits of the year. 24 becomes 2024 and so tm_year 124; 99 becomes 1999
  // and so 99. The border is 70: 69 is read as 2069 and 70 as 1970.
  parts.tm_year = static_cast<int>(year < 70 ? 2000 + year : 1900 + year) - 1900;
  parts.tm_mon = static_cast<int>(month) - 1;
  parts.tm_mday = static_cast<int>(day);
  parts.tm_hour = static_cast<int>(hour);
  parts.tm_min = static_cast<int>(minute);
  parts.tm_sec = static_cast<int>(second);
  parts.tm_isdst = 0;
  time = std::mktime(&parts);
  return true;
}

}  // namespace

CSyncLoggerLogFile::CSyncLoggerLogFile(boost::shared_ptr<sync::binding> task) : CSyncLoggerBase(std::move(task)) {}

CSyncLoggerLogFile::~CSyncLoggerLogFile() {
  // A destructor must not let an exception out, since that would end the process.
  try {
    file_.close(false);
  } catch (...) {
    // A plain file's close has nothing left to report.
  }
}

// An entry must stay on one line, because trimming reads and dates the log line by line.
// "a\r\nb\nc" becomes "a b c": a CR LF pair gives one space and not two, and a CR without an LF is
// kept.
std::string CSyncLoggerLogFile::clean_message(std::string message) {
  std::string cleaned;
  cleaned.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') {
      cleaned += ' ';
      ++i;
    } else if (message[i] == '\n') {
      cleaned += ' ';
    } else {
      cleaned += message[i];
    }
  }
  return cleaned;
}

namespace {

// "MM/DD/YY HH:MM:SS" as printf's "%02d" writes each part. A list of a run shows one for every
// record, so the usual two digits are written by hand.
template <class Char>
std::basic_string<Char> stamp_text(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&time, &local);
  // In the order of the stamp, which the separators below rely on. tm_year counts from 1900, so
  // 2024 is 124, and 124 % 100 gives 24.
  const int parts[] = {local.tm_mon + 1, local.tm_mday, local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec};
  std::basic_string<Char> text;
  // Six parts of two digits and five separators.
  text.reserve(17);
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    // Positions 1 and 2 get a slash, 3 the space between date and time, 4 and 5 a colon. The first
    // part has nothing before it.
    if (i) text += static_cast<Char>(i == 3 ? ' ' : i < 3 ? '/' : ':');
    const int part = parts[i];
    if (part >= 0 && part < 100) {
      text += static_cast<Char>('0' + part / 10);
      text += static_cast<Char>('0' + part % 10);
    } else {
      // Reached only by a part outside 0 to 99, such as the negative remainder of a year before
      // 1900, which the two digits above cannot show.
      for (const char c : std::to_string(part)) text += static_cast<Char>(c);
    }
  }
  return text;
}

}  // namespace

std::string CSyncLoggerLogFile::stamp(std::int64_t seconds) { return stamp_text<char>(seconds); }

std::wstring CSyncLoggerLogFile::stamp_wide(std::int64_t seconds) { return stamp_text<wchar_t>(seconds); }

void CSyncLoggerLogFile::append_raw(const std::string& bytes) {
  // Needed before each write: the scan and the trimming share this file object and leave its
  // position elsewhere.
  file_.seek(0, 2);
  file_.write(bytes.data(), static_cast<long>(bytes.size()));
}

// Number 0 means an entry without a number, as in the header and the totals. With 12 the line is
// "12. 03/05/24 14:07:09: text" and CR LF. line_time reads both forms, so either kind of entry can
// be dated when a later run trims the log.
void CSyncLoggerLogFile::write_entry(const std::string& message, std::uint64_t number) {
  std::string line;
  if (number) line = std::to_string(number) + ". ";
  line += stamp(sync::current_time()) + ": " + clean_message(message) + "\r\n";
  append_raw(line);
}

void CSyncLoggerLogFile::write_separator() { append_raw(separator); }

void CSyncLoggerLogFile::open_log_file() {
  const win::path folder = sync::GetUserSettingsDirectory();
  // Without the user's folder the bare name would land in the current folder, a system folder for
  // the service: that is no place for a task's log.
  if (folder.empty()) throw utils::item_not_found_exception("Open file: No user settings folder.");
  const win::path path = CSyncManager::GetTaskLogFilePath(folder, log_id_);
  // The file is created only when opening it reports that it does not exist. Other failures, and
  // the exception thrown above for the missing folder, go on to the caller.
  try {
    file_.open(path, utils::filesystem::file_read | utils::filesystem::file_write);
  } catch (const utils::item_not_found_exception&) {
    file_.open(path, utils::filesystem::file_read | utils::filesystem::file_write | utils::filesystem::file_create);
  }
}

// Entries since the last run are kept, and those of the last day in any case. A last run 259200
// seconds ago gives 259201, so an entry from that very second is still younger than the age. One
// 3600 seconds ago gives 3601, which is raised to 86400, as is the 0 of a task without a last run.
std::int64_t CSyncLoggerLogFile::retention_age() const {
  std::int64_t age = last_sync_time_ > 0 ? sync::current_time() - last_sync_time_ + 1 : 0;
  return std::max(age, one_day);
}

// Returns the offset just behind the last dated line that has reached the age, looking no further
// than the first younger one, or -1 if there is none. This relies on entries standing in order of
// time, as appending leaves them.
std::int64_t CSyncLoggerLogFile::find_trim_offset(std::int64_t age) {
  const std::int64_t now = sync::current_time();
  std::int64_t result = -1;
  file_.seek(0, 0);
  const std::int64_t size = file_.get_size();
  // Lines are read through a block buffer: the scan passes every old line, and a read per byte
  // would make it slow on a long log.
  std::vector<char> block(trim_block);
  // The bytes from next up to filled are read but not yet used. They outlive one turn of the outer
  // loop, because a block usually holds several lines.
  std::size_t filled = 0, next = 0;
  std::int64_t position = 0;
  std::string line;
  while (position != size) {
    line.clear();
    bool ended = false;
    // Gathers one line, which may reach over several blocks: without an LF in the rest of the
    // block, that rest is appended and the next block is read. At the end of the file a last line
    // without an LF is used as it is.
    while (!ended) {
      if (next == filled) {
        const long got = file_.read(block.data(), trim_block);
        if (got <= 0) break;
        filled = static_cast<std::size_t>(got);
        next = 0;
      }
      const char* begin = block.data() + next;
      const char* end = block.data() + filled;
      const char* lf = std::find(begin, end, '\n');
      // The LF belongs to the line, so that the line lengths add up to offsets in the file.
      ended = lf != end;
      const char* stop = ended ? lf + 1 : end;
      line.append(begin, stop);
      next += static_cast<std::size_t>(stop - begin);
    }
    if (line.empty()) break;  // the file shrank under us
    // Summed from the lines, since the file's own position is already ahead by the unused rest of
    // the block.
    position += static_cast<std::int64_t>(line.size());
    if (line.compare(0, 5, "#####") == 0) continue;
    std::time_t time = 0;
    // Undated lines and separators do not move the result themselves; they go only when an old
    // dated line follows them. With an old entry ending at byte 40, an undated line up to 60 and
    // then a recent entry, the result is 40 and the undated line stays.
    if (!line_time(line, time)) continue;
    if (now - static_cast<std::int64_t>(time) < age) return result;
    result = position;
  }
  return result;
}

// Moves the kept part to the start of the same file and cuts off the rest. From 1000 bytes with
// offset 300, the last 700 are moved to position 0 and the file is cut to 700. Offsets below 1
// mean that there is nothing to remove.
void CSyncLoggerLogFile::trim_old_entries() {
  const std::int64_t offset = find_trim_offset(retention_age());
  if (offset < 1) return;
  std::vector<char> block(trim_block);
  // Both advance by the same amount, so reading stays ahead of writing by the offset, and a write
  // never covers bytes that have not been read yet.
  std::int64_t read_at = offset, write_at = 0;
  long got = 0;
  do {
    // Reading and writing share one position, so each has to set its own first.
    file_.seek(read_at, 0);
    got = file_.read(block.data(), trim_block);
    if (got > 0) {
      file_.seek(write_at, 0);
      file_.write(block.data(), got);
    }
    read_at += got;
    write_at += got;
  } while (got == trim_block);
  // Beyond write_at the old tail of the file is still there, a second copy of lines that have been
  // moved.
  file_.truncate(write_at);
}

// Each question to the task object that fails writes its own message and ends the header there;
// the run goes on. The entries written before it stay in the log.
void CSyncLoggerLogFile::write_header() {
  write_entry(sync::format_log_text(IDS_LOG_VERSION, std::string(log_version)));
  ATL::CComPtr<ISyncManagerBinding> object;
  if (FAILED(sync::CreateBindingObject(task_, &object)) || !object) {
    write_entry("Failed to get information about the task");
    return;
  }
  {
    LPWSTR id = nullptr;
    const HRESULT hr = object->GetId(&id);
    // The id is converted before it is freed. Success without an id gives an empty text and not a
    // failure.
    const std::string text = SUCCEEDED(hr) && id ? utils::wstring_to_utf8(id) : std::string();
    CoTaskMemFree(id);
    if (FAILED(hr)) {
      write_entry("Failed to get information about the task: Get Id");
      return;
    }
    write_entry(sync::format_log_text(IDS_LOG_TASK_ID, text));
  }
  // The order of the rows is the order of the lines in the log. Another detail of the task needs
  // only another row.
  static const struct {
    tagSyncManagerBindingDetails kind;
    UINT entry;
    const char* failure;
  } questions[] = {
      {syncManagerBindingDetails_type, IDS_LOG_TYPE, "Failed to get information about the task: Get type"},
      {syncManagerBindingDetails_schedule, IDS_LOG_SCHEDULING, "Failed to get information about the task: Get schedule"},
      {syncManagerBindingDetails_filters, IDS_LOG_FILTERS, "Failed to get information about the task: Get filters"},
      {syncManagerBindingDetails_name, IDS_LOG_NAME, "Failed to get information about the task: Get name"},
  };
  for (const auto& question : questions) {
    std::string text;
    if (!read_details(*object, question.kind, text)) {
      write_entry(question.failure);
      return;
    }
    write_entry(sync::format_log_text(question.entry, text));
  }
  // Unlike the questions above, a failure here does not end the header: both lines are written,
  // with an empty text for what could not be read. If the item name fails, the folders are not
  // asked for and both stay empty.
  std::string item, source, destination;
  if (read_details(*object, syncManagerBindingDetails_item_name, item)) {
    if (read_details(*object, syncManagerBindingDetails_source, source)) source = sync::JoinFolderAndItem(source, item);
    if (read_details(*object, syncManagerBindingDetails_destination, destination))
      destination = sync::JoinFolderAndItem(destination, item);
  }
  write_entry(sync::format_log_text(IDS_LOG_FROM, source));
  write_entry(sync::format_log_text(IDS_LOG_TO, destination));
}

// Trimming needs the open file, and the header follows it so that the new run is appended to what
// was kept. Nothing is caught here: a log that cannot be opened is reported to the caller.
void CSyncLoggerLogFile::begin_session() {
  CSyncLoggerBase::begin_session();
  open_log_file();
  trim_old_entries();
  write_header();
}

void CSyncLoggerLogFile::log_task(boost::shared_ptr<sync::task> item_task) {
  // The base comes first because the line below uses its counters: the running total in brackets
  // and the number in front of the entry are read after it has seen this task.
  CSyncLoggerBase::log_task(item_task);
  const int status = item_task->get_status();
  const std::string path = path_text(item_task->get_relative_path());
  // Cancelled items get an entry without a number and without figures.
  if (status == sync::cancelled) {
    write_entry(sync::format_log_text(IDS_LOG_CANCELED, path));
    return;
  }
  const int operation = item_task->get_operation();
  const bool failed = status == sync::failed;
  const operation_texts texts = texts_of(operation, sync_type_);
  // The task's direction picks the pair and the outcome the text in it. Whatever is not failed, a
  // warning included, takes the "done" side here.
  const UINT chosen = failed ? (to_cloud_ ? texts.failed_to_cloud : texts.failed_not_to_cloud)
                             : (to_cloud_ ? texts.done_to_cloud : texts.done_not_to_cloud);
  std::string detail = path;
  // Only file transfers that did not fail get figures. The detail becomes the path, the duration,
  // the size and, in brackets, the run's total for that direction.
  if (!failed && (operation == sync::copy_file_to_destination || operation == sync::copy_file_to_source ||
                  operation == sync::move_file_to_destination)) {
    // A copy to the source runs against the task: in a task towards the cloud it is a download and
    // shows the downloaded total.
    const bool upload = (operation == sync::copy_file_to_source) ? !to_cloud_ : to_cloud_;
    detail += " | " + duration_text(item_task->get_time_spent()) + " | " +
              size_text(static_cast<std::uint64_t>(item_task->get_total_bytes())) + " (" +
              size_text(upload ? counters_.uploaded_size : counters_.downloaded_size) + ")";
  }
  std::string message;
  if (failed) {
    if (chosen) message = sync::format_log_text(chosen, detail, item_task->get_status_text());
  } else if (status == sync::finished_with_warning) {
    // The warning text replaces the one chosen by operation, but the detail keeps the figures of a
    // transfer.
    message = sync::format_log_text(IDS_LOG_WARNING, detail, std::string("File pending upload or incorrectly uploaded"));
  } else if (chosen) {
    message = sync::format_log_text(chosen, detail);
  }
  // An operation without a text leaves the message empty; its line then has only the number and
  // the time.
  write_entry(message, processed_items());
}

// Severity 0 is written as an error and 1 as a warning. Other severities reach the base but leave
// no line in the log.
void CSyncLoggerLogFile::log_error(const std::exception& error, const win::path& path, int severity) {
  CSyncLoggerBase::log_error(error, path, severity);
  if (severity == 0)
    write_entry(sync::format_log_text(IDS_LOG_SYNC_ERROR, path_text(path), std::string(error.what())));
  else if (severity == 1)
    write_entry(sync::format_log_text(IDS_LOG_WARNING, path_text(path), std::string(error.what())));
}

void CSyncLoggerLogFile::log_skipped(int reason, const win::path& path) {
  CSyncLoggerBase::log_skipped(reason, path);
  // Indexed by the reason, so the order of the texts is fixed. The range check below keeps an
  // unknown reason from reading past the table; the base has been told of it all the same.
  static const UINT texts[] = {IDS_LOG_SKIPPED_BY_FILTER, IDS_LOG_SKIPPED_BLOCKED, IDS_LOG_SKIPPED_NO_PASSWORD};
  if (reason >= 0 && reason < 3) write_entry(sync::format_log_text(texts[reason], path_text(path)));
}

// The base hears of each path once: through its log_filtered when a text for the filter is
// written, or through log_skipped when the end of the method is reached. Calling it before the
// branches would report the second kind twice.
void CSyncLoggerLogFile::log_filtered(int reason, const win::path& path, boost::shared_ptr<sync::filter> matched) {
  if (reason == 2) {
    LPWSTR text = nullptr;
    if (SUCCEEDED(sync::FormatFilterText(matched, &text))) {
      const std::string filter = text ? utils::wstring_to_utf8(text) : std::string();
      CoTaskMemFree(text);
      CSyncLoggerBase::log_filtered(reason, path, matched);
      write_entry(sync::format_log_text(IDS_LOG_SKIPPED_BY_EXCLUDE_FILTER, filter, path_text(path)));
      return;
    }
  } else if (reason == 1) {
    CSyncLoggerBase::log_filtered(reason, path, matched);
    write_entry(sync::format_log_text(IDS_LOG_SKIPPED_BY_NAMED_FILTER, std::string("Doesn't match any Include filter"),
                                      path_text(path)));
    return;
  }
  // For other reasons, and for an exclude filter whose text cannot be made, the path is logged
  // with the general text for reason 0.
  log_skipped(0, path);
}

void CSyncLoggerLogFile::log_notification(int event) {
  CSyncLoggerBase::log_notification(event);
  // Indexed by the event: 0 sleep, 1 resumed after sleep, 2 paused, 3 resumed. Other events are
  // passed to the base and not written.
  static const UINT texts[] = {IDS_LOG_SLEEP, IDS_LOG_RESUMED_AFTER_SLEEP, IDS_LOG_TASK_PAUSED, IDS_LOG_TASK_RESUMED};
  if (event >= 0 && event < 4) write_entry(sync::format_log_text(texts[event]));
}

void CSyncLoggerLogFile::end_session() {
  CSyncLoggerBase::end_session();
  // Without a task object or its text the status stays empty: the totals are still worth having.
  std::string status;
  ATL::CComPtr<ISyncManagerBinding> object;
  if (SUCCEEDED(sync::CreateBindingObject(task_, &object)) && object)
    read_details(*object, syncManagerBindingDetails_last_result_ex, status);
  const sync::item_counters& c = counters_;
  write_separator();
  write_entry(sync::format_log_text(IDS_LOG_STATUS, status));
  // Processed and failed items are written even when they are 0, so each run has these two lines.
  // The lines below appear only for counters that are not 0, which keeps the totals of a small run
  // short.
  write_entry(sync::format_log_text(IDS_LOG_TOTAL_PROCESSED, ull{c.processed_items}));
  write_entry(sync::format_log_text(IDS_LOG_TOTAL_FAILED, ull{c.failed_items}));
  if (c.other_errors) write_entry(sync::format_log_text(IDS_LOG_OTHER_ERRORS, ull{c.other_errors}));
  if (c.uploaded_items)
    write_entry(sync::format_log_text(IDS_LOG_TOTAL_UPLOADED, ull{c.uploaded_items}, size_text(c.uploaded_size)));
  if (c.downloaded_items)
    write_entry(sync::format_log_text(IDS_LOG_TOTAL_DOWNLOADED, ull{c.downloaded_items}, size_text(c.downloaded_size)));
  if (c.created_local_dirs) write_entry(sync::format_log_text(IDS_LOG_TOTAL_CREATED_LOCAL, ull{c.created_local_dirs}));
  if (c.created_remote_dirs)
    write_entry(sync::format_log_text(IDS_LOG_TOTAL_CREATED_REMOTE, ull{c.created_remote_dirs}));
  if (c.removed_local_items)
    write_entry(sync::format_log_text(IDS_LOG_TOTAL_REMOVED_LOCAL, ull{c.removed_local_items}));
  if (c.removed_remote_items)
    write_entry(sync::format_log_text(IDS_LOG_TOTAL_REMOVED_REMOTE, ull{c.removed_remote_items}));
  if (c.skipped_items) write_entry(sync::format_log_text(IDS_LOG_TOTAL_SKIPPED, ull{c.skipped_items}));
  if (c.warnings) write_entry(sync::format_log_text(IDS_LOG_TOTAL_WARNINGS, ull{c.warnings}));
  // Left out when no time has been measured.
  if (time_spent_ > 0) write_entry(sync::format_log_text(IDS_LOG_TOTAL_TIME, duration_text(time_spent_)));
  // Closes the block of totals. It has no date, so a later trim removes it only together with an
  // old entry that follows it.
  write_separator();
}
