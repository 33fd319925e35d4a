// Storing folder listing answers, written as JSON text and read by the answer parser, in the
// directory cache: one transaction per listing, entry keys to columns, partial and broken answers,
// rollback that keeps the original error, and the expiry after the commit.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>

#include "client/db/cache/directory_cache_storage.h"
#include "client/db/cache/tests/cache_test_support.h"
#include "client/transport/json_parser.h"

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

// store() uses these two ids unless a test names another folder, so rows written by several calls
// in one test land in the same folder and replace each other.
const std::string user = "u1";
const std::string folder_id = "root";

// Turns the JSON text into the section tree that update_from_response takes. The other arguments
// are the same for each answer, and no test here looks at them.
boost::shared_ptr<transport::request_response_section> answer(const std::string& json) {
  return transport::json_to_response_section(json, "srv-7", "127.0.0.1", 0);
}

// Builds one folder object. extra is pasted in just before the closing brace, so it must begin
// with a comma, as in ,"Encrypted":1. Nothing is escaped, so id and name must not contain quotes
// or backslashes.
std::string folder_entry(const std::string& id, const std::string& name, const std::string& extra = "") {
  return R"({"FolderID":")" + id + R"(","Name":")" + name +
         R"(","DateCreated":11,"DateModified":12,"Shared":"False","Access":2)" + extra + "}";
}

// Builds one file object holding the keys the short form needs. Version, Encrypted, FileHash and
// EditLink are left out on purpose; a test that wants them passes them in extra, again with a
// leading comma.
std::string file_entry(const std::string& id, const std::string& name, const std::string& extra = "") {
  return R"({"FileId":")" + id + R"(","Name":")" + name +
         R"(","Size":2048,"DateModified":33,"Access":1,"Link":"L","TempStreamingLink":"T","StreamingLink":"S",)"
         R"("DownloadLink":"D","GroupID":"g1")" +
         extra + "}";
}

// Assembles a whole answer. response_type is a complete fragment with its own trailing comma, so
// an empty string drops the key altogether. An empty folders or files argument still yields an
// empty array, which is not the same as a missing section.
std::string listing(long long time, const std::string& folders, const std::string& files,
                    const std::string& response_type = R"("ResponseType":1,)") {
  return "{" + response_type + R"("DirUpdateTime":")" + std::to_string(time) + R"(","Folders":[)" + folders +
         R"(],"Files":[)" + files + "]}";
}

class listings : public cache_test::directory_cache_fixture {
 protected:
  listings() : directory_cache_fixture(5'000'000) {}
  // The readers are taken from the fixture members at the time of the call, so a test changes how
  // the next answer is read by assigning dir_parser or file_parser first.
  void store(const std::string& json, bool short_info = true, const std::string& dir_id = folder_id) {
    storage->update_from_response(user, dir_id, dir_parser, file_parser, answer(json), short_info);
  }
  // The store fails with E; afterwards no transaction is open.
  template <class E>
  void store_fails(const std::string& json, bool short_info = true) {
    EXPECT_THROW(store(json, short_info), E) << json;
    // SQLite reports zero here between BEGIN and the matching end or rollback, so a nonzero value
    // proves that the failed store closed its transaction.
    EXPECT_NE(sqlite3_get_autocommit(raw()), 0) << "transaction left open";
  }
  // Sorting in the query makes the result independent of insertion order, so tests can compare it
  // with a literal list. A table without rows gives an empty vector.
  std::vector<std::string> names(const std::string& table) {
    std::vector<std::string> found;
    for (const auto& row : rows(raw(), "SELECT name FROM " + table + " ORDER BY name")) found.push_back(row[0]);
    return found;
  }

  // Both are held through their base types so that tests can swap in another reader or a null
  // pointer.
  boost::shared_ptr<directory_list_parser_base> dir_parser = boost::make_shared<directory_list_parser>();
  boost::shared_ptr<file_list_parser_base> file_parser = boost::make_shared<file_list_parser>();
};

