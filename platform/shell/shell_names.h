// What the layer knows of an item from its parsing name, shared by shell items, ID lists and the
// desktop's folders.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/shell/shell_item.h"

namespace win::shell::detail {

constexpr wchar_t k_computer[] = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";

struct item_facts {
  enum kind_t { file_system, computer, namespace_item, device_item } kind = file_system;
  std::wstring parsing_name;
  std::wstring editing_name;
  SFGAOF attributes = 0;
  CLSID namespace_class{};
  std::wstring rest;  // below the namespace's root: "" or "\a\b"
  // A portable device or one of its objects: the device id, the object ids and names below it,
  // and the names the user sees from the device down ("Phone\Internal storage\DCIM").
  std::wstring device_id;
  std::vector<std::pair<std::wstring, std::wstring>> device_objects;
  std::wstring shown;
};

// Looks the item up (the file system, the computer folder, the namespace hook); fails as
// SHCreateItemFromParsingName does.
HRESULT describe(const std::wstring& parsing_name, item_facts& out);

// The class's namespace is served by register_namespace's hook (not by a registered folder).
bool has_namespace_hook(REFCLSID clsid);

// The upper-case "{...}" text of a GUID.
std::wstring guid_text(REFGUID guid);

// Names of the item as the desktop's folders give them for the display-name flags (SHGDN_*).
std::wstring display_name(const item_facts& item, DWORD shgdn_flags);

}  // namespace win::shell::detail
