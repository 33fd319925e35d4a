// Text under the test metrics: GetTextMetricsW, GetTextExtentPoint32W and DrawTextW's layout.
#include <gtest/gtest.h>

#include <limits>

#include "platform/windows.h"

namespace {

// A memory DC with the dialog font selected, freed with everything it made.
class TextLayout : public ::testing::Test {
 protected:
  // The object counts are taken before the DC is made, so the DC itself is part of what TearDown
  // expects to see gone.
  void SetUp() override {
    before_ = win::ui::live_gdi_objects();
    dc_ = CreateCompatibleDC(nullptr);
    // At 96 DPI this font is 13 pixels high and 6 wide for each character, and the pixel numbers
    // in the tests below rest on that.
    SelectObject(dc_, GetStockObject(DEFAULT_GUI_FONT));
  }
  // The DC has to go before the counts are compared, or it would show up as a leak itself. A test
  // that leaves a font of its own alive fails here, with the live objects listed.
  void TearDown() override {
    DeleteDC(dc_);
    EXPECT_EQ(win::ui::live_gdi_objects(), before_) << win::ui::describe_live_gdi_objects();
  }

  // The lines DrawTextW placed for that text in that rectangle.
  std::vector<win::ui::text_line> draw(const wchar_t* text, RECT rc, UINT format, int* answer = nullptr) {
    // The recorder has to exist before the draw and is asked for its calls while it is still
    // alive, so it holds just this one DrawTextW.
    win::ui::drawing_recorder recorder(dc_);
    // The rectangle came in by value, so whatever DrawTextW writes to it stays here. The -1 has
    // the length found from the terminator.
    int height = DrawTextW(dc_, text, -1, &rc, format);
    if (answer) *answer = height;
    auto calls = recorder.calls();
    // Anything other than exactly one recorded call gives an empty list, which the size assertions
    // in the callers then report.
    return calls.size() == 1 ? calls[0].lines : std::vector<win::ui::text_line>{};
  }

  HDC dc_ = nullptr;

 private:
  win::ui::gdi_counts before_;
};

// With e as the character height, -16 gives round(19.2) = 19 high and round(8.8) = 9 wide. A
// positive 24 is the cell, so e is 24 / 1.2 = 20, and 13 gives 10.83, which rounds to 11.
TEST_F(TextLayout, MetricsFollowTheCharacterHeight) {
  struct row {
    LONG lfHeight;
    LONG height, ascent, average;
  };
  // tmHeight round(1.2e), tmAscent e, tmAveCharWidth round(0.55e); a positive height is the cell.
  for (const row& r : std::initializer_list<row>{{-11, 13, 11, 6},
                                                 {-16, 19, 16, 9},
                                                 {-10, 12, 10, 6},  // 5.5 rounds up
                                                 {-20, 24, 20, 11},
                                                 {-1, 1, 1, 1},
                                                 {24, 24, 20, 11},
                                                 {13, 13, 11, 6},
                                                 {0, 13, 11, 6}}) {  // 0: the dialog font's size
    LOGFONTW lf{};
    lf.lfHeight = r.lfHeight;
    HFONT font = CreateFontIndirectW(&lf);
    // The old font is kept because a font must not be deleted while a DC still has it selected; it
    // is put back before DeleteObject in each round.
    HGDIOBJ old = SelectObject(dc_, font);
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(dc_, &tm));
    EXPECT_EQ(tm.tmHeight, r.height) << r.lfHeight;
    EXPECT_EQ(tm.tmAscent, r.ascent) << r.lfHeight;
    EXPECT_EQ(tm.tmDescent, r.height - r.ascent) << r.lfHeight;
    EXPECT_EQ(tm.tmAveCharWidth, r.average) << r.lfHeight;
    SIZE size{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc_, L"abcdefg", 7, &size));
    EXPECT_EQ(size.cx, 7 * r.average) << "every character advances the average width";
    EXPECT_EQ(size.cy, r.height);
    SelectObject(dc_, old);
    DeleteObject(font);
  }
}

