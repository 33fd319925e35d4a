// The cloud file objects of files-table rows: what a listing shows of a file, from its row.
#include "client/cloud/file_rows.h"

#include "client/cloud/exceptions.h"
#include "client/cloud/session.h"
#include "client/vfs/exceptions.h"
#include "client/vfs/item_id.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

#include <boost/make_shared.hpp>

namespace vfs_quillmere {

namespace {

using row_type = directory_cache_storage_db::record_files;
using text = vfs::safe_data_between_modules<std::string>;

[[noreturn]] void pending(const char* what) {
  throw not_implemented_exception(std::string(what) + ": Operation not implemented");
}

// A listed file answers what its row says. Reading, writing, transfers, versions and the requests
// that change a file are not built yet and refuse with not_implemented_exception.
template <class Base, int Attributes>
class listed_file : public Base {
 public:
  listed_file(boost::shared_ptr<session> owner, const row_type& row)
      : session_(std::move(owner)),
        id_(row.id.get()),
        name_(utils::filesystem::utf8_to_path(row.name.get())),
        description_(row.description.get()),
        link_(row.link.get()),
        direct_link_(row.direct_link.get()),
        direct_link2_(row.direct_link2.get()),
        stream_link_(row.stream_link.get()),
        stream_link2_(row.stream_link2.get()),
        html_embed_(row.html_embed.get()),
        edit_link_(row.edit_link.get()),
        hash_(row.hash.get()),
        access_(row.access.get()),
        version_(row.version.get()),
        price_(row.price.get()),
        size_(row.size.get()),
        time_accessed_(row.time_accessed.get()),
        time_modified_(row.time_modified.get()),
        time_deleted_(row.time_deleted.get()),
        has_password_(row.has_password.get()) {}

  vfs::safe_data_between_modules<std::wstring> get_name() override {
    return vfs::safe_data_between_modules<std::wstring>(name_.wstring());
  }
  text get_id(bool without_session) override {
    vfs::helper::parts_of_item_id parts;
    parts.kind = "file";
    if (!without_session) parts.session_id = session_->get_session_id();
    parts.name = utils::wstring_to_utf8(name_.wstring());
    parts.user_id = get_user_id();
    return vfs::helper::generate_item_id(parts);
  }
  text get_description() override { return text(description_); }
  void set_description(const std::string&) override { pending("file::set_description()"); }
  int get_type() override { return vfs::item::type_file; }
  boost::shared_ptr<vfs::item::item_thumbnail> get_thumbnail() override { pending("file::get_thumbnail()"); }
  void set_access(int) override { pending("file::set_access()"); }
  int get_access() override { return access_; }
  text get_link() override { return text(link_); }
  std::int64_t get_creation_time() override { return 0; }
  std::int64_t get_modification_time(bool) override { return time_modified_; }
  std::int64_t get_deletion_time() override { return time_deleted_; }
  void restore() override { pending("file::restore()"); }
  int get_attributes() override { return Attributes; }
  void set_attributes(int) override { throw not_implemented_exception("file::set_attributes(): Operation not implemented"); }
  int get_user_access_mode() override { pending("file::get_user_access_mode()"); }

  text get_direct_link() override { return text(direct_link_); }
  text get_direct_link2() override { return text(direct_link2_); }
  text get_stream_link() override { return text(stream_link_); }
  text get_stream_link2() override { return text(stream_link2_); }
  text get_html_embed() override { return text(html_embed_); }
  text get_edit_link() override { return text(edit_link_); }
  boost::shared_ptr<vfs::file> copy(boost::shared_ptr<vfs::directory>, bool, int) override { pending("file::copy()"); }
  boost::shared_ptr<vfs::file> move(boost::shared_ptr<vfs::directory>, bool) override { pending("file::move()"); }
  double get_price() override { return price_; }
  void set_price(double) override { pending("file::set_price()"); }
  bool has_password() override { return has_password_; }
  void set_password(const std::string&) override { pending("file::set_password()"); }
  void open(int, std::int64_t, const std::string&, boost::shared_ptr<vfs::algorithm_controller>) override {
    pending("file::open()");
  }
  void close(std::int64_t, bool) override {}
  bool is_bof() override { return true; }
  bool is_eof() override { return true; }
  int get_open_mode() override { return 0; }
  std::int64_t get_pos() override { return 0; }
  void seek(std::int64_t, int) override { pending("file::seek()"); }
  int read(char*, int) override { pending("file::read()"); }
  int write(const char*, int) override { pending("file::write()"); }
  std::int64_t get_size() override { return size_; }
  std::int64_t get_access_time() override { return time_accessed_; }
  void set_modification_time(std::int64_t) override {
    throw not_implemented_exception("function set_modification_time was deprecated");
  }
  int get_version() override { return version_; }
  boost::shared_ptr<std::list<vfs::file::version_info>> get_versions() override { pending("file::get_versions()"); }
  boost::shared_ptr<vfs::file> get_version_file(const vfs::file::version_info&) override {
    pending("file::get_version_file()");
  }
  void remove_file_version(const vfs::file::version_info&) override { pending("file::remove_file_version()"); }
  text get_hash() override { return text(hash_); }

  std::string get_server_id() override { return id_; }
  std::string get_user_id() override { return session_->get_user_id(); }
  boost::shared_ptr<session> get_session() override { return session_; }
  transport::request_args make_request_args(const std::string& prefix) override {
    transport::request_args args;
    args.push_back(transport::make_text_request_arg(prefix + "file_id", id_, false));
    args.push_back(transport::make_request_arg("access_folder_id", 0, true));
    return args;
  }
  void set_name(const win::path&) override { pending("file::set_name()"); }

 private:
  boost::shared_ptr<session> session_;
  std::string id_;
  win::path name_;
  std::string description_, link_, direct_link_, direct_link2_, stream_link_, stream_link2_, html_embed_, edit_link_,
      hash_;
  int access_;
  int version_;
  double price_;
  std::int64_t size_, time_accessed_, time_modified_, time_deleted_;
  bool has_password_;
};

}  // namespace

boost::shared_ptr<vfs::file> make_file(boost::shared_ptr<session> session, const row_type& row) {
  return boost::make_shared<listed_file<file, 0>>(std::move(session), row);
}

boost::shared_ptr<vfs::file> make_encrypted_file(boost::shared_ptr<session> session, const row_type& row) {
  return boost::make_shared<listed_file<encrypted_file, vfs::item::attribute_encrypted>>(std::move(session), row);
}

boost::shared_ptr<vfs::file> make_access_file(boost::shared_ptr<session>, const std::string&, const row_type&) {
  pending("vfs_quillmere::access_file<vfs_quillmere::file>(session, access_id, row)");
}

}  // namespace vfs_quillmere
