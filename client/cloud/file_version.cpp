// A stored version of a cloud file: its own answers, the inner file's requests, refused changes.
#include "client/cloud/file_version.h"

#include "client/cloud/exceptions.h"
#include "client/cloud/file_rows.h"
#include "utils/filesystem/filesystem.h"

#include <cstdlib>
#include <stdexcept>

namespace vfs_quillmere {

namespace {

using text = vfs::safe_data_between_modules<std::string>;

// The attribute tells the compiler that control never returns, so refused methods with a result
// type can consist of this call alone, without a return statement. The operation name goes into
// the message: refuse("get_hash") throws with "file_version::get_hash(): function not
// implemented".
[[noreturn]] void refuse(const char* operation) {
  throw not_implemented_exception(std::string("file_version::") + operation + "(): function not implemented");
}

}  // namespace

// The inner file is built first, from the parameter and not from version_, which is still empty at
// that point. If building it throws, no object comes into being. A file_version cannot itself
// serve as the source, since it derives from vfs::file but not from the cloud class file that
// make_version_content looks for.
file_version::file_version(const boost::shared_ptr<vfs::file>& source, const vfs::file::version_info& version)
    : inner_(make_version_content(source, version)) {
  version_ = version;
}

file_version::~file_version() = default;

boost::shared_ptr<vfs::file> file_version::inner() const {
  if (!inner_) throw std::runtime_error("file version pointer is not set");
  return inner_;
}

// The pointer returned by inner() ends with this statement, so the reference stays valid only
// because inner_ keeps the file alive. Casting to a reference makes a mismatch throw std::bad_cast
// instead of yielding null.
vfs_quillmere::item& file_version::inner_item() const { return dynamic_cast<vfs_quillmere::item&>(*inner()); }

// ---- the version's own answers -------------------------------------------------------------------

// The entry's name is UTF-8 like every name the service sends.
vfs::safe_data_between_modules<std::wstring> file_version::get_name() {
  // Called only for its check: without an inner file it throws, so even answers taken from
  // version_ fail in the same way as the forwarded ones.
  inner();
  return vfs::safe_data_between_modules<std::wstring>(utils::filesystem::utf8_to_path(version_.Name).wstring());
}

text file_version::get_id(bool) {
  inner();
  return text(version_.ID);
}

std::int64_t file_version::get_creation_time() {
  inner();
  return version_.DateUploaded;
}

// The flag is ignored: the time comes from the entry copied at construction and is not fetched
// again.
std::int64_t file_version::get_modification_time(bool) {
  inner();
  return version_.DateModified;
}

// The row behind the inner file carries the source's direct links, so forwarding here could give
// the link of the source instead of this version's own.
text file_version::get_direct_link() {
  inner();
  return text(version_.DirectLink);
}

text file_version::get_direct_link2() { return get_direct_link(); }

std::int64_t file_version::get_size() {
  inner();
  return version_.Size;
}

int file_version::get_version() {
  inner();
  // Reading stops at the first character that is no digit, so "12" gives 12 and "3b" gives 3.
  return std::atoi(version_.Version.c_str());
}

std::string file_version::get_server_id() {
  inner();
  return version_.ID;
}

// ---- the inner file's answers --------------------------------------------------------------------

text file_version::get_description() { return inner()->get_description(); }
int file_version::get_type() { return inner()->get_type(); }
int file_version::get_access() { return inner()->get_access(); }
text file_version::get_link() { return inner()->get_link(); }
std::int64_t file_version::get_deletion_time() { return inner()->get_deletion_time(); }
int file_version::get_attributes() { return inner()->get_attributes(); }
int file_version::get_user_access_mode() { return inner()->get_user_access_mode(); }
std::int64_t file_version::get_access_time() { return inner()->get_access_time(); }

boost::shared_ptr<vfs::file> file_version::copy(boost::shared_ptr<vfs::directory> dst_dir, bool overwrite_if_exists,
                                                int flags) {
  return inner()->copy(std::move(dst_dir), overwrite_if_exists, flags);
}

// Neither version_ nor inner_ changes here; the file at the destination is reachable only through
// the returned object.
boost::shared_ptr<vfs::file> file_version::move(boost::shared_ptr<vfs::directory> dst_dir, bool overwrite_if_exists) {
  return inner()->move(std::move(dst_dir), overwrite_if_exists);
}

// Stream, position and end flag live in the inner file, so whoever uses get_inner_file() shares
// them with this object. A plain cloud file refuses a second open until it is closed.
void file_version::open(int mode, std::int64_t size, const std::string& hash,
                        boost::shared_ptr<vfs::algorithm_controller> controller) {
  inner()->open(mode, size, hash, std::move(controller));
}

void file_version::close(std::int64_t modification_time, bool discard) { inner()->close(modification_time, discard); }
bool file_version::is_bof() { return inner()->is_bof(); }
// For a plain cloud file the flag is set by a read that returns less than asked: with 100 bytes
// left, read(4096) returns 100 and sets it, while read(100) leaves it clear until the next read
// returns 0.
bool file_version::is_eof() { return inner()->is_eof(); }
int file_version::get_open_mode() { return inner()->get_open_mode(); }
std::int64_t file_version::get_pos() { return inner()->get_pos(); }
// A plain cloud file accepts only staying in place or going back to the start, which closes and
// reopens the stream. At position 100, seek(0, 0) works and seek(50, 0) throws.
void file_version::seek(std::int64_t offset, int origin) { inner()->seek(offset, origin); }
int file_version::read(char* buffer, int length) { return inner()->read(buffer, length); }
int file_version::write(const char* data, int length) { return inner()->write(data, length); }

std::string file_version::get_user_id() { return inner_item().get_user_id(); }
boost::shared_ptr<session> file_version::get_session() { return inner_item().get_session(); }

transport::request_args file_version::make_request_args(const std::string& prefix) {
  return inner_item().make_request_args(prefix);
}

std::int64_t file_version::get_last_request_time() {
  return dynamic_cast<vfs::cacheable_file&>(*inner()).get_last_request_time();
}

// Set the callback before open: file::open_stream hands the stream the callback held at that
// moment.
void file_version::set_transfer_callback(boost::shared_ptr<vfs::file_transfer_progress_callback> callback) {
  dynamic_cast<vfs::callback_file&>(*inner()).set_transfer_callback(std::move(callback));
}

// ---- refused -------------------------------------------------------------------------------------

void file_version::set_description(const std::string&) { refuse("set_description"); }
boost::shared_ptr<vfs::item::item_thumbnail> file_version::get_thumbnail() { refuse("get_thumbnail"); }
void file_version::set_access(int) { refuse("set_access"); }
void file_version::restore() { refuse("restore"); }
void file_version::set_attributes(int) { refuse("set_attributes"); }
text file_version::get_stream_link() { refuse("get_stream_link"); }
text file_version::get_stream_link2() { refuse("get_stream_link2"); }
text file_version::get_html_embed() { refuse("get_html_embed"); }
text file_version::get_edit_link() { refuse("get_edit_link"); }
double file_version::get_price() { refuse("get_price"); }
void file_version::set_price(double) { refuse("set_price"); }
// Refused although the inner file's row holds the source's password state, so code that walks over
// files of mixed kinds must expect an exception from this getter too.
bool file_version::has_password() { refuse("has_password"); }
void file_version::set_password(const std::string&) { refuse("set_password"); }
void file_version::set_modification_time(std::int64_t) { refuse("set_modification_time"); }
boost::shared_ptr<std::list<vfs::file::version_info>> file_version::get_versions() { refuse("get_versions"); }
boost::shared_ptr<vfs::file> file_version::get_version_file(const vfs::file::version_info&) {
  refuse("get_version_file");
}
void file_version::remove_file_version(const vfs::file::version_info&) { refuse("remove_file_version"); }
text file_version::get_hash() { refuse("get_hash"); }
void file_version::set_name(const win::path&) { refuse("set_name"); }

}  // namespace vfs_quillmere
