// PNG decoding through libpng. libpng reports errors by longjmp, so each step that may fail runs in
// a function of its own holding only plain data, and C++ objects live in its caller.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "platform/ui/image/image_internal.h"

namespace {

struct png_source {
  const BYTE* data = nullptr;
  std::size_t size = 0;
  std::size_t offset = 0;
};

// Reading past the end of the data is a truncated file.
void read_from_memory(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<png_source*>(png_get_io_ptr(png));
  if (count > source->size - source->offset) png_error(png, "truncated");
  std::memcpy(out, source->data + source->offset, count);
  source->offset += count;
}

void ignore_warning(png_structp, png_const_charp) {}

// Errors are reported by the result; libpng's default would also print them.
void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

struct png_header {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0;
  bool transparency = false;  // a tRNS chunk: a colour key or palette alphas
};

// Reads up to the first image data and sets the transformations to 8-bit BGRA.
bool read_header(png_structp png, png_infop info, png_header* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_get_IHDR(png, info, &header->width, &header->height, &header->bit_depth, &header->color_type, &header->interlace,
               nullptr, nullptr);
  header->transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  return true;
}

bool set_transforms(png_structp png, png_infop info, const png_header* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_expand(png);  // palettes to RGB, greys below 8 bits to 8, tRNS to alpha
  png_set_scale_16(png);
  if (header->color_type == PNG_COLOR_TYPE_GRAY || header->color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);  // no-op where the image has alpha
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return png_get_rowbytes(png, info) == static_cast<png_size_t>(header->width) * 4;
}

bool read_rows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

// deflate turns at most 1032 bytes into one byte (258-byte matches in two one-bit codes); an image
// whose filtered rows need more than that of the data cannot be in it.
bool data_can_hold(const png_header& h, std::size_t size) {
  int channels = h.color_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                 : h.color_type == PNG_COLOR_TYPE_RGB     ? 3
                 : h.color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                             : 1;
  unsigned long long row_bytes = (static_cast<unsigned long long>(h.width) * channels * h.bit_depth + 7) / 8 + 1;
  return row_bytes * h.height <= 1032ULL * size + 1032ULL;
}

win::ui::image_layout layout_of(const png_header& h) {
  win::ui::image_layout layout;
  switch (h.color_type) {
    case PNG_COLOR_TYPE_PALETTE:
      layout = {h.bit_depth, true, false};
      break;
    case PNG_COLOR_TYPE_GRAY:
      layout = h.transparency ? win::ui::image_layout{32, false, true} : win::ui::image_layout{h.bit_depth, h.bit_depth <= 8, false};
      if (h.bit_depth == 16 && !h.transparency) layout = {48, false, false};
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      layout = {h.bit_depth == 16 ? 64 : 32, false, true};
      break;
    case PNG_COLOR_TYPE_RGB:
      if (h.transparency)
        layout = {h.bit_depth == 16 ? 64 : 32, false, true};
      else
        layout = {h.bit_depth == 16 ? 48 : 24, false, false};
      break;
    default:
      layout = {h.bit_depth == 16 ? 64 : 32, false, true};
      break;
  }
  return layout;
}

// The entries an indexed image's pixels come from: the file's palette with its alphas, or the grey
// ramp of the bit depth, each as the expanded pixels have them.
std::vector<std::uint32_t> palette_of(png_structp png, png_infop info, const png_header& h) {
  std::vector<std::uint32_t> palette;
  if (h.color_type == PNG_COLOR_TYPE_PALETTE) {
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &colours, &count) != PNG_INFO_PLTE) return palette;
    png_bytep alphas = nullptr;
    int alpha_count = 0;
    if (!png_get_tRNS(png, info, &alphas, &alpha_count, nullptr)) alpha_count = 0;
    for (int i = 0; i < count && i < 256; ++i) {
      const std::uint32_t alpha = i < alpha_count ? alphas[i] : 0xFF;
      palette.push_back(alpha << 24 | std::uint32_t(colours[i].red) << 16 | std::uint32_t(colours[i].green) << 8 |
                        colours[i].blue);
    }
    return palette;
  }
  const std::uint32_t top = (1u << h.bit_depth) - 1;
  for (std::uint32_t i = 0; i <= top; ++i) {
    const std::uint32_t grey = i * 255 / top;
    palette.push_back(0xFF000000u | grey << 16 | grey << 8 | grey);
  }
  return palette;
}

struct png_reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_reader() {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, ignore_warning);
    if (png) info = png_create_info_struct(png);
  }
  ~png_reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
  png_reader(const png_reader&) = delete;
  png_reader& operator=(const png_reader&) = delete;
};

}  // namespace

namespace win::ui::detail {

image_status decode_png(const BYTE* data, std::size_t size, decoded_image& image) {
  png_reader reader;
  if (!reader.png || !reader.info) return image_status::out_of_memory;
  // libpng's own limits would let a header through that ours refuse; ours are checked below.
  png_set_user_limits(reader.png, max_image_side, max_image_side);
  png_source source{data, size, 0};
  png_set_read_fn(reader.png, &source, read_from_memory);
  png_header header;
  if (!read_header(reader.png, reader.info, &header)) {
    // libpng refuses sides past its user limits before we see them.
    png_uint_32 width = 0, height = 0;
    if (size >= 24) {
      width = png_get_uint_32(data + 16);
      height = png_get_uint_32(data + 20);
    }
    return check_dimensions(width, height) == image_status::too_large ? image_status::too_large : image_status::corrupt;
  }
  if (image_status s = check_dimensions(header.width, header.height); s != image_status::ok) return s;
  if (!data_can_hold(header, size)) return image_status::too_large;
  // Read before the transformations, which drop the palette's alphas from the file's description.
  const bool indexed = layout_of(header).indexed;
  std::vector<std::uint32_t> palette;
  if (indexed) palette = palette_of(reader.png, reader.info, header);
  if (!set_transforms(reader.png, reader.info, &header)) return image_status::corrupt;
  std::vector<std::uint32_t> pixels;
  if (image_status s = allocate_pixels(header.width, header.height, pixels); s != image_status::ok) return s;
  std::vector<png_bytep> rows(header.height);
  for (png_uint_32 y = 0; y < header.height; ++y) rows[y] = reinterpret_cast<png_bytep>(pixels.data() + std::size_t(y) * header.width);
  if (!read_rows(reader.png, reader.info, rows.data())) return image_status::corrupt;
  image.width = static_cast<int>(header.width);
  image.height = static_cast<int>(header.height);
  image.pixels = std::move(pixels);
  image.format = image_format::png;
  image.layout = layout_of(header);
  if (indexed) {
    image.palette = std::move(palette);
    return index_pixels(image);
  }
  return image_status::ok;
}

}  // namespace win::ui::detail
