// What the decoders share: the pixel buffer they allocate through and their entry points.
#pragma once

#include "platform/ui/image/image.h"

namespace win::ui::detail {

// Checks the size against the caps and makes the zeroed buffer of width x height pixels, recording
// its size for largest_pixel_allocation. too_large or out_of_memory leave `pixels` empty.
image_status allocate_pixels(long long width, long long height, std::vector<std::uint32_t>& pixels);
// The same check alone, for a decoder that reads a header before it allocates.
image_status check_dimensions(long long width, long long height);
// Grows the buffer to `count` pixels (new ones zero), recording its size; for a decoder whose
// data cannot be measured against its header, which allocates as it decodes.
image_status grow_pixels(std::vector<std::uint32_t>& pixels, std::size_t count);

// Gives an indexed image whose palette is set the entry of each of its pixels.
image_status index_pixels(decoded_image& image);
// A DIB as a bitmap resource holds it: the header, its colour table and masks, then the rows.
image_status decode_packed_dib(const BYTE* data, std::size_t size, decoded_image& image);

image_status decode_png(const BYTE* data, std::size_t size, decoded_image& image);
image_status decode_jpeg(const BYTE* data, std::size_t size, decoded_image& image);
image_status decode_bmp(const BYTE* data, std::size_t size, decoded_image& image);
image_status decode_ico(const BYTE* data, std::size_t size, decoded_image& image);
// One picture of an icon as an icon file's entry or an RT_ICON resource holds it: a PNG file, or a
// DIB of twice the picture's height with its mask.
image_status decode_icon_entry(const BYTE* entry, std::size_t length, decoded_image& image);

}  // namespace win::ui::detail
