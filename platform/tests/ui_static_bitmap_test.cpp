// Statics of SS_BITMAP: the bitmap given by STM_SETIMAGE (the previous one answered, the caller's to
// delete), the one named by the creation's text (loaded from the module and deleted with the
// control), the control taking the bitmap's size unless its style keeps its own, and the pixels
// painted; and the etched line of SS_ETCHEDHORZ.
#include <gtest/gtest.h>

#include <vector>

#include "platform/tests/ui_test_support.h"
#include "platform/ui/gdi/load_image_bitmap.h"
#include "platform/ui/resources/resources.h"

namespace {

constexpr WORD k_legend = 2100;

// A DIB of 24 bits without its file header, as a resource compiler stores a bitmap: one colour
// (0xRRGGBB) all over.
std::vector<BYTE> solid_dib(int width, int height, std::uint32_t colour) {
  std::vector<BYTE> out;
  const auto put = [&out](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
  };
  const int stride = (width * 3 + 3) & ~3;
  put(40, 4);
  put(static_cast<std::uint32_t>(width), 4);
  put(static_cast<std::uint32_t>(height), 4);
  put(1, 2);
  put(24, 2);
  put(0, 4);
  put(static_cast<std::uint32_t>(stride * height), 4);
  for (int i = 0; i < 4; ++i) put(0, 4);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) put(colour, 3);
    for (int pad = width * 3; pad < stride; ++pad) out.push_back(0);
  }
  return out;
}

const win::resource_table g_resources{{RT_BITMAP, k_legend, solid_dib(9, 7, 0x0000FF)}};

struct StaticBitmap : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(ui_test::private_session);
    parent_ = ui_test::top(L"legends", WS_POPUP | WS_VISIBLE);
  }
  void TearDown() override {
    DestroyWindow(parent_);
    ui_test::pump();
  }
  HWND make(DWORD style, LPCWSTR text = L"", HINSTANCE module = nullptr) {
    return CreateWindowExW(0, L"Static", text, WS_CHILD | WS_VISIBLE | style, 20, 10, 40, 30, parent_, nullptr, module,
                           nullptr);
  }
  static SIZE size_of(HWND control) {
    RECT r{};
    GetClientRect(control, &r);
    return {r.right - r.left, r.bottom - r.top};
  }
  // A device bitmap of one colour (0x00BBGGRR).
  static HBITMAP solid(int width, int height, COLORREF colour) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
    HGDIOBJ kept = SelectObject(dc, bitmap);
    HBRUSH brush = CreateSolidBrush(colour);
    RECT all{0, 0, width, height};
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    SelectObject(dc, kept);
    DeleteDC(dc);
    return bitmap;
  }
  // The rendered pixel (0x00RRGGBB) at a point of the control's client area.
  std::uint32_t pixel(HWND control, int x, int y) { return ui_test::rendered(parent_, control, x, y); }

  HWND parent_ = nullptr;
};

TEST_F(StaticBitmap, SetImageAnswersThePreviousBitmapAndTheControlTakesTheBitmapsSizeUnlessItsStyleKeepsItsOwn) {
  struct row {
    const char* name;
    DWORD style;
    bool fits;
  };
  for (const auto& r : std::vector<row>{{"plain", 0, true},
                                        {"real size control", SS_REALSIZECONTROL, false},
                                        {"centred", SS_CENTERIMAGE, false}}) {
    SCOPED_TRACE(r.name);
    HWND control = make(SS_BITMAP | r.style);
    ASSERT_NE(control, nullptr);
    HBITMAP first = solid(12, 8, 0x0000FF), second = solid(5, 6, 0x00FF00);
    EXPECT_EQ(SendMessageW(control, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
    EXPECT_EQ(SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(first)), 0);
    EXPECT_EQ(size_of(control).cx, r.fits ? 12 : 40);
    EXPECT_EQ(size_of(control).cy, r.fits ? 8 : 30);
    EXPECT_EQ(SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(second)),
              reinterpret_cast<LRESULT>(first));
    EXPECT_EQ(SendMessageW(control, STM_GETIMAGE, IMAGE_BITMAP, 0), reinterpret_cast<LRESULT>(second));
    EXPECT_EQ(size_of(control).cx, r.fits ? 5 : 40);
    // Another image type is not this control's: nothing changes.
    EXPECT_EQ(SendMessageW(control, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(first)), 0);
    EXPECT_EQ(SendMessageW(control, STM_GETIMAGE, IMAGE_ICON, 0), 0);
    EXPECT_EQ(SendMessageW(control, STM_GETIMAGE, IMAGE_BITMAP, 0), reinterpret_cast<LRESULT>(second));
    // The control never deletes what it was given.
    const auto before = win::ui::live_gdi_objects().bitmaps;
    DestroyWindow(control);
    EXPECT_EQ(win::ui::live_gdi_objects().bitmaps, before);
    BITMAP info{};
    EXPECT_NE(GetObjectW(second, sizeof(info), &info), 0) << "still the caller's";
    EXPECT_TRUE(DeleteObject(first));
    EXPECT_TRUE(DeleteObject(second));
  }
}

