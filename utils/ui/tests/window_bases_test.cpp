// The window and dialog bases: background brushes by mode for children and top-level windows, the
// colour messages and WM_PRINT, a nine-grid dialog whose children show the image behind them,
// bringing a dialog to the front, and control fonts that leave handed fonts to their owners.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/render/render.h"
#include "utils/ui/controls.h"
#include "utils/ui/tests/ui_framework_test_support.h"
#include "utils/ui/ui_text.h"
#include "utils/ui/ui_window.h"

namespace {

using namespace ui_framework_test;
namespace driver = qm_testing::ui;

constexpr COLORREF k_colour = 0x00336699;  // as COLORREF: red 0x99, green 0x66, blue 0x33
// The same colour as a canvas reads it back, 0x00RRGGBB: a COLORREF keeps red in its low byte, so
// 0x336699 becomes 0x996633 with the red and blue bytes swapped. Change the two constants
// together.
constexpr std::uint32_t k_colour_pixel = 0x00996633;
// The background that the framework window's class paints when a print request is passed on to it.
constexpr std::uint32_t k_white = 0x00FFFFFF;

// Adds nothing to the base, so the tests see the base's own handling of the background messages.
// The settings are public members that each test writes before the window is created.
class BackgroundWindow : public Common::UI::CCustomBackgroundCtrlBase<BackgroundWindow, Common::UI::CUIWindow> {};

// A pixel of the brush filling a surface from the origin given.
std::uint32_t pixel_of_brush(HBRUSH brush, int x, int y, POINT origin = {0, 0}) {
  // The surface must hold the farthest point the tests probe: (104, 63) for the child test and
  // (100, 80) for the centre of the stretched image. A larger probe needs a larger surface,
  // because at() does not check its range.
  canvas surface(120, 120);
  // The origin has to be set before filling, since a pattern brush is laid out from it. With the
  // default (0, 0), surface pixel (x, y) is the brush's own pixel (x, y).
  SetBrushOrgEx(surface.dc, origin.x, origin.y, nullptr);
  RECT all{0, 0, 120, 120};
  FillRect(surface.dc, &all, brush);
  return surface.at(x, y);
}

using Backgrounds = FrameworkTest;

// Each row builds a window in one mode, puts a static control in it and asks for that control's
// brush with WM_CTLCOLORSTATIC. The answer, the state left in the DC and the brush's pixels
// together show which background was chosen. Mode 1 is the one whose result depends on having a
// parent: a child gets a brush, a top-level window gets none.
TEST_F(Backgrounds, EachModeGivesItsBrushToChildrenAndTopLevelWindowsOrNone) {
  const struct {
    const char* what;
    int mode;
    bool child;
    bool brush;
    std::uint32_t corner;  // the brush's pixel at (0, 0) of the window: the image's corner or the colour
  } cases[] = {
      {"none, child", 0, true, false, 0},
      {"none, top level", 0, false, false, 0},
      {"parent, child", 1, true, true, k_colour_pixel},
      {"parent, top level", 1, false, false, 0},
      {"solid, child", 2, true, true, k_colour_pixel},
      {"solid, top level", 2, false, true, k_colour_pixel},
      {"image over white, child", 3, true, true, rgb(ui_test_images::grid_top_left)},
      {"image over white, top level", 3, false, true, rgb(ui_test_images::grid_top_left)},
      {"image over colour, top level", 4, false, true, rgb(ui_test_images::grid_top_left)},
      {"an unknown mode", 5, false, false, 0},
  };
  for (const auto& c : cases) {
    // The parent paints itself in the colour, so a child of mode 1 takes the colour from it.
    BackgroundWindow parent;
    parent.m_nBackgroundMode = 2;
    parent.m_clrBackground = k_colour;
    RECT parent_place{100, 100, 400, 300};
    ASSERT_NE(parent.Create(nullptr, parent_place, L"parent", WS_POPUP | WS_VISIBLE), nullptr);
    BackgroundWindow window;
    window.m_nBackgroundMode = c.mode;
    window.m_clrBackground = k_colour;
    // The borders match the 10-pixel corners of the grid image. Image, borders and colour are set
    // in every row, so the mode and the kind of window alone decide the outcome.
    window.m_nBorderLeft = window.m_nBorderTop = window.m_nBorderRight = window.m_nBorderBottom = 10;
    ASSERT_EQ(window.m_imgBackground.LoadFromResource(module(), id(IDR_GRID), L"PNG"), S_OK);
    // 200 by 160 without a frame, so the client area is the same size and (100, 80), probed below,
    // is its middle.
    RECT place{20, 10, 220, 170};
    if (c.child) {
      ASSERT_NE(window.Create(parent, place, L"window", WS_CHILD | WS_VISIBLE), nullptr) << c.what;
    } else {
      ASSERT_NE(window.Create(nullptr, place, L"window", WS_POPUP | WS_VISIBLE), nullptr) << c.what;
    }
    HWND label = CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE, 30, 40, 50, 20, window, nullptr, nullptr, nullptr);
    // A fresh DC starts with brush origin (0, 0) and an opaque background mode, so a change in
    // either was made by the message handler.
    HDC dc = CreateCompatibleDC(nullptr);
    const LRESULT answer = SendMessageW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(label));
    POINT origin{};
    GetBrushOrgEx(dc, &origin);
    if (c.brush) {
      // The handler returns the brush the window caches, not a copy. The window stays its owner,
      // so neither the control nor this test may delete it.
      EXPECT_EQ(reinterpret_cast<HBRUSH>(answer), window.m_hBackgroundBrush) << c.what << ": the cached brush";
      EXPECT_NE(answer, 0) << c.what;
      // The label sits at (30, 40) in the window. With the origin moved to (-30, -40), the label's
      // pixel (0, 0) takes the brush's pixel (30, 40), which is the background lying right under
      // it.
      EXPECT_EQ(origin.x, -30) << c.what;
      EXPECT_EQ(origin.y, -40) << c.what;
      EXPECT_EQ(GetBkMode(dc), TRANSPARENT) << c.what;
      EXPECT_EQ(pixel_of_brush(reinterpret_cast<HBRUSH>(answer), 0, 0), c.corner) << c.what;
      const LRESULT again = SendMessageW(window, WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(label));
      EXPECT_EQ(again, answer) << c.what << ": one brush serves every child";
    } else {
      EXPECT_EQ(window.m_hBackgroundBrush, nullptr) << c.what;
      EXPECT_EQ(reinterpret_cast<HBRUSH>(answer), GetSysColorBrush(COLOR_3DFACE)) << c.what << ": the default colours";
      // Without a brush the handler must leave the DC's origin alone, or a patterned default brush
      // would be shifted.
      EXPECT_EQ(origin.x, 0) << c.what;
    }
    if (c.mode == 3 || c.mode == 4) {
      // The image's centre stretched over the middle; mode 4 puts the colour under a transparent image.
      EXPECT_EQ(pixel_of_brush(reinterpret_cast<HBRUSH>(answer), 100, 80), rgb(ui_test_images::grid_centre)) << c.what;
    }
    DeleteDC(dc);
    // The window goes before its parent, and its label goes with it. Both must be gone before the
    // wrappers leave scope and before TearDown compares the window count.
    window.DestroyWindow();
    parent.DestroyWindow();
  }
}

