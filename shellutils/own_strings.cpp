// The library's own module and its strings as they stand.
#include "shellutils/own_strings.h"

#include "platform/kernel/module_registry.h"

namespace shellutils {

namespace {
// Finds the module this code is linked into from the address of a constant of its own, then reads
// that module's string resources raw and fills templates by plain replacement.
const int k_anchor = 0;
}  // namespace

HMODULE own_module() {
  static const HMODULE module = win::detail::module_holding(&k_anchor);
  return module;
}

std::wstring own_string(UINT id) {
  const wchar_t* text = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the resource itself, which need not
  // end in a null, so the returned length bounds the copy.
  const int length = LoadStringW(own_module(), id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || !text) return std::wstring();
  return std::wstring(text, static_cast<std::size_t>(length));
}

std::wstring fill_in(const std::wstring& pattern, const std::wstring& value) {
  std::wstring filled = pattern;
  const std::size_t slot = filled.find(L"%s");
  if (slot != std::wstring::npos) filled.replace(slot, 2, value);
  return filled;
}

}  // namespace shellutils
