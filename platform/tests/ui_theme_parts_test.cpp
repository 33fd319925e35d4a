// The themed parts and their classic stand-ins: sizes at 96 and 144 DPI, the errors of bad
// handles, parts and arguments, and each state's pixels on a tiny bitmap with themes on and off;
// the metrics and colours the classic paths draw with.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "platform/tests/ui_test_support.h"

namespace {

// The DPI and the theme switch outlive a single test, so each test must hand them back. gtest
// builds a new fixture for each test, so `dpi_before` is read before the body runs, and TearDown
// runs even when an ASSERT has left the body early. The DPI goes back to what it was, while themes
// are simply turned on: the tests here that open themes count on starting that way.
struct ThemePartsTest : ::testing::Test {
  UINT dpi_before = win::ui::dpi();
  void TearDown() override {
    win::ui::set_dpi(dpi_before);
    win::ui::set_themes_enabled(true);
  }
};

// Draws into a bitmap first filled with a colour no part uses, and answers its pixels as rows of
// characters: each colour of the legend as its character, any other as '?'.
std::vector<std::string> draw_map(int cx, int cy, const std::function<void(HDC, RECT)>& draw) {
  // The bitmap is made from the screen's DC and not from the memory DC: a new memory DC holds a
  // monochrome bitmap, and one made compatible with it would lose the colours.
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, cx, cy);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all{0, 0, cx, cy};
  // Whatever the draw leaves alone stays magenta and comes out as '.', which tells an untouched
  // pixel from one painted white (' '). The brush is not selected into the DC, so it can be
  // deleted right after the fill.
  HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
  FillRect(dc, &all, magenta);
  DeleteObject(magenta);
  draw(dc, all);
  // The bitmap leaves the DC before its pixels are read and before it is deleted; GDI does not
  // delete a bitmap that is still selected into a DC.
  SelectObject(dc, old);
  const std::vector<std::uint32_t> pixels = win::ui::bitmap_pixels(bitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  static const std::map<std::uint32_t, char> legend = {
      {0xFF00FF, '.'}, {0xFFFFFF, ' '}, {0x333333, '#'}, {0x000000, 'X'}, {0x0078D7, 'b'}, {0x005499, 'B'},
      {0xCCE4F7, 'p'}, {0xCCCCCC, 'g'}, {0x969696, 'o'}, {0x86898C, 'a'}, {0xF0F0F0, 'f'}, {0xA0A0A0, 's'},
      {0x696969, 'd'}, {0xE3E3E3, 'l'}, {0x6D6D6D, 't'}, {0xDA2626, 'r'}, {0xBCBCBC, 'e'}, {0xE6E6E6, 'c'}, {0xBCDCF4, 'h'}, {0xE5E5E5, 'v'},
  };
  std::vector<std::string> rows;
  for (int y = 0; y < cy; ++y) {
    std::string row;
    for (int x = 0; x < cx; ++x) {
      // The pixels lie row after row with no padding, so in a bitmap 13 wide the pixel at x 2, y 1
      // is number 15. The mask drops the top byte, which the legend's keys do not have. No
      // reference map in these tests holds a '?', so a colour outside the legend fails the
      // comparison.
      const auto found = legend.find(pixels[static_cast<std::size_t>(y * cx + x)] & 0xFFFFFF);
      row += found == legend.end() ? '?' : found->second;
    }
    rows.push_back(row);
  }
  return rows;
}

// Puts a line break before each row, so that a failed comparison prints both maps as pictures that
// start on a line of their own and can be held against each other.
std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& r : rows) out += "\n" + r;
  return out;
}

