// The installer run of the tray, which the reporter's new-version link runs too: download the
// installer of the new version, start it with the running version and the user's proxy, wait.
#pragma once

#include <functional>
#include <string>

#include "platform/core/types.h"
#include "utils/settings/connection_records.h"

// Fetches the address into the file (a Windows path); throws a standard exception on failure.
using installer_download =
    std::function<void(const vfs::proxy_settings& proxy, const std::string& url, const std::wstring& file)>;
// Told the download's progress; nothing in the suite passes one yet.
using update_progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Downloads the installer into the folder "Quillmere" of the user's temporary folder ("setup.exe",
// or "setup(n).exe" when an older file of that name cannot be removed), starts it and waits for it:
// with an owner, the owner is disabled and this thread's messages are pumped meanwhile, then the
// owner is enabled and brought to the top. The installer goes to the recycle bin afterwards.
// False when the folder, the download or the start failed.
bool CUpdate(HWND owner, const update_progress& progress, const installer_download& download);

// The installer's arguments for the running version and the proxy record; a value with a blank,
// tab or quote is quoted by the Windows command-line rules, so it stays one argument.
std::wstring InstallerArguments(const std::string& version, const vfs::proxy_settings& proxy);

// Where the installer is fetched from (the service's web site by default); tests put their own.
void SetInstallerAddress(const std::string& url);
