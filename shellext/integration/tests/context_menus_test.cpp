// The context menus of cloud items and of a cloud folder's background as the file manager gets
// them from the shell folder, over the real client signed in to the emulator: the merged entries
// per selection, the commands with their questions, the announcements and what the service holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/namespace_name.h"
#include "platform/shell/associations.h"
#include "platform/shell/bind_context.h"
#include "platform/shell/context_menu.h"
#include "platform/shell/id_list.h"
#include "platform/shell/notify/change_notify.h"
#include "platform/shell/shell_execute.h"
#include "platform/shell/ole_clipboard.h"
#include "platform/shell/shell_threads.h"
#include "platform/shell/view/default_view.h"
#include "platform/tests/ui_test_support.h"
#include "platform/ui/gdi/dib_section.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/image/drawn_pictures.h"
#include "platform/kernel/version.h"
#include "platform/ui/menus/menus.h"
#include "platform/ui/session/session.h"
#include "shellext/integration/item_menu.h"
#include "shellext/integration/tests/cancelling_user.h"
#include "shellext/integration/tests/cloud_menu_fixture.h"
#include "shellext/integration/tests/handler_recorder.h"
#include "client/vfs/model.h"
#include "shellext/namespace/tests/shell_folder_fixture.h"
#include "shellutils/shellutils.h"
#include "testing/ui/driver.h"
#include "testing/ui/menu_tray_driver.h"
#include "utils/settings/settings_groups.h"

namespace {

using namespace qm_namespace_test;
namespace driver = qm_testing::ui;
using namespace std::chrono_literals;

// Keeps the low byte of each wide character, so it is exact for ASCII text alone. That suffices
// for the labels, file names and paths these tests compare.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The callback's share of a menu, one line per entry: "<command> <text>[ default][ grey][ bitmap]",
// "popup <text>" followed by its entries indented, "-" for a separator inside a popup. Commands
// of the callback start at id 17 (the default menu's range starts 16 after the first id, 1).
void callback_entries(HMENU menu, const std::string& indent, std::vector<std::string>& out) {
  // Asked by identifier, so the answer can be compared with wID below. A menu without a default
  // gives -1, which matches no entry. Each recursion asks its own popup, because a popup can carry
  // a default of its own.
  const UINT default_id = GetMenuDefaultItem(menu, FALSE, 0);
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING | MIIM_BITMAP;
    info.dwTypeData = text;
    info.cch = 256;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
    if (info.fType & MFT_SEPARATOR) {
      // Separators of the top level are dropped: they lie between the default menu's own entries
      // and the callback's, and the expected lists name the callback's share alone. Inside a popup
      // they count as content.
      if (!indent.empty()) out.push_back(indent + "-");
      continue;
    }
    if (info.hSubMenu) {
      // The inner lines are gathered apart so that the popup can still be left out. Each command
      // line starts with its number, so a popup whose lines hold no digit, such as one with
      // separators only, contributes nothing.
      std::vector<std::string> inner;
      callback_entries(info.hSubMenu, indent + "  ", inner);
      if (std::none_of(inner.begin(), inner.end(), [](const std::string& l) { return l.find_first_of("0123456789") != std::string::npos; }))
        continue;
      out.push_back(indent + "popup " + narrow(text));
      out.insert(out.end(), inner.begin(), inner.end());
      continue;
    }
    // Ids 1 to 16 belong to the default menu itself, so Properties, for one, never shows up in
    // these lists. Id 18 becomes command 1 and id 37 becomes command 20, the numbers that invoke()
    // and choose() take.
    if (info.wID < 17) continue;
    std::string line = indent + std::to_string(info.wID - 17) + " " + narrow(text);
    if (info.wID == default_id) line += " default";
    if (info.fState & MFS_GRAYED) line += " grey";
    if (info.hbmpItem) line += " bitmap";
    out.push_back(line);
  }
}


using qm_integration_test::handler_recorder;

// A handler set as the test makes it: the flags its builder kept, two applications ("Editor", the
// default, and "Viewer") and the choose-default entry, each a recorder.
class test_handler_set : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IShellUtilsFileAssociations {
 public:
  // QueryInterface finds this one interface besides IUnknown; make() relies on the map to hand out
  // the pointer the menu asked for.
  BEGIN_COM_MAP(test_handler_set)
  COM_INTERFACE_ENTRY(IShellUtilsFileAssociations)
  END_COM_MAP()

  static inline int flags = 0;

  // The menu's source of sets while a test installs it.
  static HRESULT make(IDataObject*, REFIID riid, void** out) {
    // CreateInstance returns an object with a reference count of zero. The AddRef and Release
    // around QueryInterface keep it alive during the query, then leave the caller holding the only
    // reference, or destroy the object when the interface was refused.
    ATL::CComObject<test_handler_set>* made = nullptr;
    if (HRESULT hr = ATL::CComObject<test_handler_set>::CreateInstance(&made); FAILED(hr)) return hr;
    made->handlers_ = {handler_recorder::make(L"Editor"), handler_recorder::make(L"Viewer")};
    made->choose_ = handler_recorder::make(L"Choose default program...");
    made->AddRef();
    const HRESULT hr = made->QueryInterface(riid, out);
    made->Release();
    return hr;
  }

  // The flags are static, shared by all sets, because the menu creates its set itself through
  // make() and the test never holds it. A test therefore assigns them before it builds the menu.
  STDMETHOD(GetFlags)(int* out) override {
    *out = flags;
    return S_OK;
  }
  // The default application is simply the first of the list, so "Editor" is both what Open starts
  // and the first entry of "Open with". CopyTo adds the reference that the caller has to release.
  STDMETHOD(GetDefaultHandler)(IShellUtilsFileAssocHandler** handler) override {
    return handlers_[0].CopyTo(handler);
  }
  STDMETHOD(GetChooseDefaultHandler)(IShellUtilsFileAssocHandler** handler) override {
    return choose_.CopyTo(handler);
  }
  STDMETHOD(GetCount)(unsigned* count) override {
    *count = static_cast<unsigned>(handlers_.size());
    return S_OK;
  }
  // With two handlers the indexes 0 and 1 are answered and 2 is already E_INVALIDARG. The index is
  // unsigned, so one comparison covers the whole range.
  STDMETHOD(GetHandler)(unsigned index, REFIID iid, void** object) override {
    if (index >= handlers_.size()) return E_INVALIDARG;
    return handlers_[index]->QueryInterface(iid, object);
  }

 private:
  // Holds the applications in menu order, the default one first. The smart pointers drop their
  // references when the set is destroyed.
  std::vector<ATL::CComPtr<IShellUtilsFileAssocHandler>> handlers_;
  ATL::CComPtr<IShellUtilsFileAssocHandler> choose_;
};

// Holds one menu at a time: item_menu() builds it into menu_ and popup_, invoke() and
// invoke_verb() call its commands directly, and choose() goes through the popup shown on screen.
// Building another menu releases the previous one, so the calls refer to the menu built last.
class ContextMenus : public qm_integration_test::CloudMenuFixture {
 protected:
  void SetUp() override {
    CloudMenuFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function. Without this check the
    // lines below would go on with a fixture that is half set up.
    if (HasFatalFailure()) return;
    handler_recorder::clear();
    // Being static, the flags outlive a test and would otherwise carry over into the next one.
    test_handler_set::flags = 0;
    // With this setting at 1 Stream is the default entry of a song and stands above Open. The
    // expected lists start from that state, and the test that needs the opposite sets 0 for a
    // while.
    CExplorerSettings().StreamDefault.SetValue(1);
  }
  void TearDown() override {
    // The menu goes first, while the folder and the account it was built from still exist. The
    // handler source is then uninstalled so that later tests do not get this file's recorders.
    release_menu();
    nse::SetHandlerSetSource(nullptr);
    ModuleSettings().Key.DeleteValue();
    CloudMenuFixture::TearDown();
  }

