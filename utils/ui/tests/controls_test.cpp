// The controls driven as a user drives them in a dialog of the test module: image alignments,
// text formats by style, the link's parts, clicks, Space, hovering and opening, and image buttons
// through their states; drawing asserted with the recorder and on renderings.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/render/render.h"
#include "utils/ui/controls.h"
#include "utils/ui/tests/ui_framework_test_support.h"

namespace {

using namespace ui_framework_test;
namespace driver = qm_testing::ui;

// A pixel of a control as the dialog's rendering shows it (0x00RRGGBB).
std::uint32_t shown(HWND dialog, HWND control, POINT at) {
  win::ui::rendering picture;
  // The rendering covers the whole window with its caption and borders, not just the client area,
  // which is why the point is taken relative to the window rectangle below.
  EXPECT_TRUE(win::ui::render_window_pixels(dialog, picture));
  RECT frame{};
  GetWindowRect(dialog, &frame);
  // The point is a by-value parameter, so the caller's copy keeps its client coordinates. With the
  // window at x = 100 and the point at screen x = 130, column 30 of the picture is read.
  ClientToScreen(control, &at);
  return picture.pixels[static_cast<std::size_t>((at.y - frame.top) * picture.width + at.x - frame.left)] & 0x00FFFFFF;
}

// Repaints a control now, so that a recorder sees one whole paint.
void repaint(HWND control) {
  // UpdateWindow sends WM_PAINT straight to the window procedure, but just when some part is
  // invalid. Invalidating first therefore guarantees a paint, finished by the time this returns.
  InvalidateRect(control, nullptr, TRUE);
  UpdateWindow(control);
}

// The texts a whole repaint of the control draws (measuring excluded).
std::vector<win::ui::drawing_call> texts_of_repaint(HWND control) {
  // The recorder has to exist before the repaint, and its calls are read while it is still alive.
  win::ui::drawing_recorder recorder(control);
  repaint(control);
  std::vector<win::ui::drawing_call> drawn;
  for (const auto& t : calls_of(recorder.calls(), L"DrawTextW"))
    if (!(t.format & DT_CALCRECT)) drawn.push_back(t);
  return drawn;
}

// Halves are rounded by integer division: a rectangle from (0, 0) to (75, 23) gives (37, 11).
POINT centre_of(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Gives each test a fresh, visible dialog. The tests then subclass one of its controls with the
// class under test and read that object's members directly.
class Controls : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on the
    // dialog's window.
    ASSERT_NE(dialog.Create(nullptr), nullptr);
    ShowWindow(dialog, SW_SHOW);
    ui_test::pump();
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed, and then there may be no window to destroy. The window
    // goes before the base class cleans up.
    if (dialog.m_hWnd) dialog.DestroyWindow();
    FrameworkTest::TearDown();
  }
  HWND item(int id) const { return GetDlgItem(dialog, id); }

  FrameworkDialog dialog;
};

