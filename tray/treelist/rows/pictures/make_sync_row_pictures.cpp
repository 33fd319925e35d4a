// Draws the icons of the sync manager window's rows (task states and item operations, each at 16
// and 32 pixels) and writes them as a C++ source that registers them as the module's resources.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/tests/image_fixtures.h"
#include "platform/ui/image/drawn_pictures.h"

namespace {

using win::ui::drawn::blend;
// 0xAARRGGBB at a point of the unit square; 0 where nothing is drawn.
using layer = std::function<std::uint32_t(double x, double y)>;

constexpr double kPi = 3.14159265358979;
constexpr std::uint32_t kBlue = 0x2A6CC0, kGrey = 0x7A8490, kRed = 0xD03030, kYellow = 0xF0C020, kWhite = 0xFFFFFF,
                        kFolder = 0xE8B848;

std::uint32_t solid(std::uint32_t colour) { return 0xFF000000u | colour; }

// The topmost layer that covers the point.
layer stack(std::vector<layer> layers) {
  return [layers](double x, double y) -> std::uint32_t {
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
      if (const std::uint32_t c = (*it)(x, y)) return c;
    return 0;
  };
}

// Two arcs chasing each other round the centre, each ending in a head; `turn` rotates them.
layer chasing_arrows(std::uint32_t colour, double turn, double cx = 0.5, double cy = 0.5, double radius = 0.32) {
  return [=](double x, double y) -> std::uint32_t {
    const double dx = x - cx, dy = y - cy, d = std::hypot(dx, dy);
    double a = std::atan2(dy, dx) - turn;
    a = std::fmod(a + 4 * kPi, kPi);  // the two arrows repeat every half turn
    const double band = radius * 0.28;
    if (std::fabs(d - radius) < band && a > 0.25 && a < 2.45) return solid(blend(colour, kWhite, 0.25 * (1 - y)));
    // The head: a wedge past the arc's end, narrowing with the angle.
    if (a >= 2.45 && a < 2.95 && std::fabs(d - radius) < band * 2.1 * (2.95 - a) / 0.5) return solid(colour);
    return 0;
  };
}

layer disc(std::uint32_t colour, double cx, double cy, double r) {
  return [=](double x, double y) -> std::uint32_t { return std::hypot(x - cx, y - cy) <= r ? solid(colour) : 0; };
}

layer box(std::uint32_t colour, double left, double top, double right, double bottom) {
  return [=](double x, double y) -> std::uint32_t {
    return x >= left && x <= right && y >= top && y <= bottom ? solid(colour) : 0;
  };
}

layer warning_triangle(double cx, double cy, double size) {
  return [=](double x, double y) -> std::uint32_t {
    const double top = cy - size / 2, v = (y - top) / size;
    if (v < 0 || v > 1 || std::fabs(x - cx) > 0.5 * size * v) return 0;
    const bool mark = std::fabs(x - cx) < size * 0.07 && ((v > 0.3 && v < 0.68) || (v > 0.78 && v < 0.9));
    return solid(mark ? 0x202020 : kYellow);
  };
}

// A sheet of paper.
layer sheet() {
  return [](double x, double y) -> std::uint32_t {
    if (x < 0.18 || x > 0.82 || y < 0.05 || y > 0.95) return 0;
    const bool edge = x < 0.23 || x > 0.77 || y < 0.1 || y > 0.9;
    return solid(edge ? 0x7890A8 : 0xF8FAFC);
  };
}

layer folder_shape() {
  return stack({box(0xB08020, 0.06, 0.2, 0.44, 0.34), box(0xB08020, 0.06, 0.3, 0.94, 0.86),
                box(kFolder, 0.1, 0.34, 0.9, 0.82)});
}

// A vertical arrow whose tip sits at `tip` (0 top, 1 bottom), pointing up or down.
layer vertical_arrow(bool up, double tip) {
  return [=](double x, double y) -> std::uint32_t {
    const double v = up ? y - tip : tip - y;  // 0 at the tip, growing along the shaft
    if (v < 0 || v > 0.5) return 0;
    if (v < 0.22) return std::fabs(x - 0.5) <= 0.3 * v / 0.22 ? solid(kBlue) : 0;
    return std::fabs(x - 0.5) <= 0.09 ? solid(kBlue) : 0;
  };
}

layer sign_badge(std::uint32_t colour, bool plus) {
  return stack({disc(colour, 0.7, 0.7, 0.27), box(kWhite, 0.55, 0.66, 0.85, 0.74),
                plus ? box(kWhite, 0.66, 0.55, 0.74, 0.85) : layer([](double, double) { return 0u; })});
}

struct icon {
  int id;
  layer picture;
};

std::vector<icon> icons() {
  const layer grey_arrows = chasing_arrows(kGrey, 0);
  return {
      {238, grey_arrows},
      {239, chasing_arrows(kBlue, 0)},
      {240, chasing_arrows(kBlue, kPi / 4)},
      {580, stack({box(kBlue, 0.24, 0.15, 0.42, 0.85), box(kBlue, 0.58, 0.15, 0.76, 0.85)})},
      {581, stack({grey_arrows, disc(kRed, 0.72, 0.72, 0.25), box(kWhite, 0.6, 0.68, 0.84, 0.76)})},
      {582, stack({grey_arrows, warning_triangle(0.7, 0.7, 0.5)})},
      {223, sheet()},
      {224, stack({sheet(), chasing_arrows(kBlue, 0, 0.5, 0.55, 0.24)})},
      {225, stack({sheet(), chasing_arrows(kBlue, kPi / 4, 0.5, 0.55, 0.24)})},
      {232, stack({sheet(), vertical_arrow(true, 0.35)})},
      {230, stack({sheet(), vertical_arrow(true, 0.25)})},
      {241, stack({sheet(), vertical_arrow(true, 0.15)})},
      {227, stack({sheet(), vertical_arrow(false, 0.65)})},
      {228, stack({sheet(), vertical_arrow(false, 0.75)})},
      {229, stack({sheet(), vertical_arrow(false, 0.85)})},
      {242, stack({sheet(), sign_badge(kRed, false)})},
      {236, stack({folder_shape(), sign_badge(kBlue, true)})},
      {237, stack({folder_shape(), sign_badge(kRed, false)})},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1]);
  out << "// Made by make_sync_row_pictures at build time; not to be edited.\n"
         "#include \"tray/treelist/rows/sync_row_pictures.h\"\n\nnamespace {\n\n";
  std::string entries;
  // Each icon's images are numbered from 7400, two apart, clear of the other modules' pictures.
  int first_image = 7400;
  for (const auto& i : icons()) {
    std::vector<image_fixtures::icon_entry> images;
    for (int size : {16, 32}) {
      const auto png = win::ui::drawn::sampled_png(size, size, 4, [&](double x, double y) {
        return i.picture(x / size, y / size);
      });
      if (png.empty()) {
        std::fprintf(stderr, "icon %d could not be encoded\n", i.id);
        return 1;
      }
      images.push_back({size, size, 32, png});
    }
    const std::string name = "icon_" + std::to_string(i.id);
    win::ui::drawn::write_byte_array(out, name, image_fixtures::ico(images));
    entries += "    {" + std::to_string(i.id) + ", " + std::to_string(first_image) + ", bytes_of(k_" + name + ")},\n";
    first_image += 2;
  }
  out << "\ntemplate <std::size_t N>\nstd::vector<BYTE> bytes_of(const unsigned char (&data)[N]) {\n"
         "  return std::vector<BYTE>(data, data + N);\n}\n\n}  // namespace\n\n"
         "std::vector<SyncRowIcon> SyncRowIcons() {\n  return {\n"
      << entries << "  };\n}\n";
  return out ? 0 : 1;
}
