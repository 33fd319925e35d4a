// The context menus of local files, of the cloud drive and of portable devices, each handed what
// the file manager hands it, against the scripted tray in its own process: the entries, what the
// tray is asked, and the device wizard that keeps the file manager's window disabled and below it
// until it closes or the tray dies.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/folder_devices.h"
#include "platform/shell/context_menu.h"
#include "platform/shell/data_object.h"
#include "platform/shell/id_list.h"
#include "platform/shell/transfer_formats.h"
#include "platform/tests/ui_test_support.h"
#include "platform/ui/menus/menus.h"
#include "shellext/integration/local_menus.h"
#include "shellext/namespace/tests/shell_folder_fixture.h"
#include "testing/ui/driver.h"

namespace {

using namespace qm_namespace_test;
namespace driver = qm_testing::ui;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

std::string narrow(const std::wstring& text) { return win::wide_to_utf8(text); }

// A menu's entries as "<id> <text>", "- " for separators, with " grey" and " bitmap" marks.
std::vector<std::string> entries(HMENU menu) {
  std::vector<std::string> out;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    // Zeroed for each entry, so that an entry without text reads as empty and not as the one
    // before it.
    wchar_t text[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING | MIIM_STATE | MIIM_CHECKMARKS;
    info.dwTypeData = text;
    // The size of the buffer going in; the call overwrites it with the length of the text, so it
    // is set again for each entry.
    info.cch = 256;
    // TRUE looks the entry up by position. Separators and entries of other handlers could not be
    // found reliably by id.
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    if (info.fType & MFT_SEPARATOR) {
      out.push_back("-");
      continue;
    }
    std::string line = std::to_string(info.wID) + " " + narrow(text);
    if (info.fState & MFS_GRAYED) line += " grey";
    // The entry's icon is looked for in the unchecked check mark bitmap, which MIIM_CHECKMARKS
    // asks for.
    if (info.hbmpUnchecked) line += " bitmap";
    out.push_back(line);
  }
  return out;
}

// A menu holding two entries of others.
HMENU menu_of_others() {
  // The caller destroys the menu. The ids 1 and 2 lie below the ranges the tests hand to the
  // handlers (from 10, 40 or 100), so an entry's id tells whose it is.
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 1, L"First");
  AppendMenuW(menu, MF_STRING, 2, L"Second");
  return menu;
}

// Gives the tests a visible owner window in place of the file manager's and helpers that build a
// selection, create a menu handler and invoke it. The fake tray writes each call it receives to a
// record file, and the tests compare that record with what the menu should have asked for.
class LocalMenus : public ShellFolder {
 protected:
  void SetUp() override {
    ShellFolder::SetUp();
    if (HasFatalFailure()) return;
    // S_FALSE, for a thread that is already initialised, passes too; like S_OK it has to be
    // matched by a CoUninitialize.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // Away from where the tray's dialog opens, so a click on it lands on it alone.
    owner_ = CreateWindowExW(0, ui_test::logging_class(), L"Explorer", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 500, 400, 300,
                             200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(owner_);
    SetActiveWindow(owner_);
    load_into(L"explorer.exe");
  }
  void TearDown() override {
    // Messages still queued for the owner are handled while the window and COM are there; then
    // both go, before the base class takes down its own part.
    ui_test::pump();
    if (owner_) DestroyWindow(owner_);
    CoUninitialize();
    ShellFolder::TearDown();
  }

  // A data object carrying the paths as CF_HDROP.
  static IDataObject* drop_of(const std::vector<std::wstring>& paths) {
    IDataObject* data = nullptr;
    EXPECT_EQ(SHCreateDataObject(nullptr, 0, nullptr, nullptr, IID_IDataObject, reinterpret_cast<void**>(&data)), S_OK);
    // With no paths the object is returned without any CF_HDROP, which stands for a selection that
    // has no local files.
    if (paths.empty()) return data;
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = win::shell::make_drop_files(paths);
    // TRUE hands the memory block over to the data object, so it is not freed here.
    EXPECT_EQ(data->SetData(&format, &medium, TRUE), S_OK);
    return data;
  }
  // The creator is asked for IContextMenu whatever Menu is. The reference returned belongs to the
  // caller.
  template <class Menu>
  static Menu* make(HRESULT (*creator)(void*, REFIID, void**)) {
    Menu* menu = nullptr;
    EXPECT_EQ(creator(nullptr, IID_IContextMenu, reinterpret_cast<void**>(&menu)), S_OK);
    return menu;
  }
  // A verb whose high word is zero is an offset from the first id given to QueryContextMenu, and
  // not a pointer to a name.
  HRESULT invoke(IContextMenu* menu, UINT offset) { return invoke_verb(menu, MAKEINTRESOURCEA(static_cast<WORD>(offset))); }
  HRESULT invoke_verb(IContextMenu* menu, LPCSTR verb) {
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    // The tray's record shows this handle as the owner of the dialogs; owner_text gives the same
    // number in decimal.
    info.hwnd = owner_;
    info.lpVerb = verb;
    return menu->InvokeCommand(&info);
  }
  std::string owner_text() const { return std::to_string(reinterpret_cast<LONG_PTR>(owner_)); }
  // Reads the whole record again on each call and leaves out the lines about the tray's start and
  // its events, so what remains are the calls made to it.
  std::vector<std::string> tray_lines() const {
    std::vector<std::string> out;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("started", 0) != 0 && line.rfind("event", 0) != 0) out.push_back(line);
    return out;
  }

