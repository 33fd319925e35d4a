// Share modes, delete-on-close and folder pins over OFD locks on one machine-wide lock record per file.
#include "platform/files/share_access.h"

#include "platform/core/errno_map.h"
#include "platform/core/errors.h"
#include "platform/files/file_handle.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <list>
#include <map>
#include <mutex>
#include <pthread.h>
#include <pwd.h>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace win::detail {
namespace {

// Byte offsets of the lock record. Each open holds shared locks on the bytes that describe it;
// byte 0 serialises the check-and-register step between all openers and closers.
constexpr off_t k_mutex = 0;
constexpr off_t k_has_read = 1;
constexpr off_t k_has_write = 2;
constexpr off_t k_has_delete = 3;
constexpr off_t k_denies_read = 4;
constexpr off_t k_denies_write = 5;
constexpr off_t k_denies_delete = 6;
constexpr off_t k_open = 7;
constexpr off_t k_intent = 8;    // held by every open with delete-on-close while it lives
constexpr off_t k_deleting = 9;  // held by a delete or replacing rename until it is done
constexpr off_t k_below = 10;    // on a folder's record: held by opens of files below it
constexpr off_t k_last = k_below;

constexpr DWORD k_read_rights = FILE_READ_DATA | FILE_EXECUTE | GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL;
constexpr DWORD k_write_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL;
constexpr DWORD k_delete_rights = DELETE | GENERIC_ALL;

bool set_lock(int fd, off_t at, off_t length, short type, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = length;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool lock_byte(int fd, off_t at, short type, bool wait) { return set_lock(fd, at, 1, type, wait); }

constexpr std::uint32_t bit(off_t at) { return std::uint32_t{1} << at; }

void lock_shared_at(int fd, off_t base, std::uint32_t bytes);

// Shared locks on the record's bytes of `bytes`. Only the mutex byte is ever locked exclusively, so
// none of these can fail on another's lock.
void lock_shared(int fd, std::uint32_t bytes) { lock_shared_at(fd, 0, bytes); }

// Between accounts, whose records are apart, the same bytes are locked on the file or folder
// itself, this far in (beyond any data: locks past the end are allowed and change nothing in the
// file). Every account sees them, none can take another's away (the kernel keeps a lock for the
// open that placed it), and placing one takes a descriptor open for reading, that is, the right to
// open the file at all.
constexpr off_t k_on_file = off_t{0x7FFFFFFF} << 32;

// Shared locks on the bytes of `bytes` (a bit per offset) at `base`, one call for each run of
// neighbours.
void lock_shared_at(int fd, off_t base, std::uint32_t bytes) {
  for (off_t at = 1; at <= k_last; ++at) {
    if (!(bytes & bit(at))) continue;
    off_t end = at;
    while (end < k_last && (bytes & bit(end + 1))) ++end;
    set_lock(fd, base + at, end - at + 1, F_RDLCK, false);
    at = end;
  }
}

// Whether an open other than the one behind `fd` holds a lock on one of the bytes.
bool held_by_other(int fd, off_t at, off_t length = 1) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = length;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// What an open asks for, and the answer of the bytes at `base` of `fd` to it: ERROR_ACCESS_DENIED
// while a delete is in progress, ERROR_SHARING_VIOLATION on a conflict, else ERROR_SUCCESS.
struct share_request {
  bool reads = false, writes = false, deletes = false;
  DWORD share = 0;
};

DWORD sharing_answer(int fd, off_t base, const share_request& r) {
  if (!held_by_other(fd, base + k_has_read, k_last - k_has_read + 1)) return ERROR_SUCCESS;
  if (held_by_other(fd, base + k_deleting)) return ERROR_ACCESS_DENIED;
  const bool conflict = (r.reads && held_by_other(fd, base + k_denies_read)) ||
                        (r.writes && held_by_other(fd, base + k_denies_write)) ||
                        (r.deletes && held_by_other(fd, base + k_denies_delete)) ||
                        (!(r.share & FILE_SHARE_READ) && held_by_other(fd, base + k_has_read)) ||
                        (!(r.share & FILE_SHARE_WRITE) && held_by_other(fd, base + k_has_write)) ||
                        (!(r.share & FILE_SHARE_DELETE) && held_by_other(fd, base + k_has_delete));
  return conflict ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
}

// A descriptor open for reading on the regular file the open is about, for its locks between
// accounts; -1 where the account may not read it (its opens are then checked against its own
// account's records only) or it is no regular file.
int open_for_file_locks(int file_fd, const std::string& host_path, const file_identity& id) {
  // Looked at before it is opened again: opening a device or a pipe may do something.
  struct stat before {};
  if ((file_fd >= 0 ? ::fstat(file_fd, &before) : ::lstat(host_path.c_str(), &before)) != 0 ||
      !S_ISREG(before.st_mode))
    return -1;
  const int fd = file_fd >= 0 ? ::open(("/proc/self/fd/" + std::to_string(file_fd)).c_str(),
                                       O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)
                              : ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st {};
  file_identity now;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !identity_of(fd, now) || !now.same_file(id)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Claims the bytes of `held` on the file for an open of another account to see, unless the
// opens there conflict. Accounts take no common mutex, so the bytes are placed and then looked at
// again: of two opens placed at once that conflict, at least one sees the other and backs off
// (both may, and try again).
DWORD claim_on_file(int fd, std::uint32_t held, const share_request& r) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (DWORD e = sharing_answer(fd, k_on_file, r); e != ERROR_SUCCESS) return e;
    lock_shared_at(fd, k_on_file, held);
    if (sharing_answer(fd, k_on_file, r) == ERROR_SUCCESS) return ERROR_SUCCESS;
    set_lock(fd, k_on_file + 1, k_last, F_UNLCK, false);
    std::this_thread::yield();
  }
  return ERROR_SHARING_VIOLATION;
}

// Whether `folder` is a real folder (no link) that every account can write to and only owners can
// remove from; with `root_owned`, also one that only root could have made so.
bool is_shared_sticky_folder(const std::string& folder, bool root_owned) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return false;
  return !root_owned || st.st_uid == 0;
}