// f1 carries the optional keys and f2 carries none, so one listing shows both how keys map to
// columns and which defaults stand in for absent keys.
TEST_F(listings, complete_listing_is_stored_and_read_back) {
  store(listing(1000, folder_entry("d1", "Photos") + "," + folder_entry("d2", "Music", R"(,"Encrypted":1)"),
                file_entry("f1", "Report.PDF", R"(,"Encrypted":0,"Version":"3","FileHash":"abc","EditLink":"E")") +
                    "," + file_entry("f2", "notes.txt")));
  EXPECT_TRUE(storage->is_directory_synced(folder_id));
  EXPECT_EQ(storage->get_last_dir_sync(folder_id), 1000);
  // The sync row holds two times: date_modified comes from the answer's DirUpdateTime, here 1000,
  // while date_updated is the local clock at the moment of storing.
  EXPECT_EQ(scalar(raw(), "SELECT date_updated FROM last_dir_syncs"), std::to_string(clock.load()));

  auto files = storage->get_files(user, folder_id);
  EXPECT_EQ(files.count(), 2u);
  auto dirs = storage->get_directories(user, folder_id);
  EXPECT_EQ(dirs.count(), 2u);

  directory_cache_storage_proxy proxy(storage);
  // The stored name is Report.PDF. The lookup in lower case still finds it because the name column
  // is declared COLLATE NOCASE.
  auto report = proxy.find_file(user, folder_id, make_field_name_node<files_row, files_row::field_name>(),
                                make_value(std::string("report.pdf")));
  EXPECT_EQ(report.id.get(), "f1");
  // time is the DirUpdateTime of the listing that brought the row, not the entry's own
  // DateModified, which is 33 and goes to time_modified.
  EXPECT_EQ(report.time.get(), 1000);
  EXPECT_FALSE(report.removed.get());
  EXPECT_EQ(report.user_id.get(), user);
  EXPECT_EQ(report.parent_dir_id.get(), folder_id);
  EXPECT_EQ(report.size.get(), 2048);
  EXPECT_EQ(report.time_modified.get(), 33);
  EXPECT_EQ(report.access.get(), 1);
  EXPECT_EQ(report.link.get(), "L");
  // The streaming links cross over: TempStreamingLink fills stream_link and StreamingLink fills
  // stream_link2. The single DownloadLink fills both direct link columns.
  EXPECT_EQ(report.stream_link.get(), "T");
  EXPECT_EQ(report.stream_link2.get(), "S");
  EXPECT_EQ(report.direct_link.get(), "D");
  EXPECT_EQ(report.direct_link2.get(), "D");
  EXPECT_EQ(report.edit_link.get(), "E");
  EXPECT_EQ(report.file_group_id.get(), "g1");
  EXPECT_EQ(report.version.get(), 3);
  EXPECT_EQ(report.encrypted.get(), 0);
  EXPECT_EQ(report.hash.get(), "abc");
  EXPECT_EQ(report.time_deleted.get(), 0);
  EXPECT_TRUE(report.short_info.get());
  // The short form leaves these columns null instead of empty, so a reader can tell that they were
  // not loaded.
  EXPECT_TRUE(report.description.is_null());
  EXPECT_TRUE(report.html_embed.is_null());

  auto notes = proxy.find_file(user, folder_id, make_field_name_node<files_row, files_row::field_id>(),
                               make_value(std::string("f2")));
  // A file without the Encrypted key gets -1, which keeps unknown apart from the 0 that f1 was
  // sent. A folder without the key gets 0, as d1 shows below.
  EXPECT_EQ(notes.encrypted.get(), -1);
  EXPECT_EQ(notes.version.get(), 0);
  EXPECT_EQ(notes.edit_link.get(), "");
  // An absent EditLink is stored as an empty text and not as null, so get() alone could not tell
  // the two apart.
  EXPECT_FALSE(notes.edit_link.is_null());
  EXPECT_EQ(notes.hash.get(), "");

  auto music = proxy.find_directory(user, folder_id, make_field_name_node<dirs_row, dirs_row::field_name>(),
                                    make_value(std::string("MUSIC")));
  EXPECT_EQ(music.id.get(), "d2");
  EXPECT_EQ(music.encrypted.get(), 1);
  EXPECT_EQ(music.time_created.get(), 11);
  EXPECT_EQ(music.time_modified.get(), 12);
  EXPECT_FALSE(music.is_share.get());
  EXPECT_FALSE(music.is_homefolder.get());
  EXPECT_EQ(music.access.get(), 2);
  EXPECT_EQ(music.link.get(), "");
  EXPECT_EQ(music.removed.get(), 0);
  auto photos = proxy.find_directory(user, folder_id, make_field_name_node<dirs_row, dirs_row::field_id>(),
                                     make_value(std::string("d1")));
  EXPECT_EQ(photos.encrypted.get(), 0);
}

