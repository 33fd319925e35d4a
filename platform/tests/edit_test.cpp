// The edit control driven as a user would: notifications per typed character and per WM_SETTEXT,
// the limit, digits only with its balloon, the cue banner, password and read-only edits, caret and
// selection keys, the clipboard keys and the dialog keys the edit leaves to its dialog.
#include <gtest/gtest.h>

#include "platform/tests/control_test_support.h"

namespace {

using namespace control_test;

// Opens a small dialog with two edits for each case, drives them with keys, clicks and messages,
// and checks the text, the selection, the recorded notifications and what is painted. The fixture
// holds the current dialog, and its helpers deliver the input and then pump messages, so a test
// can check right after them. Notifications gather in one shared record that is cleared whenever a
// dialog is made, and balloons and the clipboard are set to a known state before each test. A test
// that opens several dialogs in a loop destroys each one and clears the handle before the next.
constexpr int IDC_EDIT = 100;
constexpr int IDC_OTHER = 101;

struct EditTest : ::testing::Test {
  void SetUp() override {
    // Recorded balloons outlive a test, so they are dropped here for the counts to start at zero.
    // The clipboard gets a known text, which lets a test prove that nothing was copied.
    win::ui::reset_edit_balloons();
    set_clipboard_text(L"before");
  }
  void TearDown() override {
    // Tests that destroy their dialog themselves set the handle to null, which keeps it from being
    // destroyed twice.
    if (dialog) DestroyWindow(dialog);
    // The clipboard's block is the clipboard's own; emptying it gives it back.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
  }
  // Makes the edit under test with the given style, and a plain second edit that can take the
  // focus or a paste. The record is cleared last, so notifications sent while the dialog was being
  // set up do not enter a test's counts.
  HWND make(DWORD style, const wchar_t* text = L"") {
    dialog = open({item{IDC_EDIT, L"Edit", text, 7, 7, 120, 14, WS_VISIBLE | WS_TABSTOP | WS_BORDER | style, 0},
                   item{IDC_OTHER, L"Edit", L"", 7, 27, 120, 14, WS_VISIBLE | WS_TABSTOP | WS_BORDER, 0}});
    notes().clear();
    return GetDlgItem(dialog, IDC_EDIT);
  }
  void type(HWND edit, const std::wstring& text) {
    driver::type(edit, text);
    ui_test::pump_into(dialog);
  }
  // Presses the keys in order on the focused edit. Each pair is a modifier and a key, and a
  // modifier of 0 means the key alone, so {0, VK_LEFT} is a plain Left and {VK_CONTROL, 'V'} is a
  // paste.
  void keys(HWND edit, std::initializer_list<std::pair<BYTE, BYTE>> presses) {
    driver::focus(edit);
    for (const auto& [modifier, key] : presses) {
      if (modifier) chord(edit, modifier, key);
      else driver::press(edit, key);
    }
    ui_test::pump_into(dialog);
  }
  std::pair<DWORD, DWORD> selection(HWND edit) {
    DWORD start = 0, end = 0;
    // The positions come back through the two pointers, because the message's return value has
    // just 16 bits for each.
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {start, end};
  }
  HWND dialog = nullptr;
  // As a member it is destroyed after TearDown has run, so the window and the clipboard's block
  // are already given back when the policy ends.
  driver::strict_policy policy;
};

// Three typed characters give three EN_CHANGE for each style. Setting the text then adds a fourth
// on a single line and none on several lines, hence 3 and 4 against 3 and 3.
TEST_F(EditTest, ChangesAreToldForEachCharacterAndForSetTextOnASingleLineOnly) {
  const struct {
    const char* what;
    DWORD style;
    long after_typing;
    long after_set_text;
  } cases[] = {
      {"a single line", 0, 3, 4},
      {"a single line with automatic scrolling", ES_AUTOHSCROLL, 3, 4},
      {"several lines", ES_MULTILINE, 3, 3},
      {"several lines taking Enter", ES_MULTILINE | ES_WANTRETURN, 3, 3},
  };
  for (const auto& c : cases) {
    HWND edit = make(c.style);
    // A lower-case letter, a digit and a capital: the capital needs Shift on a keyboard and must
    // still count as one change.
    type(edit, L"x1Y");
    EXPECT_EQ(driver::text(edit), L"x1Y") << c.what;
    EXPECT_EQ(count_of(IDC_EDIT, EN_CHANGE), c.after_typing) << c.what;
    EXPECT_EQ(count_of(IDC_EDIT, EN_UPDATE), c.after_typing) << c.what << ": EN_UPDATE before each";
    SetWindowTextW(edit, L"set");
    EXPECT_EQ(count_of(IDC_EDIT, EN_CHANGE), c.after_set_text) << c.what;
    EXPECT_EQ(driver::text(edit), L"set") << c.what;
    DestroyWindow(dialog);
    // A handle left here would make TearDown destroy the window a second time if the loop ended.
    dialog = nullptr;
  }
}

// Each refused character sends its own EN_MAXTEXT and no EN_CHANGE. With a limit of five,
// "abcdefg" gives five changes for a to e and two EN_MAXTEXT for f and g.
TEST_F(EditTest, ALimitRefusesWhatDoesNotFitWithMaxText) {
  const struct {
    const char* what;
    WPARAM limit;
    std::wstring typed;
    std::wstring text;
    long changes;
    long max_texts;
  } cases[] = {
      {"the sixth character of five", 5, L"abcdef", L"abcde", 5, 1},
      {"two past the limit", 5, L"abcdefg", L"abcde", 5, 2},
      {"within the limit", 5, L"abc", L"abc", 3, 0},
      {"a limit of one", 1, L"xy", L"x", 1, 1},
  };
  for (const auto& c : cases) {
    HWND edit = make(0);
    SendMessageW(edit, EM_SETLIMITTEXT, c.limit, 0);
    EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), static_cast<LRESULT>(c.limit)) << c.what;
    type(edit, c.typed);
    EXPECT_EQ(driver::text(edit), c.text) << c.what;
    EXPECT_EQ(count_of(IDC_EDIT, EN_CHANGE), c.changes) << c.what;
    EXPECT_EQ(count_of(IDC_EDIT, EN_MAXTEXT), c.max_texts) << c.what;
    DestroyWindow(dialog);
    dialog = nullptr;
  }
  // A paste that does not fit is cut at the limit.
  HWND edit = make(0);
  SendMessageW(edit, EM_SETLIMITTEXT, 4, 0);
  // Six characters meet a limit of four: the first four go in, and the paste sends one EN_MAXTEXT
  // as a whole, not one for each character lost.
  set_clipboard_text(L"123456");
  keys(edit, {{VK_CONTROL, 'V'}});
  EXPECT_EQ(driver::text(edit), L"1234");
  EXPECT_EQ(count_of(IDC_EDIT, EN_MAXTEXT), 1);
}

