// The sync task database "sync_db.db3": its six tables declared as typed-layer classes, the open
// database shared under one recursive lock, the health check and the recovery from the backup copy.
//
// The declaration order decides the column numbers, the order of columns and constraints in each
// CREATE statement and the order in which the tables are created; keep it as it is.
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "client/db/vdb/vdb.h"
#include "platform/files/path.h"
#include "syncmanager/shared/sync_namespace.h"

namespace quillmere::sync {

class sync_db : public vdb::database<sync_db> {
 public:
  // The layout version of the file: one row.
  struct record_version : vdb::record<record_version> {
    static std::string table_name() { return "version"; }
    VDB_FIELD(rid, long long, 0, 0, 0);
    VDB_FIELD(ver, std::string, 1, 12, 0);
    VDB_INDEX(primary_key, 0, rid);
  };

  // One row per sync task; rid is the task's identifier.
  struct record_bindings : vdb::record<record_bindings> {
    static std::string table_name() { return "bindings"; }
    VDB_FIELD(rid, long long, 0, 0, 0);
    VDB_FIELD(enabled, bool, 1, 0, 0);
    VDB_FIELD(type, int, 2, 0, 0);
    VDB_FIELD(mode, int, 3, 0, 0);
    VDB_FIELD(src_path, std::string, 4, 65536, 1);
    VDB_FIELD(dst_path, std::string, 5, 65536, 1);
    VDB_FIELD(item_name, std::string, 6, 65536, 1);
    VDB_FIELD(last_sync_time, long long, 7, 0, 0);
    VDB_FIELD(last_sync_result, int, 8, 0, 0);
    VDB_FIELD(last_sync_log_id, std::string, 9, 65536, 0);
    VDB_FIELD(sym_tasks_count, int, 10, 0, 0);
    VDB_FIELD(email_notification, bool, 11, 0, 0);
    VDB_FIELD(email_notification_flags, int, 12, 0, 0);
    VDB_FIELD(last_sync_transferred_bytes_src, long long, 13, 0, 0);
    VDB_FIELD(last_sync_transferred_bytes_dst, long long, 14, 0, 0);
    VDB_FIELD(prev_errors_count, int, 15, 0, 0);
    VDB_FIELD(device_id, std::string, 16, 65536, 0);
    VDB_FIELD(custom_name, std::string, 17, 65536, 0);
    VDB_FIELD(email_notification_cc, std::string, 18, 65536, 0);
    VDB_FIELD(hidden, bool, 19, 0, 0);
    VDB_FIELD(permanent_full_sync, long long, 20, 0, 0);
    VDB_FIELD(last_stop_sync_reason, int, 21, 0, 0);
    VDB_FIELD(errors_severity, int, 22, 0, 0);
    VDB_FIELD(flags, int, 23, 0, 0);
    VDB_FIELD(upload_cache_max, long long, 24, 0, 0);
    VDB_FIELD(enable_upload_cache_max, bool, 25, 0, 0);
    VDB_INDEX(primary_key, 0, rid);
  };

  // One row per cell of a task's 7 by 7 decision matrix.
  struct record_rules : vdb::record<record_rules> {
    static std::string table_name() { return "rules"; }
    VDB_FIELD(rid, long long, 0, 0, 0);
    VDB_FIELD(binding_id, long long, 1, 0, 0);
    VDB_FIELD(src_state, int, 2, 0, 0);
    VDB_FIELD(dst_state, int, 3, 0, 0);
    VDB_FIELD(result_action, int, 4, 0, 0);
    VDB_INDEX(primary_key, 0, rid);
    VDB_INDEX(unique_action, 1, binding_id, src_state, dst_state);
  };

  // One row per include or exclude filter of a task.
  struct record_filters : vdb::record<record_filters> {
    static std::string table_name() { return "filters"; }
    VDB_FIELD(rid, long long, 0, 0, 0);
    VDB_FIELD(binding_id, long long, 1, 0, 0);
    VDB_FIELD(enabled, bool, 2, 0, 0);
    VDB_FIELD(allow, bool, 3, 0, 0);
    VDB_FIELD(type, int, 4, 0, 0);
    VDB_FIELD(regexp, std::string, 5, 256, 0);
    VDB_FIELD(timestamp, long long, 6, 0, 0);
    VDB_FIELD(size, long long, 7, 0, 0);
    VDB_INDEX(primary_key, 0, rid);
  };

