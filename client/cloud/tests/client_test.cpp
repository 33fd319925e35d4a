// The cloud client against the emulator, signed in for the whole user: folders by path, creation
// of paths, the root of an account user, the secure folder, account data, address pinning and
// what is left after signing out.
#include "client/cloud/access_items.h"
#include "client/cloud/client.h"
#include "client/cloud/encrypted_directory.h"
#include "client/cloud/interprocess_session.h"
#include "client/cloud/root_directory.h"
#include "client/cloud/tests/sign_in_support.h"
#include "client/cloud/trash.h"
#include "utils/text_conversion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace vfs_quillmere;

// Names come out in the order of the list and as UTF-8, so tests can compare them with plain
// narrow literals.
std::vector<std::string> names(const vfs::item_list& items) {
  std::vector<std::string> result;
  for (const auto& i : items) result.push_back(utils::wstring_to_utf8(i->get_name().get()));
  return result;
}

// A null pointer or a directory that is no cloud item gives the placeholder text, so a failed
// comparison shows a readable value instead of crashing on a null pointer.
std::string server_id(const boost::shared_ptr<vfs::directory>& d) {
  auto* cloud = dynamic_cast<item*>(d.get());
  return cloud ? cloud->get_server_id() : std::string("(no cloud item)");
}