TEST_F(EditTest, DigitsOnlyRefusesOtherCharactersWithABalloon) {
  HWND edit = make(ES_NUMBER);
  // The three digits go in and count as three changes. The letter and the dash are refused in
  // passing, without stopping the digits after them.
  type(edit, L"1a2-3");
  EXPECT_EQ(driver::text(edit), L"123");
  EXPECT_EQ(count_of(IDC_EDIT, EN_CHANGE), 3);
  // This is a copy of the record so far. Balloons shown later do not appear in it, so the record
  // is fetched again below.
  const auto balloons = win::ui::recorded_edit_balloons();
  ASSERT_EQ(balloons.size(), 2u) << "one for the letter, one for the dash";
  EXPECT_EQ(balloons[0].edit, edit);
  EXPECT_EQ(balloons[0].icon, TTI_ERROR);
  EXPECT_FALSE(balloons[0].text.empty());

  // A balloon the program asks for is recorded as asked; a wrong size is refused.
  EDITBALLOONTIP tip{sizeof tip, L"Title", L"Some text", TTI_WARNING};
  EXPECT_EQ(SendMessageW(edit, EM_SHOWBALLOONTIP, 0, reinterpret_cast<LPARAM>(&tip)), TRUE);
  // The structure's size is checked before the balloon is taken, so the second request leaves no
  // entry: two refusals and one request make three.
  tip.cbStruct = 4;
  EXPECT_EQ(SendMessageW(edit, EM_SHOWBALLOONTIP, 0, reinterpret_cast<LPARAM>(&tip)), FALSE);
  const auto after = win::ui::recorded_edit_balloons();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[2].title, L"Title");
  EXPECT_EQ(after[2].text, L"Some text");
  EXPECT_EQ(after[2].icon, TTI_WARNING);
  EXPECT_EQ(SendMessageW(edit, EM_HIDEBALLOONTIP, 0, 0), TRUE);
}

