// The shell's default context menu over T:\Docs with registered handlers and a recording callback:
// the tree, the order of handlers, callback and standard verbs, the callback's messages around
// the menu's own actions, misbehaving handlers left out, the older creation function;
// Shell_MergeMenus and SHStripMneumonicW as tables.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/shell/host/verbs.h"
#include "platform/shell/shell_execute_ex.h"
#include "platform/tests/helpers/test_menu_module.h"
#include "platform/tests/shell_namespace_support.h"
#include "platform/windows.h"

namespace {

using namespace shell_test;

std::string narrow(const std::wstring& text) { return win::wide_to_utf8(text); }

test_menu_record* module_record() {
  // RTLD_NOLOAD finds the module only if a handler has already brought it in; otherwise the answer
  // is null, and callers have to allow for that.
  void* module = dlopen(QM_TEST_MENU_MODULE, RTLD_NOW | RTLD_NOLOAD);
  if (!module) return nullptr;
  auto record = reinterpret_cast<test_menu_record_fn>(dlsym(module, "qm_test_menu_record"));
  // Gives back the reference dlopen took. The record function is still called afterwards, so this
  // relies on someone else keeping the module loaded.
  dlclose(module);
  return record ? record() : nullptr;
}

std::wstring clsid_text(const CLSID& clsid) {
  // A GUID in braces takes 38 characters and a terminator, so 40 is enough.
  wchar_t text[40] = {};
  StringFromGUID2(clsid, text, 40);
  return text;
}

using win::shell::host::owner_callback;

// The host's owner callback, held by the test.
ATL::CComPtr<owner_callback> owner() {
  ATL::CComPtr<owner_callback> made;
  // Attach takes over the new object's first reference without adding another; a plain assignment
  // would add one that nobody releases.
  made.Attach(new owner_callback());
  return made;
}

// A bare callback function has no argument for its object, so the older creation function reaches
// it through this global. It serves one callback at a time, and that callback must outlive its
// menu, since releasing the menu sends a last message through here.
owner_callback* g_function_target = nullptr;
HRESULT callback_function(IShellFolder* psf, HWND hwnd, IDataObject* data, UINT message, WPARAM wparam, LPARAM lparam) {
  return g_function_target->CallBack(psf, hwnd, data, message, wparam, lparam);
}

// The menu as lines: "<depth><text> <id>[ default][ grey]", "<depth>-" for separators,
// "<depth><text> >" for popups, followed by their items one level deeper.
void tree_of(HMENU menu, int depth, std::vector<std::string>& lines) {
  // Asks for the default by id. A menu without a default gives 0xFFFFFFFF, which matches none of
  // the ids listed here.
  const UINT default_id = GetMenuDefaultItem(menu, FALSE, 0);
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[128] = {};
    // Filled anew for each item, because GetMenuItemInfoW overwrites cch with the length of the
    // text it found.
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 128;
    ASSERT_TRUE(GetMenuItemInfoW(menu, i, TRUE, &info));
    const std::string indent(depth * 2, ' ');
    if (info.fType & MFT_SEPARATOR) {
      lines.push_back(indent + "-");
      continue;
    }
    std::string line = indent + narrow(text);
    // A popup's line ends with " >" and carries neither id nor state, so a default or grey popup
    // would not show in the expected trees.
    if (info.hSubMenu) {
      lines.push_back(line + " >");
      tree_of(info.hSubMenu, depth + 1, lines);
      continue;
    }
    line += " " + std::to_string(info.wID);
    if (info.wID == default_id) line += " default";
    if (info.fState & MFS_GRAYED) line += " grey";
    lines.push_back(line);
  }
}

class ShellDefaultMenu : public ShellWithPrivateHives {
 protected:
  ShellDefaultMenu() : ShellWithPrivateHives("platform_shell_default_menu") {}