  // The item menu of the names in the folder, built as the file manager builds it.
  std::vector<std::string> item_menu(IShellFolder2* in, const std::vector<std::wstring>& names) {
    release_menu();
    std::vector<PIDLIST_RELATIVE> lists;
    for (const auto& name : names) lists.push_back(child(in, name));
    HRESULT hr = in->GetUIObjectOf(owner_, static_cast<UINT>(lists.size()),
                                   reinterpret_cast<PCUITEMID_CHILD_ARRAY>(lists.data()),
                                   IID_IContextMenu, nullptr, reinterpret_cast<void**>(&menu_));
    // Frees the child lists before the result is looked at, so a refused menu leaks none of them.
    for (auto list : lists) ILFree(reinterpret_cast<PIDLIST_ABSOLUTE>(list));
    EXPECT_EQ(hr, S_OK);
    // A placeholder list makes the caller's comparison fail with a readable difference, where
    // going on would call through a null menu_.
    if (FAILED(hr)) return {"error"};
    popup_ = CreatePopupMenu();
    // The first id is 1, which leaves 0 free to mean that nothing was chosen. On success
    // QueryContextMenu carries a count in its result, hence SUCCEEDED and not a comparison with
    // S_OK.
    EXPECT_TRUE(SUCCEEDED(menu_->QueryContextMenu(popup_, 0, 1, 0x7FFF, CMF_NORMAL)));
    std::vector<std::string> out;
    callback_entries(popup_, "", out);
    return out;
  }
  // Invokes the callback's command (its number) or a verb of the menu built last.
  HRESULT invoke(int command) { return invoke_verb(MAKEINTRESOURCEA(static_cast<WORD>(16 + command))); }
  // The verb is either a name such as "delete" or a small integer packed into the pointer, which
  // is the entry's distance from the first id. Command 20 has id 37 and goes in as 36, as the
  // first id is 1. A menu must have been built before.
  HRESULT invoke_verb(LPCSTR verb) {
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    info.hwnd = owner_;
    info.lpVerb = verb;
    info.nShow = SW_SHOWNORMAL;
    return menu_->InvokeCommand(&info);
  }
  // Shows the menu built last as the file manager does (a popup over the owner that returns the
  // chosen id) while the user clicks the entry of the id, opening the popups that lead to it; then
  // carries out what was chosen. A callback's command n has the id 17 + n.
  HRESULT choose_in_menu(UINT id) {
    // TrackPopupMenuEx runs its own message loop and does not return until the menu closes, so the
    // click has to come from a second thread that is started before the menu is shown.
    std::thread user([id] { EXPECT_TRUE(driver::choose_menu_item(id)); });
    // TPM_RETURNCMD makes the call return the chosen id and send no WM_COMMAND to the owner. It
    // returns 0 when the menu is closed without a choice.
    const UINT chosen = static_cast<UINT>(TrackPopupMenuEx(popup_, TPM_RETURNCMD, 20, 20, owner_, nullptr));
    user.join();
    EXPECT_EQ(chosen, id);
    // Nothing chosen must not reach the line below, where 0 - 1 would turn into a verb number that
    // no entry has. S_FALSE lets the caller's comparison with S_OK fail.
    if (chosen == 0) return S_FALSE;
    return invoke_verb(MAKEINTRESOURCEA(static_cast<WORD>(chosen - 1)));
  }
  HRESULT choose(int command) { return choose_in_menu(static_cast<UINT>(17 + command)); }
  // The id of the entry of the menu built last with the text (0 when none has it).
  UINT id_of(const std::wstring& wanted) const {
    // Looks at the top level only and does not descend into popups. The text is compared as
    // stored, so the ampersand of the access key is part of it, as in "P&roperties".
    for (int i = 0; i < GetMenuItemCount(popup_); ++i) {
      wchar_t text[256] = {};
      MENUITEMINFOW info{};
      info.cbSize = sizeof info;
      info.fMask = MIIM_ID | MIIM_STRING;
      info.dwTypeData = text;
      info.cch = 256;
      if (GetMenuItemInfoW(popup_, static_cast<UINT>(i), TRUE, &info) && wanted == text) return info.wID;
    }
    return 0;
  }

  // May be called repeatedly, since both members are reset to null. Besides TearDown, each builder
  // of a menu calls it first, so neither the interface nor the popup of the previous menu is
  // leaked.
  void release_menu() {
    if (menu_) menu_->Release();
    menu_ = nullptr;
    if (popup_) DestroyMenu(popup_);
    popup_ = nullptr;
  }

  // Sorted so that the expected lists do not depend on the order in which the emulator returns the
  // trash. Capitals come before small letters, hence "Old" and "Sub" before "old.txt".
  std::vector<std::string> trash_names() {
    std::vector<std::string> out;
    for (const auto& item : emulator_.trash(k_ann)) out.push_back(item.name);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The recorded notifications as "<event hex> <item>": the item's name where its list is one the
  // test named with named(), else "?".
  std::vector<std::string> notifications() const {
    // The names are looked up at the time of this call and not when the notification was recorded.
    // A test can therefore call named() after an item was created and read the same record again,
    // now with its name.
    std::vector<std::string> out;
    for (const auto& n : win::shell::recorded_change_notifications()) {
      char event[16];
      std::snprintf(event, sizeof event, "0x%X", static_cast<unsigned>(n.event));
      std::string name = "?";
      for (const auto& [known, bytes] : named_)
        if (bytes == n.item1) name = known;
      // The missing flush flag is spelled out, so an expectation such as "0x4 a.txt" also checks
      // that the notification was sent with SHCNF_FLUSH. The codes are the shell's own: 0x2 a
      // created file, 0x4 a deleted item, 0x8 a new folder, 0x1000 a changed directory.
      out.push_back(std::string(event) + " " + name + ((n.flags & SHCNF_FLUSH) ? "" : " unflushed"));
    }
    return out;
  }
  // Remembers the absolute list of the item of the folder (empty name: the folder itself).
  void named(IShellFolder2* in, const std::wstring& name) {
    // The item has to exist in the folder when this is called, because its list is taken from
    // there. Tests that delete or restore therefore call named() before the command, and tests
    // that create call it afterwards.
    held<IPersistFolder2> persist;
    ASSERT_EQ(in->QueryInterface(IID_IPersistFolder2, persist.out()), S_OK);
    PIDLIST_ABSOLUTE folder_list = nullptr;
    ASSERT_EQ(persist->GetCurFolder(&folder_list), S_OK);
    PIDLIST_ABSOLUTE full = folder_list;
    if (!name.empty()) {
      idl relative(reinterpret_cast<ITEMIDLIST*>(child(in, name)));
      // ILCombine allocates a new list, so the folder's list is freed right here and the combined
      // one at the end. With an empty name full is the folder's list itself and is freed once.
      full = ILCombine(folder_list, relative.p);
      ILFree(folder_list);
    }
    const BYTE* bytes = reinterpret_cast<const BYTE*>(full);
    // Stores the bytes including the terminator, the form in which the recorded lists are
    // compared. The folder itself is kept under ".", which is what notifications() prints for it.
    named_[narrow(name.empty() ? L"." : name)] = std::vector<BYTE>(bytes, bytes + ILGetSize(full));
    ILFree(full);
  }

  // Maps the narrow name to the bytes of the absolute list. It only grows during a test, so items
  // already gone can still be recognised.
  std::map<std::string, std::vector<BYTE>> named_;
  IContextMenu* menu_ = nullptr;
  HMENU popup_ = nullptr;
};

TEST_F(ContextMenus, EachSelectionGetsItsEntries) {
  prepare_account();
  emulator_.add_file(k_ann, docs_, "song.mp3", "la");
  emulator_.add_file(k_ann, docs_, "tune.mp3", "la la");
  emulator_.add_folder(k_ann, docs_, "Inner");
  unlock_secure_folder([&](const std::string& secure) { emulator_.add_folder(k_ann, secure, "Inside"); });
  relist(L"Docs");
  held<IShellFolder2> root(folder(L""));
  held<IShellFolder2> docs(folder(L"Docs"));
  held<IShellFolder2> trash(folder(L"Trash"));
  held<IShellFolder2> secure(folder(L"Secure"));
  {
    // Listed first, as the file manager lists a folder before the user selects in it.
    held<IEnumIDList> listing;
    ASSERT_EQ(secure->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, listing.put()), S_OK);
  }
  const std::vector<std::string> sync_versions_links = {"20 S&ynchronize or Backup...", "23 &Versions...",
                                                        "24 &Links..."};
  std::vector<std::string> song = item_menu(docs.p, {L"song.mp3"});
  // Six lines are enough for the first three and the last three to be checked without overlapping.
  // What lies between are the applications of "Open with", which depend on the registered programs
  // and are not compared here.
  ASSERT_GE(song.size(), 6u);
  EXPECT_EQ(song[0], "14 &Stream default");
  EXPECT_EQ(song[1], "1 &Open");
  EXPECT_EQ(song[2], "popup Open with");
  EXPECT_EQ(std::vector<std::string>(song.end() - 3, song.end()), sync_versions_links);