// Each round makes the window build its brush again through a colour message, then sends one of
// the three messages that must drop it. A brush kept past a size change would show a picture made
// for the old size.
TEST_F(Backgrounds, TheBrushIsBuiltOnceAndDroppedOnMovesSizesAndThemeChanges) {
  BackgroundWindow window;
  window.m_nBackgroundMode = 2;
  window.m_clrBackground = k_colour;
  RECT place{0, 0, 100, 100};
  ASSERT_NE(window.Create(nullptr, place, L"window", WS_POPUP), nullptr);
  EXPECT_EQ(window.m_hBackgroundBrush, nullptr) << "built when first needed";
  for (UINT message : {WM_MOVE, WM_SIZE, WM_THEMECHANGED}) {
    HDC dc = CreateCompatibleDC(nullptr);
    SendMessageW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window.m_hWnd));
    DeleteDC(dc);
    ASSERT_NE(window.m_hBackgroundBrush, nullptr);
    // Counted after the brush is rebuilt, so a count one lower proves that the brush was deleted
    // and not merely forgotten by the member.
    const auto brushes = win::ui::live_gdi_objects().brushes;
    EXPECT_EQ(SendMessageW(window, message, 0, 0), 0);
    EXPECT_EQ(window.m_hBackgroundBrush, nullptr) << message;
    EXPECT_EQ(win::ui::live_gdi_objects().brushes, brushes - 1) << message << ": the old brush is deleted";
  }
  window.DestroyWindow();
}

