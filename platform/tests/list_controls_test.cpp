// List boxes and combo boxes driven as a user would: a user's click or keys notify the parent,
// the program's own selection does not; sorted additions; item data; indexes that name no item;
// and DLGINIT data filling a combo box when its dialog starts.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/atl/atlwin.h"
#include "platform/tests/control_test_support.h"

namespace {

using namespace control_test;

constexpr int IDC_LIST = 100;
constexpr int IDC_COMBO = 101;
// ChoicesDialog, the init data in g_init and the dialog reader in the last test all have to use
// this one id; if one differs, Create finds no template or the combo stays empty.
constexpr int IDD_CHOICES = 300;

// Each test gets one dialog with a list box and a combo box side by side. A test calls make,
// usually fill, then sends messages or drives input, and reads back the notifications the parent
// recorded. A test that destroys the dialog itself must null the member or call make again, or
// TearDown would destroy a dead handle.
struct ListControlsTest : ::testing::Test {
  void TearDown() override {
    if (dialog) DestroyWindow(dialog);
    // Compared with the count taken when the fixture was built, so a control or a drop-down list
    // that outlives its dialog fails the test.
    EXPECT_EQ(win::ui::window_count(), windows);
  }
  // Replaces the stored handle without destroying an earlier dialog, so the caller destroys that
  // one first. The notes are cleared last so that nothing sent while the controls were created
  // counts against a test.
  HWND make(DWORD list_style, DWORD combo_style = CBS_DROPDOWNLIST) {
    dialog = open({item{IDC_LIST, L"ListBox", L"", 7, 7, 100, 60, WS_VISIBLE | WS_TABSTOP | WS_BORDER | list_style, 0},
                   item{IDC_COMBO, L"ComboBox", L"", 120, 7, 100, 80, WS_VISIBLE | WS_TABSTOP | combo_style, 0}});
    notes().clear();
    return dialog;
  }
  HWND list() const { return GetDlgItem(dialog, IDC_LIST); }
  HWND combo() const { return GetDlgItem(dialog, IDC_COMBO); }
  // Both controls get the same texts in the same order, so an index names the same item in either
  // one unless just one of them sorts.
  void fill(std::initializer_list<const wchar_t*> texts) {
    for (const wchar_t* t : texts) {
      SendMessageW(list(), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
      SendMessageW(combo(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    }
  }
  // Reads the contents back through the control's own messages, choosing the LB_ or CB_ set by
  // is_list. The buffer holds 63 characters and the terminator, which is why a length of 64 is
  // already too much.
  std::vector<std::wstring> items(HWND control, bool is_list) {
    std::vector<std::wstring> out;
    const LRESULT count = SendMessageW(control, is_list ? LB_GETCOUNT : CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      wchar_t text[64] = {};
      EXPECT_LT(SendMessageW(control, is_list ? LB_GETTEXTLEN : CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0), 64);
      SendMessageW(control, is_list ? LB_GETTEXT : CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      out.emplace_back(text);
    }
    return out;
  }
  std::size_t windows = win::ui::window_count();
  HWND dialog = nullptr;
  driver::strict_policy policy;
};

// The cases share one dialog and run in order, each starting from the selection the last one left.
// The list box goes 1, 2, 2, 3, 0 and the combo 1, 3, 3, 2, 0, so moving or removing a case
// changes what the later ones must expect.
TEST_F(ListControlsTest, AUsersChoiceNotifiesTheProgramsOwnDoesNot) {
  make(LBS_NOTIFY);
  fill({L"one", L"two", L"three", L"four"});
  const struct {
    const char* what;
    std::function<void(ListControlsTest&)> act;
    int id;
    std::vector<UINT> codes;
    LRESULT selected;
  } cases[] = {
      {"LB_SETCURSEL", [](ListControlsTest& t) { SendMessageW(t.list(), LB_SETCURSEL, 1, 0); }, IDC_LIST, {}, 1},
      {"a click on the list box's third item", [](ListControlsTest& t) {
         RECT r{};
         // The control is asked for the rectangle so that the click lands on the item whatever its
         // height is: five pixels in from the left, halfway down.
         SendMessageW(t.list(), LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));
         driver::click_at(t.list(), POINT{r.left + 5, (r.top + r.bottom) / 2});
       }, IDC_LIST, {LBN_SELCHANGE}, 2},
      {"a click on the selected item again", [](ListControlsTest& t) {
         RECT r{};
         SendMessageW(t.list(), LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));
         // Item 2 is already selected by the case before, so the click changes nothing and no
         // LBN_SELCHANGE is due.
         driver::click_at(t.list(), POINT{r.left + 5, (r.top + r.bottom) / 2});
       }, IDC_LIST, {}, 2},
      {"Down on the list box", [](ListControlsTest& t) { driver::press(t.list(), VK_DOWN); }, IDC_LIST, {LBN_SELCHANGE}, 3},
      {"the driver's select on the list box", [](ListControlsTest& t) { driver::select(t.list(), 0); }, IDC_LIST,
       {LBN_SELCHANGE}, 0},
      {"CB_SETCURSEL", [](ListControlsTest& t) { SendMessageW(t.combo(), CB_SETCURSEL, 1, 0); }, IDC_COMBO, {}, 1},
      {"a click on the combo, then on its list's fourth item", [](ListControlsTest& t) {
         driver::click(t.combo());
         // The list has to be down before its window is looked up and clicked. It is a window
         // apart from the combo, so the item's rectangle and the click are both in that window's
         // coordinates.
         ui_test::pump_into(t.dialog);
         ASSERT_EQ(SendMessageW(t.combo(), CB_GETDROPPEDSTATE, 0, 0), TRUE);
         COMBOBOXINFO info{};
         info.cbSize = sizeof info;
         ASSERT_TRUE(GetComboBoxInfo(t.combo(), &info));
         EXPECT_TRUE(IsWindowVisible(info.hwndList));
         RECT r{};
         SendMessageW(info.hwndList, LB_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&r));
         driver::click_at(info.hwndList, POINT{r.left + 5, (r.top + r.bottom) / 2});
       }, IDC_COMBO, {CBN_SETFOCUS, CBN_DROPDOWN, CBN_CLOSEUP, CBN_SELENDOK, CBN_SELCHANGE}, 3},
      {"a dropped list closed by a click outside it, which goes no further", [](ListControlsTest& t) {
         driver::click(t.combo());
         ui_test::pump_into(t.dialog);
         // The focus is already on the combo from the case before, hence no CBN_SETFOCUS here. The
         // click only closes the list: the selection stays at 3, and the list box under it must
         // not take the focus, or the combo would report losing it.
         driver::click(t.list());
       }, IDC_COMBO, {CBN_DROPDOWN, CBN_CLOSEUP, CBN_SELENDCANCEL}, 3},
      {"Up on the combo", [](ListControlsTest& t) { driver::press(t.combo(), VK_UP); }, IDC_COMBO, {CBN_SELCHANGE}, 2},
      {"the driver's select on the combo", [](ListControlsTest& t) { driver::select(t.combo(), 0); }, IDC_COMBO,
       {CBN_SELCHANGE, CBN_SELCHANGE}, 0},
  };
  for (const auto& c : cases) {
    notes().clear();
    c.act(*this);
    // Pumped before comparing, so that notifications and work still queued by the action are
    // counted in this case and not in the next.
    ui_test::pump_into(dialog);
    // The whole sequence is compared, so a code that is extra, missing or out of order fails the
    // case.
    EXPECT_EQ(codes_of(c.id), c.codes) << c.what;
    const bool is_list = c.id == IDC_LIST;
    EXPECT_EQ(SendMessageW(GetDlgItem(dialog, c.id), is_list ? LB_GETCURSEL : CB_GETCURSEL, 0, 0), c.selected) << c.what;
    if (!is_list) {
      // The text shown must follow the selection. Every combo case ends with an item selected, so
      // the index is never -1 here.
      EXPECT_EQ(driver::text(combo()), items(combo(), false)[static_cast<std::size_t>(c.selected)]) << c.what;
    }
    EXPECT_EQ(SendMessageW(combo(), CB_GETDROPPEDSTATE, 0, 0), FALSE) << c.what;
  }
  // Without LBS_NOTIFY a list box keeps quiet.
  DestroyWindow(dialog);
  // The same choice as before with the style absent: the selection still moves to 1, and only the
  // notification is missing.
  make(0);
  fill({L"one", L"two"});
  notes().clear();
  driver::select(list(), 1);
  ui_test::pump_into(dialog);
  EXPECT_EQ(SendMessageW(list(), LB_GETCURSEL, 0, 0), 1);
  EXPECT_TRUE(codes_of(IDC_LIST).empty());
}

// Both cases start at item 0 and move the highlight to 1 with Down. Enter keeps 1, while Esc goes
// back to 0. Neither key may reach the dialog's default or cancel button while the list is down.
TEST_F(ListControlsTest, ADroppedComboTakesEnterAndEscFromItsDialog) {
  const struct {
    const char* what;
    BYTE key;
    std::vector<UINT> codes;
    LRESULT selected;
    std::vector<int> buttons;
  } cases[] = {
      {"F4, Down, Enter: the item is chosen", VK_RETURN, {CBN_DROPDOWN, CBN_CLOSEUP, CBN_SELENDOK, CBN_SELCHANGE}, 1, {}},
      {"F4, Down, Esc: closed without a choice", VK_ESCAPE, {CBN_DROPDOWN, CBN_CLOSEUP, CBN_SELENDCANCEL}, 0, {}},
  };
  for (const auto& c : cases) {
    make(0);
    fill({L"one", L"two", L"three"});
    SendMessageW(combo(), CB_SETCURSEL, 0, 0);
    // Focus is given and pumped before the notes are cleared, which keeps CBN_SETFOCUS out of the
    // expected codes.
    driver::focus(combo());
    ui_test::pump_into(dialog);
    notes().clear();
    // 0x73 is F4, which drops the list. All the keys are pressed on the combo, not on its list
    // window.
    for (BYTE key : {BYTE{0x73}, BYTE{VK_DOWN}, c.key}) driver::press(combo(), key);
    ui_test::pump_into(dialog);
    EXPECT_EQ(codes_of(IDC_COMBO), c.codes) << c.what;
    EXPECT_EQ(SendMessageW(combo(), CB_GETCURSEL, 0, 0), c.selected) << c.what;
    EXPECT_EQ(count_of(IDOK, BN_CLICKED) + count_of(IDCANCEL, BN_CLICKED), 0) << c.what << ": the dialog's buttons stay";
    // Closed, Enter is the dialog's again.
    driver::press(combo(), VK_RETURN);
    ui_test::pump_into(dialog);
    EXPECT_EQ(count_of(IDOK, BN_CLICKED), 1) << c.what;
    // Each case builds its own dialog, so this one is destroyed and forgotten before make stores
    // the next handle.
    DestroyWindow(dialog);
    dialog = nullptr;
  }
}

TEST_F(ListControlsTest, SortedListsOrderWithoutRegardToCase) {
  make(LBS_SORT, CBS_DROPDOWNLIST | CBS_SORT);
  const struct {
    const wchar_t* text;
    LRESULT index;  // where LB_ADDSTRING put it
  } added[] = {{L"beta", 0}, {L"Alpha", 0}, {L"alpha", 1}, {L"Gamma", 3}, {L"_under", 4}, {L"Zed", 4}, {L"BETA", 3}};
  for (const auto& a : added) {
    EXPECT_EQ(SendMessageW(list(), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(a.text)), a.index) << "list " << win::wide_to_utf8(a.text);
    EXPECT_EQ(SendMessageW(combo(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(a.text)), a.index) << "combo " << win::wide_to_utf8(a.text);
  }
  // '_' is 0x5F, above 'Z' (0x5A) but below 'a' (0x61), so its place at the end fits a comparison
  // in upper case; folding to lower case would put it first.
  const std::vector<std::wstring> order{L"Alpha", L"alpha", L"beta", L"BETA", L"Gamma", L"Zed", L"_under"};
  EXPECT_EQ(items(list(), true), order) << "equal texts keep their order; '_' sorts after the letters";
  EXPECT_EQ(items(combo(), false), order);
  // LB_INSERTSTRING puts a text where it is told, sorted or not.
  EXPECT_EQ(SendMessageW(list(), LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(L"zz")), 0);
  // "zz" at the front has moved everything down by one, so "Gamma" is at 5 instead of 4 and "Zed"
  // at 6. A start of -1 searches from the first item, and LB_FINDSTRING needs only the beginning
  // of the text.
  EXPECT_EQ(SendMessageW(list(), LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"GAMMA")), 5);
  EXPECT_EQ(SendMessageW(list(), LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"ze")), 6);
  EXPECT_EQ(SendMessageW(combo(), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"nothing")), CB_ERR);
}

