// The read view of HKEY_CLASSES_ROOT over both hives, and the namespace's display name.
#include "platform/com/namespace_name.h"

#include <cwchar>
#include <vector>

#include "platform/core/errors.h"

namespace {

constexpr wchar_t k_namespace_clsid[] = L"{5FA947B5-650A-4374-8A9A-5EFA4F126834}";

}  // namespace

namespace win {

LSTATUS open_classes_root_key(LPCWSTR sub_key, REGSAM access, HKEY* result) {
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, sub_key, 0, access, result);
}

bool read_value_text(HKEY root, LPCWSTR sub_key, LPCWSTR value_name, std::wstring& text) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(root, sub_key, 0, KEY_QUERY_VALUE, &key);
  if (status != ERROR_SUCCESS) return false;
  // The size first, then the data into a buffer one character longer, so text stored without its
  // terminator still ends.
  DWORD size = 0;
  status = RegQueryValueExW(key, value_name, nullptr, nullptr, nullptr, &size);
  std::vector<wchar_t> buffer;
  if (status == ERROR_SUCCESS) {
    buffer.assign(size / sizeof(wchar_t) + 2, 0);
    status = RegQueryValueExW(key, value_name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), &size);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return false;
  text.assign(buffer.data(), wcsnlen(buffer.data(), buffer.size()));
  return true;
}

}  // namespace win

std::wstring GetNamespaceDisplayName() {
  std::wstring name;
  if (win::read_value_text(HKEY_CURRENT_USER,
                           (std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CLSID\\") +
                            k_namespace_clsid)
                               .c_str(),
                           nullptr, name))
    return name;
  if (win::read_value_text(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + k_namespace_clsid).c_str(), nullptr,
                           name))
    return name;
  return L"Quillmere";
}