// The banner needs an empty edit, and also an unfocused one unless the message's first parameter
// asks for it to stay. Text in the edit hides it in either case, as the last two rows show.
TEST_F(EditTest, ACueBannerShowsOnlyWhileEmptyAndUnfocused) {
  const struct {
    const char* what;
    BOOL while_focused;
    bool focused;
    const wchar_t* text;
    bool shown;
  } cases[] = {
      {"empty and unfocused", FALSE, false, L"", true},
      {"empty and focused", FALSE, true, L"", false},
      {"empty and focused, asked to stay", TRUE, true, L"", true},
      {"with text", FALSE, false, L"typed", false},
      {"with text, asked to stay", TRUE, true, L"typed", false},
  };
  for (const auto& c : cases) {
    HWND edit = make(0, c.text);
    EXPECT_EQ(SendMessageW(edit, EM_SETCUEBANNER, c.while_focused, reinterpret_cast<LPARAM>(L"Search")), TRUE) << c.what;
    // The focus is set in both cases, so the result does not depend on which edit had it when the
    // dialog opened. It must be set before painting, since it decides whether the banner is drawn.
    SetFocus(c.focused ? edit : GetDlgItem(dialog, IDC_OTHER));
    const auto texts = painted_texts(edit);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), L"Search"), c.shown ? 1 : 0) << c.what;
    // The banner can be read back even in the rows where it is not shown.
    wchar_t cue[16] = {};
    EXPECT_EQ(SendMessageW(edit, EM_GETCUEBANNER, reinterpret_cast<WPARAM>(cue), 16), TRUE) << c.what;
    EXPECT_STREQ(cue, L"Search") << c.what;
    DestroyWindow(dialog);
    dialog = nullptr;
  }
  // A buffer too short for the banner gets what fits and a terminator.
  HWND edit = make(0);
  SendMessageW(edit, EM_SETCUEBANNER, 0, reinterpret_cast<LPARAM>(L"Search"));
  // The marks make a write past the end visible. The size of 4 includes the terminator, so three
  // letters fit and the fifth place keeps its mark.
  wchar_t cut[5] = {L'?', L'?', L'?', L'?', L'?'};
  EXPECT_EQ(SendMessageW(edit, EM_GETCUEBANNER, reinterpret_cast<WPARAM>(cut), 4), TRUE);
  EXPECT_STREQ(cut, L"Sea");
  EXPECT_EQ(cut[4], L'?') << "nothing written past the size given";
  DestroyWindow(dialog);
  HWND lines = make(ES_MULTILINE);
  EXPECT_EQ(SendMessageW(lines, EM_SETCUEBANNER, 0, reinterpret_cast<LPARAM>(L"Search")), FALSE)
      << "several lines have no cue banner";
}

TEST_F(EditTest, APasswordShowsMasksGivesItsTextAndRefusesCopying) {
  HWND edit = make(ES_PASSWORD);
  type(edit, L"pw1");
  EXPECT_EQ(driver::text(edit), L"pw1") << "WM_GETTEXT gives the text";
  const auto texts = painted_texts(edit);
  EXPECT_NE(std::find(texts.begin(), texts.end(), L"***"), texts.end());
  EXPECT_EQ(std::find(texts.begin(), texts.end(), L"pw1"), texts.end()) << "the text itself is never drawn";
  EXPECT_EQ(SendMessageW(edit, EM_GETPASSWORDCHAR, 0, 0), L'*');
  // Ctrl+A still works in a password edit. It has to, because with nothing selected the copy and
  // the cut would do nothing anyway and the checks below would prove nothing.
  keys(edit, {{VK_CONTROL, 'A'}, {VK_CONTROL, 'C'}, {VK_CONTROL, 'X'}});
  EXPECT_EQ(selection(edit), std::make_pair(DWORD{0}, DWORD{3}));
  // The message is sent with the three characters still selected, so it reaches the edit without
  // passing through the key handling.
  SendMessageW(edit, WM_COPY, 0, 0);
  EXPECT_EQ(clipboard_text(), L"before") << "neither the keys nor WM_COPY copy a password";
  EXPECT_EQ(driver::text(edit), L"pw1") << "nor does cutting take it";
}

