// Helpers of the logged-run tests: a log file seeded with three runs (one with a record of every
// state and action, one without counters on a local destination, one of 250 uploads), the
// browser's session objects over it, task objects over the logged runs with scripted texts, and
// the zone pinned to New York's.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "syncmanager/logger/binding_log.h"
#include "syncmanager/logger/tests/log_test_support.h"
#include "syncmanager/logger/tests/run_logger_support.h"
#include "utils/filesystem/filesystem.h"

namespace log_session_test {

using namespace log_test;
using qm_test::read_file;
using qm_test::write_file;

// Builds a log file with known contents and gives tests the browser's view of it. SetUp installs a
// task object factory, writes the runs over a raw connection and then opens the same file through
// the browser object. Tests fetch a session from the browser and read pages or single rows with
// the helpers, which release the COM memory they receive. The task objects read their answers from
// the fixture's public fields, so a test changes those before the call it wants to affect.
// TearDown drops the browser and restores the factory before the base class checks for leaks.
inline constexpr const char* log_id = "log-7";
// 07/14/26 10:00:00 in New York's summer time; record n is stamped n seconds later.
inline constexpr long long run_start = 1784037600;

// Declared ahead because the task object points to the fixture; the method bodies that use its
// fields follow after the class.
class logged_runs;

// The hosts' task object over a logged run: texts from the fixture's script, the side of the
// destination from the run's own row.
class snapshot_object : public run_logger_test::fake_binding_object {
 public:
  // Not owned. The factory sets it before handing the object out, and the methods use it without a
  // check, so the fixture must outlive every task object.
  logged_runs* owner = nullptr;
  // The binding built from the run, whose destination decides the direction.
  boost::shared_ptr<sync::binding> logged;

  STDMETHOD(GetDetails)(tagSyncManagerBindingDetails kind, LPWSTR* out) override;
  STDMETHOD(GetDirection)(tagSyncManagerBindingDirection* direction) override;
};

// The script fields are public because the task object reads them from outside the class; the
// helpers are for derived tests only.
class logged_runs : public settings_drive {
 public:
  // Texts by detail kind; a kind that is not listed answers an empty string with success.
  std::map<int, std::wstring> details = {{0, L"Photos"},       {1, L"C:\\Photos"},  {2, L"\\Backup"},
                                         {4, L"Backup"},       {5, L"Manually"},    {6, L"None"},
                                         {8, L"Succeeded"},    {11, L""}};
  // Kinds that answer E_FAIL, checked before the texts, so a kind may be in both.
  std::set<int> failing_details;
  // Makes the factory fail before it creates anything, which leaves objects_made and last_task as
  // they were.
  bool refuse_objects = false;
  bool direction_fails = false;
  // Counts only objects that were created, so tests can tell which calls needed one.
  int objects_made = 0;
  boost::shared_ptr<sync::binding> last_task;

 protected:
  void SetUp() override {
    settings_drive::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so it has to be checked before
    // going on without the drive.
    if (HasFatalFailure()) return;
    // The factory is global and captures this fixture, so TearDown must put the previous one back
    // before the fixture is destroyed.
    previous_factory_ = sync::SetBindingObjectFactory(
        [this](const boost::shared_ptr<sync::binding>& task, ISyncManagerBinding** out) -> HRESULT {
          if (refuse_objects) return E_OUTOFMEMORY;
          ATL::CComObject<snapshot_object>* object = nullptr;
          HRESULT hr = ATL::CComObject<snapshot_object>::CreateInstance(&object);
          if (FAILED(hr)) return hr;
          object->owner = this;
          object->logged = task;
          last_task = task;
          ++objects_made;
          // The new object has no references yet; this call gives the caller the first one.
          return object->QueryInterface(out);
        });
    seed();
    ATL::CComObject<CSyncManagerBindingLogImpl>* made = nullptr;
    ASSERT_EQ(ATL::CComObject<CSyncManagerBindingLogImpl>::CreateInstance(&made), S_OK);
    // Takes the first reference; the raw pointer is used below only while this member keeps the
    // object alive.
    browser_ = made;
    made->SetLogId(log_id);
    made->SetDatabase(sync::OpenTaskLogDatabase(log_id));
    ASSERT_TRUE(made->GetDatabase());
  }
  // Members are destroyed only after TearDown, but the base class already expects a module lock
  // count of 0 here. The browser and the last binding are therefore released by hand first.
  void TearDown() override {
    browser_.Release();
    last_task.reset();
    sync::SetBindingObjectFactory(previous_factory_);
    settings_drive::TearDown();
  }

