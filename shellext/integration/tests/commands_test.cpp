// The command bar of cloud folders as the headless file manager reads it from the shell folder,
// over the real client signed in to the emulator: which commands each folder and selection shows,
// their texts, icons, identifiers and flags, the applications of the split button, and what each
// command does (operations, the tray through the fake tray, the item sheet, the view).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <string>
#include <vector>

#include "client/vfs/session_holder.h"
#include "platform/com/namespace_name.h"
#include "platform/files/special_folders.h"
#include "platform/shell/associations.h"
#include "platform/shell/explorer_command.h"
#include "platform/shell/host/verbs.h"
#include "platform/shell/icons/system_image_list.h"
#include "platform/shell/id_list.h"
#include "platform/shell/known_folders.h"
#include "platform/shell/notify/change_notify.h"
#include "platform/shell/shell_execute.h"
#include "platform/shell/shell_execute_ex.h"
#include "platform/shell/view/default_view.h"
#include "platform/tests/ui_test_support.h"
#include "platform/ui/session/session.h"
#include "shellext/integration/item_menu.h"
#include "shellext/integration/tests/cloud_menu_fixture.h"
#include "shellext/namespace/tests/shell_folder_fixture.h"
#include "shellutils/shellutils.h"

namespace {

using namespace qm_namespace_test;
using win::shell::host::command_entry;

// Checks the command bar of cloud folders from the outside: a test prepares the account at the
// emulator, opens a folder, has the host code read the bar for a selection, and compares what was
// read. The Commands fixture keeps the last bar in entries_, and looking up or invoking a command
// works on that copy, so a bar must be read first. Effects are then looked for where they land:
// the emulator's items, the fake tray's calls, recorded message boxes, shell executes and change
// notifications.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Uppercase hexadecimal without braces, the form the expected tables use. The text is 36
// characters, so 40 leaves room for the terminator.
std::string guid_text(const GUID& guid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(guid.Data1),
                guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}


class Commands : public qm_integration_test::CloudMenuFixture {
 protected:
  // The base fixture comes first because it loads the module and creates the owner window; a fatal
  // failure there ends the set-up before anything relies on them.
  void SetUp() override {
    CloudMenuFixture::SetUp();
    if (HasFatalFailure()) return;
    // The array has one zeroed element more than the call may fill, so the text stays terminated
    // even for a path of full length.
    wchar_t module[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    module_icon_ = narrow(module) + ",-0";
  }
  void TearDown() override {
    // The entries hold command pointers, so they are dropped before the base calls CoUninitialize
    // and destroys the owner window.
    entries_.clear();
    CloudMenuFixture::TearDown();
  }

  // The selection of the names in the folder as the file manager hands it to commands; null for
  // none.
  IShellItemArray* selection(IShellFolder2* in, const std::vector<std::wstring>& names) {
    if (names.empty()) return nullptr;
    std::vector<PIDLIST_RELATIVE> lists;
    for (const auto& name : names) lists.push_back(child(in, name));
    IShellItemArray* array = nullptr;
    EXPECT_EQ(SHCreateShellItemArray(nullptr, in, static_cast<UINT>(lists.size()),
                                     reinterpret_cast<PCUITEMID_CHILD_ARRAY>(lists.data()), &array),
              S_OK);
    // The child lists are needed just while the array is built; callers use the array after they
    // are freed. The caller owns the returned array and releases it.
    for (auto list : lists) ILFree(reinterpret_cast<PIDLIST_ABSOLUTE>(list));
    return array;
  }

  // The command bar of the folder for the selection, read as the file manager reads it, one line
  // per command: "<path> <title> state=<n>", " pending" when the first state was E_PENDING.
  std::vector<std::string> bar(IShellFolder2* in, const std::vector<std::wstring>& names, IUnknown* site = nullptr) {
    held<IShellItemArray> items;
    items.p = selection(in, names);
    // Refills entries_, so pointers taken from an earlier bar must be fetched again afterwards.
    const HRESULT hr = win::shell::host::read_command_bar(in, owner_, site, items.p, entries_);
    EXPECT_EQ(hr, S_OK);
    std::vector<std::string> out;
    for (const auto& entry : entries_) {
      // A separator has no title and is written as a dash, for example "0.2 - state=0". A command
      // with an empty title leaves two spaces, as in "0  state=2".
      std::string line = entry.path + " " + ((entry.flags & ECF_ISSEPARATOR) ? "-" : narrow(entry.title));
      // A failed state query becomes "error" rather than a number, so it can't be mistaken for a
      // state left over in the entry.
      line += " state=" + (SUCCEEDED(entry.state_answer) ? std::to_string(entry.state) : "error");
      if (entry.asked_again) line += " pending";
      out.push_back(line);
    }
    return out;
  }
  // Only the top-level commands the bar shows (state 0), by title.
  std::vector<std::string> shown(IShellFolder2* in, const std::vector<std::wstring>& names) {
    std::vector<std::string> out;
    for (const auto& line : bar(in, names)) {
      // A dot before the first space belongs to the path: "0.1 Writer state=0" has it at 1 and the
      // space at 3. A dot in a title, as in "Choose default program...", comes after the space and
      // doesn't count.
      if (line.find('.') < line.find(' ')) continue;  // a sub-command
      // The suffix " state=0" is 8 characters long. A line that ends in " pending" fails this
      // comparison though its state may be 0, hence the second search.
      if (line.size() < 8 || line.compare(line.size() - 8, 8, " state=0") != 0) {
        if (line.find(" state=0 pending") == std::string::npos) continue;
      }
      // The title lies between the first space and " state=": in "5 New folder state=0" these are
      // at 1 and 12, which gives 12 - 1 - 1 = 10 characters.
      out.push_back(line.substr(line.find(' ') + 1, line.find(" state=") - line.find(' ') - 1));
    }
    return out;
  }
  // Looks at top-level commands and returns the first match, which matters when two share a title,
  // as the split button and the plain open command do for one file. The pointer leads into
  // entries_ and is good until the next bar is read.
  const command_entry* entry(const std::string& title) const {
    for (const auto& e : entries_)
      if (narrow(e.title) == title && e.path.find('.') == std::string::npos) return &e;
    return nullptr;
  }
  // The selection given here may differ from the one the bar was read for. Tests use that to see
  // whether a command checks its selection again when it runs, even where the bar would have
  // hidden it.
  HRESULT invoke(const std::string& title, IShellFolder2* in, const std::vector<std::wstring>& names) {
    const command_entry* found = entry(title);
    EXPECT_NE(found, nullptr) << title;
    // EXPECT_NE lets the test go on, so a missing command has to leave here before it is
    // dereferenced.
    if (!found) return E_UNEXPECTED;
    held<IShellItemArray> items;
    items.p = selection(in, names);
    return found->command->Invoke(items.p, nullptr);
  }

  std::string module_icon_;
  std::vector<command_entry> entries_;
};

// Every command of the bar, hidden ones too, with its state for the selection.
TEST_F(Commands, EachFolderAndSelectionGetsItsCommandsInTheirOrder) {
  prepare_account();
  emulator_.add_file(k_ann, docs_, "b.txt", "b");
  emulator_.add_file(k_ann, docs_, "odd.qzx", "q");
  emulator_.add_folder(k_ann, docs_, "Inner");
  // The files were added at the emulator itself, so the folder is listed again before the
  // selections below look for them by name.
  relist(L"Docs");
  held<IShellFolder2> root(folder(L""));
  held<IShellFolder2> docs(folder(L"Docs"));
  held<IShellFolder2> trash(folder(L"Trash"));
  held<IShellFolder2> secure(folder(L"Secure"));
  held<IShellFolder2> shares(folder(L"Shared Folders"));
  held<IShellFolder2> ben(folder(L"Shared Folders\\ben@example.com"));
  held<IShellFolder2> team(folder(L"Shared Folders\\ben@example.com\\Team"));
  // The texts of the .txt type's default application, as the shell utilities give them.
  held<IShellUtilsFileAssociations> txt;
  // The expected verb is asked of the same association source at run time, so the rows don't
  // depend on the wording of the default application.
  ASSERT_EQ(ShellUtils::GetFileAssociations(L".txt", 0, nullptr, IID_IShellUtilsFileAssociations, txt.out()), S_OK);
  held<IShellUtilsFileAssocHandler> writer;
  ASSERT_EQ(txt->GetDefaultHandler(writer.put()), S_OK);
  LPWSTR verb_text = nullptr;
  ASSERT_EQ(writer->GetVerbText(&verb_text), S_OK);
  const std::string verb = narrow(verb_text);
  CoTaskMemFree(verb_text);

  // The two streaming commands sit side by side, so one start index gives both lines. State 2 is
  // hidden, and "pending" shows that the first query was put off.
  const auto media = [](int first) {
    return std::vector<std::string>{std::to_string(first) + " Stream All Music state=2 pending",
                                    std::to_string(first + 1) + " Stream All Video state=2 pending"};
  };
  const auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // With nothing selected the split button and the open command have no title, hence the two
  // spaces, and all three opening entries are hidden.
  const std::vector<std::string> no_open = {"0  state=2", "1  state=2", "2 Share state=2"};
  // Paths count hidden commands too, so the numbers shift with the folder. The root has three
  // management commands at 3 to 5, which puts the media pair at 6 and 7 and New folder at 8; a
  // plain folder has none of them, so the pair is at 3 and 4 and New folder at 5.
  struct row {
    const char* label;
    IShellFolder2* in;
    std::vector<std::wstring> names;
    std::vector<std::string> bar;
  } const rows[] = {
      {"root, none", root.p, {},
       join(join(no_open, {"3 Sync and backup manager state=0", "4 Backup PC state=0", "5 Account settings state=0"}),
            join(media(6), {"8 New folder state=0"}))},
      {"root, one folder", root.p, {L"Docs"},
       join({"0 Open state=2", "1 Open state=0", "2 Share state=2", "3 Sync and backup manager state=2",
             "4 Backup PC state=2", "5 Account settings state=2"},
            join(media(6), {"8 New folder state=2"}))},
      {"plain, none", docs.p, {}, join(join(no_open, media(3)), {"5 New folder state=0"})},
      {"plain, one file with two applications", docs.p, {L"a.txt"},
       join({"0 " + verb + " state=0", "0.0 notepad.exe state=0", "0.1 Writer state=0", "0.2 - state=0",
             "0.3 Choose default program... state=0", "1 " + verb + " state=2", "2 Share state=2"},
            join(media(3), {"5 New folder state=2"}))},
      {"plain, one file with the choose-default application alone", docs.p, {L"odd.qzx"},
       join({"0 Open state=0", "0.0 - state=0", "0.1 Choose default program... state=0", "1 Open state=2",
             "2 Share state=2"},
            join(media(3), {"5 New folder state=2"}))},
      {"plain, two files", docs.p, {L"a.txt", L"b.txt"},
       join({"0 " + verb + " state=2", "1 " + verb + " state=0", "2 Share state=2"}, join(media(3), {"5 New folder state=2"}))},
      {"plain, one folder", docs.p, {L"Inner"},
       join({"0 Open state=2", "1 Open state=0", "2 Share state=2"}, join(media(3), {"5 New folder state=2"}))},
      {"trash, none", trash.p, {}, {"0 Sync and backup manager state=0", "1 Empty Trash state=0"}},
      {"trash, one item", trash.p, {L"old.txt"}, {"0 Sync and backup manager state=2", "1 Empty Trash state=0"}},
      {"secure, none (its listing needs the key)", secure.p, {},
       join(no_open, {"3 Stream All Music state=error pending", "4 Stream All Video state=error pending",
                      "5 New folder state=0"})},
      {"the read-only shares container", shares.p, {},
       join(join(no_open, {"3 Sync and backup manager state=0"}), media(4))},
      {"a read-only user's folder of shares", ben.p, {},
       join(join(no_open, {"3 Sync and backup manager state=0"}), media(4))},
      {"a shared folder", team.p, {},
       join(join(no_open, {"3 Sync and backup manager state=0"}), join(media(4), {"6 New folder state=0"}))},
  };
  // The label tells which folder and selection failed, and EXPECT lets the remaining rows run.
  for (const auto& r : rows) EXPECT_EQ(bar(r.in, r.names), r.bar) << r.label;
}

// Reads the root's bar twice, first without a site and then with a view, and compares both reads
// with one table. The trash folder's own command is checked at the end.
TEST_F(Commands, TextsIconsIdentifiersAndFlagsFollowTheTable) {
  prepare_account();
  held<IShellFolder2> root(folder(L""));
  bar(root.p, {});
  const std::string drive = narrow(GetNamespaceDisplayName());
  // The sited column describes the second read, where a view is offered. Flags of 3 mean
  // ECF_HASSUBCOMMANDS (1) and ECF_HASSPLITBUTTON (2) together; the other commands have none.
  struct expected {
    std::string path, title, tooltip, icon, guid;
    DWORD flags;
    bool sited;
  } const rows[] = {
      {"0", "", "", "", "9471EFBE-09B2-47DA-841B-85DD11BE6FD9", 3, true},
      {"1", "", "", "", "ECC83A47-967E-4315-93A8-EF13D13C2819", 0, true},
      {"2", "Share", "Share the selected files and folders with other peoples in the Quillmere", "shell32.dll,-267",
       "32873188-D900-43EE-9F95-64AEAC986306", 0, false},
      {"3", "Sync and backup manager", "Manage the syncing files", module_icon_, "62F45232-7A8C-417A-B695-52FF5A6E8959", 0,
       false},
      {"4", "Backup PC", "Backup your documents to " + drive, module_icon_, "F30D6B28-F21B-42CC-9619-AFBC11EC7FFC", 0,
       false},
      {"5", "Account settings", "Show " + drive + " account settings", module_icon_,
       "412CE95F-C9FB-489E-B585-2610B8A5F785", 0, false},
      {"6", "Stream All Music", "Create and play a playlist with Stream Links of all music files in this folder",
       "Shell32.dll,-246", "8F060650-9408-4E34-BBDB-2B3DE514B05F", 0, false},
      {"7", "Stream All Video", "Create and play a playlist with Stream Links of all video files in this folder",
       "Shell32.dll,-246", "9D8B7EAE-F72E-496B-A262-6D545888998B", 0, false},
      {"8", "New folder", "Create a new, empty folder", "shell32.dll,3", "4935669C-48C7-49F6-B204-056CA7630ED2", 0, true},
  };
  // Fatal on purpose: the loop indexes the table by the entry's position, so the two sizes have to
  // agree before it starts.
  ASSERT_EQ(entries_.size(), std::size(rows));
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto& e = entries_[i];
    const auto& r = rows[i];
    SCOPED_TRACE(r.path);
    EXPECT_EQ(e.path, r.path);
    EXPECT_EQ(narrow(e.title), r.title);
    EXPECT_EQ(narrow(e.tooltip), r.tooltip);
    EXPECT_EQ(narrow(e.icon), r.icon);
    EXPECT_EQ(guid_text(e.canonical), r.guid);
    EXPECT_EQ(e.flags, r.flags);
    EXPECT_EQ(e.sited, false) << "no site was offered";
  }
  // Guards the expectation itself. Had the module path come back empty, the icon comparisons would
  // be made against a bare ",-0".
  EXPECT_NE(module_icon_.find('\\'), std::string::npos) << "the module's full path: " << module_icon_;

