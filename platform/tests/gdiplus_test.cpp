// GDI+: start-up, drawing with the interpolation and pixel offset modes into bitmaps and DCs,
// source rectangles, LockBits conversions, GDI bitmaps both ways and the recorder's log of
// DrawImage calls.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/tests/image_fixtures.h"
#include "platform/ui/gdi/gdi_internal.h"
#include "platform/ui/image/gdiplus.h"
#include "platform/windows.h"

namespace {

using namespace Gdiplus;
using image_fixtures::bytes;

// Each test runs inside its own start-up and shutdown. The test's own Bitmap and Graphics objects
// are destroyed when its body ends, before TearDown, so they still find GDI+ running.
class GdiPlus : public ::testing::Test {
 protected:
  void SetUp() override {
    GdiplusStartupInput input;
    // A failed ASSERT in SetUp keeps the test body from running, so no test has to check for
    // itself that GDI+ has started.
    ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
    gdi_ = win::ui::live_gdi_objects();
    blocks_ = win::live_movable_blocks();
  }
  void TearDown() override {
    // Shutdown comes before the counts are compared, so anything it leaves behind shows up as a
    // difference.
    GdiplusShutdown(token_);
    EXPECT_EQ(win::ui::live_gdi_objects(), gdi_) << win::ui::describe_live_gdi_objects();
    EXPECT_EQ(win::live_movable_blocks(), blocks_);
  }

 private:
  ULONG_PTR token_ = 0;
  win::ui::gdi_counts gdi_;
  // Blocks of movable memory, such as those behind the streams, are counted apart from GDI
  // objects, since a leaked stream would not show in the handle table.
  std::size_t blocks_ = 0;
};

// A bitmap of the given 0xAARRGGBB pixels.
std::unique_ptr<Bitmap> bitmap_of(int width, int height, const std::vector<ARGB>& pixels,
                                  PixelFormat format = PixelFormat32bppARGB) {
  // GDI+ must be running and pixels must hold at least width * height values, as neither is
  // checked here. They are read row by row from the top: in an image 2 wide, pixel (1, 1) is
  // number 3.
  auto bitmap = std::make_unique<Bitmap>(width, height, format);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bitmap->SetPixel(x, y, Color(pixels[static_cast<std::size_t>(y) * width + x]));
  return bitmap;
}

// Pixels come out in the order bitmap_of takes them, so the two lists can be compared directly.
// GetPixel answers in ARGB whatever the format, and formats without alpha give 0xFF there.
std::vector<ARGB> pixels_of(Bitmap& bitmap) {
  std::vector<ARGB> out;
  for (UINT y = 0; y < bitmap.GetHeight(); ++y)
    for (UINT x = 0; x < bitmap.GetWidth(); ++x) {
      Color c;
      bitmap.GetPixel(static_cast<INT>(x), static_cast<INT>(y), &c);
      out.push_back(c.GetValue());
    }
  return out;
}

// Opaque red, green, blue, white and black. An untouched pixel of a fresh ARGB bitmap is 0, so
// even black can be told from no drawing at all.
constexpr ARGB R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF, W = 0xFFFFFFFF, K = 0xFF000000;

// This is a plain TEST because the GdiPlus fixture would already have started GDI+. The class
// constructors can't return a status, so they keep it for GetLastStatus, while the flat functions
// return it directly.
TEST(GdiPlusStartup, CallsBeforeStartupAnswerNotInitialized) {
  auto image = image_fixtures::png_argb(1, 1, {R});
  IStream* stream = image_fixtures::stream_of(image);
  {
    Bitmap from_stream(stream);
    EXPECT_EQ(from_stream.GetLastStatus(), GdiplusNotInitialized);
    Bitmap sized(2, 2);
    EXPECT_EQ(sized.GetLastStatus(), GdiplusNotInitialized);
    HDC dc = CreateCompatibleDC(nullptr);
    Graphics graphics(dc);
    EXPECT_EQ(graphics.GetLastStatus(), GdiplusNotInitialized);
    DeleteDC(dc);
  }
  GpBitmap* bitmap = nullptr;
  EXPECT_EQ(GdipCreateBitmapFromScan0(1, 1, 0, PixelFormat32bppARGB, nullptr, &bitmap), GdiplusNotInitialized);

  ULONG_PTR token = 0;
  GdiplusStartupInput input;
  ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);
  // The same call as before the start-up, now with success. With a null pixel pointer the bitmap
  // gets memory of its own.
  ASSERT_EQ(GdipCreateBitmapFromScan0(1, 1, 0, PixelFormat32bppARGB, nullptr, &bitmap), Ok);
  UINT width = 0;
  EXPECT_EQ(GdipGetImageWidth(bitmap, &width), Ok);
  GdiplusShutdown(token);
  EXPECT_EQ(GdipGetImageWidth(bitmap, &width), GdiplusNotInitialized) << "after the last shutdown";
  // Disposing must still work after the shutdown, so that an image which outlives the session can
  // be freed. Reading it, as the line before shows, no longer does.
  EXPECT_EQ(GdipDisposeImage(bitmap), Ok);
  stream->Release();

