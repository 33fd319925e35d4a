// Filters: what each type matches over files and folders on one or both sides, the restore range
// with versions, rows the engine does not know, and setters that take their task out of service.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <iterator>
#include <tuple>

#include <boost/regex.hpp>

#include "client/vfs/local/client.h"
#include "syncmanager/engine/filter_impl.h"
#include "syncmanager/engine/tests/engine_test_support.h"
#include "utils/filesystem/filesystem.h"

namespace {

using namespace engine_test;
using sync::filter_impl;
using item_ptr = boost::shared_ptr<vfs::item>;
using make_item = std::function<item_ptr()>;

// Read once when the program starts, so all ages in the cases below share one reference. The ages
// used (10, 100 and 7200 seconds) lie far from the 3600-second bound, so a slow run does not flip
// a result: an item at now - 10 still counts as recent almost an hour later.
const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));

// Stands for a side that has no item. Like the two helpers below, it returns a factory, so a case
// table can describe items cheaply and each case builds its own pair just before sifting.
make_item nothing() {
  return [] { return item_ptr(); };
}
make_item file(std::int64_t time = 1000, std::int64_t size = 10, int attributes = 0) {
  return [=] { return file_at(time, size, attributes); };
}
// Attributes passed in replace the default instead of adding to it, so a caller that wants a
// hidden folder has to pass the directory bit as well, as in dir | hidden.
make_item folder(std::int64_t time = 1000, int attributes = vfs::item::attribute_directory) {
  return [=] { return folder_at(time, attributes); };
}

class filter_test : public engine_fixture {
 protected:
  void SetUp() override {
    engine_fixture::SetUp();
    // A fatal failure in the base SetUp only returns from that function. Without this check the
    // lines below would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    task = task_in_service();
    rid = std::to_string(rid_of(task));
  }
  // A filter row of the task with the values given, loaded as a start of the engine loads it.
  boost::shared_ptr<sync::filter> filter_of(int type, const std::string& regexp = "", std::int64_t timestamp = 0,
                                            std::int64_t size = 0) {
    // Clears the rows of all tasks, so the row inserted next is the one front() returns. A filter
    // made by an earlier call loses its row but stays usable as an object.
    sql("DELETE FROM filters");
    // The values go straight into the row, past the setters, which lets a test plant types the
    // engine does not know. The row is enabled and not allowing. The expression is pasted between
    // single quotes, so it must not contain one itself.
    sql("INSERT INTO filters(binding_id, enabled, allow, type, regexp, timestamp, size) VALUES(" + rid + ", 1, 0, " +
        std::to_string(type) + ", '" + regexp + "', " + std::to_string(timestamp) + ", " + std::to_string(size) + ")");
    auto filters = filter_impl::load_filters(container, task);
    return filters.front();
  }
  // Reads the database and not the filter object, so a test can tell a changed row from a changed
  // member. It relies on the task having a single filter row.
  std::string stored(const std::string& column) {
    return value("SELECT " + column + " FROM filters WHERE binding_id = " + rid);
  }

  boost::shared_ptr<sync::binding> task;
  // The task's row id as text, ready to be joined into SQL statements.
  std::string rid;
};

