// The read-only task, filter and schedule views of logged runs: what they answer, what they refuse
// and with which text, and the filters and schedules read from the log.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "syncmanager/logger/log_db_snapshots.h"
#include "syncmanager/logger/sync_logger_log_db.h"
#include "syncmanager/logger/tests/log_test_support.h"
#include "syncmanager/logger/tests/run_logger_support.h"
#include "utils/text_conversion.h"

namespace {

using namespace log_test;
using namespace run_logger_test;
using ATL::CComPtr;

// The log that both the browser and the direct query and run calls reach, so a row planted with
// SQL can be read through a snapshot and the other way round.
constexpr const char* log_id = "log-7";

// The text a refused operation throws; "none" when it answered.
std::string refusal(const std::function<void()>& call) {
  // Anything derived from std::exception is turned into its text; another kind of exception would
  // leave the test. "none" equals no expected refusal text, so an operation that unexpectedly
  // answers fails the comparison.
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "none";
}

// Holds one fake task that a writer logs and a browser then opens. Tests either call logged_run()
// for a run written by the real writer or insert bare rows with SQL, then build a snapshot by rid
// and ask it questions.
class log_db_snapshots : public settings_drive {
 protected:
  // The task's log browser as its task object gives it.
  CComPtr<ISyncManagerBindingLog> browser() {
    ATL::CComPtr<ISyncManagerBinding> object;
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. The returned pointer
    // keeps the log referenced after the local task object is released.
    EXPECT_EQ(sync::CreateBindingObject(task, &object), S_OK);
    CComPtr<ISyncManagerBindingLog> log;
    EXPECT_EQ(object->GetLog(&log), S_OK);
    return log;
  }
  static boost::shared_ptr<sync::SyncLoggerLogDb_db> database_of(ISyncManagerBindingLog* log) {
    // The cast is unchecked: it holds only while GetLog hands out exactly this ATL object. The
    // shared pointer returned lets a snapshot hold the database itself.
    return static_cast<ATL::CComObject<CSyncManagerBindingLogImpl>*>(log)->GetDatabase();
  }
  // A snapshot of the run with the rid, over the browser's database.
  static boost::shared_ptr<sync::binding> snapshot(ISyncManagerBindingLog* log, long long rid) {
    // The run is looked up by rid and the first match becomes the snapshot's record. A rid without
    // a row throws before the end iterator could be dereferenced, which ends the test with a clear
    // text.
    auto db = database_of(log);
    using R = sync::SyncLoggerLogDb_db::record_binding_sessions;
    auto found = db->binding_sessions.select(vdb::sqlite::make_where(vdb::sqlite::make_equal(
        vdb::sqlite::make_field_name_node<R, R::field_rid>(), vdb::sqlite::make_value(rid))));
    auto it = found.begin();
    if (it == found.end()) throw std::runtime_error("no such run");
    return boost::shared_ptr<sync::binding>(new CSyncLoggerLogDBBindingSnapshot(db, *it.record()));
  }

  // One run written by the writer, with a task beyond ASCII, three filters and two schedules.
  long long logged_run() {
    // The task must be filled before the writer is made from it and the session begins. Fields get
    // differing values where it matters, so one column read in place of another shows up.
    task->id = "{5E2A-77}";
    task->type = sync::binding::media_backup;
    task->mode = 2;
    task->source = L"C:\\Fotos\\\u00dcber \u6771\u4eac";
    task->item_name = L"DCIM";
    // Result and stop reason end up in one number in the log: 3 * 65536 + 2 = 196610. The snapshot
    // has to take them apart again.
    task->last_result = 2;
    task->stop_reason = 3;
    // The arguments are enabled, allow, type, expression, timestamp and size, in that order. Only
    // the third filter has a timestamp and a size, and only the second has an expression.
    task->filters = {make_filter(true, false, sync::filter::temp, "", 0, 0),
                     make_filter(false, true, sync::filter::name_regex, "^a.*", 0, 0),
                     make_filter(true, false, sync::filter::large_items, "", 1700000000, 1048576)};
    auto first = boost::make_shared<fake_schedule>();
    for (int day = 0; day < 7; ++day) {
      // Every weekday gets its own pair, such as 103 and 203 for day 3, so swapped or shifted day
      // columns cannot go unnoticed.
      first->starts[day] = 100 + day;
      first->stops[day] = 200 + day;
    }
    // The masks share no bit: 65 is 64 + 1 and 62 is 32 + 16 + 8 + 4 + 2. One read in place of the
    // other therefore fails.
    first->week_mask = 65;
    first->stop_week_mask = 62;
    first->on_idle = true;
    first->on_idle_delay = 900;
    first->stop_delayed = false;
    auto second = boost::make_shared<fake_schedule>();
    // A type different from the first schedule's tells which of the two a snapshot hands out.
    second->type = 1;
    task->schedules = {first, second};
    CSyncLoggerLogDb writer(task);
    // begin_session writes the row with the filters and schedules; the result is added by
    // end_session, so both calls are needed for a complete run.
    writer.begin_session();
    writer.end_session();
    return writer.run_id();
  }

