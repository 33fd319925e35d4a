// Shell path tests: PathIsUNCW and PathIsUNCServerShareW.
#pragma once

#include "platform/core/types.h"

// TRUE for "\\server", "\\server\share..." and "\\?\UNC\..." paths (backslashes only); FALSE for
// "\\?\" and "\\.\" paths of other kinds and for drive and relative paths.
BOOL PathIsUNCW(LPCWSTR pszPath);

// TRUE when the text after the leading "\\" holds exactly one backslash, as in "\\server\share"
// (also "\\server\", which the shell counts too).
BOOL PathIsUNCServerShareW(LPCWSTR pszPath);
