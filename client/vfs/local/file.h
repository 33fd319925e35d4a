// Local files: name, times, size and attributes of one file, and a stream over utils::filesystem::file.
#pragma once

#include "client/vfs/local/item.h"
#include "client/vfs/model.h"
#include "utils/filesystem/directory_iterator.h"

#include <optional>
#include <string_view>

namespace utils::filesystem {
class file;
}
namespace qm_crypt {
class md5;
}

namespace vfs_local {

// Meant for one thread at a time while its stream is open.
class file : public vfs::file, public vfs_local::item {
 public:
  // Fails with item_not_found_exception "Item not found: <path>" when the path does not exist.
  explicit file(const win::path& path);
  // A file just read in its folder's listing: name, times, size and attributes are answered as
  // listed until this object opens, changes or moves the file; then they are read again each time.
  file(const win::path& path, const utils::filesystem::listed_record& listed);
  // Opens the stream at once in `mode` (a missing file is created); used by open_file.
  file(const win::path& path, int mode);
  ~file() override;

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
  int write(const char* pdata, int len) override;
  std::int64_t get_size() override;
  std::int64_t get_access_time() override;
  void set_modification_time(std::int64_t time) override;
  int get_version() override;
  boost::shared_ptr<std::list<version_info>> get_versions() override;
  boost::shared_ptr<vfs::file> get_version_file(const version_info& version) override;
  void remove_file_version(const version_info& version) override;
  vfs::safe_data_between_modules<std::string> get_hash() override;

  win::path get_path() override;
  std::wstring get_local_name() override;
  // The name a listing read, inside the file's own path (valid while the file lives); empty for a
  // file not made by a listing.
  std::wstring_view listed_name() const;

  // The modification time to the 100 ns the host and FILETIME share, with the floor of
  // get_modification_time; and the close that sets such a time, so that a local copy of a local
  // file keeps its source's time exactly (the virtual close takes whole seconds).
  FILETIME get_modification_filetime();
  void close_at(const FILETIME& modification_time, bool discard);

  // Whether a stream opens through a temporary copy: never for reading only; for writing always,
  // except when a file of 1 GiB or more is also read (an unreadable size counts as small).
  static bool transactional_open_allowed(const win::path& path, int mode);

 private:
  utils::filesystem::file& stream();  // "stream should be opened" while closed
  void close_stream(const std::optional<FILETIME>& modification_time, bool discard);
  // The MD5 of a file read from its start, taken as the reads go (`asked` bytes were asked for).
  void start_digest();
  void digest_read(const char* bytes, long count, int asked);

  win::path path_;
  std::optional<utils::filesystem::listed_record> listed_;
  int open_mode_ = 0;
  bool making_ = false;  // a new file open beside its name, which it takes at the close
  boost::shared_ptr<utils::filesystem::file> stream_;
  boost::shared_ptr<qm_crypt::md5> digest_;  // while a read-only stream is read in order
  std::int64_t digested_ = 0;
  std::string read_hash_;
};

}  // namespace vfs_local