TEST_F(ThemePartsTest, PartSizesAt96And144Dpi) {
  // The sizes at 144 DPI are one and a half times those at 96, with halves rounded up: 13 gives
  // 19.5 and so 20, 9 gives 14, 7 gives 11 and 4 gives 6. A size of 0 by 0 marks a part with no
  // size of its own, which stretches to the area it is given. The two tree rows name their class
  // as a list and in capitals, and both must reach the same glyph.
  const struct {
    const wchar_t* classes;
    int part, state;
    SIZE at96, at144;
  } cases[] = {
      {L"BUTTON", BP_CHECKBOX, CBS_UNCHECKEDNORMAL, {13, 13}, {20, 20}},
      {L"BUTTON", BP_CHECKBOX, CBS_MIXEDDISABLED, {13, 13}, {20, 20}},
      {L"Explorer::TreeView;TreeView", TVP_GLYPH, GLPS_CLOSED, {9, 9}, {14, 14}},
      {L"TREEVIEW", TVP_GLYPH, GLPS_OPENED, {9, 9}, {14, 14}},
      {L"HEADER", HP_HEADERSORTARROW, HSAS_SORTEDDOWN, {7, 4}, {11, 6}},
      {L"HEADER", HP_HEADERITEM, HIS_HOT, {0, 0}, {0, 0}},
      {L"PROGRESS", PP_BAR, 0, {0, 0}, {0, 0}},
      {L"PROGRESS", PP_FILL, PBFS_ERROR, {0, 0}, {0, 0}},
  };
  // Larger than the fixed parts in the table at either DPI, so a part that wrongly took the area's
  // size would show.
  const RECT area{0, 0, 40, 20};
  for (UINT dpi : {96u, 144u}) {
    win::ui::set_dpi(dpi);
    for (const auto& c : cases) {
      HTHEME theme = OpenThemeData(nullptr, c.classes);
      ASSERT_NE(theme, nullptr);
      const SIZE own = dpi == 96 ? c.at96 : c.at144;
      const bool stretches = own.cx == 0;
      for (THEMESIZE kind : {TS_MIN, TS_TRUE, TS_DRAW}) {
        // Starts at a size no part has; a call that answered S_OK without writing would otherwise
        // pass for the parts whose size is 0 by 0.
        SIZE size{-1, -1};
        EXPECT_EQ(GetThemePartSize(theme, nullptr, c.part, c.state, &area, kind, &size), S_OK);
        // Only a stretching part asked for TS_DRAW takes the area's size: a header item answers 0
        // by 0 for TS_MIN and TS_TRUE but 40 by 20 for TS_DRAW. A check box at 144 DPI answers 20
        // by 20 to each of the three.
        const SIZE expected = kind == TS_DRAW && stretches ? SIZE{40, 20} : own;
        EXPECT_EQ(size.cx, expected.cx) << dpi << " dpi, part " << c.part << ", kind " << kind;
        EXPECT_EQ(size.cy, expected.cy) << dpi << " dpi, part " << c.part << ", kind " << kind;
      }
      EXPECT_EQ(CloseThemeData(theme), S_OK);
    }
  }
}

