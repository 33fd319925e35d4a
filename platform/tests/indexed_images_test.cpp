// Images with colour tables and DIB sections of every depth: sections of 1 to 24 bits, GDI+'s
// palettes and indexed pixel access, CImage's conversion of decoded images into sections, and
// LoadImageW of bitmaps from resources and files with LR_CREATEDIBSECTION and LR_LOADTRANSPARENT.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/atl/atlimage.h"
#include "platform/tests/image_fixtures.h"
#include "platform/ui/image/gdiplus.h"

namespace {

using image_fixtures::bytes;

// Colours are written as 0x00RRGGBB. On a little-endian machine red, 0xFF0000, lies in memory as
// 00 00 FF 00, which is the blue, green, red, reserved order of an RGBQUAD, so the tests copy
// between the two with memcpy. A COLORREF has red in its low byte instead and has to be swapped
// first, as window_colour does.
constexpr std::uint32_t red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF, white = 0xFFFFFF;

// Takes the counts of live GDI objects before a test and compares them afterwards, so a test has
// to delete each bitmap, brush and DC it makes before its body ends. An ASSERT that leaves a test
// early can therefore bring a second failure here, for the objects it had no chance to delete.
class IndexedImages : public ::testing::Test {
 protected:
  void SetUp() override { before_ = win::ui::live_gdi_objects(); }
  void TearDown() override { EXPECT_EQ(win::ui::live_gdi_objects(), before_) << win::ui::describe_live_gdi_objects(); }

 private:
  win::ui::gdi_counts before_;
};

// A header with room for a colour table of 256 entries behind it.
struct info_with_table {
  // The header has to stay the first member with the table directly behind it, because info()
  // hands out this object as a BITMAPINFO, whose colours follow its header. 256 entries are as
  // many as 8 bits can index.
  BITMAPINFOHEADER header{};
  RGBQUAD colours[256]{};
  // The pointer leads into this object and is good only while the object lives. Calling it on a
  // temporary works inside a single call expression, since the temporary lasts until that full
  // expression ends.
  const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(this); }
};

// Builds the header and table for CreateDIBSection. A positive height means rows stored from the
// bottom, a negative one rows stored from the top. The number of colours becomes biClrUsed and is
// not checked against the 256 entries there is room for.
info_with_table section_header(LONG width, LONG height, WORD bits, const std::vector<std::uint32_t>& colours) {
  info_with_table h;
  h.header = {sizeof(BITMAPINFOHEADER), width, height, 1, bits, BI_RGB, 0, 0, 0, static_cast<DWORD>(colours.size()), 0};
  // Each value's bytes fall into blue, green, red and reserved in turn, so 0xFF0000 sets rgbRed to
  // 0xFF and leaves the reserved byte zero.
  for (std::size_t i = 0; i < colours.size(); ++i) std::memcpy(&h.colours[i], &colours[i], 4);
  return h;
}

// A memory DC holding the bitmap for the scope.
struct selected {
  // Declared before previous because members are initialised in the order of declaration: the DC
  // must exist when the constructor selects the bitmap into it.
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ previous;
  explicit selected(HBITMAP bitmap) : previous(SelectObject(dc, bitmap)) {}
  ~selected() {
    // The old bitmap goes back first, so that the tested one is no longer selected when the DC
    // goes. GDI does not delete a bitmap that is selected into a DC, which is why the tests close
    // the scope of this object before they call DeleteObject.
    SelectObject(dc, previous);
    DeleteDC(dc);
  }
};

