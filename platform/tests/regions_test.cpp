// Regions, clipping to them and the filled shapes, as pixel tables on small bitmaps.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "platform/ui/gdi/lines.h"
#include "platform/windows.h"

namespace {

// Draws on small memory bitmaps and reads the pixels back, or asks about single points, to pin
// down how regions combine, clip and move and which pixels shapes and lines cover. The canvas
// starts white, so an untouched pixel equals W. The fixture compares the live GDI objects before
// and after a test, so a test deletes the regions, brushes and pens it creates. Where a recorder
// is attached, the logged call is checked along with the pixels. These colours are 0x00RRGGBB as
// the bitmap stores them, whereas RGB() puts red in the low byte.
constexpr std::uint32_t W = 0x00FFFFFF, K = 0x00000000, R = 0x00FF0000;

class canvas {
 public:
  canvas(int width, int height) : width_(width), height_(height) {
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateCompatibleBitmap(dc_, width, height);
    // The bitmap that was selected before is kept, because the destructor has to put it back.
    previous_ = SelectObject(dc_, bitmap_);
    RECT all{0, 0, width, height};
    FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  ~canvas() {
    // A bitmap cannot be deleted while a DC has it selected, so the old one goes back in first.
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  // Rows lie one after another: on a canvas 6 wide, (5, 1) is index 11. The position must be
  // inside the bitmap, as nothing here checks it.
  std::uint32_t at(int x, int y) const { return win::ui::bitmap_pixels(bitmap_)[static_cast<std::size_t>(y * width_ + x)]; }
  // The pixels as rows of characters: '#' for the colour asked, '.' for others.
  std::vector<std::string> rows(std::uint32_t colour) const {
    const auto px = win::ui::bitmap_pixels(bitmap_);
    std::vector<std::string> out;
    for (int y = 0; y < height_; ++y) {
      std::string row;
      // The whole 32-bit value is compared, so a pixel with anything in its top byte would count
      // as another colour.
      for (int x = 0; x < width_; ++x) row += px[static_cast<std::size_t>(y * width_ + x)] == colour ? '#' : '.';
      out.push_back(row);
    }
    return out;
  }

 private:
  int width_, height_;
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ previous_;
};

class Regions : public ::testing::Test {
 protected:
  void SetUp() override { before_ = win::ui::live_gdi_objects(); }
  // Runs when the body's local canvases are already destroyed. A failed ASSERT leaves the body
  // early and skips its DeleteObject calls, so this check can then fail as well.
  void TearDown() override { EXPECT_EQ(win::ui::live_gdi_objects(), before_) << win::ui::describe_live_gdi_objects(); }

 private:
  win::ui::gdi_counts before_;
};

// One row of the table: a combined with b by mode must answer kind, contain the points of in and
// miss those of out.
struct combination {
  const char* name;
  RECT a, b;
  int mode;
  int kind;
  std::vector<POINT> in, out;
};

TEST_F(Regions, RectangleCombinationsReportTheirKindAndTheirPoints) {
  // Right and bottom edges are exclusive: 0..10 and 5..15 overlap in 5..10, so (9, 9) is in and
  // (10, 10) is out. Rectangles side by side merge into one, 0..10 by 0..5, which is why that row
  // expects SIMPLEREGION.
  const std::vector<combination> cases = {
      {"and-overlap", {0, 0, 10, 10}, {5, 5, 15, 15}, RGN_AND, SIMPLEREGION, {{5, 5}, {9, 9}}, {{4, 4}, {10, 10}, {12, 12}}},
      {"and-apart", {0, 0, 4, 4}, {6, 6, 9, 9}, RGN_AND, NULLREGION, {}, {{0, 0}, {7, 7}}},
      {"or-overlap", {0, 0, 10, 10}, {5, 5, 15, 15}, RGN_OR, COMPLEXREGION, {{0, 0}, {14, 14}, {9, 12}}, {{2, 12}, {12, 2}, {15, 15}}},
      {"or-same", {2, 2, 8, 8}, {2, 2, 8, 8}, RGN_OR, SIMPLEREGION, {{2, 2}, {7, 7}}, {{8, 8}, {1, 1}}},
      {"or-side-by-side", {0, 0, 5, 5}, {5, 0, 10, 5}, RGN_OR, SIMPLEREGION, {{4, 0}, {5, 4}, {9, 4}}, {{10, 0}, {0, 5}}},
      {"diff-hole", {0, 0, 10, 10}, {3, 3, 6, 6}, RGN_DIFF, COMPLEXREGION, {{0, 0}, {9, 9}, {6, 3}}, {{3, 3}, {5, 5}}},
      {"diff-all", {3, 3, 6, 6}, {0, 0, 10, 10}, RGN_DIFF, NULLREGION, {}, {{4, 4}}},
      {"xor-same", {0, 0, 4, 4}, {0, 0, 4, 4}, RGN_XOR, NULLREGION, {}, {{0, 0}, {3, 3}}},
      {"xor-overlap", {0, 0, 10, 10}, {5, 5, 15, 15}, RGN_XOR, COMPLEXREGION, {{0, 0}, {14, 14}}, {{5, 5}, {9, 9}}},
  };
  for (const combination& c : cases) {
    SCOPED_TRACE(c.name);
    HRGN a = CreateRectRgn(c.a.left, c.a.top, c.a.right, c.a.bottom);
    HRGN b = CreateRectRgn(c.b.left, c.b.top, c.b.right, c.b.bottom);
    // CombineRgn writes into a region that already exists, so an empty one is made to receive the
    // result.
    HRGN result = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(result, a, b, c.mode), c.kind);
    for (const POINT& p : c.in) EXPECT_TRUE(PtInRegion(result, p.x, p.y)) << p.x << "," << p.y;
    for (const POINT& p : c.out) EXPECT_FALSE(PtInRegion(result, p.x, p.y)) << p.x << "," << p.y;
    DeleteObject(a);
    DeleteObject(b);
    DeleteObject(result);
  }
}

TEST_F(Regions, EllipseCombinationsAndTheDestinationAsASource) {
  HRGN ellipse = CreateEllipticRgn(0, 0, 10, 10);
  // A circle is many rows of different widths; its centre and the middles of its sides are in,
  // its corners out.
  HRGN copy = CreateRectRgn(0, 0, 0, 0);
  // RGN_COPY takes just the first source, so the second may be null.
  EXPECT_EQ(CombineRgn(copy, ellipse, nullptr, RGN_COPY), COMPLEXREGION);
  for (POINT p : std::vector<POINT>{{5, 5}, {0, 5}, {9, 5}, {5, 0}, {5, 9}}) EXPECT_TRUE(PtInRegion(copy, p.x, p.y)) << p.x << "," << p.y;
  for (POINT p : std::vector<POINT>{{0, 0}, {9, 0}, {0, 9}, {9, 9}, {10, 5}}) EXPECT_FALSE(PtInRegion(copy, p.x, p.y)) << p.x << "," << p.y;
  // Cutting to a square inside the circle leaves one rectangle.
  HRGN inner = CreateRectRgn(3, 3, 7, 7);
  // The destination is also the first source, so its old shape has to be read before it is
  // overwritten.
  EXPECT_EQ(CombineRgn(copy, copy, inner, RGN_AND), SIMPLEREGION);
  EXPECT_TRUE(PtInRegion(copy, 3, 3));
  EXPECT_FALSE(PtInRegion(copy, 2, 5));
  // The circle less the square has a hole.
  EXPECT_EQ(CombineRgn(copy, ellipse, inner, RGN_DIFF), COMPLEXREGION);
  // (5, 5) lies in the square cut out, (1, 5) in the ring left around it.
  EXPECT_FALSE(PtInRegion(copy, 5, 5));
  EXPECT_TRUE(PtInRegion(copy, 1, 5));
  // Wrong handles and modes answer ERROR and leave the destination as it was.
  EXPECT_EQ(CombineRgn(copy, ellipse, inner, 9), ERROR);
  // A brush handle is not a region, even when cast to one.
  EXPECT_EQ(CombineRgn(copy, ellipse, reinterpret_cast<HRGN>(GetStockObject(WHITE_BRUSH)), RGN_OR), ERROR);
  EXPECT_TRUE(PtInRegion(copy, 1, 5));
  EXPECT_EQ(GetObjectW(copy, 0, nullptr), 0);
  // The three are ellipse, inner and copy. This is the full count, not a difference from before_,
  // so the refused calls above must not have left a region behind.
  EXPECT_EQ(win::ui::live_gdi_objects().regions, 3u);
  DeleteObject(ellipse);
  DeleteObject(inner);
  DeleteObject(copy);
}

TEST_F(Regions, AClipRegionLimitsFillsAndFillRgnPaintsTheRegion) {
  canvas c(6, 4);
  HRGN left = CreateRectRgn(0, 0, 2, 4);
  HRGN right = CreateRectRgn(4, 1, 6, 3);
  HRGN both = CreateRectRgn(0, 0, 0, 0);
  ASSERT_EQ(CombineRgn(both, left, right, RGN_OR), COMPLEXREGION);
  EXPECT_EQ(SelectClipRgn(c.dc(), both), COMPLEXREGION);
  RECT all{0, 0, 6, 4};
  FillRect(c.dc(), &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  // The left part covers columns 0 and 1 in all four rows, the right part columns 4 and 5 in rows
  // 1 and 2.
  EXPECT_EQ(c.rows(K), (std::vector<std::string>{"##....", "##..##", "##..##", "##...."}));
  // The clipping is a copy: changing the region afterwards changes nothing.
  CombineRgn(both, left, left, RGN_DIFF);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(c.dc(), &all, red);
  // The region handle is empty by now (left less left), yet the red fill still follows the shape
  // that was selected.
  EXPECT_EQ(c.rows(R), (std::vector<std::string>{"##....", "##..##", "##..##", "##...."}));
  // A null region removes the clipping, and what remains is one rectangle. The white fill after it
  // clears the canvas for the next table.
  EXPECT_EQ(SelectClipRgn(c.dc(), nullptr), SIMPLEREGION);
  FillRect(c.dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // FillRgn takes logical coordinates, moved by the viewport origin.
  SetViewportOrgEx(c.dc(), 1, 0, nullptr);
  EXPECT_TRUE(FillRgn(c.dc(), right, red));
  // The region spans columns 4 and 5; moved right by 1 it spans 5 and 6, and column 6 is off the
  // bitmap, so one column shows.
  EXPECT_EQ(c.rows(R), (std::vector<std::string>{"......", ".....#", ".....#", "......"}));
  EXPECT_EQ(SelectClipRgn(c.dc(), reinterpret_cast<HRGN>(red)), ERROR);
  EXPECT_EQ(SelectClipRgn(nullptr, left), ERROR);
  DeleteObject(red);
  DeleteObject(left);
  DeleteObject(right);
  DeleteObject(both);
}

// The exact quarter disc of radius r about (r, r) from the right edge up: a point's distance
// outside it (negative inside).
double outside_quarter(double x, double y, double r) {
  // y grows downwards, so dy is turned round to be positive above the centre.
  const double dx = x - r, dy = r - y;
  const double from_arc = std::hypot(dx, dy) - r;
  const double from_left = -dx, from_bottom = -dy;
  // A point is inside when it is within the arc, right of the centre and above it, so the largest
  // of the three decides. With r = 10, (15.5, 4.5) gives about -2.2, -5.5 and -5.5, so the answer
  // is -2.2: inside.
  return std::max({from_arc, from_left, from_bottom});
}

TEST_F(Regions, APieOfNinetyDegreesFromTheRightEdgeFillsTheUpperRightQuarter) {
  constexpr int size = 20;
  canvas c(size, size);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HGDIOBJ old_brush = SelectObject(c.dc(), red);
  // Without a pen the red pixels come from the brush alone and can be counted as the area.
  HGDIOBJ old_pen = SelectObject(c.dc(), GetStockObject(NULL_PEN));
  win::ui::drawing_recorder recorder(c.dc());
  // The rays go through (20, 10), to the right, and (10, 0), straight up. The sweep runs
  // counter-clockwise from the first to the second, so swapping them would give the other three
  // quarters.
  ASSERT_TRUE(Pie(c.dc(), 0, 0, size, size, size, size / 2, size / 2, 0));
  int painted = 0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // The half added to x and y measures from the middle of the pixel. Pixels within 1 of the
      // edge are left unchecked, since rounding may put them on either side.
      const double d = outside_quarter(x + 0.5, y + 0.5, size / 2.0);
      const bool red_here = c.at(x, y) == R;
      painted += red_here;
      if (d > 1.0) { EXPECT_FALSE(red_here) << x << "," << y; }
      if (d < -1.0) { EXPECT_TRUE(red_here) << x << "," << y; }
    }
  // About a quarter of the disc: pi * 100 / 4.
  EXPECT_NEAR(painted, std::numbers::pi * 100 / 4, 10);
  ASSERT_EQ(recorder.calls().size(), 1u);
  EXPECT_EQ(recorder.calls()[0].function, L"Pie");
  EXPECT_EQ(recorder.calls()[0].rect.right, size);
  // With the pen the outline is drawn in its colour, inside the wedge.
  SelectObject(c.dc(), GetStockObject(BLACK_PEN));
  ASSERT_TRUE(Pie(c.dc(), 0, 0, size, size, size, size / 2, size / 2, 0));
  // In order: the top of the upright edge, the right end of the level edge, a point inside the
  // wedge, and one left of it that stays white.
  EXPECT_EQ(c.at(size / 2, 1), K);
  EXPECT_EQ(c.at(size - 1, size / 2 - 1), K);
  EXPECT_EQ(c.at(size / 2 + 4, size / 2 - 4), R);
  EXPECT_EQ(c.at(size / 2 - 2, size / 2 - 4), W);
  SelectObject(c.dc(), old_pen);
  // The old brush goes back before red is deleted, since the canvas outlives the DeleteObject
  // call.
  SelectObject(c.dc(), old_brush);
  DeleteObject(red);
}

TEST_F(Regions, EllipseStaysInsideItsRectangle) {
  canvas c(9, 7);
  HGDIOBJ old_brush = SelectObject(c.dc(), GetStockObject(BLACK_BRUSH));
  // The rectangle's right and bottom are exclusive, so the shape spans columns 1 to 7 and rows 1
  // to 5 and leaves a white border one pixel wide.
  ASSERT_TRUE(Ellipse(c.dc(), 1, 1, 8, 6));
  EXPECT_EQ(c.rows(K), (std::vector<std::string>{".........", "..#####..", ".#######.", ".#######.", ".#######.",
                                                 "..#####..", "........."}));
  EXPECT_FALSE(Ellipse(nullptr, 0, 0, 4, 4));
  SelectObject(c.dc(), old_brush);
}

TEST_F(Regions, AlternateAndWindingDifferOnASelfCrossingPolygon) {
  // A five-pointed star drawn in one stroke: its middle is enclosed twice.
  const POINT star[] = {{10, 0}, {16, 19}, {0, 7}, {20, 7}, {4, 19}};
  canvas c(20, 20);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HGDIOBJ old_brush = SelectObject(c.dc(), red);
  HGDIOBJ old_pen = SelectObject(c.dc(), GetStockObject(NULL_PEN));
  EXPECT_EQ(GetPolyFillMode(c.dc()), ALTERNATE);
  ASSERT_TRUE(Polygon(c.dc(), star, 5));
  // A ray going right from (10, 10) crosses two edges, near x = 13 and x = 16, both running down.
  // Two is even, so ALTERNATE leaves the middle open; the winding number is 2, not 0, so WINDING
  // fills it.
  EXPECT_EQ(c.at(10, 10), W) << "the middle is left open";
  EXPECT_EQ(c.at(10, 3), R) << "a point is filled";
  // The answer is the mode that was set before. The second star is painted over the first, so the
  // middle is what changes.
  EXPECT_EQ(SetPolyFillMode(c.dc(), WINDING), ALTERNATE);
  ASSERT_TRUE(Polygon(c.dc(), star, 5));
  EXPECT_EQ(c.at(10, 10), R);
  EXPECT_EQ(c.at(10, 3), R);
  EXPECT_EQ(c.at(1, 1), W);
  // An unknown mode answers 0, and a single point makes no polygon.
  EXPECT_EQ(SetPolyFillMode(c.dc(), 7), 0);
  EXPECT_FALSE(Polygon(c.dc(), star, 1));
  SelectObject(c.dc(), old_pen);
  SelectObject(c.dc(), old_brush);
  DeleteObject(red);
}

TEST_F(Regions, APenDrawsLinesFromTheCurrentPositionWithoutTheirEndPixel) {
  canvas c(8, 6);
  HPEN red = CreatePen(PS_SOLID, 3, RGB(255, 0, 0));
  ASSERT_TRUE(red);
  LOGPEN described{};
  ASSERT_EQ(GetObjectW(red, sizeof(described), &described), static_cast<int>(sizeof(described)));
  EXPECT_EQ(described.lopnColor, RGB(255, 0, 0));
  EXPECT_EQ(described.lopnWidth.x, 3);
  EXPECT_EQ(CreatePen(7, 1, 0), nullptr);
  HGDIOBJ old_pen = SelectObject(c.dc(), red);
  win::ui::drawing_recorder recorder(c.dc());
  // Starts at -1 so that the 0, 0 expected below must have been written by the call.
  POINT previous{-1, -1};
  ASSERT_TRUE(MoveToEx(c.dc(), 1, 1, &previous));
  EXPECT_EQ(previous.x, 0);
  EXPECT_EQ(previous.y, 0);
  ASSERT_TRUE(LineTo(c.dc(), 6, 1));
  ASSERT_TRUE(LineTo(c.dc(), 6, 5));  // goes on from where the last line ended, drawing that pixel
  // The first line covers columns 1 to 5 and stops short of (6, 1); the second starts on that
  // pixel, covers rows 1 to 4 and leaves out (6, 5).
  EXPECT_EQ(c.rows(R), (std::vector<std::string>{"........", ".######.", "......#.", "......#.", "......#.", "........"}));
  ASSERT_EQ(recorder.calls().size(), 2u);
  EXPECT_EQ(recorder.calls()[1].function, L"LineTo");
  // The recorded rectangle runs from the start of the line to its end point, so bottom is 5
  // although row 5 is not drawn.
  EXPECT_EQ(recorder.calls()[1].rect.left, 6);
  EXPECT_EQ(recorder.calls()[1].rect.top, 1);
  EXPECT_EQ(recorder.calls()[1].rect.bottom, 5);
  // A null pen moves without drawing.
  SelectObject(c.dc(), GetStockObject(NULL_PEN));
  ASSERT_TRUE(LineTo(c.dc(), 0, 5));
  EXPECT_EQ(c.at(3, 5), W);
  EXPECT_TRUE(MoveToEx(c.dc(), 0, 0, &previous));
  // The position is now (0, 5), the end of the line drawn with the null pen.
  EXPECT_EQ(previous.x, 0);
  EXPECT_EQ(previous.y, 5);
  EXPECT_FALSE(LineTo(nullptr, 1, 1));
  SelectObject(c.dc(), old_pen);
  DeleteObject(red);
}

TEST_F(Regions, AnArcOutlinesOnlyItsSweepAndRecordsItsRays) {
  constexpr int size = 20;
  canvas c(size, size);
  HGDIOBJ old_pen = SelectObject(c.dc(), GetStockObject(BLACK_PEN));
  win::ui::drawing_recorder recorder(c.dc());
  // The lower half: from the left end counter-clockwise to the right end.
  ASSERT_TRUE(Arc(c.dc(), 0, 0, size, size, 0, size / 2, size, size / 2 - 1));
  EXPECT_EQ(c.at(size / 2, size - 1), K) << "the bottom of the outline";
  EXPECT_EQ(c.at(size / 2, 0), W) << "the top is outside the sweep";
  EXPECT_EQ(c.at(size / 2, size / 2), W) << "nothing inside is filled";
  ASSERT_EQ(recorder.calls().size(), 1u);
  EXPECT_EQ(recorder.calls()[0].function, L"Arc");
  EXPECT_EQ(recorder.calls()[0].rect.right, size);
  // The recorder keeps the two ray points in source: left and top hold the start, right and bottom
  // the end.
  EXPECT_EQ(recorder.calls()[0].source.left, 0);
  EXPECT_EQ(recorder.calls()[0].source.top, size / 2);
  EXPECT_EQ(recorder.calls()[0].source.right, size);
  EXPECT_EQ(recorder.calls()[0].source.bottom, size / 2 - 1);
  // A pie records its rays the same way.
  ASSERT_TRUE(Pie(c.dc(), 0, 0, size, size, 0, size / 2, size, 3));
  ASSERT_EQ(recorder.calls().size(), 2u);
  EXPECT_EQ(recorder.calls()[1].source.bottom, 3);
  EXPECT_FALSE(Arc(nullptr, 0, 0, 4, 4, 0, 0, 1, 1));
  SelectObject(c.dc(), old_pen);
}

TEST_F(Regions, OffsetRgnMovesTheRegionAndAnswersItsKind) {
  HRGN ellipse = CreateEllipticRgn(0, 0, 10, 6);
  HRGN empty = CreateRectRgn(0, 0, 0, 0);
  EXPECT_TRUE(PtInRegion(ellipse, 5, 1));
  EXPECT_FALSE(PtInRegion(ellipse, 5, 11));
  // Moved down by 10, the point that was (5, 1) is now (5, 11).
  EXPECT_EQ(OffsetRgn(ellipse, 0, 10), COMPLEXREGION);
  EXPECT_TRUE(PtInRegion(ellipse, 5, 11));
  EXPECT_FALSE(PtInRegion(ellipse, 5, 1));
  EXPECT_EQ(OffsetRgn(ellipse, -3, -10), COMPLEXREGION);
  // The two moves add up to (-3, 0), so the old (5, 1) is found at (2, 1).
  EXPECT_TRUE(PtInRegion(ellipse, 2, 1));
  // An empty region has nothing to move and still answers NULLREGION, which is distinct from ERROR
  // for a handle of the wrong kind.
  EXPECT_EQ(OffsetRgn(empty, 4, 4), NULLREGION);
  EXPECT_EQ(OffsetRgn(reinterpret_cast<HRGN>(GetStockObject(BLACK_PEN)), 1, 1), ERROR);
  DeleteObject(ellipse);
  DeleteObject(empty);
}

}  // namespace