// The trash items, the shared data and the current session live outside the fixture and would
// carry over from one test to the next, so they are reset around each test. The emulator, the
// account and the connection settings come from the base class. Signing in is left to the test,
// because several of them must fill the emulator first or work without a session.
class CloudClient : public qm_sign_in_test::signed_in_fixture {
 protected:
  CloudClient() {
    trash_directory::clear_items();
    clear_shared_data();
    set_current_session(boost::shared_ptr<session>());
    set_shared_session_wait(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
  }
  // The body runs before the client member and the base class are destroyed, so the emulator is
  // still there to answer the logoff. The check is for tests that never sign in or have already
  // signed out.
  ~CloudClient() override {
    if (cloud.logged_in()) cloud.logoff();
    set_current_session(boost::shared_ptr<session>());
    trash_directory::clear_items();
  }

  void sign_in() { cloud.login(user, password, proxy, connection, boost::shared_ptr<vfs::login_callback>()); }

  // Counts what the log holds since it was last cleared, so a test calls clear_requests() just
  // before the step it measures. The cast avoids comparing signed with unsigned in the
  // expectations.
  int requests_of(const std::string& path) const { return static_cast<int>(requests_to(path).size()); }

  vfs_quillmere::client cloud;
};

// The first element of a path is dropped and the walk starts at the root with the second.
// "anything/Docs/Work" therefore loses "anything" and ends at Work, while "Docs" alone has nothing
// left to walk and stays at the root, id "0".
TEST_F(CloudClient, PathsWalkFromTheRootSkippingTheirFirstElement) {
  const std::string docs = emulator.add_folder(user, "0", "Docs");
  const std::string work = emulator.add_folder(user, docs, "Work");
  // A file next to Work makes the walk choose among mixed children.
  emulator.add_file(user, docs, "readme.txt", "r");
  sign_in();
  struct path_case {
    std::wstring path;
    std::string expected;  // server id
  };
  // A trailing separator, backslashes, another letter case and a "." element must not change which
  // folder is found.
  const path_case cases[] = {
      {L"/", "0"},
      {L"\\", "0"},
      {L"/Docs", docs},
      {L"/Docs/Work/", work},
      {L"\\Docs\\Work", work},
      {L"/docs/WORK", work},
      {L"/Docs/./Work", work},
      // Without a leading separator the first element stands for the root all the same.
      {L"Docs", "0"},
      {L"anything/Docs/Work", work},
  };
  for (const auto& c : cases) {
    // Both values of refresh have to lead to the same folder.
    for (bool refresh : {false, true}) {
      auto found = cloud.get_directory(win::path(c.path), refresh);
      ASSERT_TRUE(found) << utils::wstring_to_utf8(c.path);
      EXPECT_EQ(server_id(found), c.expected) << utils::wstring_to_utf8(c.path);
    }
  }
  EXPECT_EQ(cloud.get_directory(win::path(L"/"), false)->get_directory_type(), vfs::directory::directory_root);
}

TEST_F(CloudClient, PathsThatNameNoFolderFail) {
  const std::string docs = emulator.add_folder(user, "0", "Docs");
  emulator.add_file(user, docs, "readme.txt", "r");
  sign_in();
  try {
    cloud.get_directory(win::path(L"/Docs/readme.txt"), false);
    // FAIL() leaves the test at once, and an exception of another type passes the handler and
    // fails the test as well.
    FAIL() << "a file was taken for a folder";
  } catch (const vfs::item_not_found_exception& e) {
    // The text carries the whole path that was asked for, not just the element that stopped the
    // walk.
    EXPECT_STREQ(e.what(), "File system error: directory '/Docs/readme.txt' not found and can not be created");
  }
  // The walk already stops at the second element, and asking for a refresh does not change the
  // outcome.
  EXPECT_THROW(cloud.get_directory(win::path(L"/Docs/missing/deeper"), true), vfs::item_not_found_exception);
  // An empty path is not the root: unlike "/", it is refused, and by both methods with the same
  // exception and text.
  for (bool create : {false, true}) {
    try {
      if (create)
        cloud.create_directories(win::path());
      else
        cloud.get_directory(win::path(), false);
      FAIL() << "an empty path was taken";
    } catch (const vfs::argument_exception& e) {
      EXPECT_STREQ(e.what(), "File system error: empty path provided");
    }
  }
}

TEST_F(CloudClient, CreatingAPathMakesOnlyWhatIsMissing) {
  const std::string docs = emulator.add_folder(user, "0", "Docs");
  sign_in();
  // Drops the requests of the sign-in, so the count below covers the creation alone.
  emulator.clear_requests();
  EXPECT_TRUE(cloud.create_directories(win::path(L"/Docs/New/")));
  // Docs exists and the trailing separator adds no element, so New is the one folder to make.
  EXPECT_EQ(requests_of("folder.json"), 1);
  auto made = emulator.find(user, "Docs/New");
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->is_folder);
  EXPECT_EQ(made->parent_id, docs);
  // All there: nothing is made.
  emulator.clear_requests();
  EXPECT_TRUE(cloud.create_directories(win::path(L"/Docs/New")));
  EXPECT_EQ(requests_of("folder.json"), 0);
  // A whole chain, with names in several scripts.
  EXPECT_TRUE(cloud.create_directories(win::path(L"/\xDC" L"ber/\x65e5\x672c/\x0418\x0442\x043e\x0433")));
  // The literal is split because a hex escape takes in as many hex digits as follow: without the
  // break, "be" of "ber" would become part of the escape. The wide literals are split after \xDC
  // for the same reason.
  const std::string top = "\xC3\x9C" "ber";
  ASSERT_TRUE(emulator.find(user, top + "/\xE6\x97\xA5\xE6\x9C\xAC/\xD0\x98\xD1\x82\xD0\xBE\xD0\xB3"));
  // Asked without a refresh, so folders just created must be found without forcing a new listing.
  auto deepest = cloud.get_directory(win::path(L"/\xDC" L"ber/\x65e5\x672c/\x0418\x0442\x043e\x0433"), false);
  EXPECT_EQ(deepest->get_name().get(), L"\x0418\x0442\x043e\x0433");
}

// A file where a folder of the path should be: the walk ends with a failure, not with a success
// that made nothing.
TEST_F(CloudClient, CreatingAPathThroughAFileFails) {
  const std::string docs = emulator.add_folder(user, "0", "Docs");
  emulator.add_file(user, docs, "readme.txt", "r");
  sign_in();
  // The file stands last, then in the middle, then in another letter case with two more elements
  // after it.
  for (const wchar_t* path : {L"/Docs/readme.txt", L"/Docs/readme.txt/Sub", L"/Docs/README.TXT/Sub/Deeper"}) {
    emulator.clear_requests();
    try {
      cloud.create_directories(win::path(path));
      // ADD_FAILURE() lets the loop go on, so the remaining paths are still tried.
      ADD_FAILURE() << "a path through a file was created";
    } catch (const vfs::item_already_exists_exception& e) {
      const std::string text = e.what();
      // The message may spell the name as it is stored or as it was typed in the path; either is
      // accepted.
      EXPECT_TRUE(text.find("'readme.txt'") != std::string::npos || text.find("'README.TXT'") != std::string::npos)
          << text;
      EXPECT_NE(std::string(e.what()).find("not a directory"), std::string::npos) << e.what();
    }
    // The failure has to come before any folder is requested, so no part of the path is left
    // behind on the service.
    EXPECT_EQ(requests_of("folder.json"), 0);
  }
  EXPECT_EQ(emulator.children(user, docs).size(), 1u);
}