  HWND owner_ = nullptr;
};

// ---- local files ---------------------------------------------------------------------------------

TEST_F(LocalMenus, FilesAndFoldersGetOneEntryAndTheirPathsGoToTheTaskWizardInOrder) {
  start_fake_tray("");
  const std::wstring drive = GetNamespaceDisplayName();
  const std::wstring entry = L"Synchronize or backup to " + drive + L"...";
  struct row {
    const char* what;
    std::vector<std::wstring> paths;
    std::string sent;
  };
  // The drive's own prefix in lower case: it must be recognised whatever the case, and replaced by
  // the drive's shown name before the path is sent.
  const std::wstring lower_drive = L"::{20d04fe0-3aea-1069-a2d8-08002b30309d}\\::{5fa947b5-650a-4374-8a9a-5efa4f126834}";
  const row rows[] = {
      {"one file", {L"T:\\Docs\\a.txt"}, "T:\\Docs\\a.txt"},
      {"three items", {L"T:\\Docs\\b.txt", L"T:\\Docs\\Sub", L"T:\\Docs\\a.txt"}, "T:\\Docs\\b.txt|T:\\Docs\\Sub|T:\\Docs\\a.txt"},
      {"inside the drive", {std::wstring(k_drive) + L"\\Docs\\a.txt"}, narrow(drive + L"\\Docs\\a.txt")},
      {"inside the drive, other case", {lower_drive + L"\\Docs"}, narrow(drive + L"\\Docs")},
  };
  for (const row& r : rows) {
    held<IDataObject> data(drop_of(r.paths));
    // A new handler for each row, so no paths are left over from the row before.
    held<IContextMenu> menu(make<IContextMenu>(&CreateShellContextMenuObject));
    held<IShellExtInit> init;
    ASSERT_EQ(menu->QueryInterface(IID_IShellExtInit, init.out()), S_OK);
    ASSERT_EQ(init->Initialize(nullptr, data.p, nullptr), S_OK) << r.what;

    // With either flag the menu must stay as it was and the answer must be 0, meaning that no ids
    // were taken.
    for (UINT flags : {CMF_DEFAULTONLY, CMF_VERBSONLY}) {
      HMENU only_verbs = menu_of_others();
      EXPECT_EQ(menu->QueryContextMenu(only_verbs, 1, 100, 200, flags), 0) << r.what << " " << flags;
      EXPECT_EQ(entries(only_verbs), (std::vector<std::string>{"1 First", "2 Second"})) << r.what;
      DestroyMenu(only_verbs);
    }
    HMENU popup = menu_of_others();
    // The answer is the number of ids taken and not of entries: one entry is added, but the
    // offsets 0, 1 and 2 are all commands. The file manager gives the next handler ids from 103
    // on.
    EXPECT_EQ(menu->QueryContextMenu(popup, 1, 100, 200, CMF_NORMAL), 3) << r.what;
    EXPECT_EQ(entries(popup), (std::vector<std::string>{"1 First", "100 " + narrow(entry) + " bitmap", "2 Second"}))
        << r.what;

    // All rows use one tray and one record, so only the lines added from here on belong to this
    // row.
    const auto before = tray_lines().size();
    EXPECT_EQ(invoke(menu.p, 0), S_OK) << r.what;
    const auto lines = tray_lines();
    // The wizard is shown and never waited for: the fake tray's dialog stays open all along.
    const std::vector<std::string> expected{
        "IQMTrayApplication::GetSession -> 0x00000000",
        "ISession::GetState 1 -> 0x00000000",
        "IQMTrayApplication::GetSynchronizer -> 0x00000000",
        "ISynchronizer::CreateAddTaskDialog " + r.sent + " 0 0 -> 0x00000000",
        "IInterprocessDialog::ShowDialog " + owner_text() + " -> 0x00000000",
    };
    // The release of the application object is left out, so the comparison covers only the calls
    // that do the work. State 1 leads straight on to the synchronizer, with no sign-in between.
    std::vector<std::string> calls;
    for (std::size_t i = before; i < lines.size(); ++i)
      if (lines[i].rfind("IQMTrayApplication released", 0) != 0) calls.push_back(lines[i]);
    EXPECT_EQ(calls, expected) << r.what;
    DestroyMenu(popup);
  }
}

