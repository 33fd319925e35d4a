// The trash against the emulator: paging through its listing, lookups, removal for good, restore,
// trashed folders and files, and the entries its parsers read.
#include "client/cloud/exceptions.h"
#include "client/cloud/tests/folder_support.h"
#include "client/cloud/trash.h"
#include "utils/text_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace vfs_quillmere;
using dirs_row = directory_cache_storage_db::record_directories;

// Moves entries of an emulated account to the trash through an ordinary folder, then lists, finds,
// deletes and restores them through the trash object. The list of trashed items belongs to the
// process and is shared by its trash_directory objects, so the fixture empties it before and after
// each test. The usual path is to change the service, call refresh, and read the cached list,
// which is otherwise left as it was. Requests are watched in two places: the session's own record
// shows listing arguments, the emulator's shows paths and methods. The last part needs no server
// and hands hand-built sections straight to the two listing parsers.
std::string utf8(const std::wstring& text) { return utils::wstring_to_utf8(text); }

using qm_cloud_test::item_names;

std::vector<std::string> names(const vfs::item_list& items) { return item_names(items); }

std::string server_id(const boost::shared_ptr<vfs::item>& i) { return qm_cloud_test::server_id_of(i); }

// The emulator, the user and the session come from the second base. Bases are built before the
// constructor body runs, so the body can use them at once.
class Trash : public ::testing::Test, public qm_cloud_test::emulator_account {
 protected:
  Trash() {
    trash_directory::clear_items();
    // The folder must exist at the service first, because the client object is built from the id
    // returned here.
    work_id = emulator.add_folder(user, "0", "Work");
    work = qm_cloud_test::entry_folder(session, work_id, "Work");
    trash = boost::make_shared<trash_directory>(session);
  }
  // The body runs before the members and bases go, so the shared list is emptied while the session
  // and the emulator still exist.
  ~Trash() override { trash_directory::clear_items(); }

  // Moves the named children of Work to the trash, in this order.
  void trash_children(const std::vector<std::wstring>& children) {
    // The order matters to the callers: items trashed earlier are listed on earlier pages.
    for (const auto& c : children) work->delete_item(c, true);
  }

  // The "offset" and "last_request_time" of every trash listing request since the last clear.
  std::vector<std::pair<std::string, std::string>> pages() {
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto& r : session->sent_requests()) {
      // 62 is the command number under which the session records a trash listing; the answer hook
      // further down picks out the same number. Deletes and other requests are left out of the
      // result.
      if (r.command != 62) continue;
      // An argument the request did not carry stays an empty string in the pair, which is
      // different from a sent "0".
      std::string offset, time;
      for (const auto& a : r.args) {
        if (a.first == "offset") offset = a.second;
        if (a.first == "last_request_time") time = a.second;
      }
      result.emplace_back(offset, time);
    }
    return result;
  }

  std::string work_id;
  boost::shared_ptr<directory> work;
  // The fixture's view of the shared list; other objects made in the tests read the same items.
  boost::shared_ptr<trash_directory> trash;
};

