// The account's top folder: folder "0" with the trash and, when others share folders with the
// account, the "Shared Folders" container as further children.
#pragma once
// Whether the container shows is decided at every refresh of the root, by asking for the users
// who share folders with the account, and kept in the directory cache as "has_shared_folders".

#include "client/cloud/directory.h"

#include <boost/shared_ptr.hpp>

#include <list>

namespace vfs_quillmere {

class root_directory : public directory {
 public:
  explicit root_directory(const boost::shared_ptr<session>& session);
  ~root_directory() override;

  int get_directory_type() override;
  bool can_get_item_by_name() override;
  void on_listing_stored(boost::shared_ptr<transport::request_response> answer,
                         boost::shared_ptr<directory_cache_storage_holder> holder) override;
  // The trash, then the container when the last refresh found shares; new objects every call.
  // Before the session's first root refresh there is nothing to tell: item_not_found_exception.
  virtual std::list<boost::shared_ptr<vfs::item>> get_virtual_items();

  boost::shared_ptr<vfs::item> get_item(const std::wstring& name, bool refresh) override;
  // By id the virtual children are found as well; a miss refreshes once.
  boost::shared_ptr<vfs::item> get_item_by_id(const std::string& id, bool refresh) override;
  bool refresh() override;
  boost::shared_ptr<vfs::item_list> get_cached_items() override;
  boost::shared_ptr<vfs::item> get_cached_item(const win::path& name) override;
  boost::shared_ptr<vfs::item> get_cached_item_by_id(const std::string& id) override;
};

}  // namespace vfs_quillmere
