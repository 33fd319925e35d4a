// Share-mode bookkeeping of open files across handles and processes, and delete-on-close at the last handle.
#pragma once

#include "platform/core/types.h"

#include <memory>
#include <string>
#include <sys/stat.h>

namespace win::detail {

// Every open of a file that takes part in sharing holds one registration. Registrations live as
// OFD byte-range locks on a per-file lock record in the layer's runtime folder, so the kernel drops
// them when a process dies and handles of one process conflict with each other as on Windows.
class share_registration {
 public:
  share_registration(const share_registration&) = delete;
  share_registration& operator=(const share_registration&) = delete;
  ~share_registration();

  // Ends this open. When it was the last open of the file and a delete is pending (this open's
  // delete-on-close, or one of an open closed earlier), the file is removed.
  void close();

 private:
  friend DWORD register_open(int, const std::string&, DWORD, DWORD, bool, std::unique_ptr<share_registration>&);
  share_registration() = default;

  int lock_fd_ = -1;
  std::string lock_path_;
  std::string file_path_;
  unsigned long long dev_ = 0;
  unsigned long long ino_ = 0;
  bool delete_on_close_ = false;
};

// Checks a new open of the existing file `host_path`, open as `fd` when that is not -1 (access mask and share mode as CreateFileW
// takes them) against every open of the same file in any process and registers it. Answers
// ERROR_SUCCESS, ERROR_SHARING_VIOLATION (32) on a conflict, ERROR_ACCESS_DENIED (5) when a delete
// of the file is pending, or the error of the host call that failed.
DWORD register_open(int fd, const std::string& host_path, DWORD access, DWORD share, bool delete_on_close,
                    std::unique_ptr<share_registration>& out);

// Whether the existing file could be deleted or renamed now, as Windows decides for DeleteFileW and
// MoveFileExW: ERROR_SUCCESS, ERROR_SHARING_VIOLATION when an open of it does not share deletion,
// ERROR_ACCESS_DENIED when its delete is pending.
DWORD check_delete_sharing(const std::string& host_path);

// A delete-access open of an existing file, held around the unlink, rename or move that takes the
// file away, as Windows' own delete and rename hold one: an open that does not share deletion makes
// the operation fail with ERROR_SHARING_VIOLATION, a pending delete with ERROR_ACCESS_DENIED, and no
// open can slip in before the operation is done. Links are removed or renamed themselves while opens
// follow them, so they take no part. Released at the latest when the hold goes.
class delete_hold {
 public:
  delete_hold() = default;
  delete_hold(const delete_hold&) = delete;
  delete_hold& operator=(const delete_hold&) = delete;
  ~delete_hold() { release(); }

  // Registers the open for the file `host_path`, whose lstat is `st`: ERROR_SUCCESS (always for a
  // link), or the error of register_open.
  DWORD take(const std::string& host_path, const struct stat& st);
  // Ends the open now, e.g. before the caller's own error handling; later calls do nothing.
  void release();

 private:
  std::unique_ptr<share_registration> registration_;
};

// Whether an open with this access mask takes part in share checks (reads, writes or deletes data).
bool takes_part_in_sharing(DWORD access);

// The folder that holds the lock records: $QUILLMERE_FILE_SHARES, else "shares" in the layer's
// per-user runtime folder (win::user_runtime_folder). Made on first use; empty when the runtime
// folder fails its ownership check, and opens that take part in sharing then fail with 5.
std::string share_record_folder();

}  // namespace win::detail
