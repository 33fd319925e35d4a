// The registry's hives in SQLite: keys as rows under their parent, values with their type and the
// bytes Windows would keep.
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "platform/core/case_fold.h"
#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/core/user_folders.h"
#include "platform/kernel/process.h"

namespace {

std::atomic<long> g_value_queries{0};


// The hive layout this code keeps: 1 has names folded with the layer's fixed upper-case table
// (0, the first layout, folded them with the process's locale).
constexpr int hive_layout = 1;

struct hive {
  std::string path;
  sqlite3* db = nullptr;  // null: a machine hive that does not exist yet, read without elevation
  bool writable = false;
  bool machine = false;
  // The machine hive's values of keys with a reader list live in "<hive>.private" (mode 0600),
  // attached as "private"; false while that file could not be reached.
  bool private_attached = false;
  std::mutex lock;
  ~hive() {
    if (db) sqlite3_close(db);
  }
};

struct key_object : win::handle_object {
  std::shared_ptr<hive> store;
  bool machine = false;
  sqlite3_int64 id = 0;
  REGSAM access = 0;
};

// Registry functions report through their result, never through the last error.
struct keep_last_error {
  DWORD saved = GetLastError();
  ~keep_last_error() { SetLastError(saved); }
};

void make_parents(const std::string& file, mode_t mode) {
  for (std::size_t pos = 1; pos < file.size(); ++pos)
    if (file[pos] == '/') ::mkdir(file.substr(0, pos).c_str(), mode);
}

bool is_machine_hive(HKEY key) { return key == HKEY_LOCAL_MACHINE; }

// The Win32 code of a SQLite failure. Contention never gets here (see wait_while_busy): what is
// left is a damaged file, a full disk, missing rights or memory.
LSTATUS status_of(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return ERROR_SUCCESS;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    case SQLITE_ERROR: return ERROR_REGISTRY_CORRUPT;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN: return ERROR_ACCESS_DENIED;
    case SQLITE_IOERR: return ERROR_CANTWRITE;
    default: return ERROR_REGISTRY_CORRUPT;
  }
}

bool is_busy(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

// Another process writing the hive is contention, never a failure: the waiting goes on for as
// long as the writer needs, backing off from a millisecond to 20 with a little randomness so
// that many waiters do not wake in step.
int wait_while_busy(void*, int attempt) {
  thread_local std::minstd_rand jitter(static_cast<unsigned>(::getpid()) * 7919u + static_cast<unsigned>(attempt));
  int base = std::min(20, 1 + attempt / 4);
  std::this_thread::sleep_for(std::chrono::microseconds(base * 1000 + static_cast<int>(jitter() % 1000)));
  return 1;
}

LSTATUS exec(sqlite3* db, const char* sql) {
  for (int attempt = 0;; ++attempt) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (!is_busy(rc)) return status_of(rc);
    wait_while_busy(nullptr, attempt);
  }
}

// Keys and value names compare without regard to case, as on Windows, through the layer's fixed
// table: a name folds alike in every process, whatever its locale.
std::string fold(std::wstring_view text) { return win::wide_to_utf8(win::upcase(text)); }