// The 144 DPI row has the same numbers as a height of -16 in the test above, and the 96 DPI row
// those of -11.
TEST_F(TextLayout, TheDefaultGuiFontIsThirteenHighAndSixWideAt96Dpi) {
  struct row {
    UINT dpi;
    LONG height, ascent, average;
  };
  for (const row& r : std::initializer_list<row>{{96, 13, 11, 6}, {144, 19, 16, 9}}) {
    // The font was selected before this scope began, so the metrics have to follow the DPI in
    // force at the time of the call. The scope ends with each round, and the 13 expected after the
    // loop needs 96 DPI back.
    win::ui::scoped_dpi dpi(r.dpi);
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(dc_, &tm));
    EXPECT_EQ(tm.tmHeight, r.height) << r.dpi;
    EXPECT_EQ(tm.tmAscent, r.ascent) << r.dpi;
    EXPECT_EQ(tm.tmAveCharWidth, r.average) << r.dpi;
  }
  // The font stays usable after a DeleteObject.
  EXPECT_TRUE(DeleteObject(GetStockObject(DEFAULT_GUI_FONT)));
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(dc_, &tm));
  EXPECT_EQ(tm.tmHeight, 13);
}

TEST_F(TextLayout, ExtentsRefuseBadArguments) {
  SIZE size{};
  // An empty text is valid: it has no width but still the height of a line.
  EXPECT_TRUE(GetTextExtentPoint32W(dc_, L"", 0, &size));
  EXPECT_EQ(size.cx, 0);
  EXPECT_EQ(size.cy, 13);
  EXPECT_FALSE(GetTextExtentPoint32W(dc_, L"ab", -1, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(GetTextExtentPoint32W(dc_, nullptr, 2, &size));
  EXPECT_FALSE(GetTextExtentPoint32W(nullptr, L"ab", 2, &size));
  EXPECT_FALSE(GetTextMetricsW(dc_, nullptr));
}

// Each line adds 13 to the bottom and the widest line sets the right edge: "two three" is 9 * 6 =
// 54, and three lines make 39. Under DT_SINGLELINE the CR and LF don't break the line but take a
// character's width each, so 3 + 2 + 9 characters measure 84.
TEST_F(TextLayout, CalcRectMeasures) {
  struct row {
    const wchar_t* text;
    UINT format;
    LONG width;  // of the rectangle given
    LONG right, bottom;
  };
  for (const row& r : std::initializer_list<row>{
           {L"abcd", DT_CALCRECT, 500, 24, 13},
           {L"abcd", DT_CALCRECT | DT_SINGLELINE, 1, 24, 13},
           {L"&File", DT_CALCRECT, 500, 24, 13},                   // the prefix takes no room
           {L"&File", DT_CALCRECT | DT_NOPREFIX, 500, 30, 13},
           {L"a&&b", DT_CALCRECT, 500, 18, 13},
           {L"one\r\ntwo three\nx", DT_CALCRECT, 500, 54, 39},
           {L"one\r\ntwo three", DT_CALCRECT | DT_SINGLELINE, 500, 84, 13},
           {L"aa bb cc", DT_CALCRECT | DT_WORDBREAK, 30, 30, 26},  // "aa bb" then "cc"
           {L"", DT_CALCRECT, 500, 0, 13},
       }) {
    // The rectangle starts away from the origin and with no height, so a result that forgot the
    // left or top offset would show.
    RECT rc{10, 20, 10 + r.width, 20};
    int height = DrawTextW(dc_, r.text, -1, &rc, r.format);
    EXPECT_EQ(rc.left, 10) << r.text;
    EXPECT_EQ(rc.top, 20) << r.text;
    EXPECT_EQ(rc.right, 10 + r.right) << r.text;
    EXPECT_EQ(rc.bottom, 20 + r.bottom) << r.text;
    EXPECT_EQ(height, r.bottom) << r.text;
  }
}

// In 60 pixels "The quick" takes 54 and fits, while adding " brown" would need 90. At 53 even
// those 54 are one too many, so each word gets a line of its own.
TEST_F(TextLayout, WordBreakWrapsAtBlanks) {
  struct row {
    const wchar_t* text;
    LONG width;
    std::vector<std::wstring> lines;
  };
  for (const row& r : std::initializer_list<row>{
           {L"The quick brown fox", 60, {L"The quick", L"brown fox"}},
           {L"The quick brown fox", 53, {L"The", L"quick", L"brown", L"fox"}},
           {L"The quick brown fox", 1000, {L"The quick brown fox"}},
           {L"unbreakable word", 30, {L"unbreakable", L"word"}},  // a long word stays whole
           {L"a    b", 12, {L"a", L"b"}},                         // the blanks at a break go
           {L"  lead", 100, {L"  lead"}},
           {L"one\ntwo three", 30, {L"one", L"two", L"three"}},
       }) {
    auto lines = draw(r.text, {0, 0, r.width, 100}, DT_WORDBREAK);
    ASSERT_EQ(lines.size(), r.lines.size()) << r.text << " in " << r.width;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].text, r.lines[i]) << r.text << " in " << r.width;
      // Lines follow each other at the font height with no extra gap, so the third line starts at
      // 26.
      EXPECT_EQ(lines[i].origin.y, static_cast<LONG>(13 * i));
    }
  }
}

