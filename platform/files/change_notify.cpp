// Folder change notification over inotify: one watch per folder handle, a reader thread per watch, and
// completions handed to the asking thread's alertable waits.
#include "platform/files/change_notify.h"

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/files/file_object.h"
#include "platform/kernel/apc.h"
#include "platform/kernel/completion_port.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace {

// Turns inotify events into FILE_NOTIFY_INFORMATION records for one outstanding read per folder
// handle. The first ReadDirectoryChangesW on a handle creates the watch and fixes its subtree
// flag, filter and store size, which later calls reuse. A reader thread passes events through
// handle and emit into a store, and deliver empties that store into the read, whichever of the two
// was there first. The result leaves through complete, as an APC for the asking thread or by
// waking a synchronous waiter. One mutex per watch guards the state that callers and the reader
// thread share.
constexpr DWORD k_name_offset = offsetof(FILE_NOTIFY_INFORMATION, FileName);
constexpr DWORD k_known_filters = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                  FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                  FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_LAST_ACCESS |
                                  FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_SECURITY;
// The host reports a move as two events; a moved-away name waits this long for the second one
// before it counts as removed from the tree.
constexpr int k_move_pair_wait_ms = 20;

// Rounds up to a multiple of 4 so that the next record's DWORD fields are aligned. The name starts
// at byte 12: three 2-byte characters give 18, rounded to 20, while three 4-byte ones give 24 and
// need no padding.
DWORD record_size(const std::wstring& name) {
  DWORD size = k_name_offset + static_cast<DWORD>(name.size() * sizeof(WCHAR));
  return (size + 3) & ~DWORD{3};
}