TEST_F(LocalMenus, ASignInComesFirstWhenNeededAndItsCancelEndsTheCommand) {
  struct row {
    const char* what;
    std::string script;
    HRESULT answer;
    std::size_t dialogs;
  };
  const row rows[] = {
      {"signed out, then in", "state 0\n", S_OK, 1},
      {"sign-in cancelled", "state 0\nresult ISession::Login 0x80004004\n", E_ABORT, 0},
  };
  for (const row& r : rows) {
    // Each row needs its own script and so its own tray. State 0 makes the command ask for a
    // sign-in.
    start_fake_tray(r.script);
    held<IDataObject> data(drop_of({L"T:\\Docs\\a.txt"}));
    held<IContextMenu> menu(make<IContextMenu>(&CreateShellContextMenuObject));
    held<IShellExtInit> init;
    ASSERT_EQ(menu->QueryInterface(IID_IShellExtInit, init.out()), S_OK);
    ASSERT_EQ(init->Initialize(nullptr, data.p, nullptr), S_OK);
    // The record file is shared by the rows' trays.
    const auto logins = tray_calls("ISession::Login " + owner_text()).size();
    const auto created = tray_calls("ISynchronizer::CreateAddTaskDialog").size();
    const auto shown = tray_calls("IInterprocessDialog::ShowDialog").size();
    // Offset 1 leads to the same wizard as offset 0. The scripted 0x80004004 is E_ABORT, and it
    // comes back unchanged.
    EXPECT_EQ(invoke(menu.p, 1), r.answer) << r.what;
    EXPECT_EQ(tray_calls("ISession::Login " + owner_text()).size(), logins + 1) << r.what;
    // After a cancelled sign-in the wizard must not even be created, let alone shown.
    EXPECT_EQ(tray_calls("ISynchronizer::CreateAddTaskDialog").size(), created + r.dialogs) << r.what;
    EXPECT_EQ(tray_calls("IInterprocessDialog::ShowDialog").size(), shown + r.dialogs) << r.what;
  }
}

