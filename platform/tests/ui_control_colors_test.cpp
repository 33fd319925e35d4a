// Controls and dialogs taking their colours from WM_CTLCOLOR messages, WM_SETREDRAW, recorders of
// a window that see the memory DCs buffering its painting, underlined fonts, and the driver's
// pointer at a point.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/tests/ui_test_support.h"
#include "platform/ui/render/render.h"
#include "testing/ui/driver.h"

namespace {

namespace driver = qm_testing::ui;

// The message log and the list of answers are shared by the tests, so both are emptied before each
// one. The private session is asserted first, so no window is made without it.
struct ControlColors : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(ui_test::private_session);
    ui_test::clear_log();
    ui_test::answers().clear();
  }
  void TearDown() override {
    // The answers go before the queue is pumped: they may capture a finished test's locals by
    // reference, and a message delivered now would call them.
    ui_test::answers().clear();
    ui_test::pump();
  }
};

using ui_test::rendered;

TEST_F(ControlColors, DefaultHandlingSetsTheSystemColoursAndAnswersTheirBrush) {
  HWND window = ui_test::top(L"colours", WS_POPUP);
  // The messages fall into two groups: edits and list boxes get the window colour, the others the
  // button face.
  const struct {
    const char* what;
    UINT message;
    int face;
  } cases[] = {
      {"static", WM_CTLCOLORSTATIC, COLOR_3DFACE},  {"button", WM_CTLCOLORBTN, COLOR_3DFACE},
      {"dialog", WM_CTLCOLORDLG, COLOR_3DFACE},     {"message box", WM_CTLCOLORMSGBOX, COLOR_3DFACE},
      {"scroll bar", WM_CTLCOLORSCROLLBAR, COLOR_3DFACE}, {"edit", WM_CTLCOLOREDIT, COLOR_WINDOW},
      {"list box", WM_CTLCOLORLISTBOX, COLOR_WINDOW},
  };
  for (const auto& c : cases) {
    HDC dc = CreateCompatibleDC(nullptr);
    // An arbitrary colour unlike the default, so the check below can tell that the message
    // handling really set the text colour.
    SetTextColor(dc, 0x123456);
    const LRESULT answer = DefWindowProcW(window, c.message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window));
    EXPECT_EQ(reinterpret_cast<HBRUSH>(answer), GetSysColorBrush(c.face)) << c.what;
    // SetTextColor and SetBkColor return the colour they replace, which is how these two lines
    // read what the default handling left in the DC.
    EXPECT_EQ(SetTextColor(dc, 0), GetSysColor(COLOR_WINDOWTEXT)) << c.what;
    EXPECT_EQ(SetBkColor(dc, 0), GetSysColor(c.face)) << c.what;
    DeleteDC(dc);
  }
  DestroyWindow(window);
}

