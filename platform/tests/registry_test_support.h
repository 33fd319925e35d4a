// Test support for reading what registration left in the registry: a value's text and whether a key is there.
#pragma once

#include <optional>
#include <string>

#include "platform/windows.h"

namespace qm_test {

// The value as text, or nothing when the key or the value is missing; a null name reads the key's default value.
inline std::optional<std::wstring> registry_text(HKEY root, const std::wstring& key, const wchar_t* name = nullptr) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return std::nullopt;
  wchar_t buffer[512] = {};
  // One character is kept back so that a value stored without its terminator still ends.
  DWORD size = sizeof(buffer) - sizeof(wchar_t), type = 0;
  const LSTATUS status = RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
  RegCloseKey(h);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return std::wstring(buffer);
}

inline bool registry_key_exists(HKEY root, const std::wstring& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

}  // namespace qm_test
