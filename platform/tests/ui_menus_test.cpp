// Menus as data: handles and their live count, items found by command through submenus, enabling
// and checking with the previous state, radio ranges, item information with the caller's buffer,
// default items, menu resources and the shell's merge of menus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows.h"

namespace {

using win::ui::menu_entry;

// A module's menus as its resources declare them.
const win::resource_table g_menus{
    win::ui::menu_resource(550, {menu_entry::popup(L"Tray",
                                                   {{L"&Open", 101, 0, {}},
                                                    menu_entry::separator(),
                                                    menu_entry::popup(L"More", {{L"Pause", 201, MF_GRAYED, {}},
                                                                                {L"Resume", 202, MF_CHECKED, {}}}),
                                                    {L"E&xit", 102, 0, {}}})}),
    win::resource{win::resource_id(4), win::resource_id(551), {0, 0, 0x10, 0, 'A', 0}},
};

// A popup with an item, and a submenu two levels deep whose last item is grey.
struct tree {
  // Members are initialised before the constructor's body runs, so the three handles exist when
  // the items are appended.
  HMENU root = CreatePopupMenu();
  HMENU first = CreatePopupMenu();
  HMENU second = CreatePopupMenu();
  // In the finished tree the root holds command 10 and the popup "First", which holds 20 and the
  // popup "Second", which holds 30 and 31. The tests use these numbers and positions.
  tree() {
    AppendMenuW(second, MF_STRING, 30, L"Deep");
    AppendMenuW(second, MF_STRING | MF_GRAYED, 31, L"Deep grey");
    AppendMenuW(first, MF_STRING, 20, L"Middle");
    // With MF_POPUP the id argument carries the submenu's handle, and from then on the parent menu
    // owns that submenu.
    AppendMenuW(first, MF_POPUP, reinterpret_cast<UINT_PTR>(second), L"Second");
    AppendMenuW(root, MF_STRING, 10, L"Top");
    AppendMenuW(root, MF_POPUP, reinterpret_cast<UINT_PTR>(first), L"First");
  }
  // Destroying the root destroys the submenus still attached to it. A test that detaches one must
  // destroy it itself.
  ~tree() { DestroyMenu(root); }
};

// Reads an item's state by command, searching submenus too. A missing item gives 0xDEAD, which has
// bits set, so it cannot pass for an item whose state is clear.
UINT state_of(HMENU menu, UINT id) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STATE | MIIM_FTYPE;
  if (!GetMenuItemInfoW(menu, id, FALSE, &info)) return 0xDEAD;
  return info.fState;
}

// Each call goes to the root: commands are looked up through the submenus, while positions count
// in the root alone.
TEST(Menus, EnableMenuItemFindsItemsInSubmenusAndAnswersThePreviousState) {
  tree t;
  struct step {
    UINT item;
    UINT flags;
    BOOL previous;
  };
  // The order matters, since each expected value is the state an earlier step left. Item 31 starts
  // grey (1), is enabled (0), then gets grey and disabled (3), which the third step reads back.
  const step steps[] = {
      {31, MF_BYCOMMAND | MF_ENABLED, MF_GRAYED},                // two submenus deep, grey before
      {31, MF_BYCOMMAND | MF_GRAYED | MF_DISABLED, MF_ENABLED},  // now enabled
      {31, MF_BYCOMMAND | MF_ENABLED, MF_GRAYED | MF_DISABLED},
      {30, MF_BYCOMMAND | MF_GRAYED, MF_ENABLED},
      {0, MF_BYPOSITION | MF_GRAYED, MF_ENABLED},                // the root's first item, "Top"
      {10, MF_BYCOMMAND | MF_ENABLED, MF_GRAYED},
      {99, MF_BYCOMMAND | MF_GRAYED, -1},                        // no such command
      {7, MF_BYPOSITION | MF_GRAYED, -1},                        // no such position
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.item);
    EXPECT_EQ(EnableMenuItem(t.root, s.item, s.flags), s.previous);
  }
  // The last step on 30 greyed it and the last one on 31 enabled it; 31 is read through its own
  // menu to show that the change reached the item itself.
  EXPECT_EQ(state_of(t.root, 30) & MFS_GRAYED, MF_GRAYED);
  EXPECT_EQ(state_of(t.second, 31) & MFS_GRAYED, 0u);
}

