// The object behind a file handle, for the files area's own functions.
#pragma once

#include "platform/core/handle.h"
#include "platform/files/share_access.h"

#include <cstdint>
#include <memory>
#include <string>

namespace win::detail {

// One open of a file, folder or symbolic link. Closing the last handle to it (or dropping the last
// other owner) ends its share registration, which carries out a pending delete.
struct file_object : handle_object {
  int fd = -1;
  std::string host_path;
  DWORD access = 0;
  bool directory = false;
  bool link_itself = false;  // opened with FILE_FLAG_OPEN_REPARSE_POINT on a symbolic link
  bool unnamed = false;      // made by win::create_unnamed_file and not linked yet
  std::unique_ptr<share_registration> registration;
  // The change watch of a folder handle (ReadDirectoryChangesW); it ends with the handle.
  std::shared_ptr<void> change_watch;
  // The file object the Filter Manager's host keeps for this open, when the open went through it.
  std::uint64_t filter_file = 0;

  ~file_object() override;

  // The path that reaches the open file even after a rename.
  std::string fd_path() const { return "/proc/self/fd/" + std::to_string(fd); }
};

// The file object of a handle, or null with ERROR_INVALID_HANDLE set.
std::shared_ptr<file_object> file_of(HANDLE h);

}  // namespace win::detail
