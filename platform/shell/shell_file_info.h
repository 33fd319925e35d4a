// SHGetFileInfoW: a file's type name, its icon and its index in the system image lists.
#pragma once

#include "platform/ui/gdi/gdi.h"

struct SHFILEINFOW {
  HICON hIcon;
  int iIcon;
  DWORD dwAttributes;
  WCHAR szDisplayName[260];
  WCHAR szTypeName[80];
};

constexpr UINT SHGFI_LARGEICON = 0x000000000;
constexpr UINT SHGFI_SMALLICON = 0x000000001;
constexpr UINT SHGFI_USEFILEATTRIBUTES = 0x000000010;
constexpr UINT SHGFI_ICON = 0x000000100;
constexpr UINT SHGFI_TYPENAME = 0x000000400;
constexpr UINT SHGFI_SYSICONINDEX = 0x000004000;

// The item is known by its name and dwFileAttributes alone under SHGFI_USEFILEATTRIBUTES (nothing
// of the file is read; "*" names any file), else it must exist and its own attributes count. The
// icon is its type's (see win::shell::type_icon_of): SHGFI_SYSICONINDEX puts its system list
// index in iIcon and answers that list (small with SHGFI_SMALLICON, else large) as the result;
// SHGFI_ICON a new icon of 16 x 16 with SHGFI_SMALLICON, else 32 x 32, which the caller destroys.
// SHGFI_TYPENAME: "File folder" (the "Directory" type's name) for folders, the extension's type
// name ("XYZ File" for an extension without one), "File" without an extension. Otherwise
// nonzero on success; 0 for a missing item or without an out record of sizeof(SHFILEINFOW).
DWORD_PTR SHGetFileInfoW(LPCWSTR pszPath, DWORD dwFileAttributes, SHFILEINFOW* psfi, UINT cbFileInfo, UINT uFlags);
