// The image holder: loading PNG and JPG resources and failing cleanly, the nine-grid's pieces in
// their order with their rectangles, and the pixels a nine-grid leaves.
#include <gtest/gtest.h>

#include "utils/ui/image_ex.h"
#include "utils/ui/tests/ui_framework_test_support.h"

namespace {

using namespace ui_framework_test;

using ImageHolder = FrameworkTest;

// Loads image resources of the test module into a CImageEx and checks the result code, the
// reported size and the number of live movable memory blocks against blocks_, a baseline held
// outside these tests. The drawing tests share one path: load a picture, attach a drawing_recorder
// to the canvas's device context, draw, then compare the recorded DrawImage calls and, in some of
// them, the canvas pixels. The recorder has to exist before the draw whose calls are read. The
// grid picture is 30 by 30 and is cut at 10 and 20, which is where the source rectangles come
// from.
TEST_F(ImageHolder, ResourcesLoadOrFailWithTheImageLeftEmpty) {
  const struct {
    const char* what;
    WORD name;
    const wchar_t* type;
    HRESULT result;
    UINT width, height;
  } cases[] = {
      {"a PNG", IDR_GRID, L"PNG", S_OK, 30, 30},
      {"a JPG", IDR_PHOTO, L"JPG", S_OK, ui_test_images::photo_width, ui_test_images::photo_height},
      {"a missing id", IDR_MISSING, L"PNG", E_FAIL, 0, 0},
      {"a missing type", IDR_GRID, L"GIF", E_FAIL, 0, 0},
      {"an empty resource", IDR_EMPTY, L"PNG", E_FAIL, 0, 0},
      {"a damaged PNG", IDR_DAMAGED, L"PNG", E_FAIL, 0, 0},
  };
  for (const auto& c : cases) {
    CImageEx image;
    // Each load starts from a loaded image: a failure must leave it empty, not holding the old one.
    ASSERT_EQ(image.LoadFromResource(module(), id(IDR_PICTURE), L"PNG"), S_OK);
    EXPECT_EQ(image.LoadFromResource(module(), id(c.name), c.type), c.result) << c.what;
    EXPECT_EQ(image.IsLoaded(), c.result == S_OK) << c.what;
    EXPECT_EQ(image.GetWidth(), c.width) << c.what;
    EXPECT_EQ(image.GetHeight(), c.height) << c.what;
    // For a failing row the expected count is the bare baseline, so the block of the picture
    // loaded just before must be freed as well. A row that loads swaps one block for another and
    // ends at blocks_ + 1.
    EXPECT_EQ(win::live_movable_blocks(), blocks_ + (c.result == S_OK ? 1 : 0))
        << c.what << ": the stream's block lives with the image, and only then";
  }
}

TEST_F(ImageHolder, LoadingAgainFreesTheFirstBlockAndReleaseEmptiesIt) {
  CImageEx image;
  ASSERT_EQ(image.LoadFromResource(module(), id(IDR_GRID), L"PNG"), S_OK);
  EXPECT_EQ(win::live_movable_blocks(), blocks_ + 1);
  ASSERT_EQ(image.LoadFromResource(module(), id(IDR_PICTURE), L"PNG"), S_OK);
  // Two loads without a free in between would give blocks_ + 2 here.
  EXPECT_EQ(win::live_movable_blocks(), blocks_ + 1) << "the first image's block went with it";
  EXPECT_EQ(image.GetWidth(), static_cast<UINT>(ui_test_images::picture_size));
  image.Release();
  EXPECT_FALSE(image.IsLoaded());
  // The image object is still alive at this point, so the block must go in Release itself and not
  // only in the destructor.
  EXPECT_EQ(win::live_movable_blocks(), blocks_);
  ASSERT_EQ(image.Create(7, 5), S_OK);
  EXPECT_EQ(image.GetWidth(), 7u);
  EXPECT_EQ(image.GetHeight(), 5u);
  EXPECT_EQ(win::live_movable_blocks(), blocks_) << "a made image has no stream";
}

TEST_F(ImageHolder, AnEmptyImageDrawsNothingAndAnswersUnexpected) {
  canvas target(10, 10);
  CImageEx image;
  win::ui::drawing_recorder recorder(target.dc);
  // Both rectangles and all borders are usable values, which leaves the missing image as the
  // reason for E_UNEXPECTED.
  EXPECT_EQ(image.Draw(target.dc, RECT{0, 0, 10, 10}, 1, 1, 1, 1), E_UNEXPECTED);
  EXPECT_EQ(image.DrawRect(target.dc, RECT{0, 0, 10, 10}, RECT{0, 0, 1, 1}), E_UNEXPECTED);
  // The whole record is checked, not just DrawImage, so a failed draw may not leave any other
  // recorded call behind.
  EXPECT_TRUE(recorder.calls().empty());
}

TEST_F(ImageHolder, TheNineGridDrawsItsPiecesInOrderAndKeepsTheCorners) {
  canvas target(100, 50);
  CImageEx image;
  ASSERT_EQ(image.LoadFromResource(module(), id(IDR_GRID), L"PNG"), S_OK);
  win::ui::drawing_recorder recorder(target.dc);
  // Borders of 10 cut the 100 by 50 target at x = 10 and 90 and at y = 10 and 40.
  ASSERT_EQ(image.Draw(target.dc, RECT{0, 0, 100, 50}, 10, 10, 10, 10), S_OK);
  // The order is part of the expectation: four corners, then top, bottom, left and right edges,
  // and the centre last. Corners keep their 10 by 10 size; the right edge, for example, keeps its
  // width of 10 while its height grows from 10 to 30.
  const struct {
    RECT destination, source;
  } expected[] = {
      {{0, 0, 10, 10}, {0, 0, 10, 10}},      {{0, 40, 10, 50}, {0, 20, 10, 30}},
      {{90, 0, 100, 10}, {20, 0, 30, 10}},   {{90, 40, 100, 50}, {20, 20, 30, 30}},
      {{10, 0, 90, 10}, {10, 0, 20, 10}},    {{10, 40, 90, 50}, {10, 20, 20, 30}},
      {{0, 10, 10, 40}, {0, 10, 10, 20}},    {{90, 10, 100, 40}, {20, 10, 30, 20}},
      {{10, 10, 90, 40}, {10, 10, 20, 20}},
  };
  const auto drawn = calls_of(recorder.calls(), L"DrawImage");
  // This has to stop the test on a mismatch, because the loop indexes expected by the number of
  // drawn pieces.
  ASSERT_EQ(drawn.size(), std::size(expected));
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    EXPECT_TRUE(same(drawn[i].rect, expected[i].destination)) << "piece " << i + 1 << ": " << describe(drawn[i].rect);
    EXPECT_TRUE(same(drawn[i].source, expected[i].source)) << "piece " << i + 1 << ": " << describe(drawn[i].source);
  }
  // Every pixel of the corners is the image's own; the edges and centre are stretched parts.
  EXPECT_EQ(grid_corner_mismatches([&](int x, int y) { return target.at(x, y); }, 100, 50), 0);
  // Each sample lies inside one stretched part: (50, 5) is in the top edge, which covers x from 10
  // to 89 and y from 0 to 9.
  EXPECT_EQ(target.at(50, 5), rgb(ui_test_images::grid_top));
  EXPECT_EQ(target.at(50, 45), rgb(ui_test_images::grid_bottom));
  EXPECT_EQ(target.at(5, 25), rgb(ui_test_images::grid_left));
  EXPECT_EQ(target.at(95, 25), rgb(ui_test_images::grid_right));
  EXPECT_EQ(target.at(50, 25), rgb(ui_test_images::grid_centre));
}

