// The file handle with transactional open.
#include "utils/filesystem/file.h"

#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/files/attributes.h"
#include "platform/files/directories.h"
#include "platform/files/file_handle.h"
#include "platform/files/find.h"
#include "utils/crypto/digest.h"
#include "utils/crypto/hex_string.h"
#include "utils/exceptions.h"
#include "utils/filesystem/directory_iterator.h"
#include "utils/filesystem/filesystem.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace utils::filesystem {
namespace {

// ---- Helpers -------------------------------------------------------------------------------------

const char* const not_enough_space_tail =
    "'. Make sure that you have enough free space in temp folder to cache the file.";

// Rethrows a utility exception with `prefix` before its text: the not-found, locked and
// access-denied kinds keep their class, every other kind becomes a plain utils_exception.
[[noreturn]] void rethrow_with_prefix(const utils_exception& e, const std::string& prefix) {
  const std::string text = prefix + e.what();
  if (dynamic_cast<const item_not_found_exception*>(&e)) throw item_not_found_exception(text);
  if (dynamic_cast<const item_locked_exception*>(&e)) throw item_locked_exception(text);
  if (dynamic_cast<const access_denied_exception*>(&e)) throw access_denied_exception(text);
  throw utils_exception(text);
}

// Whether `name` is a transactional copy's name: the target's name (any, when `target` is empty),
// optionally a decimal number, then ".~qmtmp".
bool is_copy_name(std::wstring_view name, std::wstring_view target) {
  constexpr std::wstring_view suffix = L".~qmtmp";
  if (name.size() < target.size() + suffix.size() || name.compare(0, target.size(), target) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  if (target.empty()) return name.size() > suffix.size();
  for (std::size_t i = target.size(); i < name.size() - suffix.size(); ++i)
    if (name[i] < L'0' || name[i] > L'9') return false;
  return true;
}

// Deletes the copies in `folder` that belong to `target` (every copy when it is empty) and that no
// open holds: an open copy never shares deletion, so the delete is refused for those in use, in
// this process or any other. What stays are copies of running opens.
void remove_unheld_copies(const win::path& folder, const std::wstring& target) {
  const win::path pattern = make_long_path(folder / win::path(target + L"*.~qmtmp"));
  WIN32_FIND_DATAW data;
  HANDLE search = ::FindFirstFileW(pattern.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (is_copy_name(data.cFileName, target))
      ::DeleteFileW(make_long_path(folder / win::path(data.cFileName)).c_str());
  } while (::FindNextFileW(search, &data));
  ::FindClose(search);
}

// The private copies a listing of `folder` shows (the names only).
std::vector<std::wstring> copies_listed_in(const win::path& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE search = ::FindFirstFileW(make_long_path(folder / win::path(L"*.~qmtmp")).c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && is_copy_name(data.cFileName, std::wstring_view()))
      names.emplace_back(data.cFileName);
  } while (::FindNextFileW(search, &data));
  ::FindClose(search);
  return names;
}

// Copies left beside their targets, from one listing of each folder rather than one for every new
// file: the folders listed last, with the copies each showed that are not removed yet. What it
// holds only names candidates for a delete that an open copy refuses, so a copy left there after
// the listing is merely not known (the first name of a copy being taken makes its open sweep the
// target's copies from the disk, and the walk of a sync run removes the rest); and a folder that
// drops out of the table is listed again at its next use.
class leftovers_beside {
 public:
  // The copies of `target` the table knows in `folder`, taken out of it; lists the folder first
  // when it is not in the table.
  std::vector<std::wstring> take(const win::path& folder, const std::wstring& target) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = folders_.begin();
    while (it != folders_.end() && it->first != folder.native()) ++it;
    if (it == folders_.end()) {
      if (folders_.size() >= k_folders) folders_.pop_back();
      folders_.emplace_front(folder.native(), copies_listed_in(folder));
    } else if (it != folders_.begin()) {
      folders_.splice(folders_.begin(), folders_, it);
    }
    std::vector<std::wstring>& copies = folders_.front().second;
    std::vector<std::wstring> taken;
    for (auto copy = copies.begin(); copy != copies.end();) {
      if (is_copy_name(*copy, target)) {
        taken.push_back(std::move(*copy));
        copy = copies.erase(copy);
      } else {
        ++copy;
      }
    }
    return taken;
  }

 private:
  static constexpr std::size_t k_folders = 64;
  std::mutex lock_;
  std::list<std::pair<std::wstring, std::vector<std::wstring>>> folders_;
};

