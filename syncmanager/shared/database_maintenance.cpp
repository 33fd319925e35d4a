// Health check, table information and backup restore of the sync manager's databases.
#include "syncmanager/shared/database_maintenance.h"

#include <boost/make_shared.hpp>

#include "client/db/vdb/exceptions.h"
#include "client/db/vdb/sqlite_nodes.h"
#include "utils/filesystem/copy_remove.h"
#include "utils/filesystem/filesystem.h"

namespace vdb::sqlite {

bool is_single_ok_row(sqlite_query_result& answer) {
  // Several reported problems come as several rows, so the count rules those answers out before a
  // row is read.
  if (answer.count() != 1) return false;
  auto cursor = answer.get_cursor();
  if (cursor->at_end()) return false;
  // A single problem also arrives as one row, its text describing the damage, so the row count
  // alone proves nothing.
  return cursor->get_string(0) == "ok";
}

bool integrity_check(sqlite_database& connection) {
  // Reading the answer stays inside the try block too, since SQLite may meet a damaged page only
  // while stepping to a row.
  try {
    auto check = boost::make_shared<sqlite_sql_query_pragma>(boost::make_shared<sqlite_sql_integrity_check>());
    auto answer = connection.execute(check);
    return is_single_ok_row(*answer);
  } catch (const not_a_database_exception&) {
    return false;
  } catch (const database_corrupted_exception&) {
    return false;
  }
}

query_result get_table_info(const boost::shared_ptr<sqlite_database>& connection,
                            const boost::shared_ptr<sql_table_name_base>& table) {
  auto pragma = boost::make_shared<sqlite_sql_query_pragma>(boost::make_shared<sqlite_sql_table_info>(table));
  return query_result(connection, connection->execute(pragma));
}

void restore_database_backup(const win::path& folder, const std::string& name) {
  if (folder.empty()) return;
  const win::path backup = folder / win::path(name + ".bak");
  const win::path database = folder / win::path(name + ".db3");
  // The backup decides the branch, whether or not a database file exists. A repeated call finds
  // the backup already moved and takes the recycling branch with the restored file.
  if (utils::filesystem::exists(backup)) {
    utils::filesystem::rename(backup, database, true);
    return;
  }
  utils::filesystem::remove(database, true);
}

}  // namespace vdb::sqlite
