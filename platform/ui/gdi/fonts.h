// Font metrics and glyphs for the text functions: the test metrics, or the fonts' own through
// FreeType with faces found by fontconfig.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/ui/gdi/gdi.h"

namespace win::ui::detail {

// A character's coverage (0-255 per pixel), placed from the pen position: left of it and top
// above the baseline.
struct glyph_image {
  int left = 0, top = 0, width = 0, rows = 0;
  std::vector<std::uint8_t> coverage;
};

// Whether this thread measures with the real metrics: the process-wide choice, or a rendering
// running on the thread.
bool real_metrics_here();
// Makes this thread measure with the real metrics while a rendering runs on it; answers the
// previous setting.
bool set_thread_real_metrics(bool real);

// Metrics and advances under the metrics this thread uses.
TEXTMETRICW metrics_of(const LOGFONTW& font);
int advance_of(const LOGFONTW& font, wchar_t character);
// The character's glyph at the font's size; under the test metrics it is the real glyph drawn
// in the test cell. False when no font gives it (nothing is drawn but the advance).
bool glyph_of(const LOGFONTW& font, wchar_t character, glyph_image& out);
// A character of a text as drawing needs it: its advance, and its glyph when asked for (null:
// nothing is drawn but the advance). The glyph stays valid while held.
struct placed_glyph {
  int advance = 0;
  std::shared_ptr<const glyph_image> image;
};
// advance_of and glyph_of of every character of the text, found under one lock and cached with
// what each character resolved to.
void glyphs_of(const LOGFONTW& font, std::wstring_view text, bool images, std::vector<placed_glyph>& out);

// ExtTextOutW, telling the recorders only when asked (DrawTextW records its own call).
BOOL text_out(HDC dc, int x, int y, UINT options, const RECT* rect, std::wstring_view text, const INT* dx, bool record);
// Fills a logical rectangle in the DC's text colour (an underline), inside the clip rectangle
// when one is given.
void fill_text_color(HDC dc, const RECT& rect, const RECT* clip);

}  // namespace win::ui::detail