// The watched root is the empty string, so its direct children get no leading slash.
std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// The slash test keeps a mere prefix from matching: "ab/x" is not below "a", but "a/x" is, and so
// is "a" itself.
bool below(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

// The end of a synchronous read.
struct sync_waiter {
  std::mutex lock;
  std::condition_variable done_signal;
  // The waiting thread tests this flag under the lock, so a completion that arrives before the
  // wait begins is not lost.
  bool done = false;
  DWORD error = 0;
  DWORD bytes = 0;
};

// Carries either a routine with its queue or a waiter, depending on how the call was made. The
// buffer and the OVERLAPPED belong to the caller and must stay valid until the read completes.
struct read_request {
  BYTE* buffer = nullptr;
  DWORD length = 0;
  LPOVERLAPPED overlapped = nullptr;
  LPOVERLAPPED_COMPLETION_ROUTINE routine = nullptr;
  std::shared_ptr<win::apc_queue> queue;
  std::thread::id thread;
  std::shared_ptr<sync_waiter> waiter;
};

struct change {
  DWORD action;
  std::wstring name;
};

// start must succeed before the first issue. The private methods that touch shared state expect
// lock_ to be held already; run takes it for each batch.
class change_watch {
 public:
  change_watch(std::string root, bool subtree, DWORD filter, DWORD capacity)
      : root_(std::move(root)), subtree_(subtree), filter_(filter), capacity_(capacity) {}

  // False with the Win32 error when the host cannot watch the folder.
  DWORD start() {
    // Non-blocking matters: run reads until nothing is left while it holds lock_, and a blocking
    // read there would shut out issue and cancel.
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // A descriptor that did open is left to the destructor, which closes whichever is not
    // negative.
    if (inotify_ < 0 || wake_ < 0) return ERROR_NOT_ENOUGH_MEMORY;
    {
      std::lock_guard guard(lock_);
      root_wd_ = ::inotify_add_watch(inotify_, root_.c_str(), mask());
      if (root_wd_ < 0) return errno == ENOENT ? ERROR_ACCESS_DENIED : ERROR_NOT_ENOUGH_MEMORY;
      dirs_[root_wd_] = "";
      // The host says nothing of a removed folder while a handle holds it open; its parent does.
      auto slash = root_.find_last_of('/');
      // For "/data/in" the name is "in" and the parent "/data". The root folder "/" has no name
      // after its slash and gets no parent watch.
      if (slash != std::string::npos && slash + 1 < root_.size()) {
        root_name_ = root_.substr(slash + 1);
        std::string parent = slash == 0 ? "/" : root_.substr(0, slash);
        parent_wd_ = ::inotify_add_watch(inotify_, parent.c_str(), IN_DELETE | IN_ONLYDIR);
        if (parent_wd_ == root_wd_) parent_wd_ = -1;
      }
      // What is in the folder already is no change, so the scan only adds watches and reports
      // nothing.
      if (subtree_) watch_children("", root_wd_, false);
    }
    worker_ = std::thread([this] { run(); });
    return ERROR_SUCCESS;
  }

  // The order counts: the flag is set before the wake-up so that the thread sees it, the thread is
  // joined before the open read is aborted, and the descriptors it polls are closed last.
  ~change_watch() {
    stopping_ = true;
    if (wake_ >= 0) {
      std::uint64_t one = 1;
      if (::write(wake_, &one, sizeof one) < 0) {
      }
    }
    if (worker_.joinable()) worker_.join();
    {
      std::lock_guard guard(lock_);
      if (read_) complete(*read_, ERROR_OPERATION_ABORTED, 0);
      read_.reset();
    }
    if (inotify_ >= 0) ::close(inotify_);
    if (wake_ >= 0) ::close(wake_);
  }

  // Takes one read at a time and refuses a second while the first is open. Changes stored between
  // calls complete the new read right here, without waiting for the reader thread.
  DWORD issue(read_request request) {
    std::lock_guard guard(lock_);
    if (read_) return ERROR_INVALID_PARAMETER;
    // A removed folder still hands out what was collected before it went; only with an empty store
    // does a new read fail at once.
    if (gone_ && pending_.empty() && !overflow_) return ERROR_ACCESS_DENIED;
    read_ = std::move(request);
    deliver();
    return ERROR_SUCCESS;
  }

  void cancel(std::thread::id thread) {
    std::lock_guard guard(lock_);
    // A read started by another thread stays open. Stored changes are kept for the next read
    // either way.
    if (read_ && read_->thread == thread) {
      complete(*read_, ERROR_OPERATION_ABORTED, 0);
      read_.reset();
    }
  }

 private:
  DWORD mask() const {
    // Most kinds are requested whatever the filter says, because handle needs them to keep the
    // tree up to date and filters the reports itself. IN_ACCESS is left out unless wanted, since
    // plain reading would raise it. Links are not followed.
    return IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB | IN_DONT_FOLLOW |
           IN_ONLYDIR | IN_EXCL_UNLINK | ((filter_ & FILE_NOTIFY_CHANGE_LAST_ACCESS) ? IN_ACCESS : 0);
  }

  void run() {
    // The events are read in place through a cast, so the buffer needs the alignment of
    // inotify_event.
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
    while (!stopping_) {
      int timeout;
      {
        std::lock_guard guard(lock_);
        // Without a half-finished move there is nothing to time out, and the thread sleeps until
        // an event or the wake-up descriptor ends the poll.
        timeout = move_ ? k_move_pair_wait_ms : -1;
      }
      int n = ::poll(fds, 2, timeout);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || stopping_) break;
      // Held over the whole batch and the delivery after it, so changes that arrive together reach
      // the read together.
      std::lock_guard guard(lock_);
      if (n == 0) {
        // A timeout can only mean that the second half of a move did not come in time.
        flush_move();
      } else if (fds[0].revents & POLLIN) {
        for (;;) {
          ssize_t length = ::read(inotify_, buffer, sizeof buffer);
          if (length <= 0) break;
          for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            handle(*event);
            // Events vary in size: len counts the name with its padding. A 16-byte header with len
            // 16 moves on by 32 bytes.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          }
        }
      }
      deliver();
    }
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      // The record this may add is discarded with the store, but flushing also drops the watches
      // of a folder whose move is still unpaired.
      flush_move();
      set_overflow();
      return;
    }
    // The halves of a move share a cookie. Any other event in between ends the wait and turns the
    // first half into a removal.
    if (move_ && !((event.mask & IN_MOVED_TO) && event.cookie == move_->cookie)) flush_move();
    // The watched folder's own removal: the folder handle keeps it alive, so IN_IGNORED comes later.
    if ((event.mask & (IN_DELETE_SELF | IN_UNMOUNT)) && event.wd == root_wd_) gone_ = true;
    // The parent is watched for this one name only; its other deletions are siblings of the
    // watched folder and must not be reported.
    if (event.wd == parent_wd_ && parent_wd_ >= 0) {
      if ((event.mask & IN_DELETE) && event.len != 0 && root_name_ == event.name) gone_ = true;
      return;
    }
    // The host has dropped this watch, so the descriptor no longer stands for a folder and its
    // entries go.
    if (event.mask & IN_IGNORED) {
      if (event.wd == root_wd_) gone_ = true;
      dirs_.erase(event.wd);
      scanned_.erase(event.wd);
      return;
    }
    auto folder = dirs_.find(event.wd);
    if (folder == dirs_.end() || event.len == 0) return;  // events of the watched folder itself
    const std::string name = event.name;
    const std::string relative = join(folder->second, name);
    const bool directory = event.mask & IN_ISDIR;
    const bool names_wanted = filter_ & (directory ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME);

    if (event.mask & IN_CREATE) {
      // The scan that reported this name also watched it if it was a folder, so nothing is left to
      // do.
      if (take_scanned(event.wd, name)) return;
      if (names_wanted) emit(FILE_ACTION_ADDED, relative);
      if (directory && subtree_) watch_tree(relative, true);
    } else if (event.mask & IN_DELETE) {
      // Clears a mark that no create event used up, as for an item made before its folder was
      // watched. Otherwise a later item of the same name would go unreported.
      take_scanned(event.wd, name);
      if (names_wanted) emit(FILE_ACTION_REMOVED, relative);
    } else if (event.mask & IN_MOVED_FROM) {
      take_scanned(event.wd, name);
      // Nothing is reported yet: the next event, or the timeout, decides between a rename, a move
      // and a removal.
      move_ = moved_item{event.cookie, event.wd, relative, directory};
    } else if (event.mask & IN_MOVED_TO) {
      // A move still held here has the same cookie as this event, because the check at the top
      // flushed any other.
      if (move_) {
        // Windows reports a new name within one folder as a rename, a move between folders as a
        // removal and an addition.
        if (names_wanted) {
          if (move_->wd == event.wd) {
            emit(FILE_ACTION_RENAMED_OLD_NAME, move_->relative);
            emit(FILE_ACTION_RENAMED_NEW_NAME, relative);
          } else {
            emit(FILE_ACTION_REMOVED, move_->relative);
            emit(FILE_ACTION_ADDED, relative);
          }
        }
        // Watches follow the folder itself and not its name, so only the stored paths need
        // changing, even when the filter wants no folder names.
        if (directory) rename_tree(move_->relative, relative);
        move_.reset();
      } else {
        if (take_scanned(event.wd, name)) return;
        if (names_wanted) emit(FILE_ACTION_ADDED, relative);
        // A folder moved in is reported alone, as on Windows; its content is watched from now on.
        if (directory && subtree_) watch_tree(relative, false);
      }
    } else if (event.mask & IN_MODIFY) {
      // The host does not say whether the size changed or just the content, so either filter bit
      // lets the event through.
      if (filter_ & (FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE)) emit(FILE_ACTION_MODIFIED, relative);
    } else if (event.mask & IN_ATTRIB) {
      // One host event covers permissions, times and extended attributes alike, so any of these
      // four bits accepts it.
      if (filter_ & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION |
                     FILE_NOTIFY_CHANGE_SECURITY))
        emit(FILE_ACTION_MODIFIED, relative);
    } else if (event.mask & IN_ACCESS) {
      if (filter_ & FILE_NOTIFY_CHANGE_LAST_ACCESS) emit(FILE_ACTION_MODIFIED, relative);
    }
  }

  // Watches a folder that appeared below the tree and everything in it. Items found inside a new
  // folder were made after it, so Windows would have reported them: `report` adds them.
  void watch_tree(const std::string& relative, bool report) {
    // The watch comes before the listing, so an item created in between is caught by an event, by
    // the scan or by both. The other order would leave a gap.
    int wd = ::inotify_add_watch(inotify_, (root_ + "/" + relative).c_str(), mask());
    if (wd < 0) {
      // Gone again already is no loss; running out of watches is (changes below would go unseen).
      if (errno == ENOSPC || errno == ENOMEM) set_overflow();
      return;
    }
    // Adding a folder that is already watched returns its old descriptor, in which case this just
    // refreshes the path.
    dirs_[wd] = relative;
    watch_children(relative, wd, report);
  }

  void watch_children(const std::string& relative, int wd, bool report) {
    std::string host = relative.empty() ? root_ : root_ + "/" + relative;
    DIR* dir = ::opendir(host.c_str());
    if (!dir) return;
    // Names are gathered and the folder closed before descending, so a deep tree does not hold one
    // open descriptor per level.
    std::vector<std::pair<std::string, bool>> children;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      bool directory = entry->d_type == DT_DIR;
      // Some file systems give no type in the listing. lstat does not follow links, so a link to a
      // folder is not descended into.
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        directory = ::lstat((host + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      children.emplace_back(name, directory);
    }
    ::closedir(dir);
    for (auto& [name, directory] : children) {
      std::string child = join(relative, name);
      if (report) {
        // Marked even when the filter drops the report, because the create event for the same name
        // may still be queued.
        scanned_[wd].insert(name);
        if (filter_ & (directory ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME))
          emit(FILE_ACTION_ADDED, child);
      }
      if (directory) watch_tree(child, report);
    }
  }

  // A name already reported by the scan of its new folder is not reported again by its event.
  bool take_scanned(int wd, const std::string& name) {
    auto it = scanned_.find(wd);
    // Erasing uses the mark up, so it silences one event and not later ones.
    return it != scanned_.end() && it->second.erase(name) > 0;
  }

  void rename_tree(const std::string& from, const std::string& to) {
    // Moving "old" to "new" turns "old/sub" into "new/sub": the part after the old prefix, slash
    // included, is kept.
    for (auto& [wd, path] : dirs_)
      if (wd != root_wd_ && below(path, from)) path = to + path.substr(from.size());
  }

  void unwatch_tree(const std::string& relative) {
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      if (it->first != root_wd_ && below(it->second, relative)) {
        ::inotify_rm_watch(inotify_, it->first);
        scanned_.erase(it->first);
        it = dirs_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // A name moved away with no new name in the tree has left it.
  void flush_move() {
    if (!move_) return;
    if (filter_ & (move_->directory ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME))
      emit(FILE_ACTION_REMOVED, move_->relative);
    // The host would go on reporting changes inside the folder at its new place, under paths that
    // no longer exist in this tree.
    if (move_->directory) unwatch_tree(move_->relative);
    move_.reset();
  }

  void set_overflow() {
    // The flag stays up until deliver hands it to a read, and emit stores nothing meanwhile. The
    // watches themselves are kept current.
    overflow_ = true;
    pending_.clear();
    pending_bytes_ = 0;
  }

  void emit(DWORD action, const std::string& relative) {
    if (overflow_) return;  // all of it is discarded with the overflow anyway
    std::string windows_name = relative;
    for (char& c : windows_name)
      if (c == '/') c = '\\';
    change item{action, win::wide_from_host_name(windows_name)};
    // Back-to-back writes of one file make one modification record.
    if (action == FILE_ACTION_MODIFIED && !pending_.empty() && pending_.back().action == action &&
        pending_.back().name == item.name)
      return;
    pending_bytes_ += record_size(item.name);
    // With a store of 64 bytes and records of 24, the third brings the sum to 72 and everything is
    // dropped. A first call with length 0 therefore overflows on its first change.
    if (pending_bytes_ > capacity_) {
      set_overflow();
      return;
    }
    pending_.push_back(std::move(item));
  }

  // Completes the open read with the first that applies: an overflow, stored changes, or the loss
  // of the folder. With none of them the read stays open.
  void deliver() {
    if (!read_) return;
    if (overflow_) {
      overflow_ = false;
      complete(*read_, ERROR_NOTIFY_ENUM_DIR, 0);
    } else if (!pending_.empty()) {
      // The store is sized by the first call, so a later call may bring a smaller buffer. Its
      // changes are then dropped whole, not split over two reads.
      if (pending_bytes_ > read_->length) {
        complete(*read_, ERROR_NOTIFY_ENUM_DIR, 0);
      } else {
        // Clears the padding between records too, which the copies below do not write.
        std::memset(read_->buffer, 0, pending_bytes_);
        DWORD at = 0;
        for (std::size_t i = 0; i < pending_.size(); ++i) {
          const change& item = pending_[i];
          FILE_NOTIFY_INFORMATION header{};
          DWORD size = record_size(item.name);
          header.NextEntryOffset = i + 1 < pending_.size() ? size : 0;
          header.Action = item.action;
          header.FileNameLength = static_cast<DWORD>(item.name.size() * sizeof(WCHAR));
          // Copies just the fields before FileName, since the struct's one-character array is a
          // placeholder for the name that follows.
          std::memcpy(read_->buffer + at, &header, k_name_offset);
          std::memcpy(read_->buffer + at + k_name_offset, item.name.data(), header.FileNameLength);
          at += size;
        }
        complete(*read_, ERROR_SUCCESS, at);
      }
    } else if (gone_) {
      complete(*read_, ERROR_ACCESS_DENIED, 0);
    } else {
      return;
    }
    pending_.clear();
    pending_bytes_ = 0;
    read_.reset();
  }

  static void complete(const read_request& request, DWORD error, DWORD bytes) {
    if (request.overlapped) {
      // The result is stored before the routine is queued, so the routine finds it in the
      // OVERLAPPED.
      request.overlapped->Internal = error;
      request.overlapped->InternalHigh = bytes;
    }
    if (request.routine) {
      auto routine = request.routine;
      auto overlapped = request.overlapped;
      // Captures copies because the request is discarded as soon as this returns, while the
      // routine runs later on the asking thread.
      win::queue_apc(request.queue, [routine, overlapped, error, bytes] { routine(error, bytes, overlapped); });
    }
    if (request.waiter) {
      std::lock_guard guard(request.waiter->lock);
      request.waiter->done = true;
      request.waiter->error = error;
      request.waiter->bytes = bytes;
      request.waiter->done_signal.notify_all();
    }
  }

  struct moved_item {
    std::uint32_t cookie;
    int wd;
    std::string relative;
    bool directory;
  };

  const std::string root_;
  const bool subtree_;
  const DWORD filter_;
  const DWORD capacity_;
  int inotify_ = -1;
  int wake_ = -1;
  // Atomic because the destructor sets it without taking lock_.
  std::atomic<bool> stopping_{false};
  std::thread worker_;

  // Guards the members below. The descriptors above are set before the reader thread starts and
  // closed after it has ended.
  std::mutex lock_;
  int root_wd_ = -1;
  int parent_wd_ = -1;
  std::string root_name_;
  std::map<int, std::string> dirs_;  // watch descriptor -> folder relative to the root ("" the root)
  // Watch descriptor -> names the scan of that folder found and whose own events have not come
  // yet.
  std::map<int, std::set<std::string>> scanned_;
  std::vector<change> pending_;
  // The sum of record_size over pending_, kept in step so that both the store limit and the buffer
  // check are simple comparisons.
  DWORD pending_bytes_ = 0;
  bool overflow_ = false;
  bool gone_ = false;
  std::optional<moved_item> move_;
  std::optional<read_request> read_;
};

// Makes two first calls on one handle share a single watch; CancelIo reads the handle's watch
// pointer under it as well.
std::mutex watch_creation_lock;

BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

}  // namespace

BOOL ReadDirectoryChangesW(HANDLE hDirectory, LPVOID lpBuffer, DWORD nBufferLength, BOOL bWatchSubtree,
                           DWORD dwNotifyFilter, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped,
                           LPOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine) {
  std::shared_ptr<change_watch> watch;
  {
    // This block ends the hold on the file object before any waiting starts, so that a synchronous
    // read does not keep it alive.
    auto file = win::detail::file_of(hDirectory);
    if (!file) return FALSE;
    if (!file->directory) return fail(ERROR_INVALID_PARAMETER);
    if (!(file->access & (FILE_LIST_DIRECTORY | GENERIC_READ | GENERIC_ALL))) return fail(ERROR_ACCESS_DENIED);
    if (dwNotifyFilter == 0 || (dwNotifyFilter & ~k_known_filters)) return fail(ERROR_INVALID_PARAMETER);
    if (!lpBuffer && nBufferLength != 0) return fail(ERROR_INVALID_PARAMETER);
    // Completion here is by routine or by waiting; there are no events to signal.
    if (lpOverlapped && !lpCompletionRoutine) return fail(ERROR_INVALID_PARAMETER);
    std::lock_guard guard(watch_creation_lock);
    if (!file->change_watch) {
      auto created = std::make_shared<change_watch>(file->host_path, bWatchSubtree != FALSE, dwNotifyFilter,
                                                    nBufferLength);
      if (DWORD e = created->start(); e != ERROR_SUCCESS) return fail(e);
      // Stored only after a successful start, so a call after a failure tries again with a new
      // watch.
      file->change_watch = created;
    }
    watch = std::static_pointer_cast<change_watch>(file->change_watch);
  }

  read_request request;
  request.buffer = static_cast<BYTE*>(lpBuffer);
  request.length = nBufferLength;
  request.thread = std::this_thread::get_id();
  if (lpOverlapped) {
    request.overlapped = lpOverlapped;
    request.routine = lpCompletionRoutine;
    request.queue = win::current_apc_queue();
    if (DWORD e = watch->issue(std::move(request)); e != ERROR_SUCCESS) return fail(e);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }

  // Shared between this thread and the request, so it outlives whichever lets go first.
  auto waiter = std::make_shared<sync_waiter>();
  request.waiter = waiter;
  if (DWORD e = watch->issue(std::move(request)); e != ERROR_SUCCESS) return fail(e);
  watch.reset();  // closing the handle meanwhile ends the read
  std::unique_lock guard(waiter->lock);
  waiter->done_signal.wait(guard, [&] { return waiter->done; });
  if (lpBytesReturned) *lpBytesReturned = waiter->bytes;
  // An overflow still counts as success: the caller gets TRUE, 0 bytes and ERROR_NOTIFY_ENUM_DIR
  // as the last error, and has to list the folder again.
  if (waiter->error != ERROR_SUCCESS && waiter->error != ERROR_NOTIFY_ENUM_DIR) return fail(waiter->error);
  SetLastError(waiter->error);
  return TRUE;
}

BOOL CancelIo(HANDLE hFile) {
  // Objects that do their own cancelling are served first; the rest must be files.
  if (auto target = std::dynamic_pointer_cast<win::io_cancelable>(win::lookup_handle(hFile))) {
    target->cancel_io(std::this_thread::get_id());
    return TRUE;
  }
  auto file = win::detail::file_of(hFile);
  if (!file) return FALSE;
  std::shared_ptr<change_watch> watch;
  {
    std::lock_guard guard(watch_creation_lock);
    watch = std::static_pointer_cast<change_watch>(file->change_watch);
  }
  // A handle never read from has no watch, and cancelling nothing succeeds.
  if (watch) watch->cancel(std::this_thread::get_id());
  return TRUE;
}
