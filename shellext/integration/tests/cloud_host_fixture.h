// The fixture of tests that run the headless file manager as a process of its own over the cloud
// drive: the account prepared, the extension found through its registration, drive T: with a
// local Out folder, and what the cloud and the client's temporary folder hold afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tests/shell_host_driver.h"
#include "shellext/namespace/tests/shell_folder_fixture.h"

namespace qm_integration_test {

using namespace qm_namespace_test;

const std::string k_drive_name =
    "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";

inline bool starts(const std::string& line, const std::string& head) { return line.rfind(head, 0) == 0; }

class CloudHost : public ShellFolder {
 protected:
  void SetUp() override {
    ShellFolder::SetUp();
    if (HasFatalFailure()) return;
    prepare_account();
    load_into(L"explorer.exe");
    // The host finds the extension through its registration and drive T: through its environment.
    set_text(L"Software\\Classes\\CLSID\\{5FA947B5-650A-4374-8A9A-5EFA4F126834}\\InprocServer32",
             win::from_host_path(QM_EXTENSION_LIBRARY).wstring());
    ::setenv("QUILLMERE_DRIVES", ("T=" + host_).c_str(), 1);
    make_folder("Out");
    write("Out/a.txt", "newer alpha");
  }
  void TearDown() override {
    ::unsetenv("QUILLMERE_DRIVES");
    ShellFolder::TearDown();
  }

  static std::string docs() { return k_drive_name + "\\Docs"; }
  std::string cloud_text(const std::string& path) const {
    const auto item = emulator_.find(k_ann, path);
    if (!item) return "<missing>";
    return emulator_.content(k_ann, item->id).value_or("<no content>");
  }
  bool in_trash(const std::string& name) const {
    for (const auto& item : emulator_.trash(k_ann))
      if (item.name == name) return true;
    return false;
  }
  // The transactional copies the operations left in the client's temporary folder.
  static std::vector<std::string> left_copies() {
    std::vector<std::string> out;
    std::error_code ignored;
    const std::filesystem::path folder = win::host_path(vfs::get_temp_directory().get());
    for (std::filesystem::recursive_directory_iterator it(folder, ignored), end; it != end; it.increment(ignored))
      if (it->path().extension() == ".~qmtmp") out.push_back(it->path().string());
    return out;
  }
};

}  // namespace qm_integration_test
