// Image decoding as a table of small files: each format and layout decodes to the expected pixels
// and is reported in the pixel format GDI+ gives it; damaged and lying files fail without
// allocating for what they claim.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/tests/image_fixtures.h"
#include "platform/ui/image/gdiplus.h"
#include "platform/ui/image/image.h"

namespace {

using namespace image_fixtures;
using win::ui::image_status;

// Runs small image files made in memory through two readers: the decoder called directly, which
// gives the pixels, and a GDI+ bitmap over a stream, which gives the status and pixel format. One
// table of good files serves both the pixel comparison and the random damage; another lists broken
// files with the failure expected. Icon groups go in as module resources and come back through
// LoadImageW. GDI+ starts before each test and shuts down after it, and the count of movable
// blocks must then be unchanged, which catches a stream left unreleased.
class ImageCodecs : public ::testing::Test {
 protected:
  void SetUp() override {
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
    // The later check compares with this count rather than with zero, so blocks already live
    // before the test do not matter.
    blocks_ = win::live_movable_blocks();
  }
  void TearDown() override {
    GdiplusShutdown(token_);
    EXPECT_EQ(win::live_movable_blocks(), blocks_) << "every stream freed its block";
  }

  // The status and format of a GDI+ bitmap read from a stream over the file.
  static std::pair<Gdiplus::Status, Gdiplus::PixelFormat> through_gdiplus(const bytes& file) {
    IStream* stream = stream_of(file);
    Gdiplus::Bitmap bitmap(stream);
    // Drops the creating reference at once; the last release frees the memory block, so nothing
    // may hold the stream once the bitmap is gone.
    stream->Release();
    // The format is asked for only after a successful load; a failed one answers 0.
    return {bitmap.GetLastStatus(), bitmap.GetLastStatus() == Gdiplus::Ok ? bitmap.GetPixelFormat() : 0};
  }