TEST(Menus, DeleteMenuDestroysTheSubmenuAndRemoveMenuKeepsIt) {
  // Taken as a starting value, so that the comparison at the end shows whether this test leaves a
  // menu behind.
  const std::size_t before = win::ui::live_menu_count();
  struct row {
    // DeleteMenu and RemoveMenu share this signature, so both run through the same checks.
    BOOL (*call)(HMENU, UINT, UINT);
    bool submenu_lives;
  };
  for (const row& r : {row{DeleteMenu, false}, row{RemoveMenu, true}}) {
    tree t;
    ASSERT_EQ(GetMenuItemCount(t.root), 2);
    // Position 1 is the popup "First", and "Second" hangs below it, so both submenus share one
    // fate.
    EXPECT_TRUE(r.call(t.root, 1, MF_BYPOSITION));
    EXPECT_EQ(GetMenuItemCount(t.root), 1);
    EXPECT_EQ(IsMenu(t.first) != FALSE, r.submenu_lives);
    EXPECT_EQ(IsMenu(t.second) != FALSE, r.submenu_lives);
    if (r.submenu_lives) {
      EXPECT_EQ(GetMenuItemID(t.first, 0), 20u);
      // Once detached, this menu is out of reach of the tree's destructor. Without this call it
      // and its own submenu would remain in the live count.
      EXPECT_TRUE(DestroyMenu(t.first));
    }
    // Cleared so that the code read afterwards comes from the failing call.
    SetLastError(0);
    EXPECT_FALSE(r.call(t.root, 77, MF_BYCOMMAND));
    EXPECT_EQ(GetLastError(), ERROR_MENU_ITEM_NOT_FOUND);
  }
  EXPECT_EQ(win::ui::live_menu_count(), before);
}

TEST(Menus, DestroyMenuOfATreeLeavesNoLiveMenu) {
  // Holds only if no menu is alive when the test starts, so tests in this program have to destroy
  // the menus they create.
  ASSERT_EQ(win::ui::live_menu_count(), 0u);
  {
    tree t;
    EXPECT_EQ(win::ui::live_menu_count(), 3u);
  }
  EXPECT_EQ(win::ui::live_menu_count(), 0u);
  HMENU loaded = LoadMenuW(nullptr, MAKEINTRESOURCEW(550));
  ASSERT_NE(loaded, nullptr);
  // Three menus for one resource: the loaded one, its popup "Tray" and the popup "More" inside
  // that.
  EXPECT_EQ(win::ui::live_menu_count(), 3u);
  EXPECT_TRUE(DestroyMenu(loaded));
  EXPECT_EQ(win::ui::live_menu_count(), 0u);
  SetLastError(0);
  // The handle is dead after the first call, and a second destruction is refused with an error.
  EXPECT_FALSE(DestroyMenu(loaded));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
  EXPECT_EQ(GetMenuItemCount(loaded), -1);
}

TEST(Menus, GetMenuItemInfoCutsTheTextToTheCallersBufferAndReportsItsLength) {
  HMENU menu = CreatePopupMenu();
  const std::wstring huge(100000, L'x');
  AppendMenuW(menu, MF_STRING, 1, L"Open the log");
  AppendMenuW(menu, MF_STRING, 2, huge.c_str());
  // One request and its answer. The cch passed in counts the terminator; the cch that comes back
  // does not.
  struct row {
    UINT id;
    UINT buffer;  // 0: no buffer
    UINT cch;
    std::wstring text;
    UINT cch_after;
  };
  // "Open the log" has 12 characters. A cch of 5 leaves "Open" and answers 4, a cch of 13 is just
  // enough for the whole text, and a cch of 1 has room for the terminator only and answers 0.
  const row rows[] = {
      {1, 0, 0, L"", 12},          {1, 64, 0, L"", 12},  // no buffer, or a cch of 0: the length
      {1, 64, 5, L"Open", 4},      {1, 64, 64, L"Open the log", 12},
      {1, 64, 1, L"", 0},          {1, 64, 13, L"Open the log", 12},
      {2, 0, 0, L"", 100000},      {2, 64, 64, std::wstring(63, L'x'), 63},
      {2, 100001, 100001, huge, 100000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.id << " " << r.cch);
    // One character more than the row states, so that buffer[cch] exists even when cch equals the
    // buffer size.
    std::vector<wchar_t> buffer(r.buffer + 1, L'#');
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING;
    info.dwTypeData = r.buffer ? buffer.data() : nullptr;
    info.cch = r.cch;
    ASSERT_TRUE(GetMenuItemInfoW(menu, r.id, FALSE, &info));
    EXPECT_EQ(info.cch, r.cch_after);
    // Without a buffer or with a cch of 0, just the length is asked for, so there is no text to
    // compare.
    if (r.buffer && r.cch) {
      EXPECT_EQ(std::wstring(buffer.data()), r.text);
      EXPECT_EQ(buffer[r.cch], L'#');  // nothing written past the caller's count
    }
  }
  MENUITEMINFOW wrong{};
  // The size tells the call which structure it was given; one that does not fit is refused before
  // an item is read.
  wrong.cbSize = sizeof wrong - 4;
  wrong.fMask = MIIM_ID;
  SetLastError(0);
  EXPECT_FALSE(GetMenuItemInfoW(menu, 1, FALSE, &wrong));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  DestroyMenu(menu);
}