TEST_F(LocalMenus, RestoringTellsAFolderFromAFileAndOtherRequestsAreRefused) {
  start_fake_tray("");
  struct row {
    const char* what;
    std::wstring first;
    HRESULT answer;
    std::string restore;  // the call's arguments, or none
  };
  const row rows[] = {
      {"a folder", L"T:\\Docs\\Sub", S_OK, "T:\\Docs\\Sub 1"},
      {"a file", L"T:\\Docs\\a.txt", S_OK, "T:\\Docs\\a.txt 0"},
      {"a path that is gone", L"T:\\Docs\\gone.txt", E_FAIL, ""},
  };
  for (const row& r : rows) {
    // The first path alone decides and is sent; b.txt is there to show that further paths are
    // ignored.
    held<IDataObject> data(drop_of({r.first, L"T:\\Docs\\b.txt"}));
    held<IContextMenu> menu(make<IContextMenu>(&CreateShellContextMenuObject));
    held<IShellExtInit> init;
    ASSERT_EQ(menu->QueryInterface(IID_IShellExtInit, init.out()), S_OK);
    ASSERT_EQ(init->Initialize(nullptr, data.p, nullptr), S_OK);
    const auto before = tray_calls("ISynchronizer::RestoreFromBackup").size();
    // Offset 2 restores. The path is looked up on the disk to tell a folder, sent with a 1, from a
    // file, sent with a 0.
    EXPECT_EQ(invoke(menu.p, 2), r.answer) << r.what;
    const auto calls = tray_calls("ISynchronizer::RestoreFromBackup");
    if (r.restore.empty()) {
      // A path that no longer exists ends the command before the tray is asked anything about
      // restoring.
      EXPECT_EQ(calls.size(), before) << r.what;
    } else {
      ASSERT_EQ(calls.size(), before + 1) << r.what;
      EXPECT_EQ(calls.back(), "ISynchronizer::RestoreFromBackup " + owner_text() + " " + r.restore + " -> 0x00000000");
    }
  }

  held<IDataObject> data(drop_of({L"T:\\Docs\\a.txt"}));
  held<IContextMenu> menu(make<IContextMenu>(&CreateShellContextMenuObject));
  held<IShellExtInit> init;
  ASSERT_EQ(menu->QueryInterface(IID_IShellExtInit, init.out()), S_OK);
  ASSERT_EQ(init->Initialize(nullptr, data.p, nullptr), S_OK);
  char name[16] = {};
  struct {
    const char* what;
    HRESULT answer;
  } refused[] = {
      {"a verb by name", invoke_verb(menu.p, "open")},
      {"an offset past the entry's", invoke(menu.p, 3)},
      {"a command string", menu->GetCommandString(0, 0, nullptr, name, 16)},
  };
  // The calls were made while the table was being filled; here their answers are compared. Offset
  // 3 is the first one past the three ids taken.
  for (const auto& r : refused) EXPECT_EQ(r.answer, E_INVALIDARG) << r.what;

  // Data without files (the cloud drive's own items) is taken without complaint and adds nothing.
  held<IDataObject> none(drop_of({}));
  held<IContextMenu> empty(make<IContextMenu>(&CreateShellContextMenuObject));
  held<IShellExtInit> empty_init;
  ASSERT_EQ(empty->QueryInterface(IID_IShellExtInit, empty_init.out()), S_OK);
  EXPECT_EQ(empty_init->Initialize(nullptr, none.p, nullptr), S_OK);
  HMENU popup = menu_of_others();
  // Initialize has to succeed on such data, so it is the menu that must hold back: no ids taken
  // and the two entries of others untouched.
  EXPECT_EQ(empty->QueryContextMenu(popup, 0, 100, 200, CMF_NORMAL), 0);
  EXPECT_EQ(GetMenuItemCount(popup), 2);
  DestroyMenu(popup);
}

// ---- the drive -----------------------------------------------------------------------------------

TEST_F(LocalMenus, TheDrivesMenuGreysWhatDoesNotApplyAndReachesTheTraysSession) {
  prepare_account();
  // The tray says signed out in both rows. The first row still greys Log In, so the entries follow
  // the state of cloud_ in this process and not the tray's.
  start_fake_tray("state 0\n");
  struct row {
    const char* what;
    bool signed_in;
    std::vector<std::string> entries;
  };
  const row rows[] = {
      {"signed in", true, {"1 First", "-", "10 Log In grey", "11 Log Out", "2 Second"}},
      {"signed out", false, {"1 First", "-", "10 Log In", "11 Log Out grey", "2 Second"}},
  };
  for (const row& r : rows) {
    // The sign-out is not undone, so the signed-in row has to come first.
    if (!r.signed_in) cloud_->logoff();
    held<IContextMenu> menu(make<IContextMenu>(&CreateShellContextMenuRootObject));
    held<IShellExtInit> init;
    ASSERT_EQ(menu->QueryInterface(IID_IShellExtInit, init.out()), S_OK);
    // The drive's menu needs neither a folder nor a data object; it does not depend on a
    // selection.
    EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), S_OK);
    HMENU only_verbs = menu_of_others();
    EXPECT_EQ(menu->QueryContextMenu(only_verbs, 0, 10, 20, CMF_DEFAULTONLY), 0) << r.what;
    EXPECT_EQ(GetMenuItemCount(only_verbs), 2) << r.what;
    DestroyMenu(only_verbs);
    HMENU popup = menu_of_others();
    // The index passed is 0, yet the separator and the two entries go in after First. The answer
    // of 4 reserves the ids 10 to 13, although only 10 and 11 are used.
    EXPECT_EQ(menu->QueryContextMenu(popup, 0, 10, 20, CMF_NORMAL), 4) << r.what;
    EXPECT_EQ(entries(popup), r.entries) << r.what;
    DestroyMenu(popup);
  }

  held<IContextMenu> menu(make<IContextMenu>(&CreateShellContextMenuRootObject));
  // This menu was neither initialised nor asked for its entries: the command depends on the offset
  // alone, 0 for the sign-in and 1 for the sign-out.
  EXPECT_EQ(invoke(menu.p, 0), S_OK);
  EXPECT_EQ(tray_calls("ISession::Login ").size(), 1u);
  EXPECT_EQ(invoke(menu.p, 1), S_OK);
  EXPECT_EQ(tray_calls("ISession::Logoff 0 0 -> 0x00000000").size(), 1u);
  char name[16] = {};
  EXPECT_EQ(invoke(menu.p, 2), E_INVALIDARG);
  EXPECT_EQ(invoke_verb(menu.p, "login"), E_INVALIDARG);
  EXPECT_EQ(menu->GetCommandString(0, 0, nullptr, name, 16), E_INVALIDARG);
}