 private:
  ULONG_PTR token_ = 0;
  std::size_t blocks_ = 0;
};

struct fixture {
  const char* name;
  bytes file;
  int width, height;
  std::vector<std::uint32_t> pixels;  // 0xAARRGGBB
  Gdiplus::PixelFormat format;
  // Zero demands an exact match.
  int tolerance = 0;  // per channel, for lossy files
};

// Leaves the palette and its alphas empty; palette cases fill them in afterwards.
png_spec png_of(int width, int height, int color_type, int bit_depth, bytes rows) {
  return png_spec{width, height, color_type, bit_depth, std::move(rows), {}, {}};
}

// Builds the table anew on each call, so a test may copy and damage the files freely.
std::vector<fixture> fixtures() {
  std::vector<fixture> all;
  all.push_back({"grey PNG", png(png_of(2, 2, PNG_COLOR_TYPE_GRAY, 8, {0x00, 0x80, 0xFF, 0x40})), 2, 2,
                 {0xFF000000, 0xFF808080, 0xFFFFFFFF, 0xFF404040}, Gdiplus::PixelFormat8bppIndexed});
  // Samples are packed from the high bits down, so 00 01 10 11 are the levels 0 to 3, each scaled
  // by 255/3 = 0x55: level 2 gives 0xAA. GDI+ has no 2-bit format, hence the 4-bit one.
  all.push_back({"2-bit grey PNG", png(png_of(4, 1, PNG_COLOR_TYPE_GRAY, 2, {0b00011011})), 4, 1,
                 {0xFF000000, 0xFF555555, 0xFFAAAAAA, 0xFFFFFFFF}, Gdiplus::PixelFormat4bppIndexed});
  png_spec palette = png_of(2, 2, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2, 3});
  palette.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  // Two alphas for four entries: index 1 gets 128 (0x80), and the entries past the list stay
  // opaque.
  palette.palette_alpha = {255, 128};
  all.push_back({"palette PNG with alphas", png(palette), 2, 2, {0xFFFF0000, 0x8000FF00, 0xFF0000FF, 0xFFFFFFFF},
                 Gdiplus::PixelFormat8bppIndexed});
  // The high nibble is the left pixel, so 0x10 is index 1 and then index 0, and the second palette
  // colour comes out first.
  png_spec small_palette = png_of(2, 1, PNG_COLOR_TYPE_PALETTE, 4, {0x10});
  small_palette.palette = {{10, 20, 30}, {40, 50, 60}};
  all.push_back({"4-bit palette PNG", png(small_palette), 2, 1, {0xFF28323C, 0xFF0A141E}, Gdiplus::PixelFormat4bppIndexed});
  all.push_back({"RGB PNG", png(png_of(2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 250, 251, 252})), 2, 1, {0xFF010203, 0xFFFAFBFC},
                 Gdiplus::PixelFormat24bppRGB});
  // Colours are not premultiplied: the first pixel has alpha 0 and still keeps 010203.
  all.push_back({"RGBA PNG", png(png_of(2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 0, 9, 8, 7, 200})), 2, 1,
                 {0x00010203, 0xC8090807}, Gdiplus::PixelFormat32bppARGB});
  all.push_back({"grey and alpha PNG", png(png_of(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {0x30, 0x7F})), 1, 1, {0x7F303030},
                 Gdiplus::PixelFormat32bppARGB});
  // Both bytes of each sample are equal, so dropping the low byte and rescaling by 257 agree:
  // 0x8080 gives 0x80 either way. The format still reports the file's 16 bits a channel although
  // the pixels come out with 8.
  all.push_back({"16-bit RGB PNG", png(png_of(2, 1, PNG_COLOR_TYPE_RGB, 16, {0xFF, 0xFF, 0x80, 0x80, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0xC0, 0xC0})),
                 2, 1, {0xFFFF8000, 0xFF4000C0}, Gdiplus::PixelFormat48bppRGB});
  all.push_back({"16-bit RGBA PNG", png(png_of(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, {0x20, 0x20, 0x40, 0x40, 0x60, 0x60, 0x80, 0x80})),
                 1, 1, {0x80204060}, Gdiplus::PixelFormat64bppARGB});

  // Four 8x8 blocks of flat colour survive JPEG's quantisation almost unchanged.
  jpeg_spec colour{16, 16, false, {}};
  jpeg_spec grey{16, 16, true, {}};
  std::vector<std::uint32_t> colour_expected, grey_expected;
  const std::uint32_t quadrants[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0x808080};
  const std::uint32_t greys[4] = {0x20, 0x60, 0xA0, 0xE0};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Numbers the blocks left to right, then down: x = 9, y = 3 gives 0 * 2 + 1 = 1, the green
      // one.
      int q = (y / 8) * 2 + x / 8;
      colour.pixels.push_back(quadrants[q]);
      colour_expected.push_back(0xFF000000 | quadrants[q]);
      grey.pixels.push_back(greys[q]);
      // The multiplication copies the grey into all three channels, 0x60 becoming 0x606060, before
      // the opaque alpha is added.
      grey_expected.push_back(0xFF000000 | greys[q] * 0x010101);
    }
  // Colour is allowed a little more error than grey, as it is also converted to YCbCr and back.
  all.push_back({"JPEG", jpeg(colour), 16, 16, colour_expected, Gdiplus::PixelFormat24bppRGB, 3});
  all.push_back({"grey JPEG", jpeg(grey), 16, 16, grey_expected, Gdiplus::PixelFormat8bppIndexed, 2});

  // BMP rows run bottom-up unless the height is negative, each padded to 4 bytes.
  all.push_back({"24-bit BMP", bmp({2, 2, 24, 0, {}, {}, {3, 2, 1, 6, 5, 4, 0, 0, 9, 8, 7, 12, 11, 10, 0, 0}}), 2, 2,
                 {0xFF070809, 0xFF0A0B0C, 0xFF010203, 0xFF040506}, Gdiplus::PixelFormat24bppRGB});
  // Three one-byte indexes take a fourth byte of padding. The height of -1 only sets the row
  // order; the decoded height is 1.
  all.push_back({"8-bit top-down BMP", bmp({3, -1, 8, 0, {0x112233, 0x445566}, {}, {1, 0, 1, 0}}), 3, 1,
                 {0xFF445566, 0xFF112233, 0xFF445566}, Gdiplus::PixelFormat8bppIndexed});
  // The leftmost pixel is the highest bit: 101 reads white, black, white, and the other bits are
  // padding.
  all.push_back({"1-bit BMP", bmp({3, 1, 1, 0, {0x000000, 0xFFFFFF}, {}, {0b10100000, 0, 0, 0}}), 3, 1,
                 {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}, Gdiplus::PixelFormat1bppIndexed});
  // The bytes form 0x7C1F: red 31, green 0, blue 31 in five bits each, and 31 widens to 255.
  all.push_back({"16-bit BMP", bmp({1, 1, 16, 0, {}, {}, {0x1F, 0x7C, 0, 0}}), 1, 1, {0xFFFF00FF}, Gdiplus::PixelFormat16bppRGB555});
  // Without an alpha mask the fourth byte, 0x55, is ignored and the pixel is opaque; the next case
  // reads the same four bytes with a mask and takes 0x55 as alpha.
  all.push_back({"32-bit BMP without alpha", bmp({1, 1, 32, 0, {}, {}, {1, 2, 3, 0x55}}), 1, 1, {0xFF030201},
                 Gdiplus::PixelFormat32bppRGB});
  all.push_back({"32-bit BMP with an alpha mask", bmp({1, 1, 32, 3, {}, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {1, 2, 3, 0x55}}), 1,
                 1, {0x55030201}, Gdiplus::PixelFormat32bppARGB});

  // An icon's DIB is followed by its AND mask (1 bit a pixel, rows padded to 4 bytes): a set bit
  // is transparent.
  bytes masked = dib({2, 2, 24, 0, {}, {}, {3, 2, 1, 6, 5, 4, 0, 0, 9, 8, 7, 12, 11, 10, 0, 0}}, true);
  // Mask rows run bottom-up like the colour rows: the first clears the bottom right pixel, the
  // second the top left. A masked pixel is expected as zero throughout, its colour dropped.
  masked.insert(masked.end(), {0b01000000, 0, 0, 0, 0b10000000, 0, 0, 0});
  all.push_back({"ICO with a masked DIB", ico({{2, 2, 24, masked}}), 2, 2, {0x00000000, 0xFF0A0B0C, 0xFF010203, 0x00000000},
                 Gdiplus::PixelFormat32bppARGB});
  bytes alpha = dib({1, 1, 32, 0, {}, {}, {1, 2, 3, 0x40}}, true);
  // The mask bit is set for the only pixel, so honouring the mask would give a transparent result
  // instead of alpha 0x40.
  alpha.insert(alpha.end(), {0x80, 0, 0, 0});
  all.push_back({"ICO with a 32-bit DIB whose alpha wins over its mask", ico({{1, 1, 32, alpha}}), 1, 1, {0x40030201},
                 Gdiplus::PixelFormat32bppARGB});
  // The smaller entry comes first, so taking simply the first one would fail.
  all.push_back({"ICO with a PNG entry, the largest of two", ico({{1, 1, 32, alpha}, {2, 1, 32, png_argb(2, 1, {0x11223344, 0xFF556677})}}),
                 2, 1, {0x11223344, 0xFF556677}, Gdiplus::PixelFormat32bppARGB});
  return all;
}

