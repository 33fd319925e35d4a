// Drawing on tiny bitmaps, pixel by pixel: pattern brushes and their origin, the viewport origin,
// clipping, raster operations, opaque and transparent text, focus rectangles and icons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows.h"

namespace {

// Pixels are 0x00RRGGBB, with red in the high byte. A COLORREF has red in the low byte, so R used
// directly as a COLORREF would be blue.
constexpr std::uint32_t W = 0x00FFFFFF, K = 0x00000000, R = 0x00FF0000, B = 0x000000FF;

// Swaps the byte order: the pixel 0x00F0CC00 becomes the COLORREF 0x0000CCF0.
COLORREF color_of(std::uint32_t pixel) { return RGB(static_cast<BYTE>(pixel >> 16), static_cast<BYTE>(pixel >> 8), static_cast<BYTE>(pixel)); }

// A memory DC over a bitmap of the given size, whose pixels the test sets and reads.
class canvas {
 public:
  // The tests count on a new bitmap being black and expect K wherever they have not drawn.
  canvas(int width, int height) : width_(width) {
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateCompatibleBitmap(dc_, width, height);
    previous_ = SelectObject(dc_, bitmap_);
  }
  // The old bitmap goes back in first, so that ours is no longer selected when it is deleted.
  ~canvas() {
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bitmap_; }
  // Row by row from the top, so the pixel at (x, y) has the index y * width + x.
  std::vector<std::uint32_t> pixels() const { return win::ui::bitmap_pixels(bitmap_); }
  // Sets the pixels with one-pixel fills, whatever the DC's origins and clipping are.
  void set(const std::vector<std::uint32_t>& values) {
    // Cells are addressed in device pixels, so the viewport goes to zero for the loop and is put
    // back afterwards.
    POINT viewport{};
    SetViewportOrgEx(dc_, 0, 0, &viewport);
    for (std::size_t i = 0; i < values.size(); ++i) {
      // On a canvas 4 wide, index 5 is column 1 of row 1.
      const int x = static_cast<int>(i) % width_, y = static_cast<int>(i) / width_;
      HBRUSH brush = CreateSolidBrush(color_of(values[i]));
      RECT r{x, y, x + 1, y + 1};
      FillRect(dc_, &r, brush);
      // Without this, one brush per pixel would be left for the fixture to count.
      DeleteObject(brush);
    }
    SetViewportOrgEx(dc_, viewport.x, viewport.y, nullptr);
  }

 private:
  int width_;
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ previous_;
};

// Compares the live GDI objects before and after the test. Canvases are locals of the test body
// and are gone before TearDown runs, but brushes a test creates must be deleted by hand, or the
// comparison fails.
class Raster : public ::testing::Test {
 protected:
  void SetUp() override { before_ = win::ui::live_gdi_objects(); }
  void TearDown() override { EXPECT_EQ(win::ui::live_gdi_objects(), before_) << win::ui::describe_live_gdi_objects(); }