  // Offered a view, only the commands that answer IObjectWithSite take it.
  held<IShellView> view(show(root.p));
  bar(root.p, {}, view.p);
  ASSERT_EQ(entries_.size(), std::size(rows));
  for (std::size_t i = 0; i < entries_.size(); ++i) EXPECT_EQ(entries_[i].sited, rows[i].sited) << rows[i].path;
  // The sited commands were handed the view, so they are let go before its window is destroyed.
  entries_.clear();
  view->DestroyViewWindow();

  held<IShellFolder2> trash(folder(L"Trash"));
  bar(trash.p, {});
  // The trash bar has two entries, so index 1 is Empty Trash.
  ASSERT_EQ(entries_.size(), 2u);
  EXPECT_EQ(narrow(entries_[1].title), "Empty Trash");
  EXPECT_EQ(narrow(entries_[1].tooltip), "Remove all files from the Trash folder to free up drive space");
  EXPECT_EQ(narrow(entries_[1].icon), module_icon_);
  EXPECT_EQ(guid_text(entries_[1].canonical), "DDFB34D6-4A97-419C-B951-3C648A89BF05");
}

// The expected texts are read from the .txt type's default handler and compared with the split
// button. The sub-commands are then checked by position: two applications, the separator and the
// choose-default entry.
TEST_F(Commands, TheSplitButtonTakesItsTextsFromTheDefaultApplicationAndListsEveryApplication) {
  prepare_account();
  held<IShellFolder2> docs(folder(L"Docs"));
  bar(docs.p, {L"a.txt"});
  held<IShellUtilsFileAssociations> txt;
  ASSERT_EQ(ShellUtils::GetFileAssociations(L".txt", 0, nullptr, IID_IShellUtilsFileAssociations, txt.out()), S_OK);
  held<IShellUtilsFileAssocHandler> first;
  ASSERT_EQ(txt->GetDefaultHandler(first.put()), S_OK);
  LPWSTR verb = nullptr, menu = nullptr, icon_file = nullptr;
  int icon_index = 0;
  ASSERT_EQ(first->GetVerbText(&verb), S_OK);
  ASSERT_EQ(first->GetMenuText(&menu), S_OK);
  ASSERT_EQ(first->GetIconLocation(&icon_file, &icon_index), S_OK);
  std::wstring stripped = menu;
  // The mnemonic mark is removed in place, but the string object keeps its old length. A text like
  // "&Open" would still count 5 characters with the terminator among them and compare unequal to
  // "Open", so it is cut to its real length.
  SHStripMneumonicW(stripped.data());
  stripped.resize(std::wcslen(stripped.c_str()));
  const std::wstring icon = std::wstring(icon_file) + L"," + std::to_wstring(icon_index);
  ASSERT_GE(entries_.size(), 5u);
  const auto& split = entries_[0];
  EXPECT_EQ(split.title, std::wstring(verb));
  EXPECT_EQ(split.tooltip, stripped);
  EXPECT_EQ(split.icon, icon);
  EXPECT_EQ(split.flags, static_cast<DWORD>(ECF_HASSUBCOMMANDS | ECF_HASSPLITBUTTON));
  CoTaskMemFree(verb);
  CoTaskMemFree(menu);
  CoTaskMemFree(icon_file);
  // One entry per application with the split button's identifier, a separator, choose-default.
  const std::string open_list = "9471EFBE-09B2-47DA-841B-85DD11BE6FD9";
  // Sub-commands follow their parent in the flat list, so "0.0" is at index 1, and the next
  // top-level command "1" comes after the last of them at index 5.
  ASSERT_EQ(entries_[1].path, "0.0");
  EXPECT_EQ(guid_text(entries_[1].canonical), open_list);
  EXPECT_FALSE(entries_[1].icon.empty());
  EXPECT_EQ(entries_[1].title, entries_[1].tooltip);
  EXPECT_EQ(guid_text(entries_[2].canonical), open_list);
  EXPECT_EQ(narrow(entries_[2].title), "Writer");
  EXPECT_EQ(entries_[3].flags, static_cast<DWORD>(ECF_ISSEPARATOR));
  GUID separator{};
  // The separator is asked directly here: it has an identifier of its own, while title, icon and
  // invocation are not implemented.
  ASSERT_EQ(entries_[3].command->GetCanonicalName(&separator), S_OK);
  EXPECT_EQ(guid_text(separator), "154071F1-514F-446B-A2CA-B2EF5A1C5374");
  LPWSTR none = nullptr;
  EXPECT_EQ(entries_[3].command->GetTitle(nullptr, &none), E_NOTIMPL);
  EXPECT_EQ(entries_[3].command->GetIcon(nullptr, &none), E_NOTIMPL);
  EXPECT_EQ(entries_[3].command->Invoke(nullptr, nullptr), E_NOTIMPL);
  EXPECT_TRUE(entries_[3].title.empty());
  EXPECT_EQ(entries_[4].path, "0.3");
  EXPECT_EQ(narrow(entries_[4].title), "Choose default program...");
  EXPECT_TRUE(entries_[4].icon.empty()) << "the choose-default application has no icon";
  EXPECT_EQ(guid_text(entries_[4].canonical), open_list);
  EXPECT_EQ(entries_[5].path, "1");
}

// The media commands have to look through the folder to know their state, so they answer E_PENDING
// until the caller allows slowness; the host then asks again, which asked_again records. The test
// covers a folder without media, one with music alone, and the playlist made from it.
TEST_F(Commands, MediaCommandsWaitForLeaveToBeSlowAndShowOnlyWithTheirMediaThenPlayTheWholeFolder) {
  prepare_account();
  start_fake_tray("");
  held<IShellFolder2> docs(folder(L"Docs"));
  bar(docs.p, {});
  const command_entry* music = entry("Stream All Music");
  ASSERT_NE(music, nullptr);
  EXPECT_TRUE(music->asked_again);
  EXPECT_EQ(music->state, ECS_HIDDEN) << "no audio in the folder";
  EXPECT_EQ(entry("Stream All Video")->state, ECS_HIDDEN);
  // The null state pointer is refused with and without leave to be slow, so this check comes
  // before the E_PENDING answer.
  EXPECT_EQ(music->command->GetState(nullptr, FALSE, nullptr), E_POINTER);
  EXPECT_EQ(music->command->GetState(nullptr, TRUE, nullptr), E_POINTER);

  emulator_.add_file(k_ann, docs_, "song.mp3", "la la");
  emulator_.add_file(k_ann, docs_, "tune.mp3", "la la la");
  relist(L"Docs");
  bar(docs.p, {});
  // Reading the bar again refilled entries_, so the earlier pointer can't be used any more.
  music = entry("Stream All Music");
  ASSERT_NE(music, nullptr);
  EXPECT_TRUE(music->asked_again);
  EXPECT_EQ(music->state, ECS_ENABLED);
  EXPECT_EQ(entry("Stream All Video")->state, ECS_HIDDEN) << "no video in the folder";
  EXPECT_EQ(entry("Stream All Video")->state_answer, S_OK);
  // 99 is no command state, so finding it unchanged proves that the pending answer wrote nothing.
  EXPCMDSTATE state = 99;
  EXPECT_EQ(music->command->GetState(nullptr, FALSE, &state), E_PENDING);
  EXPECT_EQ(state, 99u) << "nothing is answered before slowness is allowed";

  // The selection does not matter: the folder's music goes into one playlist.
  std::error_code ignored;
  const std::wstring temp = vfs::get_temp_directory().get().wstring();
  // A playlist left by an earlier run could satisfy the checks below, so it is removed first. A
  // missing file is fine, hence the ignored error.
  std::filesystem::remove(std::filesystem::path(win::host_path(win::path(temp + L"\\Docs.m3u"))), ignored);
  win::shell::reset_shell_executes();
  // The selected text file has to be ignored: both songs must be in the playlist and a.txt must
  // not.
  EXPECT_EQ(invoke("Stream All Music", docs.p, {L"a.txt"}), S_OK);
  // The playlist goes to the program of its type.
  const auto played = win::shell::recorded_shell_execute_exs();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].file, temp + L"\\Docs.m3u");
  // Binary mode keeps the carriage returns, which the searches below expect at the end of each
  // line.
  std::ifstream in(std::filesystem::path(win::host_path(win::path(temp + L"\\Docs.m3u"))), std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  EXPECT_NE(all.str().find("#EXTINF:-1,song.mp3\r\n"), std::string::npos) << all.str();
  EXPECT_NE(all.str().find("#EXTINF:-1,tune.mp3\r\n"), std::string::npos) << all.str();
  EXPECT_EQ(all.str().find("a.txt"), std::string::npos) << all.str();
}

