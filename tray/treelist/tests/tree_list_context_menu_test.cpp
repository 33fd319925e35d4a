// The tree list's row menus: a right click on a row and the context-menu key (handled by the owner
// at the focused row) open the item's menu; the chosen command (0 when dismissed) reaches the menu
// object, and failures of the item or its menu end the way the callers expect.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "testing/ui/menu_tray_driver.h"
#include "tray/treelist/tests/tree_list_test_support.h"

namespace {

using namespace tree_list_test;
namespace driver = qm_testing::ui;

// A menu object of the tests: two commands at offsets 1 and 2, with failures on request.
struct test_menu : IContextMenu {
  // The object is a member of the fixture, not a heap allocation: the count starts at 1 for the
  // fixture's own hold, and Release lowers it without deleting. A count back at 1 after a menu has
  // run shows that the references taken were given back.
  std::atomic<ULONG> references{1};
  HRESULT query_result = S_OK, invoke_result = S_OK;
  int queries = 0, invokes = 0;
  // The start values differ from the expected 0 and 0xFFFFFFFF, so a query that never arrived
  // can't pass the checks on its arguments.
  UINT query_first = 99, query_last = 0, query_flags = 99;
  CMINVOKECOMMANDINFO invoked{};

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IContextMenu) {
      *out = static_cast<IContextMenu*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
  STDMETHODIMP_(ULONG) Release() override { return --references; }
  STDMETHODIMP QueryContextMenu(HMENU menu, UINT, UINT first, UINT last, UINT flags) override {
    ++queries;
    query_first = first;
    query_last = last;
    query_flags = flags;
    if (FAILED(query_result)) return query_result;
    // The ids are first plus the offset: with first 0, Remove gets id 2 and comes back to
    // InvokeCommand as verb 2.
    AppendMenuW(menu, MF_STRING, first + 1, L"Start");
    AppendMenuW(menu, MF_STRING, first + 2, L"Remove");
    return static_cast<HRESULT>(3);  // the largest offset used + 1
  }
  STDMETHODIMP InvokeCommand(CMINVOKECOMMANDINFO* info) override {
    ++invokes;
    invoked = *info;
    return invoke_result;
  }
  STDMETHODIMP GetCommandString(UINT_PTR, UINT, UINT*, CHAR*, UINT) override { return E_NOTIMPL; }
};

// A row whose menu is the test's; answer decides what GetContextMenu hands back.
struct menu_row : test_row {
  // null_menu reports S_OK but leaves the pointer null, which the caller has to tell apart from
  // the refusal of no_interface.
  enum class answer { menu, no_interface, null_menu } mode = answer::menu;
  test_menu* menu = nullptr;
  int asked_column = -1;
  using test_row::test_row;
  HRESULT GetContextMenu(int column, IContextMenu** out) override {
    asked_column = column;
    *out = nullptr;
    if (mode == answer::no_interface) return E_NOINTERFACE;
    if (mode == answer::menu) {
      // The caller receives a reference of its own and has to release it, as COM out parameters
      // require.
      menu->AddRef();
      *out = menu;
    }
    return S_OK;
  }
};

enum class user { choose_remove, escape, none };

// Acts on the menu from another thread while the list's thread runs the menu's loop; the menu
// window's top-left corner is kept.
std::future<POINT> act_on_menu(user action) {
  // Showing a menu blocks the list's thread, so this must be started before the menu opens.
  // launch::async forces a real thread; a deferred task would first run at get(), too late to
  // close the menu.
  return std::async(std::launch::async, [action] {
    POINT corner{-1, -1};
    // For cases in which no menu opens: it returns at once instead of waiting for one.
    if (action == user::none) return corner;
    if (!driver::wait_until([] { return !driver::open_menus().empty(); })) return corner;
    RECT r{};
    // The corner is read before the action, because the menu window is gone once a command is
    // chosen or Escape is pressed.
    GetWindowRect(driver::open_menus().front(), &r);
    corner = POINT{r.left, r.top};
    if (action == user::choose_remove)
      driver::choose_menu_item(2);
    else
      driver::press_escape_in_menu();
    return corner;
  });
}

struct TreeListMenuTest : TreeListFixture {
  test_menu menu;
  boost::shared_ptr<menu_row> first, second;
  void SetUp() override {
    TreeListFixture::SetUp();
    make_list();
    standard_columns();
    first.reset(new menu_row(L"First"));
    second.reset(new menu_row(L"Second"));
    // Both rows share the fixture's menu through a plain pointer, so the menu's counters can't
    // tell which row was used; asked_column does.
    for (auto& r : {first, second}) {
      r->menu = &menu;
      tree.InsertItem(nullptr, r);
    }
    refresh();
  }
  POINT screen(POINT client) {
    ClientToScreen(list, &client);
    return client;
  }
};

TEST_F(TreeListMenuTest, RightClickFocusesTheRowAndRunsTheChosenCommand) {
  const POINT at = in_row(1, 200);  // column 1 of the second row
  auto acting = act_on_menu(user::choose_remove);
  driver::right_click_at(list, at);
  ui_test::pump();
  const POINT corner = acting.get();
  EXPECT_EQ(tree.GetFocusedRow(), 1);
  EXPECT_EQ(second->asked_column, 1);
  EXPECT_EQ(first->asked_column, -1);
  const POINT expected = screen(at);
  EXPECT_EQ(corner.x, expected.x);
  EXPECT_EQ(corner.y, expected.y);
  EXPECT_EQ(menu.query_first, 0u);
  EXPECT_EQ(menu.query_last, 0xFFFFFFFFu);
  EXPECT_EQ(menu.query_flags, static_cast<UINT>(CMF_NORMAL));
  ASSERT_EQ(menu.invokes, 1);
  // 56 is the structure's size in a 64-bit build: 8 bytes for the two leading DWORDs, 8 for the
  // window, 24 for three string pointers, 8 for nShow and the hot key, 8 for the icon handle.
  EXPECT_EQ(menu.invoked.cbSize, 56u);
  EXPECT_EQ(menu.invoked.fMask, 0u);
  EXPECT_EQ(menu.invoked.hwnd, list);
  EXPECT_EQ(reinterpret_cast<UINT_PTR>(menu.invoked.lpVerb), 2u);
  EXPECT_EQ(menu.invoked.nShow, SW_SHOW);
  EXPECT_EQ(menu.references, 1u);
  EXPECT_TRUE(driver::open_menus().empty());
}

TEST_F(TreeListMenuTest, RightClickOutsideTheRowsShowsNoMenu) {
  // The point is below the two rows. asked_column still at -1 shows that neither row was even
  // asked for a menu.
  driver::right_click_at(list, POINT{200, 250});
  ui_test::pump();
  EXPECT_EQ(menu.queries, 0);
  EXPECT_EQ(first->asked_column, -1);
  EXPECT_EQ(second->asked_column, -1);
}

TEST_F(TreeListMenuTest, ContextMenuKeyLetsTheOwnerShowTheFocusedRowsMenu) {
  // The owner's part: the focused row's menu at the lower left corner of its column 1.
  POINT shown_at{};
  HRESULT shown = E_NOTIMPL;
  ui_test::answers().push_back([&](HWND hwnd, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    // Both keys are expected as WM_KEYDOWN with VK_APPS, so this one branch serves Shift+F10 as
    // well.
    if (hwnd != top || message != WM_KEYDOWN || wParam != VK_APPS) return std::nullopt;
    const int focused = tree.GetFocusedRow();
    const auto item = tree.GetItemAt(focused);
    if (!item) return 0;
    RECT cell{};
    // LVM_GETSUBITEMRECT takes its input through the rectangle: top holds the column and left the
    // part wanted, and the answer overwrites both.
    cell.top = 1;
    cell.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(focused), reinterpret_cast<LPARAM>(&cell));
    shown_at = screen(POINT{cell.left, cell.bottom});
    shown = item->ShowContextMenu(&shown_at, 1);
    return 0;
  });
  const struct {
    const char* name;
    BYTE key;
    bool shift;
  } keys[] = {{"apps", VK_APPS, false}, {"shift+f10", VK_F10, true}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.name);
    menu.invokes = 0;
    // E_NOTIMPL stands for an owner's branch that did not run; resetting it keeps the first key's
    // result from passing for the second's.
    shown = E_NOTIMPL;
    tree.SetFocusedRow(0);
    ui_test::pump();
    driver::focus(list);
    auto acting = act_on_menu(user::choose_remove);
    // Shift goes down before the press and stays down through the pump, so the key is handled with
    // Shift still held.
    if (k.shift) hold(VK_SHIFT, true);
    driver::press(list, k.key);
    ui_test::pump();
    if (k.shift) hold(VK_SHIFT, false);
    const POINT corner = acting.get();
    EXPECT_EQ(shown, S_OK);
    EXPECT_EQ(first->asked_column, 1);
    EXPECT_EQ(corner.x, shown_at.x);
    EXPECT_EQ(corner.y, shown_at.y);
    ASSERT_EQ(menu.invokes, 1);
    EXPECT_EQ(reinterpret_cast<UINT_PTR>(menu.invoked.lpVerb), 2u);
  }
}

