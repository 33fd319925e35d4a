// Folder and volume listings with entry statuses read from the listing records.
#include "utils/filesystem/directory_iterator.h"

#include "platform/windows.h"
#include "utils/exceptions.h"
#include "utils/filesystem/filesystem.h"

#include <algorithm>
#include <cwchar>
#include <string_view>
#include <vector>

namespace bfs = boost::filesystem;

namespace utils::filesystem {
namespace detail {
namespace {

// Lists folders and volumes through the Win32 find functions and answers status questions about
// single paths. directory_iterator chooses a volume listing for "/" and a folder listing
// otherwise; begin() must come first, as it opens the search that increment() continues, and a
// false result from either ends the listing. Both fill the shared entry_, and the destructor
// closes the search. Folder entries take their statuses from the find record, with an extra open
// only for reparse points. path_status and path_symlink_status feed a fresh attribute query into
// the same status_from_listing.
constexpr DWORD k_volume_buffer = 260;

// Folder searches report these two names as well; following them would send a recursive caller
// round in circles. The comparison is exact, so a name like ".git" stays in the listing.
bool is_dot_or_dot_dot(const wchar_t* name) { return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0; }

// A listed entry's path, `folder / name` made in one piece: every entry of a listing gets one.
win::path child_path(const win::path& folder, const wchar_t* name) {
  const std::wstring& base = folder.native();
  const std::size_t length = std::wcslen(name);
  if (length == 0) return folder;
  std::wstring text;
  // The extra character is room for a separator, so the appends below need no second allocation.
  text.reserve(base.size() + 1 + length);
  text = base;
  // A separator is added only when neither side brings one. C:\x and a give C:\x\a, while C: and a
  // give C:a, since a separator after the colon would turn a drive-relative path into one from the
  // root.
  if (name[0] != L'\\' && name[0] != L'/' && !text.empty() && text.back() != L':' && text.back() != L'\\' &&
      text.back() != L'/')
    text.push_back(L'\\');
  text.append(name, length);
  return win::path(std::move(text));
}

// The extension runs from the name's last dot to the end of the path, so each of these four is
// exactly the path's last four characters; every listed entry asks, so nothing is copied.
bool has_program_extension(const win::path& p) {
  const std::wstring& text = p.native();
  // For "run.EXE" the size is 7 and the dot sits at index 3; the loop then lowers the rest to
  // ".exe". A longer extension such as ".html" has no dot at that place and fails here.
  if (text.size() < 4 || text[text.size() - 4] != L'.') return false;
  wchar_t ext[4] = {L'.'};
  // The four extensions are ASCII: a character outside it matches none of them in any case.
  for (int i = 1; i < 4; ++i) {
    const wchar_t c = text[text.size() - 4 + i];
    if (c < 0 || c >= 0x80) return false;
    ext[i] = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
  }
  const std::wstring_view found(ext, 4);
  return found == L".exe" || found == L".com" || found == L".bat" || found == L".cmd";
}

bfs::file_status status_of(const win::path& long_path, DWORD attributes) {
  bfs::file_type type;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    type = bfs::reparse_file;
    // OPEN_REPARSE_POINT opens the link itself instead of its target, and BACKUP_SEMANTICS is
    // required to open a folder at all. If the open or the read fails, the type stays
    // reparse_file, so an unreadable link is still told apart from a plain item.
    HANDLE h = CreateFileW(long_path.c_str(), FILE_READ_EA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
      DWORD returned = 0;
      BOOL ok = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                                static_cast<DWORD>(buffer.size()), &returned, nullptr);
      CloseHandle(h);
      if (ok && reinterpret_cast<const REPARSE_DATA_BUFFER*>(buffer.data())->ReparseTag == IO_REPARSE_TAG_SYMLINK)
        type = bfs::symlink_file;
    }
  } else {
    type = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? bfs::directory_file : bfs::regular_file;
  }
  // Octal permission bits: a read-only .exe gets 0555, a read-only text file 0444 and a writable
  // text file 0666. Folders go through the same extension test.
  unsigned perms = 0777;
  if (attributes & FILE_ATTRIBUTE_READONLY) perms &= ~0222u;
  if (!has_program_extension(long_path)) perms &= ~0111u;
  return bfs::file_status(type, static_cast<bfs::perms>(perms));
}

// Boost's reading of a failed attribute query: the codes that mean "nothing there" give
// file_not_found, a sharing conflict an existing item of unknown type.
bfs::file_status status_of_failure(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_INVALID_PARAMETER:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
      return bfs::file_status(bfs::file_not_found, bfs::no_perms);
    case ERROR_SHARING_VIOLATION:
      return bfs::file_status(bfs::type_unknown);
    default:
      return bfs::file_status(bfs::status_error);
  }
}

