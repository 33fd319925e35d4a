// Folder listings taken at FindFirstFileW and handed out one entry at a time.
#include "platform/files/find.h"

#include "platform/core/case_fold.h"
#include "platform/core/errno_map.h"
#include "platform/core/errors.h"
#include "platform/core/file_time.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/files/attributes.h"
#include "platform/files/creation_time.h"
#include "platform/files/drives.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct find_state {
  std::vector<WIN32_FIND_DATAW> entries;
  std::size_t next = 0;
};

std::mutex& searches_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::set<find_state*>& searches() {
  static std::set<find_state*> set;
  return set;
}

bool fill(const std::string& host, const std::wstring& name, WIN32_FIND_DATAW& data) {
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return false;
  std::memset(&data, 0, sizeof data);
  DWORD attributes = 0;
  if (!win::detail::host_attributes(host, st, attributes)) return false;
  data.dwFileAttributes = attributes;
  if (!win::read_creation_time(host, data.ftCreationTime, false)) return false;
  data.ftLastAccessTime = win::filetime_from_host_time(st.st_atim);
  data.ftLastWriteTime = win::filetime_from_host_time(st.st_mtim);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && S_ISREG(st.st_mode)) {
    auto size = static_cast<std::uint64_t>(st.st_size);
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
  }
  if (S_ISLNK(st.st_mode)) data.dwReserved0 = IO_REPARSE_TAG_SYMLINK;
  std::size_t n = std::min<std::size_t>(name.size(), MAX_PATH - 1);
  std::wmemcpy(data.cFileName, name.data(), n);
  data.cFileName[n] = L'\0';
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

bool listing_order(const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
  auto rank = [](const WIN32_FIND_DATAW& d) {
    if (std::wcscmp(d.cFileName, L".") == 0) return 0;
    if (std::wcscmp(d.cFileName, L"..") == 0) return 1;
    return 2;
  };
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  for (std::size_t i = 0;; ++i) {
    wchar_t x = fold(a.cFileName[i]), y = fold(b.cFileName[i]);
    if (x != y) return x < y;
    if (x == 0) return std::wcscmp(a.cFileName, b.cFileName) < 0;
  }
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

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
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
    WIN32_FIND_DATAW data;
    if (!fill(resolved.host, pattern, data)) return fail(win::error_from_errno_at(errno, resolved.host));
    state->entries.push_back(data);
  } else {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
      int e = errno;
      return fail(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : win::error_from_errno(e));
    }
    auto drive = win::find_drive(resolved.drive);
    bool drive_root = drive && drive->host_root == folder;
    while (dirent* entry = ::readdir(dir)) {
      std::string host_name = entry->d_name;
      bool dots = host_name == "." || host_name == "..";
      if (dots && drive_root) continue;
      std::wstring name = win::wide_from_host_name(host_name);
      if (!matches(pattern, name)) continue;
      WIN32_FIND_DATAW data;
      std::string host = dots ? (host_name == "." ? folder : folder + "/..") : (folder == "/" ? "/" : folder + "/") + host_name;
      if (fill(host, name, data)) state->entries.push_back(data);
    }
    ::closedir(dir);
    if (state->entries.empty()) return fail(ERROR_FILE_NOT_FOUND);
    std::sort(state->entries.begin(), state->entries.end(), listing_order);
  }
  *lpFindFileData = state->entries[0];
  state->next = 1;
  std::lock_guard<std::mutex> lock(searches_mutex());
  find_state* raw = state.release();
  searches().insert(raw);
  return static_cast<HANDLE>(raw);
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  std::lock_guard<std::mutex> lock(searches_mutex());
  find_state* state = state_of(hFindFile);
  if (state == nullptr || lpFindFileData == nullptr) {
    SetLastError(state == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (state->next >= state->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *lpFindFileData = state->entries[state->next++];
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  std::lock_guard<std::mutex> lock(searches_mutex());
  find_state* state = state_of(hFindFile);
  if (state == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  searches().erase(state);
  delete state;
  return TRUE;
}