TEST_F(Trash, PagesAreWalkedToTheEndAndAnUnchangedTrashCostsOneRequest) {
  // Small pages force a real walk: five items at two a page take four requests.
  emulator.set_trash_page_size(2);
  emulator.add_file(user, work_id, "a.txt", "a");
  emulator.add_folder(user, work_id, "F1");
  emulator.add_file(user, work_id, "b.txt", "b");
  emulator.add_folder(user, work_id, "F2");
  emulator.add_file(user, work_id, "c.txt", "c");
  trash_children({L"a.txt", L"F1", L"b.txt", L"F2", L"c.txt"});

  session->clear_sent();
  EXPECT_TRUE(trash->refresh());
  // Pages of 2, 2, 1 and an empty one; within a page folders come before files.
  EXPECT_EQ(names(*trash->get_cached_items()), (std::vector<std::string>{"F1", "a.txt", "F2", "b.txt", "c.txt"}));
  // Each offset is the number of items received so far: 0, 2, 4, 5. The page with a single item
  // does not end the walk; only the empty one after it does.
  const auto walked = pages();
  ASSERT_EQ(walked.size(), 4u);
  EXPECT_EQ(walked[0], (std::pair<std::string, std::string>{"0", "0"}));
  // The first request sends time 0 because nothing is known yet. The time from its answer shows up
  // only in the second request, so it is read from there.
  const std::string stamp = walked[1].second;
  EXPECT_NE(stamp, "0");
  EXPECT_EQ(walked[1], (std::pair<std::string, std::string>{"2", stamp}));
  EXPECT_EQ(walked[2], (std::pair<std::string, std::string>{"4", stamp}));
  EXPECT_EQ(walked[3], (std::pair<std::string, std::string>{"5", stamp}));
  // No folder id and no encryption flag go with the trash's listing.
  for (const auto& r : session->sent_requests())
    for (const auto& a : r.args) EXPECT_TRUE(a.first == "offset" || a.first == "last_request_time") << a.first;

  session->clear_sent();
  // False means nothing changed. The known time is sent with offset 0, the service reports no
  // newer one, and the list is kept without asking for further pages.
  EXPECT_FALSE(trash->refresh());
  EXPECT_EQ(pages(), (std::vector<std::pair<std::string, std::string>>{{"0", stamp}}));
  EXPECT_EQ(trash->get_cached_items()->size(), 5u);

  // Another trash object of the process sees the same list, and so does get_items.
  auto other = boost::make_shared<trash_directory>(session);
  EXPECT_EQ(names(*other->get_cached_items()), (std::vector<std::string>{"F1", "a.txt", "F2", "b.txt", "c.txt"}));
  EXPECT_EQ(names(*other->get_items()), (std::vector<std::string>{"F1", "a.txt", "F2", "b.txt", "c.txt"}));

  // A change at the service rebuilds the list from its first page.
  emulator.add_file(user, work_id, "d.txt", "d");
  trash_children({L"d.txt"});
  EXPECT_TRUE(trash->refresh());
  EXPECT_EQ(trash->get_cached_items()->size(), 6u);
}

TEST_F(Trash, AChangeBetweenPagesStartsTheListAgain) {
  emulator.set_trash_page_size(2);
  for (const wchar_t* n : {L"a.txt", L"b.txt", L"c.txt"}) emulator.add_file(user, work_id, utf8(n), "x");
  trash_children({L"a.txt", L"b.txt", L"c.txt"});
  // The file is put in place now so that the hook only has to trash it.
  emulator.add_file(user, work_id, "late.txt", "l");
  bool changed = false;
  // The hook sees the answer after the service has made it, so the first page still carries the
  // old time although the trash changes right here. The answer itself is passed on untouched.
  session->set_answer_hook([&](int command, session::response_ptr answer) {
    // The trash changes on the service after the first page went out.
    if (command == 62 && !changed) {
      // Set before the delete, so that later listing answers, which also come through this hook,
      // do not trash the file a second time.
      changed = true;
      work->delete_item(L"late.txt", true);
    }
    return answer;
  });
  session->clear_sent();
  EXPECT_TRUE(trash->refresh());
  EXPECT_EQ(names(*trash->get_cached_items()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "late.txt"}));
  // The second page came with the new time: the list was asked for again from its start, with
  // that time, and holds every item once.
  const auto walked = pages();
  // Two requests belong to the abandoned walk, at offsets 0 and 2. The new one takes three:
  // offsets 0 and 2 bring the four items, and offset 4 gets the empty page. Keeping the items of
  // the first walk would list a.txt and b.txt twice.
  ASSERT_EQ(walked.size(), 5u);
  EXPECT_EQ(walked[0], (std::pair<std::string, std::string>{"0", "0"}));
  const std::string first_time = walked[1].second;
  EXPECT_EQ(walked[1].first, "2");
  EXPECT_EQ(walked[2].first, "0");
  const std::string new_time = walked[2].second;
  EXPECT_NE(new_time, first_time);
  EXPECT_EQ(walked[3], (std::pair<std::string, std::string>{"2", new_time}));
  EXPECT_EQ(walked[4], (std::pair<std::string, std::string>{"4", new_time}));
  // The list now carries the new time, so the restart does not cause another rebuild.
  EXPECT_FALSE(trash->refresh());
}

TEST_F(Trash, IsEmptyAsksForTheCountsOnly) {
  EXPECT_TRUE(trash->is_empty());
  // A folder with no file beside it has to count as content too.
  emulator.add_folder(user, work_id, "F");
  trash_children({L"F"});
  session->clear_sent();
  EXPECT_FALSE(trash->is_empty());
  const auto sent = session->sent_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].args, (std::vector<std::pair<std::string, std::string>>{{"count_only", "1"}}));
  // Asking for the counts leaves the shared list alone: the trash is known not to be empty, yet
  // nothing is cached.
  EXPECT_TRUE(trash->get_cached_items()->empty());
}