TEST_F(ListControlsTest, AComboKeepsItsCueBannerAndGivesAsMuchAsFits) {
  make(0);
  // Starts with a character in it, so that the empty string below shows the combo wrote a
  // terminator and did not just leave the buffer alone.
  wchar_t text[64] = {L'x'};
  EXPECT_EQ(SendMessageW(combo(), CB_GETCUEBANNER, reinterpret_cast<WPARAM>(text), 64), TRUE);
  EXPECT_STREQ(text, L"") << "none set";
  EXPECT_EQ(SendMessageW(combo(), CB_SETCUEBANNER, 0, reinterpret_cast<LPARAM>(L"Select application")), 1);
  EXPECT_EQ(SendMessageW(combo(), CB_GETCUEBANNER, reinterpret_cast<WPARAM>(text), 64), TRUE);
  EXPECT_STREQ(text, L"Select application");
  // The size counts the terminator: 7 leaves room for the six letters of "Select", and the call
  // still answers TRUE though the text was cut.
  EXPECT_EQ(SendMessageW(combo(), CB_GETCUEBANNER, reinterpret_cast<WPARAM>(text), 7), TRUE);
  EXPECT_STREQ(text, L"Select");
  EXPECT_EQ(SendMessageW(combo(), CB_GETCUEBANNER, 0, 64), FALSE) << "no buffer";
  EXPECT_EQ(SendMessageW(combo(), CB_SETCUEBANNER, 0, 0), 1);
  EXPECT_EQ(SendMessageW(combo(), CB_GETCUEBANNER, reinterpret_cast<WPARAM>(text), 64), TRUE);
  EXPECT_STREQ(text, L"") << "a null text clears it";
}