// The first drive path of a volume, empty when it has none.
std::wstring first_drive_path(const wchar_t* volume_name) {
  std::vector<wchar_t> names(k_volume_buffer, L'\0');
  DWORD length = 0;
  if (!GetVolumePathNamesForVolumeNameW(volume_name, names.data(), k_volume_buffer, &length))
    utils::throw_windows_error(GetLastError(), "Get volume path from volume name");
  // The system returns a list of zero-terminated paths; building the string from the buffer's
  // start stops at the first zero and so keeps the first path only.
  return std::wstring(names.data());
}

listed_record listed_from(const WIN32_FIND_DATAW& record) {
  listed_record listed;
  listed.attributes = record.dwFileAttributes;
  listed.creation_time = record.ftCreationTime;
  listed.access_time = record.ftLastAccessTime;
  listed.write_time = record.ftLastWriteTime;
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  listed.size = (static_cast<std::uint64_t>(record.nFileSizeHigh) << 32) | record.nFileSizeLow;
  return listed;
}

}  // namespace

// For a link, `symlink_status` describes the link, and `status` is worked out again with the
// reparse bit cleared, so the directory bit alone decides between folder and file and the target
// is not opened. For other items `symlink_status` is set to status_error, the mark by which
// path_symlink_status knows there is no link.
void status_from_listing(const win::path& long_path, DWORD attributes, bfs::file_status& status,
                         bfs::file_status& symlink_status) {
  bfs::file_status first = status_of(long_path, attributes);
  if (first.type() == bfs::symlink_file || first.type() == bfs::reparse_file) {
    symlink_status = first;
    status = status_of(long_path, attributes & ~FILE_ATTRIBUTE_REPARSE_POINT);
  } else {
    status = first;
    symlink_status = bfs::file_status(bfs::status_error, bfs::perms_not_known);
  }
}