  GdiplusStartupInput wrong_version;
  wrong_version.GdiplusVersion = 4;
  EXPECT_EQ(GdiplusStartup(&token, &wrong_version, nullptr), UnsupportedGdiplusVersion);
  GdiplusStartupInput no_thread;
  // Without the background thread GDI+ hands its hooks to the caller through the third argument of
  // GdiplusStartup. That argument is null here, so the request is refused.
  no_thread.SuppressBackgroundThread = TRUE;
  EXPECT_EQ(GdiplusStartup(&token, &no_thread, nullptr), InvalidParameter) << "the hooks must have somewhere to go";
}

// A 2x2 image scaled to 4x4 by nearest neighbour: with half-pixel offset every source pixel
// becomes an exact 2x2 block.
TEST_F(GdiPlus, NearestNeighbourWithHalfPixelOffsetScalesToExactBlocks) {
  auto source = bitmap_of(2, 2, {R, G, B, W});
  // Half and HighQuality both sample at pixel centres. Target column 1 has its centre at 1.5,
  // which is 0.75 in the source and falls in pixel 0; column 2 has 2.5, which is 1.25 and falls in
  // pixel 1. So the change comes exactly in the middle.
  for (PixelOffsetMode offset : {PixelOffsetModeHalf, PixelOffsetModeHighQuality}) {
    Bitmap target(4, 4);
    Graphics graphics(&target);
    ASSERT_EQ(graphics.GetLastStatus(), Ok);
    EXPECT_EQ(graphics.SetInterpolationMode(InterpolationModeNearestNeighbor), Ok);
    EXPECT_EQ(graphics.SetPixelOffsetMode(offset), Ok);
    EXPECT_EQ(graphics.GetInterpolationMode(), InterpolationModeNearestNeighbor);
    EXPECT_EQ(graphics.GetPixelOffsetMode(), offset);
    EXPECT_EQ(graphics.DrawImage(source.get(), Rect(0, 0, 4, 4), 0, 0, 2, 2, UnitPixel), Ok);
    EXPECT_EQ(pixels_of(target), (std::vector<ARGB>{R, R, G, G, R, R, G, G, B, B, W, W, B, B, W, W})) << offset;
  }
}