TEST_F(ImageCodecs, EachFileDecodesToItsPixelsAndFormat) {
  for (const fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    // The PNG writer returns no bytes when libpng fails, so a broken fixture stops here rather
    // than looking like a decoder fault.
    ASSERT_FALSE(f.file.empty());
    win::ui::decoded_image image;
    ASSERT_EQ(win::ui::decode_image(f.file.data(), f.file.size(), image), image_status::ok);
    EXPECT_EQ(image.width, f.width);
    EXPECT_EQ(image.height, f.height);
    // Fatal on mismatch, because the loop below indexes both arrays by the expected size.
    ASSERT_EQ(image.pixels.size(), f.pixels.size());
    for (std::size_t i = 0; i < f.pixels.size(); ++i) {
      // Compares blue, green, red and alpha separately, so an error in one channel cannot carry
      // into another.
      for (int shift = 0; shift < 32; shift += 8) {
        int got = (image.pixels[i] >> shift) & 0xFF, expected = (f.pixels[i] >> shift) & 0xFF;
        EXPECT_LE(std::abs(got - expected), f.tolerance)
            << "pixel " << i << ": " << std::hex << image.pixels[i] << " for " << f.pixels[i];
      }
    }
    auto [status, format] = through_gdiplus(f.file);
    EXPECT_EQ(status, Gdiplus::Ok);
    EXPECT_EQ(format, f.format) << std::hex << format;
  }
}

