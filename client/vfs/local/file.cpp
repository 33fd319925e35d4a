// Local files: attributes, times, copies, moves and the stream over utils::filesystem::file.
#include "client/vfs/local/file.h"

#include "client/vfs/algorithm_controller.h"
#include "client/vfs/local/exceptions.h"
#include "client/vfs/session_holder.h"
#include "platform/files/attributes.h"
#include "utils/crypto/digest.h"
#include "utils/crypto/hex_string.h"
#include "utils/filesystem/copy_remove.h"
#include "utils/filesystem/directory_iterator.h"
#include "utils/filesystem/file.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

namespace vfs_local {

namespace {

[[noreturn]] void refuse(const char* text) { throw not_implemented_exception(text); }

vfs::safe_data_between_modules<std::string> text(const std::string& value) {
  return vfs::safe_data_between_modules<std::string>(value);
}

constexpr std::int64_t large_file_size = 0x40000000;  // 1 GiB
constexpr std::int64_t earliest_modification_time = 100;

}  // namespace

file::file(const win::path& path) : path_(path) {
  if (!utils::filesystem::exists(path_))
    throw item_not_found_exception((boost::format("Item not found: %1%") % path_.string()).str());
}

file::file(const win::path& path, const utils::filesystem::listed_record& listed) : path_(path), listed_(listed) {}

// A file this open makes is written beside its final name and renamed there by the close, with its
// time already set: a crash (or a failed transfer) never leaves part of it under the final name,
// where the next run would take it for the file itself.
file::file(const win::path& path, int mode) : path_(path) {
  translated([&] {
    bool transactional = transactional_open_allowed(path_, mode);
    auto stream = boost::make_shared<utils::filesystem::file>();
    making_ = transactional && (mode & modeWrite) && stream->try_open_beside(path_, static_cast<unsigned>(mode & 7));
    if (!making_)
      stream->open(path_, static_cast<unsigned>(mode & 7) | utils::filesystem::file_create, transactional,
                   [] { return vfs::get_temp_directory().get(); });
    stream_ = stream;
    open_mode_ = mode;
    start_digest();
  });
}

file::~file() = default;

void file::start_digest() {
  digest_.reset();
  digested_ = 0;
  read_hash_.clear();
  if ((open_mode_ & 7) == modeRead) digest_ = boost::make_shared<qm_crypt::md5>();
}

void file::digest_read(const char* bytes, long count, int asked) {
  if (!digest_) return;
  if (count > 0) {
    digest_->update(bytes, static_cast<unsigned>(count));
    digested_ += count;
  }
  // A short read is the end of a regular file: the digest covers the whole content.
  if (count < asked) {
    unsigned char sum[16];
    digest_->final(sum, sizeof sum);
    char text[33];
    qm_crypt::hex_string_encode().process_data_final(sum, sizeof sum, text, sizeof text, nullptr);
    read_hash_.assign(text, 32);
    digest_.reset();
  }
}

// A copy protects what is written until the close commits it. A file only read is read where it
// is: a copy of the whole file would read it twice and write it all once more.
bool file::transactional_open_allowed(const win::path& path, int mode) {
  if ((mode & 7) == modeRead) return false;
  if (!(mode & modeRead)) return true;
  try {
    return utils::filesystem::get_file_size(path) < large_file_size;
  } catch (...) {
    return true;
  }
}

utils::filesystem::file& file::stream() {
  if (!stream_) throw filesystem_exception("stream should be opened");
  return *stream_;
}

// A file still being made is not under its name yet: it answers the name it will have.
vfs::safe_data_between_modules<std::wstring> file::get_name() {
  if (listed_) return vfs::safe_data_between_modules<std::wstring>(get_local_name());
  if (making_) return vfs::safe_data_between_modules<std::wstring>(path_.filename().wstring());
  return translated([&] {
    return vfs::safe_data_between_modules<std::wstring>(utils::filesystem::get_filename(path_).wstring());
  });
}

// A listed file's path is its folder's joined with the name its listing read, so the name is what
// follows the last separator.
std::wstring_view file::listed_name() const {
  if (!listed_) return {};
  const std::wstring& text = path_.native();
  std::size_t start = text.size();
  while (start > 0 && text[start - 1] != L'\\' && text[start - 1] != L'/') --start;
  if (start > 0 && start < text.size()) return std::wstring_view(text).substr(start);
  return {};
}

std::wstring file::get_local_name() {
  if (const std::wstring_view name = listed_name(); !name.empty()) return std::wstring(name);
  if (listed_) return path_.filename().wstring();
  return get_name().get();
}

vfs::safe_data_between_modules<std::string> file::get_id(bool) { return text(utils::wstring_to_utf8(get_name().get())); }

vfs::safe_data_between_modules<std::string> file::get_description() { return text(std::string()); }

void file::set_description(const std::string&) { refuse("file::set_description(): Operation not implemented"); }

int file::get_type() { return type_file; }

boost::shared_ptr<vfs::item::item_thumbnail> file::get_thumbnail() { refuse("get_thumbnail(): Operation not implemented"); }

void file::set_access(int) { refuse("file::set_access(access): Operation not implemented"); }

int file::get_access() { return 1; }

vfs::safe_data_between_modules<std::string> file::get_link() { return text(path_.string()); }

std::int64_t file::get_creation_time() {
  return translated([&] {
    if (stream_) return stream_->get_creation_time();
    if (listed_) return utils::filesystem::filetime_to_seconds(listed_->creation_time);
    return utils::filesystem::get_file_creation_time(path_);
  });
}

// Times before 1970-01-01 00:01:40 are answered as that moment: callers treat small values as unset.
std::int64_t file::get_modification_time(bool) {
  return translated([&] {
    std::int64_t time = stream_   ? stream_->get_modification_time()
                        : listed_ ? utils::filesystem::filetime_to_seconds(listed_->write_time)
                                  : utils::filesystem::get_file_modification_time(path_);
    return time < earliest_modification_time ? earliest_modification_time : time;
  });
}

FILETIME file::get_modification_filetime() {
  return translated([&] {
    const FILETIME time = stream_   ? stream_->get_modification_filetime()
                          : listed_ ? listed_->write_time
                                    : utils::filesystem::get_file_modification_filetime(path_);
    return utils::filesystem::filetime_to_seconds(time) < earliest_modification_time
               ? utils::filesystem::seconds_to_filetime(earliest_modification_time)
               : time;
  });
}

std::int64_t file::get_deletion_time() { return 0; }

void file::restore() { refuse("file::restore(): Operation not implemented"); }

int file::get_attributes() {
  if (making_) return attribute_local;
  return translated([&] {
    DWORD attributes = listed_ ? listed_->attributes : utils::filesystem::get_file_attributes(path_);
    int result = static_cast<int>(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));
    result |= attribute_local;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) result |= attribute_reparse_point;
    return result;
  });
}

