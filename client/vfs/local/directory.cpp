// Local directories: listing, lookup, creation, renames, removal, moves and copies of folders.
#include "client/vfs/local/directory.h"

#include "client/vfs/local/exceptions.h"
#include "client/vfs/local/file.h"
#include "client/vfs/local/tracer.h"
#include "platform/core/errors.h"
#include "platform/files/attributes.h"
#include "utils/exceptions.h"
#include "utils/filesystem/copy_remove.h"
#include "utils/filesystem/directory_iterator.h"
#include "utils/filesystem/file.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include <ctime>

namespace vfs_local {

namespace {

[[noreturn]] void refuse(const char* text) { throw not_implemented_exception(text); }

// The local directory or file a path names, by its attributes.
boost::shared_ptr<vfs::item> make_item(const win::path& p) {
  if (utils::filesystem::get_file_attributes(p) & FILE_ATTRIBUTE_DIRECTORY)
    return boost::make_shared<directory>(p);
  return boost::make_shared<file>(p);
}

// The local path of a destination directory; one of another provider is refused with `refusal`.
win::path local_destination(const boost::shared_ptr<vfs::directory>& dst_dir, const char* refusal) {
  auto local = boost::dynamic_pointer_cast<vfs_local::item>(dst_dir);
  if (!local) throw argument_exception(refusal);
  return local->get_path();
}

// Clears the read-only attribute of a file, or of every file below a folder (links are not
// followed), so that a removal the user asked for is not refused by it.
void clear_readonly(const win::path& p) {
  const DWORD attributes = utils::filesystem::get_file_attributes(p);
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    for (const auto& entry : utils::filesystem::directory_iterator(p, L"*")) clear_readonly(entry.path());
  } else if (attributes & FILE_ATTRIBUTE_READONLY) {
    utils::filesystem::set_readonly(p, false);
  }
}

// Removes for good, read-only files included.
void remove_for_good(const win::path& p) {
  clear_readonly(p);
  utils::filesystem::remove(p, false);
}

}  // namespace

directory::directory(const win::path& path) : path_(path) {
  if (!utils::filesystem::exists(path_))
    throw item_not_found_exception((boost::format("Local item not found: %1%") % path_.string()).str());
}

directory::directory(const win::path& path, const utils::filesystem::listed_record& listed)
    : path_(path), listed_(listed) {}

directory::~directory() = default;

vfs::safe_data_between_modules<std::wstring> directory::get_name() {
  if (listed_) return vfs::safe_data_between_modules<std::wstring>(path_.filename().wstring());
  return translated([&] {
    return vfs::safe_data_between_modules<std::wstring>(utils::filesystem::get_filename(path_).wstring());
  });
}

std::wstring directory::get_local_name() { return get_name().get(); }

vfs::safe_data_between_modules<std::string> directory::get_id(bool) {
  return vfs::safe_data_between_modules<std::string>(utils::wstring_to_utf8(get_name().get()));
}

vfs::safe_data_between_modules<std::string> directory::get_description() {
  return vfs::safe_data_between_modules<std::string>(std::string());
}

void directory::set_description(const std::string&) { refuse("directory::set_description(): Operation not implemented"); }

int directory::get_type() { return type_directory; }

boost::shared_ptr<vfs::item::item_thumbnail> directory::get_thumbnail() {
  refuse("directory::get_thumbnail(): Operation not implemented");
}

void directory::set_access(int) { refuse("directory::set_access(): Operation not implemented"); }

int directory::get_access() { return 1; }

vfs::safe_data_between_modules<std::string> directory::get_link() {
  return vfs::safe_data_between_modules<std::string>(path_.string());
}

std::int64_t directory::get_creation_time() {
  if (listed_) return utils::filesystem::filetime_to_seconds(listed_->creation_time);
  return translated([&] { return utils::filesystem::get_directory_creation_time(path_); });
}

// A local folder answers its creation time here too.
std::int64_t directory::get_modification_time(bool) { return get_creation_time(); }

std::int64_t directory::get_deletion_time() { return 0; }

void directory::restore() {}