TEST_F(Trash, DeletingForGoodChangesTheServiceAndKeepsTheListValid) {
  const std::string folder_id = emulator.add_folder(user, work_id, "F");
  emulator.add_file(user, folder_id, "inner.txt", "i");
  const std::string file_id = emulator.add_file(user, work_id, "a.txt", "a");
  emulator.add_file(user, work_id, "keep.txt", "k");
  trash_children({L"F", L"a.txt", L"keep.txt"});
  trash->refresh();

  // Cleared after the refresh, so the record below holds what the two deletions sent and nothing
  // else.
  emulator.clear_requests();
  // One deletion is given the item, the other only its name. Both names are found in the list
  // already held, since the record shows no request besides the two removals.
  trash->delete_item(trash->get_item(L"F", false), true);
  trash->delete_item(L"a.txt", false);
  const auto log = emulator.requests();
  ASSERT_EQ(log.size(), 2u);
  // Folders and files leave by different calls: a folder by its own remove path, a file by the
  // DELETE method on the file path.
  EXPECT_EQ(log[0].path, "folder/remove.json");
  EXPECT_EQ(log[0].args.at("folder_id"), folder_id);
  EXPECT_EQ(log[1].path, "file.json");
  EXPECT_EQ(log[1].method, "DELETE");
  EXPECT_EQ(log[1].args.at("file_id"), file_id);
  // Looked up by id, both are gone from the account altogether and not merely from the trash.
  EXPECT_FALSE(emulator.item(user, folder_id));
  EXPECT_FALSE(emulator.item(user, file_id));

  // The delete answer's time is the list's: the next refresh costs one request and keeps it.
  session->clear_sent();
  EXPECT_FALSE(trash->refresh());
  EXPECT_EQ(pages().size(), 1u);
  EXPECT_EQ(names(*trash->get_cached_items()), (std::vector<std::string>{"keep.txt"}));

  try {
    trash->delete_item(L"gone.txt", false);
    ADD_FAILURE();
  } catch (const vfs::item_not_found_exception& e) {
    EXPECT_STREQ(e.what(), "File system error: item 'gone.txt' not found in directory 'Trash'");
  }
  // A null item gives an argument error, not the "not found" that an unknown name gives.
  EXPECT_THROW(trash->delete_item(boost::shared_ptr<vfs::item>(), false), vfs::argument_exception);
}

TEST_F(Trash, RestoringPutsTheItemBackAndTheNextRefreshDropsIt) {
  emulator.add_folder(user, work_id, "F");
  emulator.add_file(user, work_id, "a.txt", "a");
  // Work is listed here and not refreshed again, so its cached listing at the end shows this state
  // plus the changes that trashing and restoring made to it.
  work->refresh();
  trash_children({L"F", L"a.txt"});
  trash->refresh();
  // Both items are fetched before either is restored and are held by their own pointers, so they
  // do not depend on the list afterwards.
  auto folder = trash->get_item(L"F", false);
  auto file = trash->get_item(L"a.txt", false);
  folder->restore();
  file->restore();
  EXPECT_TRUE(emulator.find(user, "Work/F"));
  EXPECT_TRUE(emulator.find(user, "Work/a.txt"));
  EXPECT_TRUE(emulator.trash(user).empty());
  // Restore does not touch the list; the service's new time rebuilds it.
  EXPECT_EQ(trash->get_cached_items()->size(), 2u);
  EXPECT_TRUE(trash->refresh());
  EXPECT_TRUE(trash->get_cached_items()->empty());
  // The restored items are in the folder's cached listing again.
  auto items = work->get_cached_items();
  auto listed = names(*items);
  // Sorted because only the content matters here, not the place at which a restored item comes
  // back.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"F", "a.txt"}));
  // A name taken in the meantime keeps the item in the trash.
  trash_children({L"a.txt"});
  emulator.add_file(user, work_id, "a.txt", "new");
  // The list was empty after the last rebuild, so the file trashed since then can only be found
  // after another refresh.
  trash->refresh();
  EXPECT_THROW(trash->get_item(L"a.txt", false)->restore(), vfs::item_already_exists_exception);
  EXPECT_EQ(emulator.trash(user).size(), 1u);
}

