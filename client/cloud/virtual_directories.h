// Cloud folders the service does not hold as folders: the base of the virtual ones, the "Shared
// Folders" container under the root and one folder per user who shares folders with the account.
#pragma once
// A virtual folder has fixed properties and refuses every change before anything is sent. The
// container and the user folders keep their listings in the directory cache under user ids of
// their own ("sharedfolders", "shareduser"), so those rows never mix with the account's folders.

#include "client/cloud/directory_base.h"

#include <boost/shared_ptr.hpp>

#include <list>
#include <string>

namespace vfs_quillmere {

class virtual_directory : public directory_base {
 public:
  virtual_directory(const boost::shared_ptr<session>& session, const std::string& server_id, const std::string& name);
  ~virtual_directory() override;

  vfs::safe_data_between_modules<std::string> get_description() override;
  void set_description(const std::string& description) override;
  void set_access(int access) override;
  int get_access() override;
  vfs::safe_data_between_modules<std::string> get_link() override;
  std::int64_t get_creation_time() override;
  std::int64_t get_modification_time(bool refresh) override;
  std::int64_t get_deletion_time() override;
  void restore() override;

  bool is_homefolder() override;
  bool is_share() override;
  bool is_versioning_supported() override;
  bool is_virtual() override;
  int get_directory_type() override;

  void rename_item(const std::wstring& old_name, const std::wstring& new_name) override;
  void rename_item(boost::shared_ptr<vfs::item> child, const std::wstring& new_name) override;
  void delete_item(const std::wstring& name, bool to_trash) override;
  void delete_item(boost::shared_ptr<vfs::item> child, bool to_trash) override;
  boost::shared_ptr<vfs::file> create_file(const std::wstring& name) override;
  boost::shared_ptr<vfs::file> create_file(const std::wstring& name, std::int64_t size) override;
  boost::shared_ptr<vfs::file> open_file(const std::wstring& name, int mode, std::int64_t size,
                                         const std::string& hash) override;
  boost::shared_ptr<vfs::file> create_file_type(const std::string& document_type) override;
  boost::shared_ptr<vfs::directory> create_directory(const std::wstring& name, int flags) override;
  boost::shared_ptr<vfs::directory> move(boost::shared_ptr<vfs::directory> dst_dir) override;
  boost::shared_ptr<vfs::directory> copy(boost::shared_ptr<vfs::directory> dst_dir, bool recursive) override;
  void sharing(const std::string& sharewithuser_id) override;
  void set_share_mode(const std::string& sharewithuser_id, int share_mode) override;
  void delete_sharing_with_user(const std::string& sharewithuser_id) override;
  boost::shared_ptr<std::list<boost::shared_ptr<vfs::directory::sharewith_item>>> get_sharewith_items(
      bool refresh) override;
  void set_access_with_child_files(int access) override;

  bool can_get_item_by_name() override;
  void set_name(const win::path& name) override;

 protected:
  // "<operation> ... folder "<name>" ..." refusals, the name quoted as paths are when streamed.
  [[noreturn]] void refuse(const char* format);
};

// What the container and the sharing users' folders share: a listing of folders only, without a
// stamp, read into the cache under the folder's own user id; item ids carry the server id.
class shares_listing_directory : public virtual_directory {
 public:
  using virtual_directory::virtual_directory;
  ~shares_listing_directory() override;

  bool refresh() override;
  void get_id_parts(vfs::helper::parts_of_item_id& parts, bool without_session) override;
  boost::shared_ptr<vfs::file> create_file_object(const record_files& row) override;
  bool is_short_listing() override;
  boost::shared_ptr<file_list_parser_base> make_file_list_parser() override;
  void on_listing_stored(boost::shared_ptr<transport::request_response> answer,
                         boost::shared_ptr<directory_cache_storage_holder> holder) override;
};

class shared_folders_container : public shares_listing_directory {
 public:
  explicit shared_folders_container(const boost::shared_ptr<session>& session);
  ~shared_folders_container() override;

  int get_directory_type() override;
  std::string get_user_id() override;
  transport::request_args make_request_args(const std::string& prefix) override;
  boost::shared_ptr<vfs::directory> make_directory(const record_directories& row) override;
  int get_list_command() override;
  boost::shared_ptr<directory_list_parser_base> make_directory_list_parser() override;
};

// One user who shares folders with the account; its server id is that user's sharing id.
class shared_user_directory : public shares_listing_directory {
 public:
  shared_user_directory(const boost::shared_ptr<session>& session, const std::string& sharing_id,
                        const std::string& name);
  ~shared_user_directory() override;

  int get_directory_type() override;
  std::string get_user_id() override;
  transport::request_args make_request_args(const std::string& prefix) override;
  boost::shared_ptr<vfs::directory> make_directory(const record_directories& row) override;
  int get_list_command() override;
  boost::shared_ptr<directory_list_parser_base> make_directory_list_parser() override;
};

}  // namespace vfs_quillmere
