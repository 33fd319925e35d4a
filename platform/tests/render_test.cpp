// Rendering windows to pictures: the same window gives the same bytes, a higher DPI scales the
// dialog, a window DC draws only while its window is rendered, and with the snapshot folder set
// every dialog of a run is saved once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/tests/ui_test_support.h"
#include "platform/ui/image/gdiplus.h"
#include "platform/ui/image/png_write.h"
#include "platform/ui/resources/dialog_template.h"
#include "testing/ui/driver.h"
#include "testing/ui/menu_tray_driver.h"

namespace {

namespace driver = qm_testing::ui;
using namespace std::chrono_literals;

// Checks window rendering on small windows of known content by looking at pixels, picture sizes
// and PNG bytes, and checks the snapshot folder by running dialogs, a progress window and menus
// and listing the files they leave. Many tests share one sample dialog; others register window
// procedures that paint a single flat colour, so that one pixel tells which window drew it.
// Rendered pixels lie row by row as 0x00RRGGBB, while a COLORREF has red in its lowest byte, so
// expected system colours are converted first. Snapshot tests set the folder variable before they
// show a window and unset it after the last one.
INT_PTR keep_open(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

// Builds the dialog anew on each call because its base units depend on the current DPI; a test
// that changes the DPI has to do so before calling this. Positions and sizes are in dialog units,
// and the tests look up the controls by the ids 100 and 102.
win::ui::dialog_description sample_dialog() {
  win::ui::dialog_description d;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
  d.caption = L"Sample";
  d.cx = 160;
  d.cy = 70;
  // The base units of the 8-point dialog font at the DPI of the time, as a template gets them.
  win::ui::dialog_template font;
  font.style = DS_SETFONT;
  font.point_size = 8;
  font.face = L"MS Shell Dlg";
  d.base_units = win::ui::dialog_base_units(font, win::ui::dpi());
  using item = win::ui::dialog_item_description;
  d.items.push_back(item{100, L"Static", L"Choose what to keep in sync:", 7, 7, 146, 10, WS_VISIBLE, 0});
  d.items.push_back(item{101, L"Button", L"&Documents", 7, 20, 100, 10, WS_VISIBLE | BS_AUTOCHECKBOX | WS_TABSTOP, 0});
  d.items.push_back(item{102, L"Edit", L"C:\\Users\\me", 7, 33, 146, 12, WS_VISIBLE | WS_BORDER, WS_EX_CLIENTEDGE});
  d.items.push_back(item{IDOK, L"Button", L"OK", 103, 50, 50, 14, WS_VISIBLE | BS_DEFPUSHBUTTON | WS_TABSTOP, 0});
  return d;
}

// Swaps red and blue: RGB(200, 0, 0) is 0x000000C8 as a COLORREF and becomes 0x00C80000.
std::uint32_t pixel_of(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// The process id keeps parallel runs apart and the name keeps the tests of one run apart. A folder
// left over from an earlier process with the same id is emptied first, since several tests count
// the files in it.
std::filesystem::path scratch(const std::string& name) {
  auto folder = std::filesystem::temp_directory_path() / ("qm-render-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// A file that cannot be opened reads as empty, so a comparison of two files means something only
// when at least one is known to have content.
std::vector<char> bytes_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Render, RenderingOneWindowTwiceGivesIdenticalBytes) {
  HWND dialog = win::ui::create_dialog(sample_dialog(), nullptr, keep_open, 0);
  ASSERT_TRUE(dialog);
  const auto folder = scratch("twice");
  ASSERT_TRUE(win::ui::render_window(dialog, (folder / "a.png").string()));
  // The second picture goes through the test driver, so both ways of saving a window must agree
  // byte for byte.
  ASSERT_TRUE(driver::screenshot(dialog, (folder / "b.png").string()));
  const auto a = bytes_of(folder / "a.png"), b = bytes_of(folder / "b.png");
  // Two missing files would be equal as well; the size check rules that out and also covers the
  // header bytes read below.
  ASSERT_GT(a.size(), 100u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::string(a.begin() + 1, a.begin() + 4), "PNG");
  // The picture is the window with its frame: IHDR holds its size.
  RECT r{};
  GetWindowRect(dialog, &r);
  // PNG numbers are big-endian. Each char goes through unsigned char first, because a negative one
  // would be sign-extended and spoil the higher bytes.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned>(static_cast<unsigned char>(a[at])) << 24) | (static_cast<unsigned>(static_cast<unsigned char>(a[at + 1])) << 16) |
           (static_cast<unsigned>(static_cast<unsigned char>(a[at + 2])) << 8) | static_cast<unsigned>(static_cast<unsigned char>(a[at + 3]));
  };
  // The signature takes 8 bytes, the chunk length 4 and the chunk type 4, so the width starts at
  // byte 16 and the height at byte 20.
  EXPECT_EQ(be32(16), static_cast<unsigned>(r.right - r.left));
  EXPECT_EQ(be32(20), static_cast<unsigned>(r.bottom - r.top));
  DestroyWindow(dialog);
  std::filesystem::remove_all(folder);
}

TEST(Render, TheRenderingShowsTheFrameTheFaceAndTheControls) {
  HWND dialog = win::ui::create_dialog(sample_dialog(), nullptr, keep_open, 0);
  ASSERT_TRUE(dialog);
  win::ui::rendering picture;
  ASSERT_TRUE(win::ui::render_window_pixels(dialog, picture));
  RECT window{}, client{};
  GetWindowRect(dialog, &window);
  GetClientRect(dialog, &client);
  POINT origin{0, 0};
  ClientToScreen(dialog, &origin);
  // The picture starts at the window's outer corner, so points of the client area have to be moved
  // by the width of the frame and the height of the caption.
  const int cx = origin.x - window.left, cy = origin.y - window.top;
  auto at = [&](int x, int y) { return picture.pixels[static_cast<std::size_t>(y * picture.width + x)]; };
  // The dialog's face, the caption bar, the edit's white field.
  EXPECT_EQ(at(cx + 2, cy + client.bottom - 2), pixel_of(GetSysColor(COLOR_BTNFACE)));
  EXPECT_EQ(at(picture.width / 4, cy / 2 + 2), pixel_of(GetSysColor(COLOR_ACTIVECAPTION)));
  HWND edit = GetDlgItem(dialog, 102);
  RECT edit_client{};
  GetClientRect(edit, &edit_client);
  POINT edit_origin{0, 0};
  ClientToScreen(edit, &edit_origin);
  // The lower right corner of the edit's client area, inside its border and away from the text,
  // which starts at the left.
  EXPECT_EQ(at(edit_origin.x - window.left + edit_client.right - 2, edit_origin.y - window.top + edit_client.bottom - 2),
            pixel_of(GetSysColor(COLOR_WINDOW)));
  // The static's text is drawn: some pixels of its line are dark.
  HWND label = GetDlgItem(dialog, 100);
  POINT label_origin{0, 0};
  ClientToScreen(label, &label_origin);
  // Counts pixels whose blue byte is below 0x40 in a strip of 100 by 12 at the label's corner. The
  // exact glyph shapes do not matter, only that more than 30 of the 1200 pixels are dark.
  int dark = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 100; ++x)
      if ((at(label_origin.x - window.left + x, label_origin.y - window.top + y) & 0xFF) < 0x40) ++dark;
  EXPECT_GT(dark, 30);
  DestroyWindow(dialog);
}

// A child that fills its client area with the colour kept in its user data.
LRESULT filled_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client{};
    GetClientRect(hwnd, &client);
    // The colour is read at each paint, so it can be set after the window was made. Until then the
    // user data is zero, which is black.
    HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    EndPaint(hwnd, &ps);
    return 0;
  }
  // Claims the background as erased, so that the colour comes from WM_PAINT alone and the order of
  // painting stays visible.
  if (message == WM_ERASEBKGND) return 1;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Two overlapping siblings show as a screen's paint messages leave them: the top one is painted
// first, and a sibling below it paints over it unless it is clipped by its siblings.
TEST(Render, OverlappingSiblingsShowAsTheirOrderAndClippingLeaveThem) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = filled_proc;
  wc.lpszClassName = L"RenderTestFilled";
  RegisterClassExW(&wc);
  constexpr COLORREF red = RGB(200, 0, 0), blue = RGB(0, 0, 200);
  struct sibling_case {
    const char* what;
    DWORD upper_style, lower_style;
    COLORREF overlap;
  } cases[] = {
      {"neither clipped: the lower one is painted last", 0, 0, blue},
      {"the lower one clipped by its siblings", 0, WS_CLIPSIBLINGS, red},
      {"both clipped", WS_CLIPSIBLINGS, WS_CLIPSIBLINGS, red},
      {"only the upper one clipped", WS_CLIPSIBLINGS, 0, blue},
  };
  // The parent is painted white by the same class. The lower child covers x 10 to 69 and y 10 to
  // 49, the upper one x 40 to 99 and y 20 to 59, so they share x 40 to 69 and y 20 to 49.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HWND parent = CreateWindowExW(0, L"RenderTestFilled", L"", WS_POPUP | WS_VISIBLE, 0, 0, 120, 80, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_TRUE(parent);
    SetWindowLongPtrW(parent, GWLP_USERDATA, RGB(255, 255, 255));
    HWND lower = CreateWindowExW(0, L"RenderTestFilled", L"", WS_CHILD | WS_VISIBLE | c.lower_style, 10, 10, 60, 40,
                                 parent, nullptr, nullptr, nullptr);
    HWND upper = CreateWindowExW(0, L"RenderTestFilled", L"", WS_CHILD | WS_VISIBLE | c.upper_style, 40, 20, 60, 40,
                                 parent, nullptr, nullptr, nullptr);
    ASSERT_TRUE(lower && upper);
    SetWindowLongPtrW(lower, GWLP_USERDATA, blue);
    SetWindowLongPtrW(upper, GWLP_USERDATA, red);
    // Puts the red child on top explicitly, so that the cases do not depend on where a newly made
    // child enters the order. GW_CHILD then returns the topmost child, which confirms it.
    SetWindowPos(upper, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ASSERT_EQ(GetWindow(parent, GW_CHILD), upper);
    win::ui::rendering picture;
    ASSERT_TRUE(win::ui::render_window_pixels(parent, picture));
    auto at = [&](int x, int y) { return picture.pixels[static_cast<std::size_t>(y * picture.width + x)]; };
    // The three points lie in the lower child only, in the upper child only and in both; only the
    // third depends on the clipping styles.
    EXPECT_EQ(at(20, 15), pixel_of(blue)) << "the lower one alone";
    EXPECT_EQ(at(90, 55), pixel_of(red)) << "the upper one alone";
    EXPECT_EQ(at(55, 35), pixel_of(c.overlap)) << "where they overlap";
    // Destroying the parent destroys both children, so the next case starts with new windows.
    DestroyWindow(parent);
  }
}