TEST_F(ListControlsTest, ItemsKeepTheirDataAndIndexesThatNameNoItemAnswerTheErrorValue) {
  make(LBS_NOTIFY);
  fill({L"one", L"two", L"three"});
  EXPECT_EQ(SendMessageW(list(), LB_SETITEMDATA, 1, 0x1234), TRUE);
  EXPECT_EQ(SendMessageW(list(), LB_GETITEMDATA, 1, 0), 0x1234);
  EXPECT_EQ(SendMessageW(combo(), CB_SETITEMDATA, 2, 77), TRUE);
  EXPECT_EQ(SendMessageW(combo(), CB_GETITEMDATA, 2, 0), 77);
  SendMessageW(list(), LB_SETCURSEL, 1, 0);
  SendMessageW(combo(), CB_SETCURSEL, 1, 0);

  // With three items the valid indexes are 0 to 2, so 3 is the first one past the end. The low 32
  // bits of 1 << 40 are zero, so a control that narrowed the index to an int would take it for
  // item 0. -1 is left out because it has a meaning of its own for the selection, tested further
  // down.
  const WPARAM bad[] = {static_cast<WPARAM>(-2), 3, 0x7FFFFFFF, static_cast<WPARAM>(-0x7FFFFFFFLL), WPARAM{1} << 40};
  wchar_t buffer[64] = {};
  RECT rect{};
  const struct {
    const char* what;
    bool is_list;
    UINT message;
    LPARAM lParam;
  } messages[] = {
      {"LB_GETTEXT", true, LB_GETTEXT, reinterpret_cast<LPARAM>(buffer)},
      {"LB_GETTEXTLEN", true, LB_GETTEXTLEN, 0},
      {"LB_GETITEMDATA", true, LB_GETITEMDATA, 0},
      {"LB_SETITEMDATA", true, LB_SETITEMDATA, 5},
      {"LB_SETCURSEL", true, LB_SETCURSEL, 0},
      {"LB_DELETESTRING", true, LB_DELETESTRING, 0},
      {"LB_GETITEMRECT", true, LB_GETITEMRECT, reinterpret_cast<LPARAM>(&rect)},
      {"CB_GETLBTEXT", false, CB_GETLBTEXT, reinterpret_cast<LPARAM>(buffer)},
      {"CB_GETLBTEXTLEN", false, CB_GETLBTEXTLEN, 0},
      {"CB_GETITEMDATA", false, CB_GETITEMDATA, 0},
      {"CB_SETITEMDATA", false, CB_SETITEMDATA, 5},
      {"CB_SETCURSEL", false, CB_SETCURSEL, 0},
      {"CB_DELETESTRING", false, CB_DELETESTRING, 0},
  };
  for (const auto& m : messages) {
    for (WPARAM index : bad) {
      // A fresh marker for each call, so that a text or even a lone terminator written by a
      // refused read would show.
      buffer[0] = L'?';
      EXPECT_EQ(SendMessageW(m.is_list ? list() : combo(), m.message, index, m.lParam), m.is_list ? LB_ERR : CB_ERR)
          << m.what << " " << static_cast<long long>(index);
      EXPECT_EQ(buffer[0], L'?') << m.what << ": nothing written";
    }
  }
  EXPECT_EQ(items(list(), true), (std::vector<std::wstring>{L"one", L"two", L"three"})) << "nothing was deleted";
  EXPECT_EQ(SendMessageW(list(), LB_GETCURSEL, 0, 0), 1) << "a bad index leaves the selection";
  EXPECT_EQ(SendMessageW(combo(), CB_GETCURSEL, 0, 0), 1);
  // The refused LB_SETITEMDATA calls carried 5, so finding the old value shows that none of them
  // landed on item 1.
  EXPECT_EQ(SendMessageW(list(), LB_GETITEMDATA, 1, 0), 0x1234);
  // Inserting at 3 would append to the three items; 4 would leave a gap and is refused.
  EXPECT_EQ(SendMessageW(list(), LB_INSERTSTRING, 4, reinterpret_cast<LPARAM>(L"far")), LB_ERR);
  EXPECT_EQ(SendMessageW(combo(), CB_INSERTSTRING, static_cast<WPARAM>(-2), reinterpret_cast<LPARAM>(L"far")), CB_ERR);
  // -1 clears the selection and answers the error value, as it names no item.
  EXPECT_EQ(SendMessageW(list(), LB_SETCURSEL, static_cast<WPARAM>(-1), 0), LB_ERR);
  EXPECT_EQ(SendMessageW(list(), LB_GETCURSEL, 0, 0), LB_ERR);
  EXPECT_EQ(SendMessageW(combo(), CB_SETCURSEL, static_cast<WPARAM>(-1), 0), CB_ERR);
  EXPECT_EQ(driver::text(combo()), L"") << "no selection, no text";
  // The notes were last cleared in make, so this covers every message sent in the test so far, the
  // selections and the refused indexes included.
  EXPECT_TRUE(codes_of(IDC_LIST).empty() && codes_of(IDC_COMBO).empty()) << "none of this is the user's";
  EXPECT_EQ(SendMessageW(list(), LB_DELETESTRING, 0, 0), 2) << "the items left";
  EXPECT_EQ(SendMessageW(combo(), CB_RESETCONTENT, 0, 0), 0);
  EXPECT_EQ(SendMessageW(combo(), CB_GETCOUNT, 0, 0), 0);
  // Once the content is reset even index 0 names no item.
  EXPECT_EQ(SendMessageW(combo(), CB_GETLBTEXTLEN, 0, 0), CB_ERR);
}

