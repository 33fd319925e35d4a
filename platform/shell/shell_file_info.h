// SHGetFileInfoW: the shell's small or large icon of a file named by its name alone.
#pragma once

#include "platform/ui/gdi/gdi.h"

struct SHFILEINFOW {
  HICON hIcon;
  int iIcon;
  DWORD dwAttributes;
  WCHAR szDisplayName[260];
  WCHAR szTypeName[80];
};

constexpr UINT SHGFI_ICON = 0x000000100;
constexpr UINT SHGFI_LARGEICON = 0x000000000;
constexpr UINT SHGFI_SMALLICON = 0x000000001;
constexpr UINT SHGFI_USEFILEATTRIBUTES = 0x000000010;

// Only the icon is given, and only from the name (SHGFI_USEFILEATTRIBUTES): a document page,
// 16 x 16 with SHGFI_SMALLICON, else 32 x 32, a new icon the caller destroys. Nonzero on
// success; 0 without SHGFI_USEFILEATTRIBUTES (nothing of the file is read) or without an out record.
DWORD_PTR SHGetFileInfoW(LPCWSTR pszPath, DWORD dwFileAttributes, SHFILEINFOW* psfi, UINT cbFileInfo, UINT uFlags);
