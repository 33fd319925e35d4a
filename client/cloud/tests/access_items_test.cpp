// An account user's accessible trees against the emulator: the access root, the folders and files
// below it carrying their tree's access id in every request, their kinds, ids and virtual children.
#include "client/cloud/access_items.h"
#include "client/cloud/file_version.h"
#include "client/cloud/tests/file_content.h"
#include "client/cloud/tests/folder_support.h"
#include "client/cloud/trash.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using qm_file_content::read_all;

using namespace vfs_quillmere;
using qm_cloud_test::item_names;
using qm_cloud_test::server_id_of;
using dirs_row = directory_cache_storage_db::record_directories;
using files_row = directory_cache_storage_db::record_files;

// Tests how an account user reaches folders that another account has granted. The fixture fills an
// emulator with an owner and a member, signs the member in and builds an access root; the tests
// then walk from that root into "Company" and below. They look at the objects' classes and ids on
// one side and at the parameters of the requests on the other, since an item must both know its
// tree's access id and send it. The table tests build rows by hand and need no listing.
std::string utf8(const std::wstring& text) { return utils::wstring_to_utf8(text); }

// Looks an item up by name and casts it to the class the test expects. An item of another class
// comes back as null, and the check here does not stop the test, so assert the result before
// dereferencing it.
template <class T>
boost::shared_ptr<T> child(const boost::shared_ptr<vfs::directory>& folder, const std::wstring& name) {
  auto found = boost::dynamic_pointer_cast<T>(folder->get_item(name, false));
  EXPECT_TRUE(found) << utf8(name);
  return found;
}

// The company account "olga" owns the folders; the account user "aaron" reaches "Company" (with
// "Plans" and "memo.txt" in it) through a grant, and also owns "Own" of his own.
class AccessItems : public ::testing::Test, public qm_cloud_test::emulator_account {
 protected:
  // Prepares both accounts and the tree. The ids are kept as they are made, because later steps
  // and the expectations refer to items by them.
  AccessItems() {
    qm_testing::account_settings owner_settings;
    owner_settings.user_name = owner;
    owner_settings.password = "pw";
    emulator.add_account(owner_settings);
    qm_testing::account_settings member_settings;
    member_settings.user_name = member_name;
    member_settings.password = "pw";
    member_settings.is_account_user = true;
    member_id = emulator.add_account(member_settings);
    company_id = emulator.add_folder(owner, "0", "Company");
    plans_id = emulator.add_folder(owner, company_id, "Plans");
    memo_id = emulator.add_file(owner, company_id, "memo.txt", "quarterly memo");
    emulator.add_file(owner, plans_id, "plan.txt", "the plan");
    // Only "Company" is granted. "Plans" and the files below are reached through this one grant,
    // which is why they must name the company's id.
    emulator.grant_access(member_name, owner, company_id);
    member->sign_in(emulator.open_session(member_name), member_id, emulator.base_address());
    // The second flag is the admin mode, off here; the trash test switches it on later.
    member->set_account_user(true, false);
    // On for the account, so that a folder answering false in the tests does so by its own class
    // and not because of the account.
    member->set_versioning(true);
    root = boost::make_shared<access_root_directory>(member);
  }

  boost::shared_ptr<vfs::directory> company() {
    auto found = child<vfs::directory>(root, L"Company");
    return found;
  }

  // The parameters the emulator saw on the last request to `path`.
  std::map<std::string, std::string> last_args(const std::string& path) {
    // One local copy of the log, so that both ends of the reverse walk belong to the same
    // container.
    const auto log = emulator.requests();
    for (auto it = log.rbegin(); it != log.rend(); ++it)
      if (it->path == path) return it->args;
    // The failure is recorded and an empty map returned, so a caller's at() throws and the test
    // ends there.
    ADD_FAILURE() << "no request to " << path;
    return {};
  }

  const std::string owner = "olga@example.com";
  const std::string member_name = "aaron@example.com";
  std::string member_id;
  std::string company_id;
  std::string plans_id;
  std::string memo_id;
  boost::shared_ptr<qm_cloud_test::emulator_session> member = boost::make_shared<qm_cloud_test::emulator_session>();
  boost::shared_ptr<access_root_directory> root;
};

