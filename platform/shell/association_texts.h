// Texts that associations are made of: icon locations, URLs, extensions, short paths and
// indirect strings.
#pragma once

#include "platform/core/types.h"

// Splits "file,index" in place: the text ends at the last comma and the index after it is
// returned (a leading '-' makes it negative; digits only, so "x,abc" gives 0). Without a comma the
// text is left as it is and 0 is returned; quotes around the file are removed. Null gives 0.
int PathParseIconLocationW(LPWSTR pszIconFile);
// TRUE for a text opening with a scheme (a letter, then letters, digits, '+', '-' or '.', at least
// two characters in all) and a colon; "C:\\x" and plain names are not URLs.
BOOL PathIsURLW(LPCWSTR pszPath);
// The last '.' of the last path element (after the last '\\' or '/'), or the terminator when that
// element has none or its dot is followed by a blank; null for null.
LPWSTR PathFindExtensionW(LPCWSTR pszPath);
// Files have no short names here: an existing file's or folder's path is answered as it stands.
// Returns the characters copied without the terminator, or, for a buffer too small, the size
// needed with it; 0 with the last error for a path that does not exist (ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND) and ERROR_INVALID_PARAMETER for null.
DWORD GetShortPathNameW(LPCWSTR lpszLongPath, LPWSTR lpszShortPath, DWORD cchBuffer);
// An indirect string "@module,-id" resolves to string `id` of that module's string table (the
// module named as GetModuleHandleW finds it, else the file at that path loaded for its resources);
// any text not opening with '@' is copied as it stands. A module that is neither loaded nor a
// file that loads, or an id it lacks, gives HRESULT_FROM_WIN32 of the lookup's error; a text that does not fit E_POINTER (the buffer then holds an empty text). "shlwapi.dll"
// exports it by name and as ordinal 487.
HRESULT SHLoadIndirectString(LPCWSTR pszSource, LPWSTR pszOutBuf, UINT cchOutBuf, void** ppvReserved);
