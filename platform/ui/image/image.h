// Decoding of the image files the system shows: PNG and JPEG through their libraries, BMP and ICO
// read here. Every decoder gives 32-bit pixels with straight alpha.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core/types.h"

namespace win::ui {

enum class image_status {
  ok,
  unknown_format,  // no decoder knows the first bytes
  corrupt,         // truncated or damaged data, or a header no decoder accepts
  too_large,       // dimensions past the caps below, or more pixels than the data can hold
  out_of_memory,
};

enum class image_format { png, jpeg, bmp, ico };

// What a file holds, as far as the pixel format it is reported in depends on it.
struct image_layout {
  int bits_per_pixel = 32;  // of the file's pixels: 1, 2, 4, 8 (indexed or grey), 16, 24, 32, 48, 64
  bool indexed = false;     // a palette or greys without alpha
  bool alpha = false;       // an alpha channel, or transparency by a colour key or a mask
};

struct decoded_image {
  int width = 0;
  int height = 0;
  // 0xAARRGGBB with straight (not premultiplied) alpha, rows from the top.
  std::vector<std::uint32_t> pixels;
  image_format format = image_format::png;
  image_layout layout;
  // Indexed layouts only: the palette (0xAARRGGBB, at most 256 entries) and each pixel's entry,
  // rows from the top; both empty otherwise.
  std::vector<std::uint32_t> palette;
  std::vector<std::uint8_t> indices;
  // A DIB's rows stood from the top in its file (the first pixel of its bits is the top left one).
  bool top_down = false;
};

// Neither side may pass max_image_side nor the area max_image_pixels; decoders check a header
// against these and against the size of the data before they allocate anything for its pixels.
constexpr int max_image_side = 32768;
constexpr long long max_image_pixels = 1LL << 28;

// Decodes a whole file held in memory. On failure `image` is left empty.
image_status decode_image(const BYTE* data, std::size_t size, decoded_image& image);

// Rows of packed entries of 1, 2, 4 or 8 bits, the first pixel in the highest bits of its byte.
inline std::uint8_t packed_entry(const BYTE* row, std::size_t x, int bits) {
  const std::size_t bit = x * static_cast<std::size_t>(bits);
  return static_cast<std::uint8_t>((row[bit / 8] >> (8 - bits - static_cast<int>(bit % 8))) & ((1u << bits) - 1));
}
inline void pack_entry(BYTE* row, std::size_t x, int bits, std::uint8_t entry) {
  const std::size_t bit = x * static_cast<std::size_t>(bits);
  const int shift = 8 - bits - static_cast<int>(bit % 8);
  const unsigned mask = ((1u << bits) - 1) << shift;
  row[bit / 8] = static_cast<BYTE>((row[bit / 8] & ~mask) | ((static_cast<unsigned>(entry) << shift) & mask));
}

// The entry of the palette nearest to a colour: the first equal one, else the closest by the sum of
// squared channel differences (alpha included). 0 for an empty palette.
std::uint8_t nearest_palette_entry(const std::uint32_t* palette, std::size_t count, std::uint32_t argb);

// The largest pixel buffer the decoders asked for since the last reset, in bytes: tests read it to
// see that a hostile header did not make the decoder allocate for its claimed size.
std::size_t largest_pixel_allocation();
void reset_largest_pixel_allocation();

}  // namespace win::ui
