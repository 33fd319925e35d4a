// DIB sections and the DIB row copies: row order in memory both ways, what GetObjectW reports,
// drawing seen through the section's memory, and headers that claim more than their buffers hold.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/windows.h"

namespace {

// Leak check around each test: SetUp counts the live GDI objects and TearDown expects the same
// count. A test must therefore delete each DC, bitmap, brush and icon it makes, including the
// bitmaps GetIconInfo hands out. An ASSERT that returns early skips the deletions and so shows up
// a second time here.
class DibSections : public ::testing::Test {
 protected:
  void SetUp() override { before_ = win::ui::live_gdi_objects(); }
  void TearDown() override { EXPECT_EQ(win::ui::live_gdi_objects(), before_) << win::ui::describe_live_gdi_objects(); }

 private:
  win::ui::gdi_counts before_;
};

// Builds a 32-bit uncompressed header and passes the height on with its sign: positive asks for
// bottom-up rows, negative for top-down. The fields not set stay zero, so biSizeImage and
// biClrUsed claim nothing until a test fills them in.
BITMAPINFO header(LONG width, LONG height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// Paints the top row of the bitmap red through a memory DC.
void paint_top_row(HBITMAP bitmap, int width) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  // The right and bottom edges of a RECT are exclusive, so this covers row 0 alone, columns 0 to
  // width - 1.
  RECT top{0, 0, width, 1};
  FillRect(dc, &top, red);
  // The bitmap belongs to the caller, so it leaves the DC before the DC is deleted.
  SelectObject(dc, old);
  DeleteObject(red);
  DeleteDC(dc);
}

TEST_F(DibSections, RowOrderInMemoryFollowsTheSignOfTheHeight) {
  struct row_case {
    const char* name;
    LONG height;
    // Index of the memory row that holds the top of the picture; with 16 rows the bottom of the
    // picture is then at 15 minus this.
    int top_row_in_memory;
  };
  for (const row_case& c : {row_case{"bottom-up", 16, 15}, row_case{"top-down", -16, 0}}) {
    SCOPED_TRACE(c.name);
    const BITMAPINFO info = header(16, c.height);
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(section, nullptr);
    ASSERT_NE(bits, nullptr);
    auto* pixels = static_cast<std::uint32_t*>(bits);
    paint_top_row(section, 16);
    // Bottom-up this reads index 15 * 16 + 3 = 243, top-down index 3. RGB(255, 0, 0) keeps red in
    // its low byte, whereas a pixel in memory is 0x00RRGGBB, hence 0x00FF0000.
    EXPECT_EQ(pixels[c.top_row_in_memory * 16 + 3], 0x00FF0000u);
    EXPECT_EQ(pixels[(15 - c.top_row_in_memory) * 16 + 3], 0u);
    // What the caller writes is what drawing reads, alpha included.
    pixels[c.top_row_in_memory * 16] = 0x80102030;
    // bitmap_pixels gives the top row first whatever the section's own order, so index 0 is the
    // top left pixel in both cases.
    EXPECT_EQ(win::ui::bitmap_pixels(section)[0], 0x80102030u);

    BITMAP bitmap{};
    ASSERT_EQ(GetObjectW(section, sizeof bitmap, &bitmap), static_cast<int>(sizeof bitmap));
    EXPECT_EQ(bitmap.bmBitsPixel, 32);
    EXPECT_EQ(bitmap.bmWidth, 16);
    // The height is positive here even for the top-down section; the sign is seen only in
    // dsBmih.biHeight below.
    EXPECT_EQ(bitmap.bmHeight, 16);
    // 16 pixels of 4 bytes each.
    EXPECT_EQ(bitmap.bmWidthBytes, 64);
    EXPECT_EQ(bitmap.bmBits, bits);
    // The same handle answers with either structure; the size passed in chooses which.
    DIBSECTION dib{};
    ASSERT_EQ(GetObjectW(section, sizeof dib, &dib), static_cast<int>(sizeof dib));
    EXPECT_EQ(dib.dsBm.bmBits, bits);
    EXPECT_EQ(dib.dsBmih.biHeight, c.height);
    EXPECT_EQ(dib.dsBmih.biBitCount, 32);
    EXPECT_TRUE(DeleteObject(section));
  }
}

// Only a section shares its memory with the caller. A bitmap from CreateCompatibleBitmap must
// report a null bmBits, so that nobody writes through it.
TEST_F(DibSections, AFilledBitmapKeepsNoBitsPointer) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP plain = CreateCompatibleBitmap(dc, 4, 4);
  BITMAP bitmap{};
  ASSERT_NE(GetObjectW(plain, sizeof bitmap, &bitmap), 0);
  EXPECT_EQ(bitmap.bmBits, nullptr);
  DeleteObject(plain);
  DeleteDC(dc);
}

