// The four forms of one file's path that the minifilter client meets (device, drive, cloud,
// placeholder), their conversions and the clearing of the placeholder folder.
#pragma once

#include <string>
#include <string_view>

#include "platform/files/path.h"
#include "platform/windows.h"

// Drive form ("C:\x") to device form ("\Device\HarddiskVolume1\x"); E_FAIL for a letter with no device.
HRESULT DrivePathToDevicePath(const win::path& drivePath, win::path& devicePath);
// Device form to drive form through the first drive whose device name the path starts with; E_FAIL
// when none does.
HRESULT DevicePathToDrivePath(const win::path& devicePath, win::path& drivePath);
// A file under the user temporary folder to its cloud form: the namespace display name, then the
// rest of the path. E_FAIL outside that folder and on any failure.
HRESULT TempPathToCloudPath(const win::path& tempPath, win::path& cloudPath);
// A file under the user temporary folder to its place in the placeholder folder ("mf" in the
// session temporary folder); an empty path gives the placeholder folder itself.
HRESULT TempPathToPlaceholderPath(const win::path& tempPath, win::path& placeholderPath);
// Deletes everything inside the placeholder folder; an entry that cannot go is left and the next
// one tried.
void ClearPlaceholderFolder();

namespace qm_minifilter {

// Whether `text` starts with `prefix`, ignoring case, and the prefix ends at an element's end (the
// text ends there or a separator follows), so that "...\sa" never matches "...\sa2". The rest after
// the prefix goes to `rest`.
bool starts_with_folder(std::wstring_view text, std::wstring_view prefix, std::wstring* rest = nullptr);
// Joins two parts with one separator between them, unless the second starts with one.
std::wstring join_parts(std::wstring_view first, std::wstring_view second);
// The last element of a path ("" for an empty one).
std::wstring last_element(const win::path& path);
// The debug trace some notifications are handed to; it writes nothing.
void debug_trace(const std::wstring& text);

}  // namespace qm_minifilter