// One table drives all the types: each case fills a fresh filter row, builds its two items and
// compares the answer of sift with the expected one.
TEST_F(filter_test, each_type_matches_over_files_and_folders_on_either_side) {
  struct sift_case {
    const char* what;
    int type;
    std::string regexp;
    std::int64_t timestamp;
    std::int64_t size;
    const wchar_t* path;
    make_item src;
    make_item dst;
    bool expected;
  };
  const int hidden = vfs::item::attribute_hidden;
  const int system = vfs::item::attribute_system;
  const int reparse = vfs::item::attribute_reparse_point;
  const int dir = vfs::item::attribute_directory;
  // For types 8 and 9 the timestamp is an age in seconds: with 3600, a source at now - 7200 is
  // old, yet a destination at now - 10 makes the pair not old. For 10 and 11 the size is a strict
  // bound: 100 is not small at a bound of 100, while 101 is large. For 18 the two columns are the
  // ends of a time range, timestamp the lower and size the upper: with 1000 and 2000, a source
  // file at 500 or 2001 matches and one at 2000 does not.
  const sift_case cases[] = {
      {"temp: upper-case .TMP", 1, "", 0, 0, L"S:\\data\\a.TMP", file(), nothing(), true},
      {"temp: own transactional copy", 1, "", 0, 0, L"S:\\data\\b.~qmtmp", file(), file(), true},
      {"temp: leading tilde", 1, "", 0, 0, L"S:\\data\\~c.docx", nothing(), file(), true},
      {"temp: .tmp inside the name", 1, "", 0, 0, L"S:\\data\\a.tmp.txt", file(), nothing(), false},
      {"temp: a folder alike", 1, "", 0, 0, L"S:\\data\\x.tmp", folder(), folder(), true},
      {"documents", 2, "", 0, 0, L"S:\\data\\Report.PDF", file(), nothing(), true},
      {"images: whole name", 3, "", 0, 0, L"S:\\data\\Photo.JPG", file(), nothing(), true},
      {"images: not a part", 3, "", 0, 0, L"S:\\data\\photo.jpg.bak", file(), nothing(), false},
      {"music", 4, "", 0, 0, L"S:\\data\\song.Mp3", file(), nothing(), true},
      {"videos", 5, "", 0, 0, L"S:\\data\\film.mkv", nothing(), file(), true},
      {"name expression, case ignored", 6, "^report-\\d+\\.txt$", 0, 0, L"S:\\data\\REPORT-12.txt", file(), nothing(), true},
      {"empty name expression", 6, "", 0, 0, L"S:\\data\\x", file(), file(), false},
      {"path expression without the drive", 7, "^data\\\\.*", 0, 0, L"S:\\data\\x.txt", file(), nothing(), false},
      {"path expression with drive and separators", 7, "^s:\\\\data\\\\.*\\.txt$", 0, 0, L"S:\\data\\x.txt", file(),
       nothing(), true},
      {"hidden at the source", 0, "", 0, 0, L"S:\\h", file(1000, 1, hidden), file(), true},
      {"hidden at the destination", 0, "", 0, 0, L"S:\\h", folder(1000, dir), folder(1000, dir | hidden), true},
      {"hidden nowhere", 0, "", 0, 0, L"S:\\h", file(), folder(), false},
      {"hidden with no items", 0, "", 0, 0, L"S:\\h", nothing(), nothing(), false},
      {"system", 12, "", 0, 0, L"S:\\s", nothing(), file(1000, 1, system), true},
      {"reparse point", 13, "", 0, 0, L"S:\\r", folder(1000, dir | reparse), nothing(), true},
      {"reparse point absent", 13, "", 0, 0, L"S:\\r", folder(), file(), false},
      {"old: timestamp 0, past item", 8, "", 0, 0, L"S:\\o", file(now - 100), nothing(), true},
      {"old: neither item", 8, "", 0, 0, L"S:\\o", nothing(), nothing(), false},
      {"old: new destination spoils it", 8, "", 3600, 0, L"S:\\o", file(now - 7200), file(now - 10), false},
      {"old: destination alone", 8, "", 3600, 0, L"S:\\o", nothing(), file(now - 7200), true},
      {"new: recent source", 9, "", 3600, 0, L"S:\\n", file(now - 10), nothing(), true},
      {"new: old source", 9, "", 3600, 0, L"S:\\n", file(now - 7200), file(now - 10), false},
      {"small: small source", 10, "", 0, 100, L"S:\\f", file(1000, 50), nothing(), true},
      {"small: source folder, small destination", 10, "", 0, 100, L"S:\\f", folder(), file(1000, 5), false},
      {"small: destination alone", 10, "", 0, 100, L"S:\\f", nothing(), file(1000, 50), true},
      {"small: large destination", 10, "", 0, 100, L"S:\\f", file(1000, 50), file(1000, 500), false},
      {"small: size equal to the bound", 10, "", 0, 100, L"S:\\f", file(1000, 100), nothing(), false},
      {"large", 11, "", 0, 100, L"S:\\f", file(1000, 500), file(1000, 101), true},
      {"large: neither", 11, "", 0, 100, L"S:\\f", nothing(), nothing(), false},
      {"folder name: files on both sides", 14, ".*", 0, 0, L"S:\\d", file(), file(), false},
      {"folder name: folder at the source", 14, "^d$", 0, 0, L"S:\\d", folder(), nothing(), true},
      {"folder path: folder at the destination", 15, "^s:\\\\d$", 0, 0, L"S:\\d", file(), folder(), true},
      {"file name: folders on both sides", 16, ".*", 0, 0, L"S:\\d", folder(), folder(), false},
      {"file name: folder and file", 16, "^d$", 0, 0, L"S:\\d", folder(), file(), true},
      {"file path: a file", 17, "^s:\\\\d$", 0, 0, L"S:\\d", file(), nothing(), true},
      {"range: before", 18, "", 1000, 2000, L"S:\\f", file(500), nothing(), true},
      {"range: after", 18, "", 1000, 2000, L"S:\\f", file(2001), nothing(), true},
      {"range: inside, ends included", 18, "", 1000, 2000, L"S:\\f", file(2000), nothing(), false},
      {"range: a folder outside", 18, "", 1000, 2000, L"S:\\f", folder(500), nothing(), false},
      {"range: destination only", 18, "", 1000, 2000, L"S:\\f", nothing(), file(500), false},
  };
  for (const auto& c : cases) {
    auto filter = filter_of(c.type, c.regexp, c.timestamp, c.size);
    // Named variables are needed because sift can put another item in place of the one passed, as
    // the test of restore ranges with versions shows.
    auto src = c.src();
    auto dst = c.dst();
    // An EXPECT lets the remaining cases run after a mismatch, and the label tells which one
    // failed.
    EXPECT_EQ(filter->sift(c.path, src, dst), c.expected) << c.what;
  }
}

