// The real text metrics: the dialog faces found as Liberation Sans, characters it lacks taken
// from DejaVu Sans, heavier weights wider, the dialog font's height; the test metrics stay the
// default.
#include <gtest/gtest.h>

#include <cwchar>

#include "platform/windows.h"

namespace {

LOGFONTW face(const wchar_t* name, LONG height = -11, LONG weight = FW_NORMAL) {
  LOGFONTW font{};
  font.lfHeight = height;
  font.lfWeight = weight;
  std::wcsncpy(font.lfFaceName, name, LF_FACESIZE - 1);
  return font;
}

// A memory DC with a font of that description selected, freed with it.
class font_dc {
 public:
  explicit font_dc(const LOGFONTW& description) {
    dc_ = CreateCompatibleDC(nullptr);
    font_ = CreateFontIndirectW(&description);
    previous_ = SelectObject(dc_, font_);
  }
  explicit font_dc(HGDIOBJ stock) {
    dc_ = CreateCompatibleDC(nullptr);
    previous_ = SelectObject(dc_, stock);
  }
  ~font_dc() {
    SelectObject(dc_, previous_);
    if (font_) DeleteObject(font_);
    DeleteDC(dc_);
  }
  LONG width(const wchar_t* text) const {
    SIZE size{};
    EXPECT_TRUE(GetTextExtentPoint32W(dc_, text, static_cast<int>(std::wcslen(text)), &size));
    return size.cx;
  }
  TEXTMETRICW metrics() const {
    TEXTMETRICW tm{};
    EXPECT_TRUE(GetTextMetricsW(dc_, &tm));
    return tm;
  }

