// Wide printf-style formatting with the Windows runtime's meaning of sizes and text conversions.
#include "platform/core/wide_format.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/core/text.h"

namespace {

// Formats wide text by walking the format once, taking each argument at the size its directive
// names. Numbers are widened to one type and handed to the narrow printf with a rebuilt directive,
// while characters, texts and pointers are padded here. The walk gives the whole text or nothing,
// and the functions at the end turn that into a count or a bounded copy, reporting a bad format as
// -1 with errno set to EINVAL.
enum class width_kind { plain, narrow_char, hh, h, l32, ll, ptr, intmax, size, ptrdiff, wide, long_double };

// A narrow printf of one converted argument.
template <typename T>
std::wstring narrow_format(const std::string& directive, T value) {
  // Most numbers fit here; a longer one, such as a large width asks for, is printed again into a
  // string of the size the first call reported, plus one for the terminator.
  char small[128];
  int n = std::snprintf(small, sizeof(small), directive.c_str(), value);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof(small)) return std::wstring(small, small + n);
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), directive.c_str(), value);
  big.resize(static_cast<std::size_t>(n));
  return std::wstring(big.begin(), big.end());
}

// A text placed in its field: precision cuts it, width pads it (on the right with '-').
std::wstring place(std::wstring text, bool left, int width, int precision) {
  // Cutting comes before padding, so width 5 and precision 3 turn "abcdef" into two spaces and
  // "abc".
  if (precision >= 0 && text.size() > static_cast<std::size_t>(precision)) text.resize(static_cast<std::size_t>(precision));
  if (width > 0 && text.size() < static_cast<std::size_t>(width)) {
    std::wstring pad(static_cast<std::size_t>(width) - text.size(), L' ');
    text = left ? text + pad : pad + text;
  }
  return text;
}

}  // namespace