// Repeats some name and attribute cases with items that the local file client reads from disk, to
// show that the doubles used elsewhere do not hide a difference.
TEST_F(filter_test, name_types_answer_the_same_for_real_local_files_and_folders) {
  make_folder("data/x.tmp");
  write("data/a.TMP");
  write("data/a.tmp.txt");
  write("data/~c.docx");
  utils::filesystem::set_hidden(L"S:\\data\\~c.docx", true);
  vfs_local::client local;
  auto data = local.get_directory(L"S:\\data", false);
  auto temp = filter_of(sync::filter::temp);
  // This call deletes the row behind the temp filter. That does no harm, since sift works from
  // what was loaded into the object.
  auto hidden = filter_of(sync::filter::hidden);
  // The columns are name, matched as temporary, matched as hidden. The folder x.tmp counts as
  // temporary just as a file would, and ~c.docx is the one entry that matches both filters.
  const std::tuple<const wchar_t*, bool, bool> cases[] = {
      {L"x.tmp", true, false}, {L"a.TMP", true, false}, {L"a.tmp.txt", false, false}, {L"~c.docx", true, true}};
  for (const auto& [name, is_temp, is_hidden] : cases) {
    item_ptr item = data->get_item(name, true);
    item_ptr none;
    const win::path path = win::path(L"S:\\data") / name;
    // The item is given as the source here and as the destination on the next line, so both sides
    // are tried with real items.
    EXPECT_EQ(temp->sift(path, item, none), is_temp) << path;
    EXPECT_EQ(hidden->sift(path, none, item), is_hidden) << path;
  }
}

// A source file outside the range is not filtered out at once: its versions are searched, and the
// first one inside the range replaces the source item.
TEST_F(filter_test, a_restore_range_with_versions_puts_the_first_version_inside_the_range_in_place) {
  auto filter = filter_of(sync::filter::restore_range_versions, "", 1000, 2000);
  auto make_version = [](const char* id, std::int64_t modified) {
    vfs::file::version_info version;
    version.ID = id;
    version.DateModified = modified;
    return version;
  };
  // Builds a current file whose two lists run in parallel: the file at position i of version_files
  // belongs to the entry at position i of versions, and its name is that version's ID.
  auto with_versions = [&](std::int64_t time, std::initializer_list<vfs::file::version_info> versions) {
    auto current = boost::make_shared<file_double>();
    current->time = time;
    for (const auto& version : versions) {
      current->versions.push_back(version);
      auto old = boost::make_shared<file_double>();
      old->name = std::wstring(version.ID.begin(), version.ID.end());
      current->version_files.push_back(old);
    }
    return current;
  };
  item_ptr none;

  auto inside = with_versions(1500, {make_version("v1", 1200)});
  // A separate pointer is passed because sift may replace it, while the original variable stays
  // available for comparison.
  item_ptr src = inside;
  EXPECT_FALSE(filter->sift(L"S:\\f", src, none));
  EXPECT_EQ(src, inside);
  // The current file at 1500 already lies between 1000 and 2000, so its versions must not even be
  // listed.
  EXPECT_EQ(inside->version_listings, 0);

  // 5000 is out of range, so the versions are tried in list order: 900 is too early, 1100 fits and
  // is taken. 1900 would fit too, but the first match wins, not the newest.
  auto outside = with_versions(5000, {make_version("v1", 900), make_version("v2", 1100), make_version("v3", 1900)});
  src = outside;
  EXPECT_FALSE(filter->sift(L"S:\\f", src, none));
  ASSERT_NE(src, outside);
  // The second entry of version_files is the file of v2.
  EXPECT_EQ(src, *std::next(outside->version_files.begin()));

  auto no_version = with_versions(5000, {make_version("v1", 900), make_version("v2", 2001)});
  src = no_version;
  // Neither 900 nor 2001 lies in the range, so the file is filtered out and the caller's pointer
  // is left as it was.
  EXPECT_TRUE(filter->sift(L"S:\\f", src, none));
  EXPECT_EQ(src, no_version);

  // A folder is let through whatever its time, here 5000 against an upper end of 2000.
  src = folder_at(5000);
  EXPECT_FALSE(filter->sift(L"S:\\f", src, none));
}