TEST_F(Trash, LookupsAreExactByNameAndByTheIdsServerPart) {
  // Two files of one name, trashed one after the other.
  const std::string one = emulator.add_file(user, work_id, "a.txt", "1");
  work->delete_item(L"a.txt", true);
  const std::string two = emulator.add_file(user, work_id, "a.txt", "2");
  work->delete_item(L"a.txt", true);
  trash->refresh();
  ASSERT_EQ(trash->get_cached_items()->size(), 2u);

  // With two equal names the first in the list wins, which is the file trashed first.
  EXPECT_EQ(server_id(trash->get_cached_item(win::path(L"a.txt"))), one);
  try {
    // Upper and lower case count as different, and the message repeats the name as it was asked
    // for.
    trash->get_cached_item(win::path(L"A.TXT"));
    ADD_FAILURE();
  } catch (const vfs::item_not_found_exception& e) {
    EXPECT_STREQ(e.what(), "File system error: item 'A.TXT' not found in directory 'Trash'");
  }
  // Two trashed files of one name have ids that differ in their server part.
  const auto items = trash->get_cached_items();
  const std::string id_one = items->front()->get_id(true).get();
  const std::string id_two = items->back()->get_id(true).get();
  // The parts are the kind, the name, the user id and the server id, followed by an empty last
  // part. The names are equal, so only the fourth part tells the two files apart.
  EXPECT_EQ(id_one, "file:a.txt:" + user_id + ":" + one + ":");
  EXPECT_EQ(id_two, "file:a.txt:" + user_id + ":" + two + ":");
  // Only the server part is compared.
  EXPECT_EQ(server_id(trash->get_cached_item_by_id("file:other name:x:" + two + ":y")), two);
  EXPECT_THROW(trash->get_cached_item_by_id("file:a.txt:" + user_id + ":999:"), vfs::item_not_found_exception);
  // A bare server id without the other parts is not accepted as an id.
  EXPECT_THROW(trash->get_cached_item_by_id(two), vfs::item_not_found_exception);
  EXPECT_EQ(server_id(trash->get_item_by_id(id_two, true)), two);

  EXPECT_EQ(trash->get_directory_type(), 128);
  EXPECT_TRUE(trash->is_virtual());
  // The trash has no server id of its own; the marker "?trash?" stands in that place.
  EXPECT_EQ(trash->get_id(true).get(), "dir:Trash:" + user_id + ":?trash?:");
  EXPECT_TRUE(trash->make_request_args("dst_").empty());
  // This stays 0 even after a refresh, so the time of the shared list cannot be read from here.
  EXPECT_EQ(trash->get_last_request_time(), 0);
}

TEST_F(Trash, TrashedItemsKnowWhereTheyCameFromAndListTrashedChildren) {
  const std::string sub_id = emulator.add_folder(user, work_id, "Sub");
  const std::string deep_id = emulator.add_folder(user, sub_id, "Deep");
  emulator.add_file(user, deep_id, "x.txt", "x");
  emulator.add_folder(user, deep_id, "Inner");
  emulator.add_file(user, sub_id, "y.txt", "y");
  auto sub = qm_cloud_test::entry_folder(session, sub_id, "Sub");
  // Deep takes its content along: x.txt and Inner are reached through it below, and their original
  // path includes it.
  sub->delete_item(L"Deep", true);
  sub->delete_item(L"y.txt", true);
  trash->refresh();

  auto deep = boost::dynamic_pointer_cast<trashed_directory>(trash->get_cached_item(win::path(L"Deep")));
  auto y = boost::dynamic_pointer_cast<trashed_file>(trash->get_cached_item(win::path(L"y.txt")));
  // The casts give null for an item of the wrong kind, so this checks the types before the
  // pointers are used.
  ASSERT_TRUE(deep && y);
  EXPECT_EQ(deep->get_original_path().get().wstring(), L"Work\\Sub");
  EXPECT_EQ(y->get_original_path().get().wstring(), L"Work\\Sub");
  EXPECT_NE(deep->get_deletion_time(), 0);
  EXPECT_NE(y->get_deletion_time(), 0);

  auto children = deep->get_items();
  ASSERT_EQ(children->size(), 2u);
  for (const auto& c : *children) {
    auto trashed = dynamic_cast<vfs::trashed_item*>(c.get());
    ASSERT_TRUE(trashed) << utf8(c->get_name().get());
    // A child's origin is the folder it lay in, so it is one step longer than Deep's own: Work\Sub
    // becomes Work\Sub\Deep.
    EXPECT_EQ(trashed->get_original_path().get().wstring(), L"Work\\Sub\\Deep");
  }
  // Folders come before files here too, so Inner is at the front and x.txt at the back.
  EXPECT_TRUE(boost::dynamic_pointer_cast<trashed_directory>(children->front()));
  EXPECT_TRUE(boost::dynamic_pointer_cast<trashed_file>(children->back()));
}