// Each of the three commands is invoked once, and the fake tray's record then has to hold exactly
// one matching call with its arguments and result.
TEST_F(Commands, TheTrayCommandsReachTheTrayAndBackupPCOffersTheProfileFolder) {
  prepare_account();
  start_fake_tray("");
  held<IShellFolder2> root(folder(L""));
  bar(root.p, {});
  EXPECT_EQ(invoke("Sync and backup manager", root.p, {}), S_OK);
  EXPECT_EQ(invoke("Account settings", root.p, {}), S_OK) << "the page was asked for";
  EXPECT_EQ(invoke("Backup PC", root.p, {}), S_OK);
  const auto sync = tray_calls("IUserInterface::ShowSyncWindow");
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(sync[0], "IUserInterface::ShowSyncWindow 0 -> 0x00000000");
  const auto account = tray_calls("IUserInterface::ShowAccountWindow");
  ASSERT_EQ(account.size(), 1u);
  EXPECT_EQ(account[0], "IUserInterface::ShowAccountWindow 0 -> 0x00000000");
  // The expected folder is asked of the system, so the test holds for any user's profile path.
  wchar_t profile[MAX_PATH] = {};
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, profile, CSIDL_PROFILE, FALSE));
  const auto created = tray_calls("ISynchronizer::CreateAddTaskDialog");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0], "ISynchronizer::CreateAddTaskDialog " + narrow(profile) + " 1 0 -> 0x00000000");
  // Creating the add-task dialog isn't enough: the tray must also have been told to show it, once.
  EXPECT_EQ(tray_calls("IInterprocessDialog::ShowDialog").size(), 1u);
}