// The member owns no folders here and reaches the owner's tree through a grant on Company, which
// also covers Plans below it.
TEST_F(CloudClient, AnAccountUserStartsAtTheRootOfTheAccessibleTrees) {
  qm_testing::account_settings owner;
  owner.user_name = "olga@example.com";
  owner.password = "pw";
  emulator.add_account(owner);
  qm_testing::account_settings member;
  member.user_name = "aaron@example.com";
  member.password = "member pw";
  member.is_account_user = true;
  emulator.add_account(member);
  const std::string company = emulator.add_folder(owner.user_name, "0", "Company");
  const std::string plans = emulator.add_folder(owner.user_name, company, "Plans");
  emulator.grant_access(member.user_name, owner.user_name, company);

  // The fixture's sign_in() uses the default account, so the member logs in directly.
  cloud.login(member.user_name, member.password, proxy, connection, boost::shared_ptr<vfs::login_callback>());
  EXPECT_TRUE(cloud.get_user_info()->is_account_user);
  auto root = cloud.get_root_directory();
  EXPECT_TRUE(boost::dynamic_pointer_cast<access_root_directory>(root));
  EXPECT_EQ(root->get_directory_type(), 1024);
  auto found = cloud.get_directory(win::path(L"/Company/Plans"), false);
  auto access = boost::dynamic_pointer_cast<access_directory<directory>>(found);
  ASSERT_TRUE(access);
  EXPECT_EQ(server_id(found), plans);
  // The access id remains that of the granted folder, Company, although the item itself is Plans.
  EXPECT_EQ(access->get_access_id(), company);
  EXPECT_TRUE(cloud.create_directories(win::path(L"/Company/Plans/2027")));
  // The new folder lands in the owner's tree, so it is looked up under the owner's name.
  EXPECT_TRUE(emulator.find(owner.user_name, "Company/Plans/2027"));
}

TEST_F(CloudClient, AnOrdinaryAccountGetsTheOrdinaryRoot) {
  sign_in();
  auto root = cloud.get_root_directory();
  EXPECT_TRUE(boost::dynamic_pointer_cast<root_directory>(root));
  // Rules out the account user's root explicitly, since the cast above would also accept a class
  // derived from root_directory.
  EXPECT_FALSE(boost::dynamic_pointer_cast<access_root_directory>(root));
  EXPECT_EQ(root->get_directory_type(), 1);
  EXPECT_FALSE(cloud.get_user_info()->is_account_user);
}

TEST_F(CloudClient, TheSecureFolderIsFoundAmongTheRootsChildren) {
  // An ordinary folder in the root shows that having children is not enough for the search to
  // succeed.
  emulator.add_folder(user, "0", "Plain");
  sign_in();
  try {
    cloud.get_encrypted_directory();
    FAIL() << "a secure folder was found where none is";
  } catch (const vfs::item_not_found_exception& e) {
    EXPECT_STREQ(e.what(), "Secure folder does not exist in the root directory");
  }
  const std::string safe = emulator.add_folder(user, "0", "Safe");
  directory_cache_storage_db::record_directories row;
  row.id.set(safe);
  row.name.set(std::string("Safe"));
  // The row describes Safe as still unencrypted; initialize() is what turns it into a secure
  // folder, using the session that the login opened.
  row.encrypted.set(0);
  boost::make_shared<encrypted_directory>(get_shared_session(), row)->initialize("secure pw");
  // The earlier search failed before Safe existed, so this one must not repeat the old result.
  auto secure = cloud.get_encrypted_directory();
  EXPECT_EQ(server_id(secure), safe);
  // The cast is to the general interface in vfs, not to the cloud class of the same name used
  // above.
  EXPECT_TRUE(boost::dynamic_pointer_cast<vfs::encrypted_directory>(secure));
}

