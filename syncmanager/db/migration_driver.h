// The pieces of the task database's migration that every step shares: removal of leftover XML
// files, the stored version read and compared numerically, the column test and addition, the types
// of added columns, and the run of one step with its version write.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "client/db/vdb/sqlite_values.h"
#include "platform/files/path.h"
#include "syncmanager/db/sync_db.h"

namespace vdb::sqlite {

// The type node of a column that a migration step adds: no maximum length but for text (65536),
// never case-insensitive.
template <class T>
boost::shared_ptr<sql_field_type_base> make_field_type() {
  return boost::make_shared<sqlite_sql_field_type<T>>(std::is_same_v<T, std::string> ? 65536 : 0, 0);
}

}  // namespace vdb::sqlite

namespace quillmere::sync::migrator {

// Four numbers of a layout version ("1.7.30.0").
struct layout_version {
  int major = 0;
  int minor = 0;
  int build = 0;
  int revision = 0;
};

// True when `stored` is lower than `step`, compared number by number, major first.
bool is_older(const layout_version& stored, const layout_version& step);

// "1.7.30.0" as its four numbers: exactly four unsigned decimal numbers joined by dots, else
// db_migration_exception "Incorrect database version format"; a number beyond the 32-bit range
// fails the conversion (boost::bad_lexical_cast).
layout_version parse_version(const std::string& text);

// The version of the row whose rid is 1; without one, db_migration_exception "Database version
// record corrupted".
layout_version read_stored_version(const boost::shared_ptr<sync_db>& db);

// Removes every entry of the folder (file or whole sub-folder) whose name ends in ".xml" or
// ".xml.bak", compared with case; sub-folders are not entered. Failures throw the utility
// library's exceptions ("Find first file", "Remove file").
void remove_legacy_xml_files(const win::path& folder);

// Whether the table has a column of exactly that name (a missing table has none).
bool column_exists(const boost::shared_ptr<sync_db>& db, const std::string& table, const std::string& column);

// ALTER TABLE table ADD COLUMN column type.
void add_column(const boost::shared_ptr<sync_db>& db, const std::string& table, const std::string& column,
                const boost::shared_ptr<vdb::sql_field_type_base>& type);

// One step of the chain: its version and its change.
struct step {
  std::string version;
  std::function<void(const boost::shared_ptr<sync_db>&)> update_schema;
};

// The versions of the 23 steps that bring any older file to the current layout, in chain order,
// from "1.5.0.3" to "1.7.30.0".
const std::vector<std::string>& chain_versions();

// Runs the step when the stored version is older than the step's: its change and the write of its
// version into the version row commit together in one transaction, so a step that fails part-way
// leaves nothing of itself and runs again in full at the next start. Answers whether it ran.
bool run_step(const boost::shared_ptr<sync_db>& db, const layout_version& stored, const step& migration_step);

// The driver over a chain of steps: removes the leftover XML files, opens the folder's database
// without creating anything (no file: nothing to do), reads the stored version once and runs every
// step in chain order against it.
void run_chain(const win::path& folder, const std::vector<step>& chain);

}  // namespace quillmere::sync::migrator

// Declares the two operations of one step's scope.
#define QM_MIGRATION_STEP(scope)                                            \
  namespace scope {                                                          \
  void migrate(boost::shared_ptr<sync_db> db, const layout_version& stored); \
  void update_schema(boost::shared_ptr<sync_db> db);                         \
  }

// Defines a step's migrate: its change and its version write, when the stored version is older.
#define QM_MIGRATION_STEP_RUN(scope, version)                                          \
  void scope::migrate(boost::shared_ptr<sync_db> db, const layout_version& stored) { \
    run_step(db, stored, {version, update_schema});                                    \
  }