// Repaints once per alignment and compares the recorded DrawImage rectangle with the expected one,
// then checks real pixels on renderings. The members are set directly, so the test asks for each
// repaint itself.
TEST_F(Controls, AnImageStaticPlacesItsImageByAlignmentThroughOneCopy) {
  Common::UI::CStaticImage picture;
  ASSERT_TRUE(picture.SubclassWindow(item(IDC_IMAGE)));
  ASSERT_EQ(picture.m_image.LoadFromResource(module(), id(IDR_PICTURE), L"PNG"), S_OK);
  RECT c{};
  GetClientRect(picture, &c);
  const int w = ui_test_images::picture_size;
  // The centring case is telling just when the image is larger, because its offset is then
  // negative: a control 40 wide and an image 100 wide give (40 - 100) / 2 = -30, so the image
  // spans -30 to 70.
  ASSERT_LT(c.right, w) << "the image is larger than the control";
  // 0 centres the image, 1 puts it at the top left, 2 at the bottom right and 3 stretches it over
  // the client area. 5 stands for a value with no placement, where no image is drawn.
  const struct {
    int alignment;
    bool drawn;
    RECT destination;
  } cases[] = {
      {0, true, {(c.right - w) / 2, (c.bottom - w) / 2, (c.right - w) / 2 + w, (c.bottom - w) / 2 + w}},
      {1, true, {0, 0, w, w}},
      {2, true, {c.right - w, c.bottom - w, c.right, c.bottom}},
      {3, true, c},
      {5, false, {}},
  };
  for (const auto& k : cases) {
    picture.m_nAlignment = k.alignment;
    // A new recorder for each case, so the counts below belong to one paint.
    win::ui::drawing_recorder recorder(picture.m_hWnd);
    repaint(picture);
    const auto calls = recorder.calls();
    const auto images = calls_of(calls, L"DrawImage");
    // Fatal, since the lines below index the first entry.
    ASSERT_EQ(images.size(), k.drawn ? 1u : 0u) << "alignment " << k.alignment;
    if (k.drawn) {
      EXPECT_TRUE(same(images[0].rect, k.destination)) << "alignment " << k.alignment << ": " << describe(images[0].rect);
      // The source is the whole image in each drawn case; the control's edge does the cutting, not
      // a smaller source rectangle.
      EXPECT_TRUE(same(images[0].source, RECT{0, 0, w, w}));
    }
    // Holds for alignment 5 too: with no image to draw, the paint still ends in one copy that
    // carries the background.
    const auto copies = calls_of(calls, L"BitBlt");
    ASSERT_EQ(copies.size(), 1u) << "one copy to the window";
    // For BitBlt the recorder keeps the raster operation in the format field.
    EXPECT_EQ(copies[0].format, SRCCOPY);
    EXPECT_NE(copies[0].window, nullptr);
  }
  // Centred with signed halves: the control shows the middle of the image, cut on every side.
  picture.m_nAlignment = 0;
  // The image's centre falls on the control's centre, so opposite corners of the control show
  // opposite quarters of the picture.
  EXPECT_EQ(shown(dialog, picture, POINT{0, 0}), rgb(ui_test_images::picture_top_left));
  EXPECT_EQ(shown(dialog, picture, POINT{c.right - 1, c.bottom - 1}), rgb(ui_test_images::picture_bottom_right));
  picture.m_nAlignment = 5;
  // Point (2, 2) of the dialog serves as a sample of bare background, so no control may be placed
  // there.
  EXPECT_EQ(shown(dialog, picture, POINT{c.right / 2, c.bottom / 2}), shown(dialog, dialog, POINT{2, 2}))
      << "alignment 5: only the dialog's background";
  // Resizing keeps the brush of the control's place.
  ASSERT_NE(picture.m_hBackgroundBrush, nullptr);
  const HBRUSH brush = picture.m_hBackgroundBrush;
  // SWP_NOMOVE leaves the position alone while the control grows by 4 each way. The same handle
  // afterwards means the brush was not made again for a mere change of size.
  SetWindowPos(picture, nullptr, 0, 0, c.right + 4, c.bottom + 4, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(picture.m_hBackgroundBrush, brush);
}

// Centring and right alignment are not expected as DT_CENTER or DT_RIGHT: the format stays the
// same and the rectangle moves instead. The table therefore lists format and placement separately.
TEST_F(Controls, ATextStaticDrawsWithTheFormatOfItsStyleAndGreyWhenDisabled) {
  Common::UI::CStaticEx text;
  ASSERT_TRUE(text.SubclassWindow(item(IDC_TEXT)));
  // A COLORREF has red in its lowest byte, so this is red 0x56, green 0x34 and blue 0x12. The
  // three parts differ, so swapped channels would show.
  text.m_clrText = 0x00123456;
  RECT client{};
  GetClientRect(text, &client);
  // Style bits add up. The last row sets four of them together: the single-line flag takes the
  // place of DT_WORDBREAK, the other two flags are added, and right alignment shows in the
  // rectangle.
  const struct {
    DWORD style;
    UINT format;
    int align;  // 0 the client rectangle, 1 centred, 2 right
  } cases[] = {
      {0x00, DT_WORDBREAK, 0},
      {SS_CENTER, DT_WORDBREAK, 1},
      {SS_RIGHT, DT_WORDBREAK, 2},
      {0x0C, DT_SINGLELINE, 0},
      {0x08, DT_SINGLELINE, 0},
      {0x2000, DT_WORDBREAK | 0x2000, 0},
      {0x4000, DT_WORDBREAK | DT_END_ELLIPSIS, 0},
      {0x80, DT_WORDBREAK | DT_NOPREFIX, 0},
      {0x0C | 0x4000 | 0x80 | SS_RIGHT, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX, 2},
  };
  for (const auto& c : cases) {
    // This replaces the whole style, so WS_CHILD and WS_VISIBLE must be given again; a control
    // without WS_VISIBLE would not paint and nothing would be recorded.
    SetWindowLongPtrW(text, GWL_STYLE, WS_CHILD | WS_VISIBLE | c.style);
    const auto texts = texts_of_repaint(text);
    ASSERT_FALSE(texts.empty()) << c.style;
    const auto& drawn = texts.back();
    EXPECT_EQ(drawn.format, c.format) << "style " << std::hex << c.style;
    EXPECT_EQ(drawn.text, L"Some text");
    EXPECT_EQ(drawn.text_color, 0x00123456u);
    if (c.align) {
      // Placed by the text's measured width in the control's font.
      HDC measuring = CreateCompatibleDC(nullptr);
      // A new memory DC holds the system's default font, whose widths would differ from those the
      // control gets.
      HGDIOBJ previous = SelectObject(measuring, reinterpret_cast<HGDIOBJ>(text.SendMessage(WM_GETFONT)));
      RECT measured = client;
      // DT_CALCRECT draws nothing and shrinks the rectangle to the text. It starts from the client
      // rectangle because word breaking needs a width to break at.
      DrawTextW(measuring, L"Some text", -1, &measured, c.format | DT_CALCRECT);
      // The font belongs to the control, so it is taken out of the DC before the DC is deleted.
      SelectObject(measuring, previous);
      DeleteDC(measuring);
      const LONG width = measured.right - measured.left;
      ASSERT_GT(width, 0);
      // A text as wide as the control would give left, centred and right the same rectangle, and
      // the cases could not be told apart.
      ASSERT_LT(width, client.right);
      // With a client width of 150 and a text width of 50, the centred text starts at 50 and the
      // right-aligned one at 100.
      EXPECT_EQ(drawn.rect.left, c.align == 1 ? (client.right - width) / 2 : client.right - width) << c.style;
      EXPECT_EQ(drawn.rect.right - drawn.rect.left, width) << c.style;
      EXPECT_EQ(drawn.rect.bottom, measured.bottom) << c.style;
    } else {
      EXPECT_TRUE(same(drawn.rect, client));
    }
  }
  // Disabling has to follow the loop, since writing the style there would clear WS_DISABLED again.
  // The system's grey then wins over m_clrText.
  EnableWindow(text, FALSE);
  const auto texts = texts_of_repaint(text);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back().text_color, GetSysColor(COLOR_GRAYTEXT));
}

