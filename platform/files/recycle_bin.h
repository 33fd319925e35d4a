// The shell's file operation for deletes: SHFileOperationW(FO_DELETE), with FOF_ALLOWUNDO into the layer's recycle bin.
#pragma once

#include "platform/core/types.h"

#include <string>

using FILEOP_FLAGS = WORD;
using PCZZWSTR = const wchar_t*;

constexpr UINT FO_MOVE = 0x0001;
constexpr UINT FO_COPY = 0x0002;
constexpr UINT FO_DELETE = 0x0003;
constexpr UINT FO_RENAME = 0x0004;

constexpr FILEOP_FLAGS FOF_MULTIDESTFILES = 0x0001;
constexpr FILEOP_FLAGS FOF_CONFIRMMOUSE = 0x0002;
constexpr FILEOP_FLAGS FOF_SILENT = 0x0004;
constexpr FILEOP_FLAGS FOF_RENAMEONCOLLISION = 0x0008;
constexpr FILEOP_FLAGS FOF_NOCONFIRMATION = 0x0010;
constexpr FILEOP_FLAGS FOF_WANTMAPPINGHANDLE = 0x0020;
constexpr FILEOP_FLAGS FOF_ALLOWUNDO = 0x0040;
constexpr FILEOP_FLAGS FOF_FILESONLY = 0x0080;
constexpr FILEOP_FLAGS FOF_SIMPLEPROGRESS = 0x0100;
constexpr FILEOP_FLAGS FOF_NOCONFIRMMKDIR = 0x0200;
constexpr FILEOP_FLAGS FOF_NOERRORUI = 0x0400;
constexpr FILEOP_FLAGS FOF_NO_UI = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_NOCONFIRMMKDIR;

struct SHFILEOPSTRUCTW {
  HWND hwnd;
  UINT wFunc;
  PCZZWSTR pFrom;  // one or more paths, each ended by a zero, the list by a second zero
  PCZZWSTR pTo;
  FILEOP_FLAGS fFlags;
  BOOL fAnyOperationsAborted;
  LPVOID hNameMappings;
  PCWSTR lpszProgressTitle;
};
using LPSHFILEOPSTRUCTW = SHFILEOPSTRUCTW*;

// FO_DELETE only. With FOF_ALLOWUNDO each item moves into the recycle folder of its drive
// (win::recycle_folder), otherwise it is deleted for good (folders with their content). Answers 0,
// or the Win32 error of the first item that failed: ERROR_FILE_NOT_FOUND for a missing item,
// ERROR_SHARING_VIOLATION for a file open without FILE_SHARE_DELETE, ERROR_INVALID_PARAMETER for an
// empty list. Items before the failing one stay deleted. Other functions answer
// ERROR_CALL_NOT_IMPLEMENTED.
int SHFileOperationW(LPSHFILEOPSTRUCTW lpFileOp);

namespace win {

// The host folder that receives recycled items of the drive of `windows_path`:
// $QUILLMERE_RECYCLE_BIN (else $XDG_DATA_HOME/quillmere/RecycleBin, else
// ~/.local/share/quillmere/RecycleBin) joined with the volume GUID of that drive. Each recycled
// item lies there as "$R" + a unique tag, beside "$I" + the same tag: a text file holding the
// item's Windows path (UTF-8) and the deletion time (seconds since 1970) on two lines.
std::string recycle_folder(const std::wstring& windows_path);

// Tests make every following FO_DELETE answer `code` without touching anything (0 ends it).
void set_recycle_bin_failure(DWORD code);

}  // namespace win
