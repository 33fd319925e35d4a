// The task log browser over real log files: runs listed by outcome in start order, deleted with
// everything logged for them, the retention settings, pruning by age and by number, and a browser
// without a database.
#include <gtest/gtest.h>

#include <boost/weak_ptr.hpp>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "syncmanager/logger/binding_log.h"
#include "syncmanager/logger/task_log_database.h"
#include "syncmanager/logger/tests/log_test_support.h"

namespace {

using namespace log_test;
using ATL::CComObject;
using ATL::CComPtr;

// What GetSetting answers for a parameter that has no row, and what ApplyRetention passes on when
// the mode row is missing. A browser without a database answers E_FAIL instead, so the two cases
// can be told apart.
constexpr HRESULT not_found = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
// In seconds, the unit of start_time and of the maximum age setting: the default age of 432000 is
// 5 * day.
constexpr long long day = 86400;

long long now() { return static_cast<long long>(std::time(nullptr)); }

// Drives the browser through its COM interface while run and query work on the log by its id, so
// the checks see what is really stored and not what the browser reports. Call browse (or
// OpenTaskLogDatabase) before add_session: the opening creates the tables that the insert needs.
class binding_log : public settings_drive {
 protected:
  // A browser over the log as the task object makes it; a null database when the opening failed.
  CComPtr<ISyncManagerBindingLog> browse(const std::string& log_id = "b") {
    // CreateInstance hands out the object with a reference count of 0. The held pointer takes the
    // first reference; without it the release after a QueryInterface would destroy the object
    // while it is still being set up.
    CComObject<CSyncManagerBindingLogImpl>* made = nullptr;
    EXPECT_EQ(CComObject<CSyncManagerBindingLogImpl>::CreateInstance(&made), S_OK);
    CComPtr<CComObject<CSyncManagerBindingLogImpl>> held(made);
    made->SetLogId(log_id);
    // The opening creates a missing log with its default settings and version row. When it fails
    // it gives an empty pointer, which is passed on unchecked so that the same helper also makes
    // the browser without a database.
    made->SetDatabase(sync::OpenTaskLogDatabase(log_id));
    CComPtr<ISyncManagerBindingLog> browser;
    EXPECT_EQ(held->QueryInterface(&browser), S_OK);
    return browser;
  }

  // A run row with the given rid, start time and result ("NULL" allowed for both).
  void add_session(long long rid, const std::string& start, const std::string& result, const std::string& id = "b") {
    // The values are spliced in as SQL text and not bound, which is what lets a caller pass NULL
    // or a negative number as a plain string.
    run(id, "INSERT INTO binding_sessions(rid, start_time, result) VALUES(" + std::to_string(rid) + ", " + start +
                ", " + result + ")");
  }

