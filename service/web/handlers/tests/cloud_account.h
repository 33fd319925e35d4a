// Test support: the process's cloud client signed in to an account of the cloud emulator, for the
// pages that read the account or look paths up in the cloud.
#pragma once

#include <string>

#include "client/transport/https_client.h"
#include "client/vfs/entry_points.h"
#include "client/vfs/session_holder.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "utils/filesystem/filesystem.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"

namespace web_test {

struct cloud_account {
  qm_testing::cloud_emulator emulator;
  const std::string user = "owner@example.com";
  const std::string password = "cloud secret";
  const std::string email = "owner.mail@example.com";

  // Call with the test's private hives in place.
  void sign_in() {
    qm_testing::account_settings account;
    account.user_name = user;
    account.password = password;
    account.email = email;
    emulator.add_account(account);
    emulator.start();
    CClientSettings().ApiAddress.SetValue(ATL::CStringW(utils::utf8_to_wstring(emulator.base_address()).c_str()));
    utils::filesystem::create_directories(vfs::get_temp_directory().get());
    vfs::start_session_holder(win::path());
    holding_ = true;
    vfs_quillmere::transport::https::set_retry_sleeper([](int) {});
    vfs::proxy_settings proxy;
    vfs::connection_settings connection;
    connection.ApiAddress = emulator.base_address();
    vfs::quillmere()->login(user, password, proxy, connection, boost::shared_ptr<vfs::login_callback>());
  }
  void sign_out() {
    auto cloud = vfs::quillmere();
    if (cloud->logged_in()) cloud->logoff();
  }
  void stop() {
    sign_out();
    if (holding_) vfs::stop_session_holder();
    holding_ = false;
    vfs_quillmere::transport::https::set_retry_sleeper(nullptr);
    vfs_quillmere::transport::https::reset_https_client();
    emulator.stop();
  }

 private:
  bool holding_ = false;
};

}  // namespace web_test
