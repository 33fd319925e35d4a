// The directory cache's tables on a real database file: CREATE text character for character,
// the automatic indexes of the unique constraints, column order, and what the constraints allow.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/db/cache/directory_cache_storage_db.h"
#include "client/db/cache/tests/cache_test_support.h"

namespace {

using vfs_quillmere::directory_cache_storage_db;
using db_type = directory_cache_storage_db;
using files_row = db_type::record_files;
using dirs_row = db_type::record_directories;
using cache_test::rows;
using cache_test::scalar;
using cache_test::temp_dir;

// The statements stand in registration order and are compared as whole strings, so a change to a
// column, a type, a constraint or their order must be repeated here. Since the tables are created
// with IF NOT EXISTS, such a change does not reach database files that already hold the table.
const std::vector<std::string> expected_create = {
    "CREATE TABLE IF NOT EXISTS global_variables (rid INTEGER, name TEXT, value TEXT, CONSTRAINT primary_key PRIMARY "
    "KEY (rid), CONSTRAINT unique_name UNIQUE (name))",
    "CREATE TABLE IF NOT EXISTS last_dir_syncs (rid INTEGER, dir_id TEXT, user_id TEXT, date_modified INTEGER, "
    "date_updated INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid), CONSTRAINT unique_id UNIQUE (dir_id, user_id))",
    "CREATE TABLE IF NOT EXISTS files (rid INTEGER, time INTEGER, removed INTEGER, id TEXT, user_id TEXT, "
    "parent_dir_id TEXT, name TEXT COLLATE NOCASE, link TEXT, direct_link TEXT, direct_link2 TEXT, stream_link TEXT, "
    "stream_link2 TEXT, html_embed TEXT, description TEXT, access INTEGER, price REAL, size INTEGER, has_password "
    "INTEGER, time_accessed INTEGER, time_modified INTEGER, time_deleted INTEGER, encrypted INTEGER, short_info "
    "INTEGER, file_group_id TEXT, edit_link TEXT, version INTEGER, hash TEXT, CONSTRAINT primary_key PRIMARY KEY "
    "(rid), CONSTRAINT unique_id UNIQUE (id, user_id, parent_dir_id), CONSTRAINT file_unique_name UNIQUE (name, "
    "parent_dir_id, user_id, removed))",
    "CREATE TABLE IF NOT EXISTS directories (rid INTEGER, time INTEGER, removed INTEGER, user_id TEXT, parent_dir_id "
    "TEXT, id TEXT, name TEXT COLLATE NOCASE, link TEXT, description TEXT, time_created INTEGER, time_modified "
    "INTEGER, time_deleted INTEGER, is_homefolder INTEGER, is_share INTEGER, access INTEGER, encrypted INTEGER, "
    "short_info INTEGER, sharing_id TEXT, display_subfolders INTEGER, display_content INTEGER, enable_download "
    "INTEGER, enable_upload INTEGER, can_share INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid), CONSTRAINT "
    "unique_id UNIQUE (id, user_id, parent_dir_id), CONSTRAINT dir_unique_name UNIQUE (name, user_id, parent_dir_id, "
    "removed))",
};

// Lends out the raw SQLite handle for queries that go around the record classes. It is valid only
// while db is open, and callers must not close it.
sqlite3* handle(db_type& db) { return db.connection()->native_handle(); }

// Reads the names from the list registered for the record type, not from the database, so it shows
// the declaration order in the code.
template <class R>
std::vector<std::string> column_names() {
  std::vector<std::string> names;
  for (const auto& info : vdb::record<R>::fields()) names.push_back(info->get_name()->render());
  return names;
}

// The same for constraints. The primary key is in this list too, although SQLite builds no
// separate index for it.
template <class R>
std::vector<std::string> index_names() {
  std::vector<std::string> names;
  for (const auto& info : vdb::record<R>::indexes()) names.push_back(info->get_name()->render());
  return names;
}

// User and parent are fixed, so two rows from this helper can clash only through id, name and
// removed. Columns that are not set here are inserted as null.
files_row file(const std::string& id, const std::string& name, bool removed = false) {
  files_row row;
  row.id.set(id);
  row.user_id.set("u");
  row.parent_dir_id.set("p");
  row.name.set(name);
  row.removed.set(removed);
  return row;
}

// The counterpart for folders. removed is a number in this record, while the file record has a
// bool.
dirs_row folder(const std::string& id, const std::string& name, long long removed = 0) {
  dirs_row row;
  row.id.set(id);
  row.user_id.set("u");
  row.parent_dir_id.set("p");
  row.name.set(name);
  row.removed.set(removed);
  return row;
}

TEST(directory_cache_schema, new_file_gets_the_four_tables_as_declared) {
  temp_dir dir;
  db_type db(dir.wstr());
  std::vector<std::string> rendered;
  // Renders the CREATE statement again from the registered signatures. The second half of the test
  // then checks what the database really received.
  for (const auto& info : db_type::tables()) {
    rendered.push_back(vdb::sqlite::make_query_create_table_if_not_exists(info->get_signature())->render());
  }
  EXPECT_EQ(rendered, expected_create);

  // SQLite keeps the statement that created each table, without its IF NOT EXISTS.
  auto stored = rows(handle(db), "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
  // Must be an ASSERT, because the loop below indexes four entries.
  ASSERT_EQ(stored.size(), 4u);
  const std::vector<std::string> names = {"global_variables", "last_dir_syncs", "files", "directories"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(stored[i][0], names[i]);
    // SQLite's stored text begins with "CREATE TABLE ", 13 characters. They are cut off and the
    // longer prefix is put in front, which makes the remaining text comparable with
    // expected_create.
    EXPECT_EQ("CREATE TABLE IF NOT EXISTS " + stored[i][1].substr(std::string("CREATE TABLE ").size()),
              expected_create[i]);
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "directory_cache_storage_db.db3"));
}

// SQLite names the automatic indexes itself and does not use the constraint names, so an index is
// looked up by its table and its key columns.
TEST(directory_cache_schema, unique_constraints_have_their_indexes_with_key_order) {
  temp_dir dir;
  db_type db(dir.wstr());
  struct expected_index {
    std::string table;
    std::vector<std::string> keys;
  };
  // Key order counts: the name index of files has parent_dir_id before user_id, while that of
  // directories has them the other way round. An index helps a query only through its leading
  // columns, so the order matters for lookups as well as for this comparison.
  const std::vector<expected_index> cases = {
      {"global_variables", {"name"}},
      {"last_dir_syncs", {"dir_id", "user_id"}},
      {"files", {"id", "user_id", "parent_dir_id"}},
      {"files", {"name", "parent_dir_id", "user_id", "removed"}},
      {"directories", {"id", "user_id", "parent_dir_id"}},
      {"directories", {"name", "user_id", "parent_dir_id", "removed"}},
  };
  for (const auto& c : cases) {
    bool found = false;
    // In a row of index_list, column 1 is the index name and column 2 the unique flag. In a row of
    // index_info, column 2 is the name of the key column.
    for (const auto& index : rows(handle(db), "PRAGMA index_list(" + c.table + ")")) {
      std::vector<std::string> keys;
      for (const auto& key : rows(handle(db), "PRAGMA index_info(" + index[1] + ")")) keys.push_back(key[2]);
      // Comparing whole vectors checks both the columns and their order. A table may have several
      // indexes, so the loop goes through them until one matches.
      if (keys == c.keys) {
        found = true;
        EXPECT_EQ(index[2], "1") << c.table << " index must be unique";
      }
    }
    EXPECT_TRUE(found) << c.table << " lacks an index on " << c.keys.front();
  }
  // rid is the row id itself, not an index of its own.
  EXPECT_EQ(rows(handle(db), "PRAGMA index_list(global_variables)").size(), 1u);
}

TEST(directory_cache_schema, registration_lists_follow_declaration_order) {
  db_type db(L"");
  // The lists belong to the types and not to an object. A second database must not append to them,
  // or the counts below would double, for example from 4 tables to 8.
  db_type again(L"");
  EXPECT_EQ(db_type::tables().size(), 4u);
  EXPECT_EQ(column_names<db_type::record_global_variables>(), (std::vector<std::string>{"rid", "name", "value"}));
  EXPECT_EQ(column_names<db_type::record_last_dir_syncs>(),
            (std::vector<std::string>{"rid", "dir_id", "user_id", "date_modified", "date_updated"}));
  auto files = column_names<files_row>();
  auto dirs = column_names<dirs_row>();
  // The slices below reach up to position 6, so a shorter list has to stop the test here.
  ASSERT_EQ(files.size(), 27u);
  ASSERT_EQ(dirs.size(), 23u);
  // The three key columns start at position 3 in both tables, after rid, time and removed, but in
  // a different order: files begins with id, directories ends with it.
  EXPECT_EQ(std::vector<std::string>(files.begin() + 3, files.begin() + 6),
            (std::vector<std::string>{"id", "user_id", "parent_dir_id"}));
  EXPECT_EQ(std::vector<std::string>(dirs.begin() + 3, dirs.begin() + 6),
            (std::vector<std::string>{"user_id", "parent_dir_id", "id"}));
  EXPECT_EQ(files.back(), "hash");
  EXPECT_EQ(dirs.back(), "can_share");
  EXPECT_EQ(index_names<files_row>(), (std::vector<std::string>{"primary_key", "unique_id", "file_unique_name"}));
  EXPECT_EQ(index_names<dirs_row>(), (std::vector<std::string>{"primary_key", "unique_id", "dir_unique_name"}));
  EXPECT_EQ(index_names<db_type::record_global_variables>(), (std::vector<std::string>{"primary_key", "unique_name"}));
}

// The inner block closes the first database before the second one opens the same file. The second
// opening finds the tables already there, so it must neither fail nor lose the row.
TEST(directory_cache_schema, reopening_changes_nothing_and_keeps_rows) {
  temp_dir dir;
  {
    db_type db(dir.wstr());
    db.files.insert(file("f1", "a.txt"));
  }
  db_type db(dir.wstr());
  EXPECT_EQ(scalar(handle(db), "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), "4");
  EXPECT_EQ(scalar(handle(db), "SELECT name FROM files"), "a.txt");
}

// The file is prepared through plain SQLite with a two-column files table. Opening it creates the
// three tables that are missing and leaves files alone, so nothing is migrated and statements
// naming another column of files would fail on such a database.
TEST(directory_cache_schema, existing_table_with_other_columns_stays_as_it_is) {
  temp_dir dir;
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir.str() + "/directory_cache_storage_db.db3").c_str(), &raw), SQLITE_OK);
    cache_test::exec(raw, "CREATE TABLE files (rid INTEGER, name TEXT)");
    // Closed before db opens the same file, so that no second connection is around during the
    // check.
    sqlite3_close(raw);
  }
  db_type db(dir.wstr());
  EXPECT_EQ(scalar(handle(db), "SELECT sql FROM sqlite_master WHERE name = 'files'"),
            "CREATE TABLE files (rid INTEGER, name TEXT)");
  EXPECT_EQ(scalar(handle(db), "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), "4");
}

// The id constraint does not include removed, so a second row with the same id is refused whatever
// its flag. The name constraint does include it, so a removed row and a live row may share one
// name. Files and folders are separate tables and do not clash with each other.
TEST(directory_cache_schema, constraints_accept_and_reject_as_declared) {
  struct step {
    const char* what;
    // Performs the one insert under test, on a database that already holds the starting rows.
    std::function<void(db_type&)> insert;
    bool rejected;
  };
  // Each case starts from a fresh database holding file f1 "Report.txt" and folder d1 "Docs".
  const std::vector<step> cases = {
      {"file name differing in case", [](db_type& db) { db.files.insert(file("f2", "REPORT.TXT")); }, true},
      {"file name differing in case, other removed", [](db_type& db) { db.files.insert(file("f2", "REPORT.TXT", true)); },
       false},
      {"file with a non-ASCII case difference", [](db_type& db) { db.files.insert(file("f2", "RÉPORT.txt")); }, false},
      {"same file id, other removed", [](db_type& db) { db.files.insert(file("f1", "other", true)); }, true},
      {"folder name differing in case", [](db_type& db) { db.directories.insert(folder("d2", "DOCS")); }, true},
      {"folder name differing in case, other removed", [](db_type& db) { db.directories.insert(folder("d2", "DOCS", 1)); },
       false},
      {"same folder id, other removed", [](db_type& db) { db.directories.insert(folder("d1", "x", 1)); }, true},
      {"a file and a folder of one name", [](db_type& db) { db.directories.insert(folder("d2", "Report.txt")); }, false},
      {"second sync row of a folder and user",
       [](db_type& db) {
         // The two key columns equal those of the starting row. The dates are left unset, since
         // they are not part of the constraint.
         db_type::record_last_dir_syncs row;
         row.dir_id.set("p");
         row.user_id.set("u");
         db.last_dir_syncs.insert(row);
       },
       true},
      {"global variable differing in case",
       [](db_type& db) {
         // The name column of global_variables has no NOCASE, so names that differ only in case
         // are different keys, unlike file and folder names.
         db_type::record_global_variables row;
         row.name.set("Has_Shared_Folders");
         db.global_variables.insert(row);
       },
       false},
      {"global variable of the same name",
       [](db_type& db) {
         db_type::record_global_variables row;
         row.name.set("has_shared_folders");
         db.global_variables.insert(row);
       },
       true},
  };
  for (const auto& c : cases) {
    db_type db(L"");
    // One row in each of the four tables gives each case something to clash with, and the insert
    // under test is then the only step that may throw.
    db.files.insert(file("f1", "Report.txt"));
    db.directories.insert(folder("d1", "Docs"));
    db_type::record_last_dir_syncs sync;
    sync.dir_id.set("p");
    sync.user_id.set("u");
    db.last_dir_syncs.insert(sync);
    db_type::record_global_variables variable;
    variable.name.set("has_shared_folders");
    db.global_variables.insert(variable);
    if (c.rejected) {
      // A violated constraint must arrive as this exception type, so that callers can tell a
      // duplicate from other database errors.
      EXPECT_THROW(c.insert(db), vdb::constraint_exception) << c.what;
    } else {
      EXPECT_NO_THROW(c.insert(db)) << c.what;
    }
  }
}

// Both rows have null in the columns of the unique constraints. SQLite treats nulls as different
// from one another, so the second insert is accepted.
TEST(directory_cache_schema, default_row_inserts_as_nulls_with_a_new_row_id) {
  db_type db(L"");
  db.files.insert(files_row());
  db.files.insert(files_row());
  auto stored = rows(handle(db), "SELECT * FROM files ORDER BY rid");
  ASSERT_EQ(stored.size(), 2u);
  // rid is an INTEGER primary key and so stands for SQLite's row id. Inserting it as null makes
  // SQLite assign the next number, 1 and then 2.
  EXPECT_EQ(stored[0][0], "1");
  EXPECT_EQ(stored[1][0], "2");
  // Starts at 1 because column 0 is rid, the only column that gets a value.
  for (std::size_t i = 1; i < stored[0].size(); ++i) EXPECT_EQ(stored[0][i], "NULL") << "column " << i;
}

TEST(directory_cache_schema, long_texts_are_stored_whole_and_copies_are_detached) {
  db_type db(L"");
  auto row = file("f1", std::string(300, 'n'));
  row.link.set(std::string(600, 'l'));
  row.description.set(std::string(2000, 'd'));
  db.files.insert(row);
  auto dir_row = folder("d1", "Docs", 1);
  db.directories.insert(dir_row);

  // The optional lets the copy outlive the inner block. When the block ends, the result it was
  // read from is gone, so texts that merely pointed into that result would no longer be valid.
  std::optional<files_row> copy;
  {
    // The null condition selects the whole table.
    auto result = db.files.select(boost::shared_ptr<vdb::sql_where_base>());
    auto it = result.begin();
    copy.emplace(*it);
  }
  EXPECT_EQ(copy->name.get(), std::string(300, 'n'));
  EXPECT_EQ(copy->link.get(), std::string(600, 'l'));
  EXPECT_EQ(copy->description.get(), std::string(2000, 'd'));
  EXPECT_FALSE(copy->removed.get());
  // Loading a row from the database does not count as changing it, and copying it keeps that
  // state.
  EXPECT_FALSE(copy->is_modified());

  // removed is a flag in files and a number in folders; both are INTEGER 0/1 in the file.
  cache_test::exec(handle(db), "UPDATE files SET removed = 1");
  auto files = db.files.select(boost::shared_ptr<vdb::sql_where_base>());
  EXPECT_TRUE(files.begin()->removed.get());
  auto dirs = db.directories.select(boost::shared_ptr<vdb::sql_where_base>());
  EXPECT_EQ(dirs.begin()->removed.get(), 1);
  // The number 1 set through the folder record is stored as an integer and not as text, so
  // comparisons with 0 and 1 in SQL work the same in both tables.
  EXPECT_EQ(scalar(handle(db), "SELECT typeof(removed) FROM directories"), "integer");
}

}  // namespace