 private:
  win::ui::gdi_counts before_;
};

TEST_F(Raster, APatternBrushRepeatsFromTheBrushOrigin) {
  canvas pattern(2, 2);
  pattern.set({K, W, W, K});
  HBRUSH checker = CreatePatternBrush(pattern.bitmap());
  ASSERT_TRUE(checker);
  // A target pixel takes the pattern pixel at its distance from the origin, modulo 2 both ways.
  // With the origin (1, 0), column 0 is at distance -1 and so shows pattern column 1, which is W
  // in row 0. The origin (2, 2) is a full period and looks like (0, 0).
  struct row {
    POINT origin;
    std::vector<std::uint32_t> expected;
  } rows[] = {
      {{0, 0}, {K, W, K, W, W, K, W, K}},
      {{1, 0}, {W, K, W, K, K, W, K, W}},
      {{0, 1}, {W, K, W, K, K, W, K, W}},
      {{2, 2}, {K, W, K, W, W, K, W, K}},
  };
  for (const auto& r : rows) {
    canvas target(4, 2);
    // Starts at -1 so that reading 0 proves the old origin was written.
    POINT previous{-1, -1};
    ASSERT_TRUE(SetBrushOrgEx(target.dc(), r.origin.x, r.origin.y, &previous));
    EXPECT_EQ(previous.x, 0);
    RECT all{0, 0, 4, 2};
    EXPECT_EQ(FillRect(target.dc(), &all, checker), 1);
    EXPECT_EQ(target.pixels(), r.expected) << "brush origin " << r.origin.x << "," << r.origin.y;
  }
  // The brush keeps its own copy: the bitmap may change or go.
  pattern.set({R, R, R, R});
  canvas again(2, 1);
  RECT two{0, 0, 2, 1};
  FillRect(again.dc(), &two, checker);
  // The first row of the pattern as it was when the brush was made, although the bitmap is all red
  // by now.
  EXPECT_EQ(again.pixels(), (std::vector<std::uint32_t>{K, W}));
  EXPECT_TRUE(DeleteObject(checker));
}

TEST_F(Raster, TheViewportOriginMovesDrawing) {
  canvas target(3, 3);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  POINT previous{};
  ASSERT_TRUE(SetViewportOrgEx(target.dc(), -5, -7, &previous));
  EXPECT_EQ(previous.x, 0);
  RECT r{5, 7, 6, 8};  // logical (5, 7) is device (0, 0)
  FillRect(target.dc(), &r, red);
  RECT far{6, 8, 7, 9};
  // Replaces the origin rather than adding to it. The second square starts at 6 - 4 = 2 across and
  // 8 - 6 = 2 down; with the origins summed it would fall outside the canvas.
  SetViewportOrgEx(target.dc(), -4, -6, nullptr);
  FillRect(target.dc(), &far, red);  // now device (2, 2)
  EXPECT_EQ(target.pixels(), (std::vector<std::uint32_t>{R, K, K, K, K, K, K, K, R}));
  POINT now{};
  ASSERT_TRUE(GetViewportOrgEx(target.dc(), &now));
  EXPECT_EQ(now.x, -4);
  EXPECT_EQ(now.y, -6);
  DeleteObject(red);
}

TEST_F(Raster, ClippingKeepsDrawingOutOfExcludedAndInsideIntersectedRectangles) {
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT all{0, 0, 4, 4};
  {
    canvas target(4, 4);
    // Cutting out the middle 2 by 2 leaves a frame, which one rectangle cannot describe, hence
    // COMPLEXREGION.
    EXPECT_EQ(ExcludeClipRect(target.dc(), 1, 1, 3, 3), COMPLEXREGION);
    FillRect(target.dc(), &all, red);
    EXPECT_EQ(target.pixels(), (std::vector<std::uint32_t>{R, R, R, R, R, K, K, R, R, K, K, R, R, R, R, R}));
  }
  {
    // Clipping is taken through the viewport origin of the time, then stays on the device.
    canvas target(4, 4);
    SetViewportOrgEx(target.dc(), 1, 0, nullptr);
    // Under the origin (1, 0) this covers device columns 1 and 2 in rows 0 and 1. The later fill
    // spans the whole canvas from origin 0, yet only those four pixels turn red.
    EXPECT_EQ(IntersectClipRect(target.dc(), 0, 0, 2, 2), SIMPLEREGION);
    SetViewportOrgEx(target.dc(), 0, 0, nullptr);
    FillRect(target.dc(), &all, red);
    EXPECT_EQ(target.pixels(), (std::vector<std::uint32_t>{K, R, R, K, K, R, R, K, K, K, K, K, K, K, K, K}));
    // Removes what is left of the region, and the answer reports it as empty.
    EXPECT_EQ(ExcludeClipRect(target.dc(), 0, 0, 4, 4), NULLREGION);
    EXPECT_EQ(IntersectClipRect(nullptr, 0, 0, 1, 1), ERROR);
  }
  DeleteObject(red);
}

TEST_F(Raster, RasterOperationsCombinePatternSourceAndDestination) {
  // Together the bits of s and d show all four combinations of source and destination, so
  // operations that differ in one of them give different pixels. SRCINVERT, for instance, gives
  // 0x005AFFF0.
  const std::uint32_t s = 0x00F0CC00, d = 0x00AA33F0, p = 0x000F0F0F;
  // In the expected values, inverted colours are masked to 24 bits, because inverting also sets
  // the top byte, which stays zero in the pixels compared here.
  struct row {
    const char* name;
    DWORD rop;
    std::uint32_t expected;
  } rows[] = {
      {"SRCCOPY", SRCCOPY, s},
      {"SRCAND", SRCAND, s & d},
      {"SRCPAINT", SRCPAINT, s | d},
      {"SRCINVERT", SRCINVERT, s ^ d},
      {"SRCERASE", SRCERASE, s & (~d & 0xFFFFFF)},
      {"NOTSRCCOPY", NOTSRCCOPY, ~s & 0xFFFFFF},
      {"NOTSRCERASE", NOTSRCERASE, ~(s | d) & 0xFFFFFF},
      {"MERGECOPY", MERGECOPY, p & s},
      {"MERGEPAINT", MERGEPAINT, (~s & 0xFFFFFF) | d},
      {"PATCOPY", PATCOPY, p},
      {"PATINVERT", PATINVERT, p ^ d},
      {"DSTINVERT", DSTINVERT, ~d & 0xFFFFFF},
      {"BLACKNESS", BLACKNESS, 0},
      {"WHITENESS", WHITENESS, 0xFFFFFF},
  };
  HBRUSH pattern = CreateSolidBrush(color_of(p));
  canvas source(1, 1);
  source.set({s});
  for (const auto& r : rows) {
    // Two pixels, of which only the right one is blitted; the left must keep d, which shows that
    // the operation stays inside its rectangle.
    canvas target(2, 1);
    target.set({d, d});
    // The pattern operations take their colour from the brush selected into the destination DC.
    HGDIOBJ old = SelectObject(target.dc(), pattern);
    ASSERT_TRUE(BitBlt(target.dc(), 1, 0, 1, 1, source.dc(), 0, 0, r.rop)) << r.name;
    // Puts the old brush back, so the pattern is not selected anywhere when it is deleted after
    // the loop.
    SelectObject(target.dc(), old);
    EXPECT_EQ(target.pixels(), (std::vector<std::uint32_t>{d, r.expected})) << r.name;
  }
  // PatBlt takes no source; an operation that needs one fails.
  canvas target(1, 1);
  EXPECT_TRUE(PatBlt(target.dc(), 0, 0, 1, 1, WHITENESS));
  EXPECT_EQ(target.pixels(), std::vector<std::uint32_t>{W});
  EXPECT_FALSE(PatBlt(target.dc(), 0, 0, 1, 1, SRCCOPY));
  DeleteObject(pattern);
}

TEST_F(Raster, BitBltCopiesBetweenAndWithinDCs) {
  canvas source(3, 1);
  source.set({R, B, W});
  canvas target(3, 2);
  // Takes columns 1 and 2 of the source, B and W, to row 1 starting at column 1.
  ASSERT_TRUE(BitBlt(target.dc(), 1, 1, 2, 1, source.dc(), 1, 0, SRCCOPY));
  EXPECT_EQ(target.pixels(), (std::vector<std::uint32_t>{K, K, K, K, B, W}));
  // Overlapping copy inside one bitmap reads the source before writing.
  ASSERT_TRUE(BitBlt(source.dc(), 1, 0, 2, 1, source.dc(), 0, 0, SRCCOPY));
  // Copying pixel by pixel from the left without a buffer would give R, R, R, since column 1 would
  // be overwritten before it is read.
  EXPECT_EQ(source.pixels(), (std::vector<std::uint32_t>{R, R, B}));
  // Source pixels beyond the bitmap leave the destination alone.
  canvas wide(2, 1);
  wide.set({W, W});
  // Reading starts in the last source column, so the first pixel becomes B and the second, with
  // nothing to read, stays white.
  ASSERT_TRUE(BitBlt(wide.dc(), 0, 0, 2, 1, source.dc(), 2, 0, SRCCOPY));
  EXPECT_EQ(wide.pixels(), (std::vector<std::uint32_t>{B, W}));
  // SRCCOPY needs a source, so a null source DC fails.
  EXPECT_FALSE(BitBlt(wide.dc(), 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
}

TEST_F(Raster, OpaqueTextFillsWithTheBackgroundColourAndTransparentTextDoesNot) {
  // Blanks have no glyph, so only the background is seen.
  struct row {
    const char* name;
    int mode;
    UINT options;
    std::uint32_t inside_rect, cell;
  } rows[] = {
      {"ETO_OPAQUE, transparent", TRANSPARENT, ETO_OPAQUE, B, K},
      {"ETO_OPAQUE, opaque", OPAQUE, ETO_OPAQUE, B, B},
      {"opaque mode only", OPAQUE, 0, K, B},
      {"transparent mode only", TRANSPARENT, 0, K, K},
  };
  for (const auto& r : rows) {
    canvas target(40, 30);
    SetBkColor(target.dc(), RGB(0, 0, 255));
    // The old mode is returned, which also shows that a new DC starts out opaque.
    EXPECT_EQ(SetBkMode(target.dc(), r.mode), OPAQUE);
    RECT rect{30, 20, 40, 30};
    ASSERT_TRUE(ExtTextOutW(target.dc(), 0, 0, r.options, &rect, L"  ", 2, nullptr)) << r.name;
    const auto px = target.pixels();
    // Column 35 of row 25 lies inside the rectangle; column 2 of row 2, checked next, lies in the
    // cell of the first blank.
    EXPECT_EQ(px[25 * 40 + 35], r.inside_rect) << r.name;
    EXPECT_EQ(px[2 * 40 + 2], r.cell) << r.name;
    EXPECT_EQ(px[25 * 40 + 5], K) << r.name << ": below the text's cells";
  }
}

TEST_F(Raster, TextDrawsGlyphsInTheTextColourOnlyWhereTheyAre) {
  canvas target(40, 20);
  SetBkMode(target.dc(), TRANSPARENT);
  EXPECT_EQ(SetTextColor(target.dc(), RGB(255, 0, 0)), RGB(0, 0, 0));
  // A stock font, so it is selected back out but not deleted.
  HGDIOBJ old = SelectObject(target.dc(), GetStockObject(DEFAULT_GUI_FONT));
  ASSERT_TRUE(TextOutW(target.dc(), 0, 0, L"WW", 2));
  SelectObject(target.dc(), old);
  int inked = 0, untouched = 0;
  for (std::uint32_t p : target.pixels()) {
    if (p == K) ++untouched;
    else ++inked;
    // The mask covers green and blue. Red blended over black has neither, so a value there would
    // mean another colour got in.
    EXPECT_EQ(p & 0x00FFFF, 0u) << std::hex << p << ": glyphs and their smoothed edges are shades of the text colour";
  }
  // Loose bounds over the 800 pixels: enough ink to be two letters, but less than half the canvas,
  // so the shapes do not depend on exact font metrics.
  EXPECT_GT(inked, 20);
  EXPECT_GT(untouched, 400);
  // Beyond the two characters' advances nothing is drawn.
  for (int y = 0; y < 20; ++y) EXPECT_EQ(target.pixels()[static_cast<std::size_t>(y * 40 + 39)], K);
}

TEST_F(Raster, DrawFocusRectTwiceRestoresThePixels) {
  canvas target(6, 5);
  std::vector<std::uint32_t> start;
  // Thirty different colours, so a pixel that is moved instead of inverted is noticed too.
  for (int i = 0; i < 30; ++i) start.push_back(static_cast<std::uint32_t>(i * 0x050A0F) & 0x00FFFFFF);
  target.set(start);
  RECT r{0, 0, 6, 5};
  ASSERT_TRUE(DrawFocusRect(target.dc(), &r));
  const auto once = target.pixels();
  EXPECT_NE(once, start);
  // Every other pixel of the outline is inverted; the inside is not touched.
  EXPECT_EQ(once[0], start[0] ^ 0x00FFFFFF);
  EXPECT_EQ(once[1], start[1]);
  EXPECT_EQ(once[2], start[2] ^ 0x00FFFFFF);
  // Index 7 is column 1 of row 1, the first pixel inside the outline.
  EXPECT_EQ(once[7], start[7]);
  // The outline is drawn by inversion, so the same rectangle a second time undoes the first. A
  // different rectangle in between would leave marks.
  ASSERT_TRUE(DrawFocusRect(target.dc(), &r));
  EXPECT_EQ(target.pixels(), start);
}

TEST_F(Raster, TheSystemIconsAreDrawnByTheLayerAtAnySize) {
  for (LPCWSTR id : {IDI_HAND, IDI_QUESTION, IDI_EXCLAMATION, IDI_ASTERISK, IDI_SHIELD}) {
    HICON icon = LoadIconW(nullptr, id);
    ASSERT_TRUE(icon);
    EXPECT_EQ(LoadIconW(nullptr, id), icon) << "one shared handle per icon";
    canvas target(48, 48);
    target.set(std::vector<std::uint32_t>(48 * 48, W));
    // The icon covers columns and rows 8 to 39, leaving a white border of 8 pixels on every side
    // to catch drawing outside it.
    ASSERT_TRUE(DrawIconEx(target.dc(), 8, 8, icon, 32, 32, 0, nullptr, DI_NORMAL));
    const auto px = target.pixels();
    int painted = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) {
        const bool inside = x >= 8 && x < 40 && y >= 8 && y < 40;
        if (!inside) {
          EXPECT_EQ(px[static_cast<std::size_t>(y * 48 + x)], W) << x << "," << y << " is outside the icon";
        }
        if (inside && px[static_cast<std::size_t>(y * 48 + x)] != W) ++painted;
      }
    // 300 of the 1024 pixels in the square, low enough for icons of different shapes.
    EXPECT_GT(painted, 300) << "the icon's body covers much of its square";
    // Reports success without freeing anything; loading the icon again below must give the same
    // handle.
    EXPECT_TRUE(DestroyIcon(icon)) << "a shared icon stays";
    EXPECT_EQ(LoadIconW(nullptr, id), icon);
  }
  // An id that none of the system icons has, so the load gives null and sets the last error.
  EXPECT_EQ(LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(32600)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // A made-up handle is refused with an error of its own and must not be followed as a pointer.
  EXPECT_FALSE(DestroyIcon(reinterpret_cast<HICON>(0x40)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_CURSOR_HANDLE);
}

TEST_F(Raster, TheRecorderLogsRasterCallsInOrder) {
  canvas target(4, 4);
  // Declared after the canvas, so it is destroyed first, while the DC it was given still exists.
  win::ui::drawing_recorder recorder(target.dc());
  RECT r{0, 0, 2, 2};
  FillRect(target.dc(), &r, GetSysColorBrush(COLOR_BTNFACE));
  BitBlt(target.dc(), 1, 1, 2, 2, target.dc(), 0, 0, SRCCOPY);
  ExtTextOutW(target.dc(), 0, 0, ETO_OPAQUE, &r, L"a", 1, nullptr);
  DrawFocusRect(target.dc(), &r);
  const auto calls = recorder.calls();
  // Stops here on a wrong count, since the checks below index the list.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].function, L"FillRect");
  EXPECT_EQ(calls[1].function, L"BitBlt");
  // For a blit, format carries the raster operation.
  EXPECT_EQ(calls[1].format, SRCCOPY);
  // The recorded rectangle holds edges, not a size: x 1 plus width 2 gives 3.
  EXPECT_EQ(calls[1].rect.right, 3);
  EXPECT_EQ(calls[2].function, L"ExtTextOutW");
  EXPECT_EQ(calls[2].text, L"a");
  EXPECT_EQ(calls[3].function, L"DrawFocusRect");
}

TEST_F(Raster, ASystemColourBrushPaintsThatColour) {
  canvas target(1, 1);
  RECT r{0, 0, 1, 1};
  ASSERT_EQ(FillRect(target.dc(), &r, GetSysColorBrush(COLOR_HIGHLIGHT)), 1);
  // GetSysColor gives a COLORREF, so the pixel has to be converted before the two can be compared.
  EXPECT_EQ(color_of(target.pixels()[0]), GetSysColor(COLOR_HIGHLIGHT));
  // FillRect also accepts a system colour index plus one in place of a brush handle. The one is
  // added so that index 0 does not look like a null handle.
  ASSERT_EQ(FillRect(target.dc(), &r, reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_BTNFACE + 1))), 1);
  EXPECT_EQ(color_of(target.pixels()[0]), GetSysColor(COLOR_BTNFACE));
  // Deleting a system brush answers TRUE, and the fixture's count must still be unchanged
  // afterwards.
  EXPECT_TRUE(DeleteObject(GetSysColorBrush(COLOR_BTNFACE))) << "a stock object";
}

}  // namespace
