// The message box with one inserted value, formatted once.
#include "syncmanager/api/message_box.h"

#include <cstdint>
#include <string>

#include "platform/core/errors.h"
#include "platform/kernel/string_resources.h"

namespace {

std::wstring text_or_resource(LPCWSTR text) {
  if (!text) return {};
  if (reinterpret_cast<std::uintptr_t>(text) > 0xFFFF) return text;
  const wchar_t* found = nullptr;
  int length = LoadStringW(nullptr, static_cast<UINT>(reinterpret_cast<std::uintptr_t>(text)), reinterpret_cast<LPWSTR>(&found), 0);
  return length > 0 && found ? std::wstring(found, static_cast<std::size_t>(length)) : std::wstring();
}

// The one value goes where the format says; nothing else is read from anywhere.
std::wstring format_once(const std::wstring& format, const std::wstring& value) {
  std::wstring out;
  bool used = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != L'%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    std::size_t spec = i + 1;
    if (format[spec] == L'%') {
      out += L'%';
      i = spec;
    } else if (!used && (format[spec] == L's' || format[spec] == L'S')) {
      out += value;
      used = true;
      i = spec;
    } else if (!used && format[spec] == L'l' && spec + 1 < format.size() && format[spec + 1] == L's') {
      out += value;
      used = true;
      i = spec + 1;
    } else {
      out += L'%';
    }
  }
  return out;
}

}  // namespace

int ShowShellMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style, LPCWSTR value) {
  if (IsServiceProcess() == S_OK) return IDOK;
  std::wstring message = format_once(text_or_resource(text), value ? value : L"");
  std::wstring title = text_or_resource(caption);
  return ShowShellMessageBox(owner, message.c_str(), title.c_str(), style);
}