// The other filters on a black-and-white pair doubled in width.
TEST_F(GdiPlus, InterpolationModesBlendNeighbours) {
  auto source = bitmap_of(2, 1, {K, W});
  struct row {
    InterpolationMode mode;
    std::vector<BYTE> expected;  // each pixel's grey
  };
  // Target pixel 1 lies at 1.5 / 2 - 0.5 = 0.25 of the way from black to white: bilinear gives
  // 0.25 * 255 = 63.75, or 64, and its mirror 191. A cubic kernel with a = -0.5 weighs white there
  // with 0.2266 - 0.0234 = 0.2031, which makes 51.8, or 52. At the outer pixels it overshoots a
  // little and is held at 0 and 255. Default behaves as bilinear.
  for (const row& r : {row{InterpolationModeNearestNeighbor, {0, 0, 255, 255}}, row{InterpolationModeBilinear, {0, 64, 191, 255}},
                       row{InterpolationModeDefault, {0, 64, 191, 255}}, row{InterpolationModeHighQualityBicubic, {0, 52, 203, 255}},
                       row{InterpolationModeBicubic, {0, 52, 203, 255}}}) {
    // A 24-bit target has no alpha, so the greys are not mixed with transparency and each pixel
    // must read back opaque.
    Bitmap target(4, 1, PixelFormat24bppRGB);
    Graphics graphics(&target);
    graphics.SetInterpolationMode(r.mode);
    graphics.SetPixelOffsetMode(PixelOffsetModeHalf);
    EXPECT_EQ(graphics.DrawImage(source.get(), 0, 0, 4, 1), Ok);
    std::vector<BYTE> greys;
    for (ARGB p : pixels_of(target)) {
      EXPECT_EQ(p >> 24, 0xFFu);
      // Blue and green must agree, which is enough to take the low byte as the pixel's grey.
      EXPECT_EQ(p & 0xFF, (p >> 8) & 0xFF);
      greys.push_back(BYTE(p));
    }
    EXPECT_EQ(greys, r.expected) << r.mode;
  }
  // Bicubic weights add up to one: a flat image stays flat, with no ringing at its edges.
  auto flat = bitmap_of(3, 3, std::vector<ARGB>(9, 0xFF336699));
  // Going from 3 to 7 makes most target pixels fall between source pixels, so a wrong sum of
  // weights would show. The edge pixels must stay opaque as well: the filter may not mix in
  // transparency from outside the image.
  Bitmap target(7, 7);
  Graphics graphics(&target);
  graphics.SetInterpolationMode(InterpolationModeHighQualityBicubic);
  graphics.DrawImage(flat.get(), 0, 0, 7, 7);
  EXPECT_EQ(pixels_of(target), std::vector<ARGB>(49, 0xFF336699));
  EXPECT_EQ(graphics.SetInterpolationMode(InterpolationModeInvalid), InvalidParameter);
}

// Each source pixel carries its own number, y * 4 + x, in its blue byte, so the result tells where
// it came from. The first row starts at (1, 2) and so gives 2 * 4 + 1 = 9 and then 10. In the last
// row only target pixel (3, 1) lies inside, and it receives source pixel 0.
TEST_F(GdiPlus, ASourceRectanglePicksItsPixels) {
  std::vector<ARGB> numbered;
  for (ARGB i = 0; i < 16; ++i) numbered.push_back(0xFF000000 | i);
  auto source = bitmap_of(4, 4, numbered);
  struct row {
    Rect destination;
    Rect source;
    // Pixel number 0 is drawn as 0xFF000000, so it still differs from an untouched 0.
    std::vector<ARGB> expected;  // the 4x2 target afterwards, 0 untouched
  };
  for (const row& r : std::initializer_list<row>{
           {{0, 0, 2, 1}, {1, 2, 2, 1}, {0xFF000009, 0xFF00000A, 0, 0, 0, 0, 0, 0}},
           {{1, 0, 2, 2}, {3, 0, 1, 2}, {0, 0xFF000003, 0xFF000003, 0, 0, 0xFF000007, 0xFF000007, 0}},
           {{0, 0, 4, 2}, {2, 2, 2, 1}, {0xFF00000A, 0xFF00000A, 0xFF00000B, 0xFF00000B, 0xFF00000A, 0xFF00000A, 0xFF00000B, 0xFF00000B}},
           {{3, 1, 2, 2}, {0, 0, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0xFF000000}},  // clipped to the target
       }) {
    Bitmap target(4, 2);
    Graphics graphics(&target);
    graphics.SetInterpolationMode(InterpolationModeNearestNeighbor);
    graphics.SetPixelOffsetMode(PixelOffsetModeHalf);
    EXPECT_EQ(graphics.DrawImage(source.get(), r.destination, r.source.X, r.source.Y, r.source.Width, r.source.Height, UnitPixel), Ok);
    EXPECT_EQ(pixels_of(target), r.expected) << r.source.X << "," << r.source.Y;
  }
  Bitmap target(1, 1);
  Graphics graphics(&target);
  // A unit other than pixels gets an error instead of being quietly read as pixels.
  EXPECT_EQ(graphics.DrawImage(source.get(), Rect(0, 0, 1, 1), 0, 0, 1, 1, UnitPoint), NotImplemented);
}