TEST_F(Backgrounds, PrintFillsTheClientOnlyWithPrfClient) {
  BackgroundWindow window;
  window.m_nBackgroundMode = 2;
  window.m_clrBackground = k_colour;
  RECT place{0, 0, 50, 50};
  ASSERT_NE(window.Create(nullptr, place, L"window", WS_POPUP), nullptr);
  const struct {
    const char* what;
    LPARAM options;
    std::uint32_t pixel;
  } cases[] = {
      {"PRF_CLIENT: the brush", PRF_CLIENT, k_colour_pixel},
      {"PRF_CLIENT | PRF_ERASEBKGND: still the brush", PRF_CLIENT | PRF_ERASEBKGND, k_colour_pixel},
      {"PRF_ERASEBKGND alone: passed on to the class's background", PRF_ERASEBKGND, k_white},
      {"no options: nothing drawn", 0, 0},
  };
  for (const auto& c : cases) {
    // A new surface for each row keeps one row's painting out of the next. The last row relies on
    // an untouched bitmap reading as 0.
    canvas surface(50, 50);
    EXPECT_EQ(SendMessageW(window, WM_PRINT, reinterpret_cast<WPARAM>(surface.dc), c.options), 0) << c.what;
    EXPECT_EQ(surface.at(25, 25), c.pixel) << c.what;
  }
  window.DestroyWindow();
}

// A window whose class paints its background in a system colour (a brush that is not counted as
// made), so that its WM_PRINT is the window system's own.
LRESULT plain_window_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}
// The class is registered on the first call only, since registering the same name again would
// fail. The result is not passed on: a failed registration shows up as a null window where the
// parent is created and checked.
const wchar_t* coloured_class() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = plain_window_proc;
    wc.hbrBackground = GetSysColorBrush(COLOR_HIGHLIGHT);
    wc.lpszClassName = L"QuillmereColouredParent";
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  return L"QuillmereColouredParent";
}

