// File-system functions over the Win32 file calls, each path passed in its extended-length form.
#include "utils/filesystem/filesystem.h"

#include "platform/core/errors.h"
#include "platform/core/file_time.h"
#include "platform/core/last_error.h"
#include "platform/core/random.h"
#include "platform/files/attributes.h"
#include "platform/files/directories.h"
#include "platform/files/find.h"
#include "platform/files/shell_path.h"
#include "platform/files/special_folders.h"
#include "utils/exceptions.h"
#include "utils/text_conversion.h"

#include <cctype>
#include <iterator>
#include <cstdio>
#include <ctime>
#include <vector>

namespace utils {

// Answers questions about paths and about items on disk, moves items and creates folders, turning
// failed Win32 calls into exceptions. The functions that query or change an item pass its path
// through make_long_path just before the call, so plain, slash-separated and already prefixed
// forms all work. Attribute tests and setters build on get_file_attributes, while sizes and times
// come from the folder entry that find_entry reads, so neither needs an open handle. The functions
// share no state beyond constants and need no order of calls; an answer about the disk is a
// snapshot that another process can outdate at once.
int random_retry_delay() {
  unsigned int value = 0;
  rand_s(&value);
  // Scales the 32-bit random value to 0..4, giving 3 to 7: 0x80000000 * 5 >> 32 is 2, so the
  // result is 5. The product needs 64 bits, or its upper part would be lost.
  return 3 + static_cast<int>((static_cast<std::uint64_t>(value) * 5) >> 32);
}

namespace filesystem {

// Each of these prefixes is the beginning of the next, so a test for a longer one must come before
// the shorter one. Their lengths 2, 4 and 8 are repeated as numbers in the substr calls below.
const wchar_t* const unc_prefix = L"\\\\";
const wchar_t* const long_path_prefix = L"\\\\?\\";
const wchar_t* const long_unc_path_prefix = L"\\\\?\\UNC\\";

namespace {

bool starts_with(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// Reads one entry of the listing; throws with `step` when the search fails.
WIN32_FIND_DATAW find_entry(const win::path& p, const char* step) {
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(make_long_path(p).c_str(), &data);
  // A drive root such as "C:\" is in no folder's listing, so asking for its size or times ends
  // here.
  if (search == INVALID_HANDLE_VALUE) throw_windows_error(GetLastError(), step);
  FindClose(search);
  return data;
}

void change_attribute(const win::path& p, DWORD bit, bool value) {
  DWORD attributes = get_file_attributes(p);
  // SetFileAttributesW replaces the whole set, so the other bits must be carried over: clearing
  // read-only (0x01) in 0x21 writes 0x20.
  attributes = value ? (attributes | bit) : (attributes & ~bit);
  if (!SetFileAttributesW(make_long_path(p).c_str(), attributes))
    throw_windows_error(GetLastError(), "Set attributes of file system object");
}

// Creates one level below its existing or created parent. A file where a parent folder should be
// is a missing path; a file of the target's own name is an existing item.
bool create_long(const win::path& long_path, bool is_target) {
  DWORD attributes = GetFileAttributesW(long_path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // False means that nothing had to be created; the recursive call below ignores it, as an
    // existing parent serves as well as a new one.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    throw_windows_error(is_target ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND, "Create directory");
  }
  DWORD error = GetLastError();
  // Only a missing item is a reason to create; another error, such as denied access, is reported
  // before any parent is made.
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) throw_windows_error(error, "Create directory");
  win::path parent = long_path.parent_path();
  // Climbs until a folder exists, then creates on the way back: with only C:\a present, C:\a\b\c
  // makes b, then c. The two tests end the climb at the root. Parents already made stay when a
  // later level fails.
  if (parent.has_relative_path() && parent != long_path) create_long(parent, false);
  if (!CreateDirectoryW(long_path.c_str(), nullptr)) {
    // Saved first, because the attribute query below may overwrite the last error.
    error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
      // Created by someone else meanwhile: fine when it is a folder.
      attributes = GetFileAttributesW(long_path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    }
    throw_windows_error(error, "Create directory");
  }
  return true;
}

}  // namespace

win::path utf8_to_path(std::string text) {
  // Replacing single bytes is sound in UTF-8: the byte of '/' never occurs inside a multi-byte
  // character.
  for (auto& c : text)
    if (c == '/') c = '\\';
  return win::path(utf8_to_wstring(text));
}

std::string path_to_utf8(const win::path& p) { return wstring_to_utf8(p.wstring()); }

win::path remove_long_path_prefix(const win::path& p) {
  const std::wstring& text = p.native();
  if (!starts_with(text, long_path_prefix)) return p;
  // "\\?\UNC\server\share" becomes "\\server\share". This test must come before the plain cut of
  // four characters, which would leave "UNC\server\share".
  if (starts_with(text, long_unc_path_prefix)) return win::path(unc_prefix + text.substr(8));
  return win::path(text.substr(4));
}

// Strips a prefix before adding one, so a second pass changes nothing. The path should be complete
// and free of "." and "..": Windows does not resolve these, or the current folder, behind the
// prefix.
win::path make_long_path(const win::path& p) {
  // Separators are made backslashes before the UNC test, so "//server/share" gets the UNC form too
  // instead of a "\\?\\\\server" path that no call could use.
  std::wstring text = remove_long_path_prefix(win::path(p).make_preferred()).native();
  // "C:/a" gives "\\?\C:\a" and "//server/share/x" gives "\\?\UNC\server\share\x".
  std::wstring result =
      starts_with(text, unc_prefix) ? long_unc_path_prefix + text.substr(2) : long_path_prefix + text;
  return win::path(result);
}

win::path shortpath_to_longpath(const win::path& p) {
  win::path long_form = make_long_path(p);
  // With no buffer the call returns the size needed including the final null. The item must exist,
  // as the long names are read from the disk.
  DWORD length = GetLongPathNameW(long_form.c_str(), nullptr, 0);
  if (length == 0) throw utils_exception("Can't convert short path to long path: ::GetLongPathNameW() returned 0");
  std::vector<wchar_t> buffer(length);
  DWORD written = GetLongPathNameW(long_form.c_str(), buffer.data(), length);
  // On success the count leaves out the null and so is below `length`; a count that is not means
  // the path grew between the two calls and the buffer was not filled.
  if (written == 0 || written >= length)
    throw utils_exception("Can't convert short path to long path: ::GetLongPathNameW() returned 0");
  return remove_long_path_prefix(win::path(std::wstring(buffer.data(), written)));
}

// Returns the name as the disk stores it, so the letter case may differ from that in `p`.
win::path get_filename(const win::path& p) {
  win::path long_form = make_long_path(p);
  // An existing item's own entry answers at once. A name with search characters would be read as
  // a pattern, and a failed search says nothing that the attribute query below would not.
  if (p.has_relative_path() && p.filename().native().find_first_of(L"*?<>\"") == std::wstring::npos) {
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(long_form.c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      return win::path(data.cFileName);
    }
  }
  DWORD attributes = GetFileAttributesW(long_form.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    // These errors all mean that the item cannot be reached under this path, and callers get them
    // as one exception type.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_NETPATH ||
        error == ERROR_BAD_PATHNAME || error == ERROR_NOT_READY)
      throw item_not_found_exception("");
    throw_windows_error(error, "Get attributes of file system object");
  }
  // A bare drive has no entry to read: "C:\" answers "C:".
  if (p.has_root_name() && !p.has_relative_path()) return p.root_name();
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(long_form.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) {
    // Share roots and the like are not listed: their own name stands.
    win::path trimmed = p;
    // A trailing separator would keep filename() from giving the last name: "\\server\share\" is
    // cut to "\\server\share", which yields "share".
    while (trimmed.native().size() > 1 && (trimmed.native().back() == L'\\' || trimmed.native().back() == L'/'))
      trimmed = win::path(trimmed.native().substr(0, trimmed.native().size() - 1));
    return trimmed.filename();
  }
  FindClose(search);
  return win::path(data.cFileName);
}

bool is_volume_guid_path(const win::path& p) {
  std::string text = path_to_utf8(p);
  // The opening takes 11 characters and the GUID 36, which puts the closing brace at index 47. A
  // length of 49 requires one more character after it, as in the usual trailing backslash. The
  // GUID's own digits are not checked.
  return text.size() >= 49 && text.compare(0, 11, "\\\\?\\Volume{") == 0 && text[47] == '}';
}

// Paths on a server share count here too; a bare "\\server" or a relative path does not.
bool is_local_path(const win::path& p) {
  if (PathIsUNCW(p.c_str())) {
    if (PathIsUNCServerShareW(p.c_str())) return true;
    // Climbs towards the share: "\\server\share\a\b", then "\\server\share\a", then
    // "\\server\share", which matches.
    for (win::path parent = p.parent_path(); !parent.empty(); parent = parent.parent_path()) {
      if (PathIsUNCServerShareW(parent.c_str())) return true;
    }
  }
  // A root path of the form "^([a-zA-Z]\:).*$": a drive letter and a colon, then anything.
  std::string root = path_to_utf8(p.root_path());
  // The cast matters because isalpha is undefined for negative values, which UTF-8 bytes above 127
  // can be as plain char.
  if (root.size() >= 2 && std::isalpha(static_cast<unsigned char>(root[0])) && root[1] == ':') return true;
  return is_volume_guid_path(p);
}

bool is_root_path(const win::path& p) {
  if (p.empty()) return false;
  if (p == p.root_path()) return true;
  const std::wstring& text = p.native();
  auto first = text.find_first_of(L"\\/");
  // A single name, with or without a separator at its end, counts as a root as well.
  if (first == std::wstring::npos || first == text.size() - 1) return true;
  std::wstring cut = text;
  if (cut.back() == L'\\' || cut.back() == L'/') cut.pop_back();
  if (PathIsUNCServerShareW(cut.c_str())) {
    // For "\\server\share\" the cut text is "\\server\share" and what precedes its last separator
    // is "\\server", which is no share, so the answer is true.
    std::wstring before = cut.substr(0, cut.find_last_of(L"\\/"));
    return !PathIsUNCServerShareW(before.c_str());
  }
  return false;
}

std::size_t get_path_depth(const win::path& p) { return static_cast<std::size_t>(std::distance(p.begin(), p.end())); }

bool is_sub_path(const win::path& parent, const win::path& child) {
  // Equal paths are not sub-paths of each other. The check also keeps `b` below from running past
  // its end, since the child has more elements than the parent.
  if (get_path_depth(parent) >= get_path_depth(child)) return false;
  // Compares whole elements, so "C:\ab" is not under "C:\a". The disk is not consulted.
  for (auto a = parent.begin(), b = child.begin(); a != parent.end(); ++a, ++b) {
    if (!(*a == *b)) return false;
  }
  return true;
}

bool exists(const win::path& p) {
  if (p.string() == "/") return true;
  // A missing item is answered without an exception: new files ask this of every name they make.
  if (GetFileAttributesW(make_long_path(p).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
  try {
    // Settles the remaining errors: an item held exclusively is found through its folder's
    // listing. Exceptions other than item_not_found_exception go on to the caller, so an unclear
    // failure is not taken for a missing item.
    get_file_attributes(p);
    return true;
  } catch (const item_not_found_exception&) {
    return false;
  }
}

win::path get_settings_directory(const win::path& sub) {
  wchar_t buffer[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK)
    throw system_error_exception(std::string("Get CSIDL_LOCAL_APPDATA folder path"));
  // The subfolder is only named, not created.
  return win::path(buffer) / sub;
}

win::path get_temp_directory(const win::path& sub) {
  DWORD length = GetTempPathW(0, nullptr);
  if (length == 0) throw_windows_error(GetLastError(), "Get temp directory path");
  std::vector<wchar_t> buffer(length + 1);
  DWORD written = GetTempPathW(length + 1, buffer.data());
  // The first call counted the final null and this one does not, so a count above `length` means
  // the setting changed in between and the path did not fit.
  if (written == 0 || written > length) throw_windows_error(GetLastError(), "Get temp directory path");
  return win::path(std::wstring(buffer.data(), written)) / sub;
}

win::path get_app_directory(const win::path&) {
  HMODULE module = nullptr;
  // The address of this very function selects the module that holds this code, which in a DLL is
  // the DLL and not the program. The reference count is left unchanged, so there is nothing to
  // release.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&get_app_directory)), &module))
    throw_windows_error(GetLastError(), "Get module handle");
  wchar_t buffer[MAX_PATH] = {};
  if (GetModuleFileNameW(module, buffer, MAX_PATH) == 0) throw_windows_error(GetLastError(), "Get module path");
  return win::path(buffer).parent_path();
}

win::path unique_temp_name(std::string extension) {
  unsigned int random = 0;
  rand_s(&random);
  char name[64];
  std::snprintf(name, sizeof name, "%08x.%08x.tmp", static_cast<unsigned>(std::time(nullptr) & 0xFFFFFFFFu), random);
  win::path result(name);
  // The ".tmp" in the pattern is there to be replaced; without it the random part would be taken
  // for the extension and lost. No file is created, so the name is unique only by its time and
  // random number.
  result.replace_extension(win::path(extension));
  return result;
}

DWORD get_file_attributes(const win::path& p) {
  win::path long_form = make_long_path(p);
  DWORD attributes = GetFileAttributesW(long_form.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return attributes;
  DWORD error = GetLastError();
  // A root has no parent folder to list it, so its error is reported as it is.
  if ((error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) && !is_root_path(p)) {
    // A file held open exclusively still shows in its folder's listing.
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(long_form.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) throw_windows_error(GetLastError(), "Get attributes of file system object");
    FindClose(search);
    return data.dwFileAttributes;
  }
  throw_windows_error(error, "Get attributes of file system object");
}

// This test and the four below throw for a missing item instead of answering false.
bool is_readonly(const win::path& p) { return (get_file_attributes(p) & FILE_ATTRIBUTE_READONLY) != 0; }
bool is_hidden(const win::path& p) { return (get_file_attributes(p) & FILE_ATTRIBUTE_HIDDEN) != 0; }
bool is_system(const win::path& p) { return (get_file_attributes(p) & FILE_ATTRIBUTE_SYSTEM) != 0; }
bool is_directory(const win::path& p) { return (get_file_attributes(p) & FILE_ATTRIBUTE_DIRECTORY) != 0; }
// For a link the attributes are those of the link itself, not of its target.
bool is_reparse_point(const win::path& p) { return (get_file_attributes(p) & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

void set_hidden(const win::path& p, bool value) { change_attribute(p, FILE_ATTRIBUTE_HIDDEN, value); }
void set_readonly(const win::path& p, bool value) { change_attribute(p, FILE_ATTRIBUTE_READONLY, value); }
void set_system(const win::path& p, bool value) { change_attribute(p, FILE_ATTRIBUTE_SYSTEM, value); }

std::int64_t filetime_to_seconds(const FILETIME& time) {
  std::uint64_t value = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // A FILETIME counts 100 ns steps, ten million a second; the division drops the fraction.
  // 116444736015000000 gives 11644473601, which is second 1 of 1970. Subtracting as a signed
  // number lets earlier times come out negative.
  return static_cast<std::int64_t>(value / 10000000ULL) - win::seconds_from_1601_to_1970;
}

// Seconds outside what a FILETIME holds (before 1601, after 30828) give its nearest end.
FILETIME seconds_to_filetime(std::int64_t seconds) { return win::filetime_from_host_time(seconds, 0); }

// The size is the one in the folder entry, which can lag behind while another handle is still
// writing the file.
std::int64_t get_file_size(const win::path& p) {
  WIN32_FIND_DATAW data = find_entry(p, "Get file size");
  // The high word is widened before the shift, so files of 4 GB and more keep their size: high 1
  // and low 0 give 4294967296.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

std::int64_t get_file_access_time(const win::path& p) {
  return filetime_to_seconds(find_entry(p, "Get file access time").ftLastAccessTime);
}

std::int64_t get_file_creation_time(const win::path& p) {
  return filetime_to_seconds(find_entry(p, "Get file creation time").ftCreationTime);
}

std::int64_t get_file_modification_time(const win::path& p) {
  return filetime_to_seconds(find_entry(p, "Get file modification time").ftLastWriteTime);
}

// Keeps the full 100 ns precision that the variant in seconds drops.
FILETIME get_file_modification_filetime(const win::path& p) {
  return find_entry(p, "Get file modification time").ftLastWriteTime;
}

std::int64_t get_directory_creation_time(const win::path& p) {
  return filetime_to_seconds(find_entry(p, "Get directory creation time").ftCreationTime);
}

void rename(const win::path& from, const win::path& to, bool replace) {
  // MOVEFILE_COPY_ALLOWED lets a file go to another volume by copy and delete; a folder cannot
  // cross volumes this way. MOVEFILE_WRITE_THROUGH delays the return until the move has reached
  // the disk. Without `replace` an existing target makes the call fail.
  DWORD flags = MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(make_long_path(from).c_str(), make_long_path(to).c_str(), flags))
    throw_windows_error(GetLastError(), "Move file");
}

// True when this call created the last folder, false when it was there already.
bool create_directories(const win::path& p) {
  // Checked before the conversion, which would turn an empty path into a bare prefix.
  if (p.empty()) throw_windows_error(ERROR_PATH_NOT_FOUND, "Create directory");
  win::path long_form = make_long_path(p);
  // Trailing backslashes are removed because the parent of "C:\a\" is "C:\a": the recursion would
  // create the folder as its own parent, then find it existing and answer false.
  std::wstring text = long_form.native();
  while (text.size() > 1 && text.back() == L'\\' && win::path(text) != win::path(text).root_path()) text.pop_back();
  return create_long(win::path(text), true);
}

}  // namespace filesystem
}  // namespace utils