// ---- DLGINIT

std::vector<BYTE> combo_additions(int control, std::initializer_list<std::string> texts) {
  // Builds one record per text: control id (2 bytes), a message word (2), the length (4), then the
  // text and its terminator. A zero id ends the data. "Daily" alone for control 101 takes 2 + 2 +
  // 4 + 6 bytes and 2 for the end, 16 in all.
  std::vector<BYTE> out;
  const auto put = [&](std::uint64_t value, int bytes) {
    // Low byte first whatever the machine's own order: 101 in two bytes becomes 0x65, 0x00.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
  };
  for (const auto& text : texts) {
    put(static_cast<std::uint64_t>(control), 2);
    put(0x0403, 2);
    // The length includes the zero byte pushed after the text, so "Daily" is stored as 6. Without
    // the extra one a reader would look for the next record a byte too early.
    put(text.size() + 1, 4);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
  }
  put(0, 2);
  return out;
}

// Nothing refers to this object by name, yet it must stay: it holds the texts that the last test
// expects in the combo. Type 240 is DLGINIT, and the entry has the same id as the dialog it
// belongs to.
const win::resource_table g_init{{240, IDD_CHOICES, combo_additions(IDC_COMBO, {"Daily", "Weekly", "Monthly", "Never"})}};

class ChoicesDialog : public ATL::CAxDialogImpl<ChoicesDialog> {
 public:
  enum { IDD = IDD_CHOICES };
  // The map has no handler of its own. Chaining passes the messages on to the base class's map,
  // which this one would otherwise hide.
  BEGIN_MSG_MAP(ChoicesDialog)
    CHAIN_MSG_MAP(ATL::CAxDialogImpl<ChoicesDialog>)
  END_MSG_MAP()
};

