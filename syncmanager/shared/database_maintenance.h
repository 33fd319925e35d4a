// The sync manager's database upkeep over the typed layer: the health check of an open database,
// the column list of a table, and the restore of a database file from its backup copy.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "client/db/vdb/sql_nodes.h"
#include "client/db/vdb/sqlite_database.h"
#include "platform/files/path.h"

namespace vdb::sqlite {

// True when SQLite's integrity check of the connection's database answers with the one row "ok";
// false for any other answer and for a file that is damaged or no database at all. Other failures
// (a busy or unreadable database, ...) throw the layer's exceptions.
bool integrity_check(sqlite_database& connection);

// The decision of the health check over an executed check: exactly one row whose first column is
// exactly "ok". Uses up the result's first cursor and runs the query once more for the row.
bool is_single_ok_row(sqlite_query_result& answer);

// "PRAGMA table_info(" table ")": one row per column (number, name, declared type, not-null flag,
// default, primary-key position); none for a table that does not exist. The result keeps a share
// of the connection.
query_result get_table_info(const boost::shared_ptr<sqlite_database>& connection,
                            const boost::shared_ptr<sql_table_name_base>& table);

// Puts back the database `name` + ".db3" in `folder` from its backup `name` + ".bak": an existing
// backup replaces the database file (and is gone afterwards); without a backup the database file
// goes to the recycle bin, so that the next open starts afresh. An empty folder does nothing.
// Failures throw the utility library's exceptions: neither file present gives
// item_not_found_exception, a refused move its Windows error ("Move file"), a refused recycle
// "Operation cancelled by user" or "Placing file system object to the recycle bin failed".
void restore_database_backup(const win::path& folder, const std::string& name);

}  // namespace vdb::sqlite
