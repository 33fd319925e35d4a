// The registered string tables of the process's modules.
#include "platform/kernel/string_resources.h"

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/files/special_folders.h"

namespace {

struct registration {
  const win::string_table* table;
  HMODULE module;
  const std::vector<win::string_resource>* strings;
};

// The registry is never destroyed: a module's table may be destroyed at exit after it (seen with
// a library's table whose constructor and destructor bind to the program's copy of this code).
std::mutex& lock() {
  static auto* m = new std::mutex;
  return *m;
}

std::vector<registration>& tables() {
  static auto* t = new std::vector<registration>;
  return *t;
}

HMODULE program() {
  HMODULE module = nullptr;
  GetModuleHandleExW(0, nullptr, &module);
  return module;
}

}  // namespace

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  HMODULE module = hInstance ? hInstance : program();
  const wchar_t* text = nullptr;
  bool module_has_strings = false;
  {
    std::lock_guard guard(lock());
    for (const auto& r : tables()) {
      if (r.module != module) continue;
      module_has_strings = true;
      for (const auto& s : *r.strings)
        if (s.id == uID) text = s.text;
    }
  }
  if (!module_has_strings || !text) {
    SetLastError(module_has_strings ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    if (cchBufferMax > 0) lpBuffer[0] = L'\0';
    return 0;
  }
  std::size_t length = std::wcslen(text);
  if (cchBufferMax == 0) {
    *reinterpret_cast<const wchar_t**>(lpBuffer) = text;
    return static_cast<int>(length);
  }
  std::size_t copied = std::min(length, static_cast<std::size_t>(cchBufferMax - 1));
  std::wmemcpy(lpBuffer, text, copied);
  lpBuffer[copied] = L'\0';
  return static_cast<int>(copied);
}

namespace win {

// The texts are literals of the module, which outlive its table.
string_table::string_table(std::initializer_list<string_resource> strings) : strings_(strings) {
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(this), &module_);
  std::lock_guard guard(lock());
  tables().push_back({this, module_, &strings_});
}

string_table::~string_table() {
  std::lock_guard guard(lock());
  auto& t = tables();
  for (auto it = t.begin(); it != t.end(); ++it)
    if (it->table == this) {
      t.erase(it);
      break;
    }
}

}  // namespace win
