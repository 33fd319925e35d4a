// Shared internals of the cloud emulator: state model, request records and the class its sources divide.
#pragma once

#include "testing/cloud_emulator/answer_json.h"
#include "testing/cloud_emulator/cloud_emulator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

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
  // Folders: what visitors of a public folder may do.
  bool display_content = true;
  bool display_subfolders = true;
  bool enable_download = true;
  bool enable_upload = true;
  std::string password;    // files: digest of the password of the file's public link; never answered
  bool encrypted = false;  // in a secure folder: its content is enciphered by the client
  bool committed = false;  // files: content has been uploaded at least once
  std::int64_t uploaded = 0;  // files: when the content was committed
  // An earlier version of the file with this id: reached by its own id (download, copy, removal)
  // but listed in no folder.
  std::string version_of;
  std::string content;
  std::string hash;
  int version = 0;
};

// A folder shared by its owner with another account.
struct share {
  std::string id;
  std::string folder_id;
  std::string owner;      // account key of the folder's owner
  std::string recipient;  // account key of the user it is shared with
  int mode = 0;
};

struct pending_upload {
  std::string owner;
  std::string file_id;
  std::string data;
};

// One endpoint of the service: method, path below /v1/, the names of its unflagged path segments in
// the order the client appends them, and its handler.
struct call;
struct answer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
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
  std::string file_data;
  bool has_file_data = false;

  bool has(const std::string& name) const { return args.count(name) != 0; }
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
std::string password_digest(const std::string& salt, const std::string& password);

}  // namespace emulator_internal

using namespace emulator_internal;

struct cloud_emulator::impl {
  // Out of line, where the server type is complete.
  explicit impl(emulator_options o);
  ~impl();

  emulator_options options;

  mutable std::mutex mutex;  // guards everything below but the server itself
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
  std::map<std::string, std::string> known_content;  // md5 -> content
  std::map<std::string, std::string> thumbnails;
  upload_options upload;
  std::vector<fault_state> faults;
  std::vector<logged_request> log;
  int request_counter = 0;

  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> finished;  // the server thread has returned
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
  void commit_content(node& file, std::string data, std::int64_t file_time);

  // ---- state kept in a folder (emulator_state.cpp) ----------------------------------------------
  void save_state(const std::string& folder) const;
  void load_state(const std::string& folder);
  static void write_file(const std::string& path, const std::string& data);
  static std::string read_file(const std::string& path);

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
  std::string new_upload(const node& file);
  answer h_create_file(call& c);
  answer h_open_upload(call& c);
  pending_upload& require_upload(const account& a, const call& c);
  answer h_upload_chunk(call& c);
  answer h_close_upload(call& c);
  answer h_download(call& c);
  answer h_thumbnail(call& c);

  // ---- faults (emulator_faults.cpp) -------------------------------------------------------------
  void pause(std::chrono::milliseconds span);
  std::optional<fault> take_fault(const call& c, int number);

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
  static void decode(const httplib::Request& req, const route& r, const std::string& rest, call& c);
  static answer failure_answer(int status, int code, const std::string& message);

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
  void serve(const httplib::Request& req, httplib::Response& res);
};

}  // namespace qm_testing
