// A cloud folder's shares with other users and its access value given to its files, against the
// emulator with a second account to share with.
#include "client/cloud/directory.h"
#include "client/cloud/exceptions.h"
#include "client/cloud/tests/folder_support.h"
#include "utils/text_conversion.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace {

using namespace vfs_quillmere;
using dirs_row = directory_cache_storage_db::record_directories;
using files_row = directory_cache_storage_db::record_files;
using share_list = std::list<boost::shared_ptr<vfs::directory::sharewith_item>>;

// Exercises sharing and access calls on a directory object and compares three views of the result:
// the object's own list and flags, the folder's row in the cached root listing, and what the
// emulator answers or has logged. The constructor adds two accounts and one folder, and work is
// built from an id and a name rather than from a listing. A test that reads root_row therefore
// calls list_root first. get_sharewith_items(false) returns what the object holds, while true
// fetches the list from the service.
class FolderSharing : public ::testing::Test, public qm_cloud_test::emulator_account {
 protected:
  FolderSharing() {
    for (const char* name : {"erin@example.com", "fay@example.com"}) {
      qm_testing::account_settings other;
      other.user_name = name;
      other.password = "pw";
      emulator.add_account(other);
    }
    work_id = emulator.add_folder(user, "0", "Work");
    work = folder(work_id);
  }

  // Each call makes a separate object, so a second one shows what the service holds and not what
  // work remembers. The name stays "Work" even for the root id "0".
  boost::shared_ptr<directory> folder(const std::string& id) { return qm_cloud_test::entry_folder(session, id, "Work"); }

  // The folder's row in the cached listing of the root.
  dirs_row root_row() {
    auto holder = session->get_directory_cache_storage(true);
    return holder->find_directory(user_id, "0", vdb::sqlite::make_field_name_node<dirs_row, dirs_row::field_id>(),
                                  vdb::sqlite::make_value(work_id));
  }

  void list_root() {
    auto root = folder("0");
    root->refresh();
  }

  // Keeps the order of the list, so comparing with an expected vector checks order as well as
  // content.
  static std::vector<std::string> describe(const share_list& shares) {
    std::vector<std::string> result;
    for (const auto& s : shares) result.push_back(s->sharing_id + "|" + s->name + "|" + std::to_string(s->share_mode));
    return result;
  }

  std::string work_id;
  boost::shared_ptr<directory> work;
};

TEST_F(FolderSharing, ASharedUserIsAddedModeChangedAndRemovedOnTheServiceAndInTheObject) {
  list_root();
  EXPECT_FALSE(root_row().is_share.get());
  // Drops the requests of the setup and listing, so the emptiness check below counts only the call
  // between them.
  emulator.clear_requests();
  // An unshared folder gives an empty list, not a null pointer, and needs no request for it.
  EXPECT_TRUE(work->get_sharewith_items(false)->empty());
  EXPECT_TRUE(emulator.requests().empty());

  work->sharing("erin@example.com");
  EXPECT_TRUE(work->is_share());
  EXPECT_TRUE(root_row().is_share.get());
  const auto first = *work->get_sharewith_items(false);
  ASSERT_EQ(first.size(), 1u);
  const std::string erin = first.front()->sharing_id;
  EXPECT_FALSE(erin.empty());
  EXPECT_EQ(describe(first), (std::vector<std::string>{erin + "|erin@example.com|0"}));

  work->sharing("FAY@example.com");
  auto both = *work->get_sharewith_items(false);
  ASSERT_EQ(both.size(), 2u);
  // A new share goes to the end of the list, so back() is Fay's and front() remains Erin's.
  const std::string fay = both.back()->sharing_id;

  work->set_share_mode(fay, 2);
  EXPECT_EQ(describe(*work->get_sharewith_items(false)),
            (std::vector<std::string>{erin + "|erin@example.com|0", fay + "|fay@example.com|2"}));
  // The service holds the same, as a fresh object of the folder learns.
  auto fresh = folder(work_id);
  EXPECT_EQ(describe(*fresh->get_sharewith_items(true)),
            (std::vector<std::string>{erin + "|erin@example.com|0", fay + "|fay@example.com|2"}));

  emulator.clear_requests();
  work->delete_sharing_with_user(erin);
  const auto log = emulator.requests();
  // Exactly one request means the object drops the entry from its own list without fetching the
  // list again.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "DELETE");
  EXPECT_EQ(log[0].path, "sharing.json");
  // The share is addressed by its sharing id alone; the folder is not named in the request.
  EXPECT_EQ(log[0].args.count("folder_id"), 0u);
  EXPECT_EQ(log[0].args.at("sharing_id"), erin);
  EXPECT_EQ(describe(*work->get_sharewith_items(false)), (std::vector<std::string>{fay + "|fay@example.com|2"}));
  EXPECT_EQ(describe(*fresh->get_sharewith_items(true)), (std::vector<std::string>{fay + "|fay@example.com|2"}));

  // The last share ending changes neither the flag nor the cached row.
  work->delete_sharing_with_user(fay);
  EXPECT_TRUE(work->get_sharewith_items(false)->empty());
  EXPECT_TRUE(work->is_share());
  EXPECT_TRUE(root_row().is_share.get());
  EXPECT_TRUE(fresh->get_sharewith_items(true)->empty());
}