  void SetUp() override {
    ShellWithPrivateHives::SetUp();
    // A fatal failure in the base SetUp returns from that function only, so it has to be checked
    // before this one goes on.
    if (HasFatalFailure()) return;
    win::shell::seed_associations();
    // The observer captures the fixture, so TearDown has to take it away before the fixture is
    // destroyed.
    win::shell::set_menu_observer([this](const std::string& line) { observed_.push_back(line); });
    const std::wstring module = win::from_host_path(QM_TEST_MENU_MODULE).wstring();
    for (const CLSID* clsid : {&k_menu_handler_a, &k_menu_handler_b, &k_menu_handler_fails_init,
                               &k_menu_handler_fails_query, &k_menu_handler_greedy, &k_menu_handler_overclaims})
      set_registry_text(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\" + clsid_text(*clsid) + L"\\InprocServer32",
                        nullptr, module);
    // A text file gets A through "*", then the handlers of its own type, then B through
    // AllFileSystemObjects. A folder gets A through the Folder key instead.
    handler(L"*", L"HandlerA", k_menu_handler_a);
    handler(L"AllFileSystemObjects", L"HandlerB", k_menu_handler_b);
    handler(L"Folder", L"HandlerA", k_menu_handler_a);
    misbehaving(true);
    // The module can stay loaded from an earlier test with its record still filled.
    if (auto* record = module_record()) record->events.clear();
    ASSERT_EQ(SHGetDesktopFolder(&desktop_), S_OK);
    docs_.pidl = parse(L"T:\\Docs");
    ASSERT_EQ(desktop_->BindToObject(docs_.pidl, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder_)), S_OK);
  }
  void TearDown() override {
    win::shell::set_menu_observer(nullptr);
    if (auto* record = module_record()) {
      // The menus are locals of the test bodies and gone by now, so each handler they held must
      // have been released.
      EXPECT_EQ(record->live_objects, 0) << "a handler was not released";
    }
    folder_.Release();
    desktop_.Release();
    ILFree(docs_.pidl);
    docs_.pidl = nullptr;
    // Empties the clipboard, so that files copied in one test do not enable Paste in the next.
    OleSetClipboard(nullptr);
    CoFreeUnusedLibraries();
    ShellWithPrivateHives::TearDown();
  }

  static void handler(const std::wstring& class_key, const std::wstring& name, const CLSID& clsid) {
    set_registry_text(HKEY_CURRENT_USER,
                      L"Software\\Classes\\" + class_key + L"\\ShellEx\\ContextMenuHandlers\\" + name, nullptr,
                      clsid_text(clsid));
  }
  // The text type's handlers that must be left out: an unregistered class, failing ones, and two
  // that take ids outside their range.
  static void misbehaving(bool registered) {
    if (!registered) {
      // Removes the whole ShellEx key of the text type. A and B are registered under other classes
      // and stay.
      RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\txtfile\\ShellEx");
      return;
    }
    set_registry_text(HKEY_CURRENT_USER, L"Software\\Classes\\txtfile\\ShellEx\\ContextMenuHandlers\\1Unregistered",
                      nullptr, L"{0BAD0000-0000-0000-0000-000000000001}");
    // The digits in front of the names keep these handlers in a fixed order, which the expected
    // events and observer lines repeat.
    handler(L"txtfile", L"2FailsInit", k_menu_handler_fails_init);
    handler(L"txtfile", L"3FailsQuery", k_menu_handler_fails_query);
    handler(L"txtfile", L"4Greedy", k_menu_handler_greedy);
    handler(L"txtfile", L"5Overclaims", k_menu_handler_overclaims);
  }

  // The default menu of the items of T:\Docs, by the newer function or the older one.
  // `no_keys`: the owner hands a key list whose one entry is null, as a namespace whose items
  // take no handlers does.
  ATL::CComPtr<IContextMenu> menu_of(const std::vector<std::wstring>& names, owner_callback* callback,
                                     bool older = false, bool no_keys = false) {
    // The child pointers lead into the full lists held here, so the lists must live until the
    // creation call has returned.
    std::vector<list_holder> items(names.size());
    std::vector<PCUITEMID_CHILD> children;
    for (std::size_t i = 0; i < names.size(); ++i) {
      items[i].pidl = parse(L"T:\\Docs\\" + names[i]);
      children.push_back(ILFindLastID(items[i].pidl));
    }
    ATL::CComPtr<IContextMenu> menu;
    const HKEY none = nullptr;
    // One null key is not the same as no keys: with a count of 0 and a null array the menu works
    // out the keys from the items itself, while a list that is given is used as it stands.
    const UINT key_count = no_keys ? 1 : 0;
    const HKEY* keys = no_keys ? &none : nullptr;
    if (older) {
      // Must be set before the creation call, since callback_function goes through it without a
      // null check.
      g_function_target = callback;
      EXPECT_EQ(CDefFolderMenu_Create2(docs_.pidl, nullptr, static_cast<UINT>(children.size()), children.data(),
                                       folder_, &callback_function, key_count, keys, &menu),
                S_OK);
    } else {
      DEFCONTEXTMENU request{nullptr,         callback, docs_.pidl, folder_, static_cast<UINT>(children.size()),
                             children.data(), nullptr,  key_count,  keys};
      EXPECT_EQ(SHCreateDefaultContextMenu(&request, IID_IContextMenu, reinterpret_cast<void**>(&menu)), S_OK);
    }
    return menu;
  }

  std::vector<std::string> built(IContextMenu* menu, UINT flags, HMENU* kept = nullptr) {
    HMENU popup = CreatePopupMenu();
    // Items go in from position 0 with ids from 100 to 0x7FFF. InvokeCommand and GetCommandString
    // take offsets from 100, so Delete with id 104 is offset 4.
    const HRESULT hr = menu->QueryContextMenu(popup, 0, 100, 0x7FFF, flags);
    EXPECT_TRUE(SUCCEEDED(hr));
    // The code part of the answer is the highest offset used plus one: with 121 as the last id it
    // is 121 - 100 + 1 = 22.
    std::vector<std::string> lines{"answer " + std::to_string(HRESULT_CODE(hr))};
    tree_of(popup, 0, lines);
    if (kept) {
      *kept = popup;
    } else {
      DestroyMenu(popup);
    }
    return lines;
  }

  // The verb is either a string or an offset packed into the pointer by MAKEINTRESOURCEA; the two
  // are told apart by the pointer's high part being zero.
  static HRESULT invoke(IContextMenu* menu, LPCSTR verb) {
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    info.lpVerb = verb;
    info.nShow = SW_SHOWNORMAL;
    return menu->InvokeCommand(&info);
  }

  ATL::CComPtr<IShellFolder> desktop_, folder_;
  list_holder docs_;
  std::vector<std::string> observed_;
};