// Works on its own copy. Keep must not exceed the size, or the file would grow with zeros.
bytes truncated(bytes file, std::size_t keep) {
  file.resize(keep);
  return file;
}

// The JPEG with its frame header's height and width replaced.
bytes jpeg_claiming(bytes file, std::uint16_t width, std::uint16_t height) {
  // Starts after the two-byte start marker and looks for a baseline frame header, FF C0. Length
  // and precision take the next three bytes, so the height is at i + 5 and the width at i + 7; the
  // bound keeps i + 8 inside the file.
  for (std::size_t i = 2; i + 9 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xC0) {
      // Stored high byte first: 65000 is written as FD E8.
      file[i + 5] = BYTE(height >> 8), file[i + 6] = BYTE(height);
      file[i + 7] = BYTE(width >> 8), file[i + 8] = BYTE(width);
      return file;
    }
  // With no such header the result is empty, which decodes as unknown_format and so fails the rows
  // that expect another status.
  return {};
}

TEST_F(ImageCodecs, DamagedAndLyingFilesFailWithoutAllocatingWhatTheyClaim) {
  std::vector<std::uint32_t> noise;
  std::uint32_t seed = 12345;
  // The shift binds before the OR, so the seed's upper 24 bits become the colour under an opaque
  // alpha. Noise barely compresses, which keeps the files long enough for a cut at half to fall in
  // pixel data.
  for (int i = 0; i < 64 * 64; ++i) noise.push_back(0xFF000000 | (seed = seed * 1103515245 + 12345) >> 8);
  bytes good_png = png_argb(64, 64, noise);
  jpeg_spec noisy{64, 64, false, noise};
  bytes good_jpeg = jpeg(noisy);
  bytes corrupt_jpeg = good_jpeg;
  // FF introduces a marker in JPEG, so a run of them in the middle breaks the coded data.
  for (std::size_t i = good_jpeg.size() / 2; i < good_jpeg.size() / 2 + 40; ++i) corrupt_jpeg[i] = 0xFF;
  // The icon form doubles the stored height to 200000 for the mask, with only four bytes of rows
  // behind it.
  bytes huge_icon_dib = dib({100000, 100000, 32, 0, {}, {}, {1, 2, 3, 4}}, true);

  struct row {
    const char* name;
    bytes file;
    image_status expected;
  };
  // Sizes behind the less obvious cuts: 20 bytes of a PNG end just after its width; the icon cut
  // at 40 has its entry at 22 to 82; 14 + 44 leaves one of three masks. The BMP of 1000 rows needs
  // 3000 bytes a row and holds four.
  std::vector<row> rows = {
      {"a truncated PNG", truncated(good_png, good_png.size() / 2), image_status::corrupt},
      {"a PNG cut in its header", truncated(good_png, 20), image_status::corrupt},
      {"a PNG claiming 100000x100000", png_claiming(100000, 100000), image_status::too_large},
      {"a PNG claiming more than its data can hold", png_claiming(16000, 16000), image_status::too_large},
      {"a truncated JPEG", truncated(good_jpeg, good_jpeg.size() / 2), image_status::corrupt},
      {"a JPEG with damaged data", corrupt_jpeg, image_status::corrupt},
      {"a JPEG claiming 65000x65000", jpeg_claiming(good_jpeg, 65000, 65000), image_status::too_large},
      {"a JPEG claiming 16000x16000", jpeg_claiming(good_jpeg, 16000, 16000), image_status::corrupt},
      {"a BMP claiming 100000x100000", bmp({100000, 100000, 24, 0, {}, {}, {1, 2, 3, 0}}), image_status::too_large},
      {"a BMP claiming more rows than it holds", bmp({1000, 1000, 24, 0, {}, {}, {1, 2, 3, 0}}), image_status::corrupt},
      {"a BMP with run-length compression", bmp({1, 1, 8, 1, {0}, {}, {0, 0, 0, 0}}), image_status::corrupt},
      {"an ICO whose entry claims 100000x100000", ico({{0, 0, 32, huge_icon_dib}}), image_status::too_large},
      {"an ICO whose entry lies outside the file", truncated(ico({{1, 1, 32, bytes(60, 0)}}), 40), image_status::corrupt},
      {"an ICO cut in its directory", bytes{0, 0, 1, 0, 1}, image_status::corrupt},
      {"a BMP whose header ends before its masks", truncated(bmp({1, 1, 32, 3, {}, {0xFF0000, 0xFF00, 0xFF}, {}}), 14 + 44),
       image_status::corrupt},
      {"no image at all", bytes{'G', 'I', 'F', '8', '9', 'a'}, image_status::unknown_format},
      {"nothing", bytes{}, image_status::unknown_format},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The mark is a maximum, so it is cleared for each row; otherwise one large allocation would
    // fail the rows after it.
    win::ui::reset_largest_pixel_allocation();
    win::ui::decoded_image image;
    EXPECT_EQ(win::ui::decode_image(r.file.data(), r.file.size(), image), r.expected);
    EXPECT_TRUE(image.pixels.empty());
    EXPECT_EQ(image.width, 0);
    // At most a few rows of what the header claims.
    EXPECT_LT(win::ui::largest_pixel_allocation(), 1u << 20) << "allocated for the claimed size";
    auto [status, format] = through_gdiplus(r.file);
    EXPECT_NE(status, Gdiplus::Ok);
  }
}

