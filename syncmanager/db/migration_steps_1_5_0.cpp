// Migration steps 1.5.0.3 and 1.5.0.5: media tasks become backups; backups stop acting on source state 4.
#include "syncmanager/db/migration_steps_1_5_0.h"

#include <string>
#include <vector>

#include "syncmanager/shared/sql_builders.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

namespace quillmere::sync::migrator {

namespace {

namespace q = vdb::sqlite;
using bindings_row = sync_db::record_bindings;
using rules_row = sync_db::record_rules;
using state_row = sync_db::record_state;

template <class R, class F>
boost::shared_ptr<vdb::sql_field_name_base> name() {
  return q::make_field_name_node<R, F>();
}

// Keeps the order given. Callers rely on it, because selected fields are read back by index and
// inserted values are matched to columns by position.
boost::shared_ptr<vdb::sql_field_name_list> names(std::initializer_list<boost::shared_ptr<vdb::sql_field_name_base>> list) {
  auto result = q::make_expression_list<vdb::sql_field_name_base>();
  for (const auto& item : list) result->add(item);
  return result;
}

constexpr int backup_type = 3;
constexpr int media_backup_type = 4;

// Rows are source states 0 to 4, columns destination states 0 to 4.
constexpr int media_backup_matrix[5][5] = {
    {0, 0, 0, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}, {4, 4, 4, 4, 0},
};

// The tasks as (rid, type, src_path, dst_path); the walk ends before any task is changed, so the
// statements of a step never run beside an open select.
struct task_row {
  // The same number appears as binding_id in the state and rules tables, which is how a task's
  // rows there are found.
  long long rid;
  int type;
  // Both paths stay empty when read_tasks is called without paths.
  std::string src_path;
  std::string dst_path;
};

// The field indexes 0 to 3 read below follow the order of these column lists. Without paths only
// fields 0 and 1 are selected, so fields 2 and 3 must not be read then.
std::vector<task_row> read_tasks(const boost::shared_ptr<sync_db>& db, bool with_paths) {
  auto columns = with_paths ? names({name<bindings_row, bindings_row::field_rid>(), name<bindings_row, bindings_row::field_type>(),
                                     name<bindings_row, bindings_row::field_src_path>(),
                                     name<bindings_row, bindings_row::field_dst_path>()})
                            : names({name<bindings_row, bindings_row::field_rid>(), name<bindings_row, bindings_row::field_type>()});
  std::vector<task_row> tasks;
  auto result = db->execute(q::make_query_select(q::make_table_name_node<bindings_row>(), columns));
  for (auto row = result.begin(); row != result.end(); ++row) {
    auto& cursor = *row.get_item()->cursor;
    task_row task{cursor.get_int64(0), cursor.get_int(1), {}, {}};
    if (with_paths) {
      task.src_path = cursor.get_string(2);
      task.dst_path = cursor.get_string(3);
    }
    tasks.push_back(task);
  }
  return tasks;
}

// Type 3 loses its item states and keeps its rules and paths. Type 4 loses its states, gets the
// new matrix and is rewritten as type 3. A task of another type, such as 2, is left as it was.
void convert_binding(const boost::shared_ptr<sync_db>& db, const task_row& task) {
  using namespace sqlite_migrator_1_5_0_3;
  if (task.type == backup_type) delete_states(db, task.rid);
  if (task.type != media_backup_type) return;
  delete_states(db, task.rid);
  reset_rules(db, task.rid);
  win::path source = utils::filesystem::utf8_to_path(task.src_path);
  win::path destination = utils::filesystem::utf8_to_path(task.dst_path);
  // Only the source is tested. If it is local the two paths change places, so the old destination
  // is stored as the source; otherwise both are written back in their places. Since the same
  // update sets the type to 3, a converted task does not come here again and is not swapped back.
  if (utils::filesystem::is_local_path(source)) std::swap(source, destination);
  auto set = q::make_set(name<bindings_row, bindings_row::field_type>(), q::make_value(backup_type),
                         name<bindings_row, bindings_row::field_src_path>(),
                         q::make_value(utils::wstring_to_utf8(source.wstring())),
                         name<bindings_row, bindings_row::field_dst_path>(),
                         q::make_value(utils::wstring_to_utf8(destination.wstring())));
  db->execute(q::make_query_update(
      q::make_table_name_node<bindings_row>(), set,
      q::make_where(q::make_equal(name<bindings_row, bindings_row::field_rid>(), q::make_value(task.rid)))));
}

}  // namespace

namespace sqlite_migrator_1_5_0_3 {

void migrate(boost::shared_ptr<sync_db> db, const layout_version& stored) { run_step(db, stored, {"1.5.0.3", update_schema}); }

void update_schema(boost::shared_ptr<sync_db> db) {
  for (const task_row& task : read_tasks(db, true)) convert_binding(db, task);
}

// Removes the remembered item states of one task; other tasks keep theirs. A task without any is
// no error, as the DELETE then matches no row.
void delete_states(const boost::shared_ptr<sync_db>& db, long long binding) {
  db->execute(q::make_query_delete(
      q::make_table_name_node<state_row>(),
      q::make_where(q::make_equal(name<state_row, state_row::field_binding_id>(), q::make_value(binding)))));
}

// The old rows are deleted first because the loops write only the 25 pairs of states 0 to 4, and a
// row for any other pair would otherwise survive. Source state 0 with destination state 3 gets
// action 1, and source state 4 with destination state 0 gets action 4.
void reset_rules(const boost::shared_ptr<sync_db>& db, long long binding) {
  db->execute(q::make_query_delete(
      q::make_table_name_node<rules_row>(),
      q::make_where(q::make_equal(name<rules_row, rules_row::field_binding_id>(), q::make_value(binding)))));
  for (int src = 0; src < 5; ++src) {
    for (int dst = 0; dst < 5; ++dst) write_rule(db, binding, src, dst, media_backup_matrix[src][dst]);
  }
}

// Writes one cell of a task's matrix. The values must be added in the order of the column list,
// since nothing but their position ties them together; two exchanged states would store a
// transposed matrix without an error.
void write_rule(const boost::shared_ptr<sync_db>& db, long long binding, int src_state, int dst_state, int action) {
  auto columns = names({name<rules_row, rules_row::field_binding_id>(), name<rules_row, rules_row::field_src_state>(),
                        name<rules_row, rules_row::field_dst_state>(), name<rules_row, rules_row::field_result_action>()});
  auto values = q::make_expression_list<vdb::sql_value_base>();
  values->add(q::make_value(binding));
  values->add(q::make_value(src_state));
  values->add(q::make_value(dst_state));
  values->add(q::make_value(action));
  db->execute(q::make_query_insert_or_replace(q::make_table_name_node<rules_row>(), columns, values));
}

}  // namespace sqlite_migrator_1_5_0_3

namespace sqlite_migrator_1_5_0_5 {

void migrate(boost::shared_ptr<sync_db> db, const layout_version& stored) { run_step(db, stored, {"1.5.0.5", update_schema}); }

void update_schema(boost::shared_ptr<sync_db> db) {
  for (const task_row& task : read_tasks(db, false)) {
    if (task.type == backup_type) update_rules(db, task.rid);
  }
}

// Changes the rows that exist for source state 4, whatever their destination state, and adds none
// for missing pairs. Running it again gives the same result.
void update_rules(const boost::shared_ptr<sync_db>& db, long long binding) {
  constexpr int source_state = 4;
  constexpr int action = 0;
  // Both conditions are needed: without the binding the change would reach every task, and without
  // the source state it would set the task's whole matrix to 0.
  auto where = q::make_where(
      q::make_and(q::make_equal(name<rules_row, rules_row::field_binding_id>(), q::make_value(binding)),
                  q::make_equal(name<rules_row, rules_row::field_src_state>(), q::make_value(source_state))));
  db->execute(q::make_query_update(q::make_table_name_node<rules_row>(),
                                   q::make_set(name<rules_row, rules_row::field_result_action>(), q::make_value(action)),
                                   where));
}

}  // namespace sqlite_migrator_1_5_0_5

}  // namespace quillmere::sync::migrator