TEST_F(ShellDefaultMenu, AKeyListOfNullEntriesJoinsNoHandler) {
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "older" : "newer");
    observed_.clear();
    auto callback = owner();
    std::vector<std::string> tree;
    {
      auto menu = menu_of({L"a.txt"}, callback, older, true);
      ASSERT_TRUE(menu);
      tree = built(menu, CMF_NORMAL);
    }
    ASSERT_FALSE(tree.empty());
    EXPECT_EQ(tree[1], "Callback &Open 117 default") << ::testing::PrintToString(tree);
    // Searching backwards from position 0 can match at the start only, so this tests for a prefix.
    for (const auto& line : observed_) EXPECT_EQ(line.rfind("menu handler ", 0), std::string::npos) << line;
  }
}

TEST_F(ShellDefaultMenu, HandlersThenTheCallbackThenTheStandardVerbs) {
  auto callback = owner();
  std::vector<std::string> tree;
  {
    // The scope releases the menu before the checks, because the events and messages compared
    // below include those of the release.
    auto menu = menu_of({L"a.txt"}, callback);
    ASSERT_TRUE(menu);
    tree = built(menu, CMF_NORMAL);
  }
  // The order on screen is not the order of ids. The standard verbs have 100 to 106, the callback
  // 117 and 118, the handlers 119 onwards. Paste is not shown for a file, yet its id 103 stays
  // reserved and leaves a gap.
  const std::vector<std::string> expected = {
      "answer 22",
      "Handler &A 119",
      "Handler B &one 120",
      "-",
      "Handler B &more >",
      "  Handler B &two 121 grey",
      "Callback &Open 117 default",
      "Callback &Share 118",
      "-",
      "&Open 100",
      "-",
      "Cu&t 101",
      "&Copy 102",
      "-",
      "&Delete 104",
      "Rena&me 105",
      "-",
      "P&roperties 106",
  };
  EXPECT_EQ(tree, expected);
  // The callback merged after the standard verbs were in, and heard of the release last.
  EXPECT_EQ(callback->seen, (std::vector<std::string>{"1 0", "4 0"}));
  // The handlers were given the folder, the file as CF_HDROP and the list, and their class key.
  auto* record = module_record();
  ASSERT_NE(record, nullptr);
  // A uses id 119 at position 0, so the next handler starts at id 120 and position 1. Each one
  // that is left out is released at once and uses up nothing: the next starts at the same 120 and
  // 1, and so does B. A and B live until the menu goes.
  const std::vector<std::string> wanted = {
      "A init folder=T:\\Docs files=T:\\Docs\\a.txt items=1 key=",
      "A query index=0 first=119 last=32767 flags=0",
      "FailsInit init folder=T:\\Docs files=T:\\Docs\\a.txt items=1 key=Text Document",
      "FailsInit released",
      "FailsQuery init folder=T:\\Docs files=T:\\Docs\\a.txt items=1 key=Text Document",
      "FailsQuery query index=1 first=120 last=32767 flags=0",
      "FailsQuery released",
      "Greedy init folder=T:\\Docs files=T:\\Docs\\a.txt items=1 key=Text Document",
      "Greedy query index=1 first=120 last=32767 flags=0",
      "Greedy released",
      "Overclaims init folder=T:\\Docs files=T:\\Docs\\a.txt items=1 key=Text Document",
      "Overclaims query index=1 first=120 last=32767 flags=0",
      "Overclaims released",
      "B init folder=T:\\Docs files=T:\\Docs\\a.txt items=1 key=",
      "B query index=1 first=120 last=32767 flags=0",
      "A released",
      "B released",
  };
  EXPECT_EQ(record->events, wanted);
  // Each skipped line names the step that failed and its code: 0x80040154 is an unregistered
  // class, 0x80004005 is E_FAIL and 0x8000FFFF is E_UNEXPECTED. The number after "added" is how
  // many ids the handler used, so A's 1 and B's 2 account for 119 to 121.
  const std::vector<std::string> told = {
      "menu callback 1 0 0x00000000",
      "menu handler HandlerA added 1",
      "menu handler 1Unregistered skipped unregistered 0x80040154",
      "menu handler 2FailsInit skipped initialize 0x80004005",
      "menu handler 3FailsQuery skipped query 0x80004005",
      "menu handler 4Greedy skipped range 0x8000FFFF",
      "menu handler 5Overclaims skipped range 0x8000FFFF",
      "menu handler HandlerB added 2",
      "menu callback 4 0 0x00000000",
  };
  EXPECT_EQ(observed_, told);

  // Without the misbehaving handlers the menu is the same.
  misbehaving(false);
  auto again = owner();
  auto menu = menu_of({L"a.txt"}, again);
  EXPECT_EQ(built(menu, CMF_NORMAL), expected);
  // The older function with a callback function builds the same menu.
  auto older = owner();
  // The global still points at this callback when the test ends. As the menu is declared after it,
  // the menu is destroyed first and its release message finds a live object.
  auto old_menu = menu_of({L"a.txt"}, older, true);
  ASSERT_TRUE(old_menu);
  EXPECT_EQ(built(old_menu, CMF_NORMAL), expected);
}