// Loading accepts such a row, so one unknown type does not stop a task's filters from loading. The
// error comes only when the filter is asked to decide.
TEST_F(filter_test, rows_of_unknown_types_load_and_then_refuse_to_sift) {
  for (int type : {20, -1}) {
    auto filter = filter_of(type, "x");
    item_ptr src = file_at(1000);
    item_ptr dst;
    try {
      filter->sift(L"S:\\x", src, dst);
      // Reached only if sift returns normally. The try block is used instead of EXPECT_THROW so
      // that the message can be checked too.
      ADD_FAILURE() << "type " << type << " sifted";
    } catch (const sync::runtime_exception& error) {
      EXPECT_STREQ(error.what(), "filter_impl::sift(): Invalid filter type");
    }
  }
}

TEST_F(filter_test, a_new_filter_is_an_enabled_allowing_name_filter_that_matches_no_name) {
  auto filter = task->create_filter();
  EXPECT_TRUE(filter->get_enabled());
  EXPECT_TRUE(filter->get_allow());
  EXPECT_EQ(filter->get_type(), sync::filter::name_regex);
  EXPECT_EQ(filter->get_regexp(), "");
  EXPECT_EQ(filter->get_timestamp(), 0);
  EXPECT_EQ(filter->get_size(), 0);
  item_ptr item = file_at(1000);
  item_ptr none;
  // The empty expression matches no name, so a filter just created has no effect on files until an
  // expression is set.
  EXPECT_FALSE(filter->sift(L"S:\\a.txt", item, none));
  EXPECT_EQ(rows("SELECT enabled, allow, type, regexp, timestamp, size FROM filters WHERE binding_id = " + rid),
            (std::vector<std::vector<std::string>>{{"1", "1", "6", "", "0", "0"}}));
  EXPECT_EQ(task->get_filters().size(), 1u);
  // Removal has to clear both places checked below, the task's own list and the table.
  task->remove_filter(filter);
  EXPECT_TRUE(task->get_filters().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM filters"), 0);
}

TEST_F(filter_test, the_predefined_expressions_are_kept_byte_for_byte) {
  // In this text ^ binds only to the first alternative and $ only to the last. A search would
  // therefore find a.tmp.txt through its first part, so the expression has to be matched against
  // the whole name, as the case table expects.
  EXPECT_STREQ(filter_impl::predefined_expression(1), "^(?:.*\\.tmp)|(?:.*\\.~qmtmp)|(?:~.*)$");
  EXPECT_STREQ(filter_impl::predefined_expression(2), "^.*\\.(?:txt|rtf|pdf|doc|docx|xls|xlsx|pps|ppt|pptx|odt|odp|ods)$");
  EXPECT_STREQ(filter_impl::predefined_expression(3),
               "^.*\\.(?:bmp|gif|jpg|jpe|jpeg|tif|tiff|png|raw|cr2|nef|psd|cdr|cpt|ai|xcf|svg|ps|eps|xps)$");
  EXPECT_STREQ(filter_impl::predefined_expression(4), "^.*\\.(?:wav|mp3|wma|flac|m4a|m4b|m4p|aac|ogg|oga|mogg|ape)$");
  EXPECT_STREQ(filter_impl::predefined_expression(5),
               "^.*\\.(?:avi|mkv|wmv|mov|mp4|m4v|mpg|mp2|mpeg|m2v|3gp|flv|vob|mts|m2ts|ts|asf|rm)$");
  // Null tells that a type has no built-in expression: 0 goes by an attribute and 6 by the
  // expression of its own row.
  EXPECT_EQ(filter_impl::predefined_expression(0), nullptr);
  EXPECT_EQ(filter_impl::predefined_expression(6), nullptr);
}

// One setter call with a value.
struct setter_case {
  // Serves both as the column name in queries and as the label in failure messages.
  const char* column;
  std::function<void(sync::filter&)> held;   // the value the row holds
  std::function<void(sync::filter&)> fresh;  // a different value
  // Returns the value as text, so that it can be compared directly with what stored() reads. A
  // bool becomes 1 or 0.
  std::function<std::string(sync::filter&)> member;
};

// The held values have to agree with the row made by filter_of(6, "^a$", 100, 300), which is
// enabled and not allowing. If that call or its fixed columns change, these must change with it.
std::vector<setter_case> setters() {
  return {
      {"enabled", [](sync::filter& f) { f.set_enabled(true); }, [](sync::filter& f) { f.set_enabled(false); },
       [](sync::filter& f) { return std::to_string(f.get_enabled()); }},
      {"allow", [](sync::filter& f) { f.set_allow(false); }, [](sync::filter& f) { f.set_allow(true); },
       [](sync::filter& f) { return std::to_string(f.get_allow()); }},
      {"type", [](sync::filter& f) { f.set_type(6); }, [](sync::filter& f) { f.set_type(16); },
       [](sync::filter& f) { return std::to_string(f.get_type()); }},
      {"regexp", [](sync::filter& f) { f.set_regexp("^a$"); }, [](sync::filter& f) { f.set_regexp("^b$"); },
       [](sync::filter& f) { return f.get_regexp(); }},
      {"timestamp", [](sync::filter& f) { f.set_timestamp(100); }, [](sync::filter& f) { f.set_timestamp(200); },
       [](sync::filter& f) { return std::to_string(f.get_timestamp()); }},
      {"size", [](sync::filter& f) { f.set_size(300); }, [](sync::filter& f) { f.set_size(400); },
       [](sync::filter& f) { return std::to_string(f.get_size()); }},
  };
}

TEST_F(filter_test, setters_given_the_held_value_write_nothing_yet_take_the_task_out_of_service) {
  for (const auto& setter : setters()) {
    auto filter = filter_of(6, "^a$", 100, 300);
    const std::string before = setter.member(*filter);
    // Counted after filter_of, so that only the setter's own effect on the worker is measured.
    const int workers = workers_made;
    // Starts recording after the row was set up; otherwise its DELETE and INSERT would show up
    // among the statements.
    vdb_test::statement_trace trace(raw());
    setter.held(*filter);
    EXPECT_TRUE(trace.statements().empty()) << setter.column;
    EXPECT_EQ(setter.member(*filter), before) << setter.column;
    // The acquisition stopped the worker and the release made a fresh one.
    EXPECT_EQ(workers_made, workers + 1) << setter.column;
  }
}

TEST_F(filter_test, setters_write_the_row_then_the_member) {
  for (const auto& setter : setters()) {
    // A new row for each setter keeps the changes from piling up.
    auto filter = filter_of(6, "^a$", 100, 300);
    setter.fresh(*filter);
    const std::string member = setter.member(*filter);
    EXPECT_EQ(stored(setter.column), member) << setter.column;
    // Loading the row into a second object proves that the stored value alone brings the setting
    // back, without help from the object that was changed.
    EXPECT_EQ(setter.member(*filter_impl::load_filters(container, task).front()), member) << setter.column;
  }
  auto filter = filter_of(6, "^a$");
  filter->set_regexp("^b$");
  item_ptr item = file_at(1000);
  item_ptr none;
  // B matches ^b$ with case ignored, so the setter replaced the expression that sift uses and not
  // just the text.
  EXPECT_TRUE(filter->sift(L"S:\\B", item, none));
}

TEST_F(filter_test, during_a_run_setters_are_refused_and_change_nothing) {
  for (const auto& setter : setters()) {
    auto filter = filter_of(6, "^a$", 100, 300);
    const std::string member = setter.member(*filter);
    const std::string row = stored(setter.column);
    // Makes the task look as if a synchronization were in progress, until the flag is cleared
    // below.
    running = true;
    const int workers = workers_made;
    try {
      setter.fresh(*filter);
      ADD_FAILURE() << setter.column << " changed during a run";
    } catch (const sync::binding_busy_exception& error) {
      EXPECT_STREQ(error.what(), "Synchronization is in progress");
    }
    running = false;
    EXPECT_EQ(setter.member(*filter), member) << setter.column;
    EXPECT_EQ(stored(setter.column), row) << setter.column;
    // An unchanged count shows that the refusal came before the worker was stopped and replaced.
    EXPECT_EQ(workers_made, workers) << setter.column;
    // The task was not left out of service: the next change goes through.
    setter.fresh(*filter);
    EXPECT_NE(setter.member(*filter), member) << setter.column;
  }
}

TEST_F(filter_test, an_expression_that_does_not_compile_is_never_stored) {
  auto filter = filter_of(6, "^a$");
  const int workers = workers_made;
  // The expression is compiled before anything is stored, so the exception leaves both the row and
  // the member at ^a$.
  EXPECT_THROW(filter->set_regexp("(unclosed"), boost::regex_error);
  EXPECT_EQ(stored("regexp"), "^a$");
  EXPECT_EQ(filter->get_regexp(), "^a$");
  EXPECT_EQ(workers_made, workers + 1);  // released again
  item_ptr item = file_at(1000);
  item_ptr none;
  // The former expression is still in use: A matches ^a$ with case ignored.
  EXPECT_TRUE(filter->sift(L"S:\\A", item, none));

  // A predefined type keeps any text, but turning it into a type that uses the text must not.
  auto documents = filter_of(2);
  // Accepted because type 2 matches by its built-in expression and never needs to compile this
  // text.
  documents->set_regexp("(unclosed");
  EXPECT_EQ(stored("regexp"), "(unclosed");
  // Type 6 would use the stored text, so it is compiled first. The failure leaves type 2 in the
  // row and in the object, and notes.txt still matches as a document.
  EXPECT_THROW(documents->set_type(sync::filter::name_regex), boost::regex_error);
  EXPECT_EQ(stored("type"), "2");
  EXPECT_EQ(documents->get_type(), 2);
  EXPECT_TRUE(documents->sift(L"S:\\notes.txt", item, none));
  // The task's filters still load.
  EXPECT_NO_THROW(filter_impl::load_filters(container, task));
}

TEST_F(filter_test, set_regexp_compares_with_the_expression_in_use) {
  auto documents = filter_of(2);
  vdb_test::statement_trace trace(raw());
  // For type 2 the expression in use is the built-in one, so passing that same text counts as no
  // change: nothing is written and the row's own text stays empty.
  documents->set_regexp(filter_impl::predefined_expression(2));
  EXPECT_TRUE(trace.statements().empty());
  EXPECT_EQ(documents->get_regexp(), "");
  // The empty text differs from the built-in expression in use, so it is written although the row
  // already holds an empty text.
  documents->set_regexp("");
  // The trace covers both calls, so a single UPDATE means that the second one alone wrote.
  EXPECT_EQ(trace.starting_with("UPDATE filters").size(), 1u);
  item_ptr item = file_at(1000);
  item_ptr none;
  EXPECT_TRUE(documents->sift(L"S:\\letter.docx", item, none));
}

TEST_F(filter_test, removal_and_a_missing_database_or_filter_are_handled_by_their_texts) {
  auto first = filter_of(6, "^a$");
  // A row with binding_id 0, which is what a null task selects in the next call. The row of the
  // real task must survive that call.
  sql("INSERT INTO filters(binding_id, type, regexp) VALUES(0, 6, 'x')");
  filter_impl::remove_filters(container, nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM filters WHERE binding_id = 0"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM filters WHERE binding_id = " + rid), 1);
  filter_impl::remove_filters(container, task);
  EXPECT_EQ(count("SELECT COUNT(*) FROM filters"), 0);
  EXPECT_EQ(first->get_regexp(), "^a$");  // a removed filter stays readable
  // Each pair holds a call with a null argument and the exact message expected from it.
  expect_refused({
      {[&] { filter_impl::load_filters(nullptr, task); }, "filter_impl::load_filters(): Invalid argument"},
      {[&] { filter_impl::create_filter(nullptr, task); }, "filter_impl::create_filter(): Invalid argument"},
      {[&] { filter_impl::remove_filter(container, nullptr); }, "filter_impl::remove_filter(): Invalid argument"},
      {[&] { filter_impl::remove_filters(nullptr, task); }, "filter_impl::remove_filters(): Invalid argument"},
  });
}

}  // namespace
