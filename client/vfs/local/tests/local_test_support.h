// Test support for the local provider: a private environment and a fresh folder mapped as drive L:.
#pragma once

#include "platform/files/drives.h"
#include "platform/tests/private_environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace local_test {

// The private home, runtime and temporary folders of this test program.
inline const std::string& private_root() { return qm_test::private_environment_root("qm-vfs-local"); }

inline const bool environment_ready = (private_root(), true);

// A fresh host folder mapped as drive L: for each test.
class LocalDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = private_root() + "/drive-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    host_ = pattern;
    drive_ = std::make_unique<win::scoped_drive>(L"L:", host_);
  }
  void TearDown() override {
    drive_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(host_, ignored);
  }

  std::string host(const std::string& relative) const { return host_ + "/" + relative; }
  void write(const std::string& relative, const std::string& content = "data") const {
    std::ofstream(host(relative), std::ios::binary) << content;
  }
  std::string read(const std::string& relative) const {
    std::ifstream in(host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void make_folder(const std::string& relative) const { std::filesystem::create_directories(host(relative)); }
  bool exists(const std::string& relative) const { return std::filesystem::exists(host(relative)); }

  std::string host_;
  std::unique_ptr<win::scoped_drive> drive_;
};

}  // namespace local_test
