// Fixture of tests that need the sync manager core: the storage fixture's tasks and drive, plus an
// account at the cloud emulator on loopback that the client signs in to, and a core started over
// the account's settings folder. The workers of its tasks are the engine fixture's recording ones.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "client/transport/https_client.h"
#include "client/transport/tests/transport_sandbox.h"
#include "client/vfs/entry_points.h"
#include "client/vfs/session_holder.h"
#include "syncmanager/api/library/tests/storage_test_support.h"
#include "syncmanager/api/sync_manager.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "utils/filesystem/filesystem.h"

namespace storage_test {

class core_fixture : public storage_fixture {
 protected:
  void SetUp() override {
    storage_fixture::SetUp();
    if (HasFatalFailure()) return;
    // The product's temp root exists once the client has run; the user's folders go below it.
    utils::filesystem::create_directories(vfs::get_temp_directory().get());
    qm_testing::account_settings account;
    account.user_name = user;
    account.password = "pw";
    adjust_account(account);
    emulator.add_account(account);
    emulator.start();
    connection.ApiAddress = emulator.base_address();
    vfs_quillmere::transport::https::set_retry_sleeper([](int) {});
    cloud->login(user, "pw", proxy, connection, boost::shared_ptr<vfs::login_callback>());
    ASSERT_TRUE(cloud->logged_in());
    core = CSyncManager::GetInstance();
    core->Initialize();
    ASSERT_EQ(CSyncManager::ready, core->GetState());
    // The account's settings folder, and the task database in it, outlive a test: start empty.
    for (const auto& task : user_tasks()) ASSERT_EQ(S_OK, core->RemoveBinding(task));
    win::reset_message_boxes();
  }
  void TearDown() override {
    if (core) core->Stop(0);
    core.reset();
    CSyncManager::ReleaseInstance();
    if (cloud->logged_in()) cloud->logoff();
    vfs_quillmere::transport::https::set_retry_sleeper(nullptr);
    vfs_quillmere::transport::https::reset_https_client();
    storage_fixture::TearDown();
  }

  // A test's own account values (an account user, an address) before the account is made.
  virtual void adjust_account(qm_testing::account_settings&) {}

  // Every task of the core but the built-in save-as task.
  std::list<boost::shared_ptr<sync::binding>> user_tasks() {
    std::list<boost::shared_ptr<sync::binding>> tasks, user;
    EXPECT_EQ(S_OK, core->GetBindings(tasks));
    for (const auto& task : tasks) {
      if (task->get_type() != sync::binding::save_as) user.push_back(task);
    }
    return user;
  }
  // A task of the core with the folders and item name given.
  boost::shared_ptr<sync::binding> core_task(int type, const wchar_t* src, const wchar_t* dst, const wchar_t* item) {
    boost::shared_ptr<sync::binding> task;
    EXPECT_EQ(S_OK, core->CreateBinding(task, type));
    task->set_src_path(win::path(src));
    task->set_dst_path(win::path(dst));
    task->set_item_name(win::path(item));
    return task;
  }

  qm_transport_test::session_holder_scope holder;
  qm_testing::cloud_emulator emulator;
  const std::string user = "dana@example.com";
  vfs::proxy_settings proxy;
  vfs::connection_settings connection;
  boost::shared_ptr<vfs::client> cloud = vfs::quillmere();
  boost::shared_ptr<CSyncManager> core;
};

}  // namespace storage_test
