// The fixture of the namespace tests over the real client: a module loaded as a chosen program,
// three accounts at the cloud emulator, the prepared account of the item tests and the fake tray.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "client/transport/https_client.h"
#include "client/transport/tests/transport_sandbox.h"
#include "client/vfs/entry_points.h"
#include "platform/com/shell_message_box.h"
#include "platform/files/drives.h"
#include "platform/kernel/image_name.h"
#include "platform/registry/registry.h"
#include "platform/tests/shell_test_support.h"
#include "shellext/namespace/object_factory.h"
#include "shellext/namespace/quillmere_module.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "testing/process/child_process.h"
#include "utils/filesystem/filesystem.h"
#include "utils/settings/settings_groups.h"

namespace qm_namespace_test {

using shell_test::taken;

const std::string k_ann = "ann@example.com", k_ben = "ben@example.com", k_cara = "cara@example.com";
const std::string k_password = "pw-123";

// Releases the interface at the end of its scope.
template <class I>
struct held {
  I* p = nullptr;
  held() = default;
  explicit held(I* q) : p(q) {}
  held(const held&) = delete;
  held& operator=(const held&) = delete;
  ~held() {
    if (p) p->Release();
  }
  I* operator->() const { return p; }
  void** out() { return reinterpret_cast<void**>(&p); }
  I** put() { return &p; }
};

inline std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

class CloudAccount : public shell_test::ShellOnTempDrive {
 protected:
  void SetUp() override {
    folder_ = qm_transport_test::sandbox() + "/tmp/items-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ShellOnTempDrive::SetUp();
    if (HasFatalFailure()) return;
    host(L"");
    win::reset_message_boxes();
    utils::filesystem::create_directories(vfs::get_temp_directory().get());
    vfs_quillmere::transport::https::set_retry_sleeper([](int) {});
    for (const std::string& user : {k_ann, k_ben, k_cara}) {
      qm_testing::account_settings account;
      account.user_name = user;
      account.password = k_password;
      account.versioning = user == k_ben;
      account.is_account_user = user == k_cara;
      emulator_.add_account(account);
    }
    emulator_.start();
  }
  void TearDown() override {
    if (cloud_->logged_in()) cloud_->logoff();
    vfs_quillmere::transport::https::set_retry_sleeper(nullptr);
    vfs_quillmere::transport::https::reset_https_client();
    emulator_.stop();
    tray_.reset();
    ShellOnTempDrive::TearDown();
    module_.reset();
    win::reset_image_name();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The module as loaded into a program of this file name ("" for the test program itself).
  void host(const std::wstring& program) {
    module_.reset();
    win::set_image_name(program);
    module_.emplace();
  }

  void sign_in(const std::string& user) {
    if (cloud_->logged_in()) cloud_->logoff();
    vfs::proxy_settings proxy;
    vfs::connection_settings connection;
    connection.ApiAddress = emulator_.base_address();
    cloud_->login(user, k_password, proxy, connection, boost::shared_ptr<vfs::login_callback>());
    ASSERT_TRUE(cloud_->logged_in());
  }

  INSEDirectory* root() {
    held<INSEObjectFactory> factory;
    EXPECT_EQ(module_->GetObjectFactory(factory.put()), S_OK);
    INSEDirectory* out = nullptr;
    EXPECT_EQ(factory->GetRoot(&out), S_OK);
    return out;
  }

  // The item at a path below the root (elements named as the client names them).
  INSEItem* at(const std::wstring& path) {
    held<INSEDirectory> r(root());
    INSEItem* out = nullptr;
    EXPECT_EQ(r->ParseDisplayName(path.c_str(), IID_INSEItem, reinterpret_cast<void**>(&out)), S_OK)
        << std::string(path.begin(), path.end());
    return out;
  }
  INSEDirectory* folder_at(const std::wstring& path) {
    held<INSEItem> item(at(path));
    INSEDirectory* out = nullptr;
    if (item.p) {
      EXPECT_EQ(item->QueryInterface(IID_INSEDirectory, reinterpret_cast<void**>(&out)), S_OK);
    }
    return out;
  }

  // The names the folder lists, in the client's order.
  std::vector<std::wstring> names(INSEDirectory* folder) {
    held<INSEItemArray> items;
    std::vector<std::wstring> out;
    if (folder->EnumItems(0x60, items.put()) != S_OK) return out;
    UINT count = 0;
    items->GetCount(&count);
    for (UINT i = 0; i < count; ++i) {
      held<INSEItem> item;
      items->GetAt(i, IID_INSEItem, item.out());
      LPWSTR name = nullptr;
      item->GetDisplayName(&name);
      out.push_back(taken(name));
    }
    return out;
  }

  // Gives the account's secure folder a password, lets `fill` put what it likes inside (handed the
  // folder's id), and signs in again with the password remembered, so the folder opens without
  // asking. Call after prepare_account.
  template <class Fill>
  void unlock_secure_folder(Fill fill) {
    std::string secure;
    for (const auto& item : emulator_.children(k_ann, "0"))
      if (item.name == "Secure") secure = item.id;
    ASSERT_FALSE(secure.empty());
    emulator_.make_secure(k_ann, secure, false);
    fill(secure);
    sign_in(k_ann);
    auto folder = boost::dynamic_pointer_cast<vfs::encrypted_directory>(cloud_->get_encrypted_directory());
    ASSERT_TRUE(folder);
    folder->initialize("menu password");
    emulator_.set_encrypted_value(k_ann, secure, 2);
    sign_in(k_ann);
    ModuleSettings().Key.SetValue(L"menu password");
  }

  // ann: Docs with a.txt; Secure; the trash with Old (holding inner.txt) and old.txt; ben's Team
  // shared with her. cara reaches ann's Granted folder.
  void prepare_account() {
    docs_ = emulator_.add_folder(k_ann, "0", "Docs");
    a_txt_ = emulator_.add_file(k_ann, docs_, "a.txt", "alpha");
    emulator_.add_folder(k_ann, docs_, "Sub");
    emulator_.add_file(k_ann, "0", "README", "read me");
    emulator_.make_secure(k_ann, emulator_.add_folder(k_ann, "0", "Secure"));
    const std::string old = emulator_.add_folder(k_ann, "0", "Old");
    emulator_.add_file(k_ann, old, "inner.txt", "inner");
    emulator_.add_file(k_ann, "0", "old.txt", "old");
    emulator_.share_folder(k_ben, emulator_.add_folder(k_ben, "0", "Team"), k_ann);
    emulator_.grant_access(k_cara, k_ann, emulator_.add_folder(k_ann, "0", "Granted"));
    sign_in(k_ann);
    const auto top = cloud_->get_root_directory();
    top->delete_item(top->get_item(L"Old", false), true);
    top->delete_item(top->get_item(L"old.txt", false), true);
    const auto docs = boost::dynamic_pointer_cast<vfs::directory>(top->get_item(L"Docs", false));
    docs->delete_item(docs->get_item(L"Sub", false), true);
  }

  // Registers qm_fake_tray as the tray's application object and starts it with the script; every
  // call it receives goes to record_.
  void start_fake_tray(const std::string& script_text) {
    const std::wstring clsid = L"{E82D2FC3-59E6-4F42-8E07-F28FF480A027}";
    const auto set_text = [](const std::wstring& key, const std::wstring& value) {
      HKEY h = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
                ERROR_SUCCESS);
      RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
      RegCloseKey(h);
    };
    set_text(L"Software\\Classes\\Quillmere_Tray.Application\\CLSID", clsid);
    set_text(L"Software\\Classes\\CLSID\\" + clsid + L"\\LocalServer32", win::from_host_path(QM_FAKE_TRAY).wstring());
    const std::string script = folder_ + "/script";
    record_ = folder_ + "/record";
    std::ofstream(script) << script_text;
    tray_ = std::make_unique<qm_testing::child_process>(
        std::vector<std::string>{QM_FAKE_TRAY, "--script", script, "--record", record_});
    const auto ready = tray_->read_line_within(std::chrono::seconds(10));
    ASSERT_TRUE(ready && ready->rfind("ready", 0) == 0) << tray_->status();
  }
  // The fake tray's recorded calls that begin with `prefix`.
  std::vector<std::string> tray_calls(const std::string& prefix) const {
    std::vector<std::string> out;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }

  std::string folder_;
  std::optional<CQuillmereModule> module_;
  qm_transport_test::session_holder_scope holder_;
  qm_testing::cloud_emulator emulator_;
  boost::shared_ptr<vfs::client> cloud_ = vfs::quillmere();
  std::unique_ptr<qm_testing::child_process> tray_;
  std::string docs_, a_txt_;
  std::string record_;
};

}  // namespace qm_namespace_test