TEST_F(ShellDefaultMenu, FoldersSeveralItemsAndTheDefaultOnlyFlag) {
  misbehaving(false);
  // One folder: paste is offered (grey with nothing on the clipboard); Folder's handler joins.
  {
    auto callback = owner();
    auto menu = menu_of({L"Sub"}, callback);
    const auto tree = built(menu, CMF_NORMAL);
    EXPECT_EQ(tree[1], "Handler &A 119");
    // Whole lines are compared, so the "grey" at the end is part of what is tested.
    EXPECT_NE(std::find(tree.begin(), tree.end(), "&Paste 103 grey"), tree.end());
    EXPECT_NE(std::find(tree.begin(), tree.end(), "&Open 100"), tree.end()) << "Folder has an open verb";
  }
  // Two files: rename is grey; both files reach the handlers.
  {
    auto callback = owner();
    auto menu = menu_of({L"a.txt", L"b.txt"}, callback);
    const auto tree = built(menu, CMF_NORMAL);
    EXPECT_NE(std::find(tree.begin(), tree.end(), "Rena&me 105 grey"), tree.end());
    EXPECT_EQ(std::find(tree.begin(), tree.end(), "&Paste 103"), tree.end());
    auto* record = module_record();
    ASSERT_NE(record, nullptr);
    EXPECT_NE(std::find(record->events.begin(), record->events.end(),
                        "A init folder=T:\\Docs files=T:\\Docs\\a.txt|T:\\Docs\\b.txt items=2 key="),
              record->events.end());
  }
  // The default verb alone: handlers hear the flag and add nothing; the owner still merges.
  {
    // The menus built above left events with flags=0; clearing them leaves this menu's queries
    // alone in the record.
    module_record()->events.clear();
    auto callback = owner();
    auto menu = menu_of({L"a.txt"}, callback);
    // The answer falls to 19 because the callback's 118 is now the highest id: 118 - 100 + 1. Of
    // the standard verbs Open alone is left, and the callback's item is still the default.
    EXPECT_EQ(built(menu, CMF_DEFAULTONLY), (std::vector<std::string>{"answer 19", "Callback &Open 117 default",
                                                                      "Callback &Share 118", "-", "&Open 100"}));
    EXPECT_EQ(callback->seen.front(), "1 1");
    // An offset of a verb the menu does not show names nothing; the verb by name still works.
    EXPECT_EQ(invoke(menu, MAKEINTRESOURCEA(4)), E_INVALIDARG);
    EXPECT_TRUE(std::filesystem::exists(host("Docs/a.txt")));
    char verb[16] = {};
    EXPECT_EQ(menu->GetCommandString(4, GCS_VERBA, nullptr, verb, 16), E_INVALIDARG);
    const auto& events = module_record()->events;
    EXPECT_NE(std::find(events.begin(), events.end(), "A query index=0 first=119 last=32767 flags=1"), events.end());
    // A added nothing under this flag, so B is offered position 0 and id 119 too, not 1 and 120 as
    // in the full menu.
    EXPECT_NE(std::find(events.begin(), events.end(), "B query index=0 first=119 last=32767 flags=1"), events.end());
  }
}