  // The setting is read when a menu is built, so a new menu shows its effect at once: Open moves
  // to the top and becomes the default, and Stream follows without the mark.
  CExplorerSettings().StreamDefault.SetValue(0);
  std::vector<std::string> open_first = item_menu(docs.p, {L"song.mp3"});
  ASSERT_GE(open_first.size(), 3u);
  EXPECT_EQ(open_first[0], "1 &Open default");
  EXPECT_EQ(open_first[1], "14 &Stream");
  EXPECT_EQ(open_first[2], "popup Open with");
  // Put back for the table below, whose first row expects Stream as the default.
  CExplorerSettings().StreamDefault.SetValue(1);

  // With `set_flags` 0 or more the menu gets the test's handler set with those flags.
  struct row {
    IShellFolder2* in;
    std::vector<std::wstring> names;
    std::vector<std::string> entries;
    int set_flags = -1;
  } const rows[] = {
      {docs.p, {L"song.mp3", L"tune.mp3"}, {"14 &Stream default", "1 &Open", "20 S&ynchronize or Backup..."}},
      {docs.p, {L"song.mp3", L"a.txt"}, {"1 &Open default", "20 S&ynchronize or Backup..."}},
      {docs.p, {L"a.txt", L"Inner"}, {"20 S&ynchronize or Backup..."}},
      {docs.p,
       {L"Inner"},
       {"1 &Open default", "15 Op&en in new window", "20 S&ynchronize or Backup...", "24 &Links..."}},
      {root.p, {L"Secure"}, {"1 &Open default", "15 Op&en in new window", "20 S&ynchronize or Backup..."}},
      // Inside a secure folder a folder offers no links either.
      {secure.p, {L"Inside"}, {"1 &Open default", "15 Op&en in new window", "20 S&ynchronize or Backup..."}},
      {root.p, {L"Trash"}, {"1 &Open default", "15 Op&en in new window", "17 &Empty Trash"}},
      {trash.p, {L"old.txt"}, {"18 &Restore"}},
      {trash.p, {L"old.txt", L"Old"}, {"18 &Restore"}},
      {root.p, {L"Docs", L"Granted", L"README"}, {"20 S&ynchronize or Backup..."}},
      // A handler set without flags lists its applications; one with flags adds no "Open with".
      {docs.p,
       {L"a.txt"},
       {"1 &Open default", "popup Open with", "  2 Editor", "  3 Viewer", "  -", "  13 Choose default program...",
        "20 S&ynchronize or Backup...", "23 &Versions...", "24 &Links..."},
       0},
      {docs.p,
       {L"a.txt"},
       {"1 &Open default", "20 S&ynchronize or Backup...", "23 &Versions...", "24 &Links..."},
       1},
  };
  for (const auto& r : rows) {
    std::string label;
    for (const auto& name : r.names) label += narrow(name) + " ";
    test_handler_set::flags = r.set_flags;
    // Rows with -1 uninstall the source, so they get the real associations and their flags value
    // is never read. The source must be set before item_menu(), which is evaluated in the next
    // line.
    nse::SetHandlerSetSource(r.set_flags >= 0 ? &test_handler_set::make : nullptr);
    EXPECT_EQ(item_menu(r.in, r.names), r.entries) << label << "flags " << r.set_flags;
  }
  // The applications of a set with flags cannot be chosen by number either.
  EXPECT_EQ(invoke(2), E_FAIL);
  // The menu in use is still that of the last row, a.txt with flags 1. In the row before it
  // command 2 was "Editor", so an empty record shows that hiding the entry also withdraws its
  // number.
  EXPECT_TRUE(handler_recorder::record().empty());
}

TEST_F(ContextMenus, OpenWithListsElevenHandlersAtMostWithBitmapsAndChooseDefaultLast) {
  prepare_account();
  emulator_.add_file(k_ann, docs_, "notes.txt", "n");
  relist(L"Docs");
  held<IShellFolder2> docs(folder(L"Docs"));
  // Builds the menu anew at each call and returns only the lines of the popup, recognised by their
  // indent of two spaces, with the indent removed.
  const auto open_with = [&]() {
    std::vector<std::string> entries = item_menu(docs.p, {L"notes.txt"});
    std::vector<std::string> inner;
    for (const auto& line : entries)
      if (line.rfind("  ", 0) == 0) inner.push_back(line.substr(2));
    return inner;
  };
  std::vector<std::string> few = open_with();
  // At least one application, the separator and the choose-default entry; the accesses from the
  // back below need the last two.
  ASSERT_GE(few.size(), 3u);
  EXPECT_EQ(few.back(), "13 Choose default program...");
  EXPECT_EQ(few[few.size() - 2], "-");
  // Visits the applications and leaves out the last two lines. Their commands run from 2 without a
  // gap: with five lines in all, indexes 0 to 2 must start with 2, 3 and 4. Writing i + 2 on the
  // left avoids an unsigned subtraction.
  for (std::size_t i = 0; i + 2 < few.size(); ++i) {
    EXPECT_EQ(few[i].rfind(std::to_string(2 + i) + " ", 0), 0u) << few[i];
    EXPECT_NE(few[i].find(" bitmap"), std::string::npos) << few[i];
  }
  // One bitmap per application; the separator and the choose-default entry have none.
  EXPECT_EQ(nse::MenuBitmapCount(), few.size() - 2);

  // Twelve programs registered for the type: the first eleven are listed.
  for (int i = 0; i < 12; ++i) {
    const std::wstring progid = L"Extra" + std::to_wstring(i) + L".Document";
    set_text(L"Software\\Classes\\.txt\\OpenWithProgids", L"");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\.txt\\OpenWithProgids", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // In OpenWithProgids the name of the value is what registers the program and its data is not
    // used. The size written is that of the terminating null alone.
    RegSetValueExW(key, progid.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
    RegCloseKey(key);
    // The name in the value above is only a reference. This class key gives it a description, and
    // the command below gives it something to run.
    set_text(L"Software\\Classes\\" + progid, L"Extra " + std::to_wstring(i));
    set_text(L"Software\\Classes\\" + progid + L"\\shell\\open\\command",
             L"C:\\Programs\\extra" + std::to_wstring(i) + L".exe \"%1\"");
  }
  release_menu();
  std::vector<std::string> many = open_with();
  // Eleven applications, the separator and the choose-default entry. The applications take the
  // commands 2 to 12, so a twelfth would collide with 13, the number of the choose-default entry.
  ASSERT_EQ(many.size(), 13u);
  EXPECT_EQ(many[10].rfind("12 ", 0), 0u);
  EXPECT_EQ(many[11], "-");
  EXPECT_EQ(many[12], "13 Choose default program...");

  // Releasing the menu deletes every bitmap.
  const std::size_t bitmaps = win::ui::live_gdi_objects().bitmaps;
  release_menu();
  EXPECT_EQ(nse::MenuBitmapCount(), 0u);
  // The count before the release must exceed the count after it by exactly the eleven application
  // bitmaps, so no other bitmap may have come or gone. The sum is on the left to keep the unsigned
  // values from wrapping.
  EXPECT_EQ(win::ui::live_gdi_objects().bitmaps + 11, bitmaps) << win::ui::describe_live_gdi_objects();
}

// A picture named by an indirect string: a white disc on a transparent square.
const win::string_table k_test_strings{{7001, L"C:\\menu-test\\disc.png"}};

// The bitmap's pixels, top row first, as 0xAARRGGBB.
std::vector<std::uint32_t> pixels_of(HBITMAP bitmap) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = 16;
  // A negative height asks for the top row first. The pixel in row y and column x is then at y *
  // 16 + x, so 0 is the upper left corner and 255 the lower right one.
  info.bmiHeader.biHeight = -16;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> out(256);
  HDC dc = CreateCompatibleDC(nullptr);
  // GetDIBits returns the number of rows it copied, so 16 means the whole picture was read.
  EXPECT_EQ(GetDIBits(dc, bitmap, 0, 16, out.data(), &info, DIB_RGB_COLORS), 16);
  DeleteDC(dc);
  return out;
}