// ParseText works on the object alone, so no window is attached. The link runs from the first < to
// the first > after it: a<b>c>d gives a, b and c>d. In x > y < z no > follows the <, so the whole
// text is the link, as it is without markers.
TEST_F(Controls, LinkTextsSplitAtTheFirstMarkers) {
  Common::UI::CUrlStatic link;
  const struct {
    const wchar_t* text;
    const wchar_t *prefix, *link, *suffix;
  } cases[] = {
      {L"Visit <here>", L"Visit ", L"here", L""},
      {L"<a> and <b>", L"", L"a", L" and <b>"},
      {L"a<b>c>d", L"a", L"b", L"c>d"},
      {L"x > y < z", L"", L"x > y < z", L""},
      {L"no markers", L"", L"no markers", L""},
      {L"", L"", L"", L""},
  };
  for (const auto& c : cases) {
    link.ParseText(c.text);
    EXPECT_EQ(link.m_strPrefix, c.prefix) << win::wide_to_utf8(c.text);
    EXPECT_EQ(link.m_strLink, c.link) << win::wide_to_utf8(c.text);
    EXPECT_EQ(link.m_strSuffix, c.suffix) << win::wide_to_utf8(c.text);
  }
}

// Follows one link through painting, clicks, the keyboard, hovering and disabling. The sections
// depend on their order: the command count runs on from one to the next, and the link rectangle
// comes from the first paint.
TEST_F(Controls, ALinkDrawsItsPartsNotifiesOnClicksAndSpaceAndUnderlinesWhileHovered) {
  Common::UI::CUrlStatic link;
  ASSERT_TRUE(link.SubclassWindow(item(IDC_LINK)));
  link.m_clrText = 0x00203040;
  // Nobody called ParseText here: subclassing alone made the object take the window's text apart.
  EXPECT_EQ(link.m_strPrefix, L"Visit ");
  EXPECT_EQ(link.m_clrLink, GetSysColor(COLOR_HOTLIGHT));
  {
    const auto drawn = texts_of_repaint(link);
    // Two texts for prefix and link; nothing is drawn for a suffix.
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].text, L"Visit ");
    EXPECT_EQ(drawn[0].text_color, 0x00203040u) << "the prefix in the text colour";
    EXPECT_EQ(drawn[1].text, L"here");
    EXPECT_EQ(drawn[1].text_color, GetSysColor(COLOR_HOTLIGHT)) << "the link in the link colour";
    EXPECT_EQ(drawn[1].format, DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE);
    EXPECT_EQ(drawn[1].rect.left, drawn[0].rect.right) << "the link follows the prefix";
    // m_rcLink is the area that answers the mouse, so it must equal what was drawn. It is copied
    // below, after this paint.
    EXPECT_TRUE(same(link.m_rcLink, drawn[1].rect));
  }
  const RECT on_link = link.m_rcLink;
  // Close to the left edge, inside the prefix and so outside m_rcLink.
  driver::click_at(link, POINT{2, 3});
  ui_test::pump();
  EXPECT_TRUE(dialog.commands.empty()) << "a click on \"Visit\" does nothing";
  driver::click_at(link, centre_of(on_link));
  ui_test::pump();
  ASSERT_EQ(dialog.commands.size(), 1u) << "a click on \"here\"";
  EXPECT_EQ(dialog.commands[0].id, IDC_LINK);
  // Code 0 with the control's own handle, the form in which a plain button click reaches its
  // parent.
  EXPECT_EQ(dialog.commands[0].code, 0);
  EXPECT_EQ(dialog.commands[0].control, link.m_hWnd);
  // Keyboard input belongs to the focused window, so the focus is set before the key is pressed.
  driver::focus(link);
  driver::press(link, VK_SPACE);
  ui_test::pump();
  ASSERT_EQ(dialog.commands.size(), 2u) << "Space, once, at its release";
  EXPECT_EQ(dialog.commands[1].id, IDC_LINK);

  // Hovering: the hand and the underline; leaving takes both away.
  driver::move_to(link, centre_of(on_link));
  ui_test::pump();
  EXPECT_TRUE(link.m_bHovering);
  // The first move starts the hover. The cursor is read after a second move to another point of
  // the link, when the hovering state is already set.
  driver::move_to(link, POINT{on_link.left + 1, on_link.top + 1});
  ui_test::pump();
  EXPECT_EQ(driver::cursor(), LoadCursorW(nullptr, IDC_HAND));
  {
    const auto texts = texts_of_repaint(link);
    ASSERT_FALSE(texts.empty());
    // Set by the paint, which is why the repaint above comes first.
    EXPECT_TRUE(link.m_bUnderlineNow);
    EXPECT_EQ(texts.back().text, L"here");
    // Comparing handles is enough: the underline needs a different font object, while an ordinary
    // paint uses the control's own.
    EXPECT_NE(texts.back().font, reinterpret_cast<HFONT>(link.SendMessage(WM_GETFONT)))
        << "a copy of the control's font with the underline, made for the paint";
    EXPECT_EQ(texts.front().font, reinterpret_cast<HFONT>(link.SendMessage(WM_GETFONT))) << "the prefix is not underlined";
  }
  // A bare spot of the dialog. Pumping afterwards lets the link process the pointer's departure
  // before its members are read.
  driver::move_to(dialog, POINT{5, 150});
  ui_test::pump();
  EXPECT_FALSE(link.m_bHovering);
  EXPECT_EQ(link.m_hCursor, nullptr);
  EXPECT_NE(driver::cursor(), LoadCursorW(nullptr, IDC_HAND));
  {
    const auto texts = texts_of_repaint(link);
    ASSERT_FALSE(texts.empty());
    EXPECT_FALSE(link.m_bUnderlineNow);
    EXPECT_EQ(texts.back().font, reinterpret_cast<HFONT>(link.SendMessage(WM_GETFONT))) << "no underline after leaving";
  }
  EnableWindow(link, FALSE);
  {
    const auto texts = texts_of_repaint(link);
    // The last text drawn is the link, so this shows that grey replaces the link colour too.
    EXPECT_EQ(texts.back().text_color, GetSysColor(COLOR_GRAYTEXT)) << "a disabled link is grey";
  }
}

