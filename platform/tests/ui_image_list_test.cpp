// Image lists: images cut from bitmaps by the list's width, removal shifting the later ones,
// drawing by index, refusals, and the GDI balance after the list is destroyed.
#include <gtest/gtest.h>

#include "platform/ui/gdi/gdi_internal.h"
#include "platform/windows.h"

namespace {

// Alpha is the top byte, then red, green and blue. The checks mask the alpha off, because drawn()
// answers the colour without it.
constexpr std::uint32_t k_red = 0xFFFF0000u, k_blue = 0xFF0000FFu, k_green = 0xFF00FF00u;

// A bitmap of `count` cells of cx x cy, each filled with its colour.
HBITMAP strip(int cx, int cy, std::vector<std::uint32_t> colours) {
  // The cells lie side by side, so x / cx picks the colour: with cells 20 wide, columns 0 to 19
  // take the first and 20 to 39 the second.
  const int width = cx * static_cast<int>(colours.size());
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(cy));
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < width; ++x)
      pixels[static_cast<std::size_t>(y * width + x)] = colours[static_cast<std::size_t>(x / cx)];
  return win::ui::detail::create_bitmap(width, cy, std::move(pixels));
}

// The colour an image of the list draws at its centre on a white bitmap.
std::uint32_t drawn(HIMAGELIST list, int index) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP target = win::ui::detail::create_bitmap(40, 40, std::vector<std::uint32_t>(1600, 0x00FFFFFFu));
  HGDIOBJ old = SelectObject(dc, target);
  const BOOL ok = ImageList_Draw(list, index, dc, 0, 0, ILD_NORMAL);
  // The bitmap has to leave the DC before it can be deleted, and the DC must not be deleted while
  // it still holds it.
  SelectObject(dc, old);
  DeleteDC(dc);
  const auto pixels = win::ui::bitmap_pixels(target);
  DeleteObject(target);
  // Row 10, column 10 lies inside the 20 by 21 image drawn at the origin. A refused draw answers
  // 0xDEAD, a value none of the test's colours has, so it cannot be taken for a picture.
  return ok ? (pixels[10 * 40 + 10] & 0x00FFFFFFu) : 0xDEADu;
}

TEST(ImageListTest, ABitmapAddsOneImagePerWidthAndRemovalShiftsTheRest) {
  HIMAGELIST list = ImageList_Create(20, 21, ILC_COLOR32, 0, 5);
  ASSERT_NE(list, nullptr);
  HBITMAP two = strip(20, 21, {k_red, k_blue});
  HBITMAP one = strip(20, 21, {k_green});
  // The strip is 40 wide and the list's images 20, so this adds two images. The answer is the
  // index of the first new one: 0 here, and 2 for the next bitmap.
  EXPECT_EQ(ImageList_Add(list, two, nullptr), 0);
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  EXPECT_EQ(ImageList_Add(list, one, nullptr), 2);
  EXPECT_EQ(ImageList_GetImageCount(list), 3);
  EXPECT_EQ(drawn(list, 0), k_red & 0xFFFFFFu);
  EXPECT_EQ(drawn(list, 1), k_blue & 0xFFFFFFu);
  EXPECT_EQ(drawn(list, 2), k_green & 0xFFFFFFu);

  EXPECT_TRUE(ImageList_Remove(list, 0));
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  EXPECT_EQ(drawn(list, 0), k_blue & 0xFFFFFFu);
  EXPECT_EQ(drawn(list, 1), k_green & 0xFFFFFFu);
  // Three images less one leaves 0 and 1, so the old last index is now refused.
  EXPECT_EQ(drawn(list, 2), 0xDEADu);

  // An index of -1 removes every image, unlike other negative indexes, which the next test expects
  // to be refused.
  EXPECT_TRUE(ImageList_Remove(list, -1));
  EXPECT_EQ(ImageList_GetImageCount(list), 0);
  DeleteObject(two);
  DeleteObject(one);
  EXPECT_TRUE(ImageList_Destroy(list));
}