TEST_F(CloudClient, AccountDataAndFoldersOfTheUser) {
  sign_in();
  EXPECT_TRUE(cloud.logged_in());
  EXPECT_FALSE(cloud.get_user_info()->user_key.empty());
  EXPECT_EQ(cloud.get_user_info_ex()->user_name, user);
  vfs::storage_info storage;
  cloud.get_storage_info(storage);
  // 10240 MiB in bytes: 10240 * 1048576 = 10737418240. The LL suffix keeps the shift from
  // overflowing a 32-bit int.
  EXPECT_EQ(storage.max_storage, 10240LL << 20);
  EXPECT_TRUE(cloud.get_notifications().get().empty());
  EXPECT_EQ(cloud.get_link(3).get(), emulator.base_address() + "/account/3");
  const win::path settings = cloud.get_user_settings_directory().get();
  EXPECT_TRUE(utils::filesystem::exists(settings));
  const win::path temp = cloud.get_user_temp_directory(1).get();
  EXPECT_TRUE(utils::filesystem::exists(temp));
  EXPECT_EQ(temp.filename().wstring(), L"sa");
  // A removed settings folder is made again.
  std::filesystem::remove_all(win::host_path(settings));
  // The call does more than compute a path: it creates the folder when it is missing and returns
  // the same path as before.
  EXPECT_EQ(cloud.get_user_settings_directory().get(), settings);
  EXPECT_TRUE(utils::filesystem::exists(settings));

  vfs::task_status_info status;
  status.name = "Nightly";
  cloud.send_task_status_notification(status);
  EXPECT_EQ(requests_to("users/SendSyncStatistics.json").back().args.at("task_name"), "Nightly");
  // The temporary stream below closes at the end of its statement, so the text is on disk before
  // the client reads the attachment.
  const std::string attachment = qm_transport_test::sandbox() + "/tmp/report.log";
  { std::ofstream(attachment) << "log lines"; }
  cloud.send_message_to_support("2", "it broke", utils::wstring_to_utf8(win::from_host_path(attachment).wstring()));
  // Copies the arguments, so the checks below do not depend on how long the returned list of
  // requests lives.
  const auto support = requests_to("users/SendSupportMessage.json").back().args;
  EXPECT_EQ(support.at("type"), "2");
  EXPECT_EQ(support.at("message"), "it broke");
  EXPECT_FALSE(support.at("attachment_data").empty());

  emulator.add_file(user, "0", "old.txt", "o");
  cloud.get_root_directory()->delete_item(L"old.txt", true);
  // Deleting with true moves the file to the trash, which gives empty_trash() something to remove.
  ASSERT_EQ(emulator.trash(user).size(), 1u);
  cloud.empty_trash();
  EXPECT_TRUE(emulator.trash(user).empty());
  // The method is checked too, because the address alone would not show that the trash was
  // emptied.
  EXPECT_EQ(requests_to("folder/trash.json").back().method, "DELETE");
}

TEST_F(CloudClient, PinnedAddressesGoToTheSharedBlock) {
  sign_in();
  const std::string address = emulator.base_address();
  const int port = std::stoi(address.substr(address.rfind(':') + 1));
  // This must be the emulator's real address and port, since the listing at the end goes through
  // it. The upload addresses can be arbitrary because the test uploads nothing.
  cloud.set_api_address_resolve("127.0.0.1", port);
  cloud.set_api_address_resolve_upload("10.0.0.1", "10.0.0.2", "10.0.0.3");
  // Starts zeroed, so a field that is not filled in reads as empty instead of garbage.
  interprocess_session_data record{};
  load_shared_data(record);
  EXPECT_STREQ(record.api_resolve_address, "127.0.0.1");
  EXPECT_EQ(record.api_resolve_port, port);
  EXPECT_STREQ(record.upload_resolve_address_1, "10.0.0.1");
  EXPECT_STREQ(record.upload_resolve_address_2, "10.0.0.2");
  EXPECT_STREQ(record.upload_resolve_address_3, "10.0.0.3");
  // Requests keep reaching the service through the pinned address.
  emulator.add_folder(user, "0", "Pinned");
  EXPECT_EQ(names(*cloud.get_root_directory()->get_items()).front(), "Pinned");
}

