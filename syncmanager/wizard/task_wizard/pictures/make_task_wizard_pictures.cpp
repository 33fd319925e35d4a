// Draws the sync task wizard's pictures and writes them, as a C++ source registering them as the
// module's resources: the window's background (PNG 567, 634 × 368), the header band's (PNG 558,
// 634 × 64), the task type page's banner (PNG 557, 560 × 140) and the window's icon (icon 99, pictures of 16,
// 20, 24, 32 and 48 pixels).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "platform/tests/image_fixtures.h"
#include "platform/ui/image/drawn_pictures.h"

namespace {

using bytes = std::vector<std::uint8_t>;

using win::ui::drawn::blend;
using win::ui::drawn::rgb;

// An opaque picture, each pixel sampled 3 × 3 times so curved edges stay smooth.
bytes opaque_png(int width, int height, const std::function<std::uint32_t(double, double)>& colour) {
  return win::ui::drawn::sampled_png(width, height, 3, [&](double x, double y) { return 0xFF000000u | colour(x, y); });
}

const std::uint32_t k_white = rgb(0xFF, 0xFF, 0xFF);
const std::uint32_t k_mist = rgb(0xE6, 0xEE, 0xF7);
const std::uint32_t k_sky = rgb(0xC9, 0xDB, 0xEE);
const std::uint32_t k_line = rgb(0x9F, 0xB9, 0xD6);

// The window: white where the pages stand, with two soft waves rising towards the lower right
// and a pale band under them where the buttons sit. The picture is stretched over the client
// area, so nothing in it relies on exact pixels.
bytes background_png() {
  const int width = 634, height = 368;
  return opaque_png(width, height, [&](double x, double y) {
    const double u = x / width;
    // Wave crests in picture pixels: lower on the left, rising to the right.
    const double far_wave = height * (0.80 - 0.16 * u * u) + 6.0 * std::sin(u * 5.0);
    const double near_wave = height * (0.88 - 0.10 * u * u) + 4.0 * std::sin(u * 7.0 + 1.0);
    std::uint32_t colour = k_white;
    if (y > far_wave) colour = blend(k_white, k_mist, std::min(1.0, (y - far_wave) / 18.0));
    if (y > near_wave) colour = blend(k_mist, k_sky, std::min(1.0, (y - near_wave) / 40.0));
    return colour;
  });
}

// The header band: white on the left fading to pale blue on the right, with a thin rule along its
// bottom edge that parts it from the page.
bytes header_png() {
  const int width = 634, height = 64;
  return opaque_png(width, height, [&](double x, double y) {
    if (y >= height - 1) return k_line;
    const double u = x / width;
    const double glow = std::exp(-std::pow((u - 0.85) / 0.35, 2));
    return blend(k_white, k_mist, glow * (0.6 + 0.4 * y / height));
  });
}

// The icon: two curved arrows chasing each other round a circle on a blue disc, the sign of a
// task that keeps two folders in step. Drawn at each size, 4 × 4 samples a pixel.
bytes icon_png(int size) {
  const double c = size / 2.0, outer = size * 0.48, ring = size * 0.27, band = std::max(1.2, size * 0.075);
  const std::uint32_t top = rgb(0x3C, 0x8A, 0xDC), bottom = rgb(0x17, 0x4E, 0x98), ink = k_white;
  const auto sample = [&](double x, double y) -> std::uint32_t {
    const double dx = x - c, dy = y - c, d = std::hypot(dx, dy);
    if (d > outer) return 0;
    // The arrows' bodies: two arcs of the ring, each ending in a head pointing along the circle.
    const double angle = std::atan2(dy, dx);
    for (int k = 0; k < 2; ++k) {
      const double start = k * std::numbers::pi + 0.35, length = std::numbers::pi - 0.95;
      double a = angle - start;
      while (a < 0) a += 2 * std::numbers::pi;
      if (a <= length && std::fabs(d - ring) <= band) return 0xFF000000u | ink;
      // The head: a triangle at the arc's end, its tip ahead on the circle.
      const double end = start + length;
      const double ex = c + ring * std::cos(end), ey = c + ring * std::sin(end);
      const double tx = -std::sin(end), ty = std::cos(end);  // along the circle
      const double nx = std::cos(end), ny = std::sin(end);   // outwards
      const double along = (x - ex) * tx + (y - ey) * ty, across = (x - ex) * nx + (y - ey) * ny;
      const double head = band * 2.6;
      if (along >= 0 && along <= head && std::fabs(across) <= 1.9 * band * (1.0 - along / head)) return 0xFF000000u | ink;
    }
    if (d > outer - std::max(1.0, size / 24.0)) return 0xFF000000u | rgb(0x12, 0x3F, 0x7C);
    return 0xFF000000u | blend(top, bottom, (y - (c - outer)) / (2 * outer));
  };
  return win::ui::drawn::sampled_png(size, size, 4, sample);
}

// The task type page's banner: a cloud over a local folder, joined by two arrows, one up and one
// down, on a see-through ground so that the page's background shows around them.
bytes task_type_png() {
  const int width = 560, height = 140;
  const std::uint32_t cloud_top = rgb(0x6F, 0xAA, 0xE6), cloud_bottom = rgb(0x2F, 0x74, 0xC4);
  const std::uint32_t folder = rgb(0xF2, 0xC2, 0x4F), folder_edge = rgb(0xC8, 0x93, 0x1E), arrow = rgb(0x3C, 0x8A, 0xDC);
  const auto sample = [&](double x, double y) -> std::uint32_t {
    // The cloud on the right: three bumps over a flat base.
    const struct {
      double cx, cy, r;
    } bumps[] = {{380, 78, 30}, {418, 58, 40}, {458, 80, 28}};
    bool in_cloud = y >= 60 && y <= 108 && x >= 380 && x <= 458;
    for (const auto& b : bumps) in_cloud = in_cloud || std::hypot(x - b.cx, y - b.cy) <= b.r;
    if (in_cloud && y <= 108) return 0xFF000000u | blend(cloud_top, cloud_bottom, (y - 18) / 90.0);
    // The folder on the left: a tab over a body with a darker rim.
    const bool body = x >= 100 && x <= 190 && y >= 52 && y <= 110;
    const bool tab = x >= 100 && x <= 135 && y >= 44 && y < 52;
    if (body || tab) {
      const bool rim = x < 103 || x > 187 || y > 107 || (tab && y < 47) || (body && y < 55 && x > 135);
      return 0xFF000000u | (rim ? folder_edge : folder);
    }
    // Two arrows between them: the upper one points to the cloud, the lower one back.
    const auto arrow_at = [&](double line, bool right) {
      const double from = 210, to = 350, head = 16;
      const double tip = right ? to : from;
      const double along = right ? tip - x : x - tip;
      if (along >= 0 && along <= head && std::fabs(y - line) <= 10.0 * along / head) return true;
      return x >= from && x <= to && std::fabs(y - line) <= 3.0 && along > head;
    };
    if (arrow_at(66, true) || arrow_at(94, false)) return 0xFF000000u | arrow;
    return 0;
  };
  return win::ui::drawn::sampled_png(width, height, 3, sample);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  std::vector<image_fixtures::icon_entry> entries;
  for (int size : {16, 20, 24, 32, 48}) entries.push_back({size, size, 32, icon_png(size)});
  const bytes background = background_png(), header = header_png(), icon = image_fixtures::ico(entries);
  const bytes task_type = task_type_png();
  for (const auto& e : entries)
    if (e.data.empty()) {
      std::fprintf(stderr, "an icon picture could not be encoded\n");
      return 1;
    }
  if (background.empty() || header.empty() || task_type.empty()) {
    std::fprintf(stderr, "a background picture could not be encoded\n");
    return 1;
  }
  std::ofstream out(argv[1]);
  out << "// Made by make_task_wizard_pictures at build time; not to be edited.\n"
         "#include \"syncmanager/wizard/task_wizard/task_wizard_pictures.h\"\n\nnamespace {\n\n";
  win::ui::drawn::write_byte_array(out, "background", background);
  win::ui::drawn::write_byte_array(out, "header", header);
  win::ui::drawn::write_byte_array(out, "icon", icon);
  win::ui::drawn::write_byte_array(out, "task_type", task_type);
  out << "\ntemplate <std::size_t N>\nstd::vector<BYTE> bytes_of(const unsigned char (&data)[N]) {\n"
         "  return std::vector<BYTE>(data, data + N);\n}\n\n"
         "std::vector<win::resource> pictures() {\n"
         "  std::vector<win::resource> all = win::icon_resources(task_wizard::IDI_WIZARD, 1, bytes_of(k_icon));\n"
         "  all.push_back({L\"PNG\", task_wizard::IDR_WIZARD_BACKGROUND, bytes_of(k_background)});\n"
         "  all.push_back({L\"PNG\", task_wizard::IDR_HEADER_BACKGROUND, bytes_of(k_header)});\n"
         "  all.push_back({L\"PNG\", task_wizard::IDR_TASK_TYPE_BANNER, bytes_of(k_task_type)});\n"
         "  return all;\n}\n\n}  // namespace\n\n"
         "namespace task_wizard {\n\nconst win::resource_table& TaskWizardPictures() {\n"
         "  static const win::resource_table table(pictures());\n  return table;\n}\n\n}  // namespace task_wizard\n";
  return out ? 0 : 1;
}