TEST_F(ContextMenus, IndirectIconsAreDrawnOverTheAccentColour) {
  // The disc has its centre at (8, 8) and a radius of 4. At the corner (0, 0) the sum is 64 + 64 =
  // 128, which is not below 16, so the corner is fully transparent and shows whatever lies under
  // the picture.
  const auto png = win::ui::drawn::sampled_png(16, 16, 1, [](double x, double y) -> std::uint32_t {
    return (x - 8) * (x - 8) + (y - 8) * (y - 8) < 16 ? 0xFFFFFFFFu : 0;
  });
  ASSERT_FALSE(png.empty());
  // The result is not checked, because a directory that already exists serves as well. If it is
  // missing altogether, creating the file below fails the test.
  CreateDirectoryW(L"C:\\menu-test", nullptr);
  HANDLE file = CreateFileW(L"C:\\menu-test\\disc.png", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, png.data(), static_cast<DWORD>(png.size()), &written, nullptr);
  CloseHandle(file);
  // An indirect string has the form "@<module>,-<id>". Here the module is the running test program
  // and 7001 is the entry of k_test_strings, whose text is in turn the path of the picture written
  // above.
  wchar_t program[1024] = {};
  GetModuleFileNameW(nullptr, program, 1024);
  const std::wstring location = L"@" + std::wstring(program) + L",-7001";

  HBITMAP plain = nse::MakeHandlerBitmap(location.c_str(), 0);
  ASSERT_TRUE(plain);
  auto seen = pixels_of(plain);
  EXPECT_EQ(seen[0], 0xFF000000u) << "without an accent the corner keeps the drawn (empty) picture";
  // Index 136 is row 8, column 8, in the middle of the disc. The mask leaves the alpha byte out of
  // the comparison.
  EXPECT_EQ(seen[8 * 16 + 8] & 0xFFFFFFu, 0xFFFFFFu) << "the disc";
  DeleteObject(plain);

  HKEY accent = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Accent", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &accent, nullptr),
            ERROR_SUCCESS);
  // The registry value holds its colour with red in the lowest byte: 0x11 red, 0x22 green, 0x33
  // blue. In the order of pixels_of() that reads 0x112233, and the expected 0xFF on top shows that
  // the stored alpha of 0x80 is not taken over.
  const DWORD colour = 0x80332211;
  RegSetValueExW(accent, L"AccentColorMenu", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&colour), sizeof colour);
  RegCloseKey(accent);
  HBITMAP tinted = nse::MakeHandlerBitmap(location.c_str(), 0);
  ASSERT_TRUE(tinted);
  seen = pixels_of(tinted);
  EXPECT_EQ(seen[0], 0xFF112233u);
  EXPECT_EQ(seen[15 * 16 + 15], 0xFF112233u);
  // The disc stays pure white, so the accent fills only what the picture leaves transparent and
  // does not tint the picture itself.
  EXPECT_EQ(seen[8 * 16 + 8] & 0xFFFFFFu, 0xFFFFFFu);
  DeleteObject(tinted);

  // Another location goes through the icon extractor, falling back to the first small system icon.
  HBITMAP fallback = nse::MakeHandlerBitmap(L"C:\\nowhere\\missing.exe", 0);
  ASSERT_TRUE(fallback);
  DIBSECTION section{};
  // GetObjectW fills a whole DIBSECTION only for a bitmap made as a DIB section; for any other it
  // returns the smaller size of BITMAP. The comparison therefore also checks the kind of bitmap.
  ASSERT_EQ(GetObjectW(fallback, sizeof section, &section), static_cast<int>(sizeof section));
  EXPECT_EQ(section.dsBm.bmBitsPixel, 32);
  EXPECT_EQ(section.dsBmih.biHeight, 16) << "bottom-up";
  DeleteObject(fallback);
}

TEST_F(ContextMenus, DeletingAsksTheQuestionOfTheSelectionAndAnnouncesWhatWent) {
  prepare_account();
  emulator_.add_file(k_ann, docs_, "b.txt", "b");
  emulator_.add_file(k_ann, docs_, "c.txt", "c");
  const std::string inner = emulator_.add_folder(k_ann, docs_, "Inner");
  relist(L"Docs");
  held<IShellFolder2> docs(folder(L"Docs"));
  // The rows build on one another: the first answers No and keeps a.txt, the second deletes it,
  // the third starts without it. Each left is the content of Docs after its row.
  struct row {
    std::vector<std::wstring> names;
    int answer;
    std::wstring caption, text;
    std::vector<std::string> left;
  } const rows[] = {
      {{L"a.txt"}, IDNO, L"Delete File", L"Are you sure you want to move this file to the Trash?", {"Inner", "a.txt", "b.txt", "c.txt"}},
      {{L"a.txt"}, IDYES, L"Delete File", L"Are you sure you want to move this file to the Trash?", {"Inner", "b.txt", "c.txt"}},
      {{L"Inner"}, IDYES, L"Delete Folder", L"Are you sure you want to move this folder to the Trash?", {"b.txt", "c.txt"}},
  };
  for (const auto& r : rows) {
    // Has to come before the command, since a deleted item can no longer be looked up in the
    // folder.
    for (const auto& name : r.names) named(docs.p, name);
    item_menu(docs.p, r.names);
    win::reset_message_boxes();
    win::shell::reset_change_notifications();
    win::script_message_boxes({r.answer});
    // The result is S_OK for either answer. Declining is no error, so the difference shows only in
    // the content of the folder and in the announcements.
    EXPECT_EQ(invoke_verb("delete"), S_OK);
    const auto boxes = win::recorded_message_boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].caption, r.caption);
    EXPECT_EQ(boxes[0].text, r.text);
    EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(names_in(docs_), r.left);
    const auto told = notifications();
    if (r.answer == IDYES) {
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0], "0x4 " + narrow(r.names[0])) << "one SHCNE_DELETE per item";
    } else {
      EXPECT_TRUE(told.empty());
    }
  }
  // Three items at once.
  emulator_.add_file(k_ann, docs_, "d.txt", "d");
  // d.txt was put straight into the emulator, so the folder is listed again before the menu asks
  // for the item by name.
  relist(L"Docs");
  for (const wchar_t* name : {L"b.txt", L"c.txt", L"d.txt"}) named(docs.p, name);
  item_menu(docs.p, {L"b.txt", L"c.txt", L"d.txt"});
  win::reset_message_boxes();
  win::shell::reset_change_notifications();
  win::script_message_boxes({IDYES});
  EXPECT_EQ(invoke_verb("delete"), S_OK);
  const auto boxes = win::recorded_message_boxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes[0].caption, L"Delete Multiple Items");
  EXPECT_EQ(boxes[0].text, L"Are you sure you want to move these 3 items to the Trash?");
  EXPECT_TRUE(names_in(docs_).empty());
  // Several items share one question, yet each gets an announcement of its own, in the order of
  // the selection.
  EXPECT_EQ(notifications(), (std::vector<std::string>{"0x4 b.txt", "0x4 c.txt", "0x4 d.txt"}));
}