TEST_F(CloudClient, AfterSigningOutEveryOperationOfTheSessionFails) {
  EXPECT_FALSE(cloud.logged_in());
  sign_in();
  EXPECT_TRUE(cloud.logged_in());
  cloud.logoff();
  EXPECT_FALSE(cloud.logged_in());
  vfs::storage_info storage;
  // Each call is paired with a name for the failure message. The empty path shows the order of
  // checks: with a session it raises argument_exception, without one the missing session is
  // reported first. The lambdas refer to the local storage and the fixture, so they must run
  // within this test.
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"get_root_directory", [&] { cloud.get_root_directory(); }},
      {"get_directory", [&] { cloud.get_directory(win::path(L"/"), false); }},
      {"get_encrypted_directory", [&] { cloud.get_encrypted_directory(); }},
      {"create_directories", [&] { cloud.create_directories(win::path(L"/x")); }},
      {"empty path", [&] { cloud.create_directories(win::path()); }},
      {"get_user_settings_directory", [&] { cloud.get_user_settings_directory(); }},
      {"get_user_temp_directory", [&] { cloud.get_user_temp_directory(0); }},
      {"get_user_info", [&] { cloud.get_user_info(); }},
      {"get_user_info_ex", [&] { cloud.get_user_info_ex(); }},
      {"get_storage_info", [&] { cloud.get_storage_info(storage); }},
      {"get_notifications", [&] { cloud.get_notifications(); }},
      {"get_link", [&] { cloud.get_link(1); }},
      {"empty_trash", [&] { cloud.empty_trash(); }},
      {"send_task_status_notification", [&] { cloud.send_task_status_notification(vfs::task_status_info()); }},
      {"send_message_to_support", [&] { cloud.send_message_to_support("1", "m", "/nothing"); }},
      {"set_api_address_resolve", [&] { cloud.set_api_address_resolve("127.0.0.1", 1); }},
      {"set_api_address_resolve_upload", [&] { cloud.set_api_address_resolve_upload("a", "b", "c"); }},
  };
  // Cleared after the logoff, so its own requests do not count in the final check.
  emulator.clear_requests();
  for (const auto& [name, call] : operations) {
    try {
      call();
      ADD_FAILURE() << name << " worked without a session";
    } catch (const vfs::session_not_started_exception& e) {
      EXPECT_STREQ(e.what(), "Session not started") << name;
    }
  }
  // The operations must fail on the client side, before anything is sent to the service.
  EXPECT_TRUE(emulator.requests().empty());
}

TEST_F(CloudClient, SessionlessOperationsNeedNoSignIn) {
  EXPECT_TRUE(cloud.check_server_connection(proxy, connection));
  vfs::connection_settings nowhere = connection;
  // Nothing is expected to listen on port 1, and an unreachable service has to give false, not an
  // exception.
  nowhere.ApiAddress = "http://127.0.0.1:1";
  EXPECT_FALSE(cloud.check_server_connection(proxy, nowhere));
  EXPECT_EQ(cloud.forgot_password(user, proxy, connection), 0);
  EXPECT_EQ(requests_to("users/ForgotPassword.json").size(), 1u);
  EXPECT_EQ(cloud.new_profile("new@example.com", "pw", "pw", "new@example.com", "N", "U", proxy, connection), 0);
  EXPECT_TRUE(emulator.has_account("new@example.com"));
  // Registering the same name again is reported by an exception, not by a nonzero return value.
  EXPECT_THROW(cloud.new_profile("new@example.com", "pw", "pw", "new@example.com", "N", "U", proxy, connection),
               vfs::item_already_exists_exception);
  cloud.install();
  EXPECT_FALSE(utils::get_pc_id().empty());
  // None of the calls above may leave a session behind.
  EXPECT_FALSE(cloud.logged_in());
}

}  // namespace