TEST_F(AccessItems, TheGrantedFolderIsTheTopOfItsTree) {
  EXPECT_EQ(root->get_directory_type(), 1024);
  EXPECT_EQ(item_names(*root->get_items()), (std::vector<std::string>{"Company"}));
  auto top = company();
  auto top_access = boost::dynamic_pointer_cast<access_directory<directory>>(top);
  ASSERT_TRUE(top_access);
  // The top of a tree is the folder whose own server id is the access id.
  EXPECT_EQ(top_access->get_access_id(), company_id);
  EXPECT_TRUE(top->is_virtual());
  EXPECT_EQ(top->get_directory_type(), 2048);
  // Versioning is off in the company's trees whatever the account says.
  EXPECT_FALSE(top->is_versioning_supported());

  EXPECT_EQ(item_names(*top->get_items()), (std::vector<std::string>{"Plans", "memo.txt"}));
  auto plans = child<access_directory<directory>>(top, L"Plans");
  ASSERT_TRUE(plans);
  // The company's id and not the folder's own: the access id is inherited from the top and does
  // not change on the way down.
  EXPECT_EQ(plans->get_access_id(), company_id);
  // Unlike its parent this folder is not virtual, because its own id differs from the access id.
  EXPECT_FALSE(plans->is_virtual());
  EXPECT_EQ(plans->get_directory_type(), 2048);
  auto memo = child<access_file<file>>(top, L"memo.txt");
  ASSERT_TRUE(memo);
  EXPECT_EQ(memo->get_access_id(), company_id);

  // Listing the child names the tree's top folder along with its own parameters.
  member->clear_sent();
  EXPECT_EQ(item_names(*plans->get_items()), (std::vector<std::string>{"plan.txt"}));
  const auto sent = qm_cloud_test::last_sent(*member, 20);
  // A hard stop, because index 2 is read below.
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], (std::pair<std::string, std::string>("folder_id", plans_id)));
  EXPECT_EQ(sent[2], (std::pair<std::string, std::string>("access_dir_id", company_id)));
  // The same parameter once more as the emulator received it, where the lines above looked at what
  // the session sent.
  EXPECT_EQ(last_args("folder/list.json").at("access_dir_id"), company_id);
  // The grandchild keeps the same access id.
  auto plan = child<access_file<file>>(plans, L"plan.txt");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->get_access_id(), company_id);
  EXPECT_EQ(read_all(*plan), "the plan");
}

TEST_F(AccessItems, EveryRequestOfAnItemCarriesTheAccessId) {
  auto top = company();
  auto memo = child<access_file<file>>(top, L"memo.txt");
  ASSERT_TRUE(memo);
  EXPECT_EQ(read_all(*memo), "quarterly memo");
  EXPECT_EQ(last_args("download/file.json").at("access_dir_id"), company_id);
  memo->set_description("for the board");
  EXPECT_EQ(last_args("file/filesettings.json").at("access_dir_id"), company_id);
  // Read through the owner's account, which shows that the member's change reached the company's
  // own file and not a copy.
  EXPECT_EQ(emulator.item(owner, memo_id)->description, "for the board");
  auto made = top->create_directory(L"Minutes", 0);
  EXPECT_TRUE(boost::dynamic_pointer_cast<access_directory<directory>>(made));
  EXPECT_TRUE(emulator.find(owner, "Company/Minutes"));
  // A two-item request prefixes each item's access id.
  auto plans = child<vfs::directory>(top, L"Plans");
  // The request names the file and its target folder, so each side needs an access id under its
  // own prefix. Both lie in the same tree here, hence the same value twice.
  memo->copy(plans, false, 0);
  const auto copied = last_args("file/move_copy.json");
  EXPECT_EQ(copied.at("src_access_dir_id"), company_id);
  EXPECT_EQ(copied.at("dst_access_dir_id"), company_id);
  EXPECT_TRUE(emulator.find(owner, "Company/Plans/memo.txt"));

  // Without the access id the service does not let the account user reach the company's file.
  files_row row;
  row.id.set(memo_id);
  row.name.set(std::string("memo.txt"));
  // The same server id as memo, but in an ordinary file object that sends no access id. The only
  // difference is the missing parameter, so the refusal below can be put down to it.
  auto plain = boost::make_shared<file>(member, row);
  EXPECT_THROW(plain->set_description("x"), vfs::item_not_found_exception);
}

