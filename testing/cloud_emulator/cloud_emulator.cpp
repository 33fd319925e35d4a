// The cloud emulator: HTTP front, request decoding, state model, endpoint handlers and faults.
#include "testing/cloud_emulator/cloud_emulator.h"

#include <httplib.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
// Keeps Boost.Bind from announcing its global placeholders through the JSON reader.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "client/transport/endpoints.h"
#include "testing/cloud_emulator/answer_json.h"

namespace qm_testing {

namespace {

constexpr int max_fault_times = 1000;
constexpr std::chrono::milliseconds max_fault_wait{60000};

// A refusal of the service: the HTTP status and the "error" JSON the client maps to exceptions.
struct service_failure {
  int status;
  int code;
  std::string message;
};

[[noreturn]] void fail(int status, const std::string& message) { throw service_failure{status, status, message}; }

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool same_name(const std::string& a, const std::string& b) { return lower_ascii(a) == lower_ascii(b); }

std::int64_t to_int64(const std::string& text, const char* what) {
  try {
    std::size_t used = 0;
    long long value = std::stoll(text, &used);
    if (used != text.size()) throw std::invalid_argument(what);
    return value;
  } catch (const std::exception&) {
    fail(400, std::string("Invalid parameter ") + what);
  }
}

std::string md5_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Passwords are kept as salted SHA-256 digests, never as given.
std::string password_digest(const std::string& salt, const std::string& password) {
  const std::string text = salt + ":" + password;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Inflates a zlib stream as the client's deflate filter writes it.
bool inflate_zlib(const std::string& in, std::string& out) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = static_cast<uInt>(in.size());
  char buffer[65536];
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) break;
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) break;  // truncated input
  }
  inflateEnd(&stream);
  return result == Z_STREAM_END;
}

// Shuts down the accepted connections of the server on `port`: their worker threads wait for the
// next request of a kept-alive connection up to the keep-alive time-out, and the server's stop
// joins them. Client sockets of the same process have another local port and are left alone.
void shutdown_connections(int port) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == dirfd(dir)) continue;
    sockaddr_in local{}, peer{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) continue;
    if (ntohs(local.sin_port) != port) continue;
    length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    ::shutdown(fd, SHUT_RDWR);
  }
  closedir(dir);
}

// A 1x1 PNG: the thumbnail of files without one of their own.
const unsigned char default_png[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
    0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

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

}  // namespace

struct cloud_emulator::impl {
  explicit impl(emulator_options o) : options(std::move(o)), manual_time(options.start_time) {}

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

  // ---- time and ids -------------------------------------------------------------------------

  std::int64_t now() const { return options.clock ? options.clock() : manual_time; }

  // Change stamps only grow, also when the clock stands still, so that every change gets a
  // "DirUpdateTime" of its own.
  std::int64_t tick() {
    last_tick = std::max(now(), last_tick + 1);
    return last_tick;
  }

  std::string new_id() { return std::to_string(next_id++); }

  // Waits up to `span` (capped); ends early when the emulator stops.
  void pause(std::chrono::milliseconds span) {
    span = std::min(span, max_fault_wait);
    std::unique_lock<std::mutex> lock(wait_mutex);
    const std::uint64_t generation = wait_generation;
    wait_cv.wait_for(lock, span, [this, generation] { return stopping.load() || wait_generation != generation; });
  }

  // ---- accounts, sessions and items ---------------------------------------------------------

  account& account_of(const std::string& user_name) {
    auto it = accounts.find(lower_ascii(user_name));
    if (it == accounts.end()) throw std::invalid_argument("unknown account " + user_name);
    return it->second;
  }
  const account& account_of(const std::string& user_name) const {
    return const_cast<impl*>(this)->account_of(user_name);
  }

  std::string create_account(const account_settings& settings) {
    std::string key = lower_ascii(settings.user_name);
    if (key.empty() || accounts.count(key)) throw std::invalid_argument("account exists or has no name");
    account a;
    a.settings = settings;
    a.user_id = std::to_string(next_user_id++);
    a.settings.password = password_digest(a.user_id, settings.password);
    a.since = now();
    node root;
    root.id = "root-" + a.user_id;
    root.owner = key;
    root.name = "root";
    root.folder = true;
    root.created = root.modified = now();
    root.dir_time = tick();
    a.trash_time = root.dir_time;
    a.shares_time = root.dir_time;
    a.root = root.id;
    nodes[root.id] = root;
    accounts[key] = a;
    return a.user_id;
  }

  std::string create_session(const std::string& key, bool half_open) {
    session s;
    s.id = "S" + std::to_string(1000000 + next_session++) + "-" + accounts[key].user_id;
    s.user = key;
    s.half_open = half_open;
    s.created = now();
    sessions[s.id] = s;
    return s.id;
  }

  session& find_session(const std::string& id) {
    auto it = sessions.find(id);
    if (it == sessions.end()) fail(401, "Session not found");
    session& s = it->second;
    if (!s.expired && options.session_lifetime > 0 && now() - s.created >= options.session_lifetime) s.expired = true;
    if (s.expired) fail(401, "Session expired");
    return s;
  }

  account& require_session(const call& c) {
    session& s = find_session(c.require("session_id"));
    if (s.half_open) fail(401, "Second factor required");
    return accounts.at(s.user);
  }

  // The id the service shows: "0" for a root.
  std::string public_id(const std::string& internal) const {
    auto it = nodes.find(internal);
    return it != nodes.end() && it->second.parent.empty() ? "0" : internal;
  }

  // The account's own item, or an item inside a folder shared with the account through the
  // request's "sharing_id".
  node* lookup(const std::string& key, const std::string& id) {
    const account& a = accounts.at(key);
    auto it = nodes.find(id == "0" ? a.root : id);
    if (it == nodes.end()) return nullptr;
    if (it->second.owner == key) return &it->second;
    for (const std::string& sharing_id : request_sharing_ids) {
      auto sh = shares.find(sharing_id);
      if (sh != shares.end() && sh->second.recipient == key && inside(it->second, sh->second.folder_id))
        return &it->second;
    }
    for (const std::string& access_id : request_access_ids)
      if (a.granted.count(access_id) && inside(it->second, access_id)) return &it->second;
    return nullptr;
  }

  node& require_folder(const account& a, const std::string& id) {
    node* n = lookup(lower_ascii(a.settings.user_name), id);
    if (!n || !n->folder) fail(404, "Folder not found");
    return *n;
  }

  node& require_file(const account& a, const std::string& id, bool versions_too = false) {
    node* n = lookup(lower_ascii(a.settings.user_name), id);
    if (!n || n->folder || (!versions_too && !n->version_of.empty())) fail(404, "File not found");
    return *n;
  }

  // In the trash itself or below a trashed folder.
  bool in_trash(const node& n) const {
    const node* current = &n;
    while (current) {
      if (current->trashed) return true;
      if (current->parent.empty()) return false;
      auto it = nodes.find(current->parent);
      current = it == nodes.end() ? nullptr : &it->second;
    }
    return false;
  }

  std::vector<node*> children_of(const std::string& folder_id, bool include_trashed = false) {
    std::vector<node*> out;
    for (auto& [id, n] : nodes)
      if (n.parent == folder_id && n.version_of.empty() && (include_trashed || !n.trashed)) out.push_back(&n);
    std::sort(out.begin(), out.end(), [](node* a, node* b) { return std::stoll(a->id) < std::stoll(b->id); });
    return out;
  }

  node* sibling_named(const std::string& folder_id, const std::string& name, const node* except = nullptr) {
    for (node* n : children_of(folder_id))
      if (n != except && same_name(n->name, name)) return n;
    return nullptr;
  }

  static void check_name(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
      fail(400, "Invalid name");
  }

  std::string path_of(const node& n) const {
    std::string path;
    const node* current = &n;
    while (current && !current->parent.empty()) {
      path = path.empty() ? current->name : current->name + "/" + path;
      auto it = nodes.find(current->parent);
      current = it == nodes.end() ? nullptr : &it->second;
    }
    return path;
  }

  void touch_folder(const std::string& folder_id, std::int64_t stamp) {
    auto it = nodes.find(folder_id);
    if (it != nodes.end()) {
      it->second.dir_time = stamp;
      it->second.modified = std::max(it->second.modified, now());
    }
  }

  // Children that were trashed on their own stay in the trash; restoring them later puts them into
  // the root.
  void remove_tree(const std::string& id) {
    for (node* child : children_of(id)) remove_tree(child->id);
    for (node* old : versions_of(id)) nodes.erase(old->id);
    std::erase_if(shares, [&](const auto& entry) { return entry.second.folder_id == id; });
    nodes.erase(id);
  }

  // The earlier versions of a file, newest first.
  std::vector<node*> versions_of(const std::string& file_id) {
    std::vector<node*> out;
    for (auto& [id, n] : nodes)
      if (n.version_of == file_id) out.push_back(&n);
    std::sort(out.begin(), out.end(), [](node* a, node* b) { return a->version > b->version; });
    return out;
  }

  node& make_node(const std::string& key, const std::string& parent, const std::string& name, bool folder) {
    node n;
    n.id = new_id();
    n.owner = key;
    n.parent = parent;
    n.name = name;
    n.folder = folder;
    n.encrypted = nodes.count(parent) != 0 && nodes.at(parent).encrypted;  // secure folders stay secure
    n.created = n.modified = now();
    if (folder) n.dir_time = tick();
    return nodes[n.id] = n;
  }