// An icon static made smaller than the icon shows the whole icon scaled down to it, not a corner:
// the shield's yellow quarters are there.
TEST(Render, AnIconStaticSmallerThanItsIconShowsItWhole) {
  HWND parent = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 60, 60, nullptr, nullptr, nullptr, nullptr);
  HWND icon = CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE | SS_ICON, 10, 10, 16, 16, parent, nullptr,
                              nullptr, nullptr);
  ASSERT_TRUE(parent && icon);
  SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_SHIELD)), 0);
  // Setting an icon makes an SS_ICON static take the icon's size, so the 16 by 16 size has to be
  // set again afterwards.
  SetWindowPos(icon, nullptr, 0, 0, 16, 16, SWP_NOMOVE | SWP_NOZORDER);
  win::ui::rendering picture;
  ASSERT_TRUE(win::ui::render_window_pixels(parent, picture));
  int yellow = 0, drawn_outside = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const std::uint32_t p = picture.pixels[static_cast<std::size_t>(y * picture.width + x)];
      const bool inside = x >= 10 && x < 26 && y >= 10 && y < 26;
      // Yellow means strong red and green with little blue. Each such pixel is counted as inside
      // or outside the square from 10 to 25 that the static covers.
      if (((p >> 16) & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) > 0x90 && (p & 0xFF) < 0x70) (inside ? yellow : drawn_outside)++;
    }
  EXPECT_GT(yellow, 20);
  // An icon drawn at its full size would spill over the static's edge and show up here.
  EXPECT_EQ(drawn_outside, 0);
  DestroyWindow(parent);
}