TEST(Menus, SetMenuItemInfoChangesTheMembersOfItsMask) {
  HMENU menu = CreatePopupMenu();
  HMENU sub = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 1, L"One");
  MENUITEMINFOW set{};
  set.cbSize = sizeof set;
  // Only members named here are applied. The item is addressed by position, so changing its id in
  // the same call does no harm.
  set.fMask = MIIM_ID | MIIM_STATE | MIIM_STRING | MIIM_SUBMENU | MIIM_FTYPE | MIIM_BITMAP;
  set.wID = 5;
  set.fState = MFS_CHECKED | MFS_DEFAULT;
  set.fType = MFT_RADIOCHECK;
  set.dwTypeData = const_cast<LPWSTR>(L"Five");
  set.hSubMenu = sub;
  // The bitmap handles in this test are plain numbers that are stored and read back; nothing is
  // drawn with them.
  set.hbmpItem = reinterpret_cast<HBITMAP>(0x1234);
  ASSERT_TRUE(SetMenuItemInfoW(menu, 0, TRUE, &set));
  wchar_t text[16] = {};
  MENUITEMINFOW get{};
  get.cbSize = sizeof get;
  // Asks for exactly the members that were set, so each one is compared after a round trip.
  get.fMask = set.fMask;
  get.dwTypeData = text;
  get.cch = 16;
  ASSERT_TRUE(GetMenuItemInfoW(menu, 0, TRUE, &get));
  EXPECT_EQ(get.wID, 5u);
  EXPECT_EQ(get.fState, MFS_CHECKED | MFS_DEFAULT);
  EXPECT_EQ(get.fType, MFT_RADIOCHECK);
  EXPECT_EQ(std::wstring(text), L"Five");
  EXPECT_EQ(get.hSubMenu, sub);
  EXPECT_EQ(get.hbmpItem, reinterpret_cast<HBITMAP>(0x1234));
  EXPECT_EQ(GetSubMenu(menu, 0), sub);
  EXPECT_EQ(GetMenuItemID(menu, 0), static_cast<UINT>(-1));  // it opens a submenu now
  // A submenu that is no menu changes nothing.
  set.fMask = MIIM_SUBMENU | MIIM_ID;
  set.wID = 9;
  set.hSubMenu = reinterpret_cast<HMENU>(0x77);
  EXPECT_FALSE(SetMenuItemInfoW(menu, 0, TRUE, &set));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
  EXPECT_EQ(GetSubMenu(menu, 0), sub);
  ASSERT_TRUE(SetMenuItemBitmaps(menu, 0, MF_BYPOSITION, reinterpret_cast<HBITMAP>(0x10), reinterpret_cast<HBITMAP>(0x20)));
  get.fMask = MIIM_CHECKMARKS;
  ASSERT_TRUE(GetMenuItemInfoW(menu, 0, TRUE, &get));
  // SetMenuItemBitmaps takes the unchecked bitmap first and the checked one second.
  EXPECT_EQ(get.hbmpUnchecked, reinterpret_cast<HBITMAP>(0x10));
  EXPECT_EQ(get.hbmpChecked, reinterpret_cast<HBITMAP>(0x20));
  DestroyMenu(menu);
  // Attaching the submenu through SetMenuItemInfoW handed it to the menu, so it is destroyed along
  // with it.
  EXPECT_FALSE(IsMenu(sub));
}

