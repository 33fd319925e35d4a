// Whole-file copies that reach their target in one rename, for CopyFileW and moves between volumes.
#pragma once

#include "platform/core/types.h"

#include <string>

namespace win::detail {

struct copy_options {
  // The target must not exist when the copy is put in place (ERROR_FILE_EXISTS otherwise).
  bool fail_if_exists = false;
  // A move: permission bits, access and write times and every extended attribute go along whole.
  // Otherwise only the last write time, and `attributes` as the copy's kept attribute word.
  bool whole_metadata = false;
  DWORD attributes = 0;
  // A copy that replaces `to` keeps what belongs to the file rather than its content: the
  // replaced file's creation time, permission bits and owner (as far as this process may set it).
  bool keep_replaced_identity = false;
};

// Copies the regular file open as `source_fd` (read from its start, its position untouched) into
// an anonymous or private file in the folder of the host path `to`, flushes it and renames it over
// `to`. Until that rename `to` keeps its old content; a failure (a full disk, a missing folder, an
// existing target with fail_if_exists) leaves `to` as it was and removes the copy. Answers
// ERROR_SUCCESS or the Win32 error. Copies of earlier runs that were killed before their rename are
// removed when nobody writes them any more.
DWORD copy_into_place(int source_fd, const std::string& to, const copy_options& options);

// The name part that marks such private copies: "<target name>.~qmpart<6 characters>".
inline constexpr const char* partial_copy_marker = ".~qmpart";

}  // namespace win::detail
