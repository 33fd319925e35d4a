// GDI objects and DCs: the handle table's live counts, stock objects, selections, bitmaps and
// their pixels, GetDC with the window system's check, device capabilities and the recorder.
#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <thread>

#include "platform/windows.h"

namespace {

// Every test ends with the objects it made freed.
class GdiObjects : public ::testing::Test {
 protected:
  // The count is taken afresh before each test, so a test is judged by the difference it makes and
  // not by an absolute number.
  void SetUp() override { before_ = win::ui::live_gdi_objects(); }
  void TearDown() override {
    // Some tests install a check that captures their locals by reference, and those locals are
    // gone once the body has returned. Clearing it here keeps the next test's GetDC from calling
    // into them.
    win::ui::set_window_check(nullptr);
    EXPECT_EQ(win::ui::live_gdi_objects(), before_) << win::ui::describe_live_gdi_objects();
  }

 private:
  win::ui::gdi_counts before_;
};

// MulDiv answers -1 for failure, both for a zero denominator and for a quotient too large for an
// int. In the last row the product needs 62 bits while the quotient fits again, so the
// multiplication has to be done wider than an int.
TEST(MulDivRounding, HalvesGoAwayFromZero) {
  struct row {
    int number, numerator, denominator, expected;
  };
  // Naming the initializer_list type is what lets the bare inner braces become rows; a range-for
  // can't deduce a type from nested braces alone.
  for (const row& r : std::initializer_list<row>{
           {317, 6, 4, 476},       // 475.5
           {86, 13, 8, 140},       // 139.75
           {-317, 6, 4, -476},     // -475.5
           {317, -6, 4, -476},
           {-3, 1, -2, 2},         // 1.5
           {10, 1, 4, 3},          // 2.5
           {9, 1, 4, 2},           // 2.25
           {1, 1, 0, -1},          // no denominator
           {0x7FFFFFFF, 2, 1, -1}, // beyond an int
           {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
       })
    EXPECT_EQ(MulDiv(r.number, r.numerator, r.denominator), r.expected)
        << r.number << " * " << r.numerator << " / " << r.denominator;
}

// DeleteObject reports success on a stock object and changes nothing. That nothing is counted
// either is checked by the fixture, which compares the live counts after the test.
TEST_F(GdiObjects, StockObjectsSurviveDeleteObjectAndDoNotCount) {
  struct row {
    int index;
    // What GetObjectW returns when it is asked with a null buffer: the bytes a full description
    // needs, which also tells a brush, a pen and a font apart.
    int description_size;
  };
  for (const row& r : std::initializer_list<row>{{WHITE_BRUSH, sizeof(LOGBRUSH)}, {NULL_BRUSH, sizeof(LOGBRUSH)},
                                                 {BLACK_PEN, sizeof(LOGPEN)}, {SYSTEM_FONT, sizeof(LOGFONTW)},
                                                 {DEFAULT_GUI_FONT, sizeof(LOGFONTW)}, {DC_BRUSH, sizeof(LOGBRUSH)}}) {
    HGDIOBJ object = GetStockObject(r.index);
    ASSERT_NE(object, nullptr) << r.index;
    EXPECT_EQ(GetStockObject(r.index), object) << "one object per number";
    EXPECT_TRUE(DeleteObject(object)) << r.index;
    EXPECT_TRUE(DeleteObject(object)) << "still there: " << r.index;
    // This comes after two deletes on purpose: a handle that had really been freed would answer 0
    // here, as a deleted font does.
    EXPECT_EQ(GetObjectW(object, 0, nullptr), r.description_size) << r.index;
  }
  // The default palette has a number but no object behind it. The two numbers after it lie just
  // outside the range, as DC_PEN, the highest stock number, is 19.
  EXPECT_EQ(GetStockObject(DEFAULT_PALETTE), nullptr);
  EXPECT_EQ(GetStockObject(-1), nullptr);
  EXPECT_EQ(GetStockObject(20), nullptr);
  LOGBRUSH brush{};
  ASSERT_EQ(GetObjectW(GetStockObject(LTGRAY_BRUSH), sizeof brush, &brush), static_cast<int>(sizeof brush));
  EXPECT_EQ(brush.lbStyle, BS_SOLID);
  EXPECT_EQ(brush.lbColor, RGB(192, 192, 192));
}

// Eight points are 8 * dpi / 72 pixels: 10.67 at 96 dpi rounds to 11, 13.33 at 120 to 13, 144
// gives exactly 16, and 21.33 at 192 rounds to 21. The height is negative because it measures the
// characters and not the line cell.
TEST_F(GdiObjects, TheDefaultGuiFontIsTheEightPointDialogFontAtEveryDpi) {
  struct row {
    UINT dpi;
    LONG height;
  };
  for (const row& r : std::initializer_list<row>{{96, -11}, {120, -13}, {144, -16}, {192, -21}}) {
    // The scope has to be open before GetStockObject is called, and it closes at the end of each
    // pass, so no row sees the dpi of the one before it.
    win::ui::scoped_dpi dpi(r.dpi);
    LOGFONTW font{};
    ASSERT_EQ(GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font), static_cast<int>(sizeof font));
    EXPECT_EQ(font.lfHeight, r.height) << r.dpi;
    EXPECT_EQ(font.lfWeight, FW_NORMAL);
    EXPECT_STREQ(font.lfFaceName, L"MS Shell Dlg");
  }
}

TEST_F(GdiObjects, CreatedFontsCountUntilDeletedAndKeepTheirDescription) {
  LOGFONTW wanted{};
  wanted.lfHeight = -15;
  wanted.lfWeight = FW_BOLD;
  wanted.lfItalic = 1;
  std::wcscpy(wanted.lfFaceName, L"Some Face");
  // A snapshot inside the test, so that the font alone accounts for the change and the return to
  // the old counts is seen straight after DeleteObject.
  auto before = win::ui::live_gdi_objects();
  HFONT font = CreateFontIndirectW(&wanted);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(win::ui::live_gdi_objects().fonts, before.fonts + 1);
  LOGFONTW got{};
  EXPECT_EQ(GetObjectW(font, sizeof got, &got), static_cast<int>(sizeof got));
  EXPECT_EQ(got.lfHeight, -15);
  EXPECT_EQ(got.lfWeight, FW_BOLD);
  EXPECT_EQ(got.lfItalic, 1);
  EXPECT_STREQ(got.lfFaceName, L"Some Face");
  // A short buffer gets the start of the description.
  LONG height = 0;
  // lfHeight is the first field of LOGFONTW, so a buffer of that size receives just the height.
  // The return value is the number of bytes written, not the size of the whole description.
  EXPECT_EQ(GetObjectW(font, sizeof height, &height), static_cast<int>(sizeof height));
  EXPECT_EQ(height, -15);
  EXPECT_TRUE(DeleteObject(font));
  EXPECT_EQ(win::ui::live_gdi_objects(), before);
  // A second delete must fail without touching anything else. This relies on the handle not having
  // been given to a new object in the meantime.
  EXPECT_FALSE(DeleteObject(font)) << "deleted already";
  EXPECT_EQ(GetObjectW(font, sizeof got, &got), 0);
  EXPECT_EQ(CreateFontIndirectW(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(GdiObjects, AMemoryDcStartsWithTheStockSelectionsAndSwapsThem) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  LOGFONTW wanted{};
  wanted.lfHeight = -20;
  HFONT font = CreateFontIndirectW(&wanted);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), GetStockObject(SYSTEM_FONT));
  // SelectObject hands back the object it displaced. The caller keeps it, because selecting it
  // again is the way to get its own font out of the DC.
  HGDIOBJ previous = SelectObject(dc, font);
  EXPECT_EQ(previous, GetStockObject(SYSTEM_FONT));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), font);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), GetStockObject(BLACK_PEN));
  EXPECT_EQ(GetCurrentObject(dc, 3), nullptr) << "no such kind";
  // The refused delete leaves the font intact: the next line still gets it back from the DC, and
  // only then does the same DeleteObject succeed.
  EXPECT_FALSE(DeleteObject(font)) << "a font selected into a DC stays";
  EXPECT_EQ(SelectObject(dc, previous), font);
  EXPECT_TRUE(DeleteObject(font));
  // Stock objects may stay selected when the DC is deleted. They belong to nobody and are not
  // counted, so nothing has to be put back here.
  EXPECT_EQ(SelectObject(dc, GetStockObject(BLACK_BRUSH)), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(SelectObject(dc, GetStockObject(NULL_PEN)), GetStockObject(BLACK_PEN));
  EXPECT_EQ(SelectObject(dc, dc), nullptr) << "a DC is not selectable";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(DeleteObject(dc)) << "a DC goes with DeleteDC";
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_EQ(SelectObject(dc, GetStockObject(BLACK_BRUSH)), nullptr) << "a deleted DC";
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), nullptr) << "a deleted DC";
}

