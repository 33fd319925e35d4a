// Local files carried into cloud folders by the headless file manager's copy engine (transfer,
// paste), and the menus of cloud items, which take none of the file system's menu handlers.
#include <gtest/gtest.h>

#include "shellext/integration/tests/cloud_host_fixture.h"

namespace {

using namespace qm_namespace_test;
using namespace qm_integration_test;

class HostUploads : public CloudHost {};

TEST_F(HostUploads, LocalFilesAndFoldersReachCloudFoldersThroughTheCopyEngine) {
  write("Out/b.txt", "bravo");
  write("Out/c.txt", "charlie");
  write("Out/d.txt", "delta");
  make_folder("Out/Pics");
  write("Out/Pics/p.txt", "picture");
  const struct {
    std::vector<std::string> commands;
    const char* cloud_path;
    const char* content;
    const char* local;  // the source afterwards: kept or gone
    bool kept;
  } cases[] = {
      {{"transfer copy T:\\Out\\b.txt|" + docs()}, "Docs/b.txt", "bravo", "Out/b.txt", true},
      {{"transfer move T:\\Out\\c.txt|" + docs()}, "Docs/c.txt", "charlie", "Out/c.txt", false},
      {{"transfer copy T:\\Out\\Pics|" + docs()}, "Docs/Pics/p.txt", "picture", "Out/Pics/p.txt", true},
      {{"copy T:\\Out\\d.txt", "paste " + docs()}, "Docs/d.txt", "delta", "Out/d.txt", true},
  };
  shell_test::host_driver shell(QM_SHELLHOST);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commands.back());
    for (const auto& command : c.commands) {
      const auto done = shell.run(command);
      EXPECT_TRUE(done.ok) << done.failure << ::testing::PrintToString(done.lines);
    }
    EXPECT_EQ(cloud_text(c.cloud_path), c.content);
    EXPECT_EQ(std::filesystem::exists(TempFolder::host(c.local)), c.kept);
  }
  ASSERT_TRUE(shell.run("quit").ok);
  EXPECT_EQ(shell.process().wait_exit(), 0);
}

TEST_F(HostUploads, CloudItemsMenusTakeNoneOfTheFileSystemsHandlers) {
  // The extension's handler for local files and folders, registered as its script registers it.
  const std::wstring handler = L"{B01DA3B5-7AAE-4E91-8D0F-01949CF14A58}";
  set_text(L"Software\\Classes\\CLSID\\" + handler + L"\\InprocServer32",
           win::from_host_path(QM_EXTENSION_LIBRARY).wstring());
  for (const wchar_t* kind : {L"AllFileSystemObjects", L"Folder"})
    set_text(std::wstring(L"Software\\Classes\\") + kind + L"\\ShellEx\\ContextMenuHandlers\\Quillmere_ShellContextMenu",
             handler);
  emulator_.add_folder(k_ann, docs_, "Inner");
  relist(L"Docs");

  shell_test::host_driver host(QM_SHELLHOST);
  ASSERT_TRUE(host.run("browse " + docs()).ok);
  for (const char* item : {"a.txt", "Inner"}) {
    SCOPED_TRACE(item);
    const auto menu = host.run(std::string("menu --own ") + item);
    ASSERT_TRUE(menu.ok) << menu.failure;
    for (const auto& line : menu.lines) EXPECT_FALSE(starts(line, "menu handler ")) << line;
  }
  // A local file's menu still has the handler's entry.
  ASSERT_TRUE(host.run("browse T:\\Out").ok);
  const auto local = host.run("menu a.txt");
  ASSERT_TRUE(local.ok) << local.failure;
  bool joined = false;
  for (const auto& line : local.lines) joined = joined || starts(line, "menu handler Quillmere_ShellContextMenu added");
  EXPECT_TRUE(joined) << ::testing::PrintToString(local.lines);
  ASSERT_TRUE(host.run("quit").ok);
  EXPECT_EQ(host.process().wait_exit(), 0);
}

}  // namespace