  // One row per schedule of a task. Start and stop times are seconds after midnight, one column per
  // weekday, Sunday's without a suffix; bit 0 of a week mask is Sunday, bit 6 Saturday.
  struct record_schedules : vdb::record<record_schedules> {
    static std::string table_name() { return "schedules"; }
    VDB_FIELD(rid, long long, 0, 0, 0);
    VDB_FIELD(binding_id, long long, 1, 0, 0);
    VDB_FIELD(enabled, bool, 2, 0, 0);
    VDB_FIELD(type, int, 3, 0, 0);
    VDB_FIELD(daily_start_time, long long, 4, 0, 0);
    VDB_FIELD(daily_start_time_mon, long long, 5, 0, 0);
    VDB_FIELD(daily_start_time_tue, long long, 6, 0, 0);
    VDB_FIELD(daily_start_time_wed, long long, 7, 0, 0);
    VDB_FIELD(daily_start_time_thu, long long, 8, 0, 0);
    VDB_FIELD(daily_start_time_fri, long long, 9, 0, 0);
    VDB_FIELD(daily_start_time_sat, long long, 10, 0, 0);
    VDB_FIELD(daily_week_mask, short, 11, 0, 0);
    VDB_FIELD(on_idle, bool, 12, 0, 0);
    VDB_FIELD(on_idle_delay, long long, 13, 0, 0);
    VDB_FIELD(daily_stop_time, long long, 14, 0, 0);
    VDB_FIELD(daily_stop_time_mon, long long, 15, 0, 0);
    VDB_FIELD(daily_stop_time_tue, long long, 16, 0, 0);
    VDB_FIELD(daily_stop_time_wed, long long, 17, 0, 0);
    VDB_FIELD(daily_stop_time_thu, long long, 18, 0, 0);
    VDB_FIELD(daily_stop_time_fri, long long, 19, 0, 0);
    VDB_FIELD(daily_stop_time_sat, long long, 20, 0, 0);
    VDB_FIELD(daily_stop_week_mask, short, 21, 0, 0);
    VDB_FIELD(stop_delayed, bool, 22, 0, 0);
    VDB_INDEX(primary_key, 0, rid);
  };

  // One row per item a task has synchronised, with both sides as they were then.
  struct record_state : vdb::record<record_state> {
    static std::string table_name() { return "state"; }
    VDB_FIELD(rid, long long, 0, 0, 0);
    VDB_FIELD(binding_id, long long, 1, 0, 0);
    VDB_FIELD(relative_path, std::string, 2, 65536, 1);
    VDB_FIELD(name, std::string, 3, 256, 1);
    VDB_FIELD(src_date, long long, 4, 0, 0);
    VDB_FIELD(src_size, long long, 5, 0, 0);
    VDB_FIELD(dst_date, long long, 6, 0, 0);
    VDB_FIELD(dst_size, long long, 7, 0, 0);
    VDB_INDEX(primary_key, 0, rid);
    VDB_INDEX(unique_path, 1, binding_id, relative_path, name);
  };

  VDB_TABLE(version, record_version);
  VDB_TABLE(bindings, record_bindings);
  VDB_TABLE(rules, record_rules);
  VDB_TABLE(filters, record_filters);
  VDB_TABLE(schedules, record_schedules);
  VDB_TABLE(state, record_state);

  // Opens "sync_db.db3" in the folder. `create_if_missing` lets a missing file be created;
  // `create_tables` creates every table that does not exist yet. Failures of the open and of the
  // CREATE statements leave the constructor as the typed layer's exceptions.
  sync_db(const win::path& folder, bool create_if_missing, bool create_tables);
  ~sync_db() override;

  // ---- batched item-state writes ---------------------------------------------------------------
  // A run records one state per item; a transaction of its own for each would cost the file's
  // syncs every time. Once batching is on, item-state writes share one transaction, committed
  // after `batch_items` writes, `batch_age` after its first write (by a timer of its own), before
  // any other statement of this object and when batching ends. A crash loses at most the states
  // of that open transaction: the next run looks at those items again, and the database stays
  // whole. Everything below is called under the lock the owner of the object does its database
  // work under (`sync_db_locking_container::mutex`); the timer takes that lock too.
  // A commit holds that lock through the file's syncs (tens of milliseconds on a busy disk), and
  // every executor recording an item waits for it: commits every 100 ms kept a first copy's
  // executors waiting for a fifth of the run. Once a second, what a crash can lose is still only
  // looked at again by the next run.
  static constexpr int batch_items = 5000;
  static constexpr std::chrono::milliseconds batch_age{1000};