// Opens an existing file of the record folder, or makes it with `mode` for every account. A record
// is made with O_EXCL, which the kernel answers with EEXIST before any check of who owns an existing
// file: O_CREAT alone may be refused on another account's file in a sticky folder. Links are
// refused, as is anything but a regular file; with `type_checked_later`, the caller looks at the
// type of an existing file itself (with the look it takes anyway) before it relies on it.
int open_shared_file(const std::string& path, int access, mode_t mode, bool type_checked_later = false) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      ::fchmod(fd, mode);  // past the umask
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = ::open(path.c_str(), access | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) continue;
    if (fd < 0) return -1;
    if (type_checked_later) return fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      errno = EACCES;
      return -1;
    }
    return fd;
  }
  errno = EAGAIN;
  return -1;
}

// Whether the record open as `fd` is still the one its folder names: the last user removes a record
// under its mutex, and records are never renamed, so a record with its one link is.
bool record_is_named(int fd, const std::string& lock_path, const struct stat* known = nullptr) {
  struct stat by_fd {}, by_name {};
  if (known)
    by_fd = *known;
  else if (::fstat(fd, &by_fd) != 0)
    return false;
  if (by_fd.st_nlink == 1) return true;
  return by_fd.st_nlink > 0 && ::lstat(lock_path.c_str(), &by_name) == 0 && by_fd.st_ino == by_name.st_ino &&
         by_fd.st_dev == by_name.st_dev;
}

// Opens the lock record and holds its mutex byte. The record may be unlinked by the last closer
// between our open and our lock, so the open is repeated until the locked record is the one the
// folder names. One look at the locked record answers both whether it is a regular file and
// whether it is still named.
int open_record_locked(const std::string& lock_path) {
  for (;;) {
    int fd = open_shared_file(lock_path, O_RDWR, 0600, true);
    if (fd < 0) return -1;
    struct stat st {};
    const bool locked = lock_byte(fd, k_mutex, F_WRLCK, true);
    int e = errno;
    if (!locked || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (locked || (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode))) e = EACCES;
      ::close(fd);
      errno = e;
      return -1;
    }
    if (record_is_named(fd, lock_path, &st)) return fd;
    ::close(fd);
  }
}

// Removes the record open as `fd` by its name, unless it is gone already: a descriptor kept without
// locks (an idle folder's) may outlive its record, and the name then belongs to a record made since,
// which others may hold. Called with the mutex held.
void unlink_record(int fd, const std::string& lock_path) {
  if (record_is_named(fd, lock_path)) ::unlink(lock_path.c_str());
}

// Removes the record once no open, pin or delete of its file is left. Called with the mutex held.
void drop_record_if_unused(int fd, const std::string& lock_path) {
  if (!held_by_other(fd, k_has_read, k_last - k_has_read + 1)) unlink_record(fd, lock_path);
}

// Delete-on-close intents are files beside the record, one per account: "<record>.delete-<uid>",
// holding the identity of the file. The owner of such a file is what the kernel says it is, so an
// intent is trusted only from root, from the file's owner, or from this process's own account: no
// other account can make this process remove a file.
std::string intent_path(const std::string& lock_path, unsigned uid) {
  return lock_path + ".delete-" + std::to_string(uid);
}

// Intents are rare, and an open or close would mostly look for files that are not there. A
// generation number beside the records, mapped by every process, goes up after each intent file is
// made; a process lists the folder's intent files once for each generation it meets and looks for a
// record's files only when that listing had one for it. An intent is made under its record's
// mutex, which every look for it holds too, so no look falls between a file's making and its new
// generation. A removed intent needs none: a listing that still names it only costs a look.
constexpr const char* k_intent_generation_name = "/quillmere-share-intents";