TEST(Render, TheCaptionShowsTheWindowsSmallIconBeforeItsText) {
  HWND dialog = win::ui::create_dialog(sample_dialog(), nullptr, keep_open, 0);
  ASSERT_TRUE(dialog);
  // A flat green icon, so that its pixels can be told from the caption bar's.
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP colour = CreateCompatibleBitmap(screen, 16, 16);
  HBITMAP mask = CreateCompatibleBitmap(screen, 16, 16);
  // The DC's first bitmap is kept so that it can be selected again at the end: a bitmap must not
  // stay selected when it is used for the icon or deleted.
  HGDIOBJ previous = SelectObject(memory, colour);
  HBRUSH paint = CreateSolidBrush(RGB(0x00, 0xC0, 0x00));
  RECT all{0, 0, 16, 16};
  FillRect(memory, &all, paint);
  SelectObject(memory, mask);
  FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));  // black: opaque
  SelectObject(memory, previous);
  DeleteObject(paint);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  // TRUE asks for an icon and not a cursor, which leaves the two hot-spot zeros without effect.
  ICONINFO made{TRUE, 0, 0, mask, colour};
  // The icon gets copies of the two bitmaps, so the originals still belong to the test and are
  // deleted at its end.
  HICON icon = CreateIconIndirect(&made);
  ASSERT_NE(icon, nullptr);
  RECT window{};
  GetWindowRect(dialog, &window);
  POINT origin{0, 0};
  ClientToScreen(dialog, &origin);
  // One row through the middle of the caption is enough, because the icon is a solid square
  // centred in the bar.
  const int caption_middle = (origin.y - window.top) / 2;
  // As large as the small icon's size, or as the caption bar (inside the dialog frame) is high.
  const int size = std::min(GetSystemMetrics(SM_CXSMICON), (origin.y - window.top) - 1 - GetSystemMetrics(SM_CXDLGFRAME));
  const struct {
    const char* what;
    WPARAM kind;
    bool shown;
  } cases[] = {{"no icon", ICON_SMALL, false}, {"a big icon only", ICON_BIG, true}, {"a small icon", ICON_SMALL, true}};
  for (const auto& c : cases) {
    // Both icons are cleared first, as the dialog keeps what the previous case set. With only a
    // big icon the caption still has to show one, at the small size.
    SendMessageW(dialog, WM_SETICON, ICON_SMALL, 0);
    SendMessageW(dialog, WM_SETICON, ICON_BIG, 0);
    if (c.shown) SendMessageW(dialog, WM_SETICON, c.kind, reinterpret_cast<LPARAM>(icon));
    win::ui::rendering picture;
    ASSERT_TRUE(win::ui::render_window_pixels(dialog, picture));
    int green_pixels = 0;
    // Looks at the left end of the row only, the icon's width with four pixels to spare on each
    // side. A solid icon gives exactly as many green pixels as it is wide.
    for (int x = 0; x < 4 + size + 4; ++x) green_pixels += picture.pixels[static_cast<std::size_t>(caption_middle * picture.width + x)] == 0x00C000u;
    EXPECT_EQ(green_pixels, c.shown ? size : 0) << c.what;
  }
  // The dialog goes before the icon it is still showing.
  DestroyWindow(dialog);
  DestroyIcon(icon);
  DeleteObject(colour);
  DeleteObject(mask);
}

