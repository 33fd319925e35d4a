// The cloud emulator's item model: ids, lookups, folder trees, answer records and the tests' item calls.
#include "testing/cloud_emulator/cloud_emulator_internal.h"

#include <openssl/evp.h>

namespace qm_testing {

namespace emulator_internal {

// Only the bytes of A to Z change, so the result does not depend on the locale and multi-byte
// UTF-8 characters pass through untouched. Account keys are made with this function, so a change
// here would separate users from their stored accounts.
std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// "Report.TXT" and "report.txt" are the same name, while "É" and "é" stay different because only
// ASCII letters are folded.
bool same_name(const std::string& a, const std::string& b) { return lower_ascii(a) == lower_ascii(b); }

// The whole text has to be a number: "12" gives 12, but for "12x" std::stoll uses 2 of 3
// characters and the text is refused. Leading blanks and a sign are accepted by std::stoll, so
// callers must check the range themselves.
std::int64_t to_int64(const std::string& text, const char* what) {
  try {
    std::size_t used = 0;
    long long value = std::stoll(text, &used);
    // This lands in the handler below together with the exceptions std::stoll throws for empty
    // text and overflow, so every bad value ends in the same 400. The function relies on fail not
    // returning.
    if (used != text.size()) throw std::invalid_argument(what);
    return value;
  } catch (const std::exception&) {
    fail(400, std::string("Invalid parameter ") + what);
  }
}

namespace {

// The digest of `data` under `kind`, in lower-case hexadecimal.
std::string hex_digest(const EVP_MD* kind, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest sets length to the bytes really written, 16 for MD5 and 32 for SHA-256, which makes
  // texts of 32 and 64 characters. The rest of the buffer is unused.
  EVP_Digest(data.data(), data.size(), digest, &length, kind, nullptr);
  return hex_text(digest, length);
}

}  // namespace

// Each byte becomes two digits, high half first, so 0xA7 turns into "a7" and leading zeros are
// kept. The output is always lower case, which matters wherever digests are compared as text.
std::string hex_text(const unsigned char* bytes, std::size_t length) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 15];
  }
  return out;
}

// The caller sets up and feeds the context and still owns it afterwards. Once finalised it takes
// no more data until it is initialised again.
std::string finish_md5(EVP_MD_CTX* context) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  return hex_text(digest, length);
}

std::string md5_hex(const std::string& data) { return hex_digest(EVP_md5(), data); }

// Passwords are kept as salted SHA-256 digests, never as given.
std::string password_digest(const std::string& salt, const std::string& password) {
  // The colon and the order are part of the hashed text; changing either would stop digests that
  // are already kept from matching.
  return hex_digest(EVP_sha256(), salt + ":" + password);
}

}  // namespace emulator_internal

// ---- items --------------------------------------------------------------------------------------

// The id the service shows: "0" for a root.
std::string cloud_emulator::impl::public_id(const std::string& internal) const {
  // A root is recognised by its empty parent. An unknown id comes back unchanged instead of
  // failing, and lookup does the reverse step from "0" to the account's root.
  auto it = nodes.find(internal);
  return it != nodes.end() && it->second.parent.empty() ? "0" : internal;
}

// The account's own item, or an item inside a folder shared with the account through the
// request's "sharing_id".
node* cloud_emulator::impl::lookup(const std::string& key, const std::string& id) {
  // The key must be the lower-case user name of an existing account, as at() throws otherwise.
  const account& a = accounts.at(key);
  // "0" means a different node for each account, so it is resolved through the account given by
  // the key before the search.
  auto it = nodes.find(id == "0" ? a.root : id);
  if (it == nodes.end()) return nullptr;
  // Own items are returned without any filter, including trashed ones and earlier versions;
  // callers that do not want those must test for them.
  if (it->second.owner == key) return &it->second;
  // Naming a sharing id is not enough: the share must exist, must have this account as its
  // recipient, and its folder must contain the item.
  for (const std::string& sharing_id : request_sharing_ids) {
    auto sh = shares.find(sharing_id);
    if (sh != shares.end() && sh->second.recipient == key && inside(it->second, sh->second.folder_id))
      return &it->second;
  }
  // Here the id in the request is the folder's own id, and it counts only when it is also among
  // the account's grants.
  for (const std::string& access_id : request_access_ids)
    if (a.granted.count(access_id) && inside(it->second, access_id)) return &it->second;
  return nullptr;
}

