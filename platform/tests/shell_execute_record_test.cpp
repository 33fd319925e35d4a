// ShellExecuteExW as a recorder (an ID list kept as its parsing name, and a caller that keeps the
// process handed one that has ended) and as a launcher of programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/shell/associations.h"
#include "platform/shell/shell_execute_ex.h"
#include "platform/tests/shell_namespace_support.h"

namespace {

using namespace shell_test;

// Adds a clean end to the hive fixture: the execute policy and the recorded calls are shared by
// the whole process and would leak into later tests.
class ShellExecuteRecord : public ShellWithPrivateHives {
 protected:
  ShellExecuteRecord() : ShellWithPrivateHives("platform_shell_execute_record") {}
  void TearDown() override {
    // Recording is put back first, so a test that switched to launching cannot make a later one
    // start real programs.
    win::shell::set_execute_policy(win::shell::execute_policy::record);
    win::shell::reset_shell_executes();
    ShellWithPrivateHives::TearDown();
  }
};

TEST_F(ShellExecuteRecord, ListsAreKeptAsParsingNamesAndProcessesHandedOutEnded) {
  // The rows below borrow the pointers of these lists, so both holders must outlive the loop.
  list_holder file{parse(L"T:\\Docs\\a.txt")};
  list_holder cloud{parse(std::wstring(k_cloud) + L"\\Photos")};
  struct row {
    const char* what;
    ULONG mask;
    PCIDLIST_ABSOLUTE list;
    INT_PTR scripted;  // 0: none
    BOOL result;
    std::wstring recorded_list;
    bool process;
  } rows[] = {
      {"a file's list", SEE_MASK_IDLIST, file.pidl, 0, TRUE, L"T:\\Docs\\a.txt", false},
      {"a namespace item's list, process kept", SEE_MASK_IDLIST | SEE_MASK_NOCLOSEPROCESS, cloud.pidl, 0, TRUE,
       std::wstring(k_cloud) + L"\\Photos", true},
      {"a list without the mask is not read", 0, file.pidl, 0, TRUE, L"", false},
      {"a failure hands out no process", SEE_MASK_NOCLOSEPROCESS, nullptr, SE_ERR_FNF, FALSE, L"", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    win::shell::reset_shell_executes();
    // A scripted answer replaces the default 42 for one call, here to force a failure.
    if (r.scripted) win::shell::script_shell_execute({r.scripted});
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = r.mask;
    info.lpVerb = L"open";
    info.lpIDList = const_cast<ITEMIDLIST*>(r.list);
    // A junk handle goes in so that a null afterwards proves the call cleared the field. Without
    // it, a call that never touched hProcess would pass too.
    info.hProcess = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(ShellExecuteExW(&info), r.result);
    // The answer comes back as a number in a handle field: the scripted code if there is one,
    // otherwise 42, which is above the failure limit of 32.
    EXPECT_EQ(reinterpret_cast<INT_PTR>(info.hInstApp), r.scripted ? r.scripted : 42);
    const auto calls = win::shell::recorded_shell_execute_exs();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].mask, r.mask);
    EXPECT_EQ(calls[0].verb, L"open");
    EXPECT_EQ(calls[0].id_list, r.recorded_list);
    if (!r.process) {
      EXPECT_EQ(info.hProcess, nullptr);
      continue;
    }
    ASSERT_NE(info.hProcess, nullptr);
    // A timeout of 0 only looks at the state: nothing was run, so the handle must be signalled
    // already.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_OBJECT_0) << "the process has ended";
    // Starting from STILL_ACTIVE means the 0 checked below must have been written by the call.
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 0u);
    // With SEE_MASK_NOCLOSEPROCESS the caller owns the handle and has to close it.
    EXPECT_TRUE(CloseHandle(info.hProcess));
  }
}

