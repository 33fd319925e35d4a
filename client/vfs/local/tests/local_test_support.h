// Test support for the local provider: a private environment and a fresh folder mapped as drive L:.
#pragma once

#include "platform/files/drives.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace local_test {

// Everything the layer would put into the user's home, runtime or temporary folders goes below one
// folder of this test program, removed at exit.
inline const std::string& private_root() {
  static const std::string root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-vfs-local-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    for (const char* sub : {"home", "data", "runtime", "tmp", "objects", "recycle", "shares"})
      std::filesystem::create_directories(pattern + "/" + sub);
    ::chmod((pattern + "/objects").c_str(), 0700);
    ::chmod((pattern + "/runtime").c_str(), 0700);
    ::setenv("HOME", (pattern + "/home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (pattern + "/runtime").c_str(), 1);
    ::setenv("TMPDIR", (pattern + "/tmp").c_str(), 1);
    ::setenv("QUILLMERE_KERNEL_OBJECTS", (pattern + "/objects").c_str(), 1);
    ::setenv("QUILLMERE_RECYCLE_BIN", (pattern + "/recycle").c_str(), 1);
    ::setenv("QUILLMERE_FILE_SHARES", (pattern + "/shares").c_str(), 1);
    static std::string kept = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(kept, ignored);
    });
    return pattern;
  }();
  return root;
}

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
