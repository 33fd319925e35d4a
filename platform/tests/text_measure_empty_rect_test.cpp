// Measuring from a rectangle of no width: the ellipsis flags have nothing to fit the text to, so
// the rectangle grows to the whole text, as a single line's measure bounds its last character.
#include <gtest/gtest.h>

#include "platform/windows.h"

namespace {

TEST(TextMeasureEmptyRect, EllipsisFlagsMeasureTheWholeTextFromNoWidth) {
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));  // 6 pixels a character under test metrics
  const struct {
    const char* name;
    UINT format;
    LONG start_width;
    LONG measured;
  } cases[] = {
      {"end ellipsis from nothing", DT_END_ELLIPSIS, 0, 60},
      {"path ellipsis from nothing", DT_PATH_ELLIPSIS, 0, 60},
      {"no ellipsis from nothing", 0, 0, 60},
      {"end ellipsis in a given width still cuts", DT_END_ELLIPSIS, 30, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RECT r{0, 0, c.start_width, 0};
    EXPECT_NE(DrawTextW(dc, L"Name\\of it", -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | c.format), 0);
    EXPECT_EQ(r.right, c.measured);
    EXPECT_EQ(r.bottom, 13);
  }
  DeleteDC(dc);
}

}  // namespace