  void commit_content(node& file, std::string data, std::int64_t file_time) {
    // With versioning the content that is replaced stays as an earlier version.
    if (file.committed && accounts.at(file.owner).settings.versioning) {
      node old = file;
      old.id = new_id();
      old.version_of = file.id;
      nodes[old.id] = std::move(old);
    }
    file.uploaded = now();
    file.hash = md5_hex(data);
    known_content[file.hash] = data;
    file.content = std::move(data);
    file.committed = true;
    file.modified = file_time > 0 ? file_time : now();
    ++file.version;
  }

  // ---- state kept in a folder ------------------------------------------------------------------

  // "state.json" holds everything but file content, which lies in "content/<item id>". Thumbnails
  // set by tests and uploads not yet committed are not kept.
  void save_state(const std::string& folder) const {
    namespace pt = boost::property_tree;
    std::filesystem::create_directories(folder + "/content");
    pt::ptree root;
    root.put("manual_time", manual_time);
    root.put("last_tick", last_tick);
    root.put("next_id", next_id);
    root.put("next_user_id", next_user_id);
    root.put("next_session", next_session);
    root.put("next_upload", next_upload);
    root.put("next_trash_order", next_trash_order);
    pt::ptree list;
    for (const auto& [key, a] : accounts) {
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
      for (const std::string& id : a.granted) grants.push_back({"", pt::ptree(id)});
      e.add_child("granted", grants);
      list.push_back({"", e});
    }
    root.add_child("accounts", list);
    list.clear();
    for (const auto& [id, ss] : sessions) {
      pt::ptree e;
      e.put("id", ss.id);
      e.put("user", ss.user);
      e.put("half_open", ss.half_open);
      e.put("expired", ss.expired);
      e.put("created", ss.created);
      list.push_back({"", e});
    }
    root.add_child("sessions", list);
    list.clear();
    for (const auto& [id, n] : nodes) {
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
      e.put("hash", n.hash);
      e.put("version", n.version);
      list.push_back({"", e});
      if (!n.folder) write_file(folder + "/content/" + n.id, n.content);
    }
    root.add_child("items", list);
    list.clear();
    for (const auto& [id, sh] : shares) {
      pt::ptree e;
      e.put("id", sh.id);
      e.put("folder_id", sh.folder_id);
      e.put("owner", sh.owner);
      e.put("recipient", sh.recipient);
      e.put("mode", sh.mode);
      list.push_back({"", e});
    }
    root.add_child("shares", list);
    root.put("next_share", next_share);
    pt::write_json(folder + "/state.json", root);
  }

  void load_state(const std::string& folder) {
    namespace pt = boost::property_tree;
    if (!std::filesystem::exists(folder + "/state.json")) return;
    pt::ptree root;
    pt::read_json(folder + "/state.json", root);
    manual_time = root.get<std::int64_t>("manual_time");
    last_tick = root.get<std::int64_t>("last_tick");
    next_id = root.get<std::int64_t>("next_id");
    next_user_id = root.get<std::int64_t>("next_user_id");
    next_session = root.get<std::int64_t>("next_session");
    next_upload = root.get<std::int64_t>("next_upload");
    next_trash_order = root.get<std::int64_t>("next_trash_order");
    next_share = root.get<std::int64_t>("next_share", 1);
    accounts.clear();
    sessions.clear();
    nodes.clear();
    shares.clear();
    for (const auto& [unused, e] : root.get_child("shares", pt::ptree())) {
      share sh;
      sh.id = e.get<std::string>("id");
      sh.folder_id = e.get<std::string>("folder_id");
      sh.owner = e.get<std::string>("owner");
      sh.recipient = e.get<std::string>("recipient");
      sh.mode = e.get<int>("mode");
      shares[sh.id] = sh;
    }
    known_content.clear();
    for (const auto& [unused, e] : root.get_child("accounts")) {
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
      st.federation_uri = e.get<std::string>("federation_uri", "");
      a.user_id = e.get<std::string>("user_id");
      a.root = e.get<std::string>("root");
      a.sms = e.get<int>("sms");
      a.since = e.get<std::int64_t>("since");
      a.trash_time = e.get<std::int64_t>("trash_time");
      a.shares_time = e.get<std::int64_t>("shares_time", a.since);
      a.secure_data = e.get<std::string>("secure_data", "");
      a.secure_hash = e.get<std::string>("secure_hash", "");
      a.grants_time = e.get<std::int64_t>("grants_time", 0);
      for (const auto& [unused_key, id] : e.get_child("granted", pt::ptree())) a.granted.insert(id.data());
      accounts[lower_ascii(st.user_name)] = a;
    }
    for (const auto& [unused, e] : root.get_child("sessions")) {
      session ss;
      ss.id = e.get<std::string>("id");
      ss.user = e.get<std::string>("user");
      ss.half_open = e.get<bool>("half_open");
      ss.expired = e.get<bool>("expired");
      ss.created = e.get<std::int64_t>("created");
      sessions[ss.id] = ss;
    }
    for (const auto& [unused, e] : root.get_child("items")) {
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
      n.display_content = e.get<bool>("display_content", true);
      n.display_subfolders = e.get<bool>("display_subfolders", true);
      n.enable_download = e.get<bool>("enable_download", true);
      n.enable_upload = e.get<bool>("enable_upload", true);
      n.password = e.get<std::string>("password_digest", "");
      n.committed = e.get<bool>("committed");
      n.encrypted = e.get<bool>("encrypted", false);
      n.uploaded = e.get<std::int64_t>("uploaded", 0);
      n.version_of = e.get<std::string>("version_of", "");
      n.hash = e.get<std::string>("hash");
      n.version = e.get<int>("version");
      if (!n.folder) {
        n.content = read_file(folder + "/content/" + n.id);
        if (n.committed) known_content[n.hash] = n.content;
      }
      nodes[n.id] = n;
    }
  }

  static void write_file(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
  }

  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // ---- answer records -----------------------------------------------------------------------

