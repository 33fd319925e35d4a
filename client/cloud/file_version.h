// One stored version of a cloud file, presented as a file of its own.
#pragma once
// The version answers its identity, name, size and times from its entry in the file's version
// list. Everything that reaches the service (reading, copying, moving) goes through a cloud file
// object built over the version's id, so those requests name the version; properties of a version
// cannot be changed and are refused.

#include "client/cloud/item.h"
#include "client/vfs/model.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace vfs_quillmere {

class file_version : public vfs::file, public item, public vfs::cacheable_file, public vfs::callback_file {
 public:
  // `source` must be a cloud file (std::invalid_argument "Source file should be QM file"); its
  // getters may ask the service, and their failures pass to the caller.
  file_version(const boost::shared_ptr<vfs::file>& source, const vfs::file::version_info& version);
  ~file_version() override;

  // vfs::item
  vfs::safe_data_between_modules<std::wstring> get_name() override;
  // The version's id, with or without a session.
  vfs::safe_data_between_modules<std::string> get_id(bool without_session) override;
  vfs::safe_data_between_modules<std::string> get_description() override;
  void set_description(const std::string& description) override;
  int get_type() override;
  boost::shared_ptr<vfs::item::item_thumbnail> get_thumbnail() override;
  void set_access(int access) override;
  int get_access() override;
  vfs::safe_data_between_modules<std::string> get_link() override;
  std::int64_t get_creation_time() override;
  std::int64_t get_modification_time(bool fetch) override;
  std::int64_t get_deletion_time() override;
  void restore() override;
  int get_attributes() override;
  void set_attributes(int attributes) override;
  int get_user_access_mode() override;

  // vfs::file
  vfs::safe_data_between_modules<std::string> get_direct_link() override;
  vfs::safe_data_between_modules<std::string> get_direct_link2() override;
  vfs::safe_data_between_modules<std::string> get_stream_link() override;
  vfs::safe_data_between_modules<std::string> get_stream_link2() override;
  vfs::safe_data_between_modules<std::string> get_html_embed() override;
  vfs::safe_data_between_modules<std::string> get_edit_link() override;
  boost::shared_ptr<vfs::file> copy(boost::shared_ptr<vfs::directory> dst_dir, bool overwrite_if_exists,
                                    int flags) override;
  boost::shared_ptr<vfs::file> move(boost::shared_ptr<vfs::directory> dst_dir, bool overwrite_if_exists) override;
  double get_price() override;
  void set_price(double price) override;
  bool has_password() override;
  void set_password(const std::string& password) override;
  void open(int mode, std::int64_t size, const std::string& hash,
            boost::shared_ptr<vfs::algorithm_controller> controller) override;
  void close(std::int64_t modification_time, bool discard) override;
  bool is_bof() override;
  bool is_eof() override;
  int get_open_mode() override;
  std::int64_t get_pos() override;
  void seek(std::int64_t offset, int origin) override;
  int read(char* buffer, int length) override;
  int write(const char* data, int length) override;
  std::int64_t get_size() override;
  std::int64_t get_access_time() override;
  void set_modification_time(std::int64_t time) override;
  // The version number as the C library's atoi reads the entry's text (0 without leading digits).
  int get_version() override;
  boost::shared_ptr<std::list<vfs::file::version_info>> get_versions() override;
  boost::shared_ptr<vfs::file> get_version_file(const vfs::file::version_info& version) override;
  void remove_file_version(const vfs::file::version_info& version) override;
  vfs::safe_data_between_modules<std::string> get_hash() override;

  // item
  std::string get_server_id() override;
  std::string get_user_id() override;
  boost::shared_ptr<session> get_session() override;
  transport::request_args make_request_args(const std::string& prefix) override;
  void set_name(const win::path& name) override;

  // vfs::cacheable_file
  std::int64_t get_last_request_time() override;

  // vfs::callback_file
  void set_transfer_callback(boost::shared_ptr<vfs::file_transfer_progress_callback> callback) override;

  // The cloud file object the version's requests go through.
  boost::shared_ptr<vfs::file> get_inner_file() const { return inner_; }

 private:
  // The inner file, held for the caller's call; std::runtime_error when there is none.
  boost::shared_ptr<vfs::file> inner() const;
  vfs_quillmere::item& inner_item() const;

  vfs::file::version_info version_;
  boost::shared_ptr<vfs::file> inner_;
};

}  // namespace vfs_quillmere