// A child of mode 1 takes its brush from what its parent paints. Each probed child pixel must
// equal the parent's background at the same point moved by the child's position, counted from the
// parent's client area; an offset by the caption or frame would break the match.
TEST_F(Backgrounds, AChildShowsItsFramedParentsPaintingFromItsOwnEdge) {
  // The parent's picture differs from place to place, so a shifted copy would show.
  const struct {
    const char* what;
    bool framework;  // a framework window with its image, or a plain window of a coloured class
    DWORD style;
  } cases[] = {
      {"framework parent with a caption", true, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE},
      {"framework parent without a frame", true, WS_POPUP | WS_VISIBLE},
      {"plain parent with a caption", false, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE},
      {"plain parent with a thick frame", false, WS_OVERLAPPEDWINDOW | WS_VISIBLE},
  };
  // Closer to the edge than the 10-pixel border, so the child lies over the parent's corner, its
  // top and left edges and its centre at once, and a shift of a few pixels changes what it shows.
  const POINT at{5, 4};
  for (const auto& c : cases) {
    BackgroundWindow framework;
    HWND parent = nullptr;
    RECT parent_place{100, 100, 400, 300};
    if (c.framework) {
      framework.m_nBackgroundMode = 3;
      framework.m_nBorderLeft = framework.m_nBorderTop = framework.m_nBorderRight = framework.m_nBorderBottom = 10;
      ASSERT_EQ(framework.m_imgBackground.LoadFromResource(module(), id(IDR_GRID), L"PNG"), S_OK);
      parent = framework.Create(nullptr, parent_place, L"parent", c.style);
    } else {
      parent = CreateWindowExW(0, coloured_class(), L"parent", c.style, 100, 100, 300, 200, nullptr, nullptr, nullptr, nullptr);
    }
    ASSERT_NE(parent, nullptr) << c.what;
    BackgroundWindow child;
    child.m_nBackgroundMode = 1;
    RECT place{at.x, at.y, at.x + 100, at.y + 60};
    ASSERT_NE(child.Create(parent, place, L"child", WS_CHILD | WS_VISIBLE), nullptr) << c.what;
    // Asked for directly instead of through a colour message. The brush still belongs to the child
    // and is released with it, which the GDI balance in TearDown checks.
    HBRUSH under = child.BackgroundBrush();
    ASSERT_NE(under, nullptr) << c.what;
    int differing = 0;
    // These points fall on different parts of the parent's picture: child (0, 0) is parent (5, 4)
    // in the corner, (60, 0) is (65, 4) on the top edge, (0, 30) is (5, 34) on the left edge and
    // (99, 30) is (104, 34) in the centre.
    for (const POINT p : {POINT{0, 0}, POINT{0, 30}, POINT{2, 59}, POINT{60, 0}, POINT{99, 30}, POINT{50, 59}}) {
      const COLORREF system = GetSysColor(COLOR_HIGHLIGHT);
      // Turns a COLORREF into a canvas pixel by swapping red and blue: 0x00D77800 gives
      // 0x000078D7.
      std::uint32_t expected = (system & 0xFF) << 16 | (system & 0xFF00) | ((system >> 16) & 0xFF);
      if (c.framework) expected = pixel_of_brush(framework.BackgroundBrush(), p.x + at.x, p.y + at.y);
      const std::uint32_t seen = pixel_of_brush(under, p.x, p.y);
      if (seen != expected) {
        ++differing;
        ADD_FAILURE() << c.what << " at " << p.x << "," << p.y << ": " << std::hex << seen << " for " << expected;
      }
    }
    EXPECT_EQ(differing, 0) << c.what;
    child.DestroyWindow();
    DestroyWindow(parent);
  }
}

// The client area of a rendering.
struct client_pixels {
  // A failed rendering is reported with EXPECT because gtest's ASSERT macros return from the
  // function and cannot be used in a constructor.
  client_pixels(HWND hwnd) {
    win::ui::rendering picture;
    EXPECT_TRUE(win::ui::render_window_pixels(hwnd, picture));
    RECT window{};
    GetWindowRect(hwnd, &window);
    POINT origin{0, 0};
    // The rendering covers the whole window, frame included, so client pixels are found by the
    // distance between the client origin and the window's corner. With the window at (100, 100)
    // and the client origin at (103, 126), client (0, 0) is picture pixel (3, 26).
    ClientToScreen(hwnd, &origin);
    GetClientRect(hwnd, &client);
    for (int y = 0; y < client.bottom; ++y)
      for (int x = 0; x < client.right; ++x)
        pixels.push_back(picture.pixels[static_cast<std::size_t>((origin.y - window.top + y) * picture.width + origin.x - window.left + x)] & 0x00FFFFFF);
  }
  // Pixels are stored row by row over the client width, and a client rectangle starts at (0, 0),
  // so its right edge is the width.
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * client.right + x)]; }
  RECT client{};
  std::vector<std::uint32_t> pixels;
};