TEST_F(ShellDefaultMenu, TheCallbackHearsOfStandardVerbsBeforeTheMenuActs) {
  misbehaving(false);
  struct row {
    const char* name;
    LPCSTR verb;
    bool takes;           // the callback answers S_OK itself
    // The number after the 2 is negative for a standard verb, such as -1 for delete and -5 for
    // properties. The owner's own command comes in its own numbering: offset 18, "Callback
    // &Share", arrives as 2.
    std::string message;  // what the callback got as message 2
    bool removed;         // a.txt is gone afterwards
  };
  // The row that really deletes a.txt has to stay last, as the rows before it build their menus on
  // that file.
  const row rows[] = {
      {"delete by offset, taken by the owner", MAKEINTRESOURCEA(4), true, "2 -1", false},
      {"properties by verb", "properties", false, "2 -5", false},
      {"the owner's own command", MAKEINTRESOURCEA(18), false, "2 2", false},
      {"delete by verb, left to the menu", "delete", false, "2 -1", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    observed_.clear();
    auto callback = owner();
    callback->takes_standard = r.takes;
    auto menu = menu_of({L"a.txt"}, callback);
    // An offset means something only after QueryContextMenu has given out ids, so the menu is
    // built even though its popup is thrown away.
    built(menu, CMF_NORMAL);
    EXPECT_EQ(invoke(menu, r.verb), S_OK);
    // One message for merging and one for the command. The release message is not in yet, because
    // the menu is still alive.
    ASSERT_EQ(callback->seen.size(), 2u);
    EXPECT_EQ(callback->seen[1], r.message);
    EXPECT_EQ(!std::filesystem::exists(host("Docs/a.txt")), r.removed);
    const bool acted = std::find_if(observed_.begin(), observed_.end(), [](const std::string& line) {
                         return line.rfind("menu action", 0) == 0;
                       }) != observed_.end();
    // The menu acts by itself only when the callback declined a standard verb. For the four rows
    // that gives no, yes, no, yes; the owner's own command never becomes a menu action, although
    // takes is false there.
    EXPECT_EQ(acted, !r.takes && r.message != "2 2");
    if (acted) {
      // The callback was asked first.
      const auto asked = std::find(observed_.begin(), observed_.end(), "menu callback " + r.message + " 0x00000001");
      ASSERT_NE(asked, observed_.end());
      EXPECT_EQ(asked[1].rfind("menu action", 0), 0u);
    }
  }
  // Handlers' commands by offset and by verb; "open" runs through ShellExecuteExW (recorded).
  module_record()->events.clear();
  win::shell::reset_shell_executes();
  auto callback = owner();
  // The table's last row removed a.txt, so the rest works on b.txt.
  auto menu = menu_of({L"b.txt"}, callback);
  built(menu, CMF_NORMAL);
  EXPECT_EQ(invoke(menu, MAKEINTRESOURCEA(19)), S_OK);
  // A handler hears its commands counted from its own first id. Offset 21 is id 121 and B starts
  // at 120, so B gets 1; offset 19 is A's first id and reaches it as 0.
  EXPECT_EQ(invoke(menu, MAKEINTRESOURCEA(21)), S_OK);
  EXPECT_EQ(invoke(menu, "a.run"), S_OK);
  EXPECT_EQ(invoke(menu, "no.such.verb"), E_INVALIDARG);
  // A wide verb in the longer record counts over its narrow one.
  CMINVOKECOMMANDINFOEX wide{};
  // Both the longer size and the Unicode flag announce lpVerbW. The narrow verb is one that was
  // just refused, so S_OK can come from the wide one only.
  wide.cbSize = sizeof wide;
  wide.fMask = CMIC_MASK_UNICODE;
  wide.lpVerb = "no.such.verb";
  wide.lpVerbW = L"properties";
  EXPECT_EQ(menu->InvokeCommand(reinterpret_cast<CMINVOKECOMMANDINFO*>(&wide)), S_OK);
  EXPECT_EQ(callback->seen.back(), "2 -5");
  // Offset 0 is Open, the single command here that ends up in the recorded ShellExecuteExW calls.
  EXPECT_EQ(invoke(menu, MAKEINTRESOURCEA(0)), S_OK);
  const auto& events = module_record()->events;
  EXPECT_NE(std::find(events.begin(), events.end(), "A invoke 0"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "B invoke 1"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "A invoke verb a.run"), events.end());
  const auto runs = win::shell::recorded_shell_execute_exs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].verb, L"open");
  EXPECT_EQ(runs[0].id_list, L"T:\\Docs\\b.txt");
  EXPECT_EQ(callback->seen.size(), 2u) << "open is not the owner's to take; properties is";
  char verb[16] = {};
  EXPECT_EQ(menu->GetCommandString(4, GCS_VERBA, nullptr, verb, 16), S_OK);
  EXPECT_STREQ(verb, "delete");
  // Offset 19 lies in A's range, so the name is the handler's own verb, the same one that was
  // invoked by name above.
  EXPECT_EQ(menu->GetCommandString(19, GCS_VERBA, nullptr, verb, 16), S_OK);
  EXPECT_STREQ(verb, "a.run");
}