// The generation of one account's folder: a process that changes its account (a test's child)
// maps the new account's.
struct generation_mapping {
  unsigned uid = 0;
  std::uint64_t* mapped = nullptr;  // none: it cannot be had
};
std::mutex intent_generation_setup;
std::atomic<const generation_mapping*> intent_generation_current{nullptr};

// The mapped generation, or none where it cannot be had (then every open looks for the files).
std::uint64_t* intent_generation() {
  const unsigned uid = ::geteuid();
  if (auto* known = intent_generation_current.load(std::memory_order_acquire); known && known->uid == uid)
    return known->mapped;
  std::lock_guard guard(intent_generation_setup);
  if (auto* known = intent_generation_current.load(); known && known->uid == uid) return known->mapped;
  // Published once per account and never freed: readers may still hold the previous one.
  auto* made = new generation_mapping{uid, nullptr};
  const auto refuse = [made](int fd) -> std::uint64_t* {
    if (fd >= 0) ::close(fd);
    intent_generation_current.store(made, std::memory_order_release);
    return nullptr;
  };
  const std::string folder = share_record_folder();
  if (folder.empty()) return refuse(-1);
  const int fd = open_shared_file(folder + k_intent_generation_name, O_RDWR, 0600);
  if (fd < 0) return refuse(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid) return refuse(fd);
  // Growing the file never overwrites a generation another process wrote meanwhile.
  if (st.st_size < static_cast<off_t>(sizeof(std::uint64_t)) && ::ftruncate(fd, sizeof(std::uint64_t)) != 0)
    return refuse(fd);
  void* at = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);  // the mapping keeps the file
  if (at == MAP_FAILED) return refuse(-1);
  made->mapped = static_cast<std::uint64_t*>(at);
  intent_generation_current.store(made, std::memory_order_release);
  return made->mapped;
}

struct intent_listing {
  std::mutex lock;
  bool valid = false;
  std::uint64_t generation = 0;
  std::unordered_set<std::string> records;  // lock record paths with an intent file beside them
};

intent_listing& listed_intents() {
  static intent_listing* listing = new intent_listing();
  return *listing;
}

// Whether intent files of the record at `lock_path` may be there.
bool intent_may_exist(const std::string& lock_path) {
  std::uint64_t* generation = intent_generation();
  if (!generation) return true;
  // Read before the listing: an intent made during it brings a generation this one is not.
  const std::uint64_t now = std::atomic_ref<std::uint64_t>(*generation).load();
  intent_listing& listing = listed_intents();
  std::lock_guard guard(listing.lock);
  if (!listing.valid || listing.generation != now) {
    listing.valid = false;
    listing.records.clear();
    const std::string folder = share_record_folder();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return true;
    constexpr std::string_view marker = ".delete-";
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (const auto at = name.find(marker); at != std::string_view::npos)
        listing.records.insert(folder + "/" + std::string(name.substr(0, at)));
    }
    ::closedir(dir);
    listing.generation = now;
    listing.valid = true;
  }
  return listing.records.count(lock_path) > 0;
}

void intent_made() {
  if (std::uint64_t* generation = intent_generation()) std::atomic_ref<std::uint64_t>(*generation).fetch_add(1);
}

std::string identity_text(const file_identity& id) {
  char text[128];
  std::snprintf(text, sizeof text, "%llx %llx %lld %lld %d\n", id.dev, id.ino, id.born_sec, id.born_nsec,
                id.has_birth ? 1 : 0);
  return text;
}

bool write_intent(const std::string& lock_path, const file_identity& id) {
  const unsigned me = ::geteuid();
  int fd = open_shared_file(intent_path(lock_path, me), O_WRONLY, 0600);
  if (fd < 0) return false;
  struct stat st {};
  const std::string text = identity_text(id);
  bool ok = ::fstat(fd, &st) == 0 && st.st_uid == me && ::ftruncate(fd, 0) == 0 &&
            ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  ::close(fd);
  intent_made();
  return ok;
}

std::vector<unsigned> trusted_accounts(unsigned file_owner) {
  std::vector<unsigned> accounts{0u, file_owner, static_cast<unsigned>(::geteuid())};
  std::sort(accounts.begin(), accounts.end());
  accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
  return accounts;
}

// Whether a trusted intent to delete this very file is written down. Intents about an earlier file
// with the same inode number are removed on the way.
bool intent_written(const std::string& lock_path, const file_identity& id, unsigned file_owner) {
  if (!intent_may_exist(lock_path)) return false;
  bool found = false;
  for (unsigned uid : trusted_accounts(file_owner)) {
    const std::string path = intent_path(lock_path, uid);
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    char text[128] = {};
    const bool genuine = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == uid &&
                         ::pread(fd, text, sizeof text - 1, 0) > 0;
    ::close(fd);
    if (!genuine) continue;
    if (std::string_view(text) == identity_text(id)) {
      found = true;
    } else {
      file_identity other;
      int birth = 0;
      if (std::sscanf(text, "%llx %llx %lld %lld %d", &other.dev, &other.ino, &other.born_sec, &other.born_nsec,
                      &birth) == 5) {
        other.has_birth = birth != 0;
        if (other.same_file(id))
          found = true;
        else
          ::unlink(path.c_str());
      }
    }
  }
  return found;
}