leftovers_beside& leftovers() {
  static auto* table = new leftovers_beside();
  return *table;
}

// Copies left by processes that ended before their close are removed from a folder at its first
// use in this process, and those of one target at every open of it.
void remove_stale_copies(const win::path& folder, const std::wstring& target) {
  static std::mutex lock;
  static std::set<std::wstring> swept;
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    first = swept.insert(folder.native()).second;
  }
  remove_unheld_copies(folder, first ? std::wstring() : target);
}

// Renames the open file within its folder, never over another file.
bool rename_open_file(HANDLE handle, const std::wstring& name) {
  const std::size_t header = offsetof(FILE_RENAME_INFO, FileName);
  const std::size_t bytes = name.size() * sizeof(WCHAR);
  std::vector<std::uint64_t> buffer((header + bytes + sizeof(WCHAR) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::copy(name.begin(), name.end(), info->FileName);
  return ::SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t)));
}

// Closes a second handle when it goes out of scope.
struct handle_guard {
  HANDLE handle = nullptr;
  ~handle_guard() {
    if (handle && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

}  // namespace

file::file() = default;

file::~file() {
  // As _close(true), but never moving the copy and never throwing.
  if (handle_) {
    HANDLE deletion = nullptr;
    if (created_)
      deletion = ::CreateFileW(make_long_path(path_).c_str(), DELETE, FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ::CloseHandle(handle_);
    handle_ = nullptr;
    if (deletion && deletion != INVALID_HANDLE_VALUE) ::CloseHandle(deletion);
    if (transactional_ && !unnamed_) ::DeleteFileW(make_long_path(temp_path_).c_str());
  }
  callback_.reset();
}

void file::set_callback(const boost::shared_ptr<file_callback>& callback) { callback_ = callback; }

void file::open(const win::path& target, unsigned mode, bool transactional, const win::path& temp_folder) {
  open(target, mode, transactional, [&temp_folder] { return temp_folder; });
}

void file::open(const win::path& target, unsigned mode, bool transactional,
                const std::function<win::path()>& temp_folder) {
  beside_ = false;
  unnamed_ = false;
  // 1. The target; a strong reference to the callback for the whole open.
  path_ = target;
  source_md5_.clear();
  boost::shared_ptr<file_callback> callback = callback_.lock();
  std::optional<std::int64_t> listed_size;
  listed_size.swap(listed_size_);
  // 2. The callback's policy, for a file that exists, from one read of its entry (the caller's
  // own, just made, for a file only read: the open fails anyway when the file went meanwhile).
  if (callback) {
    std::optional<std::int64_t> size;
    if (listed_size && mode == file_read) {
      size = listed_size;
    } else {
      DWORD error = ERROR_SUCCESS;
      std::optional<listed_record> listed = read_listed(target, &error);
      if (listed)
        size = static_cast<std::int64_t>(listed->size);
      else if (error == ERROR_SUCCESS && exists(target))
        size = get_file_size(target);
    }
    if (size) {
      int policy = callback->get_transaction_policy(*size, mode);
      if (policy == file_callback::policy_transactional)
        transactional = true;
      else if (policy == file_callback::policy_plain)
        transactional = false;
    }
  }
  if (transactional && (!(mode & file_create) || exists(target))) {
    // 3. Through a copy.
    if (callback) callback->notify(file_callback::state_transactional | file_callback::state_open);
    _open_transactional(target, mode, temp_folder());
  } else {
    // 4. Plain.
    if (callback) callback->notify(file_callback::state_open);
    transactional_ = false;
    _open(target, mode, 0, created_);
  }
  // 5. Done.
  if (callback) callback->notify(file_callback::state_done);
}

void file::_open(const win::path& p, unsigned mode, unsigned mode_override, bool& created, DWORD extra_access) {
  // 1.
  created = false;
  if (handle_) throw_windows_error(ERROR_INVALID_HANDLE, "Open file");
  // 2.
  mode_ = mode;
  const unsigned flags = mode_override ? mode_override : mode;
  // 3. Access, sharing, disposition and attributes by the table of flags.
  DWORD access = extra_access;
  DWORD share = 0;
  if (flags & file_read) {
    access |= GENERIC_READ;
    share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
  if (flags & file_write) access |= GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  if (flags & file_truncate)
    disposition = TRUNCATE_EXISTING;
  else if (flags & file_create_new)
    disposition = CREATE_NEW;
  DWORD attributes = (flags & file_hidden) ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
  if (flags & file_delete_on_close) attributes |= FILE_FLAG_DELETE_ON_CLOSE;
  const win::path long_path = make_long_path(p);
  HANDLE handle = ::CreateFileW(long_path.c_str(), access, share, nullptr, disposition, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    DWORD error = ::GetLastError();
    // 4. A missing file is created when asked to.
    if (error == ERROR_FILE_NOT_FOUND && (flags & file_create)) {
      handle = ::CreateFileW(long_path.c_str(), access, share | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             attributes, nullptr);
      if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        handle_ = nullptr;
        throw_windows_error(::GetLastError(), "Open file");
      }
      created = true;
    } else {
      // 5.
      handle_ = nullptr;
      throw_windows_error(error, "Open file");
    }
  }
  handle_ = handle;
}

void file::_open_transactional(const win::path& p, unsigned mode, const win::path& temp_folder) {
  // 1.
  transactional_ = true;
  // 2. The folder of the copy.
  const win::path folder = temp_folder.empty() ? get_temp_directory(L"Quillmere") : temp_folder;
  // 3. A file to create must not exist.
  if ((mode & file_create) && exists(p)) throw_windows_error(ERROR_FILE_EXISTS, "Error transactional opening file");
  // 4. The folder must exist.
  try {
    // Another open may create the folder between the check and the creation: it then exists.
    if (!exists(folder) && !create_directories(folder) && !exists(folder))
      throw utils_exception("Can't create temp directory");
  } catch (const item_already_exists_exception&) {
    // the open goes on
  } catch (const utils_exception& e) {
    rethrow_with_prefix(e, "Open file transacted: Create temp directory: ");
  }
  // 5.-6. A new copy under the first free name, once the copies nobody holds are gone.
  remove_stale_copies(folder, p.filename().native());
  open_copy_in(folder, p.filename().native(), mode, 0, false, false);
  // 7. The target's last write time, as exactly as the file system keeps it.
  const FILETIME modification_time = get_file_modification_filetime(p);
  // 8. A read-only open copies the content.
  if (!(mode & (file_write | file_truncate | file_create))) {
    // a. Room for the copy.
    const std::int64_t size = get_file_size(p);
    const std::string root = temp_path_.root_path().string();
    ULARGE_INTEGER free_to_caller{};
    if (!::GetDiskFreeSpaceExW(folder.c_str(), &free_to_caller, nullptr, nullptr)) free_to_caller.QuadPart = 0;
    if (free_to_caller.QuadPart < static_cast<std::uint64_t>(size))
      throw disk_full_exception("Open file transacted: There is not enough space on the disk '" + root +
                                not_enough_space_tail);
    // b. The target, as a second handle.
    handle_guard original;
    original.handle = ::CreateFileW(make_long_path(p).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (original.handle == INVALID_HANDLE_VALUE || original.handle == nullptr) {
      original.handle = nullptr;
      throw_windows_error(::GetLastError(), "Open file transacted: Open original file '" + p.string() + "' failed");
    }
    // c. Digest and buffer.
    qm_crypt::md5 digest;
    std::vector<unsigned char> buffer(1048576);
    std::int64_t copied = 0;
    // d. Block by block.
    for (;;) {
      DWORD read = 0;
      if (!::ReadFile(original.handle, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
        throw_windows_error(::GetLastError(), "Open file transacted: Read data");
      if (read == 0) break;
      digest.update(buffer.data(), read);
      try {
        write(buffer.data(), static_cast<long>(read));
      } catch (const disk_full_exception&) {
        throw disk_full_exception("Open file transacted (2): There is not enough space on the disk '" + root +
                                  not_enough_space_tail);
      } catch (const utils_exception& e) {
        throw utils_exception(std::string("Open file transacted: Write data: ") + e.what());
      }
      copied += read;
      if (boost::shared_ptr<file_callback> callback = callback_.lock()) callback->progress(size, copied);
    }
    // e. The digest as lower-case hexadecimal.
    unsigned char md5[16];
    digest.final(md5, sizeof md5);
    char text[33];
    qm_crypt::hex_string_encode encode;
    encode.process_data_final(md5, sizeof md5, text, sizeof text, nullptr);
    source_md5_.assign(text, 32);
    // f. The target's handle closes with the guard.
  }
  // 9. The copy gets the target's last write time.
  try {
    set_modification_filetime(modification_time);
  } catch (const utils_exception& e) {
    throw utils_exception(std::string("Open file transacted: Time alignment (2): ") + e.what());
  }
  // 10. From the start.
  seek(0, 0);
}

// A sweep of another process that deleted the new file before its share mode was in place makes
// the open start again (CreateFileW checks its name once registered): the copy it answers is there.
void file::open_copy_in(const win::path& folder, const std::wstring& name, unsigned mode, DWORD extra_access,
                        bool sweep_when_taken, bool beside) {
  for (unsigned n = 0;; ++n) {
    std::wstring copy_name = name;
    if (n > 0) copy_name += std::to_wstring(n);
    copy_name += L".~qmtmp";
    temp_path_ = folder / win::path(copy_name);
    try {
      _open(temp_path_, mode, (mode & file_read) | file_write | file_create_new, created_, extra_access);
      return;
    } catch (const item_already_exists_exception&) {
      if (n == 0 && sweep_when_taken) {
        // A copy under the first name is one the table did not know: the target's own from the disk.
        sweep_when_taken = false;
        remove_unheld_copies(folder, name);
        --n;
      }
      continue;
    } catch (const utils_exception& e) {
      // A new file's copy beside it fails as the plain open of the new file would.
      if (beside) throw;
      rethrow_with_prefix(e, "Open file transacted: Open temp file '" + temp_path_.string() + "' failed: ");
    }
  }
}

// The copy lives beside the target, so the final rename never leaves the folder's volume: until
// then a crash leaves at most a private copy, never part of the content under the target's name.
void file::open_beside(const win::path& target, unsigned mode) {
  boost::shared_ptr<file_callback> callback = callback_.lock();
  if (callback) callback->notify(file_callback::state_transactional | file_callback::state_open);
  if (exists(target)) throw_windows_error(ERROR_FILE_EXISTS, "Error transactional opening file");
  open_beside_missing(target, mode);
  if (callback) callback->notify(file_callback::state_done);
}

bool file::try_open_beside(const win::path& target, unsigned mode) {
  if (exists(target)) return false;
  boost::shared_ptr<file_callback> callback = callback_.lock();
  if (callback) callback->notify(file_callback::state_transactional | file_callback::state_open);
  open_beside_missing(target, mode);
  if (callback) callback->notify(file_callback::state_done);
  return true;
}

void file::open_beside_missing(const win::path& target, unsigned mode) {
  path_ = target;
  source_md5_.clear();
  transactional_ = true;
  beside_ = true;
  unnamed_ = false;
  // Only this target's own leftovers: the folder is the user's.
  const win::path folder = target.parent_path();
  const std::wstring name = target.filename().native();
  for (const std::wstring& copy : leftovers().take(folder, name))
    ::DeleteFileW(make_long_path(folder / win::path(copy)).c_str());
  unnamed_ = open_unnamed_in(folder, name, (mode | file_write) & ~file_create);
  if (unnamed_) {
    // A copy under the target's first private name that the table did not know was left by a
    // process that ended before its close: the target's unheld copies go, as a named copy's open
    // sweeps them when it finds that name taken.
    if (exists(folder / win::path(name + L".~qmtmp"))) remove_unheld_copies(folder, name);
    return;
  }
  // The copy is opened with delete access, so that its committing close renames it through its
  // own handle.
  open_copy_in(folder, name, (mode | file_write) & ~file_create, DELETE, true, true);
}

bool file::open_unnamed_in(const win::path& folder, const std::wstring& name, unsigned mode) {
  if (handle_) throw_windows_error(ERROR_INVALID_HANDLE, "Open file");
  HANDLE handle = ::win::create_unnamed_file(make_long_path(folder).c_str());
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_NOT_SUPPORTED) return false;
    // A new file's failures read as the plain open of its target: the private copy is no part of them.
    temp_path_ = folder / win::path(name + L".~qmtmp");
    throw_windows_error(error, "Open file");
  }
  handle_ = handle;
  mode_ = mode;
  created_ = false;
  temp_path_.clear();
  return true;
}

bool is_private_copy_name(std::wstring_view name) { return is_copy_name(name, std::wstring_view()); }

// The delete is refused while an open holds the copy, in this process or another.
void remove_unheld_copy(const win::path& copy) {
  if (is_private_copy_name(copy.filename().native())) ::DeleteFileW(make_long_path(copy).c_str());
}

void file::close(bool discard) {
  boost::shared_ptr<file_callback> callback = callback_.lock();
  if (callback)
    callback->notify(transactional_ ? file_callback::state_transactional | file_callback::state_close
                                    : file_callback::state_close);
  _close(discard);
  if (callback) callback->notify(file_callback::state_done);
}

void file::_close(bool discard) {
  // 1.
  if (!handle_) return;
  // 2. A new file beside its target takes the target's name through its own handle, before it
  // closes: no second open of the copy is needed for the rename.
  if (transactional_ && beside_ && !discard) {
    const bool committed = unnamed_ ? ::win::link_unnamed_file(handle_, make_long_path(path_).c_str())
                                    : rename_open_file(handle_, path_.filename().native());
    const DWORD error = committed ? ERROR_SUCCESS : ::GetLastError();
    ::CloseHandle(handle_);
    handle_ = nullptr;
    if (error == ERROR_SUCCESS) return;
    // A file of that name that appeared meanwhile is the user's: it stays, and the copy goes (a
    // nameless one with its handle).
    if (!unnamed_) ::DeleteFileW(make_long_path(temp_path_).c_str());
    throw_windows_error(error, "Move file on transactional closing");
  }
  HANDLE deletion = nullptr;
  if (discard && created_)
    deletion = ::CreateFileW(make_long_path(path_).c_str(), DELETE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  // 3.
  ::CloseHandle(handle_);
  handle_ = nullptr;
  if (deletion && deletion != INVALID_HANDLE_VALUE) ::CloseHandle(deletion);
  // 4. The copy: deleted, or moved over the target. A nameless one went with its handle.
  if (transactional_ && !unnamed_) {
    const win::path long_temp = make_long_path(temp_path_);
    if (discard || !(mode_ & (file_write | file_truncate))) {
      ::DeleteFileW(long_temp.c_str());
    } else if (!::MoveFileExW(long_temp.c_str(), make_long_path(path_).c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
      const DWORD error = ::GetLastError();
      // The move is all or nothing: the target is as it was, and the new content stays in the
      // copy, whose path the message gives, until the next open of the target sweeps it.
      throw_windows_error(error,
                          "Move file on transactional closing (the new content is kept in '" + temp_path_.string() + "')");
    }
  }
}

long file::read(void* buffer, long size) {
  DWORD read = 0;
  if (!::ReadFile(handle_, buffer, static_cast<DWORD>(size), &read, nullptr))
    throw_windows_error(::GetLastError(), "Read file");
  return static_cast<long>(read);
}

long file::write(const void* buffer, long size) {
  DWORD written = 0;
  if (!::WriteFile(handle_, buffer, static_cast<DWORD>(size), &written, nullptr))
    throw_windows_error(::GetLastError(), "Write file");
  return static_cast<long>(written);
}

void file::seek(std::int64_t offset, int origin) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  DWORD method = origin == 1 ? FILE_CURRENT : origin == 2 ? FILE_END : FILE_BEGIN;
  if (!::SetFilePointerEx(handle_, distance, nullptr, method))
    throw_windows_error(::GetLastError(), "Seek file position");
}

void file::truncate(std::int64_t size) {
  seek(size, 0);
  if (!::SetEndOfFile(handle_)) throw_windows_error(::GetLastError(), "Truncate file");
}

std::int64_t file::get_size() {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(handle_, &size)) throw_windows_error(::GetLastError(), "Get file size");
  return size.QuadPart;
}

std::int64_t file::get_pos() {
  LARGE_INTEGER zero, position;
  zero.QuadPart = 0;
  if (!::SetFilePointerEx(handle_, zero, &position, FILE_CURRENT))
    throw_windows_error(::GetLastError(), "Get file position");
  return position.QuadPart;
}

bool file::is_bof() { return get_pos() == 0; }

bool file::is_eof() { return get_pos() == get_size(); }

std::int64_t file::get_access_time() {
  FILETIME ft;
  if (!::GetFileTime(handle_, nullptr, &ft, nullptr)) throw_windows_error(::GetLastError(), "Get file access time");
  return filetime_to_seconds(ft);
}

std::int64_t file::get_creation_time() {
  FILETIME ft;
  if (!::GetFileTime(handle_, &ft, nullptr, nullptr)) throw_windows_error(::GetLastError(), "Get file creation time");
  return filetime_to_seconds(ft);
}

std::int64_t file::get_modification_time() { return filetime_to_seconds(get_modification_filetime()); }

void file::set_modification_time(std::int64_t seconds) { set_modification_filetime(seconds_to_filetime(seconds)); }

FILETIME file::get_modification_filetime() {
  FILETIME ft;
  if (!::GetFileTime(handle_, nullptr, nullptr, &ft))
    throw_windows_error(::GetLastError(), "Get file modification time");
  return ft;
}

void file::set_modification_filetime(const FILETIME& time) {
  if (!::SetFileTime(handle_, nullptr, nullptr, &time))
    throw_windows_error(::GetLastError(), "Set file modification time");
}

}  // namespace utils::filesystem
