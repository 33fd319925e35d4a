// The cloud file: its properties, the requests that change it, and its download and upload streams.
#pragma once
// A file is built from a row of the directory cache and keeps what the row says; what a short
// listing row leaves out is fetched once from "file/info.json". Every change is one request whose
// answer is written back into the object and into the session's directory cache, so the folder's
// next cached listing shows it without asking the service again. Content is read through one
// download stream or replaced through one upload stream; the file decides, by the options the
// service chose for the upload, whether the bytes go out as they are, deflated, or not at all,
// and whether their MD5 goes with the commit.

#include "client/cloud/item.h"
#include "client/db/cache/directory_cache_storage_db.h"
#include "client/db/cache/listing_parsers.h"
#include "client/transport/data_stream.h"
#include "client/transport/request_response.h"
#include "client/vfs/algorithm_controller.h"
#include "client/vfs/item_id.h"
#include "client/vfs/model.h"
#include "utils/crypto/digest.h"
#include "utils/crypto/zlib_filter.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <mutex>
#include <string>

namespace vfs_quillmere {

class session;
class directory_cache_storage_proxy;

// The one callback a file hands to every stream it opens. It passes the transport's reports on to
// whatever the caller attached last; the lock is held across each forwarded call, so a target is
// never replaced or released while one of its operations runs.
class transfer_file_callback : public transport::data_stream_callback {
 public:
  void set_target(boost::shared_ptr<vfs::file_transfer_progress_callback> target);

  void on_download_progress(std::int64_t total, std::int64_t done) override;
  void on_upload_progress(std::int64_t total, std::int64_t done) override;
  // Without a target: no retry.
  bool on_error(int operation, std::exception_ptr failure) override;
  // Without a target: not cancelled.
  bool is_cancelled() override;