TEST_F(ControlColors, StaticsButtonsAndEditsPaintWithTheBrushTheirParentAnswers) {
  // Brush colours are 0x00BBGGRR while rendered pixels are 0x00RRGGBB. Red 0x000000E0 is therefore
  // expected below as pixel 0x00E00000, which looks like the blue brush's value but is not; green
  // reads the same both ways.
  HBRUSH red = CreateSolidBrush(0x000000E0);
  HBRUSH blue = CreateSolidBrush(0x00E00000);
  HBRUSH green = CreateSolidBrush(0x0000E000);
  HWND parent = ui_test::top(L"parent", WS_POPUP | WS_VISIBLE);
  // Answers for the parent alone. An empty optional means no answer, so other windows and messages
  // keep their normal handling.
  ui_test::answers().push_back([&](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (hwnd != parent) return std::nullopt;
    if (message == WM_CTLCOLORSTATIC) return reinterpret_cast<LRESULT>(red);
    if (message == WM_CTLCOLORBTN) return reinterpret_cast<LRESULT>(blue);
    if (message == WM_CTLCOLOREDIT) return reinterpret_cast<LRESULT>(green);
    return std::nullopt;
  });
  const DWORD child = WS_CHILD | WS_VISIBLE;
  HWND label = CreateWindowExW(0, L"Static", L"", child, 10, 10, 60, 20, parent, nullptr, nullptr, nullptr);
  HWND check = CreateWindowExW(0, L"Button", L"", child | BS_AUTOCHECKBOX, 10, 40, 60, 20, parent, nullptr, nullptr, nullptr);
  HWND push = CreateWindowExW(0, L"Button", L"", child | BS_PUSHBUTTON, 10, 70, 60, 20, parent, nullptr, nullptr, nullptr);
  HWND edit = CreateWindowExW(0, L"Edit", L"", child, 10, 100, 60, 20, parent, nullptr, nullptr, nullptr);
  // Read-only and disabled edits ask with the static message instead of the edit one, so they are
  // expected in red rather than green.
  HWND read_only = CreateWindowExW(0, L"Edit", L"", child | ES_READONLY, 10, 130, 60, 20, parent, nullptr, nullptr, nullptr);
  HWND disabled = CreateWindowExW(0, L"Edit", L"", child | WS_DISABLED, 10, 160, 60, 20, parent, nullptr, nullptr, nullptr);
  const struct {
    const char* what;
    HWND control;
    UINT asked;
    // The point is relative to the control: 30, 10 is the middle of a 60 by 20 control, and 50, 2
    // in the check box lies to the right of the box itself.
    int x, y;
    std::uint32_t pixel;  // 0: the control's own face covers the brush
  } cases[] = {
      {"a static", label, WM_CTLCOLORSTATIC, 30, 10, 0x00E00000},
      {"a check box beside its box", check, WM_CTLCOLORSTATIC, 50, 2, 0x00E00000},
      {"a push button", push, WM_CTLCOLORBTN, 30, 10, 0},
      {"an edit", edit, WM_CTLCOLOREDIT, 30, 10, 0x0000E000},
      {"a read-only edit", read_only, WM_CTLCOLORSTATIC, 30, 10, 0x00E00000},
      {"a disabled edit", disabled, WM_CTLCOLORSTATIC, 30, 10, 0x00E00000},
  };
  for (const auto& c : cases) {
    // Emptied for each control, so a request logged for an earlier one cannot satisfy this case.
    ui_test::clear_log();
    const std::uint32_t pixel = rendered(parent, c.control, c.x, c.y);
    bool asked = false;
    // One matching request is enough. It must reach the parent with the control's handle in lParam
    // and a DC in wParam.
    for (const auto& m : ui_test::messages({c.asked}))
      if (m.hwnd == parent && reinterpret_cast<HWND>(m.lParam) == c.control && m.wParam) asked = true;
    EXPECT_TRUE(asked) << c.what << ": the parent is asked with the control's DC and handle";
    // For the push button only the request is checked, because its face hides the brush.
    if (c.pixel) { EXPECT_EQ(pixel, c.pixel) << c.what; }
  }
  // The window goes first, since its painting uses the brushes deleted below.
  DestroyWindow(parent);
  DeleteObject(red);
  DeleteObject(blue);
  DeleteObject(green);
}

// Maps a message to the value the dialog procedure returns for it. It is shared state because the
// procedure is a plain function and cannot capture anything.
std::map<UINT, INT_PTR>& dialog_answers() {
  static std::map<UINT, INT_PTR> answers;
  return answers;
}

// A message without an entry gets FALSE, which tells the dialog manager to handle it by default.
INT_PTR answering_dialog_proc(HWND, UINT message, WPARAM, LPARAM) {
  auto found = dialog_answers().find(message);
  return found == dialog_answers().end() ? FALSE : found->second;
}

