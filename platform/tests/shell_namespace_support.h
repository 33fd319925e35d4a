// Test support for registry-bound shell tests: private registry hives for the test (and for
// programs it starts, which inherit them), and the test namespace module registered in them as the
// file manager finds an extension's namespace below the computer folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/tests/helpers/test_namespace_module.h"
#include "platform/tests/private_environment.h"
#include "platform/tests/shell_test_support.h"

namespace shell_test {

inline const std::wstring k_test_class_text = L"{6B1E6A2C-3F0D-4C55-9E0A-7C1D2B3E4F50}";
inline const std::wstring k_test_class_key = L"Software\\Classes\\CLSID\\" + k_test_class_text;
inline const std::wstring k_test_user_name_key =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CLSID\\" + k_test_class_text;
// The namespace's root below the computer folder.
inline const std::wstring k_test_drive = std::wstring(k_computer) + L"\\::" + k_test_class_text;

inline void set_registry_text(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

inline void set_registry_dword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)), ERROR_SUCCESS);
  RegCloseKey(h);
}

// T: with its folders, and registry hives of the test's own (programs it starts inherit them).
class ShellWithPrivateHives : public ShellOnTempDrive {
 protected:
  explicit ShellWithPrivateHives(const char* program) : program_(program) {}

  void SetUp() override {
    const std::string root = qm_test::private_environment_root(program_);
    hives_ = root + "/tmp/hives-XXXXXX";
    ASSERT_TRUE(::mkdtemp(hives_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (hives_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (hives_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
    ShellOnTempDrive::SetUp();
  }
  void TearDown() override {
    ShellOnTempDrive::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(hives_, ignored);
  }

 private:
  const char* program_;
  std::string hives_;
};

// The module at `module` (a host path) registered as the class {6B1E6A2C-...}: named "Test
// Namespace" (the user's name "Test Drive"), attributes SFGAO_FOLDER | SFGAO_CANCOPY with
// SFGAO_HASSUBFOLDER asked of the folder, listed under the computer's NameSpace.
class ShellWithTestNamespace : public ShellWithPrivateHives {
 protected:
  ShellWithTestNamespace(const char* program, const char* module) : ShellWithPrivateHives(program), module_(module) {}

  void SetUp() override {
    ShellWithPrivateHives::SetUp();
    if (HasFatalFailure()) return;
    set_registry_text(HKEY_CURRENT_USER, k_test_class_key, nullptr, L"Test Namespace");
    set_registry_text(HKEY_CURRENT_USER, k_test_class_key + L"\\InprocServer32", nullptr,
                      win::from_host_path(module_).wstring());
    set_registry_dword(HKEY_CURRENT_USER, k_test_class_key + L"\\ShellFolder", L"Attributes",
                       SFGAO_FOLDER | SFGAO_CANCOPY);
    set_registry_dword(HKEY_CURRENT_USER, k_test_class_key + L"\\ShellFolder", L"CallForAttributes",
                       SFGAO_HASSUBFOLDER);
    set_registry_text(HKEY_CURRENT_USER, k_test_user_name_key, nullptr, L"Test Drive");
    set_registry_text(HKEY_LOCAL_MACHINE,
                      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace\\" +
                          k_test_class_text,
                      nullptr, L"Test Namespace");
  }

 private:
  const char* module_;
};

}  // namespace shell_test