  std::string address() const {
    const bool secure = !options.tls.certificate.empty() && !options.tls.private_key.empty();
    return std::string(secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(bound_port);
  }

  std::string link_of(const node& n) const { return address() + "/link/" + public_id(n.id); }

  json_value folder_record(const node& n) const {
    json_value r = json_value::object();
    r.set("FolderID", public_id(n.id))
        .set("Name", n.name)
        .set("DateCreated", n.created)
        .set("DateModified", n.modified)
        .set("DateTrashed", n.trashed ? n.trashed_at : std::int64_t{0})
        .set("Shared", shared(n.id))
        .set("Access", n.access)
        .set("Encrypted", n.encrypted ? 1 : 0)
        .set("Link", link_of(n))
        .set("Description", n.description)
        .set("DisplaySubfolders", n.display_subfolders)
        .set("PublicContent", n.display_content)
        .set("PublicDownload", n.enable_download)
        .set("PublicUpload", n.enable_upload);
    return r;
  }

  json_value file_record(const node& n) const {
    // A file whose content was never uploaded has no size, time or link yet.
    const bool ready = n.committed;
    const std::string link = ready ? link_of(n) : std::string();
    json_value r = json_value::object();
    r.set("FileId", n.id)
        .set("Name", n.name)
        .set("Size", ready ? static_cast<std::int64_t>(n.content.size()) : std::int64_t{0})
        .set("DateModified", ready ? n.modified : std::int64_t{0})
        .set("Access", n.access)
        .set("Link", link)
        .set("TempStreamingLink", ready ? link + "/stream" : std::string())
        .set("StreamingLink", ready ? link + "/stream" : std::string())
        .set("DownloadLink", ready ? link + "/download" : std::string())
        .set("EditLink", std::string())
        .set("GroupID", n.id)
        .set("Version", n.version)
        .set("Encrypted", n.encrypted ? 1 : 0)
        .set("DateTrashed", n.trashed ? n.trashed_at : std::int64_t{0})
        .set("FileHash", n.hash)
        .set("Description", n.description)
        .set("Password", n.password.empty() ? std::string() : std::string("1"));
    return r;
  }

  json_value record(const node& n) const { return n.folder ? folder_record(n) : file_record(n); }

  bool shared(const std::string& folder_id) const {
    for (const auto& [id, sh] : shares)
      if (sh.folder_id == folder_id) return true;
    return false;
  }

  json_value user_record(const account& a) const {
    json_value r = json_value::object();
    r.set("UserID", a.user_id)
        .set("IsAccountUser", a.settings.is_account_user ? 1 : 0)
        .set("UserName", a.settings.user_name)
        .set("UserLang", a.settings.lang)
        .set("UserLevel", a.settings.level)
        .set("UserPlan", a.settings.plan)
        .set("DriveName", a.settings.drive_name)
        .set("FVersioning", a.settings.versioning)
        .set("UploadsPerSecond", a.settings.uploads_per_second)
        .set("DownloadsPerSecond", a.settings.downloads_per_second);
    // An account user's admin mode is asked for with "accountusers/info.json".
    if (!a.settings.is_account_user) r.set("AdminMode", 0);
    return r;
  }

  json_value options_record(const std::string& temp, const std::string& announced_hash) const {
    const bool known = upload.hash_only_when_known && !announced_hash.empty() &&
                       known_content.count(lower_ascii(announced_hash)) != 0;
    json_value r = json_value::object();
    r.set("TempLocation", temp)
        .set("RequireCompression", upload.require_compression)
        .set("RequireHash", upload.require_hash)
        .set("RequireHashOnly", upload.require_hash_only || known)
        .set("SpeedLimit", upload.speed_limit)
        .set("UseSameServer", upload.use_same_server);
    if (!upload.preferred_server.empty()) r.set("PreferredServer", upload.preferred_server);
    return r;
  }

  static answer json_answer(const json_value& v) {
    answer a;
    a.body = v.dump();
    return a;
  }

  static answer ok() {
    json_value v = json_value::object();
    v.set("result", true);
    return json_answer(v);
  }

  answer with_time(json_value v, std::int64_t stamp) {
    v.set("DirUpdateTime", stamp);
    return json_answer(v);
  }

  // ---- sign-in and account --------------------------------------------------------------------

  answer session_answer(const account& a, const std::string& session_id) {
    json_value v = user_record(a);
    v.set("SessionID", session_id);
    return json_answer(v);
  }

  // Federated sign-in, first step: instead of the identity provider's pages the service answers
  // at once with the page of one form whose fields carry a one-time token; the client sends the
  // fields back as a sign-in.
  answer federation_page(const std::string& uri) {
    std::string key;
    for (const auto& [k, a] : accounts)
      if (!a.settings.federation_uri.empty() && a.settings.federation_uri == uri) key = k;
    if (key.empty()) fail(401, "Unknown identity provider");
    const std::string token = "F" + std::to_string(1000000 + next_federation_token++);
    federation_tokens[token] = key;
    answer out;
    out.content_type = "text/html";
    out.body = "<html><head><title>Signing in</title></head><body>\n"
               "<form method=\"POST\" name=\"hiddenform\" action=\"" + address() + "/v1/session/login.json\">\n"
               "<input type=\"hidden\" name=\"wresult\" value=\"" + token + "\" />\n"
               "<input type=\"hidden\" name=\"app_name\" value=\"Quillmere\" />\n"
               "<noscript><p>Script is disabled. Click Submit to continue.</p>"
               "<input type=\"submit\" value=\"Submit\" /></noscript>\n"
               "</form></body></html>\n";
    return out;
  }

  answer h_login(call& c) {
    if (c.has("adfs_uri")) return federation_page(c.get("adfs_uri"));
    if (c.has("wresult")) {
      auto token = federation_tokens.find(c.get("wresult"));
      if (token == federation_tokens.end()) fail(401, "Federated sign-in refused");
      const std::string key = token->second;
      federation_tokens.erase(token);
      account& a = accounts.at(key);
      json_value v = user_record(a);
      v.set("SessionID", create_session(key, false)).set("Active2FA", false);
      return json_answer(v);
    }
    auto it = accounts.find(lower_ascii(c.require("username")));
    if (it == accounts.end() ||
        it->second.settings.password != password_digest(it->second.user_id, c.get("passwd")))
      fail(401, "Wrong user name or password");
    account& a = it->second;
    std::string id = create_session(it->first, a.settings.second_factor);
    json_value v = user_record(a);
    v.set("SessionID", id).set("Active2FA", a.settings.second_factor);
    return json_answer(v);
  }

  answer h_logout(call& c) {
    session& s = find_session(c.require("session_id"));
    sessions.erase(s.id);
    return ok();
  }

  answer h_session_info(call& c) {
    account& a = require_session(c);
    return session_answer(a, c.get("session_id"));
  }

  answer h_authy_sms(call& c) {
    session& s = find_session(c.require("session_id"));
    if (!s.half_open) fail(400, "No second factor pending");
    ++accounts.at(s.user).sms;
    return ok();
  }

  answer h_authy_login(call& c) {
    session& s = find_session(c.require("session_id"));
    if (!s.half_open) fail(400, "No second factor pending");
    if (c.get("user_token") != accounts.at(s.user).settings.token) fail(403, "Invalid token");
    s.half_open = false;
    return ok();
  }

  answer h_create_user(call& c) {
    account_settings settings;
    settings.user_name = c.require("username");
    settings.password = c.require("passwd");
    if (c.has("verify_passwd") && c.get("verify_passwd") != settings.password) fail(400, "Passwords do not match");
    settings.email = c.get("email");
    if (settings.user_name.empty()) fail(400, "Invalid user name");
    if (accounts.count(lower_ascii(settings.user_name))) fail(409, "User already exists");
    create_account(settings);
    return ok();
  }

  answer h_forgot_password(call& c) {
    if (!accounts.count(lower_ascii(c.require("username")))) fail(404, "User not found");
    return ok();
  }

  answer h_user_info(call& c) {
    account& a = require_session(c);
    std::int64_t used = 0;
    for (const auto& [id, n] : nodes)
      if (n.owner == lower_ascii(a.settings.user_name) && !n.folder) used += static_cast<std::int64_t>(n.content.size());
    json_value v = user_record(a);
    v.set("Email", a.settings.email)
        .set("Phone", std::string())
        .set("UserFirstName", std::string())
        .set("UserLastName", std::string())
        .set("CompanyName", std::string())
        .set("UserSince", a.since)
        .set("MaxStorage", a.settings.max_storage_mb)
        .set("StorageUsed", used);
    return json_answer(v);
  }

  answer h_account_user_info(call& c) {
    account& a = require_session(c);
    json_value v = json_value::object();
    v.set("AdminMode", a.settings.admin_mode ? 1 : 0);
    return json_answer(v);
  }

  answer h_notifications(call& c) {
    require_session(c);
    return json_answer(json_value::object());
  }

  answer h_link(call& c) {
    require_session(c);
    json_value v = json_value::object();
    v.set("Link", address() + "/account/" + c.get("type"));
    return json_answer(v);
  }

  answer h_accepted(call& c) {
    require_session(c);
    return ok();
  }

  // ---- folders --------------------------------------------------------------------------------

  // The folders granted to an account user that still exist outside the trash.
  std::vector<node*> granted_folders(const account& a) {
    std::vector<node*> out;
    for (const std::string& id : a.granted) {
      auto it = nodes.find(id);
      if (it != nodes.end() && it->second.folder && !in_trash(it->second)) out.push_back(&it->second);
    }
    return out;
  }

  // An account user's root also lists the folders granted to it, so its stamp follows them too.
  std::int64_t listing_time(const account& a, const node& folder) {
    std::int64_t stamp = folder.dir_time;
    if (folder.id == a.root) {
      stamp = std::max(stamp, a.grants_time);
      for (const std::string& id : a.granted) {
        auto it = nodes.find(id);
        if (it == nodes.end()) continue;
        auto parent = nodes.find(it->second.parent);
        if (parent != nodes.end()) stamp = std::max(stamp, parent->second.dir_time);
      }
    }
    return stamp;
  }

  answer h_list(call& c) {
    account& a = require_session(c);
    node& folder = require_folder(a, c.require("folder_id"));
    const std::int64_t stamp = listing_time(a, folder);
    const bool unchanged = c.has("last_request_time") &&
                           to_int64(c.get("last_request_time"), "last_request_time") == stamp;
    json_value v = json_value::object();
    v.set("DirUpdateTime", stamp).set("ResponseType", unchanged ? 0 : 1);
    json_value folders = json_value::array(), files = json_value::array();
    if (!unchanged) {
      if (folder.id == a.root)
        for (node* granted : granted_folders(a)) folders.push(folder_record(*granted));
      for (node* child : children_of(folder.id)) {
        if (child->folder)
          folders.push(folder_record(*child));
        else
          files.push(file_record(*child));
      }
    }
    v.set("Folders", folders).set("Files", files);
    return json_answer(v);
  }

  answer h_item_by_name(call& c) {
    account& a = require_session(c);
    node& folder = require_folder(a, c.require("folder_id"));
    json_value folders = json_value::array(), files = json_value::array();
    if (node* child = sibling_named(folder.id, c.require("name"))) {
      if (child->folder)
        folders.push(folder_record(*child));
      else
        files.push(file_record(*child));
    }
    json_value v = json_value::object();
    v.set("Folders", folders).set("Files", files);
    return with_time(v, folder.dir_time);
  }

  answer h_folder_info(call& c) {
    account& a = require_session(c);
    node& folder = require_folder(a, c.require("folder_id"));
    return with_time(folder_record(folder), folder.dir_time);
  }

  answer h_file_info(call& c) {
    account& a = require_session(c);
    node& file = require_file(a, c.require("file_id"), true);
    // A trashed file whose folder was removed meanwhile answers with the trash's stamp.
    auto parent = nodes.find(file.parent);
    return with_time(file_record(file), parent != nodes.end() ? parent->second.dir_time : a.trash_time);
  }

  answer h_create_folder(call& c) {
    account& a = require_session(c);
    std::string parent_id = c.has("folder_sub_parent") ? c.get("folder_sub_parent") : c.require("folder_id");
    node& parent = require_folder(a, parent_id);
    if (in_trash(parent)) fail(403, "Folder is in the trash");
    std::string name = c.require("folder_name");
    check_name(name);
    if (sibling_named(parent.id, name)) fail(409, "An item with this name already exists");
    node& created = make_node(parent.owner, parent.id, name, true);
    created.description = c.get("folder_description");
    std::int64_t stamp = tick();
    touch_folder(parent.id, stamp);
    return with_time(folder_record(created), stamp);
  }

  answer rename(node& n, const std::string& name) {
    check_name(name);
    if (n.parent.empty()) fail(403, "The root cannot be renamed");
    if (sibling_named(n.parent, name, &n)) fail(409, "An item with this name already exists");
    n.name = name;
    std::int64_t stamp = tick();
    touch_folder(n.parent, stamp);
    return with_time(record(n), stamp);
  }

  answer h_rename_folder(call& c) {
    account& a = require_session(c);
    return rename(require_folder(a, c.require("folder_id")), c.require("folder_name"));
  }

  answer h_rename_file(call& c) {
    account& a = require_session(c);
    return rename(require_file(a, c.require("file_id")), c.require("new_file_name"));
  }

  answer move_to_trash(node& n) {
    if (n.parent.empty()) fail(403, "The root cannot be deleted");
    if (n.trashed) fail(404, n.folder ? "Folder not found" : "File not found");
    n.trashed = true;
    n.trashed_at = now();
    n.trash_order = next_trash_order++;
    std::int64_t stamp = tick();
    touch_folder(n.parent, stamp);
    accounts.at(n.owner).trash_time = stamp;
    return with_time(record(n), stamp);
  }

  answer h_trash_folder(call& c) {
    account& a = require_session(c);
    return move_to_trash(require_folder(a, c.require("folder_id")));
  }

  answer h_trash_file(call& c) {
    account& a = require_session(c);
    return move_to_trash(require_file(a, c.require("file_id")));
  }

  answer remove_for_good(node& n) {
    if (n.parent.empty()) fail(403, "The root cannot be deleted");
    std::string parent = n.parent, owner = n.owner;
    const bool was_in_trash = n.trashed;
    remove_tree(n.id);
    std::int64_t stamp = tick();
    touch_folder(parent, stamp);
    if (was_in_trash) accounts.at(owner).trash_time = stamp;
    json_value v = json_value::object();
    v.set("result", true);
    return with_time(v, stamp);
  }

  answer h_remove_folder(call& c) {
    account& a = require_session(c);
    return remove_for_good(require_folder(a, c.require("folder_id")));
  }

  answer h_remove_file(call& c) {
    account& a = require_session(c);
    return remove_for_good(require_file(a, c.require("file_id")));
  }

  answer restore(node& n) {
    if (!n.trashed) fail(400, "The item is not in the trash");
    // Back to where it was; to the root when that folder is gone or itself in the trash.
    auto parent = nodes.find(n.parent);
    const std::string target =
        parent == nodes.end() || in_trash(parent->second) ? accounts.at(n.owner).root : n.parent;
    if (sibling_named(target, n.name)) fail(409, "An item with this name already exists");
    n.parent = target;
    n.trashed = false;
    n.trashed_at = 0;
    std::int64_t stamp = tick();
    touch_folder(n.parent, stamp);
    accounts.at(n.owner).trash_time = stamp;
    json_value v = record(n);
    v.set("ParentID", public_id(n.parent));
    return with_time(v, stamp);
  }

  answer h_restore_folder(call& c) {
    account& a = require_session(c);
    return restore(require_folder(a, c.require("folder_id")));
  }

  answer h_restore_file(call& c) {
    account& a = require_session(c);
    return restore(require_file(a, c.require("file_id")));
  }

  std::vector<node*> trash_of(const std::string& key) {
    std::vector<node*> out;
    for (auto& [id, n] : nodes)
      if (n.owner == key && n.trashed) out.push_back(&n);
    std::sort(out.begin(), out.end(), [](node* a, node* b) { return a->trash_order < b->trash_order; });
    return out;
  }

  answer h_trash_list(call& c) {
    account& a = require_session(c);
    std::vector<node*> items = trash_of(lower_ascii(a.settings.user_name));
    json_value v = json_value::object();
    if (c.get("count_only") == "1") {
      int files = 0, folders = 0;
      for (node* n : items) (n->folder ? folders : files)++;
      v.set("FilesCount", files).set("FoldersCount", folders);
      return with_time(v, a.trash_time);
    }
    std::int64_t offset = c.has("offset") ? to_int64(c.get("offset"), "offset") : 0;
    if (offset < 0) fail(400, "Invalid parameter offset");
    json_value folders = json_value::array(), files = json_value::array();
    const std::size_t first = static_cast<std::size_t>(offset);
    const std::size_t page = static_cast<std::size_t>(std::max(1, options.trash_page_size));
    for (std::size_t i = first; i < items.size() && i < first + page; ++i) {
      if (items[i]->folder)
        folders.push(folder_record(*items[i]));
      else
        files.push(file_record(*items[i]));
    }
    v.set("Folders", folders).set("Files", files);
    return with_time(v, a.trash_time);
  }

  answer h_empty_trash(call& c) {
    account& a = require_session(c);
    for (node* n : trash_of(lower_ascii(a.settings.user_name))) remove_tree(n->id);
    std::int64_t stamp = tick();
    a.trash_time = stamp;
    json_value v = json_value::object();
    v.set("result", true);
    return with_time(v, stamp);
  }

  answer h_folder_path(call& c) {
    account& a = require_session(c);
    json_value v = json_value::object();
    v.set("Path", path_of(require_folder(a, c.require("folder_id"))));
    return json_answer(v);
  }

  answer h_file_path(call& c) {
    account& a = require_session(c);
    json_value v = json_value::object();
    v.set("Path", path_of(require_file(a, c.require("file_id"))));
    return json_answer(v);
  }

  // ---- secure folders -----------------------------------------------------------------------------

  // One password per account protects all its secure folders. Initialising stores the client's
  // encrypted block and the digest of its plain content and makes the folder secure; the challenge
  // hands the block back, and the proof must be that digest.
  answer h_secure_init(call& c) {
    account& a = require_session(c);
    node& folder = require_folder(a, c.require("folder_id"));
    if (folder.parent.empty()) fail(403, "The root cannot be a secure folder");
    const std::string data = c.require("data"), hash = c.require("hash");
    if (data.empty() || hash.size() != 64) fail(400, "Invalid secure folder data");
    accounts.at(folder.owner).secure_data = data;
    accounts.at(folder.owner).secure_hash = lower_ascii(hash);
    folder.encrypted = true;
    return changed(folder);
  }

  answer h_secure_auth(call& c) {
    account& a = require_session(c);
    node& folder = require_folder(a, c.require("folder_id"));
    const account& owner = accounts.at(folder.owner);
    if (owner.secure_data.empty()) fail(404, "Secure folders are not set up");
    json_value v = json_value::object();
    if (c.get("step") == "1") {
      if (lower_ascii(c.get("hash")) != owner.secure_hash) fail(403, "Wrong password");
      v.set("result", true);
    } else {
      v.set("Data", owner.secure_data);
    }
    return json_answer(v);
  }

  // ---- versions and new documents -----------------------------------------------------------------

  json_value version_entry(const node& current, const node& n) const {
    json_value v = json_value::object();
    v.set("ID", n.id)
        .set("Name", current.name)
        .set("Version", std::to_string(n.version))
        .set("Size", static_cast<std::int64_t>(n.content.size()))
        .set("DateUploaded", n.uploaded)
        .set("DateModified", n.modified)
        .set("DirectLink", link_of(n) + "/download")
        .set("Owner", accounts.at(n.owner).settings.user_name);
    return v;
  }

  // The versions of a file as the entries of a bare array: the current one first, then the earlier
  // ones, newest first. A file that was never uploaded has none.
  answer h_versions(call& c) {
    account& a = require_session(c);
    node& file = require_file(a, c.require("file_group_id"));
    json_value list = json_value::array();
    if (file.committed) list.push(version_entry(file, file));
    for (node* old : versions_of(file.id)) list.push(version_entry(file, *old));
    return json_answer(list);
  }

  // Removing the current version makes the newest earlier one current.
  answer h_remove_version(call& c) {
    account& a = require_session(c);
    node& version = require_file(a, c.require("file_id"), true);
    std::string parent = version.parent;
    if (!version.version_of.empty()) {
      nodes.erase(version.id);
    } else {
      std::vector<node*> older = versions_of(version.id);
      if (older.empty()) fail(400, "The only version of a file cannot be removed");
      node* previous = older.front();
      version.content = previous->content;
      version.hash = previous->hash;
      version.modified = previous->modified;
      version.uploaded = previous->uploaded;
      version.version = previous->version;
      nodes.erase(previous->id);
    }
    std::int64_t stamp = tick();
    touch_folder(parent, stamp);
    json_value v = json_value::object();
    v.set("result", true);
    return with_time(v, stamp);
  }

  answer h_new_document(call& c) {
    account& a = require_session(c);
    node& parent = require_folder(a, c.require("folder_id"));
    if (in_trash(parent)) fail(403, "Folder is in the trash");
    const std::string type = c.require("file_type");
    if (type != "txt" && type != "doc" && type != "ppt" && type != "xls") fail(400, "Unknown document type");
    std::string name = "New Document." + type;
    for (int n = 2; sibling_named(parent.id, name); ++n) name = "New Document (" + std::to_string(n) + ")." + type;
    node& file = make_node(parent.owner, parent.id, name, false);
    commit_content(file, std::string(), 0);
    std::int64_t stamp = tick();
    touch_folder(parent.id, stamp);
    return with_time(file_record(file), stamp);
  }

  // ---- moves and copies ---------------------------------------------------------------------------

  static bool word_true(const std::string& text) { return text == "true" || text == "1"; }

  node& destination_of(const account& a, const call& c) {
    node& destination = require_folder(a, c.require("dst_folder_id"));
    if (in_trash(destination)) fail(403, "Folder is in the trash");
    return destination;
  }

  bool inside(const node& n, const std::string& ancestor) const {
    const node* current = &n;
    while (current) {
      if (current->id == ancestor) return true;
      auto it = nodes.find(current->parent);
      current = it == nodes.end() ? nullptr : &it->second;
    }
    return false;
  }

  // A copy of the item and, for folders when asked, of everything in it that is not in the trash.
  node& copy_tree(const node& source, const std::string& parent, const std::string& name, bool recursive) {
    node copy = source;
    copy.id = new_id();
    copy.owner = nodes.at(parent).owner;  // a copy out of a share belongs to whoever holds the folder
    copy.parent = parent;
    copy.name = name;
    copy.trashed = false;
    copy.trashed_at = 0;
    copy.version_of.clear();
    copy.created = now();
    if (!copy.folder && copy.committed) copy.version = 1;
    if (copy.folder) copy.dir_time = tick();
    node& stored = nodes[copy.id] = copy;
    const std::string id = stored.id;
    if (source.folder && recursive) {
      for (node* child : children_of(source.id)) {
        const node child_copy = *child;  // the map may grow below
        copy_tree(child_copy, id, child_copy.name, true);
      }
    }
    return nodes.at(id);
  }

  // Items moved into or out of a share change hands with everything in them.
  void hand_over(node& n, const std::string& owner) {
    n.owner = owner;
    for (node* child : children_of(n.id, true)) hand_over(*child, owner);
    for (node* old : versions_of(n.id)) old->owner = owner;
  }

  answer moved_or_copied(node& n, const std::string& old_parent, bool move) {
    std::int64_t stamp = tick();
    touch_folder(n.parent, stamp);
    json_value v = record(n);
    if (move) {
      touch_folder(old_parent, stamp);
      v.set("DirUpdateTimeSrc", stamp);
    }
    return with_time(v, stamp);
  }

  answer h_move_copy_folder(call& c) {
    account& a = require_session(c);
    node& folder = require_folder(a, c.require("folder_id"));
    if (folder.parent.empty()) fail(403, "The root cannot be moved or copied");
    node& destination = destination_of(a, c);
    const bool move = word_true(c.require("move"));
    if (inside(destination, folder.id)) fail(400, "A folder cannot go into itself");
    if (sibling_named(destination.id, folder.name, move ? &folder : nullptr))
      fail(409, "An item with this name already exists");
    const std::string old_parent = folder.parent;
    if (move) {
      folder.parent = destination.id;
      hand_over(folder, destination.owner);
      return moved_or_copied(folder, old_parent, true);
    }
    return moved_or_copied(copy_tree(folder, destination.id, folder.name, word_true(c.get("copy_recursive"))),
                           old_parent, false);
  }

  answer h_move_copy_file(call& c) {
    account& a = require_session(c);
    node& file = require_file(a, c.require("src_file_id"), true);
    node& destination = destination_of(a, c);
    const bool move = word_true(c.require("move"));
    const std::string name = c.get("new_file_name").empty() ? file.name : c.get("new_file_name");
    check_name(name);
    if (node* taken = sibling_named(destination.id, name, &file)) {
      if (taken->folder || !word_true(c.get("overwrite_if_exists"))) fail(409, "An item with this name already exists");
      remove_tree(taken->id);
    }
    const std::string old_parent = file.parent;
    if (move) {
      file.parent = destination.id;
      file.name = name;
      file.version_of.clear();  // a moved earlier version becomes a file of its own
      hand_over(file, destination.owner);
      return moved_or_copied(file, old_parent, true);
    }
    if (destination.id == file.parent && same_name(name, file.name)) fail(409, "An item with this name already exists");
    return moved_or_copied(copy_tree(file, destination.id, name, false), old_parent, false);
  }

  // ---- properties -------------------------------------------------------------------------------

  // A changed property changes the entries of the folder's listing, so the folder gets a new stamp.
  answer changed(node& n) {
    std::int64_t stamp = tick();
    if (!n.parent.empty()) touch_folder(n.parent, stamp);
    return with_time(record(n), stamp);
  }

  static bool flag_of(const call& c, const std::string& name) { return to_int64(c.get(name), name.c_str()) != 0; }

  // Description (one command) and the public permissions (another) share the endpoint; each
  // changes what it is given.
  answer h_folder_settings(call& c) {
    account& a = require_session(c);
    node& folder = require_folder(a, c.require("folder_id"));
    if (c.has("folder_description")) folder.description = c.get("folder_description");
    if (c.has("folder_public_display")) folder.display_content = flag_of(c, "folder_public_display");
    if (c.has("folder_display_subfolders")) folder.display_subfolders = flag_of(c, "folder_display_subfolders");
    if (c.has("folder_public_dnl")) folder.enable_download = flag_of(c, "folder_public_dnl");
    if (c.has("folder_public_upl")) folder.enable_upload = flag_of(c, "folder_public_upl");
    return changed(folder);
  }

  answer h_folder_access(call& c) {
    account& a = require_session(c);
    node& folder = require_folder(a, c.require("folder_id"));
    const int access = static_cast<int>(to_int64(c.require("folder_is_public"), "folder_is_public"));
    folder.access = access;
    if (c.get("with_child_files") == "true" || c.get("with_child_files") == "1") {
      for (node* child : children_of(folder.id))
        if (!child->folder) child->access = access;
      folder.dir_time = tick();
    }
    return changed(folder);
  }

  // Description (one command) and password (another) share the endpoint as well.
  answer h_file_settings(call& c) {
    account& a = require_session(c);
    node& file = require_file(a, c.require("file_id"));
    if (c.has("file_description")) file.description = c.get("file_description");
    if (c.has("file_password"))
      file.password = c.get("file_password").empty() ? std::string() : password_digest(file.id, c.get("file_password"));
    return changed(file);
  }

  answer h_file_access(call& c) {
    account& a = require_session(c);
    node& file = require_file(a, c.require("file_id"));
    file.access = static_cast<int>(to_int64(c.require("file_ispublic"), "file_ispublic"));
    return changed(file);
  }

  // The owner may change everything of his own items.
  answer h_folder_access_mode(call& c) {
    account& a = require_session(c);
    require_folder(a, c.require("folder_id"));
    json_value v = json_value::object();
    v.set("UserAccessMode", 1);
    return json_answer(v);
  }

  answer h_file_access_mode(call& c) {
    account& a = require_session(c);
    require_file(a, c.require("file_id"));
    json_value v = json_value::object();
    v.set("UserAccessMode", 1);
    return json_answer(v);
  }

  // ---- shares -----------------------------------------------------------------------------------

  json_value share_entry(const share& sh) const {
    json_value v = json_value::object();
    v.set("SharingID", sh.id).set("Name", accounts.at(sh.recipient).settings.user_name).set("ShareMode", sh.mode);
    return v;
  }

  share& require_share(const account& a, const call& c) {
    auto it = shares.find(c.require("sharing_id"));
    if (it == shares.end() || it->second.owner != lower_ascii(a.settings.user_name)) fail(404, "Share not found");
    return it->second;
  }

  answer h_share(call& c) {
    account& a = require_session(c);
    node& folder = require_folder(a, c.require("folder_id"));
    if (folder.parent.empty()) fail(403, "The root cannot be shared");
    const std::string recipient = lower_ascii(c.require("username"));
    if (!accounts.count(recipient)) fail(404, "User not found");
    if (recipient == folder.owner) fail(400, "A folder cannot be shared with its owner");
    for (const auto& [id, sh] : shares)
      if (sh.folder_id == folder.id && sh.recipient == recipient) fail(409, "The folder is already shared with this user");
    share sh;
    sh.id = "SH" + std::to_string(next_share++);
    sh.folder_id = folder.id;
    sh.owner = folder.owner;
    sh.recipient = recipient;
    sh.mode = c.has("sharemode") ? static_cast<int>(to_int64(c.get("sharemode"), "sharemode")) : 0;
    shares[sh.id] = sh;
    std::int64_t stamp = tick();
    touch_folder(folder.parent, stamp);
    accounts.at(recipient).shares_time = stamp;
    return with_time(share_entry(sh), stamp);
  }

  answer h_unshare(call& c) {
    account& a = require_session(c);
    share& sh = require_share(a, c);
    const std::string folder_id = sh.folder_id;
    const std::int64_t stamp = tick();
    accounts.at(sh.recipient).shares_time = stamp;
    shares.erase(sh.id);
    auto folder = nodes.find(folder_id);
    if (folder != nodes.end()) touch_folder(folder->second.parent, stamp);
    return ok();
  }

  answer h_share_mode(call& c) {
    account& a = require_session(c);
    share& sh = require_share(a, c);
    sh.mode = static_cast<int>(to_int64(c.require("sharemode"), "sharemode"));
    return ok();
  }

  answer h_share_users(call& c) {
    account& a = require_session(c);
    node& folder = require_folder(a, c.require("folder_id"));
    json_value list = json_value::array();
    for (const auto& [id, sh] : shares)
      if (sh.folder_id == folder.id) list.push(share_entry(sh));
    json_value v = json_value::object();
    v.set("ShareWithUser", list);
    return json_answer(v);
  }

  // The users who share folders with the account, one entry each; their "SharingID" is "U" and
  // the user id. The root's refresh asks for the list every time.
  answer h_shared_users(call& c) {
    account& a = require_session(c);
    const std::string key = lower_ascii(a.settings.user_name);
    std::set<std::string> owners;
    for (const auto& [id, sh] : shares)
      if (sh.recipient == key) owners.insert(sh.owner);
    json_value list = json_value::array();
    for (const std::string& owner : owners) {
      json_value entry = json_value::object();
      entry.set("SharingID", "U" + accounts.at(owner).user_id).set("Name", accounts.at(owner).settings.user_name);
      list.push(entry);
    }
    json_value v = json_value::object();
    v.set("ResponseType", 1).set("SharedUsers", list);
    return with_time(v, a.shares_time);
  }

  // The folders one user shares with the account, each with the "SharingID" of its share, which
  // opens the folder and everything in it to the account's requests.
  answer h_shared_folders(call& c) {
    account& a = require_session(c);
    const std::string key = lower_ascii(a.settings.user_name);
    const std::string user = c.require("sharing_id");
    json_value list = json_value::array();
    bool known = false;
    for (const auto& [id, sh] : shares) {
      if (sh.recipient != key || "U" + accounts.at(sh.owner).user_id != user) continue;
      known = true;
      auto folder = nodes.find(sh.folder_id);
      if (folder == nodes.end() || in_trash(folder->second)) continue;
      json_value entry = folder_record(folder->second);
      entry.set("SharingID", sh.id);
      list.push(entry);
    }
    if (!known) fail(404, "Share not found");
    json_value v = json_value::object();
    v.set("ResponseType", 1).set("SharedFolders", list);
    return with_time(v, a.shares_time);
  }

  // ---- transfers ------------------------------------------------------------------------------

  std::string new_upload(const node& file) {
    std::string temp = "upload-" + std::to_string(next_upload++);
    uploads[temp] = pending_upload{file.owner, file.id, std::string()};
    return temp;
  }

  answer h_create_file(call& c) {
    account& a = require_session(c);
    node& parent = require_folder(a, c.require("folder_id"));
    if (in_trash(parent)) fail(403, "Folder is in the trash");
    std::string name = c.require("file_name");
    check_name(name);
    node* file = sibling_named(parent.id, name);
    if (file && (file->folder || c.get("open_if_exists") != "1")) fail(409, "An item with this name already exists");
    if (!file) file = &make_node(parent.owner, parent.id, name, false);
    std::int64_t stamp = tick();
    touch_folder(parent.id, stamp);
    json_value v = file_record(*file);
    v.merge(options_record(new_upload(*file), c.get("file_hash")));
    return with_time(v, stamp);
  }

  answer h_open_upload(call& c) {
    account& a = require_session(c);
    node& file = require_file(a, c.require("file_id"));
    if (in_trash(file)) fail(403, "File is in the trash");
    return json_answer(options_record(new_upload(file), c.get("file_hash")));
  }

  pending_upload& require_upload(const account& a, const call& c) {
    auto it = uploads.find(c.require("temp_location"));
    if (it == uploads.end() || it->second.owner != lower_ascii(a.settings.user_name)) fail(404, "Upload not found");
    return it->second;
  }

  answer h_upload_chunk(call& c) {
    account& a = require_session(c);
    pending_upload& up = require_upload(a, c);
    std::int64_t offset = to_int64(c.require("chunk_offset"), "chunk_offset");
    std::int64_t size = to_int64(c.require("chunk_size"), "chunk_size");
    if (offset < 0 || static_cast<std::size_t>(offset) > up.data.size()) fail(400, "Chunk offset out of order");
    if (static_cast<std::size_t>(size) != c.file_data.size()) fail(400, "Chunk size mismatch");
    // A chunk sent again replaces what it sent before.
    up.data.resize(static_cast<std::size_t>(offset));
    up.data += c.file_data;
    json_value v = json_value::object();
    v.set("TotalWritten", static_cast<std::int64_t>(c.file_data.size()));
    return json_answer(v);
  }

  answer h_close_upload(call& c) {
    account& a = require_session(c);
    node& file = require_file(a, c.require("file_id"));
    std::string data;
    if (c.has("temp_location")) {
      pending_upload& up = require_upload(a, c);
      if (up.file_id != file.id) fail(400, "Upload belongs to another file");
      if (c.get("file_compressed") == "1") {
        if (!inflate_zlib(up.data, data)) fail(400, "Compressed data is damaged");
      } else {
        data = up.data;
      }
    } else {
      auto known = known_content.find(lower_ascii(c.require("file_hash")));
      if (known == known_content.end()) fail(400, "Unknown file hash");
      data = known->second;
    }
    if (to_int64(c.require("file_size"), "file_size") != static_cast<std::int64_t>(data.size()))
      fail(400, "File size mismatch");
    if (c.has("file_hash") && !c.get("file_hash").empty() && lower_ascii(c.get("file_hash")) != md5_hex(data))
      fail(400, "File hash mismatch");
    if (c.has("temp_location")) uploads.erase(c.get("temp_location"));
    commit_content(file, std::move(data), c.has("file_time") ? to_int64(c.get("file_time"), "file_time") : 0);
    std::int64_t stamp = tick();
    touch_folder(file.parent, stamp);
    return with_time(file_record(file), stamp);
  }

  answer h_download(call& c) {
    account& a = require_session(c);
    node& file = require_file(a, c.require("file_id"), true);
    std::int64_t offset = c.has("offset") ? to_int64(c.get("offset"), "offset") : 0;
    if (offset < 0 || static_cast<std::size_t>(offset) > file.content.size()) fail(400, "Offset out of range");
    answer out;
    out.content_type = "application/octet-stream";
    out.body = file.content.substr(static_cast<std::size_t>(offset));
    return out;
  }

  answer h_thumbnail(call& c) {
    account& a = require_session(c);
    node& file = require_file(a, c.require("file_id"));
    answer out;
    out.content_type = "image/png";
    auto it = thumbnails.find(file.id);
    out.body = it != thumbnails.end() ? it->second
                                      : std::string(reinterpret_cast<const char*>(default_png), sizeof default_png);
    return out;
  }

  // ---- routing --------------------------------------------------------------------------------

  // The handlers by command of the project's endpoint table, which gives their method and path.
  struct command_handler {
    int command;
    std::vector<std::string> segments;
    handler_fn handler;
  };

  static const std::vector<route>& routes() {
    static const std::vector<route> table = [] {
      const std::vector<command_handler> handlers = {
          {2, {}, &impl::h_login},
          {3, {}, &impl::h_logout},
          {4, {"session_id"}, &impl::h_session_info},
          {5, {}, &impl::h_create_user},
          {6, {"session_id"}, &impl::h_authy_sms},
          {7, {"session_id", "user_token"}, &impl::h_authy_login},
          {8, {}, &impl::h_forgot_password},
          {9, {"session_id"}, &impl::h_user_info},
          {10, {"session_id"}, &impl::h_notifications},
          {11, {"session_id"}, &impl::h_user_info},
          {12, {"session_id"}, &impl::h_link},
          {13, {"session_id"}, &impl::h_account_user_info},
          {14, {}, &impl::h_accepted},
          {15, {}, &impl::h_accepted},
          {16, {"session_id", "folder_id"}, &impl::h_item_by_name},
          {17, {"session_id", "folder_id"}, &impl::h_secure_auth},
          {18, {}, &impl::h_secure_auth},
          {19, {}, &impl::h_secure_init},
          {20, {"session_id", "folder_id"}, &impl::h_list},
          {21, {"session_id", "folder_id"}, &impl::h_folder_info},
          {22, {}, &impl::h_folder_access},
          {23, {}, &impl::h_folder_settings},
          {24, {}, &impl::h_rename_folder},
          {25, {}, &impl::h_trash_folder},
          {26, {}, &impl::h_restore_folder},
          {27, {}, &impl::h_remove_folder},
          {28, {"session_id", "folder_id"}, &impl::h_folder_access_mode},
          {29, {}, &impl::h_create_folder},
          {30, {}, &impl::h_move_copy_folder},
          {31, {}, &impl::h_share},
          {32, {"session_id", "sharing_id"}, &impl::h_unshare},
          {33, {}, &impl::h_share_mode},
          {34, {"session_id", "folder_id"}, &impl::h_share_users},
          {35, {}, &impl::h_folder_settings},
          {36, {"session_id", "folder_id"}, &impl::h_folder_path},
          {37, {}, &impl::h_create_file},
          {38, {}, &impl::h_create_file},
          {39, {}, &impl::h_new_document},
          {40, {}, &impl::h_move_copy_file},
          {41, {"session_id", "file_id"}, &impl::h_file_info},
          {42, {}, &impl::h_file_settings},
          {44, {"session_id", "file_group_id"}, &impl::h_versions},
          {45, {"session_id", "file_id"}, &impl::h_remove_version},
          {43, {}, &impl::h_file_access},
          {46, {}, &impl::h_rename_file},
          {47, {}, &impl::h_file_access_mode},
          {48, {}, &impl::h_file_settings},
          {50, {}, &impl::h_trash_file},
          {51, {}, &impl::h_restore_file},
          {52, {"session_id", "file_id"}, &impl::h_remove_file},
          {53, {}, &impl::h_open_upload},
          {54, {}, &impl::h_upload_chunk},
          {55, {"session_id", "file_id"}, &impl::h_upload_chunk},
          {56, {}, &impl::h_close_upload},
          {57, {"session_id", "file_id"}, &impl::h_download},
          {59, {"session_id", "file_id"}, &impl::h_thumbnail},
          {60, {"session_id", "file_id"}, &impl::h_file_path},
          {61, {"session_id"}, &impl::h_empty_trash},
          {62, {"session_id"}, &impl::h_trash_list},
          {63, {"session_id"}, &impl::h_shared_users},
          {64, {"session_id", "sharing_id"}, &impl::h_shared_folders},
      };
      std::vector<route> out;
      for (const command_handler& h : handlers) {
        const auto* row = vfs_quillmere::transport::https::find_endpoint(h.command);
        if (!row) throw std::logic_error("endpoint table lacks command " + std::to_string(h.command));
        out.push_back(route{vfs_quillmere::transport::https::method_name(row->method), row->path, h.segments,
                            h.handler});
      }
      return out;
    }();
    return table;
  }

  // Finds the endpoint whose path is the request path or its start, before the path segments.
  static const route* find_route(const std::string& method, const std::string& path, std::string& rest) {
    const route* best = nullptr;
    for (const route& r : routes()) {
      if (method != r.method) continue;
      const std::size_t n = std::strlen(r.path);
      if (path == r.path || (path.size() > n && path.compare(0, n, r.path) == 0 && path[n] == '/')) {
        if (!best || n > std::strlen(best->path)) best = &r;
      }
    }
    if (best) {
      const std::size_t n = std::strlen(best->path);
      rest = path.size() > n ? path.substr(n + 1) : std::string();
    }
    return best;
  }

  static void read_json_body(const std::string& body, call& c) {
    if (body.empty()) return;
    boost::property_tree::ptree tree;
    try {
      std::istringstream in(body);
      boost::property_tree::read_json(in, tree);
    } catch (const std::exception&) {
      fail(400, "Malformed request body");
    }
    for (const auto& member : tree)
      if (member.second.empty()) c.args.emplace(member.first, member.second.data());
  }

  // Gathers the parameters from wherever the request kind put them: query, JSON body, form fields
  // and the unflagged values appended to the path.
  static void decode(const httplib::Request& req, const route& r, const std::string& rest, call& c) {
    for (const auto& [name, value] : req.params) c.args.emplace(name, value);
    for (const auto& [name, part] : req.files) {
      if (name == "file_data") {
        c.file_data = part.content;
        c.has_file_data = true;
      } else if (name != "submit") {
        c.args.emplace(name, part.content);
      }
    }
    if (req.get_header_value("Content-Type").find("application/json") != std::string::npos)
      read_json_body(req.body, c);
    std::vector<std::string> names;
    for (const std::string& name : r.segments)
      if (!c.has(name)) names.push_back(name);
    std::size_t index = 0, start = 0;
    while (!rest.empty() && start <= rest.size()) {
      std::size_t end = rest.find('/', start);
      if (end == std::string::npos) end = rest.size();
      std::string value = rest.substr(start, end - start);
      std::string name = index < names.size() ? names[index] : "segment" + std::to_string(index);
      c.args.emplace(name, value);
      ++index;
      start = end + 1;
    }
  }

  // Picks the scripted fault for this request, if any, and counts it down.
  std::optional<fault> take_fault(const call& c, int number) {
    std::optional<fault> chosen;
    for (fault_state& f : faults) {
      if (f.times_left <= 0) continue;
      if (!f.settings.method.empty() && f.settings.method != c.method) continue;
      if (!f.settings.path.empty() && f.settings.path != c.path) continue;
      if (f.settings.request_number > 0 && f.settings.request_number != number) continue;
      if (f.skip_left > 0) {
        --f.skip_left;
        continue;
      }
      if (!chosen) {
        --f.times_left;
        chosen = f.settings;
      }
    }
    return chosen;
  }

  static answer failure_answer(int status, int code, const std::string& message) {
    json_value error = json_value::object();
    error.set("code", code).set("message", message);
    json_value v = json_value::object();
    v.set("error", error);
    answer a;
    a.status = status;
    a.body = v.dump();
    return a;
  }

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

  void serve(const httplib::Request& req, httplib::Response& res) {
    in_flight_guard counted(*this);
    call c;
    c.method = req.method;
    c.path = req.matches.size() > 1 ? req.matches[1].str() : std::string();
    std::string rest;
    const route* r = find_route(c.method, c.path, rest);

    answer out;
    bool service_error = false;
    std::optional<fault> f;
    int number = 0;
    std::size_t log_index = 0;
    // A request that cannot be decoded is still logged, counted and open to faults.
    std::optional<service_failure> undecodable;
    if (r) {
      c.path = r->path;
      try {
        decode(req, *r, rest, c);
      } catch (const service_failure& e) {
        undecodable = e;
      }
    }
    try {
      {
        std::lock_guard<std::mutex> lock(mutex);
        number = ++request_counter;
        logged_request entry;
        entry.number = number;
        entry.method = c.method;
        entry.path = c.path;
        entry.args = c.args;
        // The log shows that a password was sent, not which.
        for (const char* secret : {"passwd", "verify_passwd", "file_password"}) {
          auto it = entry.args.find(secret);
          if (it != entry.args.end()) it->second = "******";
        }
        entry.body_bytes = c.file_data.size();
        log_index = log.size();
        log.push_back(entry);
        f = take_fault(c, number);
        if (f && f->kind == fault_kind::expire_session) {
          auto s = sessions.find(c.get("session_id"));
          if (s != sessions.end()) s->second.expired = true;
        }
      }
      if (f && f->kind == fault_kind::delay) pause(f->wait);

      const bool scripted_failure =
          f && (f->kind == fault_kind::status || f->kind == fault_kind::service_error ||
                f->kind == fault_kind::folder_busy || f->kind == fault_kind::too_many_connections ||
                f->kind == fault_kind::maintenance);
      if (scripted_failure) {
        switch (f->kind) {
          case fault_kind::status:
            out.status = f->http_status;
            out.content_type = "text/plain";
            break;
          case fault_kind::folder_busy:
            out = failure_answer(423, 423, f->message.empty() ? "Folder is busy" : f->message);
            service_error = true;
            break;
          case fault_kind::too_many_connections:
            out = failure_answer(429, 429, f->message.empty() ? "Too many connections" : f->message);
            service_error = true;
            break;
          case fault_kind::maintenance:
            out = failure_answer(503, 503, f->message);
            service_error = true;
            break;
          default:
            out = failure_answer(f->http_status, f->error_code ? f->error_code : f->http_status, f->message);
            service_error = true;
        }
      } else if (!r) {
        out = failure_answer(404, 404, "Unknown endpoint");
        service_error = true;
      } else if (undecodable) {
        throw *undecodable;
      } else {
        std::lock_guard<std::mutex> lock(mutex);
        // Only this request may reach through its share; the state calls of tests never do.
        struct sharing_scope {
          std::vector<std::string>& shared;
          std::vector<std::string>& accessed;
          ~sharing_scope() {
            shared.clear();
            accessed.clear();
          }
        } scope{request_sharing_ids, request_access_ids};
        for (const char* name : {"sharing_id", "src_sharing_id", "dst_sharing_id"})
          if (c.has(name)) request_sharing_ids.push_back(c.get(name));
        for (const char* name : {"access_dir_id", "src_access_dir_id", "dst_access_dir_id"})
          if (c.has(name)) request_access_ids.push_back(c.get(name));
        out = (this->*(r->handler))(c);
      }
    } catch (const service_failure& e) {
      out = failure_answer(e.status, e.code, e.message);
      service_error = true;
    } catch (const std::exception& e) {
      out = failure_answer(500, 500, e.what());
      service_error = true;
    }

    {
      std::lock_guard<std::mutex> lock(mutex);
      if (log_index < log.size() && log[log_index].number == number) log[log_index].status = out.status;
    }

    res.status = out.status;
    res.set_header("ServerID", options.server_id);
    if (service_error) res.set_header("QMDException", "True");

    if (f && (f->kind == fault_kind::drop || f->kind == fault_kind::stall)) {
      auto body = std::make_shared<std::string>(std::move(out.body));
      auto paused = std::make_shared<bool>(false);
      fault settings = *f;
      // At least the last byte is held back, so that a drop always breaks the answer and a stall
      // always pauses it.
      if (!body->empty()) settings.after_bytes = std::min(settings.after_bytes, body->size() - 1);
      // An empty answer announces one byte for a drop, so that the client sees it broken too.
      const std::size_t announced = body->empty() && settings.kind == fault_kind::drop ? 1 : body->size();
      res.set_content_provider(
          announced, out.content_type,
          [this, body, paused, settings](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::size_t end = offset + length;
            if (offset < settings.after_bytes) end = std::min(end, settings.after_bytes);
            else if (settings.kind == fault_kind::drop) return false;
            else if (!*paused) {
              *paused = true;
              pause(settings.wait);
            }
            if (end > offset) sink.write(body->data() + offset, end - offset);
            return true;
          });
      return;
    }
    res.set_content(out.body, out.content_type);
  }
};

cloud_emulator::cloud_emulator(emulator_options options) : impl_(std::make_unique<impl>(std::move(options))) {}

cloud_emulator::~cloud_emulator() {
  try {
    stop();
  } catch (const std::exception&) {
    // The state could not be written; a destructor has no one to tell.
  }
}

void cloud_emulator::start() {
  if (impl_->server) return;
  impl::routes();  // a command missing from the endpoint table fails here, not at the first request
  if (!impl_->options.state_folder.empty()) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->load_state(impl_->options.state_folder);
  }
  impl_->stopping = false;
  const tls_files& tls = impl_->options.tls;
  std::unique_ptr<httplib::Server> server;
  if (!tls.certificate.empty() && !tls.private_key.empty()) {
    auto secure = std::make_unique<httplib::SSLServer>(tls.certificate.c_str(), tls.private_key.c_str());
    if (!secure->is_valid()) throw std::runtime_error("cloud emulator: unusable certificate or key");
    server = std::move(secure);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  const int threads = std::max(4, impl_->options.threads);
  server->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
  server->set_keep_alive_max_count(1000);
  server->set_keep_alive_timeout(5);
  // Headers and body go out in separate writes; without TCP_NODELAY every answer on a kept-alive
  // connection waits for the client's delayed ACK. Accepted sockets take it over from the listener.
  auto listener = std::make_shared<int>(-1);
  server->set_socket_options([listener](int sock) {
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    *listener = sock;
  });
  impl* self = impl_.get();
  auto handler = [self](const httplib::Request& req, httplib::Response& res) { self->serve(req, res); };
  const char* pattern = R"(/v1/(.*))";
  server->Get(pattern, handler);
  server->Post(pattern, handler);
  server->Put(pattern, handler);
  server->Delete(pattern, handler);
  const int port = server->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("cloud emulator: no free loopback port");
  // The server listens with a backlog of 5; a burst of new connections (the client opens up to 25
  // transfers at once) would see dropped SYNs and a second's retransmission wait. Listening again
  // on the same socket only raises the backlog.
  if (*listener >= 0) ::listen(*listener, 256);
  impl_->bound_port = port;
  httplib::Server* raw = server.get();
  impl_->server = std::move(server);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  impl_->finished = finished;
  impl_->thread = std::thread([raw, finished] {
    raw->listen_after_bind();
    *finished = true;
  });
  // stop() is only heard once the accept loop runs, so start() returns when it does.
  while (!raw->is_running() && !*finished) std::this_thread::sleep_for(std::chrono::microseconds(200));
  if (!raw->is_running()) {
    impl_->thread.join();
    impl_->server.reset();
    throw std::runtime_error("cloud emulator: the server did not start");
  }
}

void cloud_emulator::stop() {
  if (!impl_->server) return;
  {
    std::lock_guard<std::mutex> lock(impl_->wait_mutex);
    impl_->stopping = true;
  }
  impl_->wait_cv.notify_all();
  impl_->server->stop();
  // Connections accepted just before the stop may reach their keep-alive wait later, so this
  // repeats until the server thread has returned.
  while (!*impl_->finished) {
    shutdown_connections(impl_->bound_port);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->server.reset();
  if (!impl_->options.state_folder.empty()) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->save_state(impl_->options.state_folder);
  }
}

bool cloud_emulator::running() const { return impl_->server != nullptr; }
int cloud_emulator::port() const { return impl_->bound_port; }
std::string cloud_emulator::base_address() const { return impl_->address(); }

std::string cloud_emulator::add_account(const account_settings& settings) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->create_account(settings);
}

