// Files of the user's temporary folder under a free form of a wanted name, shared by the tray and
// the reporter.
#pragma once

#include <string>

#include "platform/core/types.h"

// Creates the file `name` in the user's temporary folder, or else the first free "<stem> (n).<ext>"
// ("<name> (n)" without a dot) for n = 1, 2, ...; the file is made new and left empty, and its
// full path returned. E_INVALIDARG for an empty name; any other failure shows an error box on
// `owner` and answers E_FAIL.
HRESULT CreateUniqueTempFile(HWND owner, const std::wstring& name, std::wstring& path);

// The candidate name for a counter: the name itself for 0.
std::wstring UniqueTempFileName(const std::wstring& name, unsigned counter);
