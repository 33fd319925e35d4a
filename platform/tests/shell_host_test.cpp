// The headless file manager as a second process: browsing the computer folder and a namespace
// registered as an in-process server (bound with the host's site, listed, shown in a view whose
// callback is asked, unloaded once released), change notifications of this process reaching its
// registrations, the process object that keeps it alive for its threads, and a killed host
// failing the driver with its last line instead of hanging it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/tests/shell_namespace_support.h"
#include "platform/tests/shell_host_driver.h"
#include "testing/process/child_process.h"

namespace {

using namespace shell_test;
using namespace std::chrono_literals;

// The class id comes wide from the shared support header. It is turned into UTF-8 once, because
// the host's journal lines are compared as UTF-8 strings.
const std::string k_class_text = win::wide_to_utf8(k_test_class_text);
const std::string k_computer_text = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
// The namespace's parsing name: the computer folder's own name, a backslash, then "::" and the
// class id. The first test browses by it and expects it again as the front part of the item names,
// as in "...\a".
const std::string k_drive_text = k_computer_text + "\\::" + k_class_text;
class ShellHost : public ShellWithTestNamespace {
 protected:
  ShellHost() : ShellWithTestNamespace("platform_shell_host", QM_TEST_NAMESPACE_MODULE) {}
  void SetUp() override {
    // The base set-up runs before host_ is read, and the variable must be in place before a test
    // body makes its host_driver, since a child takes its environment as it starts.
    ShellWithTestNamespace::SetUp();
    // The host sees the test's drive through the environment it inherits.
    ::setenv("QUILLMERE_DRIVES", ("T=" + host_).c_str(), 1);
  }
  // The variable goes before the base takes the drive down, so a process started after this test
  // does not inherit a T: that points nowhere.
  void TearDown() override {
    ::unsetenv("QUILLMERE_DRIVES");
    ShellWithTestNamespace::TearDown();
  }
};

// The commands form one session, and each step builds on what the last one left in the host: the
// list is of the folder just browsed, the view is of that same folder, and the modules can go once
// both are released.
TEST_F(ShellHost, BrowsesTheComputerAndANamespaceAndUnloadsItsModule) {
  host_driver host(QM_SHELLHOST);
  // The start line comes without a command, so it is waited for by its prefix. read_until keeps
  // the matching line as the last of its answer, hence back().
  answer started = host.read_until([](const std::string& line) { return line.rfind("started ", 0) == 0; });
  ASSERT_TRUE(started.failure.empty()) << started.failure;
  EXPECT_NE(started.lines.back().find("\\explorer.exe"), std::string::npos) << started.lines.back();

  answer computer = host.run("browse " + k_computer_text);
  ASSERT_TRUE(computer.ok) << computer.failure;
  answer drives = host.run("list");
  ASSERT_TRUE(drives.ok) << drives.failure;
  EXPECT_TRUE(drives.has("item T:\tT:\\\t0x60000000")) << "the drive, a file-system folder";
  EXPECT_TRUE(drives.has("item Test Drive\t" + k_drive_text + "\t0xA0000001")) << "the namespace, by its user name";

  answer bound = host.run("browse " + k_drive_text);
  ASSERT_TRUE(bound.ok) << bound.failure;
  EXPECT_TRUE(bound.has("site host")) << "SetSite got the host's browser";
  // InitializeEx got the class item's absolute list: computer item, class item, terminator.
  std::string head = "folder-list 14001f50e04fd020ea3a6910a2d808002b30309d";
  // An item begins with its size, low byte first: 1400 is 20 bytes, made up of the size itself,
  // two more bytes and a 16-byte class id. The first three fields of the id are stored low byte
  // first as well, so 20D04FE0 in k_computer_text shows up as e04fd020. The closing 0000 is the
  // terminator.
  head += "14002e802c6a1e6b0d3f554c9e0a7c1d2b3e4f500000";
  EXPECT_TRUE(bound.has(head));

  answer listed = host.run("list");
  ASSERT_TRUE(listed.ok) << listed.failure;
  EXPECT_TRUE(listed.has("item a\t" + k_drive_text + "\\a\t0xA0000000"));
  EXPECT_TRUE(listed.has("item n.txt\t" + k_drive_text + "\\n.txt\t0x00400000"));
  EXPECT_TRUE(listed.has("listed 3"));

  answer viewed = host.run("view");
  ASSERT_TRUE(viewed.ok) << viewed.failure;
  const std::vector<std::string> opened = {"view-callback 49 0x00000000 list " + k_drive_text + " events 0x7FFFFFFF",
                                           "view-callback 58 0x00000000 wparam 0", "view-listed 3", "ok view"};
  // The whole answer is compared, so the order counts and one extra callback line would fail the
  // test too.
  EXPECT_EQ(viewed.lines, opened);

  answer refreshed = host.run("refresh");
  ASSERT_TRUE(refreshed.ok) << refreshed.failure;
  // The callback is told 1 before the items are listed again and 0 after, so the listing must fall
  // between the two lines.
  const std::vector<std::string> around = {"view-callback 17 0x00000000 wparam 1", "view-listed 3",
                                           "view-callback 17 0x00000000 wparam 0", "ok refresh"};
  EXPECT_EQ(refreshed.lines, around);
  // The callback's update after the refresh reaches the view through its registration.
  answer updated = host.read_until([](const std::string& line) { return line.rfind("view-notified ", 0) == 0; });
  ASSERT_TRUE(updated.failure.empty()) << updated.failure;
  EXPECT_EQ(updated.lines.back(), "view-notified 0x00001000");

  // The host has to let go of the folder and the view before the libraries are freed: an
  // in-process server with live objects says it cannot be unloaded yet, and the module would stay.
  answer released = host.run("release");
  ASSERT_TRUE(released.ok) << released.failure;
  answer freed = host.run("free-libraries");
  ASSERT_TRUE(freed.ok) << freed.failure;
  EXPECT_TRUE(freed.has(std::string("unloaded ") + QM_TEST_NAMESPACE_MODULE));
  EXPECT_TRUE(freed.has("loaded-modules 0"));

  answer quit = host.run("quit");
  ASSERT_TRUE(quit.ok) << quit.failure;
  EXPECT_EQ(host.process().wait_exit(), 0);
}

TEST_F(ShellHost, TheImageNameComesFromTheEnvironment) {
  ::setenv("QUILLMERE_IMAGE_NAME", "EXPLORER.EXE", 1);
  // The child is started in this constructor and has its own copy of the environment from then on,
  // so the variable can be removed right after it.
  host_driver host(QM_SHELLHOST);
  ::unsetenv("QUILLMERE_IMAGE_NAME");
  answer named = host.run("image-name");
  ASSERT_TRUE(named.ok) << named.failure;
  const std::string& line = named.lines.front();
  // 13 is the length of the backslash plus the 12 characters of "EXPLORER.EXE". A shorter line
  // would make size() - 13 wrap round and substr throw, so the length is asserted first.
  ASSERT_GT(line.size(), 13u);
  EXPECT_EQ(line.substr(line.size() - 13), "\\EXPLORER.EXE") << line;
}

TEST_F(ShellHost, ChangesOfAnotherProcessReachItsRegistrations) {
  make_folder("Docs/Sub");
  make_folder("Tree/x");
  make_folder("Tree/deep/er");
  make_folder("Else");
  host_driver host(QM_SHELLHOST);
  // The number says whether the folders below count as well. With 0, a deletion in Docs\Sub stays
  // unreported; with 1, a folder made in Tree\x is reported. Both answers are awaited, so the
  // registrations stand before the first change is sent.
  ASSERT_TRUE(host.run("watch 0 T:\\Docs").ok);
  ASSERT_TRUE(host.run("watch 1 T:\\Tree").ok);
  struct row {
    LONG event;
    UINT flags;
    const wchar_t* item1;
    const wchar_t* item2;
    int reached;  // notify lines the host writes
  } rows[] = {
      {SHCNE_CREATE, SHCNF_PATHW, L"T:\\Docs\\new.txt", nullptr, 1},
      {SHCNE_DELETE, SHCNF_PATHW, L"T:\\Docs\\Sub\\old.txt", nullptr, 0},
      {SHCNE_UPDATEDIR, SHCNF_PATHW, L"T:\\Docs", nullptr, 1},
      {SHCNE_UPDATEDIR, SHCNF_PATHW | SHCNF_NOTIFYRECURSIVE, L"T:\\", nullptr, 2},
      {SHCNE_UPDATEDIR, SHCNF_PATHW, L"T:\\", nullptr, 0},
      {SHCNE_MKDIR, SHCNF_PATHW, L"T:\\Tree\\x\\y", nullptr, 1},
      {SHCNE_ATTRIBUTES, SHCNF_IDLIST, L"T:\\Tree\\deep\\er", nullptr, 1},
      {SHCNE_RENAMEITEM, SHCNF_PATHW, L"T:\\Else\\a", L"T:\\Else\\b", 0},
      {SHCNE_RENAMEITEM, SHCNF_PATHW, L"T:\\Else\\a", L"T:\\Docs\\a", 1},
  };
  std::vector<std::string> expected;
  for (const auto& r : rows) {
    char event[16];
    std::snprintf(event, sizeof(event), "0x%08lX", static_cast<unsigned long>(r.event));
    const std::string second = r.item2 ? win::wide_to_utf8(r.item2) : "-";
    for (int i = 0; i < r.reached; ++i)
      expected.push_back(std::string("notify ") + event + " " + win::wide_to_utf8(r.item1) + " " + second);
    // SHCNF_IDLIST is 0 and cannot be tested as a bit, so the type is masked out and compared. The
    // mask also drops SHCNF_NOTIFYRECURSIVE. This branch passes no second item, so a row of this
    // type must leave item2 null.
    if ((r.flags & SHCNF_TYPE) == SHCNF_IDLIST) {
      list_holder list{parse(r.item1)};
      SHChangeNotify(r.event, r.flags, list.pidl, nullptr);
    } else {
      SHChangeNotify(r.event, r.flags, r.item1, r.item2);
    }
  }
  // A last notification that reaches the host closes the table: everything before it has come.
  SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW, L"T:\\Docs\\last.txt", nullptr);
  expected.push_back("notify 0x00002000 T:\\Docs\\last.txt -");
  answer got = host.read_until([](const std::string& line) { return line.find("last.txt") != std::string::npos; });
  ASSERT_TRUE(got.failure.empty()) << got.failure;
  // A row that should reach nobody cannot be waited for. It is checked here instead: a line it
  // caused would stand among the expected ones and break the comparison.
  EXPECT_EQ(got.lines, expected);
  ASSERT_TRUE(host.run("quit").ok);
}

