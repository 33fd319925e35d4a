// Helpers shared by the vdb tests: temporary folders, wide paths, SQLite statement traces, raw SQL
// reads and writes beside the layer, damaged-file fixtures and running a check without root's privileges.
#pragma once

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// A raw connection to a host file beside the layer, closed when it goes.
class raw_db {
 public:
  explicit raw_db(const std::string& host_path) {
    if (sqlite3_open(host_path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open failed: " + host_path);
  }
  ~raw_db() { sqlite3_close(db_); }
  raw_db(const raw_db&) = delete;
  raw_db& operator=(const raw_db&) = delete;
  operator sqlite3*() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Every row of the query as texts ("NULL" for SQL NULL).
inline std::vector<std::vector<std::string>> rows(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    throw std::runtime_error("prepare failed: " + sql + ": " + sqlite3_errmsg(db));
  }
  std::vector<std::vector<std::string>> result;
  int code;
  while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const unsigned char* text = sqlite3_column_text(statement, i);
      row.push_back(sqlite3_column_type(statement, i) == SQLITE_NULL ? "NULL" : reinterpret_cast<const char*>(text));
    }
    result.push_back(row);
  }
  sqlite3_finalize(statement);
  if (code != SQLITE_DONE) throw std::runtime_error("step failed: " + sql);
  return result;
}

// The first column of the first row, or "none".
inline std::string scalar(sqlite3* db, const std::string& sql) {
  auto all = rows(db, sql);
  return all.empty() ? "none" : all.front().front();
}

inline void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error("exec failed: " + sql + ": " + text);
  }
}

// Overwrites one page (1-based) of a database file with a fixed pattern of bytes.
inline void clobber_page(const std::string& host_path, int page, int page_size) {
  std::fstream file(host_path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(0, std::ios::end);
  const std::streamoff start = static_cast<std::streamoff>(page - 1) * page_size;
  if (!file || file.tellg() < start + page_size) throw std::runtime_error("file too short to clobber");
  std::string pattern(static_cast<std::size_t>(page_size), '\0');
  for (int i = 0; i < page_size; ++i) pattern[static_cast<std::size_t>(i)] = static_cast<char>(0x5A ^ (i * 7));
  file.seekp(start);
  file.write(pattern.data(), page_size);
}

// Bytes that no SQLite header starts with, the same on every run.
inline std::string random_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  unsigned state = 12345;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}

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
