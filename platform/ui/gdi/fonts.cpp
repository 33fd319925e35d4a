// Fonts through fontconfig and FreeType: the dialog faces mapped to Liberation Sans, characters
// the face lacks taken from DejaVu Sans, metrics and antialiased glyphs; and the test metrics.
#include "platform/ui/gdi/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cwchar>
#include <cwctype>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/ui/gdi/raster.h"

namespace {

std::atomic<bool> g_real{false};
thread_local bool t_real = false;

// The faces Windows' dialogs and stock fonts name, and what stands for them here.
std::string family_for(const std::wstring& face) {
  std::wstring folded;
  for (wchar_t c : face) folded.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))));
  static const std::map<std::wstring, std::string> known = {
      {L"", "Liberation Sans"},
      {L"ms shell dlg", "Liberation Sans"},
      {L"ms shell dlg 2", "Liberation Sans"},
      {L"ms sans serif", "Liberation Sans"},
      {L"microsoft sans serif", "Liberation Sans"},
      {L"tahoma", "Liberation Sans"},
      {L"segoe ui", "Liberation Sans"},
      {L"arial", "Liberation Sans"},
      {L"system", "Liberation Sans"},
      {L"courier", "Liberation Mono"},
      {L"courier new", "Liberation Mono"},
      {L"fixedsys", "Liberation Mono"},
      {L"terminal", "Liberation Mono"},
      {L"consolas", "Liberation Mono"},
      {L"times new roman", "Liberation Serif"},
  };
  auto found = known.find(folded);
  if (found != known.end()) return found->second;
  std::string narrow;
  for (wchar_t c : face) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

// Whether the face stands for one of Windows' dialog faces: those are narrower than the face that
// stands for them, and the dialogs' units are measured for them (the test metrics' average
// character is 55 % of the em), so the face is drawn condensed to that average.
bool dialog_face(const std::wstring& face) {
  std::wstring folded;
  for (wchar_t c : face) folded.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))));
  static const std::set<std::wstring> dialog = {L"",          L"ms shell dlg", L"ms shell dlg 2",
                                                L"ms sans serif", L"microsoft sans serif", L"tahoma",
                                                L"segoe ui",  L"system"};
  return dialog.count(folded) != 0;
}
constexpr double k_dialog_average_em = 0.55;

struct face_entry {
  FT_Face face = nullptr;
  win::ui::font_source source;
  // Horizontal scale of the face's glyphs and advances (1: as designed).
  double condensed = 1.0;
};

// The face's average advance of the 52 Latin letters, in ems; 0 when it has none of them.
double letter_average_em(FT_Face face) {
  long long units = 0;
  int counted = 0;
  for (const char* c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"; *c; ++c) {
    if (!FT_Get_Char_Index(face, static_cast<FT_ULong>(*c)) || FT_Load_Char(face, static_cast<FT_ULong>(*c), FT_LOAD_NO_SCALE))
      continue;
    units += face->glyph->advance.x;
    ++counted;
  }
  return counted && face->units_per_EM ? static_cast<double>(units) / counted / face->units_per_EM : 0.0;
}

// Sets the face to draw condensed by the scale: its regular face's, which brings that one to the
// dialog faces' average when it is wider (a bold face stays as much wider as it was).
void condense(face_entry& entry, const face_entry* regular) {
  if (regular) {
    entry.condensed = regular->condensed;
  } else {
    const double average = letter_average_em(entry.face);
    if (average > k_dialog_average_em) entry.condensed = k_dialog_average_em / average;
  }
  if (entry.condensed >= 1.0) return;
  FT_Matrix matrix{static_cast<FT_Fixed>(entry.condensed * 0x10000), 0, 0, 0x10000};
  FT_Set_Transform(entry.face, &matrix, nullptr);
}

struct engine {
  std::mutex lock;
  FT_Library library = nullptr;
  FcConfig* config = nullptr;
  // Matches by family, weight and slant; faces by file.
  std::map<std::tuple<std::string, int, bool, bool>, face_entry*> matches;
  std::map<std::string, face_entry*> faces;
  std::map<std::tuple<FT_Face, int, wchar_t>, int> advances;
  // Rendered glyphs: hinting and rasterising a glyph cost far more than drawing it, and rows of
  // text repeat the same few characters. None where the face gives no glyph.
  std::map<std::tuple<FT_Face, int, wchar_t>, std::shared_ptr<const win::ui::detail::glyph_image>> glyphs;
  // What a character of a font comes to (its face, advance and glyph), by the font's own face,
  // weight, slant, size and metrics: a whole text is looked up here without asking FreeType
  // which face has each character.
  struct resolved_glyph {
    face_entry* face = nullptr;
    int advance = 0;
    bool rendered = false;
    std::shared_ptr<const win::ui::detail::glyph_image> image;
  };
  std::map<std::tuple<face_entry*, int, bool, int, bool, wchar_t>, resolved_glyph> resolved;
  // The last font's own face: text is measured a character at a time in one font, and finding
  // the face by its name each time cost more than the measuring.
  struct {
    bool known = false;
    std::wstring name;
    int weight = 0;
    bool italic = false;
    face_entry* face = nullptr;
  } last_primary;
};

