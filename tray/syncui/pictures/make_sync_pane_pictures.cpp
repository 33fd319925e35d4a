// Draws the sync manager panes' pictures and writes them, as a C++ source registering them as the
// module's resources: the progress pane's dark blue band (JPG 358), its round Pause and Resume
// buttons in four states (PNG 350-357), the toolbars' light gradient strip (PNG 360) and the
// pictures of the toolbars' buttons, normal, hot and disabled (PNG, 20 x 21, on a clear ground).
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

// ---- the toolbars' button pictures -------------------------------------------------------------

// A picture as a function of the point in the unit square: 0xAARRGGBB, 0 where it is clear.
using shape = std::function<std::uint32_t(double x, double y)>;

constexpr std::uint32_t opaque(std::uint32_t colour) { return 0xFF000000u | colour; }

double from_segment(double x, double y, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

bool in_box(double x, double y, double left, double top, double right, double bottom) {
  return x >= left && x <= right && y >= top && y <= bottom;
}

// The covered points in the colour, lighter towards the top.
shape painted(std::uint32_t colour, std::function<bool(double, double)> covers) {
  return [colour, covers](double x, double y) -> std::uint32_t {
    return covers(x, y) ? opaque(blend(blend(colour, rgb(0xFF, 0xFF, 0xFF), 0.35), colour, y)) : 0;
  };
}

// The first shape that covers the point, the last given on top.
shape layered(std::vector<shape> layers) {
  return [layers](double x, double y) -> std::uint32_t {
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
      if (const std::uint32_t c = (*it)(x, y)) return c;
    return 0;
  };
}

// A sheet of paper with a folded corner.
shape page() {
  return [](double x, double y) -> std::uint32_t {
    if (!in_box(x, y, 0.14, 0.06, 0.78, 0.94) || (x - 0.56) > (y - 0.06)) return 0;
    const bool edge = x < 0.19 || x > 0.73 || y < 0.11 || y > 0.89 || std::fabs((x - 0.56) - (y - 0.06)) < 0.05;
    return opaque(edge ? 0x7890A8 : 0xF8FAFC);
  };
}

bool plus_sign(double x, double y, double cx, double cy, double half) {
  return (std::fabs(x - cx) <= half * 0.32 && std::fabs(y - cy) <= half) ||
         (std::fabs(y - cy) <= half * 0.32 && std::fabs(x - cx) <= half);
}

bool play_mark(double x, double y) { return x >= 0.26 && x <= 0.82 && std::fabs(y - 0.5) <= 0.4 * (0.82 - x) / 0.56; }
bool pause_mark(double x, double y) { return in_box(x, y, 0.24, 0.14, 0.42, 0.86) || in_box(x, y, 0.58, 0.14, 0.76, 0.86); }
bool resume_mark(double x, double y) {
  return in_box(x, y, 0.16, 0.16, 0.3, 0.84) || (x >= 0.4 && x <= 0.86 && std::fabs(y - 0.5) <= 0.34 * (0.86 - x) / 0.46);
}
bool stop_mark(double x, double y) { return in_box(x, y, 0.2, 0.2, 0.8, 0.8); }
bool cross_mark(double x, double y) {
  return from_segment(x, y, 0.22, 0.22, 0.78, 0.78) < 0.1 || from_segment(x, y, 0.22, 0.78, 0.78, 0.22) < 0.1;
}
// An eye: its outline and pupil.
bool eye(double x, double y) {
  const double half_height = 0.3 * std::sqrt(std::max(0.0, 1.0 - std::pow((x - 0.5) / 0.44, 2)));
  const double d = std::fabs(y - 0.5);
  const double pupil = std::hypot(x - 0.5, y - 0.5);
  return (d <= half_height && d >= half_height - 0.09) || pupil < 0.13;
}

// A pencil lying from the lower left to the upper right.
shape pencil(bool grey) {
  return [grey](double x, double y) -> std::uint32_t {
    const double along = ((x - 0.14) + (0.86 - y)) / std::sqrt(2.0);  // 0 at the tip
    const double across = std::fabs((x - 0.14) - (0.86 - y)) / std::sqrt(2.0);
    if (along < 0 || along > 1.0 || across > 0.13) return 0;
    if (along < 0.2) return across <= 0.13 * along / 0.2 ? opaque(grey ? 0x8A9098 : 0x3A3020) : 0;
    if (along > 0.86) return opaque(grey ? 0xB4BAC2 : 0xE07070);
    return opaque(grey ? 0xA0A8B0 : (across < 0.04 ? 0xF8C850 : 0xE0A030));
  };
}

// The grey of a disabled picture: its own lightness, faded.
shape disabled(shape picture) {
  return [picture](double x, double y) -> std::uint32_t {
    const std::uint32_t c = picture(x, y);
    if (!c) return 0;
    const int grey = (static_cast<int>((c >> 16) & 0xFF) * 3 + static_cast<int>((c >> 8) & 0xFF) * 6 +
                      static_cast<int>(c & 0xFF)) / 10;
    return (c & 0xFF000000u) | blend(rgb(grey, grey, grey), rgb(0xE0, 0xE0, 0xE0), 0.45);
  };
}

struct tool_picture {
  int normal, hot, disabled_id;
  std::function<shape(bool hot)> picture;
};

std::vector<tool_picture> tool_pictures() {
  return {
      {361, 363, 362, [](bool hot) {  // new task: a page with a plus
         return layered({page(), painted(hot ? 0x30B848 : 0x2E9A40, [](double x, double y) {
                           return plus_sign(x, y, 0.7, 0.7, 0.24);
                         })});
       }},
      {369, 371, 370, [](bool hot) { return painted(hot ? 0x30B848 : 0x2E9A40, play_mark); }},     // start
      {365, 367, 366, [](bool hot) { return painted(hot ? 0x3A8AE8 : 0x2A6CC0, pause_mark); }},    // pause
      {573, 572, 571, [](bool hot) { return painted(hot ? 0x30B848 : 0x2E9A40, resume_mark); }},   // resume
      {577, 576, 575, [](bool hot) { return painted(hot ? 0xE83838 : 0xB83030, stop_mark); }},     // stop
      {379, 378, 377, [](bool) { return pencil(false); }},                                          // edit
      {605, 604, 603, [](bool hot) { return painted(hot ? 0x3A8AE8 : 0x2A6CC0, eye); }},           // show hidden
      {609, 608, 607, [](bool hot) {                                                                 // hide hidden
         return painted(hot ? 0x3A8AE8 : 0x2A6CC0, [](double x, double y) {
           return (eye(x, y) && from_segment(x, y, 0.14, 0.86, 0.86, 0.14) > 0.1) ||
                  from_segment(x, y, 0.18, 0.82, 0.82, 0.18) < 0.055;
         });
       }},
  };
}

// Remove is shared with the log viewer's toolbar, which names its hot picture 374.
shape remove_picture(bool hot) { return painted(hot ? 0xE83838 : 0xB83030, cross_mark); }

bytes tool_png(const shape& at) {
  return win::ui::drawn::sampled_png(20, 21, 4, [&](double x, double y) { return at(x / 20.0, y / 21.0); });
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
      {L"PNG", 373, tool_png(remove_picture(false))},
      {L"PNG", 374, tool_png(remove_picture(true))},
      {L"PNG", 375, tool_png(remove_picture(true))},
  };
  std::vector<picture> all = pictures;
  for (const auto& t : tool_pictures()) {
    all.push_back({L"PNG", t.normal, tool_png(t.picture(false))});
    all.push_back({L"PNG", t.hot, tool_png(t.picture(true))});
    all.push_back({L"PNG", t.disabled_id, tool_png(disabled(t.picture(false)))});
  }
  std::ofstream out(argv[1]);
  out << "// Made by make_sync_pane_pictures at build time; not to be edited.\n"
         "#include \"tray/syncui/sync_pane_pictures.h\"\n\nnamespace {\n\n";
  for (const auto& p : all) {
    if (p.data.empty()) {
      std::fprintf(stderr, "picture %d could not be encoded\n", p.id);
      return 1;
    }
    win::ui::drawn::write_byte_array(out, std::to_string(p.id), p.data);
  }
  out << "\n}  // namespace\n\nconst win::resource_table& SyncPanePictures() {\n  static const win::resource_table table{\n";
  for (const auto& p : all)
    out << "      {L\"" << (p.type[0] == L'J' ? "JPG" : "PNG") << "\", " << p.id << ", std::vector<BYTE>(k_" << p.id
        << ", k_" << p.id << " + sizeof k_" << p.id << ")},\n";
  out << "  };\n  return table;\n}\n";
  return out ? 0 : 1;
}
