// The GDI+ subset over the layer's decoders and GDI bitmaps. Images keep 32-bit pixels with
// straight alpha whatever format they report; drawing samples in premultiplied alpha, so that
// transparent pixels lend no colour to their neighbours.
#include "platform/ui/image/gdiplus.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/ui/gdi/gdi_internal.h"
#include "platform/ui/image/image.h"

namespace {

// Every image is a bitmap of this kind.
struct image_data final : Gdiplus::GpBitmap {
  // Rows follow one another without padding, so pixel (x, y) sits at y * width + x in pixels, and
  // at the same place in indices where those are filled.
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // 0xAARRGGBB, straight alpha; opaque in formats without alpha
  Gdiplus::PixelFormat format = Gdiplus::PixelFormat32bppARGB;
  // Indexed formats: the palette and each pixel's entry; the pixels hold the entries' colours.
  std::vector<std::uint32_t> palette;
  // Either empty or as long as pixels. Code that writes a pixel of an indexed bitmap sets the
  // entry and the colour together, because reading and drawing take the colour from pixels alone.
  std::vector<std::uint8_t> indices;
  // The pixels handed out by LockBits until UnlockBits.
  bool locked = false;
  // LockBits saves the lock's terms here and UnlockBits works from them; of the caller's
  // BitmapData it checks no more than that the pointer is not null, so changes the caller makes to
  // that struct have no effect.
  Gdiplus::Rect lock_rect;
  UINT lock_flags = 0;
  Gdiplus::PixelFormat lock_format = 0;
  // Empty when the caller brought its own buffer. Otherwise lock_scan0 points into this vector, so
  // it must not be resized while the lock lasts.
  std::vector<BYTE> lock_buffer;
  BYTE* lock_scan0 = nullptr;
  // Negative when the caller's buffer runs bottom-up: the first row is at lock_scan0 and later
  // rows lie at lower addresses.
  INT lock_stride = 0;
};

// A null handle stays null through the cast, so callers may convert first and check afterwards.
image_data* data(Gdiplus::GpImage* image) { return static_cast<image_data*>(image); }

}  // namespace

namespace Gdiplus {

class GpGraphics {
 public:
  // One of dc and image is set, by the function that made the object; draw_image looks at image
  // first and takes the DC path when it is null. Neither is owned, so deleting the graphics leaves
  // its target alone.
  HDC dc = nullptr;
  image_data* image = nullptr;
  InterpolationMode interpolation = InterpolationModeBilinear;
  PixelOffsetMode offset = PixelOffsetModeDefault;
};

}  // namespace Gdiplus

using namespace Gdiplus;

