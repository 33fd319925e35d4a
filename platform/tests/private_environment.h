// Test support: a private home, data, runtime, temporary and object folder for one test program.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qm_test {

// Everything the layer would put into the user's home, runtime or temporary folders goes below one
// folder of this test program (named after `prefix`), removed at exit. Made once per program; the
// first call's prefix names it.
inline const std::string& private_environment_root(const char* prefix) {
  static const std::string root = [prefix] {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) std::abort();
    for (const char* sub : {"home", "data", "config", "runtime", "tmp", "objects", "recycle", "shares"})
      std::filesystem::create_directories(pattern + "/" + sub);
    ::chmod((pattern + "/objects").c_str(), 0700);
    ::chmod((pattern + "/runtime").c_str(), 0700);
    ::setenv("HOME", (pattern + "/home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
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

}  // namespace qm_test