TEST_F(EditTest, ReadOnlyRefusesTypingButCopies) {
  HWND edit = make(ES_READONLY, L"fixed");
  // The "\b" is typed as a Backspace, which must not delete either.
  type(edit, L"xy\b");
  // The clipboard holds "before" from SetUp, so a paste that got through would show in the text.
  keys(edit, {{0, VK_DELETE}, {VK_CONTROL, 'V'}});
  EXPECT_EQ(driver::text(edit), L"fixed");
  EXPECT_EQ(count_of(IDC_EDIT, EN_CHANGE), 0);
  keys(edit, {{VK_CONTROL, 'A'}, {VK_CONTROL, 'C'}});
  EXPECT_EQ(clipboard_text(), L"fixed");
  // EM_SETREADONLY lifts it.
  EXPECT_EQ(SendMessageW(edit, EM_SETREADONLY, FALSE, 0), TRUE);
  // The whole text is still selected from the Ctrl+A above, so one character is enough to replace
  // "fixed".
  type(edit, L"!");
  EXPECT_EQ(driver::text(edit), L"!") << "the typed character replaces the selection";
}

TEST_F(EditTest, CopyAndPasteBetweenTwoEdits) {
  HWND from = make(0);
  HWND to = GetDlgItem(dialog, IDC_OTHER);
  type(from, L"hello world");
  // Positions count from 0 and the end is exclusive: in "hello world" the w is at 6 and the text
  // ends at 11.
  SendMessageW(from, EM_SETSEL, 6, 11);
  keys(from, {{VK_CONTROL, 'C'}});
  EXPECT_EQ(clipboard_text(), L"world");
  type(to, L"<>");
  // Typing "<>" leaves the caret at 2. Left moves it to 1, and the paste lands between the
  // brackets.
  keys(to, {{0, VK_LEFT}, {VK_CONTROL, 'V'}});
  EXPECT_EQ(driver::text(to), L"<world>");
  keys(from, {{VK_CONTROL, 'A'}, {VK_CONTROL, 'X'}});
  EXPECT_EQ(driver::text(from), L"");
  EXPECT_EQ(clipboard_text(), L"hello world");
  // A single line takes a pasted text up to its first line break.
  set_clipboard_text(L"one\r\ntwo");
  // The cut above left this edit empty, so what it holds now comes from this paste alone.
  keys(from, {{VK_CONTROL, 'V'}});
  EXPECT_EQ(driver::text(from), L"one");
}

