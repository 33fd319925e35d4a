// The library's own module and its strings as they stand, for texts that are used without the
// product text macros (button texts) and as fill-in templates.
#pragma once

#include <string>

#include "platform/windows.h"

namespace shellutils {

HMODULE own_module();
// The library's string of that number as it stands; empty when there is none.
std::wstring own_string(UINT id);
// The template with its first "%s" replaced by the value; the value is never read as a format.
std::wstring fill_in(const std::wstring& pattern, const std::wstring& value);

}  // namespace shellutils
