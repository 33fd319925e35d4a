// Small image files made at test time: PNG and JPEG through their libraries, BMP and ICO byte by
// byte, so each test states the pixels it starts from.
#pragma once

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/windows.h"

#include <jpeglib.h>
#undef TRUE
#undef FALSE

namespace image_fixtures {

using bytes = std::vector<BYTE>;

inline void put16(bytes& out, std::uint32_t v) {
  out.push_back(BYTE(v));
  out.push_back(BYTE(v >> 8));
}
inline void put32(bytes& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
inline void put32_big(bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(BYTE(v >> shift));
}

inline void append_to(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
inline void no_flush(png_structp) {}

// A PNG of the given type and depth; `rows` holds each row as the file stores it (packed samples,
// 16-bit ones big-endian), rows one after the other.
struct png_spec {
  int width = 0, height = 0, color_type = PNG_COLOR_TYPE_RGB, bit_depth = 8;
  bytes rows;
  std::vector<png_color> palette;
  bytes palette_alpha;
};

inline bool write_png(const png_spec* spec, bytes* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, append_to, no_flush);
  png_set_IHDR(png, info, spec->width, spec->height, spec->bit_depth, spec->color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!spec->palette.empty()) png_set_PLTE(png, info, spec->palette.data(), static_cast<int>(spec->palette.size()));
  if (!spec->palette_alpha.empty())
    png_set_tRNS(png, info, spec->palette_alpha.data(), static_cast<int>(spec->palette_alpha.size()), nullptr);
  png_write_info(png, info);
  std::size_t stride = spec->rows.size() / spec->height;
  for (int y = 0; y < spec->height; ++y) png_write_row(png, const_cast<BYTE*>(spec->rows.data()) + y * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

inline bytes png(const png_spec& spec) {
  bytes out;
  if (!write_png(&spec, &out)) out.clear();
  return out;
}

// An RGBA PNG of 0xAARRGGBB pixels.
inline bytes png_argb(int width, int height, const std::vector<std::uint32_t>& pixels) {
  png_spec spec{width, height, PNG_COLOR_TYPE_RGB_ALPHA, 8, {}, {}, {}};
  for (std::uint32_t p : pixels) spec.rows.insert(spec.rows.end(), {BYTE(p >> 16), BYTE(p >> 8), BYTE(p), BYTE(p >> 24)});
  return png(spec);
}

// A file of a signature and an IHDR claiming the size, with an empty IDAT and IEND: a header that
// lies about data that is not there.
inline bytes png_claiming(std::uint32_t width, std::uint32_t height) {
  bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto chunk = [&](const char* type, const bytes& data) {
    put32_big(out, static_cast<std::uint32_t>(data.size()));
    bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    put32_big(out, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
  };
  bytes header;
  put32_big(header, width);
  put32_big(header, height);
  header.insert(header.end(), {8, PNG_COLOR_TYPE_RGB_ALPHA, 0, 0, 0});
  chunk("IHDR", header);
  chunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  chunk("IEND", {});
  return out;
}

struct jpeg_spec {
  int width = 0, height = 0;
  bool grey = false;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB (or the grey in the low byte)
};

inline bool write_jpeg(const jpeg_spec* spec, unsigned char** data, unsigned long* size) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, data, size);
  info.image_width = spec->width;
  info.image_height = spec->height;
  info.input_components = spec->grey ? 1 : 3;
  info.in_color_space = spec->grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, 1);
  // No chroma subsampling, so that flat blocks keep their colours up to their edges.
  for (int i = 0; i < info.num_components; ++i) info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&info, 1);
  std::vector<JSAMPLE> line(static_cast<std::size_t>(spec->width) * info.input_components);
  for (int y = 0; y < spec->height; ++y) {
    for (int x = 0; x < spec->width; ++x) {
      std::uint32_t p = spec->pixels[static_cast<std::size_t>(y) * spec->width + x];
      if (spec->grey)
        line[x] = JSAMPLE(p);
      else
        line[3 * x] = JSAMPLE(p >> 16), line[3 * x + 1] = JSAMPLE(p >> 8), line[3 * x + 2] = JSAMPLE(p);
    }
    JSAMPROW row = line.data();
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

inline bytes jpeg(const jpeg_spec& spec) {
  unsigned char* data = nullptr;
  unsigned long size = 0;
  write_jpeg(&spec, &data, &size);
  bytes out(data, data + size);
  std::free(data);
  return out;
}

// The bytes of a device-independent bitmap: the info header (40 bytes, or 124 with masks), the
// palette or the three masks of a 40-byte header, then the pixel rows as given (each padded to 4
// bytes by the caller).
struct dib_spec {
  int width = 0, height = 0;  // a negative height runs top-down; an icon's is doubled by dib()
  int bits = 24;
  std::uint32_t compression = 0;
  std::vector<std::uint32_t> palette;
  std::vector<std::uint32_t> masks;  // red, green, blue, alpha: a 124-byte header when 4 are given
  bytes rows;
};

inline bytes dib(const dib_spec& spec, bool icon = false) {
  bytes out;
  bool v5 = spec.masks.size() == 4;
  put32(out, v5 ? 124 : 40);
  put32(out, static_cast<std::uint32_t>(spec.width));
  put32(out, static_cast<std::uint32_t>(icon ? spec.height * 2 : spec.height));
  put16(out, 1);
  put16(out, static_cast<std::uint32_t>(spec.bits));
  put32(out, spec.compression);
  put32(out, static_cast<std::uint32_t>(spec.rows.size()));
  put32(out, 2835);
  put32(out, 2835);
  put32(out, static_cast<std::uint32_t>(spec.palette.size()));
  put32(out, 0);
  if (v5) {
    for (std::uint32_t m : spec.masks) put32(out, m);
    out.resize(124, 0);
  } else {
    for (std::uint32_t m : spec.masks) put32(out, m);
  }
  for (std::uint32_t c : spec.palette) put32(out, c);
  out.insert(out.end(), spec.rows.begin(), spec.rows.end());
  return out;
}

inline bytes bmp(const dib_spec& spec) {
  bytes info = dib(spec);
  std::size_t header = info.size() - spec.rows.size();
  bytes out = {'B', 'M'};
  put32(out, static_cast<std::uint32_t>(14 + info.size()));
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(14 + header));
  out.insert(out.end(), info.begin(), info.end());
  return out;
}

// An icon file of the given entries (each a DIB with its mask, or a PNG file), in order.
struct icon_entry {
  int width = 0, height = 0, bits = 32;
  bytes data;
};

inline bytes ico(const std::vector<icon_entry>& entries) {
  bytes out;
  put16(out, 0);
  put16(out, 1);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  std::uint32_t at = static_cast<std::uint32_t>(6 + 16 * entries.size());
  for (const icon_entry& e : entries) {
    out.push_back(BYTE(e.width));
    out.push_back(BYTE(e.height));
    out.push_back(0);
    out.push_back(0);
    put16(out, 1);
    put16(out, static_cast<std::uint32_t>(e.bits));
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put32(out, at);
    at += static_cast<std::uint32_t>(e.data.size());
  }
  for (const icon_entry& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
  return out;
}

// A stream over a movable copy of the bytes, freeing its block when released.
inline IStream* stream_of(const bytes& data) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, data.size());
  if (!block) return nullptr;
  if (!data.empty()) {
    std::memcpy(GlobalLock(block), data.data(), data.size());
    GlobalUnlock(block);
  }
  IStream* stream = nullptr;
  if (CreateStreamOnHGlobal(block, TRUE, &stream) != S_OK) GlobalFree(block);
  return stream;
}

}  // namespace image_fixtures
