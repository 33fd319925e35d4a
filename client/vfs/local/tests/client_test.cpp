// The local provider's client: directories, folder chains, the test-mode account and the refusals.
#include "client/vfs/local/client.h"

#include "client/vfs/exceptions.h"
#include "client/vfs/local/directory.h"
#include "local_test_support.h"
#include "utils/exceptions.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Checks the local client against the L: drive that the fixture's helpers also work on, so
// exists("a/b") looks at what the client calls L:\a\b. Every test gets a fresh client_, and no
// login precedes any call. The account side is tested by its refusals and by the fixed test-mode
// records; the folder side by creating a chain, looking it up again and finding the drive under
// the root. Expected failures are told apart by exception type, and mostly by exact text as well.
class LocalClient : public local_test::LocalDrive {
 protected:
  vfs_local::client client_;
};

// Keeps no count itself: the test reads the use count of the shared pointer that holds it.
class counting_callback : public vfs::login_callback {
 public:
  vfs::safe_data_between_modules<std::string> request_2fa_token(const std::string&, const std::string&) override {
    return vfs::safe_data_between_modules<std::string>(std::string("000000"));
  }
};

TEST_F(LocalClient, RefusesEveryAccountOperationWithItsText) {
  vfs::proxy_settings proxy;
  vfs::connection_settings connection;
  vfs::storage_info storage;
  vfs::task_status_info status;
  struct refusal {
    std::function<void()> call;
    const char* text;
  };
  // The lambdas capture by reference, so the settings objects above must outlive this table. Texts
  // are matched character for character, prefix and capitals included; rewording a refusal in the
  // client means changing its row here.
  std::vector<refusal> cases = {
      {[&] { client_.install(); }, "vfs_local::install(): Operation Not Implemented"},
      {[&] { client_.new_profile("u", "p", "p", "e", "f", "l", proxy, connection); },
       "vfs_local::new_profile(): Operation Not Implemented"},
      {[&] { client_.login("session", proxy, connection); }, "vfs_local::login(): Operation Not Implemented"},
      {[&] { client_.login("u", "p", proxy, connection, nullptr); }, "vfs_local::login(): Operation Not Implemented"},
      {[&] { client_.logoff(); }, "vfs_local::logoff(): Operation Not Implemented"},
      {[&] { client_.logged_in(); }, "vfs_local::logged_in(): Operation Not Implemented"},
      {[&] { client_.request_authy_token_via_sms("s", proxy, connection); },
       "vfs_local::request_authy_token_via_sms(): Operation Not Implemented"},
      {[&] { client_.forgot_password("u", proxy, connection); }, "vfs_local::forgot_password(): Operation Not Implemented"},
      {[&] { client_.get_encrypted_directory(); }, "vfs_local::get_encrypted_directory(): Operation Not Implemented"},
      {[&] { client_.get_user_settings_directory(); }, "client::get_user_settings_directory(): Openation not implemented"},
      {[&] { client_.get_user_temp_directory(1); }, "client::get_user_temp_directory(): Openation not implemented"},
      {[&] { client_.get_storage_info(storage); }, "client::get_storage_info(info): Openation not implemented"},
      {[&] { client_.get_link(0); }, "client::get_link(type): Operation not implemented"},
      {[&] { client_.empty_trash(); }, "client::empty_trash(): Operation Not Implemented"},
      {[&] { client_.send_task_status_notification(status); },
       "client::send_task_status_notification(): Operation Not Implemented"},
      {[&] { client_.send_message_to_support("t", "m", "a"); },
       "client::send_message_to_support(): Operation Not Implemented"},
      {[&] { client_.check_server_connection(proxy, connection); },
       "vfs_local::check_server_connection(): Operation Not Implemented"},
      {[&] { client_.set_api_address_resolve("127.0.0.1", 443); },
       "client::set_api_address_resolve(): Operation Not Implemented"},
      {[&] { client_.set_api_address_resolve_upload("a", "b", "c"); },
       "client::set_api_address_resolve_upload(): Operation Not Implemented"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      // Reached only when the call returns normally. ADD_FAILURE does not leave the function, so
      // the remaining rows still run; an exception of another type would escape the loop and end
      // the test.
      ADD_FAILURE() << "answered instead of refusing: " << c.text;
    } catch (const vfs::not_implemented_exception& e) {
      EXPECT_STREQ(c.text, e.what());
    }
  }
}