// Writes raw row bytes straight into a section's memory and reads the picture back as colours,
// which checks the row order, the packing of pixels and the table lookup together. At 4 bits the
// bottom row 0x01 0x20 holds entries 0, 1, 2 from the high half of each byte on, so it reads red,
// green, blue. At 1 bit 101 reads white, black, white.
TEST_F(IndexedImages, SectionsOfLowerDepthsReadTheirMemoryThroughTheirTables) {
  // Three pixels by two, rows from the bottom in memory: the bottom row first.
  const struct {
    WORD bits;
    std::vector<std::uint32_t> colours;
    bytes bottom, top;  // the rows' first bytes as stored
    std::vector<std::uint32_t> pixels;  // from the top
  } cases[] = {
      {1, {0, white}, {0b10100000}, {0b01000000}, {0, white, 0, white, 0, white}},
      {4, {red, green, blue}, {0x01, 0x20}, {0x21, 0x00}, {blue, green, red, red, green, blue}},
      {8, {red, green, blue}, {0, 1, 2}, {2, 2, 0}, {blue, blue, red, red, green, blue}},
      {24, {}, {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF}, {0, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF},
       {red, 0, white, blue, green, red}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    const auto header = section_header(3, 2, c.bits, c.colours);
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(nullptr, header.info(), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(section, nullptr);
    // Rows are padded to whole 32-bit units. Three pixels of 1, 4 or 8 bits need at most 24 bits
    // and take 4 bytes; at 24 bits, (72 + 31) / 32 * 4 gives 12 bytes, 9 of pixels and 3 of
    // padding.
    const LONG stride = (3 * c.bits + 31) / 32 * 4;
    std::memcpy(bits, c.bottom.data(), c.bottom.size());
    // One stride into the memory is the second stored row, which in a bottom-up section of two
    // rows is the top one.
    std::memcpy(static_cast<BYTE*>(bits) + stride, c.top.data(), c.top.size());
    EXPECT_EQ(win::ui::bitmap_pixels(section), c.pixels);
    DIBSECTION d{};
    ASSERT_EQ(GetObjectW(section, sizeof d, &d), static_cast<int>(sizeof d));
    EXPECT_EQ(d.dsBm.bmBitsPixel, c.bits);
    EXPECT_EQ(d.dsBm.bmWidthBytes, stride);
    // The section reports the very pointer it handed out at creation, not a copy of its pixels.
    EXPECT_EQ(d.dsBm.bmBits, bits);
    EXPECT_EQ(d.dsBmih.biBitCount, c.bits);
    EXPECT_EQ(d.dsBmih.biHeight, 2);
    // The count is kept as given, 2 or 3 here, and not rounded up to the 2, 16 or 256 entries the
    // depth allows. At 24 bits it stays 0.
    EXPECT_EQ(d.dsBmih.biClrUsed, c.colours.size());
    DeleteObject(section);
  }
}

// Drawing has to turn a colour into an entry, while a change of the table has to turn entries into
// other colours without touching the pixels. The section is one row of four pixels, with black,
// red, dark red and white as entries 0 to 3.
TEST_F(IndexedImages, DrawingIntoAnIndexedSectionStoresTheNearestEntryAndItsTableCanChange) {
  const auto header = section_header(4, -1, 8, {0, red, 0x800000, white});
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, header.info(), DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(section, nullptr);
  // Stored directly, so that one pixel outside the drawn rectangle has an entry other than 0 that
  // the fill could be seen to disturb.
  static_cast<BYTE*>(bits)[3] = 3;
  {
    selected dc(section);
    // Not in the table: its red is 5 away from entry 1 but 122 away from the dark red of entry 2,
    // so entry 1 has to be chosen.
    HBRUSH almost_red = CreateSolidBrush(RGB(250, 0, 0));
    // The right and bottom edges are exclusive, so only pixels 0 and 1 are filled.
    const RECT left{0, 0, 2, 1};
    FillRect(dc.dc, &left, almost_red);
    DeleteObject(almost_red);
    const BYTE* entries = static_cast<const BYTE*>(bits);
    EXPECT_EQ(entries[0], 1);
    EXPECT_EQ(entries[1], 1);
    EXPECT_EQ(entries[2], 0) << "pixels not drawn keep their entry";
    EXPECT_EQ(entries[3], 3);
    RGBQUAD table[4]{};
    // Eight entries are asked for and the table has four; the return value is the number actually
    // copied.
    EXPECT_EQ(GetDIBColorTable(dc.dc, 0, 8, table), 4u);
    EXPECT_EQ(table[2].rgbRed, 0x80);
    // Starting at entry 2 leaves two entries, and they land at the front of the buffer: table[0]
    // is now the dark red and table[1] the white checked next.
    EXPECT_EQ(GetDIBColorTable(dc.dc, 2, 8, table), 2u);
    EXPECT_EQ(table[1].rgbRed, 0xFF);
    // The fields of an RGBQUAD run blue, green, red, reserved, so this is pure blue.
    const RGBQUAD to_blue{0xFF, 0, 0, 0};
    EXPECT_EQ(SetDIBColorTable(dc.dc, 0, 1, &to_blue), 1u);
  }
  // The stored entries are still 1, 1, 0, 3. Only pixel 2 uses entry 0, so it alone changes, from
  // black to blue.
  EXPECT_EQ(win::ui::bitmap_pixels(section), (std::vector<std::uint32_t>{red, red, blue, white}));
  // A DC holding a 32-bit section has no table to give.
  void* plain_bits = nullptr;
  HBITMAP plain = CreateDIBSection(nullptr, section_header(1, 1, 32, {}).info(), DIB_RGB_COLORS, &plain_bits, nullptr, 0);
  {
    selected dc(plain);
    RGBQUAD table[1]{};
    EXPECT_EQ(GetDIBColorTable(dc.dc, 0, 1, table), 0u);
  }
  DeleteObject(plain);
  DeleteObject(section);
}

// Adds GDI+ to the leak check of the base fixture. Startup runs after the objects are counted and
// shutdown before they are compared, so whatever GDI objects the library itself makes must be gone
// by then as well. Tests dispose of their bitmaps before the shutdown.
class IndexedGdiPlus : public IndexedImages {
 protected:
  void SetUp() override {
    IndexedImages::SetUp();
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
  }
  void TearDown() override {
    GdiplusShutdown(token_);
    IndexedImages::TearDown();
  }

  // Returns a bitmap that the caller must release with GdipDisposeImage. A failed decode is
  // recorded with EXPECT, because ASSERT cannot be used in a function that returns a value;
  // callers therefore check for null before going on.
  static GpBitmap* decode(const bytes& file) {
    IStream* stream = image_fixtures::stream_of(file);
    GpBitmap* bitmap = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromStream(stream, &bitmap), Gdiplus::Ok);
    // Given up while the bitmap is still to be used, so the bitmap may not depend on this
    // reference to the stream.
    stream->Release();
    return bitmap;
  }

 private:
  ULONG_PTR token_ = 0;
};

png_color rgb_of(std::uint32_t c) { return {BYTE(c >> 16), BYTE(c >> 8), BYTE(c)}; }

// A palette PNG of 3x2 pixels: each row packed at the depth as the file stores it.
bytes palette_png(int depth, const std::vector<std::uint32_t>& colours, const bytes& alphas, const bytes& rows) {
  // The alphas apply to the first entries of the palette, and entries beyond them are opaque: with
  // {0xFF, 0x80} the second colour is half transparent and the third solid.
  image_fixtures::png_spec spec{3, 2, PNG_COLOR_TYPE_PALETTE, depth, rows, {}, alphas};
  for (std::uint32_t c : colours) spec.palette.push_back(rgb_of(c));
  return image_fixtures::png(spec);
}

// A 3x2 BMP of 4 bits with three colours, rows from the bottom.
image_fixtures::dib_spec four_bit_dib(int height_sign) {
  image_fixtures::dib_spec spec;
  spec.width = 3;
  // The sign changes only how the same stored rows are placed. With 1 the picture is red red blue
  // above blue red green; with -1 those two rows change places.
  spec.height = 2 * height_sign;
  spec.bits = 4;
  spec.palette = {blue, red, green};
  // First stored row: entries 0 1 2; second: 1 1 0.
  spec.rows = {0x01, 0x20, 0, 0, 0x11, 0x00, 0, 0};
  return spec;
}

// Follows each decoded file through the three ways to its colours: the palette, the raw entries of
// a locked bitmap, and single pixels. The entries expected are listed from the top, so the
// bottom-up BMP shows its second stored row, 1 1 0, first.
TEST_F(IndexedGdiPlus, IndexedFilesKeepTheirPaletteAndHandOutTheirEntries) {
  const struct {
    const char* name;
    bytes file;
    Gdiplus::PixelFormat format;
    std::vector<Gdiplus::ARGB> palette;
    UINT flags;
    std::vector<BYTE> entries;  // from the top
  } cases[] = {
      {"8-bit palette with alphas", palette_png(8, {red, green, blue}, {0xFF, 0x80}, {0, 1, 2, 2, 2, 0}),
       Gdiplus::PixelFormat8bppIndexed, {0xFFFF0000, 0x8000FF00, 0xFF0000FF}, Gdiplus::PaletteFlagsHasAlpha,
       {0, 1, 2, 2, 2, 0}},
      {"4-bit palette", palette_png(4, {white, blue}, {}, {0x01, 0x00, 0x11, 0x00}), Gdiplus::PixelFormat4bppIndexed,
       {0xFFFFFFFF, 0xFF0000FF}, 0, {0, 1, 0, 1, 1, 0}},
      {"1-bit grey", image_fixtures::png({3, 2, PNG_COLOR_TYPE_GRAY, 1, {0b10100000, 0b01000000}, {}, {}}),
       Gdiplus::PixelFormat1bppIndexed, {0xFF000000, 0xFFFFFFFF}, Gdiplus::PaletteFlagsGrayScale, {1, 0, 1, 0, 1, 0}},
      {"4-bit bottom-up BMP", image_fixtures::bmp(four_bit_dib(1)), Gdiplus::PixelFormat4bppIndexed,
       {0xFF0000FF, 0xFFFF0000, 0xFF00FF00}, 0, {1, 1, 0, 0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GpBitmap* bitmap = decode(c.file);
    ASSERT_NE(bitmap, nullptr);
    Gdiplus::PixelFormat format = 0;
    ASSERT_EQ(GdipGetImagePixelFormat(bitmap, &format), Gdiplus::Ok);
    EXPECT_EQ(format, c.format);
    INT size = 0;
    ASSERT_EQ(GdipGetImagePaletteSize(bitmap, &size), Gdiplus::Ok);
    // A ColorPalette is 4 bytes of flags and 4 of count followed by 4 bytes for each entry: 20
    // bytes for three colours, 16 for two.
    EXPECT_EQ(size, static_cast<INT>(8 + 4 * c.palette.size()));
    std::vector<BYTE> palette_bytes(static_cast<std::size_t>(size));
    auto* palette = reinterpret_cast<Gdiplus::ColorPalette*>(palette_bytes.data());
    // A buffer one byte too small has to be refused, not filled in part.
    EXPECT_EQ(GdipGetImagePalette(bitmap, palette, size - 1), Gdiplus::InvalidParameter);
    ASSERT_EQ(GdipGetImagePalette(bitmap, palette, size), Gdiplus::Ok);
    ASSERT_EQ(palette->Count, c.palette.size());
    EXPECT_EQ(std::vector<Gdiplus::ARGB>(palette->Entries, palette->Entries + palette->Count), c.palette);
    EXPECT_EQ(palette->Flags, c.flags);
    // A GDI+ pixel format number carries its bits per pixel in its second byte, which gives 1, 4
    // or 8 here.
    const int bits = (c.format >> 8) & 0xFF;
    Gdiplus::BitmapData locked{};
    ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, Gdiplus::ImageLockModeRead, c.format, &locked), Gdiplus::Ok);
    EXPECT_EQ(locked.Stride, 4);
    std::vector<BYTE> entries;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        const BYTE* row = static_cast<const BYTE*>(locked.Scan0) + y * locked.Stride;
        const int bit = x * bits;
        // Pixels are packed from the high bit of each byte down. At 4 bits, x = 1 starts at bit 4,
        // so 0x01 is shifted by 8 - 4 - 4 = 0 and masked with 15, giving entry 1. At 1 bit, x = 2
        // shifts 0b10100000 by 5 and masks with 1, giving 1.
        entries.push_back(static_cast<BYTE>((row[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1)));
      }
    GdipBitmapUnlockBits(bitmap, &locked);
    EXPECT_EQ(entries, c.entries);
    for (int i = 0; i < 6; ++i) {
      Gdiplus::ARGB colour = 0;
      ASSERT_EQ(GdipBitmapGetPixel(bitmap, i % 3, i / 3, &colour), Gdiplus::Ok);
      // The pixel comes back as the full palette colour, alpha included: entry 1 of the first case
      // reads 0x8000FF00.
      EXPECT_EQ(colour, c.palette[c.entries[i]]) << i;
    }
    // Only the bitmap's own indexed format hands out entries; the colour formats still work.
    const Gdiplus::PixelFormat other =
        c.format == Gdiplus::PixelFormat8bppIndexed ? Gdiplus::PixelFormat4bppIndexed : Gdiplus::PixelFormat8bppIndexed;
    EXPECT_EQ(GdipBitmapLockBits(bitmap, nullptr, Gdiplus::ImageLockModeRead, other, &locked), Gdiplus::InvalidParameter);
    ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat32bppARGB, &locked),
              Gdiplus::Ok);
    std::uint32_t first = 0;
    std::memcpy(&first, locked.Scan0, 4);
    EXPECT_EQ(first, c.palette[c.entries[0]]);
    GdipBitmapUnlockBits(bitmap, &locked);
    GdipDisposeImage(bitmap);
  }
}

