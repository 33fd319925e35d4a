// The choice of decoder by a file's first bytes, and the one pixel allocation all of them use.
#include "platform/ui/image/image.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "platform/ui/image/image_internal.h"

namespace {

// Routes a file in memory to the PNG, JPEG, BMP or ICO decoder whose signature opens it, and hands
// back either a filled image or an emptied one. Decoders call back into the detail functions here
// for size checks, pixel buffers and, once a palette is set, palette indices. The counter below is
// shared by all threads and holds a maximum until it is reset.
std::atomic<std::size_t> largest_allocation{0};

bool starts_with(const BYTE* data, std::size_t size, const void* magic, std::size_t length) {
  return size >= length && std::memcmp(data, magic, length) == 0;
}

}  // namespace

namespace win::ui {

namespace detail {

image_status check_dimensions(long long width, long long height) {
  if (width <= 0 || height <= 0) return image_status::corrupt;
  // The sides are tested before the product, so it stays within 2^30. 32768 x 8192 is exactly 2^28
  // and passes; 32768 x 8193 does not.
  if (width > max_image_side || height > max_image_side || width * height > max_image_pixels) return image_status::too_large;
  return image_status::ok;
}

image_status grow_pixels(std::vector<std::uint32_t>& pixels, std::size_t count) {
  std::size_t bytes = count * sizeof(std::uint32_t);
  std::size_t seen = largest_allocation.load();
  // A failed exchange reloads `seen`, so the loop ends once another thread has recorded as much.
  // This runs before the resize, so a request that then fails still counts.
  while (bytes > seen && !largest_allocation.compare_exchange_weak(seen, bytes)) {
  }
  try {
    pixels.resize(count, 0);
  } catch (const std::bad_alloc&) {
    pixels.clear();
    return image_status::out_of_memory;
  }
  return image_status::ok;
}

image_status allocate_pixels(long long width, long long height, std::vector<std::uint32_t>& pixels) {
  pixels.clear();
  if (image_status s = check_dimensions(width, height); s != image_status::ok) return s;
  return grow_pixels(pixels, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
}

image_status index_pixels(decoded_image& image) {
  try {
    image.indices.resize(image.pixels.size());
  } catch (const std::bad_alloc&) {
    image.indices.clear();
    return image_status::out_of_memory;
  }
  // Neighbouring pixels mostly repeat a colour: the last answer is kept.
  std::uint32_t last_colour = 0;
  // Seeded with the answer for colour 0, so a first pixel of 0 needs no search.
  std::uint8_t last_entry = nearest_palette_entry(image.palette.data(), image.palette.size(), 0);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    if (image.pixels[i] != last_colour) {
      last_colour = image.pixels[i];
      last_entry = nearest_palette_entry(image.palette.data(), image.palette.size(), last_colour);
    }
    image.indices[i] = last_entry;
  }
  return image_status::ok;
}

}  // namespace detail

std::uint8_t nearest_palette_entry(const std::uint32_t* palette, std::size_t count, std::uint32_t argb) {
  std::size_t best = 0;
  long long best_distance = -1;
  for (std::size_t i = 0; i < count && i < 256; ++i) {
    long long distance = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      // Signed, since a channel may be smaller than its counterpart: 0xFF030400 against 0xFF000000
      // gives 16 + 9 = 25.
      const long long d = static_cast<long long>((palette[i] >> shift) & 0xFF) - static_cast<long long>((argb >> shift) & 0xFF);
      distance += d * d;
    }
    if (distance == 0) return static_cast<std::uint8_t>(i);
    // The strict comparison keeps the lowest index on a tie.
    if (best_distance < 0 || distance < best_distance) best = i, best_distance = distance;
  }
  return static_cast<std::uint8_t>(best);
}

image_status decode_image(const BYTE* data, std::size_t size, decoded_image& image) {
  image = decoded_image{};
  static constexpr BYTE png_magic[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  static constexpr BYTE jpeg_magic[] = {0xFF, 0xD8, 0xFF};
  static constexpr BYTE bmp_magic[] = {'B', 'M'};
  static constexpr BYTE ico_magic[] = {0, 0, 1, 0};
  image_status status = image_status::unknown_format;
  // Null data then fails every length test before memcmp runs, and ends as unknown_format.
  if (!data) size = 0;
  if (starts_with(data, size, png_magic, sizeof png_magic))
    status = detail::decode_png(data, size, image);
  else if (starts_with(data, size, jpeg_magic, sizeof jpeg_magic))
    status = detail::decode_jpeg(data, size, image);
  else if (starts_with(data, size, bmp_magic, sizeof bmp_magic))
    status = detail::decode_bmp(data, size, image);
  else if (starts_with(data, size, ico_magic, sizeof ico_magic))
    status = detail::decode_ico(data, size, image);
  // A decoder can fail after filling fields: decode_png has already moved its pixels in when
  // index_pixels runs out of memory.
  if (status != image_status::ok) image = decoded_image{};
  return status;
}

std::size_t largest_pixel_allocation() { return largest_allocation.load(); }

void reset_largest_pixel_allocation() { largest_allocation.store(0); }

}  // namespace win::ui