bfs::file_status path_symlink_status(const win::path& p) {
  win::path long_path = make_long_path(p);
  DWORD attributes = GetFileAttributesW(long_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return status_of_failure(GetLastError());
  bfs::file_status status, symlink_status;
  status_from_listing(long_path, attributes, status, symlink_status);
  // status_error here means "not a link", not a failure; a failed query has already returned
  // above.
  return symlink_status.type() == bfs::status_error ? status : symlink_status;
}

bfs::file_status path_status(const win::path& p) {
  win::path long_path = make_long_path(p);
  DWORD attributes = GetFileAttributesW(long_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return status_of_failure(GetLastError());
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link is followed: its target decides, and a dangling link is not found.
    HANDLE h = CreateFileW(long_path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return status_of_failure(GetLastError());
    // The handle only proves that the target can be opened. The type reported below still comes
    // from the attributes of the link itself.
    CloseHandle(h);
  }
  bfs::file_status status, symlink_status;
  status_from_listing(long_path, attributes, status, symlink_status);
  return status;
}

directory_itr_imp::~directory_itr_imp() {
  // Both values mean that there is no open search to close.
  if (search_ != nullptr && search_ != INVALID_HANDLE_VALUE) FindClose(search_);
}

bool directory_itr_imp::begin(const win::path& folder, const win::path& pattern) {
  std::wstring search = make_long_path(folder).wstring();
  // A folder text of C:\x and the pattern * search for C:\x\*; a text already ending in a
  // separator or colon gets the pattern directly.
  if (search.empty() || (search.back() != L'\\' && search.back() != L'/' && search.back() != L':')) search += L'\\';
  search += pattern.wstring();

  WIN32_FIND_DATAW record{};
  search_ = FindFirstFileW(search.c_str(), &record);
  if (search_ == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // No match is an empty listing, not an error. A missing folder gives ERROR_PATH_NOT_FOUND
    // instead and is thrown.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return false;
    utils::throw_windows_error(error, "Find first file");
  }
  if (is_dot_or_dot_dot(record.cFileName)) {
    // The dot entry is not shown to the caller. It is stored because increment() takes the folder
    // from this path's parent while folder_ is unset.
    entry_.assign(folder / record.cFileName, entry_.status(), entry_.symlink_status());
    return increment();
  }
  win::path item = child_path(folder, record.cFileName);
  // Must be read before `item` is moved from in the next statement.
  folder_ = item.parent_path();
  assign_listed(std::move(item), record);
  return true;
}

// Only a reparse point needs the item's long path (its reparse data is read through it).
void directory_itr_imp::assign_listed(win::path item, const WIN32_FIND_DATAW& record) {
  bfs::file_status status, symlink_status;
  if (record.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    status_from_listing(make_long_path(item), record.dwFileAttributes, status, symlink_status);
  } else {
    // For an item that is no reparse point, status_of uses the path only for its extension, so the
    // ordinary form will do.
    status = status_of(item, record.dwFileAttributes);
    symlink_status = bfs::file_status(bfs::status_error, bfs::perms_not_known);
  }
  entry_.assign(std::move(item), status, symlink_status, listed_from(record));
}

bool directory_itr_imp::increment() {
  WIN32_FIND_DATAW record{};
  do {
    if (!FindNextFileW(search_, &record)) {
      DWORD error = GetLastError();
      // This is the normal end of the listing; other codes mean it broke off, and are thrown so
      // that a partial listing does not pass for a whole one.
      if (error == ERROR_NO_MORE_FILES) return false;
      utils::throw_windows_error(error, "Find next file");
    }
  } while (is_dot_or_dot_dot(record.cFileName));
  // Every entry's path is the folder's (as the first entry's path gave it) and its name.
  if (!folder_) folder_ = entry_.path().parent_path();
  assign_listed(child_path(*folder_, record.cFileName), record);
  return true;
}

volume_itr_imp::~volume_itr_imp() {
  if (search_ != nullptr && search_ != INVALID_HANDLE_VALUE) FindVolumeClose(search_);
}

// Neither argument is used: volumes are listed for the whole system, without a pattern.
bool volume_itr_imp::begin(const win::path&, const win::path&) {
  wchar_t name[k_volume_buffer] = {};
  search_ = FindFirstVolumeW(name, k_volume_buffer);
  if (search_ == INVALID_HANDLE_VALUE) utils::throw_windows_error(GetLastError(), "Find first volume");
  std::wstring drive = first_drive_path(name);
  // A volume with no drive path has nothing to show as an entry, so the search moves on to the
  // next one.
  if (drive.empty()) return increment();
  // The first volume is taken without asking whether its medium is there.
  entry_.assign(drive, bfs::file_status(bfs::directory_file, bfs::perms_not_known),
                bfs::file_status(bfs::directory_file, bfs::perms_not_known));
  return true;
}

bool volume_itr_imp::increment() {
  for (;;) {
    wchar_t name[k_volume_buffer] = {};
    if (!FindNextVolumeW(search_, name, k_volume_buffer)) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return false;
      if (error == ERROR_NOACCESS) continue;
      utils::throw_windows_error(error, "Find next volume");
    }
    std::wstring drive = first_drive_path(name);
    if (drive.empty()) continue;
    // A drive without a medium typically fails with ERROR_NOT_READY, which status_of_failure turns
    // into file_not_found, so an empty card reader is left out.
    bfs::file_type type = path_status(drive).type();
    if (type == bfs::status_error || type == bfs::file_not_found) continue;  // a drive without medium
    // A volume counts as a folder in both statuses, so it is not taken for a link.
    entry_.assign(drive, bfs::file_status(bfs::directory_file, bfs::perms_not_known),
                  bfs::file_status(bfs::directory_file, bfs::perms_not_known));
    return true;
  }
}

}  // namespace detail

std::optional<listed_record> read_listed(const win::path& p, DWORD* error) {
  // Clearing the code first lets the caller tell two empty results apart: ERROR_SUCCESS means the
  // path was not looked up at all, another code that the search failed.
  if (error) *error = ERROR_SUCCESS;
  const std::wstring name = p.filename().native();
  // The search would read these characters as wildcards and could return some other item's record.
  // A root is not an entry of any folder, so it has no record to find.
  if (!p.has_relative_path() || is_root_path(p) || name == L"." || name == L".." || name.find_first_of(L"*?<>\"") != std::wstring::npos)
    return std::nullopt;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(make_long_path(p).c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return std::nullopt;
  }
  FindClose(search);
  return detail::listed_from(data);
}

directory_iterator::directory_iterator(const win::path& folder, const win::path& pattern) {
  std::shared_ptr<detail::directory_itr_base> imp;
  if (folder.string() == "/")
    imp = std::make_shared<detail::volume_itr_imp>();
  else
    imp = std::make_shared<detail::directory_itr_imp>();
  // An empty listing leaves imp_ null, the same state operator++ reaches after the last entry, so
  // a loop over it ends at once.
  if (imp->begin(folder, pattern)) imp_ = std::move(imp);
}

directory_iterator& directory_iterator::operator++() {
  // Giving up the implementation at the end lets its destructor close the search. Advancing an
  // iterator already at the end does nothing.
  if (imp_ && !imp_->increment()) imp_.reset();
  return *this;
}

directory_iterator::entry_proxy directory_iterator::operator++(int) {
  // The proxy has to be made before the advance, which overwrites or releases the current entry.
  // imp_ is used without a test, so the iterator must not be at the end.
  entry_proxy before(imp_->dereference());
  ++*this;
  return before;
}

}  // namespace utils::filesystem
