// The registered resource tables of the process's modules and the raw resource functions.
#include "platform/ui/resources/resources.h"

#include <algorithm>
#include <mutex>

#include "platform/core/case_fold.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/files/special_folders.h"

namespace {

struct registration {
  const win::resource_table* table;
  HMODULE module;
  const std::vector<win::resource>* resources;
};

// Never destroyed, as the string tables' registry: a table may be destroyed at exit after it.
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

// "#123" names the number 123; anything else is a text.
bool number_in_text(std::wstring_view text, WORD& number) {
  if (text.size() < 2 || text.size() > 6 || text[0] != L'#') return false;
  unsigned value = 0;
  for (wchar_t c : text.substr(1)) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<unsigned>(c - L'0');
  }
  if (value == 0 || value > 0xFFFF) return false;
  number = static_cast<WORD>(value);
  return true;
}

// An empty resource still has an address, so that LoadResource does not answer NULL for it.
BYTE g_empty = 0;

const win::resource* registered(HRSRC handle) {
  const auto* wanted = reinterpret_cast<const win::resource*>(handle);
  for (const auto& r : tables())
    for (const auto& res : *r.resources)
      if (&res == wanted) return &res;
  return nullptr;
}

}  // namespace

namespace win {

resource_id::resource_id(const wchar_t* name) {
  if (IS_INTRESOURCE(name)) {
    number = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
  } else if (!number_in_text(name, number)) {
    text = name;
  }
}

bool resource_id::matches(LPCWSTR name) const {
  resource_id other(name);
  if (number || other.number) return number == other.number;
  return equal_ignoring_case(text, other.text);
}

resource_table::resource_table(std::initializer_list<resource> resources) : resources_(resources) {
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(this), &module_);
  std::lock_guard guard(lock());
  tables().push_back({this, module_, &resources_});
}

resource_table::~resource_table() {
  std::lock_guard guard(lock());
  std::erase_if(tables(), [&](const registration& r) { return r.table == this; });
}

std::vector<std::pair<resource_id, std::vector<BYTE>>> module_resources(HMODULE module, LPCWSTR type) {
  std::vector<std::pair<resource_id, std::vector<BYTE>>> found;
  if (!module) module = program();
  std::lock_guard guard(lock());
  for (const auto& r : tables()) {
    if (r.module != module) continue;
    for (const auto& res : *r.resources)
      if (res.type.matches(type)) found.emplace_back(res.name, res.bytes);
  }
  return found;
}

}  // namespace win

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  if (!lpName || !lpType) {
    SetLastError(!lpType ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  HMODULE module = hModule ? hModule : program();
  bool has_type = false;
  std::lock_guard guard(lock());
  for (const auto& r : tables()) {
    if (r.module != module) continue;
    for (const auto& res : *r.resources) {
      if (!res.type.matches(lpType)) continue;
      has_type = true;
      if (res.name.matches(lpName)) return reinterpret_cast<HRSRC>(const_cast<win::resource*>(&res));
    }
  }
  SetLastError(has_type ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) {
  std::lock_guard guard(lock());
  const win::resource* res = registered(hResInfo);
  if (!res) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return res->bytes.empty() ? &g_empty : const_cast<BYTE*>(res->bytes.data());
}

LPVOID LockResource(HGLOBAL hResData) { return hResData; }

DWORD SizeofResource(HMODULE, HRSRC hResInfo) {
  std::lock_guard guard(lock());
  const win::resource* res = registered(hResInfo);
  if (!res) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(res->bytes.size());
}