TEST(Menus, CheckMenuItemAndRadioRanges) {
  HMENU menu = CreatePopupMenu();
  for (UINT id = 40; id <= 45; ++id) AppendMenuW(menu, MF_STRING, id, L"Operations");
  // The answer is the state before the call: 0 the first time, MF_CHECKED once the item is already
  // checked.
  EXPECT_EQ(CheckMenuItem(menu, 41, MF_CHECKED), 0u);
  EXPECT_EQ(CheckMenuItem(menu, 41, MF_CHECKED), static_cast<DWORD>(MF_CHECKED));
  EXPECT_EQ(CheckMenuItem(menu, 42, MF_CHECKED), 0u);
  EXPECT_EQ(CheckMenuItem(menu, 45, MF_CHECKED), 0u);
  EXPECT_EQ(CheckMenuItem(menu, 99, MF_CHECKED), static_cast<DWORD>(-1));
  // Checks 43 and clears the rest of 40 to 44, including 41 and 42, which were checked above.
  ASSERT_TRUE(CheckMenuRadioItem(menu, 40, 44, 43, MF_BYCOMMAND));
  for (UINT id = 40; id <= 45; ++id) {
    SCOPED_TRACE(id);
    const bool checked = id == 43 || id == 45;  // 45 lies outside the range
    EXPECT_EQ((state_of(menu, id) & MFS_CHECKED) != 0, checked);
  }
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_FTYPE;
  GetMenuItemInfoW(menu, 43, FALSE, &info);
  // The radio call changes the item's type as well, not just its check mark.
  EXPECT_EQ(info.fType & MFT_RADIOCHECK, MFT_RADIOCHECK);
  // Positions 0 to 2 are the commands 40 to 42, so 43 keeps the mark it got from the previous
  // range.
  ASSERT_TRUE(CheckMenuRadioItem(menu, 0, 2, 0, MF_BYPOSITION));
  EXPECT_EQ(state_of(menu, 40) & MFS_CHECKED, MFS_CHECKED);
  EXPECT_EQ(state_of(menu, 43) & MFS_CHECKED, MFS_CHECKED);  // outside 0..2
  EXPECT_EQ(state_of(menu, 41) & MFS_CHECKED, 0u);
  // No item has a command from 90 to 99, so there is nothing to check and the call fails.
  EXPECT_FALSE(CheckMenuRadioItem(menu, 90, 99, 95, MF_BYCOMMAND));
  DestroyMenu(menu);
}

TEST(Menus, DefaultItems) {
  tree t;
  EXPECT_EQ(GetMenuDefaultItem(t.root, FALSE, 0), static_cast<UINT>(-1));
  ASSERT_TRUE(SetMenuDefaultItem(t.root, 10, FALSE));
  EXPECT_EQ(GetMenuDefaultItem(t.root, FALSE, 0), 10u);
  // The same default item named by position: "Top" is the first.
  EXPECT_EQ(GetMenuDefaultItem(t.root, TRUE, 0), 0u);
  // One default per menu: setting another clears the first.
  ASSERT_TRUE(SetMenuDefaultItem(t.root, 1, TRUE));
  EXPECT_EQ(state_of(t.root, 10) & MFS_DEFAULT, 0u);
  ASSERT_TRUE(SetMenuDefaultItem(t.first, 20, FALSE));
  struct row {
    UINT by_position, flags, expected;
  };
  // A popup appended with MF_POPUP takes its handle, cut to a UINT, as its id, and that is what a
  // query by command returns.
  const UINT popup_id = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(t.first));
  // Without GMDI_GOINTOPOPUPS the answer is the popup itself, at position 1. With it the search
  // goes on into the submenu and finds command 20, at position 0 there.
  for (const row& r : {row{FALSE, 0, popup_id}, row{TRUE, 0, 1}, row{FALSE, GMDI_GOINTOPOPUPS, 20},
                       row{TRUE, GMDI_GOINTOPOPUPS, 0}}) {
    EXPECT_EQ(GetMenuDefaultItem(t.root, r.by_position, r.flags), r.expected);
  }
  // A grey default item counts as none unless GMDI_USEDISABLED asks for it.
  EnableMenuItem(t.first, 20, MF_GRAYED);
  EXPECT_EQ(GetMenuDefaultItem(t.first, FALSE, 0), static_cast<UINT>(-1));
  EXPECT_EQ(GetMenuDefaultItem(t.first, FALSE, GMDI_USEDISABLED), 20u);
  // An item of -1 removes the default. The check after it passes GMDI_USEDISABLED, so a merely
  // grey default cannot explain the answer.
  ASSERT_TRUE(SetMenuDefaultItem(t.root, static_cast<UINT>(-1), FALSE));
  EXPECT_EQ(GetMenuDefaultItem(t.root, FALSE, GMDI_USEDISABLED), static_cast<UINT>(-1));
  EXPECT_FALSE(SetMenuDefaultItem(t.root, 99, FALSE));
}

