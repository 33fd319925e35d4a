// Loading the run loggers' texts as printf formats.
#include "syncmanager/logger/log_texts.h"

#include "platform/com/allocators.h"
#include "shellutils/shellutils.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/text_conversion.h"

namespace quillmere::sync {

// Turns text ids, sizes, durations and paths into the strings the run loggers write. Sizes and
// durations pass through one chain: the HandOut functions ask ShellUtils for a string in task
// memory, shell_text copies and frees it, and the UTF-8 variants convert the wide result. One that
// cannot be formatted comes out as an empty text, not as an error.
std::string LoadLogFormat(UINT id) { return utils::wstring_to_utf8(LoadFormatExpanded(id)); }

namespace {

// The text a ShellUtils formatter handed out, freed; empty when it failed.
template <class Format>
std::wstring shell_text(Format&& format) {
  LPWSTR text = nullptr;
  const HRESULT hr = format(&text);
  // The pointer is tested as well as the result, because a std::wstring must not be built from
  // null.
  std::wstring result = SUCCEEDED(hr) && text ? std::wstring(text) : std::wstring();
  CoTaskMemFree(text);
  return result;
}

}  // namespace

HRESULT HandOutSizeText(long long size, LPWSTR* text) {
  if (!text) return E_POINTER;
  // Success with a null text takes the fallback too, so S_OK always comes with a string the caller
  // can read and free.
  if (SUCCEEDED(ShellUtils::SizeToString(size, 0, 4, 1, text)) && *text) return S_OK;
  return SHStrDupW(L"", text);
}

HRESULT HandOutDurationText(long long milliseconds, bool show_milliseconds, LPWSTR* text) {
  if (!text) return E_POINTER;
  if (SUCCEEDED(ShellUtils::MillisecondsToString(milliseconds, show_milliseconds ? 1 : 0, 1, text)) && *text) return S_OK;
  return SHStrDupW(L"", text);
}

std::wstring SizeTextW(long long size) {
  return shell_text([&](LPWSTR* text) { return HandOutSizeText(size, text); });
}

std::wstring DurationTextW(long long milliseconds, bool show_milliseconds) {
  return shell_text([&](LPWSTR* text) { return HandOutDurationText(milliseconds, show_milliseconds, text); });
}

std::string SizeText(long long size) { return utils::wstring_to_utf8(SizeTextW(size)); }

std::string DurationText(long long milliseconds, bool show_milliseconds) {
  return utils::wstring_to_utf8(DurationTextW(milliseconds, show_milliseconds));
}

std::string JoinFolderAndItem(const std::string& folder, const std::string& item) {
  if (item.empty()) return folder;
  // "C:\" and "a.txt" give "C:\a.txt", not a doubled backslash; an empty folder gives "\a.txt".
  if (!folder.empty() && folder.back() == '\\') return folder + item;
  return folder + "\\" + item;
}

}  // namespace quillmere::sync
