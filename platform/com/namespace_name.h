// HKEY_CLASSES_ROOT's read view and the display name of the system's shell namespace.
#pragma once

#include <string>

#include "platform/registry/registry.h"

namespace win {

// Opens a key of HKEY_CLASSES_ROOT for reading: the user's "Software\Classes" key when it exists,
// else the machine's. Writes go to either hive by its own path, never through this view.
LSTATUS open_classes_root_key(LPCWSTR sub_key, REGSAM access, HKEY* result);

// The text of a value as the registry keeps it, whatever its type, cut at its first NUL; false
// when the key or value cannot be read.
bool read_value_text(HKEY root, LPCWSTR sub_key, LPCWSTR value_name, std::wstring& text);

}  // namespace win

// The name under which the shell shows the system's namespace: the user's own name for it, else
// the registered class name, else "Quillmere". Never fails; an empty stored name is returned as is.
std::wstring GetNamespaceDisplayName();
