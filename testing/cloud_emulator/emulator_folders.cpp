// The cloud emulator's folders and files: listings, trash, secure folders, versions, moves, copies and properties.
#include "testing/cloud_emulator/cloud_emulator_internal.h"

namespace qm_testing {

// ---- folders -------------------------------------------------------------------------------------

// The folders granted to an account user that still exist outside the trash.
std::vector<node*> cloud_emulator::impl::granted_folders(const account& a) {
  std::vector<node*> out;
  for (const std::string& id : a.granted) {
    // A grant can outlive its folder, so an id with no node is skipped here rather than treated as
    // an error. A folder in the trash is left out but keeps its grant, and shows up again once it
    // is restored.
    auto it = nodes.find(id);
    if (it != nodes.end() && it->second.folder && !in_trash(it->second)) out.push_back(&it->second);
  }
  return out;
}

// An account user's root also lists the folders granted to it, so its stamp follows them too.
std::int64_t cloud_emulator::impl::listing_time(const account& a, const node& folder) {
  std::int64_t stamp = folder.dir_time;
  if (folder.id == a.root) {
    stamp = std::max(stamp, a.grants_time);
    for (const std::string& id : a.granted) {
      auto it = nodes.find(id);
      if (it == nodes.end()) continue;
      // Renaming, trashing or changing a folder stamps its parent, not the folder itself. For a
      // granted folder that parent lies in the owner's tree, so its time has to be taken in here
      // or the user would never see the change in the root.
      auto parent = nodes.find(it->second.parent);
      if (parent != nodes.end()) stamp = std::max(stamp, parent->second.dir_time);
    }
  }
  return stamp;
}

answer cloud_emulator::impl::h_list(call& c) {
  account& a = require_session(c);
  node& folder = require_folder(a, c.require("folder_id"));
  const std::int64_t stamp = listing_time(a, folder);
  // The stamps are compared for equality, not order. With a stamp of 120, a client that sends 120
  // gets ResponseType 0 and two empty arrays, while 119 or 121 both get ResponseType 1 and the
  // full listing. Without the parameter the listing is always full.
  const bool unchanged = c.has("last_request_time") &&
                         to_int64(c.get("last_request_time"), "last_request_time") == stamp;
  json_value v = json_value::object();
  v.set("DirUpdateTime", stamp).set("ResponseType", unchanged ? 0 : 1);
  json_value folders = json_value::array(), files = json_value::array();
  if (!unchanged) {
    // Granted folders have their parent in another account's tree, so children_of cannot find them
    // under this root. They are added by hand, ahead of the user's own items.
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

answer cloud_emulator::impl::h_item_by_name(call& c) {
  account& a = require_session(c);
  node& folder = require_folder(a, c.require("folder_id"));
  json_value folders = json_value::array(), files = json_value::array();
  // No match is not an error: the answer then carries two empty arrays. Otherwise exactly one of
  // the arrays holds one record.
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

answer cloud_emulator::impl::h_folder_info(call& c) {
  account& a = require_session(c);
  node& folder = require_folder(a, c.require("folder_id"));
  return with_time(folder_record(folder), folder.dir_time);
}

answer cloud_emulator::impl::h_file_info(call& c) {
  account& a = require_session(c);
  node& file = require_file(a, c.require("file_id"), true);
  // A trashed file whose folder was removed meanwhile answers with the trash's stamp.
  auto parent = nodes.find(file.parent);
  return with_time(file_record(file), parent != nodes.end() ? parent->second.dir_time : a.trash_time);
}

answer cloud_emulator::impl::h_create_folder(call& c) {
  account& a = require_session(c);
  // folder_sub_parent wins when both parameters are sent; folder_id is demanded only when the
  // other one is absent.
  std::string parent_id = c.has("folder_sub_parent") ? c.get("folder_sub_parent") : c.require("folder_id");
  node& parent = require_folder(a, parent_id);
  if (in_trash(parent)) fail(403, "Folder is in the trash");
  std::string name = c.require("folder_name");
  check_name(name);
  if (sibling_named(parent.id, name)) fail(409, "An item with this name already exists");
  // The new folder belongs to the owner of the parent, not to the caller, so a folder created
  // inside a share stays with the account that holds the share. All refusals come before this
  // line, so a failed request leaves no node behind.
  node& created = make_node(parent.owner, parent.id, name, true);
  created.description = c.get("folder_description");
  std::int64_t stamp = tick();
  touch_folder(parent.id, stamp);
  return with_time(folder_record(created), stamp);
}

answer cloud_emulator::impl::rename(node& n, const std::string& name) {
  check_name(name);
  // An empty parent is what marks an account's root, here and in the other methods that refuse to
  // touch it.
  if (n.parent.empty()) fail(403, "The root cannot be renamed");
  // The item itself is left out of the search, so giving it the name it already has does not count
  // as a clash.
  if (sibling_named(n.parent, name, &n)) fail(409, "An item with this name already exists");
  n.name = name;
  std::int64_t stamp = tick();
  touch_folder(n.parent, stamp);
  return with_time(record(n), stamp);
}

answer cloud_emulator::impl::h_rename_folder(call& c) {
  account& a = require_session(c);
  return rename(require_folder(a, c.require("folder_id")), c.require("folder_name"));
}

answer cloud_emulator::impl::h_rename_file(call& c) {
  account& a = require_session(c);
  return rename(require_file(a, c.require("file_id")), c.require("new_file_name"));
}

answer cloud_emulator::impl::move_to_trash(node& n) {
  if (n.parent.empty()) fail(403, "The root cannot be deleted");
  // An item that is already trashed is reported as not found, so a repeated delete changes neither
  // its place in the trash nor any stamp.
  if (n.trashed) fail(404, n.folder ? "Folder not found" : "File not found");
  // Only the item itself is marked. The contents of a folder keep their own flag and their parent,
  // which is why the trash shows the folder as one entry and a restore brings everything back with
  // it.
  n.trashed = true;
  n.trashed_at = now();
  // The trash is sorted by this rising number and not by trashed_at, so items deleted within the
  // same clock reading still keep their order.
  n.trash_order = next_trash_order++;
  std::int64_t stamp = tick();
  touch_folder(n.parent, stamp);
  // Two listings change: the folder loses an entry and the trash gains one. The trash is that of
  // the item's owner, who need not be the caller when the item lies in a share.
  accounts.at(n.owner).trash_time = stamp;
  return with_time(record(n), stamp);
}

answer cloud_emulator::impl::h_trash_folder(call& c) {
  account& a = require_session(c);
  return move_to_trash(require_folder(a, c.require("folder_id")));
}

answer cloud_emulator::impl::h_trash_file(call& c) {
  account& a = require_session(c);
  return move_to_trash(require_file(a, c.require("file_id")));
}

answer cloud_emulator::impl::remove_for_good(node& n) {
  if (n.parent.empty()) fail(403, "The root cannot be deleted");
  // These are copies because remove_tree destroys the node that n refers to; nothing may read n
  // after that call.
  std::string parent = n.parent, owner = n.owner;
  const bool was_in_trash = n.trashed;
  remove_tree(n.id);
  std::int64_t stamp = tick();
  touch_folder(parent, stamp);
  // The trash listing changes only if the item was an entry in it. Removing an item straight from
  // its folder leaves the trash's stamp alone.
  if (was_in_trash) accounts.at(owner).trash_time = stamp;
  json_value v = json_value::object();
  v.set("result", true);
  return with_time(v, stamp);
}

answer cloud_emulator::impl::h_remove_folder(call& c) {
  account& a = require_session(c);
  return remove_for_good(require_folder(a, c.require("folder_id")));
}

answer cloud_emulator::impl::h_remove_file(call& c) {
  account& a = require_session(c);
  return remove_for_good(require_file(a, c.require("file_id")));
}

answer cloud_emulator::impl::restore(node& n) {
  if (!n.trashed) fail(400, "The item is not in the trash");
  // Back to where it was; to the root when that folder is gone or itself in the trash.
  auto parent = nodes.find(n.parent);
  const std::string target =
      parent == nodes.end() || in_trash(parent->second) ? accounts.at(n.owner).root : n.parent;
  // The name is checked in the folder the item will really land in, which may be the root. On a
  // clash nothing has been changed yet, so the item stays in the trash and can be restored after
  // the other one is renamed.
  if (sibling_named(target, n.name)) fail(409, "An item with this name already exists");
  n.parent = target;
  n.trashed = false;
  n.trashed_at = 0;
  std::int64_t stamp = tick();
  // n.parent is already the target here, so the folder that gains the item gets the stamp, even
  // when that is not the folder it was deleted from.
  touch_folder(n.parent, stamp);
  accounts.at(n.owner).trash_time = stamp;
  json_value v = record(n);
  // The client is told the parent explicitly, because the item may have come back to the root
  // instead of its old folder.
  v.set("ParentID", public_id(n.parent));
  return with_time(v, stamp);
}

answer cloud_emulator::impl::h_restore_folder(call& c) {
  account& a = require_session(c);
  return restore(require_folder(a, c.require("folder_id")));
}

answer cloud_emulator::impl::h_restore_file(call& c) {
  account& a = require_session(c);
  return restore(require_file(a, c.require("file_id")));
}

// The key is the lower-case user name, the same form that node owners and the accounts map use.
// Entries come back oldest deletion first, which gives the paging in h_trash_list a steady order.
std::vector<node*> cloud_emulator::impl::trash_of(const std::string& key) {
  std::vector<node*> out;
  for (auto& [id, n] : nodes)
    if (n.owner == key && n.trashed) out.push_back(&n);
  std::sort(out.begin(), out.end(), [](node* a, node* b) { return a->trash_order < b->trash_order; });
  return out;
}

answer cloud_emulator::impl::h_trash_list(call& c) {
  account& a = require_session(c);
  std::vector<node*> items = trash_of(lower_ascii(a.settings.user_name));
  json_value v = json_value::object();
  // Counting looks at the whole trash and returns before the offset is read, so paging parameters
  // have no effect on the numbers.
  if (c.get("count_only") == "1") {
    int files = 0, folders = 0;
    for (node* n : items) (n->folder ? folders : files)++;
    v.set("FilesCount", files).set("FoldersCount", folders);
    return with_time(v, a.trash_time);
  }
  std::int64_t offset = c.has("offset") ? to_int64(c.get("offset"), "offset") : 0;
  // This must come before the cast below, which would turn a negative offset into a huge index.
  if (offset < 0) fail(400, "Invalid parameter offset");
  json_value folders = json_value::array(), files = json_value::array();
  const std::size_t first = static_cast<std::size_t>(offset);
  // The offset and the page size count folders and files together, in trash order. With 150 items
  // and a page size of 100, offset 0 gives items 0 to 99, offset 100 gives 100 to 149, and offset
  // 150 gives two empty arrays, which tells the client it has reached the end.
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

answer cloud_emulator::impl::h_empty_trash(call& c) {
  account& a = require_session(c);
  for (node* n : trash_of(lower_ascii(a.settings.user_name))) remove_tree(n->id);
  std::int64_t stamp = tick();
  // Only the trash gets a new stamp. The folders the items came from were stamped by
  // move_to_trash, when the items left their listings.
  a.trash_time = stamp;
  json_value v = json_value::object();
  v.set("result", true);
  return with_time(v, stamp);
}

answer cloud_emulator::impl::h_folder_path(call& c) {
  account& a = require_session(c);
  json_value v = json_value::object();
  v.set("Path", path_of(require_folder(a, c.require("folder_id"))));
  return json_answer(v);
}

answer cloud_emulator::impl::h_file_path(call& c) {
  account& a = require_session(c);
  json_value v = json_value::object();
  v.set("Path", path_of(require_file(a, c.require("file_id"))));
  return json_answer(v);
}

// ---- secure folders ------------------------------------------------------------------------------

// One password per account protects all its secure folders. Initialising stores the client's
// encrypted block and the digest of its plain content and makes the folder secure; the challenge
// hands the block back, and the proof must be that digest.
answer cloud_emulator::impl::h_secure_init(call& c) {
  account& a = require_session(c);
  node& folder = require_folder(a, c.require("folder_id"));
  if (folder.parent.empty()) fail(403, "The root cannot be a secure folder");
  const std::string data = c.require("data"), hash = c.require("hash");
  if (data.empty() || hash.size() != 64) fail(400, "Invalid secure folder data");
  // The block and the digest are kept with the folder's owner, not the caller. A later
  // initialisation on another folder replaces them for the whole account.
  accounts.at(folder.owner).secure_data = data;
  // The digest is stored in lower case and h_secure_auth lowers the client's proof too, so the
  // case of the hex digits does not matter.
  accounts.at(folder.owner).secure_hash = lower_ascii(hash);
  folder.encrypted = true;
  return changed(folder);
}

answer cloud_emulator::impl::h_secure_auth(call& c) {
  account& a = require_session(c);
  node& folder = require_folder(a, c.require("folder_id"));
  const account& owner = accounts.at(folder.owner);
  if (owner.secure_data.empty()) fail(404, "Secure folders are not set up");
  json_value v = json_value::object();
  if (c.get("step") == "1") {
    if (lower_ascii(c.get("hash")) != owner.secure_hash) fail(403, "Wrong password");
    v.set("result", true);
  } else {
    // Any step other than 1, or none at all, counts as the request for the challenge.
    v.set("Data", owner.secure_data);
  }
  return json_answer(v);
}

// ---- versions and new documents ------------------------------------------------------------------

json_value cloud_emulator::impl::version_entry(const node& current, const node& n) const {
  json_value v = json_value::object();
  // The name comes from the current file, so earlier versions follow a rename, while all the other
  // fields come from the version itself. With unnumbered_initial_version on, version 1 is sent as
  // an empty string and version 2 still as 2.
  v.set("ID", n.id)
      .set("Name", current.name)
      .set("Version", options.unnumbered_initial_version && n.version == 1 ? std::string() : std::to_string(n.version))
      .set("Size", n.size)
      .set("DateUploaded", n.uploaded)
      .set("DateModified", n.modified)
      .set("DirectLink", link_of(n) + "/download")
      .set("Owner", accounts.at(n.owner).settings.user_name);
  return v;
}

// The versions of a file as the entries of a bare array: the current one first, then the earlier
// ones, newest first. A file that was never uploaded has none.
answer cloud_emulator::impl::h_versions(call& c) {
  account& a = require_session(c);
  node& file = require_file(a, c.require("file_group_id"));
  json_value list = json_value::array();
  if (file.committed) list.push(version_entry(file, file));
  for (node* old : versions_of(file.id)) list.push(version_entry(file, *old));
  return json_answer(list);
}

// Removing the current version makes the newest earlier one current.
answer cloud_emulator::impl::h_remove_version(call& c) {
  account& a = require_session(c);
  node& version = require_file(a, c.require("file_id"), true);
  // This is copied because the node may be erased below, and its folder still has to be stamped
  // afterwards.
  std::string parent = version.parent;
  // This notes that some content may have lost its last reference. drop_unreferenced_content
  // clears the flag and works out from the nodes which content files are still named.
  content_released = true;
  // An earlier version is a node of its own that points to its file through version_of, so erasing
  // it leaves the current file as it is.
  if (!version.version_of.empty()) {
    nodes.erase(version.id);
  } else {
    std::vector<node*> older = versions_of(version.id);
    if (older.empty()) fail(400, "The only version of a file cannot be removed");
    // The file's node stays, with its id, name and settings, and takes over the content fields of
    // the newest earlier version. With versions 3, 2 and 1, removing the current one leaves the
    // same id at version 2, with only 1 behind it. The older node is erased last because its
    // fields are read first.
    node* previous = older.front();
    version.size = previous->size;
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

answer cloud_emulator::impl::h_new_document(call& c) {
  account& a = require_session(c);
  node& parent = require_folder(a, c.require("folder_id"));
  if (in_trash(parent)) fail(403, "Folder is in the trash");
  const std::string type = c.require("file_type");
  if (type != "txt" && type != "doc" && type != "ppt" && type != "xls") fail(400, "Unknown document type");
  std::string name = "New Document." + type;
  // The first free name is taken: New Document.txt, then New Document (2).txt, then New Document
  // (3).txt. There is never a (1).
  for (int n = 2; sibling_named(parent.id, name); ++n) name = "New Document (" + std::to_string(n) + ")." + type;
  node& file = make_node(parent.owner, parent.id, name, false);
  // All empty documents share one content file, since store_content returns early for a hash it
  // already holds.
  commit_content(file, store_content(std::string()), 0, 0);
  std::int64_t stamp = tick();
  touch_folder(parent.id, stamp);
  return with_time(file_record(file), stamp);
}

// ---- moves and copies ----------------------------------------------------------------------------

bool cloud_emulator::impl::word_true(const std::string& text) { return text == "true" || text == "1"; }

node& cloud_emulator::impl::destination_of(const account& a, const call& c) {
  node& destination = require_folder(a, c.require("dst_folder_id"));
  if (in_trash(destination)) fail(403, "Folder is in the trash");
  return destination;
}

bool cloud_emulator::impl::inside(const node& n, const std::string& ancestor) const {
  // The walk starts at the item itself, so a folder counts as inside itself, and it ends at the
  // root, whose parent is not a node. For B in A, inside(B, A) is true and inside(A, B) is false.
  const node* current = &n;
  while (current) {
    if (current->id == ancestor) return true;
    auto it = nodes.find(current->parent);
    current = it == nodes.end() ? nullptr : &it->second;
  }
  return false;
}

// A copy of the item and, for folders when asked, of everything in it that is not in the trash.
node& cloud_emulator::impl::copy_tree(const node& source, const std::string& parent, const std::string& name,
                                      bool recursive) {
  // The whole node is copied first, and then the fields that must differ are reset. The hash
  // stays, so the copy names the same content file and no data is written.
  node copy = source;
  copy.id = new_id();
  copy.owner = nodes.at(parent).owner;  // a copy out of a share belongs to whoever holds the folder
  copy.parent = parent;
  copy.name = name;
  copy.trashed = false;
  copy.trashed_at = 0;
  // A copied earlier version becomes an independent file. The history of a file is not copied
  // either, which is why a copy with content starts again at version 1.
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
  // The node is looked up again by id, because the recursion above has added nodes to the map
  // since it was stored.
  return nodes.at(id);
}

// Items moved into or out of a share change hands with everything in them.
void cloud_emulator::impl::hand_over(node& n, const std::string& owner) {
  n.owner = owner;
  // Children in the trash are included. trash_of selects by owner, so they would otherwise stay in
  // the former owner's trash although their folder now belongs to someone else.
  for (node* child : children_of(n.id, true)) hand_over(*child, owner);
  for (node* old : versions_of(n.id)) old->owner = owner;
}

answer cloud_emulator::impl::moved_or_copied(node& n, const std::string& old_parent, bool move) {
  // One stamp serves both folders, so the client can record the source and the destination from a
  // single answer. A copy leaves its source folder as it was, so only a move stamps that one.
  std::int64_t stamp = tick();
  touch_folder(n.parent, stamp);
  json_value v = record(n);
  if (move) {
    touch_folder(old_parent, stamp);
    v.set("DirUpdateTimeSrc", stamp);
  }
  return with_time(v, stamp);
}

answer cloud_emulator::impl::h_move_copy_folder(call& c) {
  account& a = require_session(c);
  node& folder = require_folder(a, c.require("folder_id"));
  if (folder.parent.empty()) fail(403, "The root cannot be moved or copied");
  node& destination = destination_of(a, c);
  const bool move = word_true(c.require("move"));
  // This applies to copies as well as moves. A move would cut the folder off from the root and
  // leave a loop of parents that inside could never walk out of, and a recursive copy would keep
  // finding its own new copy among the children.
  if (inside(destination, folder.id)) fail(400, "A folder cannot go into itself");
  // A move ignores the folder itself, so moving it to where it already is succeeds. A copy does
  // not, so copying a folder into its own parent is refused as a duplicate name.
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

answer cloud_emulator::impl::h_move_copy_file(call& c) {
  account& a = require_session(c);
  node& file = require_file(a, c.require("src_file_id"), true);
  node& destination = destination_of(a, c);
  const bool move = word_true(c.require("move"));
  // An empty or absent new name keeps the current one. This lets the same endpoint rename a file
  // while moving or copying it.
  const std::string name = c.get("new_file_name").empty() ? file.name : c.get("new_file_name");
  check_name(name);
  node* taken = sibling_named(destination.id, name, &file);
  // Every refusal comes before anything is removed.
  if (taken && (taken->folder || !word_true(c.get("overwrite_if_exists"))))
    fail(409, "An item with this name already exists");
  // The search above skips the file itself, so copying a file onto itself has to be caught here,
  // and overwrite_if_exists does not permit it. Earlier versions pass, since putting one back
  // beside or over its current file is a valid request.
  if (!move && file.version_of.empty() && destination.id == file.parent && same_name(name, file.name))
    fail(409, "An item with this name already exists");
  // An earlier version put onto its own current file must outlive the file it belongs to, and the
  // file's other versions stay with the file that takes its place.
  const bool onto_own_file = taken && file.version_of == taken->id;
  const std::string old_parent = file.parent;
  node* result = &file;
  if (move) {
    file.version_of.clear();  // a moved earlier version becomes a file of its own
  } else {
    result = &copy_tree(file, destination.id, name, false);
  }
  if (onto_own_file) {
    // The other versions must point to the new file before the old one is removed, or they would
    // go with it. In a move the file has already left this list because its version_of was
    // cleared; in a copy the source version stays in the history.
    for (node* old : versions_of(taken->id)) old->version_of = result->id;
    // The file put back must rank above the one it replaces. Putting version 2 back over a current
    // version 5 gives 6, whether it was moved or copied.
    if (result->version <= taken->version) result->version = taken->version + 1;
  }
  // This comes after the copy is made and before a move gives the file its new place, so two items
  // never share the name in the destination once the request is done. Only a file can be removed
  // here, because a folder of that name was refused above.
  if (taken) remove_tree(taken->id);
  if (move) {
    file.parent = destination.id;
    file.name = name;
    hand_over(file, destination.owner);
  }
  return moved_or_copied(*result, old_parent, move);
}

// ---- properties ----------------------------------------------------------------------------------

// A changed property changes the entries of the folder's listing, so the folder gets a new stamp.
answer cloud_emulator::impl::changed(node& n) {
  std::int64_t stamp = tick();
  // A root has no parent listing to stamp, so for it the new stamp only goes into the answer.
  if (!n.parent.empty()) touch_folder(n.parent, stamp);
  return with_time(record(n), stamp);
}

bool cloud_emulator::impl::flag_of(const call& c, const std::string& name) {
  return to_int64(c.get(name), name.c_str()) != 0;
}

// Description (one command) and the public permissions (another) share the endpoint; each
// changes what it is given.
answer cloud_emulator::impl::h_folder_settings(call& c) {
  account& a = require_session(c);
  node& folder = require_folder(a, c.require("folder_id"));
  // Presence is what counts, not the value: an empty description clears the old one, while an
  // absent parameter leaves it alone.
  if (c.has("folder_description")) folder.description = c.get("folder_description");
  if (c.has("folder_public_display")) folder.display_content = flag_of(c, "folder_public_display");
  if (c.has("folder_display_subfolders")) folder.display_subfolders = flag_of(c, "folder_display_subfolders");
  if (c.has("folder_public_dnl")) folder.enable_download = flag_of(c, "folder_public_dnl");
  if (c.has("folder_public_upl")) folder.enable_upload = flag_of(c, "folder_public_upl");
  return changed(folder);
}

answer cloud_emulator::impl::h_folder_access(call& c) {
  account& a = require_session(c);
  node& folder = require_folder(a, c.require("folder_id"));
  const int access = static_cast<int>(to_int64(c.require("folder_is_public"), "folder_is_public"));
  folder.access = access;
  if (c.get("with_child_files") == "true" || c.get("with_child_files") == "1") {
    // Only files directly in the folder follow its access; subfolders and what they contain keep
    // theirs.
    for (node* child : children_of(folder.id))
      if (!child->folder) child->access = access;
    // The files' records have changed, so the folder's own listing needs a stamp too. changed()
    // stamps only the parent, where the folder itself is an entry.
    folder.dir_time = tick();
  }
  return changed(folder);
}

// Description (one command) and password (another) share the endpoint as well.
answer cloud_emulator::impl::h_file_settings(call& c) {
  account& a = require_session(c);
  node& file = require_file(a, c.require("file_id"));
  if (c.has("file_description")) file.description = c.get("file_description");
  // An empty password removes the protection; any other is stored only as a digest.
  if (c.has("file_password"))
    file.password = c.get("file_password").empty() ? std::string() : password_digest(file.id, c.get("file_password"));
  return changed(file);
}

answer cloud_emulator::impl::h_file_access(call& c) {
  account& a = require_session(c);
  node& file = require_file(a, c.require("file_id"));
  file.access = static_cast<int>(to_int64(c.require("file_ispublic"), "file_ispublic"));
  return changed(file);
}

// The owner may change everything of his own items.
answer cloud_emulator::impl::h_folder_access_mode(call& c) {
  account& a = require_session(c);
  const node& folder = require_folder(a, c.require("folder_id"));
  json_value v = json_value::object();
  v.set("UserAccessMode", folder.user_access_mode);
  return json_answer(v);
}

answer cloud_emulator::impl::h_file_access_mode(call& c) {
  account& a = require_session(c);
  // The result is not needed. The call is there to refuse a file the caller cannot reach before
  // the fixed mode is answered.
  require_file(a, c.require("file_id"));
  json_value v = json_value::object();
  v.set("UserAccessMode", 1);
  return json_answer(v);
}

void cloud_emulator::set_unnumbered_initial_version(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // version_entry reads this on every call, so the switch also affects files that already exist.
  // The stored version numbers do not change.
  impl_->options.unnumbered_initial_version = on;
}

void cloud_emulator::set_trash_page_size(int size) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // A page must hold at least one item, or a client stepping through the trash would never get
  // past the first offset.
  impl_->options.trash_page_size = std::max(1, size);
}

void cloud_emulator::set_new_accounts_second_factor(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->options.new_accounts_second_factor = on;
}

}  // namespace qm_testing
