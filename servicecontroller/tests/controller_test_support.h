// Test support for the controller and its store: private hives, an embedded service manager, raw machine-hive access and reads as another identity.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/process/child_process.h"
#include "platform/tests/com_test_support.h"
#include "platform/tests/private_environment.h"
#include "platform/windows.h"

namespace qm_test {

// Every test gets its own hives (and so its own protection keys and manager endpoint) and a
// service manager of its own, stopped with everything it started when the test ends.
class ServiceStoreTest : public ComBalance {
 protected:
  void SetUp() override {
    ComBalance::SetUp();
    std::string root = private_environment_root("servicecontroller");
    folder_ = root + "/tmp/sc-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::unsetenv("QUILLMERE_SERVICE_MANAGER");
  }
  void TearDown() override {
    manager_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    ComBalance::TearDown();
  }
  void start_manager() { manager_ = std::make_unique<win::services::manager>(); }

  static void set_raw(const wchar_t* path, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, path, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static void set_text(const wchar_t* path, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
    set_raw(path, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  // The stored bytes and type of a machine value; false when it is missing.
  static bool get_raw(const wchar_t* path, const wchar_t* name, DWORD& type, std::vector<BYTE>& data) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    bool found = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    if (found) {
      data.resize(size);
      found = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS;
      data.resize(size);
    }
    RegCloseKey(key);
    return found;
  }
  static bool value_exists(const wchar_t* path, const wchar_t* name) {
    DWORD type = 0;
    std::vector<BYTE> data;
    return get_raw(path, name, type, data);
  }

  // The store's values as a process of another identity reads them ("user", "password", "key",
  // "port"), through the reader program.
  static std::map<std::string, std::string> read_store_as(const std::string& sid, bool elevated) {
    qm_testing::child_process reader({"/usr/bin/env", "QUILLMERE_USER_SID=" + sid,
                          std::string("QUILLMERE_ELEVATED=") + (elevated ? "1" : "0"), QM_STORE_READER});
    std::map<std::string, std::string> values;
    for (std::string line = reader.read_line(); !line.empty(); line = reader.read_line()) {
      auto equals = line.find('=');
      values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    EXPECT_EQ(reader.wait_exit(), 0);
    return values;
  }

  // Polls until the condition holds or ten seconds have passed: the state changes in other processes.
  template <class Condition>
  static bool await(Condition condition) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::string folder_;
  std::unique_ptr<win::services::manager> manager_;
};

}  // namespace qm_test
