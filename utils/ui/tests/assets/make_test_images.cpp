// Writes the framework tests' and gallery scenes' pictures, made by the build, as a C++ source of
// byte arrays: a nine-grid test image, a picture, button state images, a photo, a damaged file and
// toolbar images stored without alpha, with alpha and as a palette.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/tests/image_fixtures.h"
#include "utils/ui/tests/test_images.h"

namespace {

using image_fixtures::bytes;
using ui_test_images::argb;

// The nine 10×10 parts of the 30×30 grid image, row by row.
constexpr std::uint32_t k_grid_parts[9] = {
    ui_test_images::grid_top_left,    ui_test_images::grid_top,    ui_test_images::grid_top_right,
    ui_test_images::grid_left,        ui_test_images::grid_centre, ui_test_images::grid_right,
    ui_test_images::grid_bottom_left, ui_test_images::grid_bottom, ui_test_images::grid_bottom_right,
};

// Calls pixel once per point, row by row from the top and left to right, so the colour of (x, y)
// lands at index y * width + x. In the 30-pixel-wide grid, point (12, 5) is element 162. png_argb
// gets the list in that order.
bytes image(int width, int height, const std::function<std::uint32_t(int, int)>& pixel) {
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels.push_back(pixel(x, y));
  return image_fixtures::png_argb(width, height, pixels);
}

// A framed face of a button state: a 3-pixel frame around the fill.
bytes button_face(std::uint32_t frame, std::uint32_t fill) {
  // The frame covers rows and columns 0 to 2 and the last three on the far sides, so the fill
  // starts at (3, 3). The controls test sets image margins of 3 to match and samples row 4; a
  // thicker frame would need both changed.
  return image(ui_test_images::button_width, ui_test_images::button_height, [&](int x, int y) {
    const bool edge = x < 3 || y < 3 || x >= ui_test_images::button_width - 3 || y >= ui_test_images::button_height - 3;
    return edge ? frame : fill;
  });
}

// Emits two definitions: a constant array k_<name>, and a function <name>() that returns its bytes
// as a vector. The name is pasted into the source, so it must be a valid identifier. The data must
// not be empty, because C++ rejects an array of unknown size with an empty initialiser.
void write_array(std::ofstream& out, const std::string& name, const bytes& data) {
  out << "static const unsigned char k_" << name << "[] = {";
  // Breaks the line before bytes 0, 24, 48 and so on. Without the cast to unsigned the stream
  // would write each byte as a character instead of a decimal number.
  for (std::size_t i = 0; i < data.size(); ++i) out << (i % 24 ? "" : "\n ") << static_cast<unsigned>(data[i]) << ",";
  // The end pointer comes from sizeof, which equals the element count because the elements are
  // single bytes. The vector is a local static, built at the first call, so another source's
  // global initialisers can already use it, as the gallery's resource table does.
  out << "\n};\nconst std::vector<unsigned char>& " << name << "() {\n  static const std::vector<unsigned char> bytes(k_"
      << name << ", k_" << name << " + sizeof k_" << name << ");\n  return bytes;\n}\n\n";
}

}  // namespace