// The model's own directory flag 0x08 stands in for the Windows directory bit.
int directory::get_attributes() {
  return translated([&] {
    DWORD attributes = listed_ ? listed_->attributes : utils::filesystem::get_file_attributes(path_);
    int result = static_cast<int>(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));
    result |= attribute_directory | attribute_local;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) result |= attribute_reparse_point;
    return result;
  });
}

// Folders only gain attributes here; a clear bit removes nothing.
void directory::set_attributes(int attributes) {
  listed_.reset();
  translated([&] {
    if (attributes & attribute_hidden) utils::filesystem::set_hidden(path_, true);
    if (attributes & attribute_readonly) utils::filesystem::set_readonly(path_, true);
    if (attributes & attribute_system) utils::filesystem::set_system(path_, true);
  });
}

int directory::get_user_access_mode() { refuse("directory::get_user_access_mode(): Operation not implemented"); }

// Not translated. Each entry is taken as the listing read it, so the items cost no further reads of
// the disk until their callers ask for something the listing does not hold.
boost::shared_ptr<vfs::item_list> directory::get_items() {
  auto items = boost::make_shared<vfs::item_list>();
  for (const auto& entry : utils::filesystem::directory_iterator(path_, L"*")) {
    const bool folder = entry.status().type() == boost::filesystem::directory_file;
    if (const auto& listed = entry.listed()) {
      if (folder)
        items->push_back(boost::make_shared<directory>(entry.path(), *listed));
      else
        items->push_back(boost::make_shared<file>(entry.path(), *listed));
    } else if (folder) {
      items->push_back(boost::make_shared<directory>(entry.path()));
    } else {
      items->push_back(boost::make_shared<file>(entry.path()));
    }
  }
  return items;
}

bool directory::is_empty() { return false; }
bool directory::is_homefolder() { return false; }
bool directory::is_share() { return false; }
bool directory::is_versioning_supported() { return true; }
bool directory::is_virtual() { return false; }
int directory::get_permissions() { return 0; }

void directory::set_permissions(int) { refuse("directory::set_permissions(): Operation not implemented"); }

int directory::get_directory_type() { return directory_plain; }

// One read of the entry answers for the child, as for a listed one, until it opens, changes or
// moves its file: a caller that looks a child up asks it several things at once.
boost::shared_ptr<vfs::item> directory::get_item(const std::wstring& name, bool) {
  return translated([&] {
    DWORD missing = ERROR_SUCCESS;
    auto found = find_child(name, missing);
    // A child that is not there fails as the attribute query would, without asking the disk again.
    if (!found) utils::throw_windows_error(missing, "Get attributes of file system object");
    return found;
  });
}

boost::shared_ptr<vfs::item> directory::find_item(const std::wstring& name) {
  return translated([&] {
    DWORD missing = ERROR_SUCCESS;
    return find_child(name, missing);
  });
}

// Null, with the error that says so, when the child is not there; throws on any other failure.
boost::shared_ptr<vfs::item> directory::find_child(const std::wstring& name, DWORD& missing) {
  const win::path child = path_ / name;
  // The drive list's children are drives, which no folder lists.
  if (path_.string() == "/") return make_item(child);
  DWORD error = ERROR_SUCCESS;
  if (const auto listed = utils::filesystem::read_listed(child, &error)) {
    if (listed->attributes & FILE_ATTRIBUTE_DIRECTORY)
      return boost::shared_ptr<vfs::item>(boost::make_shared<directory>(child, *listed));
    return boost::shared_ptr<vfs::item>(boost::make_shared<file>(child, *listed));
  }
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    missing = error;
    return nullptr;
  }
  return make_item(child);
}

boost::shared_ptr<vfs::item> directory::get_item_by_id(const std::string& id, bool) {
  auto children = get_items();
  for (const auto& child : *children) {
    if (child->get_id(false).get() == id) return child;
  }
  throw item_not_found_exception();
}

void directory::rename_item(const std::wstring& old_name, const std::wstring& new_name) {
  translated([&] { utils::filesystem::rename(path_ / old_name, path_ / new_name, false); });
}

void directory::rename_item(boost::shared_ptr<vfs::item> child, const std::wstring& new_name) {
  rename_item(child->get_name().get(), new_name);
}

