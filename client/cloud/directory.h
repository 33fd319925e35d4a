// The ordinary cloud folder, and the folder kinds the algorithms tell apart by type.
#pragma once
// Every property change is one request; what the answer says is then written into the session's
// directory cache, so that later listings read from the cache show the change.

#include "client/cloud/directory_base.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <mutex>
#include <string>

namespace vfs_quillmere {

class directory : public directory_base {
 public:
  // Takes the identity and the properties of a cached row; sends no request.
  directory(const boost::shared_ptr<session>& session, const record_directories& row);
  ~directory() override;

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
  int get_permissions() override;
  void set_permissions(int permissions) override;
  int get_directory_type() override;

  // Operations on the children, one request each; what the service answers is written into the
  // directory cache under this folder (or the destination), so cached listings stay in step.
  // create_file(name, size) allocates the size; open_file creates and opens for upload (modes 2, 4
  // or 6, with 8 to take an existing file); create_file_type takes the document kind as decimal
  // text ("0" txt, "1" doc, "2" ppt, "3" xls); create_directory sends an empty description.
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

  boost::shared_ptr<vfs::file> create_file_object(const record_files& row) override;
  boost::shared_ptr<vfs::directory> make_directory(const record_directories& row) override;
  bool is_short_listing() override;
  bool can_get_item_by_name() override;
  int get_list_command() override;
  boost::shared_ptr<directory_list_parser_base> make_directory_list_parser() override;
  boost::shared_ptr<file_list_parser_base> make_file_list_parser() override;
  void on_listing_stored(boost::shared_ptr<transport::request_response> answer,
                         boost::shared_ptr<directory_cache_storage_holder> holder) override;

  // Renames the folder on the service; the name the service answers is the one kept.
  void set_name(const win::path& name) override;

  // The forms of the folder operations that carry what the generic interface cannot.
  boost::shared_ptr<vfs::file> create_file_type(int type);
  boost::shared_ptr<vfs::directory> create_directory(const win::path& name, const std::string& description);

  // A folder made from a short listing entry fetches its description, link and permissions once.
  void load_full_info();

 private:
  // One request about this folder whose answer describes it: sends, parses the answer into a
  // fresh row with the given short-info flag and answers the row and the answer's stamp.
  struct folder_answer {
    boost::shared_ptr<record_directories> row;
    boost::shared_ptr<transport::request_response> answer;
  };
  folder_answer folder_request(int command, transport::request_args extra, bool short_info);
  // Sets one column of this folder's cached row, unless the cached row is newer than `time`.
  void take_permissions(const record_directories& row);
  // Stores a created child's row under this folder; a clash with a cached row leaves the cache as
  // it is until the folder is listed again.
  void store_created_file(const transport::request_response& answer, const record_files& row);
  // Creates a file entry; with an upload size of 0 or more the new file is opened for upload.
  boost::shared_ptr<vfs::file> create_file_entry(int command, transport::request_args extra, bool new_file_rule,
                                                 std::int64_t upload_size);
  boost::shared_ptr<vfs::directory> move_or_copy(boost::shared_ptr<vfs::directory> dst_dir, bool move, bool recursive);
  void cache_permissions(directory_cache_storage_holder& holder, long long time);
  template <class F, class T>
  void update_cached(directory_cache_storage_holder& holder, long long time, const T& value);

  std::string description_;
  std::string link_;
  std::int64_t time_created_ = 0;
  std::int64_t time_modified_ = 0;
  std::int64_t time_deleted_ = 0;
  bool is_share_ = false;
  bool is_homefolder_ = false;
  int access_ = 0;
  bool display_subfolders_ = false;
  bool display_content_ = false;
  bool enable_download_ = false;
  bool enable_upload_ = false;
  bool short_info_ = false;
  std::mutex info_mutex_;
  // The users the folder is shared with, as far as this object learnt them from its own requests.
  std::list<boost::shared_ptr<vfs::directory::sharewith_item>> sharewith_items_;
  std::mutex sharewith_mutex_;
};

}  // namespace vfs_quillmere
