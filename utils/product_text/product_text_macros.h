// The product text macros "%APP_NAME%" and "%DRIVE_NAME%" and the string resources expanded with them.
#pragma once

#include <string>

#include "platform/com/namespace_name.h"
#include "platform/core/types.h"

// "%APP_NAME%" becomes "Quillmere"; "%DRIVE_NAME%", only when the text holds it, the namespace's
// display name (GetNamespaceDisplayName), read once per call. Inserted names are not expanded again.
std::wstring ExpandAppStringMacros(const std::wstring& text);

// The string resource of the module that carries this code, expanded; a number without a string
// gives an empty text.
std::wstring LoadStringExpanded(UINT id);
// The same from a given module's string tables (a module whose code sits in a shared library links
// the settings into another module than its own tables).
std::wstring LoadStringExpanded(HINSTANCE module, UINT id);

// As ExpandAppStringMacros, for a text that is then used as a printf format: the drive's display
// name, which the user chooses, goes in with each "%" doubled, so it prints as it is and never
// reads an argument.
std::wstring ExpandAppFormatMacros(const std::wstring& format);

// The string resource expanded as a printf format (ExpandAppFormatMacros); a number without a
// string gives an empty text.
std::wstring LoadFormatExpanded(UINT id);
