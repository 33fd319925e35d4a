// Volume searches over the drive table as handle objects, mount point names and volume devices.
#include "platform/files/volumes.h"

#include "platform/core/case_fold.h"
#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/files/drives.h"
#include "platform/files/host_bridge.h"

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Answers the volume calls from two sources: the drive table, read afresh by each call that needs
// it, and settings that tests make. A search copies the volume names into a handle object when it
// starts, and later calls walk that copy by index. Name and device lookups first ask whether a
// test injected an error for them, then consult the table. Two locks guard the test state:
// unmounted_lock the extra volumes, failure_lock the injected errors and the empty-list switch.
std::mutex unmounted_lock;
// Hands out a reference to the list itself, so a caller must hold unmounted_lock for as long as it
// uses the result.
std::vector<std::wstring>& unmounted() {
  static std::vector<std::wstring> guids;
  return guids;
}

struct volume_search : win::handle_object {
  std::vector<std::wstring> names;
  // Index of the name FindNextVolumeW gives next; equal to names.size() once the list is used up.
  std::size_t next = 0;
};

// What tests asked the volume calls to answer instead.
struct injected_failure {
  DWORD code = 0;
  std::wstring letters;  // upper case; empty: every letter
};
std::mutex failure_lock;
// Indexed by the value of volume_call, so a new enumerator needs a larger array.
injected_failure failures[3];
bool empty_path_names = false;

// The injected error of `call` for a drive letter (0 for a call without letter), or 0.
DWORD injected(win::volume_call call, wchar_t letter = 0) {
  std::lock_guard guard(failure_lock);
  const auto& failure = failures[static_cast<int>(call)];
  if (failure.code == 0) return 0;
  // With letters "DF", 'd' is upcased, found and fails, while 'C' goes through.
  if (failure.letters.empty() || failure.letters.find(win::upcase(letter)) != std::wstring::npos) return failure.code;
  return 0;
}

bool is_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// A volume's device only lives as long as its handle; nothing can be read or written through it.
struct volume_device : win::handle_object {};

BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