// Builds the pictures in memory before it opens the output. Returns 2 for a wrong argument count
// and 1 if the stream has failed.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  namespace t = ui_test_images;
  // Integer division turns a point into a part number: (25, 12) gives 1 * 3 + 2 = 5, the
  // right-hand part.
  const bytes grid = image(30, 30, [](int x, int y) { return k_grid_parts[(y / 10) * 3 + x / 10]; });
  // A rounded panel: a dark rim, a light band and a white inside, for the gallery's backgrounds.
  const bytes panel = image(30, 30, [](int x, int y) {
    // dx and dy are the distances from the middle block, columns and rows 10 to 19, and are 0
    // inside it. Both sides mirror each other: x = 9 and x = 20 give 1, x = 0 and x = 29 give 10.
    const int dx = x < 10 ? 10 - x : x >= 20 ? x - 19 : 0, dy = y < 10 ? 10 - y : y >= 20 ? y - 19 : 0;
    const int d2 = dx * dx + dy * dy;
    // The tests run from the outside in, so their order matters. Corner (0, 0) has d2 = 200 and is
    // transparent. Along the middle row, x = 0 and 1 (100, 81) are rim, 2 to 5 (64 down to 25) are
    // band, and white starts at x = 6 (16).
    if (d2 > 100) return argb(0x00, 0xFFFFFF);
    if (d2 > 64 || x == 0 || y == 0 || x == 29 || y == 29) return argb(0xFF, 0x2F5F8F);
    if (d2 > 16 || x < 4 || y < 4 || x > 25 || y > 25) return argb(0xFF, 0xC8DCF0);
    return argb(0xFF, 0xFFFFFF);
  });
  // One flat colour per quarter, so a single sampled pixel tells which quarter of the picture is
  // on view.
  const bytes picture = image(t::picture_size, t::picture_size, [](int x, int y) {
    const int half = t::picture_size / 2;
    return x < half ? (y < half ? t::picture_top_left : t::picture_bottom_left)
                    : (y < half ? t::picture_top_right : t::picture_bottom_right);
  });
  image_fixtures::jpeg_spec photo;
  photo.width = t::photo_width;
  photo.height = t::photo_height;
  // The count is computed from the two sizes, so they have to be set first.
  photo.pixels.assign(static_cast<std::size_t>(photo.width * photo.height), t::photo_color);
  bytes damaged = grid;
  // Keeps the first half of the grid's file: it still begins like a PNG but has lost its end,
  // including the closing IEND chunk.
  damaged.resize(damaged.size() / 2);

  std::ofstream out(argv[1]);
  out << "// Made by make_test_images at build time; not to be edited.\n#include \"utils/ui/tests/test_images.h\"\n\n"
         "namespace ui_test_images {\n\n";
  write_array(out, "grid_png", grid);
  write_array(out, "panel_png", panel);
  write_array(out, "picture_png", picture);
  write_array(out, "photo_jpg", image_fixtures::jpeg(photo));
  write_array(out, "damaged_png", damaged);
  // The states of a kind are told apart by their fill; the tests compare that colour and not the
  // frame.
  write_array(out, "button_normal_png", button_face(argb(0xFF, 0x1F3F7F), t::button_normal));
  write_array(out, "button_hot_png", button_face(argb(0xFF, 0x1F3F7F), t::button_hot));
  write_array(out, "button_pressed_png", button_face(argb(0xFF, 0x1F3F7F), t::button_pressed));
  write_array(out, "button_disabled_png", button_face(argb(0xFF, 0x7F7F7F), t::button_disabled));
  write_array(out, "checked_normal_png", button_face(argb(0xFF, 0x1F5F1F), t::checked_normal));
  write_array(out, "checked_pressed_png", button_face(argb(0xFF, 0x1F5F1F), t::checked_pressed));
  write_array(out, "checked_hot_png", button_face(argb(0xFF, 0x1F5F1F), t::checked_hot));
  // Left half in one fixed colour, right half in the caller's, so the stored forms share one
  // layout.
  const auto tool_pixel = [](int x, std::uint32_t right) { return x < t::tool_width / 2 ? t::tool_left : right; };
  image_fixtures::png_spec rgb{t::tool_width, t::tool_height, PNG_COLOR_TYPE_RGB, 8, {}, {}, {}};
  image_fixtures::png_spec palette{t::tool_width, t::tool_height, PNG_COLOR_TYPE_PALETTE, 8, {}, {}, {}};
  // The order counts: the rows written below use index 0 for the left half and index 1 for the
  // right.
  palette.palette = {png_color{0xD0, 0x40, 0x20}, png_color{0x20, 0x60, 0xD0}};
  for (int y = 0; y < t::tool_height; ++y)
    for (int x = 0; x < t::tool_width; ++x) {
      const std::uint32_t p = tool_pixel(x, t::tool_right);
      // Three bytes per pixel, red first; the shifts drop the alpha in the top byte. 0xFF2060D0
      // would become 20, 60, D0.
      rgb.rows.insert(rgb.rows.end(), {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p)});
      palette.rows.push_back(x < t::tool_width / 2 ? 0 : 1);
    }
  write_array(out, "tool_rgb_png", image_fixtures::png(rgb));
  write_array(out, "tool_rgba_png", image(t::tool_width, t::tool_height, [&](int x, int) { return tool_pixel(x, t::tool_right_translucent); }));
  write_array(out, "tool_palette_png", image_fixtures::png(palette));
  out << "}  // namespace ui_test_images\n";
  // A stream keeps its error state, so a failed open or an earlier failed write also ends here as
  // 1, which tells the build.
  return out ? 0 : 1;
}
