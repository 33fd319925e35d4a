// Folders and files inside a folder another user shares with the account.
#pragma once
// Every item of a share sends the share's sharing id with each request, so that the service grants
// access through the share, and passes it on to the children it builds. The sharing id stands in
// for the user id: the directory cache keeps a shared folder's children under it, and item ids
// carry it, so the same folder reached through two shares never mixes its rows.

#include "client/cloud/directory.h"
#include "client/cloud/file.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace vfs_quillmere {

// What the folders of a share have in common; the share's top folder and the folders below it
// are told apart by their classes.
class share_folder : public directory {
 public:
  share_folder(const boost::shared_ptr<session>& session, const std::string& sharing_id,
               const record_directories& row);
  // The sharing id from the row's own column.
  share_folder(const boost::shared_ptr<session>& session, const record_directories& row);
  ~share_folder() override;

  bool is_share() override;
  bool is_versioning_supported() override;
  int get_directory_type() override;
  std::string get_user_id() override;
  transport::request_args make_request_args(const std::string& prefix) override;
  void get_id_parts(vfs::helper::parts_of_item_id& parts, bool without_session) override;
  // Children of a share are items of the share, whatever their row says about encryption.
  boost::shared_ptr<vfs::file> create_file_object(const record_files& row) override;
  boost::shared_ptr<vfs::directory> make_directory(const record_directories& row) override;

  const std::string& get_sharing_id() const { return sharing_id_; }

 private:
  std::string sharing_id_;
};

// A folder inside a share (not the share's top folder).
class shared_directory : public share_folder {
 public:
  using share_folder::share_folder;
  ~shared_directory() override;
};

// The top folder of one share, as the sharing user's folder lists it.
class shared_directory_root : public share_folder {
 public:
  using share_folder::share_folder;
  ~shared_directory_root() override;

  bool is_virtual() override;
  int get_directory_type() override;
};

class shared_file : public file {
 public:
  shared_file(boost::shared_ptr<session> session, const std::string& sharing_id, const record_files& row);
  ~shared_file() override;

  std::string get_user_id() override;
  transport::request_args make_request_args(const std::string& prefix) override;
  void get_id_parts(vfs::helper::parts_of_item_id& parts, bool without_session) override;
  vfs::item::item_thumbnail load_thumbnail() override;

 private:
  std::string sharing_id_;
};

}  // namespace vfs_quillmere
