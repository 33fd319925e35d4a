// Share-mode bookkeeping of open files across handles, processes and accounts, delete-on-close, and folder pins.
#pragma once

#include "platform/core/types.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace win::detail {

// The identity of a file: device and inode, plus its birth time where the file system keeps one,
// so that an inode number reused by a later file is not taken for the earlier one.
struct file_identity {
  unsigned long long dev = 0;
  unsigned long long ino = 0;
  long long born_sec = 0;
  long long born_nsec = 0;
  bool has_birth = false;

  bool same_file(const file_identity& other) const;
};

// The identity of an open file, or of a name (following a final link or not); false when it fails.
bool identity_of(int fd, file_identity& out);
bool identity_of(const std::string& host_path, bool follow, file_identity& out);

// The name an open file has now (renames included), or empty once it has none.
std::string current_name(int fd);

// Every open of a file that takes part in sharing holds one registration. Registrations live as
// OFD byte-range locks on a per-file lock record in the account's own record folder, so the kernel
// drops them when a process dies and handles of one process conflict with each other as on
// Windows; the same locks on the file itself, far beyond its data, let every account see every
// other's opens without reading or writing anything of theirs.
class share_registration {
 public:
  share_registration(const share_registration&) = delete;
  share_registration& operator=(const share_registration&) = delete;
  ~share_registration();

  // Ends this open. When it was the last open of the file and a delete is pending (this open's
  // delete-on-close, or that of an open closed earlier or of a holder that died), the file is
  // removed under the name it has now.
  void close();
  // Ends an open that never reached the caller (its name check failed): its own delete-on-close
  // is dropped, not carried out.
  void abandon();

  const file_identity& identity() const { return id_; }

  // Pins the folders above the open file (see folder_move_guard) until the open ends. Called by
  // the opens of handles once registered, before they check their name: an open that then finds
  // its folder moved starts again.
  void pin_folders();

  // Runs `step`, a rename of the open file by its holder, under the record's mutex, unless a delete
  // of the file is in progress or pending (ERROR_ACCESS_DENIED then); answers what `step` answers.
  // The holder's access already made every other open share deletion, so nothing else is checked.
  // With `folder_changes`, the folder pins follow the new name once it is done.
  DWORD rename_while_held(const std::function<DWORD()>& step, bool folder_changes);

 private:
  friend DWORD register_open(int, const std::string&, DWORD, DWORD, bool, std::unique_ptr<share_registration>&,
                             const std::function<DWORD(int&)>&, bool, bool);
  share_registration() = default;
  void finish(bool carry_out_own_intent);

  int lock_fd_ = -1;
  int file_lock_fd_ = -1;  // open for reading on the file itself: its locks tell other accounts
  int file_fd_ = -1;  // the handle's descriptor or a duplicate of it: it finds the file's current name
  bool owns_file_fd_ = true;
  std::string lock_path_;
  std::string file_path_;
  file_identity id_;
  unsigned file_owner_ = 0;
  bool delete_on_close_ = false;
  bool intent_kept_ = false;  // this open's delete-on-close is written down for others to carry out
  std::vector<std::pair<unsigned long long, unsigned long long>> pins_;
};

// Checks a new open of the existing file `host_path`, open as `fd` when that is not -1 (access mask
// and share mode as CreateFileW takes them), against every open of the same file in any process and
// registers it. `publish`, when given, runs once the open is known to be allowed and before anyone
// else can register, and its error stops the open: a file being created gets its name there, so no
// one reaches it before its creator's share mode is in place. It may name another descriptor of
// the same file, by which the open is known from then on. `deleting` marks the open as a delete
// in progress: until it ends, other opens fail with ERROR_ACCESS_DENIED, as for a pending delete.
// Answers ERROR_SUCCESS, ERROR_SHARING_VIOLATION (32) on a conflict, ERROR_ACCESS_DENIED (5) when a
// delete of the file is pending, ERROR_FILE_NOT_FOUND when the file turned out to be due for
// deletion by a holder that died and was removed now, or the error of the host call that failed.
// With `borrow`, the registration uses the descriptor it is known by as it is, instead of a
// duplicate: the caller keeps it open until the registration has ended (a handle's own descriptor).
DWORD register_open(int fd, const std::string& host_path, DWORD access, DWORD share, bool delete_on_close,
                    std::unique_ptr<share_registration>& out, const std::function<DWORD(int&)>& publish = nullptr,
                    bool deleting = false, bool borrow = false);

// Whether the existing file could be deleted or renamed now, as Windows decides for DeleteFileW and
// MoveFileExW: ERROR_SUCCESS, ERROR_SHARING_VIOLATION when an open of it does not share deletion,
// ERROR_ACCESS_DENIED when its delete is pending.
DWORD check_delete_sharing(const std::string& host_path);

// What delete_hold::take answers when the name it was given now names another file. Never a Win32
// code, so it cannot be mistaken for one; callers never pass it on.
constexpr DWORD k_name_moved = 0xFFFFFFFFu;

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
  // link), or the error of register_open. `deletes` says the file is about to go (a delete, or the
  // target a rename replaces): opens then wait for nothing but fail with ERROR_ACCESS_DENIED. When
  // the name no longer reaches the file `st` describes, the hold is not taken and the answer is
  // k_name_moved: the caller looks at the name again.
  DWORD take(const std::string& host_path, const struct stat& st, bool deletes = false);
  // Ends the open now, e.g. before the caller's own error handling; later calls do nothing.
  void release();

 private:
  std::unique_ptr<share_registration> registration_;
};

// Held around the rename or move of a folder: refuses it with ERROR_ACCESS_DENIED while a file or
// folder below it is open in any process (every registered open pins the folders above it), and
// keeps new opens below it waiting until the rename is done.
class folder_move_guard {
 public:
  folder_move_guard() = default;
  folder_move_guard(const folder_move_guard&) = delete;
  folder_move_guard& operator=(const folder_move_guard&) = delete;
  ~folder_move_guard() { release(); }

  // `st` is the folder's lstat, `host_path` its name.
  DWORD take(const std::string& host_path, const struct stat& st);
  void release();

 private:
  int lock_fd_ = -1;
  std::string lock_path_;
};

// Whether an open with this access mask takes part in share checks (reads, writes or deletes data).
bool takes_part_in_sharing(DWORD access);

// The folder that holds this account's lock records, of the account alone (mode 0700):
// "quillmere-shares-<uid>" in $QUILLMERE_FILE_SHARES (made sticky and writable for every account
// when this process makes it), else in the machine's shared memory folder (/dev/shm, or /tmp
// without it) when that is a root-owned, sticky folder every account can write to; when that name
// is taken by another account, ".quillmere-shares" in the account's home folder. Empty when none
// qualifies; opens that take part in sharing then fail with 5. A process that changes its account
// gets the new account's.
std::string share_record_folder();

// The lock record of a file, in share_record_folder().
std::string share_record_path(const file_identity& id);

}  // namespace win::detail