TEST_F(ShellDefaultMenu, TheFolderIsBoundFromItsListWhenNotGiven) {
  misbehaving(false);
  list_holder a(parse(L"T:\\Docs\\a.txt"));
  PCUITEMID_CHILD child = ILFindLastID(a.pidl);
  auto callback = owner();
  ATL::CComPtr<IContextMenu> menu;
  // The folder pointer is null but its ID list is given, so the menu has to bind to the folder
  // itself.
  DEFCONTEXTMENU request{nullptr, callback.p, docs_.pidl, nullptr, 1, &child, nullptr, 0, nullptr};
  ASSERT_EQ(SHCreateDefaultContextMenu(&request, IID_IContextMenu, reinterpret_cast<void**>(&menu)), S_OK);
  const auto tree = built(menu, CMF_NORMAL);
  // The same 22 as for a menu given its folder: the handlers and the callback all took their usual
  // ids.
  EXPECT_EQ(tree.front(), "answer 22");
  // With neither folder nor list there is nothing to bind to; the call must fail and leave the out
  // pointer null.
  request.pidlFolder = nullptr;
  ATL::CComPtr<IContextMenu> none;
  EXPECT_EQ(SHCreateDefaultContextMenu(&request, IID_IContextMenu, reinterpret_cast<void**>(&none)), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
}

TEST_F(ShellDefaultMenu, CopyThenPasteIntoAFolder) {
  misbehaving(false);
  {
    auto callback = owner();
    auto menu = menu_of({L"b.txt"}, callback);
    built(menu, CMF_NORMAL);
    EXPECT_EQ(invoke(menu, "copy"), S_OK);
    // Entry 0 is the merge message, so the command is entry 1. Copy is -3, and paste further down
    // is -7.
    EXPECT_EQ(callback->seen[1], "2 -3");
  }
  auto callback = owner();
  // The first menu and its callback are already gone, so the copied files have to be held by the
  // clipboard alone. Paste then goes into the selected folder Sub, not into Docs, which the menu
  // belongs to.
  auto menu = menu_of({L"Sub"}, callback);
  const auto tree = built(menu, CMF_NORMAL);
  EXPECT_NE(std::find(tree.begin(), tree.end(), "&Paste 103"), tree.end()) << "files on the clipboard";
  EXPECT_EQ(invoke(menu, "paste"), S_OK);
  EXPECT_EQ(callback->seen[1], "2 -7");
  EXPECT_TRUE(std::filesystem::exists(host("Docs/Sub/b.txt")));
  EXPECT_TRUE(std::filesystem::exists(host("Docs/b.txt"))) << "copied, not moved";
}

TEST_F(ShellDefaultMenu, ANamespaceRootGetsTheHandlersOfItsClass) {
  // The cloud namespace below the computer, and a handler registered for its class only.
  const std::wstring class_key = L"Software\\Classes\\CLSID\\{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
  // This default value is what the handler reports as key= at the end, which shows that it was
  // given this class's key.
  set_registry_text(HKEY_CURRENT_USER, class_key, nullptr, L"Test Namespace");
  set_registry_text(HKEY_CURRENT_USER, class_key + L"\\ShellEx\\ContextMenuHandlers\\Root", nullptr,
                    clsid_text(k_menu_handler_b));
  list_holder computer(parse(k_computer)), root(parse(k_cloud));
  ATL::CComPtr<IShellFolder> folder;
  ASSERT_EQ(desktop_->BindToObject(computer.pidl, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder)), S_OK);
  // Points into the list held by root, which therefore has to outlive the creation call.
  PCUITEMID_CHILD child = ILFindLastID(root.pidl);
  auto callback = owner();
  ATL::CComPtr<IContextMenu> menu;
  const DEFCONTEXTMENU request{nullptr, callback.p, computer.pidl, folder, 1, &child, nullptr, 0, nullptr};
  ASSERT_EQ(SHCreateDefaultContextMenu(&request, IID_IContextMenu, reinterpret_cast<void**>(&menu)), S_OK);
  const auto tree = built(menu, CMF_NORMAL);
  EXPECT_EQ(tree[1], "Handler B &one 119") << "the class's handler, and no file or folder handler";
  // Counts the top level only: "Handler B &one" and the popup "Handler B &more >" match, while the
  // popup's own item starts with its indent and does not.
  EXPECT_EQ(
      std::count_if(tree.begin(), tree.end(), [](const std::string& line) { return line.rfind("Handler", 0) == 0; }),
      2);
  menu.Release();
  const auto& events = module_record()->events;
  // Folder and files are empty because the item is a namespace root and has no path in the file
  // system; the handler still gets one item.
  EXPECT_NE(std::find(events.begin(), events.end(), "B init folder= files= items=1 key=Test Namespace"), events.end());
}