 private:
  HDC dc_ = nullptr;
  HFONT font_ = nullptr;
  HGDIOBJ previous_ = nullptr;
};

TEST(RealMetrics, TheDialogFacesResolveToLiberationSansAndMissingCharactersToDejaVuSans) {
  for (const wchar_t* name : {L"MS Shell Dlg", L"MS Shell Dlg 2", L"MS Sans Serif", L"Microsoft Sans Serif", L"Tahoma", L"Segoe UI"}) {
    const win::ui::font_source source = win::ui::font_source_of(face(name), L'A');
    EXPECT_EQ(source.family, "Liberation Sans") << win::wide_to_utf8(name);
    EXPECT_FALSE(source.file.empty());
  }
  // A check mark is not in Liberation Sans.
  const win::ui::font_source check = win::ui::font_source_of(face(L"MS Shell Dlg"), L'\u2713');
  EXPECT_EQ(check.family, "DejaVu Sans") << check.file;
  // A bold request finds the bold face.
  EXPECT_NE(win::ui::font_source_of(face(L"MS Shell Dlg", -11, FW_BOLD), L'A').style.find("Bold"), std::string::npos);
}

TEST(RealMetrics, TheTestMetricsStayTheDefaultUntilSwitched) {
  ASSERT_FALSE(win::ui::real_metrics());
  {
    font_dc dialog(GetStockObject(DEFAULT_GUI_FONT));
    EXPECT_EQ(dialog.width(L"iiii"), dialog.width(L"WWWW")) << "every character the same under the test metrics";
    EXPECT_EQ(dialog.metrics().tmHeight, 13);
    EXPECT_EQ(dialog.width(L"W"), 6);
  }
  win::ui::scoped_real_metrics real;
  font_dc dialog(GetStockObject(DEFAULT_GUI_FONT));
  EXPECT_LT(dialog.width(L"iiii"), dialog.width(L"WWWW"));
  EXPECT_GT(dialog.width(L"Hello, world"), 0);
}

TEST(RealMetrics, TheDialogFontAt96DpiIsWithinAPixelOf13High) {
  win::ui::scoped_dpi dpi(96);
  win::ui::scoped_real_metrics real;
  font_dc dialog(GetStockObject(DEFAULT_GUI_FONT));
  const TEXTMETRICW tm = dialog.metrics();
  EXPECT_LE(std::abs(tm.tmHeight - 13), 1) << tm.tmHeight;
  EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
  EXPECT_GE(tm.tmAveCharWidth, 5);
  EXPECT_LE(tm.tmAveCharWidth, 7);
  // At 144 DPI the same font grows by half.
  win::ui::scoped_dpi large(144);
  font_dc scaled(GetStockObject(DEFAULT_GUI_FONT));
  EXPECT_LE(std::abs(scaled.metrics().tmHeight - 19), 1) << scaled.metrics().tmHeight;
}

// Dialogs are laid out in units of the dialog font's average letter (the dialog base units): the
// faces standing for the dialog faces draw their letters that wide on average, at each DPI, so
// texts fit the controls made for them. Other faces keep their own widths.
TEST(RealMetrics, TheDialogFacesLettersAreAsWideAsTheDialogUnitsAssume) {
  const wchar_t* letters = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  struct row {
    UINT dpi;
    const wchar_t* face;
  } rows[] = {{96, L"MS Shell Dlg"}, {96, L"Tahoma"}, {96, L"Segoe UI"}, {144, L"MS Shell Dlg"}};
  for (const auto& r : rows) {
    win::ui::scoped_dpi dpi(r.dpi);
    const LONG em = -MulDiv(8, static_cast<int>(r.dpi), 72);
    LONG units = 0;
    {
      // The base units as the test metrics give them, which the dialogs are laid out with.
      font_dc test(face(r.face, em));
      units = test.width(L"x");
    }
    win::ui::scoped_real_metrics real;
    font_dc dialog(face(r.face, em));
    const double average = static_cast<double>(dialog.width(letters)) / 52.0;
    EXPECT_LE(std::abs(average - units), 0.3) << win::wide_to_utf8(r.face) << " at " << r.dpi << ": " << average
                                               << " against " << units;
  }
  // Arial is no dialog face: it stays wider.
  win::ui::scoped_real_metrics real;
  font_dc arial(face(L"Arial", -11));
  font_dc dialog(face(L"MS Shell Dlg", -11));
  EXPECT_GT(arial.width(letters), dialog.width(letters));
}

TEST(RealMetrics, WeightSixHundredWidensText) {
  win::ui::scoped_real_metrics real;
  const wchar_t* text = L"Synchronising your files";
  struct row {
    LONG lighter, heavier;
  } rows[] = {{FW_NORMAL, 600}, {FW_NORMAL, FW_BOLD}};
  for (const auto& r : rows) {
    font_dc light(face(L"MS Shell Dlg", -11, r.lighter));
    font_dc heavy(face(L"MS Shell Dlg", -11, r.heavier));
    EXPECT_GT(heavy.width(text), light.width(text)) << r.heavier << " against " << r.lighter;
  }
}

TEST(RealMetrics, DrawTextLaysOutWithEachCharactersOwnWidth) {
  win::ui::scoped_real_metrics real;
  font_dc dialog(GetStockObject(DEFAULT_GUI_FONT));
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  RECT narrow{0, 0, 0, 0};
  RECT wide{0, 0, 0, 0};
  DrawTextW(dc, L"iiiiiiii", -1, &narrow, DT_CALCRECT | DT_SINGLELINE);
  DrawTextW(dc, L"MMMMMMMM", -1, &wide, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_LT(narrow.right, wide.right);
  EXPECT_EQ(wide.right, dialog.width(L"MMMMMMMM"));
  // An end ellipsis keeps what fits with the dots.
  std::wstring text = L"A long line of text that does not fit";
  RECT box{0, 0, 60, 20};
  win::ui::drawing_recorder recorder(dc);
  DrawTextW(dc, text.c_str(), -1, &box, DT_SINGLELINE | DT_END_ELLIPSIS);
  const auto calls = recorder.calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].lines.size(), 1u);
  const std::wstring& shown = calls[0].lines[0].text;
  EXPECT_TRUE(shown.ends_with(L"...")) << win::wide_to_utf8(shown);
  EXPECT_LE(dialog.width(shown.c_str()), 60);
  SelectObject(dc, previous);
  DeleteDC(dc);
}

}  // namespace
