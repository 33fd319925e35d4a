// Which shell extension handlers an item has: the class keys the shell reads for an item (its
// type, the generic file and folder classes, a namespace root's class) and the handlers each lists
// under one of its "ShellEx" keys, in the order the shell asks them.
#pragma once

#include <string>
#include <vector>

#include "platform/core/guid.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell_folder.h"

namespace win::shell {

// The folder's name of its item for those SHGDN_ flags; empty when it has none.
std::wstring item_display_name(IShellFolder* folder, PCUITEMID_CHILD item, SHGDNF flags);

// A class key: a path under HKEY_CLASSES_ROOT, or a key the caller gives (and keeps).
struct handler_class {
  std::wstring class_path;
  HKEY given = nullptr;
};

// The classes of the folder's item, in order: a namespace root below the computer "CLSID\{...}"
// (with_prog_id: then the key its "ProgID" names); a device item "WPDContextMenu.Device",
// ".Storage" or ".Folder" by its depth (a file on a device: none); a folder "Folder",
// "Directory"; a file "*" and its extension's class; file-system items and folders then
// "AllFileSystemObjects".
std::vector<handler_class> item_handler_classes(IShellFolder* folder, PCUITEMID_CHILD item, bool with_prog_id = false);

struct extension_handler {
  std::string name;  // the handler key's name
  CLSID clsid{};
  bool registered = false;   // the key names a class identifier
  HKEY class_key = nullptr;  // the class's key, open for reading: the caller closes it
  std::wstring class_path;
};

// Every handler under "<class>\<list>" of the classes (e.g. "ShellEx\ContextMenuHandlers"), each
// class's in key order (without case); a key whose default value does not name a class identifier
// is taken by its own name, and counts as unregistered when that names none either.
std::vector<extension_handler> class_handlers(const std::vector<handler_class>& classes, LPCWSTR list);

// Closes the class keys of the handlers.
void close_handler_keys(std::vector<extension_handler>& handlers);

}  // namespace win::shell