// With short_info false the readers also take the description and sharing keys, and an entry that
// lacks them makes the whole store fail.
TEST_F(listings, long_form_reads_the_extra_keys_and_requires_them) {
  const std::string public_keys =
      R"(,"Description":"desc","DisplaySubfolders":"TRUE","PublicContent":"0","PublicDownload":"false","PublicUpload":"1")";
  store(listing(10, folder_entry("d1", "Pub", public_keys), file_entry("f1", "a", R"(,"Description":"fd","Password":"x")")),
        false);
  // The expected text is desc followed by 1 for "TRUE", 0 for "0", 0 for "false", 1 for "1" and 0
  // for short_info. Joining with || yields null if any part is null, so the check also proves that
  // each column was filled.
  EXPECT_EQ(scalar(raw(), "SELECT description || display_subfolders || display_content || enable_download || "
                          "enable_upload || short_info FROM directories"),
            "desc10010");
  // The entry has no price key, and price is a REAL column, so the default shows as 0.0. A
  // Password key with text in it sets has_password to 1.
  EXPECT_EQ(scalar(raw(), "SELECT description || '/' || price || '/' || has_password || '/' || short_info FROM files"),
            "fd/0.0/1/0");
  // The same entries without their descriptions are fine in short form and fail the long one.
  store_fails<transport::item_not_found_exception>(listing(20, folder_entry("d1", "Pub"), ""), false);
  // The failed answer carried time 20. The sync time still being 10 shows that it was not
  // recorded.
  EXPECT_EQ(storage->get_last_dir_sync(folder_id), 10);
  store(listing(20, folder_entry("d1", "Pub"), ""), true);
  EXPECT_EQ(scalar(raw(), "SELECT description IS NULL FROM directories"), "1");
}

TEST_F(listings, partial_and_odd_answers) {
  const std::string two_files = file_entry("f1", "a.txt") + "," + file_entry("f2", "b.txt");
  struct answer_case {
    const char* what;
    std::string json;
    std::vector<std::string> folders_after;
    std::vector<std::string> files_after;
  };
  // Every case starts from a cached listing with folder "Old" and files a.txt, b.txt at time 100.
  const std::vector<answer_case> cases = {
      {"empty Folders array", listing(200, "", two_files), {}, {"a.txt", "b.txt"}},
      {"no ResponseType keeps the rows", listing(200, "", "", ""), {"Old"}, {"a.txt", "b.txt"}},
      {"ResponseType 0 keeps the rows", listing(200, "", "", R"("ResponseType":0,)"), {"Old"}, {"a.txt", "b.txt"}},
      {"no Folders section",
       R"({"ResponseType":1,"DirUpdateTime":"200","Files":[)" + file_entry("f3", "c.txt") + "]}",
       {},
       {"c.txt"}},
      {"two entries with one FolderID",
       listing(200, folder_entry("d1", "First") + "," + folder_entry("d1", "Second"), two_files),
       {"First"},
       {"a.txt", "b.txt"}},
      {"two files whose names differ in case",
       listing(200, "", file_entry("f1", "Same.txt") + "," + file_entry("f2", "SAME.TXT")),
       {},
       {"Same.txt"}},
      {"signed time", listing(200, "", two_files, R"("ResponseType":"+1",)"), {}, {"a.txt", "b.txt"}},
  };
  // ResponseType 1, also when sent as the text "+1", makes the answer replace the cached rows, and
  // a missing section then counts as an empty one. Type 0 or no type leaves rows that the answer
  // does not mention. When two entries clash on id or on name without regard to case, the first
  // one stays and the store still succeeds.
  for (const auto& c : cases) {
    storage->clear();
    store(listing(100, folder_entry("d0", "Old"), two_files));
    // Moving the clock gives the second store a date_updated different from the first one's, so a
    // sync row that was not refreshed would show up below.
    clock += 7;
    store(c.json);
    EXPECT_EQ(names("directories"), c.folders_after) << c.what;
    EXPECT_EQ(names("files"), c.files_after) << c.what;
    // The sync row advances to 200 and the current clock in each case, including those where no
    // folder or file row changed.
    EXPECT_EQ(scalar(raw(), "SELECT date_modified || '/' || date_updated FROM last_dir_syncs"),
              "200/" + std::to_string(clock.load()))
        << c.what;
  }
}

// The answer has neither a ResponseType nor any section. Its time alone is enough to write the
// sync row, and that is what makes the folder count as synced.
TEST_F(listings, first_answer_without_entries_makes_the_folder_cached) {
  EXPECT_FALSE(storage->is_directory_synced(folder_id));
  store(R"({"DirUpdateTime":"77"})");
  EXPECT_TRUE(storage->is_directory_synced(folder_id));
  EXPECT_EQ(storage->get_last_dir_sync(folder_id), 77);
}