namespace {

TEST(directory_cache_schema, table_definitions_share_their_lists) {
  db_type db(L"");
  using signature = vdb::sqlite::sqlite_sql_table_signature_templ<db_type, db_type::table_global_variables>;
  // Two calls must return the same list object. The comparison is between the pointers, not
  // between the contents.
  EXPECT_EQ(signature::field_signatures(), signature::field_signatures());
  EXPECT_EQ(signature::field_signatures()->size(), 3u);
  // The two entries are the primary key and unique_name.
  EXPECT_EQ(signature::index_signatures()->size(), 2u);
  using dir_signature = vdb::sqlite::sqlite_sql_table_signature_templ<db_type, db_type::table_directories>;
  EXPECT_EQ(dir_signature::field_signatures()->size(), 23u);
  // The primary key constraint comes first in the list, which is also its place in the CREATE
  // text.
  EXPECT_EQ(dir_signature::index_signatures()->items().front()->render(), "CONSTRAINT primary_key PRIMARY KEY (rid)");
}

// A flag column is true only for exactly 1. Unlike a C++ conversion to bool, 2 and -1 both read as
// false.
TEST(directory_cache_schema, flags_read_true_only_for_one) {
  db_type db(L"");
  sqlite3* raw = db.connection()->native_handle();
  // Written as plain SQL, because setting a flag through the record takes a bool and could not
  // produce 2 or -1.
  cache_test::exec(raw, "INSERT INTO files (id, removed, has_password, short_info) VALUES ('a', 2, -1, 1)");
  auto result = db.files.select(boost::shared_ptr<vdb::sql_where_base>());
  auto it = result.begin();
  EXPECT_FALSE(it->removed.get());
  EXPECT_FALSE(it->has_password.get());
  EXPECT_TRUE(it->short_info.get());
  // get() on a null number returns 0, so is_null() is the only way to tell a missing time from a
  // stored 0.
  EXPECT_TRUE(it->time.is_null());
  EXPECT_EQ(it->time.get(), 0);
}

}  // namespace
