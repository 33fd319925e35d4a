// The base of every cloud folder: identity, the item answers all folders share, and the listing
// through the session's directory cache.
#pragma once
// A folder kind tells the listing road which command lists it, which parsers read the answer and
// how a cached row becomes a child object; the road itself (refresh, cached children, lookups by
// name and id) is the same for all of them.

#include "client/cloud/item.h"
#include "client/db/cache/directory_cache_storage.h"
#include "client/db/cache/listing_parsers.h"
#include "client/vfs/item_id.h"
#include "client/vfs/model.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace vfs_quillmere {

class session;
typedef directory_cache_storage_proxy directory_cache_storage_holder;

class directory_base : public vfs::directory, public vfs::cacheable_directory, public vfs_quillmere::item {
 public:
  typedef directory_cache_storage_db::record_directories record_directories;
  typedef directory_cache_storage_db::record_files record_files;

  // Neither constructor sends a request. A "/" in a name from the server is held as "\".
  directory_base(const boost::shared_ptr<session>& session, const std::string& server_id, const std::string& name);
  directory_base(const boost::shared_ptr<session>& session, const record_directories& row);
  ~directory_base() override;

  // vfs::item
  vfs::safe_data_between_modules<std::wstring> get_name() override;
  vfs::safe_data_between_modules<std::string> get_id(bool without_session) override;
  int get_type() override;
  boost::shared_ptr<vfs::item::item_thumbnail> get_thumbnail() override;
  int get_attributes() override;
  void set_attributes(int attributes) override;
  int get_user_access_mode() override;

  // vfs::directory
  boost::shared_ptr<vfs::item_list> get_items() override;
  bool is_empty() override;
  int get_permissions() override;
  void set_permissions(int permissions) override;
  boost::shared_ptr<vfs::item> get_item(const std::wstring& name, bool ask_server) override;
  boost::shared_ptr<vfs::item> get_item_by_id(const std::string& id, bool ask_server) override;

  // vfs::cacheable_directory
  bool refresh() override;
  boost::shared_ptr<vfs::item_list> get_cached_items() override;
  boost::shared_ptr<vfs::item> get_cached_item(const win::path& name) override;
  boost::shared_ptr<vfs::item> get_cached_item_by_id(const std::string& id) override;
  std::int64_t get_last_request_time() override;

  // vfs_quillmere::item
  std::string get_server_id() override;
  std::string get_user_id() override;
  boost::shared_ptr<session> get_session() override;
  transport::request_args make_request_args(const std::string& prefix) override;

  // What a folder kind adds to the listing road.
  virtual boost::shared_ptr<vfs::file> create_file_object(const record_files& row) = 0;
  virtual boost::shared_ptr<vfs::directory> make_directory(const record_directories& row) = 0;
  // True when listing entries carry only the short information of each child.
  virtual bool is_short_listing() = 0;
  // True when get_item may ask the service for one child by name.
  virtual bool can_get_item_by_name() = 0;
  virtual int get_list_command() = 0;
  virtual boost::shared_ptr<directory_list_parser_base> make_directory_list_parser() = 0;
  virtual boost::shared_ptr<file_list_parser_base> make_file_list_parser() = 0;
  virtual void on_listing_stored(boost::shared_ptr<transport::request_response> answer,
                                 boost::shared_ptr<directory_cache_storage_holder> holder) = 0;
  virtual void get_id_parts(vfs::helper::parts_of_item_id& parts, bool without_session);

 protected:
  boost::shared_ptr<directory_cache_storage_holder> cache();
  // A lookup that may refresh once: first (after a refresh when asked to) in what is known, then,
  // on a miss that no refresh preceded, once more after one.
  boost::shared_ptr<vfs::item> lookup_refreshing_once(const std::function<boost::shared_ptr<vfs::item>()>& lookup,
                                                      bool ask_server);
  // "File system error: item '<what>' not found in directory '<this folder>'".
  [[noreturn]] void throw_not_found(const std::string& what);

  boost::shared_ptr<session> session_;
  std::string server_id_;
  win::path name_;

 private:
  // A lookup refreshes the listing at most once: a listing the service stamps 0 or less never
  // counts as stored, and asking again would only bring the same answer (without end, when each
  // miss asked anew). `refreshed` says whether this lookup has refreshed already.
  boost::shared_ptr<vfs::item> cached_item(const win::path& name, bool& refreshed);
  boost::shared_ptr<vfs::item> cached_item_by_id(const std::string& id, bool& refreshed);
  boost::shared_ptr<vfs::item> item_by_name_from_server(const win::path& name);
};

}  // namespace vfs_quillmere
