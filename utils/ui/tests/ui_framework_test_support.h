// Test support for the user-interface framework: the test module's pictures and dialog, GDI+
// started for each test, and the balances every test ends with (GDI objects, task memory and
// unscripted boxes through the driver's strict policy; movable blocks, the module lock, windows
// and window procedures here).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlwin.h"
#include "platform/tests/ui_test_support.h"
#include "platform/ui/image/gdiplus.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/windows.h"
#include "testing/ui/driver.h"
#include "utils/ui/tests/test_images.h"
#include "utils/ui/ui_text.h"
#include "utils/ui/ui_window.h"

namespace ui_framework_test {

// Resource names of the test module.
enum : WORD {
  IDR_GRID = 201,
  IDR_PANEL,
  IDR_PICTURE,
  IDR_PHOTO,
  IDR_DAMAGED,
  IDR_EMPTY,
  IDR_BUTTON_NORMAL,
  IDR_BUTTON_HOT,
  IDR_BUTTON_PRESSED,
  IDR_BUTTON_DISABLED,
  IDR_CHECKED_NORMAL,
  IDR_CHECKED_PRESSED,
  IDR_CHECKED_HOT,
  IDR_MISSING = 299,
};

// The test module's dialog and its controls.
enum : WORD {
  IDD_FRAMEWORK = 300,
  IDC_PLAIN = 1001,
  IDC_CHECK,
  IDC_IMAGE,
  IDC_TEXT,
  IDC_LINK,
  IDC_BUTTON,
  IDC_CHECK_BUTTON,
  IDC_PUSH,
};

inline win::ui::dialog_template framework_dialog() {
  win::ui::dialog_template d;
  d.style = DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  d.cx = 200;
  d.cy = 120;
  d.caption = L"%APP_NAME% login";
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  const DWORD child = WS_CHILD | WS_VISIBLE;
  d.controls = {
      {IDC_PLAIN, L"Static", L"Plain", 8, 8, 50, 10, child, 0, 0, {}},
      {IDC_CHECK, L"Button", L"Check", 8, 22, 50, 10, child | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, {}},
      {IDC_IMAGE, L"Static", L"", 70, 8, 20, 20, child, 0, 0, {}},
      {IDC_TEXT, L"Static", L"Some text", 100, 8, 90, 10, child, 0, 0, {}},
      {IDC_LINK, L"Static", L"Visit <here>", 8, 40, 120, 10, child | WS_TABSTOP, 0, 0, {}},
      {IDC_BUTTON, L"Button", L"Go", 8, 60, 40, 14, child | WS_TABSTOP, 0, 0, {}},
      {IDC_CHECK_BUTTON, L"Button", L"Sync", 56, 60, 40, 14, child | WS_TABSTOP, 0, 0, {}},
      {IDC_PUSH, L"Button", L"Plain", 104, 60, 40, 14, child | WS_TABSTOP, 0, 0, {}},
      {IDOK, L"Button", L"OK", 143, 98, 50, 14, child | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, {}},
  };
  return d;
}

inline const win::resource_table g_resources{
    {L"PNG", IDR_GRID, ui_test_images::grid_png()},
    {L"PNG", IDR_PANEL, ui_test_images::panel_png()},
    {L"PNG", IDR_PICTURE, ui_test_images::picture_png()},
    {L"JPG", IDR_PHOTO, ui_test_images::photo_jpg()},
    {L"PNG", IDR_DAMAGED, ui_test_images::damaged_png()},
    {L"PNG", IDR_EMPTY, {}},
    {L"PNG", IDR_BUTTON_NORMAL, ui_test_images::button_normal_png()},
    {L"PNG", IDR_BUTTON_HOT, ui_test_images::button_hot_png()},
    {L"PNG", IDR_BUTTON_PRESSED, ui_test_images::button_pressed_png()},
    {L"PNG", IDR_BUTTON_DISABLED, ui_test_images::button_disabled_png()},
    {L"PNG", IDR_CHECKED_NORMAL, ui_test_images::checked_normal_png()},
    {L"PNG", IDR_CHECKED_PRESSED, ui_test_images::checked_pressed_png()},
    {L"PNG", IDR_CHECKED_HOT, ui_test_images::checked_hot_png()},
    win::ui::dialog_resource(IDD_FRAMEWORK, framework_dialog()),
};

inline HINSTANCE module() { return g_resources.module(); }
inline LPCWSTR id(WORD number) { return MAKEINTRESOURCEW(number); }

// The pixel of a 0xAARRGGBB picture colour as a rendering holds it (0x00RRGGBB).
inline std::uint32_t rgb(std::uint32_t argb) { return argb & 0x00FFFFFF; }

// The framework dialog of the test module: it expands its caption, and notes when it is activated
// and the commands it gets.
class FrameworkDialog : public Common::UI::CCustomBackgroundDialog<FrameworkDialog> {
 public:
  enum { IDD = IDD_FRAMEWORK };
  using Base = Common::UI::CCustomBackgroundDialog<FrameworkDialog>;