TEST_F(FolderSharing, RefusedSharesChangeNothing) {
  struct refusal {
    std::string user;
    std::string text;
  };
  const std::vector<refusal> cases = {{"nobody@example.com", "User not found"}};
  for (const auto& c : cases) {
    try {
      work->sharing(c.user);
      // Without this a call that wrongly succeeds would pass the try block unnoticed.
      ADD_FAILURE();
    } catch (const vfs::item_not_found_exception& e) {
      EXPECT_STREQ(e.what(), c.text.c_str());
    }
    // A refusal must come before the flag or the list is touched, so both still read as for a
    // folder never shared.
    EXPECT_FALSE(work->is_share());
    EXPECT_TRUE(work->get_sharewith_items(false)->empty());
  }
  // Sharing one's own root, or with oneself, is refused by the service.
  EXPECT_THROW(folder("0")->sharing("erin@example.com"), http_error_code_exception);
  EXPECT_THROW(work->sharing(user), http_error_code_exception);
  work->sharing("erin@example.com");
  // A repeated share has its own exception type, unlike the root and oneself above, which surface
  // as a plain HTTP error.
  EXPECT_THROW(work->sharing("erin@example.com"), vfs::item_already_exists_exception);
  EXPECT_EQ(work->get_sharewith_items(false)->size(), 1u);
  // An unknown sharing id is refused, but was sent; the list keeps what it had.
  EXPECT_THROW(work->delete_sharing_with_user("SH999"), vfs::item_not_found_exception);
  EXPECT_EQ(work->get_sharewith_items(false)->size(), 1u);
}

