// Test support for the file functions: a fresh host folder mapped as drive T: for each test.
#pragma once

#include "platform/files/drives.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

class TempDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-files-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    host_ = pattern;
    drive_ = std::make_unique<win::scoped_drive>(L"T:", host_);
  }
  void TearDown() override {
    drive_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(host_, ignored);
  }

  // Host path of a name below the test folder.
  std::string host(const std::string& relative) const { return host_ + "/" + relative; }
  void write(const std::string& relative, const std::string& content = "data") const {
    std::ofstream(host(relative), std::ios::binary) << content;
  }
  void make_folder(const std::string& relative) const { std::filesystem::create_directories(host(relative)); }

  std::string host_;
  std::unique_ptr<win::scoped_drive> drive_;
};