// A bitmap can be held by one memory DC at a time, and while it is held it can't be deleted. The
// test walks it from the first DC to the second and checks both rules on the way.
TEST_F(GdiObjects, BitmapsOwnThirtyTwoBitPixelsAndSitInOneMemoryDcAtATime) {
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 30, 7);
  ASSERT_NE(bitmap, nullptr);
  BITMAP info{};
  ASSERT_EQ(GetObjectW(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmWidth, 30);
  EXPECT_EQ(info.bmHeight, 7);
  EXPECT_EQ(info.bmBitsPixel, 32);
  EXPECT_EQ(info.bmPlanes, 1);
  // 30 pixels of 4 bytes make a row of 120 bytes, and 30 * 7 rows give the 210 values of
  // bitmap_pixels. bmBits stays null because a compatible bitmap does not show its memory to the
  // caller, unlike a DIB section.
  EXPECT_EQ(info.bmWidthBytes, 120);
  EXPECT_EQ(info.bmBits, nullptr);
  EXPECT_EQ(win::ui::bitmap_pixels(bitmap).size(), 210u);

  EXPECT_EQ(SelectObject(screen, bitmap), nullptr) << "only a memory DC takes a bitmap";
  HDC first = CreateCompatibleDC(screen);
  HDC second = CreateCompatibleDC(screen);
  // A new memory DC holds a stock bitmap of one monochrome pixel. It is what a caller gets back
  // from the first selection and has to restore later.
  HGDIOBJ stock_bitmap = SelectObject(first, bitmap);
  ASSERT_NE(stock_bitmap, nullptr);
  BITMAP mono{};
  GetObjectW(stock_bitmap, sizeof mono, &mono);
  EXPECT_EQ(mono.bmWidth, 1);
  EXPECT_EQ(mono.bmBitsPixel, 1);
  EXPECT_EQ(SelectObject(second, bitmap), nullptr) << "selected into the first DC";
  EXPECT_FALSE(DeleteObject(bitmap));
  EXPECT_TRUE(DeleteDC(first)) << "deleting the DC lets the bitmap go";
  // The second DC hands back the very handle the first one did, so the one-pixel bitmap is shared
  // between memory DCs.
  EXPECT_EQ(SelectObject(second, bitmap), stock_bitmap);
  // The order matters: the bitmap has to leave the DC before DeleteObject will take it.
  EXPECT_EQ(SelectObject(second, stock_bitmap), bitmap);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_TRUE(DeleteDC(second));
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
  EXPECT_EQ(ReleaseDC(nullptr, screen), 0) << "released already";
}