TEST_F(ListControlsTest, TheDropDownFormKeepsItsTextInAnEditField) {
  // Only the combo sorts here, so in it "ann" is item 0 and "bob" item 1, the reverse of the order
  // they are added in.
  make(0, CBS_DROPDOWN | CBS_SORT);
  fill({L"bob@example.com", L"ann@example.com"});
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetComboBoxInfo(combo(), &info));
  HWND field = info.hwndItem;
  // In this form the item window is a child edit control and not the combo itself, so the text
  // lives in a window of its own.
  ASSERT_NE(field, combo());
  EXPECT_EQ(driver::class_name(field), L"Edit");
  EXPECT_EQ(GetParent(field), combo());
  // The program's text and a chosen item's go to the field, quietly; the combo answers with the
  // field's.
  notes().clear();
  SetWindowTextW(combo(), L"typed@example.com");
  EXPECT_EQ(driver::text(field), L"typed@example.com");
  EXPECT_EQ(GetWindowTextLengthW(combo()), 17);
  SendMessageW(combo(), CB_SETCURSEL, 0, 0);
  EXPECT_EQ(driver::text(combo()), L"ann@example.com");
  ui_test::pump_into(dialog);
  EXPECT_TRUE(codes_of(IDC_COMBO).empty());
  // A user's arrow still chooses; the characters and editing keys the combo gets are the field's.
  ASSERT_TRUE(driver::focus(combo()));
  ui_test::pump_into(dialog);
  notes().clear();
  // Item 0 was selected by the program above, so Down moves to item 1, "bob".
  driver::press(combo(), VK_DOWN);
  ui_test::pump_into(dialog);
  EXPECT_EQ(driver::text(field), L"bob@example.com");
  EXPECT_EQ(codes_of(IDC_COMBO), (std::vector<UINT>{CBN_SELCHANGE}));
  notes().clear();
  SetWindowTextW(combo(), L"");
  driver::type(combo(), L"cy");
  ui_test::pump_into(dialog);
  EXPECT_EQ(driver::text(combo()), L"cy");
  const std::vector<UINT> codes = codes_of(IDC_COMBO);
  // Only the presence of CBN_EDITCHANGE is asked for, since typing may bring other codes with it
  // and one for each character.
  EXPECT_NE(std::find(codes.begin(), codes.end(), static_cast<UINT>(CBN_EDITCHANGE)), codes.end());
  driver::press(combo(), VK_BACK);
  ui_test::pump_into(dialog);
  EXPECT_EQ(driver::text(combo()), L"c");
  // Disabled with the combo.
  EnableWindow(combo(), FALSE);
  EXPECT_FALSE(IsWindowEnabled(field));
  EnableWindow(combo(), TRUE);
  EXPECT_TRUE(IsWindowEnabled(field));
}

