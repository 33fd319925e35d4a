// The cloud emulator's shared folders: sharing, share modes and the folders shared with an account.
#include "testing/cloud_emulator/cloud_emulator_internal.h"

namespace qm_testing {

// ---- shares --------------------------------------------------------------------------------------

json_value cloud_emulator::impl::share_entry(const share& sh) const {
  // The recipient is kept as the lower-cased account key, so the name is looked up to answer with
  // the spelling the account was set up with. accounts.at throws if that account is gone.
  json_value v = json_value::object();
  v.set("SharingID", sh.id).set("Name", accounts.at(sh.recipient).settings.user_name).set("ShareMode", sh.mode);
  return v;
}

// Only the owner finds the share: its recipient gets the same 404 as for an unknown id. The
// reference points into `shares` and is valid until that entry is erased.
share& cloud_emulator::impl::require_share(const account& a, const call& c) {
  auto it = shares.find(c.require("sharing_id"));
  if (it == shares.end() || it->second.owner != lower_ascii(a.settings.user_name)) fail(404, "Share not found");
  return it->second;
}

answer cloud_emulator::impl::h_share(call& c) {
  account& a = require_session(c);
  node& folder = require_folder(a, c.require("folder_id"));
  if (folder.parent.empty()) fail(403, "The root cannot be shared");
  // Lower-cased because accounts are keyed that way: "Bob" and "bob" are one recipient.
  const std::string recipient = lower_ascii(c.require("username"));
  if (!accounts.count(recipient)) fail(404, "User not found");
  if (recipient == folder.owner) fail(400, "A folder cannot be shared with its owner");
  // Shares are keyed by their own ids, so a folder and recipient pair must be searched for. This
  // keeps at most one share per pair; another mode goes through h_share_mode.
  for (const auto& [id, sh] : shares)
    if (sh.folder_id == folder.id && sh.recipient == recipient)
      fail(409, "The folder is already shared with this user");
  share sh;
  sh.id = "SH" + std::to_string(next_share++);
  sh.folder_id = folder.id;
  // Taken from the folder, not from the caller; require_share compares later requests with this
  // name.
  sh.owner = folder.owner;
  sh.recipient = recipient;
  sh.mode = c.has("sharemode") ? static_cast<int>(to_int64(c.get("sharemode"), "sharemode")) : 0;
  shares[sh.id] = sh;
  // One stamp serves the parent folder, the recipient and the answer, so all three agree.
  std::int64_t stamp = tick();
  touch_folder(folder.parent, stamp);
  // The time h_shared_users and h_shared_folders return to the recipient, which therefore moves
  // when a share comes or goes.
  accounts.at(recipient).shares_time = stamp;
  return with_time(share_entry(sh), stamp);
}

answer cloud_emulator::impl::h_unshare(call& c) {
  account& a = require_session(c);
  share& sh = require_share(a, c);
  // Copied because the erase below destroys the share that `sh` refers to.
  const std::string folder_id = sh.folder_id;
  const std::int64_t stamp = tick();
  // Must come before the erase, while sh.recipient can still be read.
  accounts.at(sh.recipient).shares_time = stamp;
  shares.erase(sh.id);
  // A folder that no longer exists does not stop the share from being removed; only the parent's
  // stamp is left out.
  auto folder = nodes.find(folder_id);
  if (folder != nodes.end()) touch_folder(folder->second.parent, stamp);
  return ok();
}

answer cloud_emulator::impl::h_share_mode(call& c) {
  account& a = require_session(c);
  share& sh = require_share(a, c);
  sh.mode = static_cast<int>(to_int64(c.require("sharemode"), "sharemode"));
  return ok();
}

answer cloud_emulator::impl::h_share_users(call& c) {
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
answer cloud_emulator::impl::h_shared_users(call& c) {
  account& a = require_session(c);
  const std::string key = lower_ascii(a.settings.user_name);
  // A set, so an owner with three shares to this account still gives one entry.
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
answer cloud_emulator::impl::h_shared_folders(call& c) {
  account& a = require_session(c);
  const std::string key = lower_ascii(a.settings.user_name);
  const std::string user = c.require("sharing_id");
  json_value list = json_value::array();
  // Tells a user who shares nothing with the account (404) from one whose shared folders are all
  // gone or in the trash (an empty list).
  bool known = false;
  for (const auto& [id, sh] : shares) {
    // The inverse of the id built in h_shared_users: "U7" selects the shares whose owner has the
    // user id 7.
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

}  // namespace qm_testing