TEST_F(ContextMenus, InsideTheTrashDeletingIsPermanentAndRestoringAnnouncesOnlyWhatCameBack) {
  prepare_account();
  held<IShellFolder2> trash(folder(L"Trash"));
  item_menu(trash.p, {L"old.txt"});
  win::reset_message_boxes();
  win::script_message_boxes({IDYES});
  EXPECT_EQ(invoke_verb("delete"), S_OK);
  auto boxes = win::recorded_message_boxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes[0].caption, L"Delete File");
  EXPECT_EQ(boxes[0].text, L"Are you sure you want to permanently delete this file?");
  // The account starts with three items in the trash. A permanent deletion leaves the other two,
  // while outside the trash the same verb would have moved the file in here.
  EXPECT_EQ(trash_names(), (std::vector<std::string>{"Old", "Sub"}));

  // Restoring the folder brings it back to the top folder and announces it gone from the trash.
  named(trash.p, L"Old");
  item_menu(trash.p, {L"Old"});
  win::shell::reset_change_notifications();
  EXPECT_EQ(invoke(18), S_OK);
  EXPECT_EQ(trash_names(), std::vector<std::string>{"Sub"});
  // For the trash a restored item has disappeared, so it is announced with the delete event 0x4 on
  // its list inside the trash.
  EXPECT_EQ(notifications(), std::vector<std::string>{"0x4 Old"});
}

TEST_F(ContextMenus, ACancelledRestoreAnnouncesNoItemButRereadsTheTrash) {
  prepare_account();
  held<IShellFolder2> trash(folder(L"Trash"));
  // The trash itself is named as "." and both items by their names. Whatever the aborted command
  // announces can then be told apart, and a delete event for old.txt would show up by name.
  named(trash.p, L"");
  named(trash.p, L"old.txt");
  named(trash.p, L"Old");
  item_menu(trash.p, {L"old.txt", L"Old"});
  win::shell::reset_change_notifications();
  {
    qm_integration_test::cancelling_user user(emulator_);
    // The restore stops between the two items, so it is neither fully done nor undone. E_ABORT
    // reports that to the caller, and the single directory event makes a view read the trash
    // again, which also covers old.txt.
    EXPECT_EQ(invoke(18), E_ABORT);
  }
  EXPECT_EQ(trash_names(), (std::vector<std::string>{"Old", "Sub"})) << "old.txt came back, Old stayed";
  EXPECT_EQ(notifications(), std::vector<std::string>{"0x1000 ."}) << "no item announced as gone";
}

TEST_F(ContextMenus, EmptyingTheTrashNeedsTheTrashAloneAndAYes) {
  prepare_account();
  held<IShellFolder2> root(folder(L""));
  named(root.p, L"Trash");
  // The command with two items selected (a menu never offers it then): nothing is asked or done.
  {
    // The callback is taken from the folder directly and called as the default menu would call it,
    // since no popup offers this command for two items.
    held<IContextMenuCB> callback;
    ASSERT_EQ(root->CreateViewObject(owner_, IID_IContextMenuCB, callback.out()), S_OK);
    idl trash(reinterpret_cast<ITEMIDLIST*>(child(root.p, L"Trash")));
    idl docs(reinterpret_cast<ITEMIDLIST*>(child(root.p, L"Docs")));
    // The array only borrows the two lists; the idl objects own them and have to live until the
    // data object has been made.
    PCUITEMID_CHILD two[] = {reinterpret_cast<PCUITEMID_CHILD>(trash.p), reinterpret_cast<PCUITEMID_CHILD>(docs.p)};
    held<IDataObject> data;
    ASSERT_EQ(root->GetUIObjectOf(owner_, 2, two, IID_IDataObject, nullptr, data.out()), S_OK);
    win::reset_message_boxes();
    EXPECT_EQ(callback->CallBack(root.p, owner_, data.p, DFM_INVOKECOMMAND, 17, 0), S_OK);
    EXPECT_TRUE(win::recorded_message_boxes().empty());
    EXPECT_EQ(trash_names().size(), 3u);
    // S_FALSE hands a command back to the default menu for its own treatment, whereas S_OK above
    // means that command 17 was taken, even though nothing was done.
    EXPECT_EQ(callback->CallBack(root.p, owner_, data.p, DFM_INVOKECOMMAND, 99, 0), S_FALSE) << "not its command";
    EXPECT_EQ(callback->CallBack(root.p, owner_, data.p, 7, 0, 0), E_NOTIMPL);
  }

  item_menu(root.p, {L"Trash"});
  win::script_message_boxes({IDNO});
  EXPECT_EQ(invoke(17), S_OK);
  auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, L"Empty Trash");
  EXPECT_EQ(boxes[0].text, L"Are you sure you want to permanently delete all items from the Trash?");
  // 0x124 is MB_YESNO (0x4), MB_ICONQUESTION (0x20) and MB_DEFBUTTON2 (0x100). The deletion
  // question has no such default button and compares equal to the first two alone.
  EXPECT_EQ(boxes[0].style, 0x124u) << "No is the default button";
  EXPECT_EQ(trash_names().size(), 3u);

  win::shell::reset_change_notifications();
  win::script_message_boxes({IDYES});
  EXPECT_EQ(invoke(17), S_OK);
  EXPECT_TRUE(trash_names().empty());
  // Emptying is announced as one change of the Trash directory and not item by item, unlike
  // deleting a selection.
  EXPECT_EQ(notifications(), std::vector<std::string>{"0x1000 Trash"});
}

// Versions opens page 4, Links page 3 and the standard Properties verb page 0. The calls are
// recorded in the order of the commands, so the index tells which command made which call.
TEST_F(ContextMenus, SheetCommandsStartTheItemsSheetAtTheirPages) {
  prepare_account();
  held<IShellFolder2> docs(folder(L"Docs"));
  item_menu(docs.p, {L"a.txt"});
  EXPECT_EQ(invoke(23), S_OK);
  EXPECT_EQ(invoke(24), S_OK);
  EXPECT_EQ(invoke_verb("properties"), S_OK);
  ASSERT_EQ(sheets().size(), 3u);
  EXPECT_EQ(sheets()[0].page, 4u);
  EXPECT_EQ(sheets()[1].page, 3u);
  EXPECT_EQ(sheets()[2].page, 0u);
  for (const auto& call : sheets()) {
    EXPECT_EQ(call.owner, owner_);
    EXPECT_TRUE(call.folder && call.data);
    EXPECT_EQ(call.items, 1u);
  }
}

TEST_F(ContextMenus, AShareableFolderOffersShareWhichOpensItsSheetAtPageOne) {
  // The folder is created at the top of the second account before signing in, so it is already
  // there when the client first lists its root.
  const std::string team = emulator_.add_folder(k_ben, "0", "Team");
  sign_in(k_ben);
  held<IShellFolder2> root(folder(L""));
  const auto entries = item_menu(root.p, {L"Team"});
  // Searches for the one entry and leaves the rest of the menu to the table of the first test.
  EXPECT_NE(std::find(entries.begin(), entries.end(), "22 S&hare..."), entries.end());
  EXPECT_EQ(invoke(22), S_OK);
  ASSERT_EQ(sheets().size(), 1u);
  EXPECT_EQ(sheets()[0].page, 1u);
}

