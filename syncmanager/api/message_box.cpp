// The message box with one or two inserted values, formatted once.
#include "syncmanager/api/message_box.h"

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/core/errors.h"
#include "platform/kernel/string_resources.h"

namespace {

// Turns the text and caption into strings, inserts the values and hands the result to the
// four-argument ShowShellMessageBox. Both public overloads go through show, which resolves text
// and caption here and runs format_once over the message only, never over the caption. No state is
// kept between calls.
std::wstring text_or_resource(LPCWSTR text) {
  if (!text) return {};
  if (reinterpret_cast<std::uintptr_t>(text) > 0xFFFF) return text;
  const wchar_t* found = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the resource's own characters. These
  // need not end in a null, so the copy is bounded by the returned length.
  int length = LoadStringW(nullptr, static_cast<UINT>(reinterpret_cast<std::uintptr_t>(text)), reinterpret_cast<LPWSTR>(&found), 0);
  return length > 0 && found ? std::wstring(found, static_cast<std::size_t>(length)) : std::wstring();
}

// The values go where the format says, in order; nothing else is read from anywhere.
std::wstring format_once(const std::wstring& format, std::initializer_list<const wchar_t*> values) {
  std::wstring out;
  auto next = values.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != L'%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    std::size_t spec = i + 1;
    std::size_t end = spec;
    if (format[spec] == L'%') {
      out += L'%';
      i = spec;
      continue;
    }
    if (format[spec] == L'l' && spec + 1 < format.size() && format[spec + 1] == L's') end = spec + 1;
    // "%s", "%S" and "%ls" each take the next value. With "a%s" as value, "5% of %s" gives "5% of
    // a%s", as inserted text is not scanned again. Once the values run out, a further "%s" stays
    // as written.
    if (next != values.end() && (format[end] == L's' || format[end] == L'S')) {
      out += *next ? *next : L"";
      ++next;
      i = end;
    } else {
      out += L'%';
    }
  }
  return out;
}

int show(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style, std::initializer_list<const wchar_t*> values) {
  // The test comes first, so a service process neither loads strings nor waits for an answer.
  if (IsServiceProcess() == S_OK) return IDOK;
  std::wstring message = format_once(text_or_resource(text), values);
  std::wstring title = text_or_resource(caption);
  return ShowShellMessageBox(owner, message.c_str(), title.c_str(), style);
}

}  // namespace

int ShowShellMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style, LPCWSTR value) {
  return show(owner, text, caption, style, {value});
}

int ShowShellMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style, LPCWSTR value, LPCWSTR second) {
  return show(owner, text, caption, style, {value, second});
}
