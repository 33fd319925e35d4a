// The icon and name the shell shows for a file type, known from a name and attributes alone.
#pragma once

#include <string>

#include "platform/core/types.h"
#include "platform/shell/icons/system_image_list.h"

namespace win::shell {

struct type_icon {
  std::wstring module;  // a Windows path
  int index = 0;
};

// A folder's "DefaultIcon" (Directory, else Folder) for FILE_ATTRIBUTE_DIRECTORY, else the
// extension's type's; the stock folder (3), document (1) or, without an extension, unknown
// document (0) of "shell32.dll" when the type has none, names a file's own icon ("%1") or names an
// icon that does not exist.
type_icon type_icon_of(LPCWSTR name, DWORD attributes);

}  // namespace win::shell