// Entries can be set directly through a lock or chosen by nearest colour through
// GdipBitmapSetPixel, and both must end up in the same memory. The picture starts as 0 1 2 above 2
// 2 0.
TEST_F(IndexedGdiPlus, WritingIntoAnIndexedBitmapSetsEntries) {
  GpBitmap* bitmap = decode(palette_png(8, {red, green, blue}, {0xFF, 0x80}, {0, 1, 2, 2, 2, 0}));
  ASSERT_NE(bitmap, nullptr);
  // Only the top row is locked, so the second row must come through the write unchanged.
  const Gdiplus::Rect first_row(0, 0, 3, 1);
  Gdiplus::BitmapData locked{};
  ASSERT_EQ(GdipBitmapLockBits(bitmap, &first_row, Gdiplus::ImageLockModeWrite, Gdiplus::PixelFormat8bppIndexed, &locked),
            Gdiplus::Ok);
  static_cast<BYTE*>(locked.Scan0)[0] = 2;
  static_cast<BYTE*>(locked.Scan0)[1] = 2;
  static_cast<BYTE*>(locked.Scan0)[2] = 1;
  // Written entries are only relied on once the lock is released, so the pixel is read after this.
  ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &locked), Gdiplus::Ok);
  Gdiplus::ARGB colour = 0;
  GdipBitmapGetPixel(bitmap, 0, 0, &colour);
  EXPECT_EQ(colour, 0xFF0000FFu);
  // A colour takes the nearest entry: a light green is nearer the half-transparent green than the
  // opaque red or blue.
  ASSERT_EQ(GdipBitmapSetPixel(bitmap, 0, 1, 0xFF10F010), Gdiplus::Ok);
  // Against entry 1, 0xFF10F010 differs by 127 in alpha and about 16 in each colour; against red
  // it differs by about 240 in both red and green. The pixel reads back as the entry's own colour,
  // since an indexed bitmap stores nothing else.
  GdipBitmapGetPixel(bitmap, 0, 1, &colour);
  EXPECT_EQ(colour, 0x8000FF00u);
  ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat8bppIndexed, &locked),
            Gdiplus::Ok);
  const BYTE* entries = static_cast<const BYTE*>(locked.Scan0);
  EXPECT_EQ(entries[0], 2);
  EXPECT_EQ(entries[2], 1);
  // The first byte of the second row is pixel (0, 1): it held entry 2 and now holds entry 1.
  EXPECT_EQ(entries[locked.Stride], 1);
  GdipBitmapUnlockBits(bitmap, &locked);
  GdipDisposeImage(bitmap);
  // A colour image has no palette.
  GpBitmap* colours = decode(image_fixtures::png_argb(1, 1, {0x80FF0000}));
  INT size = 0;
  ASSERT_EQ(GdipGetImagePaletteSize(colours, &size), Gdiplus::Ok);
  std::vector<BYTE> palette_bytes(static_cast<std::size_t>(size));
  auto* palette = reinterpret_cast<Gdiplus::ColorPalette*>(palette_bytes.data());
  ASSERT_EQ(GdipGetImagePalette(colours, palette, size), Gdiplus::Ok);
  EXPECT_EQ(palette->Count, 0u);
  GdipDisposeImage(colours);
}