// Every fixture cut short and with bytes overwritten at a fixed series of places: whatever the
// damage, a decoding either fails with nothing handed out or gives all of its pixels (sanitized
// builds also see that nothing is read outside the data).
TEST_F(ImageCodecs, DamagedFixturesDecodeWholeOrNotAtAll) {
  std::uint32_t seed = 7;
  // Drops the weak low bits, giving values below 2^24. The seed runs on across fixtures, so adding
  // one changes the damage done to those after it.
  auto next = [&] { return (seed = seed * 1103515245 + 12345) >> 8; };
  int failures = 0, decoded = 0;
  for (const fixture& f : fixtures()) {
    for (int round = 0; round < 200; ++round) {
      bytes file = f.file;
      // Every fourth round cuts first, to between 0 and size - 1 bytes. The remainder needs a
      // fixture that is not empty.
      if (round % 4 == 0) file.resize(next() % file.size());
      // One to four overwrites; a file cut to nothing is skipped, since a remainder by zero is
      // undefined.
      for (int hits = 1 + next() % 4; hits > 0 && !file.empty(); --hits) file[next() % file.size()] = BYTE(next());
      win::ui::decoded_image image;
      if (win::ui::decode_image(file.data(), file.size(), image) == image_status::ok) {
        ++decoded;
        ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * image.height) << f.name << " round " << round;
        // Without this an image of no width and no pixels would satisfy the count above.
        ASSERT_GT(image.width, 0);
      } else {
        ++failures;
        ASSERT_TRUE(image.pixels.empty()) << f.name << " round " << round;
      }
    }
  }
  // Both outcomes must occur, or one branch of the loop would have checked nothing.
  EXPECT_GT(failures, 0);
  EXPECT_GT(decoded, 0) << "some damage (a palette entry, a pixel) leaves a file readable";
}

}  // namespace

namespace {

// A flat picture of one colour.
std::vector<std::uint32_t> flat(int width, int height, std::uint32_t argb) {
  return std::vector<std::uint32_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), argb);
}