TEST_F(FolderSharing, EntriesWithOneSharingIdAreAllRenumberedButOnlyTheFirstRemoved) {
  work->sharing("erin@example.com");
  const std::string erin = work->get_sharewith_items(false)->front()->sharing_id;
  // The service answers the same share twice in its user list.
  session->set_answer_hook([](int command, session::response_ptr answer) {
    // Only the answer that carries the user list is altered; the other commands pass through
    // untouched.
    if (command != 34) return answer;
    auto list = answer->get_section("ShareWithUser");
    transport::section_list entries = list->get_sections();
    // Copies the one share made above, giving two entries with the same id. front() needs a
    // non-empty list, which is why the share is made before the hook is set.
    entries.push_back(entries.front());
    auto doubled = boost::make_shared<transport::request_response_section>("ShareWithUser", entries,
                                                                         transport::variable_list(), "", "", 0);
    return boost::make_shared<transport::request_response>(transport::section_list{doubled}, answer->get_variables(),
                                                           "", "", 0);
  });
  ASSERT_EQ(work->get_sharewith_items(true)->size(), 2u);
  // Later calls get the emulator's real answers again; the doubled list now lives only in the
  // object.
  session->set_answer_hook(nullptr);
  work->set_share_mode(erin, 1);
  EXPECT_EQ(describe(*work->get_sharewith_items(false)),
            (std::vector<std::string>{erin + "|erin@example.com|1", erin + "|erin@example.com|1"}));
  // Removal stops at the first match: of two entries with this id one stays, still with mode 1,
  // whereas the mode change reached both.
  work->delete_sharing_with_user(erin);
  EXPECT_EQ(describe(*work->get_sharewith_items(false)), (std::vector<std::string>{erin + "|erin@example.com|1"}));
}

TEST_F(FolderSharing, AnAnswerWithoutTheUserListLeavesTheListAsItWas) {
  work->sharing("erin@example.com");
  session->set_answer_hook([](int command, session::response_ptr answer) {
    if (command != 34) return answer;
    // No sections at all, but the original variables, so the missing user list is the only
    // difference from a normal answer.
    return boost::make_shared<transport::request_response>(transport::section_list(), answer->get_variables(), "", "",
                                                           0);
  });
  // This is the transport layer's exception for a missing section, not the vfs one of the same
  // name that an unknown share raises.
  EXPECT_THROW(work->get_sharewith_items(true), transport::item_not_found_exception);
  // The old entry survives only if the new list is read completely before the held one is
  // replaced.
  EXPECT_EQ(work->get_sharewith_items(false)->size(), 1u);
}

TEST_F(FolderSharing, AccessWithChildFilesReachesTheFolderAndEveryCachedFile) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) emulator.add_file(user, work_id, name, name);
  list_root();
  // Listing the folder puts its three files in the cache. Without this step only the folder's own
  // row would be written, as the last test shows.
  work->refresh();
  work->set_access_with_child_files(2);
  EXPECT_EQ(work->get_access(), 2);
  EXPECT_EQ(root_row().access.get(), 2);
  auto cached = work->get_cached_items();
  ASSERT_EQ(cached->size(), 3u);
  for (const auto& f : *cached) EXPECT_EQ(f->get_access(), 2) << utils::wstring_to_utf8(f->get_name().get());
  // The service's listing says the same.
  auto holder_free = folder(work_id);
  {
    auto holder = session->get_directory_cache_storage(true);
    // With the cache emptied, get_items has to ask the service, so the values below cannot come
    // from rows the access call wrote. The holder goes out of scope before that call.
    holder->clear();
  }
  const auto listed = holder_free->get_items();
  ASSERT_EQ(listed->size(), 3u);
  for (const auto& f : *listed) EXPECT_EQ(f->get_access(), 2);
  const auto log = emulator.requests();
  // The loop alone would also pass if no such request had been sent; the flag rules that out.
  bool seen = false;
  for (const auto& r : log)
    if (r.path == "folder/setaccess.json") {
      seen = true;
      EXPECT_EQ(r.args.at("with_child_files"), "true");
      EXPECT_EQ(r.args.at("folder_is_public"), "2");
    }
  EXPECT_TRUE(seen);
}

TEST_F(FolderSharing, AccessWithChildFilesOfAnUnlistedFolderWritesOnlyItsOwnRow) {
  emulator.add_file(user, work_id, "a.txt", "a");
  list_root();
  work->set_access_with_child_files(1);
  EXPECT_EQ(root_row().access.get(), 1);
  auto holder = session->get_directory_cache_storage(true);
  // Setting access must not mark the folder as listed, since its file a.txt has never been fetched
  // into the cache.
  EXPECT_FALSE(holder->is_directory_synced(work_id));
}

}  // namespace