TEST(ShellMenus, MergingAsATable) {
  struct row {
    const char* name;
    std::vector<UINT> source;  // ids; 0 is a separator
    // The first number is added to each source id, the second is the highest id allowed after
    // adding.
    UINT adjust, max;
    UINT next;
    std::vector<UINT> merged;  // the destination's ids afterwards (it starts with 1 and 2)
  };
  // Source ids 1, 2, 3 plus 100 give 101, 102, 103; with a limit of 102 the last is dropped. The
  // result is one above the highest id used, here 103. If nothing fits, as with 5 + 100 against
  // 104, it stays at the 100 passed in.
  const row rows[] = {
      {"an empty popup", {}, 100, 0xFFFF, 100, {1, 2}},
      {"separators are kept in place", {1, 0, 2}, 100, 0xFFFF, 103, {1, 2, 101, 0, 102}},
      {"ids up to the range's end", {1, 2, 3}, 100, 102, 103, {1, 2, 101, 102}},
      {"nothing fits", {5}, 100, 104, 100, {1, 2}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    HMENU source = CreatePopupMenu();
    for (UINT id : r.source) AppendMenuW(source, id ? MF_STRING : MF_SEPARATOR, id, id ? L"item" : nullptr);
    HMENU destination = CreatePopupMenu();
    AppendMenuW(destination, MF_STRING, 1, L"one");
    AppendMenuW(destination, MF_STRING, 2, L"two");
    // Position 0xFFFFFFFF lies beyond the last item, so the source goes to the end. Flags of 0 ask
    // for no separator between the two parts.
    EXPECT_EQ(Shell_MergeMenus(destination, source, 0xFFFFFFFF, r.adjust, r.max, 0), r.next);
    std::vector<UINT> ids;
    // Separators were appended with id 0 and come back as 0, the same mark the table uses.
    for (int i = 0; i < GetMenuItemCount(destination); ++i) ids.push_back(GetMenuItemID(destination, i));
    EXPECT_EQ(ids, r.merged);
    DestroyMenu(source);
    DestroyMenu(destination);
  }
}

TEST(ShellMenus, MnemonicsAreStrippedAsATable) {
  struct row {
    const wchar_t* text;
    const wchar_t* stripped;
    WCHAR marked;
  };
  // A doubled ampersand is a literal one: it stays doubled and marks nothing, so the search goes
  // on to the R in "Rock && &Roll". A mnemonic in brackets goes together with its brackets and the
  // space before them. An ampersand at the very end has no character to mark and stays.
  const row rows[] = {
      {L"&Open", L"Open", L'O'},
      {L"Op&en in new window", L"Open in new window", L'e'},
      {L"Save && close", L"Save && close", 0},
      {L"Rock && &Roll", L"Rock && Roll", L'R'},
      {L"Open (&O)", L"Open", L'O'},
      {L"plain", L"plain", 0},
      {L"end&", L"end&", 0},
      {L"", L"", 0},
  };
  for (const auto& r : rows) {
    // The function shortens the text in place, so it needs a writable copy instead of the literal.
    std::wstring text = r.text;
    SCOPED_TRACE(narrow(text));
    EXPECT_EQ(SHStripMneumonicW(text.data()), r.marked);
    // The string still has its old length, so it is read again up to the new terminator: "Open
    // (&O)" keeps a size of 9 while its text is now the 4 characters of "Open".
    EXPECT_EQ(std::wstring(text.c_str()), r.stripped);
  }
  EXPECT_EQ(SHStripMneumonicW(nullptr), 0);
}

}  // namespace