  // The rids of a listing, in its order.
  static std::vector<long long> ids(IComPtrArray* sessions) {
    std::vector<long long> found;
    UINT count = 0;
    EXPECT_EQ(sessions->GetCount(&count), S_OK);
    for (UINT i = 0; i < count; ++i) {
      // Declared inside the loop so that each round starts with an empty pointer: taking the
      // address of a CComPtr that still holds an object would overwrite it without releasing it.
      CComPtr<ISyncManagerBindingLogSession> session;
      EXPECT_EQ(sessions->GetAt(i, win::iid_of<ISyncManagerBindingLogSession>(), reinterpret_cast<void**>(&session)),
                S_OK);
      // No session here has the rid -1, so a GetId that leaves its output alone shows up in the
      // compared list.
      LONGLONG id = -1;
      EXPECT_EQ(session->GetId(&id), S_OK);
      found.push_back(id);
    }
    return found;
  }
  static std::vector<long long> listed(ISyncManagerBindingLog* browser, int filter) {
    CComPtr<IComPtrArray> sessions;
    EXPECT_EQ(browser->GetSessions(filter, &sessions), S_OK);
    // A failed listing has already been reported by the check above; the empty list only keeps ids
    // from calling through a null array.
    return sessions ? ids(sessions) : std::vector<long long>{};
  }
  // The rids left in binding_sessions, ascending.
  std::vector<long long> remaining(const std::string& id = "b") const {
    std::vector<long long> found;
    for (const auto& row : query(id, "SELECT rid FROM binding_sessions ORDER BY rid")) found.push_back(std::stoll(row[0]));
    return found;
  }
};

// The filter picks by the stored result. Filter 1 takes exactly 1, filter 2 takes 4, 6 and 7,
// filter 3 takes 5 and filter 5 takes 7, so run 11 is in two listings. Filter 4 takes 3 and the
// results whose low 16 bits are 2: 65538 is 0x10002, 262146 is 0x40002. For 1 the high bits do
// count: 65537 (0x10001) is not in filter 1.
TEST_F(binding_log, sessions_are_listed_by_outcome_in_start_order) {
  auto browser = browse();
  // rid, start time, stored result
  const char* sessions[][3] = {
      {"1", "900", "1"},      {"2", "800", "65538"}, {"3", "700", "131074"}, {"4", "600", "196610"},
      {"5", "500", "262146"}, {"6", "400", "2"},     {"7", "300", "3"},      {"8", "200", "4"},
      {"9", "100", "5"},      {"10", "50", "6"},     {"11", "40", "7"},      {"12", "NULL", "NULL"},
      {"13", "-5", "0"},      {"14", "950", "8"},    {"15", "960", "65537"},
  };
  for (const auto& s : sessions) add_session(std::stoll(s[0]), s[1], s[2]);
  // Run 13 with start -5 comes before run 12 with a NULL start, so NULL is ordered as 0. A plain
  // ORDER BY in SQLite would put the NULL first. Runs 12 to 15, with the results NULL, 0, 8 and
  // 65537, appear in no listing but the unfiltered one.
  const std::vector<long long> all = {13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 14, 15};
  struct filter_case {
    int filter;
    std::vector<long long> expected;
  };
  // Filter numbers outside 1 to 5 act like 0 and list everything; they are neither refused nor
  // answered with an empty list.
  const filter_case cases[] = {
      {0, all},
      {1, {1}},
      {2, {11, 10, 8}},
      {3, {9}},
      {4, {7, 6, 5, 4, 3, 2}},
      {5, {11}},
      {6, all},
      {-1, all},
      {1000, all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(listed(browser, c.filter), c.expected);
  }
}

// An empty log is a success with an empty array, not an error. A null output pointer is refused
// with E_POINTER.
TEST_F(binding_log, an_empty_log_lists_nothing_and_sessions_carry_their_row) {
  auto browser = browse();
  EXPECT_EQ(listed(browser, 0), std::vector<long long>{});
  EXPECT_EQ(browser->GetSessions(0, nullptr), E_POINTER);

  add_session(4, "NULL", "1");
  add_session(9, "1700000000", "1");
  CComPtr<IComPtrArray> sessions;
  ASSERT_EQ(browser->GetSessions(0, &sessions), S_OK);
  ASSERT_EQ(ids(sessions), (std::vector<long long>{4, 9}));
  // Run 4 has a NULL start, which the session gives as 0 with S_OK; this also puts it ahead of run
  // 9 in the listing.
  const long long starts[] = {0, 1700000000};
  for (UINT i = 0; i < 2; ++i) {
    CComPtr<ISyncManagerBindingLogSession> session;
    ASSERT_EQ(sessions->GetAt(i, win::iid_of<ISyncManagerBindingLogSession>(), reinterpret_cast<void**>(&session)), S_OK);
    LONGLONG start = -1;
    EXPECT_EQ(session->GetStartTime(&start), S_OK);
    EXPECT_EQ(start, starts[i]);
    EXPECT_EQ(session->GetStartTime(nullptr), E_POINTER);
    EXPECT_EQ(session->GetId(nullptr), E_POINTER);
    CComPtr<ISyncManagerBindingLog> not_a_browser;
    EXPECT_EQ(session->QueryInterface(&not_a_browser), E_NOINTERFACE);
  }
  // A copy: changing the stored row afterwards does not change the session.
  run("b", "UPDATE binding_sessions SET start_time = 5 WHERE rid = 9");
  CComPtr<ISyncManagerBindingLogSession> last;
  ASSERT_EQ(sessions->GetAt(1, win::iid_of<ISyncManagerBindingLogSession>(), reinterpret_cast<void**>(&last)), S_OK);
  LONGLONG start = 0;
  last->GetStartTime(&start);
  EXPECT_EQ(start, 1700000000);
}

TEST_F(binding_log, the_browser_answers_its_own_interface_only) {
  auto browser = browse();
  CComPtr<IUnknown> unknown;
  EXPECT_EQ(browser->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  CComPtr<IComPtrArray> array;
  // A refused QueryInterface has to leave a null output, because the CComPtr would release
  // whatever else was written there.
  EXPECT_EQ(browser->QueryInterface(&array), E_NOINTERFACE);
  EXPECT_EQ(array.p, nullptr);
}

// Sessions share ownership of the database with the browser that listed them, so a caller may drop
// the browser first. The file stays open until the last session goes, which matters to anyone who
// wants to move or delete it.
TEST_F(binding_log, sessions_keep_the_database_open_after_the_browser_is_gone) {
  // Only creates the file and its tables for the insert below. The returned pointer is a
  // temporary, so this connection is closed again before the browser opens its own.
  ASSERT_TRUE(sync::OpenTaskLogDatabase("b"));
  add_session(1, "10", "1");
  CComPtr<IComPtrArray> sessions;
  boost::weak_ptr<sync::SyncLoggerLogDb_db> database;
  {
    CComObject<CSyncManagerBindingLogImpl>* made = nullptr;
    ASSERT_EQ(CComObject<CSyncManagerBindingLogImpl>::CreateInstance(&made), S_OK);
    CComPtr<CComObject<CSyncManagerBindingLogImpl>> browser(made);
    made->SetDatabase(sync::OpenTaskLogDatabase("b"));
    // A weak pointer watches the database without keeping it open; a shared one here would make
    // the final expired check fail.
    database = made->GetDatabase();
    ASSERT_EQ(browser->GetSessions(0, &sessions), S_OK);
  }
  EXPECT_FALSE(database.expired());
  EXPECT_EQ(ids(sessions), std::vector<long long>{1});
  // Releasing the array drops the last references to its sessions, and with them the last owner of
  // the database.
  sessions.Release();
  EXPECT_TRUE(database.expired());
}

// Two runs get the same kinds of rows, so a delete with a missing or wrong condition would show in
// the rows of run 2. Settings and version belong to the log and not to a run, and have to come
// through unchanged.
TEST_F(binding_log, deleting_a_session_clears_its_rows_in_the_four_tables_only) {
  auto browser = browse();
  for (long long rid : {1, 2}) {
    const std::string id = std::to_string(rid);
    // The rid also serves as the start time, so run 1 is listed first and the session taken at
    // index 0 is the one with rid 1.
    add_session(rid, id, "1");
    run("b", "INSERT INTO filters(binding_session_id, regexp) VALUES(" + id + ", 'f" + id + "'), (" + id + ", 'g" + id + "')");
    run("b", "INSERT INTO schedules(binding_session_id, type) VALUES(" + id + ", " + id + ")");
    run("b", "INSERT INTO records(binding_session_id, description) VALUES(" + id + ", 'r" + id + "'), (" + id + ", 's" + id + "')");
  }
  const auto settings_before = query("b", "SELECT * FROM settings");
  const auto version_before = query("b", "SELECT * FROM version");

  CComPtr<IComPtrArray> sessions;
  ASSERT_EQ(browser->GetSessions(0, &sessions), S_OK);
  CComPtr<ISyncManagerBindingLogSession> first;
  ASSERT_EQ(sessions->GetAt(0, win::iid_of<ISyncManagerBindingLogSession>(), reinterpret_cast<void**>(&first)), S_OK);

  // The downcast holds because browse made the object of exactly this class. The raw pointer owns
  // nothing: it is good only while the browser is alive.
  auto* database = static_cast<CComObject<CSyncManagerBindingLogImpl>*>(browser.p)->GetDatabase().get();
  vdb_test::statement_trace trace(database->connection()->native_handle());
  EXPECT_EQ(browser->DeleteSession(first), S_OK);
  // The order is part of the check: the three dependent tables are cleared first and the run's own
  // row goes last. Each statement binds the rid once as ?1.
  EXPECT_EQ(trace.starting_with("DELETE"),
            (std::vector<std::string>{"DELETE FROM schedules WHERE binding_session_id = ?1",
                                      "DELETE FROM filters WHERE binding_session_id = ?1",
                                      "DELETE FROM records WHERE binding_session_id = ?1",
                                      "DELETE FROM binding_sessions WHERE rid = ?1"}));

  EXPECT_EQ(query("b", "SELECT rid FROM binding_sessions"), (table_rows{{"2"}}));
  EXPECT_EQ(query("b", "SELECT binding_session_id, regexp FROM filters ORDER BY rid"), (table_rows{{"2", "f2"}, {"2", "g2"}}));
  EXPECT_EQ(query("b", "SELECT binding_session_id, type FROM schedules"), (table_rows{{"2", "2"}}));
  EXPECT_EQ(query("b", "SELECT binding_session_id, description FROM records ORDER BY rid"),
            (table_rows{{"2", "r2"}, {"2", "s2"}}));
  EXPECT_EQ(query("b", "SELECT * FROM settings"), settings_before);
  EXPECT_EQ(query("b", "SELECT * FROM version"), version_before);

  // The same, already deleted session once more: S_OK and nothing else goes.
  EXPECT_EQ(browser->DeleteSession(first), S_OK);
  EXPECT_EQ(remaining(), std::vector<long long>{2});
  EXPECT_EQ(query("b", "SELECT COUNT(*) FROM records"), (table_rows{{"2"}}));
  // The listing taken before the deletion is unchanged.
  EXPECT_EQ(ids(sessions), (std::vector<long long>{1, 2}));
}

// A session object whose id cannot be read.
class CSessionWithoutId : public CSyncManagerBindingLogSessionImpl {
 public:
  // Replaces only the id query; the rest of the session behaves as usual. DeleteSession therefore
  // has to ask the object for its id and respect the failure.
  STDMETHOD(GetId)(LONGLONG*) override { return E_UNEXPECTED; }
};

TEST_F(binding_log, a_session_without_an_id_deletes_nothing) {
  auto browser = browse();
  add_session(1, "1", "1");
  CComObject<CSessionWithoutId>* made = nullptr;
  ASSERT_EQ(CComObject<CSessionWithoutId>::CreateInstance(&made), S_OK);
  CComPtr<ISyncManagerBindingLogSession> session(made);
  // The session's own error code is passed on unchanged, and a null session is E_INVALIDARG. In
  // both cases nothing may be deleted, since there is no rid to delete by.
  EXPECT_EQ(browser->DeleteSession(session), E_UNEXPECTED);
  EXPECT_EQ(browser->DeleteSession(nullptr), E_INVALIDARG);
  EXPECT_EQ(remaining(), std::vector<long long>{1});
}

// SetSetting keeps one row per parameter: setting 2 to 30 and then to 45 leaves the single row (2,
// 45). A parameter the log does not know, such as 7, is not refused but gains a row of its own.
TEST_F(binding_log, settings_are_read_and_replaced_by_parameter) {
  auto browser = browse();
  struct read_case {
    int parameter;
    HRESULT expected;
    LONGLONG value;
  };
  // A fresh log holds the three defaults; other parameters are not found and leave the output.
  const read_case fresh[] = {{0, S_OK, 1}, {1, S_OK, 432000}, {2, S_OK, 10}, {7, not_found, 1234}, {-1, not_found, 1234}};
  for (const auto& c : fresh) {
    SCOPED_TRACE(c.parameter);
    LONGLONG value = 1234;
    EXPECT_EQ(browser->GetSetting(c.parameter, &value), c.expected);
    EXPECT_EQ(value, c.value);
  }
  EXPECT_EQ(browser->GetSetting(0, nullptr), E_POINTER);

  EXPECT_EQ(browser->SetSetting(2, 30), S_OK);
  EXPECT_EQ(browser->SetSetting(2, 45), S_OK);
  EXPECT_EQ(browser->SetSetting(7, -3), S_OK);
  EXPECT_EQ(query("b", "SELECT parameter, value_ll FROM settings ORDER BY parameter"),
            (table_rows{{"0", "1"}, {"1", "432000"}, {"2", "45"}, {"7", "-3"}}));
  LONGLONG value = 0;
  EXPECT_EQ(browser->GetSetting(2, &value), S_OK);
  EXPECT_EQ(value, 45);

  // A NULL value reads as 0; a row without a parameter is passed over.
  run("b", "INSERT INTO settings(parameter, value_ll) VALUES(NULL, 99), (8, NULL)");
  value = 5;
  EXPECT_EQ(browser->GetSetting(8, &value), S_OK);
  EXPECT_EQ(value, 0);

  // With the rows gone even parameter 0 is not found: the defaults exist only as rows written into
  // a new log, and the reader does not fall back on them.
  run("b", "DELETE FROM settings");
  value = 1234;
  EXPECT_EQ(browser->GetSetting(0, &value), not_found);
  EXPECT_EQ(value, 1234);
}

// A single REPLACE either happens whole or not at all. Deleting and inserting in two separate
// statements could lose the old value if the second one failed.
TEST_F(binding_log, a_setting_is_replaced_in_one_statement_and_kept_when_that_fails) {
  auto browser = browse();
  auto* database = static_cast<CComObject<CSyncManagerBindingLogImpl>*>(browser.p)->GetDatabase().get();
  {
    vdb_test::statement_trace trace(database->connection()->native_handle());
    EXPECT_EQ(browser->SetSetting(1, 86400), S_OK);
    const auto statements = trace.statements();
    ASSERT_EQ(statements.size(), 1u);
    EXPECT_EQ(statements[0], "REPLACE INTO settings(rid, parameter, value_ll) VALUES(?1, ?2, ?3)");
  }
  // Another connection holds the write lock: the change fails at once and the old value stays.
  database->connection()->set_busy_timeout(0);
  {
    raw_db other(log_file("b"));
    exec(other, "BEGIN IMMEDIATE");
    EXPECT_EQ(browser->SetSetting(1, 172800), E_FAIL);
    // Ends the other connection's transaction and frees the lock. The value read afterwards is the
    // 86400 stored earlier, not the 172800 that was refused.
    exec(other, "ROLLBACK");
  }
  LONGLONG value = 0;
  EXPECT_EQ(browser->GetSetting(1, &value), S_OK);
  EXPECT_EQ(value, 86400);
}

// One pruning case: the settings and runs to start from, the answer ApplyRetention should give and
// the rids that should be left, ascending.
struct retention_case {
  const char* name;
  // The settings rows that replace the fresh log's defaults (parameter, value); none: the defaults.
  std::vector<std::pair<int, long long>> settings;
  // Start times of the sessions relative to now, rid 1 first.
  std::vector<long long> starts;
  HRESULT expected;
  std::vector<long long> kept;
};

class retention : public binding_log {
 protected:
  // Each case on a log of its own: the runs with one record each, then one pruning pass.
  void check(const std::vector<retention_case>& cases) {
    int log_number = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string id = "r" + std::to_string(++log_number);
      auto browser = browse(id);
      // Listing any setting removes the three defaults first, so a parameter that a case leaves
      // out is really missing from the log. The cases without a maximum or without a mode depend
      // on this.
      if (!c.settings.empty()) {
        run(id, "DELETE FROM settings");
        for (const auto& [parameter, value] : c.settings) ASSERT_EQ(browser->SetSetting(parameter, value), S_OK);
      }
      // Taken once per case so that its runs keep their exact distances. The clock moves on a
      // little before the pruning, so cases by age stay an hour or more away from the limit.
      const long long base = now();
      // One transaction for the whole batch, so SQLite commits once and not after each insert.
      std::string rows = "BEGIN;";
      for (std::size_t i = 0; i < c.starts.size(); ++i) {
        const std::string rid = std::to_string(i + 1);
        rows += "INSERT INTO binding_sessions(rid, start_time, result) VALUES(" + rid + ", " +
                std::to_string(base + c.starts[i]) + ", 1);";
        rows += "INSERT INTO records(binding_session_id) VALUES(" + rid + ");";
      }
      run(id, rows + "COMMIT;");
      EXPECT_EQ(browser->ApplyRetention(), c.expected);
      EXPECT_EQ(remaining(id), c.kept);
      // Each run was given exactly one record, so the number of records left must equal the number
      // of runs kept.
      EXPECT_EQ(query(id, "SELECT COUNT(*) FROM records"), (table_rows{{std::to_string(c.kept.size())}}))
          << "the records of pruned runs go with them";
    }
  }
};

// With the default age of 432000 seconds a run that started five days and an hour ago goes and one
// of four days stays. The run with the latest start is spared even when it is too old itself, so
// pruning by age never empties a log that had runs. Without a maximum age nothing is deleted and
// the answer is still S_OK.
TEST_F(retention, by_age_deletes_old_runs_but_never_the_newest) {
  check({
      {"defaults: older than five days go", {}, {-6 * day, -5 * day - 3600, -4 * day, -3600}, S_OK, {3, 4}},
      {"five old runs keep the newest", {{0, 1}, {1, day}}, {-10 * day, -9 * day, -8 * day, -7 * day, -6 * day},
       S_OK, {5}},
      {"the only run stays however old", {{0, 1}, {1, day}}, {-100 * day}, S_OK, {1}},
      {"an old newest run still stays", {{0, 1}, {1, day}}, {-3 * day, -2 * day}, S_OK, {2}},
      {"rows go by start, not by rid", {{0, 1}, {1, day}}, {-1 * 3600, -9 * day, -8 * day}, S_OK, {1}},
      {"an empty log", {{0, 1}, {1, day}}, {}, S_OK, {}},
      {"without a maximum age", {{0, 1}}, {-100 * day, -50 * day}, S_OK, {1, 2}},
  });
}

// Twelve runs with a maximum of 10 lose the two with the earliest starts, rids 1 and 2. Unlike
// pruning by age this mode does not spare the newest run: 0 or a negative maximum empties the log.
// A missing maximum prunes nothing with S_OK, while a missing mode is reported as not found.
TEST_F(retention, by_number_keeps_the_newest_and_other_modes_keep_all) {
  check({
      {"ten of twelve", {{0, 2}, {2, 10}}, {-12, -11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1}, S_OK,
       {3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"exactly ten", {{0, 2}, {2, 10}}, {-10, -9, -8, -7, -6, -5, -4, -3, -2, -1}, S_OK,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"the oldest by start, not by rid", {{0, 2}, {2, 1}}, {-1, -3, -2}, S_OK, {1}},
      {"a maximum of 0 deletes all", {{0, 2}, {2, 0}}, {-3, -2, -1}, S_OK, {}},
      {"a negative maximum deletes all", {{0, 2}, {2, -4}}, {-3, -2, -1}, S_OK, {}},
      {"without a maximum", {{0, 2}}, {-100 * day, -50 * day}, S_OK, {1, 2}},
      {"mode 0 keeps everything", {{0, 0}, {1, 1}, {2, 0}}, {-100 * day, -50 * day}, S_OK, {1, 2}},
      {"mode 3 keeps everything", {{0, 3}, {1, 1}, {2, 0}}, {-100 * day, -50 * day}, S_OK, {1, 2}},
      {"without a mode", {{1, 1}, {2, 0}}, {-100 * day, -50 * day}, not_found, {1, 2}},
  });
}

TEST_F(binding_log, without_a_database_every_operation_fails_cleanly) {
  // A log file that is no database: the opening gives nothing, and the browser holds nothing.
  make_folder("settings");
  write("settings/task_log_bad.db3", vdb_test::random_bytes(4096));
  auto browser = browse("bad");
  EXPECT_FALSE(static_cast<CComObject<CSyncManagerBindingLogImpl>*>(browser.p)->GetDatabase());

  // Starts as a non-null value to prove that a failing GetSessions clears its output. It is a raw
  // pointer because a CComPtr would try to release the made-up address if that went wrong.
  IComPtrArray* sessions = reinterpret_cast<IComPtrArray*>(0x1);
  EXPECT_EQ(browser->GetSessions(0, &sessions), E_FAIL);
  EXPECT_EQ(sessions, nullptr);
  EXPECT_EQ(browser->SetSetting(0, 2), E_FAIL);
  LONGLONG value = 77;
  EXPECT_EQ(browser->GetSetting(0, &value), E_FAIL);
  // GetSetting, in contrast, leaves its output alone on failure, so a caller may preset a fallback
  // value.
  EXPECT_EQ(value, 77);
  EXPECT_EQ(browser->ApplyRetention(), E_FAIL);

  // A session of a sound log handed to the empty browser.
  auto good = browse("good");
  add_session(1, "1", "1", "good");
  CComPtr<IComPtrArray> listing;
  ASSERT_EQ(good->GetSessions(0, &listing), S_OK);
  CComPtr<ISyncManagerBindingLogSession> session;
  ASSERT_EQ(listing->GetAt(0, win::iid_of<ISyncManagerBindingLogSession>(), reinterpret_cast<void**>(&session)), S_OK);
  // The session comes from another log and is valid; the browser fails for want of its own
  // database and must not reach the session's one through it.
  EXPECT_EQ(browser->DeleteSession(session), E_FAIL);
  EXPECT_EQ(remaining("good"), std::vector<long long>{1});
}

// The listing is a snapshot, so deleting while walking by index neither shifts the entries nor
// shortens the count.
TEST_F(binding_log, a_listing_can_be_walked_while_its_sessions_are_deleted) {
  auto browser = browse();
  for (long long rid = 1; rid <= 4; ++rid) add_session(rid, std::to_string(rid * 10), "4");
  CComPtr<IComPtrArray> sessions;
  // The runs were stored with result 4, which filter 2 lists, so the four of them are expected
  // here.
  ASSERT_EQ(browser->GetSessions(2, &sessions), S_OK);
  UINT count = 0;
  sessions->GetCount(&count);
  ASSERT_EQ(count, 4u);
  for (UINT i = 0; i < count; ++i) {
    CComPtr<ISyncManagerBindingLogSession> session;
    ASSERT_EQ(sessions->GetAt(i, win::iid_of<ISyncManagerBindingLogSession>(), reinterpret_cast<void**>(&session)), S_OK);
    EXPECT_EQ(browser->DeleteSession(session), S_OK);
  }
  EXPECT_EQ(remaining(), std::vector<long long>{});
  EXPECT_EQ(listed(browser, 0), std::vector<long long>{});
}

}  // namespace