// One ordinary folder can be shared. A file, a secure folder, several items or no selection hide
// the command, and invoking it with a wrong number of items does nothing.
TEST_F(Commands, ShareOpensTheSheetOfOneShareableFolderAtPageOne) {
  const std::string team = emulator_.add_folder(k_ben, "0", "Team");
  emulator_.add_file(k_ben, "0", "plan.txt", "p");
  emulator_.make_secure(k_ben, emulator_.add_folder(k_ben, "0", "Vault"));
  // Signing in comes after the items are made, so the first listing already contains them.
  sign_in(k_ben);
  held<IShellFolder2> root(folder(L""));
  struct row {
    std::vector<std::wstring> names;
    EXPCMDSTATE state;
  } const rows[] = {
      {{L"Team"}, ECS_ENABLED},  {{}, ECS_HIDDEN}, {{L"plan.txt"}, ECS_HIDDEN},
      {{L"Team", L"plan.txt"}, ECS_HIDDEN}, {{L"Vault"}, ECS_HIDDEN},
  };
  for (const auto& r : rows) {
    bar(root.p, r.names);
    ASSERT_NE(entry("Share"), nullptr);
    EXPECT_EQ(entry("Share")->state, r.state) << (r.names.empty() ? "none" : narrow(r.names[0]));
  }
  // The loop ended with the bar for Vault, so the bar for Team is read anew before its command is
  // used.
  bar(root.p, {L"Team"});
  // A selection of two items or none is answered with S_OK and no sheet, so success alone doesn't
  // tell that a sheet was opened; the recorder does.
  EXPECT_EQ(invoke("Share", root.p, {L"Team", L"plan.txt"}), S_OK);
  EXPECT_EQ(invoke("Share", root.p, {}), S_OK);
  EXPECT_TRUE(sheets().empty()) << "only one item gets the sheet";
  EXPECT_EQ(invoke("Share", root.p, {L"Team"}), S_OK);
  ASSERT_EQ(sheets().size(), 1u);
  EXPECT_EQ(sheets()[0].page, 1u);
  EXPECT_TRUE(sheets()[0].folder && sheets()[0].data);
}

