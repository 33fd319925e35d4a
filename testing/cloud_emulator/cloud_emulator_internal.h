// Shared internals of the cloud emulator: state model, request records and the class its sources divide.
#pragma once

#include "testing/cloud_emulator/answer_json.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "testing/cloud_emulator/emulator_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;
struct evp_md_ctx_st;

namespace qm_testing {

namespace emulator_internal {

inline constexpr int max_fault_times = 1000;
inline constexpr std::chrono::milliseconds max_fault_wait{60000};
// Request bodies are flat objects; the client's own answer reader stops at this nesting as well.
inline constexpr int max_body_depth = 512;

// A refusal of the service: the HTTP status and the "error" JSON the client maps to exceptions.
struct service_failure {
  int status;
  int code;
  std::string message;
};

[[noreturn]] inline void fail(int status, const std::string& message) {
  throw service_failure{status, status, message};
}

struct account {
  account_settings settings;
  std::string user_id;
  std::string root;  // internal id of the root folder
  int sms = 0;
  std::int64_t since = 0;
  std::int64_t trash_time = 0;   // "DirUpdateTime" of the trash
  std::int64_t shares_time = 0;  // "DirUpdateTime" of the shares offered to the account
  // Secure folders: the encrypted block the client stored at initialisation (hexadecimal) and the
  // digest of its plain content that proves the password.
  std::string secure_data;
  std::string secure_hash;
  std::set<std::string> granted;  // folders of other accounts this account user may reach
  std::int64_t grants_time = 0;
};

struct session {
  std::string id;
  std::string user;  // account key (lower-case user name)
  bool half_open = false;
  bool expired = false;
  std::int64_t created = 0;
};

struct node {
  std::string id;
  std::string owner;
  std::string parent;  // internal id; empty for a root
  std::string name;
  bool folder = false;
  bool trashed = false;
  std::int64_t trash_order = 0;
  std::int64_t created = 0;
  std::int64_t modified = 0;
  std::int64_t trashed_at = 0;
  std::int64_t dir_time = 0;  // folders: "DirUpdateTime" of their listing
  std::string description;
  int access = 0;
  int user_access_mode = 1;  // folders: "UserAccessMode" of the signed-in owner
  // Folders: what visitors of a public folder may do.
  bool display_content = true;
  bool display_subfolders = true;
  bool enable_download = true;
  bool enable_upload = true;
  std::string password;    // files: digest of the password of the file's public link; never answered
  bool encrypted = false;  // in a secure folder: its content is enciphered by the client
  int encrypted_value = 1;  // folders: the "Encrypted" their records carry while encrypted
  bool committed = false;  // files: content has been uploaded at least once
  std::int64_t uploaded = 0;  // files: when the content was committed
  // An earlier version of the file with this id: reached by its own id (download, copy, removal)
  // but listed in no folder.
  std::string version_of;
  std::string edit_link;  // files: "EditLink" of the record
  std::string hash;  // names the content file; empty until the content was committed
  std::int64_t size = 0;
  int version = 0;

  bool operator==(const node&) const = default;
};

// A folder shared by its owner with another account.
struct share {
  std::string id;
  std::string folder_id;
  std::string owner;      // account key of the folder's owner
  std::string recipient;  // account key of the user it is shared with
  int mode = 0;
};

// Puts the chunks of an upload together in the background (emulator_transfers.cpp).
class upload_assembler;

// An upload not yet committed: its bytes are put together in a file of the uploads folder.
struct pending_upload {
  std::string owner;  // account key of the account that opened it
  std::string file_id;
  std::string path;
  std::uint64_t size = 0;
  std::int64_t touched = 0;  // the emulator's clock at the last chunk; abandoned uploads expire
  std::shared_ptr<upload_assembler> assembler;
};

// An open file whose descriptor closes with the last owner.
using shared_fd = std::shared_ptr<const int>;
shared_fd open_shared(const std::string& path);

// One endpoint of the service: method, path below /v1/, the names of its unflagged path segments in
// the order the client appends them, and its handler.
struct call;
struct answer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Content answered from a file, opened while the state was locked so that a removal racing
  // with the transfer cannot take it away.
  shared_fd file;
  std::uint64_t file_offset = 0;
  std::uint64_t file_length = 0;
  std::string location;  // sent as the "Location" header when not empty
};
using handler_fn = answer (cloud_emulator::impl::*)(call&);

struct route {
  const char* method;
  const char* path;
  std::vector<std::string> segments;
  handler_fn handler;
};

struct call {
  std::string method;
  std::string path;
  std::map<std::string, std::string> args;
  std::vector<std::string> arg_order;  // the names as they arrived; a repeated name keeps its first place
  bool has_file_data = false;
  std::string file_data_path;  // the spooled "file_data" part
  std::uint64_t file_data_size = 0;