TEST_F(ControlColors, ADialogPaintsWithItsProceduresColourAnswer) {
  HBRUSH green = CreateSolidBrush(0x0000C000);
  win::ui::dialog_description d;
  d.style = WS_POPUP | WS_VISIBLE;
  d.cx = 100;
  d.cy = 60;
  // The reader hands out the description built above whatever resource is asked for, so the
  // resource number passed to CreateDialogParamW has no matching template. It captures a local by
  // reference and must be replaced before the test ends.
  const auto previous = win::ui::set_dialog_reader([&](HINSTANCE, LPCWSTR, LPCDLGTEMPLATEW, win::ui::dialog_description& out, DWORD&) {
    out = d;
    return true;
  });
  HWND dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(1), nullptr, answering_dialog_proc, 0);
  ASSERT_NE(dialog, nullptr);
  // Swaps the red and blue bytes to turn a system colour into a pixel: 0x00112233 gives 0x11,
  // 0x2200 and 0x330000, together 0x00332211.
  EXPECT_EQ(rendered(dialog, dialog, 20, 20), GetSysColor(COLOR_3DFACE) >> 16 | (GetSysColor(COLOR_3DFACE) & 0xFF00) |
                                                  (GetSysColor(COLOR_3DFACE) & 0xFF) << 16)
      << "without an answer, the button face";
  dialog_answers()[WM_CTLCOLORDLG] = reinterpret_cast<INT_PTR>(green);
  HDC dc = CreateCompatibleDC(nullptr);
  // For most messages a dialog procedure returns just whether it handled them. The colour messages
  // are an exception: the returned brush itself has to reach the sender.
  EXPECT_EQ(SendMessageW(dialog, WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(dialog)),
            reinterpret_cast<LRESULT>(green))
      << "a colour message answers the procedure's own value";
  DeleteDC(dc);
  EXPECT_EQ(rendered(dialog, dialog, 20, 20), 0x0000C000u);
  // The map outlives the test, so the entry must be gone before its brush is deleted.
  dialog_answers().clear();
  DestroyWindow(dialog);
  win::ui::set_dialog_reader(previous);
  DeleteObject(green);
}

TEST_F(ControlColors, RedrawOffDropsInvalidationsUntilItIsOnAgain) {
  HWND window = ui_test::top(L"redraw", WS_POPUP | WS_VISIBLE);
  // Lets the first painting happen, so that the update region is empty and the checks below see
  // only what they invalidate themselves.
  ui_test::pump();
  RECT update{};
  EXPECT_EQ(SendMessageW(window, WM_SETREDRAW, FALSE, 0), 0);
  InvalidateRect(window, nullptr, TRUE);
  // The FALSE argument asks for the region without erasing the background, so looking does not
  // change what is being tested.
  EXPECT_FALSE(GetUpdateRect(window, &update, FALSE));
  SendMessageW(window, WM_SETREDRAW, TRUE, 0);
  EXPECT_FALSE(GetUpdateRect(window, &update, FALSE)) << "what was dropped stays dropped";
  // A new invalidation is needed after switching redraw on again; turning it on does not bring
  // back the dropped one.
  InvalidateRect(window, nullptr, TRUE);
  EXPECT_TRUE(GetUpdateRect(window, &update, FALSE));
  DestroyWindow(window);
}

TEST_F(ControlColors, AWindowsRecorderSeesTheMemoryDcsBufferingItsPaintingWithTheirColours) {
  HWND window = ui_test::top(L"buffered", WS_POPUP);
  // Created before the DCs, so that the link from the window to its memory DCs is made while the
  // recorder is watching.
  win::ui::drawing_recorder recorder(window);
  HDC window_dc = GetDC(window);
  HDC memory = CreateCompatibleDC(window_dc);
  // Two steps from the window: compatible with a DC that is itself compatible with the window's.
  // Its drawing must be recorded as well, while the DC made from null has no such link and must be
  // left out.
  HDC deeper = CreateCompatibleDC(memory);
  HDC unrelated = CreateCompatibleDC(nullptr);
  RECT r{0, 0, 40, 20};
  // The colours, mode and brush origin are set before the text is drawn, because the recorder
  // notes the state of the DC along with each call.
  SetTextColor(memory, 0x00112233);
  SetBkMode(memory, TRANSPARENT);
  SetBrushOrgEx(memory, -3, -4, nullptr);
  DrawTextW(memory, L"buffered", -1, &r, DT_SINGLELINE);
  DrawTextW(deeper, L"deeper", -1, &r, DT_SINGLELINE);
  DrawTextW(unrelated, L"elsewhere", -1, &r, DT_SINGLELINE);
  const auto calls = recorder.calls();
  // Three texts were drawn, but just two come from the window's line of DCs.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text, L"buffered");
  EXPECT_EQ(calls[0].window, nullptr) << "a memory DC still belongs to no window";
  EXPECT_EQ(calls[0].text_color, 0x00112233u);
  EXPECT_EQ(calls[0].bk_mode, TRANSPARENT);
  EXPECT_EQ(calls[0].brush_origin.x, -3);
  EXPECT_EQ(calls[0].brush_origin.y, -4);
  EXPECT_EQ(calls[1].text, L"deeper");
  DeleteDC(unrelated);
  DeleteDC(deeper);
  DeleteDC(memory);
  ReleaseDC(window, window_dc);
  DestroyWindow(window);
}