// Empty Trash is answered first with No and then with Yes, to tell asking from deleting. New
// folder is run over a selection, inside a view and without a view.
TEST_F(Commands, EmptyTrashAsksFirstAndNewFolderIsPutIntoRenaming) {
  prepare_account();
  held<IShellFolder2> trash(folder(L"Trash"));
  std::vector<BYTE> trash_list;
  {
    held<IPersistFolder2> persist;
    ASSERT_EQ(trash->QueryInterface(IID_IPersistFolder2, persist.out()), S_OK);
    PIDLIST_ABSOLUTE list = nullptr;
    ASSERT_EQ(persist->GetCurFolder(&list), S_OK);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(list);
    // The list is copied as raw bytes, its terminator included, because the recorded notification
    // is compared with it byte for byte.
    trash_list.assign(bytes, bytes + ILGetSize(list));
    ILFree(list);
  }
  bar(trash.p, {});
  win::reset_message_boxes();
  win::script_message_boxes({IDNO});
  EXPECT_EQ(invoke("Empty Trash", trash.p, {}), S_OK);
  auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, L"Empty Trash");
  EXPECT_EQ(boxes[0].text, L"Are you sure you want to permanently delete all items from the Trash?");
  // 0x124 is 0x100 for the second button as default, 0x20 for the question icon and 0x04 for Yes
  // and No.
  EXPECT_EQ(boxes[0].style, 0x124u) << "Yes, No, a question, No by default";
  // After No all three items of the prepared account are still in the trash.
  EXPECT_EQ(emulator_.trash(k_ann).size(), 3u);
  // Cleared just before the confirmed run, so the single notification counted below belongs to it.
  win::shell::reset_change_notifications();
  win::script_message_boxes({IDYES});
  EXPECT_EQ(invoke("Empty Trash", trash.p, {}), S_OK);
  EXPECT_TRUE(emulator_.trash(k_ann).empty());
  const auto told = win::shell::recorded_change_notifications();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].event, SHCNE_UPDATEDIR);
  EXPECT_EQ(told[0].item1, trash_list);

  held<IShellFolder2> docs(folder(L"Docs"));
  held<IShellView> view(show(docs.p));
  // The view is offered as the site because New folder needs it to find the new item and start its
  // renaming.
  bar(docs.p, {}, view.p);
  ASSERT_TRUE(entry("New folder") && entry("New folder")->sited);
  win::shell::reset_change_notifications();
  // Success is returned over a selection although nothing is made; the emulator's listing shows
  // the difference.
  EXPECT_EQ(invoke("New folder", docs.p, {L"a.txt"}), S_OK);
  EXPECT_EQ(names_in(docs_), std::vector<std::string>{"a.txt"}) << "nothing is made over a selection";
  EXPECT_EQ(invoke("New folder", docs.p, {}), S_OK);
  // names_in sorts by character code, so the capital N comes before the lowercase a.
  EXPECT_EQ(names_in(docs_), (std::vector<std::string>{"New Folder", "a.txt"}));
  ASSERT_EQ(win::shell::recorded_change_notifications().size(), 1u);
  EXPECT_EQ(win::shell::recorded_change_notifications()[0].event, SHCNE_MKDIR);
  held<IFolderView> folder_view;
  ASSERT_EQ(view->QueryInterface(IID_IFolderView, folder_view.out()), S_OK);
  int editing = -1;
  // The marked item tells which entry the view is editing; its index is turned into an item and
  // then into its name.
  ASSERT_EQ(folder_view->GetSelectionMarkedItem(&editing), S_OK);
  PITEMID_CHILD item = nullptr;
  ASSERT_EQ(folder_view->Item(editing, &item), S_OK);
  EXPECT_EQ(display(docs.p, item, SHGDN_INFOLDER), L"New Folder");
  ILFree(reinterpret_cast<PIDLIST_ABSOLUTE>(item));
  entries_.clear();
  view->DestroyViewWindow();

  // Without a view the folder is made all the same, and the command says it could not select it.
  bar(docs.p, {});
  // The failure code concerns the selecting alone. The folder exists afterwards, and since "New
  // Folder" is taken it gets the suffix " (2)".
  EXPECT_EQ(invoke("New folder", docs.p, {}), E_FAIL);
  EXPECT_EQ(names_in(docs_), (std::vector<std::string>{"New Folder", "New Folder (2)", "a.txt"}));
}

