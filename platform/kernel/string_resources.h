// String tables of modules and LoadStringW.
#pragma once

#include <initializer_list>
#include <vector>

#include "platform/core/types.h"

constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// The string with number uID of the module's string table (a null module: the program). With
// cchBufferMax 0 the buffer receives a pointer to the read-only text itself; otherwise at most
// cchBufferMax - 1 characters are copied and terminated. Returns the characters given, or 0: for
// a module without strings ERROR_RESOURCE_TYPE_NOT_FOUND, for a number without a string
// ERROR_RESOURCE_NAME_NOT_FOUND.
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

namespace win {

struct string_resource {
  UINT id;
  const wchar_t* text;
};

// A module's string table: the resource compiler's output, written as a static object in the
// module whose strings it holds. It registers itself under the module that contains it for as
// long as it lives (the module's life), so LoadStringW finds it by module handle.
class string_table {
 public:
  string_table(std::initializer_list<string_resource> strings);
  ~string_table();
  string_table(const string_table&) = delete;
  string_table& operator=(const string_table&) = delete;

  HMODULE module() const { return module_; }

 private:
  HMODULE module_ = nullptr;
  std::vector<string_resource> strings_;
};

}  // namespace win
