// The secure folder: a cloud folder whose files are enciphered on the client with a key that only
// the account's secure-folder password yields.
#pragma once
// The folder keeps no key: the key lives in the session (and, through it, in the block every
// process of the user shares), so one successful authorize unlocks every secure folder in all of
// them. While no key is held, the operations that read or create content refuse before any
// request is sent.

#include "client/cloud/directory.h"
#include "client/vfs/model.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace vfs_quillmere {

class encrypted_directory : public directory, public vfs::encrypted_directory {
 public:
  encrypted_directory(const boost::shared_ptr<session>& session, const record_directories& row);
  ~encrypted_directory() override;

  // The directory bit and the encrypted bit.
  int get_attributes() override;

  // Key-checked, then as the ordinary folder.
  boost::shared_ptr<vfs::item_list> get_items() override;
  boost::shared_ptr<vfs::item> get_item(const std::wstring& name, bool ask_server) override;
  boost::shared_ptr<vfs::file> create_file(const std::wstring& name) override;
  boost::shared_ptr<vfs::file> create_file(const std::wstring& name, std::int64_t size) override;
  boost::shared_ptr<vfs::file> open_file(const std::wstring& name, int mode, std::int64_t size,
                                         const std::string& hash) override;
  boost::shared_ptr<vfs::directory> create_directory(const std::wstring& name, int flags) override;
  boost::shared_ptr<vfs::directory> copy(boost::shared_ptr<vfs::directory> dst_dir, bool recursive) override;
  bool refresh() override;
  // Documents of the service's editors cannot be enciphered: always refused.
  boost::shared_ptr<vfs::file> create_file_type(const std::string& document_type) override;

  // Everything below a secure folder is secure, whatever its row says.
  boost::shared_ptr<vfs::directory> make_directory(const record_directories& row) override;

  // Proves the password with the challenge the service keeps and, when the service accepts the
  // proof, puts the key into the session. A wrong password is refused by the service (403), which
  // arrives as encryption_key_required_exception; the session's key is then left as it was.
  void authorize(const std::string& password) override;
  // Sets the password up: the service keeps one encrypted block of random bytes and the digest of
  // those bytes. The key is not stored; the caller unlocks with authorize afterwards.
  void initialize(const std::string& password) override;

 private:
  // Throws, without a request, while the session holds no key.
  void check_key();

  // The row said "Encrypted" 1: the folder is known secure, and a missing key is "not set".
  bool encrypted_flag_;
};

}  // namespace vfs_quillmere