// The split button follows the selection it was last given, not the one its bar was read for. One
// button is asked about a text file and then a song, and its texts, list and launch have to change
// with it.
TEST_F(Commands, OpenUsesTheApplicationOfTheSelectionItIsGiven) {
  prepare_account();
  emulator_.add_file(k_ann, docs_, "song.mp3", "la la");
  relist(L"Docs");
  // The tray syncs none of the files the open writes.
  start_fake_tray("result ISynchronizer::IsFileSyncInProgress 0x1\n");
  held<IShellFolder2> docs(folder(L"Docs"));
  bar(docs.p, {L"a.txt"});
  ASSERT_GE(entries_.size(), 2u);
  held<IExplorerCommand> split;
  split.p = entries_[0].command;
  // The entry keeps its own reference, so the holder needs a second one to release.
  split.p->AddRef();
  held<IShellItemArray> text_file, song;
  text_file.p = selection(docs.p, {L"a.txt"});
  song.p = selection(docs.p, {L"song.mp3"});
  LPWSTR title = nullptr;
  ASSERT_EQ(split->GetTitle(text_file.p, &title), S_OK);
  const std::wstring text_title = title;
  CoTaskMemFree(title);
  // This query is the first to pass the song, and it moves the button from the text file's
  // applications to the song's.
  ASSERT_EQ(split->GetIcon(song.p, &title), S_OK);
  EXPECT_NE(std::wstring(title).find(L"tunes.exe"), std::wstring::npos) << narrow(title);
  CoTaskMemFree(title);
  // The applications listed are now the song's.
  held<IEnumExplorerCommand> subcommands;
  // EnumSubCommands takes no selection, so it can just list the applications of the one passed
  // last, here the song.
  ASSERT_EQ(split->EnumSubCommands(subcommands.put()), S_OK);
  held<IExplorerCommand> first;
  ULONG fetched = 0;
  ASSERT_EQ(subcommands->Next(1, first.put(), &fetched), S_OK);
  ASSERT_EQ(first->GetTitle(song.p, &title), S_OK);
  EXPECT_EQ(std::wstring(title), L"Tunes");
  CoTaskMemFree(title);

  win::shell::reset_shell_executes();
  EXPECT_EQ(split->Invoke(song.p, nullptr), S_OK);
  const auto executed = win::shell::recorded_shell_execute_exs();
  ASSERT_FALSE(executed.empty());
  EXPECT_NE(executed.back().application.find(L"tunes.exe"), std::wstring::npos) << narrow(executed.back().application);
  EXPECT_NE(executed.back().file.find(L"song.mp3"), std::string::npos) << narrow(executed.back().file);
  EXPECT_NE(text_title, L"") << "the text file's application named the command first";

  // An application of the split button opens the selection it is given with itself.
  split.p->Release();
  // The reference was given up by hand, so the pointer is cleared to keep the holder from
  // releasing it again.
  split.p = nullptr;
  bar(docs.p, {L"a.txt"});
  ASSERT_GE(entries_.size(), 3u);
  // "0.1" is the second application, not the default one, so opening with Writer shows that the
  // sub-command uses itself rather than the default.
  ASSERT_EQ(entries_[2].path, "0.1");
  ASSERT_EQ(narrow(entries_[2].title), "Writer");
  win::shell::reset_shell_executes();
  EXPECT_EQ(entries_[2].command->Invoke(text_file.p, nullptr), S_OK);
  const auto written = win::shell::recorded_shell_execute_exs();
  ASSERT_FALSE(written.empty());
  EXPECT_NE(written.back().application.find(L"writer.exe"), std::wstring::npos) << narrow(written.back().application);
  EXPECT_NE(written.back().file.find(L"a.txt"), std::wstring::npos) << narrow(written.back().file);
  EXPECT_EQ(entries_[2].command->Invoke(nullptr, nullptr), E_INVALIDARG);
}

