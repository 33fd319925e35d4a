// Test support for the shell exports: drive T: with folders and files, a registered namespace,
// the version code to pose, and the balance of task memory, global blocks and the module lock.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/tests/com_drive_support.h"
#include "shellutils/shellutils.h"

namespace shell_test {

inline constexpr wchar_t k_computer[] = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
inline constexpr CLSID k_cloud_class = win::guid_from_text("5FA947B5-650A-4374-8A9A-5EFA4F126834");

// An ID list that goes with its holder.
struct list_holder {
  PIDLIST_ABSOLUTE pidl = nullptr;
  list_holder() = default;
  explicit list_holder(PIDLIST_ABSOLUTE p) : pidl(p) {}
  list_holder(const list_holder&) = delete;
  list_holder& operator=(const list_holder&) = delete;
  ~list_holder() { ILFree(pidl); }
};

inline std::wstring taken(LPWSTR text) {
  std::wstring out = text ? text : L"<null>";
  CoTaskMemFree(text);
  return out;
}

class ShellOnTempDrive : public ComOnTempDrive {
 protected:
  void SetUp() override {
    ComOnTempDrive::SetUp();
    blocks_ = win::live_movable_blocks();
    make_folder("Docs/Sub");
    write("Docs/a.txt", "alpha");
    write("Docs/b.txt", "beta");
    win::shell::register_namespace(k_cloud_class, [](const std::wstring& rest, win::shell::namespace_item& out) {
      if (rest.empty()) out = {L"Cloud", SFGAO_FOLDER};
      else if (rest == L"\\Photos") out = {L"Photos", SFGAO_FOLDER};
      else if (rest == L"\\Notes.txt") out = {L"Notes.txt", SFGAO_STREAM};
      else return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      return S_OK;
    });
  }
  void TearDown() override {
    win::shell::register_namespace(k_cloud_class, nullptr);
    win::reset_reported_version();
    win::restore_builtin_libraries();
    EXPECT_EQ(win::live_movable_blocks(), blocks_) << "a global block was not freed";
    ComOnTempDrive::TearDown();
  }

  // Code 13 is what the layer reports; code 7 poses Windows XP.
  static void use_code(long code) {
    if (code == 13) {
      win::reset_reported_version();
      return;
    }
    win::windows_version xp;
    xp.platform_id = VER_PLATFORM_WIN32_NT;
    xp.major = 5;
    xp.minor = 1;
    win::set_reported_version(xp);
  }

  static PIDLIST_ABSOLUTE parse(const std::wstring& name) {
    PIDLIST_ABSOLUTE list = nullptr;
    EXPECT_EQ(SHParseDisplayName(name.c_str(), nullptr, &list, 0, nullptr), S_OK)
        << std::string(name.begin(), name.end());
    return list;
  }

  std::size_t blocks_ = 0;
};

}  // namespace shell_test
