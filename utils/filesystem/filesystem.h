// File-system functions of the utility library: path forms, special folders, attributes, sizes, times, renames.
#pragma once

#include "platform/core/types.h"
#include "platform/files/path.h"

#include <cstdint>
#include <string>

namespace utils {

// A random whole number of seconds from 3 to 7, for pauses between retries.
int random_retry_delay();

namespace filesystem {

// The three path prefixes: UNC, extended-length, extended-length UNC.
extern const wchar_t* const unc_prefix;            // "\\"
extern const wchar_t* const long_path_prefix;      // "\\?\"
extern const wchar_t* const long_unc_path_prefix;  // "\\?\UNC\"

// Paths travel through the system as UTF-8; every "/" becomes "\" on the way in.
win::path utf8_to_path(std::string text);
std::string path_to_utf8(const win::path& p);

// Extended-length form ("\\?\C:\..." or "\\?\UNC\server\share\...", "/" turned into "\"), and back.
win::path make_long_path(const win::path& p);
win::path remove_long_path_prefix(const win::path& p);
// The long form of an 8.3 path; throws utils_exception when the system cannot give it.
win::path shortpath_to_longpath(const win::path& p);
// The last element of an existing path; a root's root name ("C:" for "C:\"). A missing path throws
// item_not_found_exception with its default text.
win::path get_filename(const win::path& p);

// Drive, UNC share and volume GUID paths are local; "/"-rooted cloud paths are not.
bool is_local_path(const win::path& p);
// "\\?\Volume{GUID}\..." paths.
bool is_volume_guid_path(const win::path& p);
// A volume root, a bare name without separator, or a UNC server share.
bool is_root_path(const win::path& p);
// The number of elements of the path (a root name and a root directory count one each).
std::size_t get_path_depth(const win::path& p);
// True when `parent` has fewer elements than `child` and equals, element by element (compared as
// paths compare), the beginning of `child`.
bool is_sub_path(const win::path& parent, const win::path& child);
// True for the cloud root "/" and for every path whose attributes can be read; false only when
// they are not found; every other failure passes to the caller.
bool exists(const win::path& p);

// The user's local application-data folder joined with `sub`.
win::path get_settings_directory(const win::path& sub);
// The user's temporary folder joined with `sub`.
win::path get_temp_directory(const win::path& sub);
// The folder of the module that holds this library (the argument is not used).
win::path get_app_directory(const win::path& unused = win::path());
// "%08x.%08x" of the time and a random number, with the given extension ("tmp" or ".tmp"; empty:
// none). A name only, without folder.
win::path unique_temp_name(std::string extension);

DWORD get_file_attributes(const win::path& p);
bool is_readonly(const win::path& p);
bool is_hidden(const win::path& p);
bool is_system(const win::path& p);
bool is_directory(const win::path& p);
bool is_reparse_point(const win::path& p);
void set_hidden(const win::path& p, bool value);
void set_readonly(const win::path& p, bool value);
void set_system(const win::path& p, bool value);

// Sizes in bytes; times in seconds since 1970-01-01 UTC (negative before 1970).
std::int64_t get_file_size(const win::path& p);
std::int64_t get_file_access_time(const win::path& p);
std::int64_t get_file_creation_time(const win::path& p);
std::int64_t get_file_modification_time(const win::path& p);
// The last write time as the file system keeps it, to 100 ns.
FILETIME get_file_modification_filetime(const win::path& p);
std::int64_t get_directory_creation_time(const win::path& p);

// FILETIME (100 ns units since 1601) to seconds since 1970 and back.
std::int64_t filetime_to_seconds(const FILETIME& time);
FILETIME seconds_to_filetime(std::int64_t seconds);

// `in` with every "%NAME%" replaced by the variable's value for this process (undefined names stay
// as written). Throws the utils exception of the Windows error when the expansion fails.
win::path path_expand_env_strings(const win::path& in);

// Moves or renames; an existing target is replaced only when `replace` is set. A file moved to
// another drive is copied there whole before the source goes: the target never holds part of it.
void rename(const win::path& from, const win::path& to, bool replace);
// Creates the folder and its missing parents: true when something was created, false when the
// folder already existed. Every other failure throws ("Create directory").
bool create_directories(const win::path& p);

}  // namespace filesystem
}  // namespace utils
