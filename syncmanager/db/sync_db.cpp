// Opening the sync task database with its version row, its health check and its recovery.
#include "syncmanager/db/sync_db.h"

#include <boost/make_shared.hpp>

#include "syncmanager/shared/database_maintenance.h"

namespace quillmere::sync {

sync_db::sync_db(const win::path& folder, bool create_if_missing, bool create_tables) : database(folder.wstring()) {
  open(create_if_missing, create_tables, sync_db_name);
}

sync_db_locking_container::sync_db_locking_container(const win::path& folder)
    : db(boost::make_shared<sync_db>(folder, true, true)) {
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