TEST_F(ImageHolder, BordersOfZeroSkipTheirPiecesAndAllZeroStretchesTheWhole) {
  const struct {
    const char* what;
    int l, t, r, b;
    // The number of pieces differs by row, and the order in the vector counts. With only left and
    // right borders of 10, the pieces are 0 to 10, 90 to 100 and then the centre from 10 to 90,
    // each at the full height of 50.
    std::vector<RECT> destinations;
  } cases[] = {
      {"all 0", 0, 0, 0, 0, {{0, 0, 100, 50}}},
      {"left and right only", 10, 0, 10, 0, {{0, 0, 10, 50}, {90, 0, 100, 50}, {10, 0, 90, 50}}},
      {"top only", 0, 10, 0, 0, {{0, 0, 100, 10}, {0, 10, 100, 50}}},
  };
  for (const auto& c : cases) {
    canvas target(100, 50);
    CImageEx image;
    ASSERT_EQ(image.LoadFromResource(module(), id(IDR_GRID), L"PNG"), S_OK);
    win::ui::drawing_recorder recorder(target.dc);
    ASSERT_EQ(image.Draw(target.dc, RECT{0, 0, 100, 50}, c.l, c.t, c.r, c.b), S_OK) << c.what;
    const auto drawn = calls_of(recorder.calls(), L"DrawImage");
    ASSERT_EQ(drawn.size(), c.destinations.size()) << c.what;
    for (std::size_t i = 0; i < drawn.size(); ++i)
      EXPECT_TRUE(same(drawn[i].rect, c.destinations[i])) << c.what << " piece " << i << ": " << describe(drawn[i].rect);
  }
  // 60 is twice the picture's 30, so each source pixel fills 2 by 2 target pixels. The first 10 by
  // 10 block therefore ends at pixel 19, and pixel 20 already belongs to the centre.
  canvas target(60, 60);
  CImageEx image;
  ASSERT_EQ(image.LoadFromResource(module(), id(IDR_GRID), L"PNG"), S_OK);
  ASSERT_EQ(image.Draw(target.dc, RECT{0, 0, 60, 60}, 0, 0, 0, 0), S_OK);
  EXPECT_EQ(target.at(0, 0), rgb(ui_test_images::grid_top_left)) << "a whole-factor stretch keeps exact blocks";
  EXPECT_EQ(target.at(19, 19), rgb(ui_test_images::grid_top_left));
  EXPECT_EQ(target.at(20, 20), rgb(ui_test_images::grid_centre));
  EXPECT_EQ(target.at(59, 59), rgb(ui_test_images::grid_bottom_right));
}

TEST_F(ImageHolder, DrawRectDrawsTheSourceIntoTheDestination) {
  canvas target(40, 40);
  CImageEx image;
  ASSERT_EQ(image.LoadFromResource(module(), id(IDR_GRID), L"PNG"), S_OK);
  win::ui::drawing_recorder recorder(target.dc);
  // A 10 by 10 cell is enlarged to 20 by 20. Right and bottom are exclusive, so pixel 24 is the
  // last one painted.
  ASSERT_EQ(image.DrawRect(target.dc, RECT{5, 5, 25, 25}, RECT{20, 20, 30, 30}), S_OK);
  const auto drawn = calls_of(recorder.calls(), L"DrawImage");
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_TRUE(same(drawn[0].rect, RECT{5, 5, 25, 25}));
  EXPECT_TRUE(same(drawn[0].source, RECT{20, 20, 30, 30}));
  EXPECT_EQ(target.at(5, 5), rgb(ui_test_images::grid_bottom_right));
  EXPECT_EQ(target.at(24, 24), rgb(ui_test_images::grid_bottom_right));
  EXPECT_EQ(target.at(4, 4), 0u) << "nothing outside the destination";
}

}  // namespace
