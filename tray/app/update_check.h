// The update check: the installed and the offered version, their comparison, and the check's
// boxes before an update starts.
#pragma once

#include <functional>
#include <string>

#include "platform/core/types.h"

// -1, 0 or 1 as the first version is older, the same or newer; each must have exactly four parts
// separated by "." and each part reads as the C library reads a signed decimal number. Throws
// std::runtime_error "Invalid pointer of version string" for a null text and "Invalid format of
// version string" for another number of parts.
int CompareVersions(const char* first, const char* second);

// The running suite's version, "1.7.31.2", in memory of the task allocator.
HRESULT GetInstalledVersion(LPWSTR* version);

// The version the update server offers for this system's processor (x64 or x86; any other gives
// 1633 without asking). E_FAIL when the request fails or answers another status than 200; 11 when
// the answer lacks the version tags. The version is the answer without its first 17 and last 19
// characters: the server answers exactly the two tags around it.
HRESULT GetLatestVersion(LPWSTR* version);

// The update server's address ("http://" and the host, ending in "/"): QUILLMERE_UPDATE_SERVER
// when set, else the maker's.
std::string UpdateServerAddress();

// Compares the offered with the installed version and tells the user through boxes owned by
// `owner` (the desktop's when null): a failure (its HRESULT, E_FAIL for a bad version), up to
// date, or with `confirm` the question whether to update (No: S_OK). Otherwise `start_update`
// runs with the offered version and the call returns S_OK.
HRESULT CheckForUpdate(HWND owner, BOOL confirm, const std::function<void(const std::wstring& latest)>& start_update);