// A file's id gets the same 404 as an unknown id or one the account cannot reach, so the answer
// does not tell these cases apart. The reference points into nodes and is good only until that
// node is erased.
node& cloud_emulator::impl::require_folder(const account& a, const std::string& id) {
  node* n = lookup(lower_ascii(a.settings.user_name), id);
  if (!n || !n->folder) fail(404, "Folder not found");
  return *n;
}

// Earlier versions are nodes with ids of their own. They are refused unless versions_too is set,
// so a caller that changes a file does not get hold of an old version by accident.
node& cloud_emulator::impl::require_file(const account& a, const std::string& id, bool versions_too) {
  node* n = lookup(lower_ascii(a.settings.user_name), id);
  if (!n || n->folder || (!versions_too && !n->version_of.empty())) fail(404, "File not found");
  return *n;
}

// In the trash itself or below a trashed folder.
bool cloud_emulator::impl::in_trash(const node& n) const {
  // Only the item that was trashed needs the flag: a file in a/b counts as trashed when a is
  // flagged, although neither b nor the file is. A parent id that is not in nodes ends the walk
  // with false.
  const node* current = &n;
  while (current) {
    if (current->trashed) return true;
    if (current->parent.empty()) return false;
    auto it = nodes.find(current->parent);
    current = it == nodes.end() ? nullptr : &it->second;
  }
  return false;
}

// Finds direct children by scanning all nodes. An earlier version is a copy of its file and has
// the same parent, so without the version_of test it would appear as a second child of the same
// name.
std::vector<node*> cloud_emulator::impl::children_of(const std::string& folder_id, bool include_trashed) {
  std::vector<node*> out;
  for (auto& [id, n] : nodes)
    if (n.parent == folder_id && n.version_of.empty() && (include_trashed || !n.trashed)) out.push_back(&n);
  // Ids are compared as numbers, so "9" comes before "10", which text order would reverse.
  // std::stoll throws on anything else, so every child's id has to start with a decimal number in
  // range.
  std::sort(out.begin(), out.end(), [](node* a, node* b) { return std::stoll(a->id) < std::stoll(b->id); });
  return out;
}

// Trashed items are not considered, so their names can be used again. Passing an item as except
// keeps it from clashing with itself, and among several matches the lowest id wins.
node* cloud_emulator::impl::sibling_named(const std::string& folder_id, const std::string& name, const node* except) {
  for (node* n : children_of(folder_id))
    if (n != except && same_name(n->name, name)) return n;
  return nullptr;
}

// A slash has to be refused because path_of joins names with it and find splits paths at it.
void cloud_emulator::impl::check_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || !valid_utf8(name))
    fail(400, "Invalid name");
}

// Builds the path from the item upwards: "c", then "b/c", then "a/b/c". The root's own name is
// left out, so the root itself gives an empty path.
std::string cloud_emulator::impl::path_of(const node& n) const {
  std::string path;
  const node* current = &n;
  while (current && !current->parent.empty()) {
    path = path.empty() ? current->name : current->name + "/" + path;
    auto it = nodes.find(current->parent);
    current = it == nodes.end() ? nullptr : &it->second;
  }
  return path;
}

void cloud_emulator::impl::touch_folder(const std::string& folder_id, std::int64_t stamp) {
  // An unknown id is ignored, so callers need not check that the folder still exists.
  auto it = nodes.find(folder_id);
  if (it != nodes.end()) {
    it->second.dir_time = stamp;
    // dir_time takes the caller's stamp as it is, while the modification time comes from now() and
    // is never moved backwards, even if the clock reads earlier than the stored time.
    it->second.modified = std::max(it->second.modified, now());
  }
}

// Children that were trashed on their own stay in the trash; restoring them later puts them into
// the root.
void cloud_emulator::impl::remove_tree(const std::string& id) {
  // children_of returns its own list of pointers, so erasing nodes during the loop does not
  // disturb the iteration. Each recursive call erases only its own subtree, which keeps the
  // pointers to the remaining siblings valid.
  for (node* child : children_of(id)) remove_tree(child->id);
  for (node* old : versions_of(id)) nodes.erase(old->id);
  // Shares of the folder go with it, so none is left pointing at a folder that no longer exists.
  std::erase_if(shares, [&](const auto& entry) { return entry.second.folder_id == id; });
  // In the recursive call above, id refers to the string inside this very node. The erase
  // therefore has to come last, and id must not be read after it.
  nodes.erase(id);
  // No content is deleted here, since another node may carry the same hash; the flag only notes
  // that some content may have lost its last user.
  content_released = true;
}