TEST_F(ContextMenus, AnOlderSystemGetsOneOpenWithItem) {
  prepare_account();
  held<IShellFolder2> docs(folder(L"Docs"));
  win::windows_version xp;
  xp.major = 5;
  xp.minor = 1;
  xp.build = 2600;
  // The reported version applies to the whole process, so it is reset at the end. Nothing in
  // between can leave the test early, because the checks here are EXPECT and not ASSERT.
  win::set_reported_version(xp);
  // The whole popup shrinks to one entry, which keeps number 13, the same that the choose-default
  // entry has in the popup.
  EXPECT_EQ(item_menu(docs.p, {L"a.txt"}),
            (std::vector<std::string>{"1 &Open default", "13 Open with...", "20 S&ynchronize or Backup...",
                                      "23 &Versions...", "24 &Links..."}));
  release_menu();
  win::reset_reported_version();
}

TEST_F(ContextMenus, SynchronizeOrBackupHandsTheItemsToTheTraysTaskDialog) {
  prepare_account();
  start_fake_tray("");
  held<IShellFolder2> docs(folder(L"Docs"));
  item_menu(docs.p, {L"a.txt"});
  EXPECT_EQ(invoke(20), S_OK);
  const auto created = tray_calls("ISynchronizer::CreateAddTaskDialog");
  ASSERT_EQ(created.size(), 1u);
  // Only the end of the call is compared: the name, two zero arguments and the result. The exact
  // path is the subject of the next test.
  EXPECT_NE(created[0].find("a.txt 0 0 -> 0x00000000"), std::string::npos) << created[0];
  EXPECT_EQ(tray_calls("IInterprocessDialog::ShowDialog").size(), 1u);
}

// The wizard takes a cloud item as the drive's name and the path below it: the names above the
// drive in the address bar's form ("Computer\\<drive>\\...") are no place it knows.
TEST_F(ContextMenus, SynchronizeOrBackupHandsCloudPathsTheWizardTakes) {
  prepare_account();
  start_fake_tray("");
  held<IShellFolder2> root(folder(L""));
  item_menu(root.p, {L"Docs"});
  EXPECT_EQ(invoke(20), S_OK);
  release_menu();
  held<IShellFolder2> docs(folder(L"Docs"));
  item_menu(docs.p, {L"a.txt"});
  EXPECT_EQ(invoke(20), S_OK);
  const auto created = tray_calls("ISynchronizer::CreateAddTaskDialog");
  ASSERT_EQ(created.size(), 2u);
  // The name is read from the program, so the expectation follows whatever the drive is called.
  // For the file the path handed over has to be "<drive>\\Docs\\a.txt", with nothing in front of
  // the drive.
  const std::string drive = narrow(GetNamespaceDisplayName());
  EXPECT_EQ(created[0], "ISynchronizer::CreateAddTaskDialog " + drive + "\\Docs 0 0 -> 0x00000000");
  EXPECT_EQ(created[1], "ISynchronizer::CreateAddTaskDialog " + drive + "\\Docs\\a.txt 0 0 -> 0x00000000");
}

TEST_F(ContextMenus, CommandsChosenInTheShownMenuReachTheApplicationsTheOperationsAndTheSheet) {
  prepare_account();
  emulator_.add_file(k_ann, docs_, "song.mp3", "la");
  relist(L"Docs");
  // Downloads ask the tray whether the file is being synchronized (it is not).
  start_fake_tray("result ISynchronizer::IsFileSyncInProgress 0x1\n");
  // The recorders take the place of real applications, so what a click starts can be read back.
  // The flags are 0 from SetUp, which is what makes the popup list Editor and Viewer.
  nse::SetHandlerSetSource(&test_handler_set::make);
  held<IShellFolder2> root(folder(L""));
  held<IShellFolder2> docs(folder(L"Docs"));

  // Open, an application of "Open with" and the choose-default entry each get the downloaded file.
  const struct {
    int command;
    std::wstring handler;
  } files[] = {{1, L"Editor"}, {3, L"Viewer"}, {13, L"Choose default program..."}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.command);
    handler_recorder::clear();
    // Built anew for each command, as the file manager makes a new menu for every right click.
    item_menu(docs.p, {L"a.txt"});
    EXPECT_EQ(choose(f.command), S_OK);
    const auto handed = handler_recorder::record();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].handler, f.handler);
    EXPECT_EQ(handed[0].owner, owner_);
    const std::wstring suffix = L"\\Docs\\a.txt";
    // Guards the subtraction further down: with a line shorter than the suffix the unsigned
    // difference would wrap, and substr would throw.
    ASSERT_GT(handed[0].line.size(), suffix.size());
    // The blank after "Invoke" matters, because without it "InvokeForPath", the form used for
    // folders, would match too. Only the end of the path is compared, since the directory of the
    // download is not fixed.
    EXPECT_EQ(handed[0].line.rfind(L"Invoke ", 0), 0u) << narrow(handed[0].line);
    EXPECT_EQ(handed[0].line.substr(handed[0].line.size() - suffix.size()), suffix) << narrow(handed[0].line);
  }

  // A folder opens in the window of the menu, or in a new one owned by the desktop.
  held<INSEItem> docs_item(at(L"Docs"));
  LPWSTR parsing = nullptr;
  ASSERT_EQ(docs_item->GetDisplayNameOf(SHGDN_FORPARSING, &parsing), S_OK);
  const std::wstring docs_path = taken(parsing);
  const struct {
    int command;
    HWND owner;
  } folders[] = {{1, owner_}, {15, GetDesktopWindow()}};
  for (const auto& f : folders) {
    SCOPED_TRACE(f.command);
    handler_recorder::clear();
    item_menu(root.p, {L"Docs"});
    EXPECT_EQ(choose(f.command), S_OK);
    const auto handed = handler_recorder::record();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].handler, L"Editor");
    EXPECT_EQ(handed[0].owner, f.owner);
    // A folder is passed on by its parsing name and not downloaded. Both commands go to the
    // default handler and differ only in the owner window.
    EXPECT_EQ(handed[0].line, L"InvokeForPath " + docs_path);
  }

  // Stream hands the file's stream link to the preferred player (the seeded types' player).
  held<INSEFile> song;
  {
    held<INSEItem> item(at(L"Docs\\song.mp3"));
    ASSERT_TRUE(item.p);
    ASSERT_EQ(item->QueryInterface(IID_INSEFile, song.out()), S_OK);
  }
  LPWSTR link = nullptr;
  ASSERT_EQ(song->GetStreamLink(&link), S_OK);
  const std::wstring song_link = taken(link);
  // Both records are emptied, since the clicks above have filled the handler's. One started
  // program and an empty handler record then prove which way the stream went.
  win::shell::reset_shell_executes();
  handler_recorder::clear();
  item_menu(docs.p, {L"song.mp3"});
  EXPECT_EQ(choose(14), S_OK);
  const auto started = win::shell::recorded_shell_executes();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_NE(started[0].file.find(L"wmplayer.exe"), std::wstring::npos) << narrow(started[0].file);
  EXPECT_EQ(started[0].parameters, L"/Open \"" + song_link + L"\"");
  EXPECT_TRUE(handler_recorder::record().empty()) << "no application of the set";

  // Versions, Links and Properties open the items' sheet at their pages.
  item_menu(docs.p, {L"a.txt"});
  EXPECT_EQ(choose(23), S_OK);
  item_menu(docs.p, {L"a.txt"});
  EXPECT_EQ(choose(24), S_OK);
  item_menu(docs.p, {L"a.txt"});
  // Properties is an entry of the default menu with an id below 17, out of reach for choose(). It
  // is found by its text and clicked by its raw id.
  const UINT properties = id_of(L"P&roperties");
  ASSERT_NE(properties, 0u);
  EXPECT_EQ(choose_in_menu(properties), S_OK);
  ASSERT_EQ(sheets().size(), 3u);
  EXPECT_EQ(sheets()[0].page, 4u);
  EXPECT_EQ(sheets()[1].page, 3u);
  EXPECT_EQ(sheets()[2].page, 0u);
  for (const auto& call : sheets()) EXPECT_EQ(call.items, 1u);
}