  bool has(const std::string& name) const { return args.count(name) != 0; }
  void add(const std::string& name, const std::string& value) {
    if (args.emplace(name, value).second) arg_order.push_back(name);
  }
  std::string get(const std::string& name) const {
    auto it = args.find(name);
    return it == args.end() ? std::string() : it->second;
  }
  std::string require(const std::string& name) const {
    auto it = args.find(name);
    if (it == args.end()) fail(400, "Missing parameter " + name);
    return it->second;
  }
};

struct fault_state {
  fault settings;
  int skip_left;
  int times_left;
};

std::string lower_ascii(std::string text);
bool same_name(const std::string& a, const std::string& b);
// Reads a whole decimal parameter; anything else is the service's "Invalid parameter" refusal.
std::int64_t to_int64(const std::string& text, const char* what);
std::string md5_hex(const std::string& data);
// Lower-case hexadecimal of some bytes.
std::string hex_text(const unsigned char* bytes, std::size_t length);
// Finishes an MD5 digest in progress and answers it in lower-case hexadecimal.
std::string finish_md5(evp_md_ctx_st* context);
std::string password_digest(const std::string& salt, const std::string& password);

}  // namespace emulator_internal

using namespace emulator_internal;

struct cloud_emulator::impl {
  // Out of line, where the server type is complete.
  explicit impl(emulator_options o);
  ~impl();

  emulator_options options;

  mutable std::mutex mutex;  // guards everything below but the server itself
  std::vector<support_message> support_messages;
  std::int64_t manual_time;
  std::int64_t last_tick = 0;
  std::int64_t next_id = 1000;
  std::int64_t next_user_id = 100;
  std::int64_t next_session = 1;
  std::int64_t next_upload = 1;
  std::int64_t next_trash_order = 1;
  std::map<std::string, account> accounts;  // by lower-case user name
  std::map<std::string, session> sessions;
  std::map<std::string, node> nodes;
  std::map<std::string, pending_upload> uploads;
  std::map<std::string, std::string> federation_tokens;  // one-time sign-in token -> account key
  std::int64_t next_federation_token = 1;
  std::map<std::string, share> shares;  // by sharing id
  std::int64_t next_share = 1;
  // The sharing ids of the request being served ("sharing_id", and "src_sharing_id" and
  // "dst_sharing_id" of moves and copies).
  std::vector<std::string> request_sharing_ids;
  // The access ids of the request being served ("access_dir_id" and its "src_" and "dst_" forms).
  std::vector<std::string> request_access_ids;
  std::set<std::string> stored_content;  // hashes whose content file exists
  std::map<std::string, std::string> thumbnails;
  upload_options upload;
  std::vector<fault_state> faults;
  std::atomic<int> pending_cuts{0};  // cut_request faults with hits left: most requests skip the lock
  std::deque<logged_request> log;  // the newest options.request_log_size requests
  int request_counter = 0;
  std::vector<notification> notifications;
  std::map<std::int64_t, std::string> account_links;  // set_account_link

  // Where content, uploads and spooled request bodies lie: the state folder, or a private folder
  // removed with the emulator.
  std::string work_folder;
  bool private_work_folder = false;
  bool durable = false;  // a state folder: every change is synced before it is answered
  sqlite3* db = nullptr;
  // What the database holds: items as the records they were written from (compared as they are,
  // so a request serializes only the items it changed), every other record as its text.
  std::map<std::string, std::string> persisted;  // record key -> text, items left out
  std::map<std::string, node> persisted_nodes;
  // How many items of persisted_nodes name each content hash, and content stored since the last
  // drop: with a database, dropping unreferenced content looks only at what a request changed.
  std::map<std::string, int> content_refs;
  std::vector<std::string> fresh_content;
  bool content_released = false;  // an item went or its content was replaced since the last drop
  std::int64_t next_temp = 1;

  std::unique_ptr<http_server> server;
  int bound_port = 0;
  std::atomic<bool> stopping{false};
  std::mutex wait_mutex;
  std::condition_variable wait_cv;
  std::uint64_t wait_generation = 0;  // guarded by wait_mutex; release_waits() moves it on
  std::atomic<int> active{0};
  std::atomic<int> peak{0};

