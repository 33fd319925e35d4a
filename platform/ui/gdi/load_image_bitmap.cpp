// Bitmaps loaded from resources and files: the DIB read by the layer's decoder, its colour table
// adjusted for LR_LOADTRANSPARENT, then made a device bitmap or a DIB section of its depth.
#include "platform/ui/gdi/load_image_bitmap.h"

#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/handle.h"
#include "platform/files/attributes.h"
#include "platform/files/file_handle.h"
#include "platform/ui/core/metrics.h"
#include "platform/ui/gdi/gdi_internal.h"
#include "platform/ui/image/image_internal.h"
#include "platform/ui/resources/resources.h"

namespace {

using win::ui::decoded_image;
using win::ui::image_status;

// The whole file, or false with the file's error (ERROR_NOT_ENOUGH_MEMORY past what a bitmap the
// decoder takes could need).
bool read_file(LPCWSTR path, std::vector<BYTE>& out) {
  // A failed open returns at once, so the error CreateFileW left reaches the caller of LoadImageW
  // unchanged.
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(file, &size) != FALSE;
  // The limit is tested before the buffer is sized, so an oversized file is refused without
  // allocating anything for it.
  constexpr long long most = (win::ui::max_image_pixels + 256) * 4 + 4096;
  if (ok && size.QuadPart > most) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    ok = false;
  }
  if (ok) {
    try {
      out.resize(static_cast<std::size_t>(size.QuadPart));
    } catch (const std::bad_alloc&) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      ok = false;
    }
  }
  std::size_t at = 0;
  // ReadFile counts in a DWORD, so one request is held to 1 GiB and the loop goes on from what was
  // read. An empty file skips the loop and succeeds with an empty buffer.
  while (ok && at < out.size()) {
    DWORD read = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(out.size() - at, 1u << 30));
    ok = ReadFile(file, out.data() + at, ask, &read, nullptr) != FALSE;
    // Zero bytes before the measured end mean the file has become shorter. Trimming the buffer to
    // what arrived ends the loop and keeps the unread zeros from the decoder.
    if (ok && read == 0) out.resize(at);
    at += read;
  }
  // The error is saved first because closing the handle may replace it.
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!ok) SetLastError(error);
  return ok;
}

// The colour-table entry of the first pixel stored takes the window colour.
void make_transparent(decoded_image& image) {
  if (image.palette.empty() || image.indices.empty()) return;
  // Decoded rows run from the top, so a bottom-up image has its first stored row last: 4 wide and
  // 3 high gives index (3 - 1) * 4 = 8.
  const std::size_t first = image.top_down ? 0 : static_cast<std::size_t>(image.height - 1) * image.width;
  const std::uint8_t entry = image.indices[first];
  // An entry past the end of the colour table has no colour to replace, so the image stays as it
  // is.
  if (entry >= image.palette.size()) return;
  const COLORREF window = GetSysColor(COLOR_WINDOW);
  // A COLORREF has red in its low byte, the pixels have blue there, so the two swap: 0x00112233
  // becomes 0xFF332211.
  image.palette[entry] = 0xFF000000u | (window & 0xFF) << 16 | (window & 0xFF00) | (window >> 16 & 0xFF);
  // The pixels must follow the table: a DIB section is built from indices and table, a device
  // bitmap from the pixels alone.
  for (std::size_t i = 0; i < image.indices.size(); ++i)
    if (image.indices[i] == entry) image.pixels[i] = image.palette[entry];
}

// Nearest-pixel stretching of the pixels and, for indexed images, their entries.
bool stretch(decoded_image& image, int width, int height) {
  if (width == image.width && height == image.height) return true;
  if (win::ui::detail::check_dimensions(width, height) != image_status::ok) return false;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<std::uint32_t> pixels(count);
  std::vector<std::uint8_t> indices(image.indices.empty() ? 0 : count);
  for (int y = 0; y < height; ++y) {
    // Multiplying before dividing, in 64 bits, keeps the source row below image.height. Four rows
    // shrunk to two take rows 0 and 2; two enlarged to four take 0, 0, 1, 1.
    const std::size_t from_row = static_cast<std::size_t>(static_cast<long long>(y) * image.height / height) * image.width;
    for (int x = 0; x < width; ++x) {
      const std::size_t from = from_row + static_cast<std::size_t>(static_cast<long long>(x) * image.width / width);
      const std::size_t to = static_cast<std::size_t>(y) * width + x;
      pixels[to] = image.pixels[from];
      if (!indices.empty()) indices[to] = image.indices[from];
    }
  }
  image.pixels = std::move(pixels);
  image.indices = std::move(indices);
  image.width = width;
  image.height = height;
  return true;
}

