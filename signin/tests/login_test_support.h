// Test support for sign-ins against the cloud emulator: private hives and folders per test, the emulator with a plain and a two-factor account, and the connection settings pointing at it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/transport/https_client.h"
#include "client/transport/tests/transport_sandbox.h"
#include "client/vfs/entry_points.h"
#include "platform/windows.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "utils/filesystem/filesystem.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"

namespace qm_login_test {

inline ATL::CStringW wide(const std::string& text) { return ATL::CStringW(utils::utf8_to_wstring(text).c_str()); }

class EmulatedSignIn : public ::testing::Test {
 protected:
  static constexpr const char* user = "ann@example.com";
  static constexpr const char* password = "correct horse";
  static constexpr const char* guarded_user = "bob@example.com";
  static constexpr const char* guarded_password = "battery staple";
  static constexpr const char* token = "246810";

  void SetUp() override {
    folder_ = qm_transport_test::sandbox() + "/tmp/signin-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    // The process's saved users belong to the hive of the test before.
    ModuleSettings().Login.UsersInfo.Forget();
    qm_testing::account_settings plain;
    plain.user_name = user;
    plain.password = password;
    emulator_.add_account(plain);
    qm_testing::account_settings guarded;
    guarded.user_name = guarded_user;
    guarded.password = guarded_password;
    guarded.second_factor = true;
    guarded.token = token;
    emulator_.add_account(guarded);
    emulator_.start();
    // The product's temporary folder exists once the client has run; the user's go below it.
    utils::filesystem::create_directories(vfs::get_temp_directory().get());
    vfs_quillmere::transport::https::set_retry_sleeper([](int) {});
    point_at(emulator_.base_address());
  }
  void TearDown() override {
    try {
      if (vfs::quillmere()->logged_in()) vfs::quillmere()->logoff();
    } catch (const std::exception&) {
    }
    vfs_quillmere::transport::https::set_retry_sleeper(nullptr);
    vfs_quillmere::transport::https::reset_https_client();
    emulator_.stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The connection settings of the current user name the service's address.
  static void point_at(const std::string& address) { CClientSettings().ApiAddress.SetValue(wide(address)); }

  int requests_to(const std::string& path) const {
    int n = 0;
    for (const auto& r : emulator_.requests()) n += r.path == path;
    return n;
  }

  qm_transport_test::session_holder_scope holder_;
  qm_testing::cloud_emulator emulator_;
  std::string folder_;
};

}  // namespace qm_login_test
