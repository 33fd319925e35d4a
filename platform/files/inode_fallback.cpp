// The per-process table of attributes and creation times for files without user extended attributes.
#include "platform/files/inode_fallback.h"

#include "platform/core/errno_map.h"
#include "platform/core/last_error.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace win::detail {
namespace {

// The two values are set independently, so a file may have a creation time here and no attributes,
// or the reverse.
struct kept {
  std::optional<DWORD> attributes;
  std::optional<FILETIME> created;
};

struct table {
  std::mutex mutex;
  std::map<std::pair<dev_t, ino_t>, kept> files;
  // Whether `files` holds anything, readable without the lock: a listing asks for every entry,
  // and the table is empty wherever the file system takes user extended attributes.
  std::atomic<bool> used{false};
};

table& the_table() {
  static table t;
  return t;
}

// Runs `f` on the file's entry, which `operator[]` creates empty if there is none. `f` runs with
// the mutex held, so it must not call back into the table's functions: `std::mutex` is not
// recursive.
template <class F>
auto with_entry(inode_id file, F&& f) {
  table& t = the_table();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.used.store(true, std::memory_order_release);
  return f(t.files[{file.device, file.inode}]);
}

// The lookup that creates nothing. `f` must return an optional, so that a missing entry and an
// entry without that value both come back as `nullopt`.
template <class F>
auto find_entry(inode_id file, F&& f) -> decltype(f(std::declval<const kept&>())) {
  table& t = the_table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto found = t.files.find({file.device, file.inode});
  if (found == t.files.end()) return std::nullopt;
  return f(found->second);
}

}  // namespace

bool no_user_xattrs(int error) { return error == ENOTSUP || error == EOPNOTSUPP || error == EPERM; }

bool fallback_file(const std::string& host, bool follow, inode_id& file) {
  // `errno` still belongs to the caller's failed call here, so it has to be tested before `stat`
  // or `lstat` can overwrite it.
  if (!no_user_xattrs(errno)) {
    win::set_last_error_from_errno(errno, host);
    return false;
  }
  struct stat st {};
  if ((follow ? ::stat(host.c_str(), &st) : ::lstat(host.c_str(), &st)) != 0) {
    win::set_last_error_from_errno(errno, host);
    return false;
  }
  file = {st.st_dev, st.st_ino};
  return true;
}

std::optional<DWORD> fallback_attributes(inode_id file) {
  return find_entry(file, [](const kept& k) { return k.attributes; });
}

void keep_fallback_attributes(inode_id file, DWORD attributes) {
  with_entry(file, [&](kept& k) { k.attributes = attributes; });
}

std::optional<FILETIME> fallback_creation_time(inode_id file) {
  return find_entry(file, [](const kept& k) { return k.created; });
}

void keep_fallback_creation_time(inode_id file, FILETIME created) {
  with_entry(file, [&](kept& k) { k.created = created; });
}

bool has_fallback(inode_id file) {
  table& t = the_table();
  // Once set, the flag stays set even if every entry is erased, so true only means that the map
  // must be searched under the lock.
  if (!t.used.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.files.count({file.device, file.inode}) != 0;
}

namespace {

// Every name of the layer's own starts with this.
bool none_of_ours(const char* names, ssize_t n) {
  // A failed listing leaves nothing reliable in the buffer; false sends the caller to the
  // attributes themselves.
  if (n < 0) return false;
  // The kernel separates the names with NUL bytes, so the view takes its length from `n` to search
  // past the first name.
  return std::string_view(names, static_cast<std::size_t>(n)).find("user.quillmere.") == std::string_view::npos;
}

#if defined(__NR_listxattrat)
constexpr long k_listxattrat = __NR_listxattrat;
#elif defined(__x86_64__) || defined(__aarch64__)
constexpr long k_listxattrat = 465;  // since Linux 6.13
#else
constexpr long k_listxattrat = -1;
#endif

// Cleared for good once the kernel says it has no such call.
std::atomic<bool> relative_listing{k_listxattrat >= 0};

}  // namespace

bool carries_no_kept_values(int at, const char* name, const std::string& host) {
  // A list longer than this fails with `ERANGE` and so counts as "may carry values".
  char names[1024];
  if (relative_listing.load(std::memory_order_relaxed)) {
    const long n = ::syscall(k_listxattrat, at, name, AT_SYMLINK_NOFOLLOW, names, sizeof names);
    // Only `ENOSYS` leads on to the listing by path; after any other error `n` is -1 and the
    // answer is false.
    if (n >= 0 || errno != ENOSYS) return none_of_ours(names, n);
    relative_listing.store(false, std::memory_order_relaxed);
  }
  return none_of_ours(names, ::llistxattr(host.c_str(), names, sizeof names));
}

void forget_fallback(inode_id file) {
  table& t = the_table();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Erasing a file that has no entry does nothing, so callers need not check first.
  t.files.erase({file.device, file.inode});
}

}  // namespace win::detail
