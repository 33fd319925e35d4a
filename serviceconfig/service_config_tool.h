// The configuration tool's entry, its shared texts and the pure steps of its main dialog: the URL
// for browsers, the account a picked object names, and the text of an error.
#pragma once

#include <string>

#include "platform/windows.h"

// Shown in a password field instead of a stored password; a field still holding exactly this text
// at saving time leaves the stored password as it is.
extern const wchar_t* const PasswordPlaceholder;

namespace service_config {

// The program's entry after its start-up: "/Remove" as the whole command line (without the
// program name) removes the service and answers its HRESULT when negative, else 0; any other
// command line runs the settings dialog and answers 0.
int RunSyncServiceConfig();
// The command line after the program name, as GetCommandLineW holds it.
std::wstring CommandLineArguments();

// "scheme://host:port/path" of the first http or https URL in the address, with the port given
// (the address's own port and its query dropped); only the separators and the port without one.
std::wstring BuildBrowserUrl(const std::wstring& address, int port);
// The domain and account name of a picked object: for "WinNT://domain/computer/user" the domain
// and the user; for a path with one part after the domain that part; otherwise the object's name
// and no domain.
void SplitPickedAccount(const std::wstring& name, const std::wstring& path, std::wstring& domain,
                        std::wstring& account);
// The log-on account for a domain and name: the system's three service accounts by their SCM
// names, ".\name" in a workgroup, otherwise "domain\name".
std::wstring NormalizeAccountName(const std::wstring& domain, const std::wstring& name);
// The system's text for an HRESULT, or "Unknown error %08X".
std::wstring ErrorText(HRESULT hr);

// How long the tool waits for a service that stays starting or stopping: the larger of the
// service's wait hint and this floor (30 s; tests shorten it).
void SetServiceWaitFloor(DWORD milliseconds);
DWORD GetServiceWaitFloor();

}  // namespace service_config