// The earlier versions of a file, newest first.
std::vector<node*> cloud_emulator::impl::versions_of(const std::string& file_id) {
  // The current file is not in the list, because its own version_of is empty. All earlier versions
  // point straight at the file rather than at each other, so a single pass finds them.
  std::vector<node*> out;
  for (auto& [id, n] : nodes)
    if (n.version_of == file_id) out.push_back(&n);
  std::sort(out.begin(), out.end(), [](node* a, node* b) { return a->version > b->version; });
  return out;
}

// Neither the name nor the parent is checked here, so callers do that first. A new file has no
// content until commit_content runs on it. The result refers to the stored node, so later changes
// must go through it.
node& cloud_emulator::impl::make_node(const std::string& key, const std::string& parent, const std::string& name,
                                      bool folder) {
  node n;
  n.id = new_id();
  n.owner = key;
  n.parent = parent;
  n.name = name;
  n.folder = folder;
  // The count test lets a parent that is not in nodes give false where at() would throw. The flag
  // is copied only at creation, so securing a folder later does not change what is already in it.
  n.encrypted = nodes.count(parent) != 0 && nodes.at(parent).encrypted;  // secure folders stay secure
  n.created = n.modified = now();
  if (folder) n.dir_time = tick();
  return nodes[n.id] = n;
}

// The content must already be stored under hash; only the node changes here. A file_time of 0 or
// less means that no time was given, and the current time is used.
void cloud_emulator::impl::commit_content(node& file, const std::string& hash, std::int64_t size,
                                          std::int64_t file_time) {
  // With versioning the content that is replaced stays as an earlier version.
  if (file.committed && accounts.at(file.owner).settings.versioning) {
    // The copy has to be taken before the fields below are overwritten. The file keeps its id and
    // the copy gets a new one: replacing content at version 3 leaves a copy with version 3 and
    // moves the file to 4.
    node old = file;
    old.id = new_id();
    old.version_of = file.id;
    // file usually refers to an element of nodes itself, so this insertion relies on the container
    // keeping references to its elements valid as it grows.
    nodes[old.id] = std::move(old);
  }
  file.uploaded = now();
  // Storing the same content again releases nothing. The flag is only a hint, as with versioning
  // the copy made above still holds the old hash.
  if (!file.hash.empty() && file.hash != hash) content_released = true;
  file.hash = hash;
  file.size = size;
  file.committed = true;
  file.modified = file_time > 0 ? file_time : now();
  ++file.version;
}

// ---- answer records ------------------------------------------------------------------------------