void cloud_emulator::grant_access(const std::string& account_user, const std::string& owner,
                                  const std::string& folder_id) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  account& a = impl_->account_of(account_user);
  node* folder = impl_->lookup(lower_ascii(impl_->account_of(owner).settings.user_name), folder_id);
  if (!folder || !folder->folder || folder->parent.empty()) throw std::invalid_argument("no such folder " + folder_id);
  a.granted.insert(folder->id);
  a.grants_time = impl_->tick();
}

bool cloud_emulator::has_account(const std::string& user_name) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->accounts.count(lower_ascii(user_name)) != 0;
}

std::string cloud_emulator::open_session(const std::string& user_name) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->account_of(user_name);
  return impl_->create_session(lower_ascii(user_name), false);
}

bool cloud_emulator::session_valid(const std::string& session_id) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  try {
    return !impl_->find_session(session_id).half_open;
  } catch (const service_failure&) {
    return false;
  }
}

void cloud_emulator::expire_session(const std::string& session_id) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->sessions.find(session_id);
  if (it != impl_->sessions.end()) it->second.expired = true;
}

int cloud_emulator::sms_sent(const std::string& user_name) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->account_of(user_name).sms;
}

namespace {

item_info describe(const cloud_emulator::impl& state, const node& n) {
  item_info info;
  info.id = state.public_id(n.id);
  info.parent_id = n.parent.empty() ? std::string() : state.public_id(n.parent);
  info.name = n.name;
  info.is_folder = n.folder;
  info.trashed = n.trashed;
  info.size = static_cast<std::int64_t>(n.content.size());
  info.created = n.created;
  info.modified = n.modified;
  info.trashed_at = n.trashed_at;
  info.hash = n.hash;
  info.version = n.version;
  info.description = n.description;
  return info;
}

}  // namespace

