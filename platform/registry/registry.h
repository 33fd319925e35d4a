// The registry: the current user's and the machine's hives, kept in SQLite files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/core/types.h"

using HKEY = struct HKEY__*;
using PHKEY = HKEY*;
using LSTATUS = LONG;
using REGSAM = DWORD;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u));

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_EXECUTE = 0x00020019;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0000;
constexpr DWORD REG_OPTION_VOLATILE = 0x0001;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// The functions return the Win32 error code (ERROR_SUCCESS on success) and leave the last error alone.
// Key paths are "\"-separated and case-insensitive. In the machine hive, creating keys, opening
// them with write rights and changing values need elevation (ERROR_ACCESS_DENIED otherwise).
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR key_class, DWORD options,
                        REGSAM desired, LPSECURITY_ATTRIBUTES attributes, PHKEY result, LPDWORD disposition);
// HKEY_CLASSES_ROOT opens the user's "Software\Classes" key of that path when it exists, else the
// machine's; it cannot be created or written through that root.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM desired, PHKEY result);
// String values (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) are handed over as wchar_t text measured in
// bytes of that text (sizeof), and kept as UTF-16LE, as Windows keeps them; other types keep their
// bytes. A buffer that is too small gives ERROR_MORE_DATA with the size needed; a missing value
// ERROR_FILE_NOT_FOUND.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD reserved, LPDWORD type, BYTE* data, LPDWORD data_size);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD reserved, DWORD type, const BYTE* data, DWORD data_size);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR value_name);
// Sub-keys by index, in the order of their upper-cased names (KEY_ENUMERATE_SUB_KEYS). name_chars
// holds the buffer's size in characters, terminator included, and receives the name's length
// without it; a name that does not fit gives ERROR_MORE_DATA and leaves both alone. An index past
// the last gives ERROR_NO_MORE_ITEMS. Keys have no class (an empty one is stored) and report a
// zero last write time.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_chars, LPDWORD reserved, LPWSTR key_class,
                      LPDWORD class_chars, PFILETIME last_write_time);
// Values by index, in the order they were first set (KEY_QUERY_VALUE). The name as for
// RegEnumKeyExW; the data as for RegQueryValueExW (a small buffer gives ERROR_MORE_DATA and the
// size needed). ERROR_NO_MORE_ITEMS past the last value.
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR value_name, LPDWORD value_name_chars, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD data_size);
// Deletes a sub-key with everything below it, or, without a sub-key, every value and sub-key of
// the key itself. The key needs DELETE, KEY_ENUMERATE_SUB_KEYS and KEY_QUERY_VALUE. Handles of
// deleted keys then fail with ERROR_KEY_DELETED.
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR sub_key);
LSTATUS RegCloseKey(HKEY key);

// The older forms: the key is opened, or created when missing, with the most rights the caller
// may have (all of them, or reading only in the machine hive without elevation). Creating a
// missing key still needs the right to write.
LSTATUS RegOpenKeyW(HKEY key, LPCWSTR sub_key, PHKEY result);
LSTATUS RegCreateKeyW(HKEY key, LPCWSTR sub_key, PHKEY result);
// Deletes a sub-key with everything below it (RegDeleteTreeW); a null or empty sub-key is refused
// with ERROR_INVALID_PARAMETER rather than emptying the key itself.
LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR sub_key);

namespace win {

// Hive files: QUILLMERE_USER_HIVE and QUILLMERE_MACHINE_HIVE when set (tests use temporary
// files), else "registry/user.db3" in the user's configuration folder (XDG_CONFIG_HOME or
// ~/.config, "quillmere") and "/var/lib/quillmere/registry/machine.db3".
std::string user_hive_path();
std::string machine_hive_path();

// RegQueryValueExW calls made by this process so far, for tests that count registry reads.
long registry_value_queries();

// Puts a key of the machine hive, with everything below it, under a reader list of SID texts, as
// a key's security would on Windows: besides elevated callers (SYSTEM and Administrators) only
// the listed accounts open the key or read its values; others get ERROR_ACCESS_DENIED. The values
// move out of the hive file (readable by every account) into "<hive>.private", readable by its
// owner only. Needs elevation and WRITE_DAC on the handle; the user hive, a root key and SIDs
// holding ";" give ERROR_INVALID_PARAMETER. A later call replaces the list.
LSTATUS set_key_readers(HKEY key, const std::vector<std::wstring>& sids);
// The reader list that governs a key (its own or its nearest ancestor's); nullopt when none does.
LSTATUS get_key_readers(HKEY key, std::optional<std::vector<std::wstring>>& sids);

}  // namespace win