// A zero in either direction gives a bitmap of 1x1 instead of a failure, while a negative size is
// refused. 100000 x 100000 would be 10,000,000,000 pixels, or 40 GB at 4 bytes each, and is
// refused too.
TEST_F(GdiObjects, BitmapSizes) {
  HDC dc = CreateCompatibleDC(nullptr);
  struct row {
    int cx, cy;
    LONG width, height;  // 0: refused
  };
  for (const row& r : std::initializer_list<row>{{1, 1, 1, 1}, {0, 5, 1, 1}, {5, 0, 1, 1}, {-1, 5, 0, 0}, {100000, 100000, 0, 0}}) {
    HBITMAP bitmap = CreateCompatibleBitmap(dc, r.cx, r.cy);
    if (!r.width) {
      EXPECT_EQ(bitmap, nullptr) << r.cx << "x" << r.cy;
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
      continue;
    }
    ASSERT_NE(bitmap, nullptr);
    BITMAP info{};
    GetObjectW(bitmap, sizeof info, &info);
    EXPECT_EQ(info.bmWidth, r.width);
    EXPECT_EQ(info.bmHeight, r.height);
    DeleteObject(bitmap);
  }
  // The number was never handed out as a handle, so the call has to look it up and fail instead of
  // taking it for a pointer.
  EXPECT_EQ(CreateCompatibleBitmap(reinterpret_cast<HDC>(0x1234), 4, 4), nullptr) << "no such DC";
  DeleteDC(dc);
}