std::string cloud_emulator::add_folder(const std::string& user_name, const std::string& parent_id,
                                       const std::string& name) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const std::string key = lower_ascii(impl_->account_of(user_name).settings.user_name);
  node* parent = impl_->lookup(key, parent_id);
  if (!parent || !parent->folder) throw std::invalid_argument("no such folder " + parent_id);
  if (impl_->sibling_named(parent->id, name)) throw std::invalid_argument("name taken: " + name);
  node& n = impl_->make_node(key, parent->id, name, true);
  impl_->touch_folder(parent->id, impl_->tick());
  return n.id;
}

std::string cloud_emulator::add_file(const std::string& user_name, const std::string& parent_id,
                                     const std::string& name, const std::string& content) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const std::string key = lower_ascii(impl_->account_of(user_name).settings.user_name);
  node* parent = impl_->lookup(key, parent_id);
  if (!parent || !parent->folder) throw std::invalid_argument("no such folder " + parent_id);
  if (impl_->sibling_named(parent->id, name)) throw std::invalid_argument("name taken: " + name);
  node& n = impl_->make_node(key, parent->id, name, false);
  impl_->commit_content(n, content, 0);
  impl_->touch_folder(parent->id, impl_->tick());
  return n.id;
}

std::optional<item_info> cloud_emulator::item(const std::string& user_name, const std::string& id) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  node* n = impl_->lookup(lower_ascii(impl_->account_of(user_name).settings.user_name), id);
  if (!n) return std::nullopt;
  return describe(*impl_, *n);
}

