// The sync service configured and registered the way its configuration tool would leave it, for the programs and tests that run the service themselves.
#pragma once

#include <string>
#include <vector>

#include "platform/windows.h"

namespace qm_run {

// The web interface's address (e.g. "http://127.0.0.1/quillmere"), port and template folder (a
// Windows path; empty leaves the folder as it is).
void configure_web(const std::wstring& address, DWORD port, const std::wstring& templates = L"");

// The cloud account the service signs in with, which is also the one pair the web sign-in admits.
// As the controller does, the store's key is first closed to everyone but SYSTEM, Administrators
// and the service's log-on account (LocalSystem). Answers the Win32 code of a failed restriction.
LSTATUS store_account(const std::wstring& user, const std::wstring& password);

// The service's cloud client reads its API address from the user settings of the account it runs
// as, which live in that account's own hive, not in the caller's. Swaps this process's user hive
// for the time of the write, so call it before other threads depend on the environment.
void point_account_at(const std::wstring& api_address, const std::wstring& account_sid = L"S-1-5-18");

// The service's sign-in makes its user's temporary folder inside the client's temporary root
// ("%TEMP%\Quillmere") but not the root itself, which an installed system already has: makes it.
void make_client_temp_root();

// Runs a program with the arguments, as a console would, and answers its exit status (128 plus
// the signal when one ended it, -1 when it could not be started).
int run_program(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace qm_run
