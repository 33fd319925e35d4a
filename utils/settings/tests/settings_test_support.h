// Test support for the settings store: private hives, an injected calendar clock and raw registry access.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/windows.h"
#include "utils/settings/registry_value.h"

namespace qm_test {

// The calendar time the number cache sees; tests move it on by hand.
inline std::atomic<std::int64_t> g_settings_now{1'700'000'000};

// Every test gets its own hives, key files and temporary folder, an elevated process (so that the
// machine's protection key can be made) and the injected clock.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-settings-test-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    std::filesystem::create_directories(folder_ + "/tmp");
    std::filesystem::create_directories(folder_ + "/home");
    ::setenv("HOME", (folder_ + "/home").c_str(), 1);
    ::setenv("TMPDIR", (folder_ + "/tmp").c_str(), 1);
    use_hives("user", "machine");
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
    // A day on: a number an earlier test of the program cached from its own hives (for 10 seconds
    // of this clock) is read again from this test's hives.
    advance(86400);
    SetSettingsClock([] { return g_settings_now.load(); });
  }
  void TearDown() override {
    SetSettingsClock(nullptr);
    win::set_ie_proxy_failure(0);
    ::unsetenv("QUILLMERE_ELEVATED");
    std::filesystem::remove_all(folder_);
  }

  void use_hives(const std::string& user, const std::string& machine) {
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/" + user + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/" + machine + "/machine.db3").c_str(), 1);
  }

  static void advance(std::int64_t seconds) { g_settings_now += seconds; }

  static void set_raw(const wchar_t* path, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, path, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static void set_dword(const wchar_t* path, const wchar_t* name, DWORD value) {
    set_raw(path, name, REG_DWORD, &value, sizeof(value));
  }
  static void set_text(const wchar_t* path, const wchar_t* name, const std::wstring& text) {
    set_raw(path, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  static void set_binary(const wchar_t* path, const wchar_t* name, const std::vector<BYTE>& data) {
    set_raw(path, name, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
  }

  // The stored bytes and type of a value; false when it is missing.
  static bool get_raw(const wchar_t* path, const wchar_t* name, DWORD& type, std::vector<BYTE>& data) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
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
  static bool key_exists(const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  // Whether the user's hive holds any key at all.
  static bool hive_is_empty() {
    wchar_t name[256];
    DWORD chars = 256;
    return RegEnumKeyExW(HKEY_CURRENT_USER, 0, name, &chars, nullptr, nullptr, nullptr, nullptr) ==
           ERROR_NO_MORE_ITEMS;
  }

  std::string folder_;
};

}  // namespace qm_test
