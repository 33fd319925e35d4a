// Draws the log viewer's pictures and writes them, as a C++ source registering them as the
// module's resources: the rows' icons (the sessions' outcomes and the records' events, each at 16
// and 32 pixels) and the toolbar buttons' pictures, normal and hot (PNG, 20 × 21). Remove's
// pictures (373, 374) are the sync manager toolbar's, which the viewer registers too.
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

namespace {

using bytes = std::vector<std::uint8_t>;
using win::ui::drawn::blend;
using win::ui::drawn::rgb;

// A picture as a function of the point in the unit square: 0xAARRGGBB, 0 where it is clear.
using shape = std::function<std::uint32_t(double x, double y)>;

constexpr std::uint32_t opaque(std::uint32_t colour) { return 0xFF000000u | colour; }

constexpr std::uint32_t k_red = 0xD03030, k_green = 0x2E9A40, k_blue = 0x2A6CC0, k_yellow = 0xF0C020,
                        k_grey = 0x7A8490, k_white = 0xFFFFFF, k_folder = 0xE8B848, k_folder_edge = 0xB08020;

double distance(double x, double y, double cx, double cy) { return std::hypot(x - cx, y - cy); }

// The distance of a point from the segment (ax, ay)-(bx, by).
double from_segment(double x, double y, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return distance(x, y, ax + t * dx, ay + t * dy);
}

bool in_box(double x, double y, double left, double top, double right, double bottom) {
  return x >= left && x <= right && y >= top && y <= bottom;
}

// The first shape that covers the point.
shape layered(std::vector<shape> layers) {
  return [layers](double x, double y) -> std::uint32_t {
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
      if (const std::uint32_t c = (*it)(x, y)) return c;
    return 0;
  };
}

shape painted(std::uint32_t colour, std::function<bool(double, double)> covers) {
  return [colour, covers](double x, double y) -> std::uint32_t { return covers(x, y) ? opaque(colour) : 0; };
}

// A disc, lighter at the top, with a white mark on it.
shape badge(std::uint32_t colour, std::function<bool(double, double)> mark) {
  return [colour, mark](double x, double y) -> std::uint32_t {
    if (distance(x, y, 0.5, 0.5) > 0.47) return 0;
    if (mark(x, y)) return opaque(k_white);
    return opaque(blend(blend(colour, k_white, 0.3), colour, y));
  };
}

bool cross_mark(double x, double y) {
  return distance(x, y, 0.5, 0.5) < 0.3 &&
         (from_segment(x, y, 0.3, 0.3, 0.7, 0.7) < 0.075 || from_segment(x, y, 0.3, 0.7, 0.7, 0.3) < 0.075);
}

bool check_mark(double x, double y) {
  return from_segment(x, y, 0.27, 0.52, 0.44, 0.68) < 0.075 || from_segment(x, y, 0.44, 0.68, 0.73, 0.33) < 0.075;
}

bool info_mark(double x, double y) {
  return in_box(x, y, 0.43, 0.42, 0.57, 0.77) || distance(x, y, 0.5, 0.27) < 0.085;
}

// A vertical arrow, pointing up or down, with its shaft and a head as wide as the picture allows.
bool arrow(double x, double y, bool up) {
  const double v = up ? y : 1.0 - y;  // 0 at the tip
  if (v < 0.06 || v > 0.94) return false;
  if (v < 0.5) return std::fabs(x - 0.5) <= 0.42 * (v - 0.06) / 0.44;
  return std::fabs(x - 0.5) <= 0.15;
}

shape arrow_shape(std::uint32_t colour, bool up) {
  return [colour, up](double x, double y) -> std::uint32_t {
    if (!arrow(x, y, up)) return 0;
    return opaque(blend(blend(colour, k_white, 0.35), colour, up ? y : 1.0 - y));
  };
}

// A folder: its tab and body.
shape folder() {
  return [](double x, double y) -> std::uint32_t {
    const bool tab = in_box(x, y, 0.06, 0.18, 0.42, 0.3);
    const bool body = in_box(x, y, 0.06, 0.27, 0.94, 0.86);
    if (!tab && !body) return 0;
    const bool edge = x < 0.1 || x > 0.9 || y > 0.82 || (tab && y < 0.22) || (body && !tab && y < 0.31);
    return opaque(edge ? k_folder_edge : blend(k_folder, k_white, 0.25 * (1 - y)));
  };
}

// A sheet of paper with a folded corner.
shape page() {
  return [](double x, double y) -> std::uint32_t {
    if (!in_box(x, y, 0.16, 0.06, 0.84, 0.94) || (x - 0.62) > (y - 0.06)) return 0;
    const bool edge = x < 0.21 || x > 0.79 || y < 0.11 || y > 0.89 || std::fabs((x - 0.62) - (y - 0.06)) < 0.05;
    return opaque(edge ? 0x7890A8 : 0xF8FAFC);
  };
}

shape plus_sign(std::uint32_t colour, double cx, double cy, double half) {
  return painted(colour, [=](double x, double y) {
    return (std::fabs(x - cx) <= half * 0.32 && std::fabs(y - cy) <= half) ||
           (std::fabs(y - cy) <= half * 0.32 && std::fabs(x - cx) <= half);
  });
}

shape warning_sign() {
  return [](double x, double y) -> std::uint32_t {
    const double top = 0.06, bottom = 0.92;
    if (y < top || y > bottom || std::fabs(x - 0.5) > 0.47 * (y - top) / (bottom - top)) return 0;
    const bool mark = (std::fabs(x - 0.5) < 0.065 && y > 0.34 && y < 0.68) || distance(x, y, 0.5, 0.8) < 0.07;
    return opaque(mark ? 0x202020 : blend(0xF8D860, k_yellow, y));
  };
}

// A funnel: wide at the top, a narrow spout below.
bool funnel(double x, double y) {
  if (y < 0.12 || y > 0.9) return false;
  if (y < 0.5) return std::fabs(x - 0.5) <= 0.42 - 0.3 * (y - 0.12) / 0.38;
  return std::fabs(x - 0.5) <= 0.1;
}

shape padlock() {
  return [](double x, double y) -> std::uint32_t {
    const double d = distance(x, y, 0.5, 0.42);
    const bool shackle = y < 0.46 && d > 0.17 && d < 0.27;
    const bool body = in_box(x, y, 0.18, 0.44, 0.82, 0.92);
    if (body) return opaque(in_box(x, y, 0.45, 0.58, 0.55, 0.78) ? 0x604000 : blend(0xF0C850, 0xC09020, y));
    return shackle ? opaque(0x8090A0) : 0;
  };
}

bool in_triangle(double x, double y, double ax, double ay, double bx, double by, double cx, double cy) {
  const auto side = [&](double px, double py, double qx, double qy) { return (qx - px) * (y - py) - (qy - py) * (x - px); };
  const double s1 = side(ax, ay, bx, by), s2 = side(bx, by, cx, cy), s3 = side(cx, cy, ax, ay);
  return (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
}

// A ring running clockwise with a gap at the top, its head at the gap's left end pointing on.
bool circular_arrow(double x, double y) {
  constexpr double cx = 0.5, cy = 0.54, inner = 0.2, outer = 0.34, end = -1.75, gap_end = -0.45;
  const double d = distance(x, y, cx, cy);
  const double angle = std::atan2(y - cy, x - cx);  // y grows downwards, so the angle grows clockwise
  if (d > inner && d < outer && !(angle > end && angle < gap_end)) return true;
  const double c = std::cos(end), s = std::sin(end);
  const double mid = (inner + outer) / 2;
  // The head's base runs across the ring at its end; its tip lies ahead along the turn.
  const double tip_x = cx + mid * c - s * 0.24, tip_y = cy + mid * s + c * 0.24;
  return in_triangle(x, y, cx + (inner - 0.1) * c, cy + (inner - 0.1) * s, cx + (outer + 0.1) * c,
                     cy + (outer + 0.1) * s, tip_x, tip_y);
}

bool gear(double x, double y) {
  const double d = distance(x, y, 0.5, 0.5);
  const double angle = std::atan2(y - 0.5, x - 0.5);
  const double teeth = std::cos(angle * 8) > 0.3 ? 0.46 : 0.36;
  return d <= teeth && d >= 0.14;
}

bool clock_face(double x, double y) {
  return from_segment(x, y, 0.5, 0.5, 0.5, 0.24) < 0.06 || from_segment(x, y, 0.5, 0.5, 0.7, 0.6) < 0.06 ||
         (distance(x, y, 0.5, 0.5) > 0.34 && distance(x, y, 0.5, 0.5) < 0.4);
}

// The picture sampled at side × side pixels, 4 × 4 samples a pixel.
bytes sampled(int width, int height, const shape& at) {
  return win::ui::drawn::sampled_png(width, height, 4,
                                     [&](double x, double y) { return at(x / width, y / height); });
}

struct icon {
  int id;
  shape picture;
};

std::vector<icon> icons() {
  return {
      {228, arrow_shape(k_green, false)},                                              // downloaded
      {230, arrow_shape(k_blue, true)},                                                // uploaded
      {242, layered({page(), painted(k_red, [](double x, double y) {                   // removed
                       return in_box(x, y, 0.28, 0.46, 0.72, 0.6);
                     })})},
      {236, layered({folder(), plus_sign(k_green, 0.7, 0.68, 0.2)})},                   // created
      {237, folder()},                                                                 // moved
      {239, badge(k_grey, clock_face)},                                                // unfinished run
      {624, badge(k_red, cross_mark)},                                                 // failed
      {625, badge(0xE07820, [](double x, double y) { return in_box(x, y, 0.33, 0.33, 0.67, 0.67); })},  // stopped
      {626, badge(k_green, check_mark)},                                               // succeeded
      {627, warning_sign()},                                                           // warning
      {628, painted(k_red, [](double x, double y) {                                    // blocked
         const double d = distance(x, y, 0.5, 0.5);
         return (d > 0.33 && d < 0.46) || (d < 0.4 && from_segment(x, y, 0.25, 0.25, 0.75, 0.75) < 0.07);
       })},
      {629, badge(k_grey, [](double x, double y) {                                     // skipped
         return from_segment(x, y, 0.3, 0.3, 0.48, 0.5) < 0.06 || from_segment(x, y, 0.48, 0.5, 0.3, 0.7) < 0.06 ||
                from_segment(x, y, 0.52, 0.3, 0.7, 0.5) < 0.06 || from_segment(x, y, 0.7, 0.5, 0.52, 0.7) < 0.06;
       })},
      {630, painted(0x4A6A90, funnel)},                                                // filtered
      {631, padlock()},                                                                // not authorized
      {632, badge(k_blue, info_mark)},                                                 // information
  };
}

struct button {
  int normal, hot;
  std::function<shape(bool hot)> picture;
};

std::vector<button> buttons() {
  return {
      {635, 633, [](bool hot) { return painted(hot ? 0x2E9A40 : 0x3A7A48, circular_arrow); }},  // refresh
      {622, 620, [](bool hot) { return painted(hot ? 0x4A78B0 : 0x5A6470, gear); }},            // settings
      {618, 616, [](bool hot) {                                                                  // export
         return layered({page(), arrow_shape(hot ? 0x2A7CE0 : k_blue, false)});
       }},
      {613, 611, [](bool hot) { return painted(hot ? 0x3A70B8 : 0x4A6A90, funnel); }},  // filter
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1]);
  out << "// Made by make_log_viewer_pictures at build time; not to be edited.\n"
         "#include \"tray/logviewer/log_viewer_pictures.h\"\n\nnamespace {\n\n";
  std::string registration;
  // Each icon's images are numbered from 7000, two apart, clear of the other modules' pictures.
  int first_image = 7000;
  for (const auto& i : icons()) {
    std::vector<image_fixtures::icon_entry> entries;
    for (int size : {16, 32}) entries.push_back({size, size, 32, sampled(size, size, i.picture)});
    for (const auto& e : entries)
      if (e.data.empty()) {
        std::fprintf(stderr, "icon %d could not be encoded\n", i.id);
        return 1;
      }
    const std::string name = "icon_" + std::to_string(i.id);
    win::ui::drawn::write_byte_array(out, name, image_fixtures::ico(entries));
    registration += "  add(win::icon_resources(" + std::to_string(i.id) + ", " + std::to_string(first_image) +
                    ", bytes_of(k_" + name + ")));\n";
    first_image += 2;
  }
  for (const auto& b : buttons())
    for (const bool hot : {false, true}) {
      const int id = hot ? b.hot : b.normal;
      const bytes png = sampled(20, 21, b.picture(hot));
      if (png.empty()) {
        std::fprintf(stderr, "picture %d could not be encoded\n", id);
        return 1;
      }
      const std::string name = "png_" + std::to_string(id);
      win::ui::drawn::write_byte_array(out, name, png);
      registration += "  all.push_back({L\"PNG\", " + std::to_string(id) + ", bytes_of(k_" + name + ")});\n";
    }
  out << "\ntemplate <std::size_t N>\nstd::vector<BYTE> bytes_of(const unsigned char (&data)[N]) {\n"
         "  return std::vector<BYTE>(data, data + N);\n}\n\n"
         "std::vector<win::resource> pictures() {\n  std::vector<win::resource> all;\n"
         "  const auto add = [&all](std::vector<win::resource> group) { all.insert(all.end(), group.begin(), "
         "group.end()); };\n"
      << registration
      << "  return all;\n}\n\n}  // namespace\n\n"
         "const win::resource_table& LogViewerPictures() {\n"
         "  static const win::resource_table table(pictures());\n  return table;\n}\n";
  return out ? 0 : 1;
}