 private:
  std::mutex mutex_;
  boost::shared_ptr<vfs::file_transfer_progress_callback> target_;
};

class file : public vfs::file,
             public item,
             public vfs::cacheable_file,
             public vfs::callback_file,
             public boost::enable_shared_from_this<file> {
 public:
  typedef directory_cache_storage_db::record_files record_files;

  // Takes the identity and properties of the row; sends nothing.
  file(boost::shared_ptr<session> session, const record_files& row);
  // Cancels an unfinished upload and drops an open download; never throws.
  ~file() override;

  // vfs::item
  vfs::safe_data_between_modules<std::wstring> get_name() override;
  vfs::safe_data_between_modules<std::string> get_id(bool without_session) override;
  vfs::safe_data_between_modules<std::string> get_description() override;
  void set_description(const std::string& description) override;
  int get_type() override;
  boost::shared_ptr<vfs::item::item_thumbnail> get_thumbnail() override;
  void set_access(int access) override;
  int get_access() override;
  vfs::safe_data_between_modules<std::string> get_link() override;
  std::int64_t get_creation_time() override;
  // With `fetch`, a file whose row carries no time, size or link (one made a moment ago) asks
  // the service once.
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
  // A copy under another name (empty: the file's own).
  boost::shared_ptr<vfs::file> copy(boost::shared_ptr<vfs::directory> dst_dir, bool overwrite_if_exists,
                                    const std::wstring& new_name);
  double get_price() override;
  // The service offers no way to set a price: nothing is sent and nothing changes.
  void set_price(double price) override;
  bool has_password() override;
  void set_password(const std::string& password) override;
  // Mode 1 (optionally with modeDisableDeflate) reads, mode 6 replaces the content; size and hash
  // describe the new content and go to the service with the upload's opening. The controller is
  // not used.
  void open(int mode, std::int64_t size, const std::string& hash,
            boost::shared_ptr<vfs::algorithm_controller> controller) override;
  // Commits an upload (time 0 or less: now), or abandons it when `discard`; drops a download.
  void close(std::int64_t modification_time, bool discard) override;
  bool is_bof() override;
  bool is_eof() override;
  // 1 while reading, 6 while writing, 0 when closed.
  int get_open_mode() override;
  std::int64_t get_pos() override;
  // Only staying where the stream is, or going back to its start (which closes and opens again).
  void seek(std::int64_t offset, int origin) override;
  int read(char* buffer, int length) override;
  int write(const char* data, int length) override;
  std::int64_t get_size() override;
  std::int64_t get_access_time() override;
  void set_modification_time(std::int64_t time) override;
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
  // Renames the file on the service; the name the service answers is the one kept.
  void set_name(const win::path& name) override;

  // vfs::cacheable_file: the time of the file's cached row, 0 when none is cached.
  std::int64_t get_last_request_time() override;

  // vfs::callback_file
  void set_transfer_callback(boost::shared_ptr<vfs::file_transfer_progress_callback> callback) override;

  // Starts an upload with the options of the file's creation answer, without an opening request.
  virtual void open_for_upload(boost::shared_ptr<transport::request_response> answer, std::int64_t size);
  // The option flags of the open upload (transport::https::upload_* bits).
  virtual int get_upload_flags();
  virtual boost::shared_ptr<file_list_parser_base> make_list_parser();
  // The thumbnail as the service sends it, bypassing the thumbnail cache.
  virtual vfs::item::item_thumbnail load_thumbnail();
  virtual void get_id_parts(vfs::helper::parts_of_item_id& parts, bool without_session);

  // One request copies or moves the file into a cloud folder; the cache follows the service (the
  // destination's new row, the source's row gone on a move, an overwritten entry dropped) and the
  // destination's own factory makes the returned file. A 422 answer means the caller has to copy
  // the content itself (required_clientside_implementation).
  virtual boost::shared_ptr<vfs::file> copy_move(boost::shared_ptr<vfs::directory> destination, bool move,
                                                 bool overwrite_if_exists, const std::wstring& new_name);

  // Takes a committed file's answer: every property, and the cached row with its folder's stamp.
  void update_from_answer(const transport::request_response_section& answer);

 protected:
  // The thumbnail as the service sends it, asked for through a share when a sharing id is given.
  vfs::item::item_thumbnail load_thumbnail_through(const std::string& sharing_id);
  // Fetches what a short row left out; one fetch serves every waiting caller.
  void refresh_info();
  // Asks the service for the file's version group when it is not known; false when it stays
  // unknown (or the service refuses an account administrator a trashed file).
  bool fetch_version_group();
  // `upload_size`, when not 0, is the size the upload's opening declares instead of `size` (an
  // enciphered upload declares the plain size while `size` counts the bytes that travel).
  void open_stream(int mode, std::int64_t size, const std::string& hash, std::int64_t upload_size = 0);
  // Writes to the upload stream; failures other than those a caller retries or stops on become
  // fatal_transfer_exception.
  void write_to_stream(const char* bytes, std::size_t count);
  void close_stream(std::int64_t time, std::int64_t size, bool cancel);
  boost::shared_ptr<directory_cache_storage_proxy> cache();
  // The session every request goes through; a file made without one has no way to the service.
  session& owner();

  boost::shared_ptr<session> session_;
  std::string id_;
  win::path name_;
  std::string description_;
  std::string link_;
  std::string direct_link_;
  std::string direct_link2_;
  std::string stream_link_;
  std::string stream_link2_;
  std::string html_embed_;
  std::string edit_link_;
  double price_ = 0;
  std::int64_t size_ = 0;
  bool has_password_ = false;
  std::int64_t time_accessed_ = 0;
  std::int64_t time_modified_ = 0;
  std::int64_t time_deleted_ = 0;
  int access_ = 0;
  bool short_info_ = false;
  std::string file_group_id_;
  int version_ = 0;
  std::string hash_;
  std::int64_t position_ = 0;
  bool at_eof_ = false;
  boost::shared_ptr<transport::download_stream> download_stream_;
  boost::shared_ptr<transport::upload_stream> upload_stream_;
  boost::shared_ptr<qm_crypt::zlib_deflate> compressor_;
  std::int64_t written_ = 0;
  boost::shared_ptr<qm_crypt::md5> digest_;
  boost::shared_ptr<transfer_file_callback> transfer_callback_;
  std::mutex info_mutex_;

 private:
  struct file_answer {
    boost::shared_ptr<record_files> row;
    boost::shared_ptr<transport::request_response> answer;
    long long time = 0;
  };
  // One request about this file whose answer describes it, parsed into a fresh row.
  file_answer file_request(int command, transport::request_args extra, bool session_flag);
  // A 403 for a trashed file seen by an account administrator is no failure of the caller's.
  bool forgiven(const std::exception_ptr& failure);
  void take_row(const record_files& row);
  // A text member, once the full information is known (the reference is read after the fetch).
  vfs::safe_data_between_modules<std::string> full_text(const std::string& value);
  void start_upload_filters();
};

}  // namespace vfs_quillmere
