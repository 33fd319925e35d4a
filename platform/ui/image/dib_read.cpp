// BMP files and ICO files: device-independent bitmaps (uncompressed, 1 to 32 bits, with colour
// masks) and the icon entries made of one (with its AND mask) or of a PNG file.
#include <algorithm>
#include <cstring>

#include "platform/ui/image/image_internal.h"

namespace {

using win::ui::image_status;

std::uint16_t u16(const BYTE* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }

constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_BITFIELDS = 3;
constexpr std::size_t info_header_size = 40;

// A channel of a colour mask scaled to 8 bits.
struct channel {
  std::uint32_t mask = 0;
  int shift = 0, bits = 0;
  explicit channel(std::uint32_t m) : mask(m) {
    if (!m) return;
    while (!(m & 1)) {
      m >>= 1;
      ++shift;
    }
    while (m & 1) {
      m >>= 1;
      ++bits;
    }
  }
  std::uint32_t value(std::uint32_t pixel, std::uint32_t absent) const {
    if (!mask) return absent;
    std::uint32_t v = (pixel & mask) >> shift;
    std::uint32_t top = (1u << bits) - 1;
    return bits >= 8 ? v >> (bits - 8) : (v * 255 + top / 2) / top;
  }
};

struct dib_header {
  long long width = 0, height = 0;  // height as the pixels have it (half the header's for an icon)
  bool top_down = false;
  int bits = 0;
  std::uint32_t compression = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  std::size_t colours = 0;
  std::size_t palette_offset = 0;  // from the header's start
};

// Reads the header at `p` (of `size` bytes up to the end of the data).
image_status read_header(const BYTE* p, std::size_t size, bool icon, dib_header& h) {
  if (size < info_header_size) return image_status::corrupt;
  std::uint32_t header_size = u32(p);
  if (header_size < info_header_size || header_size > size) return image_status::corrupt;
  h.width = static_cast<std::int32_t>(u32(p + 4));
  long long height = static_cast<std::int32_t>(u32(p + 8));
  h.bits = u16(p + 14);
  h.compression = u32(p + 16);
  std::uint32_t used = u32(p + 32);
  h.top_down = height < 0;
  if (height < 0) height = -height;
  if (icon) height /= 2;
  h.height = height;
  if (image_status s = win::ui::detail::check_dimensions(h.width, h.height); s != image_status::ok) return s;
  if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32) return image_status::corrupt;
  std::size_t after_header = header_size;
  if (h.compression == BI_BITFIELDS && (h.bits == 16 || h.bits == 32)) {
    // A plain info header is followed by the three masks; the later headers hold them, with alpha.
    if (size < info_header_size + 12) return image_status::corrupt;
    if (header_size < info_header_size + 12) after_header = info_header_size + 12;
    for (int i = 0; i < 3; ++i) h.masks[i] = u32(p + info_header_size + 4 * i);
    if (header_size >= info_header_size + 16) h.masks[3] = u32(p + info_header_size + 12);
  } else if (h.compression != BI_RGB) {
    return image_status::corrupt;  // run-length and embedded compressions are not read
  } else if (h.bits == 16) {
    h.masks[0] = 0x7C00, h.masks[1] = 0x03E0, h.masks[2] = 0x001F;
  } else if (h.bits >= 24) {
    h.masks[0] = 0xFF0000, h.masks[1] = 0x00FF00, h.masks[2] = 0x0000FF;
  }
  if (h.bits <= 8) {
    h.colours = used ? used : std::size_t(1) << h.bits;
    if (h.colours > (std::size_t(1) << h.bits)) return image_status::corrupt;
  }
  h.palette_offset = after_header;
  if (h.palette_offset + 4 * h.colours > size) return image_status::corrupt;
  return image_status::ok;
}

std::size_t stride_of(long long width, int bits) { return static_cast<std::size_t>((width * bits + 31) / 32 * 4); }