std::optional<item_info> cloud_emulator::find(const std::string& user_name, const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const account& a = impl_->account_of(user_name);
  std::string current = a.root;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      node* child = impl_->sibling_named(current, path.substr(start, end - start));
      if (!child) return std::nullopt;
      current = child->id;
    }
    start = end + 1;
  }
  return describe(*impl_, impl_->nodes.at(current));
}

std::vector<item_info> cloud_emulator::children(const std::string& user_name, const std::string& folder_id) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  node* folder = impl_->lookup(lower_ascii(impl_->account_of(user_name).settings.user_name), folder_id);
  std::vector<item_info> out;
  if (!folder) return out;
  for (node* child : impl_->children_of(folder->id)) out.push_back(describe(*impl_, *child));
  return out;
}

std::vector<item_info> cloud_emulator::trash(const std::string& user_name) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<item_info> out;
  for (node* n : impl_->trash_of(lower_ascii(impl_->account_of(user_name).settings.user_name)))
    out.push_back(describe(*impl_, *n));
  return out;
}

std::optional<std::string> cloud_emulator::content(const std::string& user_name, const std::string& file_id) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  node* n = impl_->lookup(lower_ascii(impl_->account_of(user_name).settings.user_name), file_id);
  if (!n || n->folder) return std::nullopt;
  return n->content;
}