// Works on the provider and its enumerator without the host, so that refused arguments, the end of
// the list and bare commands can be seen directly.
TEST_F(Commands, TheListAndTheCommandsAnswerTheirEdgeCases) {
  prepare_account();
  held<IShellFolder2> root(folder(L""));
  held<IExplorerCommandProvider> provider;
  ASSERT_EQ(root->CreateViewObject(owner_, IID_IExplorerCommandProvider, provider.out()), S_OK);
  held<IUnknown> wrong;
  EXPECT_EQ(provider->GetCommands(nullptr, IID_IUnknown, wrong.out()), E_NOINTERFACE);
  EXPECT_EQ(provider->GetCommand(GUID{}, IID_IExplorerCommand, wrong.out()), E_NOTIMPL);
  held<IEnumExplorerCommand> list;
  ASSERT_EQ(provider->GetCommands(nullptr, IID_IEnumExplorerCommand, list.out()), S_OK);
  IExplorerCommand* got[16] = {};
  ULONG fetched = 99;
  // The fetched count may be left out just when a single command is asked for. Neither refused
  // call moves the position, as the counts below show.
  EXPECT_EQ(list->Next(2, got, nullptr), E_POINTER);
  EXPECT_EQ(list->Next(1, nullptr, &fetched), E_INVALIDARG);
  ASSERT_EQ(list->Next(1, got, nullptr), S_OK);
  held<IExplorerCommand> open_list;
  // The holder takes over the first command before the next call overwrites the array's first
  // slot.
  open_list.p = got[0];
  EXPECT_EQ(list->Next(16, got, &fetched), S_FALSE);
  // One of nine was taken before, so a request for 16 gets 8 and S_FALSE. Each pointer handed out
  // carries a reference that is released here.
  EXPECT_EQ(fetched, 8u) << "the rest of the root's nine commands";
  for (ULONG i = 0; i < fetched; ++i) got[i]->Release();
  EXPECT_EQ(list->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(list->Skip(1), E_NOTIMPL);
  held<IEnumExplorerCommand> copy;
  EXPECT_EQ(list->Clone(copy.put()), E_NOTIMPL);
  EXPECT_EQ(list->Reset(), S_OK);
  EXPECT_EQ(list->Next(2, got, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  held<IExplorerCommand> open, share;
  open.p = got[0];
  // After the reset two commands were taken again, so the next single one is the third, Share.
  EXPECT_EQ(list->Next(1, share.put(), nullptr), S_OK);
  got[1]->Release();

  // A fresh split button has no applications yet; no selection gives it no texts.
  held<IEnumExplorerCommand> subcommands;
  EXPECT_EQ(open_list->EnumSubCommands(subcommands.put()), E_FAIL);
  LPWSTR text = nullptr;
  EXPECT_EQ(open_list->GetTitle(nullptr, &text), E_INVALIDARG);
  // The out pointer is checked before the selection: with both null the answer is E_POINTER, not
  // E_INVALIDARG.
  EXPECT_EQ(open_list->GetTitle(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(open_list->Invoke(nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(open->GetState(nullptr, TRUE, nullptr), E_POINTER);
  EXPECT_EQ(open_list->GetCanonicalName(nullptr), E_POINTER);
  // The site: a null one is refused and nothing is kept.
  held<IObjectWithSite> sited;
  ASSERT_EQ(open_list->QueryInterface(IID_IObjectWithSite, sited.out()), S_OK);
  EXPECT_EQ(sited->SetSite(nullptr), E_NOINTERFACE);
  held<IUnknown> site;
  EXPECT_EQ(sited->GetSite(IID_IUnknown, site.out()), E_NOINTERFACE);
  EXPECT_EQ(site.p, nullptr);
  held<IObjectWithSite> share_site;
  // Share has no use for a view, so it doesn't offer the site interface at all.
  EXPECT_EQ(share->QueryInterface(IID_IObjectWithSite, share_site.out()), E_NOINTERFACE);
  EXPECT_EQ(share->EnumSubCommands(subcommands.put()), E_NOTIMPL);
  EXPECT_EQ(share->Invoke(nullptr, nullptr), S_OK) << "nothing selected, nothing to share";

  // Signed out, the folder gives no provider.
  cloud_->logoff();
  held<IExplorerCommandProvider> none;
  EXPECT_EQ(root->CreateViewObject(owner_, IID_IExplorerCommandProvider, none.out()), E_NOINTERFACE);
  EXPECT_EQ(none.p, nullptr);
}

// The same bar through the headless file manager's own command lines, as qm_shellhost runs them:
// the folder it browses and shows, its browser as the site that leads to the view.
TEST_F(Commands, TheFileManagerListsTheBarAndInvokesItsCommands) {
  prepare_account();
  const std::string docs = std::string(k_drive, k_drive + std::wcslen(k_drive)) + "\\Docs";
  // The journal covers one session: the bar without a selection, New folder invoked by its number
  // 5, then the bar again over a.txt.
  const auto journal = run_host({"browse " + docs, "view", "commands", "command 5", "commands a.txt", "release"});
  // Compares whole lines, so a changed flag, state or missing "sited" at the end makes the search
  // fail.
  const auto has = [&](const std::string& line) {
    return std::find(journal.begin(), journal.end(), line) != journal.end();
  };
  std::string all;
  // The full journal goes into the failure messages, because a missing line alone wouldn't show
  // what the host printed instead.
  for (const auto& line : journal) all += line + "\n";
  EXPECT_TRUE(has("command 2 title=Share icon=shell32.dll,-267 tip=Share the selected files and folders with other "
                  "peoples in the Quillmere flags=0x0 state=2"))
      << all;
  EXPECT_TRUE(has("command 5 title=New folder icon=shell32.dll,3 tip=Create a new, empty folder flags=0x0 state=0 "
                  "sited"))
      << all;
  EXPECT_TRUE(has("command-invoked 5 0x00000000")) << all;
  EXPECT_TRUE(has("command 5 title=New folder icon=shell32.dll,3 tip=Create a new, empty folder flags=0x0 state=2 "
                  "sited"))
      << "hidden over a selection\n"
      << all;
  // One new folder proves that the command ran once and that listing the bar a second time made
  // nothing.
  EXPECT_EQ(names_in(docs_), (std::vector<std::string>{"New Folder", "a.txt"}));
}

}  // namespace