TEST_F(ShellExecuteRecord, TheLaunchPolicyStartsProgramsThroughTheDriveTable) {
  // The program appends its first argument as one line to ran.txt, so the file shows both that it
  // ran and what it was given. It is named by its host path because the script runs outside the
  // drive table.
  write("run.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + host("ran.txt") + "\"\n");
  // The execute bit is needed, since this policy starts the file as a real process.
  ASSERT_EQ(::chmod(host("run.sh").c_str(), 0755), 0);
  win::shell::set_execute_policy(win::shell::execute_policy::launch);
  list_holder program{parse(L"T:\\run.sh")};
  struct row {
    const char* what;
    const wchar_t* file;
    const wchar_t* directory;
    PCIDLIST_ABSOLUTE list;
    INT_PTR scripted;  // 0: none
    INT_PTR answer;
    DWORD error;  // after FALSE
    const char* ran;
  } rows[] = {
      {"a program with its parameters", L"T:\\run.sh", nullptr, nullptr, 0, 42, 0, "first\n"},
      {"a name below the folder", L"run.sh", L"T:\\", nullptr, 0, 42, 0, "second\n"},
      {"the program's ID list", nullptr, nullptr, program.pidl, 0, 42, 0, "third\n"},
      {"a missing file", L"T:\\missing.sh", nullptr, nullptr, 0, SE_ERR_FNF, ERROR_FILE_NOT_FOUND, ""},
      {"a document nothing opens", L"T:\\Docs\\a.qmnone", nullptr, nullptr, 0, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION,
       ""},
      {"a script answers first", L"T:\\run.sh", nullptr, nullptr, SE_ERR_ACCESSDENIED, SE_ERR_ACCESSDENIED,
       ERROR_ACCESS_DENIED, ""},
      {"a document by its association", L"T:\\Docs\\a.qmdoc", nullptr, nullptr, 0, 42, 0, "T:\\Docs\\a.qmdoc\n"},
  };
  write("Docs/a.qmnone", "x");
  write("Docs/a.qmdoc", "x");
  // Documents of the type open with the program, which writes down the path it was given.
  set_registry_text(HKEY_CURRENT_USER, L"Software\\Classes\\.qmdoc", nullptr, L"QmDoc");
  set_registry_text(HKEY_CURRENT_USER, L"Software\\Classes\\QmDoc\\shell\\open\\command", nullptr,
                    L"\"T:\\run.sh\" \"%1\"");
  // Matched to the rows by position, so a row added or moved above needs the same change here. The
  // document row passes "x" yet expects its own path, because the association's command uses only
  // %1.
  const wchar_t* parameters[] = {L"first", L"second", L"third", L"x", L"x", L"x", L"x"};
  int index = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    win::shell::reset_shell_executes();
    // The program appends, so a line left by the row before would be read as this row's output.
    std::filesystem::remove(host("ran.txt"));
    if (r.scripted) win::shell::script_shell_execute({r.scripted});
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // The list is read only when its mask bit is set, so the bit goes with the one row that has a
    // list.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | (r.list ? SEE_MASK_IDLIST : 0);
    info.lpFile = r.file;
    info.lpDirectory = r.directory;
    info.lpParameters = parameters[index++];
    info.lpIDList = const_cast<ITEMIDLIST*>(r.list);
    // Clears any earlier error, so the code checked after a failure comes from this call.
    SetLastError(0);
    const BOOL started = ShellExecuteExW(&info);
    EXPECT_EQ(reinterpret_cast<INT_PTR>(info.hInstApp), r.answer);
    EXPECT_EQ(win::shell::recorded_shell_execute_exs().size(), 1u) << "launched calls are recorded too";
    // Answers up to 32 are failures: FALSE, a matching last error and no process to wait for or
    // close.
    if (r.answer <= 32) {
      EXPECT_FALSE(started);
      EXPECT_EQ(GetLastError(), r.error);
      EXPECT_EQ(info.hProcess, nullptr);
      continue;
    }
    ASSERT_TRUE(started);
    ASSERT_NE(info.hProcess, nullptr);
    // A real process runs here, so the wait must succeed before ran.txt is read; otherwise the
    // line might not be there yet.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(info.hProcess);
    EXPECT_EQ(read("ran.txt"), r.ran);
  }
  // ShellExecuteW starts under the same policy.
  win::shell::reset_shell_executes();
  std::filesystem::remove(host("ran.txt"));
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"T:\\Docs\\a.qmdoc", nullptr, nullptr, SW_SHOW)),
            42);
  // The extension has an association, but the missing file is noticed first, so the answer is
  // "file not found" rather than a started program.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, L"T:\\gone.qmdoc", nullptr, nullptr, SW_SHOW)),
            SE_ERR_FNF);
  ASSERT_EQ(win::shell::recorded_shell_executes().size(), 2u);
  EXPECT_EQ(win::shell::recorded_shell_executes()[1].answer, SE_ERR_FNF);
}