// The sizes follow from the base units: 160 * 6 / 4 = 240 and 70 * 13 / 8 = 113.75, rounded to
// 114; at 144 DPI, 160 * 9 / 4 = 360 and 70 * 19 / 8 = 166.25, rounded to 166.
TEST(Render, At144DpiTheDialogIsScaled) {
  struct row {
    UINT dpi;
    LONG client_width, client_height;
    int frame_width, frame_height;  // the frame and caption at that DPI
  } rows[] = {{96, 240, 114, 6, 29}, {144, 360, 166, 10, 45}};
  for (const auto& r : rows) {
    // Has to exist before sample_dialog runs, which reads the DPI for its base units. It goes out
    // of scope with each round, so the rows do not affect each other.
    win::ui::scoped_dpi dpi(r.dpi);
    HWND dialog = win::ui::create_dialog(sample_dialog(), nullptr, keep_open, 0);
    win::ui::rendering picture;
    ASSERT_TRUE(win::ui::render_window_pixels(dialog, picture));
    // Client 160 x 70 dialog units in the base units of the time (6 x 13, then 9 x 19).
    RECT client{};
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, r.client_width) << r.dpi;
    EXPECT_EQ(client.bottom, r.client_height) << r.dpi;
    // The picture includes the frame: 246 by 143 pixels at 96 DPI and 370 by 211 at 144.
    EXPECT_EQ(picture.width, r.client_width + r.frame_width) << r.dpi;
    EXPECT_EQ(picture.height, r.client_height + r.frame_height) << r.dpi;
    DestroyWindow(dialog);
  }
}