namespace {

// Guards the two counters below. It is not recursive, so started() must not be called while it is
// held.
std::mutex startup_lock;
int startups = 0;
// Start-ups get 1, 2, 3 and so on. Shutdown does not look at the token; the count of start-ups
// alone decides.
ULONG_PTR last_token = 0;

bool started() {
  std::lock_guard guard(startup_lock);
  return startups > 0;
}

// Tells whether a bitmap's pixels may be other than opaque. The premultiplied format counts too,
// though its pixels are held with straight alpha like the rest and are converted in store and
// load.
bool has_alpha(PixelFormat format) { return format == PixelFormat32bppARGB || format == PixelFormat32bppPARGB || format == PixelFormat64bppARGB; }

// Also the formats a blank bitmap can be created in. They take 3 or 4 bytes a pixel, which store,
// load and bytes_per_pixel rely on: a format added here needs handling there.
bool lockable(PixelFormat format) {
  return format == PixelFormat24bppRGB || format == PixelFormat32bppRGB || format == PixelFormat32bppARGB ||
         format == PixelFormat32bppPARGB;
}

// The palette test comes first, so an indexed layout reports an indexed format whatever its alpha
// says. Depths are rounded up to a format that exists: 2 bits with a palette become 4bppIndexed.
// Without palette or alpha, depths other than 48, 32 and 16 report 24bppRGB.
PixelFormat format_of(const win::ui::image_layout& layout) {
  if (layout.indexed) return layout.bits_per_pixel <= 1 ? PixelFormat1bppIndexed : layout.bits_per_pixel <= 4 ? PixelFormat4bppIndexed : PixelFormat8bppIndexed;
  if (layout.alpha) return layout.bits_per_pixel > 32 ? PixelFormat64bppARGB : PixelFormat32bppARGB;
  if (layout.bits_per_pixel == 48) return PixelFormat48bppRGB;
  if (layout.bits_per_pixel == 32) return PixelFormat32bppRGB;
  if (layout.bits_per_pixel == 16) return PixelFormat16bppRGB555;
  return PixelFormat24bppRGB;
}

std::uint32_t channel(std::uint32_t argb, int shift) { return (argb >> shift) & 0xFF; }

// Adds half the divisor before dividing, so 32640 / 255 gives 128 and 200 / 255 gives 1 instead of
// 0. The divisor must not be zero.
std::uint32_t divide_rounded(std::uint32_t value, std::uint32_t by) { return (value + by / 2) / by; }

// Scales the colours by alpha and keeps alpha itself: 0x80FF0000 has alpha 128, its red becomes
// 255 * 128 / 255 = 128, and the result is 0x80800000.
std::uint32_t premultiply(std::uint32_t argb) {
  std::uint32_t a = argb >> 24;
  return a << 24 | divide_rounded(channel(argb, 16) * a, 255) << 16 | divide_rounded(channel(argb, 8) * a, 255) << 8 |
         divide_rounded(channel(argb, 0) * a, 255);
}

// Transparent pixels come back as 0, which also avoids dividing by zero. A channel above its alpha
// is not valid premultiplied data and is capped: 200 at alpha 100 would give 510 and becomes 255.
// The round trip loses precision at low alpha: a channel of 100 at alpha 1 premultiplies to 0 and
// stays 0.
std::uint32_t unpremultiply(std::uint32_t pargb) {
  std::uint32_t a = pargb >> 24;
  if (a == 0) return 0;
  auto up = [&](int shift) { return std::min<std::uint32_t>(255, divide_rounded(channel(pargb, shift) * 255, a)); };
  return a << 24 | up(16) << 16 | up(8) << 8 | up(0);
}

// One pixel written in a lockable format and read back from it.
void store(BYTE* out, PixelFormat format, std::uint32_t argb) {
  std::uint32_t value = argb;
  if (format == PixelFormat24bppRGB) {
    // In memory the order is blue, green, red; the alpha is dropped, and load gives it back as
    // opaque.
    out[0] = BYTE(argb), out[1] = BYTE(argb >> 8), out[2] = BYTE(argb >> 16);
    return;
  }
  if (format == PixelFormat32bppRGB) value = argb | 0xFF000000u;
  if (format == PixelFormat32bppPARGB) value = premultiply(argb);
  // Copied as bytes because the address may be unaligned: a caller's own buffer can start anywhere
  // and have any stride that is long enough.
  std::memcpy(out, &value, 4);
}

std::uint32_t load(const BYTE* in, PixelFormat format) {
  if (format == PixelFormat24bppRGB) return 0xFF000000u | std::uint32_t(in[2]) << 16 | std::uint32_t(in[1]) << 8 | in[0];
  std::uint32_t value = 0;
  std::memcpy(&value, in, 4);
  if (format == PixelFormat32bppRGB) return value | 0xFF000000u;
  if (format == PixelFormat32bppPARGB) return unpremultiply(value);
  return value;
}

// Meaningful for the lockable formats alone. Indexed formats pack several pixels into a byte and
// go by bits_per_pixel instead.
int bytes_per_pixel(PixelFormat format) { return format == PixelFormat24bppRGB ? 3 : 4; }

// The format constants carry their depth in the second lowest byte: 0x00021808 gives 0x18, which
// is 24, and 0x00030402 gives 4.
int bits_per_pixel(PixelFormat format) { return (format >> 8) & 0xFF; }

bool indexed(PixelFormat format) { return (format & PixelFormatIndexed) != 0; }

// A colour written into an indexed bitmap takes the nearest entry of its palette.
void put_pixel(image_data& bitmap, std::size_t at, std::uint32_t argb) {
  // Without a matching set of entries there is nothing to index, so the colour is stored directly,
  // made opaque where the format has no alpha.
  if (!indexed(bitmap.format) || bitmap.indices.size() != bitmap.pixels.size()) {
    bitmap.pixels[at] = has_alpha(bitmap.format) ? argb : argb | 0xFF000000u;
    return;
  }
  const std::uint8_t entry = win::ui::nearest_palette_entry(bitmap.palette.data(), bitmap.palette.size(), argb);
  bitmap.indices[at] = entry;
  // The pixel takes the entry's colour, not the colour asked for, so a later read shows what the
  // palette can express. An entry past the palette's end, as with an empty palette, reads as
  // opaque black.
  bitmap.pixels[at] = entry < bitmap.palette.size() ? bitmap.palette[entry] : 0xFF000000u;
}

// The caller must pass width * height pixels, as nothing here checks it, and owns the result.
// Palette and entries stay empty for the caller to fill in when the format is indexed. Null means
// the object could not be allocated.
GpBitmap* new_bitmap(int width, int height, std::vector<std::uint32_t> pixels, PixelFormat format) {
  auto* bitmap = new (std::nothrow) image_data;
  if (!bitmap) return nullptr;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->pixels = std::move(pixels);
  bitmap->format = format;
  return bitmap;
}

// The source pixels (and their weights) that one destination pixel samples along one axis.
struct taps {
  // Four is the reach of the bicubic filter; bilinear uses two of the places and nearest one.
  int index[4] = {0, 0, 0, 0};
  double weight[4] = {0, 0, 0, 0};
  int count = 0;
};

// The weight of a source pixel at distance t. It is 1 at distance 0 and 0 at 1 and 2, so sampling
// exactly on a pixel returns that pixel. Between 1 and 2 it is negative: halfway between pixels
// the four weights are -0.0625, 0.5625, 0.5625 and -0.0625, which add up to 1.
double cubic(double t) {
  // Keys' cubic convolution with a = -0.5.
  t = std::fabs(t);
  if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
  if (t < 2) return ((-0.5 * t + 2.5) * t - 4) * t + 2;
  return 0;
}

enum class filter { nearest, bilinear, bicubic };

filter filter_of(InterpolationMode mode) {
  switch (mode) {
    case InterpolationModeNearestNeighbor: return filter::nearest;
    case InterpolationModeHighQuality:
    case InterpolationModeBicubic:
    case InterpolationModeHighQualityBicubic: return filter::bicubic;
    default: return filter::bilinear;
  }
}

// `p` is the sampling position with source pixel k centred on k; taps stay within [low, high].
taps taps_at(double p, filter f, int low, int high) {
  taps t;
  auto add = [&](int k, double w) {
    // Positions beyond the range repeat the edge pixel and keep their weight, so the weights still
    // add up to 1 and edges do not darken.
    t.index[t.count] = std::clamp(k, low, high);
    t.weight[t.count++] = w;
  };
  // Halves round up: p = 2.25 takes pixel 2 and p = 2.5 takes pixel 3.
  if (f == filter::nearest) {
    add(static_cast<int>(std::floor(p + 0.5)), 1);
  } else if (f == filter::bilinear) {
    // p = 2.25 gives pixel 2 the weight 0.75 and pixel 3 the weight 0.25. Floor, unlike a plain
    // cast, also works below zero, where p = -0.25 must give k = -1 and fraction 0.75.
    int k = static_cast<int>(std::floor(p));
    double fraction = p - k;
    add(k, 1 - fraction);
    add(k + 1, fraction);
  } else {
    int k = static_cast<int>(std::floor(p));
    double fraction = p - k;
    for (int i = -1; i <= 2; ++i) add(k + i, cubic(i - fraction));
  }
  return t;
}

struct target {
  // Rows of width pixels from the top down, without padding. Origin is added to the request's
  // destination, while bounds are already in the coordinates of these pixels and are not shifted.
  std::uint32_t* pixels = nullptr;
  int width = 0, height = 0;
  POINT origin{0, 0};
  bool opaque = true;  // a DC's pixels, or an image without alpha: no alpha to keep
  // The pixels that may be written.
  RECT bounds{0, 0, 0, 0};
};

struct draw_request {
  // Destination and source rectangles as position and size. Sizes may be negative, which mirrors;
  // draw makes the destination's positive and lets the source's keep a sign.
  double dx, dy, dw, dh, sx, sy, sw, sh;
  filter sampling;
  bool half;
};

// Draws the request's source rectangle of `source` into `out` (the same image is read from a
// copy). Source pixels outside the image are not read: sampling stays within both.
void draw(const image_data& source_image, const draw_request& r_in, target& out) {
  draw_request r = r_in;
  // A negative destination size mirrors: it is made positive and the source runs backwards.
  if (r.dw < 0) r.dx += r.dw, r.dw = -r.dw, r.sx += r.sw, r.sw = -r.sw;
  // For example dy = 10, dh = -4, sy = 0, sh = 8 becomes dy = 6, dh = 4, sy = 8, sh = -8: the same
  // rows are covered, and the top one reads the bottom of the source.
  if (r.dh < 0) r.dy += r.dh, r.dh = -r.dh, r.sy += r.sh, r.sh = -r.sh;
  // The destination sizes are divisors below, so empty rectangles must leave here.
  if (r.dw == 0 || r.dh == 0 || r.sw == 0 || r.sh == 0) return;
  // The range of source pixels the rectangle touches, partly covered ones included, cut to the
  // image: sx = 1.5 with sw = 2 gives pixels 1 to 3. The min and max of both ends are needed
  // because a mirrored source has a negative size.
  int low_x = std::max(0, static_cast<int>(std::floor(std::min(r.sx, r.sx + r.sw))));
  int high_x = std::min(source_image.width, static_cast<int>(std::ceil(std::max(r.sx, r.sx + r.sw)))) - 1;
  int low_y = std::max(0, static_cast<int>(std::floor(std::min(r.sy, r.sy + r.sh))));
  int high_y = std::min(source_image.height, static_cast<int>(std::ceil(std::max(r.sy, r.sy + r.sh)))) - 1;
  if (low_x > high_x || low_y > high_y) return;
  std::vector<std::uint32_t> copy;
  const std::uint32_t* source = source_image.pixels.data();
  // When an image is drawn onto itself, pixels already written would otherwise be read again as
  // source by later ones.
  if (source == out.pixels) {
    copy = source_image.pixels;
    source = copy.data();
  }
  double centre = r.half ? 0.5 : 0.0;
  double left = r.dx + out.origin.x, top = r.dy + out.origin.y;
  // The drawing bounds cut to the buffer itself; the loops below index memory without further
  // checks and depend on this.
  const RECT may{std::max<LONG>(0, out.bounds.left), std::max<LONG>(0, out.bounds.top), std::min<LONG>(out.width, out.bounds.right),
                 std::min<LONG>(out.height, out.bounds.bottom)};
  // A pixel is drawn when its centre lies in the rectangle, the left and top edges included and
  // the right and bottom ones not, so rectangles that share an edge neither overlap nor leave a
  // gap. With left = 10, width 4 and centres at halves, the columns are 10 to 13.
  int first_x = std::max<int>(may.left, static_cast<int>(std::ceil(left - centre)));
  int last_x = std::min<int>(may.right, static_cast<int>(std::ceil(left + r.dw - centre))) - 1;
  int first_y = std::max<int>(may.top, static_cast<int>(std::ceil(top - centre)));
  int last_y = std::min<int>(may.bottom, static_cast<int>(std::ceil(top + r.dh - centre))) - 1;
  if (first_x > last_x || first_y > last_y) return;
  std::vector<taps> columns;
  // The column taps are the same for each row, so they are worked out once. Doubling two pixels to
  // four with centres at halves gives positions -0.25, 0.25, 0.75 and 1.25, which nearest
  // neighbour turns into 0, 0, 1, 1. With centres on whole coordinates they are 0, 0.5, 1 and 1.5,
  // giving 0, 1, 1 and, after clamping, 1.
  for (int x = first_x; x <= last_x; ++x)
    columns.push_back(taps_at(r.sx + (x + centre - left) * r.sw / r.dw - centre, r.sampling, low_x, high_x));
  for (int y = first_y; y <= last_y; ++y) {
    taps row = taps_at(r.sy + (y + centre - top) * r.sh / r.dh - centre, r.sampling, low_y, high_y);
    std::uint32_t* line = out.pixels + static_cast<std::size_t>(y) * out.width;
    for (int x = first_x; x <= last_x; ++x) {
      const taps& column = columns[x - first_x];
      double sum[4] = {0, 0, 0, 0};  // premultiplied blue, green, red, and alpha
      for (int j = 0; j < row.count; ++j) {
        const std::uint32_t* source_line = source + static_cast<std::size_t>(row.index[j]) * source_image.width;
        for (int i = 0; i < column.count; ++i) {
          double w = row.weight[j] * column.weight[i];
          std::uint32_t p = source_line[column.index[i]];
          double a = p >> 24;
          sum[0] += w * channel(p, 0) * a / 255;
          sum[1] += w * channel(p, 8) * a / 255;
          sum[2] += w * channel(p, 16) * a / 255;
          sum[3] += w * a;
        }
      }
      // The negative bicubic weights can push sums below zero or above the top. Alpha is clamped
      // first, as a premultiplied colour may not exceed it.
      double a = std::clamp(sum[3], 0.0, 255.0);
      for (int c = 0; c < 3; ++c) sum[c] = std::clamp(sum[c], 0.0, a);
      std::uint32_t& d = line[x];
      // Source over destination: what the source does not cover shows the old pixel. Red at alpha
      // 128 over opaque white keeps 127 / 255 of the white, giving red 128 + 127 = 255 and green
      // and blue 127.
      double keep = 1 - a / 255;
      double d_a = out.opaque ? 255 : (d >> 24);
      double result[4];
      for (int c = 0; c < 3; ++c) result[c] = sum[c] + channel(d, 8 * c) * d_a / 255 * keep;
      result[3] = a + d_a * keep;
      std::uint32_t value = 0;
      for (int c = 0; c < 3; ++c) {
        // Image targets with alpha store straight colour, so the blend is divided by its alpha
        // again; a fully transparent result becomes 0 instead of dividing by zero.
        double straight = out.opaque ? result[c] : (result[3] > 0 ? result[c] * 255 / result[3] : 0);
        value |= static_cast<std::uint32_t>(std::lround(std::clamp(straight, 0.0, 255.0))) << (8 * c);
      }
      // An opaque target keeps its top byte as it was: the blend counts it as 255 but does not
      // write that back.
      std::uint32_t alpha = out.opaque ? (d >> 24) : static_cast<std::uint32_t>(std::lround(result[3]));
      d = value | alpha << 24;
    }
  }
}

GpStatus draw_image(GpGraphics* graphics, GpImage* handle, double dx, double dy, double dw, double dh, double sx, double sy,
                    double sw, double sh, GpUnit unit, const GpImageAttributes* attributes, DrawImageAbort callback) {
  if (!started()) return GdiplusNotInitialized;
  image_data* image = data(handle);
  if (!graphics || !image) return InvalidParameter;
  if (unit != UnitPixel || attributes || callback) return NotImplemented;
  // Checked for the target as well as the source, since a lock holds a converted copy and
  // UnlockBits would write it over whatever was drawn meanwhile.
  if (image->locked || (graphics->image && graphics->image->locked)) return WrongState;
  draw_request request{dx, dy, dw, dh, sx, sy, sw, sh, filter_of(graphics->interpolation),
                       graphics->offset == PixelOffsetModeHalf || graphics->offset == PixelOffsetModeHighQuality};
  if (graphics->image) {
    target out;
    out.pixels = graphics->image->pixels.data();
    out.width = graphics->image->width;
    out.height = graphics->image->height;
    out.bounds = {0, 0, out.width, out.height};
    out.opaque = !has_alpha(graphics->image->format);
    if (out.opaque) {
      // Formats without alpha keep their pixels opaque, so blending treats them as such.
      draw(*image, request, out);
      for (auto& p : graphics->image->pixels) p |= 0xFF000000u;
    } else {
      draw(*image, request, out);
    }
    return Ok;
  }
  win::ui::drawing_call call;
  call.function = L"DrawImage";
  // The record holds whole numbers, with edges rounded rather than sizes: dx = 1.4 and dw = 1.2
  // log left 1 and right 3. The drawing itself uses the unrounded values.
  auto whole = [](double v) { return static_cast<LONG>(std::lround(v)); };
  call.rect = {whole(dx), whole(dy), whole(dx + dw), whole(dy + dh)};
  call.source = {whole(sx), whole(sy), whole(sx + sw), whole(sy + sh)};
  // Logged before the surface is looked up, so the record does not depend on whether pixels get
  // drawn. Calls refused by the checks above are not logged.
  win::ui::detail::record(graphics->dc, std::move(call));
  bool known = win::ui::detail::with_dc_surface(graphics->dc, [&](win::ui::detail::dc_surface& surface) {
    target out;
    out.pixels = surface.pixels;
    out.width = surface.width;
    out.height = surface.height;
    out.origin = surface.origin;
    out.bounds = surface.bounds;
    out.opaque = true;
    draw(*image, request, out);
  });
  return known ? Ok : InvalidParameter;
}

}  // namespace

GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  if (!token || !input) return InvalidParameter;
  if (input->GdiplusVersion < 1 || input->GdiplusVersion > 3) return UnsupportedGdiplusVersion;
  if (input->SuppressBackgroundThread && !output) return InvalidParameter;
  if (output) *output = GdiplusStartupOutput{};
  std::lock_guard guard(startup_lock);
  ++startups;
  *token = ++last_token;
  return Ok;
}

void GdiplusShutdown(ULONG_PTR) {
  std::lock_guard guard(startup_lock);
  // A shutdown too many leaves the count at zero, so the next start-up still takes effect.
  if (startups > 0) --startups;
}

GpStatus GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap) {
  if (!started()) return GdiplusNotInitialized;
  if (!stream || !bitmap) return InvalidParameter;
  *bitmap = nullptr;
  std::vector<BYTE> data;
  constexpr std::size_t chunk = 64 * 1024;
  for (;;) {
    std::size_t at = data.size();
    try {
      data.resize(at + chunk);
    } catch (const std::bad_alloc&) {
      return OutOfMemory;
    }
    ULONG read = 0;
    // The buffer grows by a chunk, takes what the stream gives and is trimmed to it. A short read
    // does not end the loop, a read of nothing does: 100000 bytes may come as 65536, 34464 and
    // then 0.
    HRESULT hr = stream->Read(data.data() + at, chunk, &read);
    data.resize(at + (SUCCEEDED(hr) ? read : 0));
    if (FAILED(hr)) return Win32Error;
    if (read == 0) break;
  }
  win::ui::decoded_image image;
  switch (win::ui::decode_image(data.data(), data.size(), image)) {
    case win::ui::image_status::ok: break;
    case win::ui::image_status::too_large:
    case win::ui::image_status::out_of_memory: return OutOfMemory;
    default: return InvalidParameter;
  }
  *bitmap = new_bitmap(image.width, image.height, std::move(image.pixels), format_of(image.layout));
  if (!*bitmap) return OutOfMemory;
  // Decided by the reported format, so bitmaps of other formats keep an empty palette and no
  // entries.
  if (auto* made = static_cast<image_data*>(*bitmap); indexed(made->format)) {
    made->palette = std::move(image.palette);
    made->indices = std::move(image.indices);
  }
  return Ok;
}

