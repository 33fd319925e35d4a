// Copy, remove, recycle and truncate over the layer's file functions, failures as utils exceptions.
#include "utils/filesystem/copy_remove.h"

#include "platform/windows.h"
#include "utils/exceptions.h"
#include "utils/filesystem/directory_iterator.h"
#include "utils/filesystem/file.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

#include <boost/filesystem/exception.hpp>
#include <boost/system/error_code.hpp>

#include <string>
#include <vector>

namespace bfs = boost::filesystem;

namespace utils::filesystem {
namespace {

// Win32 codes inside boost::system::error_code values, with the system's texts.
class win32_category_impl : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }
  std::string message(int code) const override {
    // The cast undoes the one in throw_boost_error, so codes above 0x7FFFFFFF survive the trip
    // through a signed int.
    const wchar_t* text = win::system_message_text(static_cast<DWORD>(code));
    return text ? utils::wstring_to_utf8(text) : "Unknown error " + std::to_string(code);
  }
};

// An error_code refers to its category without owning it, so the category must outlive the
// exceptions that carry it. The function's static object does, and using one instance keeps the
// categories equal in comparisons.
const boost::system::error_category& win32_category() {
  static const win32_category_impl category;
  return category;
}

// The Win32 code travels as the error_code's value; remove() reads it back to choose a utils
// exception.
[[noreturn]] void throw_boost_error(const win::path& p, DWORD code) {
  throw bfs::filesystem_error("boost::filesystem::remove", bfs::path(p.string()),
                              boost::system::error_code(static_cast<int>(code), win32_category()));
}

// Removes one item as Boost's remove does: a folder or a link to a folder with RemoveDirectoryW,
// anything else with DeleteFileW; an item that is already gone is no failure.
void remove_item(const win::path& p) {
  const win::path long_path = make_long_path(p);
  // The query describes a link itself, not its target. A link to a folder therefore has the
  // directory bit and goes to RemoveDirectoryW, which takes away the link and leaves the target's
  // content.
  DWORD attributes = GetFileAttributesW(long_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
    throw_boost_error(p, error);
  }
  BOOL ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(long_path.c_str())
                                                     : DeleteFileW(long_path.c_str());
  if (!ok) throw_boost_error(p, GetLastError());
}

void copy_one_file(const win::path& from, const win::path& to, bool overwrite) {
  // The last argument of CopyFileW means "fail if the target exists", hence the inverted flag.
  if (!CopyFileW(make_long_path(from).c_str(), make_long_path(to).c_str(), overwrite ? FALSE : TRUE))
    utils::throw_windows_error(GetLastError(), "Copy file");
}

}  // namespace

void copy(const win::path& from, const win::path& to, bool overwrite, bool recursive) {
  if (get_file_attributes(from) & FILE_ATTRIBUTE_DIRECTORY)
    copy_directory(from, to, overwrite, recursive);
  else
    copy_one_file(from, to, overwrite);
}

void copy_directory(const win::path& from, const win::path& to, bool overwrite, bool recursive) {
  // The folder must exist before anything is copied into it. The recursive call passes `overwrite`
  // on, so existing sub-folders are merged under the same rule as the top one.
  if (!CreateDirectoryW(make_long_path(to).c_str(), nullptr)) {
    DWORD error = GetLastError();
    if (!(overwrite && error == ERROR_ALREADY_EXISTS)) utils::throw_windows_error(error, "Create destination directory");
  }
  for (directory_iterator it(from, L"*"), end; it != end; ++it) {
    const directory_entry& entry = *it;
    if (entry.status().type() != bfs::directory_file) {
      copy_one_file(entry.path(), to / entry.path().filename(), overwrite);
    } else if (recursive) {
      copy_directory(entry.path(), to / entry.path().filename(), overwrite, recursive);
    }
  }
}

// Works depth first, because RemoveDirectoryW refuses a folder that still has entries. The first
// failure ends the walk by exception, and what was removed up to then stays removed.
void remove_directory_recursive(const win::path& p) {
  for (directory_iterator it(p, L"*"), end; it != end; ++it) {
    const directory_entry& entry = *it;
    // Links and other reparse points (junctions) go as items: what they point to stays.
    const bfs::file_type link_type = entry.symlink_status().type();
    if (entry.status().type() == bfs::directory_file && link_type != bfs::symlink_file && link_type != bfs::reparse_file)
      remove_directory_recursive(entry.path());
    else
      remove_item(entry.path());
  }
  // The iterator's scope has ended, so its search handle on the folder is closed; an open handle
  // could keep the folder from going away.
  remove_item(p);
}

void remove(const win::path& p, bool to_recycle_bin) {
  try {
    if (to_recycle_bin) {
      remove_to_recycle_bin(p);
      return;
    }
    const DWORD attributes = get_file_attributes(p);
    // The directory bit is also set for links to folders, so the link type must be asked too;
    // otherwise the recursive branch would empty the link's target.
    const bfs::file_type link_type = detail::path_symlink_status(p).type();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && link_type != bfs::symlink_file && link_type != bfs::reparse_file)
      remove_directory_recursive(p);
    else
      remove_item(p);
  } catch (const bfs::filesystem_error& e) {
    // Only Boost errors are translated here. Failures of the listing or the recycle bin are
    // already utils exceptions and pass through unchanged; a zero code has nothing to map, so that
    // exception goes on as it is.
    if (e.code().value() != 0) utils::throw_windows_error(static_cast<DWORD>(e.code().value()), "Remove file");
    throw;
  }
}

void remove_to_recycle_bin(const win::path& p) {
  if (!exists(p)) throw utils::item_not_found_exception(std::string());
  // The shell takes a list of paths: each ends with a zero, the list with a second one.
  const std::wstring& text = p.wstring();
  // A path of 4 characters such as C:\a gets 6 elements, the last two staying zero.
  std::vector<wchar_t> from(text.size() + 2, L'\0');
  std::copy(text.begin(), text.end(), from.begin());

  SHFILEOPSTRUCTW operation{};
  operation.hwnd = nullptr;
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.data();
  operation.pTo = nullptr;
  // FOF_ALLOWUNDO is what makes FO_DELETE use the recycle bin; without it the item would be
  // deleted outright. FOF_NO_UI keeps the shell from showing dialogs.
  operation.fFlags = FOF_NO_UI | FOF_ALLOWUNDO;
  const int result = SHFileOperationW(&operation);
  // The shell function returns its own result codes, which need not be Win32 errors, so they are
  // not sent through throw_windows_error.
  if (result == static_cast<int>(ERROR_CANCELLED)) throw utils::system_error_exception("Operation cancelled by user");
  if (result != 0) throw utils::system_error_exception("Placing file system object to the recycle bin failed");
}

void set_file_modification_time(const win::path& p, std::int64_t seconds) {
  file target;
  // Opened without file_create, unlike in truncate_file: a missing file is not meant to be created
  // just to be dated.
  target.open(p, file_write);
  target.set_modification_time(seconds);
  target.close();
}

void truncate_file(const win::path& p, std::int64_t size, std::int64_t seconds) {
  // A failure after the open created the file leaves nothing behind: the file object removes it.
  file target;
  target.open(p, file_write | file_create);
  target.truncate(size);
  // The time comes after the truncation, since changing the length would itself update the last
  // write time.
  if (seconds != 0) target.set_modification_time(seconds);
  target.close();
}

}  // namespace utils::filesystem