// A window whose paint fills its client area red through BeginPaint's DC, and which draws blue
// through GetDC whenever asked.
LRESULT red_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // BeginPaint and EndPaint bracket the drawing and mark the area as painted; without them the
  // window would go on asking to be painted.
  if (message == WM_PAINT) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(hwnd, &ps);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT r{};
    GetClientRect(hwnd, &r);
    FillRect(dc, &r, red);
    DeleteObject(red);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(Render, AWindowDcDrawsOnlyWhileItsWindowIsRendered) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = red_proc;
  wc.lpszClassName = L"RenderRed";
  RegisterClassExW(&wc);
  HWND window = CreateWindowExW(0, L"RenderRed", L"", WS_POPUP | WS_VISIBLE, 10, 10, 8, 6, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(window);
  // Outside a rendering a window DC has no pixels: its drawing succeeds and goes nowhere, and
  // nothing can be copied from it.
  HDC dc = GetDC(window);
  RECT all{0, 0, 8, 6};
  // The fill must report success although it has no pixels to change, so that code drawing outside
  // a paint does not take it for an error.
  EXPECT_EQ(FillRect(dc, &all, GetSysColorBrush(COLOR_HIGHLIGHT)), 1);
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(memory, 8, 6);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  EXPECT_TRUE(BitBlt(memory, 0, 0, 8, 6, dc, 0, 0, SRCCOPY));
  // All 48 pixels (8 by 6) are still zero: the copy succeeded but brought none of the highlight
  // colour along.
  EXPECT_EQ(win::ui::bitmap_pixels(bitmap), std::vector<std::uint32_t>(48, 0));
  ReleaseDC(window, dc);
  win::ui::rendering picture;
  ASSERT_TRUE(win::ui::render_window_pixels(window, picture));
  ASSERT_EQ(picture.width, 8);
  ASSERT_EQ(picture.height, 6);
  // Only the red of WM_PAINT is in the picture. The highlight fill made earlier through the window
  // DC was not kept for later.
  EXPECT_EQ(picture.pixels, std::vector<std::uint32_t>(48, 0x00FF0000));
  // The bitmap is taken out of the DC before it is deleted, and the class is unregistered only
  // when its window is gone.
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  DestroyWindow(window);
  UnregisterClassW(L"RenderRed", nullptr);
}

// A child that draws a green picture larger than itself with GDI+.
LRESULT overdrawing_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(hwnd, &ps);
    GpBitmap* picture = nullptr;
    // With no pixel memory passed in, GDI+ allocates its own for the 4 by 4 picture, and disposing
    // of the image frees it.
    EXPECT_EQ(GdipCreateBitmapFromScan0(4, 4, 0, Gdiplus::PixelFormat32bppRGB, nullptr, &picture), Gdiplus::Ok);
    for (INT y = 0; y < 4; ++y)
      for (INT x = 0; x < 4; ++x) GdipBitmapSetPixel(picture, x, y, 0xFF00FF00);
    GpGraphics* graphics = nullptr;
    EXPECT_EQ(GdipCreateFromHDC(dc, &graphics), Gdiplus::Ok);
    // The target runs from -5 to 14 on both axes, while the child is 10 by 10, so the picture
    // sticks out by five pixels on every side.
    EXPECT_EQ(GdipDrawImageRectI(graphics, picture, -5, -5, 20, 20), Gdiplus::Ok);
    // The graphics object draws on the paint DC and has to go before EndPaint gives that DC back.
    GdipDeleteGraphics(graphics);
    GdipDisposeImage(picture);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(Render, GdiPlusDrawsOnlyInsideTheWindowsArea) {
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartupInput input;
  // GDI+ has to be running before the child paints, and it is shut down only after the windows are
  // gone.
  ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = red_proc;
  wc.lpszClassName = L"RenderRedParent";
  RegisterClassExW(&wc);
  // The same structure serves for the second class; only the procedure and the name differ.
  wc.lpfnWndProc = overdrawing_proc;
  wc.lpszClassName = L"RenderOverdrawing";
  RegisterClassExW(&wc);
  HWND parent = CreateWindowExW(0, L"RenderRedParent", L"", WS_POPUP | WS_VISIBLE, 0, 0, 20, 20, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(parent);
  HWND child = CreateWindowExW(0, L"RenderOverdrawing", L"", WS_CHILD | WS_VISIBLE, 5, 5, 10, 10, parent, nullptr, nullptr, nullptr);
  ASSERT_TRUE(child);
  win::ui::rendering picture;
  ASSERT_TRUE(win::ui::render_window_pixels(parent, picture));
  ASSERT_EQ(picture.width, 20);
  int outside = 0, inside = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool in_child = x >= 5 && x < 15 && y >= 5 && y < 15;
      const std::uint32_t px = picture.pixels[static_cast<std::size_t>(y * 20 + x)];
      // The picture holds no alpha, so the opaque green 0xFF00FF00 arrives as 0x0000FF00. The
      // child at (5, 5) covers 10 by 10 pixels, hence the 100 expected.
      if (in_child && px == 0x0000FF00) ++inside;
      if (!in_child && px != 0x00FF0000) ++outside;
    }
  EXPECT_EQ(inside, 100);
  EXPECT_EQ(outside, 0) << "the child's picture reached its parent's pixels";
  DestroyWindow(parent);
  UnregisterClassW(L"RenderOverdrawing", nullptr);
  UnregisterClassW(L"RenderRedParent", nullptr);
  GdiplusShutdown(token);
}