void remove_intents(const std::string& lock_path, unsigned file_owner) {
  for (unsigned uid : trusted_accounts(file_owner)) ::unlink(intent_path(lock_path, uid).c_str());
}

// Removes the file `name` when it is still the file `id` describes: never another file that took
// the name meanwhile.
void remove_if_same(const std::string& name, const file_identity& id) {
  if (name.empty()) return;
  file_identity now;
  if (!identity_of(name, false, now) || !now.same_file(id)) return;
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode))
    ::rmdir(name.c_str());
  else
    ::unlink(name.c_str());
}

// Folder pins. Every registered open of a file holds a shared lock on the k_below byte of the record
// of each folder above it, up to the root of its file system; a folder move takes the folder's
// record mutex and fails while anyone holds that byte. A process pins each folder once, counted.
using folder_key = std::pair<unsigned long long, unsigned long long>;

struct pin_entry {
  int fd = -1;
  int folder_fd = -1;  // open for reading on the folder itself: its pin there tells other accounts
  std::string lock_path;
  int count = 0;
  // Where the folder was when it was pinned, and the folder above it there (none at the top of the
  // walk), so that another open below it takes the pins above it without looking at each again.
  std::string name;
  folder_key above{};
  bool has_above = false;
  // A folder no open of this process is below any more keeps its record open, without a lock on it,
  // so that the next open below it pins it without making and removing the record again.
  bool idle = false;
  std::list<folder_key>::iterator idle_at;
};

// Records kept open for idle folders, the longest idle first given back.
constexpr std::size_t k_idle_pins = 64;

std::mutex pins_lock;
std::atomic<bool> pins_inherited{false};

struct pin_table {
  std::map<folder_key, pin_entry> entries;
  std::list<folder_key> idle;
};

void forget_idle(struct pin_table& table, std::map<folder_key, pin_entry>::iterator it);

// Called with pins_lock held. A child made by fork shares its parent's record descriptions, and so
// the locks on them: it starts a table of its own.
pin_table& pins() {
  static pin_table* table = [] {
    ::pthread_atfork(nullptr, nullptr, [] { pins_inherited.store(true); });
    // The idle records go at a normal exit, as they would have at their last unpin; a thread still
    // pinning then keeps them, as a killed process does.
    std::atexit([] {
      std::unique_lock guard(pins_lock, std::try_to_lock);
      if (!guard.owns_lock()) return;
      pin_table& kept = pins();
      while (!kept.idle.empty()) forget_idle(kept, kept.entries.find(kept.idle.front()));
    });
    return new pin_table();
  }();
  if (pins_inherited.exchange(false)) {
    for (auto& [key, entry] : table->entries) {
      if (entry.fd >= 0) ::close(entry.fd);
      if (entry.folder_fd >= 0) ::close(entry.folder_fd);
    }
    table->entries.clear();
    table->idle.clear();
  }
  return *table;
}

// Gives the record of an idle folder back, removing it when no one else uses it. Called with
// pins_lock held.
void forget_idle(pin_table& table, std::map<folder_key, pin_entry>::iterator it) {
  table.idle.erase(it->second.idle_at);
  const int fd = it->second.fd;
  lock_byte(fd, k_mutex, F_WRLCK, true);
  drop_record_if_unused(fd, it->second.lock_path);
  ::close(fd);
  if (it->second.folder_fd >= 0) ::close(it->second.folder_fd);
  table.entries.erase(it);
}

// The pin other accounts see, on the folder itself; none where the folder cannot be read.
void pin_on_folder(pin_entry& entry, const file_identity& folder, const std::string& name) {
  if (entry.folder_fd < 0) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    file_identity now;
    if (fd < 0) return;
    if (!identity_of(fd, now) || !now.same_file(folder)) {
      ::close(fd);
      return;
    }
    entry.folder_fd = fd;
  }
  lock_byte(entry.folder_fd, k_on_file + k_below, F_RDLCK, false);
}

// Pins the kept record of an idle folder again. The pin goes on first, and the record counts as
// kept when, after that, no one holds its mutex and it still has its name: whoever takes the mutex
// later (a remover of unused records, a folder move) sees the pin, and whoever held it before has
// either removed the record already, which its link count then shows, or still holds it, which
// sends this pin the long way, under the mutex. Called with pins_lock held.
bool repin_idle(int fd, const std::string& lock_path) {
  if (lock_byte(fd, k_below, F_RDLCK, false)) {
    struct stat st {};
    if (!held_by_other(fd, k_mutex) && ::fstat(fd, &st) == 0 && record_is_named(fd, lock_path, &st)) return true;
    lock_byte(fd, k_below, F_UNLCK, false);
  }
  if (lock_byte(fd, k_mutex, F_WRLCK, true) && record_is_named(fd, lock_path)) {
    lock_byte(fd, k_below, F_RDLCK, false);
    lock_byte(fd, k_mutex, F_UNLCK, false);
    return true;
  }
  return false;
}