// A bottom-up section of the image's depth with its rows written into the section's memory.
HBITMAP dib_section_of(const decoded_image& image) {
  const bool entries = !image.indices.empty();
  // Indexed images keep their depth; of the others 32 stays 32 and the rest, 16 bits included,
  // become 24.
  const int depth = entries ? image.layout.bits_per_pixel : image.layout.bits_per_pixel == 32 ? 32 : 24;
  std::vector<std::uint32_t> colours;
  for (std::uint32_t entry : image.palette) colours.push_back(entry & 0x00FFFFFFu);
  void* bits = nullptr;
  HBITMAP section = win::ui::detail::create_dib_section(image.width, image.height, true, &bits, depth, std::move(colours));
  if (!section) return nullptr;
  // Rows are padded to whole 32-bit units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 * 4 =
  // 16 bytes.
  const std::size_t stride = (static_cast<std::size_t>(image.width) * depth + 31) / 32 * 4;
  for (int y = 0; y < image.height; ++y) {
    // The section is bottom-up, so the decoded top row goes to the last row in memory.
    BYTE* row = static_cast<BYTE*>(bits) + static_cast<std::size_t>(image.height - 1 - y) * stride;
    const std::size_t first = static_cast<std::size_t>(y) * image.width;
    for (int x = 0; x < image.width; ++x) {
      const std::uint32_t p = image.pixels[first + x];
      if (entries) {
        win::ui::pack_entry(row, static_cast<std::size_t>(x), depth, image.indices[first + x]);
      } else if (depth == 24) {
        row[3 * x] = BYTE(p), row[3 * x + 1] = BYTE(p >> 8), row[3 * x + 2] = BYTE(p >> 16);
      } else {
        // Without alpha in the file the top byte is written as 0, not as the decoder left it.
        const std::uint32_t value = image.layout.alpha ? p : p & 0x00FFFFFFu;
        std::memcpy(row + 4 * x, &value, 4);
      }
    }
  }
  return section;
}

}  // namespace

HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad) {
  if (type == IMAGE_ICON && name && cx >= 0 && cy >= 0) return win::ui::detail::load_icon_resource(hInst, name, cx, cy, fuLoad);
  if (type != IMAGE_BITMAP || !name || cx < 0 || cy < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  decoded_image image;
  // The status starts as corrupt so that a file without the "BM" mark, which skips the decoder,
  // ends in ERROR_INVALID_DATA.
  image_status status = image_status::corrupt;
  std::vector<BYTE> file;
  if (fuLoad & LR_LOADFROMFILE) {
    if (!read_file(name, file)) return nullptr;
    if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M') status = win::ui::detail::decode_bmp(file.data(), file.size(), image);
  } else {
    // Without a module Windows would give its own bitmaps, which the layer does not have.
    if (!hInst) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    HRSRC found = FindResourceW(hInst, name, RT_BITMAP);
    if (!found) return nullptr;
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(hInst, found)));
    status = win::ui::detail::decode_packed_dib(bytes, bytes ? SizeofResource(hInst, found) : 0, image);
  }
  if (status != image_status::ok) {
    SetLastError(status == image_status::too_large || status == image_status::out_of_memory ? ERROR_NOT_ENOUGH_MEMORY
                                                                                             : ERROR_INVALID_DATA);
    return nullptr;
  }
  // This must come before stretching, which can drop the first stored pixel: four rows shrunk to
  // two lose row 3, where a bottom-up image has it.
  if (fuLoad & LR_LOADTRANSPARENT) make_transparent(image);
  // Each side is chosen separately, so a cx of 0 keeps the image's width even when cy changes its
  // height.
  if (!stretch(image, cx ? cx : image.width, cy ? cy : image.height)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (fuLoad & LR_CREATEDIBSECTION) return dib_section_of(image);
  for (auto& p : image.pixels)
    if (!image.layout.alpha) p &= 0x00FFFFFFu;
  return win::ui::detail::create_bitmap(image.width, image.height, std::move(image.pixels));
}
