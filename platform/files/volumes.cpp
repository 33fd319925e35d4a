// Volume searches over the drive table, as handle objects.
#include "platform/files/volumes.h"

#include "platform/core/case_fold.h"
#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/files/host_bridge.h"

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex unmounted_lock;
std::vector<std::wstring>& unmounted() {
  static std::vector<std::wstring> guids;
  return guids;
}

struct volume_search : win::handle_object {
  std::vector<std::wstring> names;
  std::size_t next = 0;
};

BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

BOOL copy_name(const std::wstring& name, LPWSTR out, DWORD size) {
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
  if (auto it = std::find(guids.begin(), guids.end(), guid_); it != guids.end()) guids.erase(it);
}

namespace detail {
std::vector<std::wstring> unmounted_volumes() {
  std::lock_guard guard(unmounted_lock);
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
  ++search->next;
  return TRUE;
}

BOOL FindVolumeClose(HANDLE hFindVolume) {
  if (!win::lookup_handle_as<volume_search>(hFindVolume)) return FALSE;
  return CloseHandle(hFindVolume);
}

BOOL GetVolumePathNamesForVolumeNameW(LPCWSTR lpszVolumeName, LPWCH lpszVolumePathNames, DWORD cchBufferLength,
                                      PDWORD lpcchReturnLength) {
  if (lpszVolumeName == nullptr) return fail(ERROR_INVALID_PARAMETER);
  std::wstring name = lpszVolumeName;
  if (name.empty() || name.back() != L'\\') return fail(ERROR_INVALID_NAME);
  // "\\?\Volume{" + 36 characters + "}\"
  static const std::wstring prefix = L"\\\\?\\Volume{";
  if (name.size() != prefix.size() + 36 + 2 || !win::equal_ignoring_case(std::wstring_view(name).substr(0, prefix.size()), prefix) ||
      name[prefix.size() + 36] != L'}')
    return fail(ERROR_INVALID_NAME);
  // A volume the table does not mount (any more) has no drive path: its list is empty.
  std::vector<std::wstring> points;
  for (auto& volume : win::detail::list_volumes())
    if (win::equal_ignoring_case(volume.name, name)) points = volume.mount_points;
  std::wstring list;
  for (auto& point : points) list += point + L'\0';
  list += L'\0';
  if (lpcchReturnLength) *lpcchReturnLength = static_cast<DWORD>(list.size());
  if (lpszVolumePathNames == nullptr || cchBufferLength < list.size()) return fail(ERROR_MORE_DATA);
  std::wmemcpy(lpszVolumePathNames, list.data(), list.size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