GpStatus GdipCreateBitmapFromScan0(INT width, INT height, INT, PixelFormat format, BYTE* scan0, GpBitmap** bitmap) {
  if (!started()) return GdiplusNotInitialized;
  if (!bitmap || width <= 0 || height <= 0 || !lockable(format)) return InvalidParameter;
  *bitmap = nullptr;
  if (scan0) return NotImplemented;
  // Multiplied as long long, because the product of two valid INT sizes can overflow an INT. The
  // check also comes before any memory is asked for.
  if (static_cast<long long>(width) * height > win::ui::max_image_pixels) return OutOfMemory;
  std::vector<std::uint32_t> pixels;
  try {
    pixels.assign(static_cast<std::size_t>(width) * height, has_alpha(format) ? 0 : 0xFF000000u);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  *bitmap = new_bitmap(width, height, std::move(pixels), format);
  return *bitmap ? Ok : OutOfMemory;
}

GpStatus GdipCreateBitmapFromHBITMAP(HBITMAP hbm, HPALETTE, GpBitmap** bitmap) {
  if (!started()) return GdiplusNotInitialized;
  if (!bitmap) return InvalidParameter;
  *bitmap = nullptr;
  BITMAP description{};
  // GetObjectW returns the number of bytes it filled in, so anything but the full size means the
  // handle did not describe a bitmap.
  if (!hbm || GetObjectW(hbm, sizeof description, &description) != sizeof description) return InvalidParameter;
  std::vector<std::uint32_t> pixels = win::ui::bitmap_pixels(hbm);
  if (pixels.size() != static_cast<std::size_t>(description.bmWidth) * description.bmHeight) return InvalidParameter;
  // The top byte of the GDI pixels is not taken as alpha here; setting it keeps the rule that
  // formats without alpha hold opaque pixels.
  for (auto& p : pixels) p |= 0xFF000000u;
  *bitmap = new_bitmap(description.bmWidth, description.bmHeight, std::move(pixels), PixelFormat32bppRGB);
  return *bitmap ? Ok : OutOfMemory;
}

GpStatus GdipCreateHBITMAPFromBitmap(GpBitmap* handle, HBITMAP* hbmReturn, ARGB background) {
  image_data* bitmap = data(handle);
  if (!started()) return GdiplusNotInitialized;
  if (!bitmap || !hbmReturn) return InvalidParameter;
  *hbmReturn = nullptr;
  if (bitmap->locked) return WrongState;
  std::uint32_t under = premultiply(background);
  std::vector<std::uint32_t> pixels(bitmap->pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    std::uint32_t over = premultiply(bitmap->pixels[i]);
    std::uint32_t keep = 255 - (over >> 24);
    std::uint32_t value = 0;
    // The loop runs over alpha as well, since premultiplied channels blend by the same formula.
    // 0x80FF0000 over opaque white becomes 0x80800000 with keep = 127, and the result is
    // 0xFFFF7F7F.
    for (int shift = 0; shift <= 24; shift += 8)
      value |= std::min<std::uint32_t>(255, channel(over, shift) + divide_rounded(channel(under, shift) * keep, 255)) << shift;
    pixels[i] = value;
  }
  *hbmReturn = win::ui::detail::create_bitmap(bitmap->width, bitmap->height, std::move(pixels));
  return *hbmReturn ? Ok : OutOfMemory;
}

GpStatus GdipDisposeImage(GpImage* handle) {
  if (!handle) return InvalidParameter;
  // Needs no start-up, so an owner that outlives the shutdown can still free its image. The
  // virtual destructor of GpImage makes deleting through the base release the pixel vectors.
  delete handle;
  return Ok;
}

GpStatus GdipGetImageWidth(GpImage* handle, UINT* width) {
  image_data* image = data(handle);
  if (!started()) return GdiplusNotInitialized;
  if (!image || !width) return InvalidParameter;
  *width = static_cast<UINT>(image->width);
  return Ok;
}

GpStatus GdipGetImageHeight(GpImage* handle, UINT* height) {
  image_data* image = data(handle);
  if (!started()) return GdiplusNotInitialized;
  if (!image || !height) return InvalidParameter;
  *height = static_cast<UINT>(image->height);
  return Ok;
}

GpStatus GdipGetImagePixelFormat(GpImage* handle, PixelFormat* format) {
  image_data* image = data(handle);
  if (!started()) return GdiplusNotInitialized;
  if (!image || !format) return InvalidParameter;
  *format = image->format;
  return Ok;
}

GpStatus GdipBitmapGetPixel(GpBitmap* handle, INT x, INT y, ARGB* color) {
  image_data* bitmap = data(handle);
  if (!started()) return GdiplusNotInitialized;
  if (!bitmap || !color || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return InvalidParameter;
  if (bitmap->locked) return WrongState;
  *color = bitmap->pixels[static_cast<std::size_t>(y) * bitmap->width + x];
  return Ok;
}

GpStatus GdipGetImagePaletteSize(GpImage* handle, INT* size) {
  image_data* image = data(handle);
  if (!started()) return GdiplusNotInitialized;
  if (!image || !size) return InvalidParameter;
  // ColorPalette itself declares one entry, so the size does not fall below the struct's: 256
  // entries take 8 + 1024 = 1032 bytes, and no palette takes 12.
  const std::size_t count = std::max<std::size_t>(1, image->palette.size());
  *size = static_cast<INT>(offsetof(ColorPalette, Entries) + count * sizeof(ARGB));
  return Ok;
}

GpStatus GdipGetImagePalette(GpImage* handle, ColorPalette* palette, INT size) {
  image_data* image = data(handle);
  if (!started()) return GdiplusNotInitialized;
  INT needed = 0;
  if (!image || !palette || GdipGetImagePaletteSize(handle, &needed) != Ok || size < needed) return InvalidParameter;
  palette->Flags = 0;
  palette->Count = static_cast<UINT>(image->palette.size());
  // Starts false for an empty palette, which therefore is not flagged as grey; otherwise a single
  // entry with unequal channels clears it.
  bool grey = !image->palette.empty();
  for (std::size_t i = 0; i < image->palette.size(); ++i) {
    const ARGB entry = image->palette[i];
    palette->Entries[i] = entry;
    if ((entry >> 24) != 0xFF) palette->Flags |= PaletteFlagsHasAlpha;
    grey = grey && channel(entry, 16) == channel(entry, 8) && channel(entry, 8) == channel(entry, 0);
  }
  if (grey) palette->Flags |= PaletteFlagsGrayScale;
  return Ok;
}

GpStatus GdipBitmapSetPixel(GpBitmap* handle, INT x, INT y, ARGB color) {
  image_data* bitmap = data(handle);
  if (!started()) return GdiplusNotInitialized;
  if (!bitmap || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return InvalidParameter;
  if (bitmap->locked) return WrongState;
  put_pixel(*bitmap, static_cast<std::size_t>(y) * bitmap->width + x, color);
  return Ok;
}

GpStatus GdipBitmapLockBits(GpBitmap* handle, const GpRect* rect, UINT flags, PixelFormat format, BitmapData* lockedData) {
  image_data* bitmap = data(handle);
  if (!started()) return GdiplusNotInitialized;
  // An indexed bitmap hands out its entries in its own format only.
  const bool entries =
      bitmap && indexed(format) && format == bitmap->format && bitmap->indices.size() == bitmap->pixels.size();
  if (!bitmap || !lockedData || !(lockable(format) || entries)) return InvalidParameter;
  if (bitmap->locked) return WrongState;
  Rect area = rect ? *rect : Rect(0, 0, bitmap->width, bitmap->height);
  // Written as a subtraction because X + Width could overflow for large values; Width and Height
  // are known to be positive by then.
  if (area.X < 0 || area.Y < 0 || area.Width <= 0 || area.Height <= 0 || area.X > bitmap->width - area.Width ||
      area.Y > bitmap->height - area.Height)
    return InvalidParameter;
  const int size = bytes_per_pixel(format), bits = bits_per_pixel(format);
  // Rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes.
  const INT row_bytes = (area.Width * bits + 7) / 8;
  BYTE* scan0 = nullptr;
  INT stride = 0;
  if (flags & ImageLockModeUserInputBuf) {
    scan0 = static_cast<BYTE*>(lockedData->Scan0);
    stride = lockedData->Stride;
    if (!scan0 || std::abs(stride) < row_bytes) return InvalidParameter;
    bitmap->lock_buffer.clear();
  } else {
    // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes and get a
    // stride of 16.
    stride = (row_bytes + 3) / 4 * 4;
    try {
      // Without ImageLockModeRead the caller sees these zeros, not the bitmap's pixels. UnlockBits
      // writes the whole rectangle back, so a caller that changes just part of it must ask for
      // reading too.
      bitmap->lock_buffer.assign(static_cast<std::size_t>(stride) * area.Height, 0);
    } catch (const std::bad_alloc&) {
      return OutOfMemory;
    }
    scan0 = bitmap->lock_buffer.data();
  }
  if (flags & ImageLockModeRead) {
    for (int y = 0; y < area.Height; ++y) {
      const std::uint32_t* from = bitmap->pixels.data() + static_cast<std::size_t>(area.Y + y) * bitmap->width + area.X;
      BYTE* to = scan0 + static_cast<std::ptrdiff_t>(y) * stride;
      if (entries) {
        // Entries and pixels share their positions, so the pixel pointer's offset finds the entry.
        // Packing starts anew at the rectangle's left edge, even if that pixel is in mid-byte in a
        // full row.
        const std::uint8_t* entry = bitmap->indices.data() + (from - bitmap->pixels.data());
        for (int x = 0; x < area.Width; ++x) win::ui::pack_entry(to, x, bits, entry[x]);
      } else {
        for (int x = 0; x < area.Width; ++x) store(to + x * size, format, from[x]);
      }
    }
  }
  // Set after the last point of failure, so a refused lock leaves the bitmap usable.
  bitmap->locked = true;
  bitmap->lock_rect = area;
  bitmap->lock_flags = flags;
  bitmap->lock_format = format;
  bitmap->lock_scan0 = scan0;
  bitmap->lock_stride = stride;
  lockedData->Width = static_cast<UINT>(area.Width);
  lockedData->Height = static_cast<UINT>(area.Height);
  lockedData->Stride = stride;
  lockedData->PixelFormat = format;
  lockedData->Scan0 = scan0;
  return Ok;
}

GpStatus GdipBitmapUnlockBits(GpBitmap* handle, BitmapData* lockedData) {
  image_data* bitmap = data(handle);
  if (!started()) return GdiplusNotInitialized;
  if (!bitmap || !lockedData) return InvalidParameter;
  if (!bitmap->locked) return WrongState;
  // After a lock without the write flag, changes made in the buffer are dropped.
  if (bitmap->lock_flags & ImageLockModeWrite) {
    const Rect& area = bitmap->lock_rect;
    const bool entries = indexed(bitmap->lock_format);
    const int bits = bits_per_pixel(bitmap->lock_format);
    for (int y = 0; y < area.Height; ++y) {
      const std::size_t first = static_cast<std::size_t>(area.Y + y) * bitmap->width + area.X;
      const BYTE* from = bitmap->lock_scan0 + static_cast<std::ptrdiff_t>(y) * bitmap->lock_stride;
      for (int x = 0; x < area.Width; ++x) {
        if (entries) {
          const std::uint8_t entry = win::ui::packed_entry(from, x, bits);
          bitmap->indices[first + x] = entry;
          bitmap->pixels[first + x] = entry < bitmap->palette.size() ? bitmap->palette[entry] : 0xFF000000u;
        } else {
          // Going through put_pixel makes colours opaque in formats without alpha and matches them
          // to the palette in indexed ones.
          put_pixel(*bitmap, first + x, load(from + x * bytes_per_pixel(bitmap->lock_format), bitmap->lock_format));
        }
      }
    }
  }
  bitmap->locked = false;
  bitmap->lock_buffer.clear();
  // Clearing alone would keep the memory. From here on the Scan0 handed out from this buffer must
  // not be used.
  bitmap->lock_buffer.shrink_to_fit();
  bitmap->lock_scan0 = nullptr;
  return Ok;
}

GpStatus GdipCreateFromHDC(HDC hdc, GpGraphics** graphics) {
  if (!started()) return GdiplusNotInitialized;
  if (!graphics) return InvalidParameter;
  *graphics = nullptr;
  // The empty callback draws nothing; the call serves to ask whether the DC is known.
  if (!hdc || !win::ui::detail::with_dc_surface(hdc, [](win::ui::detail::dc_surface&) {})) return OutOfMemory;
  auto* made = new (std::nothrow) GpGraphics;
  if (!made) return OutOfMemory;
  made->dc = hdc;
  *graphics = made;
  return Ok;
}

GpStatus GdipGetImageGraphicsContext(GpImage* handle, GpGraphics** graphics) {
  image_data* image = data(handle);
  if (!started()) return GdiplusNotInitialized;
  if (!image || !graphics) return InvalidParameter;
  *graphics = nullptr;
  // Indexed images cannot be drawn into, as on Windows.
  if (image->format & PixelFormatIndexed) return OutOfMemory;
  auto* made = new (std::nothrow) GpGraphics;
  if (!made) return OutOfMemory;
  made->image = image;
  *graphics = made;
  return Ok;
}

GpStatus GdipDeleteGraphics(GpGraphics* graphics) {
  if (!graphics) return InvalidParameter;
  delete graphics;
  return Ok;
}

GpStatus GdipSetInterpolationMode(GpGraphics* graphics, InterpolationMode mode) {
  if (!started()) return GdiplusNotInitialized;
  // The modes are consecutive numbers, so a range check covers them and turns away
  // InterpolationModeInvalid, which is -1.
  if (!graphics || mode < InterpolationModeDefault || mode > InterpolationModeHighQualityBicubic) return InvalidParameter;
  graphics->interpolation = mode;
  return Ok;
}

GpStatus GdipGetInterpolationMode(GpGraphics* graphics, InterpolationMode* mode) {
  if (!started()) return GdiplusNotInitialized;
  if (!graphics || !mode) return InvalidParameter;
  *mode = graphics->interpolation;
  return Ok;
}

GpStatus GdipSetPixelOffsetMode(GpGraphics* graphics, PixelOffsetMode mode) {
  if (!started()) return GdiplusNotInitialized;
  if (!graphics || mode < PixelOffsetModeDefault || mode > PixelOffsetModeHalf) return InvalidParameter;
  graphics->offset = mode;
  return Ok;
}

GpStatus GdipGetPixelOffsetMode(GpGraphics* graphics, PixelOffsetMode* mode) {
  if (!started()) return GdiplusNotInitialized;
  if (!graphics || !mode) return InvalidParameter;
  *mode = graphics->offset;
  return Ok;
}

GpStatus GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL dstx, REAL dsty, REAL dstwidth, REAL dstheight,
                               REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight, GpUnit srcUnit,
                               const GpImageAttributes* imageAttributes, DrawImageAbort callback, void*) {
  return draw_image(graphics, image, dstx, dsty, dstwidth, dstheight, srcx, srcy, srcwidth, srcheight, srcUnit,
                    imageAttributes, callback);
}

GpStatus GdipDrawImageRectRectI(GpGraphics* graphics, GpImage* image, INT dstx, INT dsty, INT dstwidth, INT dstheight,
                                INT srcx, INT srcy, INT srcwidth, INT srcheight, GpUnit srcUnit,
                                const GpImageAttributes* imageAttributes, DrawImageAbort callback, void*) {
  return draw_image(graphics, image, dstx, dsty, dstwidth, dstheight, srcx, srcy, srcwidth, srcheight, srcUnit,
                    imageAttributes, callback);
}

GpStatus GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width, INT height) {
  // Handled here because the image's size is read before draw_image can check it; the answers
  // match those draw_image gives.
  if (!image) return started() ? InvalidParameter : GdiplusNotInitialized;
  return draw_image(graphics, image, x, y, width, height, 0, 0, data(image)->width, data(image)->height, UnitPixel, nullptr,
                    nullptr);
}

GpStatus GdipDrawImageI(GpGraphics* graphics, GpImage* image, INT x, INT y) {
  if (!image) return started() ? InvalidParameter : GdiplusNotInitialized;
  return GdipDrawImageRectI(graphics, image, x, y, data(image)->width, data(image)->height);
}
