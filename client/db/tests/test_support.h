// Helpers shared by the vdb tests: temporary folders, wide paths, SQLite statement traces and
// running a check without root's privileges.
#pragma once

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vdb_test {

// A fresh folder under the system temporary folder, removed with everything in it.
class temp_dir {
 public:
  temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vdb_test_XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
  }
  ~temp_dir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
    }
    std::filesystem::remove_all(path_, ignored);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::wstring wstr() const { return path_.wstring(); }

 private:
  std::filesystem::path path_;
};

// Records every statement that SQLite runs on a connection (the SQL as prepared, "?N" included).
class statement_trace {
 public:
  explicit statement_trace(sqlite3* db) : db_(db) { sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &statement_trace::callback, this); }
  ~statement_trace() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  statement_trace(const statement_trace&) = delete;
  statement_trace& operator=(const statement_trace&) = delete;

  std::vector<std::string> statements() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statements_;
  }
  // The statements whose text starts with the prefix.
  std::vector<std::string> starting_with(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& s : statements()) {
      if (s.rfind(prefix, 0) == 0) found.push_back(s);
    }
    return found;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    statements_.clear();
  }

 private:
  static int callback(unsigned type, void* context, void* statement, void*) {
    if (type != SQLITE_TRACE_STMT) return 0;
    auto* self = static_cast<statement_trace*>(context);
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->statements_.push_back(sql ? sql : "");
    return 0;
  }

  sqlite3* db_;
  mutable std::mutex mutex_;
  std::vector<std::string> statements_;
};

// Runs `check` in a child process that has given up root's privileges (when the tests run as
// root, as CI does, permissions would not stop it otherwise) and returns the text the check
// returned. Without root the check runs in a child all the same.
inline std::string run_unprivileged(const std::function<std::string()>& check) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    std::string text;
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      text = "setuid failed";
    } else {
      try {
        text = check();
      } catch (const std::exception& e) {
        text = std::string("unexpected exception: ") + e.what();
      }
    }
    const ssize_t written = write(fds[1], text.data(), text.size());
    (void)written;
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return text;
}

}  // namespace vdb_test