void cloud_emulator::set_thumbnail(const std::string& file_id, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->thumbnails[file_id] = bytes;
}

void cloud_emulator::set_upload_options(const upload_options& options) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->upload = options;
}

void cloud_emulator::set_trash_page_size(int size) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->options.trash_page_size = std::max(1, size);
}

std::int64_t cloud_emulator::now() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->now();
}

void cloud_emulator::set_time(std::int64_t seconds) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->manual_time = seconds;
}

void cloud_emulator::advance_time(std::int64_t seconds) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->manual_time += seconds;
}

void cloud_emulator::add_fault(const fault& f) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  fault_state state{f, std::max(0, f.skip), std::clamp(f.times, 0, max_fault_times)};
  state.settings.wait = std::clamp(f.wait, std::chrono::milliseconds(0), max_fault_wait);
  impl_->faults.push_back(state);
}

void cloud_emulator::clear_faults() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->faults.clear();
}

int cloud_emulator::pending_faults() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return static_cast<int>(std::count_if(impl_->faults.begin(), impl_->faults.end(),
                                        [](const fault_state& f) { return f.times_left > 0; }));
}

void cloud_emulator::release_waits() {
  {
    std::lock_guard<std::mutex> lock(impl_->wait_mutex);
    ++impl_->wait_generation;
  }
  impl_->wait_cv.notify_all();
}

int cloud_emulator::in_flight() const { return impl_->active.load(); }
int cloud_emulator::peak_in_flight() const { return impl_->peak.load(); }
void cloud_emulator::reset_peak_in_flight() { impl_->peak = impl_->active.load(); }

std::vector<logged_request> cloud_emulator::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->log;
}

int cloud_emulator::request_count(const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return static_cast<int>(std::count_if(impl_->log.begin(), impl_->log.end(),
                                        [&](const logged_request& r) { return r.path == path; }));
}

void cloud_emulator::clear_requests() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->log.clear();
}

}  // namespace qm_testing
