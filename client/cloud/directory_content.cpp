// The ordinary cloud folder's operations on its children: rename, delete, create, move and copy.
#include "client/cloud/directory.h"

#include "client/cloud/exceptions.h"
#include "client/cloud/file.h"
#include "client/cloud/session.h"
#include "client/transport/exceptions.h"
#include "utils/text_conversion.h"

#include <boost/make_shared.hpp>

#include <ctime>

namespace vfs_quillmere {

namespace {

// Commands of the endpoint table.
constexpr int command_folder_trash = 25;
constexpr int command_folder_remove = 27;
constexpr int command_folder_create = 29;
constexpr int command_folder_move_copy = 30;
constexpr int command_file_create = 37;
constexpr int command_file_create_open = 38;
constexpr int command_file_create_document = 39;
constexpr int command_file_trash = 50;
constexpr int command_file_delete = 52;

// Cache changes are stamped with the time the service answers, not with the local clock. A move
// also reads a second time under another name, for the source.
long long answer_time(const transport::request_response_section& answer, const char* name = "DirUpdateTime") {
  return transport::get_response_int64(answer, name);
}

// Only the last element of a name goes to the service.
std::string sent_name(const std::wstring& name) { return utils::wstring_to_utf8(win::path(name).filename().wstring()); }

// A null child fails the cast just as a foreign item does, so both end in the same exception. The
// reference borrows from the child, which the caller must keep alive while using it.
vfs_quillmere::item& cloud_item(const boost::shared_ptr<vfs::item>& child) {
  auto* found = dynamic_cast<vfs_quillmere::item*>(child.get());
  if (!found) throw argument_exception("Wrong type of item");
  return *found;
}

// A move or copy goes only into a folder of this provider's ordinary family.
directory& cloud_destination(const boost::shared_ptr<vfs::directory>& dst_dir) {
  auto* found = dst_dir ? dynamic_cast<directory*>(dst_dir.get()) : nullptr;
  // The cast alone is not enough: a class derived from directory may report another type, and such
  // a folder is refused as a destination.
  if (!found || dst_dir->get_type() != vfs::item::type_directory)
    throw argument_exception("Wrong type of destination item");
  return *found;
}

}  // namespace

// ---- rename and delete -------------------------------------------------------------------------

void directory::rename_item(const std::wstring& old_name, const std::wstring& new_name) {
  // The child is looked up in the cache first, so a name it does not know can cost a request
  // before the rename itself.
  rename_item(get_item(old_name, false), new_name);
}

void directory::rename_item(boost::shared_ptr<vfs::item> child, const std::wstring& new_name) {
  // The child carries out its own rename; this folder only checks that it is an item of this
  // provider.
  cloud_item(child).set_name(new_name);
}

void directory::delete_item(const std::wstring& name, bool to_trash) { delete_item(get_item(name, false), to_trash); }

// The service is asked first and the cached row goes only after it has answered. If the request
// throws, the cache still shows the child.
void directory::delete_item(boost::shared_ptr<vfs::item> child, bool to_trash) {
  vfs_quillmere::item& target = cloud_item(child);
  // This one test picks both the command and the cache table, so the two cannot disagree.
  const bool folder = child->get_type() == vfs::item::type_directory;
  const int command = folder ? (to_trash ? command_folder_trash : command_folder_remove)
                             : (to_trash ? command_file_trash : command_file_delete);
  // The arguments come from the child, so the request names the item to delete and not this
  // folder.
  const auto answer = session_->request(command, target.make_request_args(std::string()), false);
  const long long time = answer_time(*answer);
  auto holder = cache();
  if (folder)
    holder->remove_directory(target.get_user_id(), target.get_server_id(), time);
  else
    holder->remove_file(target.get_user_id(), target.get_server_id(), time);
}

// ---- creation ----------------------------------------------------------------------------------

void directory::store_created_file(const transport::request_response& answer, const record_files& row) {
  // A refused row is an expected outcome and not an error, so a creation that succeeded on the
  // service does not fail because of the cache.
  const long long time = answer_time(answer);
  auto holder = cache();
  try {
    holder->put_file(get_user_id(), server_id_, time, row);
  } catch (const vdb::constraint_exception&) {
    // The listing already holds a row of that name or a newer one of this file.
  }
}

// All file creations pass through here: request, parse, store, build the object, and open it for
// upload if wanted. An upload_size of -1 means no upload, while 0 still opens one for an empty
// file. new_file_rule allows an unfinished entry to be marked as deleted.
boost::shared_ptr<vfs::file> directory::create_file_entry(int command, transport::request_args extra,
                                                          bool new_file_rule, std::int64_t upload_size) {
  auto args = make_request_args(std::string());
  // The nodes are moved, not copied, so extra is empty afterwards. The folder's own arguments stay
  // in front.
  args.splice(args.end(), extra);
  const auto answer = session_->request(command, args, false);
  auto row = make_file_list_parser()->parse(*answer, true);
  // An entry without content, time or link is still being made: it stays out of the cached
  // listing (as the service's trashed entries do) until its upload gives it content.
  auto unset = [](const auto& column) { return column.is_null() || column.get() == 0; };
  // A row with no modification time, size 0 and an empty link gets the current time as its
  // deletion time; one with size 5 is left alone. The last test keeps a deletion time the service
  // has already set.
  if (new_file_rule && unset(row->time_modified) && unset(row->size) && row->link.get().empty() &&
      unset(row->time_deleted))
    row->time_deleted.set(static_cast<long long>(std::time(nullptr)));
  // The row is stored after the marking, so that the cache takes the mark with it. The object
  // below is built from the same row and exists even if the cache refused it.
  store_created_file(*answer, *row);
  auto created = create_file_object(*row);
  // The creation answer carries the upload's options: the upload starts without an open request.
  if (upload_size >= 0) boost::dynamic_pointer_cast<file>(created)->open_for_upload(answer, upload_size);
  return created;
}

// Announces an empty file with no hash and returns the entry without opening it for upload.
boost::shared_ptr<vfs::file> directory::create_file(const std::wstring& name) {
  return create_file_entry(command_file_create,
                           {transport::make_text_request_arg("file_name", sent_name(name), false),
                            transport::make_request_arg("file_size", 0, false),
                            transport::make_text_request_arg("file_hash", std::string(), false)},
                           true, -1);
}

// The size is only announced to the service. The last argument is still -1, so the caller has to
// open the file for its upload.
boost::shared_ptr<vfs::file> directory::create_file(const std::wstring& name, std::int64_t size) {
  return create_file_entry(command_file_create,
                           {transport::make_text_request_arg("file_name", sent_name(name), false),
                            transport::make_request_arg("file_size", size, false),
                            transport::make_text_request_arg("file_hash", std::string(), false)},
                           true, -1);
}

boost::shared_ptr<vfs::file> directory::open_file(const std::wstring& name, int mode, std::int64_t size,
                                                  const std::string& hash) {
  // Either of the two bits is enough. modeOpenExisting alone is refused, before anything is sent.
  if (!(mode & (vfs::file::modeWrite | vfs::file::modeTruncate)))
    throw argument_exception("Wrong file open mode: only modeWrite | modeTruncate is supported");
  transport::request_args extra{transport::make_text_request_arg("file_name", sent_name(name), false),
                                transport::make_request_arg("file_size", size, false),
                                transport::make_text_request_arg("file_hash", hash, false)};
  // Without this bit the argument is left out altogether; it is not sent as 0.
  if (mode & vfs::file::modeOpenExisting) extra.push_back(transport::make_request_arg("open_if_exists", 1, false));
  // The size is passed twice on purpose: once inside extra for the service, and once as
  // upload_size, which opens the returned file for upload.
  return create_file_entry(command_file_create_open, std::move(extra), true, size);
}

// Only a single digit is turned into a number: "3" becomes 3, while "12", "x" or an empty text
// stays -1 and is refused by the overload below, before any request.
boost::shared_ptr<vfs::file> directory::create_file_type(const std::string& document_type) {
  int type = -1;
  if (document_type.size() == 1 && document_type[0] >= '0' && document_type[0] <= '9') type = document_type[0] - '0';
  return create_file_type(type);
}

// The type is the index into the table, so the order of the extensions matters: 0 is txt and 3 is
// xls. A new extension needs the range check changed with it. No name is sent; the file's name is
// the one in the answered row.
boost::shared_ptr<vfs::file> directory::create_file_type(int type) {
  static const char* const extensions[] = {"txt", "doc", "ppt", "xls"};
  if (type < 0 || type > 3) throw argument_exception("Wrong type of new file");
  return create_file_entry(command_file_create_document,
                           {transport::make_text_request_arg("file_type", extensions[type], false)}, false, -1);
}

// The second argument is ignored, and the description is left empty.
boost::shared_ptr<vfs::directory> directory::create_directory(const std::wstring& name, int) {
  return create_directory(win::path(name), std::string());
}

boost::shared_ptr<vfs::directory> directory::create_directory(const win::path& name, const std::string& description) {
  auto args = make_request_args(std::string());
  args.push_back(transport::make_text_request_arg("folder_sub_parent", server_id_, false));
  args.push_back(transport::make_request_arg("folder_public_upl", 1, false));
  args.push_back(transport::make_request_arg("folder_public_display", 1, false));
  args.push_back(transport::make_request_arg("folder_public_dnl", 1, false));
  args.push_back(transport::make_text_request_arg("folder_name", sent_name(name.wstring()), false));
  args.push_back(transport::make_text_request_arg("folder_description", description, false));
  const auto answer = session_->request(command_folder_create, args, false);
  auto row = make_directory_list_parser()->parse(*answer, true);
  const long long time = answer_time(*answer);
  {
    // The holder ends with this block, before make_directory builds the child, which may need the
    // cache itself.
    auto holder = cache();
    try {
      holder->put_directory(get_user_id(), server_id_, time, *row);
    } catch (const vdb::constraint_exception&) {
      // The listing already holds a row of that name or a newer one of this folder.
    }
  }
  // Built from the answered row and not from the cache, so the caller gets the new folder even if
  // the row was refused above.
  return make_directory(*row);
}

// ---- move and copy -----------------------------------------------------------------------------

boost::shared_ptr<vfs::directory> directory::move(boost::shared_ptr<vfs::directory> dst_dir) {
  return move_or_copy(std::move(dst_dir), true, false);
}

boost::shared_ptr<vfs::directory> directory::copy(boost::shared_ptr<vfs::directory> dst_dir, bool recursive) {
  return move_or_copy(std::move(dst_dir), false, recursive);
}

// Sends one request that names both folders, then brings the cache in line: a move takes the row
// from the source and both cases add the answered row to the destination. This object keeps its id
// and name, so callers should go on with the returned folder.
boost::shared_ptr<vfs::directory> directory::move_or_copy(boost::shared_ptr<vfs::directory> dst_dir, bool move,
                                                          bool recursive) {
  directory& destination = cloud_destination(dst_dir);
  // The source names its share as the source's, so that the destination's own may follow.
  transport::request_args args;
  // For example, sharing_id with value "7" is sent as src_sharing_id with value "7", while
  // folder_id passes unchanged. The arguments are rebuilt in a new list, so the shared argument
  // objects are not altered.
  for (const auto& arg : make_request_args(std::string())) {
    if (arg->name == "sharing_id")
      args.push_back(transport::make_text_request_arg("src_sharing_id", arg->value, false));
    else
      args.push_back(arg);
  }
  args.splice(args.end(), destination.make_request_args("dst_"));
  args.push_back(transport::make_bool_request_arg("move", move, false));
  // Recursion is only a matter for copies; a move sends no such argument, whatever the caller
  // passed.
  if (!move) args.push_back(transport::make_bool_request_arg("copy_recursive", recursive, false));
  const auto answer = session_->request(command_folder_move_copy, args, false);
  auto row = make_directory_list_parser()->parse(*answer, true);
  if (move) {
    // A move changes two listings, and the answer carries a separate time for each. This one
    // belongs to the source.
    const long long time_src = answer_time(*answer, "DirUpdateTimeSrc");
    auto holder = cache();
    // The removal names only the user and the folder id, not a parent. It must therefore come
    // before the new row is put in, or it could take that row away again.
    holder->remove_directory(get_user_id(), server_id_, time_src);
  }
  const long long time = answer_time(*answer);
  {
    auto holder = cache();
    try {
      holder->put_directory(destination.get_user_id(), destination.get_server_id(), time, *row);
    } catch (const vdb::constraint_exception&) {
      // The destination's listing already holds the name; it is right again after its next listing.
    }
  }
  // The destination builds the result, so the object is of the kind that folder makes for its
  // children.
  return destination.make_directory(*row);
}

}  // namespace vfs_quillmere
