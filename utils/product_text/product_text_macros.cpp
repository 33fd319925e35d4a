// Expansion of the product text macros; compiled into every module that shows the product's texts.
#include "utils/product_text/product_text_macros.h"

#include <boost/algorithm/string/replace.hpp>

#include "platform/files/special_folders.h"
#include "platform/kernel/string_resources.h"

namespace {

constexpr wchar_t k_app_name_macro[] = L"%APP_NAME%";
constexpr wchar_t k_drive_name_macro[] = L"%DRIVE_NAME%";
constexpr wchar_t k_product_name[] = L"Quillmere";

// The module that holds this copy of the code: its string table is the one to search.
HMODULE own_module() {
  static const HMODULE module = [] {
    HMODULE found = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&k_product_name), &found);
    return found;
  }();
  return module;
}

std::wstring expand_macros(const std::wstring& text, bool as_format) {
  std::wstring expanded = boost::algorithm::replace_all_copy(text, k_app_name_macro, k_product_name);
  // The display name comes from the registry: read it only when it is wanted.
  if (expanded.find(k_drive_name_macro) != std::wstring::npos) {
    std::wstring name = GetNamespaceDisplayName();
    if (as_format) boost::algorithm::replace_all(name, L"%", L"%%");
    boost::algorithm::replace_all(expanded, k_drive_name_macro, name);
  }
  return expanded;
}

std::wstring load_string(HINSTANCE module, UINT id) {
  const wchar_t* text = nullptr;
  int length = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || !text) return std::wstring();
  return std::wstring(text, static_cast<std::size_t>(length));
}

std::wstring load_own_string(UINT id) { return load_string(own_module(), id); }

}  // namespace

std::wstring ExpandAppStringMacros(const std::wstring& text) { return expand_macros(text, false); }

std::wstring ExpandAppFormatMacros(const std::wstring& format) { return expand_macros(format, true); }

std::wstring LoadStringExpanded(UINT id) { return ExpandAppStringMacros(load_own_string(id)); }

std::wstring LoadStringExpanded(HINSTANCE module, UINT id) { return ExpandAppStringMacros(load_string(module, id)); }

std::wstring LoadFormatExpanded(UINT id) { return ExpandAppFormatMacros(load_own_string(id)); }