TEST(Render, AnotherThreadsWindowIsRenderedOnItsOwnThread) {
  driver::ui_thread owner;
  // The window belongs to the thread that creates it. Its handle travels back to this thread as
  // the LRESULT of the call.
  HWND dialog = reinterpret_cast<HWND>(owner.run([] {
    return reinterpret_cast<LRESULT>(win::ui::create_dialog(sample_dialog(), nullptr, keep_open, 0));
  }));
  ASSERT_TRUE(dialog);
  win::ui::rendering picture;
  ASSERT_TRUE(win::ui::render_window_pixels(dialog, picture));
  EXPECT_GT(picture.width, 200);
  // Windows lets only the owning thread destroy a window, so this too is run over there.
  owner.run([dialog] { return static_cast<LRESULT>(DestroyWindow(dialog)); });
  // The handle is dead by now: rendering must fail and say so in the last error, and not wait for
  // a window that no longer exists.
  EXPECT_FALSE(win::ui::render_window_pixels(dialog, picture));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(Render, WithTheSnapshotFolderEveryDialogOfARunIsSavedOnce) {
  const auto folder = scratch("snapshots");
  ASSERT_EQ(::setenv("QUILLMERE_UI_SNAPSHOT_DIR", folder.c_str(), 1), 0);
  // Two modal dialogs; each loop goes idle more than once (the handler posts a message first).
  for (const wchar_t* caption : {L"First", L"Second"}) {
    // The handler ends the dialog from inside its own loop. It is added before the dialog runs
    // because run_modal_dialog returns only once the dialog has ended.
    win::ui::add_dialog_idle_handler([](HWND d) {
      PostMessageW(d, WM_NULL, 0, 0);
      EndDialog(d, IDOK);
      return true;
    });
    auto d = sample_dialog();
    d.caption = caption;
    EXPECT_EQ(win::ui::run_modal_dialog(d, nullptr, keep_open, 0), IDOK);
  }
  // A real message box.
  win::ui::add_dialog_idle_handler([](HWND box) {
    EndDialog(box, IDCANCEL);
    return true;
  });
  MessageBoxW(nullptr, L"Keep the files?", L"Question", MB_YESNOCANCEL | MB_ICONQUESTION);
  ::unsetenv("QUILLMERE_UI_SNAPSHOT_DIR");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // The folder is listed in no particular order. Sorted, the files must come in the order they
  // were taken: by caption alone "Question" would stand before "Second", so the start of the names
  // has to rise.
  std::sort(names.begin(), names.end());
  // Exactly three: a fourth file would mean that a dialog was saved again on a later idle turn.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_NE(names[0].find("-First.png"), std::string::npos) << names[0];
  EXPECT_NE(names[1].find("-Second.png"), std::string::npos) << names[1];
  EXPECT_NE(names[2].find("-Question.png"), std::string::npos) << names[2];
  for (const auto& name : names) EXPECT_GT(std::filesystem::file_size(folder / name), 100u);
  win::reset_message_boxes();
  std::filesystem::remove_all(folder);
}

TEST(Render, APopupMenuIsSavedWhenItsLoopFirstGoesIdle) {
  const auto folder = scratch("menu-snapshots");
  ASSERT_EQ(::setenv("QUILLMERE_UI_SNAPSHOT_DIR", folder.c_str(), 1), 0);
  qm_testing::ui::ui_thread thread;
  // The owner is made on the thread that will show the menu, because TrackPopupMenu needs an owner
  // window of the calling thread.
  HWND owner = reinterpret_cast<HWND>(thread.run([] { return reinterpret_cast<LRESULT>(ui_test::top(L"owner", WS_POPUP)); }));
  // TrackPopupMenu does not return while the menu is open, so another thread has to close it, and
  // that thread is started first.
  std::thread dismiss([] { EXPECT_TRUE(qm_testing::ui::press_escape_in_menu()); });
  const LRESULT chosen = thread.run([owner] {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 7, L"&Open");
    AppendMenuW(menu, MF_STRING, 8, L"&Close");
    // With TPM_RETURNCMD the result is the id of the chosen item, or 0 when the menu is dismissed,
    // which is what Escape leads to.
    const BOOL result = TrackPopupMenu(menu, TPM_RETURNCMD, 100, 100, 0, owner, nullptr);
    DestroyMenu(menu);
    return static_cast<LRESULT>(result);
  });
  dismiss.join();
  ::unsetenv("QUILLMERE_UI_SNAPSHOT_DIR");
  EXPECT_EQ(chosen, 0);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // One picture for the menu and none for the owner window, which is never shown in a modal loop.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(names[0].find("-menu.png"), std::string::npos) << names[0];
  EXPECT_GT(std::filesystem::file_size(folder / names[0]), 100u);
  thread.run([owner] { return static_cast<LRESULT>(DestroyWindow(owner)); });
  std::filesystem::remove_all(folder);
}

