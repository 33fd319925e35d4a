// The class keys of an item and the extension handlers they list.
#include "platform/shell/extension_handlers.h"

#include <algorithm>
#include <cstring>

#include "platform/com/guid_text.h"
#include "platform/core/case_fold.h"
#include "platform/core/text.h"
#include "platform/shell/association_texts.h"
#include "platform/shell/associations.h"
#include "platform/windows.h"

namespace win::shell {

// A STRRET may hold its text as an offset into the item, so the conversion needs the same item
// that was asked for its name. Every failure gives an empty string, which callers cannot tell from
// an empty name.
std::wstring item_display_name(IShellFolder* folder, PCUITEMID_CHILD item, SHGDNF flags) {
  STRRET name{};
  if (!folder || !item || FAILED(folder->GetDisplayNameOf(item, flags, &name))) return L"";
  LPWSTR text = nullptr;
  if (FAILED(StrRetToStrW(&name, item, &text))) return L"";
  std::wstring result = text ? text : L"";
  CoTaskMemFree(text);
  return result;
}

// The parsing name decides the branch: namespace roots and device items below the computer return
// early, and everything else is classed by its folder attribute.
std::vector<handler_class> item_handler_classes(IShellFolder* folder, PCUITEMID_CHILD item, bool with_prog_id) {
  std::vector<handler_class> keys;
  if (!folder || !item) return keys;
  const std::wstring name = item_display_name(folder, item, SHGDN_FORPARSING);
  static constexpr wchar_t k_computer[] = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\";
  const std::size_t computer = std::wcslen(k_computer);
  // The name must be longer than the prefix, so the computer item itself does not enter this
  // branch.
  if (name.size() > computer && win::equal_ignoring_case(std::wstring_view(name).substr(0, computer), k_computer)) {
    const std::wstring rest = name.substr(computer);
    // Only a root itself matches; a further backslash means an item inside it, which goes on to
    // the general classes. Dropping the two colons turns "::{X}" into "CLSID\{X}".
    if (rest.rfind(L"::{", 0) == 0 && rest.find(L'\\') == std::wstring::npos) {
      const std::wstring class_path = L"CLSID\\" + rest.substr(2);
      keys.push_back({class_path, nullptr});
      std::wstring prog_id;
      if (with_prog_id && win::read_value_text(HKEY_CLASSES_ROOT, (class_path + L"\\ProgID").c_str(), nullptr, prog_id) &&
          !prog_id.empty())
        keys.push_back({prog_id, nullptr});
      return keys;
    }
    if (rest.rfind(L"\\\\?\\", 0) == 0) {
      // Files on a device take no menu handlers.
      SFGAOF attributes = SFGAO_FOLDER;
      if (FAILED(folder->GetAttributesOf(1, &item, &attributes)) || !(attributes & SFGAO_FOLDER)) return keys;
      // The count starts after the four characters of "\\?\": "\\?\dev" has 0 separators and is a
      // device, "\\?\dev\s" has 1 and is a storage, and "\\?\dev\s\a" has 2 and is a folder.
      const std::size_t levels = std::count(rest.begin() + 4, rest.end(), L'\\');
      keys.push_back({levels == 0   ? L"WPDContextMenu.Device"
                      : levels == 1 ? L"WPDContextMenu.Storage"
                                    : L"WPDContextMenu.Folder",
                      nullptr});
      return keys;
    }
  }
  // The value passed in is the mask of attributes asked for, and the answer overwrites it.
  SFGAOF attributes = SFGAO_FOLDER;
  if (FAILED(folder->GetAttributesOf(1, &item, &attributes))) return keys;
  if (attributes & SFGAO_FOLDER) {
    keys.push_back({L"Folder", nullptr});
    keys.push_back({L"Directory", nullptr});
  } else {
    keys.push_back({L"*", nullptr});
    // The result points into `name`, at its terminating null when there is no extension, hence the
    // test of the first character.
    const LPCWSTR extension = PathFindExtensionW(name.c_str());
    std::wstring progid;
    if (extension && *extension && win::read_value_text(HKEY_CLASSES_ROOT, extension, nullptr, progid) &&
        !progid.empty())
      keys.push_back({progid, nullptr});
  }
  keys.push_back({L"AllFileSystemObjects", nullptr});
  return keys;
}

std::vector<extension_handler> class_handlers(const std::vector<handler_class>& classes, LPCWSTR list_name) {
  std::vector<extension_handler> entries;
  for (const auto& key : classes) {
    HKEY class_key = nullptr;
    // A given key is opened again, so the close at the end of the pass ends this function's handle
    // and leaves the caller's open.
    if (key.given) {
      if (RegOpenKeyExW(key.given, nullptr, 0, KEY_READ, &class_key) != ERROR_SUCCESS) continue;
    } else if (win::open_classes_root_key(key.class_path.c_str(), KEY_READ, &class_key) != ERROR_SUCCESS) {
      continue;
    }
    HKEY list = nullptr;
    if (RegOpenKeyExW(class_key, list_name, 0, KEY_READ, &list) != ERROR_SUCCESS) {
      RegCloseKey(class_key);
      continue;
    }
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256] = {};
      // Must be reset on each pass: it goes in as the buffer size and comes back as the length of
      // the name. A name that does not fit is skipped, while any other error, including the end of
      // the list, stops the loop.
      DWORD chars = 256;
      const LSTATUS status = RegEnumKeyExW(list, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_SUCCESS)
        names.emplace_back(name, chars);
      else if (status != ERROR_MORE_DATA)
        break;
    }
    std::sort(names.begin(), names.end(),
              [](const std::wstring& a, const std::wstring& b) { return win::compare_ignoring_case(a, b) < 0; });
    for (const auto& name : names) {
      extension_handler entry;
      entry.name = win::wide_to_utf8(name);
      entry.class_path = key.class_path;
      std::wstring clsid_text;
      // A key named by the class identifier may carry a description as its value.
      if (!win::read_value_text(list, name.c_str(), nullptr, clsid_text) || clsid_text.empty() ||
          FAILED(CLSIDFromString(clsid_text.c_str(), &entry.clsid)))
        clsid_text = name;
      entry.registered = SUCCEEDED(CLSIDFromString(clsid_text.c_str(), &entry.clsid));
      // Each entry gets a handle of its own, since class_key is closed below and
      // close_handler_keys closes the entries one by one.
      RegOpenKeyExW(class_key, nullptr, 0, KEY_READ, &entry.class_key);
      entries.push_back(std::move(entry));
    }
    RegCloseKey(list);
    RegCloseKey(class_key);
  }
  return entries;
}

// Clearing the handle after closing it makes a second call on the same vector harmless.
void close_handler_keys(std::vector<extension_handler>& handlers) {
  for (auto& handler : handlers)
    if (handler.class_key) {
      RegCloseKey(handler.class_key);
      handler.class_key = nullptr;
    }
}

}  // namespace win::shell