  // The three runs: 1 with a record of every state and action, 2 without counters or end on a
  // local destination, 3 with 250 uploads. Each record's timestamp is the run's start + its rid.
  void seed() {
    // Opening through the typed layer creates the tables that the raw inserts below rely on.
    ASSERT_TRUE(sync::OpenTaskLogDatabase(log_id));
    const std::string start = std::to_string(run_start);
    // No column names are given, so the 20 values must follow the table's column order; the last
    // eight are the counters from uploaded_items to removed_remote.
    run_sql(log_id,
            "INSERT INTO binding_sessions VALUES (1, '1.7.31.2', '{T}', 3, 1, 'C:\\Photos', '/Backup', '', " + start +
                ", " + std::to_string(run_start + 65) + ", 1, 1, 2, 1500, 1, 300, 1, 0, 4, 2)");
    // Columns not named here stay NULL, which is how the end time and counters of this run come to
    // be missing.
    run_sql(log_id, "INSERT INTO binding_sessions (rid, app_version, orig_binding_id, sync_type, source, destination, "
                    "start_time) VALUES (2, '1.7.31.2', '{U}', 2, 'C:\\Docs', 'D:\\Backup', " +
                        std::to_string(run_start + 7200) + ")");
    // Starts 10000 seconds after the first run, so it comes last when sessions are sorted by
    // start, at index 2.
    run_sql(log_id, "INSERT INTO binding_sessions (rid, app_version, orig_binding_id, sync_type, source, destination, "
                    "start_time, end_time) VALUES (3, '1.7.31.2', '{T}', 3, 'C:\\Photos', '/Backup', " +
                        std::to_string(run_start + 10000) + ", " + std::to_string(run_start + 10000) + ")");
    struct record {
      int action, state;
      const char* path;
      const char* description;
      long long size, time_spent;
    };
    // The position in this list is the rid, from 1 to 18. Tests name these numbers, so a new entry
    // in the middle would shift their expectations.
    const std::vector<record> first = {
        {2, 8, "up.jpg", "", 900, 1500},
        {3, 8, "down.jpg", "", 300, 0},
        {2, 7, "bad.jpg", "Disk is full", 10, 200},
        {1, 8, "same.txt", "", 0, 0},
        {1, 7, "cmp.txt", "Locked", 0, 0},
        {2, 4, "warned.jpg", "", 20, 0},
        {0, 100, "multi", "line one\r\nline two", 0, 0},
        {0, 101, "slow", "careful", 0, 0},
        {0, 102, "info", "note", 0, 0},
        {0, 200, "f.tmp", "File name: *.tmp", 0, 0},
        {0, 201, "blocked.doc", "", 0, 0},
        {0, 202, "secret", "", 0, 0},
        {6, 6, "canceled", "", 0, 0},
        {0, 300, "", "", 0, 0},
        {5, 8, "doc1.txt", "", 0, 0},
        {4, 8, "alpha_b1c", "", 0, 0},
        {9, 8, "zzz", "aXbYc", 0, 0},
        {1, 6, "cancel-compare", "", 0, 0},
    };
    long long rid = 0;
    std::string inserts = "BEGIN;";
    auto insert = [&](int session, const record& r) {
      ++rid;
      // Paths and descriptions are pasted between quotes as they are, so a seeded text must not
      // contain a single quote.
      inserts += "INSERT INTO records VALUES (" + std::to_string(rid) + ", " + std::to_string(session) + ", " +
                          std::to_string(run_start + rid) + ", " + std::to_string(r.action) + ", " +
                          std::to_string(r.state) + ", '" + r.path + "', " + std::to_string(r.size) + ", " +
                          std::to_string(r.time_spent) + ", '" + r.description + "');";
    };
    for (const auto& r : first) insert(1, r);
    // The counter runs on across runs, so these two become rids 19 and 20 and the bulk records can
    // start at 21.
    insert(2, {2, 8, "up2.jpg", "", 5, 0});
    insert(2, {0, 101, "other", "", 0, 0});
    run_sql(log_id, inserts + "COMMIT;");
    // Counts from 21 to 270 in SQL for 250 rows named bulk21 to bulk270. Their timestamps start
    // from run_start too, not from the later start of run 3.
    run_sql(log_id, "WITH RECURSIVE n(i) AS (SELECT 21 UNION ALL SELECT i + 1 FROM n WHERE i < 270) "
                    "INSERT INTO records SELECT i, 3, " + std::to_string(run_start) +
                        " + i, 2, 8, 'bulk' || i, 100, 10, '' FROM n");
  }

  // Tests usually name their session run, which hides the inherited function of that name; this
  // one stays reachable.
  void run_sql(const std::string& id, const std::string& sql) const { run(id, sql); }

  // The browser's session at `index`, oldest start first.
  ATL::CComPtr<ISyncManagerBindingLogSession> session(UINT index) {
    ATL::CComPtr<IComPtrArray> sessions;
    EXPECT_EQ(browser_->GetSessions(0, &sessions), S_OK);
    ATL::CComPtr<ISyncManagerBindingLogSession> found;
    if (sessions) {
      // A failed lookup is recorded without stopping the test, and the caller then gets a null
      // pointer.
      EXPECT_EQ(sessions->GetAt(index, win::iid_of<ISyncManagerBindingLogSession>(), reinterpret_cast<void**>(&found)),
                S_OK);
    }
    return found;
  }