// The snapshots of a window whose file names end with the suffix, in the order they were taken.
std::vector<std::filesystem::path> snapshots_ending(const std::filesystem::path& folder, const std::string& suffix) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().ends_with(suffix)) found.push_back(entry.path());
  // The sorted names give the order of taking, so front() is a window's first picture and back()
  // its latest.
  std::sort(found.begin(), found.end());
  return found;
}

// A progress dialog is first pictured once it shows something, so no picture of it is empty; a
// window whose content changes is pictured again, so its last picture shows what the user sees;
// a window that keeps changing is pictured a few times only.
TEST(Render, AWindowWhoseContentChangesIsPicturedAgainAFewTimesAtMost) {
  const auto folder = scratch("changed-snapshots");
  ASSERT_EQ(::setenv("QUILLMERE_UI_SNAPSHOT_DIR", folder.c_str(), 1), 0);
  IProgressDialog* dialog = nullptr;
  ASSERT_EQ(win::com::detail::create_progress_dialog(nullptr, win::iid_of<IProgressDialog>(),
                                                     reinterpret_cast<void**>(&dialog)),
            S_OK);
  ASSERT_EQ(dialog->SetTitle(L"Copying"), S_OK);
  ASSERT_EQ(dialog->StartProgressDialog(nullptr, nullptr, PROGDLG_NORMAL, nullptr), S_OK);
  IOleWindow* ole = nullptr;
  // The progress dialog does not hand out its window directly; IOleWindow gives the handle needed
  // for rendering it. That interface is released at once, as the dialog's own reference keeps the
  // window alive.
  ASSERT_EQ(dialog->QueryInterface(win::iid_of<IOleWindow>(), reinterpret_cast<void**>(&ole)), S_OK);
  HWND window = nullptr;
  ASSERT_EQ(ole->GetWindow(&window), S_OK);
  ole->Release();
  // Nothing to see yet: the window's loop goes idle unpictured.
  EXPECT_FALSE(driver::wait_until([&] { return !snapshots_ending(folder, "-Copying.png").empty(); }, 1s))
      << "a picture of the empty dialog";

  // A line arrives after the start: the first picture shows it.
  ASSERT_EQ(dialog->SetLine(1, L"Copying...", FALSE, nullptr), S_OK);
  // This name does not end in "-Copying.png", so the comparison picture is never counted among the
  // snapshots.
  const auto now = folder / "now.png";
  ASSERT_TRUE(driver::wait_until([&] { return !snapshots_ending(folder, "-Copying.png").empty(); }, 5s));
  // Nothing changes the dialog between its snapshot and this rendering, so the two files must be
  // equal byte for byte.
  ASSERT_TRUE(win::ui::render_window(window, now.string()));
  EXPECT_EQ(bytes_of(snapshots_ending(folder, "-Copying.png").front()), bytes_of(now))
      << "the first picture shows the line";

  // Each further change is pictured, up to six pictures of the window; then no more.
  const auto pictures = [&] { return snapshots_ending(folder, "-Copying.png").size(); };
  // One picture exists already, so five changes bring the count to six. The bound of ten rounds
  // ends the test if the count stops rising for some other reason.
  for (int i = 0; pictures() < 6; ++i) {
    ASSERT_LT(i, 10);
    const std::size_t before = pictures();
    // The number makes each text differ from the one before. The wait that follows keeps two quick
    // changes from ending up in a single picture.
    ASSERT_EQ(dialog->SetLine(2, (L"file " + std::to_wstring(i) + L".docx").c_str(), FALSE, nullptr), S_OK);
    ASSERT_TRUE(driver::wait_until([&] { return pictures() > before; }, 5s));
  }
  ASSERT_EQ(dialog->SetLine(2, L"one more.docx", FALSE, nullptr), S_OK);
  // This wait is expected to run its full second, giving a seventh picture the time to appear.
  EXPECT_FALSE(driver::wait_until([&] { return pictures() > 6; }, 1s));
  EXPECT_EQ(dialog->StopProgressDialog(), S_OK);
  dialog->Release();
  ::unsetenv("QUILLMERE_UI_SNAPSHOT_DIR");
  std::filesystem::remove_all(folder);
}