// An icon file split as a resource compiler splits it: LoadImageW takes the picture nearest the
// size asked (of two as near, the larger) and brings it to that size; what it does not take fails.
TEST_F(ImageCodecs, IconGroupsGiveTheirNearestPictureAtTheAskedSize) {
  constexpr std::uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF;
  // The 24-pixel picture is a 24-bit DIB with its (empty) mask, the others PNG files.
  dib_spec green_dib{24, 24, 24, 0, {}, {}, {}};
  // A row is 24 * 3 = 72 bytes, already a multiple of 4, so it needs no padding.
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) green_dib.rows.insert(green_dib.rows.end(), {0x00, 0xFF, 0x00});
  }
  bytes green_entry = dib(green_dib, true);
  // A mask row is 24 bits, 3 bytes padded to 4; all zeros leave the picture opaque.
  green_entry.insert(green_entry.end(), 24 * 4, 0);
  // Each size has its own colour, so the result shows which picture was chosen, and flat colour
  // survives scaling unchanged.
  const bytes file = ico({{16, 16, 32, png_argb(16, 16, flat(16, 16, red))},
                          {24, 24, 24, green_entry},
                          {32, 32, 32, png_argb(32, 32, flat(32, 32, blue))}});
  // Tables register under the module that holds them, so they live in its static storage.
  static const win::resource_table table(win::icon_resources(7, 100, file));
  const HMODULE module = table.module();

  // The group names its pictures by number in place of the file's offsets.
  HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(7), RT_GROUP_ICON);
  ASSERT_NE(group, nullptr);
  // A group entry takes 14 bytes against the file's 16, as a two-byte number replaces the
  // four-byte offset.
  ASSERT_EQ(SizeofResource(module, group), 6u + 3 * 14);
  const auto* directory = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(directory[6 + 14 * i + 12] | directory[6 + 14 * i + 13] << 8, 100 + i);
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(101), RT_ICON), nullptr);

  const struct {
    int cx, cy;
    UINT flags;
    int width, height;
    std::uint32_t colour;
  } cases[] = {
      {16, 16, 0, 16, 16, red},   {24, 24, 0, 24, 24, green},  {32, 32, 0, 32, 32, blue},
      {20, 20, 0, 20, 20, green},  // 16 and 24 are as near: the larger is shrunk
      {0, 0, 0, 32, 32, blue},     // the picture nearest the system's size, at its own size
      {0, 0, LR_DEFAULTSIZE, 32, 32, blue},
      {48, 48, 0, 48, 48, blue},
  };
  for (const auto& c : cases) {
    HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(7), IMAGE_ICON, c.cx, c.cy, c.flags));
    ASSERT_NE(icon, nullptr) << c.cx;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    const std::vector<std::uint32_t> pixels = win::ui::bitmap_pixels(info.hbmColor);
    EXPECT_EQ(pixels, flat(c.width, c.height, c.colour)) << c.cx << "x" << c.cy;
    // GetIconInfo hands out its own copies of both bitmaps, which the caller must delete apart
    // from the icon.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    EXPECT_TRUE(DestroyIcon(icon)) << "the caller's own icon";
  }

  // Registers the group alone, so the lookup finds group 8 but none of the pictures it names.
  static const win::resource_table lone_group({win::resource{RT_GROUP_ICON, 8, win::icon_resources(8, 200, file).front().bytes}});
  const struct {
    const char* what;
    HMODULE module;
    WORD name;
    UINT flags;
    DWORD error;
  } failures[] = {
      {"no module", nullptr, 7, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"shared", module, 7, LR_SHARED, ERROR_INVALID_PARAMETER},
      {"no such group", module, 9, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"a group without its pictures", lone_group.module(), 8, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
  };
  for (const auto& f : failures) {
    // Cleared so that an error left by an earlier row cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(LoadImageW(f.module, MAKEINTRESOURCEW(f.name), IMAGE_ICON, 16, 16, f.flags), nullptr) << f.what;
    EXPECT_EQ(GetLastError(), f.error) << f.what;
  }

  // An entry that reaches past the file's end splits into nothing.
  bytes lying = file;
  // Overwrites the low half of the first entry's size, at offset 8 of the entry, making it at
  // least 65535, more than the whole file.
  lying[6 + 8] = 0xFF;
  lying[6 + 9] = 0xFF;
  EXPECT_TRUE(win::icon_resources(7, 100, lying).empty());
  EXPECT_TRUE(win::icon_resources(7, 100, bytes{0, 0, 1}).empty());
}

}  // namespace