// Each row spoils one argument of a call that is otherwise well formed, so the error can be put
// down to that argument. The codes differ by kind: an unknown handle gives E_HANDLE, a missing
// place for the size E_POINTER, and a missing rectangle or DC E_INVALIDARG.
TEST_F(ThemePartsTest, BadHandlesPartsAndArgumentsAreRefused) {
  HTHEME button = OpenThemeData(nullptr, L"BUTTON");
  // This class opens but has no parts to draw, so asking for one must give "not found" and not the
  // error of a bad handle.
  HTHEME other = OpenThemeData(nullptr, L"SCROLLBAR");
  ASSERT_NE(button, nullptr);
  SIZE size{};
  RECT r{0, 0, 13, 13};
  // The tiny bitmap a new memory DC comes with is enough, as each draw in the table is expected to
  // be refused.
  HDC dc = CreateCompatibleDC(nullptr);
  const HRESULT not_found = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  // The calls capture the handles, the DC, `size` and `r` by reference and run only in the loop
  // below, so the clean-up has to stay after that loop. State 13 is the one after
  // CBS_MIXEDDISABLED, the last check box state, whose size the test above asks for with success.
  const struct {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT expected;
  } cases[] = {
      {"a handle never opened", [&] { return GetThemePartSize(reinterpret_cast<HTHEME>(0x7777), nullptr, BP_CHECKBOX, 1, nullptr, TS_TRUE, &size); }, E_HANDLE},
      {"a part of another class", [&] { return GetThemePartSize(button, nullptr, TVP_GLYPH + 100, 1, nullptr, TS_TRUE, &size); }, not_found},
      {"a state beyond the part's", [&] { return GetThemePartSize(button, nullptr, BP_CHECKBOX, 13, nullptr, TS_TRUE, &size); }, not_found},
      {"a class this layer does not draw", [&] { return GetThemePartSize(other, nullptr, 1, 1, nullptr, TS_TRUE, &size); }, not_found},
      {"no size", [&] { return GetThemePartSize(button, nullptr, BP_CHECKBOX, 1, nullptr, TS_TRUE, nullptr); }, E_POINTER},
      {"an unknown kind of size", [&] { return GetThemePartSize(button, nullptr, BP_CHECKBOX, 1, nullptr, static_cast<THEMESIZE>(7), &size); }, E_INVALIDARG},
      {"a draw without a rectangle", [&] { return DrawThemeBackground(button, dc, BP_CHECKBOX, 1, nullptr, nullptr); }, E_INVALIDARG},
      {"a draw without a DC", [&] { return DrawThemeBackground(button, nullptr, BP_CHECKBOX, 1, &r, nullptr); }, E_INVALIDARG},
      {"a draw of a closed handle", [&] { return DrawThemeBackground(reinterpret_cast<HTHEME>(0x7777), dc, BP_CHECKBOX, 1, &r, nullptr); }, E_HANDLE},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  DeleteDC(dc);
  CloseThemeData(button);
  CloseThemeData(other);
}

// The maps hold for 96 DPI. The test does not set the DPI itself, so it leans on the process
// starting at 96 and on TearDown undoing what other tests set.
TEST_F(ThemePartsTest, EachStateThemedMatchesItsReferencePixels) {
  const struct {
    const wchar_t* classes;
    int part, state;
    // The size of the bitmap, which is also the rectangle the part is drawn in. The tree glyph and
    // the sort arrow get two pixels more than their own size each way: a glyph of 9 in 11 leaves a
    // margin of 1 on each side, which shows that it is centred and that the margin is not painted.
    // Header items and progress parts fill whatever they are given.
    int cx, cy;
    std::vector<std::string> expected;
  } cases[] = {
      {L"BUTTON", BP_CHECKBOX, CBS_UNCHECKEDNORMAL, 13, 13, {
           "#############",
           "#           #",
           "#           #",
           "#           #",
           "#           #",
           "#           #",
           "#           #",
           "#           #",
           "#           #",
           "#           #",
           "#           #",
           "#           #",
           "#############",
       }},
      {L"BUTTON", BP_CHECKBOX, CBS_CHECKEDNORMAL, 13, 13, {
           "#############",
           "#           #",
           "#           #",
           "#           #",
           "#        #  #",
           "#  #    ##  #",
           "#  ##  ###  #",
           "#  ######   #",
           "#   ####    #",
           "#    ##     #",
           "#           #",
           "#           #",
           "#############",
       }},
      {L"BUTTON", BP_CHECKBOX, CBS_CHECKEDHOT, 13, 13, {
           "bbbbbbbbbbbbb",
           "b           b",
           "b           b",
           "b           b",
           "b        #  b",
           "b  #    ##  b",
           "b  ##  ###  b",
           "b  ######   b",
           "b   ####    b",
           "b    ##     b",
           "b           b",
           "b           b",
           "bbbbbbbbbbbbb",
       }},
      {L"BUTTON", BP_CHECKBOX, CBS_UNCHECKEDPRESSED, 13, 13, {
           "BBBBBBBBBBBBB",
           "BpppppppppppB",
           "BpppppppppppB",
           "BpppppppppppB",
           "BpppppppppppB",
           "BpppppppppppB",
           "BpppppppppppB",
           "BpppppppppppB",
           "BpppppppppppB",
           "BpppppppppppB",
           "BpppppppppppB",
           "BpppppppppppB",
           "BBBBBBBBBBBBB",
       }},
      {L"BUTTON", BP_CHECKBOX, CBS_CHECKEDDISABLED, 13, 13, {
           "ggggggggggggg",
           "g           g",
           "g           g",
           "g           g",
           "g        g  g",
           "g  g    gg  g",
           "g  gg  ggg  g",
           "g  gggggg   g",
           "g   gggg    g",
           "g    gg     g",
           "g           g",
           "g           g",
           "ggggggggggggg",
       }},
      {L"BUTTON", BP_CHECKBOX, CBS_MIXEDNORMAL, 13, 13, {
           "#############",
           "#           #",
           "#           #",
           "#  #######  #",
           "#  #######  #",
           "#  #######  #",
           "#  #######  #",
           "#  #######  #",
           "#  #######  #",
           "#  #######  #",
           "#           #",
           "#           #",
           "#############",
       }},
      {L"TREEVIEW", TVP_GLYPH, GLPS_CLOSED, 11, 11, {
           "...........",
           ".ooooooooo.",
           ".o       o.",
           ".o   X   o.",
           ".o   X   o.",
           ".o XXXXX o.",
           ".o   X   o.",
           ".o   X   o.",
           ".o       o.",
           ".ooooooooo.",
           "...........",
       }},
      {L"TREEVIEW", TVP_GLYPH, GLPS_OPENED, 11, 11, {
           "...........",
           ".ooooooooo.",
           ".o       o.",
           ".o       o.",
           ".o       o.",
           ".o XXXXX o.",
           ".o       o.",
           ".o       o.",
           ".o       o.",
           ".ooooooooo.",
           "...........",
       }},
      {L"HEADER", HP_HEADERSORTARROW, HSAS_SORTEDUP, 9, 6, {
           ".........",
           "....a....",
           "...aaa...",
           "..aaaaa..",
           ".aaaaaaa.",
           ".........",
       }},
      {L"HEADER", HP_HEADERSORTARROW, HSAS_SORTEDDOWN, 9, 6, {
           ".........",
           ".aaaaaaa.",
           "..aaaaa..",
           "...aaa...",
           "....a....",
           ".........",
       }},
      {L"HEADER", HP_HEADERITEM, HIS_PRESSED, 6, 3, {
           "hhhhhv",
           "hhhhhv",
           "hhhhhv",
       }},
      {L"PROGRESS", PP_BAR, 0, 6, 4, {
           "eeeeee",
           "ecccce",
           "ecccce",
           "eeeeee",
       }},
      {L"PROGRESS", PP_FILL, PBFS_ERROR, 4, 2, {
           "rrrr",
           "rrrr",
       }},
  };
  for (const auto& c : cases) {
    HTHEME theme = OpenThemeData(nullptr, c.classes);
    ASSERT_NE(theme, nullptr);
    // The result is checked inside the callback, so a refused draw is reported as such, apart from
    // the difference in pixels that follows from it.
    const auto got = draw_map(c.cx, c.cy, [&](HDC dc, RECT r) {
      EXPECT_EQ(DrawThemeBackground(theme, dc, c.part, c.state, &r, nullptr), S_OK);
    });
    EXPECT_EQ(joined(got), joined(c.expected)) << "part " << c.part << ", state " << c.state;
    CloseThemeData(theme);
  }
}

TEST_F(ThemePartsTest, AClipRectangleKeepsTheDrawWithinIt) {
  HTHEME theme = OpenThemeData(nullptr, L"BUTTON");
  // The bottom edge is exclusive, so rows 0 to 5 may be painted and rows 6 to 12 must stay '.'.
  // The tick covers rows 4 to 9, so the clip cuts through the tick and not just through the box.
  const RECT clip{0, 0, 13, 6};
  const auto clipped = draw_map(13, 13, [&](HDC dc, RECT r) {
    EXPECT_EQ(DrawThemeBackground(theme, dc, BP_CHECKBOX, CBS_CHECKEDNORMAL, &r, &clip), S_OK);
  });
  // The clipped draw is compared with an unclipped one and not with a stored map, so this test
  // goes on holding if the look of the check box changes.
  const auto whole = draw_map(13, 13, [&](HDC dc, RECT r) {
    EXPECT_EQ(DrawThemeBackground(theme, dc, BP_CHECKBOX, CBS_CHECKEDNORMAL, &r, nullptr), S_OK);
  });
  for (int y = 0; y < 13; ++y)
    EXPECT_EQ(clipped[static_cast<std::size_t>(y)], y < 6 ? whole[static_cast<std::size_t>(y)] : std::string(13, '.')) << "row " << y;
  CloseThemeData(theme);
}

TEST_F(ThemePartsTest, WithThemesOffTheClassicFrameControlsPaintTheCheckBoxAndMenuGlyphs) {
  // Themes stay off for the rest of the test, and TearDown turns them on again.
  win::ui::set_themes_enabled(false);
  EXPECT_EQ(OpenThemeData(nullptr, L"BUTTON"), nullptr);
  // `drawn` is what DrawFrameControl must return; where it is FALSE the map is all '.', as a
  // refused control may not touch the bitmap. The raised-edge box takes 12 by 12 of the 13 by 13
  // and paints the last row and column white, while the flat one uses the full 13. An inactive box
  // changes both its inside ('f') and its tick ('t').
  const struct {
    UINT type, state;
    BOOL drawn;
    std::vector<std::string> expected;
  } cases[] = {
      {DFC_BUTTON, DFCS_BUTTONCHECK, TRUE, {
           "ssssssssssss ",
           "sddddddddddl ",
           "sd         l ",
           "sd         l ",
           "sd         l ",
           "sd         l ",
           "sd         l ",
           "sd         l ",
           "sd         l ",
           "sd         l ",
           "sd         l ",
           "slllllllllll ",
           "             ",
       }},
      {DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_CHECKED, TRUE, {
           "ssssssssssss ",
           "sddddddddddl ",
           "sd         l ",
           "sd         l ",
           "sd         l ",
           "sd X    X  l ",
           "sd XX  XX  l ",
           "sd XXXXXX  l ",
           "sd  XXXX   l ",
           "sd   XX    l ",
           "sd         l ",
           "slllllllllll ",
           "             ",
       }},
      {DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_CHECKED | DFCS_INACTIVE, TRUE, {
           "ssssssssssss ",
           "sddddddddddl ",
           "sdfffffffffl ",
           "sdfffffffffl ",
           "sdfffffffffl ",
           "sdftfffftffl ",
           "sdfttffttffl ",
           "sdfttttttffl ",
           "sdffttttfffl ",
           "sdfffttffffl ",
           "sdfffffffffl ",
           "slllllllllll ",
           "             ",
       }},
      {DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_CHECKED | DFCS_FLAT, TRUE, {
           "sssssssssssss",
           "s           s",
           "s           s",
           "s           s",
           "s        X  s",
           "s  X    XX  s",
           "s  XX  XXX  s",
           "s  XXXXXX   s",
           "s   XXXX    s",
           "s    XX     s",
           "s           s",
           "s           s",
           "sssssssssssss",
       }},
      {DFC_MENU, DFCS_MENUCHECK, TRUE, {
           "             ",
           "             ",
           "             ",
           "             ",
           "          X  ",
           "  X      XX  ",
           "  XX    XXX  ",
           "  XXX  XXX   ",
           "   XXXXXX    ",
           "    XXXX     ",
           "     XX      ",
           "             ",
           "             ",
       }},
      {DFC_MENU, DFCS_MENUBULLET, TRUE, {
           "             ",
           "             ",
           "             ",
           "             ",
           "    XXXXX    ",
           "    XXXXX    ",
           "    XXXXX    ",
           "    XXXXX    ",
           "    XXXXX    ",
           "             ",
           "             ",
           "             ",
           "             ",
       }},
      {DFC_BUTTON, DFCS_BUTTONPUSH, FALSE, std::vector<std::string>(13, std::string(13, '.'))},
      {DFC_SCROLL, 0, FALSE, std::vector<std::string>(13, std::string(13, '.'))},
  };
  for (const auto& c : cases) {
    const auto got = draw_map(13, 13, [&](HDC dc, RECT r) { EXPECT_EQ(DrawFrameControl(dc, &r, c.type, c.state), c.drawn); });
    EXPECT_EQ(joined(got), joined(c.expected)) << "type " << c.type << ", state 0x" << std::hex << c.state;
  }
  // The same type and state are drawn in the first row of the table, so the refusal here comes
  // from the missing DC and rectangle.
  EXPECT_FALSE(DrawFrameControl(nullptr, nullptr, DFC_BUTTON, DFCS_BUTTONCHECK));
}

// The first loop expects the process to be at 96 DPI already. At 144 the sizes grow by half with
// halves rounded up, so 17 gives 25.5 and then 26, and 16 gives 24; the border stays at 1 at both.
TEST_F(ThemePartsTest, ClassicMetricsScaleWithTheDpiAndTheClassicColoursAreDistinct) {
  const struct {
    int index, at96, at144;
  } metrics[] = {{SM_CXVSCROLL, 17, 26}, {SM_CYHSCROLL, 17, 26}, {SM_CXBORDER, 1, 1}, {SM_CXICON, 32, 48}, {SM_CXSMICON, 16, 24}};
  for (const auto& m : metrics) EXPECT_EQ(GetSystemMetrics(m.index), m.at96) << m.index;
  win::ui::set_dpi(144);
  for (const auto& m : metrics) EXPECT_EQ(GetSystemMetrics(m.index), m.at144) << m.index;
  // The text colours stand out from the backgrounds they are drawn on.
  const std::pair<int, int> on[] = {{COLOR_WINDOWTEXT, COLOR_WINDOW}, {COLOR_HIGHLIGHTTEXT, COLOR_HIGHLIGHT},
                                    {COLOR_GRAYTEXT, COLOR_WINDOW},   {COLOR_BTNTEXT, COLOR_BTNFACE},
                                    {COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT}, {COLOR_3DDKSHADOW, COLOR_3DLIGHT},
                                    {COLOR_HOTLIGHT, COLOR_WINDOW}};
  // Only a difference is asked for, not particular colours, so the palette may change as long as
  // text and edges can still be seen. The shadow pairs are the two sides of a classic edge, which
  // would vanish if they were equal.
  for (const auto& [text, back] : on) EXPECT_NE(GetSysColor(text), GetSysColor(back)) << text << " on " << back;
}

}  // namespace
