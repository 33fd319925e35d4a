// The cloud emulator's state kept in a folder across runs: an SQLite database of its records.
#include "testing/cloud_emulator/cloud_emulator_internal.h"

#include <sqlite3.h>

#include <filesystem>
#include <sstream>
// Keeps Boost.Bind from announcing its global placeholders through the JSON reader.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

namespace qm_testing {

// ---- state kept in a folder ----------------------------------------------------------------------

// The metadata lives in "state.db": one row per account, session, item and share, and one for the
// counters and the clock, each a small JSON object. After every request the rows that changed are
// written in one transaction, so what was answered is on disk. Items, the many records, are found
// changed by comparing them with the copies last written, so a request that touched one item of
// thousands serializes and writes that one only. File content lies in
// "content/<md5>", written before the rows that name it. Thumbnails set by tests and uploads not
// yet committed are not kept.

namespace {

namespace pt = boost::property_tree;

// Boost writes each value as a JSON string, so a size of 5 is stored as "5" and converted back by
// get<>. A tree keeps the order of its puts, so equal records give equal text, which persist()
// relies on when it compares rows.
std::string to_text(const pt::ptree& tree) {
  std::ostringstream out;
  pt::write_json(out, tree, false);
  return out.str();
}

// Malformed text makes read_json throw, which ends load_state() with that error instead of
// skipping the row.
pt::ptree from_text(const std::string& text) {
  pt::ptree tree;
  std::istringstream in(text);
  pt::read_json(in, tree);
  return tree;
}

// Lets the three non-error codes through: OK from prepare, ROW and DONE from step. The text comes
// from the connection's latest error, so call this before other work on `db` replaces it.
void check(sqlite3* db, int rc, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string("cloud emulator: ") + what + ": " + sqlite3_errmsg(db));
}

// For statements without parameters or results. SQLite allocates the message, so it is copied and
// then released with sqlite3_free before the throw.
void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "error";
    sqlite3_free(message);
    throw std::runtime_error(std::string("cloud emulator: ") + sql + ": " + text);
  }
}

// The key names are the stored format and must match those in account_from: renaming one here
// alone makes the next load throw or fall back to a default.
pt::ptree account_record(const account& a) {
  pt::ptree e;
  const account_settings& st = a.settings;
  e.put("user_name", st.user_name);
  e.put("password_digest", st.password);
  e.put("second_factor", st.second_factor);
  e.put("token", st.token);
  e.put("is_account_user", st.is_account_user);
  e.put("admin_mode", st.admin_mode);
  e.put("level", st.level);
  e.put("plan", st.plan);
  e.put("lang", st.lang);
  e.put("drive_name", st.drive_name);
  e.put("versioning", st.versioning);
  e.put("uploads_per_second", st.uploads_per_second);
  e.put("downloads_per_second", st.downloads_per_second);
  e.put("max_storage_mb", st.max_storage_mb);
  e.put("email", st.email);
  e.put("phone", st.phone);
  e.put("first_name", st.first_name);
  e.put("last_name", st.last_name);
  e.put("company_name", st.company_name);
  e.put("refuse_token_with_false", st.refuse_token_with_false);
  e.put("federation_uri", st.federation_uri);
  e.put("user_id", a.user_id);
  e.put("root", a.root);
  e.put("sms", a.sms);
  e.put("since", a.since);
  e.put("trash_time", a.trash_time);
  e.put("shares_time", a.shares_time);
  e.put("secure_data", a.secure_data);
  e.put("secure_hash", a.secure_hash);
  e.put("grants_time", a.grants_time);
  pt::ptree grants;
  // Children with empty names are how a property tree holds a JSON array. With no grants the child
  // is written as an empty string, which reads back without children, so the set stays empty.
  for (const std::string& id : a.granted) grants.push_back({"", pt::ptree(id)});
  e.add_child("granted", grants);
  return e;
}