// Files take each of the three bits as given: a clear bit removes the attribute.
void file::set_attributes(int attributes) {
  listed_.reset();
  translated([&] {
    utils::filesystem::set_hidden(path_, (attributes & attribute_hidden) != 0);
    utils::filesystem::set_readonly(path_, (attributes & attribute_readonly) != 0);
    utils::filesystem::set_system(path_, (attributes & attribute_system) != 0);
  });
}

int file::get_user_access_mode() { refuse("file::get_user_access_mode(): Operation not implemented"); }

vfs::safe_data_between_modules<std::string> file::get_direct_link() { return get_link(); }
vfs::safe_data_between_modules<std::string> file::get_direct_link2() { return get_link(); }
vfs::safe_data_between_modules<std::string> file::get_stream_link() { return get_link(); }
vfs::safe_data_between_modules<std::string> file::get_stream_link2() { return get_link(); }
vfs::safe_data_between_modules<std::string> file::get_html_embed() { return get_link(); }
vfs::safe_data_between_modules<std::string> file::get_edit_link() { return get_link(); }

boost::shared_ptr<vfs::file> file::copy(boost::shared_ptr<vfs::directory> dst_dir, bool overwrite_if_exists, int) {
  return translated([&] {
    auto local = boost::dynamic_pointer_cast<vfs_local::item>(dst_dir);
    if (!local) throw argument_exception("vfs_local::copy(dst_dir): Invalid argument");
    win::path target = local->get_path() / get_name().get();
    utils::filesystem::copy(path_, target, overwrite_if_exists, false);
    return boost::shared_ptr<vfs::file>(boost::make_shared<file>(target));
  });
}

// This object keeps its old path; the answer is the file at its new place.
boost::shared_ptr<vfs::file> file::move(boost::shared_ptr<vfs::directory> dst_dir, bool overwrite_if_exists) {
  return translated([&] {
    auto local = boost::dynamic_pointer_cast<vfs_local::item>(dst_dir);
    if (!local) throw argument_exception("vfs_local::move(dst_dir): Invalid argument");
    win::path target = local->get_path() / get_name().get();
    listed_.reset();
    utils::filesystem::rename(path_, target, overwrite_if_exists);
    return boost::shared_ptr<vfs::file>(boost::make_shared<file>(target));
  });
}

double file::get_price() { return 0.0; }

void file::set_price(double) { refuse("file::set_price(price): Operation not implemented"); }

