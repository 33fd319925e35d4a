// The cloud emulator: an in-process stand-in for the storage service on a free 127.0.0.1 port.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm_testing {

// One account of the emulated service. Empty ids are assigned by the emulator.
struct account_settings {
  std::string user_name;
  std::string password;
  bool second_factor = false;       // sign-in answers "Active2FA" true and needs a token
  std::string token = "246810";      // the token "users/authylogin.json" accepts
  // A wrong token is answered {"result":false} with status 200 instead of the 403 refusal.
  bool refuse_token_with_false = false;
  bool is_account_user = false;
  bool admin_mode = false;           // answered by "accountusers/info.json" for account users
  int level = 1;
  std::string plan = "Personal";
  std::string lang = "en";
  std::string drive_name = "Quillmere Drive";
  bool versioning = true;
  int uploads_per_second = 0;
  int downloads_per_second = 0;
  std::int64_t max_storage_mb = 10240;
  std::string email;
  // Profile values of "users/info.json".
  std::string phone;
  std::string first_name;
  std::string last_name;
  std::string company_name;
  // Federated sign-in: the identity provider address ("adfs_uri") that signs this account in.
  std::string federation_uri;
};

// The options the service chooses when an upload is opened ("upload/open_file_upload.json" and
// "upload/create_file.json" answers).
struct upload_options {
  bool require_compression = false;
  bool require_hash = false;
  bool require_hash_only = false;
  // Answer "RequireHashOnly" true whenever the announced hash matches content the service already
  // holds (the client then sends no bytes).
  bool hash_only_when_known = false;
  std::int64_t speed_limit = 0;
  bool use_same_server = false;
  std::string preferred_server;  // answered as "PreferredServer" when not empty
};

enum class fault_kind {
  status,                // a bare HTTP status with an empty, non-JSON body
  service_error,         // the service's failure answer: status, error JSON, failure header
  folder_busy,           // service failure 423
  too_many_connections,  // service failure 429
  maintenance,           // service failure 503
  delay,                 // wait, then answer normally
  stall,                 // send part of the answer, pause, then send the rest
  drop,                  // send part of the answer, then close the connection
  expire_session,        // the request's session expires before the request is served
  cut_request,           // the connection closes once `after_bytes` of the request body arrived; never served
};

// A scripted fault. It hits the matching requests after `skip` of them went through, at most
// `times` times (capped at 1000); waits are capped at 60 seconds and end early when the emulator
// stops, so no scripted fault can hang a test.
struct fault {
  fault_kind kind = fault_kind::status;
  std::string method;  // "GET", "POST", "PUT", "DELETE"; empty matches any
  std::string path;    // endpoint path below /v1/, e.g. "folder/list.json"; empty matches any
  int request_number = 0;  // when > 0, only the request with this number (1-based, all requests)
  int skip = 0;
  int times = 1;
  int http_status = 500;
  int error_code = 0;  // service_error: the "code" of the error JSON (0 means the HTTP status)
  std::string message;
  std::chrono::milliseconds wait{0};
  std::size_t after_bytes = 0;  // stall and drop: answer bytes sent before the pause or the close
};

// What the emulator knows about one item, as tests see it.
struct item_info {
  std::string id;         // "0" for an account's root
  std::string parent_id;  // "0" for children of the root; empty for a root
  std::string name;
  bool is_folder = false;
  bool trashed = false;   // the item itself was moved to the trash
  std::int64_t size = 0;
  std::int64_t created = 0;
  std::int64_t modified = 0;
  std::int64_t trashed_at = 0;
  std::string hash;
  int version = 0;
  std::string description;
  int access = 0;  // 0 private, 1 public, 2 hidden
  // Folders: what visitors of a public folder may do.
  bool display_content = true;
  bool display_subfolders = true;
  bool enable_download = true;
  bool enable_upload = true;
};

// One request as the emulator received it.
struct logged_request {
  int number = 0;
  std::string method;
  std::string path;  // endpoint path below /v1/
  // Body, form, query and named path segments; the values of "passwd", "verify_passwd" and
  // "file_password" show as "******".
  std::map<std::string, std::string> args;
  // The names of args in the order they arrived: query, form fields, JSON body, path segments.
  std::vector<std::string> arg_names;
  std::size_t body_bytes = 0;               // bytes of a "file_data" part
  int status = 0;
};