// What the dialog's background holds at each client pixel: the image's nine-grid over white.
std::vector<std::uint32_t> nine_grid_over_white(CImageEx& image, const RECT& client) {
  canvas surface(client.right, client.bottom);
  // White goes down first because transparent parts of the image let it show through, as in mode
  // 3. The borders drawn next must equal those the dialog is given, or the comparison fails along
  // the edges.
  FillRect(surface.dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  image.Draw(surface.dc, client, 10, 10, 10, 10);
  return surface.pixels();
}

TEST_F(Backgrounds, ANineGridDialogKeepsItsCornersAndItsChildrenShowTheImageBehindThem) {
  FrameworkDialog dialog;
  dialog.m_nBackgroundMode = 3;
  dialog.m_nBorderLeft = dialog.m_nBorderTop = dialog.m_nBorderRight = dialog.m_nBorderBottom = 10;
  ASSERT_EQ(dialog.m_imgBackground.LoadFromResource(module(), id(IDR_GRID), L"PNG"), S_OK);
  ASSERT_NE(dialog.Create(nullptr), nullptr);
  // A plain static without text, an image static without image and an image button without
  // images or text draw nothing but their background.
  SetDlgItemTextW(dialog, IDC_PLAIN, L"");
  Common::UI::CStaticImage picture;
  ASSERT_TRUE(picture.SubclassWindow(GetDlgItem(dialog, IDC_IMAGE)));
  Common::UI::CImageButton button;
  // The button has the text "Go", which would otherwise be drawn over the background being
  // compared.
  button.m_bTextHidden = true;
  ASSERT_TRUE(button.SubclassWindow(GetDlgItem(dialog, IDC_BUTTON)));
  ShowWindow(dialog, SW_SHOW);
  // The second size makes the dialog drop its cached brush and build one for the new client area;
  // a stale brush would leave the controls showing the old stretch.
  for (const SIZE size : {SIZE{320, 220}, SIZE{420, 300}}) {
    SetWindowPos(dialog, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
    // The messages caused by resizing are handled before the window is rendered.
    ui_test::pump();
    client_pixels shown(dialog);
    const RECT& c = shown.client;
    EXPECT_EQ(grid_corner_mismatches([&](int x, int y) { return shown.at(x, y); }, c.right, c.bottom), 0)
        << "the corners keep their size at width " << size.cx;
    // Row 5 lies inside the 10-pixel top border, halfway between the two corners.
    EXPECT_EQ(shown.at(c.right / 2, 5), rgb(ui_test_images::grid_top)) << "the top edge stretches";
    const std::vector<std::uint32_t> behind = nine_grid_over_white(dialog.m_imgBackground, c);
    for (int id : {IDC_PLAIN, IDC_IMAGE, IDC_BUTTON}) {
      RECT r{};
      GetWindowRect(GetDlgItem(dialog, id), &r);
      // The control's rectangle comes in screen coordinates and is treated as two points to bring
      // it into the dialog's client coordinates, which both pixel lists use.
      MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
      int differing = 0;
      for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
          if (shown.at(x, y) != behind[static_cast<std::size_t>(y * c.right + x)]) ++differing;
      EXPECT_EQ(differing, 0) << "control " << id << " at " << describe(r) << ", width " << size.cx;
    }
  }
  dialog.DestroyWindow();
}

using BringToFront = FrameworkTest;

// Three requests are made, each after another window has been activated so that there is something
// to change: one without flashing, one with it, and one while another thread owns the foreground.
TEST_F(BringToFront, ActivatesFlashingOnlyWhenAskedAndAttachesAnotherThreadsInputAroundIt) {
  FrameworkDialog dialog;
  ASSERT_NE(dialog.Create(nullptr), nullptr);
  ShowWindow(dialog, SW_SHOW);
  HWND other = ui_test::top(L"other", WS_POPUP | WS_VISIBLE);
  const DWORD me = GetCurrentThreadId();

  SetActiveWindow(other);
  // The set-up activates windows too, so the records are cleared just before the request.
  win::ui::reset_window_records();
  dialog.records_at_activation.clear();
  SendMessageW(dialog, Common::UI::WM_UI_BRING_TO_FRONT, 0, 0);
  EXPECT_EQ(GetActiveWindow(), dialog.m_hWnd);
  EXPECT_EQ(dialog.records_at_activation.size(), 1u);
  EXPECT_TRUE(win::ui::recorded_flashes().empty()) << "wParam 0 does not flash";
  EXPECT_TRUE(win::ui::recorded_foreground_calls().empty()) << "the foreground is this thread's: nothing attached";

  SetActiveWindow(other);
  SendMessageW(dialog, Common::UI::WM_UI_BRING_TO_FRONT, 1, 0);
  const auto flashes = win::ui::recorded_flashes();
  ASSERT_EQ(flashes.size(), 1u);
  EXPECT_EQ(flashes[0].hwnd, dialog.m_hWnd);
  EXPECT_EQ(flashes[0].flags, FLASHW_CAPTION);
  EXPECT_EQ(flashes[0].count, 6u);
  EXPECT_EQ(flashes[0].timeout, 100u);

  // The foreground moves to a window of another thread; this thread's active window stays.
  SetActiveWindow(other);
  // A window belongs to the thread that creates it, so the foreign window has to be made on this
  // second thread for the foreground to be owned by another thread.
  driver::ui_thread elsewhere;
  HWND foreign = reinterpret_cast<HWND>(elsewhere.run([] {
    HWND w = ui_test::top(L"foreign", WS_POPUP | WS_VISIBLE);
    SetForegroundWindow(w);
    return reinterpret_cast<LRESULT>(w);
  }));
  // Both conditions must hold before the request, or the attaching path would not be reached.
  ASSERT_EQ(GetForegroundWindow(), foreign);
  ASSERT_EQ(GetActiveWindow(), other);
  win::ui::reset_window_records();
  dialog.records_at_activation.clear();
  SendMessageW(dialog, Common::UI::WM_UI_BRING_TO_FRONT, 0, 0);
  // The record names the foreground's thread, then this one, then 1 for attach or 0 for detach.
  // For threads 7 and 4 the expected list is "attach 7 4 1", "attach 7 4 0".
  const std::string attach = "attach " + std::to_string(elsewhere.id()) + " " + std::to_string(me);
  EXPECT_EQ(win::ui::recorded_foreground_calls(), (std::vector<std::string>{attach + " 1", attach + " 0"}));
  ASSERT_EQ(dialog.records_at_activation.size(), 1u);
  // The dialog notes how many foreground calls were recorded at the moment it was activated: 0
  // would mean before attaching, 2 after detaching.
  EXPECT_EQ(dialog.records_at_activation[0], 1u) << "activated after attaching and before detaching";
  EXPECT_TRUE(win::ui::recorded_flashes().empty());

  // Only the creating thread can destroy a window, so this has to run there and before the thread
  // quits.
  elsewhere.run([foreign] { return static_cast<LRESULT>(DestroyWindow(foreign)); });
  elsewhere.quit();
  DestroyWindow(other);
  dialog.DestroyWindow();
}

using Fonts = FrameworkTest;

// Reads the settings of the font a control reports. The handle stays the control's; a control that
// reports no font gives zeroed settings.
LOGFONTW font_of(HWND control) {
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
  return font;
}

TEST_F(Fonts, SetFontAdoptsTheSettingsAndTheControlKeepsItsOwnFont) {
  FrameworkDialog dialog;
  ASSERT_NE(dialog.Create(nullptr), nullptr);
  Common::UI::CStaticEx text;
  ASSERT_TRUE(text.SubclassWindow(GetDlgItem(dialog, IDC_TEXT)));
  LOGFONTW stock{};
  GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof stock, &stock);
  EXPECT_EQ(font_of(text).lfHeight, stock.lfHeight) << "made from the default GUI font";
  EXPECT_EQ(font_of(text).lfWeight, FW_NORMAL);

  text.m_bBold = TRUE;
  // Setting the member alone does not touch the font in use; the call builds a new one from the
  // members.
  text.CreateControlFont();
  EXPECT_EQ(font_of(text).lfWeight, FW_SEMIBOLD) << "bold is weight 600";

  // WM_SETFONT with 0: the stock font's settings, bold dropped; its own font, never the stock one.
  ValidateRect(text, nullptr);
  text.SendMessage(WM_SETFONT, 0, MAKELPARAM(FALSE, 0));
  EXPECT_FALSE(text.m_bBold);
  EXPECT_EQ(text.m_nHeight, stock.lfHeight);
  EXPECT_EQ(font_of(text).lfWeight, FW_NORMAL);
  EXPECT_NE(text.SendMessage(WM_GETFONT), reinterpret_cast<LRESULT>(GetStockObject(DEFAULT_GUI_FONT)));
  RECT update{};
  // The update region was emptied beforehand, so whatever is found here would have come from
  // WM_SETFONT.
  EXPECT_FALSE(GetUpdateRect(text, &update, FALSE)) << "a redraw flag of 0 does not invalidate";
  text.SendMessage(WM_SETFONT, 0, MAKELPARAM(TRUE, 0));
  EXPECT_TRUE(GetUpdateRect(text, &update, FALSE)) << "a redraw flag of 1 does";
  dialog.DestroyWindow();
}

// One font is handed to two kinds of control. Each must copy its settings into a font of its own,
// so that destroying the controls leaves the shared handle usable and still the test's to delete.
TEST_F(Fonts, AFontSharedByTwoControlsOutlivesThemAndStaysTheCallers) {
  LOGFONTW shared_settings{};
  shared_settings.lfHeight = -20;
  shared_settings.lfItalic = 1;
  shared_settings.lfWeight = FW_BOLD;
  wcscpy(shared_settings.lfFaceName, L"Tahoma");
  HFONT shared = CreateFontIndirectW(&shared_settings);
  ASSERT_NE(shared, nullptr);
  {
    // The inner block ends the dialog and both wrappers before the shared font is examined.
    FrameworkDialog dialog;
    ASSERT_NE(dialog.Create(nullptr), nullptr);
    Common::UI::CStaticEx first;
    Common::UI::CUrlStatic second;
    ASSERT_TRUE(first.SubclassWindow(GetDlgItem(dialog, IDC_TEXT)));
    ASSERT_TRUE(second.SubclassWindow(GetDlgItem(dialog, IDC_LINK)));
    for (HWND control : {first.m_hWnd, second.m_hWnd}) {
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(shared), MAKELPARAM(TRUE, 0));
      EXPECT_NE(SendMessageW(control, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(shared)) << "a font of its own";
      const LOGFONTW taken = font_of(control);
      EXPECT_EQ(taken.lfHeight, -20);
      EXPECT_EQ(taken.lfItalic, 1);
      EXPECT_EQ(std::wstring(taken.lfFaceName), L"Tahoma");
    }
    EXPECT_TRUE(first.m_bBold) << "a weight above 400 sets bold";
    // A change of setting starts from the adopted font, so its other attributes stay.
    first.m_bUnderline = TRUE;
    first.CreateControlFont();
    EXPECT_EQ(font_of(first).lfItalic, 1);
    EXPECT_EQ(font_of(first).lfUnderline, 1);
    // The adopted weight of 700 is kept only as the bold flag, so the rebuilt font has weight 600.
    EXPECT_EQ(font_of(first).lfWeight, FW_SEMIBOLD);
    dialog.DestroyWindow();
  }
  LOGFONTW after{};
  // GetObjectW returns the number of bytes written for a live font and 0 for a deleted one.
  EXPECT_EQ(GetObjectW(shared, sizeof after, &after), static_cast<int>(sizeof after)) << "the shared font is alive";
  EXPECT_EQ(after.lfItalic, 1);
  // Succeeds only if no control deleted the font first, and is needed for the GDI balance in
  // TearDown.
  EXPECT_TRUE(DeleteObject(shared)) << "and its owner deletes it";
}

}  // namespace
