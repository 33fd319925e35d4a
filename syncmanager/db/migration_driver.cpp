// The migration driver's shared pieces: XML leftovers, versions, columns and the run of one step.
#include "syncmanager/db/migration_driver.h"

#include <regex>

#include <boost/lexical_cast.hpp>

#include "syncmanager/db/sync_exceptions.h"
#include "syncmanager/shared/database_maintenance.h"
#include "syncmanager/shared/sql_builders.h"
#include "utils/filesystem/copy_remove.h"
#include "utils/filesystem/directory_iterator.h"
#include "utils/text_conversion.h"

namespace quillmere::sync::migrator {

namespace {

using version_record = sync_db::record_version;

// Selects the single version row by its rid. The read in read_stored_version and the write in
// run_step share this condition, so both address the same row.
boost::shared_ptr<vdb::sql_where_base> version_row_where() {
  return vdb::sqlite::make_where(vdb::sqlite::make_equal(
      vdb::sqlite::make_field_name_node<version_record, version_record::field_rid>(),
      vdb::sqlite::make_value(sync_db_version_rid)));
}

// The length test must come first: the sizes are unsigned, so for "a" and ".xml" the subtraction 1
// - 4 would wrap to a huge position and compare would throw std::out_of_range.
bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool is_older(const layout_version& stored, const layout_version& step) {
  if (stored.major != step.major) return stored.major < step.major;
  if (stored.minor != step.minor) return stored.minor < step.minor;
  if (stored.build != step.build) return stored.build < step.build;
  return stored.revision < step.revision;
}

layout_version parse_version(const std::string& text) {
  static const std::regex form(R"(^(\d+)\.(\d+)\.(\d+)\.(\d+)$)");
  std::smatch parts;
  if (!std::regex_match(text, parts, form)) throw db_migration_exception("Incorrect database version format");
  layout_version version;
  version.major = boost::lexical_cast<int>(parts.str(1));
  version.minor = boost::lexical_cast<int>(parts.str(2));
  version.build = boost::lexical_cast<int>(parts.str(3));
  version.revision = boost::lexical_cast<int>(parts.str(4));
  return version;
}

layout_version read_stored_version(const boost::shared_ptr<sync_db>& db) {
  std::string text;
  {
    // The text is copied out of the row inside this block, so the query is finished before the
    // parsing and before any step starts to write.
    auto result = db->version.select(version_row_where());
    auto row = result.begin();
    if (row == result.end()) throw db_migration_exception("Database version record corrupted");
    text = row->ver.get();
  }
  return parse_version(text);
}

void remove_legacy_xml_files(const win::path& folder) {
  std::vector<win::path> leftovers;
  // Matches are collected first and removed afterwards, so the folder does not change while it is
  // being listed.
  for (const auto& entry : utils::filesystem::directory_iterator(folder, L"*")) {
    const std::string name = utils::wstring_to_utf8(entry.path().filename().wstring());
    if (ends_with(name, ".xml") || ends_with(name, ".xml.bak")) leftovers.push_back(entry.path());
  }
  for (const auto& path : leftovers) utils::filesystem::remove(path, false);
}

bool column_exists(const boost::shared_ptr<sync_db>& db, const std::string& table, const std::string& column) {
  auto info = vdb::sqlite::get_table_info(db->connection(), vdb::sqlite::make_table_name(table));
  for (auto row = info.begin(); row != info.end(); ++row) {
    // Field 1 of a table info row is the column's name; field 0 is its position.
    if (row.get_item()->cursor->get_string(1) == column) return true;
  }
  return false;
}

// SQLite refuses to add a column that the table already has, so a step that may meet one needs
// column_exists first.
void add_column(const boost::shared_ptr<sync_db>& db, const std::string& table, const std::string& column,
                const boost::shared_ptr<vdb::sql_field_type_base>& type) {
  auto definition = vdb::sqlite::make_field_signature(vdb::sqlite::make_field_name(column), type);
  db->execute(vdb::sqlite::make_query_alter_table(vdb::sqlite::make_table_name(table),
                                                  vdb::sqlite::make_add_column(definition)));
}

// The order must stay ascending by number. Each step overwrites the version row, so a lower
// version run after a higher one would leave the lower one stored and the higher step would run
// again at the next start.
const std::vector<std::string>& chain_versions() {
  static const std::vector<std::string> versions = {
      "1.5.0.3",  "1.5.0.5",  "1.5.2.0",  "1.5.3.1",  "1.5.4.1",  "1.5.7.4",  "1.7.0.2",  "1.7.0.3",
      "1.7.2.9",  "1.7.3.14", "1.7.4.1",  "1.7.4.20", "1.7.4.57", "1.7.4.58", "1.7.5.1",  "1.7.6.2",
      "1.7.16.0", "1.7.16.2", "1.7.17.0", "1.7.17.1", "1.7.18.2", "1.7.22.2", "1.7.30.0"};
  return versions;
}

bool run_step(const boost::shared_ptr<sync_db>& db, const layout_version& stored, const step& migration_step) {
  // Parsing the step's own version here also rejects a malformed one before the transaction
  // begins, so it can never reach the version row.
  if (!is_older(stored, parse_version(migration_step.version))) return false;
  db->begin_transaction();
  try {
    migration_step.update_schema(db);
    auto set = vdb::sqlite::make_set(vdb::sqlite::make_field_name_node<version_record, version_record::field_ver>(),
                                     vdb::sqlite::make_value(migration_step.version));
    db->execute(vdb::sqlite::make_query_update(vdb::sqlite::make_table_name_node<version_record>(), set,
                                               version_row_where()));
    // The commit stands inside the try, so a failure of the commit itself is rolled back as well.
    db->end_transaction();
  } catch (...) {
    try {
      db->rollback_transaction();
    } catch (...) {
      // The failure of the step is what the caller needs to see.
    }
    // The inner handler has ended by now, so this rethrows the step's exception and not one from
    // the rollback.
    throw;
  }
  return true;
}

// SQLite makes the file when it opens it and the tables only afterwards: a process killed in
// between leaves a file that holds none of them. That file has nothing to migrate (it never had a
// task); the first open gives it the current layout and version row.
namespace {
bool holds_no_tables(const boost::shared_ptr<sync_db>& db) {
  for (const char* table : {"version", "bindings"}) {
    auto info = vdb::sqlite::get_table_info(db->connection(), vdb::sqlite::make_table_name(table));
    if (info.begin() != info.end()) return false;
  }
  return true;
}
}  // namespace

void run_chain(const win::path& folder, const std::vector<step>& chain) {
  remove_legacy_xml_files(folder);
  try {
    auto db = boost::make_shared<sync_db>(folder, false, false);
    // Must precede the version read, which would fail on a file without a version table.
    if (holds_no_tables(db)) return;
    const layout_version stored = read_stored_version(db);
    for (const step& migration_step : chain) run_step(db, stored, migration_step);
  } catch (const vdb::database_open_exception&) {
    // No database yet: the first open creates it with the current layout.
  }
}

}  // namespace quillmere::sync::migrator