TEST_F(Trash, AForbiddenTrashedFolderIsForgivenOnlyToAnAdministrator) {
  emulator.add_folder(user, work_id, "F");
  trash_children({L"F"});
  trash->refresh();
  auto folder = boost::dynamic_pointer_cast<trashed_directory>(trash->get_cached_item(win::path(L"F")));
  ASSERT_TRUE(folder);
  struct account_case {
    bool account_user;
    bool admin;
    int status;
    bool forgiven;
  };
  // Each refused case differs from the first in one value only, which shows that all three are
  // needed: an account user, administrator rights, and status 403.
  const std::vector<account_case> cases = {
      {true, true, 403, true}, {true, false, 403, false}, {false, true, 403, false}, {true, true, 404, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.account_user) + std::to_string(c.admin) + " " + std::to_string(c.status));
    session->set_account_user(c.account_user, c.admin);
    qm_testing::fault f;
    f.kind = qm_testing::fault_kind::service_error;
    f.path = "folder/list.json";
    f.http_status = c.status;
    f.message = "refused";
    emulator.add_fault(f);
    if (c.forgiven) {
      // Forgiven means no exception and an answer of "nothing changed".
      EXPECT_FALSE(folder->refresh());
    } else {
      EXPECT_ANY_THROW(folder->refresh());
    }
    // The next round adds its own fault to the same path and must not meet this one.
    emulator.clear_faults();
  }
  // A folder that is not in the trash is never forgiven.
  dirs_row row;
  row.id.set(work_id);
  row.name.set("Work");
  row.encrypted.set(0);
  auto live = boost::make_shared<trashed_directory>(session, row);
  // These are the same flags and status that were forgiven above. Only the folder differs: its row
  // has no deletion time, and so the failure leaves.
  session->set_account_user(true, true);
  qm_testing::fault f;
  f.kind = qm_testing::fault_kind::service_error;
  f.path = "folder/list.json";
  f.http_status = 403;
  emulator.add_fault(f);
  EXPECT_THROW(live->refresh(), http_error_code_exception);
}

// ---- listing entries ---------------------------------------------------------------------------

transport::section_ptr entry(const std::vector<std::pair<std::string, std::string>>& values) {
  // Stands in for one entry of a service answer: an unnamed section with plain variables and no
  // sections inside.
  transport::variable_list variables;
  for (const auto& v : values)
    variables.push_back(boost::make_shared<transport::request_response_variable>(v.first, v.second));
  return boost::make_shared<transport::request_response_section>("", transport::section_list(), variables, "", "", 0);
}

// The list is taken by value, so the shared sample entries stay as they are. A key that is not
// there changes nothing.
std::vector<std::pair<std::string, std::string>> without(std::vector<std::pair<std::string, std::string>> values,
                                                         const std::string& key) {
  values.erase(std::remove_if(values.begin(), values.end(), [&](const auto& v) { return v.first == key; }),
               values.end());
  return values;
}

std::vector<std::pair<std::string, std::string>> with(std::vector<std::pair<std::string, std::string>> values,
                                                      const std::string& key, const std::string& value) {
  // The old value goes first, so the key occurs once. The new one is added at the end: with
  // "Shared" set to "0", the folder sample still has eight values, but "Shared" is now the last.
  values = without(values, key);
  values.emplace_back(key, value);
  return values;
}

// The seven values the short form requires, plus "Encrypted", which may be missing.
const std::vector<std::pair<std::string, std::string>> folder_entry = {
    {"FolderID", "7"}, {"Name", "F"},     {"DateCreated", "10"}, {"DateModified", "20"},
    {"DateTrashed", "30"}, {"Shared", "1"}, {"Access", "2"},      {"Encrypted", "1"}};
// Exactly the eight values a file's short form requires. "Encrypted" is left out on purpose of the
// check for its default below.
const std::vector<std::pair<std::string, std::string>> file_entry = {
    {"FileId", "8"},       {"Name", "a.txt"},  {"GroupID", "g8"}, {"Size", "5"},
    {"Link", "http://l"},  {"DateModified", "20"}, {"DateTrashed", "30"}, {"Access", "1"}};