// Each case starts from a header that is otherwise acceptable and spoils one aspect of it, so a
// failure points at one check.
TEST_F(DibSections, UnsupportedHeadersAreRefused) {
  struct bad_case {
    const char* name;
    BITMAPINFO info;
  };
  std::vector<bad_case> cases;
  cases.push_back({"16 bits", header(4, 4)});
  cases.back().info.bmiHeader.biBitCount = 16;
  cases.push_back({"run-length entries", header(4, 4)});
  cases.back().info.bmiHeader.biBitCount = 8;
  cases.back().info.bmiHeader.biCompression = 1;
  cases.push_back({"more entries than 1 bit names", header(4, 4)});
  cases.back().info.bmiHeader.biBitCount = 1;
  // One bit can index two palette entries, so three is the smallest count that is too many.
  cases.back().info.bmiHeader.biClrUsed = 3;
  cases.push_back({"zero width", header(0, 4)});
  cases.push_back({"zero height", header(4, 0)});
  // 2^20 by 2^20 pixels of 4 bytes is 2^42 bytes, a product that wraps to 0 in 32-bit arithmetic;
  // the size has to be checked in a wider type or before multiplying.
  cases.push_back({"huge", header(1 << 20, 1 << 20)});
  cases.push_back({"short header", header(4, 4)});
  // Less than the 40 bytes of a BITMAPINFOHEADER.
  cases.back().info.bmiHeader.biSize = 12;
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts out non-null so that the null afterwards proves the refusal cleared it.
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, &c.info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST_F(DibSections, GetDIBitsGivesRowsInTheOrderItsHeaderAsks) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 4, 3);
  paint_top_row(bitmap, 4);
  // A header with no depth is filled in.
  BITMAPINFO asked{};
  asked.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  // With no pixel buffer and a zero depth this is a query: it copies no rows and describes the
  // bitmap in the header.
  ASSERT_NE(GetDIBits(dc, bitmap, 0, 0, nullptr, &asked, DIB_RGB_COLORS), 0);
  EXPECT_EQ(asked.bmiHeader.biWidth, 4);
  EXPECT_EQ(asked.bmiHeader.biHeight, 3);
  EXPECT_EQ(asked.bmiHeader.biBitCount, 32);
  // 4 pixels * 4 bytes * 3 rows.
  EXPECT_EQ(asked.bmiHeader.biSizeImage, 48u);
  struct order_case {
    const char* name;
    LONG height;
    int red_row;
  };
  for (const order_case& c : {order_case{"top-down", -3, 0}, order_case{"bottom-up", 3, 2}}) {
    SCOPED_TRACE(c.name);
    BITMAPINFO info = header(4, c.height);
    // The filler is neither red nor zero, so a row that was not written fails the check below.
    std::vector<std::uint32_t> rows(12, 0xDEADBEEF);
    EXPECT_EQ(GetDIBits(dc, bitmap, 0, 3, rows.data(), &info, DIB_RGB_COLORS), 3);
    // Looks at the first pixel of each row, indices 0, 4 and 8: red is at 0 for top-down and at 8
    // for bottom-up.
    for (int y = 0; y < 3; ++y) EXPECT_EQ(rows[static_cast<std::size_t>(y * 4)], y == c.red_row ? 0x00FF0000u : 0u) << y;
  }
  DeleteObject(bitmap);
  DeleteDC(dc);
}

