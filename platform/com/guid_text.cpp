// GUID text in the registry form and random GUIDs from the layer's random source.
#include "platform/com/guid_text.h"

#include <cstdio>
#include <cwchar>

#include "platform/com/unknown.h"
#include "platform/kernel/rpc.h"

// Turns GUIDs into their 38-character braced text and back, and makes new ones. Writing formats
// the fields in one step and needs room for 39 characters, the terminator included. Reading goes
// through one shared parser for class and interface identifiers: it first checks the length and
// the fixed punctuation, then converts each run of hex digits at its known offset. Nothing here
// keeps state between calls.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  constexpr int k_chars = 39;
  if (!lpsz || cchMax < k_chars) return 0;
  std::swprintf(lpsz, k_chars, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", rguid.Data1, rguid.Data2,
                rguid.Data3, rguid.Data4[0], rguid.Data4[1], rguid.Data4[2], rguid.Data4[3], rguid.Data4[4],
                rguid.Data4[5], rguid.Data4[6], rguid.Data4[7]);
  return k_chars;
}

namespace {

// Reads exactly count hex digits, most significant first: "1F" gives 1 * 16 + 15 = 31. A sign,
// space or other character fails the parse, and value then holds just the digits before it.
bool parse_hex(LPCOLESTR text, int count, unsigned long long& value) {
  value = 0;
  for (int i = 0; i < count; ++i) {
    wchar_t c = text[i];
    unsigned digit;
    if (c >= L'0' && c <= L'9')
      digit = static_cast<unsigned>(c - L'0');
    else if (c >= L'a' && c <= L'f')
      digit = static_cast<unsigned>(c - L'a' + 10);
    else if (c >= L'A' && c <= L'F')
      digit = static_cast<unsigned>(c - L'A' + 10);
    else
      return false;
    value = value * 16 + digit;
  }
  return true;
}

HRESULT guid_from_text(LPCOLESTR text, GUID* out) {
  if (!out) return E_POINTER;
  // The length is tested before any fixed position is read, so the indexes up to 37 stay inside
  // the text.
  if (!text || std::wcslen(text) != 38 || text[0] != L'{' || text[37] != L'}' || text[9] != L'-' ||
      text[14] != L'-' || text[19] != L'-' || text[24] != L'-')
    return CO_E_CLASSSTRING;
  // Parsed into a local, so the caller's GUID keeps its old value when a later group turns out
  // malformed.
  GUID g{};
  unsigned long long v;
  if (!parse_hex(text + 1, 8, v)) return CO_E_CLASSSTRING;
  g.Data1 = static_cast<DWORD>(v);
  if (!parse_hex(text + 10, 4, v)) return CO_E_CLASSSTRING;
  g.Data2 = static_cast<WORD>(v);
  if (!parse_hex(text + 15, 4, v)) return CO_E_CLASSSTRING;
  g.Data3 = static_cast<WORD>(v);
  for (int i = 0; i < 8; ++i) {
    // Bytes 0 and 1 start at offsets 20 and 22; the hyphen at 24 is skipped, so bytes 2 to 7 start
    // at 25, 27 and so on to 35.
    if (!parse_hex(text + (i < 2 ? 20 + 2 * i : 25 + 2 * (i - 2)), 2, v)) return CO_E_CLASSSTRING;
    g.Data4[i] = static_cast<BYTE>(v);
  }
  *out = g;
  return S_OK;
}

}  // namespace

HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) { return guid_from_text(lpsz, pclsid); }
HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid) { return guid_from_text(lpsz, lpiid); }

HRESULT CoCreateGuid(GUID* pguid) {
  if (!pguid) return E_INVALIDARG;
  // Any nonzero status counts as failure, even one that comes with a usable value.
  return UuidCreate(pguid) == 0 ? S_OK : E_FAIL;
}