TEST_F(ControlColors, AnUnderlinedFontUnderlinesTheWholeText) {
  // The run without underline is the control: it shows that the row examined below is empty unless
  // the line is drawn.
  for (BYTE underline : {BYTE{0}, BYTE{1}}) {
    LOGFONTW settings{};
    // A negative height asks for the size of the characters rather than of the whole cell.
    settings.lfHeight = -20;
    settings.lfUnderline = underline;
    HFONT font = CreateFontIndirectW(&settings);
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 200, 40);
    HGDIOBJ previous_bitmap = SelectObject(dc, bitmap);
    HGDIOBJ previous_font = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    EXPECT_EQ(metrics.tmUnderlined, underline);
    RECT r{0, 0, 200, 40};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, 0x00000000);
    DrawTextW(dc, L"HHHH", -1, &r, DT_SINGLELINE | DT_NOPREFIX);
    const auto pixels = win::ui::bitmap_pixels(bitmap);
    int dark = 0;
    // Rows 0 to tmAscent - 1 lie above the baseline, so this is the second row below it, where the
    // letter H leaves nothing. With an ascent of 16 it is row 17, which starts at pixel 17 * 200 =
    // 3400.
    const int row = metrics.tmAscent + 1;
    // Covers four average character widths, one for each H. The count must equal that width
    // exactly, so a gap in the line between letters would fail. A pixel is dark when its low byte
    // is under 0x80.
    for (int x = 0; x < 4 * metrics.tmAveCharWidth; ++x)
      if ((pixels[static_cast<std::size_t>(row * 200 + x)] & 0xFF) < 0x80) ++dark;
    if (underline)
      EXPECT_EQ(dark, 4 * metrics.tmAveCharWidth) << "a line under every character";
    else
      EXPECT_EQ(dark, 0) << "nothing below letters without descenders";
    // The font and bitmap are taken out of the DC before they are deleted, as GDI does not allow
    // deleting a bitmap that is still selected.
    SelectObject(dc, previous_font);
    SelectObject(dc, previous_bitmap);
    DeleteObject(bitmap);
    DeleteObject(font);
    DeleteDC(dc);
  }
}

TEST_F(ControlColors, TheDriverMovesAndClicksAtAPointAndReadsTheCursor) {
  HWND window = ui_test::top(L"pointer", WS_POPUP | WS_VISIBLE);
  driver::move_to(window, POINT{15, 25});
  driver::click_at(window, POINT{40, 7});
  ui_test::pump();
  const auto moves = ui_test::messages({WM_MOUSEMOVE});
  ASSERT_FALSE(moves.empty());
  // The first move is checked, since the click may add moves of its own. The position is packed
  // with x in the low word and y in the high one.
  EXPECT_EQ(moves.front().lParam, MAKELPARAM(15, 25));
  const auto downs = ui_test::messages({WM_LBUTTONDOWN, WM_LBUTTONUP});
  // A click is exactly one press and one release, in that order, both taken from the log after the
  // queue has been pumped.
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0].lParam, MAKELPARAM(40, 7));
  EXPECT_EQ(downs[1].message, static_cast<UINT>(WM_LBUTTONUP));
  SetCursor(LoadCursorW(nullptr, IDC_HAND));
  // Loading a system cursor again gives the same shared handle, so the handles can be compared
  // directly.
  EXPECT_EQ(driver::cursor(), LoadCursorW(nullptr, IDC_HAND));
  DestroyWindow(window);
}

}  // namespace