TEST(TrashParsers, FolderEntries) {
  trash_directory_list_parser parser;
  EXPECT_EQ(parser.section_name(), "Folders");
  auto row = parser.parse(*entry(folder_entry), true);
  EXPECT_EQ(row->id.get(), "7");
  EXPECT_EQ(row->name.get(), "F");
  EXPECT_EQ(row->time_created.get(), 10);
  EXPECT_EQ(row->time_modified.get(), 20);
  EXPECT_EQ(row->time_deleted.get(), 30);
  EXPECT_TRUE(row->is_share.get());
  // The sample has no value for this, and the row still holds a readable false.
  EXPECT_FALSE(row->is_homefolder.get());
  EXPECT_EQ(row->access.get(), 2);
  EXPECT_EQ(row->encrypted.get(), 1);
  EXPECT_TRUE(row->short_info.get());

  struct shared_case {
    std::string text;
    bool shared;
  };
  // Only "0" and the word "false" in any mix of case turn sharing off in these cases; an empty
  // text counts as shared.
  for (const auto& c : std::vector<shared_case>{{"False", false}, {"fALSE", false}, {"0", false}, {"1", true},
                                                {"true", true}, {"", true}})
    EXPECT_EQ(parser.parse(*entry(with(folder_entry, "Shared", c.text)), true)->is_share.get(), c.shared) << c.text;
  // A folder without the flag reads as 0, while a file without it reads as -1.
  EXPECT_EQ(parser.parse(*entry(without(folder_entry, "Encrypted")), true)->encrypted.get(), 0);
  // The full form reads "Description" and "Link"; the short one does without them.
  auto full = with(with(folder_entry, "Description", "d"), "Link", "http://f");
  auto full_row = parser.parse(*entry(full), false);
  EXPECT_EQ(full_row->description.get(), "d");
  EXPECT_EQ(full_row->link.get(), "http://f");
  EXPECT_FALSE(full_row->short_info.get());
  // The unchanged sample lacks "Description" and "Link", so asking for the full form must fail.
  EXPECT_THROW(parser.parse(*entry(folder_entry), false), transport::item_not_found_exception);
  for (const char* key : {"FolderID", "Name", "DateCreated", "DateModified", "DateTrashed", "Shared", "Access"})
    EXPECT_THROW(parser.parse(*entry(without(folder_entry, key)), true), transport::item_not_found_exception) << key;
  // Text that is no number must fail, not turn into a time of 0. The exception type is left open.
  EXPECT_ANY_THROW(parser.parse(*entry(with(folder_entry, "DateTrashed", "soon")), true));
}

TEST(TrashParsers, FileEntries) {
  trash_file_list_parser parser;
  EXPECT_EQ(parser.section_name(), "Files");
  auto row = parser.parse(*entry(file_entry), true);
  EXPECT_EQ(row->id.get(), "8");
  EXPECT_EQ(row->name.get(), "a.txt");
  EXPECT_EQ(row->file_group_id.get(), "g8");
  EXPECT_EQ(row->size.get(), 5);
  EXPECT_EQ(row->link.get(), "http://l");
  EXPECT_EQ(row->time_modified.get(), 20);
  EXPECT_EQ(row->time_deleted.get(), 30);
  EXPECT_EQ(row->access.get(), 1);
  // -1 keeps "not told" apart from the 0 of a file that is reported as not encrypted, as the check
  // with "Encrypted" set to "0" shows.
  EXPECT_EQ(row->encrypted.get(), -1);
  EXPECT_TRUE(row->short_info.get());
  EXPECT_FALSE(row->has_password.get());
  EXPECT_EQ(parser.parse(*entry(with(file_entry, "Encrypted", "0")), true)->encrypted.get(), 0);

  // The text of "Password" is not interpreted: "1" and "x" both mean that there is one, and only
  // the empty text means none.
  for (const auto& c : std::vector<std::pair<std::string, bool>>{{"", false}, {"1", true}, {"x", true}}) {
    // The full form needs "Description" and "Password" on top of the sample. "Link" is already in
    // it, since for files the short form requires it as well.
    auto full = with(with(file_entry, "Description", "d"), "Password", c.first);
    EXPECT_EQ(parser.parse(*entry(full), false)->has_password.get(), c.second) << c.first;
  }
  // Each round drops one value and expects the missing-value exception, so no required field
  // quietly falls back to a default.
  for (const char* key : {"FileId", "Name", "GroupID", "Size", "Link", "DateModified", "DateTrashed", "Access"})
    EXPECT_THROW(parser.parse(*entry(without(file_entry, key)), true), transport::item_not_found_exception) << key;
}

}  // namespace
