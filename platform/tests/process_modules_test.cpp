// EnumProcessModules and GetModuleFileNameExW for this process and for another one.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "testing/process/child_process.h"
#include "platform/windows.h"

namespace {

// Checks that the program's own module leads the list, that its path comes back uncut, and that a
// process which is gone, one of root's seen from another account, and handles that are no
// processes are refused. The tests read names through module_name, which asks with a
// 4096-character buffer and builds the string from the returned length, so a failed call shows up
// as an empty name. A fixture copies cat to a very long path for a child to run; the child lives
// until its stdin is closed. The account test forks and reports back through its exit status
// alone.
std::wstring module_name(HANDLE process, HMODULE module) {
  std::vector<wchar_t> buffer(4096);
  DWORD length = GetModuleFileNameExW(process, module, buffer.data(), static_cast<DWORD>(buffer.size()));
  return std::wstring(buffer.data(), length);
}

TEST(ProcessModules, TheProgramComesFirstInThisProcess) {
  HMODULE modules[64];
  DWORD needed = 0;
  ASSERT_TRUE(EnumProcessModules(GetCurrentProcess(), modules, sizeof(modules), &needed));
  ASSERT_GE(needed, 2 * sizeof(HMODULE)) << "the program and at least the C library";
  HMODULE program = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(0, nullptr, &program));
  EXPECT_EQ(modules[0], program);
  wchar_t own[MAX_PATH * 4];
  DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH * 4);
  EXPECT_EQ(module_name(GetCurrentProcess(), modules[0]), std::wstring(own, length));

  // A handle opened by id is a real one that needs closing, unlike the pseudo handle from
  // GetCurrentProcess, so both kinds are tried.
  HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  HMODULE first = nullptr;
  DWORD all = 0;
  ASSERT_TRUE(EnumProcessModules(self, &first, sizeof(first), &all)) << "room for one module is enough for the program";
  EXPECT_EQ(first, program);
  // The size reported is that of the full list in bytes, not of what fitted into the one-entry
  // array.
  EXPECT_EQ(all, needed);
  CloseHandle(self);
}

class OtherProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-modules-test-XXXXXX";
    root_ = ::mkdtemp(pattern);
    // A folder path well beyond MAX_PATH, so names that fit 260 characters would be cut.
    std::string folder = root_;
    // Six parts of 49 characters add 294 to the 27 of the root, and "/cat" makes 325. Each part
    // stays below the host's 255-byte limit for one name.
    for (int i = 0; i < 6; ++i) folder += "/" + std::string(48, static_cast<char>('a' + i));
    std::filesystem::create_directories(folder);
    program_ = folder + "/cat";
    // A real copy is needed: for a symbolic link the host would name the target, /bin/cat, as the
    // running file.
    std::filesystem::copy_file("/bin/cat", program_);
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string root_, program_;
};

TEST_F(OtherProcess, ItsProgramIsNamedInFull) {
  qm_testing::child_process child({program_});
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(child.pid()));
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(GetProcessId(process), static_cast<DWORD>(child.pid()));
  HMODULE first = nullptr;
  DWORD needed = 0;
  // The child may still be starting its program: its map list names the file once exec is done.
  std::wstring expected = win::from_host_path(program_).native();
  ASSERT_GT(expected.size(), MAX_PATH);
  std::wstring name;
  // The number of tries is bounded, so a name that stays wrong fails the check below instead of
  // hanging the test.
  for (int tries = 0; tries < 2000 && name != expected; ++tries) {
    if (EnumProcessModules(process, &first, sizeof(first), &needed)) name = module_name(process, first);
    if (name != expected) std::this_thread::yield();
  }
  EXPECT_EQ(name, expected);
  EXPECT_EQ(module_name(process, nullptr), expected) << "a null module is the program";

  wchar_t small[MAX_PATH];
  // A cut name returns the full buffer size, 260, although only 259 characters and the terminator
  // were written.
  EXPECT_EQ(GetModuleFileNameExW(process, nullptr, small, MAX_PATH), DWORD{MAX_PATH});
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER) << "a cut name is told";
  EXPECT_EQ(std::wstring(small), expected.substr(0, MAX_PATH - 1));

  child.close_stdin();
  // Closing stdin gives cat its end of input. The wait must come before the next check, which
  // needs the process gone while its handle is still open.
  child.wait_exit();
  EXPECT_FALSE(EnumProcessModules(process, &first, sizeof(first), &needed)) << "the process is gone";
  CloseHandle(process);
}

TEST(ProcessModules, AnotherAccountsProcessIsNotReadable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to pose as another account";
  // A forked child becomes an unprivileged account and looks at the first process, root's.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first, because after setuid has dropped root the process may no longer change
    // its group. The child leaves by _exit and uses no test assertions, since a failed one would
    // return into the copied test runner.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, 1);
    if (!process) ::_exit(3);
    HMODULE first = nullptr;
    DWORD needed = 0;
    bool refused = !EnumProcessModules(process, &first, sizeof(first), &needed) && GetLastError() == ERROR_ACCESS_DENIED;
    wchar_t name[MAX_PATH];
    refused = refused && GetModuleFileNameExW(process, nullptr, name, MAX_PATH) == 0 &&
              GetLastError() == ERROR_ACCESS_DENIED;
    ::_exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused with 5; 2: no account change; 3: no process handle";
}

TEST(ProcessModules, TheSystemProcessIsNotOpenedForReading) {
  // Whatever process of the host has id 4, it is not handed out as the System process.
  for (DWORD access : {PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ}) {
    // Clearing the error keeps the code left by the first round from satisfying the second.
    SetLastError(0);
    EXPECT_EQ(OpenProcess(access, FALSE, 4), nullptr) << access;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << access;
  }
}

TEST(ProcessModules, HandlesThatAreNoProcessesAreRefused) {
  HMODULE first = nullptr;
  DWORD needed = 0;
  EXPECT_FALSE(EnumProcessModules(nullptr, &first, sizeof(first), &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  wchar_t name[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameExW(reinterpret_cast<HANDLE>(0x1234), nullptr, name, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
