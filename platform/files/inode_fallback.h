// What the layer keeps per file when the file system takes no user extended attributes.
#pragma once

#include "platform/core/types.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace win::detail {

// Whether a failed extended-attribute call (its errno) means the file takes no user attributes.
bool no_user_xattrs(int error);

// One file, by device and inode: the same file under every name it has or gets by renames, and
// unchanged by writes. Entries live as long as the process.
struct inode_id {
  dev_t device = 0;
  ino_t inode = 0;
};

// After an extended attribute could not be set (errno as the call left it): the file to keep the
// value for in the table when its file system takes no user attributes (`follow` false for a
// symbolic link itself); false with the Win32 last error set when the failure was another.
bool fallback_file(const std::string& host, bool follow, inode_id& file);

std::optional<DWORD> fallback_attributes(inode_id file);
void keep_fallback_attributes(inode_id file, DWORD attributes);

std::optional<FILETIME> fallback_creation_time(inode_id file);
void keep_fallback_creation_time(inode_id file, FILETIME created);

// Whether the table holds anything for the file.
bool has_fallback(inode_id file);

// True when one listing of the extended attribute names (not following a link) of `name` in the
// folder open as `at` shows that it carries neither the kept attribute word nor the kept creation
// time; false when it carries one or the listing failed, and the attributes themselves must be
// read. `host` is the same file by its full path, listed instead where the kernel cannot list
// names relative to a folder.
bool carries_no_kept_values(int at, const char* name, const std::string& host);

// The file is gone (or was just made): a file that gets its inode later starts without anything
// kept for the old one. The layer's own deletions and creations call it.
void forget_fallback(inode_id file);

}  // namespace win::detail