BOOL copy_name(const std::wstring& name, LPWSTR out, DWORD size) {
  // The size counts characters including the terminator: a volume name of 49 characters needs a
  // size of 50.
  if (out == nullptr || size < name.size() + 1) return fail(ERROR_FILENAME_EXCED_RANGE);
  std::wmemcpy(out, name.c_str(), name.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

namespace win {

scoped_unmounted_volume::scoped_unmounted_volume(std::wstring guid) : guid_(std::move(guid)) {
  std::lock_guard guard(unmounted_lock);
  unmounted().push_back(guid_);
}

scoped_unmounted_volume::~scoped_unmounted_volume() {
  std::lock_guard guard(unmounted_lock);
  auto& guids = unmounted();
  // Erases one entry only, so two objects with the same guid each take away their own.
  if (auto it = std::find(guids.begin(), guids.end(), guid_); it != guids.end()) guids.erase(it);
}

// Replaces the earlier setting of this call rather than adding to it: "D" and then "F" leaves only
// F failing.
void set_volume_failure(volume_call call, DWORD code, std::wstring_view letters) {
  std::lock_guard guard(failure_lock);
  auto& failure = failures[static_cast<int>(call)];
  failure.code = code;
  failure.letters.clear();
  for (wchar_t c : letters) failure.letters += upcase(c);
}

void set_volume_path_names_empty(bool empty) {
  std::lock_guard guard(failure_lock);
  empty_path_names = empty;
}

namespace detail {

// False means the name is not a volume device and `out` is untouched. True means the call is
// answered: `out` holds a handle or INVALID_HANDLE_VALUE, and the last error is set.
bool open_volume_device(LPCWSTR name, HANDLE& out) {
  if (name == nullptr) return false;
  const std::wstring_view text(name);
  // The length test comes first and keeps the indexing in range; it also turns away "\\?\C:\",
  // which has seven characters.
  if (text.size() != 6 || text[0] != L'\\' || text[1] != L'\\' || (text[2] != L'?' && text[2] != L'.') ||
      text[3] != L'\\' || !is_letter(text[4]) || text[5] != L':')
    return false;
  out = INVALID_HANDLE_VALUE;
  if (DWORD code = injected(volume_call::device_open, text[4])) {
    SetLastError(code);
    return true;
  }
  auto drive = find_drive(text.substr(4, 2));
  if (!drive || drive->is_share()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return true;
  }
  out = insert_handle(std::make_shared<volume_device>());
  SetLastError(ERROR_SUCCESS);
  return true;
}

std::vector<std::wstring> unmounted_volumes() {
  std::lock_guard guard(unmounted_lock);
  // The copy is made before the guard releases the lock.
  return unmounted();
}
}  // namespace detail

}  // namespace win

HANDLE FindFirstVolumeW(LPWSTR lpszVolumeName, DWORD cchBufferLength) {
  auto search = std::make_shared<volume_search>();
  for (auto& volume : win::detail::list_volumes()) search->names.push_back(volume.name);
  if (search->names.empty()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return INVALID_HANDLE_VALUE;
  }
  // Copied before the handle exists, so a buffer too small leaves no search to close.
  if (!copy_name(search->names[0], lpszVolumeName, cchBufferLength)) return INVALID_HANDLE_VALUE;
  search->next = 1;
  HANDLE h = win::insert_handle(search);
  SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL FindNextVolumeW(HANDLE hFindVolume, LPWSTR lpszVolumeName, DWORD cchBufferLength) {
  auto search = win::lookup_handle_as<volume_search>(hFindVolume);
  if (!search) return FALSE;
  if (search->next >= search->names.size()) return fail(ERROR_NO_MORE_FILES);
  if (!copy_name(search->names[search->next], lpszVolumeName, cchBufferLength)) return FALSE;
  // Advances only after a successful copy, so a call that failed on a small buffer can be repeated
  // with a larger one for the same name.
  ++search->next;
  return TRUE;
}

BOOL FindVolumeClose(HANDLE hFindVolume) {
  // Any handle that is not a volume search is refused here instead of being closed.
  if (!win::lookup_handle_as<volume_search>(hFindVolume)) return FALSE;
  return CloseHandle(hFindVolume);
}

BOOL GetVolumePathNamesForVolumeNameW(LPCWSTR lpszVolumeName, LPWCH lpszVolumePathNames, DWORD cchBufferLength,
                                      PDWORD lpcchReturnLength) {
  if (lpszVolumeName == nullptr) return fail(ERROR_INVALID_PARAMETER);
  // Comes before the checks of the name's form, so an injected error also answers a malformed
  // name.
  if (DWORD code = injected(win::volume_call::path_names)) return fail(code);
  std::wstring name = lpszVolumeName;
  if (name.empty() || name.back() != L'\\') return fail(ERROR_INVALID_NAME);
  // "\\?\Volume{" + 36 characters + "}\"
  static const std::wstring prefix = L"\\\\?\\Volume{";
  // 11 + 36 + 2 makes 49 characters, with the brace at index 47. The 36 characters between the
  // braces are not checked; a wrong GUID just matches no volume.
  if (name.size() != prefix.size() + 36 + 2 || !win::equal_ignoring_case(std::wstring_view(name).substr(0, prefix.size()), prefix) ||
      name[prefix.size() + 36] != L'}')
    return fail(ERROR_INVALID_NAME);
  // A volume the table does not mount (any more) has no drive path: its list is empty.
  std::vector<std::wstring> points;
  for (auto& volume : win::detail::list_volumes())
    if (win::equal_ignoring_case(volume.name, name)) points = volume.mount_points;
  {
    std::lock_guard guard(failure_lock);
    if (empty_path_names) points.clear();
  }
  std::wstring list;
  // The zeros are counted in the list's size: "C:\" alone gives 3 + 1 + 1 = 5, no mount point
  // gives 1.
  for (auto& point : points) list += point + L'\0';
  list += L'\0';
  // Set before the buffer is checked, so a caller can ask for the length with a null buffer.
  if (lpcchReturnLength) *lpcchReturnLength = static_cast<DWORD>(list.size());
  if (lpszVolumePathNames == nullptr || cchBufferLength < list.size()) return fail(ERROR_MORE_DATA);
  std::wmemcpy(lpszVolumePathNames, list.data(), list.size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR lpszVolumeMountPoint, LPWSTR lpszVolumeName, DWORD cchBufferLength) {
  if (lpszVolumeMountPoint == nullptr) return fail(ERROR_INVALID_PARAMETER);
  const std::wstring_view point(lpszVolumeMountPoint);
  if (point.empty() || point.back() != L'\\') return fail(ERROR_INVALID_NAME);
  // "C:" has already failed for its missing backslash; "C:\data\" ends up here.
  if (point.size() != 3 || !is_letter(point[0]) || point[1] != L':') return fail(ERROR_NOT_A_REPARSE_POINT);
  // Needs the letter, hence after the form checks.
  if (DWORD code = injected(win::volume_call::mount_point, point[0])) return fail(code);
  auto drive = win::find_drive(point.substr(0, 2));
  if (!drive || drive->is_share()) return fail(ERROR_FILE_NOT_FOUND);
  return copy_name(drive->volume_path(), lpszVolumeName, cchBufferLength);
}
