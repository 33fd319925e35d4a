// Folder listings taken at FindFirstFileW and handed out one entry at a time.
#include "platform/files/find.h"

#include "platform/core/case_fold.h"
#include "platform/core/errno_map.h"
#include "platform/core/errors.h"
#include "platform/core/file_time.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/core/work_parts.h"
#include "platform/files/attributes.h"
#include "platform/files/creation_time.h"
#include "platform/files/drives.h"
#include "platform/files/filter_route.h"
#include "platform/files/inode_fallback.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace {

// What a listing keeps of an entry until it is handed out. The caller's record is more than a
// kilobyte, mostly the fixed name field: a listing of a large folder keeps only what is filled in.
struct found_entry {
  DWORD attributes = 0;
  FILETIME created{};
  FILETIME accessed{};
  FILETIME written{};
  std::uint64_t size = 0;
  DWORD reparse_tag = 0;
  std::wstring name;
};

void hand_out(const found_entry& entry, WIN32_FIND_DATAW& data) {
  std::memset(&data, 0, sizeof data);
  data.dwFileAttributes = entry.attributes;
  data.ftCreationTime = entry.created;
  data.ftLastAccessTime = entry.accessed;
  data.ftLastWriteTime = entry.written;
  data.nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(entry.size);
  data.dwReserved0 = entry.reparse_tag;
  const std::size_t n = std::min<std::size_t>(entry.name.size(), MAX_PATH - 1);
  std::wmemcpy(data.cFileName, entry.name.data(), n);
  data.cFileName[n] = L'\0';
}

struct find_state {
  std::vector<found_entry> entries;
  // Taken whole by each FindNextFileW, so that two threads asking on one handle never get one
  // entry twice.
  std::atomic<std::size_t> next{0};
};

// The open searches. A handle is looked up here before use, so that a closed or made-up one fails
// instead of being followed. FindNextFileW only reads the table: the listings of many threads at
// once do not wait for each other, only for an open or a close.
std::shared_mutex& searches_mutex() {
  static std::shared_mutex mutex;
  return mutex;
}

std::unordered_set<find_state*>& searches() {
  static std::unordered_set<find_state*> set;
  return set;
}