  // Members are built in this order and destroyed in reverse: maker has to exist before objects_
  // takes it and has to outlive it.
  private_hives hives_;
  binding_object_maker maker;
  installed_binding_objects objects_{maker};
  boost::shared_ptr<fake_binding> task = boost::make_shared<fake_binding>();
};

TEST_F(log_db_snapshots, a_logged_run_answers_as_the_task_was) {
  const long long rid = logged_run();
  // A run id of 0 means the run's row was not written, and then no snapshot could be made.
  ASSERT_GT(rid, 0);
  auto log = browser();
  auto run = snapshot(log, rid);
  // The start time depends on the clock, so the expected value is read straight from the row and
  // compared with what get_last_sync_time answers.
  const std::string start = query(log_id, "SELECT start_time FROM binding_sessions WHERE rid = " + std::to_string(rid))[0][0];
  struct answer_case {
    const char* operation;
    std::function<std::string()> answer;
    std::string expected;
  };
  // The custom name answers the same as the item name. acquire and release return nothing, so
  // their lambdas give back "done" and the case passes if the call does not throw.
  const answer_case cases[] = {
      {"get_type", [&] { return std::to_string(run->get_type()); }, "4"},
      {"get_mode", [&] { return std::to_string(run->get_mode()); }, "2"},
      {"get_id", [&] { return run->get_id(); }, "{5E2A-77}"},
      {"get_dst_path", [&] { return utils::wstring_to_utf8(run->get_dst_path().wstring()); }, "/Backup"},
      {"get_item_name", [&] { return utils::wstring_to_utf8(run->get_item_name().wstring()); }, "DCIM"},
      {"get_custom_name", [&] { return run->get_custom_name(); }, "DCIM"},
      {"get_last_sync_result", [&] { return std::to_string(run->get_last_sync_result()); }, "2"},
      {"get_last_stop_sync_reason", [&] { return std::to_string(run->get_last_stop_sync_reason()); }, "3"},
      {"get_last_sync_time", [&] { return std::to_string(run->get_last_sync_time()); }, start},
      {"get_sync_state", [&] { return std::to_string(run->get_sync_state()); }, "3"},
      {"get_permanent_full_sync_rate", [&] { return std::to_string(run->get_permanent_full_sync_rate()); }, "0"},
      {"get_last_sync_transferred_bytes_src", [&] { return std::to_string(run->get_last_sync_transferred_bytes_src()); },
       "0"},
      {"get_last_sync_transferred_bytes_dst", [&] { return std::to_string(run->get_last_sync_transferred_bytes_dst()); },
       "0"},
      {"acquire", [&] { run->acquire(true, false); return std::string("done"); }, "done"},
      {"release", [&] { run->release(); return std::string("done"); }, "done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    EXPECT_EQ(c.answer(), c.expected);
  }
  // Compared as wide text, without the UTF-8 conversion used in the table, so that the conversion
  // cannot hide a damaged character.
  EXPECT_EQ(run->get_src_path().wstring(), L"C:\\Fotos\\\u00dcber \u6771\u4eac") << "the same characters come back";
}

// The stored number holds the result in its low 16 bits and the stop reason in the next 16. 65538
// = 1 * 65536 + 2 gives result 2 and reason 1. Both halves are read unsigned, so -1 gives 65535
// twice, and NULL gives 0 for both.
TEST_F(log_db_snapshots, the_logged_result_splits_into_result_and_stop_reason) {
  struct result_case {
    const char* stored;
    const char* name;
    int result;
    int stop_reason;
  };
  // The stored values and names are pasted into the INSERT as SQL, which is why a text carries its
  // own quotes and NULL has none.
  const result_case cases[] = {
      {"196610", "'x'", 2, 3}, {"1", "''", 1, 0}, {"65538", "NULL", 2, 1}, {"NULL", "NULL", 0, 0}, {"-1", "NULL", 65535, 65535},
  };
  auto log = browser();  // opens the log, made with it
  // The counter is raised before use, so the five rows get rids 101 to 105. The second loop starts
  // again from 100 and meets them in the same order.
  long long rid = 100;
  for (const auto& c : cases) {
    run(log_id, "INSERT INTO binding_sessions(rid, result, name) VALUES(" + std::to_string(++rid) + ", " + c.stored +
                    ", " + c.name + ")");
  }
  rid = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    auto snap = snapshot(log, ++rid);
    EXPECT_EQ(snap->get_last_sync_result(), c.result);
    EXPECT_EQ(snap->get_last_stop_sync_reason(), c.stop_reason);
    // A NULL column reads as an empty text or path and does not throw. The INSERT never names the
    // source column, so that one is NULL too.
    if (std::string(c.name) == "NULL") {
      EXPECT_EQ(snap->get_custom_name(), "");
      EXPECT_TRUE(snap->get_item_name().empty());
      EXPECT_TRUE(snap->get_src_path().empty());
    }
  }
}

TEST_F(log_db_snapshots, refused_operations_name_their_class_and_themselves) {
  const long long rid = logged_run();
  auto log = browser();
  auto run = snapshot(log, rid);
  sync::filter_list filters;
  sync::schedule_list schedules;
  // The overload that fills a list works, while the one without arguments is among the refusals
  // below. These calls supply the filter and schedule that are tested.
  run->get_filters(filters);
  run->get_schedules(schedules);
  // front() on an empty list is undefined, so the test has to stop here if nothing was read.
  ASSERT_FALSE(filters.empty());
  ASSERT_FALSE(schedules.empty());
  auto filter = filters.front();
  auto schedule = schedules.front();
  boost::shared_ptr<vfs::item> none;
  auto held = make_filter(true, true, 0, "", 0, 0);
  struct refusal_case {
    std::function<void()> call;
    std::string text;
  };
  const std::string b = "Function CSyncLoggerLogDBBindingSnapshot::";
  const std::string f = "Function CSyncLoggerLogDBFilterSnapshot::";
  const std::string s = "Function CSyncLoggerLogDBScheduleSnapshot::";
  // The texts are compared literally: those of the run and the schedule have "()" after the
  // operation's name, those of the filter do not. Both create_item_state overloads give the same
  // text.
  const refusal_case cases[] = {
      {[&] { run->get_enabled(); }, b + "get_enabled() not implemented"},
      {[&] { run->set_enabled(true, false); }, b + "set_enabled() not implemented"},
      {[&] { run->set_type(2); }, b + "set_type() not implemented"},
      {[&] { run->get_flags(); }, b + "get_flags() not implemented"},
      {[&] { run->get_next_occurence_time(); }, b + "get_next_occurence_time() not implemented"},
      {[&] { run->set_upload_cache_max_size(5); }, b + "set_upload_cache_max_size() not implemented"},
      {[&] { run->get_last_sync_log_id(); }, b + "get_last_sync_log_id() not implemented"},
      {[&] { run->start_sync(true); }, b + "start_sync() not implemented"},
      {[&] { run->remove_filter(held); }, b + "remove_filter() not implemented"},
      {[&] { run->get_filters(); }, b + "get_filters() not implemented"},
      {[&] { run->get_schedules(); }, b + "get_schedules() not implemented"},
      {[&] { run->create_item_state(win::path(L"a")); }, b + "create_item_state() not implemented"},
      {[&] { run->create_item_state(win::path(L"a"), 1, 2, 3, 4); }, b + "create_item_state() not implemented"},
      {[&] { filter->sift(win::path(L"a"), none, none); }, f + "sift not implemented"},
      {[&] { filter->set_enabled(true); }, f + "set_enabled not implemented"},
      {[&] { filter->set_regexp("x"); }, f + "set_regexp not implemented"},
      {[&] { filter->set_size(1); }, f + "set_size not implemented"},
      {[&] { schedule->get_next_occurence_time(0); }, s + "get_next_occurence_time() not implemented"},
      {[&] { schedule->check_additional_conditions(); }, s + "check_additional_conditions() not implemented"},
      {[&] { schedule->set_daily_start_time(1, 5); }, s + "set_daily_start_time() not implemented"},
      {[&] { schedule->set_daily_stop_delayed(true); }, s + "set_daily_stop_delayed() not implemented"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.call), c.text);
  // The lambdas capture by reference, so held is the sole owner unless the refused remove_filter
  // kept a copy.
  EXPECT_EQ(held.use_count(), 1) << "a refused operation lets its argument go";
  EXPECT_EQ(run->get_type(), sync::binding::media_backup) << "still usable";
  // set_regexp("x") was refused above, so the first filter still has the empty expression it was
  // logged with.
  EXPECT_EQ(filter->get_regexp(), "");
}

TEST_F(log_db_snapshots, filters_and_schedules_come_from_the_log_and_outlive_it) {
  const long long rid = logged_run();
  sync::filter_list filters;
  sync::schedule_list schedules;
  {
    auto log = browser();
    auto run = snapshot(log, rid);
    // With this entry already in the list, a call that appended would leave two schedules and fail
    // the size check below.
    schedules.push_back(boost::make_shared<fake_schedule>());  // replaced, not added to
    run->get_filters(filters);
    run->get_schedules(schedules);
    sync::filter_list again;
    run->get_filters(again);
    ASSERT_EQ(again.size(), filters.size());
    EXPECT_NE(again.front(), filters.front()) << "new objects on every call";
    EXPECT_EQ(again.front()->get_type(), filters.front()->get_type());
  }
  // The browser and the run are gone; the filters and the schedule were copied.
  ASSERT_EQ(filters.size(), 3u);
  std::vector<std::string> read;
  for (const auto& filter : filters) {
    // Enabled and allow are written as two adjacent digits, followed by type, expression,
    // timestamp and size. An empty expression leaves two spaces in a row, as in "10 1  0 0".
    read.push_back(std::to_string(filter->get_enabled()) + std::to_string(filter->get_allow()) + " " +
                   std::to_string(filter->get_type()) + " " + filter->get_regexp() + " " +
                   std::to_string(filter->get_timestamp()) + " " + std::to_string(filter->get_size()));
  }
  EXPECT_EQ(read, (std::vector<std::string>{"10 1  0 0", "01 6 ^a.* 0 0", "10 11  1700000000 1048576"}));
  ASSERT_EQ(schedules.size(), 1u) << "at most one schedule";
  // The run was logged with two schedules. Type 2, with the masks 65 and 62, shows that the first
  // one came back and not the second, whose type is 1.
  auto& schedule = *schedules.front();
  EXPECT_TRUE(schedule.get_enabled());
  EXPECT_EQ(schedule.get_type(), 2);
  EXPECT_EQ(schedule.get_daily_week_mask(), 65);
  EXPECT_EQ(schedule.get_daily_stop_week_mask(), 62);
  EXPECT_TRUE(schedule.get_on_idle_flag());
  EXPECT_EQ(schedule.get_on_idle_delay(), 900);
  EXPECT_FALSE(schedule.get_daily_stop_delayed());
  struct day_case {
    int day;
    std::int64_t start, stop;
  };
  // Days run from 0 to 6. Outside that range, as with 7 and -1, both times are 0 and nothing is
  // thrown.
  const day_case days[] = {{0, 100, 200}, {1, 101, 201}, {3, 103, 203}, {6, 106, 206}, {7, 0, 0}, {-1, 0, 0}};
  for (const auto& d : days) {
    SCOPED_TRACE(d.day);
    EXPECT_EQ(schedule.get_daily_start_time(d.day), d.start);
    EXPECT_EQ(schedule.get_daily_stop_time(d.day), d.stop);
  }
}

TEST_F(log_db_snapshots, a_run_without_filters_or_schedules_answers_empty_lists) {
  // The browser has to come first, because opening it makes the log into which the next line
  // inserts.
  auto log = browser();
  run(log_id, "INSERT INTO binding_sessions(rid, result) VALUES(8, 1)");
  auto snap = snapshot(log, 8);
  // Both lists start with an entry, so they end up empty only if the calls clear them even when
  // the log has nothing to add.
  sync::filter_list filters = {make_filter(true, true, 0, "", 0, 0)};
  sync::schedule_list schedules = {boost::make_shared<fake_schedule>()};
  snap->get_filters(filters);
  snap->get_schedules(schedules);
  EXPECT_TRUE(filters.empty());
  EXPECT_TRUE(schedules.empty());
}

}  // namespace
