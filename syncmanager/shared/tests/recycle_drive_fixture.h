// A temporary drive S: with a recycle bin of its own (host folder "bin", through
// QUILLMERE_RECYCLE_BIN) and a folder S:\data for database files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/recycle_bin.h"
#include "platform/tests/files_test_support.h"

class recycle_drive_fixture : public TempDrive {
 protected:
  recycle_drive_fixture() : TempDrive(L"S:") {}
  void SetUp() override {
    TempDrive::SetUp();
    if (HasFatalFailure()) return;
    make_folder("bin");
    make_folder("data");
    ::setenv("QUILLMERE_RECYCLE_BIN", host("bin").c_str(), 1);
  }
  void TearDown() override {
    win::set_recycle_bin_failure(0);
    ::unsetenv("QUILLMERE_RECYCLE_BIN");
    TempDrive::TearDown();
  }

  bool present(const std::string& relative) const { return std::filesystem::exists(host(relative)); }

  // The contents of the recycled items ("$R" entries) of drive S:.
  std::vector<std::string> recycled() const {
    std::vector<std::string> found;
    const std::string bin = win::recycle_folder(L"S:\\");
    if (!std::filesystem::exists(bin)) return found;
    for (const auto& entry : std::filesystem::directory_iterator(bin)) {
      if (entry.path().filename().string().rfind("$R", 0) == 0) found.push_back(qm_test::read_file(entry.path().string()));
    }
    return found;
  }
};
