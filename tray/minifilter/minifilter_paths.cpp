// Conversions between the device, drive, cloud and placeholder forms of a path.
#include "tray/minifilter/minifilter_paths.h"

#include <cwchar>
#include <exception>
#include <vector>

#include "client/vfs/entry_points.h"
#include "platform/com/namespace_name.h"
#include "platform/core/case_fold.h"
#include "platform/files/dos_devices.h"
#include "utils/filesystem/copy_remove.h"
#include "utils/filesystem/directory_iterator.h"

namespace qm_minifilter {

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The user temporary folder ("...\sa" with true, the session's own with false); empty when absent.
std::wstring user_temp_folder(bool save_as) {
  // Reaching this folder may throw, so each conversion that needs it runs inside a try block and
  // answers E_FAIL instead.
  return vfs::quillmere()->get_user_temp_directory(save_as ? 1 : 0).get().wstring();
}

std::wstring placeholder_folder() { return join_parts(user_temp_folder(false), L"mf"); }

}  // namespace

bool starts_with_folder(std::wstring_view text, std::wstring_view prefix, std::wstring* rest) {
  // The size test comes first, so the comparison always sees two strings of equal length.
  if (text.size() < prefix.size() || !win::equal_ignoring_case(text.substr(0, prefix.size()), prefix)) return false;
  // A prefix such as "C:\" already closes its element, so any character may follow it. An empty
  // prefix closes nothing: it matches only an empty text or one that starts with a separator.
  bool prefix_ends_element = !prefix.empty() && is_separator(prefix.back());
  // Keeps "\Device\HarddiskVolume1" from matching "\Device\HarddiskVolume10\x", where the next
  // character is "0".
  if (text.size() > prefix.size() && !prefix_ends_element && !is_separator(text[prefix.size()])) return false;
  // The rest keeps its leading separator and its own case: "\Device\HarddiskVolume1\x" leaves
  // "\x", which join_parts appends without adding another.
  if (rest) *rest = std::wstring(text.substr(prefix.size()));
  return true;
}

std::wstring last_element(const win::path& path) {
  std::wstring last;
  for (const auto& element : path) last = element.wstring();
  return last;
}

std::wstring join_parts(std::wstring_view first, std::wstring_view second) {
  // An empty second part adds no trailing separator, so a path that is exactly the matched folder
  // converts to the bare new folder.
  if (second.empty()) return std::wstring(first);
  if (first.empty() || is_separator(second.front()) || is_separator(first.back()))
    return std::wstring(first) + std::wstring(second);
  return std::wstring(first) + L"\\" + std::wstring(second);
}

}  // namespace qm_minifilter

using qm_minifilter::join_parts;
using qm_minifilter::starts_with_folder;

HRESULT DrivePathToDevicePath(const win::path& drivePath, win::path& devicePath) {
  std::wstring root = drivePath.root_name().wstring();
  wchar_t device[MAX_PATH] = {};
  if (root.empty() || !QueryDosDeviceW(root.c_str(), device, MAX_PATH)) return E_FAIL;
  // QueryDosDeviceW can return several strings, the current mapping first; reading the buffer as a
  // C string takes just that one. The relative path has lost its root separator, which join_parts
  // puts back.
  devicePath = win::path(join_parts(device, drivePath.relative_path().wstring()));
  return S_OK;
}

HRESULT DevicePathToDrivePath(const win::path& devicePath, win::path& drivePath) {
  wchar_t drives[512] = {};
  // A result above 512 is the size needed, not a count of characters written, so the buffer must
  // not be read then.
  DWORD length = GetLogicalDriveStringsW(512, drives);
  if (length == 0 || length > 512) return E_FAIL;
  std::wstring text = devicePath.wstring();
  // The buffer holds strings like "C:\" one after another, each with its own null, and an empty
  // string ends the list.
  for (const wchar_t* root = drives; *root; root += wcslen(root) + 1) {
    // QueryDosDeviceW wants "C:" without the trailing backslash.
    std::wstring letter = std::wstring(root, 1) + L":";
    wchar_t device[MAX_PATH] = {};
    // A drive that cannot be queried is passed over, so it does not spoil the search through the
    // others.
    if (!QueryDosDeviceW(letter.c_str(), device, MAX_PATH)) continue;
    std::wstring rest;
    if (starts_with_folder(text, device, &rest)) {
      drivePath = win::path(join_parts(letter, rest));
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT TempPathToCloudPath(const win::path& tempPath, win::path& cloudPath) {
  try {
    std::wstring rest;
    if (!starts_with_folder(tempPath.wstring(), qm_minifilter::user_temp_folder(true), &rest)) return E_FAIL;
    cloudPath = win::path(join_parts(GetNamespaceDisplayName(), rest));
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

HRESULT TempPathToPlaceholderPath(const win::path& tempPath, win::path& placeholderPath) {
  try {
    std::wstring placeholder = qm_minifilter::placeholder_folder();
    if (tempPath.empty()) {
      placeholderPath = win::path(placeholder);
      return S_OK;
    }
    std::wstring rest;
    // The path below the "sa" folder is carried over whole: "...\sa\Shared\a.txt" becomes
    // "Shared\a.txt" under "mf", so files of equal name in different folders stay apart.
    if (!starts_with_folder(tempPath.wstring(), qm_minifilter::user_temp_folder(true), &rest)) return E_FAIL;
    placeholderPath = win::path(join_parts(placeholder, rest));
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

void ClearPlaceholderFolder() {
  try {
    win::path folder(qm_minifilter::placeholder_folder());
    std::vector<win::path> entries;
    // The entries are collected before the first removal, so the listing is not walked while its
    // folder changes.
    for (const auto& entry : utils::filesystem::directory_iterator(folder, win::path(L"*"))) entries.push_back(entry.path());
    for (const auto& entry : entries) {
      try {
        utils::filesystem::remove(entry, false);
      } catch (const std::exception&) {
        // Held open or refused: it stays, the others still go.
      }
    }
  } catch (const std::exception&) {
    // No folder to list: nothing to clear.
  }
}
