// utils::filesystem::file: the file handle through which the system reads and writes
// local files, with the transactional open: the caller works on a private copy ("<name>.~qmtmp",
// "<name>1.~qmtmp", ... in a temporary folder), and only a committing close moves that copy over the
// target, all or nothing, also from another volume. Until then the target keeps its old content; a
// close with `discard` or the destructor never commits. A commit that fails keeps the copy and names
// it in its message. Copies no open holds (left by a crash or a failed commit) are removed at the
// next open of their target and at the first use of their folder in a process.
#pragma once

#include "platform/core/types.h"
#include "platform/files/path.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace utils::filesystem {

// Open flags (bits of `mode`).
constexpr unsigned file_read = 0x01;             // GENERIC_READ, shared for reading and writing
constexpr unsigned file_write = 0x02;            // GENERIC_WRITE
constexpr unsigned file_truncate = 0x04;         // TRUNCATE_EXISTING
constexpr unsigned file_create = 0x08;           // create (CREATE_NEW) when the file is missing
constexpr unsigned file_delete_on_close = 0x10;  // FILE_FLAG_DELETE_ON_CLOSE
constexpr unsigned file_hidden = 0x20;           // FILE_ATTRIBUTE_HIDDEN instead of NORMAL
constexpr unsigned file_create_new = 0x40;       // CREATE_NEW (ignored with file_truncate)

// The owner of a file operation: hears opens and closes, sees the progress of transactional copies
// and decides whether an open is transactional.
class file_callback {
 public:
  // States of notify: bit 0x10 means transactional, 1 open, 2 close; 0 when the open or close has
  // finished. Other users send further states (32 before hashing a file, in the stream transfer).
  static constexpr int state_done = 0;
  static constexpr int state_open = 1;
  static constexpr int state_close = 2;
  static constexpr int state_transactional = 0x10;
  // Answers of get_transaction_policy; any other value leaves the caller's choice.
  static constexpr int policy_transactional = 1;
  static constexpr int policy_plain = 2;

  virtual ~file_callback() = default;
  virtual void notify(int state) = 0;
  virtual void progress(std::int64_t total, std::int64_t done) = 0;
  virtual int get_transaction_policy(std::int64_t size, unsigned mode) = 0;
};

class file {
 public:
  file();
  // An open handle is closed as by close(true), except that the copy is never moved: a file this
  // open created is deleted and a transactional copy is deleted.
  virtual ~file();
  file(const file&) = delete;
  file& operator=(const file&) = delete;

  // Keeps a weak reference: the file never keeps its callback alive.
  void set_callback(const boost::shared_ptr<file_callback>& callback);

  // Opens `target` with the flags of `mode`, through a copy when `transactional` (or when the
  // callback's policy says so). `temp_folder` empty means the user's temporary folder "Quillmere".
  void open(const win::path& target, unsigned mode, bool transactional = false,
            const win::path& temp_folder = win::path());
  // As above, with the temporary folder asked of `temp_folder` only when the open goes through a
  // copy: finding it out may cost more than a plain open.
  void open(const win::path& target, unsigned mode, bool transactional,
            const std::function<win::path()>& temp_folder);
  // Opens a file that does not exist yet (ERROR_FILE_EXISTS otherwise) through a copy in the
  // target's own folder: a file without a name where the file system makes them (no other open can
  // reach it, and a process that ends before the close leaves nothing), else under the copies'
  // private name. The committing close names the copy as the target (renames it) and, should a file
  // of that name have appeared meanwhile, drops the copy and fails with ERROR_ALREADY_EXISTS instead
  // of replacing it. Times set before the close travel with it.
  void open_beside(const win::path& target, unsigned mode);
  // As open_beside, but a file that exists already is answered false, with nothing done and no
  // exception: the caller opens it otherwise.
  bool try_open_beside(const win::path& target, unsigned mode);
  // The size the caller read from the file's entry just before a read-only open: the next such
  // open asks the callback's policy with it instead of reading the entry again. Any open forgets it.
  void set_listed_size(std::int64_t size) { listed_size_ = size; }
  // `discard` false commits a transactional write (the copy replaces the target); true throws the
  // work away (the copy, and a file this open created, are deleted).
  void close(bool discard = false);

  // The two ways of opening, used by open, and the close, used by close.
  // `extra_access` is added to the access the flags ask for.
  void _open(const win::path& p, unsigned mode, unsigned mode_override, bool& created, DWORD extra_access = 0);
  void _open_transactional(const win::path& p, unsigned mode, const win::path& temp_folder);
  void _close(bool discard);

  long read(void* buffer, long size);         // "Read file"
  long write(const void* buffer, long size);  // "Write file"
  // origin 1 from the current position, 2 from the end, any other value from the start.
  void seek(std::int64_t offset, int origin);  // "Seek file position"
  void truncate(std::int64_t size);            // "Seek file position", "Truncate file"
  std::int64_t get_size();                     // "Get file size"
  std::int64_t get_pos();                      // "Get file position"
  bool is_bof();
  bool is_eof();
  // Seconds since 1970 (UTC).
  std::int64_t get_access_time();
  std::int64_t get_creation_time();
  std::int64_t get_modification_time();
  void set_modification_time(std::int64_t seconds);
  // The last write time to the 100 ns a FILETIME holds, for copies that keep it exactly.
  FILETIME get_modification_filetime();
  void set_modification_filetime(const FILETIME& time);
  // Lower-case hexadecimal MD5 of the content a read-only transactional open copied; else empty.
  std::string get_source_md5() const { return source_md5_; }

 private:
  void open_beside_missing(const win::path& target, unsigned mode);
  // False where the file system makes no nameless files.
  bool open_unnamed_in(const win::path& folder, const std::wstring& name, unsigned mode);
  // `sweep_when_taken`: a taken first name sweeps the name's unheld copies from the folder first.
  // `beside`: the copy stands for a new file, whose failures read as its own plain open's.
  void open_copy_in(const win::path& folder, const std::wstring& name, unsigned mode, DWORD extra_access,
                    bool sweep_when_taken, bool beside);

  HANDLE handle_ = nullptr;
  bool created_ = false;
  win::path path_;
  win::path temp_path_;
  bool transactional_ = false;
  bool beside_ = false;
  bool unnamed_ = false;  // a copy beside its target that has no name until the committing close
  unsigned mode_ = 0;
  std::string source_md5_;
  std::optional<std::int64_t> listed_size_;
  boost::weak_ptr<file_callback> callback_;
};

// Whether a name is a transactional copy's private name ("<name>[N].~qmtmp"): such files are no
// one's content, and walks over folders pass them by.
bool is_private_copy_name(std::wstring_view name);
// Deletes a private copy left by an open that ended without its close (a killed process); one that
// an open still holds, or a path of any other name, is left alone.
void remove_unheld_copy(const win::path& copy);

}  // namespace utils::filesystem