std::string cloud_emulator::impl::address() const {
  // HTTPS needs both the certificate and the key; with only one of them the address stays plain
  // HTTP. The port is read on each call, so links follow the current one and are not kept in
  // nodes.
  const bool secure = !options.tls.certificate.empty() && !options.tls.private_key.empty();
  return std::string(secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(bound_port);
}

std::string cloud_emulator::impl::link_of(const node& n) const { return address() + "/link/" + public_id(n.id); }

// DateTrashed is 0 for an item outside the trash, whatever trashed_at still holds. A secure folder
// reports its encrypted_value, which set_encrypted_value can change, whereas a secure file reports
// 1.
json_value cloud_emulator::impl::folder_record(const node& n) const {
  json_value r = json_value::object();
  r.set("FolderID", public_id(n.id))
      .set("Name", n.name)
      .set("DateCreated", n.created)
      .set("DateModified", n.modified)
      .set("DateTrashed", n.trashed ? n.trashed_at : std::int64_t{0})
      .set("Shared", shared(n.id))
      .set("Access", n.access)
      .set("Encrypted", n.encrypted ? n.encrypted_value : 0)
      .set("Link", link_of(n))
      .set("Description", n.description)
      .set("DisplaySubfolders", n.display_subfolders)
      .set("PublicContent", n.display_content)
      .set("PublicDownload", n.enable_download)
      .set("PublicUpload", n.enable_upload);
  return r;
}

json_value cloud_emulator::impl::file_record(const node& n) const {
  // A file whose content was never uploaded has no size, time or link yet.
  const bool ready = n.committed;
  // The links below are made by appending to this one, so each tests ready again; otherwise an
  // unfinished file would show a bare "/stream" or "/download".
  const std::string link = ready ? link_of(n) : std::string();
  json_value r = json_value::object();
  // The id needs no public_id, since only roots are renamed and a file has a parent. Of the
  // password the record tells only that one is set, as "1".
  r.set("FileId", n.id)
      .set("Name", n.name)
      .set("Size", ready ? n.size : std::int64_t{0})
      .set("DateModified", ready ? n.modified : std::int64_t{0})
      .set("Access", n.access)
      .set("Link", link)
      .set("TempStreamingLink", ready ? link + "/stream" : std::string())
      .set("StreamingLink", ready ? link + "/stream" : std::string())
      .set("DownloadLink", ready ? link + "/download" : std::string())
      .set("EditLink", n.edit_link)
      .set("GroupID", n.id)
      .set("Version", n.version)
      .set("Encrypted", n.encrypted ? 1 : 0)
      .set("DateTrashed", n.trashed ? n.trashed_at : std::int64_t{0})
      .set("FileHash", n.hash)
      .set("Description", n.description)
      .set("Password", n.password.empty() ? std::string() : std::string("1"));
  return r;
}

json_value cloud_emulator::impl::record(const node& n) const { return n.folder ? folder_record(n) : file_record(n); }

// True only for the shared folder itself; a folder below it is not reported as shared.
bool cloud_emulator::impl::shared(const std::string& folder_id) const {
  for (const auto& [id, sh] : shares)
    if (sh.folder_id == folder_id) return true;
  return false;
}

json_value cloud_emulator::impl::user_record(const account& a) const {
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

json_value cloud_emulator::impl::options_record(const std::string& temp, const std::string& announced_hash) const {
  // When the announced content is already stored, the client is asked for the hash alone. The hash
  // is lowered first to match the lower-case digests of hex_text, so "AB12" is looked up as
  // "ab12".
  const bool known = upload.hash_only_when_known && !announced_hash.empty() &&
                     stored_content.count(lower_ascii(announced_hash)) != 0;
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

answer cloud_emulator::impl::json_answer(const json_value& v) {
  answer a;
  a.body = v.dump();
  return a;
}

answer cloud_emulator::impl::ok() {
  json_value v = json_value::object();
  v.set("result", true);
  return json_answer(v);
}

// The stamp comes from the caller and is not read from a folder, so it should be the one passed to
// touch_folder if the answer and the folder are to agree.
answer cloud_emulator::impl::with_time(json_value v, std::int64_t stamp) {
  v.set("DirUpdateTime", stamp);
  return json_answer(v);
}

namespace {

// Copies the fields, so the result can be used after the lock is released. Unlike the records
// above it shows the stored values as they are, even trashed_at for an item outside the trash.
// Only a root has an empty parent_id; its children have "0".
item_info describe(const cloud_emulator::impl& state, const node& n) {
  item_info info;
  info.id = state.public_id(n.id);
  info.parent_id = n.parent.empty() ? std::string() : state.public_id(n.parent);
  info.name = n.name;
  info.is_folder = n.folder;
  info.trashed = n.trashed;
  info.size = n.size;
  info.created = n.created;
  info.modified = n.modified;
  info.trashed_at = n.trashed_at;
  info.hash = n.hash;
  info.version = n.version;
  info.description = n.description;
  info.access = n.access;
  info.display_content = n.display_content;
  info.display_subfolders = n.display_subfolders;
  info.enable_download = n.enable_download;
  info.enable_upload = n.enable_upload;
  return info;
}

}  // namespace

std::string cloud_emulator::add_folder(const std::string& user_name, const std::string& parent_id,
                                       const std::string& name) {
  // The lock is held for the whole call, as in the other public methods here. std::mutex is not
  // recursive, so none of them may call another one; they share code through impl_ instead.
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const std::string key = lower_ascii(impl_->account_of(user_name).settings.user_name);
  node* parent = impl_->lookup(key, parent_id);
  // Mistakes in a test's own call are reported as std::invalid_argument, not through fail, whose
  // status codes are meant for requests.
  if (!parent || !parent->folder) throw std::invalid_argument("no such folder " + parent_id);
  if (impl_->sibling_named(parent->id, name)) throw std::invalid_argument("name taken: " + name);
  node& n = impl_->make_node(key, parent->id, name, true);
  impl_->touch_folder(parent->id, impl_->tick());
  impl_->persist();
  return n.id;
}

void cloud_emulator::make_secure(const std::string& user_name, const std::string& folder_id, bool password_set) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const std::string key = lower_ascii(impl_->account_of(user_name).settings.user_name);
  node* folder = impl_->lookup(key, folder_id);
  // A root has no parent and is refused, so an account cannot be made secure as a whole.
  if (!folder || !folder->folder || folder->parent.empty()) throw std::invalid_argument("no such folder " + folder_id);
  folder->encrypted = true;
  // The block belongs to the folder's owner, who may differ from user_name because lookup also
  // returns folders shared with the account.
  account& owner = impl_->accounts.at(folder->owner);
  // Existing data is kept, so securing a second folder does not replace the account's block.
  if (owner.secure_data.empty() && password_set) {
    owner.secure_data = std::string(372, '0');  // a block no password opens
    owner.secure_hash = std::string(64, '0');
  }
  impl_->touch_folder(folder->parent, impl_->tick());
  impl_->persist();
}

void cloud_emulator::set_encrypted_value(const std::string& user_name, const std::string& folder_id, int value) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  node* folder = impl_->lookup(lower_ascii(impl_->account_of(user_name).settings.user_name), folder_id);
  // The folder must have been through make_secure or have inherited the flag, since folder_record
  // shows the value only for encrypted folders.
  if (!folder || !folder->folder || !folder->encrypted) throw std::invalid_argument("no such secure folder " + folder_id);
  folder->encrypted_value = value;
  impl_->persist();
}

// Replaces the data whatever was there before and leaves secure_hash alone. After setting it to
// empty, make_secure may fill it in again.
void cloud_emulator::set_secure_data(const std::string& user_name, const std::string& data) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->account_of(user_name).secure_data = data;
  impl_->persist();
}

