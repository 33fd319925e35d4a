// The account's trash as a cloud folder, the items that lie in it, and the parsers of its listing.
#pragma once
// The trash lists through "folder/trashlist.json" page by page and keeps what it built in one list
// of the process, in step with the service through the trash's "DirUpdateTime"; it stores nothing
// in the directory cache. The list belongs to the account that built it: signing out and clearing
// the caches empty it, so the next account never sees the previous one's items.

#include "client/cloud/directory.h"
#include "client/cloud/file.h"
#include "client/cloud/virtual_directories.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace vfs_quillmere {

// A folder in the trash; everything listed inside it is a trashed item as well.
class trashed_directory : public directory, public vfs::trashed_item {
 public:
  using directory::directory;
  ~trashed_directory() override;

  // An account administrator may be refused the listing of a trashed folder (403): that counts
  // as no change rather than a failure.
  bool refresh() override;
  boost::shared_ptr<vfs::file> create_file_object(const record_files& row) override;
  boost::shared_ptr<vfs::directory> make_directory(const record_directories& row) override;
  void get_id_parts(vfs::helper::parts_of_item_id& parts, bool without_session) override;
  // The folder the item was trashed from ("folder/path.json" without its last element).
  vfs::safe_data_between_modules<win::path> get_original_path() override;
};

class trashed_file : public file, public vfs::trashed_item {
 public:
  using file::file;
  ~trashed_file() override;

  void get_id_parts(vfs::helper::parts_of_item_id& parts, bool without_session) override;
  vfs::safe_data_between_modules<win::path> get_original_path() override;
};

class trash_directory : public virtual_directory {
 public:
  explicit trash_directory(const boost::shared_ptr<session>& session);
  ~trash_directory() override;

  // Empties the process's trash list (sign-out, cleared caches).
  static void clear_items();

  bool is_empty() override;
  int get_directory_type() override;
  boost::shared_ptr<vfs::item> get_item(const std::wstring& name, bool ask_server) override;
  boost::shared_ptr<vfs::item> get_item_by_id(const std::string& id, bool ask_server) override;
  void delete_item(const std::wstring& name, bool to_trash) override;
  // Removes the item for good; the flag is not read.
  void delete_item(boost::shared_ptr<vfs::item> child, bool to_trash) override;

  bool refresh() override;
  boost::shared_ptr<vfs::item_list> get_cached_items() override;
  boost::shared_ptr<vfs::item> get_cached_item(const win::path& name) override;
  boost::shared_ptr<vfs::item> get_cached_item_by_id(const std::string& id) override;

  transport::request_args make_request_args(const std::string& prefix) override;
  void get_id_parts(vfs::helper::parts_of_item_id& parts, bool without_session) override;

  boost::shared_ptr<vfs::file> create_file_object(const record_files& row) override;
  boost::shared_ptr<vfs::directory> make_directory(const record_directories& row) override;
  bool is_short_listing() override;
  int get_list_command() override;
  boost::shared_ptr<directory_list_parser_base> make_directory_list_parser() override;
  boost::shared_ptr<file_list_parser_base> make_file_list_parser() override;
  void on_listing_stored(boost::shared_ptr<transport::request_response> answer,
                         boost::shared_ptr<directory_cache_storage_holder> holder) override;
};

}  // namespace vfs_quillmere