// ---- devices -------------------------------------------------------------------------------------

class DeviceMenu : public LocalMenus {
 protected:
  void SetUp() override {
    LocalMenus::SetUp();
    if (HasFatalFailure()) return;
    // A folder on disk plays the device: its subfolders are the storages and their content, and
    // device.json gives the interface path and the shown name.
    const std::filesystem::path device = std::filesystem::path(folder_) / "phone";
    std::filesystem::create_directories(device / "Internal storage" / "DCIM");
    std::filesystem::create_directories(device / "Internal storage" / "Music");
    // The stream is a temporary, closed at the end of the statement, so the description is
    // complete before attach is called.
    std::ofstream(device / "device.json")
        << R"({"interface_path": "\\\\?\\usb#vid_05c6&pid_9039#a1b2c3#{6ac27878-a6fa-4155-ba85-f98f491d4f33}",
               "friendly_name": "Phone"})";
    id_ = win::devices::attach(device);
    ASSERT_FALSE(id_.empty());
  }
  void TearDown() override {
    // The id is empty when the setup stopped before the device was attached.
    if (!id_.empty()) win::devices::detach(id_);
    LocalMenus::TearDown();
  }

  // The child of a folder (an absolute list) whose shown name is `name`, relative to it.
  static PIDLIST_RELATIVE child_named(PCIDLIST_ABSOLUTE folder_list, const std::wstring& name) {
    // Binding starts at the desktop because the list is absolute.
    held<IShellFolder> desktop;
    EXPECT_EQ(SHGetDesktopFolder(desktop.put()), S_OK);
    held<IShellFolder> folder;
    EXPECT_EQ(desktop->BindToObject(folder_list, nullptr, IID_IShellFolder, folder.out()), S_OK);
    // The failure is already recorded; without the folder there is nothing to enumerate.
    if (!folder.p) return nullptr;
    held<IEnumIDList> items;
    EXPECT_EQ(folder->EnumObjects(nullptr, SHCONTF_FOLDERS, items.put()), S_OK);
    PITEMID_CHILD item = nullptr;
    ULONG fetched = 0;
    while (items.p && items->Next(1, &item, &fetched) == S_OK) {
      // The matching item goes to the caller, who frees it; those passed over on the way are freed
      // here.
      if (display(folder.p, item, SHGDN_NORMAL) == name) return reinterpret_cast<PIDLIST_RELATIVE>(item);
      ILFree(reinterpret_cast<PIDLIST_ABSOLUTE>(item));
    }
    ADD_FAILURE() << "no " << narrow(name);
    return nullptr;
  }
  // A data object of the named items below a place (names from This PC down, "\" between).
  IDataObject* selection(const std::wstring& parent_path, const std::vector<std::wstring>& names) {
    // The walk starts at This PC, where portable devices appear beside the drives.
    idl parent(reinterpret_cast<ITEMIDLIST*>(parse(shell_test::k_computer)));
    std::size_t at = 0;
    // One step for each name. For "Phone\Internal storage" the names end at 5 and 22, and `at`
    // goes 0, 6, 23; 23 is past the length of 22 and ends the loop. An empty path takes no step
    // and leaves This PC as the parent.
    while (!parent_path.empty() && at <= parent_path.size()) {
      std::size_t next = parent_path.find(L'\\', at);
      if (next == std::wstring::npos) next = parent_path.size();
      idl step(reinterpret_cast<ITEMIDLIST*>(child_named(parent.p, parent_path.substr(at, next - at))));
      // ILCombine makes a new list, so the old parent is freed before its pointer is replaced.
      ITEMIDLIST* longer = ILCombine(parent.p, step.p);
      ILFree(parent.p);
      parent.p = longer;
      at = next + 1;
    }
    std::vector<PIDLIST_RELATIVE> lists;
    for (const auto& name : names) lists.push_back(child_named(parent.p, name));
    IDataObject* data = nullptr;
    EXPECT_EQ(CIDLData_CreateFromIDArray(parent.p, static_cast<UINT>(lists.size()),
                                         const_cast<PCUIDLIST_RELATIVE_ARRAY>(lists.data()), &data),
              S_OK);
    // The data object has been made by now and does not need these lists any longer.
    for (auto list : lists) ILFree(reinterpret_cast<PIDLIST_ABSOLUTE>(list));
    return data;
  }
  // The device menu initialised with the data; its Initialize answer in `answer`.
  IContextMenu* device_menu(IDataObject* data, HRESULT* answer) {
    // The menu is returned even when Initialize refuses the data, so that a test can check how a
    // refused menu behaves. The caller owns it.
    IContextMenu* menu = make<IContextMenu>(&CreateShellContextMenuWPDObject);
    held<IShellExtInit> init;
    EXPECT_EQ(menu->QueryInterface(IID_IShellExtInit, init.out()), S_OK);
    *answer = init->Initialize(nullptr, data, nullptr);
    return menu;
  }
  std::vector<std::string> fronts() const { return tray_calls("dialog front"); }
  static HWND handle_in(const std::string& line) {
    // The handle is the last word of the line, in hexadecimal.
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(line.substr(line.rfind(' ') + 1), nullptr, 16)));
  }
  // The tray's dialog window once the menu has shown it.
  HWND dialog_window() {
    HWND found = nullptr;
    // Waits up to 10 seconds because the tray is another process and the window appears some time
    // after the command. The last line is the newest window; null means that none came.
    driver::wait_until([&] {
      const auto lines = tray_calls("dialog window");
      if (!lines.empty()) found = handle_in(lines.back());
      return found != nullptr;
    }, 10s);
    return found;
  }

  std::wstring id_;
};