// Red with alpha 128 over white leaves 255 * 127 / 255 = 127, or 0x7F, of the white's green and
// blue, while red stays at 255. The second pixel has alpha 0, so its white must not leak in and
// the target keeps its own alpha of 0x80.
TEST_F(GdiPlus, AlphaBlendsOverWhatIsThere) {
  auto source = bitmap_of(2, 1, {0x80FF0000, 0x00FFFFFF});
  auto target = bitmap_of(2, 1, {W, 0x800000FF});
  Graphics graphics(target.get());
  graphics.SetInterpolationMode(InterpolationModeNearestNeighbor);
  graphics.SetPixelOffsetMode(PixelOffsetModeHalf);
  graphics.DrawImage(source.get(), 0, 0);
  EXPECT_EQ(pixels_of(*target), (std::vector<ARGB>{0xFFFF7F7F, 0x800000FF})) << "half red over white; nothing over blue";
}

TEST_F(GdiPlus, LockBitsConvertsBetweenFormats) {
  // An RGB PNG reads as 24 bits and locks as 32-bit ARGB, opaque.
  IStream* stream = image_fixtures::stream_of(image_fixtures::png({2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6}, {}, {}}));
  Bitmap rgb(stream);
  stream->Release();
  ASSERT_EQ(rgb.GetLastStatus(), Ok);
  EXPECT_EQ(rgb.GetPixelFormat(), PixelFormat24bppRGB);
  BitmapData data;
  // A null rectangle locks the whole image. The stride of 8 is 2 pixels of 4 bytes, and the file's
  // bytes 1, 2, 3 become red, green and blue of the first value.
  ASSERT_EQ(rgb.LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
  EXPECT_EQ(data.Width, 2u);
  EXPECT_EQ(data.Height, 1u);
  EXPECT_EQ(data.Stride, 8);
  EXPECT_EQ(data.PixelFormat, PixelFormat32bppARGB);
  auto* argb = static_cast<ARGB*>(data.Scan0);
  EXPECT_EQ(argb[0], 0xFF010203u);
  EXPECT_EQ(argb[1], 0xFF040506u);
  BitmapData again;
  // An image takes one lock at a time. The refused second one must leave the first valid, as the
  // unlock after it shows.
  EXPECT_EQ(rgb.LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, &again), WrongState);
  EXPECT_EQ(rgb.UnlockBits(&data), Ok);

  // An ARGB image as 24 bits (rows padded to 4 bytes) and premultiplied, and written back.
  auto image = bitmap_of(2, 2, {0x80FF0000, G, B, W});
  // Two pixels of 3 bytes are 6, padded to a stride of 8, so only the first 6 bytes of a row are
  // pixels.
  ASSERT_EQ(image->LockBits(nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), Ok);
  EXPECT_EQ(data.Stride, 8);
  auto* bytes24 = static_cast<BYTE*>(data.Scan0);
  // Bytes lie in the order blue, green, red. The half-transparent red comes out as full 255: going
  // to 24 bits drops the alpha and does not blend with it.
  EXPECT_EQ(std::vector<BYTE>(bytes24, bytes24 + 6), (std::vector<BYTE>{0, 0, 255, 0, 255, 0}));
  image->UnlockBits(&data);
  Rect corner(0, 0, 1, 1);
  ASSERT_EQ(image->LockBits(&corner, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppPARGB, &data), Ok);
  // Premultiplied colour is 255 * 128 / 255 = 128, hence 0x80 for both alpha and red.
  EXPECT_EQ(*static_cast<ARGB*>(data.Scan0), 0x80800000u);
  *static_cast<ARGB*>(data.Scan0) = 0x40004000;
  // With the write flag set, unlocking converts the buffer back into the image. Alpha 0x40 with a
  // premultiplied green of 0x40 divides out to 64 * 255 / 64 = 255, which gives 0x4000FF00; pixels
  // outside the locked corner stay as they were.
  image->UnlockBits(&data);
  EXPECT_EQ(pixels_of(*image), (std::vector<ARGB>{0x4000FF00, G, B, W}));

  // The caller's own buffer.
  ARGB mine[2] = {};
  // With ImageLockModeUserInputBuf, Scan0 and Stride are input: they have to be set before
  // LockBits, which then fills this buffer instead of one of its own.
  data.Scan0 = mine;
  data.Stride = 8;
  Rect bottom(0, 1, 2, 1);
  ASSERT_EQ(image->LockBits(&bottom, ImageLockModeRead | ImageLockModeUserInputBuf, PixelFormat32bppARGB, &data), Ok);
  EXPECT_EQ(mine[0], B);
  EXPECT_EQ(mine[1], W);
  image->UnlockBits(&data);

  // The rectangle reaches to 3 in an image of 2 by 2. It is refused as a whole and not cut down to
  // the part that fits.
  Rect outside(1, 1, 2, 2);
  EXPECT_EQ(image->LockBits(&outside, ImageLockModeRead, PixelFormat32bppARGB, &data), InvalidParameter);
  EXPECT_EQ(image->LockBits(nullptr, ImageLockModeRead, PixelFormat8bppIndexed, &data), InvalidParameter);
}