TEST(ImageListTest, RefusalsAnswerTheErrorValue) {
  HIMAGELIST list = ImageList_Create(20, 21, ILC_COLOR32, 0, 5);
  // Half the width of one image, so no whole image can be cut from it.
  HBITMAP narrow = strip(10, 21, {k_red});
  HBITMAP image = strip(20, 21, {k_red});
  ASSERT_EQ(ImageList_Add(list, image, nullptr), 0);
  // The calls answer an index, a BOOL or a comparison; long long holds them all in one table. The
  // list has one image, which makes 1 the first index past the end.
  const struct {
    const char* what;
    std::function<long long()> call;
    long long expected;
  } cases[] = {
      {"a bitmap narrower than one image", [&] { return ImageList_Add(list, narrow, nullptr); }, -1},
      {"no bitmap", [&] { return ImageList_Add(list, nullptr, nullptr); }, -1},
      {"an unknown list", [&] { return ImageList_Add(reinterpret_cast<HIMAGELIST>(0x77), image, nullptr); }, -1},
      {"removing a negative index", [&] { return ImageList_Remove(list, -2); }, FALSE},
      {"removing past the end", [&] { return ImageList_Remove(list, 1); }, FALSE},
      {"removing a huge index", [&] { return ImageList_Remove(list, 0x7FFFFFFF); }, FALSE},
      {"drawing a negative index", [&] { return drawn(list, -1) == 0xDEADu; }, true},
      {"drawing past the end", [&] { return drawn(list, 1) == 0xDEADu; }, true},
      {"a side of zero", [&] { return ImageList_Create(0, 21, ILC_COLOR32, 0, 5) == nullptr; }, true},
      {"a negative count", [&] { return ImageList_Create(20, 21, ILC_COLOR32, -1, 5) == nullptr; }, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  // The image from the setup is still the single one: no refused call added or removed anything.
  EXPECT_EQ(ImageList_GetImageCount(list), 1);
  DeleteObject(narrow);
  DeleteObject(image);
  ImageList_Destroy(list);
}

TEST(ImageListTest, AMaskMakesItsWhitePixelsTransparent) {
  HIMAGELIST list = ImageList_Create(20, 21, ILC_COLOR32 | ILC_MASK, 1, 1);
  HBITMAP image = strip(20, 21, {k_red});
  // White in the mask means transparent. The red image therefore leaves no trace, and the white of
  // the target bitmap is what drawn() reads.
  HBITMAP mask = strip(20, 21, {0x00FFFFFFu});
  ASSERT_EQ(ImageList_Add(list, image, mask), 0);
  EXPECT_EQ(drawn(list, 0), 0x00FFFFFFu);  // the white background shows through
  DeleteObject(image);
  DeleteObject(mask);
  ImageList_Destroy(list);
}

TEST(ImageListTest, ADestroyedListLeavesTheGdiBalanceAtZero) {
  // The counts cover the whole process, so the test compares with what was alive at the start
  // instead of with zero.
  const auto before = win::ui::live_gdi_objects();
  const auto lists_before = win::ui::live_image_lists();
  HIMAGELIST list = ImageList_Create(20, 21, ILC_COLOR32, 0, 5);
  HBITMAP image = strip(20, 21, {k_red, k_blue, k_green});
  ASSERT_EQ(ImageList_Add(list, image, nullptr), 0);
  // The strip filled indexes 0 to 2, so the icon becomes image 3. It is a shared system icon,
  // which the caller does not destroy.
  ASSERT_EQ(ImageList_AddIcon(list, LoadIconW(nullptr, IDI_WARNING)), 3);
  // The list keeps its own copy: the caller frees its bitmap at once.
  EXPECT_TRUE(DeleteObject(image));
  EXPECT_EQ(win::ui::live_image_lists(), lists_before + 1);
  EXPECT_EQ(ImageList_GetImageCount(list), 4);
  EXPECT_TRUE(ImageList_Destroy(list));
  // By now the caller's bitmap is gone too, so any difference would be something the list kept.
  EXPECT_EQ(win::ui::live_gdi_objects(), before) << win::ui::describe_live_gdi_objects();
  EXPECT_EQ(win::ui::live_image_lists(), lists_before);
  // The handle is dead after the first call: destroying it again is refused and its count reads 0.
  EXPECT_FALSE(ImageList_Destroy(list));
  EXPECT_EQ(ImageList_GetImageCount(list), 0);
}

}  // namespace
