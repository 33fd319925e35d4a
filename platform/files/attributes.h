// File attributes: GetFileAttributesW / SetFileAttributesW, with hidden, system and read-only kept per file.
#pragma once

#include "platform/core/types.h"

#include <string>
#include <sys/stat.h>

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x00000040;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
constexpr DWORD FILE_ATTRIBUTE_SPARSE_FILE = 0x00000200;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;
constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x00000800;
constexpr DWORD FILE_ATTRIBUTE_OFFLINE = 0x00001000;
constexpr DWORD FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x00002000;
constexpr DWORD FILE_ATTRIBUTE_ENCRYPTED = 0x00004000;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000C;

// The attributes of a file or folder, without following a final symbolic link (which reports
// FILE_ATTRIBUTE_REPARSE_POINT, plus FILE_ATTRIBUTE_DIRECTORY when it points to a folder). Folders
// report FILE_ATTRIBUTE_DIRECTORY; files without kept attributes report FILE_ATTRIBUTE_ARCHIVE;
// a file with no attribute at all reports FILE_ATTRIBUTE_NORMAL. INVALID_FILE_ATTRIBUTES with the
// last error on failure (2 for a missing leaf, 3 for a missing folder or drive).
DWORD GetFileAttributesW(LPCWSTR lpFileName);

// Keeps read-only, hidden, system, archive, temporary, offline and not-content-indexed; other bits
// are ignored. The word lives in the extended attribute "user.quillmere.attributes"; where the file
// system has none, in a table of the process. Read-only is honoured by the layer's delete calls.
BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);

namespace win::detail {
// The attribute word of a host file as GetFileAttributesW reports it (false with errno on failure).
bool host_attributes(const std::string& host, DWORD& attributes);
// The same from the file's lstat, which the caller took just before; `none_kept` when the caller
// knows that no attribute word is kept for the file anywhere.
bool host_attributes(const std::string& host, const struct stat& st, DWORD& attributes, bool none_kept = false);
}  // namespace win::detail
