// Draws the sync manager panes' pictures and writes them, as a C++ source registering them as the
// module's resources: the progress pane's dark blue band (JPG 358), its round Pause and Resume
// buttons in four states (PNG 350-357) and the toolbars' light gradient strip (PNG 360).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/tests/image_fixtures.h"
#include "platform/ui/image/drawn_pictures.h"
#include "platform/ui/image/png_write.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using win::ui::drawn::blend;
using win::ui::drawn::rgb;

// The band behind the totals line: darker towards the bottom, with a faint lighter sweep.
bytes band_jpg() {
  image_fixtures::jpeg_spec band;
  band.width = 800;
  band.height = 91;
  for (int y = 0; y < band.height; ++y)
    for (int x = 0; x < band.width; ++x) {
      const std::uint32_t base = blend(rgb(0x1F, 0x3F, 0x6E), rgb(0x0B, 0x1D, 0x3A), y / 90.0);
      const double sweep = std::exp(-std::pow((x - 560.0) / 260.0, 2)) * 0.18;
      band.pixels.push_back(blend(base, rgb(0x4A, 0x7F, 0xC0), sweep));
    }
  return image_fixtures::jpeg(band);
}

enum class glyph { pause, resume };
enum class state { normal, hot, pressed, disabled };

// A round button 50 wide and 51 high on a transparent ground, with its glyph in white (grey when
// disabled); each pixel is sampled 4 × 4 times so the edges are smooth.
bytes button_png(glyph mark, state look) {
  const int width = 50, height = 51;
  const double cx = 25.0, cy = 25.0 + (look == state::pressed ? 1.0 : 0.0), radius = 23.5;
  std::uint32_t top = rgb(0x3C, 0x86, 0xD6), bottom = rgb(0x1B, 0x52, 0x9A), ink = rgb(0xFF, 0xFF, 0xFF);
  if (look == state::hot) top = rgb(0x5A, 0xA2, 0xEC), bottom = rgb(0x2A, 0x68, 0xB4);
  if (look == state::pressed) top = rgb(0x17, 0x45, 0x82), bottom = rgb(0x2B, 0x62, 0xA6);
  if (look == state::disabled) top = rgb(0x7B, 0x86, 0x93), bottom = rgb(0x5C, 0x66, 0x72), ink = rgb(0xB4, 0xBC, 0xC6);
  const std::uint32_t rim = blend(top, rgb(0xFF, 0xFF, 0xFF), 0.55);
  const auto in_glyph = [&](double x, double y) {
    const double gx = x - cx, gy = y - cy;
    if (mark == glyph::pause) return std::fabs(gy) <= 9.0 && ((gx >= -8.0 && gx <= -2.5) || (gx >= 2.5 && gx <= 8.0));
    // A triangle pointing right, its centre of mass on the button's centre.
    const double left = -6.5, right = 10.5;
    if (gx < left || gx > right) return false;
    return std::fabs(gy) <= 10.0 * (right - gx) / (right - left);
  };
  const auto sample = [&](double x, double y) -> std::uint32_t {
    const double d = std::hypot(x - cx, y - cy);
    if (d > radius) return 0x00000000u;
    if (in_glyph(x, y)) return 0xFF000000u | ink;
    if (d > radius - 1.6) return 0xFF000000u | rim;
    return 0xFF000000u | blend(top, bottom, (y - (cy - radius)) / (2 * radius));
  };
  return win::ui::drawn::sampled_png(width, height, 4, sample);
}

// A vertical strip 20 pixels wide fading from one colour at the top to another at the bottom: the
// toolbars' strip (white to a pale blue grey, 32 high) and the details pane's (80 high).
bytes strip_png(int height, std::uint32_t top, std::uint32_t bottom) {
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 20; ++x) pixels.push_back(0xFF000000u | blend(top, bottom, y / (height - 1.0)));
  return win::ui::encode_png(20, height, pixels, true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  struct picture {
    const wchar_t* type;
    int id;
    bytes data;
  };
  const std::vector<picture> pictures = {
      {L"JPG", 358, band_jpg()},
      {L"PNG", 350, button_png(glyph::pause, state::disabled)},
      {L"PNG", 351, button_png(glyph::pause, state::pressed)},
      {L"PNG", 352, button_png(glyph::pause, state::normal)},
      {L"PNG", 353, button_png(glyph::pause, state::hot)},
      {L"PNG", 354, button_png(glyph::resume, state::disabled)},
      {L"PNG", 355, button_png(glyph::resume, state::pressed)},
      {L"PNG", 356, button_png(glyph::resume, state::normal)},
      {L"PNG", 357, button_png(glyph::resume, state::hot)},
      {L"PNG", 360, strip_png(32, rgb(0xFF, 0xFF, 0xFF), rgb(0xDD, 0xE5, 0xF0))},
      {L"PNG", 359, strip_png(80, rgb(0xF4, 0xF7, 0xFB), rgb(0xFF, 0xFF, 0xFF))},
  };
  std::ofstream out(argv[1]);
  out << "// Made by make_sync_pane_pictures at build time; not to be edited.\n"
         "#include \"tray/syncui/sync_pane_pictures.h\"\n\nnamespace {\n\n";
  for (const auto& p : pictures) {
    if (p.data.empty()) {
      std::fprintf(stderr, "picture %d could not be encoded\n", p.id);
      return 1;
    }
    win::ui::drawn::write_byte_array(out, std::to_string(p.id), p.data);
  }
  out << "\n}  // namespace\n\nconst win::resource_table& SyncPanePictures() {\n  static const win::resource_table table{\n";
  for (const auto& p : pictures)
    out << "      {L\"" << (p.type[0] == L'J' ? "JPG" : "PNG") << "\", " << p.id << ", std::vector<BYTE>(k_" << p.id
        << ", k_" << p.id << " + sizeof k_" << p.id << ")},\n";
  out << "  };\n  return table;\n}\n";
  return out ? 0 : 1;
}
