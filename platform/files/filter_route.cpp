// Routing of a program's file calls through the Filter Manager's host, when QUILLMERE_FLTMGR asks
// for it: the filter's verdict on an open (go on, refuse, or open another name), the outcome, the
// last close, and renames and listings before they happen.
#include "platform/files/filter_route.h"

#include <cstdlib>

#include "platform/core/last_error.h"
#include "platform/files/directories.h"
#include "platform/files/drives.h"
#include "platform/files/file_handle.h"
#include "platform/files/file_object.h"
#include "platform/filter/fltkernel.h"
#include "platform/filter/host_io.h"
#include "platform/kernel/sync.h"

namespace win::detail {

namespace {

bool routed() {
  static const bool on = [] {
    const char* value = std::getenv("QUILLMERE_FLTMGR");
    return value && *value;
  }();
  return on;
}

// The full drive path of a name ("X:\dir\file"); empty for what no filter sees (devices, pipes,
// unmapped names).
std::wstring full_path(LPCWSTR name) {
  resolved_path resolved;
  if (!name || resolve(name, resolved, true) != ERROR_SUCCESS) return {};
  auto windows = try_from_host_path(resolved.host);
  return windows ? windows->wstring() : std::wstring();
}

ULONG disposition_of(DWORD creation) {
  switch (creation) {
    case CREATE_NEW: return FILE_CREATE;
    case CREATE_ALWAYS: return FILE_OVERWRITE_IF;
    case OPEN_ALWAYS: return FILE_OPEN_IF;
    case TRUNCATE_EXISTING: return FILE_OVERWRITE;
    default: return FILE_OPEN;
  }
}

// The rights as the I/O manager hands an open to the filters: each generic right replaced by the
// file's own rights it stands for.
DWORD mapped_access(DWORD desired) {
  constexpr DWORD standard_read = READ_CONTROL | SYNCHRONIZE;
  constexpr DWORD file_read = standard_read | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA;
  constexpr DWORD file_write =
      standard_read | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | FILE_APPEND_DATA;
  constexpr DWORD file_execute = standard_read | FILE_READ_ATTRIBUTES | FILE_EXECUTE;
  constexpr DWORD file_all = 0x001F01FF;
  DWORD mapped = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (desired & GENERIC_READ) mapped |= file_read;
  if (desired & GENERIC_WRITE) mapped |= file_write;
  if (desired & GENERIC_EXECUTE) mapped |= file_execute;
  if (desired & GENERIC_ALL) mapped |= file_all;
  return mapped;
}

}  // namespace

HANDLE filtered_create(LPCWSTR name, DWORD desired_access, DWORD share_mode, DWORD disposition, DWORD flags,
                       const std::function<HANDLE(LPCWSTR)>& open) {
  if (!routed()) return open(name);
  const std::wstring path = full_path(name);
  flt::host_io::create_answer answer;
  ULONG options = (flags & FILE_FLAG_BACKUP_SEMANTICS) ? 0 : FILE_NON_DIRECTORY_FILE;
  if (flags & FILE_FLAG_DELETE_ON_CLOSE) options |= FILE_DELETE_ON_CLOSE;
  if (path.empty() || !flt::host_io::create(path, mapped_access(desired_access), share_mode, disposition_of(disposition), options,
                                            flags & 0xFFFF, answer))
    return open(name);
  if (answer.refused != ERROR_SUCCESS) {
    SetLastError(answer.refused);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = open(answer.path.empty() ? name : answer.path.c_str());
  // An open of an existing file says ERROR_ALREADY_EXISTS in the last error: kept as it was.
  const DWORD last_after_open = GetLastError();
  const DWORD error = h == INVALID_HANDLE_VALUE ? last_after_open : ERROR_SUCCESS;
  if (answer.id) {
    flt::host_io::opened(answer.id, error);
    if (h != INVALID_HANDLE_VALUE)
      if (auto file = file_of(h)) file->filter_file = answer.id;
    SetLastError(error == ERROR_SUCCESS && h != INVALID_HANDLE_VALUE ? last_after_open : error);
  }
  return h;
}

void filtered_cleanup(std::uint64_t filter_file) {
  const DWORD last = GetLastError();
  flt::host_io::closed(filter_file);
  SetLastError(last);
}

BOOL filtered_move(LPCWSTR from, LPCWSTR to, DWORD flags, const std::function<BOOL()>& move) {
  if (!routed()) return move();
  const std::wstring source = full_path(from), target = full_path(to);
  flt::host_io::rename_answer answer;
  if (source.empty() || target.empty() ||
      !flt::host_io::rename(source, target, (flags & MOVEFILE_REPLACE_EXISTING) != 0, answer))
    return move();
  if (answer.refused != ERROR_SUCCESS) {
    SetLastError(answer.refused);
    return FALSE;
  }
  const BOOL moved = move();
  const DWORD last = GetLastError();
  if (answer.id) flt::host_io::renamed(answer.id, moved ? ERROR_SUCCESS : last);
  SetLastError(last);
  return moved;
}

HANDLE filtered_find(LPCWSTR search, const std::function<HANDLE()>& find) {
  if (routed()) {
    const std::wstring path = full_path(search);
    const auto slash = path.rfind(L'\\');
    if (slash != std::wstring::npos && slash + 1 < path.size()) {
      if (DWORD refused = flt::host_io::list(path.substr(0, slash), path.substr(slash + 1)); refused != ERROR_SUCCESS) {
        SetLastError(refused);
        return INVALID_HANDLE_VALUE;
      }
    }
  }
  return find();
}

}  // namespace win::detail