// Kind 1 opens the link part as it stands and kind 2 puts mailto: in front of it. Prefix, suffix
// and markers are left out of what is opened. The shell calls are recorded, and the test compares
// the recorded arguments.
TEST_F(Controls, LinksOfKindsOneAndTwoOpenTheLinkPartOnly) {
  Common::UI::CUrlStatic link;
  ASSERT_TRUE(link.SubclassWindow(item(IDC_LINK)));
  const struct {
    const char* what;
    int kind;
    const wchar_t* text;
    const wchar_t* opened;  // null: nothing
  } cases[] = {
      {"a page behind a prefix", 1, L"Visit <https://quillmere.example/help>", L"https://quillmere.example/help"},
      {"a bare address", 1, L"https://quillmere.example", L"https://quillmere.example"},
      {"mail behind a prefix and suffix", 2, L"Write <support@quillmere.example> today", L"mailto:support@quillmere.example"},
      {"a bare mail address", 2, L"support@quillmere.example", L"mailto:support@quillmere.example"},
      {"an empty text", 1, L"", nullptr},
  };
  for (const auto& c : cases) {
    // Clears the calls of the previous case, so the count below is for one click.
    win::shell::reset_shell_executes();
    link.m_nLinkKind = c.kind;
    link.SetWindowText(c.text);
    // m_rcLink still describes the former text until a paint, and the click is aimed with it.
    repaint(link);
    const RECT on_link = link.m_rcLink;
    // An empty text has no link area to aim at, so a fixed point is clicked to show that nothing
    // opens.
    driver::click_at(link, c.opened ? centre_of(on_link) : POINT{2, 2});
    ui_test::pump();
    const auto opened = win::shell::recorded_shell_executes();
    // Fatal, because the checks below read the first recorded call.
    ASSERT_EQ(opened.size(), c.opened ? 1u : 0u) << c.what;
    if (c.opened) {
      EXPECT_EQ(opened[0].verb, L"open") << c.what;
      EXPECT_EQ(opened[0].file, c.opened) << c.what;
      EXPECT_EQ(opened[0].parameters, L"") << c.what;
      EXPECT_EQ(opened[0].directory, L"") << c.what;
      EXPECT_EQ(opened[0].show, SW_SHOWNORMAL) << c.what;
    }
  }
  EXPECT_TRUE(dialog.commands.empty()) << "kinds 1 and 2 notify nobody";
}