engine& the_engine() {
  // Never destroyed: text may be measured by static objects at exit.
  static auto* e = [] {
    auto* made = new engine;
    FT_Init_FreeType(&made->library);
    return made;
  }();
  return *e;
}

// fontconfig's configuration holds memory that only its destruction gives back, so it goes at
// exit; a font asked for after that (by a static object's destructor) loads it again.
struct config_release {
  ~config_release() {
    engine& e = the_engine();
    // A thread still measuring at exit keeps it (and the process ends anyway).
    std::unique_lock guard(e.lock, std::try_to_lock);
    if (!guard) return;
    if (e.config) FcConfigDestroy(e.config);
    e.config = nullptr;
  }
};

FcConfig* config_of(engine& e) {
  static config_release release;
  if (!e.config) e.config = FcInitLoadConfigAndFonts();
  return e.config;
}

face_entry* match(engine& e, const std::string& family, int weight, bool italic, bool condensed = false) {
  auto key = std::make_tuple(family, weight, italic, condensed);
  if (auto found = e.matches.find(key); found != e.matches.end()) return found->second;
  FcConfig* config = config_of(e);
  face_entry* entry = nullptr;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* found = FcFontMatch(config, pattern, &result);
  FcChar8* file = nullptr;
  if (found && FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch) {
    int index = 0;
    FcPatternGetInteger(found, FC_INDEX, 0, &index);
    std::string path = reinterpret_cast<const char*>(file);
    std::string face_key = path + "#" + std::to_string(index) + (condensed ? "#condensed" : "");
    auto known = e.faces.find(face_key);
    if (known != e.faces.end()) {
      entry = known->second;
    } else {
      FT_Face face = nullptr;
      if (FT_New_Face(e.library, path.c_str(), index, &face) == 0) {
        entry = new face_entry;
        entry->face = face;
        entry->source.file = path;
        FcChar8* text = nullptr;
        if (FcPatternGetString(found, FC_FAMILY, 0, &text) == FcResultMatch) entry->source.family = reinterpret_cast<const char*>(text);
        if (FcPatternGetString(found, FC_STYLE, 0, &text) == FcResultMatch) entry->source.style = reinterpret_cast<const char*>(text);
        if (condensed) {
          const bool regular = weight == FW_NORMAL && !italic;
          condense(*entry, regular ? nullptr : match(e, family, FW_NORMAL, false, true));
        }
      }
      e.faces[face_key] = entry;
    }
  }
  if (found) FcPatternDestroy(found);
  FcPatternDestroy(pattern);
  e.matches[key] = entry;
  return entry;
}

int weight_of(const LOGFONTW& font) { return font.lfWeight > 0 ? std::clamp<int>(font.lfWeight, 1, 1000) : FW_NORMAL; }

face_entry* primary(engine& e, const LOGFONTW& font) {
  auto& last = e.last_primary;
  const int weight = weight_of(font);
  const bool italic = font.lfItalic != 0;
  // A face name that fills the field has no terminator.
  const std::wstring_view name(font.lfFaceName, wcsnlen(font.lfFaceName, std::size(font.lfFaceName)));
  if (last.known && last.weight == weight && last.italic == italic && last.name == name) return last.face;
  const bool dialog = dialog_face(std::wstring(name));
  face_entry* entry = match(e, family_for(std::wstring(name)), weight, italic, dialog);
  if (!entry) entry = match(e, "Liberation Sans", weight, italic, dialog);
  last.known = true;
  last.name = name;
  last.weight = weight;
  last.italic = italic;
  last.face = entry;
  return entry;
}

