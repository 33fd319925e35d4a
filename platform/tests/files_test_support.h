// Test support for the file functions: a fresh host folder per test, drive T: over it, whole-file reads and writes.
#pragma once

#include "platform/files/drives.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace qm_test {

// The whole content of a host file; empty when it cannot be read.
inline std::string read_file(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the host file's content (creating the file).
inline void write_file(const std::string& host_path, const std::string& content) {
  std::ofstream(host_path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace qm_test

// A fresh folder below the host's temporary folder, removed with everything in it after the test.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-files-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    host_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(host_, ignored);
  }

  // Host path of a name below the test folder.
  std::string host(const std::string& relative) const { return host_ + "/" + relative; }
  void write(const std::string& relative, const std::string& content = "data") const {
    qm_test::write_file(host(relative), content);
  }
  std::string read(const std::string& relative) const { return qm_test::read_file(host(relative)); }
  void make_folder(const std::string& relative) const { std::filesystem::create_directories(host(relative)); }

  std::string host_;
};

// The test folder mapped as a drive (T: unless the fixture names another) for the length of the test.
class TempDrive : public TempFolder {
 protected:
  explicit TempDrive(const wchar_t* drive = L"T:") : drive_name_(drive) {}
  void SetUp() override {
    TempFolder::SetUp();
    if (HasFatalFailure()) return;
    drive_ = std::make_unique<win::scoped_drive>(drive_name_, host_);
  }
  void TearDown() override {
    drive_.reset();
    TempFolder::TearDown();
  }

  std::wstring drive_name_;
  std::unique_ptr<win::scoped_drive> drive_;
};