// A line of a shown menu filled in by another thread once its text is known: the menu is pictured
// again with it.
TEST(Render, AShownMenusChangedLineIsPicturedAgain) {
  const auto folder = scratch("menu-changed");
  ASSERT_EQ(::setenv("QUILLMERE_UI_SNAPSHOT_DIR", folder.c_str(), 1), 0);
  qm_testing::ui::ui_thread thread;
  HWND owner = reinterpret_cast<HWND>(thread.run([] { return reinterpret_cast<LRESULT>(ui_test::top(L"owner", WS_POPUP)); }));
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING | MF_GRAYED, 9, L"Loading...");
  AppendMenuW(menu, MF_STRING, 7, L"&Open");
  // Written by the filler thread alone and read here only after the join, so they need no lock.
  std::vector<char> first, now;
  // Runs beside the menu's loop, which blocks the other threads' calls until the menu closes. The
  // checks in here are EXPECTs: an ASSERT would leave the function before Escape is pressed, and
  // the menu would stay open for ever.
  std::thread filler([&] {
    const auto pictures = [&] { return snapshots_ending(folder, "-menu.png"); };
    // The text is changed only once the first picture exists; an earlier change would leave no
    // picture with "Loading..." to compare with.
    EXPECT_TRUE(driver::wait_until([&] { return pictures().size() == 1; }, 5s));
    // Guards front(), since a failed EXPECT does not stop the thread and the list may be empty.
    if (pictures().size() == 1) first = bytes_of(pictures().front());
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING;
    info.dwTypeData = const_cast<LPWSTR>(L"2 tasks, 1 running");
    // FALSE means that 9 is an item's id and not its position, and the mask limits the change to
    // the text, so the line stays greyed.
    EXPECT_TRUE(SetMenuItemInfoW(menu, 9, FALSE, &info));
    const auto open = qm_testing::ui::open_menus();
    EXPECT_EQ(open.size(), 1u);
    const auto current = folder / "now.png";
    EXPECT_TRUE(driver::wait_until(
        [&] {
          // The menu is rendered again on every poll, because a rendering made too early could
          // still show the old text. The wait ends when the second snapshot equals the current
          // look.
          if (open.empty() || !win::ui::render_window(open.front(), current.string())) return false;
          now = bytes_of(current);
          return pictures().size() == 2 && bytes_of(pictures().back()) == now;
        },
        5s));
    EXPECT_TRUE(qm_testing::ui::press_escape_in_menu());
  });
  thread.run([&] { return static_cast<LRESULT>(TrackPopupMenu(menu, TPM_RETURNCMD, 100, 100, 0, owner, nullptr)); });
  filler.join();
  ::unsetenv("QUILLMERE_UI_SNAPSHOT_DIR");
  EXPECT_FALSE(first.empty());
  EXPECT_NE(first, now) << "the first picture still had the waiting text";
  // Destroyed only now that its loop has returned and the filler has been joined, so neither
  // thread can still be using it.
  DestroyMenu(menu);
  thread.run([owner] { return static_cast<LRESULT>(DestroyWindow(owner)); });
  std::filesystem::remove_all(folder);
}

TEST(Render, PngEncodingIsDeterministicAndRefusesAWrongSize) {
  // The last pixel has a non-zero top byte, so the encodings with the flag on and off can differ.
  std::vector<std::uint32_t> pixels{0x00FF0000, 0x0000FF00, 0x000000FF, 0x80FFFFFF};
  const auto once = win::ui::encode_png(2, 2, pixels, true);
  EXPECT_EQ(once, win::ui::encode_png(2, 2, pixels, true));
  EXPECT_NE(once, win::ui::encode_png(2, 2, pixels, false));
  // Three by two needs six pixels and four are given. A wrong count or an empty size is refused
  // with an empty result.
  EXPECT_TRUE(win::ui::encode_png(3, 2, pixels, false).empty());
  EXPECT_TRUE(win::ui::encode_png(0, 0, {}, false).empty());
  // The pixels are valid here, so the failure comes from the missing folder, which is not created
  // on the way.
  EXPECT_FALSE(win::ui::write_png("/nonexistent-folder/x.png", 2, 2, pixels, false));
}

}  // namespace