IStream* stream_over(const bytes& file) { return image_fixtures::stream_of(file); }

// Loads each picture and inspects the section behind the CImage. Alpha pixels keep their colour
// even when fully transparent, as 0x000000FF shows, so they are not premultiplied. RGB pictures
// become 32 bits with alpha 0xFF, and palette pictures keep their depth and entries.
TEST_F(IndexedImages, CImageMakesBottomUpSectionsKeepingAlphaOrPalette) {
  const struct {
    const char* name;
    bytes file;
    int bpp;
    std::vector<std::uint32_t> table;        // RGBQUAD values
    std::vector<std::uint32_t> bottom_row;   // as the section's memory starts: 32-bit pixels or entries
  } cases[] = {
      {"alpha PNG", image_fixtures::png_argb(2, 2, {0x80FF0000, 0xFF00FF00, 0x000000FF, 0x40FFFFFF}), 32, {},
       {0x000000FF, 0x40FFFFFF}},
      {"RGB PNG", image_fixtures::png({2, 2, PNG_COLOR_TYPE_RGB, 8, {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9}, {}, {}}),
       32, {}, {0xFF0000FF, 0xFF090909}},
      {"8-bit palette PNG", palette_png(8, {red, green, blue}, {}, {0, 1, 2, 2, 2, 0}), 8, {red, green, blue}, {2, 2, 0}},
      {"4-bit palette PNG", palette_png(4, {white, blue}, {}, {0x01, 0x00, 0x11, 0x00}), 4, {white, blue}, {0x11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IStream* stream = stream_over(c.file);
    ATL::CImage image;
    ASSERT_EQ(image.Load(stream), S_OK);
    stream->Release();
    ASSERT_FALSE(image.IsNull());
    EXPECT_EQ(image.GetBPP(), c.bpp);
    DIBSECTION d{};
    ASSERT_EQ(GetObjectW(static_cast<HBITMAP>(image), sizeof d, &d), static_cast<int>(sizeof d));
    EXPECT_GT(d.dsBmih.biHeight, 0) << "rows from the bottom";
    // With the negative pitch, adding it once for each row to GetBits moves down the picture,
    // although the rows lie in memory from the bottom up.
    EXPECT_EQ(image.GetPitch(), -d.dsBm.bmWidthBytes);
    EXPECT_EQ(static_cast<BYTE*>(image.GetBits()), static_cast<BYTE*>(d.dsBm.bmBits) + d.dsBm.bmWidthBytes)
        << "the top row is the last in memory";
    if (c.bpp == 32) {
      std::vector<std::uint32_t> first(c.bottom_row.size());
      std::memcpy(first.data(), d.dsBm.bmBits, first.size() * 4);
      EXPECT_EQ(first, c.bottom_row);
      EXPECT_EQ(image.GetMaxColorTableEntries(), 0);
    } else {
      const BYTE* memory = static_cast<const BYTE*>(d.dsBm.bmBits);
      // Each stored byte becomes one value of its own. At 4 bits, the 0x11 compared is therefore
      // two pixels of entry 1, not one entry.
      EXPECT_EQ(std::vector<std::uint32_t>(memory, memory + c.bottom_row.size()), c.bottom_row);
      // This is what the depth allows, 256 or 16, and not the three or two colours that the file
      // supplied.
      EXPECT_EQ(image.GetMaxColorTableEntries(), 1 << c.bpp);
      std::vector<RGBQUAD> table(c.table.size());
      image.GetColorTable(0, static_cast<UINT>(table.size()), table.data());
      for (std::size_t i = 0; i < table.size(); ++i) {
        std::uint32_t entry = 0;
        std::memcpy(&entry, &table[i], 4);
        EXPECT_EQ(entry, c.table[i]) << i;
      }
    }
    // Detach hands the bitmap over, so the image's destructor no longer frees it and it has to be
    // deleted here for the leak check to pass.
    HBITMAP kept = image.Detach();
    EXPECT_TRUE(image.IsNull());
    DeleteObject(kept);
  }
  IStream* garbage = stream_over({'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  ATL::CImage image;
  // A failed load must leave the image empty, with no bitmap behind for the leak check to find.
  EXPECT_EQ(image.Load(garbage), E_FAIL);
  garbage->Release();
  EXPECT_TRUE(image.IsNull());
}

// A folder of its own for the files a test writes, removed with it.
class BitmapFiles : public IndexedImages {
 protected:
  void SetUp() override {
    IndexedImages::SetUp();
    // A writable array, because mkdtemp puts the folder's real name over the six X in place.
    char pattern[] = "/tmp/qm-load-image-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // The files go first, since rmdir removes only an empty folder. Just the files made through
    // write() are known here.
    for (const auto& file : written_) ::unlink(file.c_str());
    ::rmdir(folder_.c_str());
    IndexedImages::TearDown();
  }
  std::wstring write(const std::string& name, const bytes& content) {
    const std::string host = folder_ + "/" + name;
    // The stream is a temporary and closes at the end of this statement, so the whole file is on
    // disk before a test hands its path to LoadImageW.
    std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                static_cast<std::streamsize>(content.size()));
    written_.push_back(host);
    return win::from_host_path(host).wstring();
  }

  std::string folder_;
  std::vector<std::string> written_;
};

constexpr WORD IDB_FOUR_BIT = 101, IDB_FOUR_BIT_TOP_DOWN = 102, IDB_TRUE_COLOUR = 103, IDB_CUT = 104;

bytes true_colour_dib() {
  image_fixtures::dib_spec spec;
  spec.width = 2;
  spec.height = 1;
  spec.bits = 24;
  // One row of two pixels, blue then red, takes 6 bytes and is padded to 8.
  spec.rows = {0xFF, 0, 0, 0, 0, 0xFF, 0, 0};
  return image_fixtures::dib(spec);
}

bytes cut_dib() {
  bytes d = image_fixtures::dib(four_bit_dib(1));
  // The header still announces two rows of 4 bytes, but the last 3 of those 8 bytes are missing.
  d.resize(d.size() - 3);
  return d;
}

// Resource type 2 is RT_BITMAP, given by number as the table is made before the program's statics.
const win::resource_table g_bitmaps{
    {2, IDB_FOUR_BIT, image_fixtures::dib(four_bit_dib(1))},
    {2, IDB_FOUR_BIT_TOP_DOWN, image_fixtures::dib(four_bit_dib(-1))},
    {2, IDB_TRUE_COLOUR, true_colour_dib()},
    {2, IDB_CUT, cut_dib()},
};

std::uint32_t window_colour() {
  const COLORREF c = GetSysColor(COLOR_WINDOW);
  // Swaps the outer bytes of a COLORREF: 0x112233 becomes 0x332211.
  return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

// LR_LOADTRANSPARENT changes a table entry, not a pixel, so every pixel with that entry turns into
// the window colour. The first stored pixel has entry 0, blue, in both row orders; from the
// bottom, red red blue above blue red green becomes red red w above w red green.
TEST_F(BitmapFiles, BitmapsLoadAsSectionsOfTheirDepthWithTheFirstStoredPixelsEntryMadeTheWindowColour) {
  const HINSTANCE module = g_bitmaps.module();
  // Must outlive the cases below, which keep only a pointer to its characters.
  const std::wstring file = write("four.bmp", image_fixtures::bmp(four_bit_dib(1)));
  const std::uint32_t w = window_colour();
  ASSERT_NE(w, blue) << "the window colour must differ from the entry it replaces";
  const struct {
    const char* name;
    HINSTANCE from;
    LPCWSTR image;
    UINT flags;
    std::vector<std::uint32_t> table;   // RGBQUAD values
    std::vector<std::uint32_t> pixels;  // from the top
  } cases[] = {
      {"resource", module, MAKEINTRESOURCEW(IDB_FOUR_BIT), LR_CREATEDIBSECTION, {blue, red, green},
       {red, red, blue, blue, red, green}},
      {"resource, transparent", module, MAKEINTRESOURCEW(IDB_FOUR_BIT), LR_CREATEDIBSECTION | LR_LOADTRANSPARENT,
       {w, red, green}, {red, red, w, w, red, green}},
      // Stored from the top, the first pixel is the top left one: entry 0 again, where the bottom
      // left one is entry 1.
      {"top-down resource, transparent", module, MAKEINTRESOURCEW(IDB_FOUR_BIT_TOP_DOWN),
       LR_CREATEDIBSECTION | LR_LOADTRANSPARENT, {w, red, green}, {w, red, green, red, red, w}},
      {"file, transparent", nullptr, file.c_str(), LR_LOADFROMFILE | LR_CREATEDIBSECTION | LR_LOADTRANSPARENT,
       {w, red, green}, {red, red, w, w, red, green}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* bitmap = static_cast<HBITMAP>(LoadImageW(c.from, c.image, IMAGE_BITMAP, 0, 0, c.flags));
    ASSERT_NE(bitmap, nullptr) << GetLastError();
    DIBSECTION d{};
    ASSERT_EQ(GetObjectW(bitmap, sizeof d, &d), static_cast<int>(sizeof d));
    EXPECT_EQ(d.dsBm.bmBitsPixel, 4);
    // Holds for the top-down resource too: its rows are turned round in memory while the picture
    // stays the same.
    EXPECT_EQ(d.dsBmih.biHeight, 2) << "rows from the bottom";
    EXPECT_EQ(d.dsBmih.biClrUsed, 3u);
    EXPECT_EQ(win::ui::bitmap_pixels(bitmap), c.pixels);
    {
      selected dc(bitmap);
      std::vector<std::uint32_t> table(3);
      // The values serve directly as RGBQUAD storage, as both are four bytes with blue first.
      ASSERT_EQ(GetDIBColorTable(dc.dc, 0, 3, reinterpret_cast<RGBQUAD*>(table.data())), 3u);
      EXPECT_EQ(table, c.table);
    }
    DeleteObject(bitmap);
  }
}

TEST_F(BitmapFiles, BitmapsWithoutSectionsTrueColourAndStretching) {
  const HINSTANCE module = g_bitmaps.module();
  // Without LR_CREATEDIBSECTION: a device bitmap, whose bits are not handed out.
  auto* device = static_cast<HBITMAP>(LoadImageW(module, MAKEINTRESOURCEW(IDB_FOUR_BIT), IMAGE_BITMAP, 0, 0, LR_LOADTRANSPARENT));
  ASSERT_NE(device, nullptr);
  BITMAP b{};
  ASSERT_EQ(GetObjectW(device, sizeof b, &b), static_cast<int>(sizeof b));
  EXPECT_EQ(b.bmBitsPixel, 32);
  EXPECT_EQ(b.bmBits, nullptr);
  EXPECT_EQ(win::ui::bitmap_pixels(device), (std::vector<std::uint32_t>{red, red, window_colour(), window_colour(), red, green}));
  DeleteObject(device);
  // A 24-bit bitmap has no table: LR_LOADTRANSPARENT leaves it as it is.
  auto* rgb = static_cast<HBITMAP>(
      LoadImageW(module, MAKEINTRESOURCEW(IDB_TRUE_COLOUR), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION | LR_LOADTRANSPARENT));
  ASSERT_NE(rgb, nullptr);
  DIBSECTION d{};
  ASSERT_EQ(GetObjectW(rgb, sizeof d, &d), static_cast<int>(sizeof d));
  EXPECT_EQ(d.dsBm.bmBitsPixel, 24);
  EXPECT_EQ(win::ui::bitmap_pixels(rgb), (std::vector<std::uint32_t>{blue, red}));
  DeleteObject(rgb);
  // Sizes other than 0 stretch the picture.
  auto* big = static_cast<HBITMAP>(LoadImageW(module, MAKEINTRESOURCEW(IDB_FOUR_BIT), IMAGE_BITMAP, 6, 4, LR_CREATEDIBSECTION));
  ASSERT_NE(big, nullptr);
  // Doubling 3x2 to 6x4 turns each pixel into a block of two by two. Values 0 to 5 are the top row
  // and 18 to 23 the bottom row, compared below.
  const auto pixels = win::ui::bitmap_pixels(big);
  ASSERT_EQ(pixels.size(), 24u);
  EXPECT_EQ(std::vector<std::uint32_t>(pixels.begin(), pixels.begin() + 6),
            (std::vector<std::uint32_t>{red, red, red, red, blue, blue}));
  EXPECT_EQ(std::vector<std::uint32_t>(pixels.begin() + 18, pixels.end()),
            (std::vector<std::uint32_t>{blue, blue, red, red, green, green}));
  DeleteObject(big);
}

// Each way of failing has its own error code, and the caller gets null in all of them. The table
// covers the lookup of the resource, its type, the path and the content.
TEST_F(BitmapFiles, WhatCannotBeLoadedFailsWithItsError) {
  const HINSTANCE module = g_bitmaps.module();
  // Named as a BMP but holding a PNG, so it has to be refused for its content and not for its
  // extension.
  const std::wstring png = write("picture.bmp", image_fixtures::png_argb(1, 1, {0xFF000000}));
  const std::wstring missing = win::from_host_path(folder_ + "/missing.bmp").wstring();
  const struct {
    const char* name;
    HINSTANCE from;
    LPCWSTR image;
    UINT type, flags;
    DWORD error;
  } cases[] = {
      {"no such resource", module, MAKEINTRESOURCEW(999), IMAGE_BITMAP, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"no module", nullptr, MAKEINTRESOURCEW(IDB_FOUR_BIT), IMAGE_BITMAP, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"a resource cut short", module, MAKEINTRESOURCEW(IDB_CUT), IMAGE_BITMAP, LR_CREATEDIBSECTION, ERROR_INVALID_DATA},
      {"an icon the module has none of", module, MAKEINTRESOURCEW(IDB_FOUR_BIT), IMAGE_ICON, 0,
       ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"a missing file", nullptr, missing.c_str(), IMAGE_BITMAP, LR_LOADFROMFILE, ERROR_FILE_NOT_FOUND},
      {"a file that is no BMP", nullptr, png.c_str(), IMAGE_BITMAP, LR_LOADFROMFILE, ERROR_INVALID_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that the code left by the case before cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(LoadImageW(c.from, c.image, c.type, 0, 0, c.flags), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

}  // namespace
