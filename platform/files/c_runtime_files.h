// The C library's file opening by a Windows path (_wfopen).
#pragma once

#include <cstdio>

// Opens a file by its Windows path with a C library mode ("r", "w", "a", each with "+", "b" or "t"
// after it; "t" is the host's text mode, which is binary). Null with errno set: EINVAL for a null
// argument, a mode of another form or a name Windows refuses, ENOENT for a path on no drive or a
// missing folder, EACCES for a folder (for reading too) or where the path leads off its drive
// through a link; the host's errno for everything else.
FILE* _wfopen(const wchar_t* filename, const wchar_t* mode);