// Reads the pixels at `bits` (of `size` bytes up to the end of the data) after the data was found
// to hold them; for an icon, the AND mask that follows makes transparent what it marks, unless
// 32-bit pixels carry an alpha of their own.
image_status read_pixels(const BYTE* header, const dib_header& h, const BYTE* bits, std::size_t size, bool icon,
                         win::ui::decoded_image& image) {
  std::size_t stride = stride_of(h.width, h.bits);
  std::size_t mask_stride = icon ? stride_of(h.width, 1) : 0;
  std::size_t rows = static_cast<std::size_t>(h.height);
  if (stride * rows > size || mask_stride * rows > size - stride * rows) return image_status::corrupt;
  std::vector<std::uint32_t> pixels;
  if (image_status s = win::ui::detail::allocate_pixels(h.width, h.height, pixels); s != image_status::ok) return s;
  std::vector<std::uint8_t> indices;
  if (h.bits <= 8 && !icon) {
    try {
      indices.resize(pixels.size());
    } catch (const std::bad_alloc&) {
      return image_status::out_of_memory;
    }
  }
  const BYTE* palette = header + h.palette_offset;
  channel red(h.masks[0]), green(h.masks[1]), blue(h.masks[2]), alpha(h.masks[3]);
  bool any_alpha = false;
  std::size_t width = static_cast<std::size_t>(h.width);
  for (std::size_t y = 0; y < rows; ++y) {
    const BYTE* row = bits + (h.top_down ? y : rows - 1 - y) * stride;
    std::uint32_t* out = pixels.data() + y * width;
    for (std::size_t x = 0; x < width; ++x) {
      std::uint32_t argb = 0;
      if (h.bits <= 8) {
        const std::uint32_t index = win::ui::packed_entry(row, x, h.bits);
        // An index past a short palette is black, as it is when Windows draws the bitmap.
        if (index < h.colours) argb = u32(palette + 4 * index) & 0x00FFFFFFu;
        if (!indices.empty()) indices[y * width + x] = static_cast<std::uint8_t>(index);
      } else {
        const BYTE* p = row + x * static_cast<std::size_t>(h.bits / 8);
        std::uint32_t value = h.bits == 16 ? u16(p) : h.bits == 24 ? (p[0] | p[1] << 8 | p[2] << 16) : u32(p);
        argb = red.value(value, 0) << 16 | green.value(value, 0) << 8 | blue.value(value, 0);
        if (h.bits == 32 && icon) {
          std::uint32_t a = value >> 24;
          any_alpha = any_alpha || a;
          argb |= a << 24;
        } else if (alpha.mask) {
          std::uint32_t a = alpha.value(value, 255);
          any_alpha = true;
          argb |= a << 24;
        }
      }
      out[x] = argb;
    }
  }
  bool keyed_by_mask = icon && !(h.bits == 32 && any_alpha);
  for (std::size_t y = 0; y < rows; ++y) {
    const BYTE* mask = icon ? bits + rows * stride + (h.top_down ? y : rows - 1 - y) * mask_stride : nullptr;
    std::uint32_t* out = pixels.data() + y * width;
    for (std::size_t x = 0; x < width; ++x) {
      if (keyed_by_mask)
        out[x] = (mask[x / 8] >> (7 - x % 8) & 1) ? 0 : (out[x] | 0xFF000000u);
      else if (!any_alpha)
        out[x] |= 0xFF000000u;
    }
  }
  image.width = static_cast<int>(h.width);
  image.height = static_cast<int>(h.height);
  image.pixels = std::move(pixels);
  image.layout = {h.bits, h.bits <= 8, icon || any_alpha};
  image.top_down = h.top_down;
  if (!indices.empty()) {
    image.indices = std::move(indices);
    for (std::size_t i = 0; i < h.colours; ++i) image.palette.push_back(u32(palette + 4 * i) | 0xFF000000u);
  }
  return image_status::ok;
}

}  // namespace

namespace win::ui::detail {

image_status decode_bmp(const BYTE* data, std::size_t size, decoded_image& image) {
  constexpr std::size_t file_header_size = 14;
  if (size < file_header_size) return image_status::corrupt;
  std::uint32_t bits_offset = u32(data + 10);
  dib_header h;
  if (image_status s = read_header(data + file_header_size, size - file_header_size, false, h); s != image_status::ok) return s;
  if (bits_offset > size) return image_status::corrupt;
  image_status s = read_pixels(data + file_header_size, h, data + bits_offset, size - bits_offset, false, image);
  image.format = image_format::bmp;
  return s;
}

image_status decode_packed_dib(const BYTE* data, std::size_t size, decoded_image& image) {
  dib_header h;
  if (image_status s = read_header(data, size, false, h); s != image_status::ok) return s;
  const std::size_t bits_at = h.palette_offset + 4 * h.colours;
  image_status s = read_pixels(data, h, data + bits_at, size - bits_at, false, image);
  image.format = image_format::bmp;
  if (s != image_status::ok) image = decoded_image{};
  return s;
}

image_status decode_ico(const BYTE* data, std::size_t size, decoded_image& image) {
  constexpr std::size_t dir_size = 6, entry_size = 16;
  if (size < dir_size) return image_status::corrupt;
  std::size_t count = u16(data + 4);
  if (count == 0 || size < dir_size + count * entry_size) return image_status::corrupt;
  // The largest entry, and of those the deepest, is the picture.
  const BYTE* best = nullptr;
  long long best_area = 0;
  int best_bits = -1;
  for (std::size_t i = 0; i < count; ++i) {
    const BYTE* e = data + dir_size + i * entry_size;
    long long w = e[0] ? e[0] : 256, hgt = e[1] ? e[1] : 256;
    int bits = u16(e + 6);
    if (w * hgt > best_area || (w * hgt == best_area && bits > best_bits)) {
      best = e;
      best_area = w * hgt;
      best_bits = bits;
    }
  }
  std::uint32_t length = u32(best + 8), offset = u32(best + 12);
  if (offset > size || length > size - offset) return image_status::corrupt;
  return decode_icon_entry(data + offset, length, image);
}

image_status decode_icon_entry(const BYTE* entry, std::size_t length, decoded_image& image) {
  image = decoded_image{};
  if (!entry) length = 0;
  static constexpr BYTE png_magic[] = {0x89, 'P', 'N', 'G'};
  image_status s;
  if (length >= sizeof png_magic && std::memcmp(entry, png_magic, sizeof png_magic) == 0) {
    s = decode_png(entry, length, image);
    image.layout = {32, false, true};
  } else {
    dib_header h;
    s = read_header(entry, length, true, h);
    if (s == image_status::ok) {
      std::size_t bits_at = h.palette_offset + 4 * h.colours;
      s = read_pixels(entry, h, entry + bits_at, length - bits_at, true, image);
    }
  }
  image.format = image_format::ico;
  if (s == image_status::ok) {
    // An icon's picture is reported with alpha whatever its entry holds.
    image.layout = {32, false, true};
    image.palette.clear();
    image.indices.clear();
  } else {
    image = decoded_image{};
  }
  return s;
}

}  // namespace win::ui::detail