// A get without a default throws when the key is absent, one with a default accepts the row. A
// field added later needs a default here, or databases saved before it will not load.
account account_from(const pt::ptree& e) {
  account a;
  account_settings& st = a.settings;
  st.user_name = e.get<std::string>("user_name");
  st.password = e.get<std::string>("password_digest");
  st.second_factor = e.get<bool>("second_factor");
  st.token = e.get<std::string>("token");
  st.is_account_user = e.get<bool>("is_account_user");
  st.admin_mode = e.get<bool>("admin_mode");
  st.level = e.get<int>("level");
  st.plan = e.get<std::string>("plan");
  st.lang = e.get<std::string>("lang");
  st.drive_name = e.get<std::string>("drive_name");
  st.versioning = e.get<bool>("versioning");
  st.uploads_per_second = e.get<int>("uploads_per_second");
  st.downloads_per_second = e.get<int>("downloads_per_second");
  st.max_storage_mb = e.get<std::int64_t>("max_storage_mb");
  st.email = e.get<std::string>("email");
  st.phone = e.get<std::string>("phone", "");
  st.first_name = e.get<std::string>("first_name", "");
  st.last_name = e.get<std::string>("last_name", "");
  st.company_name = e.get<std::string>("company_name", "");
  st.refuse_token_with_false = e.get<bool>("refuse_token_with_false", false);
  st.federation_uri = e.get<std::string>("federation_uri", "");
  a.user_id = e.get<std::string>("user_id");
  a.root = e.get<std::string>("root");
  a.sms = e.get<int>("sms");
  a.since = e.get<std::int64_t>("since");
  a.trash_time = e.get<std::int64_t>("trash_time");
  // Falls back to the account's own `since`, so that field has to be read first.
  a.shares_time = e.get<std::int64_t>("shares_time", a.since);
  a.secure_data = e.get<std::string>("secure_data", "");
  a.secure_hash = e.get<std::string>("secure_hash", "");
  a.grants_time = e.get<std::int64_t>("grants_time", 0);
  // A state written before grants were kept has no list at all.
  if (const auto granted = e.get_child_optional("granted"))
    for (const auto& [unused_key, id] : *granted) a.granted.insert(id.data());
  return a;
}

pt::ptree session_record(const session& ss) {
  pt::ptree e;
  e.put("id", ss.id);
  e.put("user", ss.user);
  e.put("half_open", ss.half_open);
  e.put("expired", ss.expired);
  e.put("created", ss.created);
  return e;
}

// Every field is required: a session row lacking one stops the load with an exception.
session session_from(const pt::ptree& e) {
  session ss;
  ss.id = e.get<std::string>("id");
  ss.user = e.get<std::string>("user");
  ss.half_open = e.get<bool>("half_open");
  ss.expired = e.get<bool>("expired");
  ss.created = e.get<std::int64_t>("created");
  return ss;
}

// persist() writes an item only when comparing it with its last written copy shows a difference. A
// new field therefore belongs in that comparison as well as here and in node_from, or a change to
// it alone may never reach the disk.
pt::ptree node_record(const node& n) {
  pt::ptree e;
  e.put("id", n.id);
  e.put("owner", n.owner);
  e.put("parent", n.parent);
  e.put("name", n.name);
  e.put("folder", n.folder);
  e.put("trashed", n.trashed);
  e.put("trash_order", n.trash_order);
  e.put("created", n.created);
  e.put("modified", n.modified);
  e.put("trashed_at", n.trashed_at);
  e.put("dir_time", n.dir_time);
  e.put("description", n.description);
  e.put("access", n.access);
  e.put("display_content", n.display_content);
  e.put("display_subfolders", n.display_subfolders);
  e.put("enable_download", n.enable_download);
  e.put("enable_upload", n.enable_upload);
  e.put("password_digest", n.password);
  e.put("committed", n.committed);
  e.put("encrypted", n.encrypted);
  e.put("uploaded", n.uploaded);
  e.put("version_of", n.version_of);
  e.put("edit_link", n.edit_link);
  e.put("hash", n.hash);
  e.put("size", n.size);
  e.put("version", n.version);
  return e;
}

// Used twice per row by load_state(): for the live item and for the copy persist() compares it
// with. Defaults are filled in alike for both, so an item row lacking newer keys does not count as
// changed.
node node_from(const pt::ptree& e) {
  node n;
  n.id = e.get<std::string>("id");
  n.owner = e.get<std::string>("owner");
  n.parent = e.get<std::string>("parent");
  n.name = e.get<std::string>("name");
  n.folder = e.get<bool>("folder");
  n.trashed = e.get<bool>("trashed");
  n.trash_order = e.get<std::int64_t>("trash_order");
  n.created = e.get<std::int64_t>("created");
  n.modified = e.get<std::int64_t>("modified");
  n.trashed_at = e.get<std::int64_t>("trashed_at");
  n.dir_time = e.get<std::int64_t>("dir_time");
  n.description = e.get<std::string>("description");
  n.access = e.get<int>("access");
  // These four switches default to true, so an item saved without them allows display, download
  // and upload.
  n.display_content = e.get<bool>("display_content", true);
  n.display_subfolders = e.get<bool>("display_subfolders", true);
  n.enable_download = e.get<bool>("enable_download", true);
  n.enable_upload = e.get<bool>("enable_upload", true);
  n.password = e.get<std::string>("password_digest", "");
  n.committed = e.get<bool>("committed");
  n.encrypted = e.get<bool>("encrypted", false);
  n.uploaded = e.get<std::int64_t>("uploaded", 0);
  n.version_of = e.get<std::string>("version_of", "");
  n.edit_link = e.get<std::string>("edit_link", "");
  n.hash = e.get<std::string>("hash");
  n.size = e.get<std::int64_t>("size", 0);
  n.version = e.get<int>("version");
  return n;
}