TEST_F(DeviceMenu, ADevicesPlacesGetTheEntryWithTheirDevicePath) {
  struct row {
    const char* what;
    std::wstring parent;
    std::vector<std::wstring> names;
    HRESULT answer;
    std::wstring path;
  };
  const row rows[] = {
      {"the device", L"", {L"Phone"}, S_OK, id_},
      {"a storage", L"Phone", {L"Internal storage"}, S_OK, id_ + L"\\Internal storage"},
      {"a folder below it", L"Phone\\Internal storage", {L"DCIM"}, S_OK, id_ + L"\\Internal storage\\DCIM"},
      {"two items", L"Phone\\Internal storage", {L"DCIM", L"Music"}, E_INVALIDARG, L""},
  };
  const std::string entry = "Backup to " + narrow(GetNamespaceDisplayName());
  for (const row& r : rows) {
    held<IDataObject> data(selection(r.parent, r.names));
    // Starts as a value no row expects, so an Initialize that was never reached would fail the
    // comparison.
    HRESULT answer = E_UNEXPECTED;
    held<IContextMenu> menu(device_menu(data.p, &answer));
    EXPECT_EQ(answer, r.answer) << r.what;
    // The cast relies on device_menu creating this very class.
    EXPECT_EQ(static_cast<CShellContextMenuWPD*>(menu.p)->DevicePath(), r.path) << r.what;
    HMENU popup = menu_of_others();
    // The same popup is used again below, so an entry wrongly added here would also show up in the
    // later comparison.
    EXPECT_EQ(menu->QueryContextMenu(popup, 1, 40, 50, CMF_DEFAULTONLY), 0) << r.what;
    EXPECT_EQ(GetMenuItemCount(popup), 2) << r.what;
    const HRESULT taken = menu->QueryContextMenu(popup, 1, 40, 50, CMF_NORMAL);
    if (r.path.empty()) {
      EXPECT_EQ(taken, 0) << r.what;
      EXPECT_EQ(entries(popup), (std::vector<std::string>{"1 First", "2 Second"})) << r.what;
    } else {
      // The entry has id 41, the first id plus 1, so its command is offset 1. The offsets 0 to 2
      // count as taken.
      EXPECT_EQ(taken, 3) << r.what;
      EXPECT_EQ(entries(popup), (std::vector<std::string>{"1 First", "41 " + entry + " bitmap", "2 Second"})) << r.what;
    }
    DestroyMenu(popup);
    char name[16] = {};
    // Unlike the menus of files and of the drive, which refuse the request, this one succeeds with
    // an empty string.
    EXPECT_EQ(menu->GetCommandString(1, 0, nullptr, name, 16), S_OK) << r.what;
    EXPECT_EQ(name[0], '\0') << r.what;
  }

  // A local folder is no device's.
  idl local(reinterpret_cast<ITEMIDLIST*>(parse(L"T:\\Docs")));
  idl root(reinterpret_cast<ITEMIDLIST*>(parse(L"T:\\")));
  held<IDataObject> data;
  // Points into the list of `local` and is not freed on its own.
  PCUIDLIST_RELATIVE last = ILFindLastID(local.p);
  ASSERT_EQ(CIDLData_CreateFromIDArray(root.p, 1, &last, data.put()), S_OK);
  HRESULT answer = S_OK;
  held<IContextMenu> menu(device_menu(data.p, &answer));
  EXPECT_EQ(answer, E_INVALIDARG);
  // A refused Initialize leaves no path behind, and the command checks for that itself instead of
  // relying on the menu never having been shown.
  EXPECT_EQ(invoke(menu.p, 1), E_INVALIDARG) << "no device path, no command";
}