// Drawing into a palette image would need colours its palette may not have, so the Graphics fails
// when it is made. 48-bit RGB can be drawn into.
TEST_F(GdiPlus, IndexedImagesCannotBeDrawnInto) {
  image_fixtures::png_spec palette{1, 1, PNG_COLOR_TYPE_PALETTE, 8, {0}, {{1, 2, 3}}, {}};
  image_fixtures::png_spec deep{1, 1, PNG_COLOR_TYPE_RGB, 16, {1, 1, 2, 2, 3, 3}, {}, {}};
  struct row {
    const char* name;
    bytes file;
    PixelFormat format;
    Status graphics;
  };
  for (const row& r : {row{"palette", image_fixtures::png(palette), PixelFormat8bppIndexed, OutOfMemory},
                       row{"16-bit RGB", image_fixtures::png(deep), PixelFormat48bppRGB, Ok}}) {
    IStream* stream = image_fixtures::stream_of(r.file);
    Bitmap bitmap(stream);
    // The bitmap must go on working once the test has given up its reference, as the pixel format
    // and pixels are read after this.
    stream->Release();
    EXPECT_EQ(bitmap.GetPixelFormat(), r.format) << r.name;
    Graphics graphics(&bitmap);
    EXPECT_EQ(graphics.GetLastStatus(), r.graphics) << r.name;
    if (r.graphics == Ok) {
      auto red = bitmap_of(1, 1, {0x80FF0000});
      EXPECT_EQ(graphics.DrawImage(red.get(), 0, 0), Ok);
      Color c;
      bitmap.GetPixel(0, 0, &c);
      // The 16-bit samples 0x0101, 0x0202 and 0x0303 amount to 1, 2 and 3 in 8 bits. With 127 /
      // 255 of them left, red is 128 + 0.5, green 1.0 and blue 1.5, which end as 0x80, 1 and 1.
      EXPECT_EQ(c.GetValue(), 0xFF800101u) << "blended and opaque: the format has no alpha";
    }
  }
}

// A Graphics on a memory DC draws into the selected bitmap's own pixels.
TEST_F(GdiPlus, AGraphicsOnADcDrawsIntoItsBitmap) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP canvas = CreateCompatibleBitmap(dc, 4, 3);
  HGDIOBJ old = SelectObject(dc, canvas);
  auto source = bitmap_of(2, 1, {R, 0x80FFFFFF});
  {
    // The Graphics ends with this scope, before the bitmap's pixels are read and before the bitmap
    // is taken out of the DC.
    Graphics graphics(dc);
    ASSERT_EQ(graphics.GetLastStatus(), Ok);
    graphics.SetInterpolationMode(InterpolationModeNearestNeighbor);
    graphics.SetPixelOffsetMode(PixelOffsetModeHalf);
    // The source is one row high and the target two, so both pixels appear in rows 1 and 2 of the
    // canvas, at columns 1 and 2.
    EXPECT_EQ(graphics.DrawImage(source.get(), Rect(1, 1, 2, 2), 0, 0, 2, 1, UnitPixel), Ok);
  }
  std::vector<std::uint32_t> rgb;
  // Only the colour is compared, so the test makes no claim about the top byte of a canvas pixel.
  // White at alpha 0x80 over the empty canvas leaves 0x808080.
  for (std::uint32_t p : win::ui::bitmap_pixels(canvas)) rgb.push_back(p & 0xFFFFFF);
  EXPECT_EQ(rgb, (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0xFF0000, 0x808080, 0, 0, 0xFF0000, 0x808080, 0}));
  SelectObject(dc, old);
  DeleteObject(canvas);
  DeleteDC(dc);

  // The cast picks the constructor that takes a DC. Without a DC there is nothing to draw on, and
  // the failure is reported through the status.
  Graphics nowhere(static_cast<HDC>(nullptr));
  EXPECT_EQ(nowhere.GetLastStatus(), OutOfMemory);
}