TEST_F(AccessItems, ItemIdsCarryTheItemsOwnServerId) {
  auto top = company();
  auto memo = child<vfs::file>(top, L"memo.txt");
  // The parts are kind, name, user id, server id and session id, joined by colons. With true the
  // session part stays empty but its colon remains. The user is the member who is signed in, not
  // the owner of the file.
  EXPECT_EQ(memo->get_id(true).get(), "file:memo.txt:" + member_id + ":" + memo_id + ":");
  EXPECT_EQ(memo->get_id(false).get(),
            "file:memo.txt:" + member_id + ":" + memo_id + ":" + member->get_session_id());
  auto plans = child<vfs::directory>(top, L"Plans");
  EXPECT_EQ(plans->get_id(true).get(), "dir:Plans:" + member_id + ":" + plans_id + ":");
  // A plain cloud file leaves that part empty.
  files_row row;
  row.id.set(memo_id);
  row.name.set(std::string("memo.txt"));
  // Two colons in a row: the empty part keeps its place, so the later parts do not move.
  EXPECT_EQ(boost::make_shared<file>(member, row)->get_id(true).get(), "file:memo.txt:" + member_id + "::");
  // The ids lead back to the items.
  EXPECT_EQ(server_id_of(top->get_item_by_id(memo->get_id(false).get(), false)), memo_id);
  // An id without a session part finds its item as well, which lets such an id outlive the session
  // it was made in.
  EXPECT_EQ(server_id_of(top->get_item_by_id(plans->get_id(true).get(), false)), plans_id);
}

TEST_F(AccessItems, TheRootsRefreshSaysNoSharesAndTheTrashShowsOnlyInAdminMode) {
  // Added after the fixture built the root, so the refresh that follows has something new to find.
  emulator.add_folder(member_name, "0", "Own");
  EXPECT_TRUE(root->refresh());
  {
    // The inner block releases the cache holder before the root is read again.
    auto holder = member->get_directory_cache_storage(true);
    EXPECT_EQ(holder->get_global_variable<std::string>("has_shared_folders"), "0");
  }
  // Read from the cache, so this also shows that the refresh stored its rows.
  EXPECT_EQ(item_names(*root->get_cached_items()), (std::vector<std::string>{"Company", "Own"}));
  // No users sharing folders were asked for.
  for (const auto& r : emulator.requests()) EXPECT_NE(r.path, "sharing/ListSharedUsers.json");
  EXPECT_TRUE(root->get_virtual_items().empty());

  // Only the admin flag changes, with neither a new sign-in nor a refresh. The trash must
  // therefore come from the session's current state and not from stored rows.
  member->set_account_user(true, true);
  const auto admin_items = root->get_virtual_items();
  ASSERT_EQ(admin_items.size(), 1u);
  EXPECT_TRUE(boost::dynamic_pointer_cast<trash_directory>(admin_items.front()));
  EXPECT_EQ(item_names(*root->get_cached_items()), (std::vector<std::string>{"Company", "Own", "Trash"}));
  // Every folder of the root opens a tree of its own, the user's own folder too.
  auto own = child<access_directory<directory>>(root, L"Own");
  ASSERT_TRUE(own);
  // Compared with the folder's own server id: "Own" opens its own tree, just as "Company" does.
  EXPECT_EQ(own->get_access_id(), server_id_of(own));
}

