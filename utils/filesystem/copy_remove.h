// Copying, removing (also into the recycle bin) and truncating files and folders.
#pragma once

#include "platform/files/path.h"

#include <cstdint>

namespace utils::filesystem {

// A folder goes to copy_directory with the same flags; a file is copied with CopyFileW, failing on an
// existing target unless `overwrite` ("Copy file"). The target holds its old content or the whole
// copy, never part of it, whatever stops the copy (a crash, a full disk: disk_full_exception).
void copy(const win::path& from, const win::path& to, bool overwrite, bool recursive);

// Creates the target folder (an existing one is used only with `overwrite`; "Create destination
// directory") and copies the source's files into it ("Copy file"), its sub-folders too when
// `recursive`. A link to a folder counts as a folder: its target's content is copied.
void copy_directory(const win::path& from, const win::path& to, bool overwrite, bool recursive);

// Removes a file, link or whole folder ("Remove file"), or moves it into the recycle bin.
void remove(const win::path& p, bool to_recycle_bin);

// Moves a file or folder into the recycle bin. A missing item throws item_not_found_exception
// ("item not found"); a refused move throws system_error_exception ("Placing file system object to
// the recycle bin failed" or "Operation cancelled by user", each with ": call returned error").
void remove_to_recycle_bin(const win::path& p);

// Deletes a folder tree; links inside are removed, never followed. Failures are
// boost::filesystem::filesystem_error naming the item that failed, with the Win32 code as value.
void remove_directory_recursive(const win::path& p);

// Sets the last write time of an existing file (seconds since 1970).
void set_file_modification_time(const win::path& p, std::int64_t seconds);

// Opens the file for writing (creating it when missing), ends it at `size` and, when `seconds` is
// not 0, sets its last write time ("Seek file position", "Truncate file").
void truncate_file(const win::path& p, std::int64_t size, std::int64_t seconds);

}  // namespace utils::filesystem
