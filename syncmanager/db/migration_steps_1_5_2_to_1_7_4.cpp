// Migration steps 1.5.2.0 to 1.7.4.57.
#include "syncmanager/db/migration_steps_1_5_2_to_1_7_4.h"

#include <string>
#include <utility>
#include <vector>

#include "syncmanager/db/default_rule_matrix.h"
#include "syncmanager/db/migration_steps_1_5_0.h"
#include "syncmanager/shared/sql_builders.h"

namespace quillmere::sync::migrator {

namespace {

namespace q = vdb::sqlite;

// A column standing where a value stands: "SET a = b" copies column b, and binds nothing.
class column_value : public vdb::sql_value_base {
 public:
  explicit column_value(std::string name) : sql_value_base(false), name_(std::move(name)) {}
  // The name goes into the SQL text exactly as given, with no quoting, so it has to be a plain
  // column name written in the code.
  std::string render() const override { return name_; }

 private:
  std::string name_;
};

// The sync type as the database compares it: bound as the text of its number.
enum class stored_sync_type : int { one_way_mirror = 6 };

using column = std::pair<const char*, boost::shared_ptr<vdb::sql_field_type_base>>;

// Adds each column the table lacks, in order. Testing first lets a step that was interrupted after
// some of its additions run again.
void add_missing_columns(const boost::shared_ptr<sync_db>& db, const char* table, const std::vector<column>& columns) {
  // Columns are tested one at a time, so a table that already has some of them receives just the
  // rest, in the order of the list.
  for (const auto& [name, type] : columns) {
    // Only the name is tested. A column that exists with another type is left as it is.
    if (!column_exists(db, table, name)) add_column(db, table, name, type);
  }
}

// These are functions rather than shared nodes, so no type node is requested from the SQL layer
// while the program's static objects are still being set up.
const auto int64_type = [] { return q::make_field_type<long long>(); };
const auto text_type = [] { return q::make_field_type<std::string>(); };
const auto bool_type = [] { return q::make_field_type<bool>(); };
const auto int_type = [] { return q::make_field_type<int>(); };
const auto short_type = [] { return q::make_field_type<short>(); };

// Sunday has no entry because its columns carry no suffix: the plain daily_start_time is Sunday's.
const char* const weekdays[] = {"_mon", "_tue", "_wed", "_thu", "_fri", "_sat"};

}  // namespace

// The version texts given here stand again in steps_up_to_1_7_4_57; keep the two in agreement.
QM_MIGRATION_STEP_RUN(sqlite_migrator_1_5_2_0, "1.5.2.0")
QM_MIGRATION_STEP_RUN(sqlite_migrator_1_5_3_1, "1.5.3.1")
QM_MIGRATION_STEP_RUN(sqlite_migrator_1_5_4_1, "1.5.4.1")
QM_MIGRATION_STEP_RUN(sqlite_migrator_1_5_7_4, "1.5.7.4")
QM_MIGRATION_STEP_RUN(sqlite_migrator_1_7_0_2, "1.7.0.2")
QM_MIGRATION_STEP_RUN(sqlite_migrator_1_7_0_3, "1.7.0.3")
QM_MIGRATION_STEP_RUN(sqlite_migrator_1_7_2_9, "1.7.2.9")
QM_MIGRATION_STEP_RUN(sqlite_migrator_1_7_3_14, "1.7.3.14")
QM_MIGRATION_STEP_RUN(sqlite_migrator_1_7_4_1, "1.7.4.1")
QM_MIGRATION_STEP_RUN(sqlite_migrator_1_7_4_20, "1.7.4.20")
QM_MIGRATION_STEP_RUN(sqlite_migrator_1_7_4_57, "1.7.4.57")

// One start time per weekday, copied from the single old one; every filter gets size 0.
void sqlite_migrator_1_5_2_0::update_schema(boost::shared_ptr<sync_db> db) {
  // A column entry holds a bare char pointer, so the strings need an owner that outlives the list.
  // All names are added before the first c_str() is taken, since growing the vector could move the
  // strings and leave the pointers dangling.
  std::vector<std::string> names;
  for (const char* day : weekdays) names.push_back(std::string("daily_start_time") + day);
  std::vector<column> start_times;
  for (const auto& name : names) start_times.push_back({name.c_str(), int64_type()});
  add_missing_columns(db, "schedules", start_times);
  // One UPDATE without a WHERE fills all six weekday columns of every schedule. It runs even when
  // the columns already existed, so a step cut short between adding and copying is completed by
  // the next run.
  auto copies = q::make_expression_list<vdb::sql_set_item_base>();
  for (const auto& name : names) {
    // The right-hand side is a column, not a bound value, so each row copies its own time: a
    // schedule starting at 32400 (09:00) gets 32400 from Monday to Saturday as well.
    copies->add(q::make_set_item(q::make_field_name(name), boost::make_shared<column_value>("daily_start_time")));
  }
  db->execute(q::make_query_update(q::make_table_name("schedules"), q::make_set(copies)));

  add_missing_columns(db, "filters", {{"size", int64_type()}});
  // Without this update the filters already stored would have no size at all. The LL suffix keeps
  // the bound value 64 bits wide, like the column.
  db->execute(q::make_query_update(q::make_table_name("filters"), q::make_set(q::make_field_name("size"), q::make_value(0LL))));
}

void sqlite_migrator_1_5_3_1::update_schema(boost::shared_ptr<sync_db> db) {
  add_missing_columns(db, "schedules", {{"on_idle", bool_type()}, {"on_idle_delay", int64_type()}});
  add_missing_columns(db, "bindings", {{"email_notification", bool_type()}, {"email_notification_flags", int_type()}});
}

void sqlite_migrator_1_5_4_1::update_schema(boost::shared_ptr<sync_db> db) {
  // Both counters are 64-bit because a byte count of 2 GiB or more does not fit a signed 32-bit
  // integer.
  add_missing_columns(db, "bindings",
                      {{"last_sync_transferred_bytes_src", int64_type()}, {"last_sync_transferred_bytes_dst", int64_type()}});
}

void sqlite_migrator_1_5_7_4::update_schema(boost::shared_ptr<sync_db> db) {
  add_missing_columns(db, "bindings", {{"prev_errors_count", int_type()}});
}

// Stop times stay NULL: no weekday has a stop time until the user sets one.
void sqlite_migrator_1_7_0_2::update_schema(boost::shared_ptr<sync_db> db) {
  // Unlike the start times, no plain column exists yet to build on, so Sunday's daily_stop_time
  // leads the list, making seven time columns.
  std::vector<std::string> names = {"daily_stop_time"};
  for (const char* day : weekdays) names.push_back(std::string("daily_stop_time") + day);
  std::vector<column> columns;
  for (const auto& name : names) columns.push_back({name.c_str(), int64_type()});
  // The mask comes after the times, as in the declaration of the schedules table. Seven day bits
  // fit a short: all days together are 127.
  columns.push_back({"daily_stop_week_mask", short_type()});
  add_missing_columns(db, "schedules", columns);
}

void sqlite_migrator_1_7_0_3::update_schema(boost::shared_ptr<sync_db> db) {
  add_missing_columns(db, "bindings", {{"device_id", text_type()}});
}

void sqlite_migrator_1_7_2_9::update_schema(boost::shared_ptr<sync_db> db) {
  add_missing_columns(db, "bindings", {{"custom_name", text_type()}, {"email_notification_cc", text_type()}});
}

void sqlite_migrator_1_7_3_14::update_schema(boost::shared_ptr<sync_db> db) {
  add_missing_columns(db, "bindings", {{"hidden", bool_type()}});
}

void sqlite_migrator_1_7_4_1::update_schema(boost::shared_ptr<sync_db> db) {
  // This is a 64-bit number, not a bool as the name might suggest, and matches the declaration in
  // record_bindings.
  add_missing_columns(db, "bindings", {{"permanent_full_sync", int64_type()}});
}

// A name pattern (type 6) that holds an escaped backslash was meant for paths (type 7).
void sqlite_migrator_1_7_4_20::update_schema(boost::shared_ptr<sync_db> db) {
  auto columns = q::make_expression_list<vdb::sql_field_name_base>();
  // The order here fixes the cursor indexes used below: 0 is rid, 1 is type, 2 is regexp.
  for (const char* name : {"rid", "type", "regexp"}) columns->add(q::make_field_name(name));
  std::vector<long long> path_patterns;
  {
    // Matching rids are only collected in this block. The result is gone before the updates start,
    // so the filters table is not changed while a query is still reading it.
    auto result = db->execute(q::make_query_select(q::make_table_name("filters"), columns));
    for (auto row = result.begin(); row != result.end(); ++row) {
      auto& cursor = *row.get_item()->cursor;
      // The null tests come before the reads they protect; a filter without a type or a pattern is
      // left alone.
      if (cursor.is_null(1) || cursor.get_int(1) != 6 || cursor.is_null(2)) continue;
      // The C++ literal stands for two backslash characters. The pattern docs\\.* contains them
      // and is converted, while docs\.txt has only a single backslash and stays a name pattern.
      if (cursor.get_string(2).find("\\\\") == std::string::npos) continue;
      path_patterns.push_back(cursor.get_int64(0));
    }
  }
  for (long long rid : path_patterns) {
    // A converted row has type 7 and no longer passes the type test above, so running the step
    // again does not touch it.
    db->execute(q::make_query_update(q::make_table_name("filters"), q::make_set(q::make_field_name("type"), q::make_value(7)),
                                     q::make_where(q::make_equal(q::make_field_name("rid"), q::make_value(rid)))));
  }
}

// Every one-way mirror gets the default matrix of its type, all 49 cells.
void sqlite_migrator_1_7_4_57::update_schema(boost::shared_ptr<sync_db> db) {
  constexpr int one_way_mirror = static_cast<int>(stored_sync_type::one_way_mirror);
  auto columns = q::make_expression_list<vdb::sql_field_name_base>();
  for (const char* name : {"rid", "type"}) columns->add(q::make_field_name(name));
  std::vector<long long> mirrors;
  {
    // The enum value itself is passed here, not the int above, because this comparison binds the
    // type as text. The int serves only for looking up the matrix.
    auto result = db->execute(q::make_query_select(
        q::make_table_name("bindings"), columns,
        q::make_where(q::make_equal(q::make_field_name("type"), q::make_value(stored_sync_type::one_way_mirror)))));
    for (auto row = result.begin(); row != result.end(); ++row) mirrors.push_back(row.get_item()->cursor->get_int64(0));
  }
  const rule_matrix& matrix = *default_rule_matrix(one_way_mirror);
  for (long long rid : mirrors) {
    // The source state picks the row and the destination state the column, both from 0 to 6: the
    // rule for source 2 and destination 5 is matrix[2][5]. Swapping the indexes would exchange the
    // two sides of the sync.
    for (int src = 0; src < 7; ++src) {
      for (int dst = 0; dst < 7; ++dst) sqlite_migrator_1_5_0_3::write_rule(db, rid, src, dst, matrix[src][dst]);
    }
  }
}

// The first two steps are defined with the 1.5.0 migrations and are listed here so that the chain
// starts in one place. The order matters, because later steps read columns that earlier ones add;
// all_steps appends the remaining steps after these.
std::vector<step> steps_up_to_1_7_4_57() {
  return {
      {"1.5.0.3", sqlite_migrator_1_5_0_3::update_schema},   {"1.5.0.5", sqlite_migrator_1_5_0_5::update_schema},
      {"1.5.2.0", sqlite_migrator_1_5_2_0::update_schema},   {"1.5.3.1", sqlite_migrator_1_5_3_1::update_schema},
      {"1.5.4.1", sqlite_migrator_1_5_4_1::update_schema},   {"1.5.7.4", sqlite_migrator_1_5_7_4::update_schema},
      {"1.7.0.2", sqlite_migrator_1_7_0_2::update_schema},   {"1.7.0.3", sqlite_migrator_1_7_0_3::update_schema},
      {"1.7.2.9", sqlite_migrator_1_7_2_9::update_schema},   {"1.7.3.14", sqlite_migrator_1_7_3_14::update_schema},
      {"1.7.4.1", sqlite_migrator_1_7_4_1::update_schema},   {"1.7.4.20", sqlite_migrator_1_7_4_20::update_schema},
      {"1.7.4.57", sqlite_migrator_1_7_4_57::update_schema},
  };
}

}  // namespace quillmere::sync::migrator
