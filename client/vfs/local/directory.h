// Local directories: every folder of the file system, and the drive list "/" as the root.
#pragma once

#include "client/vfs/local/item.h"
#include "client/vfs/model.h"
#include "utils/filesystem/directory_iterator.h"

#include <optional>

namespace vfs_local {

class directory : public vfs::directory, public vfs::traceable_directory, public vfs_local::item {
 public:
  // Fails with item_not_found_exception "Local item not found: <path>" when the path does not exist.
  explicit directory(const win::path& path);
  // A folder just read in its parent's listing: name, creation time and attributes are answered as
  // listed until this object changes or moves the folder. Its items are always listed anew.
  directory(const win::path& path, const utils::filesystem::listed_record& listed);
  ~directory() override;

  vfs::safe_data_between_modules<std::wstring> get_name() override;
  vfs::safe_data_between_modules<std::string> get_id(bool without_session) override;
  vfs::safe_data_between_modules<std::string> get_description() override;
  void set_description(const std::string& description) override;
  int get_type() override;
  boost::shared_ptr<item_thumbnail> get_thumbnail() override;
  void set_access(int access) override;
  int get_access() override;
  vfs::safe_data_between_modules<std::string> get_link() override;
  std::int64_t get_creation_time() override;
  std::int64_t get_modification_time(bool refresh) override;
  std::int64_t get_deletion_time() override;
  void restore() override;
  int get_attributes() override;
  void set_attributes(int attributes) override;
  int get_user_access_mode() override;

  boost::shared_ptr<vfs::item_list> get_items() override;
  bool is_empty() override;
  bool is_homefolder() override;
  bool is_share() override;
  bool is_versioning_supported() override;
  bool is_virtual() override;
  int get_permissions() override;
  void set_permissions(int permissions) override;
  int get_directory_type() override;
  boost::shared_ptr<vfs::item> get_item(const std::wstring& name, bool refresh) override;
  // As get_item, but a child that is not there is answered with null instead of an exception:
  // callers that look up names that are often missing (a sync run's other side) need no throw.
  boost::shared_ptr<vfs::item> find_item(const std::wstring& name);
  boost::shared_ptr<vfs::item> get_item_by_id(const std::string& id, bool refresh) override;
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
  boost::shared_ptr<std::list<boost::shared_ptr<sharewith_item>>> get_sharewith_items(bool refresh) override;
  void set_access_with_child_files(int access) override;

  boost::shared_ptr<vfs::directory_tracer> create_tracer() override;

  win::path get_path() override;
  std::wstring get_local_name() override;

 private:
  boost::shared_ptr<vfs::item> find_child(const std::wstring& name, DWORD& missing);

  win::path path_;  // kept as given, never normalised
  std::optional<utils::filesystem::listed_record> listed_;
};

// The virtual root "/": its children are the drives.
class local_root_directory : public directory {
 public:
  local_root_directory();

  vfs::safe_data_between_modules<std::string> get_id(bool without_session) override;  // "dir_root"
  bool is_versioning_supported() override;                                             // false
  bool is_virtual() override;                                                          // true
  int get_directory_type() override;                                                   // root
};

}  // namespace vfs_local