  // Turns batching on; the timer thread takes `lock` before each commit it makes.
  void start_batching(boost::recursive_mutex& lock);
  // Commits what is open and turns batching off (the timer thread ends).
  void stop_batching();
  // Commits the open batch, if any (failures pass out; the batch then stays as SQLite left it).
  void commit_batch();
  // One item-state statement: inside the batch when batching is on and no transaction of another
  // kind is open, else as the plain `execute`.
  vdb::query_result execute_in_batch(const boost::shared_ptr<vdb::sql_query_base>& query);
  // A row insert through a table member, counted into the batch like the statements above.
  template <class Work>
  void write_in_batch(Work&& work) {
    enter_batch();
    work();
    count_batched_write();
  }
  // `work` (item-state statements through the two functions above) all or nothing: inside the
  // batch as a savepoint when batching is on, else in a transaction of its own.
  template <class Work>
  void in_batched_transaction(Work&& work) {
    if (!enter_batch()) {
      in_transaction(std::forward<Work>(work));
      return;
    }
    savepoint("SAVEPOINT item_states");
    try {
      work();
      savepoint("RELEASE item_states");
    } catch (...) {
      undo_savepoint();
      throw;
    }
    count_batched_write();
  }
  // Transactions the batch committed since batching was turned on (tests count them).
  long long batch_commits() const { return batch_commits_; }

  // A batch committed by its age or its count holds the lock through the file's syncs, and every
  // executor recording an item would wait for it. A write that needs no answer (its row id and
  // refusals concern nobody) may instead be left with the commit: true when `write` was taken, to
  // be made inside the next batch by the committing thread before it lets go of the lock, so any
  // later holder of the lock, a reader included, finds it made. False when no such commit is under
  // way: the caller then writes under the lock as usual. Called without the lock. A deferred write
  // that fails is dropped: its item is looked at again by the next run, as after a crash.
  bool defer_while_committing(std::function<void()> write);
  // Writes left with commits so far (tests count them).
  long long deferred_writes() const { return deferred_writes_; }

  // Any other statement, and any other transaction, first commits the batch: what a host or a
  // run's end writes is on disk when the call returns, and a transaction is never nested.
  vdb::query_result execute(const boost::shared_ptr<vdb::sql_query_base>& query) {
    commit_batch();
    return database::execute(query);
  }
  template <class Work>
  void in_transaction(Work&& work) {
    commit_batch();
    database::in_transaction(std::forward<Work>(work));
  }

 private:
  // True when the statement to come joins the batch (opening it when none is open).
  bool enter_batch();
  void count_batched_write();
  void savepoint(const char* sql);
  void undo_savepoint() noexcept;
  // Forgets the batch when SQLite has ended its transaction by itself (a failed commit or an
  // I/O error rolls back).
  void settle_batch_state();
  void timer_loop();
  // The commit of a full or aged batch, during which writes may be deferred (see above), which it
  // then makes in a batch of its own.
  void commit_batch_deferring();
  void make_deferred_writes() noexcept;

  bool batching_ = false;
  bool batch_open_ = false;
  int batch_writes_ = 0;
  std::chrono::steady_clock::time_point batch_started_;
  long long batch_commits_ = 0;
  boost::recursive_mutex* batch_lock_ = nullptr;
  // The timer's own state, under its own mutex (taken after the batch lock, never before).
  std::mutex timer_mutex_;
  std::condition_variable timer_wake_;
  bool timer_armed_ = false;
  bool timer_stop_ = false;
  std::thread timer_;
  // Writes left with a commit under way, under their own mutex (taken after the batch lock).
  std::mutex deferred_mutex_;
  bool committing_ = false;
  std::vector<std::function<void()>> deferred_;
  std::atomic<long long> deferred_writes_{0};
  // While deferred writes are made, a full batch is not committed (the commit is under way).
  bool making_deferred_ = false;
};

// The base name of the task database's files: "sync_db.db3" and its backup "sync_db.bak".
inline constexpr const char* sync_db_name = "sync_db";
// The version row a new file receives.
inline constexpr long long sync_db_version_rid = 1;
inline constexpr const char* sync_db_current_version = "1.7.31.2";

// The open task database with the recursive lock under which the synchronizer and every task do
// their database work. The container itself never takes the lock.
class sync_db_locking_container {
 public:
  // Opens the folder's database, creating the file and every missing table, and writes the
  // version row when the version table has none (an existing row is never touched).
  // Item-state writes are batched (`sync_db::start_batching`) from here on.
  explicit sync_db_locking_container(const win::path& folder);
  sync_db_locking_container(const sync_db_locking_container&) = delete;
  sync_db_locking_container& operator=(const sync_db_locking_container&) = delete;
  // Commits the open batch before the lock goes.
  virtual ~sync_db_locking_container();

  boost::shared_ptr<sync_db> db;
  boost::recursive_mutex mutex;
};

// True when the folder's "sync_db.db3" opens and passes SQLite's integrity check. Creates and
// changes nothing; a missing, foreign or damaged file answers false, other failures throw.
bool check_sync_db(const win::path& folder);

// Puts back "sync_db.bak" over "sync_db.db3" and empties its item states; without a backup the
// database file goes to the recycle bin and the next open starts afresh. Failures of the file moves
// and of a restored copy that is itself damaged pass to the caller.
void recover_sync_db(const win::path& folder);

}  // namespace quillmere::sync
