// Device names of the mapped drive letters.
#include "platform/files/dos_devices.h"

#include <cwctype>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/files/drives.h"

namespace {

// "\Device\HarddiskVolumeN" for a letter ("C:" or "C"), or nothing when it is not mapped.
std::optional<std::wstring> device_of_letter(std::wstring_view name) {
  if (name.empty() || name.size() > 2 || (name.size() == 2 && name[1] != L':')) return std::nullopt;
  wchar_t letter = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(name[0])));
  if (letter < L'A' || letter > L'Z') return std::nullopt;
  // Shares don't advance the count, and the table keeps its letters sorted, so N depends on what
  // else is mapped: with C: and E:, E: is volume 2, but once D: is mapped too it becomes volume 3.
  int index = 0;
  for (const auto& drive : win::drives()) {
    if (drive.is_share()) continue;
    ++index;
    // Table names are stored in upper case, which is why the letter was raised above.
    if (drive.name[0] == letter) return L"\\Device\\HarddiskVolume" + std::to_wstring(index);
  }
  return std::nullopt;
}

}  // namespace

DWORD QueryDosDeviceW(LPCWSTR device_name, LPWSTR target_path, DWORD max_chars) {
  if (!device_name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  auto device = device_of_letter(device_name);
  if (!device) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  // Two terminators close the list of one name: the 23 characters of "\Device\HarddiskVolume1"
  // need 25.
  DWORD needed = static_cast<DWORD>(device->size() + 2);
  if (!target_path || max_chars < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(device->begin(), device->end(), target_path);
  target_path[device->size()] = L'\0';
  target_path[device->size() + 1] = L'\0';
  return needed;
}

DWORD GetLogicalDriveStringsW(DWORD nBufferLength, LPWSTR lpBuffer) {
  std::wstring list;
  for (const auto& drive : win::drives()) {
    if (drive.is_share()) continue;
    list += drive.root();
    list += L'\0';
  }
  // With C: and D: mapped the list holds 8 characters, so 9 are needed, yet success returns 8.
  DWORD needed = static_cast<DWORD>(list.size() + 1);
  if (!lpBuffer || nBufferLength < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return needed;
  }
  std::copy(list.begin(), list.end(), lpBuffer);
  lpBuffer[list.size()] = L'\0';
  // With no letter mapped the result is 0, and the cleared error marks that as success.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(list.size());
}

namespace win {

std::optional<std::wstring> device_path_of(const path& drive_path) {
  std::wstring text = drive_path.wstring();
  // A share path has a separator as its second character and ends here.
  if (text.size() < 2 || text[1] != L':') return std::nullopt;
  auto device = device_of_letter(text.substr(0, 2));
  if (!device) return std::nullopt;
  // The rest keeps its leading separator, so none is added.
  return *device + text.substr(2);
}

}  // namespace win