TEST_F(ShellHost, ItsThreadsKeepItUntilTheyEnd) {
  // The event is manual-reset and starts unsignalled. It is named so that another process can
  // reach it, and it exists before the host is told to start the thread that waits on it.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, L"Local\\qm_shell_host_thread");
  ASSERT_NE(event, nullptr);
  host_driver host(QM_SHELLHOST);
  ASSERT_TRUE(host.run("thread Local\\qm_shell_host_thread").ok);
  answer quit = host.run("quit");
  ASSERT_TRUE(quit.ok) << quit.failure;
  // The host answers "ok quit" first and reports its wait afterwards, so this line has to be read
  // separately.
  answer waiting = host.read_until([](const std::string& line) { return line == "waiting-for-threads"; });
  ASSERT_TRUE(waiting.failure.empty()) << waiting.failure;
  // Only now may the thread end; a host that had not waited would have written "exited" already.
  ASSERT_TRUE(SetEvent(event));
  answer ended = host.read_until([](const std::string& line) { return line.rfind("exited", 0) == 0; });
  ASSERT_TRUE(ended.failure.empty()) << ended.failure;
  const std::vector<std::string> order = {"thread-ended", "exited"};
  EXPECT_EQ(ended.lines, order);
  EXPECT_EQ(host.process().wait_exit(), 0);
  CloseHandle(event);
}

