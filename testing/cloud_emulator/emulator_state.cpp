// The cloud emulator's state kept in a folder across runs.
#include "testing/cloud_emulator/cloud_emulator_internal.h"

#include <filesystem>
#include <fstream>
// Keeps Boost.Bind from announcing its global placeholders through the JSON reader.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

namespace qm_testing {

// ---- state kept in a folder ----------------------------------------------------------------------

// "state.json" holds everything but file content, which lies in "content/<item id>". Thumbnails
// set by tests and uploads not yet committed are not kept.
void cloud_emulator::impl::save_state(const std::string& folder) const {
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

void cloud_emulator::impl::load_state(const std::string& folder) {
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

void cloud_emulator::impl::write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string cloud_emulator::impl::read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qm_testing
