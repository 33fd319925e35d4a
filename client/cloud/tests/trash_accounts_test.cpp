// The process's trash list across accounts: an account signed in after another one's sign-out, or
// after the caches were cleared, sees none of the other's trashed items.
#include "client/cloud/directory.h"
#include "client/cloud/interprocess_session.h"
#include "client/cloud/tests/sign_in_support.h"
#include "client/cloud/trash.h"
#include "utils/text_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vfs_quillmere;
using dirs_row = directory_cache_storage_db::record_directories;

std::vector<std::string> names(const vfs::item_list& items) {
  std::vector<std::string> result;
  for (const auto& i : items) result.push_back(utils::wstring_to_utf8(i->get_name().get()));
  return result;
}

class TrashAccounts : public qm_sign_in_test::signed_in_fixture {
 protected:
  TrashAccounts() {
    trash_directory::clear_items();
    clear_shared_data();
    set_current_session(boost::shared_ptr<session>());
    set_shared_session_wait(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    qm_testing::account_settings second_account;
    second_account.user_name = second;
    second_account.password = "pw2";
    emulator.add_account(second_account);
  }
  ~TrashAccounts() override {
    set_current_session(boost::shared_ptr<session>());
    trash_directory::clear_items();
  }

  boost::shared_ptr<session> sign_in(const std::string& name, const std::string& pw) {
    return start_shared_session(name, pw, proxy, connection, boost::shared_ptr<vfs::login_callback>());
  }

  // Trashes a new file of the account through the signed-in session.
  void trash_file(const boost::shared_ptr<session>& s, const std::string& account, const std::string& name) {
    emulator.add_file(account, "0", name, "x");
    dirs_row row;
    row.id.set(std::string("0"));
    row.name.set(std::string("root"));
    boost::make_shared<directory>(s, row)->delete_item(utils::utf8_to_wstring(name), true);
  }

  const std::string second = "gus@example.com";
};

TEST_F(TrashAccounts, SigningOutEmptiesTheListForTheNextAccount) {
  auto first = sign_in(user, password);
  trash_file(first, user, "first-secret.txt");
  auto trash = boost::make_shared<trash_directory>(first);
  EXPECT_EQ(names(*trash->get_items()), (std::vector<std::string>{"first-secret.txt"}));
  trash.reset();
  first.reset();
  end_shared_session();

  auto next = sign_in(second, "pw2");
  auto theirs = boost::make_shared<trash_directory>(next);
  // Before any listing nothing of the first account shows, nor can it be reached by name.
  EXPECT_TRUE(theirs->get_cached_items()->empty());
  EXPECT_THROW(theirs->get_cached_item(win::path(L"first-secret.txt")), vfs::item_not_found_exception);
  trash_file(next, second, "second.txt");
  EXPECT_EQ(names(*theirs->get_items()), (std::vector<std::string>{"second.txt"}));
  end_shared_session();
}

TEST_F(TrashAccounts, ClearingTheCachesEmptiesTheList) {
  auto first = sign_in(user, password);
  trash_file(first, user, "a.txt");
  auto trash = boost::make_shared<trash_directory>(first);
  EXPECT_TRUE(trash->refresh());
  EXPECT_EQ(trash->get_cached_items()->size(), 1u);
  first->clear_caches();
  EXPECT_TRUE(trash->get_cached_items()->empty());
  // The next listing starts from nothing and finds the item again.
  EXPECT_TRUE(trash->refresh());
  EXPECT_EQ(names(*trash->get_cached_items()), (std::vector<std::string>{"a.txt"}));
  end_shared_session();
}

}  // namespace
