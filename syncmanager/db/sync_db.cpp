// Opening the sync task database with its version row, its health check and its recovery.
#include "syncmanager/db/sync_db.h"

#include <boost/make_shared.hpp>

#include "syncmanager/shared/database_maintenance.h"

namespace quillmere::sync {

sync_db::sync_db(const win::path& folder, bool create_if_missing, bool create_tables) : database(folder.wstring()) {
  open(create_if_missing, create_tables, sync_db_name);
}

namespace {

// A fixed statement of the batch (savepoints have no node of their own in the typed layer).
class fixed_statement : public vdb::sql_query_base {
 public:
  explicit fixed_statement(const char* sql) : sql_(sql) {}
  std::string render() const override { return sql_; }

 private:
  const char* sql_;
};

}  // namespace

sync_db::~sync_db() {
  try {
    stop_batching();
  } catch (...) {
  }
}

void sync_db::start_batching(boost::recursive_mutex& lock) {
  boost::recursive_mutex::scoped_lock guard(lock);
  if (batching_) return;
  batch_lock_ = &lock;
  batching_ = true;
  {
    std::lock_guard<std::mutex> timer_guard(timer_mutex_);
    timer_stop_ = false;
    timer_armed_ = false;
  }
  timer_ = std::thread([this] { timer_loop(); });
}

void sync_db::stop_batching() {
  if (!batch_lock_) return;
  {
    std::lock_guard<std::mutex> timer_guard(timer_mutex_);
    timer_stop_ = true;
  }
  timer_wake_.notify_all();
  if (timer_.joinable()) timer_.join();
  boost::recursive_mutex::scoped_lock guard(*batch_lock_);
  batching_ = false;
  batch_lock_ = nullptr;
  commit_batch();
}

void sync_db::settle_batch_state() {
  if (batch_open_ && !(connection() && connection()->transaction_open())) {
    batch_open_ = false;
    batch_writes_ = 0;
  }
}

void sync_db::commit_batch() {
  settle_batch_state();
  if (!batch_open_) return;
  try {
    end_transaction();
  } catch (...) {
    settle_batch_state();
    throw;
  }
  batch_open_ = false;
  batch_writes_ = 0;
  ++batch_commits_;
}

void sync_db::commit_batch_deferring() {
  settle_batch_state();
  if (!batch_open_) return;
  {
    std::lock_guard<std::mutex> guard(deferred_mutex_);
    committing_ = true;
  }
  try {
    commit_batch();
  } catch (...) {
    make_deferred_writes();
    throw;
  }
  make_deferred_writes();
}

bool sync_db::defer_while_committing(std::function<void()> write) {
  std::lock_guard<std::mutex> guard(deferred_mutex_);
  if (!committing_) return false;
  deferred_.push_back(std::move(write));
  ++deferred_writes_;
  return true;
}

// Runs on the committing thread, still under the batch lock. Writes keep coming while earlier
// ones are made; the commit is over for them only once none is left.
void sync_db::make_deferred_writes() noexcept {
  for (;;) {
    std::vector<std::function<void()>> writes;
    {
      std::lock_guard<std::mutex> guard(deferred_mutex_);
      if (deferred_.empty()) {
        committing_ = false;
        return;
      }
      writes.swap(deferred_);
    }
    making_deferred_ = true;
    for (auto& write : writes) {
      try {
        write_in_batch(write);
      } catch (...) {
      }
    }
    making_deferred_ = false;
  }
}

bool sync_db::enter_batch() {
  settle_batch_state();
  if (batch_open_) return true;
  // Inside a transaction of the caller's the statement simply joins it.
  if (!batching_ || (connection() && connection()->transaction_open())) return false;
  begin_transaction();
  batch_open_ = true;
  batch_writes_ = 0;
  batch_started_ = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> timer_guard(timer_mutex_);
    timer_armed_ = true;
  }
  timer_wake_.notify_all();
  return true;
}

void sync_db::count_batched_write() {
  if (!batch_open_) return;
  if (++batch_writes_ >= batch_items && !making_deferred_) commit_batch_deferring();
}

