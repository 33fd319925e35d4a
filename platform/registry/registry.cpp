// The registry's hives in SQLite: keys as rows under their parent, values with their type and the
// bytes Windows would keep.
#include "platform/registry/registry.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/core/user_folders.h"
#include "platform/kernel/process.h"

namespace {

constexpr int busy_timeout_ms = 10000;

struct hive {
  std::string path;
  sqlite3* db = nullptr;  // null: a machine hive that does not exist yet, read without elevation
  bool writable = false;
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

LSTATUS exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? ERROR_SUCCESS : ERROR_REGISTRY_CORRUPT;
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
    sqlite3_busy_timeout(h->db, busy_timeout_ms);
    LSTATUS status = exec(h->db,
                          "CREATE TABLE IF NOT EXISTS reg_keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, "
                          "name TEXT NOT NULL, folded TEXT NOT NULL, UNIQUE(parent, folded));"
                          "CREATE TABLE IF NOT EXISTS reg_values(key INTEGER NOT NULL, name TEXT NOT NULL, "
                          "folded TEXT NOT NULL, type INTEGER NOT NULL, data BLOB, PRIMARY KEY(key, folded));");
    if (status != ERROR_SUCCESS) return status;
  } else if (exists) {
    int rc = sqlite3_open_v2(path.c_str(), &h->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      if (h->db) sqlite3_close(h->db);
      h->db = nullptr;
      return ERROR_ACCESS_DENIED;
    }
    sqlite3_busy_timeout(h->db, busy_timeout_ms);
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

// Keys and value names compare without regard to case, as on Windows.
std::string fold(std::wstring_view text) {
  std::wstring upper(text);
  for (auto& c : upper) c = c < 128 ? static_cast<wchar_t>(std::toupper(c)) : static_cast<wchar_t>(std::towupper(c));
  return win::wide_to_utf8(upper);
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
  statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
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
  int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Finds a child key; 0 when it does not exist, -1 on a database failure.
sqlite3_int64 find_child(sqlite3* db, sqlite3_int64 parent, const std::wstring& name) {
  statement s(db, "SELECT id FROM reg_keys WHERE parent = ? AND folded = ?");
  s.bind(1, parent).bind(2, fold(name));
  int rc = s.step();
  if (rc == SQLITE_ROW) return sqlite3_column_int64(s.get(), 0);
  return rc == SQLITE_DONE ? 0 : -1;
}

constexpr REGSAM write_rights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | 0x00010000 /* DELETE */ |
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

bool is_string_type(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

class transaction {
 public:
  explicit transaction(sqlite3* db) : db_(db) { ok_ = exec(db, "BEGIN IMMEDIATE") == ERROR_SUCCESS; }
  ~transaction() {
    if (ok_ && !done_) exec(db_, "ROLLBACK");
  }
  bool ok() const { return ok_; }
  LSTATUS commit() {
    done_ = true;
    return exec(db_, "COMMIT");
  }

 private:
  sqlite3* db_;
  bool ok_ = false;
  bool done_ = false;
};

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
  sqlite3_int64 id = base.id;
  bool created = false;
  if (!db) {
    // A machine hive nobody has written yet: every key is missing and cannot be made here.
    if (parts.empty()) return new_key_handle(base, id, desired, result);
    return ERROR_ACCESS_DENIED;
  }
  std::unique_ptr<transaction> tx;
  for (const auto& part : parts) {
    sqlite3_int64 child = find_child(db, id, part);
    if (child < 0) return ERROR_REGISTRY_CORRUPT;
    if (child == 0) {
      if (!may_write || !base.store->writable) return ERROR_ACCESS_DENIED;
      if (!tx) {
        tx = std::make_unique<transaction>(db);
        if (!tx->ok()) return ERROR_REGISTRY_CORRUPT;
        child = find_child(db, id, part);  // another process may have made it meanwhile
        if (child < 0) return ERROR_REGISTRY_CORRUPT;
      }
      if (child == 0) {
        statement insert(db, "INSERT INTO reg_keys(parent, name, folded) VALUES(?, ?, ?)");
        insert.bind(1, id).bind(2, win::wide_to_utf8(part)).bind(3, fold(part));
        if (insert.step() != SQLITE_DONE) return ERROR_REGISTRY_CORRUPT;
        child = sqlite3_last_insert_rowid(db);
        created = true;
      }
    }
    id = child;
  }
  if (tx && tx->commit() != ERROR_SUCCESS) return ERROR_REGISTRY_CORRUPT;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return new_key_handle(base, id, desired, result);
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD, REGSAM desired, PHKEY result) {
  keep_last_error keep;
  if (!result) return ERROR_INVALID_PARAMETER;
  resolved base;
  std::vector<std::wstring> parts;
  if (LSTATUS status = resolve_sub_key(key, sub_key, base, parts); status != ERROR_SUCCESS) return status;
  std::lock_guard guard(base.store->lock);
  sqlite3_int64 id = base.id;
  for (const auto& part : parts) {
    if (!base.store->db) return ERROR_FILE_NOT_FOUND;
    sqlite3_int64 child = find_child(base.store->db, id, part);
    if (child < 0) return ERROR_REGISTRY_CORRUPT;
    if (child == 0) return ERROR_FILE_NOT_FOUND;
    id = child;
  }
  if (base.machine && !win::is_elevated() && (desired & write_rights)) return ERROR_ACCESS_DENIED;
  return new_key_handle(base, id, desired, result);
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD reserved, LPDWORD type, BYTE* data, LPDWORD data_size) {
  keep_last_error keep;
  if (reserved || (data && !data_size)) return ERROR_INVALID_PARAMETER;
  resolved base;
  if (LSTATUS status = resolve(key, base); status != ERROR_SUCCESS) return status;
  if (!(base.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  std::lock_guard guard(base.store->lock);
  if (!base.store->db) return ERROR_FILE_NOT_FOUND;
  statement s(base.store->db, "SELECT type, data FROM reg_values WHERE key = ? AND folded = ?");
  s.bind(1, base.id).bind(2, fold(value_name ? value_name : L""));
  int rc = s.step();
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return ERROR_REGISTRY_CORRUPT;
  DWORD stored_type = static_cast<DWORD>(sqlite3_column_int64(s.get(), 0));
  const void* blob = sqlite3_column_blob(s.get(), 1);
  std::size_t blob_size = static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 1));
  std::vector<BYTE> bytes;
  if (is_string_type(stored_type)) {
    // Kept as UTF-16LE; handed out as wchar_t text.
    std::u16string units(blob_size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
      auto* b = static_cast<const BYTE*>(blob) + 2 * i;
      units[i] = static_cast<char16_t>(b[0] | (b[1] << 8));
    }
    std::wstring wide = win::utf16_to_wide(units);
    bytes.resize(wide.size() * sizeof(wchar_t));
    if (!bytes.empty()) std::memcpy(bytes.data(), wide.data(), bytes.size());
  } else if (blob_size) {
    bytes.assign(static_cast<const BYTE*>(blob), static_cast<const BYTE*>(blob) + blob_size);
  }
  if (type) *type = stored_type;
  if (!data_size) return ERROR_SUCCESS;
  DWORD needed = static_cast<DWORD>(bytes.size());
  if (data && *data_size < needed) {
    *data_size = needed;
    return ERROR_MORE_DATA;
  }
  if (data && needed) std::memcpy(data, bytes.data(), needed);
  *data_size = needed;
  return ERROR_SUCCESS;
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
  statement s(base.store->db,
              "INSERT INTO reg_values(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?) "
              "ON CONFLICT(key, folded) DO UPDATE SET name = excluded.name, type = excluded.type, data = excluded.data");
  s.bind(1, base.id).bind(2, win::wide_to_utf8(name)).bind(3, fold(name)).bind(4, static_cast<sqlite3_int64>(type));
  s.bind_blob(5, bytes.data(), bytes.size());
  return s.step() == SQLITE_DONE ? ERROR_SUCCESS : ERROR_REGISTRY_CORRUPT;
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
  statement s(base.store->db, "DELETE FROM reg_values WHERE key = ? AND folded = ?");
  s.bind(1, base.id).bind(2, fold(value_name ? value_name : L""));
  if (s.step() != SQLITE_DONE) return ERROR_REGISTRY_CORRUPT;
  return sqlite3_changes(base.store->db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LSTATUS RegCloseKey(HKEY key) {
  keep_last_error keep;
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT || key == HKEY_USERS)
    return ERROR_SUCCESS;
  if (!win::lookup_handle_as<key_object>(key)) return ERROR_INVALID_HANDLE;
  CloseHandle(key);
  return ERROR_SUCCESS;
}
