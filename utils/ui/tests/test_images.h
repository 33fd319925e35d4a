// The pictures the framework's tests and gallery scenes load as resources, with the colours they
// are made of (0xAARRGGBB), so that tests can tell each part of a rendering.
#pragma once

#include <cstdint>
#include <vector>

namespace ui_test_images {

constexpr std::uint32_t argb(std::uint32_t alpha, std::uint32_t rgb) { return (alpha << 24) | rgb; }

// A 30×30 image of nine 10×10 parts.
constexpr std::uint32_t grid_top_left = argb(0xFF, 0xE00000), grid_top = argb(0xFF, 0x00C000),
                        grid_top_right = argb(0xFF, 0x0000E0), grid_left = argb(0xFF, 0xE0E000),
                        grid_centre = argb(0xFF, 0x808080), grid_right = argb(0xFF, 0xE000E0),
                        grid_bottom_left = argb(0xFF, 0x00E0E0), grid_bottom = argb(0xFF, 0xF08000),
                        grid_bottom_right = argb(0xFF, 0x600090);

// A picture of four quadrants.
constexpr int picture_size = 40;
constexpr std::uint32_t picture_top_left = argb(0xFF, 0xC03020), picture_top_right = argb(0xFF, 0x2080C0),
                        picture_bottom_left = argb(0xFF, 0x30A040), picture_bottom_right = argb(0xFF, 0xF0C020);

// A flat photo.
constexpr int photo_width = 16, photo_height = 12;
constexpr std::uint32_t photo_color = 0x406080;

// Button faces: each state's fill inside a 3-pixel frame.
constexpr int button_width = 40, button_height = 20;
constexpr std::uint32_t button_normal = argb(0xFF, 0xA0C8F0), button_hot = argb(0xFF, 0xF0E090),
                        button_pressed = argb(0xFF, 0x5078B0), button_disabled = argb(0xFF, 0xC8C8C8),
                        checked_normal = argb(0xFF, 0x90D890), checked_pressed = argb(0xFF, 0x409040),
                        checked_hot = argb(0xFF, 0xC8F0B0);

// Toolbar images of the image lists' size (20×21): the left half one colour, the right half
// another, stored without alpha (RGB), with alpha (RGBA, the right half half-transparent) and as a
// palette of two entries.
constexpr int tool_width = 20, tool_height = 21;
constexpr std::uint32_t tool_left = argb(0xFF, 0xD04020), tool_right = argb(0xFF, 0x2060D0),
                        tool_right_translucent = argb(0x80, 0x2060D0);

const std::vector<unsigned char>& grid_png();
const std::vector<unsigned char>& panel_png();
const std::vector<unsigned char>& picture_png();
const std::vector<unsigned char>& photo_jpg();
// The grid image cut in half.
const std::vector<unsigned char>& damaged_png();
const std::vector<unsigned char>& button_normal_png();
const std::vector<unsigned char>& button_hot_png();
const std::vector<unsigned char>& button_pressed_png();
const std::vector<unsigned char>& button_disabled_png();
const std::vector<unsigned char>& checked_normal_png();
const std::vector<unsigned char>& checked_pressed_png();
// No checked disabled image: a disabled checked button falls back to the checked normal one.
const std::vector<unsigned char>& checked_hot_png();
const std::vector<unsigned char>& tool_rgb_png();
const std::vector<unsigned char>& tool_rgba_png();
const std::vector<unsigned char>& tool_palette_png();

}  // namespace ui_test_images