TEST_F(ListControlsTest, DialogInitDataFillsItsComboInOrder) {
  win::ui::dialog_description d;
  d.style = WS_POPUP | WS_CAPTION;
  d.cx = 200;
  d.cy = 100;
  d.items = {item{IDC_COMBO, L"ComboBox", L"", 7, 7, 100, 80, WS_VISIBLE | CBS_DROPDOWNLIST | CBS_SORT, 0}};
  // Stands in for the template lookup for the length of this test. It captures d by reference, so
  // a style changed between two cases is seen by the next Create.
  auto previous = win::ui::set_dialog_reader([&](HINSTANCE, LPCWSTR name, LPCDLGTEMPLATEW, win::ui::dialog_description& out, DWORD& error) {
    // A resource id travels as a number inside the pointer, so the pointers themselves are
    // compared; reading the name as a string would be wrong.
    if (name != MAKEINTRESOURCEW(IDD_CHOICES)) {
      error = ERROR_RESOURCE_NAME_NOT_FOUND;
      return false;
    }
    out = d;
    return true;
  });
  const struct {
    const char* what;
    DWORD style;
    std::vector<std::wstring> items;
  } cases[] = {
      {"unsorted: the table's order", CBS_DROPDOWNLIST, {L"Daily", L"Weekly", L"Monthly", L"Never"}},
      {"sorted", CBS_DROPDOWNLIST | CBS_SORT, {L"Daily", L"Monthly", L"Never", L"Weekly"}},
  };
  for (const auto& c : cases) {
    // Set before Create, because the reader copies the description while the dialog is being
    // built.
    d.items[0].style = WS_VISIBLE | c.style;
    ChoicesDialog choices;
    ASSERT_NE(choices.Create(nullptr), nullptr) << c.what;
    dialog = choices.m_hWnd;
    EXPECT_EQ(items(GetDlgItem(dialog, IDC_COMBO), false), c.items) << c.what;
    // Adding the strings must not select one of them, so the dialog starts with an empty choice.
    EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_COMBO, CB_GETCURSEL, 0, 0), CB_ERR) << c.what << ": nothing chosen yet";
    choices.DestroyWindow();
    dialog = nullptr;
  }
  // The reader refers to the local d, so it has to be replaced before the test returns.
  win::ui::set_dialog_reader(previous);
}

}  // namespace