TEST_F(EditTest, CaretAndSelectionKeys) {
  HWND edit = make(0);
  type(edit, L"hello");
  // The rows run in order on one edit, each from the selection the row before left, so a row
  // cannot be moved or dropped alone. A plain arrow on a selection drops it without moving
  // further: Right on 0 to 2 gives 2, and Left on 2 to 5 gives 2, while the next Left moves to 1.
  const struct {
    const char* what;
    BYTE modifier, key;
    DWORD start, end;
  } steps[] = {
      {"Home", 0, 0x24, 0, 0},
      {"Shift+Right", VK_SHIFT, VK_RIGHT, 0, 1},
      {"Shift+Right again", VK_SHIFT, VK_RIGHT, 0, 2},
      {"Right collapses to the end", 0, VK_RIGHT, 2, 2},
      {"Shift+End", VK_SHIFT, 0x23, 2, 5},
      {"Left collapses to the start", 0, VK_LEFT, 2, 2},
      {"Left", 0, VK_LEFT, 1, 1},
      {"End", 0, 0x23, 5, 5},
      {"Shift+Left", VK_SHIFT, VK_LEFT, 4, 5},
      {"Ctrl+A", VK_CONTROL, 'A', 0, 5},
  };
  for (const auto& s : steps) {
    keys(edit, {{s.modifier, s.key}});
    EXPECT_EQ(selection(edit), std::make_pair(s.start, s.end)) << s.what;
  }
  // A click puts the caret at the character boundary nearest to it.
  HDC dc = GetDC(edit);
  // The widths must be measured in the font the edit draws with, or the click positions would miss
  // the characters. The earlier font is selected again before the DC is released.
  HGDIOBJ font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SIZE he{}, hel{};
  GetTextExtentPoint32W(dc, L"he", 2, &he);
  GetTextExtentPoint32W(dc, L"hel", 3, &hel);
  SelectObject(dc, font);
  ReleaseDC(edit, dc);
  // The positions allow one pixel before the text. A quarter of the way into the first l is still
  // nearer to boundary 2, one pixel short of that letter's end is nearer to 3, and a click far
  // beyond the text goes to its end, 5.
  const struct {
    int x;
    DWORD caret;
  } clicks[] = {{0, 0}, {1 + he.cx, 2}, {1 + he.cx + (hel.cx - he.cx) / 4, 2}, {1 + hel.cx - 1, 3}, {400, 5}};
  for (const auto& c : clicks) {
    RECT client{};
    GetClientRect(edit, &client);
    // The position is held inside the client area, since 400 may lie beyond the edit and the click
    // would then miss it.
    driver::click_at(edit, POINT{std::min<LONG>(c.x, client.right - 1), client.bottom / 2});
    ui_test::pump_into(dialog);
    EXPECT_EQ(selection(edit), std::make_pair(c.caret, c.caret)) << "a click at " << c.x;
  }
  // Positions 1 to 3 of "hello" cover "el". The i takes their place, giving "hilo" with the caret
  // at 2, so Delete then removes the l and leaves "hio".
  SendMessageW(edit, EM_SETSEL, 1, 3);
  type(edit, L"i");
  EXPECT_EQ(driver::text(edit), L"hilo") << "typing replaces the selection";
  keys(edit, {{0, VK_DELETE}});
  EXPECT_EQ(driver::text(edit), L"hio");
  // EM_SETSEL: -1 start drops the selection, -1 end runs to the end; beyond the text is cut.
  const struct {
    LPARAM start, end;
    DWORD got_start, got_end;
  } sets[] = {{0, -1, 0, 3}, {-1, 0, 3, 3}, {1, 100, 1, 3}, {2, 0, 0, 2}};
  // The text is "hio", three characters long. The rows depend on their order: -1 as the start
  // collapses the selection of 0 to 3 left by the first row to its end, 3. An end before the start
  // is swapped, so 2 and 0 select 0 to 2.
  for (const auto& s : sets) {
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(s.start), s.end);
    EXPECT_EQ(selection(edit), std::make_pair(s.got_start, s.got_end)) << s.start << "," << s.end;
  }
}