// Folds the names of a hive written by an older layout again. Two names that only the new fold
// makes equal keep their old fold, so that neither is lost (the second is then reached by
// enumeration only).
LSTATUS upgrade_layout(sqlite3* db) {
  sqlite3_stmt* version = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr) != SQLITE_OK) return ERROR_REGISTRY_CORRUPT;
  int rc = sqlite3_step(version);
  int layout = rc == SQLITE_ROW ? sqlite3_column_int(version, 0) : -1;
  sqlite3_finalize(version);
  if (layout < 0) return status_of(rc);
  if (layout >= hive_layout) return ERROR_SUCCESS;
  if (LSTATUS status = exec(db, "BEGIN IMMEDIATE"); status != ERROR_SUCCESS) return status;
  LSTATUS status = ERROR_SUCCESS;
  for (const char* table : {"reg_keys", "reg_values"}) {
    std::string select = std::string("SELECT rowid, name FROM ") + table;
    std::string update = std::string("UPDATE OR IGNORE ") + table + " SET folded = ? WHERE rowid = ?";
    sqlite3_stmt* rows = nullptr;
    sqlite3_stmt* change = nullptr;
    sqlite3_prepare_v2(db, select.c_str(), -1, &rows, nullptr);
    sqlite3_prepare_v2(db, update.c_str(), -1, &change, nullptr);
    while (status == ERROR_SUCCESS && (rc = sqlite3_step(rows)) == SQLITE_ROW) {
      auto* name = reinterpret_cast<const char*>(sqlite3_column_text(rows, 1));
      std::string folded = fold(win::utf8_to_wide(name ? name : ""));
      sqlite3_bind_text(change, 1, folded.c_str(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(change, 2, sqlite3_column_int64(rows, 0));
      if (sqlite3_step(change) != SQLITE_DONE) status = status_of(sqlite3_errcode(db));
      sqlite3_reset(change);
    }
    if (status == ERROR_SUCCESS && rc != SQLITE_DONE) status = status_of(rc);
    sqlite3_finalize(rows);
    sqlite3_finalize(change);
  }
  if (status == ERROR_SUCCESS) status = exec(db, ("PRAGMA user_version = " + std::to_string(hive_layout)).c_str());
  if (status == ERROR_SUCCESS) return exec(db, "COMMIT");
  exec(db, "ROLLBACK");
  return status;
}

std::string private_path(const std::string& hive_path) { return hive_path + ".private"; }

// Attaches the machine hive's private file. A writer makes it first, readable by its owner only,
// so that the values kept there never reach the world-readable hive file; a reader without the
// rights to it (or before anyone wrote it) simply has no private values.
void attach_private(hive& h) {
  if (h.private_attached || !h.db || !h.machine) return;
  std::string file = private_path(h.path);
  if (h.writable) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    ::close(fd);
  } else if (::access(file.c_str(), R_OK) != 0) {
    return;
  }
  sqlite3_stmt* attach = nullptr;
  if (sqlite3_prepare_v2(h.db, "ATTACH DATABASE ? AS private", -1, &attach, nullptr) != SQLITE_OK) return;
  sqlite3_bind_text(attach, 1, file.c_str(), static_cast<int>(file.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(attach);
  sqlite3_finalize(attach);
  if (rc != SQLITE_DONE) return;
  if (h.writable) {
    int persist = 1;
    sqlite3_file_control(h.db, "private", SQLITE_FCNTL_PERSIST_WAL, &persist);
    if (exec(h.db, "PRAGMA private.journal_mode=WAL") != ERROR_SUCCESS ||
        exec(h.db, "PRAGMA private.secure_delete=ON") != ERROR_SUCCESS ||
        exec(h.db, "CREATE TABLE IF NOT EXISTS private.reg_values(key INTEGER NOT NULL, name TEXT NOT NULL, "
                   "folded TEXT NOT NULL, type INTEGER NOT NULL, data BLOB, PRIMARY KEY(key, folded))") !=
            ERROR_SUCCESS) {
      exec(h.db, "DETACH DATABASE private");
      return;
    }
  } else {
    sqlite3_stmt* probe = nullptr;
    bool usable = sqlite3_prepare_v2(h.db, "SELECT 1 FROM private.reg_values LIMIT 1", -1, &probe, nullptr) == SQLITE_OK;
    sqlite3_finalize(probe);
    if (!usable) {
      exec(h.db, "DETACH DATABASE private");
      return;
    }
  }
  h.private_attached = true;
}

LSTATUS open_hive(bool machine, std::shared_ptr<hive>& out) {
  static std::mutex cache_lock;
  static auto* cache = new std::map<std::pair<std::string, bool>, std::shared_ptr<hive>>;
  std::string path = machine ? win::machine_hive_path() : win::user_hive_path();
  bool writable = !machine || win::is_elevated();
  struct stat st{};
  bool exists = ::stat(path.c_str(), &st) == 0;
  std::lock_guard guard(cache_lock);
  auto key = std::make_pair(path, writable);
  if (auto it = cache->find(key); it != cache->end() && (it->second->db || !exists)) {
    out = it->second;
    return ERROR_SUCCESS;
  }
  auto h = std::make_shared<hive>();
  h->path = path;
  h->writable = writable;
  h->machine = machine;
  if (writable) {
    make_parents(path, machine ? 0755 : 0700);
    int rc = sqlite3_open_v2(path.c_str(), &h->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      if (h->db) sqlite3_close(h->db);
      h->db = nullptr;
      return rc == SQLITE_CANTOPEN ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_CORRUPT;
    }
    if (!exists) ::chmod(path.c_str(), machine ? 0644 : 0600);
    sqlite3_busy_handler(h->db, wait_while_busy, nullptr);
    // Write-ahead logging: readers never wait for a writer, and writers wait only for each other.
    // The log stays beside the hive when the last connection closes, so that readers without
    // the right to create files there (the machine hive, read by users) still find it.
    int persist = 1;
    sqlite3_file_control(h->db, nullptr, SQLITE_FCNTL_PERSIST_WAL, &persist);
    LSTATUS status = exec(h->db, "PRAGMA journal_mode=WAL");
    // Commits reach the disk at checkpoints rather than one by one, as the registry itself writes
    // lazily; a crash of the machine may lose the last changes but never damages the hive.
    if (status == ERROR_SUCCESS) status = exec(h->db, "PRAGMA synchronous=NORMAL");
    if (status == ERROR_SUCCESS)
      status = exec(h->db,
                    "CREATE TABLE IF NOT EXISTS reg_keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, "
                    "name TEXT NOT NULL, folded TEXT NOT NULL, UNIQUE(parent, folded));"
                    "CREATE TABLE IF NOT EXISTS reg_values(key INTEGER NOT NULL, name TEXT NOT NULL, "
                    "folded TEXT NOT NULL, type INTEGER NOT NULL, data BLOB, PRIMARY KEY(key, folded));"
                    "CREATE TABLE IF NOT EXISTS reg_state(name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
                    "CREATE TABLE IF NOT EXISTS reg_readers(key INTEGER PRIMARY KEY, sids TEXT NOT NULL);");
    // Values moved to the private file leave no trace in this one's free pages.
    if (status == ERROR_SUCCESS) status = exec(h->db, "PRAGMA secure_delete=ON");
    if (status == ERROR_SUCCESS) status = upgrade_layout(h->db);
    if (status != ERROR_SUCCESS) return status;
    attach_private(*h);
  } else if (exists) {
    int rc = sqlite3_open_v2(path.c_str(), &h->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      if (h->db) sqlite3_close(h->db);
      h->db = nullptr;
      return ERROR_ACCESS_DENIED;
    }
    sqlite3_busy_handler(h->db, wait_while_busy, nullptr);
    attach_private(*h);
  }
  (*cache)[key] = h;
  out = h;
  return ERROR_SUCCESS;
}

struct resolved {
  std::shared_ptr<hive> store;
  bool machine = false;
  sqlite3_int64 id = 0;
  REGSAM access = 0;
};

LSTATUS resolve(HKEY key, resolved& out) {
  if (key == HKEY_CURRENT_USER || is_machine_hive(key)) {
    out.machine = key != HKEY_CURRENT_USER;
    out.id = 0;
    out.access = KEY_ALL_ACCESS;
    return open_hive(out.machine, out.store);
  }
  auto object = win::lookup_handle_as<key_object>(key);
  if (!object) return ERROR_INVALID_HANDLE;
  out.store = object->store;
  out.machine = object->machine;
  out.id = object->id;
  out.access = object->access;
  return ERROR_SUCCESS;
}

bool split_path(LPCWSTR sub_key, std::vector<std::wstring>& parts) {
  if (!sub_key) return true;
  std::wstring path = sub_key;
  if (!path.empty() && path[0] == L'\\') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

class statement {
 public:
  statement(sqlite3* db, const char* sql) : db_(db) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~statement() { sqlite3_finalize(stmt_); }
  explicit operator bool() const { return stmt_ != nullptr; }
  statement& bind(int index, sqlite3_int64 value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  statement& bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  statement& bind_blob(int index, const void* data, std::size_t size) {
    sqlite3_bind_blob(stmt_, index, size ? data : "", static_cast<int>(size), SQLITE_TRANSIENT);
    return *this;
  }
  // The next row (SQLITE_ROW), the end (SQLITE_DONE) or a failure. A statement outside a
  // transaction that meets a writer starts again once the writer is done.
  int step() {
    if (!stmt_) return sqlite3_errcode(db_) == SQLITE_OK ? SQLITE_ERROR : sqlite3_errcode(db_);
    for (int attempt = 0;; ++attempt) {
      int rc = sqlite3_step(stmt_);
      if (!is_busy(rc) || !sqlite3_get_autocommit(db_) || stepped_) {
        stepped_ = true;
        return rc;
      }
      sqlite3_reset(stmt_);
      wait_while_busy(nullptr, attempt);
    }
  }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool stepped_ = false;
};

// Whether a key still exists (a handle may outlive its key); the root always does.
LSTATUS check_key(sqlite3* db, sqlite3_int64 id) {
  if (id == 0) return ERROR_SUCCESS;
  statement s(db, "SELECT 1 FROM reg_keys WHERE id = ?");
  s.bind(1, id);
  int rc = s.step();
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  return rc == SQLITE_DONE ? ERROR_KEY_DELETED : status_of(rc);
}

// The reader list that governs a key: its own or its nearest ancestor's (nullopt: none, every
// account reads). Lists live in the main file; only the values they guard move out of it.
LSTATUS readers_of(sqlite3* db, sqlite3_int64 id, std::optional<std::vector<std::wstring>>& out) {
  out.reset();
  statement exists(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'reg_readers'");
  if (int rc = exists.step(); rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERROR_SUCCESS : status_of(rc);
  statement s(db,
              "WITH RECURSIVE up(id, depth) AS (SELECT ?1, 0 UNION ALL SELECT reg_keys.parent, up.depth + 1 "
              "FROM reg_keys JOIN up ON reg_keys.id = up.id WHERE up.id != 0) "
              "SELECT sids FROM reg_readers JOIN up ON reg_readers.key = up.id ORDER BY up.depth LIMIT 1");
  s.bind(1, id);
  int rc = s.step();
  if (rc == SQLITE_DONE) return ERROR_SUCCESS;
  if (rc != SQLITE_ROW) return status_of(rc);
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
  std::wstring all = win::utf8_to_wide(text ? text : "");
  std::vector<std::wstring> sids;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find(L';', start);
    if (end == std::wstring::npos) end = all.size();
    if (end > start) sids.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  out = std::move(sids);
  return ERROR_SUCCESS;
}

// Whether this thread may read a key guarded by a reader list: elevated callers (SYSTEM and
// Administrators) always, others when their account is listed.
bool may_read(const std::optional<std::vector<std::wstring>>& readers) {
  if (!readers || win::is_elevated()) return true;
  const std::wstring me = win::current_account_sid();
  return std::any_of(readers->begin(), readers->end(),
                     [&](const std::wstring& sid) { return win::equal_ignoring_case(sid, me); });
}

// The table that holds a key's values: the private file's for a key under a reader list. A
// guarded key whose private file this process cannot reach, or a caller not on the list, gets
// ERROR_ACCESS_DENIED. Called under the hive's lock.
LSTATUS values_table(hive& h, sqlite3_int64 id, const char*& table) {
  table = "reg_values";
  if (!h.machine) return ERROR_SUCCESS;
  std::optional<std::vector<std::wstring>> readers;
  if (LSTATUS status = readers_of(h.db, id, readers); status != ERROR_SUCCESS) return status;
  if (!readers) return ERROR_SUCCESS;
  if (!may_read(readers)) return ERROR_ACCESS_DENIED;
  attach_private(h);
  if (!h.private_attached) return ERROR_ACCESS_DENIED;
  table = "private.reg_values";
  return ERROR_SUCCESS;
}

// Finds a child key: its id in found (0 when it does not exist).
LSTATUS find_child(sqlite3* db, sqlite3_int64 parent, const std::wstring& name, sqlite3_int64& found) {
  statement s(db, "SELECT id FROM reg_keys WHERE parent = ? AND folded = ?");
  s.bind(1, parent).bind(2, fold(name));
  int rc = s.step();
  found = rc == SQLITE_ROW ? sqlite3_column_int64(s.get(), 0) : 0;
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : status_of(rc);
}

// A new key's id: above every id the hive ever gave, so that a handle to a deleted key never
// reaches a key made later.
LSTATUS insert_key(sqlite3* db, sqlite3_int64 parent, const std::wstring& name, sqlite3_int64& id) {
  statement last(db,
                 "SELECT max(coalesce((SELECT value FROM reg_state WHERE name = 'last_key'), 0), "
                 "coalesce((SELECT max(id) FROM reg_keys), 0))");
  if (int rc = last.step(); rc != SQLITE_ROW) return status_of(rc);
  id = sqlite3_column_int64(last.get(), 0) + 1;
  statement insert(db, "INSERT INTO reg_keys(id, parent, name, folded) VALUES(?, ?, ?, ?)");
  insert.bind(1, id).bind(2, parent).bind(3, win::wide_to_utf8(name)).bind(4, fold(name));
  if (int rc = insert.step(); rc != SQLITE_DONE) return status_of(rc);
  statement keep(db, "INSERT INTO reg_state(name, value) VALUES('last_key', ?) "
                     "ON CONFLICT(name) DO UPDATE SET value = excluded.value");
  keep.bind(1, id);
  int rc = keep.step();
  return rc == SQLITE_DONE ? ERROR_SUCCESS : status_of(rc);
}

constexpr REGSAM delete_right = 0x00010000;
constexpr REGSAM write_rights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | delete_right |
                                0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */;

LSTATUS new_key_handle(const resolved& base, sqlite3_int64 id, REGSAM desired, PHKEY result) {
  auto object = std::make_shared<key_object>();
  object->store = base.store;
  object->machine = base.machine;
  object->id = id;
  object->access = desired & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  *result = static_cast<HKEY>(win::insert_handle(object));
  return ERROR_SUCCESS;
}

// The key a create or open names: its base key resolved and its sub-key path split into names.
LSTATUS resolve_sub_key(HKEY key, LPCWSTR sub_key, resolved& base, std::vector<std::wstring>& parts) {
  if (LSTATUS status = resolve(key, base); status != ERROR_SUCCESS) return status;
  if (!split_path(sub_key, parts)) return ERROR_BAD_PATHNAME;
  return ERROR_SUCCESS;
}

// Walks the names below a key; found is 0 when one of them is missing.
LSTATUS walk(sqlite3* db, sqlite3_int64 from, const std::vector<std::wstring>& parts, sqlite3_int64& found) {
  found = from;
  for (const auto& part : parts) {
    if (LSTATUS status = find_child(db, found, part, found); status != ERROR_SUCCESS) return status;
    if (found == 0) return ERROR_SUCCESS;
  }
  return ERROR_SUCCESS;
}

bool is_string_type(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// A value's bytes as callers get them: strings, kept as UTF-16LE, become wchar_t text.
std::vector<BYTE> caller_bytes(DWORD type, const void* blob, std::size_t size) {
  std::vector<BYTE> bytes;
  if (is_string_type(type)) {
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
      auto* b = static_cast<const BYTE*>(blob) + 2 * i;
      units[i] = static_cast<char16_t>(b[0] | (b[1] << 8));
    }
    std::wstring wide = win::utf16_to_wide(units);
    bytes.resize(wide.size() * sizeof(wchar_t));
    if (!bytes.empty()) std::memcpy(bytes.data(), wide.data(), bytes.size());
  } else if (size) {
    bytes.assign(static_cast<const BYTE*>(blob), static_cast<const BYTE*>(blob) + size);
  }
  return bytes;
}

// Hands a value's bytes to a caller's buffer: data may be null (only the size is asked), a
// buffer too small gives ERROR_MORE_DATA with the size needed.
LSTATUS hand_out(const std::vector<BYTE>& bytes, BYTE* data, LPDWORD data_size) {
  if (!data_size) return ERROR_SUCCESS;
  auto needed = static_cast<DWORD>(bytes.size());
  if (data && *data_size < needed) {
    *data_size = needed;
    return ERROR_MORE_DATA;
  }
  if (data && needed) std::memcpy(data, bytes.data(), needed);
  *data_size = needed;
  return ERROR_SUCCESS;
}

// Hands a name to a caller's buffer of *chars characters (terminator included): ERROR_MORE_DATA,
// with nothing stored and the count left alone, when it does not fit; else the count without the
// terminator.
LSTATUS hand_out_name(const std::wstring& name, LPWSTR buffer, LPDWORD chars) {
  if (name.size() + 1 > *chars) return ERROR_MORE_DATA;
  std::wmemcpy(buffer, name.c_str(), name.size() + 1);
  *chars = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Whether a key can be listed: the handle's right, a hive that exists (an empty list otherwise)
// and a key not deleted meanwhile. Called under the hive's lock.
LSTATUS check_listing(const resolved& base, REGSAM right) {
  if (!(base.access & right)) return ERROR_ACCESS_DENIED;
  if (!base.store->db) return ERROR_NO_MORE_ITEMS;
  return check_key(base.store->db, base.id);
}

class transaction {
 public:
  explicit transaction(sqlite3* db) : db_(db) { status_ = exec(db, "BEGIN IMMEDIATE"); }
  ~transaction() {
    if (status_ == ERROR_SUCCESS && !done_) exec(db_, "ROLLBACK");
  }
  LSTATUS status() const { return status_; }
  LSTATUS commit() {
    done_ = true;
    return exec(db_, "COMMIT");
  }

 private:
  sqlite3* db_;
  LSTATUS status_;
  bool done_ = false;
};

// A key under a reader list opens only for its readers. Called under the hive's lock.
LSTATUS check_readers(const resolved& base, sqlite3_int64 id) {
  if (!base.machine) return ERROR_SUCCESS;
  std::optional<std::vector<std::wstring>> readers;
  if (LSTATUS status = readers_of(base.store->db, id, readers); status != ERROR_SUCCESS) return status;
  return may_read(readers) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

}  // namespace

namespace win {

std::string user_hive_path() {
  if (const char* over = std::getenv("QUILLMERE_USER_HIVE"); over && *over) return over;
  return config_home_folder() + "/quillmere/registry/user.db3";
}

std::string machine_hive_path() {
  if (const char* over = std::getenv("QUILLMERE_MACHINE_HIVE"); over && *over) return over;
  return "/var/lib/quillmere/registry/machine.db3";
}

}  // namespace win

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD, LPWSTR, DWORD, REGSAM desired, LPSECURITY_ATTRIBUTES,
                        PHKEY result, LPDWORD disposition) {
  keep_last_error keep;
  if (!result) return ERROR_INVALID_PARAMETER;
  resolved base;
  std::vector<std::wstring> parts;
  if (LSTATUS status = resolve_sub_key(key, sub_key, base, parts); status != ERROR_SUCCESS) return status;
  bool may_write = !base.machine || win::is_elevated();
  if (!may_write && (desired & write_rights)) return ERROR_ACCESS_DENIED;
  std::lock_guard guard(base.store->lock);
  sqlite3* db = base.store->db;
  if (!db) {
    // A machine hive nobody has written yet: every key is missing and cannot be made here.
    if (parts.empty()) return new_key_handle(base, base.id, desired, result);
    return ERROR_ACCESS_DENIED;
  }
  sqlite3_int64 id = base.id;
  if (LSTATUS status = walk(db, base.id, parts, id); status != ERROR_SUCCESS) return status;
  bool created = false;
  if (id == 0 && !parts.empty()) {
    if (!may_write || !base.store->writable) return ERROR_ACCESS_DENIED;
    // Made under one write transaction, walking again inside it: another process may have made
    // part of the path meanwhile, or deleted the key we start from.
    transaction tx(db);
    if (tx.status() != ERROR_SUCCESS) return tx.status();
    if (LSTATUS status = check_key(db, base.id); status != ERROR_SUCCESS) return status;
    id = base.id;
    for (const auto& part : parts) {
      sqlite3_int64 child = 0;
      if (LSTATUS status = find_child(db, id, part, child); status != ERROR_SUCCESS) return status;
      if (child == 0) {
        if (LSTATUS status = insert_key(db, id, part, child); status != ERROR_SUCCESS) return status;
        created = true;
      }
      id = child;
    }
    if (LSTATUS status = tx.commit(); status != ERROR_SUCCESS) return status;
  } else if (LSTATUS status = check_key(db, id); status != ERROR_SUCCESS) {
    return status;
  }
  if (LSTATUS status = check_readers(base, id); status != ERROR_SUCCESS) return status;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return new_key_handle(base, id, desired, result);
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM desired, PHKEY result) {
  keep_last_error keep;
  if (!result) return ERROR_INVALID_PARAMETER;
  if (key == HKEY_CLASSES_ROOT) {
    // The merged view: the user's classes where the key exists there, else the machine's.
    std::wstring path = L"Software\\Classes";
    if (sub_key && *sub_key) path += std::wstring(L"\\") + sub_key;
    LSTATUS user = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), options, desired, result);
    if (user != ERROR_FILE_NOT_FOUND) return user;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), options, desired, result);
  }
  resolved base;
  std::vector<std::wstring> parts;
  if (LSTATUS status = resolve_sub_key(key, sub_key, base, parts); status != ERROR_SUCCESS) return status;
  std::lock_guard guard(base.store->lock);
  sqlite3_int64 id = base.id;
  if (!parts.empty()) {
    if (!base.store->db) return ERROR_FILE_NOT_FOUND;
    if (LSTATUS status = walk(base.store->db, base.id, parts, id); status != ERROR_SUCCESS) return status;
    if (id == 0) return ERROR_FILE_NOT_FOUND;
  }
  if (base.machine && !win::is_elevated() && (desired & write_rights)) return ERROR_ACCESS_DENIED;
  if (base.store->db)
    if (LSTATUS status = check_readers(base, id); status != ERROR_SUCCESS) return status;
  return new_key_handle(base, id, desired, result);
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD reserved, LPDWORD type, BYTE* data, LPDWORD data_size) {
  g_value_queries.fetch_add(1, std::memory_order_relaxed);
  keep_last_error keep;
  if (reserved || (data && !data_size)) return ERROR_INVALID_PARAMETER;
  resolved base;
  if (LSTATUS status = resolve(key, base); status != ERROR_SUCCESS) return status;
  if (!(base.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  std::lock_guard guard(base.store->lock);
  if (!base.store->db) return ERROR_FILE_NOT_FOUND;
  const char* table = nullptr;
  if (LSTATUS status = values_table(*base.store, base.id, table); status != ERROR_SUCCESS) return status;
  statement s(base.store->db, (std::string("SELECT type, data FROM ") + table + " WHERE key = ? AND folded = ?").c_str());
  s.bind(1, base.id).bind(2, fold(value_name ? value_name : L""));
  int rc = s.step();
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return status_of(rc);
  auto stored_type = static_cast<DWORD>(sqlite3_column_int64(s.get(), 0));
  auto bytes = caller_bytes(stored_type, sqlite3_column_blob(s.get(), 1),
                            static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 1)));
  if (type) *type = stored_type;
  return hand_out(bytes, data, data_size);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD reserved, DWORD type, const BYTE* data, DWORD data_size) {
  keep_last_error keep;
  if (reserved) return ERROR_INVALID_PARAMETER;
  if (!data && data_size) return ERROR_NOACCESS;
  resolved base;
  if (LSTATUS status = resolve(key, base); status != ERROR_SUCCESS) return status;
  if (!(base.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (base.machine && !win::is_elevated()) return ERROR_ACCESS_DENIED;
  std::lock_guard guard(base.store->lock);
  if (!base.store->db || !base.store->writable) return ERROR_ACCESS_DENIED;
  std::vector<BYTE> bytes;
  if (is_string_type(type)) {
    std::wstring wide(data_size / sizeof(wchar_t), L'\0');
    if (!wide.empty()) std::memcpy(wide.data(), data, wide.size() * sizeof(wchar_t));
    std::u16string units = win::wide_to_utf16(wide);
    bytes.resize(units.size() * 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
      bytes[2 * i] = static_cast<BYTE>(units[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<BYTE>(units[i] >> 8);
    }
  } else if (data_size) {
    bytes.assign(data, data + data_size);
  }
  std::wstring name = value_name ? value_name : L"";
  sqlite3* db = base.store->db;
  transaction tx(db);
  if (tx.status() != ERROR_SUCCESS) return tx.status();
  if (LSTATUS status = check_key(db, base.id); status != ERROR_SUCCESS) return status;
  const char* table = nullptr;
  if (LSTATUS status = values_table(*base.store, base.id, table); status != ERROR_SUCCESS) return status;
  statement s(db, (std::string("INSERT INTO ") + table +
                   "(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?) "
                   "ON CONFLICT(key, folded) DO UPDATE SET name = excluded.name, type = excluded.type, "
                   "data = excluded.data")
                      .c_str());
  s.bind(1, base.id).bind(2, win::wide_to_utf8(name)).bind(3, fold(name)).bind(4, static_cast<sqlite3_int64>(type));
  s.bind_blob(5, bytes.data(), bytes.size());
  if (int rc = s.step(); rc != SQLITE_DONE) return status_of(rc);
  return tx.commit();
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR value_name) {
  keep_last_error keep;
  resolved base;
  if (LSTATUS status = resolve(key, base); status != ERROR_SUCCESS) return status;
  if (!(base.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (base.machine && !win::is_elevated()) return ERROR_ACCESS_DENIED;
  std::lock_guard guard(base.store->lock);
  if (!base.store->db) return ERROR_FILE_NOT_FOUND;
  if (!base.store->writable) return ERROR_ACCESS_DENIED;
  const char* table = nullptr;
  if (LSTATUS status = values_table(*base.store, base.id, table); status != ERROR_SUCCESS) return status;
  statement s(base.store->db, (std::string("DELETE FROM ") + table + " WHERE key = ? AND folded = ?").c_str());
  s.bind(1, base.id).bind(2, fold(value_name ? value_name : L""));
  if (int rc = s.step(); rc != SQLITE_DONE) return status_of(rc);
  return sqlite3_changes(base.store->db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_chars, LPDWORD reserved, LPWSTR key_class,
                      LPDWORD class_chars, PFILETIME last_write_time) {
  keep_last_error keep;
  if (reserved || !name || !name_chars || (key_class && !class_chars)) return ERROR_INVALID_PARAMETER;
  resolved base;
  if (LSTATUS status = resolve(key, base); status != ERROR_SUCCESS) return status;
  std::lock_guard guard(base.store->lock);
  if (LSTATUS status = check_listing(base, KEY_ENUMERATE_SUB_KEYS); status != ERROR_SUCCESS) return status;
  // Sub-keys come in the order of their upper-cased names, as the registry keeps them.
  statement s(base.store->db, "SELECT name FROM reg_keys WHERE parent = ?");
  s.bind(1, base.id);
  std::vector<std::wstring> names;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
    names.push_back(win::utf8_to_wide(text ? text : ""));
  }
  if (rc != SQLITE_DONE) return status_of(rc);
  if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    return win::wide_to_utf16(win::upcase(a)) < win::wide_to_utf16(win::upcase(b));
  });
  if (LSTATUS status = hand_out_name(names[index], name, name_chars); status != ERROR_SUCCESS) return status;
  // Keys have no class here; their last write time is not kept.
  if (key_class && *class_chars > 0) key_class[0] = L'\0';
  if (class_chars) *class_chars = 0;
  if (last_write_time) *last_write_time = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR value_name, LPDWORD value_name_chars, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD data_size) {
  keep_last_error keep;
  if (reserved || !value_name || !value_name_chars || (data && !data_size)) return ERROR_INVALID_PARAMETER;
  resolved base;
  if (LSTATUS status = resolve(key, base); status != ERROR_SUCCESS) return status;
  std::lock_guard guard(base.store->lock);
  if (LSTATUS status = check_listing(base, KEY_QUERY_VALUE); status != ERROR_SUCCESS) return status;
  // Values come in the order they were first set, as the registry lists them.
  const char* table = nullptr;
  if (LSTATUS status = values_table(*base.store, base.id, table); status != ERROR_SUCCESS) return status;
  statement s(base.store->db,
              (std::string("SELECT name, type, data FROM ") + table + " WHERE key = ? ORDER BY rowid LIMIT 1 OFFSET ?").c_str());
  s.bind(1, base.id).bind(2, static_cast<sqlite3_int64>(index));
  int rc = s.step();
  if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return status_of(rc);
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
  std::wstring found_name = win::utf8_to_wide(text ? text : "");
  auto stored_type = static_cast<DWORD>(sqlite3_column_int64(s.get(), 1));
  auto bytes = caller_bytes(stored_type, sqlite3_column_blob(s.get(), 2),
                            static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 2)));
  if (LSTATUS status = hand_out_name(found_name, value_name, value_name_chars); status != ERROR_SUCCESS) return status;
  if (type) *type = stored_type;
  return hand_out(bytes, data, data_size);
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR sub_key) {
  keep_last_error keep;
  resolved base;
  std::vector<std::wstring> parts;
  if (LSTATUS status = resolve_sub_key(key, sub_key, base, parts); status != ERROR_SUCCESS) return status;
  constexpr REGSAM needed = delete_right | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;
  if ((base.access & needed) != needed) return ERROR_ACCESS_DENIED;
  if (base.machine && !win::is_elevated()) return ERROR_ACCESS_DENIED;
  std::lock_guard guard(base.store->lock);
  sqlite3* db = base.store->db;
  if (!db) return parts.empty() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  if (!base.store->writable) return ERROR_ACCESS_DENIED;
  transaction tx(db);
  if (tx.status() != ERROR_SUCCESS) return tx.status();
  if (LSTATUS status = check_key(db, base.id); status != ERROR_SUCCESS) return status;
  sqlite3_int64 top = base.id;
  if (LSTATUS status = walk(db, base.id, parts, top); status != ERROR_SUCCESS) return status;
  if (!parts.empty() && top == 0) return ERROR_FILE_NOT_FOUND;
  // Without a sub-key the key itself stays, emptied of its values and sub-keys.
  statement below(db,
                  "WITH RECURSIVE tree(id) AS (SELECT id FROM reg_keys WHERE parent = ?1 "
                  "UNION ALL SELECT reg_keys.id FROM reg_keys JOIN tree ON reg_keys.parent = tree.id) "
                  "SELECT id FROM tree");
  below.bind(1, top);
  std::vector<sqlite3_int64> doomed;
  int rc;
  while ((rc = below.step()) == SQLITE_ROW) doomed.push_back(sqlite3_column_int64(below.get(), 0));
  if (rc != SQLITE_DONE) return status_of(rc);
  if (!parts.empty()) doomed.push_back(top);
  attach_private(*base.store);
  std::vector<std::string> cleanups = {"DELETE FROM reg_values WHERE key = ?", "DELETE FROM reg_readers WHERE key = ?"};
  if (base.store->private_attached) cleanups.push_back("DELETE FROM private.reg_values WHERE key = ?");
  for (sqlite3_int64 id : doomed) {
    for (const auto& sql : cleanups) {
      statement values(db, sql.c_str());
      values.bind(1, id);
      if (int done = values.step(); done != SQLITE_DONE) return status_of(done);
    }
    statement keys(db, "DELETE FROM reg_keys WHERE id = ?");
    keys.bind(1, id);
    if (int done = keys.step(); done != SQLITE_DONE) return status_of(done);
  }
  if (parts.empty()) {
    for (std::size_t i = 0; i < cleanups.size(); ++i) {
      if (i == 1) continue;  // the emptied key keeps its reader list
      statement values(db, cleanups[i].c_str());
      values.bind(1, top);
      if (int done = values.step(); done != SQLITE_DONE) return status_of(done);
    }
  }
  return tx.commit();
}

LSTATUS RegCloseKey(HKEY key) {
  keep_last_error keep;
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT || key == HKEY_USERS)
    return ERROR_SUCCESS;
  if (!win::lookup_handle_as<key_object>(key)) return ERROR_INVALID_HANDLE;
  CloseHandle(key);
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyW(HKEY key, LPCWSTR sub_key, PHKEY result) {
  LSTATUS status = RegOpenKeyExW(key, sub_key, 0, KEY_ALL_ACCESS, result);
  if (status == ERROR_ACCESS_DENIED) status = RegOpenKeyExW(key, sub_key, 0, KEY_READ, result);
  return status;
}

LSTATUS RegCreateKeyW(HKEY key, LPCWSTR sub_key, PHKEY result) {
  LSTATUS status = RegCreateKeyExW(key, sub_key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                   result, nullptr);
  // An existing key opens with what may be read; a missing one cannot be made without rights.
  if (status == ERROR_ACCESS_DENIED && RegOpenKeyExW(key, sub_key, 0, KEY_READ, result) == ERROR_SUCCESS)
    return ERROR_SUCCESS;
  return status;
}

LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR sub_key) {
  if (!sub_key || !*sub_key) return ERROR_INVALID_PARAMETER;
  return RegDeleteTreeW(key, sub_key);
}

namespace win {

long registry_value_queries() { return g_value_queries.load(std::memory_order_relaxed); }

LSTATUS set_key_readers(HKEY key, const std::vector<std::wstring>& sids) {
  keep_last_error keep;
  resolved base;
  if (LSTATUS status = resolve(key, base); status != ERROR_SUCCESS) return status;
  if (!base.machine || base.id == 0) return ERROR_INVALID_PARAMETER;
  if (!win::is_elevated() || !(base.access & 0x00040000 /* WRITE_DAC */)) return ERROR_ACCESS_DENIED;
  std::wstring joined;
  for (const auto& sid : sids) {
    if (sid.empty() || sid.find(L';') != std::wstring::npos) return ERROR_INVALID_PARAMETER;
    joined += (joined.empty() ? L"" : L";") + sid;
  }
  std::lock_guard guard(base.store->lock);
  sqlite3* db = base.store->db;
  if (!db || !base.store->writable) return ERROR_ACCESS_DENIED;
  attach_private(*base.store);
  if (!base.store->private_attached) return ERROR_ACCESS_DENIED;
  {
    transaction tx(db);
    if (tx.status() != ERROR_SUCCESS) return tx.status();
    if (LSTATUS status = check_key(db, base.id); status != ERROR_SUCCESS) return status;
    statement set(db, "INSERT INTO reg_readers(key, sids) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET sids = excluded.sids");
    set.bind(1, base.id).bind(2, win::wide_to_utf8(joined));
    if (int rc = set.step(); rc != SQLITE_DONE) return status_of(rc);
    // Values already below the key move to the private file, in the order they were set.
    const char* subtree =
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT reg_keys.id FROM reg_keys JOIN tree "
        "ON reg_keys.parent = tree.id) ";
    statement move(db, (std::string(subtree) +
                        "INSERT OR REPLACE INTO private.reg_values(key, name, folded, type, data) "
                        "SELECT key, name, folded, type, data FROM reg_values WHERE key IN tree ORDER BY rowid")
                           .c_str());
    move.bind(1, base.id);
    if (int rc = move.step(); rc != SQLITE_DONE) return status_of(rc);
    statement drop(db, (std::string(subtree) + "DELETE FROM reg_values WHERE key IN tree").c_str());
    drop.bind(1, base.id);
    if (int rc = drop.step(); rc != SQLITE_DONE) return status_of(rc);
    if (LSTATUS status = tx.commit(); status != ERROR_SUCCESS) return status;
  }
  // The log still holds the pages as they were before the move: fold it into the file (whose
  // deleted content secure_delete has zeroed) and empty it. Readers in other processes may hold
  // it back; the next checkpoint then finishes the job.
  sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  return ERROR_SUCCESS;
}

LSTATUS get_key_readers(HKEY key, std::optional<std::vector<std::wstring>>& sids) {
  keep_last_error keep;
  sids.reset();
  resolved base;
  if (LSTATUS status = resolve(key, base); status != ERROR_SUCCESS) return status;
  if (!base.machine) return ERROR_SUCCESS;
  std::lock_guard guard(base.store->lock);
  if (!base.store->db) return ERROR_SUCCESS;
  return readers_of(base.store->db, base.id, sids);
}

}  // namespace win