// The fill of a button state as the rendering shows it at the button's centre.
std::uint32_t state_shown(HWND dialog, HWND button) {
  RECT c{};
  GetClientRect(button, &c);
  // Halfway across and four pixels down, just under the frame, which takes rows 0 to 2 when it is
  // drawn unscaled.
  return shown(dialog, button, POINT{c.right / 2, 4});
}

// Drives one button through a chain of mouse and enabling steps and reads the state from the fill
// colour on screen. Each step starts where the one before ended, so the rows cannot be reordered
// or dropped one by one.
TEST_F(Controls, AnImageButtonGoesThroughItsStatesAsTheMouseAndEnablingMoveIt) {
  Common::UI::CImageButton button;
  ASSERT_TRUE(button.SubclassWindow(item(IDC_BUTTON)));
  const struct {
    Common::UI::CStateImage* image;
    WORD resource;
  } loads[] = {{&button.m_imgNormal, IDR_BUTTON_NORMAL},
               {&button.m_imgHot, IDR_BUTTON_HOT},
               {&button.m_imgPressed, IDR_BUTTON_PRESSED},
               {&button.m_imgDisabled, IDR_BUTTON_DISABLED}};
  for (const auto& l : loads) {
    ASSERT_EQ(l.image->image.LoadFromResource(module(), id(l.resource), L"PNG"), S_OK);
    // Margins of 3 match the frame of the button pictures, so the frame keeps its thickness when
    // the image is fitted to the button.
    l.image->left = l.image->top = l.image->right = l.image->bottom = 3;
  }
  RECT c{};
  GetClientRect(button, &c);
  const POINT inside = centre_of(c);
  // A point 30 pixels beyond the button's lower right corner. It is kept twice: in screen
  // coordinates for raw mouse input, and in the dialog's client coordinates for move_to.
  POINT outside_on_screen{c.right + 30, c.bottom + 30};
  ClientToScreen(button, &outside_on_screen);
  POINT outside = outside_on_screen;
  ScreenToClient(dialog, &outside);
  using namespace ui_test_images;
  // Two rows may surprise: after a release inside, the pressed image stays until the pointer
  // leaves, and a press dragged out stays pressed until the button is let go.
  const struct {
    const char* what;
    std::function<void()> act;
    std::uint32_t fill;
  } steps[] = {
      {"normal", [] {}, button_normal},
      {"hot under the pointer", [&] { driver::move_to(button, inside); }, button_hot},
      {"pressed", [&] { win::ui::mouse_input(WM_LBUTTONDOWN, [&] { POINT p = inside; ClientToScreen(button, &p); return p; }(), 1); },
       button_pressed},
      {"released inside: still pressed", [&] { win::ui::mouse_input(WM_LBUTTONUP, [&] { POINT p = inside; ClientToScreen(button, &p); return p; }()); },
       button_pressed},
      {"the pointer leaves", [&] { driver::move_to(dialog, outside); }, button_normal},
      {"hot again", [&] { driver::move_to(button, inside); }, button_hot},
      {"pressed and dragged out", [&] {
         // Press and drag happen in one step without a pump between them, so just the final state
         // is compared: pressed, although the pointer is outside.
         POINT p = inside;
         ClientToScreen(button, &p);
         win::ui::mouse_input(WM_LBUTTONDOWN, p, 1);
         win::ui::mouse_input(WM_MOUSEMOVE, outside_on_screen, 1);
       },
       button_pressed},
      {"released outside: normal", [&] { win::ui::mouse_input(WM_LBUTTONUP, outside_on_screen); }, button_normal},
      {"back over it: hot", [&] { driver::move_to(button, inside); }, button_hot},
      {"disabled", [&] { EnableWindow(button, FALSE); }, button_disabled},
      {"enabled and away", [&] { EnableWindow(button, TRUE); driver::move_to(dialog, outside); }, button_normal},
  };
  for (const auto& s : steps) {
    s.act();
    // Handles the posted messages of the step, including the click's notification, before the
    // picture is taken.
    ui_test::pump();
    EXPECT_EQ(state_shown(dialog, button), rgb(s.fill)) << s.what;
  }
  const auto clicks = dialog.commands;
  // The steps press twice and let go twice, once inside and once outside; the second must not
  // reach the dialog.
  ASSERT_EQ(clicks.size(), 1u) << "only the release inside clicked";
  EXPECT_EQ(clicks[0].id, IDC_BUTTON);
  EXPECT_EQ(clicks[0].code, BN_CLICKED);

  // Missing images fall back to the normal one; the text keeps its colour when disabled.
  button.m_imgHot.image.Release();
  button.m_imgDisabled.image.Release();
  button.m_clrText = 0x00405060;
  driver::move_to(button, inside);
  ui_test::pump();
  EXPECT_EQ(state_shown(dialog, button), rgb(button_normal)) << "hot without a hot image";
  EnableWindow(button, FALSE);
  EXPECT_EQ(state_shown(dialog, button), rgb(button_normal)) << "disabled without a disabled image";
  const auto texts = texts_of_repaint(button);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text, L"Go");
  // Unlike the text static and the link, which turn grey, the button's text keeps m_clrText while
  // disabled.
  EXPECT_EQ(texts[0].text_color, 0x00405060u);
  EXPECT_EQ(texts[0].format, DT_SINGLELINE | DT_CENTER);

  HDC dc = CreateCompatibleDC(nullptr);
  // -1 and 4 are the nearest values outside the four states 0 to 3, so both ends of the range
  // check are tried.
  for (int state : {-1, 4}) EXPECT_EQ(button.DrawState(dc, state), E_INVALIDARG) << state;
  DeleteDC(dc);
}