// ---- the background --------------------------------------------------------------------------

class BackgroundMenu : public ContextMenus {
 protected:
  // The background menu of the folder; its answer and the merged entries ("<id> <text>" and
  // "popup <text>" lines, ids from 1).
  HRESULT background(IShellFolder2* in, std::vector<std::string>& entries) {
    // Appends to entries without clearing it, so a test that looks at several folders empties the
    // vector in between. A folder that refuses the menu leaves menu_ and popup_ empty and only
    // returns its error.
    release_menu();
    HRESULT hr = in->CreateViewObject(owner_, IID_IContextMenu, reinterpret_cast<void**>(&menu_));
    if (FAILED(hr)) return hr;
    popup_ = CreatePopupMenu();
    hr = menu_->QueryContextMenu(popup_, 0, 1, 0x7FFF, 0x20000);
    walk(popup_, "", entries);
    return hr;
  }
  // Unlike callback_entries() this keeps each separator and entry and prints the raw ids. To
  // invoke an entry its id has to be lowered by one, as the first id is 1: "27 New &Folder" is
  // called with 26.
  static void walk(HMENU menu, const std::string& indent, std::vector<std::string>& out) {
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      wchar_t text[256] = {};
      MENUITEMINFOW info{};
      info.cbSize = sizeof info;
      info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
      info.dwTypeData = text;
      info.cch = 256;
      GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
      if (info.fType & MFT_SEPARATOR) {
        out.push_back(indent + "-");
      } else if (info.hSubMenu) {
        out.push_back(indent + "popup " + narrow(text));
        walk(info.hSubMenu, indent + "  ", out);
      } else {
        out.push_back(indent + std::to_string(info.wID) + " " + narrow(text));
      }
    }
  }
};

TEST_F(BackgroundMenu, OnlySignedInAndNotInAReadOnlyFolder) {
  prepare_account();
  held<IShellFolder2> docs(folder(L"Docs"));
  held<IShellFolder2> secure(folder(L"Secure"));
  held<IShellFolder2> team(folder(L"Shared Folders"));
  std::vector<std::string> entries;
  // The success value is two above the highest id merged: 31 gives 33 here, and 27 gives 29 in the
  // secure folder below. S_OK for the shares' container means that nothing was added.
  EXPECT_EQ(background(docs.p, entries), static_cast<HRESULT>(32 + 1));
  EXPECT_EQ(entries, (std::vector<std::string>{"-", "popup &New", "  27 New &Folder", "  -", "  28 New &Text File",
                                               "  29 New &Word Document", "  30 New Spr&eadsheet",
                                               "  31 New &Presentation"}));
  entries.clear();
  // In the secure folder the popup with the document types is replaced by a single entry for a new
  // folder, which keeps the id 27.
  EXPECT_EQ(background(secure.p, entries), static_cast<HRESULT>(28 + 1));
  EXPECT_EQ(entries, (std::vector<std::string>{"-", "27 &New Folder"}));
  entries.clear();
  EXPECT_EQ(background(team.p, entries), S_OK) << "the shares' container is read-only";
  EXPECT_TRUE(entries.empty());

  // The folder object from before stays in use after the sign-off, so the check happens when the
  // menu is requested. A local pointer receives the answer, because menu_ still holds the previous
  // menu until TearDown releases it.
  cloud_->logoff();
  IContextMenu* none = nullptr;
  EXPECT_EQ(docs->CreateViewObject(owner_, IID_IContextMenu, reinterpret_cast<void**>(&none)), E_FAIL);
  EXPECT_EQ(none, nullptr);
}

TEST_F(BackgroundMenu, NewFoldersAndDocumentsAreMadeAnnouncedAndPutIntoRenaming) {
  prepare_account();
  held<IShellFolder2> docs(folder(L"Docs"));
  held<IShellView> view(show(docs.p));
  std::vector<std::string> entries;
  ASSERT_TRUE(SUCCEEDED(background(docs.p, entries)));
  held<IObjectWithSite> sited;
  ASSERT_EQ(menu_->QueryInterface(IID_IObjectWithSite, sited.out()), S_OK);
  // The menu needs a view as its site to start the renaming, and a null site is refused with an
  // error. The view is set afterwards, before any command runs.
  EXPECT_EQ(sited->SetSite(nullptr), E_NOINTERFACE);
  ASSERT_EQ(sited->SetSite(view.p), S_OK);
  win::shell::reset_change_notifications();
  EXPECT_EQ(invoke_verb("NewFolder"), S_OK);
  // The same command twice, first by verb and then by number: 26 is the distance of id 27 from the
  // first id. The second folder meets an existing "New Folder" and gets the suffix (2).
  EXPECT_EQ(invoke_verb(MAKEINTRESOURCEA(26)), S_OK);
  EXPECT_EQ(names_in(docs_), (std::vector<std::string>{"New Folder", "New Folder (2)", "a.txt"}));
  held<IFolderView> folder_view;
  ASSERT_EQ(view->QueryInterface(IID_IFolderView, folder_view.out()), S_OK);
  int editing = -1;
  // The marked item of the view must be the folder made last, which shows that the second command
  // moved the selection on from the first.
  ASSERT_EQ(folder_view->GetSelectionMarkedItem(&editing), S_OK);
  PITEMID_CHILD item = nullptr;
  ASSERT_EQ(folder_view->Item(editing, &item), S_OK);
  EXPECT_EQ(display(docs.p, item, SHGDN_INFOLDER), L"New Folder (2)");
  ILFree(reinterpret_cast<PIDLIST_ABSOLUTE>(item));

  // 27 to 30 stand for the ids 28 to 31, the four document types of the popup.
  for (int command = 27; command <= 30; ++command) EXPECT_EQ(invoke_verb(MAKEINTRESOURCEA(command)), S_OK);
  const auto told = notifications();
  // Two folders and four documents, one announcement each. This copy was taken before the folders
  // were named, so the calls below read the record again to get their names.
  ASSERT_EQ(told.size(), 6u);
  named(docs.p, L"New Folder");
  named(docs.p, L"New Folder (2)");
  EXPECT_EQ(notifications()[0], "0x8 New Folder");
  EXPECT_EQ(notifications()[1], "0x8 New Folder (2)");
  for (std::size_t i = 2; i < 6; ++i) EXPECT_EQ(told[i].rfind("0x2 ", 0), 0u) << told[i];
  // The original a.txt, two folders and four documents.
  EXPECT_EQ(names_in(docs_).size(), 7u);
  EXPECT_EQ(invoke_verb("Paste"), E_NOTIMPL) << "verbs are compared exactly";
  view->DestroyViewWindow();
}

TEST_F(BackgroundMenu, TheFoldersOwnSheetOpensThroughItsParent) {
  prepare_account();
  held<IShellFolder2> docs(folder(L"Docs"));
  std::vector<std::string> entries;
  ASSERT_TRUE(SUCCEEDED(background(docs.p, entries)));
  // The numbers 2 and 3 open pages 1 and 2 of the sheet, and 4 is already outside the range. The
  // verb "properties" belongs to the item menu and is unknown here. The folder counts as one item,
  // selected in its parent.
  EXPECT_EQ(invoke_verb(MAKEINTRESOURCEA(2)), S_OK);
  EXPECT_EQ(invoke_verb(MAKEINTRESOURCEA(3)), S_OK);
  EXPECT_EQ(invoke_verb(MAKEINTRESOURCEA(4)), E_NOTIMPL);
  EXPECT_EQ(invoke_verb("properties"), E_NOTIMPL);
  ASSERT_EQ(sheets().size(), 2u);
  EXPECT_EQ(sheets()[0].page, 1u);
  EXPECT_EQ(sheets()[1].page, 2u);
  for (const auto& call : sheets()) {
    EXPECT_EQ(call.owner, owner_);
    EXPECT_TRUE(call.folder && call.data);
    EXPECT_EQ(call.items, 1u);
  }
}