// Shares are few, so unlike items they are turned into text on every persist() and compared as
// text.
pt::ptree share_record(const share& sh) {
  pt::ptree e;
  e.put("id", sh.id);
  e.put("folder_id", sh.folder_id);
  e.put("owner", sh.owner);
  e.put("recipient", sh.recipient);
  e.put("mode", sh.mode);
  return e;
}

share share_from(const pt::ptree& e) {
  share sh;
  sh.id = e.get<std::string>("id");
  sh.folder_id = e.get<std::string>("folder_id");
  sh.owner = e.get<std::string>("owner");
  sh.recipient = e.get<std::string>("recipient");
  sh.mode = e.get<int>("mode");
  return sh;
}

}  // namespace

void cloud_emulator::impl::open_database(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    // A failed open usually still leaves a handle, which holds the message and has to be closed;
    // it is null only when SQLite could not allocate one. The message is copied first because
    // close_database() ends the handle.
    std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    close_database();
    throw std::runtime_error("cloud emulator: cannot open " + path + ": " + message);
  }
  // Waits up to 5000 milliseconds for a lock held by another connection before a statement fails
  // as busy.
  sqlite3_busy_timeout(db, 5000);
  // A kill at any point leaves either the last transaction or the one before it.
  exec(db, "PRAGMA journal_mode=WAL");
  // With the write-ahead log, FULL syncs the log at every commit, so a committed transaction also
  // outlasts a power loss.
  exec(db, "PRAGMA synchronous=FULL");
  // All kinds of record share this table and are told apart by the prefix of their key. The
  // primary key is what lets INSERT OR REPLACE overwrite a row.
  exec(db, "CREATE TABLE IF NOT EXISTS records (key TEXT PRIMARY KEY, data TEXT NOT NULL)");
}

// The copies and reference counts describe the database being closed. If they stayed, a persist()
// into another one would take its rows for already written. Calling this with no open database is
// harmless.
void cloud_emulator::impl::close_database() {
  if (db) sqlite3_close(db);
  db = nullptr;
  persisted.clear();
  persisted_nodes.clear();
  content_refs.clear();
}

// Every row but the items' as it should be now, by key.
std::map<std::string, std::string> cloud_emulator::impl::snapshot() const {
  std::map<std::string, std::string> out;
  pt::ptree counters;
  counters.put("manual_time", manual_time);
  counters.put("last_tick", last_tick);
  counters.put("next_id", next_id);
  counters.put("next_user_id", next_user_id);
  counters.put("next_session", next_session);
  counters.put("next_upload", next_upload);
  counters.put("next_trash_order", next_trash_order);
  counters.put("next_share", next_share);
  counters.put("next_federation_token", next_federation_token);
  // Present in every snapshot, so load_state() can take this row as the sign that a state was
  // saved before.
  out["counters"] = to_text(counters);
  for (const auto& [key, a] : accounts) out["account/" + key] = to_text(account_record(a));
  for (const auto& [id, ss] : sessions) out["session/" + id] = to_text(session_record(ss));
  for (const auto& [id, sh] : shares) out["share/" + id] = to_text(share_record(sh));
  // The mapped text is stored as it is, not as JSON, and load_state() reads it back without
  // parsing.
  for (const auto& [token, key] : federation_tokens) out["token/" + token] = key;
  return out;
}