// A right-aligned or centred line: its text, and the caret a click puts, where the text is drawn.
TEST_F(EditTest, ARightAlignedOrCentredLineIsDrawnAndClickedWhereItStands) {
  struct row {
    const char* name;
    DWORD style;
  };
  for (const auto& r : std::vector<row>{{"left", ES_LEFT}, {"centre", ES_CENTER}, {"right", ES_RIGHT}}) {
    SCOPED_TRACE(r.name);
    HWND edit = make(r.style, L"42");
    RECT client{};
    GetClientRect(edit, &client);
    // A client rectangle starts at 0, so its right edge is also its width.
    const int width = client.right;
    // Columns of the client area where the text left ink, in one rendering of the dialog.
    win::ui::rendering picture;
    // The picture covers the whole dialog and not just the edit, so the edit's place in it has to
    // be worked out below.
    ASSERT_TRUE(win::ui::render_window_pixels(dialog, picture));
    RECT frame{};
    GetWindowRect(dialog, &frame);
    POINT origin{0, 0};
    ClientToScreen(edit, &origin);
    // Turns a point of the edit into an index in the picture, whose top left corner is the
    // dialog's corner on the screen. With the edit at (30, 50) and the dialog at (20, 10), point
    // (5, 2) is column 15 of row 42. The mask drops the top byte, so pixels are compared by colour
    // alone.
    const auto at = [&](int x, int y) {
      return picture.pixels[static_cast<std::size_t>((origin.y + y - frame.top) * picture.width + origin.x + x - frame.left)] &
             0x00FFFFFFu;
    };
    // The background is read from row 1, above the rows searched for ink.
    const std::uint32_t background = at(width / 2, 1);
    int first = -1, last = -1;
    // Goes through the columns from left to right. The first column with ink stays in first, while
    // last moves along with each later one. One differing pixel settles a column, and two rows at
    // the top and bottom are left out.
    for (int x = 0; x < width; ++x)
      for (int y = 2; y < client.bottom - 2; ++y)
        if (at(x, y) != background) {
          if (first < 0) first = x;
          last = x;
          break;
        }
    ASSERT_GE(first, 0) << "the text is drawn";
    const int middle = (first + last) / 2;
    // Two digits are narrow against the edit, so left text must end within the first third and
    // right text must begin in the last. The middle of centred text may be off by up to 3 pixels.
    if (r.style == ES_LEFT) { EXPECT_LT(last, width / 3); }
    if (r.style == ES_CENTER) { EXPECT_NEAR(middle, width / 2, 3); }
    if (r.style == ES_RIGHT) { EXPECT_GT(first, width * 2 / 3); }
    // A click just right of the text puts the caret after it, one just left of it before it.
    SendMessageW(edit, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(last + 2, client.bottom / 2));
    // The text has two characters, so 9 cannot be a real position, and a value never filled in
    // would fail the check.
    DWORD start = 9, end = 9;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 2u);
    // Left-aligned text may begin at the very edge, where a step further left would give a
    // negative coordinate, so the click then goes to 0.
    SendMessageW(edit, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(first > 1 ? first - 1 : 0, client.bottom / 2));
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    DestroyWindow(dialog);
    dialog = nullptr;
  }
}

// Tab and Esc belong to the dialog for each style tried here. Enter presses the default button
// unless the edit has several lines and ES_WANTRETURN, and then it adds a line break to the text.
// Left stays in the edit: no button is pressed and the focus does not move.
TEST_F(EditTest, TheDialogKeepsTabEscAndEnterUnlessTheEditWantsThem) {
  const struct {
    const char* what;
    DWORD style;
    BYTE key;
    std::wstring text;
    std::vector<int> buttons;
    bool focus_moved;
  } cases[] = {
      {"Tab on a single line", 0, VK_TAB, L"ab", {}, true},
      {"Enter on a single line: the default button", 0, VK_RETURN, L"ab", {IDOK}, false},
      {"Esc on a single line", 0, VK_ESCAPE, L"ab", {IDCANCEL}, false},
      {"Tab on several lines", ES_MULTILINE, VK_TAB, L"ab", {}, true},
      {"Enter on several lines without ES_WANTRETURN", ES_MULTILINE, VK_RETURN, L"ab", {IDOK}, false},
      {"Enter on several lines with ES_WANTRETURN", ES_MULTILINE | ES_WANTRETURN, VK_RETURN, L"ab\r\n", {}, false},
      {"Esc on several lines", ES_MULTILINE | ES_WANTRETURN, VK_ESCAPE, L"ab", {IDCANCEL}, false},
      {"arrows stay in the edit", 0, VK_LEFT, L"ab", {}, false},
  };
  for (const auto& c : cases) {
    HWND edit = make(c.style);
    type(edit, L"ab");
    // Typing has already sent notifications, so the record is cleared to leave those of the key
    // under test.
    notes().clear();
    keys(edit, {{0, c.key}});
    EXPECT_EQ(driver::text(edit), c.text) << c.what;
    std::vector<int> buttons;
    // The record also holds the edit's own notifications. Just the clicks on OK and Cancel are
    // kept, in order, so a button pressed twice would show as well.
    for (const auto& n : notes())
      if ((n.id == IDOK || n.id == IDCANCEL) && n.code == BN_CLICKED) buttons.push_back(n.id);
    EXPECT_EQ(buttons, c.buttons) << c.what;
    // For the Tab rows it is enough that the focus left the edit.
    EXPECT_EQ(GetFocus() != edit, c.focus_moved) << c.what;
    DestroyWindow(dialog);
    dialog = nullptr;
  }
}

}  // namespace
