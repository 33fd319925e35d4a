// Shell path helpers: PathIsUNCW, PathIsUNCServerW, PathIsUNCServerShareW, PathIsNetworkPathW, PathIsPrefixW,
// PathFindFileNameW and PathMatchSpecW.
#pragma once

#include "platform/core/types.h"

// TRUE for "\\server", "\\server\share..." and "\\?\UNC\..." paths (backslashes only); FALSE for
// "\\?\" and "\\.\" paths of other kinds and for drive and relative paths.
BOOL PathIsUNCW(LPCWSTR pszPath);

// TRUE for a server alone: "\\server" (and "\\" itself), with no backslash after the name.
BOOL PathIsUNCServerW(LPCWSTR pszPath);

// TRUE for paths that reach the network: the UNC forms of PathIsUNCW. The layer maps no drive
// letter to a share, so a drive path is never one.
BOOL PathIsNetworkPathW(LPCWSTR pszPath);

// TRUE when the text after the leading "\\" holds exactly one backslash, as in "\\server\share"
// (also "\\server\", which the shell counts too).
BOOL PathIsUNCServerShareW(LPCWSTR pszPath);

// TRUE when the elements of pszPrefix are, without regard to case, the leading elements of pszPath
// ("C:\\a" is a prefix of "C:\\A\\b" and of "C:\\a", not of "C:\\ab"). FALSE for a null or empty text.
BOOL PathIsPrefixW(LPCWSTR pszPrefix, LPCWSTR pszPath);

// The file-name part of a path: what follows its last "\", "/" or ":" (a separator that ends the
// text does not count, so "C:\a\b\" gives "b\"); the text itself when it holds none. Null for null.
LPWSTR PathFindFileNameW(LPCWSTR pszPath);

// Whether a file name matches a pattern: "*" any run of characters, "?" any one, other characters
// without regard to case; several patterns may be given separated by ";", each with leading blanks
// skipped. "*.*" matches every name, one without a dot too.
BOOL PathMatchSpecW(LPCWSTR pszFile, LPCWSTR pszSpec);
