// JPEG decoding through libjpeg. The library reports errors by longjmp, so each step that may fail
// runs in a function of its own holding only plain data. The library passes over damaged data
// with a warning and fills in what it could not read; here any such warning fails the decoding,
// so a damaged file never shows as a picture with made-up parts.
#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include "platform/ui/image/image_internal.h"

// The library's header defines TRUE and FALSE as macros, which the layer has as constants.
#include <jpeglib.h>
#undef TRUE
#undef FALSE

namespace {

struct jpeg_failure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void fail(j_common_ptr info) { std::longjmp(reinterpret_cast<jpeg_failure*>(info->err)->jump, 1); }

// Level -1 is a warning about damaged data; trace messages (levels above 0) are ignored.
void on_message(j_common_ptr info, int level) {
  if (level < 0) fail(info);
}

void no_output(j_common_ptr) {}

bool read_header(jpeg_decompress_struct* info, jpeg_failure* failure, const BYTE* data, std::size_t size) {
  if (setjmp(failure->jump)) return false;
  jpeg_mem_src(info, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) return false;
  info->out_color_space = info->num_components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGRX;
  return true;
}

bool start(jpeg_decompress_struct* info, jpeg_failure* failure) {
  if (setjmp(failure->jump)) return false;
  return jpeg_start_decompress(info) != FALSE;
}

// Reads one scanline into `row`: 4 bytes per pixel (BGRX) or 1 (grey).
bool read_line(jpeg_decompress_struct* info, jpeg_failure* failure, JSAMPROW row) {
  if (setjmp(failure->jump)) return false;
  return jpeg_read_scanlines(info, &row, 1) == 1;
}

bool finish(jpeg_decompress_struct* info, jpeg_failure* failure) {
  if (setjmp(failure->jump)) return false;
  return jpeg_finish_decompress(info) != FALSE;
}

struct jpeg_reader {
  jpeg_decompress_struct info{};
  jpeg_failure failure{};
  jpeg_reader() {
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = fail;
    failure.manager.emit_message = on_message;
    failure.manager.output_message = no_output;
    jpeg_create_decompress(&info);
  }
  ~jpeg_reader() { jpeg_destroy_decompress(&info); }
  jpeg_reader(const jpeg_reader&) = delete;
  jpeg_reader& operator=(const jpeg_reader&) = delete;
};

}  // namespace

namespace win::ui::detail {

image_status decode_jpeg(const BYTE* data, std::size_t size, decoded_image& image) {
  jpeg_reader reader;
  if (!read_header(&reader.info, &reader.failure, data, size)) return image_status::corrupt;
  if (image_status s = check_dimensions(reader.info.image_width, reader.info.image_height); s != image_status::ok) return s;
  // The library's own work memory (a progressive file keeps every coefficient) stays within what
  // the pixels may take; past it the decoding fails rather than grows.
  reader.info.mem->max_memory_to_use = static_cast<long>(max_image_pixels * 4);
  if (!start(&reader.info, &reader.failure)) return image_status::corrupt;
  bool grey = reader.info.output_components == 1;
  // A few bytes of entropy-coded data can stand for a great many pixels, so the size of the data
  // bounds nothing: the pixels grow with the lines actually decoded, and damaged data ends the
  // decoding before much is allocated.
  std::size_t width = reader.info.output_width, total = width * reader.info.output_height;
  std::vector<std::uint32_t> pixels;
  std::vector<JSAMPLE> grey_line(grey ? width : 0);
  for (JDIMENSION y = 0; y < reader.info.output_height; ++y) {
    std::size_t needed = (std::size_t(y) + 1) * width;
    if (pixels.size() < needed) {
      if (image_status s = grow_pixels(pixels, std::min(total, std::max(needed, 2 * pixels.size()))); s != image_status::ok)
        return s;
    }
    std::uint32_t* row = pixels.data() + std::size_t(y) * width;
    JSAMPROW target = grey ? grey_line.data() : reinterpret_cast<JSAMPROW>(row);
    if (!read_line(&reader.info, &reader.failure, target)) return image_status::corrupt;
    for (JDIMENSION x = 0; x < reader.info.output_width; ++x) {
      std::uint32_t v = grey ? grey_line[x] * 0x010101u : row[x];
      row[x] = 0xFF000000u | (v & 0x00FFFFFFu);
    }
  }
  if (!finish(&reader.info, &reader.failure)) return image_status::corrupt;
  image.width = static_cast<int>(reader.info.output_width);
  image.height = static_cast<int>(reader.info.output_height);
  image.pixels = std::move(pixels);
  image.format = image_format::jpeg;
  image.layout = grey ? image_layout{8, true, false} : image_layout{24, false, false};
  return image_status::ok;
}

}  // namespace win::ui::detail
