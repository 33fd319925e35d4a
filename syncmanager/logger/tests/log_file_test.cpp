// The task's text log over real files: line layout, item texts, header questions, totals, trimming
// of old entries and the failures of opening.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "shellutils/shellutils.h"
#include "syncmanager/api/sync_manager.h"
#include "syncmanager/engine/engine_clock.h"
#include "syncmanager/logger/log_texts.h"
#include "syncmanager/logger/sync_logger_log_file.h"
#include "syncmanager/logger/tests/log_test_support.h"
#include "syncmanager/logger/tests/run_logger_support.h"
#include "utils/exceptions.h"
#include "utils/text_conversion.h"

namespace {

using namespace log_test;
using namespace run_logger_test;
using qm_test::read_file;
using qm_test::write_file;

// 07/14/26 10:00:00 in New York's summer time, and 01/14/26 10:00:00 in its winter time.
constexpr std::int64_t summer_now = 1784037600;
// The two moments differ in their distance from UTC: this one is 15:00 UTC less five hours,
// summer_now is 14:00 UTC less four, so both read 10:00:00 on the local clock.
constexpr std::int64_t winter_now = 1768402800;
const std::string summer_stamp = "07/14/26 10:00:00";
// The totals block opens and closes with this line, so a test can find where the totals start by
// searching for it.
const std::string separator = "##############################\r\n";
// Built from summer_stamp, so it has to be defined after it. It matches a header only while the
// test clock stands at summer_now.
const std::string version_line = summer_stamp + ": API: 2.0 | APP WIN v1.7.31\r\n";

// The stamp is fixed, so this fits only lines logged at summer_now. An item's number stands before
// the stamp, which is why expectations read "1. " + entry(...) and not entry("1. ...").
std::string entry(const std::string& message) { return summer_stamp + ": " + message + "\r\n"; }

// Asks ShellUtils for the text instead of spelling it out, so the expectations do not depend on
// how a duration is written. The returned string is allocated for the caller, who has to free it
// with CoTaskMemFree after copying it.
std::string duration(std::int64_t milliseconds) {
  LPWSTR text = nullptr;
  EXPECT_EQ(ShellUtils::MillisecondsToString(milliseconds, 1, 1, &text), S_OK);
  std::string result = utils::wstring_to_utf8(text);
  CoTaskMemFree(text);
  return result;
}

// Fixture that gives each test a movable clock, a scripted task and a settings folder on the test
// drive. Tests change now, task or maker between calls, and the logger under test sees the change
// at its next question.
class text_log : public settings_drive {
 protected:
  // The base goes first because host() and the drive come from it. A fatal assertion there only
  // leaves the base's own function, so the check is needed to stop here as well.
  void SetUp() override {
    settings_drive::SetUp();
    if (HasFatalFailure()) return;
    // The lambda reads now at each call, so assigning the field moves the time for a logger that
    // already exists.
    previous_clock_ = sync::set_time_source([this] { return now; });
    // Fails on request or without a filter, which lets a test see what the log writes when no
    // filter text can be had. SHStrDupW allocates the copy with the COM allocator, and the
    // receiver has to free it.
    previous_formatter_ = sync::SetFilterTextFormatter([this](const boost::shared_ptr<sync::filter>& matched, LPWSTR* text) {
      if (filter_text_fails || !matched) return E_FAIL;
      return SHStrDupW(utils::utf8_to_wstring("File name: " + matched->get_regexp()).c_str(), text);
    });
    // The logger creates its file but not the folder around it, so the folder has to be there
    // before a session begins.
    std::filesystem::create_directories(host("settings"));
    // Zero stands for no earlier run, not for a run in 1970: the trimming tests that leave it at
    // zero expect one day to be kept.
    task->last_sync_time = 0;
    // The keys are the numbers of the questions the logger asks: 0 name, 1 and 2 the two folders,
    // 4 type, 5 schedule, 6 filters, 8 final status and 11 an item name added to both folders. An
    // empty 11 leaves the folders as they are.
    task->details = {{0, L"Photos"}, {1, L"C:\\Photos"}, {2, L"D:\\Backup"}, {4, L"Backup"},
                     {5, L"Manually"}, {6, L"None"}, {8, L"Succeeded"}, {11, L""}};
  }
  // Both installed lambdas hold this, so they must be taken out before the fixture dies. They go
  // in the reverse order of SetUp and ahead of the base's own cleanup.
  void TearDown() override {
    sync::SetFilterTextFormatter(previous_formatter_);
    sync::set_time_source(previous_clock_);
    settings_drive::TearDown();
  }