bool file::has_password() { refuse("file::has_password(): Operation not implemented"); }

void file::set_password(const std::string&) { refuse("file::set_password(): Operation not implemented"); }

// The controller takes part in the open when it is also a file callback; the stream keeps only a
// weak reference, so the caller keeps it alive.
void file::open(int mode, std::int64_t, const std::string&, boost::shared_ptr<vfs::algorithm_controller> controller) {
  translated([&] {
    if (stream_) throw filesystem_exception("Stream already opened");
    // Only a write changes what the listing read.
    if ((mode & 7) != modeRead) listed_.reset();
    auto stream = boost::make_shared<utils::filesystem::file>();
    if (auto callback = boost::dynamic_pointer_cast<utils::filesystem::file_callback>(controller))
      stream->set_callback(callback);
    // The entry this object was found with answers the stream's question of the size.
    if ((mode & 7) == modeRead && listed_) stream->set_listed_size(static_cast<std::int64_t>(listed_->size));
    stream->open(path_, static_cast<unsigned>(mode & 7), transactional_open_allowed(path_, mode),
                 [] { return vfs::get_temp_directory().get(); });
    stream_ = stream;
    open_mode_ = mode;
    start_digest();
  });
}

void file::close(std::int64_t modification_time, bool discard) {
  if (modification_time > 0) {
    close_stream(utils::filesystem::seconds_to_filetime(modification_time), discard);
  } else {
    close_stream(std::nullopt, discard);
  }
}

void file::close_at(const FILETIME& modification_time, bool discard) { close_stream(modification_time, discard); }

void file::close_stream(const std::optional<FILETIME>& modification_time, bool discard) {
  translated([&] {
    if (!stream_) return;
    if (modification_time) stream_->set_modification_filetime(*modification_time);
    stream_->close(discard);
    stream_.reset();
    open_mode_ = 0;
    // A file this object has just made answers as one read after its close found it, as a listed
    // one does: its maker asks for its time and size at once.
    if (making_ && !discard) listed_ = utils::filesystem::read_listed(path_);
    making_ = false;
    digest_.reset();
  });
}

bool file::is_bof() {
  return translated([&] { return stream().is_bof(); });
}

bool file::is_eof() {
  return translated([&] { return stream().is_eof(); });
}

int file::get_open_mode() { return open_mode_; }

std::int64_t file::get_pos() {
  return translated([&] { return stream().get_pos(); });
}

void file::seek(std::int64_t offset, int origin) {
  translated([&] {
    stream().seek(offset, origin);
    // The digest follows only a reading from the start to the end.
    if (digest_ && stream().get_pos() != digested_) digest_.reset();
  });
}

int file::read(char* buffer, int length) {
  return translated([&] {
    const long n = stream().read(buffer, length);
    digest_read(buffer, n, length);
    return static_cast<int>(n);
  });
}

int file::write(const char* pdata, int len) {
  return translated([&] { return static_cast<int>(stream().write(pdata, len)); });
}

std::int64_t file::get_size() {
  return translated([&] {
    if (stream_) return stream_->get_size();
    if (listed_) return static_cast<std::int64_t>(listed_->size);
    return utils::filesystem::get_file_size(path_);
  });
}

std::int64_t file::get_access_time() {
  return translated([&] {
    if (stream_) return stream_->get_access_time();
    if (listed_) return utils::filesystem::filetime_to_seconds(listed_->access_time);
    return utils::filesystem::get_file_access_time(path_);
  });
}

// Through a handle of its own: the file's open stream, if any, is not touched.
void file::set_modification_time(std::int64_t time) {
  listed_.reset();
  translated([&] {
    utils::filesystem::file handle;
    // Shared for reading and writing, as a stream reading the file in place shares it.
    handle.open(path_, utils::filesystem::file_read | utils::filesystem::file_write, false);
    handle.set_modification_time(time);
    handle.close(false);
  });
}

int file::get_version() { refuse("file::get_version(): Operation not implemented"); }

boost::shared_ptr<std::list<vfs::file::version_info>> file::get_versions() {
  refuse("file::get_versions(): Operation not implemented");
}

boost::shared_ptr<vfs::file> file::get_version_file(const version_info&) {
  refuse("file::get_version_file(): Operation not implemented");
}

void file::remove_file_version(const version_info&) { refuse("file::remove_file_version(): Operation not implemented"); }

// The digest a copy made at the open, else the one taken while the content was read from its start
// to its end; empty before that.
vfs::safe_data_between_modules<std::string> file::get_hash() {
  const std::string copied = stream().get_source_md5();
  return text(copied.empty() ? read_hash_ : copied);
}

win::path file::get_path() { return path_; }

}  // namespace vfs_local
