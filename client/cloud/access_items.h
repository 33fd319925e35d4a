// The items an account user reaches through an access id: the user's root, its folders and files.
#pragma once
// An account user's root lists the company folders the user may reach; each of them opens a tree
// of its own, and the service grants every request about an item of that tree only when the
// request names the tree's top folder as "access_dir_id". The top folder's server id is therefore
// the access id of everything below it, handed from each folder to the children it builds. The
// parameter is added where every request of an item starts (make_request_args), so no operation
// of the plain kinds has to be written again for it.

#include "client/cloud/directory.h"
#include "client/cloud/encrypted_directory.h"
#include "client/cloud/encrypted_file.h"
#include "client/cloud/file.h"
#include "client/cloud/root_directory.h"
#include "client/cloud/session.h"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <list>
#include <string>

namespace vfs_quillmere {

// Kind values of get_directory_type for the items of an accessible tree.
constexpr int directory_access_root = 1024;
constexpr int directory_access_folder = 2048;

// The access id as a request parameter: in the query, so that it stays there where a request
// carries a body; prefixed where one request names two items ("src_", "dst_").
transport::request_args with_access_id(transport::request_args args, const std::string& prefix,
                                       const std::string& access_id);

// A folder of the tree `access_id` from its row. A row whose "Encrypted" is unknown (NULL) or set
// gives a secure folder, as elsewhere; a row that says 0 gives a plain folder, also below a secure
// one.
boost::shared_ptr<vfs::directory> make_access_directory(const boost::shared_ptr<session>& session,
                                                        const std::string& access_id,
                                                        const directory_cache_storage_db::record_directories& row);

// A file of an accessible tree: T (file or encrypted_file) with the tree's access id.
template <class T>
class access_file : public T {
 public:
  typedef typename T::record_files record_files;

  access_file(boost::shared_ptr<session> session, const std::string& access_id, const record_files& row)
      : T(std::move(session), row), access_id_(access_id) {}
  ~access_file() override = default;

  virtual std::string get_access_id() { return access_id_; }

  transport::request_args make_request_args(const std::string& prefix) override {
    return with_access_id(T::make_request_args(prefix), prefix, get_access_id());
  }
  void get_id_parts(vfs::helper::parts_of_item_id& parts, bool without_session) override {
    T::get_id_parts(parts, without_session);
    parts.access_id = this->get_server_id();
  }

 protected:
  // For kinds that answer get_access_id themselves.
  access_file(boost::shared_ptr<session> session, const record_files& row) : T(std::move(session), row) {}

 private:
  std::string access_id_;
};

// A folder of an accessible tree: T (directory or encrypted_directory) with the tree's access id.
// Its children belong to the same tree, whatever kind T would give them.
template <class T>
class access_directory : public T {
 public:
  typedef typename T::record_directories record_directories;
  typedef typename T::record_files record_files;

  access_directory(const boost::shared_ptr<session>& session, const std::string& access_id,
                   const record_directories& row)
      : T(session, row), access_id_(access_id) {}
  ~access_directory() override = default;

  const std::string& get_access_id() const { return access_id_; }

  // The company's folders keep no versions for the account user.
  bool is_versioning_supported() override { return false; }
  // The top folder of the tree is the one whose own id is the access id.
  bool is_virtual() override { return this->get_server_id() == access_id_; }
  int get_directory_type() override { return directory_access_folder; }

  boost::shared_ptr<vfs::file> create_file_object(const record_files& row) override {
    const bool encrypted =
        !row.encrypted.is_null() &&
        (row.encrypted.get() > 0 ||
         (row.encrypted.get() < 0 && (this->get_attributes() & vfs::item::attribute_encrypted)));
    if (encrypted) return boost::make_shared<access_file<encrypted_file>>(this->session_, access_id_, row);
    return boost::make_shared<access_file<file>>(this->session_, access_id_, row);
  }
  boost::shared_ptr<vfs::directory> make_directory(const record_directories& row) override {
    return make_access_directory(this->session_, access_id_, row);
  }
  transport::request_args make_request_args(const std::string& prefix) override {
    return with_access_id(T::make_request_args(prefix), prefix, access_id_);
  }
  void get_id_parts(vfs::helper::parts_of_item_id& parts, bool without_session) override {
    T::get_id_parts(parts, without_session);
    parts.access_id = this->get_server_id();
  }

 private:
  std::string access_id_;
};

// The root of an account user: the granted folders, each the top of its own tree.
class access_root_directory : public root_directory {
 public:
  explicit access_root_directory(const boost::shared_ptr<session>& session);
  ~access_root_directory() override;

  int get_directory_type() override;
  boost::shared_ptr<vfs::directory> make_directory(const record_directories& row) override;
  // An account user sees no shares; the trash only in admin mode.
  std::list<boost::shared_ptr<vfs::item>> get_virtual_items() override;
  // The listing alone: no users share folders with an account user, so none are asked for.
  bool refresh() override;
};

}  // namespace vfs_quillmere