  // The name carries the log id log-7 that the tests expect of the task. The path is the host's
  // view of L:\settings.
  std::string log_path() const { return host("settings/task_log_log-7.log"); }
  std::string content() const { return read_file(log_path()); }

  // What one report adds to the file of a logger whose run has begun.
  template <class Report>
  std::string added_by(Report&& report) {
    // Only the length before the call is kept, so the result is right only if the call appends.
    // Trimming happens in begin_session and may shorten the file, so the session must have begun
    // already. The file is read while the logger is still alive, so its lines must have reached
    // the file when the call returns.
    const std::size_t before = content().size();
    report();
    return content().substr(before);
  }

  std::int64_t now = summer_now;
  bool filter_text_fails = false;
  private_hives hives_;
  binding_object_maker maker;
  // Works on maker itself, since tests set maker.refuse later and expect it to count. It therefore
  // has to be declared after maker, to be built later and destroyed earlier.
  installed_binding_objects objects_{maker};
  // Shared with the loggers, so a field changed after a logger was built still affects its later
  // answers, as the status in the totals tests does.
  boost::shared_ptr<fake_binding> task = boost::make_shared<fake_binding>();

 private:
  // What was installed before SetUp, kept so that TearDown can put it back for the tests that
  // follow.
  sync::time_source previous_clock_;
  sync::filter_text_formatter previous_formatter_;
  // The trim reads dates as standard time, which a zone with daylight saving time shows.
  new_york_time zone_;
};

// The id goes into the name unchanged, braces included, and the folder may be on any drive.
TEST_F(text_log, the_file_lies_in_the_given_folder_under_the_log_id) {
  EXPECT_EQ(CSyncManager::GetTaskLogFilePath(win::path(L"L:\\settings"), "log-7").wstring(),
            L"L:\\settings\\task_log_log-7.log");
  EXPECT_EQ(CSyncManager::GetTaskLogFilePath(win::path(L"C:\\Users\\u"), "{A1}").wstring(),
            L"C:\\Users\\u\\task_log_{A1}.log");
}

// Checks a whole file byte by byte. The cancelled item gets a line but no number, so the next item
// is number 2 and the total is three processed items, not four.
TEST_F(text_log, a_first_run_creates_the_file_with_header_items_and_totals_and_the_file_stays) {
  // Declared outside the block because the logger has to be destroyed before the file is read,
  // while its measured time is still needed for the expectation.
  std::int64_t spent = 0;
  {
    CSyncLoggerLogFile log(task);
    log.begin_session();
    log.log_task(ended(sync::succeeded, sync::copy_file_to_destination, 500, L"docs\\a.txt"));
    log.log_task(ended(sync::cancelled, sync::copy_file_to_destination, 200, L"docs\\b.txt"));
    log.log_task(ended(sync::succeeded, sync::copy_file_to_source, 300, L"c.txt"));
    log.log_task(ended(sync::succeeded, sync::copy_file_to_destination, 300, L"d.txt"));
    log.end_session();
    spent = log.time_spent();
  }
  // The expectation relies on ended() giving each item a time of five milliseconds.
  const std::string five = duration(5);
  // The size in brackets is a running sum for each direction: uploads show 500 and then 500 + 300
  // = 800, while the download between them starts its own sum at 300.
  std::string expected = version_line + entry("Task ID: task-1") + entry("Type: Backup") +
                         entry("Scheduling: Manually") + entry("Filters: None") + entry("Name: Photos") +
                         entry("From: C:\\Photos") + entry("To: D:\\Backup") +
                         "1. " + entry("Uploaded: docs\\a.txt | " + five + " | 500 bytes (500 bytes)") +
                         entry("Canceled: docs\\b.txt") +
                         "2. " + entry("Downloaded: c.txt | " + five + " | 300 bytes (300 bytes)") +
                         "3. " + entry("Uploaded: d.txt | " + five + " | 300 bytes (800 bytes)") + separator +
                         entry("Status: Succeeded") + entry("Total processed items: 3") +
                         entry("Total failed items: 0") + entry("Total uploaded items: 2 (800 bytes)") +
                         entry("Total downloaded items: 1 (300 bytes)");
  // The time is really measured and may come out as zero, in which case the log leaves the line
  // out. The expectation follows the value the logger reports.
  if (spent > 0) expected += entry("Total time spent: " + duration(spent));
  expected += separator;
  EXPECT_EQ(content(), expected) << "destroying the logger keeps the file it created";
}

// Two loggers one after the other stand for two runs. Item numbers start again at 1 in the second,
// and nothing is trimmed because the first run's lines are dated at the same moment.
TEST_F(text_log, the_next_run_appends_after_the_last) {
  for (int run = 0; run < 2; ++run) {
    CSyncLoggerLogFile log(task);
    log.begin_session();
    log.log_task(ended(sync::succeeded, sync::compare, 0, L"run" + std::to_wstring(run)));
    log.end_session();
  }
  const std::string text = content();
  const std::size_t first = text.find("1. " + entry("Nothing to do - skipped: run0"));
  const std::size_t second = text.find("1. " + entry("Nothing to do - skipped: run1"));
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_EQ(text.find(version_line), 0u);
  // Searching from position 1 passes over the header at the very start, so a match has to be the
  // second run's.
  EXPECT_NE(text.find(version_line, 1), std::string::npos) << "each run has its header";
  EXPECT_EQ(text.find("\xEF\xBB\xBF"), std::string::npos) << "no byte-order mark";
}

// Source and destination do not tell the direction alone: the destination path decides which side
// is the cloud. A copy to the destination is an upload when that is /Backup and a download when it
// is D:\Backup, and a copy to the source is the reverse.
TEST_F(text_log, each_item_gets_the_text_of_its_operation_status_and_side) {
  const std::string five = duration(5);
  // Success and warning lines of copied or moved files carry time and size, while deleted items
  // and failures do not. The running sum equals the item's own 500 bytes because each case has a
  // fresh logger.
  const std::string sizes = " | " + five + " | 500 bytes (500 bytes)";
  struct {
    int operation, status;
    bool to_cloud;
    // Type 5 turns the deletion of a source file into the removal of an identical file. It leaves
    // folder deletions and the other operations listed with it unchanged.
    int type;
    // The error text passed in shows up only for failures; a warning has its own fixed
    // explanation. Operations 10 and 11 have no text, yet they still take a number and a stamped
    // line with an empty message.
    std::string message;
  } cases[] = {
      {sync::copy_file_to_destination, sync::succeeded, true, 2, "Uploaded: a.txt" + sizes},
      {sync::copy_file_to_destination, sync::succeeded, false, 2, "Downloaded: a.txt" + sizes},
      {sync::copy_file_to_source, sync::succeeded, true, 2, "Downloaded: a.txt" + sizes},
      {sync::copy_file_to_source, sync::succeeded, false, 2, "Uploaded: a.txt" + sizes},
      {sync::copy_file_to_destination, sync::failed, false, 2, "Downloading failed: a.txt: Disk is full"},
      {sync::copy_file_to_destination, sync::failed, true, 2, "Uploading failed: a.txt: Disk is full"},
      {sync::copy_file_to_source, sync::failed, true, 2, "Downloading failed: a.txt: Disk is full"},
      {sync::delete_file_at_destination, sync::succeeded, true, 2, "Removed from Quillmere: a.txt"},
      {sync::delete_folder_at_destination, sync::failed, false, 2, "Removing from local drive failed: a.txt: Disk is full"},
      {sync::delete_file_at_source, sync::succeeded, true, 2, "Removed from local drive: a.txt"},
      {sync::delete_folder_at_source, sync::succeeded, false, 2, "Removed from Quillmere: a.txt"},
      {sync::delete_file_at_source, sync::succeeded, true, 5, "Identical file removed from local drive: a.txt"},
      {sync::delete_file_at_source, sync::succeeded, false, 5, "Identical file removed from Quillmere: a.txt"},
      {sync::delete_file_at_source, sync::failed, true, 5,
       "Removing identical file from local drive failed: a.txt: Disk is full"},
      {sync::delete_file_at_source, sync::failed, false, 5,
       "Removing identical file from Quillmere failed: a.txt: Disk is full"},
      {sync::delete_folder_at_source, sync::succeeded, true, 5, "Removed from local drive: a.txt"},
      {sync::create_folder_at_destination, sync::succeeded, true, 2, "Created on Quillmere: a.txt"},
      {sync::move_folder_to_destination, sync::succeeded, false, 2, "Created on local drive: a.txt"},
      {sync::create_folder_at_source, sync::failed, true, 2, "Creation on local drive failed: a.txt: Disk is full"},
      {sync::create_folder_at_source, sync::succeeded, false, 2, "Created on Quillmere: a.txt"},
      {sync::move_file_to_destination, sync::succeeded, true, 5, "Moved to Quillmere: a.txt" + sizes},
      {sync::move_file_to_destination, sync::failed, false, 5, "Moving to local drive failed: a.txt: Disk is full"},
      {sync::compare, sync::succeeded, true, 2, "Nothing to do - skipped: a.txt"},
      {sync::compare, sync::failed, false, 2, "Comparison failed: a.txt: Disk is full"},
      {sync::copy_file_to_destination, sync::finished_with_warning, true, 2,
       "Warning: a.txt" + sizes + ": File pending upload or incorrectly uploaded"},
      {sync::delete_file_at_destination, sync::finished_with_warning, true, 2,
       "Warning: a.txt: File pending upload or incorrectly uploaded"},
      {10, sync::succeeded, true, 2, ""},
      {11, sync::failed, true, 2, ""},
  };
  for (const auto& c : cases) {
    // The leading slash marks the cloud side. The From and To lines of the header come from the
    // details instead and are not affected.
    task->destination = c.to_cloud ? L"/Backup" : L"D:\\Backup";
    task->type = c.type;
    // A new logger starts the numbering and sums afresh, so each case expects "1. ". The file
    // itself keeps growing, which added_by allows for.
    CSyncLoggerLogFile log(task);
    log.begin_session();
    EXPECT_EQ(added_by([&] { log.log_task(ended(c.status, c.operation, 500, L"a.txt", "Disk is full")); }),
              "1. " + entry(c.message))
        << "operation " << c.operation << ", status " << c.status << ", to the cloud " << c.to_cloud << ", type "
        << c.type;
  }
}

// A break inside a message would start a line without a stamp, so \r\n and a bare \n each become
// one space. In the sample the final \n\r\n are two breaks and leave two spaces.
TEST_F(text_log, line_breaks_in_a_message_become_spaces_but_a_lone_carriage_return_stays) {
  CSyncLoggerLogFile log(task);
  log.begin_session();
  EXPECT_EQ(added_by([&] { log.log_error(std::runtime_error("one\r\ntwo\nthree\rfour\n\r\n"), win::path(L"x"), 0); }),
            entry("Error while synchronizing x: one two three\rfour  "));
  // The first \r has no \n directly after it and stays, the \r\n pair becomes one space and the
  // last \n another.
  EXPECT_EQ(CSyncLoggerLogFile::clean_message("\r\r\n\n"), "\r  ");
}

// These lines carry no item number. An unknown kind of error, skip or notification writes nothing
// at all.
TEST_F(text_log, errors_skips_filters_and_notifications_write_their_lines_and_count) {
  CSyncLoggerLogFile log(task);
  log.begin_session();
  // The pattern goes through the fixture's formatter, which puts "File name: " before it. The
  // "Exclude: " in the expected line is therefore the logger's own addition.
  const auto excluding = make_filter(true, false, sync::filter::name_regex, "^.*\\.tmp$", 0, 0);
  struct {
    std::function<void()> report;
    std::string lines;
  } cases[] = {
      {[&] { log.log_error(std::runtime_error("boom"), win::path(L"p"), 0); }, entry("Error while synchronizing p: boom")},
      {[&] { log.log_error(std::runtime_error("careful"), win::path(L"p"), 1); }, entry("Warning: p: careful")},
      {[&] { log.log_error(std::runtime_error("odd"), win::path(L"p"), 2); }, ""},
      {[&] { log.log_skipped(0, win::path(L"s0")); }, entry("Skipped by filter: s0")},
      {[&] { log.log_skipped(1, win::path(L"s1")); }, entry("Skipped because blocked: s1")},
      {[&] { log.log_skipped(2, win::path(L"s2")); },
       entry("Synchronization of the 's2' folder is skipped because the password for this folder is not entered.")},
      {[&] { log.log_skipped(3, win::path(L"s3")); }, ""},
      {[&] { log.log_filtered(2, win::path(L"f.tmp"), excluding); },
       entry("Skipped by filter (Exclude: File name: ^.*\\.tmp$): f.tmp")},
      {[&] { log.log_filtered(1, win::path(L"g"), nullptr); }, entry("Skipped by filter (Doesn't match any Include filter): g")},
      {[&] { log.log_filtered(7, win::path(L"h"), nullptr); }, entry("Skipped by filter: h")},
      {[&] {
         // The flag stays set for the rest of the test, so the cases that need the filter's text
         // have to come before this one. Without that text the line falls back to the plain
         // "Skipped by filter".
         filter_text_fails = true;
         log.log_filtered(2, win::path(L"i"), excluding);
       },
       entry("Skipped by filter: i")},
      {[&] { log.log_notification(0); }, entry("Notification: Computer going to sleep")},
      {[&] { log.log_notification(1); }, entry("Notification: Computer resumed after sleep")},
      {[&] { log.log_notification(2); }, entry("Notification: Task paused")},
      {[&] { log.log_notification(3); }, entry("Notification: Task resumed")},
      {[&] { log.log_notification(4); }, ""},
  };
  int index = 0;
  for (auto& c : cases) EXPECT_EQ(added_by(c.report), c.lines) << "case " << index++;
  // Only kind 0 counts as an error: kind 1 goes to the warnings, and the unknown kind 2 is counted
  // in neither.
  EXPECT_EQ(log.counters().other_errors, 1u);
  EXPECT_EQ(log.counters().warnings, 1u);
  // The unknown skip kind 3 is among the eight, so a skip is counted even when it writes no line.
  EXPECT_EQ(log.counters().skipped_items, 8u) << "four skips and four filtered items";
}

// Id, type, schedule, filters and name are needed: the first that fails writes one failure line
// and ends the header. The folders are not: one that cannot be had is left empty and the header
// goes on.
TEST_F(text_log, the_header_stops_at_the_first_question_that_fails) {
  const std::string start = version_line;
  const std::string id = entry("Task ID: task-1");
  const std::string type = entry("Type: Backup");
  const std::string schedule = entry("Scheduling: Manually");
  const std::string filters = entry("Filters: None");
  const std::string name = entry("Name: Photos");
  const std::string fail = "Failed to get information about the task";
  struct {
    bool refuse_object, id_fails;
    // Where two questions fail, only the earlier is named: {5, 6} reports the schedule and never
    // reaches the filters. With 11 failing alone both folders are empty, because each is joined
    // with that item name.
    std::set<int> failing;
    std::string header;
  } cases[] = {
      {true, false, {}, entry(fail)},
      {false, true, {}, entry(fail + ": Get Id")},
      {false, false, {4}, id + entry(fail + ": Get type")},
      {false, false, {5, 6}, id + type + entry(fail + ": Get schedule")},
      {false, false, {6}, id + type + schedule + entry(fail + ": Get filters")},
      {false, false, {0, 11}, id + type + schedule + filters + entry(fail + ": Get name")},
      {false, false, {11}, id + type + schedule + filters + name + entry("From: ") + entry("To: ")},
      {false, false, {1}, id + type + schedule + filters + name + entry("From: ") + entry("To: D:\\Backup\\Trip")},
      {false, false, {2}, id + type + schedule + filters + name + entry("From: C:\\Photos\\Trip") + entry("To: ")},
  };
  for (const auto& c : cases) {
    // The comparison covers the whole file, so what the case before wrote has to go first.
    std::filesystem::remove(log_path());
    maker.refuse = c.refuse_object;
    task->id_fails = c.id_fails;
    task->failing_details = c.failing;
    // Appears in the header as the last part of both folders, such as C:\Photos\Trip.
    task->details[11] = L"Trip";
    CSyncLoggerLogFile log(task);
    // Does not throw even when the task object is refused: the failure goes into the log and the
    // session still begins.
    log.begin_session();
    EXPECT_EQ(content(), start + c.header);
  }
}

// Gives each optional counter a value, so that the order of all the lines shows. The run with
// empty counters below is the counterpart, where only the processed and failed items remain.
TEST_F(text_log, totals_leave_out_zero_counters_in_their_fixed_order) {
  task->destination = L"/Backup";
  std::int64_t spent = 0;
  std::string totals;
  {
    CSyncLoggerLogFile log(task);
    log.begin_session();
    totals = added_by([&] {
      report_one_of_each(log);
      // The failed upload raises the failed items and leaves the upload total at one item of 1000
      // bytes.
      log.log_task(ended(sync::failed, sync::copy_file_to_destination, 10, L"bad", "No space"));
      // An error reported outside an item is counted under "Other errors" and not among the failed
      // items.
      log.log_error(std::runtime_error("walk"), win::path(L"w"), 0);
      log.log_error(std::runtime_error("slow"), win::path(L"w"), 1);
      // Set after the session began, so the expected status shows that the logger asks for it only
      // when the session ends.
      task->details[8] = L"Finished with errors";
      log.end_session();
    });
    spent = log.time_spent();
  }
  std::string expected = separator + entry("Status: Finished with errors") + entry("Total processed items: 8") +
                         entry("Total failed items: 1") + entry("Other errors: 1") +
                         entry("Total uploaded items: 1 (" + sync::SizeText(1000) + ")") +
                         entry("Total downloaded items: 1 (500 bytes)") +
                         entry("Total created local directories: 1") + entry("Total created remote directories: 1") +
                         entry("Total removed local items: 1") + entry("Total removed remote items: 1") +
                         entry("Total skipped items: 1") + entry("Total warnings: 1");
  if (spent > 0) expected += entry("Total time spent: " + duration(spent));
  expected += separator;
  // The added text starts with the item lines. The first separator marks the end of these, and the
  // totals are compared from there.
  EXPECT_EQ(totals.substr(totals.find(separator)), expected);
}

TEST_F(text_log, an_empty_run_without_a_task_object_writes_an_empty_status) {
  CSyncLoggerLogFile log(task);
  log.begin_session();
  // Refusing only now lets the header be written as usual, so the end of the session is the one
  // step without a task object. The counts are the logger's own and need none; just the status
  // stays empty.
  maker.refuse = true;
  const std::string totals = added_by([&] { log.end_session(); });
  std::string expected = separator + entry("Status: ") + entry("Total processed items: 0") +
                         entry("Total failed items: 0");
  if (log.time_spent() > 0) expected += entry("Total time spent: " + duration(log.time_spent()));
  EXPECT_EQ(totals, expected + separator);
}

// The name holds printf conversions on purpose: if it were used as part of a format string, %s and
// %n would be acted on instead of written.
TEST_F(text_log, the_drive_name_goes_into_texts_as_it_is) {
  const std::wstring key =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CLSID\\{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
  HKEY opened = nullptr;
  ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, key.c_str(), &opened), ERROR_SUCCESS);
  const std::wstring name = L"50% %s%n Drive";
  // A null value name sets the key's default value. The size is in bytes and includes the
  // terminating null, as REG_SZ demands: 14 characters and the null make 15 times the width of
  // wchar_t.
  ASSERT_EQ(RegSetValueExW(opened, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                           static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(opened);
  task->destination = L"/Backup";
  CSyncLoggerLogFile log(task);
  log.begin_session();
  EXPECT_EQ(added_by([&] { log.log_task(ended(sync::failed, sync::delete_file_at_destination, 0, L"a", "gone")); }),
            "1. " + entry("Removing from 50% %s%n Drive failed: a: gone"));
}

TEST_F(text_log, without_a_settings_folder_the_log_fails_to_open_and_writes_nowhere) {
  // An empty folder would turn the log's path into a bare file name, which the system resolves
  // against the current directory.
  sync::SetUserSettingsDirectoryProvider([] { return win::path(); });
  // The place where such a bare name would end up. It is checked as well as the usual path.
  const auto stray = std::filesystem::current_path() / "task_log_log-7.log";
  CSyncLoggerLogFile log(task);
  EXPECT_THROW(log.begin_session(), utils::utils_exception);
  EXPECT_THROW(log.log_task(ended(sync::succeeded, sync::compare)), utils::utils_exception)
      << "a log that never opened fails at its first line";
  EXPECT_FALSE(std::filesystem::exists(stray));
  EXPECT_FALSE(std::filesystem::exists(log_path()));
}

// The missing folder is reported to the caller as an exception and is not created.
TEST_F(text_log, a_missing_folder_fails_the_open) {
  std::filesystem::remove_all(host("settings"));
  CSyncLoggerLogFile log(task);
  EXPECT_THROW(log.begin_session(), utils::item_not_found_exception);
}

// ---- trimming ----------------------------------------------------------------------------------

TEST_F(text_log, lines_are_dated_as_standard_time_and_cut_by_the_age_to_keep) {
  // A day to keep: in summer a line reads an hour younger than it is, in winter as it is.
  struct {
    std::int64_t now;
    // An item number before the date is skipped when the line is read. Two-digit years from 70
    // belong to the 1900s and those below to the 2000s, so 69 lies in the future and is kept.
    std::string line;
    // A line exactly at the limit is cut, and one that is a second younger stays.
    bool cut;
  } cases[] = {
      {summer_now, "07/13/26 08:59:59: old", true},
      {summer_now, "07/13/26 09:00:00: exactly a day as read", true},
      {summer_now, "07/13/26 09:00:01: young", false},
      {summer_now, "07/13/26 09:30:00: a day and a half hour ago", false},
      {summer_now, "3. 07/13/26 08:59:59: numbered old", true},
      {summer_now, "12. 07/13/26 09:00:01: numbered young", false},
      {summer_now, "01/01/69 00:00:00: year 69 is 2069", false},
      {summer_now, "12/31/70 23:59:59: year 70 is 1970", true},
      {winter_now, "01/13/26 10:00:00: exactly a day", true},
      {winter_now, "01/13/26 10:00:01: young", false},
  };
  for (const auto& c : cases) {
    now = c.now;
    // Replaces the file of the case before. The undated line comes after the dated one, so it has
    // to survive whether that one is cut or not.
    write_file(log_path(), c.line + "\r\n" + "undated tail\r\n");
    CSyncLoggerLogFile log(task);
    log.begin_session();
    const std::string text = content();
    EXPECT_EQ(text.find(c.line) == std::string::npos, c.cut) << c.line;
    EXPECT_NE(text.find("undated tail\r\n"), std::string::npos) << c.line;
  }
}

// The search passes over undated lines and ends at the first young one. The garbage between two
// old lines goes with them, while the old date behind the young line is never reached and stays.
TEST_F(text_log, the_cut_falls_after_the_last_old_dated_line_and_keeps_what_follows) {
  const std::string kept = separator + "undated after the last old line\r\n" + "07/14/26 09:00:00: young\r\n" +
                           "07/01/26 08:00:00: older, but after a young line\r\n";
  write_file(log_path(), separator + "07/10/26 08:00:00: old\r\n" + "1. 07/10/26 08:00:01: old item\r\n" +
                             "garbage 12/12\r\n" + "2. 07/12/26 08:00:01: old item\r\n" + kept);
  CSyncLoggerLogFile log(task);
  log.begin_session();
  // The new header follows the kept text directly, so the trim is finished before the session
  // writes its first line.
  EXPECT_EQ(content().substr(0, kept.size() + version_line.size()), kept + version_line);
}

TEST_F(text_log, a_task_that_ran_days_ago_keeps_everything_since_that_run) {
  now = summer_now;
  task->last_sync_time = summer_now - 3 * 86400;  // three days ago: keep three days and a second
  // The limit is 259201 seconds back, which a summer line reads as 07/11 08:59:59. The first line
  // is one second older and goes; the second is about two hours younger and stays.
  write_file(log_path(), "07/11/26 08:59:58: older than three days\r\n07/11/26 11:00:00: within\r\n");
  {
    CSyncLoggerLogFile log(task);
    log.begin_session();
  }
  EXPECT_EQ(content().find("07/11/26 11:00:00: within\r\n"), 0u);

  // A run so recent does not shorten the age to keep below one day, so 12:00 of the day before
  // stays and 08:00 goes.
  task->last_sync_time = summer_now - 3600;  // an hour ago: still a whole day
  write_file(log_path(), "07/13/26 08:00:00: older than a day\r\n07/13/26 12:00:00: within the day\r\n");
  {
    // A second logger is needed because trimming happens when a session begins. The block around
    // the first one ended it before the file was rewritten.
    CSyncLoggerLogFile log(task);
    log.begin_session();
  }
  EXPECT_EQ(content().find("07/13/26 12:00:00: within the day\r\n"), 0u);
}

// The cut may fall at the very end of the file. Nothing is kept then, and the header starts at
// byte 0.
TEST_F(text_log, all_old_content_leaves_only_the_new_header) {
  std::string old;
  for (int i = 0; i < 100; ++i) old += "07/01/26 10:00:00: line " + std::to_string(i) + "\r\n";
  write_file(log_path(), old);
  CSyncLoggerLogFile log(task);
  log.begin_session();
  EXPECT_EQ(content().find(version_line), 0u);
  EXPECT_EQ(content().find("line "), std::string::npos);
}

// The young part is 169947 bytes and has to move down by the 175890 bytes of old lines. The odd
// length cannot be a whole number of blocks of even size, so the last, partial block is tested
// too.
TEST_F(text_log, a_long_log_is_moved_in_blocks_to_the_byte) {
  std::string old, young;
  for (int i = 0; i < 3000; ++i) old += "1. 07/01/26 10:00:00: an old line of the log, number " + std::to_string(i) + "\r\n";
  for (int i = 0; i < 3001; ++i) young += "07/14/26 09:00:00: a young line of the log, number " + std::to_string(i) + "\r\n";
  // Guards the purpose of the test: more than three blocks mean that the move has to repeat at
  // least four times.
  ASSERT_GT(young.size(), 3u * CSyncLoggerLogFile::trim_block);
  write_file(log_path(), old + young);
  CSyncLoggerLogFile log(task);
  log.begin_session();
  EXPECT_EQ(content().substr(0, young.size()), young);
  // The header right behind the young text shows that the file was shortened after the move.
  // Otherwise leftover bytes would stand between them.
  EXPECT_EQ(content().substr(young.size(), version_line.size()), version_line);
}

}  // namespace
