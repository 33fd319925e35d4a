// PNG encoding of 32-bit pixels with libpng: the same pixels always give the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win::ui {

// Encodes rows from the top of 0xAARRGGBB pixels: RGB without alpha, RGBA with it. Empty for a
// size that does not match the pixels.
std::vector<std::uint8_t> encode_png(int width, int height, const std::vector<std::uint32_t>& pixels, bool alpha);
// Writes the encoding to a host file (replacing it); false when it cannot be written.
bool write_png(const std::string& host_file, int width, int height, const std::vector<std::uint32_t>& pixels, bool alpha);

}  // namespace win::ui