TEST_F(DibSections, SetDIBitsWritesRowsAndRefusesAHeaderLargerThanItsBuffer) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 2, 2);
  BITMAPINFO info = header(2, 2);
  // The first pair is the bottom row, so the picture read from the top has the second pair first.
  const std::uint32_t bottom_up[] = {0x000000FF, 0x000000FF, 0x0000FF00, 0x0000FF00};
  EXPECT_EQ(SetDIBits(dc, bitmap, 0, 2, bottom_up, &info, DIB_RGB_COLORS), 2);
  EXPECT_EQ(win::ui::bitmap_pixels(bitmap), (std::vector<std::uint32_t>{0x0000FF00, 0x0000FF00, 0x000000FF, 0x000000FF}));

  // The buffer holds two rows of two pixels, exactly, on the heap; the header claims 64 rows.
  auto buffer = std::make_unique<std::uint32_t[]>(4);
  std::fill_n(buffer.get(), 4, 0x00FFFFFFu);
  BITMAPINFO lying = header(2, 64);
  // 16 is the true size of the buffer, 2 rows * 2 pixels * 4 bytes, while 64 rows would need 512.
  // The two fields contradict each other, so the call can refuse before it reads a pixel.
  lying.bmiHeader.biSizeImage = 16;
  HBITMAP tall = CreateCompatibleBitmap(dc, 2, 64);
  EXPECT_EQ(SetDIBits(dc, tall, 0, 64, buffer.get(), &lying, DIB_RGB_COLORS), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A refused call writes no rows at all: all 2 * 64 pixels are still zero.
  EXPECT_EQ(win::ui::bitmap_pixels(tall), std::vector<std::uint32_t>(128, 0));
  // The same buffer with an honest header is taken.
  BITMAPINFO honest = header(2, -2);
  honest.bmiHeader.biSizeImage = 16;
  EXPECT_EQ(SetDIBits(dc, bitmap, 0, 2, buffer.get(), &honest, DIB_RGB_COLORS), 2);
  EXPECT_EQ(win::ui::bitmap_pixels(bitmap), std::vector<std::uint32_t>(4, 0x00FFFFFF));
  EXPECT_EQ(SetDIBits(dc, nullptr, 0, 2, buffer.get(), &honest, DIB_RGB_COLORS), 0);
  DeleteObject(tall);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

TEST_F(DibSections, IconsComeApartIntoTheirBitmapsAndTogetherFromThem) {
  // A 16x16 bottom-up section: its first row in memory is the icon's last row.
  const BITMAPINFO info = header(16, 16);
  void* bits = nullptr;
  HBITMAP colour = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(colour, nullptr);
  auto* memory = static_cast<std::uint32_t*>(bits);
  for (int i = 0; i < 16 * 16; ++i) memory[i] = i < 16 ? 0x80FF0000u : 0u;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP mask = CreateCompatibleBitmap(dc, 16, 16);
  // The icon takes copies of both bitmaps. The test still owns them, changes them for a second
  // icon and deletes them at the end.
  ICONINFO made{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&made);
  ASSERT_NE(icon, nullptr);

  ICONINFO info_out{};
  ASSERT_TRUE(GetIconInfo(icon, &info_out));
  const std::vector<std::uint32_t> pixels = win::ui::bitmap_pixels(info_out.hbmColor);
  ASSERT_EQ(pixels.size(), 256u);
  // Index 240 starts the bottom row of the picture, which was the first row in the section's
  // memory.
  EXPECT_EQ(pixels[15 * 16], 0x80FF0000u) << "the last row keeps its colour and alpha";
  EXPECT_EQ(pixels[0], 0u);
  const std::vector<std::uint32_t> mask_pixels = win::ui::bitmap_pixels(info_out.hbmMask);
  EXPECT_EQ(mask_pixels[15 * 16], 0u);
  // The mask passed in was all black, yet the one returned is white where the colour is
  // transparent: with alpha present, the mask is derived from it.
  EXPECT_EQ(mask_pixels[0], 0x00FFFFFFu);

  // Without alpha, the mask decides: white is transparent.
  std::fill_n(memory, 256, 0x000000FFu);
  HDC mask_dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mask_dc, mask);
  RECT left_half{0, 0, 8, 16};
  FillRect(mask_dc, &left_half, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SelectObject(mask_dc, old);
  HICON masked = CreateIconIndirect(&made);
  ASSERT_NE(masked, nullptr);
  ICONINFO masked_out{};
  ASSERT_TRUE(GetIconInfo(masked, &masked_out));
  const std::vector<std::uint32_t> masked_pixels = win::ui::bitmap_pixels(masked_out.hbmColor);
  // Column 0 lies under the white half and becomes fully transparent; column 15 lies under the
  // black half and becomes opaque, its alpha raised from 0 to 0xFF.
  EXPECT_EQ(masked_pixels[0], 0u);
  EXPECT_EQ(masked_pixels[15], 0xFF0000FFu);

  ICONINFO no_colour{TRUE, 0, 0, mask, nullptr};
  EXPECT_EQ(CreateIconIndirect(&no_colour), nullptr);
  // A bitmap handle is no icon. The failed call must leave info_out as it was, since its two
  // bitmaps are deleted next.
  EXPECT_FALSE(GetIconInfo(reinterpret_cast<HICON>(colour), &info_out));
  for (HBITMAP b : {info_out.hbmColor, info_out.hbmMask, masked_out.hbmColor, masked_out.hbmMask, colour, mask}) DeleteObject(b);
  DestroyIcon(icon);
  DestroyIcon(masked);
  DeleteDC(mask_dc);
  DeleteDC(dc);
}

}  // namespace
