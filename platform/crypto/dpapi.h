// The Data Protection API: CryptProtectData and CryptUnprotectData over per-user and machine keys.
#pragma once

#include <string>

#include "platform/core/types.h"

struct DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using PDATA_BLOB = DATA_BLOB*;

struct CRYPTPROTECT_PROMPTSTRUCT {
  DWORD cbSize;
  DWORD dwPromptFlags;
  HWND hwndApp;
  LPCWSTR szPrompt;
};
using PCRYPTPROTECT_PROMPTSTRUCT = CRYPTPROTECT_PROMPTSTRUCT*;

constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;
constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4;

// Encrypts the data with AES-256-GCM under the calling account's key, or under the machine's key
// with CRYPTPROTECT_LOCAL_MACHINE (which every local account can then unprotect). The optional
// entropy is bound in: the same bytes must be given to unprotect. The blob is LocalAlloc memory
// for the caller to free with LocalFree. No description is kept and no prompt is ever shown.
// Failures: ERROR_INVALID_PARAMETER for a missing input or output; ERROR_ACCESS_DENIED when the key
// cannot be made (the machine's key is made only by an elevated process) or its file is not one
// the account may trust.
BOOL CryptProtectData(DATA_BLOB* data_in, LPCWSTR description, DATA_BLOB* entropy, PVOID reserved,
                      CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* data_out);
// Decrypts a blob of CryptProtectData with the key its blob names (the flags do not choose it).
// Another key, another entropy or any changed byte gives ERROR_INVALID_DATA; a key file the
// account may not trust gives ERROR_ACCESS_DENIED. A description asked for is an empty text
// (LocalAlloc memory).
BOOL CryptUnprotectData(DATA_BLOB* data_in, LPWSTR* description, DATA_BLOB* entropy, PVOID reserved,
                        CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* data_out);

namespace win {

// Key files: 32 random bytes beside each registry hive ("<hive file>.key"), so they move with the
// hive. The user's key has mode 0600; the machine's 0644 (every local account reads it).
std::string user_protection_key_path();
std::string machine_protection_key_path();

}  // namespace win