TEST_F(ShellHost, AKilledHostFailsTheDriverWithItsLastLine) {
  host_driver host(QM_SHELLHOST);
  ASSERT_TRUE(host.run("browse " + k_computer_text).ok);
  host.process().kill_hard();
  // Without this, writing to the dead child's pipe would end the test process itself, since that
  // is the default action of SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);  // the command goes to a pipe nobody reads
  const auto before = std::chrono::steady_clock::now();
  answer after = host.run("list");
  // Staying under the driver's own limit shows that the end of the host was noticed, not merely
  // that the wait ran out.
  EXPECT_LT(std::chrono::steady_clock::now() - before, k_answer_limit);
  EXPECT_FALSE(after.ok);
  EXPECT_NE(after.failure.find("the host ended (signal 9)"), std::string::npos) << after.failure;
  EXPECT_NE(after.failure.find("its last line: \"ok browse\""), std::string::npos) << after.failure;
}

TEST_F(ShellHost, ThePropertiesOfALocalFileHoldTheRegisteredHandlersPageUntilTheSheetCloses) {
  // The record is a file because the handler runs inside the host process and cannot hand its
  // calls to the test directly. Its path must be in the environment before the host starts.
  const std::string record = host("sheet-record");
  ::setenv("QM_TEST_SHEET_RECORD", record.c_str(), 1);
  const std::wstring handler = L"{6B1E6A2C-3F0D-4C55-9E0A-7C1D2B3E4F51}";
  // The lookup has two steps, and both keys are written before the host runs: the "*" key names
  // the handler's class id for files of any type, and the class id's InprocServer32 key names the
  // module to load.
  set_registry_text(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\" + handler + L"\\InprocServer32", nullptr,
                    win::from_host_path(QM_TEST_NAMESPACE_MODULE).wstring());
  set_registry_text(HKEY_CURRENT_USER, L"Software\\Classes\\*\\ShellEx\\PropertySheetHandlers\\TestCloud", nullptr, handler);
  host_driver host(QM_SHELLHOST);
  ASSERT_TRUE(host.run("browse T:\\Docs").ok);
  answer shown = host.run("properties a.txt");
  ASSERT_TRUE(shown.ok) << shown.failure;
  EXPECT_TRUE(shown.has("sheet-handler TestCloud added 1"));
  bool two_pages = false;
  // The line carries more than the page count, so it is matched by its start and by " pages 2".
  // The handler added one page, which leaves one that is not its own.
  for (const auto& line : shown.lines) two_pages = two_pages || (line.rfind("sheet-shown ", 0) == 0 && line.find(" pages 2") != std::string::npos);
  EXPECT_TRUE(two_pages);
  // The handler is let go when the sheet closes, so the record is complete only after this command
  // and is read below it.
  answer closed = host.run("sheet-close");
  ASSERT_TRUE(closed.ok) << closed.failure;
  EXPECT_TRUE(closed.has("sheet-handler TestCloud released"));
  EXPECT_TRUE(closed.has("sheet-closed"));
  ASSERT_TRUE(host.run("quit").ok);
  ::unsetenv("QM_TEST_SHEET_RECORD");
  // The page was never shown: no dialog, and the handler outlived its page.
  std::vector<std::string> lines;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"created", "Initialize hdrop", "AddPages", "PSPCB_ADDREF", "PSPCB_RELEASE", "destroyed"}));
}

}  // namespace