TEST_F(GdiObjects, LiveCountsGoUpAndDownPerKind) {
  auto start = win::ui::live_gdi_objects();
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 2, 2);
  LOGFONTW lf{};
  HFONT font = CreateFontIndirectW(&lf);
  auto now = win::ui::live_gdi_objects();
  EXPECT_EQ(now.dcs, start.dcs + 1);
  EXPECT_EQ(now.bitmaps, start.bitmaps + 1);
  EXPECT_EQ(now.fonts, start.fonts + 1);
  EXPECT_NE(win::ui::describe_live_gdi_objects().find("bitmap"), std::string::npos);
  // Neither the font nor the bitmap was selected into the DC, so they can be freed before it.
  DeleteObject(font);
  DeleteObject(bitmap);
  DeleteDC(dc);
  EXPECT_EQ(win::ui::live_gdi_objects(), start);
}

// If a freed number came back at once, code still holding the old handle would quietly reach
// somebody else's object. A thousand create and delete rounds must pass without the first number
// turning up again.
TEST_F(GdiObjects, FreedHandlesAreNotHandedOutAgainSoon) {
  LOGFONTW lf{};
  HFONT first = CreateFontIndirectW(&lf);
  DeleteObject(first);
  for (int i = 0; i < 1000; ++i) {
    HFONT next = CreateFontIndirectW(&lf);
    ASSERT_NE(next, first) << "after " << i;
    // With the top bit clear, a handle survives being squeezed through a signed 32-bit value and
    // widened again.
    ASSERT_LT(reinterpret_cast<std::uintptr_t>(next), 0x80000000u) << "handles fit 31 bits";
    DeleteObject(next);
  }
}

TEST_F(GdiObjects, WindowDcsNeedAWindowTheWindowSystemKnows) {
  // Both windows are plain numbers that are compared and never followed as pointers, so no real
  // window is needed.
  HWND known = reinterpret_cast<HWND>(0x7F000010);
  HWND unknown = reinterpret_cast<HWND>(0x7F000020);
  // Clearing the last error first proves that the code read below was set by this GetDC and not
  // left by an earlier call.
  SetLastError(0);
  EXPECT_EQ(GetDC(known), nullptr) << "no window system: no windows";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  win::ui::set_window_check([&](HWND w) { return w == known; });
  EXPECT_EQ(GetDC(unknown), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  HDC dc = GetDC(known);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(WindowFromDC(dc), known);
  EXPECT_EQ(SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT)), GetStockObject(SYSTEM_FONT));
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 3, 3);
  EXPECT_EQ(SelectObject(dc, bitmap), nullptr) << "a window DC takes no bitmap";
  DeleteObject(bitmap);
  EXPECT_FALSE(DeleteDC(dc)) << "a window DC is released, not deleted";
  // A release that names the wrong window changes nothing, which is why the same DC can still be
  // released properly on the next line.
  EXPECT_EQ(ReleaseDC(unknown, dc), 0) << "another window's DC";
  EXPECT_EQ(ReleaseDC(known, dc), 1);
  // What BeginPaint and EndPaint ask for.
  HDC paint = win::ui::window_paint_dc(known, true, nullptr);
  ASSERT_NE(paint, nullptr);
  EXPECT_EQ(WindowFromDC(paint), known);
  EXPECT_EQ(win::ui::window_paint_dc(known, false, paint), nullptr);
  EXPECT_EQ(WindowFromDC(paint), nullptr) << "released";
  HDC memory = CreateCompatibleDC(nullptr);
  EXPECT_EQ(ReleaseDC(nullptr, memory), 0) << "a memory DC is deleted, not released";
  EXPECT_EQ(WindowFromDC(memory), nullptr);
  DeleteDC(memory);
}

// Only the pixels per inch follow the dpi; the screen stays 1920 x 1080 and 32 bits deep at 144.
// An index without an answer, 4 here, gives 0.
TEST_F(GdiObjects, DeviceCapsFollowTheDpi) {
  HDC dc = GetDC(nullptr);
  struct row {
    int index, at96, at144;
  };
  for (const row& r : std::initializer_list<row>{{LOGPIXELSX, 96, 144}, {LOGPIXELSY, 96, 144}, {HORZRES, 1920, 1920},
                                                 {VERTRES, 1080, 1080}, {BITSPIXEL, 32, 32}, {PLANES, 1, 1}, {4, 0, 0}}) {
    EXPECT_EQ(GetDeviceCaps(dc, r.index), r.at96) << r.index;
    // This lasts to the end of the pass, so the first check of the next row sees 96 again.
    win::ui::scoped_dpi dpi(144);
    EXPECT_EQ(GetDeviceCaps(dc, r.index), r.at144) << r.index;
  }
  EXPECT_EQ(win::ui::dpi(), 96u) << "the scope put it back";
  ReleaseDC(nullptr, dc);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 0) << "a released DC";
}