// A support report as "users/SendSupportMessage.json" received it.
struct support_message {
  std::string user_name;   // the session's account
  std::string type;        // "1" crash, "0" the user's report
  std::string message;     // UTF-8
  std::string attachment;  // the bytes of the "attachment_data" part
};

// A notification of the service ("users/notifications.json").
struct notification {
  int type = 0;
  std::string title;
  std::string text;
  std::string url;
};

// A certificate and its private key, PEM files.
struct tls_files {
  std::string certificate;
  std::string private_key;
};

// Writes a self-signed certificate for 127.0.0.1 and localhost (usable as its own trust anchor)
// and its key into the folder, as "emulator-cert.pem" and "emulator-key.pem".
tls_files make_tls_files(const std::string& folder);

struct emulator_options {
  // The clock of the emulated service in seconds since 1970. Empty: a manual clock that starts at
  // `start_time` and moves only through set_time / advance_time.
  std::function<std::int64_t()> clock;
  std::int64_t start_time = 1700000000;
  std::string server_id = "emu-1";  // the "ServerID" answer header
  int trash_page_size = 100;
  std::int64_t session_lifetime = 0;  // seconds; 0 = sessions never expire on their own
  // Requests served at once (a scripted delay holds one); connections waiting for a request hold none.
  int threads = 128;
  // A connection must deliver a whole request head within this time of being accepted or of its
  // last answer (which bounds the idle time of kept-alive connections too), else it is closed.
  std::chrono::milliseconds head_timeout{5000};
  std::size_t max_header_bytes = 16384;  // a longer request head is refused with 431
  int max_header_count = 100;            // more header fields are refused with 431
  // The request log keeps the newest requests only, and values longer than the limit are cut.
  std::size_t request_log_size = 10000;
  std::size_t logged_value_limit = 1024;
  // An upload that has seen no chunk for this long (on the emulator's clock) is dropped.
  std::int64_t upload_lifetime = 86400;
  // The version the update check answers.
  std::string latest_version = "1.7.31.2";
  // When set, the whole body of the update check's answer instead of the two tags around
  // `latest_version` (answers a broken or differently shaped update server would give).
  std::optional<std::string> version_answer;
  // When set, "/pages/setup.exe" answers this host file's bytes: the update's setup download.
  std::string setup_program;
  // Accounts made through "users.json" need a second factor (their token is account_settings'
  // default one).
  bool new_accounts_second_factor = false;
  // See cloud_emulator::set_unnumbered_initial_version.
  bool unnumbered_initial_version = false;
  // With both files the emulator speaks HTTPS and its address starts with "https://".
  tls_files tls;
  // When set, the service's state lives in this folder: metadata in the SQLite database
  // "state.db", content in "content/". Every change is durable before it is answered, so a killed
  // emulator loses at most the requests in flight, and start() picks the state up again.
  std::string state_folder;
};

class cloud_emulator {
 public:
  explicit cloud_emulator(emulator_options options = {});
  ~cloud_emulator();
  cloud_emulator(const cloud_emulator&) = delete;
  cloud_emulator& operator=(const cloud_emulator&) = delete;

  // Starts serving on a free loopback port; returns once the port accepts connections.
  void start();
  void stop();
  bool running() const;
  int port() const;
  // "http://127.0.0.1:<port>" ("https://" with TLS): the API address; requests go to
  // <address>/v1/<endpoint path>.
  std::string base_address() const;

  // Accounts and sessions.
  std::string add_account(const account_settings& settings);  // returns the user id
  // Lets an account user reach a folder of another account (its company's) and everything in it:
  // the folder appears in the account user's root listing, and requests naming it as
  // "access_dir_id" reach the items inside.
  void grant_access(const std::string& account_user, const std::string& owner, const std::string& folder_id);
  bool has_account(const std::string& user_name) const;
  // Signs in directly (no second factor) and returns the new session id.
  std::string open_session(const std::string& user_name);
  bool session_valid(const std::string& session_id) const;
  void expire_session(const std::string& session_id);
  int sms_sent(const std::string& user_name) const;
  // The support reports received, oldest first.
  std::vector<support_message> support_messages() const;