// One statx serves the entry: the fields of its lstat and the birth time the creation time falls
// back to. A listing reads it relative to the folder it lists (`at`, `name_at`), which spares the
// kernel the walk of the whole path; `host` is the same file by its full path. One listing of the
// extended attribute names tells whether anything is kept for the file at all.
bool fill(int at, const char* name_at, const std::string& host, found_entry& data) {
  struct statx sx {};
  if (::statx(at, name_at, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  struct stat st {};
  st.st_mode = sx.stx_mode;
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_ino = sx.stx_ino;
  st.st_size = static_cast<off_t>(sx.stx_size);
  const bool none_kept = (sx.stx_mask & STATX_BTIME) && win::detail::carries_no_kept_values(at, name_at, host) &&
                         !win::detail::has_fallback({st.st_dev, st.st_ino});
  DWORD attributes = 0;
  if (!win::detail::host_attributes(host, st, attributes, none_kept)) return false;
  data.attributes = attributes;
  if (none_kept)
    data.created = win::filetime_from_host_time(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  else if (!win::read_creation_time(host, data.created, false, sx))
    return false;
  data.accessed = win::filetime_from_host_time(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  data.written = win::filetime_from_host_time(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  const bool has_size = !(attributes & FILE_ATTRIBUTE_DIRECTORY) && S_ISREG(st.st_mode);
  data.size = has_size ? static_cast<std::uint64_t>(sx.stx_size) : 0;
  data.reparse_tag = S_ISLNK(st.st_mode) ? IO_REPARSE_TAG_SYMLINK : 0;
  return true;
}

wchar_t fold(wchar_t c) { return win::upcase(c); }

bool glob(const wchar_t* p, const wchar_t* n) {
  // Iterative '*' matching with one backtrack point.
  const wchar_t* star = nullptr;
  const wchar_t* resume = nullptr;
  while (*n) {
    if (*p == L'*' || *p == L'<') {
      star = p++;
      resume = n;
    } else if (*p == L'?' || *p == L'>' || (*p != 0 && fold(*p) == fold(*n)) || (*p == L'"' && *n == L'.')) {
      ++p;
      ++n;
    } else if (star) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == L'*' || *p == L'<') ++p;
  return *p == 0;
}

bool matches(const std::wstring& pattern, const std::wstring& name) {
  if (pattern == L"*" || pattern == L"*.*") return true;
  if (glob(pattern.c_str(), name.c_str())) return true;
  // "name.*" also takes a name without extension.
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, L".*") == 0 && name.find(L'.') == std::wstring::npos)
    return glob(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
  return false;
}

bool has_wildcards(const std::wstring& text) { return text.find_first_of(L"*?<>\"") != std::wstring::npos; }

// A name the listing takes, with what it sorts by: "." and ".." first, then the names without
// regard to case, names equal apart from case in ordinal order.
struct listed_name {
  int rank = 2;
  std::wstring key;
  std::wstring name;
  std::string host_name;
};

bool listing_order(const listed_name& a, const listed_name& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (int c = a.key.compare(b.key); c != 0) return c < 0;
  return a.name < b.name;
}

// Sorts a listing's names: their places are sorted and each name then moves once, where sorting
// the names themselves would move their three texts at every swap.
void sort_listing(std::vector<listed_name>& names) {
  std::vector<std::uint32_t> order(names.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return listing_order(names[a], names[b]); });
  std::vector<listed_name> sorted;
  sorted.reserve(names.size());
  for (const std::uint32_t i : order) sorted.push_back(std::move(names[i]));
  names = std::move(sorted);
}

// A large folder's entries are read by a few of the process's worker threads at once: each entry
// costs the kernel a lookup or two, and those of different entries do not wait for each other.
constexpr std::size_t k_entries_per_reader = 256;
constexpr unsigned k_most_readers = 4;

// The entries of `names` (sorted) in the folder open as `at`, in their order; entries that
// vanished meanwhile are left out. The names move into the entries.
void fill_all(int at, const std::string& folder, std::vector<listed_name>& names, std::vector<found_entry>& entries) {
  entries.resize(names.size());
  std::vector<char> filled(names.size(), 0);
  const std::string prefix = folder == "/" ? "/" : folder + "/";
  const auto read_range = [&](std::size_t begin, std::size_t end) {
    std::string host;
    for (std::size_t i = begin; i < end; ++i) {
      const listed_name& listed = names[i];
      if (listed.rank == 0)
        host = folder;
      else if (listed.rank == 1)
        host = folder + "/..";
      else
        host.assign(prefix).append(listed.host_name);
      filled[i] = fill(at, listed.host_name.c_str(), host, entries[i]) ? 1 : 0;
    }
  };
  std::size_t readers =
      std::max<std::size_t>(1, std::min<std::size_t>(names.size() / k_entries_per_reader, k_most_readers));
  // A small folder is read here alone, and starts no workers in a process that has none yet.
  if (readers > 1) readers = std::min(readers, win::detail::worker_count() + 1);
  const std::size_t share = (names.size() + readers - 1) / readers;
  win::detail::run_parts(readers, [&](std::size_t r) {
    read_range(std::min(names.size(), r * share), std::min(names.size(), (r + 1) * share));
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!filled[i]) continue;
    entries[i].name = std::move(names[i].name);
    if (kept != i) entries[kept] = std::move(entries[i]);
    ++kept;
  }
  entries.resize(kept);
}

HANDLE fail(DWORD e) {
  SetLastError(e);
  return INVALID_HANDLE_VALUE;
}

find_state* state_of(HANDLE h) {
  auto* state = static_cast<find_state*>(h);
  return searches().count(state) ? state : nullptr;
}

}  // namespace

namespace {

HANDLE find_unfiltered(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (lpFileName == nullptr || lpFindFileData == nullptr) return fail(ERROR_INVALID_PARAMETER);
  std::wstring text = lpFileName;
  if (text.empty()) return fail(ERROR_PATH_NOT_FOUND);
  if (text.back() == L'\\' || text.back() == L'/') return fail(ERROR_FILE_NOT_FOUND);
  win::detail::resolved_path resolved;
  if (DWORD e = win::detail::resolve(text, resolved, true); e != ERROR_SUCCESS) return fail(e);
  if (resolved.is_root) return fail(ERROR_FILE_NOT_FOUND);

  auto slash = resolved.host.rfind('/');
  std::string folder = slash == 0 ? "/" : resolved.host.substr(0, slash);
  std::wstring pattern = win::wide_from_host_name(resolved.host.substr(slash + 1));

  auto state = std::make_unique<find_state>();
  if (!has_wildcards(pattern)) {
    found_entry found;
    if (!fill(AT_FDCWD, resolved.host.c_str(), resolved.host, found))
      return fail(win::error_from_errno_at(errno, resolved.host));
    found.name = pattern;
    state->entries.push_back(std::move(found));
  } else {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
      int e = errno;
      return fail(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : win::error_from_errno(e));
    }
    auto drive = win::find_drive(resolved.drive);
    bool drive_root = drive && drive->host_root == folder;
    // The names are sorted before their entries are read, so that the large records are written
    // once each, in their final place.
    std::vector<listed_name> names;
    while (dirent* entry = ::readdir(dir)) {
      std::string host_name = entry->d_name;
      bool dots = host_name == "." || host_name == "..";
      if (dots && drive_root) continue;
      std::wstring name = win::wide_from_host_name(host_name);
      if (!matches(pattern, name)) continue;
      listed_name listed;
      listed.rank = host_name == "." ? 0 : host_name == ".." ? 1 : 2;
      listed.key = win::upcase(name);
      listed.name = std::move(name);
      listed.host_name = std::move(host_name);
      names.push_back(std::move(listed));
    }
    sort_listing(names);
    fill_all(::dirfd(dir), folder, names, state->entries);
    ::closedir(dir);
    if (state->entries.empty()) return fail(ERROR_FILE_NOT_FOUND);
  }
  hand_out(state->entries[0], *lpFindFileData);
  state->next = 1;
  std::unique_lock<std::shared_mutex> lock(searches_mutex());
  find_state* raw = state.release();
  searches().insert(raw);
  return static_cast<HANDLE>(raw);
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  return win::detail::filtered_find(lpFileName, [&] { return find_unfiltered(lpFileName, lpFindFileData); });
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  std::shared_lock<std::shared_mutex> lock(searches_mutex());
  find_state* state = state_of(hFindFile);
  if (state == nullptr || lpFindFileData == nullptr) {
    SetLastError(state == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Past the end the count stays where it is, so asking again keeps answering "no more".
  std::size_t place = state->next.load(std::memory_order_relaxed);
  do {
    if (place >= state->entries.size()) {
      SetLastError(ERROR_NO_MORE_FILES);
      return FALSE;
    }
  } while (!state->next.compare_exchange_weak(place, place + 1, std::memory_order_relaxed));
  hand_out(state->entries[place], *lpFindFileData);
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  std::unique_lock<std::shared_mutex> lock(searches_mutex());
  find_state* state = state_of(hFindFile);
  if (state == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  searches().erase(state);
  delete state;
  return TRUE;
}