  BEGIN_MSG_MAP(FrameworkDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_ACTIVATE, OnActivate)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled) {
    ExpandWindowTextMacros(m_hWnd);
    handled = FALSE;
    return TRUE;
  }
  LRESULT OnActivate(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (LOWORD(wParam) != WA_INACTIVE) records_at_activation.push_back(win::ui::recorded_foreground_calls().size());
    handled = FALSE;
    return 0;
  }
  LRESULT OnCommand(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    commands.push_back({LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)});
    handled = FALSE;
    return 0;
  }

  struct command {
    WORD id, code;
    HWND control;
  };
  std::vector<std::size_t> records_at_activation;
  std::vector<command> commands;
};

class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui_test::private_session);
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
    blocks_ = win::live_movable_blocks();
    lock_ = ATL::_pAtlModule->GetLockCount();
    windows_ = win::ui::window_count();
    thunks_ = ATL::detail::live_thunks();
    win::reset_message_boxes();
    win::shell::reset_shell_executes();
    win::ui::reset_window_records();
  }
  void TearDown() override {
    ui_test::pump();
    GdiplusShutdown(gdiplus_);
    EXPECT_EQ(win::live_movable_blocks(), blocks_) << "global blocks";
    EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), lock_) << "the module lock";
    EXPECT_EQ(win::ui::window_count(), windows_) << "windows";
    EXPECT_EQ(ATL::detail::live_thunks(), thunks_) << "window procedures";
    EXPECT_EQ(win::ui::live_gdi_objects(), win::ui::gdi_counts{}) << win::ui::describe_live_gdi_objects();
    win::reset_message_boxes();
    win::shell::reset_shell_executes();
  }

  qm_testing::ui::strict_policy policy_;
  ULONG_PTR gdiplus_ = 0;
  std::size_t blocks_ = 0;
  LONG lock_ = 0;
  std::size_t windows_ = 0;
  int thunks_ = 0;
};

// A memory DC over a 32-bit bitmap, for drawing and reading pixels back (0x00RRGGBB).
struct canvas {
  canvas(int w, int h) : width(w) {
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateCompatibleBitmap(dc, w, h);
    previous = SelectObject(dc, bitmap);
  }
  ~canvas() {
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  canvas(const canvas&) = delete;
  canvas& operator=(const canvas&) = delete;
  std::vector<std::uint32_t> pixels() const {
    std::vector<std::uint32_t> all = win::ui::bitmap_pixels(bitmap);
    for (auto& p : all) p &= 0x00FFFFFF;
    return all;
  }
  std::uint32_t at(int x, int y) const { return pixels()[static_cast<std::size_t>(y * width + x)]; }
  int width;
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ previous;
};

// Counts the pixels of the grid image's four 10×10 corners, placed at the corners of a surface of
// that size, that are not the image's own (at(x, y) reads the surface).
template <class At>
int grid_corner_mismatches(At at, int width, int height) {
  const struct {
    int x0, y0;
    std::uint32_t color;
  } corners[] = {
      {0, 0, ui_test_images::grid_top_left},
      {width - 10, 0, ui_test_images::grid_top_right},
      {0, height - 10, ui_test_images::grid_bottom_left},
      {width - 10, height - 10, ui_test_images::grid_bottom_right},
  };
  int wrong = 0;
  for (const auto& corner : corners)
    for (int y = corner.y0; y < corner.y0 + 10; ++y)
      for (int x = corner.x0; x < corner.x0 + 10; ++x)
        if (at(x, y) != (corner.color & 0x00FFFFFF)) ++wrong;
  return wrong;
}

// The drawing calls of one function among those recorded.
inline std::vector<win::ui::drawing_call> calls_of(const std::vector<win::ui::drawing_call>& calls, const wchar_t* function) {
  std::vector<win::ui::drawing_call> out;
  for (const auto& c : calls)
    if (c.function == function) out.push_back(c);
  return out;
}

inline std::string describe(const RECT& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

inline bool same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace ui_framework_test