// A volume without a recycle bin refuses the move there with a system error; the item is then
// removed for good. As the shell does, a read-only file does not stop a removal the caller asked
// for.
void directory::delete_item(const std::wstring& name, bool to_trash) {
  translated([&] {
    win::path child = path_ / name;
    if (!to_trash) {
      remove_for_good(child);
      return;
    }
    try {
      utils::filesystem::remove(child, true);
    } catch (const utils::system_error_exception&) {
      remove_for_good(child);
    }
  });
}

void directory::delete_item(boost::shared_ptr<vfs::item> child, bool to_trash) {
  delete_item(child->get_name().get(), to_trash);
}

boost::shared_ptr<vfs::file> directory::create_file(const std::wstring& name) { return create_file(name, 0); }

// An existing file is cut or extended to the size; either way it carries the time of the call.
boost::shared_ptr<vfs::file> directory::create_file(const std::wstring& name, std::int64_t size) {
  return translated([&] {
    win::path child = path_ / name;
    std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    {
      utils::filesystem::file handle;
      handle.open(child, utils::filesystem::file_write | utils::filesystem::file_create, false);
      handle.truncate(size);
      if (now != 0) handle.set_modification_time(now);
      handle.close();
    }
    return boost::shared_ptr<vfs::file>(boost::make_shared<file>(child));
  });
}

boost::shared_ptr<vfs::file> directory::open_file(const std::wstring& name, int mode, std::int64_t,
                                                  const std::string&) {
  return boost::make_shared<file>(path_ / name, mode);
}

boost::shared_ptr<vfs::file> directory::create_file_type(const std::string&) {
  refuse("vfs_local::directory::create_file_type(): Operation not implemented");
}

boost::shared_ptr<vfs::directory> directory::create_directory(const std::wstring& name, int) {
  return translated([&] {
    win::path child = path_ / name;
    utils::filesystem::create_directories(child);
    return boost::shared_ptr<vfs::directory>(boost::make_shared<directory>(child));
  });
}

// This object keeps its old path; the answer is the folder at its new place.
boost::shared_ptr<vfs::directory> directory::move(boost::shared_ptr<vfs::directory> dst_dir) {
  return translated([&] {
    win::path target = local_destination(dst_dir, "vfs_local::move(dst_dir): Invalid argument") / get_name().get();
    listed_.reset();
    utils::filesystem::rename(path_, target, false);
    return boost::shared_ptr<vfs::directory>(boost::make_shared<directory>(target));
  });
}

boost::shared_ptr<vfs::directory> directory::copy(boost::shared_ptr<vfs::directory> dst_dir, bool recursive) {
  return translated([&] {
    win::path target = local_destination(dst_dir, "vfs_local::copy(dst_dir): Invalid argument") / get_name().get();
    utils::filesystem::copy(path_, target, false, recursive);
    return boost::shared_ptr<vfs::directory>(boost::make_shared<directory>(target));
  });
}

void directory::sharing(const std::string&) { refuse("directory::sharing(sharewithuser_id): Operation not implemented"); }

void directory::set_share_mode(const std::string&, int) {
  refuse("directory::set_share_mode(sharewithuser_id, share_mode): Operation not implemented");
}

void directory::delete_sharing_with_user(const std::string&) {
  refuse("directory::delete_sharing_with_user(): Operation not implemented");
}

boost::shared_ptr<std::list<boost::shared_ptr<vfs::directory::sharewith_item>>> directory::get_sharewith_items(bool) {
  refuse("directory::get_sharewith_items(): Operation not implemented");
}

void directory::set_access_with_child_files(int) {
  refuse("directory::set_access_with_child_files(access): Operation not implemented");
}

boost::shared_ptr<vfs::directory_tracer> directory::create_tracer() { return make_directory_tracer(path_); }

win::path directory::get_path() { return path_; }

local_root_directory::local_root_directory() : directory(win::path(L"/")) {}

vfs::safe_data_between_modules<std::string> local_root_directory::get_id(bool) {
  return vfs::safe_data_between_modules<std::string>(std::string("dir_root"));
}

bool local_root_directory::is_versioning_supported() { return false; }
bool local_root_directory::is_virtual() { return true; }
int local_root_directory::get_directory_type() { return directory_root; }

}  // namespace vfs_local