void cloud_emulator::set_user_access_mode(const std::string& user_name, const std::string& folder_id, int mode) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  node* folder = impl_->lookup(lower_ascii(impl_->account_of(user_name).settings.user_name), folder_id);
  if (!folder || !folder->folder) throw std::invalid_argument("no such folder " + folder_id);
  // Neither folder_record nor describe shows this mode, so a test cannot read it back through
  // item().
  folder->user_access_mode = mode;
  impl_->persist();
}

void cloud_emulator::set_edit_link(const std::string& user_name, const std::string& file_id, const std::string& link) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  node* file = impl_->lookup(lower_ascii(impl_->account_of(user_name).settings.user_name), file_id);
  if (!file || file->folder) throw std::invalid_argument("no such file " + file_id);
  file->edit_link = link;
  impl_->persist();
}

// Works for files and folders alike, and "0" reaches the account's root. Only this one item
// changes, not what lies below it, and no folder stamp moves.
void cloud_emulator::set_access(const std::string& user_name, const std::string& id, int access) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  node* n = impl_->lookup(lower_ascii(impl_->account_of(user_name).settings.user_name), id);
  if (!n) throw std::invalid_argument("no such item " + id);
  n->access = access;
  impl_->persist();
}

// All four flags are replaced at once, so pass the present value for any that should stay. In
// folder_record display_content appears as "PublicContent".
void cloud_emulator::set_folder_permissions(const std::string& user_name, const std::string& folder_id,
                                            bool display_content, bool display_subfolders, bool enable_download,
                                            bool enable_upload) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  node* folder = impl_->lookup(lower_ascii(impl_->account_of(user_name).settings.user_name), folder_id);
  if (!folder || !folder->folder) throw std::invalid_argument("no such folder " + folder_id);
  folder->display_content = display_content;
  folder->display_subfolders = display_subfolders;
  folder->enable_download = enable_download;
  folder->enable_upload = enable_upload;
  impl_->persist();
}

std::string cloud_emulator::add_file(const std::string& user_name, const std::string& parent_id,
                                     const std::string& name, const std::string& content) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const std::string key = lower_ascii(impl_->account_of(user_name).settings.user_name);
  node* parent = impl_->lookup(key, parent_id);
  if (!parent || !parent->folder) throw std::invalid_argument("no such folder " + parent_id);
  if (impl_->sibling_named(parent->id, name)) throw std::invalid_argument("name taken: " + name);
  // Comes after the checks, so a refused call stores no content.
  impl_->open_work_folder();
  node& n = impl_->make_node(key, parent->id, name, false);
  // The final 0 stands for no file time, which makes commit_content use the current time.
  impl_->commit_content(n, impl_->store_content(content), static_cast<std::int64_t>(content.size()), 0);
  impl_->touch_folder(parent->id, impl_->tick());
  impl_->persist();
  return n.id;
}