// The face that has the character: the font's own, else DejaVu Sans; the font's own when neither.
face_entry* face_for(engine& e, const LOGFONTW& font, wchar_t character) {
  face_entry* own = primary(e, font);
  if (own && FT_Get_Char_Index(own->face, static_cast<FT_ULong>(character))) return own;
  face_entry* fallback = match(e, "DejaVu Sans", weight_of(font), font.lfItalic != 0);
  if (fallback && FT_Get_Char_Index(fallback->face, static_cast<FT_ULong>(character))) return fallback;
  return own;
}

// The character height in pixels: a negative lfHeight is it, a positive one is the cell height,
// and 0 asks for the dialog font's size.
int em_test(const LOGFONTW& font) {
  long long h = font.lfHeight;
  long long e = h < 0 ? -h : h > 0 ? (20 * h + 12) / 24 : MulDiv(8, static_cast<int>(win::ui::dpi()), 72);
  return static_cast<int>(std::clamp<long long>(e, 0, 1 << 20));
}

struct vertical {
  int ascent, descent, units;
};

vertical vertical_of(FT_Face face) {
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->usWinAscent)
    return {os2->usWinAscent, os2->usWinDescent, face->units_per_EM};
  return {face->ascender, -face->descender, face->units_per_EM};
}

// Glyph sizes are held to what a rendering can use, so absurd fonts stay cheap.
constexpr int max_ppem = 2000;

int em_real(engine& e, const LOGFONTW& font) {
  if (font.lfHeight >= 0 && font.lfHeight != 0) {
    face_entry* own = primary(e, font);
    if (!own) return em_test(font);
    vertical v = vertical_of(own->face);
    const long long total = v.ascent + v.descent;
    if (total <= 0) return em_test(font);
    return static_cast<int>(std::clamp<long long>((static_cast<long long>(font.lfHeight) * v.units + total / 2) / total, 1, max_ppem));
  }
  return std::clamp(em_test(font), 1, max_ppem);
}

int scaled_up(long long units, int ppem, int per_em) { return static_cast<int>((units * ppem + per_em - 1) / per_em); }
int scaled_round(long long units, int ppem, int per_em) { return static_cast<int>((units * ppem + per_em / 2) / per_em); }

int advance_locked(engine& e, face_entry* entry, int ppem, wchar_t character) {
  if (!entry) return 0;
  auto key = std::make_tuple(entry->face, ppem, character);
  if (auto found = e.advances.find(key); found != e.advances.end()) return found->second;
  int advance = 0;
  if (FT_Set_Pixel_Sizes(entry->face, 0, static_cast<FT_UInt>(ppem)) == 0 &&
      FT_Load_Char(entry->face, static_cast<FT_ULong>(character), FT_LOAD_DEFAULT) == 0) {
    // A condensed face advances by its designed width scaled: hinting rounds each advance up to
    // whole pixels, which at dialog sizes would undo much of the condensing.
    if (entry->condensed < 1.0)
      advance = static_cast<int>(std::lround(entry->face->glyph->linearHoriAdvance / 65536.0 * entry->condensed));
    else
      advance = static_cast<int>((entry->face->glyph->advance.x + 32) >> 6);
  }
  if (e.advances.size() > 100000) e.advances.clear();
  e.advances[key] = advance;
  return advance;
}

// The face's glyph of the character at the size, rendered once; null when the face has none.
std::shared_ptr<const win::ui::detail::glyph_image> glyph_locked(engine& e, face_entry* entry, int ppem, wchar_t character) {
  if (!entry) return nullptr;
  const auto key = std::make_tuple(entry->face, ppem, character);
  if (auto found = e.glyphs.find(key); found != e.glyphs.end()) return found->second;
  if (e.glyphs.size() > 20000) e.glyphs.clear();
  std::shared_ptr<const win::ui::detail::glyph_image>& cached = e.glyphs[key];
  if (!FT_Get_Char_Index(entry->face, static_cast<FT_ULong>(character))) return nullptr;
  if (FT_Set_Pixel_Sizes(entry->face, 0, static_cast<FT_UInt>(ppem)) != 0) return nullptr;
  if (FT_Load_Char(entry->face, static_cast<FT_ULong>(character), FT_LOAD_RENDER) != 0) return nullptr;
  const FT_GlyphSlot slot = entry->face->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return nullptr;
  auto out = std::make_shared<win::ui::detail::glyph_image>();
  out->left = slot->bitmap_left;
  out->top = slot->bitmap_top;
  out->width = static_cast<int>(bitmap.width);
  out->rows = static_cast<int>(bitmap.rows);
  out->coverage.resize(static_cast<std::size_t>(out->width) * static_cast<std::size_t>(out->rows));
  for (int y = 0; y < out->rows; ++y) {
    const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
    std::copy(row, row + out->width, out->coverage.begin() + static_cast<std::ptrdiff_t>(y) * out->width);
  }
  cached = out;
  return cached;
}