  // ---- time and ids (cloud_emulator.cpp) --------------------------------------------------------
  std::int64_t now() const;
  std::int64_t tick();
  std::string new_id();

  // ---- items (emulator_items.cpp) ---------------------------------------------------------------
  std::string public_id(const std::string& internal) const;
  node* lookup(const std::string& key, const std::string& id);
  node& require_folder(const account& a, const std::string& id);
  node& require_file(const account& a, const std::string& id, bool versions_too = false);
  bool in_trash(const node& n) const;
  std::vector<node*> children_of(const std::string& folder_id, bool include_trashed = false);
  node* sibling_named(const std::string& folder_id, const std::string& name, const node* except = nullptr);
  static void check_name(const std::string& name);
  std::string path_of(const node& n) const;
  void touch_folder(const std::string& folder_id, std::int64_t stamp);
  void remove_tree(const std::string& id);
  std::vector<node*> versions_of(const std::string& file_id);
  node& make_node(const std::string& key, const std::string& parent, const std::string& name, bool folder);
  void commit_content(node& file, const std::string& hash, std::int64_t size, std::int64_t file_time);

  // ---- content files (emulator_content.cpp) -----------------------------------------------------
  void open_work_folder();
  void close_work_folder();
  std::string content_path(const std::string& hash) const;
  std::string temp_path(const std::string& purpose);
  // Stores bytes as content (written to a temporary name, synced when durable, renamed).
  std::string store_content(const std::string& data);
  // Makes the file at `path` content under `hash`; the file is moved, never copied.
  void adopt_content(const std::string& path, const std::string& hash);
  std::string read_content(const std::string& hash) const;
  void drop_unreferenced_content();
  void count_content(const std::string& hash, int delta, std::vector<std::string>& released);
  void drop_released_content(std::vector<std::string> candidates);
  void expire_uploads();
  void sync_file(int fd) const;
  void sync_folder(const std::string& folder) const;

  // ---- state kept in a folder (emulator_state.cpp) ----------------------------------------------
  void open_database(const std::string& path);
  void close_database();
  void load_state();
  // Writes what changed since the last call in one transaction (a no-op without a state folder),
  // then removes content nothing refers to any more.
  void persist();
  std::map<std::string, std::string> snapshot() const;

  // ---- answer records (emulator_items.cpp) ------------------------------------------------------
  std::string address() const;
  std::string link_of(const node& n) const;
  json_value folder_record(const node& n) const;
  json_value file_record(const node& n) const;
  json_value record(const node& n) const;
  bool shared(const std::string& folder_id) const;
  json_value user_record(const account& a) const;
  json_value options_record(const std::string& temp, const std::string& announced_hash) const;
  static answer json_answer(const json_value& v);
  static answer ok();
  answer with_time(json_value v, std::int64_t stamp);

  // ---- accounts, sessions and sign-in (emulator_accounts.cpp) -----------------------------------
  account& account_of(const std::string& user_name);
  const account& account_of(const std::string& user_name) const;
  std::string create_account(const account_settings& settings);
  std::string create_session(const std::string& key, bool half_open);
  session& find_session(const std::string& id);
  account& require_session(const call& c);
  answer session_answer(const account& a, const std::string& session_id);
  answer federation_page(const std::string& uri);
  answer h_login(call& c);
  answer h_logout(call& c);
  answer h_session_info(call& c);
  answer h_authy_sms(call& c);
  answer h_authy_login(call& c);
  answer h_create_user(call& c);
  answer h_forgot_password(call& c);
  answer h_user_info(call& c);
  answer h_account_user_info(call& c);
  answer h_notifications(call& c);
  answer h_link(call& c);
  answer h_accepted(call& c);
  answer h_support_message(call& c);

  // ---- folders (emulator_folders.cpp) -----------------------------------------------------------
  std::vector<node*> granted_folders(const account& a);
  std::int64_t listing_time(const account& a, const node& folder);
  answer h_list(call& c);
  answer h_item_by_name(call& c);
  answer h_folder_info(call& c);
  answer h_file_info(call& c);
  answer h_create_folder(call& c);
  answer rename(node& n, const std::string& name);
  answer h_rename_folder(call& c);
  answer h_rename_file(call& c);
  answer move_to_trash(node& n);
  answer h_trash_folder(call& c);
  answer h_trash_file(call& c);
  answer remove_for_good(node& n);
  answer h_remove_folder(call& c);
  answer h_remove_file(call& c);
  answer restore(node& n);
  answer h_restore_folder(call& c);
  answer h_restore_file(call& c);
  std::vector<node*> trash_of(const std::string& key);
  answer h_trash_list(call& c);
  answer h_empty_trash(call& c);
  answer h_folder_path(call& c);
  answer h_file_path(call& c);

