// The headless file manager's verbs as a second process: the default menu of files of T:\Docs with
// two registered handlers and the host's callback (tree, order, the callback asked before the
// menu acts, release, the older creation function), the menu shown on the screen and chosen from
// by the ui driver, and the command bar of the test namespace with a two-item selection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tests/helpers/test_menu_module.h"
#include "platform/tests/shell_host_driver.h"
#include "platform/tests/shell_namespace_support.h"
#include "testing/ui/menu_tray_driver.h"

namespace {

using namespace shell_test;

// Gives the braced text form that serves both as a key name under CLSID and as a handler's value.
// That form takes 38 characters and a terminator, 39 in all, so a buffer of 40 holds it and the
// returned length needs no check.
std::wstring clsid_text(const CLSID& clsid) {
  wchar_t text[40] = {};
  StringFromGUID2(clsid, text, 40);
  return text;
}

// The lines of the menu's tree within a command's answer.
std::vector<std::string> tree_of(const answer& got) {
  // Only lines that begin with one of the four prefixes are kept, in the order they came. The
  // trace lines of the callback and the handlers and the menu-made line stay out, so menus built
  // in two ways can be compared as whole vectors.
  std::vector<std::string> tree;
  for (const auto& line : got.lines)
    if (line.rfind("menu-item ", 0) == 0 || line.rfind("menu-separator ", 0) == 0 ||
        line.rfind("menu-popup ", 0) == 0 || line.rfind("menu-answer ", 0) == 0)
      tree.push_back(line);
  return tree;
}

// Puts the registry entries, the drive T: and the record file's path in place before a test body
// starts its host_driver. What the second process prints is checked through its answers, what the
// test modules write through recorded().
class ShellHostVerbs : public ShellWithTestNamespace {
 protected:
  ShellHostVerbs() : ShellWithTestNamespace("platform_shell_host_verbs", QM_TEST_NAMESPACE_MODULE) {}
  void SetUp() override {
    ShellWithTestNamespace::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // rest would run on a half-made fixture.
    if (HasFatalFailure()) return;
    ::setenv("QUILLMERE_DRIVES", ("T=" + host_).c_str(), 1);
    record_ = host("menu-record.txt");
    ::setenv("QM_TEST_MENU_RECORD", record_.c_str(), 1);
    win::shell::seed_associations();
    // The registry takes the module's path in its Windows form, so the host path is converted once
    // here and then given to the three handler classes.
    const std::wstring module = win::from_host_path(QM_TEST_MENU_MODULE).wstring();
    for (const CLSID* clsid : {&k_menu_handler_a, &k_menu_handler_b, &k_menu_handler_greedy})
      set_registry_text(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\" + clsid_text(*clsid) + L"\\InprocServer32",
                        nullptr, module);
    // The handlers sit under three different class keys and a text file gets them all: the first
    // test sees HandlerA, then Greedy, then HandlerB. Moving one to another key can change that
    // order and with it the ids in the expected tree.
    handler(L"*", L"HandlerA", k_menu_handler_a);
    handler(L"txtfile", L"Greedy", k_menu_handler_greedy);
    handler(L"AllFileSystemObjects", L"HandlerB", k_menu_handler_b);
  }
  void TearDown() override {
    ::unsetenv("QM_TEST_MENU_RECORD");
    ::unsetenv("QUILLMERE_DRIVES");
    ShellWithTestNamespace::TearDown();
  }
  static void handler(const std::wstring& class_key, const std::wstring& name, const CLSID& clsid) {
    set_registry_text(HKEY_CURRENT_USER,
                      L"Software\\Classes\\" + class_key + L"\\ShellEx\\ContextMenuHandlers\\" + name, nullptr,
                      clsid_text(clsid));
  }
  // Reads the record from the start at each call, so a test can ask again after another command
  // and see the lines added since. A file that cannot be opened gives an empty list.
  std::vector<std::string> recorded() const {
    std::vector<std::string> lines;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::string record_;
};

TEST_F(ShellHostVerbs, TheDefaultMenuOfFilesWithHandlersAndTheHostsCallback) {
  host_driver shell(QM_SHELLHOST);
  ASSERT_TRUE(shell.run("browse T:\\Docs").ok);
  answer built = shell.run("menu a.txt");
  ASSERT_TRUE(built.ok) << built.failure;
  // The number after the kind of line is the depth: the item at 1 belongs to the popup above it.
  // Then comes the id: 1 to 7 for the menu's own entries, 18 and 19 for the callback's, 20 to 22
  // for the handlers'. The answer 22 equals the largest id. Id 4 is absent here;
  // CopyAndPasteThroughTheMenus finds it as Paste once a file has been copied.
  const std::vector<std::string> expected = {
      "menu-answer 22",
      "menu-item 0 20 Handler &A",
      "menu-item 0 21 Handler B &one",
      "menu-separator 0",
      "menu-popup 0 Handler B &more",
      "menu-item 1 22 Handler B &two grey",
      "menu-item 0 18 Callback &Open default",
      "menu-item 0 19 Callback &Share",
      "menu-separator 0",
      "menu-item 0 1 &Open",
      "menu-separator 0",
      "menu-item 0 2 Cu&t",
      "menu-item 0 3 &Copy",
      "menu-separator 0",
      "menu-item 0 5 &Delete",
      "menu-item 0 6 Rena&me",
      "menu-separator 0",
      "menu-item 0 7 P&roperties",
  };
  EXPECT_EQ(tree_of(built), expected);
  EXPECT_TRUE(built.has("menu-made newer"));
  // The callback merged first; the handler that took an id past the range was left out.
  std::vector<std::string> order;
  for (const auto& line : built.lines)
    if (line.rfind("menu callback", 0) == 0 || line.rfind("menu handler", 0) == 0) order.push_back(line);
  EXPECT_EQ(order, (std::vector<std::string>{"menu callback 1 0 0x00000000", "menu handler HandlerA added 1",
                                             "menu handler Greedy skipped range 0x8000FFFF",
                                             "menu handler HandlerB added 2"}));

  // Properties: the callback is asked first and lets the menu act.
  answer properties = shell.run("invoke properties");
  ASSERT_TRUE(properties.ok) << properties.failure;
  // The answer's last line is left out of the comparison. The callback sees properties as -5, and
  // its result 0x00000001 (S_FALSE) leaves the work to the menu, whose action line therefore
  // follows.
  EXPECT_EQ(
      std::vector<std::string>(properties.lines.begin(), properties.lines.end() - 1),
      (std::vector<std::string>{"menu callback 2 -5 0x00000001", "menu action properties 1", "invoked 0x00000000"}));
  // Delete taken by the callback: nothing is removed.
  ASSERT_TRUE(shell.run("callback-takes 1").ok);
  answer taken = shell.run("invoke delete");
  ASSERT_TRUE(taken.ok) << taken.failure;
  // With callback-takes 1 the callback returns 0 for -1, the delete command, and the menu does not
  // act. The file must outlast this step, because the next one deletes it.
  EXPECT_TRUE(taken.has("menu callback 2 -1 0x00000000"));
  EXPECT_FALSE(taken.has("menu action delete 1"));
  EXPECT_TRUE(std::filesystem::exists(host("Docs/a.txt")));
  // Delete by its offset, left to the menu: the file goes, after the callback was asked.
  ASSERT_TRUE(shell.run("callback-takes 0").ok);
  // An offset counts from the menu's first id, 1: Delete is listed with id 5, so its offset is 4.
  // The callback sees the same -1 as it did for the verb.
  answer removed = shell.run("invoke 4");
  ASSERT_TRUE(removed.ok) << removed.failure;
  ASSERT_GE(removed.lines.size(), 3u);
  EXPECT_EQ(removed.lines[0], "menu callback 2 -1 0x00000001");
  EXPECT_EQ(removed.lines[1], "menu action delete 1");
  EXPECT_FALSE(std::filesystem::exists(host("Docs/a.txt")));
  // The handlers' commands go to them by offset.
  ASSERT_TRUE(shell.run("invoke 19").ok);
  // Offset 19 is id 20, the entry of Handler A. The handler receives 0, which is the offset from
  // its own first id: 20 - 20.
  EXPECT_TRUE(has(recorded(), "A invoke 0"));
  // Releasing the menu sends message 4.
  answer released = shell.run("menu-release");
  ASSERT_TRUE(released.ok);
  EXPECT_TRUE(released.has("menu callback 4 0 0x00000000"));

  // With the newer function taken away, the older one builds the same tree.
  answer newer = shell.run("menu b.txt");
  // a.txt is gone by now, so b.txt takes its place. It is a text file too and must give the same
  // tree.
  ASSERT_TRUE(newer.ok) << newer.failure;
  ASSERT_TRUE(shell.run("menu-release").ok);
  ASSERT_TRUE(shell.run("without SHCreateDefaultContextMenu").ok);
  answer older = shell.run("menu b.txt");
  ASSERT_TRUE(older.ok) << older.failure;
  EXPECT_TRUE(older.has("menu-made older"));
  EXPECT_EQ(tree_of(older), tree_of(newer));
  EXPECT_EQ(tree_of(older), expected);

  // Shown on the screen, an entry is chosen as a user would, and carried out.
  shell.process().write_line("show-menu");
  // show-menu is written without waiting for its answer, as run would, because the answer comes
  // only after an entry has been chosen. Id 19 is the callback's Share.
  ASSERT_TRUE(qm_testing::ui::choose_menu_item(19));
  // Either ending stops the reading, so a show-menu that fails is reported by the check below
  // instead of being waited for.
  answer shown = shell.read_until(
      [](const std::string& line) { return line == "ok show-menu" || line.rfind("error show-menu", 0) == 0; });
  ASSERT_TRUE(shown.ok) << shown.failure;
  EXPECT_TRUE(shown.has("chosen 19"));
  // Share is the callback's second entry and reaches it as 2. The callback answers 0 although
  // callback-takes is still 0, the setting under which it left Delete to the menu.
  EXPECT_TRUE(shown.has("menu callback 2 2 0x00000000"));
  ASSERT_TRUE(shell.run("quit").ok);
}

TEST_F(ShellHostVerbs, TheCommandBarOfANamespaceFolder) {
  host_driver shell(QM_SHELLHOST);
  ASSERT_TRUE(shell.run("browse " + win::wide_to_utf8(k_test_drive)).ok);
  answer listed = shell.run("commands a\tn.txt");
  ASSERT_TRUE(listed.ok) << listed.failure;
  std::vector<std::string> commands;
  for (const auto& line : listed.lines)
    if (line.rfind("command ", 0) == 0) commands.push_back(line);
  // A dotted number is the path to a subcommand. Separators take a number as well, so the entry
  // after separator 0.1 is 0.2, the path used further down to invoke it.
  const std::vector<std::string> expected = {
      "command 0 title=Open icon=shell32.dll,3 tip=Open the selection flags=0x3 state=0",
      "command 0.0 title=Open with Tunes icon= tip=Open with Tunes the selection flags=0x0 state=0",
      "command 0.1 separator",
      "command 0.2 title=Choose default program... icon= tip=Choose default program... the selection flags=0x0 state=0",
      "command 1 title=Stream All Music icon= tip=Stream All Music the selection flags=0x0 state=0 pending",
      "command 2 separator",
      "command 3 title=New folder icon= tip=New folder the selection flags=0x0 state=0 sited",
      "command 4 title=Account settings icon= tip=Account settings the selection flags=0x0 state=2",
  };
  EXPECT_EQ(commands, expected);
  // The slow state was asked twice, the second time with the ok-to-be-slow flag.
  const auto events = recorded();
  const auto slow = std::find(events.begin(), events.end(), "state Stream All Music slow=0");
  // Both checks are fatal because slow[1] is read next: the first question must be there and a
  // line must follow it.
  ASSERT_NE(slow, events.end());
  ASSERT_NE(slow + 1, events.end());
  EXPECT_EQ(slow[1], "state Stream All Music slow=1");
  EXPECT_TRUE(has(events, "site New folder set"));
  EXPECT_FALSE(has(events, "site Open set")) << "a command without IObjectWithSite is not sited";
  // Invoked with the two-item selection, whose data object holds both.
  answer invoked = shell.run("command 1 a\tn.txt");
  ASSERT_TRUE(invoked.ok) << invoked.failure;
  EXPECT_TRUE(has(recorded(), "invoke Stream All Music items=2 data=2"));
  answer sub = shell.run("command 0.2 n.txt");
  ASSERT_TRUE(sub.ok) << sub.failure;
  EXPECT_TRUE(has(recorded(), "invoke Choose default program... items=1 data=1"));
  // Without a selection the background command shows.
  answer background = shell.run("commands");
  ASSERT_TRUE(background.ok) << background.failure;
  // The same command had state 2 while two items were selected and has state 0 now, so its state
  // depends on the selection.
  EXPECT_TRUE(
      background.has("command 4 title=Account settings icon= tip=Account settings the selection flags=0x0 state=0"));
  EXPECT_FALSE(shell.run("command 9").ok) << "no such command";
  ASSERT_TRUE(shell.run("quit").ok);
}

TEST_F(ShellHostVerbs, DetailsPropertiesAndInfoTipsOfANamespaceItem) {
  host_driver shell(QM_SHELLHOST);
  ASSERT_TRUE(shell.run("browse " + win::wide_to_utf8(k_test_drive)).ok);
  answer file = shell.run("details n.txt");
  ASSERT_TRUE(file.ok) << file.failure;
  const std::vector<std::string> expected = {
      "column 0 Name = n.txt",
      "column 1 Type = Text Document",
      "column 2 Size = 12 bytes",
      "property {B725F130-47EF-101A-A5F1-02608C9EEBAC},10 = n.txt",
      "property {B725F130-47EF-101A-A5F1-02608C9EEBAC},4 = Text Document",
      "property {B725F130-47EF-101A-A5F1-02608C9EEBAC},12 = 12",
      "property {1E3EE840-BC2B-476C-8237-2ACD1A839B22},3 = document",
      "store readwrite-besteffort 0x80070057",
      "infotip Type: Text Document\\nSize: 12 bytes",
  };
  // The last line is left out again. The size appears as text in the column and as the bare number
  // 12 in the property. The tip's line break arrives as a backslash and an n, which keeps the tip
  // on one line of the answer.
  EXPECT_EQ(std::vector<std::string>(file.lines.begin(), file.lines.end() - 1), expected);
  answer folder = shell.run("details a");
  ASSERT_TRUE(folder.ok) << folder.failure;
  // A folder has the size column too, but with nothing after the equals sign.
  EXPECT_TRUE(folder.has("column 2 Size = "));
  EXPECT_TRUE(folder.has("infotip Type: File folder")) << "a folder's tip has one line";
  ASSERT_TRUE(shell.run("quit").ok);
}

TEST_F(ShellHostVerbs, CopyAndPasteThroughTheMenus) {
  host_driver shell(QM_SHELLHOST);
  ASSERT_TRUE(shell.run("browse T:\\Docs").ok);
  ASSERT_TRUE(shell.run("menu b.txt").ok);
  answer copied = shell.run("invoke copy");
  ASSERT_TRUE(copied.ok) << copied.failure;
  // Copy reaches the callback as -3 and is left to the menu. It has to come before the menu of Sub
  // is built, since the Paste entry looked for there depends on it.
  EXPECT_TRUE(copied.has("menu callback 2 -3 0x00000001"));
  ASSERT_TRUE(shell.run("menu-release").ok);
  answer folder = shell.run("menu Sub");
  ASSERT_TRUE(folder.ok) << folder.failure;
  EXPECT_TRUE(folder.has("menu-item 0 4 &Paste")) << "a file is on the clipboard";
  answer pasted = shell.run("invoke paste");
  ASSERT_TRUE(pasted.ok) << pasted.failure;
  ASSERT_GE(pasted.lines.size(), 2u);
  EXPECT_EQ(pasted.lines[0], "menu callback 2 -7 0x00000001");
  EXPECT_EQ(pasted.lines[1], "menu action paste 1");
  // The file lands inside Sub, the folder the menu was built for, and not in Docs, the folder
  // being browsed.
  EXPECT_TRUE(std::filesystem::exists(host("Docs/Sub/b.txt")));
  ASSERT_TRUE(shell.run("quit").ok);
}

}  // namespace