TEXTMETRICW measured_metrics(const LOGFONTW& font) {
  engine& e = the_engine();
  std::lock_guard guard(e.lock);
  TEXTMETRICW tm = win::ui::font_metrics(font);
  face_entry* own = primary(e, font);
  if (!own) return tm;
  const int ppem = em_real(e, font);
  const vertical v = vertical_of(own->face);
  tm.tmAscent = scaled_up(v.ascent, ppem, v.units);
  tm.tmDescent = scaled_up(v.descent, ppem, v.units);
  tm.tmHeight = tm.tmAscent + tm.tmDescent;
  tm.tmInternalLeading = std::max(0, static_cast<int>(tm.tmHeight) - ppem);
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(own->face, FT_SFNT_OS2));
  tm.tmAveCharWidth = os2 && os2->xAvgCharWidth > 0
                          ? scaled_round(static_cast<long long>(os2->xAvgCharWidth * own->condensed), ppem, v.units)
                          : advance_locked(e, own, ppem, L'x');
  tm.tmMaxCharWidth = scaled_round(static_cast<long long>(own->face->max_advance_width * own->condensed), ppem, v.units);
  return tm;
}

}  // namespace

namespace win::ui {

bool set_real_metrics(bool real) { return g_real.exchange(real); }
bool real_metrics() { return g_real.load(); }

font_source font_source_of(const LOGFONTW& font, wchar_t character) {
  engine& e = the_engine();
  std::lock_guard guard(e.lock);
  face_entry* entry = face_for(e, font, character);
  return entry ? entry->source : font_source{};
}

namespace detail {

bool real_metrics_here() { return t_real || g_real.load(); }

bool set_thread_real_metrics(bool real) {
  bool previous = t_real;
  t_real = real;
  return previous;
}

TEXTMETRICW metrics_of(const LOGFONTW& font) { return real_metrics_here() ? measured_metrics(font) : font_metrics(font); }

int advance_of(const LOGFONTW& font, wchar_t character) {
  if (!real_metrics_here()) return static_cast<int>(font_metrics(font).tmAveCharWidth);
  engine& e = the_engine();
  std::lock_guard guard(e.lock);
  return advance_locked(e, face_for(e, font, character), em_real(e, font), character);
}

bool glyph_of(const LOGFONTW& font, wchar_t character, glyph_image& out) {
  if (character == L' ' || character < 0x20) return false;
  engine& e = the_engine();
  std::lock_guard guard(e.lock);
  face_entry* entry = face_for(e, font, character);
  const int ppem = real_metrics_here() ? em_real(e, font) : std::clamp(em_test(font), 1, max_ppem);
  const auto image = glyph_locked(e, entry, ppem, character);
  if (!image) return false;
  out = *image;
  return true;
}

void glyphs_of(const LOGFONTW& font, std::wstring_view text, bool images, std::vector<placed_glyph>& out) {
  out.clear();
  out.reserve(text.size());
  const bool real = real_metrics_here();
  const int uniform = real ? 0 : static_cast<int>(font_metrics(font).tmAveCharWidth);
  engine& e = the_engine();
  std::lock_guard guard(e.lock);
  face_entry* own = primary(e, font);
  const int ppem = real ? em_real(e, font) : std::clamp(em_test(font), 1, max_ppem);
  const int weight = weight_of(font);
  const bool italic = font.lfItalic != 0;
  for (wchar_t character : text) {
    const auto key = std::make_tuple(own, weight, italic, ppem, real, character);
    auto found = e.resolved.find(key);
    if (found == e.resolved.end()) {
      if (e.resolved.size() > 20000) e.resolved.clear();
      engine::resolved_glyph made;
      made.face = face_for(e, font, character);
      made.advance = real ? advance_locked(e, made.face, ppem, character) : uniform;
      found = e.resolved.emplace(key, std::move(made)).first;
    }
    engine::resolved_glyph& glyph = found->second;
    if (images && !glyph.rendered && character != L' ' && character >= 0x20) {
      glyph.image = glyph_locked(e, glyph.face, ppem, character);
      glyph.rendered = true;
    }
    out.push_back(placed_glyph{glyph.advance, images ? glyph.image : nullptr});
  }
}

}  // namespace detail
}  // namespace win::ui
