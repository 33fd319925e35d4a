// PNG encoding through libpng into memory; no time or text chunks, so output depends only on the
// pixels.
#include "platform/ui/image/png_write.h"

#include <png.h>

#include <csetjmp>
#include <fstream>

namespace {

// libpng calls this for every piece of output it produces. The io pointer is the vector that
// encode_png registers with png_set_write_fn, so the file grows in memory in writing order.
void append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Nothing is buffered between libpng and the vector, so there is nothing to push out.
void flush(png_structp) {}

}  // namespace

namespace win::ui {

std::vector<std::uint8_t> encode_png(int width, int height, const std::vector<std::uint32_t>& pixels, bool alpha) {
  // The signs are checked before the casts, since a negative int would turn into a huge size_t.
  // The product is taken in size_t so that it is not computed in int.
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return {};
  const int channels = alpha ? 4 : 3;
  std::vector<std::uint8_t> rows(pixels.size() * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    std::uint8_t* p = &rows[i * static_cast<std::size_t>(channels)];
    // Writes the bytes in the order PNG wants, whatever the machine's byte order: 0x80112233
    // becomes 11 22 33, then 80 when alpha is kept.
    p[0] = static_cast<std::uint8_t>(pixels[i] >> 16);
    p[1] = static_cast<std::uint8_t>(pixels[i] >> 8);
    p[2] = static_cast<std::uint8_t>(pixels[i]);
    if (alpha) p[3] = static_cast<std::uint8_t>(pixels[i] >> 24);
  }
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return {};
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return {};
  }
  // These pointers lead into `rows`, so that buffer must neither move nor be freed until
  // png_write_image has returned.
  std::vector<png_bytep> row_pointers(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    row_pointers[static_cast<std::size_t>(y)] = &rows[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * static_cast<std::size_t>(channels)];
  // libpng reports failures by jumping here; nothing with a destructor is made after this point.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, append, flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, row_pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

bool write_png(const std::string& host_file, int width, int height, const std::vector<std::uint32_t>& pixels, bool alpha) {
  const std::vector<std::uint8_t> bytes = encode_png(width, height, pixels, alpha);
  // An empty encoding stops here, before the open below would truncate a file that already exists.
  if (bytes.empty()) return false;
  std::ofstream file(host_file, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream, so the state is tested only afterwards; a write that fails at the
  // last flush then still gives false.
  file.close();
  return static_cast<bool>(file);
}

}  // namespace win::ui
