// The ordinary cloud folder's shares with other users, and its access value given to its files.
#include "client/cloud/directory.h"

#include "client/cloud/session.h"
#include "client/transport/exceptions.h"

#include <boost/make_shared.hpp>

#include <vector>

namespace vfs_quillmere {

namespace {

using dirs_row = directory_cache_storage_db::record_directories;
using files_row = directory_cache_storage_db::record_files;
using share_entry = vfs::directory::sharewith_item;

constexpr int command_folder_set_access = 22;
constexpr int command_share = 31;
constexpr int command_share_end = 32;
constexpr int command_share_mode = 33;
constexpr int command_share_list = 34;

// Serves the answer to a new share as well as each entry of the share list, since both carry the
// same three values.
boost::shared_ptr<share_entry> read_share(const transport::request_response_section& section) {
  auto entry = boost::make_shared<share_entry>();
  entry->sharing_id = section.get_value("SharingID");
  entry->name = section.get_value("Name");
  entry->share_mode = transport::get_response_int(section, "ShareMode");
  return entry;
}

}  // namespace

// Nothing local changes until the service has accepted the share. Then come the flag of this
// object, the flag in the cached row and the entry in the list, in that order.
void directory::sharing(const std::string& username) {
  auto args = make_request_args(std::string());
  args.push_back(transport::make_text_request_arg("username", username, false));
  args.push_back(transport::make_request_arg("sharemode", 0, false));
  const auto answer = session_->request(command_share, args, false);
  is_share_ = true;
  {
    auto holder = cache();
    // Only the share flag of this folder's row is written, stamped with the answer's time; the
    // other columns keep their values.
    holder->update_directory_fields(get_user_id(), server_id_, transport::get_response_int64(*answer, "DirUpdateTime"),
                                    vdb::sqlite::make_field_name_node<dirs_row, dirs_row::field_is_share>(),
                                    vdb::sqlite::make_value(true));
  }
  // The entry is read before the mutex is taken, so the lock covers only the change of the list.
  // Its mode is the one the service answered, not the 0 that was sent.
  auto entry = read_share(*answer);
  std::lock_guard<std::mutex> guard(sharewith_mutex_);
  sharewith_items_.push_back(std::move(entry));
}

// The list follows only after the service has accepted the mode. An id that the list does not hold
// changes nothing here, as the list may not have been loaded yet.
void directory::set_share_mode(const std::string& sharing_id, int mode) {
  auto args = make_request_args(std::string());
  args.push_back(transport::make_text_request_arg("sharing_id", sharing_id, false));
  args.push_back(transport::make_request_arg("sharemode", mode, false));
  session_->request(command_share_mode, args, false);
  std::lock_guard<std::mutex> guard(sharewith_mutex_);
  // The entry is changed in place. Lists returned earlier by get_sharewith_items share the same
  // entries, so they show the new mode too.
  for (auto& entry : sharewith_items_)
    if (entry->sharing_id == sharing_id) entry->share_mode = mode;
}

void directory::delete_sharing_with_user(const std::string& sharing_id) {
  // The sharing id alone names the share; the folder's own arguments are not sent.
  session_->request(command_share_end, {transport::make_text_request_arg("sharing_id", sharing_id, false)}, false);
  std::lock_guard<std::mutex> guard(sharewith_mutex_);
  for (auto it = sharewith_items_.begin(); it != sharewith_items_.end(); ++it) {
    if ((*it)->sharing_id == sharing_id) {
      sharewith_items_.erase(it);
      // erase() makes the iterator invalid, so the loop must end here before it is advanced.
      break;
    }
  }
}

// Returns a new list each time, so callers can walk it without the mutex while this folder's own
// list changes. The entries themselves are shared. Without refresh it is what is known so far,
// which may be nothing.
boost::shared_ptr<std::list<boost::shared_ptr<share_entry>>> directory::get_sharewith_items(bool refresh) {
  if (refresh) {
    const auto answer = session_->request(command_share_list, make_request_args(std::string()), false);
    // The new list is filled apart from the old one and without the lock. If the request or an
    // entry fails, the known shares stay as they were.
    std::list<boost::shared_ptr<share_entry>> fresh;
    for (const auto& section : answer->get_section("ShareWithUser")->get_sections()) fresh.push_back(read_share(*section));
    std::lock_guard<std::mutex> guard(sharewith_mutex_);
    sharewith_items_ = std::move(fresh);
    // Copied under the same lock as the replacement, so the caller gets exactly the list that was
    // just fetched.
    return boost::make_shared<std::list<boost::shared_ptr<share_entry>>>(sharewith_items_);
  }
  std::lock_guard<std::mutex> guard(sharewith_mutex_);
  return boost::make_shared<std::list<boost::shared_ptr<share_entry>>>(sharewith_items_);
}

void directory::set_access_with_child_files(int access) {
  auto args = make_request_args(std::string());
  args.push_back(transport::make_request_arg("folder_is_public", access, false));
  args.push_back(transport::make_bool_request_arg("with_child_files", true, false));
  const auto answer = session_->request(command_folder_set_access, args, false);
  auto row = make_directory_list_parser()->parse(*answer, true);
  // The value comes from the answer, not from the argument, and an absent one counts as 0. If 1
  // was asked for and the row has no access value, 0 is stored for the folder and its files.
  const int value = row->access.is_null() ? 0 : row->access.get();
  access_ = value;
  const std::string user = get_user_id();
  std::vector<std::string> file_ids;
  {
    auto holder = cache();
    holder->update_directory_fields(user, server_id_, transport::get_response_int64(*answer, "DirUpdateTime"),
                                    vdb::sqlite::make_field_name_node<dirs_row, dirs_row::field_access>(),
                                    vdb::sqlite::make_value(value));
    // Only the ids are collected here; the updates follow once the holder is gone. Files not in
    // the cached listing are not touched locally.
    auto files = holder->get_files(user, server_id_);
    for (auto it = files.begin(); it != files.end(); ++it) file_ids.push_back(it.copy().id.get());
  }
  // The files take the folder's answered value: the answer describes the folder alone.
  for (const auto& id : file_ids) {
    // The cache is taken anew for each file, so other users of it can get in between when the
    // folder holds many files.
    auto holder = cache();
    holder->update_file_fields(user, id, transport::get_response_int64(*answer, "DirUpdateTime"),
                               vdb::sqlite::make_field_name_node<files_row, files_row::field_access>(),
                               vdb::sqlite::make_value(value));
  }
}

}  // namespace vfs_quillmere