// A null reader means its table is not touched at all. The second answer has an empty Files array
// and would otherwise delete a.txt; the third has an empty Folders array and would otherwise
// delete New.
TEST_F(listings, null_parsers_leave_their_rows_alone) {
  store(listing(100, folder_entry("d0", "Old"), file_entry("f1", "a.txt")));
  file_parser.reset();
  store(listing(200, folder_entry("d1", "New"), ""));
  EXPECT_EQ(names("directories"), (std::vector<std::string>{"New"}));
  EXPECT_EQ(names("files"), (std::vector<std::string>{"a.txt"}));
  dir_parser.reset();
  file_parser = boost::make_shared<file_list_parser>();
  store(listing(300, "", ""));
  EXPECT_EQ(names("directories"), (std::vector<std::string>{"New"}));
  EXPECT_EQ(names("files"), std::vector<std::string>{});
}

// Each failing answer breaks at a different point, and after all of them both the rows and the
// sync row must be those of the first store.
TEST_F(listings, a_bad_entry_loses_the_whole_listing_and_keeps_the_previous_one) {
  store(listing(100, folder_entry("d0", "Old"), file_entry("f1", "a.txt")));
  const std::string before = scalar(raw(), "SELECT date_modified || '/' || date_updated FROM last_dir_syncs");
  // Without this step a wrongly rewritten date_updated would equal the old value and go unnoticed.
  clock += 10;
  // GroupID is the only required key left out. The folder in the same answer is well formed and is
  // stored before the files are read, so the rollback has to take it out again.
  const std::string missing_group = R"({"FileId":"f9","Name":"x","Size":1,"DateModified":1,"Access":1,"Link":"L",)"
                                    R"("TempStreamingLink":"T","StreamingLink":"S","DownloadLink":"D"})";
  store_fails<transport::item_not_found_exception>(listing(200, folder_entry("d5", "New"), missing_group));
  store_fails<boost::bad_lexical_cast>(listing(200, "", file_entry("f9", "x", R"(,"Version":"v2")")));
  const std::string bad_access = R"({"FolderID":"d5","Name":"New","DateCreated":1,"DateModified":2,"Shared":1,)"
                                 R"("Access":"all"})";
  store_fails<boost::bad_lexical_cast>(listing(200, bad_access, ""));
  // The failures also cover the head of the answer: a ResponseType that is no number, then a
  // missing DirUpdateTime, then a time with trailing letters, which is rejected and not read as
  // 12.
  store_fails<boost::bad_lexical_cast>(listing(200, "", "", R"("ResponseType":"one",)"));
  store_fails<transport::item_not_found_exception>(R"({"ResponseType":1,"Folders":[]})");
  store_fails<boost::bad_lexical_cast>(R"({"ResponseType":1,"DirUpdateTime":"12ab"})");
  EXPECT_EQ(names("directories"), (std::vector<std::string>{"Old"}));
  EXPECT_EQ(names("files"), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(scalar(raw(), "SELECT date_modified || '/' || date_updated FROM last_dir_syncs"), before);

  // The cache works on after the failures.
  store(listing(300, folder_entry("d5", "New"), ""));
  EXPECT_EQ(names("directories"), (std::vector<std::string>{"New"}));
}

TEST_F(listings, version_text_empty_means_zero) {
  // An empty Version gives 0, whereas the text v2 in the previous test is an error. A DateTrashed
  // that is no number also becomes 0, and a numeric FileHash is kept as the text 7.
  store(listing(1, "", file_entry("f1", "a", R"(,"Version":"","DateTrashed":"soon","FileHash":7)")));
  EXPECT_EQ(scalar(raw(), "SELECT version || '/' || time_deleted || '/' || hash FROM files"), "0/0/7");
}

// A folder reader that ends the transaction under the listing's feet and then fails: the
// listing's own error must come out, not the rollback's complaint about a missing transaction.
class transaction_breaking_parser : public directory_list_parser {
 public:
  explicit transaction_breaking_parser(boost::shared_ptr<directory_cache_storage> storage)
      : storage_(std::move(storage)) {}
  boost::shared_ptr<dirs_row> parse(const transport::request_response_section& entry, bool short_info) const override {
    // Ending the transaction here, on the storage's own connection, leaves nothing to roll back.
    // The rollback that follows the throw therefore fails too, which is the situation the test
    // needs.
    storage_->get_database()->end_transaction();
    throw std::runtime_error("entry reader failed");
    return directory_list_parser::parse(entry, short_info);
  }

 private:
  // Shared ownership keeps the storage alive for as long as the reader exists, since parse() runs
  // inside a call on that storage.
  boost::shared_ptr<directory_cache_storage> storage_;
};

TEST_F(listings, rollback_keeps_the_original_error_and_closes_the_transaction) {
  dir_parser = boost::make_shared<transaction_breaking_parser>(storage);
  // The block is written out so that the message can be compared: a rollback error could also be a
  // std::runtime_error, and checking the type alone would let it pass.
  try {
    store(listing(100, folder_entry("d1", "x"), ""));
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "entry reader failed");
  }
  EXPECT_NE(sqlite3_get_autocommit(raw()), 0);
  // With an ordinary reader back in place, the same storage must be able to begin and finish a new
  // transaction.
  dir_parser = boost::make_shared<directory_list_parser>();
  store(listing(100, folder_entry("d1", "x"), ""));
  EXPECT_EQ(names("directories"), (std::vector<std::string>{"x"}));
}