// Shows the wizard through the device menu on this thread while `user` acts on another; the
// menu's answer.
template <class User>
HRESULT invoke_while(IContextMenu* menu, User user) {
  // InvokeCommand does not return while the wizard is open, so whatever closes the wizard has to
  // come from a second thread.
  std::thread acting(user);
  CMINVOKECOMMANDINFO info{};
  info.cbSize = sizeof info;
  // The window in `info` stays null. A sign-in is therefore recorded with owner 0, while the
  // dialog is still expected to get owner_.
  info.lpVerb = MAKEINTRESOURCEA(1);
  const HRESULT invoked = menu->InvokeCommand(&info);
  // After the join the caller can read what `user` stored in the variables it captured by
  // reference.
  acting.join();
  return invoked;
}

TEST_F(DeviceMenu, TheWizardKeepsTheOwnerDisabledAndBelowItUntilItCloses) {
  // This script line makes the tray open a real window, which the checks of order and focus need.
  start_fake_tray("dialog_window\n");
  // A second top-level window, so that the owner coming back to the top at the end means passing
  // something.
  HWND other = CreateWindowExW(0, ui_test::logging_class(), L"Other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                               nullptr, nullptr, nullptr);
  HWND inner = ui_test::child(owner_, 7);
  SetActiveWindow(owner_);
  SetFocus(inner);
  // Kept to show afterwards that the menu's own window procedure has been taken off the owner
  // again.
  const LONG_PTR procedure = GetWindowLongPtrW(owner_, GWLP_WNDPROC);
  held<IDataObject> data(selection(L"Phone", {L"Internal storage"}));
  HRESULT answer = E_UNEXPECTED;
  held<IContextMenu> menu(device_menu(data.p, &answer));
  ASSERT_EQ(answer, S_OK);

  HWND dialog = nullptr;
  std::vector<std::string> seen_fronts;
  bool disabled = false, raised = false, below_after_move = false;
  const HRESULT invoked = invoke_while(menu.p, [&] {
    dialog = dialog_window();
    if (!dialog) return;
    disabled = driver::wait_until([&] { return !IsWindowEnabled(owner_); }, 10s);
    // The first child of the desktop window is the topmost top-level window.
    raised = driver::wait_until([&] { return GetWindow(GetDesktopWindow(), GW_CHILD) == dialog; }, 5s);
    // A click on the disabled owner sends the user to the dialog, which flashes.
    driver::click(owner_);
    // Two, because opening the dialog has already brought it to the front once.
    driver::wait_until([&] { return fronts().size() >= 2; }, 5s);
    // Activating the owner brings the dialog forward without flashing.
    SendMessageW(owner_, WM_ACTIVATE, WA_ACTIVE, 0);
    driver::wait_until([&] { return fronts().size() >= 3; }, 5s);
    // Moving the owner to the top leaves it right below the dialog.
    SetWindowPos(owner_, HWND_TOP, 520, 420, 0, 0, SWP_NOSIZE);
    // GW_HWNDNEXT is the next window down. The move asked for the very top, so the order has to be
    // put right while the owner is being moved.
    below_after_move = GetWindow(dialog, GW_HWNDNEXT) == owner_;
    seen_fronts = fronts();
    // Closes the dialog, which lets InvokeCommand on the other thread return. The fronts are
    // copied before it, so nothing from the closing gets in.
    tray_->write_line("signal");
  });
  EXPECT_EQ(invoked, S_OK);
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(disabled) << "the owner is disabled while the dialog is open";
  EXPECT_TRUE(raised) << "the dialog is raised over every window";
  // The number is the flash: 1 for the opening and for the click on the disabled owner, 0 for the
  // plain activation.
  EXPECT_EQ(seen_fronts, (std::vector<std::string>{"dialog front 1", "dialog front 1", "dialog front 0"}));
  EXPECT_TRUE(below_after_move);
  RECT rect{};
  GetWindowRect(owner_, &rect);
  EXPECT_EQ(rect.left, 520) << "the owner itself moves";

  EXPECT_EQ(tray_calls("ISynchronizer::CreateBackupFromMTPDialog").front(),
            "ISynchronizer::CreateBackupFromMTPDialog " + narrow(id_) + "\\Internal storage 0 -> 0x00000000");
  EXPECT_EQ(tray_calls("IInterprocessDialog::ShowDialog").front(),
            "IInterprocessDialog::ShowDialog " + owner_text() + " -> 0x00000000");
  // After a normal close the result is asked for once.
  EXPECT_EQ(tray_calls("dialog closed").size(), 1u);
  EXPECT_EQ(tray_calls("IInterprocessDialog::GetDialogResult").size(), 1u);
  EXPECT_TRUE(IsWindowEnabled(owner_));
  EXPECT_EQ(GetWindowLongPtrW(owner_, GWLP_WNDPROC), procedure) << "unsubclassed";
  EXPECT_EQ(GetWindow(GetDesktopWindow(), GW_CHILD), owner_) << "the owner comes back to the top";
  DestroyWindow(other);
}

TEST_F(DeviceMenu, ATrayThatDiesWhileTheWizardIsOpenEndsTheWaitWithinASecond) {
  // Signed out: the sign-in comes first, with no owner window.
  start_fake_tray("dialog_window\nstate 0\n");
  // The subclassing must be undone after a tray's sudden death just as after a normal close.
  const LONG_PTR procedure = GetWindowLongPtrW(owner_, GWLP_WNDPROC);
  held<IDataObject> data(selection(L"", {L"Phone"}));
  HRESULT answer = E_UNEXPECTED;
  held<IContextMenu> menu(device_menu(data.p, &answer));
  ASSERT_EQ(answer, S_OK);

  clock_type::time_point killed;
  bool disabled = false;
  const HRESULT invoked = invoke_while(menu.p, [&] {
    if (!dialog_window()) return;
    disabled = driver::wait_until([&] { return !IsWindowEnabled(owner_); }, 10s);
    // The tray gets no chance to close its dialog or report a result, so the menu has to notice by
    // itself that the process is gone.
    tray_->kill_hard();
    killed = clock_type::now();
  });
  // Read after the join inside invoke_while, so the time written by the other thread is there. If
  // the dialog never appeared, `killed` is still the clock's zero and the limit below fails.
  const auto waited = clock_type::now() - killed;
  EXPECT_EQ(invoked, S_OK);
  EXPECT_TRUE(disabled);
  EXPECT_LT(waited, 2000ms) << "the wait ends at the next look at the tray";
  EXPECT_TRUE(IsWindowEnabled(owner_));
  EXPECT_EQ(GetWindowLongPtrW(owner_, GWLP_WNDPROC), procedure);
  // The fake tray starts signed out, so exactly one sign-in is made, and the backup dialog follows
  // it.
  EXPECT_EQ(tray_calls("ISession::Login"), (std::vector<std::string>{"ISession::Login 0 -> 0x00000000"}));
  EXPECT_EQ(tray_calls("ISynchronizer::CreateBackupFromMTPDialog").front(),
            "ISynchronizer::CreateBackupFromMTPDialog " + narrow(id_) + " 0 -> 0x00000000");
  // The file manager goes on: its window answers and a new menu is built.
  ui_test::clear_log();
  // Windows sends this message when a disabled window is clicked, and during the wizard it is what
  // brings the dialog forward. Now it has to reach the owner's own procedure, once.
  SendMessageW(owner_, WM_SETCURSOR, 0, MAKELPARAM(HTERROR, WM_LBUTTONDOWN));
  EXPECT_EQ(ui_test::messages({WM_SETCURSOR}).size(), 1u);
  HMENU popup = menu_of_others();
  // The same menu object still has its device path and can offer its entry again.
  EXPECT_EQ(menu->QueryContextMenu(popup, 0, 40, 50, CMF_NORMAL), 3);
  DestroyMenu(popup);
}

}  // namespace