TEST_F(TreeListMenuTest, ResultsOfShowContextMenu) {
  using answer = menu_row::answer;
  // Failures of the query or of the command both come out as E_FAIL, while the item's own
  // E_NOINTERFACE is passed on unchanged. A success without a menu becomes E_UNEXPECTED.
  const struct {
    const char* name;
    answer mode;
    HRESULT query, invoke;
    user action;
    HRESULT result;
    int queries, invokes;
    UINT_PTR verb;
  } cases[] = {
      {"chosen", answer::menu, S_OK, S_OK, user::choose_remove, S_OK, 1, 1, 2},
      {"dismissed hands over 0", answer::menu, S_OK, S_OK, user::escape, S_OK, 1, 1, 0},
      {"query fails", answer::menu, E_OUTOFMEMORY, S_OK, user::none, E_FAIL, 1, 0, 0},
      {"invoke fails", answer::menu, S_OK, E_ACCESSDENIED, user::choose_remove, E_FAIL, 1, 1, 2},
      {"no menu interface", answer::no_interface, S_OK, S_OK, user::none, E_NOINTERFACE, 0, 0, 0},
      {"null menu", answer::null_menu, S_OK, S_OK, user::none, E_UNEXPECTED, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    menu.queries = menu.invokes = 0;
    // The cleared record also has verb 0, so in the dismissed case it is the count of 1 invoke
    // that proves the 0 was handed over.
    menu.invoked = CMINVOKECOMMANDINFO{};
    menu.query_result = c.query;
    menu.invoke_result = c.invoke;
    first->mode = c.mode;
    POINT at = screen(POINT{40, 120});
    auto acting = act_on_menu(c.action);
    EXPECT_EQ(first->ShowContextMenu(&at, 2), c.result);
    acting.get();
    EXPECT_EQ(menu.queries, c.queries);
    EXPECT_EQ(menu.invokes, c.invokes);
    if (c.invokes) {
      EXPECT_EQ(reinterpret_cast<UINT_PTR>(menu.invoked.lpVerb), c.verb);
    }
    EXPECT_EQ(menu.references, 1u);
    EXPECT_TRUE(driver::open_menus().empty());
  }
}

}  // namespace