// Sets the checked flag directly instead of clicking, so each row depends on three inputs:
// checked, hot and enabled. The fills are compared as for the plain image button.
TEST_F(Controls, ACheckedCheckButtonDrawsItsCheckedImagesFallingBackToCheckedNormal) {
  Common::UI::CImageCheckButton button;
  ASSERT_TRUE(button.SubclassWindow(item(IDC_CHECK_BUTTON)));
  const struct {
    Common::UI::CStateImage* image;
    WORD resource;
  } loads[] = {{&button.m_imgNormal, IDR_BUTTON_NORMAL},       {&button.m_imgHot, IDR_BUTTON_HOT},
               {&button.m_imgDisabled, IDR_BUTTON_DISABLED},   {&button.m_imgCheckedNormal, IDR_CHECKED_NORMAL},
               {&button.m_imgCheckedHot, IDR_CHECKED_HOT},     {&button.m_imgCheckedPressed, IDR_CHECKED_PRESSED}};
  for (const auto& l : loads) ASSERT_EQ(l.image->image.LoadFromResource(module(), id(l.resource), L"PNG"), S_OK);
  RECT c{};
  GetClientRect(button, &c);
  using namespace ui_test_images;
  const struct {
    const char* what;
    bool checked, hot, enabled;
    std::uint32_t fill;
  } cases[] = {
      {"unchecked", false, false, true, button_normal},
      {"unchecked, hot", false, true, true, button_hot},
      {"unchecked, disabled", false, false, false, button_disabled},
      {"checked", true, false, true, checked_normal},
      {"checked, hot", true, true, true, checked_hot},
      {"checked, disabled: no checked disabled image", true, false, false, checked_normal},
  };
  for (const auto& k : cases) {
    button.m_bChecked = k.checked;
    // Enabling comes before the pointer moves, since a disabled window gets no mouse input and
    // could not become hot.
    EnableWindow(button, k.enabled);
    // Rows that are not hot move the pointer to a bare spot of the dialog, which ends the hover an
    // earlier row left behind.
    driver::move_to(k.hot ? button.m_hWnd : dialog.m_hWnd, k.hot ? centre_of(c) : POINT{5, 150});
    ui_test::pump();
    EXPECT_EQ(state_shown(dialog, button), rgb(k.fill)) << k.what;
  }
  button.m_imgCheckedHot.image.Release();
  button.m_bChecked = true;
  // The last row left the button disabled. Without this the pointer could not make it hot, and the
  // check would pass for the wrong reason.
  EnableWindow(button, TRUE);
  driver::move_to(button, centre_of(c));
  ui_test::pump();
  // The fallback stays among the checked images: the unchecked hot image is still loaded but is
  // not used.
  EXPECT_EQ(state_shown(dialog, button), rgb(checked_normal)) << "checked and hot without a checked hot image";
}

}  // namespace