void cloud_emulator::replace_content(const std::string& user_name, const std::string& file_id,
                                     const std::string& content) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const std::string key = lower_ascii(impl_->account_of(user_name).settings.user_name);
  node* file = impl_->lookup(key, file_id);
  if (!file || file->folder) throw std::invalid_argument("no such file " + file_id);
  impl_->open_work_folder();
  // The file keeps its id and place. Whether the replaced content survives as an earlier version
  // depends on the owner's versioning setting.
  impl_->commit_content(*file, impl_->store_content(content), static_cast<std::int64_t>(content.size()), 0);
  impl_->touch_folder(file->parent, impl_->tick());
  impl_->persist();
}

void cloud_emulator::rename(const std::string& user_name, const std::string& id, const std::string& name) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const std::string key = lower_ascii(impl_->account_of(user_name).settings.user_name);
  node* n = impl_->lookup(key, id);
  // The name is stored as given, so the caller must choose one that is free in the folder and has
  // no slash, or find cannot reach the item by it.
  if (!n || n->parent.empty()) throw std::invalid_argument("no such item " + id);
  n->name = name;
  impl_->touch_folder(n->parent, impl_->tick());
  impl_->persist();
}

std::string cloud_emulator::share_folder(const std::string& owner, const std::string& folder_id,
                                         const std::string& recipient, int mode) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const std::string owner_key = lower_ascii(impl_->account_of(owner).settings.user_name);
  const std::string recipient_key = lower_ascii(impl_->account_of(recipient).settings.user_name);
  node* folder = impl_->lookup(owner_key, folder_id);
  if (!folder || !folder->folder || folder->parent.empty()) throw std::invalid_argument("no such folder " + folder_id);
  share sh;
  // The counter only goes up here, so removing a share does not free its id. Sharing the same
  // folder twice makes two separate shares.
  sh.id = "SH" + std::to_string(impl_->next_share++);
  sh.folder_id = folder->id;
  sh.owner = owner_key;
  sh.recipient = recipient_key;
  sh.mode = mode;
  impl_->shares[sh.id] = sh;
  // One stamp serves both sides: the owner sees the change on the parent folder and the recipient
  // in shares_time.
  const std::int64_t stamp = impl_->tick();
  impl_->touch_folder(folder->parent, stamp);
  impl_->accounts.at(recipient_key).shares_time = stamp;
  impl_->persist();
  return sh.id;
}

std::optional<item_info> cloud_emulator::item(const std::string& user_name, const std::string& id) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  node* n = impl_->lookup(lower_ascii(impl_->account_of(user_name).settings.user_name), id);
  // Unknown and unreachable ids both give nothing, while a trashed item is still found and has its
  // trashed flag set.
  if (!n) return std::nullopt;
  return describe(*impl_, *n);
}

std::optional<item_info> cloud_emulator::find(const std::string& user_name, const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const account& a = impl_->account_of(user_name);
  std::string current = a.root;
  std::size_t start = 0;
  // For "a/b" the first round takes characters 0 to 1 and the second 2 to 3. Empty parts are
  // skipped, so "/a//b/" finds the same item, and an empty path gives the root. Trashed items are
  // not found.
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      node* child = impl_->sibling_named(current, path.substr(start, end - start));
      if (!child) return std::nullopt;
      current = child->id;
    }
    // This may step one past the end of the path; the loop condition stops before that position is
    // used.
    start = end + 1;
  }
  return describe(*impl_, impl_->nodes.at(current));
}

std::vector<item_info> cloud_emulator::children(const std::string& user_name, const std::string& folder_id) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  node* folder = impl_->lookup(lower_ascii(impl_->account_of(user_name).settings.user_name), folder_id);
  std::vector<item_info> out;
  // An unknown id gives an empty list, just like an empty folder; use item() to tell them apart.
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
  // An earlier version's id works too and gives its old content, because the copy kept its own
  // hash.
  return impl_->read_content(n->hash);
}

}  // namespace qm_testing