// Called with pins_lock held.
bool pin_folder(const file_identity& folder, const std::string& name, folder_key& key) {
  key = {folder.dev, folder.ino};
  pin_table& table = pins();
  auto& entry = table.entries[key];
  if (entry.count > 0) {
    ++entry.count;
    return true;
  }
  if (entry.idle) {
    table.idle.erase(entry.idle_at);
    entry.idle = false;
    // Someone may have removed the unused record meanwhile: then a new one is made as for any pin.
    if (repin_idle(entry.fd, entry.lock_path)) {
      entry.count = 1;
      entry.name = name;
      pin_on_folder(entry, folder, name);
      return true;
    }
    ::close(entry.fd);
    entry.fd = -1;
    if (entry.folder_fd >= 0) ::close(entry.folder_fd);
    entry.folder_fd = -1;
  }
  const std::string lock_path = share_record_path(folder);
  int fd = open_record_locked(lock_path);
  if (fd < 0) {
    table.entries.erase(key);
    return false;
  }
  lock_byte(fd, k_below, F_RDLCK, false);
  lock_byte(fd, k_mutex, F_UNLCK, false);
  entry.fd = fd;
  entry.lock_path = lock_path;
  entry.count = 1;
  entry.name = name;
  pin_on_folder(entry, folder, name);
  return true;
}

void unpin_folders(const std::vector<folder_key>& keys) {
  std::lock_guard guard(pins_lock);
  pin_table& table = pins();
  for (const auto& key : keys) {
    auto it = table.entries.find(key);
    if (it == table.entries.end() || it->second.count <= 0 || --it->second.count > 0) continue;
    // The pin goes at once; only the open record stays, unlocked, for the next open below.
    lock_byte(it->second.fd, k_below, F_UNLCK, false);
    // The folder's own descriptor goes with its pin: idle folders keep one descriptor each.
    if (it->second.folder_fd >= 0) ::close(it->second.folder_fd);
    it->second.folder_fd = -1;
    it->second.idle = true;
    it->second.idle_at = table.idle.insert(table.idle.end(), key);
    if (table.idle.size() > k_idle_pins) forget_idle(table, table.entries.find(table.idle.front()));
  }
}

// Pins every folder above the open file, as the file's current name shows them, on its file system.
// A folder this process has pinned already, found at the name where it was pinned, brings the pins
// of the folders above it along: a pinned folder cannot be moved through the layer, nor can any
// folder above it, so what lies above it is what lay there when it was pinned. Each folder asked
// for is still looked up by name, so a folder that another program moved or replaced behind the
// layer's back is never taken for the one pinned at that name before.
std::vector<folder_key> pin_folders_above(int file_fd, unsigned long long dev) {
  std::vector<folder_key> keys;
  std::string name = current_name(file_fd);
  while (!name.empty() && name != "/") {
    const auto slash = name.rfind('/');
    if (slash == std::string::npos) break;
    name = slash == 0 ? std::string("/") : name.substr(0, slash);
    file_identity folder;
    if (!identity_of(name, true, folder) || folder.dev != dev) break;
    std::lock_guard guard(pins_lock);
    pin_table& table = pins();
    auto known = table.entries.find({folder.dev, folder.ino});
    if (known != table.entries.end() && known->second.count > 0 && known->second.name == name) {
      // The chain is whole unless a folder was found elsewhere since (moved behind the layer's back)
      // and its pins went: then this level is pinned as any other.
      std::vector<std::map<folder_key, pin_entry>::iterator> chain{known};
      while (chain.back()->second.has_above && chain.size() <= table.entries.size()) {
        auto next = table.entries.find(chain.back()->second.above);
        if (next == table.entries.end() || next->second.count <= 0) break;
        chain.push_back(next);
      }
      if (!chain.back()->second.has_above) {
        if (!keys.empty()) {
          auto& below = table.entries[keys.back()];
          below.above = known->first;
          below.has_above = true;
        }
        for (auto at : chain) {
          ++at->second.count;
          keys.push_back(at->first);
        }
        return keys;
      }
    }
    folder_key key;
    if (!pin_folder(folder, name, key)) break;
    if (!keys.empty()) {
      auto& below = table.entries[keys.back()];
      below.above = key;
      below.has_above = true;
    }
    auto& entry = table.entries[key];
    entry.name = name;
    entry.has_above = false;
    keys.push_back(key);
  }
  return keys;
}

}  // namespace

std::string current_name(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  std::string name(target, static_cast<size_t>(n));
  constexpr std::string_view gone = " (deleted)";
  if (name.size() >= gone.size() && name.compare(name.size() - gone.size(), gone.size(), gone) == 0) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return {};
  }
  return name;
}