  // ---- secure folders (emulator_folders.cpp) ----------------------------------------------------
  answer h_secure_init(call& c);
  answer h_secure_auth(call& c);
  // The bytes the client stores for a file of `plain` bytes (more for a secure folder's file).
  static std::int64_t stored_size_of(const node& file, std::int64_t plain);

  // ---- versions and new documents (emulator_folders.cpp) ----------------------------------------
  json_value version_entry(const node& current, const node& n) const;
  answer h_versions(call& c);
  answer h_remove_version(call& c);
  answer h_new_document(call& c);

  // ---- moves and copies (emulator_folders.cpp) --------------------------------------------------
  static bool word_true(const std::string& text);
  node& destination_of(const account& a, const call& c);
  bool inside(const node& n, const std::string& ancestor) const;
  node& copy_tree(const node& source, const std::string& parent, const std::string& name, bool recursive);
  void hand_over(node& n, const std::string& owner);
  answer moved_or_copied(node& n, const std::string& old_parent, bool move);
  answer h_move_copy_folder(call& c);
  answer h_move_copy_file(call& c);

  // ---- properties (emulator_folders.cpp) --------------------------------------------------------
  answer changed(node& n);
  static bool flag_of(const call& c, const std::string& name);
  answer h_folder_settings(call& c);
  answer h_folder_access(call& c);
  answer h_file_settings(call& c);
  answer h_file_access(call& c);
  answer h_folder_access_mode(call& c);
  answer h_file_access_mode(call& c);

  // ---- shares (emulator_sharing.cpp) ------------------------------------------------------------
  json_value share_entry(const share& sh) const;
  share& require_share(const account& a, const call& c);
  answer h_share(call& c);
  answer h_unshare(call& c);
  answer h_share_mode(call& c);
  answer h_share_users(call& c);
  answer h_shared_users(call& c);
  answer h_shared_folders(call& c);

  // ---- transfers (emulator_transfers.cpp) -------------------------------------------------------
  std::string new_upload(const node& file, const account& creator);
  answer h_create_file(call& c);
  answer h_open_upload(call& c);
  pending_upload& require_upload(const account& a, const call& c);
  answer h_upload_chunk(call& c);
  answer h_close_upload(call& c);
  answer h_download(call& c);
  answer h_thumbnail(call& c);
  answer h_api_root(call& c);

  // ---- faults (emulator_faults.cpp) -------------------------------------------------------------
  // A scripted pause; a release since `generation` (read from wait_epoch() when the request was
  // logged) has already ended it.
  void pause(std::chrono::milliseconds span, std::uint64_t generation);
  std::uint64_t wait_epoch();
  std::optional<fault> take_fault(const call& c, int number);
  std::optional<std::uint64_t> take_body_cut(const std::string& method, const std::string& target);

  // ---- routing (cloud_emulator.cpp) -------------------------------------------------------------

  // The handlers by command of the project's endpoint table, which gives their method and path.
  struct command_handler {
    int command;
    std::vector<std::string> segments;
    handler_fn handler;
  };
  static const std::vector<route>& routes();
  static const route* find_route(const std::string& method, const std::string& path, std::string& rest);
  static void read_json_body(const std::string& body, call& c);
  static void decode(const incoming_request& req, const std::string& query, const route& r, const std::string& rest,
                     call& c);
  static answer failure_answer(int status, int code, const std::string& message);
  answer update_check(const std::string& query) const;
  answer plain_page(const std::string& path) const;
  answer caller_path(const incoming_request& req, const std::string& query, call& c);

  // Counts a request in flight for as long as its handler runs.
  struct in_flight_guard {
    explicit in_flight_guard(impl& owner) : owner_(owner) {
      const int now = ++owner_.active;
      int seen = owner_.peak.load();
      while (now > seen && !owner_.peak.compare_exchange_weak(seen, now)) {
      }
    }
    ~in_flight_guard() { --owner_.active; }
    impl& owner_;
  };
  outgoing_answer serve(incoming_request& req);
  void log_request(const call& c, int number);
};

}  // namespace qm_testing
