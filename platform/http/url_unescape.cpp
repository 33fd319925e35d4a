// UrlUnescapeA and the cooking of request paths: percent escapes, separators and dot segments.
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/text.h"
#include "platform/http/http_api.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes every well-formed escape; a "%" without two hex digits stays as it is. With `stop_at_extra`
// nothing from the first "?" or "#" on is decoded.
std::string unescape(const char* text, bool stop_at_extra) {
  std::string out;
  std::size_t length = std::strlen(text);
  for (std::size_t i = 0; i < length; ++i) {
    if (stop_at_extra && (text[i] == '?' || text[i] == '#')) {
      out.append(text + i, length - i);
      break;
    }
    if (text[i] == '%' && i + 2 < length) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

HRESULT UrlUnescapeA(PSTR pszUrl, PSTR pszUnescaped, DWORD* pcchUnescaped, DWORD dwFlags) {
  if (!pszUrl) return E_INVALIDARG;
  std::string out = unescape(pszUrl, (dwFlags & URL_DONT_UNESCAPE_EXTRA_INFO) != 0);
  if (dwFlags & URL_UNESCAPE_INPLACE) {
    // Unescaping never lengthens the text, so it always fits where it came from.
    std::memcpy(pszUrl, out.c_str(), out.size() + 1);
    return S_OK;
  }
  if (!pcchUnescaped || !pszUnescaped) return E_INVALIDARG;
  if (*pcchUnescaped < out.size() + 1) {
    *pcchUnescaped = static_cast<DWORD>(out.size() + 1);
    return E_POINTER;
  }
  std::memcpy(pszUnescaped, out.c_str(), out.size() + 1);
  *pcchUnescaped = static_cast<DWORD>(out.size());
  return S_OK;
}

namespace win::http {

bool cook_path(const std::string& raw_path, std::string& cooked) {
  if (raw_path.empty() || raw_path[0] != '/') return false;
  std::string decoded;
  for (std::size_t i = 0; i < raw_path.size(); ++i) {
    char c = raw_path[i];
    if (c == '%') {
      if (i + 2 >= raw_path.size()) return false;
      int high = hex_value(raw_path[i + 1]);
      int low = hex_value(raw_path[i + 2]);
      if (high < 0 || low < 0) return false;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0') return false;
    decoded.push_back(c == '\\' ? '/' : c);
  }
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, decoded.data(), static_cast<int>(decoded.size()), nullptr,
                          0) == 0)
    return false;

  // Segments after the leading "/"; "." and ".." are resolved by name and ".." stops at the root.
  std::vector<std::string> kept;
  std::size_t start = 1;
  while (true) {
    std::size_t end = decoded.find('/', start);
    std::string segment = decoded.substr(start, end == std::string::npos ? std::string::npos : end - start);
    bool last = end == std::string::npos;
    if (segment == "." || segment == "..") {
      if (segment == ".." && !kept.empty()) kept.pop_back();
      if (last && !kept.empty()) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    if (last) break;
    start = end + 1;
  }
  cooked.assign(1, '/');
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) cooked += '/';
    cooked += kept[i];
  }
  return true;
}

}  // namespace win::http