bool file_identity::same_file(const file_identity& other) const {
  if (dev != other.dev || ino != other.ino) return false;
  if (has_birth && other.has_birth) return born_sec == other.born_sec && born_nsec == other.born_nsec;
  return true;
}

namespace {

bool identity_from(int dirfd, const char* path, int flags, file_identity& out, unsigned* owner = nullptr) {
  struct statx sx {};
  if (::statx(dirfd, path, flags, STATX_INO | STATX_BTIME | (owner ? STATX_UID : 0), &sx) != 0) return false;
  if (owner) *owner = sx.stx_uid;
  out.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  out.ino = sx.stx_ino;
  out.has_birth = sx.stx_mask & STATX_BTIME;
  out.born_sec = out.has_birth ? sx.stx_btime.tv_sec : 0;
  out.born_nsec = out.has_birth ? sx.stx_btime.tv_nsec : 0;
  return true;
}

}  // namespace

bool identity_of(int fd, file_identity& out) { return identity_from(fd, "", AT_EMPTY_PATH, out); }

bool identity_of(const std::string& host_path, bool follow, file_identity& out) {
  return identity_from(AT_FDCWD, host_path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, out);
}

bool takes_part_in_sharing(DWORD access) { return (access & (k_read_rights | k_write_rights | k_delete_rights)) != 0; }