// Two tables, one for folders and one for files, pair the encrypted column with the expected
// class. They differ on an unset column: a folder then counts as secure, while a file is plain
// even inside a secure folder.
TEST_F(AccessItems, RowsChooseTheKindOfTheirObjects) {
  struct folder_case {
    const char* what;
    std::function<void(dirs_row&)> set;
    bool secure;
  };
  const folder_case folders[] = {
      {"unknown", [](dirs_row&) {}, true},
      {"plain", [](dirs_row& r) { r.encrypted.set(0); }, false},
      {"secure", [](dirs_row& r) { r.encrypted.set(1); }, true},
  };
  for (const auto& c : folders) {
    dirs_row row;
    row.id.set(std::string("77"));
    row.name.set(std::string("F"));
    c.set(row);
    auto made = make_access_directory(member, "A1", row);
    if (c.secure) {
      auto secure = boost::dynamic_pointer_cast<access_directory<encrypted_directory>>(made);
      ASSERT_TRUE(secure) << c.what;
      EXPECT_EQ(secure->get_access_id(), "A1");
      // 24 is the 8 of a plain folder with 16 added, so a secure folder has one attribute bit
      // more.
      EXPECT_EQ(made->get_attributes(), 24) << c.what;
      // Below a secure folder of the tree, a row that says 0 is a plain folder of the tree.
      dirs_row plain_row;
      plain_row.id.set(std::string("78"));
      plain_row.name.set(std::string("G"));
      plain_row.encrypted.set(0);
      // The child goes by its own row and not by its parent's class, and still takes over the
      // access id "A1".
      auto below = boost::dynamic_pointer_cast<access_directory<directory>>(secure->make_directory(plain_row));
      ASSERT_TRUE(below) << c.what;
      EXPECT_EQ(below->get_access_id(), "A1");
    } else {
      auto plain = boost::dynamic_pointer_cast<access_directory<directory>>(made);
      ASSERT_TRUE(plain) << c.what;
      // The cast above only shows what the object is; this one rules out that it is an encrypted
      // folder as well.
      EXPECT_FALSE(boost::dynamic_pointer_cast<encrypted_directory>(made)) << c.what;
      EXPECT_EQ(made->get_attributes(), 8);
    }
    EXPECT_EQ(made->get_directory_type(), 2048);
    EXPECT_FALSE(made->is_virtual());
  }

  struct file_case {
    const char* what;
    std::function<void(files_row&)> set;
    bool in_secure_folder;
    bool encrypted;
  };
  const file_case files[] = {
      {"unknown", [](files_row&) {}, false, false},
      {"unknown in a secure folder", [](files_row&) {}, true, false},
      {"plain", [](files_row& r) { r.encrypted.set(0); }, true, false},
      {"encrypted", [](files_row& r) { r.encrypted.set(1); }, false, true},
      {"inherits, plain folder", [](files_row& r) { r.encrypted.set(-1); }, false, false},
      {"inherits, secure folder", [](files_row& r) { r.encrypted.set(-1); }, true, true},
  };
  for (const auto& c : files) {
    dirs_row folder_row;
    folder_row.id.set(std::string("A1"));
    folder_row.name.set(std::string("Top"));
    folder_row.encrypted.set(c.in_secure_folder ? 1 : 0);
    // The row's id equals the access id "A1", which makes this folder the top of its tree and
    // therefore virtual. Folder "77" above had a different id and was not.
    auto folder = boost::dynamic_pointer_cast<directory_base>(make_access_directory(member, "A1", folder_row));
    ASSERT_TRUE(folder);
    EXPECT_TRUE(boost::dynamic_pointer_cast<vfs::directory>(folder)->is_virtual());
    files_row row;
    row.id.set(std::string("f1"));
    row.name.set(std::string("x.bin"));
    c.set(row);
    auto made = folder->create_file_object(row);
    if (c.encrypted) {
      auto secure = boost::dynamic_pointer_cast<access_file<encrypted_file>>(made);
      ASSERT_TRUE(secure) << c.what;
      EXPECT_EQ(secure->get_access_id(), "A1");
    } else {
      auto plain = boost::dynamic_pointer_cast<access_file<file>>(made);
      ASSERT_TRUE(plain) << c.what;
      EXPECT_FALSE(boost::dynamic_pointer_cast<encrypted_file>(made)) << c.what;
      EXPECT_EQ(plain->get_access_id(), "A1");
    }
  }
}

// Files directly in the account user's root belong to no tree.
TEST_F(AccessItems, FilesInTheRootAreOrdinaryFiles) {
  emulator.add_file(member_name, "0", "mine.txt", "m");
  auto mine = root->get_item(L"mine.txt", true);
  EXPECT_TRUE(boost::dynamic_pointer_cast<file>(mine));
  // The first cast accepts whatever is a file; this one shows that no access id is attached.
  EXPECT_FALSE(boost::dynamic_pointer_cast<access_file<file>>(mine));
}

TEST_F(AccessItems, AVersionOfAnAccessFileKeepsTheAccessId) {
  auto memo = child<access_file<file>>(company(), L"memo.txt");
  ASSERT_TRUE(memo);
  vfs::file::version_info entry;
  entry.ID = memo_id;
  entry.Name = "memo.txt";
  entry.Version = "1";
  // The length of "quarterly memo": nine letters, a space and four letters.
  entry.Size = 14;
  auto version = boost::dynamic_pointer_cast<file_version>(memo->get_version_file(entry));
  ASSERT_TRUE(version);
  // The version wraps a file object of its own, and that inner file must be of the tree's class
  // for the access id to reach the requests.
  auto inner = boost::dynamic_pointer_cast<access_file<file>>(version->get_inner_file());
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->get_access_id(), company_id);
  const auto args = version->make_request_args(std::string());
  // Needed before back() is called, which is undefined on an empty list.
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.back()->name, "access_dir_id");
  EXPECT_EQ(args.back()->value, company_id);
  // The download proves that the id is sent in practice and not only listed among the arguments.
  EXPECT_EQ(read_all(*version), "quarterly memo");
  EXPECT_EQ(last_args("download/file.json").at("access_dir_id"), company_id);
}

}  // namespace