TEST_F(LocalClient, LoginWithCallbackReleasesIt) {
  auto callback = boost::make_shared<counting_callback>();
  EXPECT_THROW(client_.login("u", "p", vfs::proxy_settings(), vfs::connection_settings(), callback),
               vfs::not_implemented_exception);
  // One owner left means only the local variable holds the callback. Had the client stored a copy
  // before throwing, the count would be 2.
  EXPECT_EQ(1, callback.use_count());
}

TEST_F(LocalClient, TestModeAccountRecordsAreNewEachTime) {
  auto first = client_.get_user_info();
  auto second = client_.get_user_info();
  ASSERT_TRUE(first && second);
  // Comparing addresses proves two separate records only because both are still held here; a freed
  // first record could lend its address to the second.
  EXPECT_NE(first.get(), second.get());
  for (const auto& info : {first, second}) {
    EXPECT_EQ("--== Test mode ==--", info->user_name);
    EXPECT_EQ(-1, info->level);
    EXPECT_FALSE(info->is_account_user);
    EXPECT_FALSE(info->admin_mode);
    EXPECT_FALSE(info->versioning_known);
    EXPECT_FALSE(info->versioning);
    EXPECT_TRUE(info->user_key.empty() && info->plan.empty());
  }
  auto ex = client_.get_user_info_ex();
  EXPECT_EQ("--== Test mode ==--", ex->user_name);
  EXPECT_EQ(-1, ex->level);
  EXPECT_EQ(0, ex->user_since);
  EXPECT_TRUE(ex->email.empty());
}

TEST_F(LocalClient, NotificationsAreAnEmptyList) {
  auto notes = client_.get_notifications();
  EXPECT_TRUE(notes.get().empty());
}

TEST_F(LocalClient, GetDirectoryNeverCreatesAndCreateDirectoriesDoes) {
  try {
    // The path is absent and the flag is true, yet the call must still throw.
    client_.get_directory(win::path(L"L:\\a\\b"), true);
    FAIL();
  } catch (const vfs::item_not_found_exception& e) {
    EXPECT_STREQ("Local item not found: L:\\a\\b", e.what());
  }
  // Looking at the parent is enough: if a is missing, a\b cannot exist either, so neither level
  // was made by the failed lookup.
  EXPECT_FALSE(exists("a"));
  EXPECT_TRUE(client_.create_directories(win::path(L"L:\\a\\b")));
  EXPECT_TRUE(exists("a/b"));
  // The same call answers true when it had folders to make and false once the whole chain is
  // there, so false means nothing new rather than failure.
  EXPECT_FALSE(client_.create_directories(win::path(L"L:\\a\\b")));
  auto dir = client_.get_directory(win::path(L"L:\\a\\b"), false);
  // The name is the last component alone, while the link is the full path.
  EXPECT_EQ(L"b", dir->get_name().get());
  EXPECT_EQ("L:\\a\\b", dir->get_link().get());
}

TEST_F(LocalClient, CreateDirectoriesPassesUtilityFailures) {
  write("plain");
  // A file stands where a folder should be: the utility failure is not turned into a vfs one.
  try {
    // Coming back without an exception is a failure too. FAIL returns from the test instead of
    // throwing, so the handlers below never see it. The vfs::exception handler stands first so
    // that a translated failure is reported before the utility handler can accept it.
    client_.create_directories(win::path(L"L:\\plain\\sub"));
    FAIL();
  } catch (const vfs::exception&) {
    FAIL() << "translated";
  } catch (const utils::utils_exception&) {
  }
}

TEST_F(LocalClient, RootListsTheDrives) {
  auto root = client_.get_root_directory();
  EXPECT_EQ("dir_root", root->get_id(false).get());
  EXPECT_EQ(1, root->get_directory_type());
  EXPECT_TRUE(root->is_virtual());
  EXPECT_FALSE(root->is_versioning_supported());
  bool found = false;
  // Held in a named variable so that the list stays alive for the whole loop.
  auto drives = root->get_items();
  for (const auto& child : *drives) {
    auto dir = boost::dynamic_pointer_cast<vfs_local::directory>(child);
    // Stops the test before the null pointer would be used on the next line.
    ASSERT_TRUE(dir) << "a drive that is no local directory";
    // The machine may have other drives, so the loop looks for L: among them and expects neither a
    // count nor an order.
    if (dir->get_path() == win::path(L"L:\\")) found = true;
  }
  EXPECT_TRUE(found);
}

}  // namespace