TEST_F(StaticBitmap, ABitmapNamedByTheTextIsLoadedFromTheModuleAndGoesWithTheControl) {
  const auto before = win::ui::live_gdi_objects().bitmaps;
  HWND control = make(SS_BITMAP, L"#2100", g_resources.module());
  ASSERT_NE(control, nullptr);
  const auto loaded = reinterpret_cast<HBITMAP>(SendMessageW(control, STM_GETIMAGE, IMAGE_BITMAP, 0));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(size_of(control).cx, 9);
  EXPECT_EQ(size_of(control).cy, 7);
  EXPECT_EQ(win::ui::live_gdi_objects().bitmaps, before + 1);
  DestroyWindow(control);
  EXPECT_EQ(win::ui::live_gdi_objects().bitmaps, before) << "the control's own bitmap goes with it";

  // One that is missing leaves the control empty at its own size; without SS_BITMAP the text is text.
  HWND missing = make(SS_BITMAP, L"#2199", g_resources.module());
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(SendMessageW(missing, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
  EXPECT_EQ(size_of(missing).cx, 40);
  HWND text = make(0, L"#2100", g_resources.module());
  EXPECT_EQ(SendMessageW(text, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
  EXPECT_EQ(win::ui::live_gdi_objects().bitmaps, before);

  // A loaded bitmap replaced by STM_SETIMAGE is answered and is the caller's from then on.
  HWND replaced = make(SS_BITMAP, L"#2100", g_resources.module());
  HBITMAP given = solid(4, 4, 0xFF0000);
  const auto previous = reinterpret_cast<HBITMAP>(
      SendMessageW(replaced, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(given)));
  ASSERT_NE(previous, nullptr);
  DestroyWindow(replaced);
  BITMAP info{};
  EXPECT_EQ(GetObjectW(previous, sizeof(info), &info), static_cast<int>(sizeof(info)));
  EXPECT_EQ(info.bmWidth, 9);
  EXPECT_TRUE(DeleteObject(previous));
  EXPECT_TRUE(DeleteObject(given));
  EXPECT_EQ(win::ui::live_gdi_objects().bitmaps, before);
}

TEST_F(StaticBitmap, TheBitmapIsPaintedAtTheTopLeftOrCentredOverTheBackground) {
  HBITMAP red = solid(6, 4, 0x0000FF);
  HWND plain = make(SS_BITMAP);
  SendMessageW(plain, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(red));
  EXPECT_EQ(pixel(plain, 0, 0), 0xFF0000u);
  EXPECT_EQ(pixel(plain, 5, 3), 0xFF0000u);
  HWND centred = make(SS_BITMAP | SS_CENTERIMAGE);
  SetWindowPos(centred, nullptr, 80, 10, 20, 10, SWP_NOZORDER);
  SendMessageW(centred, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(red));
  // (20 - 6) / 2 = 7 across, (10 - 4) / 2 = 3 down.
  EXPECT_EQ(pixel(centred, 7, 3), 0xFF0000u);
  EXPECT_EQ(pixel(centred, 12, 6), 0xFF0000u);
  const std::uint32_t face = GetSysColor(COLOR_3DFACE);
  const std::uint32_t face_rgb = ((face & 0xFF) << 16) | (face & 0xFF00) | ((face >> 16) & 0xFF);
  EXPECT_EQ(pixel(centred, 1, 1), face_rgb) << "the background around it";
  EXPECT_EQ(pixel(centred, 13, 3), face_rgb);
  DestroyWindow(plain);
  DestroyWindow(centred);
  DeleteObject(red);
}

TEST_F(StaticBitmap, AnEtchedLineIsTheShadowOverTheHighlightAlongTheTop) {
  HWND line = make(SS_ETCHEDHORZ);
  SetWindowPos(line, nullptr, 10, 50, 60, 2, SWP_NOZORDER);
  const auto rgb = [](COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); };
  for (int x : {0, 30, 59}) {
    EXPECT_EQ(pixel(line, x, 0), rgb(GetSysColor(COLOR_3DSHADOW))) << x;
    EXPECT_EQ(pixel(line, x, 1), rgb(GetSysColor(COLOR_3DHILIGHT))) << x;
  }
  DestroyWindow(line);
}

}  // namespace