vdb::query_result sync_db::execute_in_batch(const boost::shared_ptr<vdb::sql_query_base>& query) {
  if (!enter_batch()) return database::execute(query);
  auto result = database::execute(query);
  count_batched_write();
  return result;
}

void sync_db::savepoint(const char* sql) { database::execute(boost::make_shared<fixed_statement>(sql)); }

// Back to the savepoint and out of it: the batch keeps what came before. When SQLite rolled the
// whole transaction back meanwhile, there is nothing left to undo.
void sync_db::undo_savepoint() noexcept {
  try {
    settle_batch_state();
    if (!batch_open_) return;
    savepoint("ROLLBACK TO item_states");
    savepoint("RELEASE item_states");
  } catch (...) {
    settle_batch_state();
  }
}

// Sleeps until a batch is open, then until it is `batch_age` old, and commits it unless a count
// or another statement has done so meanwhile (a younger batch is waited for in turn).
void sync_db::timer_loop() {
  std::unique_lock<std::mutex> timer_guard(timer_mutex_);
  for (;;) {
    timer_wake_.wait(timer_guard, [&] { return timer_stop_ || timer_armed_; });
    if (timer_stop_) return;
    timer_armed_ = false;
    timer_guard.unlock();
    std::chrono::steady_clock::time_point due;
    {
      boost::recursive_mutex::scoped_lock guard(*batch_lock_);
      due = batch_started_ + batch_age;
    }
    for (;;) {
      timer_guard.lock();
      timer_wake_.wait_until(timer_guard, due, [&] { return timer_stop_; });
      if (timer_stop_) return;
      timer_guard.unlock();
      boost::recursive_mutex::scoped_lock guard(*batch_lock_);
      if (!batch_open_) break;
      if (std::chrono::steady_clock::now() >= batch_started_ + batch_age) {
        try {
          commit_batch_deferring();
        } catch (...) {
          // A commit that meets a reader's lock is tried again with the next write or later.
          due = std::chrono::steady_clock::now() + batch_age;
          continue;
        }
        break;
      }
      due = batch_started_ + batch_age;
    }
    timer_guard.lock();
  }
}

sync_db_locking_container::~sync_db_locking_container() {
  try {
    if (db) db->stop_batching();
  } catch (...) {
  }
}

sync_db_locking_container::sync_db_locking_container(const win::path& folder)
    : db(boost::make_shared<sync_db>(folder, true, true)) {
  db->start_batching(mutex);
  // Any row at all counts, whatever its rid and text: a migrated file keeps its own version.
  bool empty = false;
  {
    auto first = db->version.begin();
    empty = first == db->version.end();
  }
  if (!empty) return;
  using record = sync_db::record_version;
  auto values = vdb::sqlite::make_expression_list<vdb::sql_value_base>();
  values->add(vdb::sqlite::make_value(sync_db_version_rid));
  values->add(vdb::sqlite::make_value(std::string(sync_db_current_version)));
  auto names = vdb::sqlite::make_expression_list<vdb::sql_field_name_base>();
  names->add(vdb::sqlite::make_field_name_node<record, record::field_rid>());
  names->add(vdb::sqlite::make_field_name_node<record, record::field_ver>());
  db->connection()->execute(vdb::sqlite::make_query_insert(vdb::sqlite::make_table_name_node<record>(), names, values));
}

bool check_sync_db(const win::path& folder) {
  try {
    auto db = boost::make_shared<sync_db>(folder, false, false);
    return vdb::sqlite::integrity_check(*db->connection());
  } catch (const vdb::database_open_exception&) {
    return false;
  } catch (const vdb::not_a_database_exception&) {
    return false;
  } catch (const vdb::database_corrupted_exception&) {
    return false;
  }
}

void recover_sync_db(const win::path& folder) {
  vdb::sqlite::restore_database_backup(folder, sync_db_name);
  try {
    auto db = boost::make_shared<sync_db>(folder, false, false);
    // A restored copy keeps its tasks but none of its remembered item states.
    db->state.truncate();
  } catch (const vdb::database_open_exception&) {
    // No backup: the file went to the recycle bin, and the next open creates a new one.
  }
}

}  // namespace quillmere::sync