// Works out the differences first, writes them in one transaction, and only then updates the
// copies in memory. If writing throws, the copies still describe what is on disk, so the next call
// finds the same changes again.
void cloud_emulator::impl::persist() {
  if (db) {
    std::map<std::string, std::string> now_rows = snapshot();
    std::vector<std::pair<std::string, std::string>> changed;
    std::vector<std::string> removed;
    for (const auto& row : now_rows) {
      auto it = persisted.find(row.first);
      // New and altered rows are treated alike. When only the clock moved, "counters" is the
      // single row that differs.
      if (it == persisted.end() || it->second != row.second) changed.push_back(row);
    }
    for (const auto& [key, data] : persisted)
      if (!now_rows.count(key)) removed.push_back(key);
    // Pointers into `nodes`, used again after the commit; nothing in between may add or remove
    // items.
    std::vector<const node*> changed_nodes;
    std::vector<std::string> removed_nodes;
    std::vector<std::string> released;
    for (const auto& [id, n] : nodes) {
      auto it = persisted_nodes.find(id);
      // Compares the fields themselves, so that text is made only for items that differ.
      if (it == persisted_nodes.end() || !(it->second == n)) {
        changed_nodes.push_back(&n);
        changed.emplace_back("item/" + id, to_text(node_record(n)));
      }
    }
    for (const auto& [id, n] : persisted_nodes) {
      // What remains is in the last written copies but no longer among the live items, so its row
      // has to go.
      if (nodes.count(id)) continue;
      removed_nodes.push_back(id);
      removed.push_back("item/" + id);
    }
    if (!changed.empty() || !removed.empty()) {
      // Takes the write lock at once, so any wait for another connection happens here and not
      // halfway through. It stands outside the try because there is nothing to roll back if it
      // fails.
      exec(db, "BEGIN IMMEDIATE");
      try {
        sqlite3_stmt* put = nullptr;
        check(db, sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO records (key, data) VALUES (?1, ?2)", -1, &put, nullptr),
              "prepare");
        for (const auto& row : changed) {
          // Parameters count from 1, and the length is given in bytes. SQLITE_TRANSIENT makes
          // SQLite take its own copy of the text.
          sqlite3_bind_text(put, 1, row.first.c_str(), static_cast<int>(row.first.size()), SQLITE_TRANSIENT);
          sqlite3_bind_text(put, 2, row.second.c_str(), static_cast<int>(row.second.size()), SQLITE_TRANSIENT);
          const int rc = sqlite3_step(put);
          // A statement must be reset before it can run with the next row; the result was saved
          // beforehand for the test below.
          sqlite3_reset(put);
          if (rc != SQLITE_DONE) {
            // Nothing else owns the statement, so it is finalized before the throw. Left open, it
            // would also keep sqlite3_close from closing the connection.
            sqlite3_finalize(put);
            check(db, rc, "write");
          }
        }
        sqlite3_finalize(put);
        sqlite3_stmt* del = nullptr;
        check(db, sqlite3_prepare_v2(db, "DELETE FROM records WHERE key = ?1", -1, &del, nullptr), "prepare");
        for (const std::string& key : removed) {
          sqlite3_bind_text(del, 1, key.c_str(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
          const int rc = sqlite3_step(del);
          sqlite3_reset(del);
          if (rc != SQLITE_DONE) {
            sqlite3_finalize(del);
            check(db, rc, "remove");
          }
        }
        sqlite3_finalize(del);
        exec(db, "COMMIT");
      } catch (...) {
        // The result is ignored so that the caller sees the error that caused the rollback, not
        // one from the rollback itself.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
      // Only valid after COMMIT: from here on the new rows count as written.
      persisted = std::move(now_rows);
      for (const node* n : changed_nodes) {
        // try_emplace leaves an existing copy untouched, so the old hash can still be read from
        // it. An item going from content A to B takes one reference from A and adds one to B; a
        // mere rename takes one and adds it back.
        auto [it, added] = persisted_nodes.try_emplace(n->id, *n);
        if (!added) {
          count_content(it->second.hash, -1, released);
          it->second = *n;
        }
        count_content(n->hash, 1, released);
      }
      for (const std::string& id : removed_nodes) {
        // The live item is gone, so its hash comes from the saved copy, which is erased only after
        // the count was lowered.
        auto it = persisted_nodes.find(id);
        count_content(it->second.hash, -1, released);
        persisted_nodes.erase(it);
      }
    }
    // Comes after the commit, so that no row on disk still names content given up by this request.
    // It also runs when no row changed.
    drop_released_content(std::move(released));
    return;
  }
  // Without a database nothing counts references: walk the items only when a request may have
  // left content unreferenced.
  if (content_released || !fresh_content.empty()) drop_unreferenced_content();
}

// The order matters: rows fill the live maps, these decide which content files stay, then the
// copies of what is on disk are built, and the final persist() writes whatever differs.
void cloud_emulator::impl::load_state() {
  open_database(work_folder + "/state.db");
  std::map<std::string, std::string> rows;
  sqlite3_stmt* read = nullptr;
  check(db, sqlite3_prepare_v2(db, "SELECT key, data FROM records", -1, &read, nullptr), "prepare");
  while (sqlite3_step(read) == SQLITE_ROW) {
    // SQLite's text pointers last only until the next step, so both columns are copied into
    // strings here.
    rows[reinterpret_cast<const char*>(sqlite3_column_text(read, 0))] =
        reinterpret_cast<const char*>(sqlite3_column_text(read, 1));
  }
  sqlite3_finalize(read);
  // A new database has no such row: the counters and maps then stay as they are in memory, and the
  // persist() at the end writes them. Otherwise the saved counters replace them and the maps are
  // emptied before the rows are read in.
  if (rows.count("counters")) {
    const pt::ptree counters = from_text(rows.at("counters"));
    manual_time = counters.get<std::int64_t>("manual_time");
    last_tick = counters.get<std::int64_t>("last_tick");
    next_id = counters.get<std::int64_t>("next_id");
    next_user_id = counters.get<std::int64_t>("next_user_id");
    next_session = counters.get<std::int64_t>("next_session");
    next_upload = counters.get<std::int64_t>("next_upload");
    next_trash_order = counters.get<std::int64_t>("next_trash_order");
    // A state saved without this counter starts at 1, as does the next one.
    next_share = counters.get<std::int64_t>("next_share", 1);
    next_federation_token = counters.get<std::int64_t>("next_federation_token", 1);
    accounts.clear();
    sessions.clear();
    nodes.clear();
    shares.clear();
    federation_tokens.clear();
  }
  for (const auto& [key, data] : rows) {
    // rfind with position 0 can match only at the start, so this tests for a prefix: "account/bob"
    // passes, "item/account/" does not.
    if (key.rfind("account/", 0) == 0) {
      account a = account_from(from_text(data));
      // The map key is made again from the user name, not cut from the row's key, so lookups by
      // lower-cased name work.
      accounts[lower_ascii(a.settings.user_name)] = a;
    } else if (key.rfind("session/", 0) == 0) {
      session ss = session_from(from_text(data));
      sessions[ss.id] = ss;
    } else if (key.rfind("item/", 0) == 0) {
      node n = node_from(from_text(data));
      nodes[n.id] = n;
    } else if (key.rfind("share/", 0) == 0) {
      share sh = share_from(from_text(data));
      shares[sh.id] = sh;
    } else if (key.rfind("token/", 0) == 0) {
      // Skips the six characters of "token/".
      federation_tokens[key.substr(6)] = data;
    }
  }
  // What the tests set up before start() is kept along with what was loaded.
  for (const auto& [id, n] : nodes)
    if (!n.hash.empty() && std::filesystem::exists(content_path(n.hash))) stored_content.insert(n.hash);
  // Content files a killed run wrote but never named, or no longer named.
  for (const auto& entry : std::filesystem::directory_iterator(work_folder + "/content")) {
    // Content files are named by their hash, so the name can be looked up directly. The loop above
    // must have filled stored_content first, or files still in use would be removed here. A failed
    // removal is ignored and the file is met again at the next start.
    const std::string name = entry.path().filename().string();
    if (!stored_content.count(name)) {
      std::error_code ignored;
      std::filesystem::remove(entry.path(), ignored);
    }
  }
  // Built from the rows as read, not from the live maps, so that the persist() below sees where
  // the two differ. An account row without "granted", for example, differs from its new text and
  // is rewritten.
  persisted.clear();
  for (const auto& [key, data] : rows) {
    if (key.rfind("item/", 0) == 0)
      persisted_nodes[key.substr(5)] = node_from(from_text(data));
    else
      persisted.emplace(key, data);
  }
  // Counted from the copies of the items on disk, because persist() adjusts these counts by
  // comparing with the same copies.
  content_refs.clear();
  std::vector<std::string> unused;
  for (const auto& [id, n] : persisted_nodes) count_content(n.hash, 1, unused);
  fresh_content.assign(stored_content.begin(), stored_content.end());
  // Saves what was in memory but not in the database, so the two agree before load_state()
  // returns.
  persist();
}

}  // namespace qm_testing
