// The directory cache on a real database file: global variables, lookups by name and id, single
// row operations by server time, folder bookkeeping, the hourly expiry, clearing and the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>

#include "client/db/cache/directory_cache_storage.h"
#include "client/db/cache/tests/cache_test_support.h"

namespace {

using namespace vfs_quillmere;
using files_row = directory_cache_storage_db::record_files;
using dirs_row = directory_cache_storage_db::record_directories;
using cache_test::rows;
using cache_test::scalar;
using cache_test::statement_trace;
using cache_test::temp_dir;
using vdb::sqlite::make_field_name_node;
using vdb::sqlite::make_value;

const std::string user = "u1";
// The folder most tests fill. Some tests also store a folder row with this same id under "d0",
// where it is the row's own id and not its parent.
const std::string folder_id = "d1";

// Parent, user and server time are left out because put_file takes them as arguments. time_deleted
// is set to 0 since the listing read returns only files that are not in the trash.
files_row make_file(const std::string& id, const std::string& name, long long size = 1) {
  files_row row;
  row.id.set(id);
  row.name.set(name);
  row.size.set(size);
  row.time_deleted.set(0);
  return row;
}

// Unlike make_file this leaves time_deleted unset; folder listings do not filter on it.
dirs_row make_folder(const std::string& id, const std::string& name) {
  dirs_row row;
  row.id.set(id);
  row.name.set(name);
  return row;
}

class directory_cache : public cache_test::directory_cache_fixture {
 protected:
  // The clock stands still unless a test moves it, so ages in the expiry tests are exact to the
  // second.
  directory_cache() : directory_cache_fixture(1'000'000) {}
  std::vector<std::string> file_names(const std::string& dir_id) {
    std::vector<std::string> names;
    auto result = storage->get_files(user, dir_id);
    for (auto it = result.begin(); it != result.end(); ++it) names.push_back(it->name.get());
    // Sorted so that the comparisons do not depend on the order in which the query returns rows.
    // Capitals sort before small letters here, so "A.txt" comes before "b.txt".
    std::sort(names.begin(), names.end());
    return names;
  }
  // A cached folder with files a.txt (f1) and b.txt (f2) at server time 100.
  void cache_folder() {
    // The stamp has to come first: a put under a folder without a stamp writes nothing, and the
    // cache would stay empty without an error.
    storage->set_last_dir_sync(user, folder_id, 100);
    storage->put_file(user, folder_id, 100, make_file("f1", "a.txt"));
    storage->put_file(user, folder_id, 100, make_file("f2", "b.txt"));
  }
};

// ---- global variables ----------------------------------------------------------------------------

TEST_F(directory_cache, global_variable_missing_is_item_not_found) {
  try {
    storage->get_global_variable<bool>("has_shared_folders");
    FAIL() << "no exception";
  } catch (const vfs::item_not_found_exception& e) {
    EXPECT_STREQ(e.what(), "Item not found");
  }
}

TEST_F(directory_cache, global_variable_writes_once_and_updates_only_changes) {
  // The trace is opened before the first write, so the counts below cover the statements of both
  // calls.
  statement_trace trace(raw());
  storage->set_global_variable<bool>("has_shared_folders", true);
  // The same value again must cost no write: one INSERT from the first call and no UPDATE from the
  // second.
  storage->set_global_variable<bool>("has_shared_folders", true);
  EXPECT_EQ(trace.starting_with("INSERT").size(), 1u);
  EXPECT_EQ(trace.starting_with("UPDATE").size(), 0u);
  // Values are kept as text, and true is stored as "1".
  EXPECT_EQ(scalar(raw(), "SELECT value FROM global_variables WHERE name = 'has_shared_folders'"), "1");
  EXPECT_TRUE(storage->get_global_variable<bool>("has_shared_folders"));

  storage->set_global_variable<bool>("has_shared_folders", false);
  EXPECT_EQ(trace.starting_with("UPDATE").size(), 1u);
  EXPECT_FALSE(storage->get_global_variable<bool>("has_shared_folders"));
  EXPECT_EQ(count("global_variables"), "1");

  // The string form stores any text. "yes" does not convert to bool, so the typed read throws
  // instead of quietly answering false.
  storage->set_global_variable("has_shared_folders", std::string("yes"));
  EXPECT_THROW(storage->get_global_variable<bool>("has_shared_folders"), boost::bad_lexical_cast);
  storage->set_global_variable("has_shared_folders", std::string(""));
  EXPECT_THROW(storage->get_global_variable<bool>("has_shared_folders"), boost::bad_lexical_cast);

  storage->clear();
  // The untyped read needs no conversion, so this exception can only mean that the variable itself
  // is gone after the clear.
  EXPECT_THROW(storage->get_global_variable("has_shared_folders"), vfs::item_not_found_exception);
}

// ---- lookups ---------------------------------------------------------------------------------------

TEST_F(directory_cache, find_by_name_ignores_ascii_case_and_returns_a_detached_copy) {
  cache_folder();
  storage->set_last_dir_sync(user, "d0", 100);
  storage->put_directory(user, "d0", 100, make_folder(folder_id, "Docs"));
  auto name = make_field_name_node<files_row, files_row::field_name>();
  auto found = storage->find_file(user, folder_id, name, make_value(std::string("A.TXT")));
  storage->clear();  // the copy must not need its query any more
  EXPECT_EQ(found.id.get(), "f1");
  EXPECT_EQ(found.name.get(), "a.txt");
  EXPECT_EQ(found.time.get(), 100);
  // A row that was only read and copied does not count as changed.
  EXPECT_FALSE(found.is_modified());

  // The clear above dropped the stamps and rows along with the database, so the folder lookup
  // needs them built again.
  cache_folder();
  storage->set_last_dir_sync(user, "d0", 100);
  storage->put_directory(user, "d0", 100, make_folder(folder_id, "Docs"));
  auto dir_name = make_field_name_node<dirs_row, dirs_row::field_name>();
  EXPECT_EQ(storage->find_directory(user, "d0", dir_name, make_value(std::string("dOCS"))).id.get(), folder_id);
  // Another user or another folder does not see the row.
  EXPECT_THROW(storage->find_file("u2", folder_id, name, make_value(std::string("a.txt"))),
               vfs::item_not_found_exception);
  // "Docs" lies under "d0". folder_id is that row's own id, not its parent, so a search inside
  // folder_id must not find it.
  EXPECT_THROW(storage->find_directory(user, folder_id, dir_name, make_value(std::string("Docs"))),
               vfs::item_not_found_exception);
  // By id.
  auto id = make_field_name_node<files_row, files_row::field_id>();
  EXPECT_EQ(storage->find_file(user, folder_id, id, make_value(std::string("f2"))).name.get(), "b.txt");
}

TEST_F(directory_cache, find_skips_removed_rows) {
  cache_folder();
  // The time must be above the cached 100, as a removal at 100 or below changes nothing. The row
  // itself stays in the table as a marker, so the lookup has to filter it out.
  storage->remove_file(user, "f1", 101);
  EXPECT_THROW(storage->find_file(user, folder_id, make_field_name_node<files_row, files_row::field_name>(),
                                  make_value(std::string("a.txt"))),
               vfs::item_not_found_exception);
}

TEST_F(directory_cache, find_with_several_matches_names_the_first_row) {
  cache_folder();  // both files have size 1
  storage->set_last_dir_sync(user, "d0", 100);
  auto second = make_folder("d9", "Zeta");
  // "Alpha" is stored before "Zeta", and the message below is expected to name "Alpha".
  storage->put_directory(user, "d0", 100, make_folder("d8", "Alpha"));
  storage->put_directory(user, "d0", 100, second);
  // Live names are unique within a folder, so two matches need another column: both files were
  // made with the default size of 1.
  auto size = make_field_name_node<files_row, files_row::field_size>();
  try {
    storage->find_file(user, folder_id, size, make_value(1LL));
    FAIL() << "no exception";
  } catch (const vfs_quillmere::filesystem_exception& e) {
    EXPECT_STREQ(e.what(),
                 "Query returns multiple result by file name 'a.txt'.\nPlease check remote files with such name for "
                 "case-sensitivity.");
  }
  // put_directory gave both folders the server time 100, which makes the time column match twice.
  auto time = make_field_name_node<dirs_row, dirs_row::field_time>();
  try {
    storage->find_directory(user, "d0", time, make_value(100LL));
    FAIL() << "no exception";
  } catch (const vfs::filesystem_exception& e) {
    EXPECT_STREQ(e.what(),
                 "Query returns multiple result by directory name 'Alpha'.\nPlease check remote directories with such "
                 "name for case-sensitivity.");
  }
  // The failed lookups leave the rows as they were.
  EXPECT_EQ(count("files"), "2");
}

// ---- single rows ---------------------------------------------------------------------------------

TEST_F(directory_cache, put_under_an_uncached_folder_writes_nothing) {
  storage->put_file(user, folder_id, 100, make_file("f1", "a.txt"));
  storage->put_directory(user, folder_id, 100, make_folder("d2", "x"));
  // A stamp of 0 counts as no stamp: "d5" is still not synced, and the put below it is dropped
  // like the ones before.
  storage->set_last_dir_sync(user, "d5", 0);
  storage->put_file(user, "d5", 100, make_file("f1", "a.txt"));
  EXPECT_EQ(count("files"), "0");
  EXPECT_EQ(count("directories"), "0");
  EXPECT_FALSE(storage->is_directory_synced(folder_id));
  EXPECT_FALSE(storage->is_directory_synced("d5"));
}

TEST_F(directory_cache, put_file_replaces_only_older_copies) {
  struct put_case {
    long long time;
    bool rejected;
    long long folder_stamp_after;
  };
  // The cached copy has time 100; the folder's stamp is 100.
  const std::vector<put_case> cases = {{99, true, 100}, {100, true, 100}, {150, false, 150}};
  // The cached file has time 100. Puts at 99 and 100 are refused, so an equal time is not enough;
  // the put at 150 replaces the copy and lifts the folder's stamp from 100 to 150. The cache is
  // rebuilt for each case so that none sees the result of the one before.
  for (const auto& c : cases) {
    storage->clear();
    cache_folder();
    auto row = make_file("f1", "a.txt", 42);
    if (c.rejected) {
      EXPECT_THROW(storage->put_file(user, folder_id, c.time, row), vdb::constraint_exception) << c.time;
      // The refused row carried size 42, so a size of 1 shows that the cached copy was not
      // touched.
      EXPECT_EQ(scalar(raw(), "SELECT size FROM files WHERE id = 'f1'"), "1") << c.time;
    } else {
      storage->put_file(user, folder_id, c.time, row);
      EXPECT_EQ(scalar(raw(), "SELECT size || '/' || time FROM files WHERE id = 'f1'"), "42/" + std::to_string(c.time));
    }
    // Refused or accepted, there is one row for the file: a newer put replaces the old copy and
    // does not add a second.
    EXPECT_EQ(count("files", "id = 'f1'"), "1");
    EXPECT_EQ(storage->get_last_dir_sync(folder_id), c.folder_stamp_after) << c.time;
  }
}

TEST_F(directory_cache, put_file_below_the_folder_stamp_leaves_the_stamp) {
  storage->set_last_dir_sync(user, folder_id, 500);
  const std::string before = scalar(raw(), "SELECT date_modified || '/' || date_updated FROM last_dir_syncs");
  // Moves the clock so that a rewrite of the stamp row would show up in date_updated even if
  // date_modified kept its value.
  clock += 10;
  // 300 is below the folder's stamp of 500. The file is still stored, since no newer copy of it
  // exists, but the stamp must not drop to 300.
  storage->put_file(user, folder_id, 300, make_file("f7", "new.txt"));
  EXPECT_EQ(count("files"), "1");
  EXPECT_EQ(scalar(raw(), "SELECT date_modified || '/' || date_updated FROM last_dir_syncs"), before);
}

TEST_F(directory_cache, put_of_a_row_read_from_the_cache_goes_in_under_a_new_row_id) {
  cache_folder();
  storage->set_last_dir_sync(user, "d2", 100);
  auto name = make_field_name_node<files_row, files_row::field_name>();
  auto copy = storage->find_file(user, folder_id, name, make_value(std::string("a.txt")));
  // The copy still carries the row id of its source. Inserting it under that id would clash with
  // the source row, which is why the put has to give it a fresh one.
  ASSERT_FALSE(copy.rid.is_null());
  // Copying the file into another folder keeps the source row and adds one.
  storage->put_file(user, "d2", 120, copy);
  // a.txt and b.txt in the first folder plus the copy in "d2".
  EXPECT_EQ(count("files"), "3");
  EXPECT_EQ(count("files", "parent_dir_id = 'd2' AND id = 'f1' AND time = 120"), "1");
  EXPECT_EQ(scalar(raw(), "SELECT COUNT(DISTINCT rid) FROM files"), "3");

  storage->set_last_dir_sync(user, "d0", 100);
  storage->put_directory(user, "d0", 100, make_folder("d3", "Docs"));
  auto folder = storage->find_directory(user, "d0", make_field_name_node<dirs_row, dirs_row::field_name>(),
                                        make_value(std::string("docs")));
  storage->put_directory(user, "d2", 120, folder);
  // Folder rows follow the same rule: the source stays under "d0" and the copy is added under
  // "d2".
  EXPECT_EQ(count("directories"), "2");
}

TEST_F(directory_cache, updates_take_older_or_equal_rows_removals_only_older) {
  struct op_case {
    const char* op;
    long long time;
    bool changes;
  };
  // All cached rows have time 100, so the three times probe just below, at and just above it. The
  // operations differ only at 100: updates go through, removals do not.
  const std::vector<op_case> cases = {
      {"update_file_fields", 99, false}, {"update_file_fields", 100, true}, {"update_file_fields", 101, true},
      {"update_file", 99, false},        {"update_file", 100, true},        {"update_file", 101, true},
      {"remove_file", 99, false},        {"remove_file", 100, false},       {"remove_file", 101, true},
      {"update_dir", 99, false},         {"update_dir", 100, true},         {"update_dir", 101, true},
      {"remove_dir", 99, false},         {"remove_dir", 100, false},        {"remove_dir", 101, true},
  };
  for (const auto& c : cases) {
    // Each case starts from fresh rows at time 100, because an applied change would shift the time
    // the next case is measured against.
    storage->clear();
    cache_folder();
    storage->set_last_dir_sync(user, "d0", 100);
    storage->put_directory(user, "d0", 100, make_folder("d3", "Docs"));
    const std::string op = c.op;
    const auto file_name = make_field_name_node<files_row, files_row::field_name>();
    std::string observed;
    if (op == "update_file_fields") {
      storage->update_file_fields(user, "f1", c.time, file_name, make_value(std::string("renamed.txt")));
      observed = scalar(raw(), "SELECT name || '/' || time FROM files WHERE id = 'f1'");
      // This update writes the column and the server time together. An update at 100 is told apart
      // by its name, "renamed.txt/100" against the untouched "a.txt/100"; one at 99 must leave the
      // latter.
      EXPECT_EQ(observed == "renamed.txt/" + std::to_string(c.time), c.changes) << op << " " << c.time;
    } else if (op == "update_file") {
      auto items = vdb::sqlite::make_expression_list<vdb::sql_set_item_base>();
      items->add(vdb::sqlite::make_set_item(make_field_name_node<files_row, files_row::field_size>(), make_value(77LL)));
      storage->update_file(user, "f1", c.time, items);
      observed = scalar(raw(), "SELECT size || '/' || time FROM files WHERE id = 'f1'");
      // The list decides what changes; time stays as it was.
      EXPECT_EQ(observed == "77/100", c.changes) << op << " " << c.time;
    } else if (op == "remove_file") {
      storage->remove_file(user, "f1", c.time);
      observed = scalar(raw(), "SELECT removed || '/' || time FROM files WHERE id = 'f1'");
      EXPECT_EQ(observed == "1/" + std::to_string(c.time), c.changes) << op << " " << c.time;
      // The second check rules out a half-done change, such as a new time on a row that is not
      // marked as removed. An ignored removal must leave exactly "0/100".
      EXPECT_EQ(observed == "0/100", !c.changes) << op << " " << c.time;
    } else if (op == "update_dir") {
      storage->update_directory_fields(user, "d3", c.time, make_field_name_node<dirs_row, dirs_row::field_access>(),
                                       make_value(5));
      observed = scalar(raw(), "SELECT access || '/' || time FROM directories WHERE id = 'd3'");
      EXPECT_EQ(observed == "5/" + std::to_string(c.time), c.changes) << op << " " << c.time;
    } else {
      storage->remove_directory(user, "d3", c.time);
      // A removed folder is deleted outright, while a removed file stays as a marker. "d3" is the
      // only folder row, so the count of the whole table decides.
      EXPECT_EQ(count("directories") == "0", c.changes) << op << " " << c.time;
    }
  }
  // Missing rows change nothing and raise nothing.
  EXPECT_NO_THROW(storage->remove_file(user, "nope", 500));
  EXPECT_NO_THROW(storage->update_file_fields(user, "nope", 500, make_field_name_node<files_row, files_row::field_size>(),
                                              make_value(1LL)));
}

TEST_F(directory_cache, removed_file_stays_as_a_marker) {
  cache_folder();
  storage->remove_file(user, "f1", 200);
  EXPECT_EQ(file_names(folder_id), (std::vector<std::string>{"b.txt"}));
  // The marker carries the time of the removal, 200, and not the 100 of the file it replaced.
  EXPECT_EQ(storage->get_file_time("f1"), 200);
  // 150 is newer than the original file but older than its removal at 200. The marker refuses it,
  // so a late answer cannot bring a removed file back.
  EXPECT_THROW(storage->put_file(user, folder_id, 150, make_file("f1", "a.txt")), vdb::constraint_exception);
  // A newer put brings it back.
  storage->put_file(user, folder_id, 250, make_file("f1", "a.txt"));
  EXPECT_EQ(file_names(folder_id), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// A name removed, given to another file and removed again between two listings: the second
// marker replaces the first instead of breaking the name's unique index.
TEST_F(directory_cache, a_name_removed_twice_keeps_one_marker) {
  cache_folder();
  storage->remove_file(user, "f1", 200);
  // The marker of f1 still holds the name "a.txt", which equals "A.txt" when case is ignored. It
  // must not stop another file from taking the name.
  storage->put_file(user, folder_id, 210, make_file("f7", "A.txt"));
  EXPECT_EQ(file_names(folder_id), (std::vector<std::string>{"A.txt", "b.txt"}));
  EXPECT_NO_THROW(storage->remove_file(user, "f7", 220));
  EXPECT_EQ(file_names(folder_id), (std::vector<std::string>{"b.txt"}));
  EXPECT_EQ(storage->get_file_time("f7"), 220);
  // The older marker is gone; the newer one still keeps an older put of its file out.
  EXPECT_EQ(storage->get_file_time("f1"), 0);
  EXPECT_THROW(storage->put_file(user, folder_id, 215, make_file("f7", "A.txt")), vdb::constraint_exception);
  // A marker of the same name in another folder is not touched.
  storage->set_last_dir_sync(user, "other", 100);
  storage->put_file(user, "other", 100, make_file("f8", "a.txt"));
  // This makes a second marker named "a.txt", but in the folder "other". Replacing older markers
  // must stay within one folder, so that of f7 has to survive.
  storage->remove_file(user, "f8", 230);
  EXPECT_EQ(storage->get_file_time("f7"), 220);
  EXPECT_EQ(storage->get_file_time("f8"), 230);
}

TEST_F(directory_cache, listing_reads_skip_trashed_files_but_not_trashed_folders) {
  storage->set_last_dir_sync(user, folder_id, 100);
  auto trashed = make_file("f3", "old.txt");
  // Any time other than 0 puts the file in the trash. The row is stored all the same; it is the
  // listing read that leaves it out.
  trashed.time_deleted.set(12345);
  storage->put_file(user, folder_id, 100, trashed);
  storage->put_file(user, folder_id, 100, make_file("f4", "live.txt"));
  auto trashed_folder = make_folder("d4", "Bin");
  trashed_folder.time_deleted.set(999);
  storage->put_directory(user, folder_id, 100, trashed_folder);
  EXPECT_EQ(file_names(folder_id), (std::vector<std::string>{"live.txt"}));
  auto dirs = storage->get_directories(user, folder_id);
  EXPECT_EQ(dirs.count(), 1u);
  EXPECT_EQ(dirs.begin()->name.get(), "Bin");
  // "other" is a user here, not a folder: the listing of a folder is kept apart for each user.
  EXPECT_EQ(storage->get_directories("other", folder_id).count(), 0u);
}

TEST_F(directory_cache, folder_bookkeeping) {
  // These three reads answer 0 for an unknown id and do not throw, unlike the find methods.
  EXPECT_EQ(storage->get_last_dir_sync(folder_id), 0);
  EXPECT_EQ(storage->get_file_time("f1"), 0);
  EXPECT_EQ(storage->get_directory_time("d3"), 0);
  cache_folder();
  EXPECT_TRUE(storage->is_directory_synced(folder_id));
  // The stamp row holds two times: date_modified is the server time passed in, date_updated the
  // local clock at the moment of writing. Expiry goes by the local one.
  EXPECT_EQ(scalar(raw(), "SELECT date_updated FROM last_dir_syncs"), std::to_string(clock.load()));
  clock += 5;
  storage->set_last_dir_sync(user, folder_id, 300);
  // Setting the stamp again rewrites the folder's row, giving "300/1000005" after the clock moved
  // by 5.
  EXPECT_EQ(count("last_dir_syncs"), "1");
  EXPECT_EQ(scalar(raw(), "SELECT date_modified || '/' || date_updated FROM last_dir_syncs"),
            "300/" + std::to_string(clock.load()));
  // touch_parent_sync may move the stamp backwards.
  storage->touch_parent_sync(user, "f2", 50);
  EXPECT_EQ(storage->get_last_dir_sync(folder_id), 50);
  // An id that is not cached leads to no folder, so nothing is changed and nothing is thrown.
  storage->touch_parent_sync(user, "unknown", 999);
  EXPECT_EQ(storage->get_last_dir_sync(folder_id), 50);
  // Only the folder's stamp was moved; the file keeps its own time.
  EXPECT_EQ(storage->get_file_time("f2"), 100);
}

// ---- expiry and clearing ---------------------------------------------------------------------

TEST_F(directory_cache, expiry_runs_at_most_once_an_hour) {
  storage->expire_stale_listings();  // the first call always runs
  const long long first = clock;
  EXPECT_EQ(storage->last_expire_time(), first);
  // Filled after the first run and with the clock unmoved, so the gate and the age of the listing
  // both count from `first`.
  cache_folder();
  struct gate_case {
    long long after;
    bool runs;
  };
  // The listing was written at `first`; with the clock moved on it is stale whenever the gate opens.
  for (const gate_case& c : std::vector<gate_case>{{1, false}, {3600, false}, {3601, true}}) {
    // The offsets count from `first`, not from the previous case. A run refused at 1 or 3600
    // seconds leaves last_expire_time alone, otherwise frequent calls would push the next run ever
    // further away. At 3601 the gate opens and the listing, just as old, is dropped.
    clock = first + c.after;
    storage->expire_stale_listings();
    EXPECT_EQ(storage->last_expire_time() == clock, c.runs) << c.after;
    EXPECT_EQ(storage->is_directory_synced(folder_id), !c.runs) << c.after;
  }
}

TEST_F(directory_cache, expiry_drops_listings_older_than_an_hour_with_their_rows) {
  const long long start = clock;
  storage->set_last_dir_sync(user, "old", 10);
  storage->put_file(user, "old", 10, make_file("f1", "a.txt"));
  storage->put_directory(user, "old", 10, make_folder("d1", "sub"));
  clock = start + 1;
  storage->set_last_dir_sync(user, "edge", 10);
  storage->put_file(user, "edge", 10, make_file("f2", "b.txt"));
  clock = start + 2;
  storage->set_last_dir_sync(user, "young", 10);
  storage->put_file(user, "young", 10, make_file("f3", "c.txt"));
  // "old" was written 3602 s ago, "edge" 3601 s, "young" 3600 s: exactly an hour is not stale.
  clock = start + 3602;
  // No expiry has run on this cache yet, so the hourly gate lets the call through and only the age
  // of each listing decides.
  storage->expire_stale_listings();
  EXPECT_FALSE(storage->is_directory_synced("old"));
  EXPECT_FALSE(storage->is_directory_synced("edge"));
  EXPECT_TRUE(storage->is_directory_synced("young"));
  // Dropping a listing takes its rows along: f1 and f2 go and f3 stays. The folder row "d1" goes
  // with its parent "old".
  EXPECT_EQ(count("files"), "1");
  EXPECT_EQ(count("directories"), "0");
  EXPECT_EQ(file_names("young"), (std::vector<std::string>{"c.txt"}));
}

TEST_F(directory_cache, clear_empties_everything_and_opens_a_new_database_on_next_use) {
  cache_folder();
  storage->set_global_variable<bool>("has_shared_folders", true);
  // Run once so that last_expire_time has a real value to compare after the clear.
  storage->expire_stale_listings();
  const long long expired_at = storage->last_expire_time();
  auto before = storage->get_database();
  storage->clear();
  // This read is the next use after the clear. It has to work on the new, empty database without
  // any call to open it.
  EXPECT_EQ(storage->get_files(user, folder_id).count(), 0u);
  EXPECT_NE(storage->get_database(), before);
  // raw() asks the cache for its connection on each call, so these counts read the new database
  // and not the old one.
  EXPECT_EQ(count("last_dir_syncs"), "0");
  EXPECT_EQ(count("global_variables"), "0");
  // The time of the last run outlives the clear, so clearing does not reopen the hourly gate.
  EXPECT_EQ(storage->last_expire_time(), expired_at);
}

TEST(directory_cache_temporary, empty_directory_gives_a_private_database) {
  // Both caches are given the same empty path, yet a stamp written to one must not be seen by the
  // other.
  auto a = boost::make_shared<directory_cache_storage>(L"");
  auto b = boost::make_shared<directory_cache_storage>(L"");
  a->set_last_dir_sync("u", "d", 5);
  EXPECT_TRUE(a->is_directory_synced("d"));
  EXPECT_FALSE(b->is_directory_synced("d"));
  // Clearing works for a temporary database too, and the cache stays usable afterwards.
  a->clear();
  EXPECT_FALSE(a->is_directory_synced("d"));
}

// ---- lock ---------------------------------------------------------------------------------------

TEST_F(directory_cache, holder_keeps_the_lock_nested_on_one_thread_and_blocks_others) {
  // This mutex guards only `acquired` and serves the condition variable; the lock under test is
  // the one the proxies hold.
  std::mutex m;
  std::condition_variable changed;
  bool acquired = false;
  auto outer = boost::make_shared<directory_cache_storage_proxy>(storage);
  auto inner = boost::make_shared<directory_cache_storage_proxy>(storage);  // same thread: enters at once
  inner->storage()->set_last_dir_sync(user, folder_id, 1);
  auto copy = outer;  // a second share of one holder

  std::thread other([&] {
    // The proxy is made before m is taken. The thread waits here while holders are alive, and if
    // it held m meanwhile, the main thread could never finish its timed wait.
    directory_cache_storage_proxy proxy(storage);
    std::lock_guard<std::mutex> lock(m);
    acquired = true;
    changed.notify_all();
  });
  inner.reset();
  // `inner` and `outer` are gone, but `copy` still shares the holder that `outer` pointed to. The
  // lock therefore has to stay taken, although two of the three pointers were released.
  outer.reset();
  {
    std::unique_lock<std::mutex> lock(m);
    // False means that the 100 ms ran out with `acquired` still unset. The predicate keeps a
    // chance wake-up from being taken for the other thread's entry. EXPECT is used and not ASSERT,
    // because leaving the test early would destroy a thread that was not joined, which ends the
    // whole process.
    EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return acquired; }))
        << "another thread entered while a holder was alive";
  }
  // The last share goes, the holder is destroyed and the other thread can enter.
  copy.reset();
  {
    std::unique_lock<std::mutex> lock(m);
    // The ten seconds are only an upper limit for a busy machine; the wait ends as soon as the
    // thread reports.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return acquired; }));
  }
  // The thread uses m, changed and acquired by reference, so it has to end before they go out of
  // scope.
  other.join();
}

}  // namespace
