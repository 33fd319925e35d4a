// The registered resource tables of the process's modules and the raw resource functions.
#include "platform/ui/resources/resources.h"

#include <algorithm>

#include "platform/core/case_fold.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/kernel/module_registry.h"

namespace {

// Answers resource lookups from tables that register themselves. A resource_table hands the
// registry its module and the address of its entries when it is built, and takes itself out when
// it is destroyed. FindResourceW searches the entries of one module and gives the address of the
// match as the handle; LoadResource and SizeofResource accept a handle after finding that same
// address among the registered entries again. Types and names are compared through resource_id, so
// a number in a pointer and its "#123" form meet as the same id.
auto& registry() { return win::detail::registry_of<win::resource>(); }

// "#123" names the number 123; anything else is a text.
bool number_in_text(std::wstring_view text, WORD& number) {
  // One to five digits after the "#" keep the value at 99999 or less, so the sum below cannot
  // overflow. The range check then refuses what a WORD cannot hold: "#70000", like "#0", stays a
  // text.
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

// The resource a handle stands for, when FindResourceW gave it.
const win::resource* registered(HRSRC handle) {
  // The handle is compared with the addresses of registered entries and not read through, so a
  // value that matches none of them gives null.
  const auto* wanted = reinterpret_cast<const win::resource*>(handle);
  return registry().visit([&](const auto& registrations) -> const win::resource* {
    for (const auto& r : registrations)
      for (const auto& res : *r.entries)
        if (&res == wanted) return &res;
    return nullptr;
  });
}

}  // namespace

namespace win {

resource_id::resource_id(const wchar_t* name) {
  // This test has to come first: a number in a pointer is not an address that can be read. A null
  // pointer passes it as well and gives number 0 with an empty text.
  if (IS_INTRESOURCE(name)) {
    number = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
  } else if (!number_in_text(name, number)) {
    text = name;
  }
}

bool resource_id::matches(LPCWSTR name) const {
  resource_id other(name);
  // A text has number 0, so once either side is a number, a text and a number cannot be equal.
  if (number || other.number) return number == other.number;
  return equal_ignoring_case(text, other.text);
}

resource_table::resource_table(std::initializer_list<resource> resources)
    : module_(detail::module_holding(this)), resources_(resources) {
  // The entries are registered by address, and handles are addresses inside them, so resources_
  // must not be changed or moved while it is registered.
  registry().add(this, module_, &resources_);
}

resource_table::resource_table(std::vector<resource> resources)
    : module_(detail::module_holding(this)), resources_(std::move(resources)) {
  registry().add(this, module_, &resources_);
}

resource_table::~resource_table() { registry().remove(this); }

std::vector<std::pair<resource_id, std::vector<BYTE>>> module_resources(HMODULE module, LPCWSTR type) {
  if (!module) module = detail::program_module();
  return registry().visit([&](const auto& registrations) {
    std::vector<std::pair<resource_id, std::vector<BYTE>>> found;
    for (const auto& r : registrations) {
      if (r.module != module) continue;
      // Names and bytes are copied, so the result stays usable after the table is gone.
      for (const auto& res : *r.entries)
        if (res.type.matches(type)) found.emplace_back(res.name, res.bytes);
    }
    return found;
  });
}

}  // namespace win

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  if (!lpName || !lpType) {
    SetLastError(!lpType ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  HMODULE module = hModule ? hModule : win::detail::program_module();
  bool has_type = false;
  const win::resource* found = registry().visit([&](const auto& registrations) -> const win::resource* {
    for (const auto& r : registrations) {
      if (r.module != module) continue;
      for (const auto& res : *r.entries) {
        if (!res.type.matches(lpType)) continue;
        // Stays set across all tables of the module, so a type found in one table and a name found
        // in none is reported as a missing name.
        has_type = true;
        if (res.name.matches(lpName)) return &res;
      }
    }
    return nullptr;
  });
  if (!found) {
    SetLastError(has_type ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HRSRC>(const_cast<win::resource*>(found));
}

// The bytes are read after the registry's lock is let go: they live as long as their table, which
// the module holding the handle keeps.
HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) {
  const win::resource* res = registered(hResInfo);
  if (!res) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return res->bytes.empty() ? &g_empty : const_cast<BYTE*>(res->bytes.data());
}

LPVOID LockResource(HGLOBAL hResData) { return hResData; }

DWORD SizeofResource(HMODULE, HRSRC hResInfo) {
  const win::resource* res = registered(hResInfo);
  if (!res) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(res->bytes.size());
}
