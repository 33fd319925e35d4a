// The registered string tables of the process's modules.
#include "platform/kernel/string_resources.h"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/kernel/module_registry.h"

namespace {

// Looks up numbered strings in tables that modules register by themselves. A string_table adds
// itself under its module when constructed and removes itself when destroyed; LoadStringW visits
// the registrations and picks those of the wanted module.
auto& registry() { return win::detail::registry_of<win::string_resource>(); }

}  // namespace

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  HMODULE module = hInstance ? hInstance : win::detail::program_module();
  const wchar_t* text = nullptr;
  // Kept apart from text so that a module without tables and a missing number give different
  // errors.
  bool module_has_strings = false;
  registry().visit([&](const auto& registrations) {
    for (const auto& r : registrations) {
      if (r.module != module) continue;
      module_has_strings = true;
      // The search does not stop at a hit, so with duplicate numbers the last one visited wins.
      for (const auto& s : *r.entries)
        if (s.id == uID) text = s.text;
    }
  });
  if (!module_has_strings || !text) {
    SetLastError(module_has_strings ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    if (cchBufferMax > 0) lpBuffer[0] = L'\0';
    return 0;
  }
  std::size_t length = std::wcslen(text);
  // Here lpBuffer is really the address of a pointer variable, and the text it receives is not
  // copied.
  if (cchBufferMax == 0) {
    *reinterpret_cast<const wchar_t**>(lpBuffer) = text;
    return static_cast<int>(length);
  }
  // A text of 10 characters in a buffer of 6 gives 5 and the terminator. A buffer of 1 gives an
  // empty string and returns 0.
  std::size_t copied = std::min(length, static_cast<std::size_t>(cchBufferMax - 1));
  std::wmemcpy(lpBuffer, text, copied);
  lpBuffer[copied] = L'\0';
  return static_cast<int>(copied);
}

namespace win {

// The texts are literals of the module, which outlive its table.
string_table::string_table(std::initializer_list<string_resource> strings)
    : module_(detail::module_holding(this)), strings_(strings) {
  // The registry holds the address of strings_, so the table must stay where it was built.
  registry().add(this, module_, &strings_);
}

string_table::~string_table() { registry().remove(this); }

}  // namespace win