// The three dots take 18 pixels and whole characters fill what is left: in 59 that is 41 / 6 = 6
// characters, in 30 it is 2, and in 10 the dots stand alone though they don't fit. For a path the
// dots and "\file.txt" take 72, so 90 leaves room for "C:\" and 120 for "C:\Users".
TEST_F(TextLayout, EllipsesCutToTheWidth) {
  struct row {
    const wchar_t* text;
    UINT format;
    LONG width;
    const wchar_t* shown;
  };
  for (const row& r : std::initializer_list<row>{
           {L"abcdefghij", DT_END_ELLIPSIS, 60, L"abcdefghij"},  // fits
           {L"abcdefghij", DT_END_ELLIPSIS, 59, L"abcdef..."},
           {L"abcdefghij", DT_END_ELLIPSIS, 30, L"ab..."},
           {L"abcdefghij", DT_END_ELLIPSIS, 10, L"..."},
           {L"C:\\Users\\me\\Documents\\file.txt", DT_PATH_ELLIPSIS, 90, L"C:\\...\\file.txt"},
           {L"C:\\Users\\me\\Documents\\file.txt", DT_PATH_ELLIPSIS, 120, L"C:\\Users...\\file.txt"},
           {L"C:\\Users\\me\\Documents\\file.txt", DT_PATH_ELLIPSIS, 180, L"C:\\Users\\me\\Documents\\file.txt"},
           {L"C:\\Users\\me\\Documents\\file.txt", DT_PATH_ELLIPSIS, 30, L"...\\file.txt"},  // keeps the last element
           {L"no-separators-here", DT_PATH_ELLIPSIS, 60, L"no-sepa..."},
       }) {
    auto lines = draw(r.text, {0, 0, r.width, 13}, DT_SINGLELINE | r.format);
    ASSERT_EQ(lines.size(), 1u) << r.text;
    EXPECT_EQ(lines[0].text, r.shown) << r.text << " in " << r.width;
    RECT rc{0, 0, r.width, 0};
    DrawTextW(dc_, r.text, -1, &rc, DT_SINGLELINE | DT_CALCRECT | r.format);
    // The measured width can exceed the given one: the path in 30 pixels still measures 12 * 6 =
    // 72.
    EXPECT_EQ(rc.right, static_cast<LONG>(6 * std::wcslen(r.shown))) << "measures what it would show: " << r.text;
    // DT_MODIFYSTRING writes the shown text back into a buffer four characters longer.
    std::wstring buffer = std::wstring(r.text) + L"####";
    RECT modified{0, 0, r.width, 0};
    // The count covers only the original text, so the "####" behind it is spare room and not part
    // of what is laid out.
    DrawTextW(dc_, buffer.data(), static_cast<int>(std::wcslen(r.text)), &modified,
              DT_SINGLELINE | DT_CALCRECT | DT_MODIFYSTRING | r.format);
    // A text that fits leaves the buffer untouched, "####" included. A cut text is written back
    // with its terminator, which is where c_str() stops reading.
    EXPECT_EQ(std::wstring(buffer.c_str()), std::wcscmp(r.text, r.shown) == 0 ? buffer : std::wstring(r.shown)) << r.text;
  }
}

TEST_F(TextLayout, PrefixesMarkTheNextCharacter) {
  struct row {
    const wchar_t* text;
    UINT format;
    const wchar_t* shown;
    // Index into the shown text, counted after the prefix is removed, or -1 for no underline: in
    // "Save &as" the marked "a" is at 5.
    int underline;
  };
  for (const row& r : std::initializer_list<row>{
           {L"&Open", 0, L"Open", 0},
           {L"Save &as", 0, L"Save as", 5},
           {L"Fish && chips", 0, L"Fish & chips", -1},
           {L"Trailing&", 0, L"Trailing", -1},
           {L"&Open", DT_NOPREFIX, L"&Open", -1},
           {L"&Open", DT_HIDEPREFIX, L"Open", -1},
       }) {
    auto lines = draw(r.text, {0, 0, 200, 13}, DT_SINGLELINE | r.format);
    ASSERT_EQ(lines.size(), 1u) << r.text;
    EXPECT_EQ(lines[0].text, r.shown) << r.text;
    EXPECT_EQ(lines[0].underline, r.underline) << r.text;
  }
}

