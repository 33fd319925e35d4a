// Text: font metrics, extents and the one DrawTextW layout engine, under the test or the real
// metrics.
#include <algorithm>
#include <cwchar>
#include <limits>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/ui/gdi/fonts.h"
#include "platform/ui/gdi/gdi_internal.h"
#include "platform/ui/gdi/raster.h"

namespace {

// Fonts of absurd sizes are held to this character height so that the arithmetic stays in range.
constexpr LONG max_em = 1 << 20;

// The character height: a negative lfHeight is it, a positive one is the cell height (1.2 em),
// and 0 asks for the dialog font's size.
LONG em_of(const LOGFONTW& font) {
  long long h = font.lfHeight;
  long long e = h < 0 ? -h : h > 0 ? (20 * h + 12) / 24 : MulDiv(8, static_cast<int>(win::ui::dpi()), 72);
  return static_cast<LONG>(std::clamp<long long>(e, 0, max_em));
}

}  // namespace

TEXTMETRICW win::ui::font_metrics(const LOGFONTW& font) {
  LONG e = em_of(font);
  TEXTMETRICW tm{};
  tm.tmHeight = (12 * e + 5) / 10;
  tm.tmAscent = e;
  tm.tmDescent = tm.tmHeight - tm.tmAscent;
  tm.tmInternalLeading = tm.tmHeight - e;
  tm.tmExternalLeading = 0;
  tm.tmAveCharWidth = (55 * e + 50) / 100;
  tm.tmMaxCharWidth = tm.tmAveCharWidth;
  tm.tmWeight = font.lfWeight ? font.lfWeight : FW_NORMAL;
  tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = static_cast<LONG>(win::ui::dpi());
  tm.tmFirstChar = 0x20;
  tm.tmLastChar = 0xFFFC;
  tm.tmDefaultChar = 0x1F;
  tm.tmBreakChar = 0x20;
  tm.tmItalic = font.lfItalic;
  tm.tmUnderlined = font.lfUnderline;
  tm.tmStruckOut = font.lfStrikeOut;
  tm.tmPitchAndFamily = font.lfPitchAndFamily;
  tm.tmCharSet = font.lfCharSet;
  return tm;
}

namespace {

bool dc_metrics(HDC dc, TEXTMETRICW& tm, HFONT* handle = nullptr, LOGFONTW* description = nullptr) {
  LOGFONTW font{};
  HFONT selected = nullptr;
  if (!win::ui::detail::selected_font(dc, font, selected)) return false;
  tm = win::ui::detail::metrics_of(font);
  if (handle) *handle = selected;
  if (description) *description = font;
  return true;
}

// Advances of characters: one width for all under the test metrics, each its own under the real.
class measure {
 public:
  measure(const LOGFONTW& font, const TEXTMETRICW& tm)
      : font_(font), uniform_(!win::ui::detail::real_metrics_here()), advance_(tm.tmAveCharWidth) {}
  LONG operator()(wchar_t c) const { return uniform_ ? advance_ : win::ui::detail::advance_of(font_, c); }

 private:
  LOGFONTW font_;
  bool uniform_;
  LONG advance_;
};

// A character of the laid-out text and whether an "&" marked it.
struct glyph {
  wchar_t ch;
  bool marked;
};
using run = std::vector<glyph>;

run strip_prefixes(std::wstring_view text, UINT format) {
  run out;
  out.reserve(text.size());
  bool prefixes = !(format & DT_NOPREFIX);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (prefixes && text[i] == L'&') {
      // "&&" is one "&"; a last lone "&" marks nothing and is dropped.
      if (i + 1 == text.size()) break;
      ++i;
      out.push_back({text[i], text[i] != L'&'});
      continue;
    }
    out.push_back({text[i], false});
  }
  return out;
}

std::vector<run> paragraphs_of(const run& text, UINT format) {
  std::vector<run> out(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i].ch;
    if (!(format & DT_SINGLELINE) && (c == L'\r' || c == L'\n')) {
      if (c == L'\r' && i + 1 < text.size() && text[i + 1].ch == L'\n') ++i;
      out.emplace_back();
      continue;
    }
    out.back().push_back(text[i]);
  }
  return out;
}