// Drawing lands where the DC's own drawing would: a viewport origin of (-1, 1) moves a pixel drawn
// at (2, 0) to (1, 1).
TEST_F(GdiPlus, AGraphicsOnADcFollowsItsViewportOrigin) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP canvas = CreateCompatibleBitmap(dc, 4, 3);
  HGDIOBJ old = SelectObject(dc, canvas);
  // The origin is set before the Graphics is made from the DC, and nothing is set on the Graphics
  // itself, so the shift can only come from the DC.
  ASSERT_TRUE(SetViewportOrgEx(dc, -1, 1, nullptr));
  auto source = bitmap_of(1, 1, {R});
  {
    Graphics graphics(dc);
    graphics.SetInterpolationMode(InterpolationModeNearestNeighbor);
    graphics.SetPixelOffsetMode(PixelOffsetModeHalf);
    EXPECT_EQ(graphics.DrawImage(source.get(), Rect(2, 0, 1, 1), 0, 0, 1, 1, UnitPixel), Ok);
  }
  std::vector<std::uint32_t> rgb;
  for (std::uint32_t p : win::ui::bitmap_pixels(canvas)) rgb.push_back(p & 0xFFFFFF);
  // Canvas pixel (1, 1) is number 1 * 4 + 1 = 5 in the list.
  EXPECT_EQ(rgb, (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0xFF0000, 0, 0, 0, 0, 0, 0}));
  SelectObject(dc, old);
  DeleteObject(canvas);
  DeleteDC(dc);
}

// A nine-grid of a 30x30 image with borders of 10 into 100x50: the four corners first, then the
// edges, then the centre. The recorder lists the nine DrawImage calls in order with both
// rectangles, and the corners come out unscaled.
TEST_F(GdiPlus, TheRecorderLogsDrawImageCallsInOrder) {
  std::vector<ARGB> frame(30 * 30, W);
  // The corners get a chequer of red and blue, where a shift by one pixel or any scaling would
  // show at once. Edges and centre stay white, so stretching them can't hide a mistake in the
  // corners.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x)
      if ((x < 10 || x >= 20) && (y < 10 || y >= 20)) frame[static_cast<std::size_t>(y) * 30 + x] = (x + y) % 2 ? R : B;
  auto source = bitmap_of(30, 30, frame);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP canvas = CreateCompatibleBitmap(dc, 100, 50);
  HGDIOBJ old = SelectObject(dc, canvas);
  struct piece {
    RECT destination, source;
  };
  // The corners keep their 10x10 size. The edges stretch one way only, from 10 to 80 across or
  // from 10 to 30 down, and the centre stretches both ways.
  const std::vector<piece> pieces = {
      {{0, 0, 10, 10}, {0, 0, 10, 10}},     {{0, 40, 10, 50}, {0, 20, 10, 30}},   {{90, 0, 100, 10}, {20, 0, 30, 10}},
      {{90, 40, 100, 50}, {20, 20, 30, 30}}, {{10, 0, 90, 10}, {10, 0, 20, 10}},   {{10, 40, 90, 50}, {10, 20, 20, 30}},
      {{0, 10, 10, 40}, {0, 10, 10, 20}},   {{90, 10, 100, 40}, {20, 10, 30, 20}}, {{10, 10, 90, 40}, {10, 10, 20, 20}},
  };
  // The recorder is tied to the DC and not to the Graphics, which is made afterwards; GDI+ drawing
  // on the DC lands in the same log as GDI's own.
  win::ui::drawing_recorder recorder(dc);
  {
    Graphics graphics(dc);
    graphics.SetInterpolationMode(InterpolationModeNearestNeighbor);
    graphics.SetPixelOffsetMode(PixelOffsetModeHalf);
    for (const piece& p : pieces) {
      const RECT &d = p.destination, &s = p.source;
      // RECT holds right and bottom edges while Rect holds a width and height, so the edges are
      // subtracted: 100 - 90 gives 10.
      EXPECT_EQ(graphics.DrawImage(source.get(), Rect(d.left, d.top, d.right - d.left, d.bottom - d.top), s.left, s.top,
                                   s.right - s.left, s.bottom - s.top, UnitPixel),
                Ok);
    }
  }
  auto calls = recorder.calls();
  ASSERT_EQ(calls.size(), pieces.size());
  // RECT is a plain C structure without a comparison of its own.
  auto same = [](const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].function, L"DrawImage");
    EXPECT_EQ(calls[i].dc, dc);
    EXPECT_TRUE(same(calls[i].rect, pieces[i].destination)) << "call " << i;
    EXPECT_TRUE(same(calls[i].source, pieces[i].source)) << "call " << i;
  }
  // Each corner is its source's 10x10 pixels, one for one; everything between them is white.
  auto pixels = win::ui::bitmap_pixels(canvas);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) {
      // Maps a target position back into the source, with -1 for what lies between the corners.
      // Column 95 comes from 95 - 70 = 25 and row 45 from 45 - 20 = 25; 25 + 25 is even, so that
      // pixel must be blue.
      int sx = x < 10 ? x : x >= 90 ? x - 70 : -1, sy = y < 10 ? y : y >= 40 ? y - 20 : -1;
      std::uint32_t expected = sx < 0 || sy < 0 ? 0xFFFFFF : (sx + sy) % 2 ? 0xFF0000 : 0x0000FF;
      ASSERT_EQ(pixels[static_cast<std::size_t>(y) * 100 + x] & 0xFFFFFF, expected) << x << "," << y;
    }
  SelectObject(dc, old);
  DeleteObject(canvas);
  DeleteDC(dc);
}