TEST_F(listings, one_transaction_folders_then_files_then_the_sync_row_then_expiry) {
  store(listing(50, "", ""), true, "warm-up");  // opens the database and runs the first expiry
  // One second more than an hour makes the warm-up listing too old and lets the next store run an
  // expiry again.
  clock += 3601;
  // The trace starts after the warm-up, so opening the database and creating its tables do not
  // appear in it.
  statement_trace trace(raw());
  store(listing(100, folder_entry("d1", "x"), file_entry("f1", "a") + "," + file_entry("f2", "b")));
  std::vector<std::string> kinds;
  // Each statement is cut down to its verb and table: the text from the first " (" and from "
  // WHERE" is dropped, and a SELECT loses its column list. Neighbouring repeats then merge, so the
  // inserts of f1 and f2 count as one INSERT INTO files.
  for (const auto& sql : trace.statements()) {
    std::string kind = sql.substr(0, sql.find(" ("));
    kind = kind.substr(0, kind.find(" WHERE"));
    if (kind.rfind("SELECT", 0) == 0) kind = "SELECT" + kind.substr(kind.find(" FROM"));
    if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
  }
  // The first transaction is the listing, the second the expiry. Because the listing is committed
  // before the expiry begins, a failing expiry cannot roll it back.
  const std::vector<std::string> expected = {
      "BEGIN TRANSACTION",          "DELETE FROM directories", "INSERT INTO directories",
      "DELETE FROM files",          "INSERT INTO files",       "SELECT FROM last_dir_syncs",
      "INSERT INTO last_dir_syncs", "END TRANSACTION",         "BEGIN TRANSACTION",
      "SELECT FROM last_dir_syncs", "DELETE FROM directories", "DELETE FROM files",
      "DELETE FROM last_dir_syncs", "END TRANSACTION"};
  // This must be an ASSERT, because the loop below indexes kinds by the positions of expected.
  ASSERT_EQ(kinds.size(), expected.size()) << ::testing::PrintToString(kinds);
  // Only the beginning is compared, so a statement may carry more text after the table name.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(kinds[i].substr(0, expected[i].size()), expected[i]) << i;
  // The warm-up folder's listing was over an hour old and is gone; the new one stays.
  EXPECT_FALSE(storage->is_directory_synced("warm-up"));
  EXPECT_TRUE(storage->is_directory_synced(folder_id));
}

TEST_F(listings, shared_user_and_shared_folder_listings) {
  // These answers have no Files section, and a null file reader keeps the store away from the
  // files table.
  dir_parser = boost::make_shared<shared_user_list_parser>();
  file_parser.reset();
  store(R"({"ResponseType":1,"DirUpdateTime":"5","SharedUsers":[{"SharingID":"s1","Name":"Ann"},)"
        R"({"SharingID":"s2","Name":"Bob"}]})",
        false, "shared");
  // Shared users are kept as directory rows: SharingID becomes the id, and time is the answer's
  // DirUpdateTime, 5.
  EXPECT_EQ(rows(raw(), "SELECT id, name, short_info, time FROM directories ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"s1", "Ann", "0", "5"}, {"s2", "Bob", "0", "5"}}));
  dir_parser = boost::make_shared<shared_directory_list_parser>();
  const std::string long_keys =
      R"(,"SharingID":"s1","Description":"","DisplaySubfolders":1,"PublicContent":1,"PublicDownload":1,"PublicUpload":0)";
  // The folders shared by Ann are stored under her SharingID, s1, as the parent. The rows for s1
  // and s2 stay in the same table under the parent "shared", so the query has to filter by
  // parent_dir_id.
  store(R"({"ResponseType":1,"DirUpdateTime":"6","SharedFolders":[)" + folder_entry("d7", "Team", long_keys) + "]}",
        false, "s1");
  EXPECT_EQ(scalar(raw(), "SELECT sharing_id || '/' || name FROM directories WHERE parent_dir_id = 's1'"), "s1/Team");
}

}  // namespace
