// The log database writer over real log files: the run's row with the task's filters and
// schedules, one record per logged event, the end of the run, waiting out other connections'
// locks, and logs that cannot be written.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/transport/tests/transport_sandbox.h"
#include "syncmanager/logger/sync_logger.h"
#include "syncmanager/logger/sync_logger_log_db.h"
#include "syncmanager/logger/tests/log_test_support.h"
#include "syncmanager/logger/tests/run_logger_support.h"
#include "utils/text_conversion.h"

namespace {

using namespace log_test;
using namespace run_logger_test;
using qm_transport_test::await;

// The SQL helpers and log_file use this name to reach the file that the writer under test fills.
constexpr const char* log_id = "log-7";

// Whole seconds, the unit in which the stored start and end times are compared. Bounds taken
// around a call have to be inclusive, since both may fall in the same second.
long long now() { return static_cast<long long>(std::time(nullptr)); }

// In C++20 a u8 literal consists of char8_t and does not convert to const char*. The cast keeps
// the bytes and lets them be compared with the text read from the log.
std::string utf8_text(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Each test drives a real writer over a fake task and then reads the log file through a separate
// query, so what is checked is what reached the file. The fixture also installs its own filter
// text formatter for the length of a test, because the descriptions of filtered items depend on
// it.
class log_db_writer : public settings_drive {
 protected:
  void SetUp() override {
    settings_drive::SetUp();
    // The formatter is shared state outside the fixture, so the earlier one is kept for TearDown.
    // The lambda captures this and must not stay installed after the fixture is gone.
    previous_formatter_ = sync::SetFilterTextFormatter([this](const boost::shared_ptr<sync::filter>& matched, LPWSTR* text) {
      // The flag is read at each call, so a test can make the formatter fail for a single report.
      // A missing filter fails as well.
      if (filter_text_fails || !matched) return E_FAIL;
      // SHStrDupW allocates with the COM task allocator, so whoever receives the text frees it
      // with CoTaskMemFree.
      return SHStrDupW(utils::utf8_to_wstring("File name: " + matched->get_regexp()).c_str(), text);
    });
  }
  void TearDown() override {
    // Put back before the base class cleans up, while the members the lambda uses still exist.
    sync::SetFilterTextFormatter(previous_formatter_);
    settings_drive::TearDown();
  }

  // A task with three filters (the second disabled) and two schedules.
  void give_filters_and_schedules() {
    // The filters differ in the enabled and allow flags, in type and in which of the remaining
    // fields are filled, so mixed-up columns or rows would show in the log.
    task->filters = {make_filter(true, false, sync::filter::temp, "", 0, 0),
                     make_filter(false, true, sync::filter::name_regex, "^a.*", 0, 0),
                     make_filter(true, false, sync::filter::large_items, "", 1700000000, 1048576)};
    auto first = boost::make_shared<fake_schedule>();
    for (int day = 0; day < 7; ++day) {
      // Index 0 is the Sunday column. Day 0 starts at 3600 and stops at 36000, day 1 starts at
      // 7200, and day 6 starts at 3600 * 7 = 25200 and stops at 3600 * 16 = 57600.
      first->starts[day] = 3600 * (day + 1);
      first->stops[day] = 3600 * (day + 10);
    }
    first->week_mask = 65;
    first->stop_week_mask = 62;
    first->stop_delayed = false;
    // Only the type and the idle settings are given here, so the other columns of this row show
    // the fake schedule's defaults, such as a week mask of 127 and times of 0.
    auto second = boost::make_shared<fake_schedule>();
    second->type = 3;
    second->on_idle = true;
    second->on_idle_delay = 900;
    task->schedules = {first, second};
  }

  table_rows records() const {
    // Ordered by rid, so the last row is the newest record. The timestamp is left out because it
    // changes from run to run and would break exact comparison.
    return query(log_id,
                 "SELECT binding_session_id, action, state, relative_path, size, time_spent, description FROM records "
                 "ORDER BY rid");
  }
  std::string count(const std::string& table) const {
    // The table name is pasted into the statement and the count comes back as text, which is why
    // tests compare it with strings such as "3".
    return query(log_id, "SELECT COUNT(*) FROM " + table)[0][0];
  }

  // Declaration order matters: objects_ takes maker when it is built and is destroyed before it.
  private_hives hives_;
  binding_object_maker maker;
  installed_binding_objects objects_{maker};
  boost::shared_ptr<fake_binding> task = boost::make_shared<fake_binding>();
  bool filter_text_fails = false;

 private:
  sync::filter_text_formatter previous_formatter_;
};

TEST_F(log_db_writer, a_run_leaves_its_row_with_the_tasks_filters_and_schedules) {
  task->id = "{9F1C}";
  task->type = sync::binding::backup;
  task->mode = 1;
  task->source = L"C:\\Photos";
  task->item_name = L"";
  give_filters_and_schedules();
  // The task's fields have to be set by now, as the writer and begin_session take the row's values
  // from it.
  CSyncLoggerLogDb writer(task);
  const long long before = now();
  writer.begin_session();
  ASSERT_NE(writer.database(), nullptr);
  ASSERT_GT(writer.run_id(), 0);
  const std::string rid = std::to_string(writer.run_id());

  // start_time is selected last so that it can be cut off: the columns before it are compared
  // exactly and the time is checked against the clock.
  const table_rows run = query(log_id,
                               "SELECT rid, app_version, orig_binding_id, sync_type, sync_mode, source, destination, "
                               "name, end_time, to_quillmere, result, uploaded_items, uploaded_size, downloaded_items, "
                               "downloaded_size, created_local_dirs, created_remote_dirs, removed_local, "
                               "removed_remote, start_time FROM binding_sessions");
  ASSERT_EQ(run.size(), 1u);
  // This is the row of a run still under way: end_time is 0, and the result and the counters are
  // NULL until end_session. An empty item name is stored as an empty text and not as NULL.
  EXPECT_EQ(std::vector<std::string>(run[0].begin(), run[0].end() - 1),
            (std::vector<std::string>{rid, "1.7.31.2", "{9F1C}", "3", "1", "C:\\Photos", "/Backup", "", "0", "1", "NULL",
                                      "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"}));
  // The stored start has to lie between the clock read before begin_session and the clock now,
  // both ends included.
  EXPECT_GE(std::stoll(run[0].back()), before);
  EXPECT_LE(std::stoll(run[0].back()), now());

  // Ordering by rid shows that the filters are stored in the task's order, the disabled one among
  // them, each carrying the run's rid.
  EXPECT_EQ(query(log_id, "SELECT binding_session_id, enabled, allow, type, regexp, timestamp, size FROM filters "
                          "ORDER BY rid"),
            (table_rows{{rid, "1", "0", "1", "", "0", "0"},
                        {rid, "0", "1", "6", "^a.*", "0", "0"},
                        {rid, "1", "0", "11", "", "1700000000", "1048576"}}));
  // Both schedules are stored, although a snapshot later hands out one at most. The first row has
  // the times computed in give_filters_and_schedules, such as 25200 and 57600 for Saturday, and
  // the second shows the defaults it was left with.
  EXPECT_EQ(query(log_id,
                  "SELECT binding_session_id, stop_delayed, type, daily_start_time_sun, daily_start_time_mon, "
                  "daily_start_time_sat, daily_week_mask, on_idle, on_idle_delay, daily_stop_time_sun, "
                  "daily_stop_time_sat, daily_stop_week_mask FROM schedules ORDER BY rid"),
            (table_rows{{rid, "0", "2", "3600", "7200", "25200", "65", "0", "600", "36000", "57600", "62"},
                        {rid, "1", "3", "0", "0", "0", "127", "1", "900", "0", "0", "0"}}));
}

TEST_F(log_db_writer, each_run_gets_a_higher_rid_and_its_records_carry_it) {
  std::vector<long long> rids;
  for (int run = 0; run < 2; ++run) {
    CSyncLoggerLogDb writer(task);
    writer.begin_session();
    // The path names the run, so the final query can tell which record belongs to which rid.
    writer.log_task(ended(sync::succeeded, sync::copy_file_to_destination, 10, L"run" + std::to_wstring(run)));
    // Asked before end_session and by rid, as the row of the first run is still in the table
    // during the second.
    EXPECT_EQ(query(log_id, "SELECT end_time FROM binding_sessions WHERE rid = " + std::to_string(writer.run_id())),
              (table_rows{{"0"}}))
        << "not ended before end_session";
    writer.end_session();
    rids.push_back(writer.run_id());
  }
  ASSERT_EQ(rids.size(), 2u);
  EXPECT_GT(rids[1], rids[0]);
  EXPECT_EQ(query(log_id, "SELECT binding_session_id, relative_path FROM records ORDER BY rid"),
            (table_rows{{std::to_string(rids[0]), "run0"}, {std::to_string(rids[1]), "run1"}}));
  // Each pruning asks the task for its log once more: two runs with two prunings each make 4.
  EXPECT_EQ(task->logs_made, 4) << "the log pruned itself before and after each run";
}

// All cases share one writer and one run. Each must add exactly one record with the given columns
// and raise the chosen counter by the given amount, which also covers events that are written but
// not counted.
TEST_F(log_db_writer, every_item_operation_writes_its_codes_and_counts_as_the_base_does) {
  // Kept in a local variable so that its use count can show afterwards whether the writer still
  // holds it.
  const auto exclusion = make_filter(true, false, sync::filter::name_regex, "^.*\\.tmp$", 0, 0);
  struct item_case {
    const char* what;
    std::function<void(CSyncLoggerLogDb&)> report;
    std::vector<std::string> row;  // action, state, path, size, time spent, description
    // Picks the counter a case watches. Where nothing is to be counted, the expected difference is
    // 0.
    std::function<std::uint64_t(const sync::item_counters&)> counter;
    std::uint64_t counted;
  };
  const auto processed = [](const sync::item_counters& c) { return c.processed_items; };
  const auto errors = [](const sync::item_counters& c) { return c.other_errors; };
  const auto warnings = [](const sync::item_counters& c) { return c.warnings; };
  const auto skipped = [](const sync::item_counters& c) { return c.skipped_items; };
  // Events outside a task have action 0 and a state built from a base plus the code passed in: 100
  // for errors, so severity 2 gives 102; 200 for skipped items, so reason 2 gives 202; 300 for
  // notifications, so event 5 gives 305. Filtered items have state 200 whatever the reason. A
  // failed task's own error text does not reach the description, and an unknown event leaves it
  // NULL.
  const item_case cases[] = {
      {"upload", [](auto& w) { w.log_task(ended(sync::succeeded, sync::copy_file_to_destination, 1000, L"up.jpg")); },
       {"2", "8", "up.jpg", "1000", "5", ""}, processed, 1},
      {"warned", [](auto& w) { w.log_task(ended(sync::finished_with_warning, sync::copy_file_to_destination, 7, L"w")); },
       {"2", "4", "w", "7", "5", "File pending upload or incorrectly uploaded"}, warnings, 1},
      {"cancelled: written, not counted",
       [](auto& w) { w.log_task(ended(sync::cancelled, sync::copy_file_to_source, 3, L"c")); },
       {"3", "6", "c", "3", "5", ""}, processed, 0},
      {"failed", [](auto& w) { w.log_task(ended(sync::failed, sync::delete_file_at_source, 0, L"f", "Disk full")); },
       {"5", "7", "f", "0", "5", ""}, processed, 1},
      {"error", [](auto& w) { w.log_error(std::runtime_error("walk failed"), win::path(L"docs"), 0); },
       {"0", "100", "docs", "0", "0", "walk failed"}, errors, 1},
      {"warning", [](auto& w) { w.log_error(std::runtime_error("slow"), win::path(L"docs"), 1); },
       {"0", "101", "docs", "0", "0", "slow"}, warnings, 1},
      {"severity 2 counts nothing", [](auto& w) { w.log_error(std::runtime_error("note"), win::path(L"i"), 2); },
       {"0", "102", "i", "0", "0", "note"}, errors, 0},
      {"blocked", [](auto& w) { w.log_skipped(1, win::path(L"b.txt")); }, {"0", "201", "b.txt", "0", "0", ""}, skipped, 1},
      {"no password", [](auto& w) { w.log_skipped(2, win::path(L"safe")); }, {"0", "202", "safe", "0", "0", ""}, skipped, 1},
      {"excluded", [&](auto& w) { w.log_filtered(2, win::path(L"x.tmp"), exclusion); },
       {"0", "200", "x.tmp", "0", "0", "Exclude: File name: ^.*\\.tmp$"}, skipped, 1},
      {"excluded without a text",
       [&](auto& w) {
         // The formatter fails for this one report. The record is still written and counted, but
         // its description is empty, without even the "Exclude: " prefix.
         filter_text_fails = true;
         w.log_filtered(2, win::path(L"y.tmp"), exclusion);
         filter_text_fails = false;
       },
       {"0", "200", "y.tmp", "0", "0", ""}, skipped, 1},
      {"no include matched", [](auto& w) { w.log_filtered(1, win::path(L"z"), nullptr); },
       {"0", "200", "z", "0", "0", "Doesn't match any Include filter"}, skipped, 1},
      {"filtered, reason 0", [](auto& w) { w.log_filtered(0, win::path(L"q"), nullptr); },
       {"0", "200", "q", "0", "0", ""}, skipped, 1},
      {"sleep", [](auto& w) { w.log_notification(0); }, {"0", "300", "", "0", "0", "Notification: Computer going to sleep"},
       skipped, 0},
      {"awake", [](auto& w) { w.log_notification(1); },
       {"0", "301", "", "0", "0", "Notification: Computer resumed after sleep"}, skipped, 0},
      {"paused", [](auto& w) { w.log_notification(2); }, {"0", "302", "", "0", "0", "Notification: Task paused"}, skipped, 0},
      {"resumed", [](auto& w) { w.log_notification(3); }, {"0", "303", "", "0", "0", "Notification: Task resumed"}, skipped,
       0},
      {"unknown event", [](auto& w) { w.log_notification(5); }, {"0", "305", "", "0", "0", "NULL"}, skipped, 0},
      {"a path beyond ASCII", [](auto& w) { w.log_skipped(1, win::path(L"Fotos\\\u00dcber \u6771\u4eac.jpg")); },
       {"0", "201", utf8_text(u8"Fotos\\\u00dcber \u6771\u4eac.jpg"), "0", "0", ""}, skipped, 1},
  };
  CSyncLoggerLogDb writer(task);
  writer.begin_session();
  const std::string rid = std::to_string(writer.run_id());
  // The number of records expected so far. Comparing it after each case catches an event written
  // twice as well as one not written.
  std::size_t written = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The counters add up over the whole run, so each case is judged by the difference it makes
    // and not by the total.
    const std::uint64_t before = c.counter(writer.counters());
    c.report(writer);
    EXPECT_EQ(c.counter(writer.counters()) - before, c.counted);
    const table_rows all = records();
    ASSERT_EQ(all.size(), ++written);
    // The rid comes first in each record, so it is put in front of the columns listed in the case.
    std::vector<std::string> expected = {rid};
    expected.insert(expected.end(), c.row.begin(), c.row.end());
    EXPECT_EQ(all.back(), expected);
  }
  // The lambdas capture the filter by reference, so a count above 1 would mean that the writer
  // kept a copy after the report.
  EXPECT_EQ(exclusion.use_count(), 1) << "the writer let the filter go";
  // Taking the smallest timestamp makes one check do for the whole run: a single record stamped 0
  // would fail it. The ten minutes leave room for a slow run.
  const long long stamp = std::stoll(query(log_id, "SELECT MIN(timestamp) FROM records")[0][0]);
  EXPECT_GT(stamp, now() - 600);
}

TEST_F(log_db_writer, the_end_of_the_run_stores_the_result_with_its_stop_reason_and_the_counters) {
  struct end_case {
    int result;
    int stop_reason;
    std::string stored;
  };
  // With result 2 the stop reason goes into the upper half: 1 * 65536 + 2 = 65538 and 3 * 65536 +
  // 2 = 196610. With result 4 it is dropped, so reason 2 still stores a plain 4.
  const end_case cases[] = {
      {2, 1, "65538"}, {2, 3, "196610"}, {4, 0, "4"}, {4, 2, "4"}, {1, 0, "1"}, {7, 0, "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    task->last_result = c.result;
    task->stop_reason = c.stop_reason;
    CSyncLoggerLogDb writer(task);
    writer.begin_session();
    // Gives each counter column something to store, with 1000 and 500 as the two sizes, so uploads
    // and downloads cannot be exchanged unnoticed.
    report_one_of_each(writer);
    const long long before = now();
    writer.end_session();
    // Rows of the earlier cases stay in the table, hence the rid. end_time is last so that it can
    // be left out of the exact comparison.
    const table_rows run = query(log_id,
                                 "SELECT result, uploaded_items, uploaded_size, downloaded_items, downloaded_size, "
                                 "created_local_dirs, created_remote_dirs, removed_local, removed_remote, end_time "
                                 "FROM binding_sessions WHERE rid = " +
                                     std::to_string(writer.run_id()));
    ASSERT_EQ(run.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(run[0].begin(), run[0].end() - 1),
              (std::vector<std::string>{c.stored, "1", "1000", "1", "500", "1", "1", "1", "1"}));
    EXPECT_GE(std::stoll(run[0].back()), before);
  }
}

TEST_F(log_db_writer, folders_that_cannot_be_read_are_named_or_left_null) {
  struct folder_case {
    bool source_device_missing, source_unreadable, destination_device_missing, destination_unreadable;
    std::vector<std::string> stored;
  };
  // A missing device is stored as a readable text and an unreadable folder as NULL. The folder on
  // the other side keeps its path in each case.
  const folder_case cases[] = {
      {true, false, false, false, {"<Device not found>", "/Backup"}},
      {false, true, false, false, {"NULL", "/Backup"}},
      {false, false, true, false, {"C:\\Photos", "<Device not found>"}},
      {false, false, false, true, {"C:\\Photos", "NULL"}},
  };
  for (const auto& c : cases) {
    task->source_device_missing = c.source_device_missing;
    task->source_unreadable = c.source_unreadable;
    // Both destination faults are cleared while the writer is made and set only afterwards, so
    // that they first strike in begin_session. A flag left over from the previous case would
    // otherwise hit the constructor.
    task->device_missing = false;
    task->destination_unreadable = false;
    CSyncLoggerLogDb writer(task);  // the counting base reads the destination when it is made
    task->device_missing = c.destination_device_missing;
    task->destination_unreadable = c.destination_unreadable;
    writer.begin_session();
    ASSERT_GT(writer.run_id(), 0) << "the row is written all the same";
    EXPECT_EQ(query(log_id, "SELECT source, destination FROM binding_sessions WHERE rid = " +
                                std::to_string(writer.run_id()))[0],
              c.stored);
  }
}

// Another connection holds the write lock until a second thread lets it go, once the writer has
// met it: the write waits and lands exactly once.
TEST_F(log_db_writer, a_write_that_meets_a_locked_log_lands_once_after_the_lock_goes) {
  struct busy_case {
    const char* what;
    std::function<void(CSyncLoggerLogDb&)> write;
    std::string check;
    table_rows expected;
  };
  // The second check looks at the highest rid because the first case's run is also in the table.
  // It compares end_time > 0, which SQLite answers with 1, as the time itself cannot be known
  // beforehand.
  const busy_case cases[] = {
      {"item insert", [](auto& w) { w.log_skipped(1, win::path(L"late.txt")); },
       "SELECT relative_path FROM records WHERE relative_path = 'late.txt'", {{"late.txt"}}},
      {"end of the run", [](auto& w) { w.end_session(); },
       "SELECT result, end_time > 0 FROM binding_sessions WHERE rid = (SELECT MAX(rid) FROM binding_sessions)",
       {{"1", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The second duration is the limit on waiting. A minute is far more than the releasing thread
    // needs, so the write cannot be dropped here.
    CSyncLoggerLogDb writer(task, {std::chrono::milliseconds(2), std::chrono::milliseconds(60000)});
    writer.begin_session();
    ASSERT_GT(writer.run_id(), 0);
    raw_db holder(log_file(log_id));
    // Its commit waits out the moments in which the writer's attempts read the file, as a
    // browser's connection does.
    sqlite3_busy_timeout(holder, 20000);
    // BEGIN IMMEDIATE takes the write lock at once, without a first write, so the writer is sure
    // to find the log locked.
    exec(holder, "BEGIN IMMEDIATE");
    // The write below blocks this thread, so another one has to release the lock. It waits for the
    // first busy wait, which proves that the writer met the lock, and commits even if that never
    // comes, so that the test does not hang on the lock.
    std::thread releaser([&] {
      EXPECT_TRUE(await([&] { return writer.busy_waits() > 0; }));
      exec(holder, "COMMIT");
    });
    c.write(writer);
    // The thread uses writer and holder by reference and has to finish before either goes away.
    // After the join the lock is gone too.
    releaser.join();
    EXPECT_GT(writer.busy_waits(), 0u);
    // The whole result is compared, so a retry that inserted the item a second time would show as
    // an extra row.
    EXPECT_EQ(query(log_id, c.check), c.expected);
  }
}

TEST_F(log_db_writer, a_lock_that_outlasts_the_limit_drops_the_row_and_the_run_goes_on) {
  // A limit of 30 milliseconds, so the lock held below outlasts it and the test stays short.
  CSyncLoggerLogDb writer(task, {std::chrono::milliseconds(1), std::chrono::milliseconds(30)});
  writer.begin_session();
  {
    raw_db holder(log_file(log_id));
    exec(holder, "BEGIN IMMEDIATE");
    // Returns once the limit is reached, while the lock is still held by this same thread. It must
    // not throw, or the rest of the run would be lost with the row.
    writer.log_skipped(1, win::path(L"dropped.txt"));
    EXPECT_GT(writer.busy_waits(), 0u);
    exec(holder, "ROLLBACK");
  }
  // The same writer goes on after a dropped row, and the next write needs no new session.
  writer.log_skipped(1, win::path(L"kept.txt"));
  EXPECT_EQ(query(log_id, "SELECT relative_path FROM records"), (table_rows{{"kept.txt"}}));
  // Counting does not depend on the write: the dropped item and the kept one make 2.
  EXPECT_EQ(writer.counters().skipped_items, 2u);
}

TEST_F(log_db_writer, a_file_that_is_no_database_is_left_as_it_is_and_the_run_is_still_counted) {
  // No writer has run yet, so the folder for the log has to be made before a file can be put
  // there.
  make_folder("settings");
  const std::string garbage(4096, 'x');
  // An SQLite file starts with a fixed header. This text does not, so the file cannot be opened as
  // a log.
  qm_test::write_file(log_file(log_id), "not a log " + garbage);
  ATL::CComObject<recording_host>* made = nullptr;
  ASSERT_EQ(ATL::CComObject<recording_host>::CreateInstance(&made), S_OK);
  // CreateInstance gives an object without a reference. host takes the first one and owns it, and
  // made stays usable for as long as host does.
  ATL::CComPtr<ISyncManagerCallback> host(made);
  {
    // The scope ends the logger before the file is compared, so anything it might write while
    // closing would be noticed as well.
    CSyncLogger logger(host, task, 0);
    ASSERT_EQ(logger.db_mode(), 1);
    logger.begin_session();
    report_one_of_each(logger);
    logger.log_error(std::runtime_error("walk"), win::path(L"x"), 0);
    logger.log_filtered(1, win::path(L"y"), nullptr);
    logger.log_notification(2);
    logger.end_session();
    // Without a database the reports still reach the counters, which the end of the run needs for
    // the host.
    EXPECT_EQ(logger.log_db().database(), nullptr);
    EXPECT_EQ(logger.log_db().counters().uploaded_items, 1u);
    EXPECT_EQ(logger.log_db().counters().other_errors, 1u);
  }
  EXPECT_EQ(qm_test::read_file(log_file(log_id)), "not a log " + garbage);
  // The second event is the one that carries the run's final counters, so its number is checked
  // before it is read.
  ASSERT_EQ(made->events.size(), 2u);
  EXPECT_EQ(made->events[1].stats.uploaded_items, 1u) << "the host still hears the run's counters";
}

TEST_F(log_db_writer, without_a_log_every_operation_counts_and_the_end_prunes_nothing) {
  // An empty provider leaves the writer with no settings directory, and so with no place for a
  // log.
  sync::SetUserSettingsDirectoryProvider({});
  CSyncLoggerLogDb writer(task);
  writer.begin_session();
  EXPECT_EQ(writer.database(), nullptr);
  writer.log_task(ended(sync::succeeded, sync::copy_file_to_destination, 10));
  writer.log_error(std::runtime_error("e"), win::path(L"e"), 0);
  writer.log_skipped(1, win::path(L"s"));
  writer.log_filtered(1, win::path(L"f"), nullptr);
  writer.log_notification(0);
  writer.end_session();
  EXPECT_EQ(writer.counters().uploaded_items, 1u);
  EXPECT_EQ(writer.counters().other_errors, 1u);
  // One skipped item and one filtered item make 2; the notification adds nothing.
  EXPECT_EQ(writer.counters().skipped_items, 2u);
  EXPECT_EQ(task->logs_made, 1) << "only the start of the run pruned";
  // The run must not create the folder on its own when there is no log.
  EXPECT_FALSE(std::filesystem::exists(host("settings")));
}

// A run whose row cannot be written writes nothing else either: its records would belong to no
// run (or to an earlier one) and no retention would ever remove them.
TEST_F(log_db_writer, a_run_without_its_row_writes_no_records) {
  give_filters_and_schedules();
  {
    // A complete run beforehand gives the counts below their baseline: one row, three filters, two
    // schedules and no records, as it reports nothing. A leftover of a refused run would raise one
    // of them.
    CSyncLoggerLogDb earlier(task);
    earlier.begin_session();
    earlier.end_session();
  }
  // The two statements make the insert fail in different ways, and the writer has to treat both
  // alike. Dropping scratch leaves the trigger in place, because it belongs to binding_sessions
  // and not to the dropped table.
  const char* refusals[] = {
      // a constraint failure
      "CREATE TRIGGER refuse BEFORE INSERT ON binding_sessions BEGIN SELECT RAISE(ABORT, 'refused'); END",
      // an SQLite error: the trigger's table is gone
      "CREATE TABLE scratch (x INTEGER); CREATE TRIGGER refuse AFTER INSERT ON binding_sessions BEGIN INSERT INTO "
      "scratch VALUES (1); END; DROP TABLE scratch",
  };
  for (const char* refusal : refusals) {
    SCOPED_TRACE(refusal);
    run(log_id, refusal);
    CSyncLoggerLogDb writer(task);
    writer.begin_session();
    // The log itself is open, unlike in the tests without a database. The run id of 0 is what
    // marks the run as having no row.
    EXPECT_NE(writer.database(), nullptr);
    EXPECT_EQ(writer.run_id(), 0);
    // Each kind of report is tried without a row: the task still raises its counter, but nothing
    // may appear in records.
    writer.log_task(ended(sync::succeeded, sync::copy_file_to_destination, 10));
    writer.log_error(std::runtime_error("e"), win::path(L"e"), 0);
    writer.log_notification(1);
    writer.end_session();
    EXPECT_EQ(writer.counters().uploaded_items, 1u);
    EXPECT_EQ(count("binding_sessions"), "1");
    EXPECT_EQ(count("records"), "0");
    EXPECT_EQ(count("filters"), "3") << "only the earlier run's";
    EXPECT_EQ(count("schedules"), "2");
    // The next statement creates a trigger with the same name, which would fail while this one
    // exists.
    run(log_id, "DROP TRIGGER refuse");
  }
}

}  // namespace

namespace {

using namespace run_logger_test;

// The filter texts the writer asks for: the installed formatter's, and nothing (or a freed block)
// when there is none or it fails.
TEST(filter_texts, come_from_the_installed_formatter_and_failures_hand_out_nothing) {
  // Taken before any text is handed out and compared at the end, so a block left behind by a case,
  // the failing one above all, shows as a difference.
  const long blocks = win::com::live_task_blocks();
  const auto matched = make_filter(true, false, sync::filter::temp, "", 0, 0);
  struct formatter_case {
    const char* what;
    sync::filter_text_formatter formatter;
    // When false, a null output pointer is passed, which is answered with E_POINTER although a
    // formatter is installed.
    bool pass_output;
    HRESULT expected;
    const wchar_t* text;  // null: no text handed out
  };
  const formatter_case cases[] = {
      {"none installed", {}, true, E_NOTIMPL, nullptr},
      {"no output", [](const auto&, LPWSTR* out) { return SHStrDupW(L"x", out); }, false, E_POINTER, nullptr},
      {"a text", [](const auto&, LPWSTR* out) { return SHStrDupW(L"Temporary files", out); }, true, S_OK,
       L"Temporary files"},
      {"fails after allocating",
       [](const auto&, LPWSTR* out) {
         // The block is allocated before the failure is reported. FormatFilterText has to free it
         // and leave the caller's pointer null.
         SHStrDupW(L"half", out);
         return E_FAIL;
       },
       true, E_FAIL, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto previous = sync::SetFilterTextFormatter(c.formatter);
    // Starts as null, so a text handed out in spite of a failure is recognised.
    LPWSTR text = nullptr;
    EXPECT_EQ(sync::FormatFilterText(matched, c.pass_output ? &text : nullptr), c.expected);
    if (c.text) {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, c.text);
    } else {
      EXPECT_EQ(text, nullptr);
    }
    // CoTaskMemFree accepts null, so the cases without a text need no branch of their own.
    CoTaskMemFree(text);
    // Restored after each case, so that the formatter of one case does not reach the next one or
    // another test.
    sync::SetFilterTextFormatter(previous);
  }
  EXPECT_EQ(win::com::live_task_blocks(), blocks) << "no text is left behind";
}

}  // namespace