TEST_F(GdiPlus, GdiBitmapsBothWays) {
  auto image = bitmap_of(2, 1, {0x80FF0000, 0x00000000});
  HBITMAP made = nullptr;
  // The background colour is blended under the image. The half red turns into 0xFFFF7F7F and the
  // fully transparent pixel into plain white. The new HBITMAP belongs to the caller, who has to
  // delete it.
  ASSERT_EQ(image->GetHBITMAP(Color(255, 255, 255), &made), Ok);
  BITMAP description{};
  ASSERT_EQ(GetObjectW(made, sizeof description, &description), static_cast<int>(sizeof description));
  EXPECT_EQ(description.bmWidth, 2);
  EXPECT_EQ(description.bmHeight, 1);
  EXPECT_EQ(win::ui::bitmap_pixels(made), (std::vector<std::uint32_t>{0xFFFF7F7F, 0xFFFFFFFF})) << "over a white background";

  Bitmap back(made, nullptr);
  ASSERT_EQ(back.GetLastStatus(), Ok);
  // The bitmap made from an HBITMAP claims no alpha, so its pixels read back as opaque.
  EXPECT_EQ(back.GetPixelFormat(), PixelFormat32bppRGB);
  EXPECT_EQ(pixels_of(back), (std::vector<ARGB>{0xFFFF7F7F, 0xFFFFFFFF}));
  DeleteObject(made);

  HBITMAP transparent = nullptr;
  // With a fully transparent background there is nothing to blend over, so the alpha is kept and
  // the colour is scaled by it: red 255 at alpha 0x80 becomes 0x80.
  ASSERT_EQ(image->GetHBITMAP(Color(0, 0, 0, 0), &transparent), Ok);
  EXPECT_EQ(win::ui::bitmap_pixels(transparent), (std::vector<std::uint32_t>{0x80800000, 0})) << "premultiplied";
  DeleteObject(transparent);

  Bitmap none(static_cast<HBITMAP>(nullptr), nullptr);
  EXPECT_EQ(none.GetLastStatus(), InvalidParameter);
}