// Greedy breaking at blanks: a line takes words while they fit; a word wider than the line stays
// whole on a line of its own; the blanks where a line breaks are dropped.
std::vector<run> break_words(const run& paragraph, long long width, const measure& advance) {
  std::vector<run> lines;
  std::size_t n = paragraph.size(), i = 0;
  auto fits = [&](std::size_t from, std::size_t to) {
    long long used = 0;
    for (std::size_t k = from; k < to; ++k) used += advance(paragraph[k].ch);
    return used <= width;
  };
  do {
    std::size_t start = i, end = i, j = i, next = n;
    while (true) {
      std::size_t k = j;
      while (k < n && paragraph[k].ch == L' ') ++k;
      std::size_t m = k;
      while (m < n && paragraph[m].ch != L' ') ++m;
      if (m == k) {
        next = n;
        break;
      }
      if (end == start || fits(start, m)) {
        end = m;
        j = m;
        continue;
      }
      next = k;
      break;
    }
    lines.emplace_back(paragraph.begin() + static_cast<std::ptrdiff_t>(start), paragraph.begin() + static_cast<std::ptrdiff_t>(end));
    i = next;
  } while (i < n);
  return lines;
}

LONG clamped(long long value) {
  return static_cast<LONG>(std::clamp<long long>(value, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

const run dots = {{L'.', false}, {L'.', false}, {L'.', false}};

long long width_of(const run& line, const measure& advance) {
  long long total = 0;
  for (const glyph& g : line) total += advance(g.ch);
  return total;
}

// How many characters from the start of the line fit in the width.
std::size_t fitting(const run& line, std::size_t limit, long long width, const measure& advance) {
  std::size_t count = 0;
  long long used = 0;
  while (count < limit && used + advance(line[count].ch) <= width) used += advance(line[count++].ch);
  return count;
}

run end_ellipsis(const run& line, long long width, const measure& advance) {
  const long long room = width - width_of(dots, advance);
  run out(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(room > 0 ? fitting(line, line.size(), room, advance) : 0));
  out.insert(out.end(), dots.begin(), dots.end());
  return out;
}

// Keeps the last element of the path ("\file.txt") and as much of the start as fits before the dots.
run path_ellipsis(const run& line, long long width, const measure& advance) {
  std::size_t slash = line.size();
  for (std::size_t i = line.size(); i-- > 0;)
    if (line[i].ch == L'\\') {
      slash = i;
      break;
    }
  if (slash == line.size()) return end_ellipsis(line, width, advance);
  const run last(line.begin() + static_cast<std::ptrdiff_t>(slash), line.end());
  const long long room = width - width_of(dots, advance) - width_of(last, advance);
  std::size_t head = room > 0 ? fitting(line, slash, room, advance) : 0;
  run out(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(head));
  out.insert(out.end(), dots.begin(), dots.end());
  out.insert(out.end(), line.begin() + static_cast<std::ptrdiff_t>(slash), line.end());
  return out;
}

// Whether the laid-out text is one line whose characters the caller's text holds in full (no
// prefixes taken out), so that it can be written back.
bool single_line_shown(const std::vector<run>& lines, UINT format) {
  return lines.size() == 1 && ((format & DT_NOPREFIX) || std::none_of(lines.front().begin(), lines.front().end(), [](const auto& c) { return c.marked; }));
}

}  // namespace

BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm) {
  TEXTMETRICW tm{};
  if (!lptm || !dc_metrics(hdc, tm)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lptm = tm;
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE lpsz) {
  TEXTMETRICW tm{};
  LOGFONTW font{};
  if (!lpsz || c < 0 || (c > 0 && !lpString) || !dc_metrics(hdc, tm, nullptr, &font)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const measure advance(font, tm);
  long long cx = 0;
  for (int i = 0; i < c; ++i) cx += advance(lpString[i]);
  lpsz->cx = static_cast<LONG>(std::min<long long>(cx, 0x7FFFFFFF));
  lpsz->cy = tm.tmHeight;
  return TRUE;
}

int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format) {
  TEXTMETRICW tm{};
  HFONT font = nullptr;
  LOGFONTW description{};
  if (!lprc || cchText < -1 || (cchText != 0 && !lpchText) || !dc_metrics(hdc, tm, &font, &description)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring_view text(lpchText ? lpchText : L"", cchText == -1 ? std::wcslen(lpchText) : static_cast<std::size_t>(cchText));
  const measure advance(description, tm);
  const LONG height = tm.tmHeight;
  // Rectangles of any coordinates are laid out without overflow, in 64 bits, and clamped back.
  const long long left = lprc->left, right = lprc->right, width = right - left;

  std::vector<run> lines;
  for (const run& paragraph : paragraphs_of(strip_prefixes(text, format), format)) {
    if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE)) {
      for (run& line : break_words(paragraph, width, advance)) lines.push_back(std::move(line));
    } else {
      lines.push_back(paragraph);
    }
  }
  bool cut = false;
  // Measuring from an empty rectangle has no width to fit: the rectangle grows to the whole text.
  const bool fit = !((format & DT_CALCRECT) && width <= 0);
  for (run& line : lines) {
    if (!fit || width_of(line, advance) <= width) continue;
    if (format & DT_PATH_ELLIPSIS)
      line = path_ellipsis(line, width, advance);
    else if (format & DT_END_ELLIPSIS)
      line = end_ellipsis(line, width, advance);
    else
      continue;
    cut = true;
  }

  // When an ellipsis cut it, DT_MODIFYSTRING hands the shown single line back in the caller's buffer,
  // which must hold four characters more than the text.
  if ((format & DT_MODIFYSTRING) && cut && single_line_shown(lines, format) && lpchText) {
    const run& shown = lines.front();
    if (shown.size() <= text.size() + 3) {
      auto* buffer = const_cast<LPWSTR>(lpchText);
      for (std::size_t i = 0; i < shown.size(); ++i) buffer[i] = shown[i].ch;
      buffer[shown.size()] = L'\0';
    }
  }

  long long widest = 0;
  for (const run& line : lines) widest = std::max(widest, width_of(line, advance));
  const LONG total = static_cast<LONG>(std::min<long long>(static_cast<long long>(lines.size()) * height, 0x7FFFFFFF));
  long long top = lprc->top;
  const bool single = format & DT_SINGLELINE;
  if (single && (format & DT_VCENTER)) top = lprc->top + (static_cast<long long>(lprc->bottom) - lprc->top - height) / 2;
  if (single && (format & DT_BOTTOM)) top = static_cast<long long>(lprc->bottom) - height;
  const int answer = clamped(single && (format & (DT_VCENTER | DT_BOTTOM)) ? top + height - lprc->top : total);

  if (format & DT_CALCRECT) {
    lprc->right = clamped(left + widest);
    lprc->bottom = clamped(static_cast<long long>(lprc->top) + total);
    return answer;
  }

  win::ui::drawing_call call;
  call.function = L"DrawTextW";
  call.text.assign(text);
  call.rect = *lprc;
  call.format = format;
  call.font = font;
  long long y = top;
  for (const run& line : lines) {
    win::ui::text_line placed;
    long long line_width = width_of(line, advance);
    long long x = left;
    if (format & DT_CENTER) x = left + (width - line_width) / 2;
    if (format & DT_RIGHT) x = right - line_width;
    placed.origin = {clamped(x), clamped(y)};
    for (std::size_t i = 0; i < line.size(); ++i) {
      placed.text.push_back(line[i].ch);
      if (line[i].marked && placed.underline < 0 && !(format & DT_HIDEPREFIX)) placed.underline = static_cast<int>(i);
    }
    call.lines.push_back(std::move(placed));
    y += height;
  }
  // The lines are drawn as placed, kept inside the rectangle unless DT_NOCLIP; the marked
  // character is underlined.
  const UINT clip = (format & DT_NOCLIP) ? 0 : ETO_CLIPPED;
  for (const win::ui::text_line& line : call.lines) {
    win::ui::detail::text_out(hdc, line.origin.x, line.origin.y, clip, lprc, line.text, nullptr, false);
    if (tm.tmUnderlined) {
      // An underlined font draws its line under the whole text, where a marked character's goes.
      long long end = line.origin.x;
      for (wchar_t c : line.text) end += advance(c);
      RECT bar{line.origin.x, clamped(static_cast<long long>(line.origin.y) + tm.tmAscent + 1), clamped(end),
               clamped(static_cast<long long>(line.origin.y) + tm.tmAscent + 2)};
      win::ui::detail::fill_text_color(hdc, bar, clip ? lprc : nullptr);
    }
    if (line.underline < 0) continue;
    long long x = line.origin.x;
    for (int i = 0; i < line.underline; ++i) x += advance(line.text[static_cast<std::size_t>(i)]);
    RECT mark{clamped(x), clamped(static_cast<long long>(line.origin.y) + tm.tmAscent + 1),
              clamped(x + advance(line.text[static_cast<std::size_t>(line.underline)])),
              clamped(static_cast<long long>(line.origin.y) + tm.tmAscent + 2)};
    win::ui::detail::fill_text_color(hdc, mark, clip ? lprc : nullptr);
  }
  win::ui::detail::record(hdc, std::move(call));
  return answer;
}