// Puts local files on the clipboard with put_on_clipboard(), pastes them through the background
// menu of Docs with paste_into_docs(), and reads with reported() what the paste wrote back to the
// data object. The clipboard belongs to the process, so the tests empty it at their end.
class Paste : public BackgroundMenu {
 protected:
  // The file manager publishes its process object: the drop's worker thread holds it, and outside
  // a host no such thread starts.
  void SetUp() override {
    BackgroundMenu::SetUp();
    host_ = win::shell::process_reference::create();
    SHSetInstanceExplorer(host_);
  }
  void TearDown() override {
    // The process object is withdrawn first, so no further thread can take a reference. Then the
    // running ones get up to ten seconds to let go, and only after that is the base fixture taken
    // down, which a late thread might still be using.
    SHSetInstanceExplorer(nullptr);
    EXPECT_TRUE(host_->wait_for_others(10s)) << "a drop's thread still runs";
    host_->Release();
    BackgroundMenu::TearDown();
  }
  // Local files of T:\Docs on the clipboard with the effect (none: without "Preferred DropEffect").
  void put_on_clipboard(const std::vector<std::wstring>& names, std::optional<DWORD> effect) {
    idl local(reinterpret_cast<ITEMIDLIST*>(parse(L"T:\\Docs")));
    held<IShellFolder> desktop;
    ASSERT_EQ(SHGetDesktopFolder(desktop.put()), S_OK);
    held<IShellFolder> from;
    ASSERT_EQ(desktop->BindToObject(local.p, nullptr, IID_IShellFolder, from.out()), S_OK);
    std::vector<PIDLIST_RELATIVE> lists;
    for (const auto& name : names) lists.push_back(child(from.p, name));
    held<IDataObject> data;
    ASSERT_EQ(win::shell::selection_data_object(local.p, static_cast<UINT>(lists.size()),
                                                reinterpret_cast<PCUITEMID_CHILD_ARRAY>(lists.data()), data.put()),
              S_OK);
    for (auto list : lists) ILFree(reinterpret_cast<PIDLIST_ABSOLUTE>(list));
    // No value leaves the format out altogether, which is a different case from an effect of 0.
    if (effect) {
      ASSERT_EQ(ShellUtils::SetDataObjectDWORD(data.p, static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"Preferred DropEffect")), *effect), S_OK);
    }
    ASSERT_EQ(OleSetClipboard(data.p), S_OK);
  }
  // Returns the error of the menu if there is none to be had, otherwise the result of the verb.
  // Docs is bound anew for each paste.
  HRESULT paste_into_docs() {
    held<IShellFolder2> docs(folder(L"Docs"));
    std::vector<std::string> entries;
    if (HRESULT hr = background(docs.p, entries); FAILED(hr)) return hr;
    return invoke_verb("paste");
  }
  bool local(const std::string& relative) const { return std::filesystem::exists(TempFolder::host(relative)); }
  // What the paste reported back to the data on the clipboard in a DWORD format (0: nothing).
  static DWORD reported(const wchar_t* format) {
    // 0 stands for a missing format as well as for an empty clipboard, so only results other than
    // 0 say something definite.
    held<IDataObject> data;
    DWORD value = 0;
    if (SUCCEEDED(OleGetClipboard(data.put())))
      ShellUtils::GetDataObjectDWORD(data.p, static_cast<CLIPFORMAT>(RegisterClipboardFormatW(format)), &value);
    return value;
  }

  win::shell::process_reference* host_ = nullptr;
};

TEST_F(Paste, WithoutAPreferredEffectNothingIsPasted) {
  prepare_account();
  put_on_clipboard({L"b.txt"}, std::nullopt);
  // Without the format the paste cannot tell a copy from a cut, and it fails before anything is
  // uploaded.
  EXPECT_TRUE(FAILED(paste_into_docs()));
  EXPECT_EQ(names_in(docs_), std::vector<std::string>{"a.txt"});
  OleSetClipboard(nullptr);
}

TEST_F(Paste, ACopyIsUploadedACutMovesAndTheLinkBitIsDropped) {
  prepare_account();
  write("Docs/c.txt", "charlie");
  // Copy is 1 and link is 4, so the data offers 5. Both formats reported back must hold 1, the
  // copy alone.
  put_on_clipboard({L"b.txt"}, DROPEFFECT_COPY | DROPEFFECT_LINK);
  EXPECT_EQ(paste_into_docs(), S_OK);
  EXPECT_EQ(names_in(docs_), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_TRUE(local("Docs/b.txt")) << "pasted as a copy";
  EXPECT_EQ(reported(L"Performed DropEffect"), static_cast<DWORD>(DROPEFFECT_COPY));
  EXPECT_EQ(reported(L"Paste Succeeded"), static_cast<DWORD>(DROPEFFECT_COPY));

  // The same way with a cut: the effect 2 comes back in both formats, and the clipboard now holds
  // c.txt only, while b.txt stays in the cloud folder from before.
  put_on_clipboard({L"c.txt"}, DROPEFFECT_MOVE);
  EXPECT_EQ(paste_into_docs(), S_OK);
  EXPECT_EQ(names_in(docs_), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(reported(L"Performed DropEffect"), static_cast<DWORD>(DROPEFFECT_MOVE));
  EXPECT_EQ(reported(L"Paste Succeeded"), static_cast<DWORD>(DROPEFFECT_MOVE)) << "the source deletes what was cut";
  OleSetClipboard(nullptr);
}

TEST_F(Paste, ACopyMadeInAnotherHostIsPasted) {
  prepare_account();
  write("Docs/d.txt", "delta");
  qm_testing::child_options options;
  // The helper is killed along with the test process, so an aborted run leaves no host behind that
  // still owns the clipboard.
  options.parent_death_signal = SIGKILL;
  // The other host sees the test's T: drive, through the environment it inherits.
  const char* drives = std::getenv("QUILLMERE_DRIVES");
  // Copied into a string at once, because setenv may invalidate the pointer that getenv returned.
  const std::string before = drives ? drives : "";
  ::setenv("QUILLMERE_DRIVES", ((before.empty() ? "" : before + ";") + "T=" + TempFolder::host("")).c_str(), 1);
  // The child takes its environment at the start, so the extended list has to be in place before
  // this line and can be put back right after it. A variable that was not set before is removed
  // and not left empty.
  qm_testing::child_process other({QM_SHELLHOST}, options);
  if (drives) {
    ::setenv("QUILLMERE_DRIVES", before.c_str(), 1);
  } else {
    ::unsetenv("QUILLMERE_DRIVES");
  }
  other.write_line("copy T:\\Docs\\d.txt");
  bool copied = false;
  // Reads past other output until the host answers. The loop ends on success, on an error line or
  // when no line arrives within 20 seconds, and the last two cases leave copied false.
  for (auto line = other.read_line_within(20s); line; line = other.read_line_within(20s)) {
    if (*line == "ok copy") {
      copied = true;
      break;
    }
    if (line->rfind("error copy", 0) == 0) break;
  }
  ASSERT_TRUE(copied) << other.status();
  // The other host must still be running here, since the clipboard data lives in its process. It
  // is ended only after the results have been checked.
  EXPECT_EQ(paste_into_docs(), S_OK);
  EXPECT_EQ(names_in(docs_), (std::vector<std::string>{"a.txt", "d.txt"}));
  EXPECT_TRUE(local("Docs/d.txt"));
  other.kill_hard();
  other.wait_exit();
  OleSetClipboard(nullptr);
}

}  // namespace