namespace {

// The folder in which each account makes its records folder: $QUILLMERE_FILE_SHARES for tests (made
// sticky and open to every account when this process makes it), else the machine's shared memory
// folder when it is root-owned, sticky and open to every account.
std::string shared_base_folder() {
  if (const char* own = std::getenv("QUILLMERE_FILE_SHARES"); own && *own) {
    if (::mkdir(own, 0700) == 0) ::chmod(own, 01777);
    struct stat st {};
    if (::lstat(own, &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
    return std::string(own);
  }
  for (const char* shared : {"/dev/shm", "/tmp"}) {
    if (is_shared_sticky_folder(shared, true)) return std::string(shared);
  }
  return std::string();
}

// Whether `folder` is, or now is made, a real folder (no link) of the account alone.
bool own_private_folder(const std::string& folder, unsigned uid) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

std::string records_folder_of(unsigned uid) {
  if (const std::string base = shared_base_folder(); !base.empty()) {
    const std::string folder = base + "/quillmere-shares-" + std::to_string(uid);
    if (own_private_folder(folder, uid)) return folder;
  }
  // The name in the shared folder is anyone's to take first: an account that finds it taken keeps
  // its records in its home folder instead, as all its processes then do.
  struct passwd entry {};
  struct passwd* found = nullptr;
  char text[4096];
  if (::getpwuid_r(uid, &entry, text, sizeof text, &found) != 0 || !found || !found->pw_dir || !*found->pw_dir)
    return std::string();
  const std::string folder = std::string(found->pw_dir) + "/.quillmere-shares";
  return own_private_folder(folder, uid) ? folder : std::string();
}

struct account_folder {
  unsigned uid = 0;
  std::string folder;
};
std::mutex account_folder_setup;
std::atomic<const account_folder*> account_folder_current{nullptr};

}  // namespace

std::string share_record_folder() {
  const unsigned uid = ::geteuid();
  if (auto* known = account_folder_current.load(std::memory_order_acquire); known && known->uid == uid)
    return known->folder;
  std::lock_guard guard(account_folder_setup);
  if (auto* known = account_folder_current.load(); known && known->uid == uid) return known->folder;
  // Published once per account and never freed: readers may still hold the previous one.
  auto* made = new account_folder{uid, records_folder_of(uid)};
  account_folder_current.store(made, std::memory_order_release);
  return made->folder;
}

std::string share_record_path(const file_identity& id) {
  char name[80];
  std::snprintf(name, sizeof name, "/quillmere-share-%llx-%llx", id.dev, id.ino);
  return share_record_folder() + name;
}

DWORD register_open(int file_fd, const std::string& host_path, DWORD access, DWORD share, bool delete_on_close,
                    std::unique_ptr<share_registration>& out, const std::function<DWORD(int&)>& publish, bool deleting,
                    bool borrow) {
  std::unique_ptr<share_registration> reg(new share_registration());
  if (!(file_fd >= 0 ? identity_from(file_fd, "", AT_EMPTY_PATH, reg->id_, &reg->file_owner_)
                     : identity_from(AT_FDCWD, host_path.c_str(), 0, reg->id_, &reg->file_owner_)))
    return win::error_from_errno(errno);
  reg->file_path_ = host_path;
  if (share_record_folder().empty()) return ERROR_ACCESS_DENIED;
  reg->lock_path_ = share_record_path(reg->id_);
  const int fd = open_record_locked(reg->lock_path_);
  if (fd < 0) return errno == EACCES || errno == ELOOP ? ERROR_ACCESS_DENIED : win::error_from_errno(errno);
  reg->lock_fd_ = fd;
  const auto unlock = [fd] { lock_byte(fd, k_mutex, F_UNLCK, false); };

  // Most files are opened by no one else: one look at every byte answers all the questions below.
  const bool others = held_by_other(fd, k_has_read, k_last - k_has_read + 1);
  if (others && held_by_other(fd, k_deleting)) {
    unlock();
    return ERROR_ACCESS_DENIED;
  }
  // A delete-on-close whose every holder is gone is pending: new opens fail while other opens keep
  // the file, and once none does (its holders died) the delete is carried out now.
  if (!(others && held_by_other(fd, k_intent)) && intent_written(reg->lock_path_, reg->id_, reg->file_owner_)) {
    if (others && held_by_other(fd, k_open)) {
      unlock();
      return ERROR_ACCESS_DENIED;
    }
    remove_if_same(file_fd >= 0 ? current_name(file_fd) : host_path, reg->id_);
    remove_intents(reg->lock_path_, reg->file_owner_);
    drop_record_if_unused(fd, reg->lock_path_);
    unlock();
    return ERROR_FILE_NOT_FOUND;
  }

  const bool reads = access & k_read_rights;
  const bool writes = access & k_write_rights;
  const bool deletes = (access & k_delete_rights) || delete_on_close || deleting;
  const bool shares = reads || writes || deletes;
  if (shares && others) {
    const bool conflict = (reads && held_by_other(fd, k_denies_read)) ||
                          (writes && held_by_other(fd, k_denies_write)) ||
                          (deletes && held_by_other(fd, k_denies_delete)) ||
                          (!(share & FILE_SHARE_READ) && held_by_other(fd, k_has_read)) ||
                          (!(share & FILE_SHARE_WRITE) && held_by_other(fd, k_has_write)) ||
                          (!(share & FILE_SHARE_DELETE) && held_by_other(fd, k_has_delete));
    if (conflict) {
      unlock();
      return ERROR_SHARING_VIOLATION;  // the destructor closes the record without touching the file
    }
  }
  std::uint32_t held = bit(k_open);
  if (shares) {
    if (reads) held |= bit(k_has_read);
    if (writes) held |= bit(k_has_write);
    if (deletes) held |= bit(k_has_delete);
    if (!(share & FILE_SHARE_READ)) held |= bit(k_denies_read);
    if (!(share & FILE_SHARE_WRITE)) held |= bit(k_denies_write);
    if (!(share & FILE_SHARE_DELETE)) held |= bit(k_denies_delete);
  }
  if (deleting) held |= bit(k_deleting);
  // Written down at the open, so that the delete survives the holder's death and the file's renames.
  if (delete_on_close) held |= bit(k_intent);
  // The opens of other accounts, on the file itself.
  if (shares) {
    reg->file_lock_fd_ = open_for_file_locks(file_fd, host_path, reg->id_);
    if (reg->file_lock_fd_ >= 0) {
      if (DWORD e = claim_on_file(reg->file_lock_fd_, held, {reads, writes, deletes, share}); e != ERROR_SUCCESS) {
        unlock();
        return e;
      }
    }
  }
  int tracked_fd = file_fd;
  if (publish) {
    if (DWORD e = publish(tracked_fd); e != ERROR_SUCCESS) {
      unlock();
      return e;
    }
  }
  lock_shared(fd, held);
  reg->delete_on_close_ = delete_on_close;
  if (delete_on_close) reg->intent_kept_ = write_intent(reg->lock_path_, reg->id_);
  unlock();
  // The descriptor also keeps the inode from being freed, and so from being reused by a new file,
  // while this registration's locks are on its record: a borrowed one stays open that long.
  if (tracked_fd >= 0 && borrow) {
    reg->file_fd_ = tracked_fd;
    reg->owns_file_fd_ = false;
  } else if (tracked_fd >= 0) {
    reg->file_fd_ = ::fcntl(tracked_fd, F_DUPFD_CLOEXEC, 0);
  }
  out = std::move(reg);
  return ERROR_SUCCESS;
}


void share_registration::pin_folders() {
  if (file_fd_ >= 0 && pins_.empty()) pins_ = pin_folders_above(file_fd_, id_.dev);
}

DWORD share_registration::rename_while_held(const std::function<DWORD()>& step, bool folder_changes) {
  if (lock_fd_ < 0) return ERROR_INVALID_HANDLE;
  lock_byte(lock_fd_, k_mutex, F_WRLCK, true);
  // Pending: a delete-on-close written down whose holders all ended (this open's own is not).
  const bool others = held_by_other(lock_fd_, k_has_read, k_last - k_has_read + 1);
  const bool deleting = (others && held_by_other(lock_fd_, k_deleting)) ||
                        (!delete_on_close_ && !(others && held_by_other(lock_fd_, k_intent)) &&
                         intent_written(lock_path_, id_, file_owner_));
  const DWORD e = deleting ? ERROR_ACCESS_DENIED : step();
  lock_byte(lock_fd_, k_mutex, F_UNLCK, false);
  if (e == ERROR_SUCCESS && folder_changes && file_fd_ >= 0 && !pins_.empty()) {
    // The new folders are pinned before the old ones are let go, so a move of either waits.
    auto previous = std::move(pins_);
    pins_ = pin_folders_above(file_fd_, id_.dev);
    unpin_folders(previous);
  }
  return e;
}

DWORD delete_hold::take(const std::string& host_path, const struct stat& st, bool deletes) {
  if (S_ISLNK(st.st_mode)) return ERROR_SUCCESS;
  // Held open by a descriptor: once the unlink is done, the inode must not go to a new file before
  // this hold's locks are off its record.
  const int fd = ::open(host_path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return win::error_from_errno(errno);
  DWORD e = register_open(fd, host_path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false,
                          registration_, nullptr, deletes);
  ::close(fd);
  if (e != ERROR_SUCCESS) return e;
  // The name must still reach the file the caller looked at and that is now held.
  file_identity now;
  if (!identity_of(host_path, false, now) || !now.same_file(registration_->identity()) ||
      now.dev != static_cast<unsigned long long>(st.st_dev) || now.ino != static_cast<unsigned long long>(st.st_ino)) {
    release();
    return k_name_moved;
  }
  return ERROR_SUCCESS;
}

void delete_hold::release() {
  if (registration_) registration_->close();
  registration_.reset();
}

DWORD folder_move_guard::take(const std::string& host_path, const struct stat& st) {
  file_identity id;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  if (share_record_folder().empty()) return ERROR_ACCESS_DENIED;
  lock_path_ = share_record_path(id);
  lock_fd_ = open_record_locked(lock_path_);
  if (lock_fd_ < 0) return errno == EACCES || errno == ELOOP ? ERROR_ACCESS_DENIED : win::error_from_errno(errno);
  bool pinned = held_by_other(lock_fd_, k_below);
  // Other accounts' opens below pin the folder itself.
  if (!pinned) {
    const int folder_fd = ::open(host_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat now {};
    if (folder_fd >= 0 && ::fstat(folder_fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
      pinned = held_by_other(folder_fd, k_on_file + k_below);
    if (folder_fd >= 0) ::close(folder_fd);
  }
  if (pinned) {
    release();
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

void folder_move_guard::release() {
  if (lock_fd_ < 0) return;
  drop_record_if_unused(lock_fd_, lock_path_);
  ::close(lock_fd_);  // drops the mutex byte with the descriptor
  lock_fd_ = -1;
}

DWORD check_delete_sharing(const std::string& host_path) {
  std::unique_ptr<share_registration> registration;
  // The open a delete or rename makes of the file it takes away: delete access, sharing everything.
  DWORD e = register_open(-1, host_path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false,
                          registration);
  if (registration) registration->close();
  return e;
}

share_registration::~share_registration() {
  if (!pins_.empty()) unpin_folders(pins_);
  if (file_lock_fd_ >= 0) ::close(file_lock_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
  if (file_fd_ >= 0 && owns_file_fd_) ::close(file_fd_);
}

void share_registration::close() { finish(true); }

void share_registration::abandon() { finish(false); }

void share_registration::finish(bool carry_out_own_intent) {
  if (lock_fd_ < 0) return;
  int fd = lock_fd_;
  lock_fd_ = -1;
  // Pins come off first, outside the record's mutex: no one waits for one mutex while holding another.
  if (!pins_.empty()) unpin_folders(pins_);
  pins_.clear();
  // Our own locks stay until the descriptor closes: a check through this description never reports
  // them, so "held by other" sees only the remaining opens. The mutex byte keeps openers out until then.
  lock_byte(fd, k_mutex, F_WRLCK, true);
  const bool others = held_by_other(fd, k_has_read, k_last - k_has_read + 1);

  const bool own_intent = delete_on_close_ && carry_out_own_intent;
  if (delete_on_close_ && !carry_out_own_intent && !(others && held_by_other(fd, k_intent)))
    ::unlink(intent_path(lock_path_, ::geteuid()).c_str());
  if (!others || (!held_by_other(fd, k_open) && !held_by_other(fd, k_intent))) {
    const bool pending = (own_intent && !intent_kept_) || intent_written(lock_path_, id_, file_owner_);
    if (pending) {
      remove_if_same(file_fd_ >= 0 ? current_name(file_fd_) : file_path_, id_);
      remove_intents(lock_path_, file_owner_);
    }
    // This open's locks kept its record named until now: the layer removes only a record no one
    // holds a lock on, so no look at the name is needed first.
    if (!others)
      ::unlink(lock_path_.c_str());
    else
      drop_record_if_unused(fd, lock_path_);
  }
  // An intent that could not be written down is carried out only by its own last close.
  if (file_lock_fd_ >= 0) ::close(file_lock_fd_);
  file_lock_fd_ = -1;
  ::close(fd);  // drops the mutex byte with the descriptor
  if (file_fd_ >= 0 && owns_file_fd_) ::close(file_fd_);
  file_fd_ = -1;
}

}  // namespace win::detail