  // Content of the tree. Parent "0" is the account's root.
  std::string add_folder(const std::string& user_name, const std::string& parent_id, const std::string& name);
  // Makes a folder secure, as a client's initialisation would, without its password: listings then
  // mark it encrypted (its unlocking is not served). Without `password_set` the account's secure
  // folders stay not set up, as before any client set a password.
  void make_secure(const std::string& user_name, const std::string& folder_id, bool password_set = true);
  // The "Encrypted" value a secure folder's record carries (1 unless set; the client reads 1 as
  // "no password yet" and any other value as "password required").
  void set_encrypted_value(const std::string& user_name, const std::string& folder_id, int value);
  // The secure block the account's challenge hands back, stored as given: empty (as if it were
  // lost: the challenge answers 404) or damaged. The stored digest stays.
  void set_secure_data(const std::string& user_name, const std::string& data);
  // The "UserAccessMode" the service answers for one folder (1 unless set).
  void set_user_access_mode(const std::string& user_name, const std::string& folder_id, int mode);
  std::string add_file(const std::string& user_name, const std::string& parent_id, const std::string& name,
                       const std::string& content);
  // Replaces a file's content as a finished upload does (with versioning the old content stays as
  // an earlier version).
  void replace_content(const std::string& user_name, const std::string& file_id, const std::string& content);
  // A file's edit link ("EditLink" of its record; none unless set).
  void set_edit_link(const std::string& user_name, const std::string& file_id, const std::string& link);
  // An item's access and a folder's public-visitor permissions, as the owner's requests set them.
  void set_access(const std::string& user_name, const std::string& id, int access);
  void set_folder_permissions(const std::string& user_name, const std::string& folder_id, bool display_content,
                              bool display_subfolders, bool enable_download, bool enable_upload);
  // Renames an item as another client of the account would (no name checks: tests make names the
  // service would refuse).
  void rename(const std::string& user_name, const std::string& id, const std::string& name);
  // Shares a folder of `owner` with `recipient`, as the owner's "share" request does; returns the
  // share's id.
  std::string share_folder(const std::string& owner, const std::string& folder_id, const std::string& recipient,
                           int mode = 0);
  std::optional<item_info> item(const std::string& user_name, const std::string& id) const;
  // Finds an item by a "/"-separated path below the root (not in the trash).
  std::optional<item_info> find(const std::string& user_name, const std::string& path) const;
  std::vector<item_info> children(const std::string& user_name, const std::string& folder_id) const;
  std::vector<item_info> trash(const std::string& user_name) const;
  std::optional<std::string> content(const std::string& user_name, const std::string& file_id) const;
  void set_thumbnail(const std::string& file_id, const std::string& bytes);
  void add_notification(const notification& n);
  void clear_notifications();
  // The text "users/link.json" answers for a link type from now on, instead of an address under the
  // emulator; tests give links that are no web address.
  void set_account_link(std::int64_t type, const std::string& link);

  // Behaviour.
  void set_upload_options(const upload_options& options);
  void set_trash_page_size(int size);
  // The version lists answer the first version of a file with an empty "Version", as the service
  // names the initial version (off: its number, 1).
  void set_unnumbered_initial_version(bool on);
  void set_new_accounts_second_factor(bool on);
  std::int64_t now() const;
  // Move the manual clock; an injected clock is not affected.
  void set_time(std::int64_t seconds);
  void advance_time(std::int64_t seconds);

  // Faults.
  void add_fault(const fault& f);
  void clear_faults();
  int pending_faults() const;  // faults with hits left
  // Ends the waits of delays and stalls now in progress.
  void release_waits();

  // Requests being served right now, and the most at any one time since the last reset.
  int in_flight() const;
  int peak_in_flight() const;
  void reset_peak_in_flight();

  // Connections open right now.
  int connections() const;
  // Uploads opened and neither committed nor expired.
  int pending_uploads() const;

  // What was asked.
  std::vector<logged_request> requests() const;
  int request_count(const std::string& path) const;
  void clear_requests();

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
};

}  // namespace qm_testing