  // Lets a test drop the browser early; the release in TearDown then finds an empty pointer and
  // does nothing.
  void release_browser() { browser_.Release(); }
  // The browser's own connection, for tracing its statements.
  sqlite3* browser_connection() const { return browser_->GetDatabase()->connection()->native_handle(); }

  // The rids of a page, read from the records' timestamps.
  std::vector<long long> page_rids(ATL::CComPtr<ISyncManagerBindingLogSession>& run, ULONGLONG offset, UINT count,
                                   int filter, const wchar_t* pattern) {
    std::vector<long long> rids;
    ATL::CComPtr<IComPtrArray> rows;
    ULONGLONG total = 0;
    EXPECT_EQ(run->GetRecords(offset, count, filter, pattern, &total, &rows), S_OK);
    // The check above does not end the function, so a failed call has to stop here before the
    // array is used.
    if (!rows) return rids;
    UINT size = 0;
    EXPECT_EQ(rows->GetCount(&size), S_OK);
    // In page mode the total is the number of rows on the page, so every page read here checks
    // that as well.
    EXPECT_EQ(total, size);
    for (UINT i = 0; i < size; ++i) {
      ATL::CComPtr<ISyncManagerBindingLogRow> row;
      EXPECT_EQ(rows->GetAt(i, win::iid_of<ISyncManagerBindingLogRow>(), reinterpret_cast<void**>(&row)), S_OK);
      LONGLONG timestamp = 0;
      if (row) {
        EXPECT_EQ(row->GetTimestamp(&timestamp), S_OK);
      }
      // All seeded records are stamped run_start plus rid, whatever their run, so the difference
      // is the rid. A missing row leaves the timestamp 0 and gives a negative number that matches
      // nothing.
      rids.push_back(timestamp - run_start);
    }
    return rids;
  }

  // The row at `index` of the first page that passes the filter and pattern.
  ATL::CComPtr<ISyncManagerBindingLogRow> row_at(ATL::CComPtr<ISyncManagerBindingLogSession>& run, ULONGLONG offset,
                                                 int filter, const wchar_t* pattern, UINT index = 0) {
    // The page is fixed at 100 rows, so index must stay below that.
    ATL::CComPtr<IComPtrArray> rows;
    EXPECT_EQ(run->GetRecords(offset, 100, filter, pattern, nullptr, &rows), S_OK);
    ATL::CComPtr<ISyncManagerBindingLogRow> row;
    // The result is not checked here; callers test the returned pointer.
    if (rows) rows->GetAt(index, win::iid_of<ISyncManagerBindingLogRow>(), reinterpret_cast<void**>(&row));
    return row;
  }

  // Copies the text and frees the task memory, so callers hold nothing the leak check would count.
  // A null text reads as empty.
  static std::wstring text_of(ATL::CComPtr<ISyncManagerBindingLogRow>& row, int kind) {
    LPWSTR text = nullptr;
    EXPECT_EQ(row->GetText(kind, &text), S_OK);
    std::wstring result = text ? text : L"";
    CoTaskMemFree(text);
    return result;
  }

  // Takes the pointer by value because callers pass the result of row_at directly, and text_of
  // needs a variable to refer to. Without a row it returns a text and level that no real row has,
  // so the comparison fails instead of crashing.
  static std::pair<std::wstring, int> action_of(ATL::CComPtr<ISyncManagerBindingLogRow> row) {
    if (!row) return {L"(no row)", -1};
    int level = -1;
    EXPECT_EQ(row->GetLevel(&level), S_OK);
    return {text_of(row, 1), level};
  }

 private:
  run_logger_test::private_hives hives_;
  ATL::CComPtr<CSyncManagerBindingLogImpl> browser_;
  sync::binding_object_factory previous_factory_;
  // Constructed before SetUp and destroyed after TearDown, so time texts follow this zone for the
  // whole test.
  new_york_time zone_;
};

// The string is duplicated into task memory, which the caller must free.
inline STDMETHODIMP snapshot_object::GetDetails(tagSyncManagerBindingDetails kind, LPWSTR* out) {
  if (!out) return E_POINTER;
  if (owner->failing_details.count(kind)) return E_FAIL;
  auto found = owner->details.find(kind);
  return SHStrDupW(found == owner->details.end() ? L"" : found->second.c_str(), out);
}

// Follows the destination stored with the run: D:\Backup is local and gives from_quillmere, while
// /Backup gives to_quillmere. The scripted failure is checked first, so the binding is not looked
// at then.
inline STDMETHODIMP snapshot_object::GetDirection(tagSyncManagerBindingDirection* direction) {
  if (!direction) return E_POINTER;
  if (owner->direction_fails) return E_UNEXPECTED;
  *direction = utils::filesystem::is_local_path(logged->get_dst_path()) ? syncManagerBindingDirection_from_quillmere
                                                                        : syncManagerBindingDirection_to_quillmere;
  return S_OK;
}

}  // namespace log_session_test