TEST(Menus, InsertAndAppendPlaceItems) {
  tree t;
  ASSERT_TRUE(InsertMenuW(t.root, 0, MF_BYPOSITION | MF_STRING, 11, L"Before top"));
  ASSERT_TRUE(InsertMenuW(t.root, 30, MF_BYCOMMAND | MF_STRING, 29, L"Before deep"));  // lands in the deep menu
  // By position, -1 means the end of the menu.
  ASSERT_TRUE(InsertMenuW(t.root, static_cast<UINT>(-1), MF_BYPOSITION | MF_SEPARATOR, 0, nullptr));
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_ID | MIIM_STRING | MIIM_STATE;
  info.wID = 12;
  info.fState = MFS_GRAYED;
  info.dwTypeData = const_cast<LPWSTR>(L"Inserted");
  // FALSE makes 10 a command, not a position, so the new item lands directly before "Top".
  ASSERT_TRUE(InsertMenuItemW(t.root, 10, FALSE, &info));
  // The popup answers -1 because it has no command of its own to report, and the separator answers
  // its id, 0.
  const UINT expected_root[] = {11, 12, 10, static_cast<UINT>(-1), 0};
  ASSERT_EQ(GetMenuItemCount(t.root), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(GetMenuItemID(t.root, i), expected_root[i]) << i;
  EXPECT_EQ(GetMenuItemID(t.second, 0), 29u);
  EXPECT_FALSE(InsertMenuW(t.root, 99, MF_BYCOMMAND | MF_STRING, 1, L"nowhere"));
  EXPECT_FALSE(AppendMenuW(t.root, MF_POPUP, 0x4444, L"not a menu"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
  // A structure size of 0 is refused, and the count below shows that none of the three failed
  // calls added an item.
  info.cbSize = 0;
  EXPECT_FALSE(InsertMenuItemW(t.root, 0, TRUE, &info));
  EXPECT_EQ(GetMenuItemCount(t.root), 5);
}

TEST(Menus, LoadMenuReadsTheModulesMenuResource) {
  HMENU menu = LoadMenuW(nullptr, MAKEINTRESOURCEW(550));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 1);
  HMENU tray = GetSubMenu(menu, 0);
  ASSERT_NE(tray, nullptr);
  // The separator and the popup "More" count as items too, which puts "Exit" at position 3.
  ASSERT_EQ(GetMenuItemCount(tray), 4);
  EXPECT_EQ(GetMenuItemID(tray, 0), 101u);
  EXPECT_EQ(GetMenuItemID(tray, 3), 102u);
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_FTYPE;
  // The separator is fetched by position, since its id does not single it out.
  ASSERT_TRUE(GetMenuItemInfoW(tray, 1, TRUE, &info));
  EXPECT_EQ(info.fType & MFT_SEPARATOR, MFT_SEPARATOR);
  // Commands 201 and 202 sit in the popup "More" and are found from the loaded menu downwards.
  EXPECT_EQ(state_of(menu, 201) & MFS_GRAYED, MF_GRAYED);
  EXPECT_EQ(state_of(menu, 202) & MFS_CHECKED, MF_CHECKED);
  wchar_t text[16] = {};
  info.fMask = MIIM_STRING;
  info.dwTypeData = text;
  info.cch = 16;
  ASSERT_TRUE(GetMenuItemInfoW(menu, 102, FALSE, &info));
  // The ampersand that marks the access key stays part of the text.
  EXPECT_EQ(std::wstring(text), L"E&xit");
  DestroyMenu(menu);
  // A popup whose items are cut short, and a menu the module does not have.
  SetLastError(0);
  EXPECT_EQ(LoadMenuW(nullptr, MAKEINTRESOURCEW(551)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(LoadMenuW(nullptr, MAKEINTRESOURCEW(552)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  // The load that failed on the cut-short popup must not leave a partly built menu alive.
  EXPECT_EQ(win::ui::live_menu_count(), 0u);
}

TEST(Menus, ShellMergeMenusMovesIdsAndAnswersTheNextFreeOne) {
  struct row {
    ULONG flags;
    UINT adjust_max;
    int items_after;  // destination's two items, the merged ones, a separator
    UINT next;
    bool separator;
  };
  // The source ids 1 to 20 are raised by 100 to 101 to 120, so the next free one is 121 and the
  // menu has 2 + 20 items, or 23 with the separator. A limit of 110 admits ten of them, giving 12
  // items and 111.
  const row rows[] = {
      {0, 0xFFFF, 22, 121, false},
      {MM_ADDSEPARATOR, 0xFFFF, 23, 121, true},
      {0, 110, 12, 111, false},  // 111 to 120 lie above the limit
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.flags);
    HMENU source = CreatePopupMenu();
    for (UINT id = 1; id <= 20; ++id) AppendMenuW(source, MF_STRING, id, L"Source");
    HMENU destination = CreatePopupMenu();
    AppendMenuW(destination, MF_STRING, 1, L"Open");
    AppendMenuW(destination, MF_STRING, 2, L"Properties");
    // 0xFFFFFFFF lies past the end, so the merged items follow the two already there.
    EXPECT_EQ(Shell_MergeMenus(destination, source, 0xFFFFFFFF, 100, r.adjust_max, r.flags), r.next);
    ASSERT_EQ(GetMenuItemCount(destination), r.items_after);
    // Position of the first merged item, behind the two original ones and the separator if there
    // is one.
    const int first = r.separator ? 3 : 2;
    if (r.separator) {
      EXPECT_EQ(GetMenuItemID(destination, 2), 0u);
    }
    for (int i = first; i < r.items_after; ++i) EXPECT_EQ(GetMenuItemID(destination, i), 101u + (i - first)) << i;
    EXPECT_EQ(GetMenuItemCount(source), 20);  // the source is copied, not moved
    DestroyMenu(source);
    DestroyMenu(destination);
  }
  // Submenus are copied with their ids moved; the popup's own id only under MM_SUBMENUSHAVEIDS.
  for (ULONG flags : {ULONG{0}, ULONG{MM_SUBMENUSHAVEIDS}}) {
    HMENU source = CreatePopupMenu();
    HMENU sub = CreatePopupMenu();
    AppendMenuW(sub, MF_STRING, 5, L"Inner");
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
    info.wID = 30;
    info.hSubMenu = sub;
    info.dwTypeData = const_cast<LPWSTR>(L"Send to");
    // InsertMenuItemW can give a popup an id of its own, whereas AppendMenuW would use the handle
    // as the id.
    InsertMenuItemW(source, 0, TRUE, &info);
    HMENU destination = CreatePopupMenu();
    EXPECT_EQ(Shell_MergeMenus(destination, source, 0, 1000, 0xFFFF, flags), flags ? 1031u : 1006u);
    HMENU copied = GetSubMenu(destination, 0);
    ASSERT_NE(copied, nullptr);
    // The copy is a separate menu, so source and destination can each be destroyed with their own
    // submenu.
    EXPECT_NE(copied, sub);
    EXPECT_EQ(GetMenuItemID(copied, 0), 1005u);
    DestroyMenu(source);
    DestroyMenu(destination);
  }
  EXPECT_EQ(win::ui::live_menu_count(), 0u);
  // Callers bind it from the shell's library by its ordinal.
  HMODULE shell = LoadLibraryW(L"shell32.dll");
  ASSERT_NE(shell, nullptr);
  // A name pointer whose value is a small number is taken as an ordinal, here 67; both lookups
  // must give the same function.
  EXPECT_EQ(GetProcAddress(shell, reinterpret_cast<LPCSTR>(ULONG_PTR{67})), reinterpret_cast<FARPROC>(&Shell_MergeMenus));
  EXPECT_EQ(GetProcAddress(shell, "Shell_MergeMenus"), reinterpret_cast<FARPROC>(&Shell_MergeMenus));
  FreeLibrary(shell);
}

}  // namespace