// Centred, x is 10 + (100 - 24) / 2 = 48 and y is 20 + (40 - 13) / 2 = 33, with the half pixel
// dropped. The answer is the distance from the rectangle's top to the text's bottom, so 33 + 13 -
// 20 = 26, and not just the text height.
TEST_F(TextLayout, AlignmentPlacesTheLines) {
  struct row {
    UINT format;
    POINT origin;
    int answer;
  };
  // "abcd" is 24x13 in a 100x40 rectangle at (10, 20).
  for (const row& r : std::initializer_list<row>{
           {DT_SINGLELINE, {10, 20}, 13},
           {DT_SINGLELINE | DT_CENTER, {48, 20}, 13},
           {DT_SINGLELINE | DT_RIGHT, {86, 20}, 13},
           {DT_SINGLELINE | DT_VCENTER, {10, 33}, 26},
           {DT_SINGLELINE | DT_BOTTOM | DT_RIGHT, {86, 47}, 40},
           {DT_VCENTER, {10, 20}, 13},  // vertical placement needs a single line
       }) {
    int answer = 0;
    auto lines = draw(L"abcd", {10, 20, 110, 60}, r.format, &answer);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].origin.x, r.origin.x) << std::hex << r.format;
    EXPECT_EQ(lines[0].origin.y, r.origin.y) << std::hex << r.format;
    EXPECT_EQ(answer, r.answer) << std::hex << r.format;
  }
}

TEST_F(TextLayout, RectanglesAtTheEdgesOfTheRangeAreClamped) {
  constexpr LONG low = std::numeric_limits<LONG>::min(), high = std::numeric_limits<LONG>::max();
  // Only 5 pixels remain up to the largest LONG, while the text needs 24 by 13. Both edges stop at
  // the limit instead of wrapping to negative values, yet the returned height is still 13.
  RECT rc{high - 5, high - 5, high, high};
  EXPECT_EQ(DrawTextW(dc_, L"abcd", -1, &rc, DT_CALCRECT | DT_SINGLELINE), 13);
  EXPECT_EQ(rc.right, high);
  EXPECT_EQ(rc.bottom, high);
  int answer = 0;
  // This rectangle's width and height are 2^32 - 1, more than a LONG holds, so centring needs
  // wider arithmetic.
  auto lines = draw(L"abcd", {low, low, high, high}, DT_SINGLELINE | DT_CENTER | DT_VCENTER, &answer);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].origin.x, -13);  // low + (2^32 - 1 - 24) / 2
  EXPECT_EQ(lines[0].origin.y, -7);   // low + (2^32 - 1 - 13) / 2
  EXPECT_EQ(answer, high) << "the bottom's offset from the top, held to the range";
  // Here the right edge lies left of the left edge. No character fits, so just the dots remain,
  // and right alignment would put them 18 below the smallest LONG; the origin is held at that
  // limit.
  lines = draw(L"abcd", {high - 1, 0, low, 13}, DT_SINGLELINE | DT_RIGHT | DT_END_ELLIPSIS);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, L"...");
  EXPECT_EQ(lines[0].origin.x, low);
}

TEST_F(TextLayout, DrawTextRefusesBadArguments) {
  RECT rc{0, 0, 10, 10};
  EXPECT_EQ(DrawTextW(dc_, nullptr, 3, &rc, 0), 0);
  EXPECT_EQ(DrawTextW(dc_, L"abc", 3, nullptr, 0), 0);
  // Of the negative counts, -1 has the meaning "up to the terminator"; -2 is refused.
  EXPECT_EQ(DrawTextW(dc_, L"abc", -2, &rc, 0), 0);
  EXPECT_EQ(DrawTextW(nullptr, L"abc", 3, &rc, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A counted text need not be terminated.
  const wchar_t counted[] = {L'a', L'b', L'c', L'd'};
  RECT measured{0, 0, 100, 0};
  // Two of the four characters are counted, so the width is 2 * 6 = 12 and nothing depends on a
  // terminator.
  EXPECT_EQ(DrawTextW(dc_, counted, 2, &measured, DT_CALCRECT), 13);
  EXPECT_EQ(measured.right, 12);
}

}  // namespace