TEST_F(GdiObjects, RecordersSeeTheDrawingOfTheirDcOrWindow) {
  HWND window = reinterpret_cast<HWND>(0x10030);
  win::ui::set_window_check([&](HWND w) { return w == window; });
  HDC memory = CreateCompatibleDC(nullptr);
  win::ui::drawing_recorder of_memory(memory);
  // A recorder can be tied to a window before any DC for it exists. It then sees what is drawn
  // through a DC obtained later.
  win::ui::drawing_recorder of_window(window);
  RECT rc{0, 0, 100, 20};
  DrawTextW(memory, L"memory", -1, &rc, DT_SINGLELINE);
  HDC window_dc = GetDC(window);
  SelectObject(window_dc, GetStockObject(DEFAULT_GUI_FONT));
  DrawTextW(window_dc, L"window", -1, &rc, DT_SINGLELINE);
  DrawTextW(window_dc, L"measured", -1, &rc, DT_SINGLELINE | DT_CALCRECT);
  ReleaseDC(window, window_dc);

  // The calls are read after the window DC has been released, so each entry has to carry its own
  // text, font and window and can't look them up in the DC.
  auto memory_calls = of_memory.calls();
  ASSERT_EQ(memory_calls.size(), 1u);
  EXPECT_EQ(memory_calls[0].function, L"DrawTextW");
  EXPECT_EQ(memory_calls[0].text, L"memory");
  EXPECT_EQ(memory_calls[0].dc, memory);
  EXPECT_EQ(memory_calls[0].window, nullptr);
  EXPECT_EQ(memory_calls[0].font, GetStockObject(SYSTEM_FONT));
  auto window_calls = of_window.calls();
  ASSERT_EQ(window_calls.size(), 1u) << "measuring draws nothing";
  EXPECT_EQ(window_calls[0].text, L"window");
  EXPECT_EQ(window_calls[0].window, window);
  EXPECT_EQ(window_calls[0].font, GetStockObject(DEFAULT_GUI_FONT));
  of_window.clear();
  EXPECT_TRUE(of_window.calls().empty());
  // The recorder on this DC is destroyed after the DC itself, at the end of the test, so its
  // destructor has to cope with a DC that is gone.
  DeleteDC(memory);
}

TEST_F(GdiObjects, ThreadsShareTheTable) {
  // The progress dialog draws on a thread of its own while its caller makes and frees objects.
  std::vector<std::thread> threads;
  // Four threads add to this at once, hence the atomic. Each round adds one only if it succeeds,
  // and the total is checked on the main thread.
  std::atomic<int> drawn{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        HDC dc = CreateCompatibleDC(nullptr);
        win::ui::drawing_recorder recorder(dc);
        LOGFONTW lf{};
        lf.lfHeight = -(i % 20 + 1);
        HFONT font = CreateFontIndirectW(&lf);
        HBITMAP bitmap = CreateCompatibleBitmap(dc, 4, 4);
        HGDIOBJ old_font = SelectObject(dc, font);
        HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
        RECT rc{0, 0, 50, 50};
        // The recorder must hold exactly one call although other threads draw at the same moment,
        // which shows that it hears its own DC alone.
        if (DrawTextW(dc, L"text", -1, &rc, DT_SINGLELINE) > 0 && recorder.calls().size() == 1) ++drawn;
        // Both old objects go back first, as DeleteObject refuses a font or bitmap that is still
        // selected and the counts would not return to where they began.
        SelectObject(dc, old_bitmap);
        SelectObject(dc, old_font);
        DeleteObject(bitmap);
        DeleteObject(font);
        DeleteDC(dc);
      }
    });
  // The threads use drawn by reference, so they must all have ended before it is read and before
  // it goes out of scope. Four threads of 200 rounds make 800.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(drawn.load(), 800);
}

}  // namespace