// A web address goes to the program the machine registers for its protocol, as the desktop hands it
// to the browser, whichever policy is in force; an address of a protocol nobody registers is only
// recorded, and neither is a file name taken for an address.
TEST_F(ShellExecuteRecord, AnAddressGoesToItsProtocolsRegisteredProgram) {
  // Stands in for the browser and writes down the address exactly as it received it.
  write("browser.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + host("opened.txt") + "\"\n");
  ASSERT_EQ(::chmod(host("browser.sh").c_str(), 0755), 0);
  set_registry_text(HKEY_CURRENT_USER, L"Software\\Classes\\https", nullptr, L"URL:HyperText Transfer Protocol");
  // The presence of this value is what makes the class a protocol. The qmplain class below has the
  // same command without it, and its address starts nothing.
  set_registry_text(HKEY_CURRENT_USER, L"Software\\Classes\\https", L"URL Protocol", L"");
  set_registry_text(HKEY_CURRENT_USER, L"Software\\Classes\\https\\shell\\open\\command", nullptr,
                    L"\"T:\\browser.sh\" \"%1\"");
  // A class of the same form without the protocol mark is no protocol.
  set_registry_text(HKEY_CURRENT_USER, L"Software\\Classes\\qmplain\\shell\\open\\command", nullptr,
                    L"\"T:\\browser.sh\" \"%1\"");
  const std::string opened = host("opened.txt");
  auto opened_lines = [&] { return read("opened.txt"); };
  // The rows cross the policy with the two entry points; extended chooses ShellExecuteExW. The
  // capital HTTPS row finds the same class, as registry key names ignore case, and its spelling
  // reaches the program unchanged. The C:\https row has a colon and the protocol's name but is a
  // path.
  struct row {
    win::shell::execute_policy policy;
    bool extended;
    const wchar_t* file;
    const char* sent;  // "": nothing started
  } rows[] = {
      {win::shell::execute_policy::record, false, L"https://example.com/account?page=1&x=2", "https://example.com/account?page=1&x=2\n"},
      {win::shell::execute_policy::record, true, L"https://example.com/upgrade", "https://example.com/upgrade\n"},
      {win::shell::execute_policy::launch, false, L"HTTPS://example.com/a", "HTTPS://example.com/a\n"},
      {win::shell::execute_policy::record, false, L"qmnone://example.com/", ""},
      {win::shell::execute_policy::record, false, L"qmplain://example.com/", ""},
      {win::shell::execute_policy::record, false, L"C:\\https\\a.txt", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(win::wide_to_utf8(r.file));
    win::shell::reset_shell_executes();
    std::filesystem::remove(opened);
    win::shell::set_execute_policy(r.policy);
    INT_PTR answer = 0;
    if (r.extended) {
      SHELLEXECUTEINFOW info{};
      info.cbSize = sizeof(info);
      info.fMask = SEE_MASK_NOCLOSEPROCESS;
      info.lpVerb = L"open";
      info.lpFile = r.file;
      ASSERT_TRUE(ShellExecuteExW(&info));
      answer = reinterpret_cast<INT_PTR>(info.hInstApp);
      ASSERT_NE(info.hProcess, nullptr);
      // This entry point hands out the process, so its end can be awaited directly before the
      // output is compared.
      EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
      CloseHandle(info.hProcess);
      EXPECT_EQ(win::shell::recorded_shell_execute_exs().size(), 1u);
    } else {
      answer = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", r.file, nullptr, nullptr, SW_SHOW));
      ASSERT_EQ(win::shell::recorded_shell_executes().size(), 1u) << "the call is recorded";
      EXPECT_EQ(win::shell::recorded_shell_executes()[0].answer, answer);
    }
    // Rows that start nothing expect 42 as well, since a call that is merely recorded counts as a
    // success. Only the output file tells the two apart.
    EXPECT_EQ(answer, 42);
    if (*r.sent) {
      // ShellExecuteW hands out no process: the handler's line is awaited.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      // The whole text is compared, so a partly written line keeps the loop waiting. After twenty
      // seconds it gives up and the check below reports the difference.
      while (opened_lines() != r.sent && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(opened_lines(), r.sent);
  }
}

}  // namespace
