// Migration steps 1.7.4.58 to 1.7.30.0 and the whole chain.
#include "syncmanager/db/migration_steps_1_7_4_58_to_1_7_30.h"

#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/random.h"
#include "syncmanager/db/default_rule_matrix.h"
#include "syncmanager/db/migration_steps_1_5_0.h"
#include "syncmanager/db/migration_steps_1_5_2_to_1_7_4.h"
#include "syncmanager/shared/sql_builders.h"

namespace quillmere::sync::migrator {

namespace {

namespace q = vdb::sqlite;

enum class stored_sync_type : int { move = 5 };

// Guards random_source, which may be replaced on one thread while a migration draws on another.
// The function starts empty, and draw_random then turns to rand_s.
std::mutex random_mutex;
std::function<std::uint32_t()> random_source;

std::uint32_t draw_random() {
  {
    std::lock_guard<std::mutex> lock(random_mutex);
    // The replacement runs with the mutex held, so it must not call set_random_source itself:
    // std::mutex is not recursive.
    if (random_source) return random_source();
  }
  unsigned int value = 0;
  // rand_s reports failure through its return value. Throwing stops the step instead of letting
  // the initial 0 pass for a random number.
  if (rand_s(&value) != 0) throw std::runtime_error("rand_s failed");
  return value;
}

// SQLite refuses to add a column that is already there, so the test lets an interrupted step run
// again. An existing column keeps its type and values.
void add_missing(const boost::shared_ptr<sync_db>& db, const char* table, const char* column,
                 const boost::shared_ptr<vdb::sql_field_type_base>& type) {
  if (!column_exists(db, table, column)) add_column(db, table, column, type);
}

// The order of the list decides the index under which a cursor finds each column; read_pairs
// expects the 64-bit id first and the int second.
boost::shared_ptr<vdb::sql_field_name_list> names(std::initializer_list<const char*> list) {
  auto result = q::make_expression_list<vdb::sql_field_name_base>();
  for (const char* name : list) result->add(q::make_field_name(name));
  return result;
}

// rid is the primary key, so this condition confines a statement to one row at most. An UPDATE
// without it would change the whole table.
boost::shared_ptr<vdb::sql_where_base> rid_is(long long rid) {
  return q::make_where(q::make_equal(q::make_field_name("rid"), q::make_value(rid)));
}

// (rid, an int column read as 0 when NULL) of every row the query yields.
std::vector<std::pair<long long, int>> read_pairs(const boost::shared_ptr<sync_db>& db,
                                                  const boost::shared_ptr<vdb::sql_query_base>& query) {
  // The rows are copied out and the query ends on return, so callers can loop over the pairs and
  // update the very table they came from.
  std::vector<std::pair<long long, int>> found;
  auto result = db->execute(query);
  for (auto row = result.begin(); row != result.end(); ++row) {
    auto& cursor = *row.get_item()->cursor;
    found.emplace_back(cursor.get_int64(0), cursor.get_int(1));
  }
  return found;
}

// Replaces the whole value and merges nothing: callers pass the old flags with the new bit already
// added.
void set_flags(const boost::shared_ptr<sync_db>& db, long long rid, int flags) {
  db->execute(q::make_query_update(q::make_table_name("bindings"),
                                   q::make_set(q::make_field_name("email_notification_flags"), q::make_value(flags)),
                                   rid_is(rid)));
}

// Writes all 49 cells, with the source state as row and the destination state as column; both run
// from 0 to 6.
void write_matrix(const boost::shared_ptr<sync_db>& db, long long rid, const rule_matrix& matrix) {
  for (int src = 0; src < 7; ++src) {
    for (int dst = 0; dst < 7; ++dst) sqlite_migrator_1_5_0_3::write_rule(db, rid, src, dst, matrix[src][dst]);
  }
}

}  // namespace

void set_random_source(std::function<std::uint32_t()> source) {
  // draw_random holds the same lock while it calls the source, so a function is not replaced in
  // the middle of a call.
  std::lock_guard<std::mutex> lock(random_mutex);
  random_source = std::move(source);
}

QM_MIGRATION_STEP_RUN(sqlite_migrator_1_7_4_58, "1.7.4.58")
QM_MIGRATION_STEP_RUN(sqlite_migrator_1_7_5_1, "1.7.5.1")
QM_MIGRATION_STEP_RUN(sqlite_migrator_1_7_6_2, "1.7.6.2")
QM_MIGRATION_STEP_RUN(sqlite_migrator_1_7_16_0, "1.7.16.0")
QM_MIGRATION_STEP_RUN(sqlite_migrator_1_7_16_2, "1.7.16.2")
QM_MIGRATION_STEP_RUN(sqlite_migrator_1_7_17_0, "1.7.17.0")
QM_MIGRATION_STEP_RUN(sqlite_migrator_1_7_17_1, "1.7.17.1")
QM_MIGRATION_STEP_RUN(sqlite_migrator_1_7_18_2, "1.7.18.2")
QM_MIGRATION_STEP_RUN(sqlite_migrator_1_7_22_2, "1.7.22.2")
QM_MIGRATION_STEP_RUN(sqlite_migrator_1_7_30_0, "1.7.30.0")

void sqlite_migrator_1_7_4_58::update_schema(boost::shared_ptr<sync_db> db) {
  add_missing(db, "bindings", "last_stop_sync_reason", q::make_field_type<int>());
}

// Schedules that exist when the column arrives stop delayed; an existing column keeps its values.
void sqlite_migrator_1_7_5_1::update_schema(boost::shared_ptr<sync_db> db) {
  // The test has to come before add_column, because afterwards a new column could not be told from
  // an old one. Without the early return, a second run would set stop_delayed again on schedules
  // where it had been turned off.
  if (column_exists(db, "schedules", "stop_delayed")) return;
  add_column(db, "schedules", "stop_delayed", q::make_field_type<bool>());
  db->execute(q::make_query_update(q::make_table_name("schedules"),
                                   q::make_set(q::make_field_name("stop_delayed"), q::make_value(true))));
}

void sqlite_migrator_1_7_6_2::update_schema(boost::shared_ptr<sync_db> db) {
  add_missing(db, "bindings", "errors_severity", q::make_field_type<int>());
}

void sqlite_migrator_1_7_16_0::update_schema(boost::shared_ptr<sync_db> db) {
  for (const auto& [rid, flags] :
       read_pairs(db, q::make_query_select(q::make_table_name("bindings"), names({"rid", "email_notification_flags"})))) {
    // The OR keeps the other bits: 0x2 becomes 0x102, and a NULL, read as 0, becomes 0x100. Every
    // task gets the bit, and repeating the step changes nothing.
    set_flags(db, rid, flags | 0x100);
  }
}

void sqlite_migrator_1_7_16_2::update_schema(boost::shared_ptr<sync_db> db) {
  // This is a column of its own, separate from email_notification_flags.
  add_missing(db, "bindings", "flags", q::make_field_type<int>());
}

// Hourly tasks no longer all start at the same moment: each last start moves by 1 to 3600 seconds.
void sqlite_migrator_1_7_17_0::update_schema(boost::shared_ptr<sync_db> db) {
  // Holds task ids taken from the schedules, not schedule ids. A task with two schedules of type 1
  // is listed twice and so moves twice.
  std::vector<long long> hourly;
  {
    auto result = db->execute(q::make_query_select(q::make_table_name("schedules"), names({"binding_id"}),
                                                   q::make_where(q::make_equal(q::make_field_name("type"), q::make_value(1)))));
    for (auto row = result.begin(); row != result.end(); ++row) hourly.push_back(row.get_item()->cursor->get_int64(0));
  }
  for (long long binding : hourly) {
    long long last = 0;
    {
      auto result = db->execute(q::make_query_select(q::make_table_name("bindings"), names({"last_sync_time"}), rid_is(binding)));
      auto row = result.begin();
      // A schedule may name a task that has no row in bindings; there is nothing to move then, and
      // the loop goes on to the next id.
      if (row == result.end()) continue;
      last = row.get_item()->cursor->get_int64(0);
    }
    // The divisor is 2 to the power 32, one more than the largest draw, so the fraction can be 0
    // but stays below 1.
    const double fraction = static_cast<double>(draw_random()) / 4294967296.0;
    // The cast drops the decimals and the 1 shifts the range: a draw of 0 gives 1, 2147483648
    // gives 0.5 and so 1801, and the largest draw, 4294967295, gives 3600.
    const long long offset = static_cast<long long>(fraction * 3600.0) + 1;
    // The offset is added to the stored time, so unlike the flag steps this one has a further
    // effect each time it runs.
    db->execute(q::make_query_update(q::make_table_name("bindings"),
                                     q::make_set(q::make_field_name("last_sync_time"), q::make_value(last + offset)),
                                     rid_is(binding)));
  }
}

void sqlite_migrator_1_7_17_1::update_schema(boost::shared_ptr<sync_db> db) {
  const auto tasks = read_pairs(db, q::make_query_select(q::make_table_name("bindings"), names({"rid", "type"}),
                                                         q::make_where(q::make_equal(q::make_field_name("type"),
                                                                                     q::make_value(stored_sync_type::move)))));
  for (const auto& task : tasks) write_matrix(db, task.first, *default_rule_matrix(static_cast<int>(stored_sync_type::move)));
}

// Every task gets the default matrix of its type; a task of no known type keeps its rules.
void sqlite_migrator_1_7_18_2::update_schema(boost::shared_ptr<sync_db> db) {
  for (const auto& [rid, type] : read_pairs(db, q::make_query_select(q::make_table_name("bindings"), names({"rid", "type"})))) {
    // A null matrix marks a type without defaults. A NULL type arrives here as 0 and is looked up
    // like any other number.
    if (const rule_matrix* matrix = default_rule_matrix(type)) write_matrix(db, rid, *matrix);
  }
}

// Tasks that mail after failed runs also mail after runs that finished with errors.
void sqlite_migrator_1_7_22_2::update_schema(boost::shared_ptr<sync_db> db) {
  for (const auto& [rid, flags] :
       read_pairs(db, q::make_query_select(q::make_table_name("bindings"), names({"rid", "email_notification_flags"})))) {
    // Flags of 0x102 contain 0x2 and become 0x502, while 0x100 alone is not written at all. A
    // second run leaves the values the same.
    if (flags & 0x2) set_flags(db, rid, flags | 0x400);
  }
}

void sqlite_migrator_1_7_30_0::update_schema(boost::shared_ptr<sync_db> db) {
  // Each column is tested separately, so a run that stopped between the two adds just the missing
  // one.
  add_missing(db, "bindings", "upload_cache_max", q::make_field_type<long long>());
  add_missing(db, "bindings", "enable_upload_cache_max", q::make_field_type<bool>());
}

std::vector<step> all_steps() {
  std::vector<step> chain = steps_up_to_1_7_4_57();
  const std::vector<step> rest = {
      {"1.7.4.58", sqlite_migrator_1_7_4_58::update_schema}, {"1.7.5.1", sqlite_migrator_1_7_5_1::update_schema},
      {"1.7.6.2", sqlite_migrator_1_7_6_2::update_schema},   {"1.7.16.0", sqlite_migrator_1_7_16_0::update_schema},
      {"1.7.16.2", sqlite_migrator_1_7_16_2::update_schema}, {"1.7.17.0", sqlite_migrator_1_7_17_0::update_schema},
      {"1.7.17.1", sqlite_migrator_1_7_17_1::update_schema}, {"1.7.18.2", sqlite_migrator_1_7_18_2::update_schema},
      {"1.7.22.2", sqlite_migrator_1_7_22_2::update_schema}, {"1.7.30.0", sqlite_migrator_1_7_30_0::update_schema},
  };
  // The earlier steps stay in front, since the ones added here work on columns and rows that those
  // have prepared.
  chain.insert(chain.end(), rest.begin(), rest.end());
  return chain;
}

// The chain is built anew for each call, and nothing is caught here, so whatever run_chain throws
// reaches the caller.
void migrate(const win::path& folder) { run_chain(folder, all_steps()); }

}  // namespace quillmere::sync::migrator