// A picture kept as a resource is copied into a movable block, read through a stream that frees the
// block on release, and drawn scaled without blurring its corners.
TEST_F(GdiPlus, ABitmapFromAStreamOverAMovableCopy) {
  // Counted before the block is allocated, so that the check after the release notices the block
  // itself.
  std::size_t blocks = win::live_movable_blocks();
  std::vector<ARGB> picture(20 * 20, W);
  for (int i = 0; i < 10; ++i) picture[static_cast<std::size_t>(i) * 20 + i] = K;
  bytes file = image_fixtures::png_argb(20, 20, picture);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, file.size());
  std::memcpy(GlobalLock(block), file.data(), file.size());
  GlobalUnlock(block);
  IStream* stream = nullptr;
  // TRUE hands the block over to the stream, which frees it with its last reference. The test must
  // therefore not free it, too.
  ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
  auto bitmap = std::unique_ptr<Bitmap>(Bitmap::FromStream(stream));
  stream->Release();
  // The block is gone although the bitmap is still to be drawn, so the bitmap may not keep a
  // reference to the stream or depend on its memory.
  EXPECT_EQ(win::live_movable_blocks(), blocks) << "the stream freed the block";
  ASSERT_EQ(bitmap->GetLastStatus(), Ok);
  EXPECT_EQ(bitmap->GetWidth(), 20u);
  EXPECT_EQ(bitmap->GetPixelFormat(), PixelFormat32bppARGB);

  Bitmap target(40, 40);
  Graphics graphics(&target);
  graphics.SetInterpolationMode(InterpolationModeNearestNeighbor);
  graphics.SetPixelOffsetMode(PixelOffsetModeHalf);
  ASSERT_EQ(graphics.DrawImage(bitmap.get(), Rect(0, 0, 10, 10), 0, 0, 10, 10, UnitPixel), Ok);
  auto pixels = pixels_of(target);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      // The 10x10 corner is drawn at its own size, so the black diagonal has to stay one pixel
      // wide. The rest of the 40x40 target is never touched and reads 0.
      ARGB expected = x >= 10 || y >= 10 ? 0 : x == y ? K : W;
      ASSERT_EQ(pixels[static_cast<std::size_t>(y) * 40 + x], expected) << x << "," << y;
    }
}

// A thumbnail made as the shell's images are: a PNG with alpha decoded from a stream and its
// 32-bit ARGB rows copied into a bottom-up DIB section, whose memory then holds the alpha.
TEST_F(GdiPlus, AnAlphaPngBecomesADibSectionWithItsAlpha) {
  auto image = image_fixtures::png_argb(2, 2, {0x80FF0000, 0xFF00FF00, 0x000000FF, 0x40FFFFFF});
  IStream* stream = image_fixtures::stream_of(image);
  GpBitmap* decoded = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromStream(stream, &decoded), Ok);
  stream->Release();
  PixelFormat format = 0;
  ASSERT_EQ(GdipGetImagePixelFormat(decoded, &format), Ok);
  EXPECT_EQ(format, PixelFormat32bppARGB);
  GpRect all{0, 0, 2, 2};
  BitmapData locked{};
  ASSERT_EQ(GdipBitmapLockBits(decoded, &all, ImageLockModeRead, PixelFormat32bppARGB, &locked), Ok);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 2;
  // A positive height makes the section bottom-up: the first row in memory is the lowest row of
  // the picture.
  info.bmiHeader.biHeight = 2;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  // The section owns the memory that bits points to. The pointer is good until DeleteObject, so
  // every read through it has to come before that.
  HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(section, nullptr);
  // Image row y goes to section row 1 - y, each being 2 * 4 = 8 bytes long. The source steps by
  // the stride LockBits reported, not by an assumed row length.
  for (int y = 0; y < 2; ++y)
    std::memcpy(static_cast<BYTE*>(bits) + (1 - y) * 8, static_cast<const BYTE*>(locked.Scan0) + y * locked.Stride, 8);
  // Only now, after the copy, may the lock go, because locked.Scan0 is valid no longer than the
  // lock.
  GdipBitmapUnlockBits(decoded, &locked);
  GdipDisposeImage(decoded);
  const auto* memory = static_cast<const std::uint32_t*>(bits);
  EXPECT_EQ(memory[2], 0x80FF0000u) << "the image's first row is the section's last";
  EXPECT_EQ(memory[1], 0x40FFFFFFu);
  // bitmap_pixels counts from the top row whatever the layout in memory. Its number 2 is the left
  // pixel of the lower row, while memory[2] is that of the upper one.
  EXPECT_EQ(win::ui::bitmap_pixels(section)[2], 0x000000FFu);
  BITMAP description{};
  ASSERT_EQ(GetObjectW(section, sizeof description, &description), static_cast<int>(sizeof description));
  EXPECT_EQ(description.bmBitsPixel, 32);
  // A DIB section reports its pixel memory here, the same address that CreateDIBSection gave out.
  EXPECT_EQ(description.bmBits, bits);
  DeleteObject(section);
}

}  // namespace