namespace win {

std::optional<std::wstring> format_wide(const wchar_t* format, va_list args_in) {
  if (!format) return std::nullopt;
  // Works on a copy, so the caller's list is not advanced. Errors in the loop clear `ok` instead
  // of returning, so that va_end is reached on every path.
  va_list args;
  va_copy(args, args_in);
  std::wstring out;
  const wchar_t* p = format;
  bool ok = true;
  while (*p && ok) {
    if (*p != L'%') {
      out.push_back(*p++);
      continue;
    }
    ++p;
    if (*p == L'%') {
      out.push_back(L'%');
      ++p;
      continue;
    }
    std::string flags;
    while (*p && std::wcschr(L"-+ #0", *p)) flags.push_back(static_cast<char>(*p++));
    bool left = flags.find('-') != std::string::npos;
    // -1 stands for "not given", which keeps an absent width or precision apart from an explicit
    // 0.
    int width = -1;
    if (*p == L'*') {
      width = va_arg(args, int);
      // A negative width argument means left alignment: -8 acts as '-' with width 8. The flag goes
      // into both `left` and `flags`, since padded texts use the first and numbers the second.
      if (width < 0) {
        left = true;
        flags.push_back('-');
        width = -width;
      }
      ++p;
    } else if (*p >= L'0' && *p <= L'9') {
      width = 0;
      while (*p >= L'0' && *p <= L'9') width = width * 10 + (*p++ - L'0');
    }
    int precision = -1;
    if (*p == L'.') {
      ++p;
      precision = 0;
      if (*p == L'*') {
        // A negative value here counts as no precision, because the later tests look for 0 or
        // more.
        precision = va_arg(args, int);
        ++p;
      } else {
        while (*p >= L'0' && *p <= L'9') precision = precision * 10 + (*p++ - L'0');
      }
    }
    width_kind size = width_kind::plain;
    // The longer prefixes are tested before the bare 'I'; otherwise "%I64d" would take '6' as its
    // conversion and fail.
    if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
      size = width_kind::ll;
      p += 3;
    } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
      size = width_kind::plain;
      p += 3;
    } else if (*p == L'I') {
      size = width_kind::ptr;
      ++p;
    } else if (p[0] == L'h' && p[1] == L'h') {
      size = width_kind::hh;
      p += 2;
    } else if (*p == L'h') {
      size = width_kind::h;
      ++p;
    } else if (p[0] == L'l' && p[1] == L'l') {
      size = width_kind::ll;
      p += 2;
    } else if (*p == L'l' || *p == L'w') {
      // 'l' keeps integers at 32 bits, as long is on Windows, even where the host's long has 64.
      // For characters and texts it selects the wide form.
      size = width_kind::l32;
      ++p;
    } else if (*p == L'L') {
      size = width_kind::long_double;
      ++p;
    } else if (*p == L'j') {
      size = width_kind::intmax;
      ++p;
    } else if (*p == L'z') {
      size = width_kind::size;
      ++p;
    } else if (*p == L't') {
      size = width_kind::ptrdiff;
      ++p;
    }
    wchar_t conversion = *p;
    // The format ended inside a directive, as in "abc%5", so the whole call fails.
    if (!conversion) {
      ok = false;
      break;
    }
    ++p;
    std::string directive = "%" + flags;
    if (width >= 0) directive += std::to_string(width);
    if (precision >= 0) {
      directive += '.';
      directive += std::to_string(precision);
    }
    switch (conversion) {
      case L'd':
      case L'i':
      case L'u':
      case L'o':
      case L'x':
      case L'X': {
        bool is_signed = conversion == L'd' || conversion == L'i';
        // The value is always passed on as long long, so the directive says "ll" whatever size the
        // format named.
        directive += "ll";
        directive.push_back(static_cast<char>(conversion));
        long long value = 0;
        switch (size) {
          case width_kind::ll:
          case width_kind::intmax:
            value = va_arg(args, long long);
            break;
          case width_kind::ptr:
          case width_kind::size:
          case width_kind::ptrdiff:
            value = static_cast<long long>(va_arg(args, std::intptr_t));
            if (!is_signed && sizeof(std::intptr_t) < sizeof(long long)) value &= static_cast<long long>(UINTPTR_MAX);
            break;
          default: {
            // Variadic calls promote char and short to int, so an int is read and then cut to
            // size: 200 prints as -56 with "%hhd" and as 200 with "%hhu". For an unsigned
            // conversion, -1 becomes 4294967295 rather than a 64-bit value.
            int v = va_arg(args, int);
            if (size == width_kind::hh) value = is_signed ? static_cast<signed char>(v) : static_cast<unsigned char>(v);
            else if (size == width_kind::h) value = is_signed ? static_cast<short>(v) : static_cast<unsigned short>(v);
            else value = is_signed ? v : static_cast<long long>(static_cast<unsigned>(v));
          }
        }
        out += narrow_format(directive, value);
        break;
      }
      case L'e':
      case L'E':
      case L'f':
      case L'F':
      case L'g':
      case L'G':
      case L'a':
      case L'A': {
        directive.push_back(static_cast<char>(conversion));
        double value = size == width_kind::long_double ? static_cast<double>(va_arg(args, long double)) : va_arg(args, double);
        out += narrow_format(directive, value);
        break;
      }
      case L'p': {
        void* value = va_arg(args, void*);
        // Pointers are 16 uppercase hexadecimal digits with no prefix; of the modifiers, only
        // width and '-' take effect.
        out += place(narrow_format("%016llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(value))),
                     left, width, -1);
        break;
      }
      case L'c':
      case L'C': {
        // Lowercase is wide unless 'h' is given; uppercase is narrow unless 'l' or 'w' is given.
        // The text conversions below follow the same rule.
        bool narrow = size == width_kind::h || (conversion == L'C' && size != width_kind::l32);
        int value = va_arg(args, int);
        wchar_t c = narrow ? static_cast<wchar_t>(static_cast<unsigned char>(value)) : static_cast<wchar_t>(value);
        out += place(std::wstring(1, c), left, width, -1);
        break;
      }
      case L's':
      case L'S': {
        bool narrow = size == width_kind::h || (conversion == L'S' && size != width_kind::l32);
        std::wstring text;
        if (narrow) {
          const char* value = va_arg(args, const char*);
          text = value ? utf8_to_wide(value) : L"(null)";
        } else {
          const wchar_t* value = va_arg(args, const wchar_t*);
          text = value ? std::wstring(value) : L"(null)";
        }
        // Precision counts wide characters after conversion, so a cut never splits a UTF-8
        // sequence.
        out += place(std::move(text), left, width, precision);
        break;
      }
      default:
        ok = false;  // "%n" and unknown conversions
    }
  }
  va_end(args);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace win

int _vscwprintf(const wchar_t* format, va_list args) {
  auto text = win::format_wide(format, args);
  if (!text) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(text->size());
}

int _scwprintf(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vscwprintf(format, args);
  va_end(args);
  return n;
}

int _vsnwprintf_s(wchar_t* buffer, std::size_t size_of_buffer, std::size_t count, const wchar_t* format, va_list args) {
  if (!buffer || !format || size_of_buffer == 0) {
    errno = EINVAL;
    return -1;
  }
  auto text = win::format_wide(format, args);
  if (!text) {
    buffer[0] = L'\0';
    errno = EINVAL;
    return -1;
  }
  // One place is kept for the terminator. A size of 8 leaves room for 7 characters, and a count of
  // 3 lowers that to 3.
  std::size_t room = size_of_buffer - 1;
  if (count != _TRUNCATE && count < room) room = count;
  if (text->size() <= room) {
    std::wmemcpy(buffer, text->c_str(), text->size() + 1);
    return static_cast<int>(text->size());
  }
  // With "abcdef" and a size of 4, _TRUNCATE or a count of 3 stores "abc" and returns -1, leaving
  // errno alone. A count of 10 promises more than the buffer holds, so the result is an empty text
  // and ERANGE.
  if (count == _TRUNCATE || count < size_of_buffer) {
    // Cut at `room` characters: what _TRUNCATE and a count inside the buffer ask for.
    std::wmemcpy(buffer, text->c_str(), room);
    buffer[room] = L'\0';
    return -1;
  }
  buffer[0] = L'\0';
  errno = ERANGE;
  return -1;
}

int _snwprintf_s(wchar_t* buffer, std::size_t size_of_buffer, std::size_t count, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vsnwprintf_s(buffer, size_of_buffer, count, format, args);
  va_end(args);
  return n;
}
