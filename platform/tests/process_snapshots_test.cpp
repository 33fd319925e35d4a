// Toolhelp snapshots, process times, image device paths and the device names of drive letters.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows.h"
#include "testing/process/child_process.h"

namespace {

// Compares snapshots, process times and device paths with facts the tests obtain another way: the
// module list, the ids of threads and children they started, the clock and /proc. modules_of and
// threads_of walk a snapshot to its end and close it, so the tests work on plain copies;
// modules_of also expects the walk to end with ERROR_NO_MORE_FILES. The other processes are
// children running cat. The image name, the creation time hook and the drive letters are settings
// of the whole test process, so a test that changes one has to put it back for those that follow.
std::vector<MODULEENTRY32W> modules_of(DWORD pid) {
  std::vector<MODULEENTRY32W> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, pid);
  EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
  // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a value,
  // hence the explicit return.
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) found.push_back(entry);
  // The error is read before CloseHandle, which could replace it.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  CloseHandle(snapshot);
  return found;
}

// A thread snapshot covers the whole system whatever id is passed, so the owner is filtered here.
std::vector<DWORD> threads_of(DWORD pid) {
  std::vector<DWORD> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
  THREADENTRY32 entry{};
  // The size has to be filled in before the first call; the walking functions check it.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == pid) found.push_back(entry.th32ThreadID);
  CloseHandle(snapshot);
  return found;
}

std::wstring own_program() {
  wchar_t path[4096];
  DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  return std::wstring(path, n);
}

TEST(ToolhelpSnapshot, ModulesOfThisProcessStartWithTheProgramAndMatchTheModuleList) {
  auto modules = modules_of(0);
  ASSERT_GE(modules.size(), 2u);
  EXPECT_EQ(std::wstring(modules[0].szExePath), own_program());
  EXPECT_EQ(modules[0].hModule, GetModuleHandleW(nullptr));
  EXPECT_EQ(modules[0].th32ProcessID, GetCurrentProcessId());
  std::wstring program = own_program();
  // With no backslash, find_last_of gives npos, and adding 1 wraps to 0, so the whole name would
  // be compared.
  EXPECT_EQ(std::wstring(modules[0].szModule), program.substr(program.find_last_of(L'\\') + 1));
  HMODULE listed[256];
  DWORD needed = 0;
  ASSERT_TRUE(EnumProcessModules(GetCurrentProcess(), listed, sizeof(listed), &needed));
  // needed is in bytes: 40 bytes of 8-byte handles are 5 modules. A mismatch stops the test
  // because the loop below indexes both lists together.
  ASSERT_EQ(modules.size(), needed / sizeof(HMODULE));
  for (std::size_t i = 0; i < modules.size(); ++i) EXPECT_EQ(modules[i].hModule, listed[i]) << i;
  // Asking by this process's id is the same as asking with 0.
  EXPECT_EQ(modules_of(GetCurrentProcessId()).size(), modules.size());
}

TEST(ToolhelpSnapshot, ModulesOfAnotherProcessNameItsProgram) {
  qm_testing::child_process child({"/bin/cat"});
  auto modules = modules_of(static_cast<DWORD>(child.pid()));
  ASSERT_FALSE(modules.empty());
  EXPECT_EQ(std::wstring(modules[0].szModule), L"cat");
  EXPECT_EQ(modules[0].th32ProcessID, static_cast<DWORD>(child.pid()));
}

// The workers park on the condition variable so that their threads still exist when the snapshot
// is taken. They are released and joined before the checks on the ids.
TEST(ToolhelpSnapshot, ThreadsOfEveryProcessWithTheirOwners) {
  std::mutex lock;
  std::condition_variable changed;
  bool release = false;
  std::atomic<int> started{0};
  std::vector<std::thread> workers;
  std::vector<DWORD> worker_ids(3);
  for (int i = 0; i < 3; ++i)
    workers.emplace_back([&, i] {
      // Each worker writes its own slot before raising the counter, so the ids are complete and
      // need no lock once the main thread has seen 3.
      worker_ids[static_cast<std::size_t>(i)] = GetCurrentThreadId();
      ++started;
      std::unique_lock guard(lock);
      changed.wait(guard, [&] { return release; });
    });
  while (started.load() < 3) std::this_thread::yield();
  auto mine = threads_of(GetCurrentProcessId());
  {
    std::lock_guard guard(lock);
    // Setting the flag under the lock keeps a worker from testing it, missing the notification and
    // then sleeping for good.
    release = true;
  }
  changed.notify_all();
  for (auto& w : workers) w.join();
  EXPECT_NE(std::find(mine.begin(), mine.end(), GetCurrentThreadId()), mine.end());
  for (DWORD id : worker_ids) EXPECT_NE(std::find(mine.begin(), mine.end(), id), mine.end()) << id;

  // Another process's threads are in the same snapshot, under its id.
  qm_testing::child_process child({"/bin/cat"});
  auto theirs = threads_of(static_cast<DWORD>(child.pid()));
  ASSERT_EQ(theirs.size(), 1u);
  // On Linux the first thread of a process has the process's own id, and cat runs no other.
  EXPECT_EQ(theirs[0], static_cast<DWORD>(child.pid()));
}

// Asking before the fork matters: an id remembered per thread would be copied into the child and
// be wrong there.
TEST(ThreadIds, AForkedChildAsksForItsOwnId) {
  const DWORD parent = GetCurrentThreadId();
  EXPECT_EQ(GetCurrentThreadId(), parent) << "asked twice on one thread";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's only thread has the process's id, not the forking thread's.
    const DWORD mine = GetCurrentThreadId();
    ::_exit(mine == static_cast<DWORD>(::getpid()) && mine != parent ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  DWORD other = 0;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, parent);
}

TEST(ToolhelpSnapshot, MisuseIsRefused) {
  SetLastError(0);
  EXPECT_EQ(CreateToolhelp32Snapshot(0, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The id is far above the highest the Linux kernel hands out, so no process can have it.
  EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0x7FFFFFF0), INVALID_HANDLE_VALUE);

  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof(entry) - 4;
  EXPECT_FALSE(Module32FirstW(snapshot, &entry));
  EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
  THREADENTRY32 thread{};
  // The size is right here, so the refusal comes from the kind of snapshot and not from the length
  // check.
  thread.dwSize = sizeof(thread);
  EXPECT_FALSE(Thread32First(snapshot, &thread)) << "a module snapshot holds no threads";
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  CloseHandle(snapshot);
  // entry still has its short size, so this also shows that the handle is checked before the
  // length.
  EXPECT_FALSE(Module32NextW(snapshot, &entry));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(ToolhelpSnapshot, ProcessesOfTheAccountByProgramNameWithThisOneAsItsImageName) {
  // A program copied under a Windows-style name, started twice by this process.
  char folder[] = "/tmp/qm-process-snapshot-XXXXXX";
  ASSERT_TRUE(::mkdtemp(folder));
  const std::string copy = std::string(folder) + "/QUILLMERE_TRAY.EXE";
  ASSERT_EQ(std::system(("cp /bin/cat '" + copy + "'").c_str()), 0);
  {
    qm_testing::child_process first({copy});
    qm_testing::child_process second({copy});
    // The name is set only while the snapshot is taken. The entries read later still show it, so
    // it is captured at creation, not during the walk.
    win::set_image_name(L"Quillmere_Tray.exe");
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    win::reset_image_name();
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    std::vector<PROCESSENTRY32W> named;
    DWORD last = 0;
    bool self = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
      // Strictly greater also rules out an id that is listed twice.
      EXPECT_GT(entry.th32ProcessID, last) << "in the order of their ids";
      last = entry.th32ProcessID;
      if (entry.th32ProcessID == GetCurrentProcessId()) {
        self = true;
        EXPECT_EQ(std::wstring(entry.szExeFile), L"Quillmere_Tray.exe");
        EXPECT_GE(entry.cntThreads, 1u);
      } else if (std::wstring(entry.szExeFile) == L"QUILLMERE_TRAY.EXE" &&
                 entry.th32ParentProcessID == GetCurrentProcessId()) {
        // Ours: other programs of the account may run copies of that name meanwhile.
        named.push_back(entry);
      }
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(self);
    ASSERT_EQ(named.size(), 2u);
    // The second child can have the lower id when the host's ids wrap around, so the pair is
    // sorted before it is compared with the walk.
    const DWORD low = static_cast<DWORD>(std::min(first.pid(), second.pid()));
    const DWORD high = static_cast<DWORD>(std::max(first.pid(), second.pid()));
    EXPECT_EQ(named[0].th32ProcessID, low);
    EXPECT_EQ(named[1].th32ProcessID, high);
    for (const auto& e : named) EXPECT_GE(e.cntThreads, 1u);
    // Starting over hands out the first again; a process snapshot holds no modules.
    ASSERT_TRUE(Process32FirstW(snapshot, &entry));
    MODULEENTRY32W module{};
    module.dwSize = sizeof(module);
    EXPECT_FALSE(Module32FirstW(snapshot, &module));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    // The walk was just restarted and has entries left, so only the short size can make the next
    // call fail.
    entry.dwSize = sizeof(entry) - 2;
    EXPECT_FALSE(Process32NextW(snapshot, &entry));
    EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
    CloseHandle(snapshot);
  }
  std::filesystem::remove_all(folder);
}

// --- GetProcessTimes ---

ULONGLONG ticks(const FILETIME& t) { return (ULONGLONG{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

FILETIME now_filetime() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return now;
}

TEST(ProcessTimes, ANewChildWasCreatedJustNow) {
  FILETIME before = now_filetime();
  qm_testing::child_process child({"/bin/cat"});
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child.pid()));
  ASSERT_NE(process, nullptr);
  FILETIME created{}, exited{}, kernel{}, user{};
  ASSERT_TRUE(GetProcessTimes(process, &created, &exited, &kernel, &user));
  FILETIME after = now_filetime();
  // The host counts start times in clock ticks (10 ms): allow one either way.
  EXPECT_GE(ticks(created) + 200000, ticks(before));
  // FILETIME counts units of 100 ns, so 200000 of them are 20 ms.
  EXPECT_LE(ticks(created), ticks(after) + 200000);
  // A process that is still running reports zero as its exit time.
  EXPECT_EQ(ticks(exited), 0u);
  CloseHandle(process);

  // This process began before the child.
  ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user));
  EXPECT_LE(ticks(created), ticks(before) + 200000);
}

// An empty result leaves the host's time in place, so only this process is aged.
std::optional<FILETIME> thirty_hours_ago(DWORD pid) {
  if (pid != GetCurrentProcessId()) return std::nullopt;
  FILETIME now = now_filetime();
  // The product is 1,080,000,000,000, too large for 32 bits, hence the ull suffix.
  ULONGLONG t = ticks(now) - 30ull * 3600 * 10000000;
  return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

TEST(ProcessTimes, AHookPosesTheCreationTime) {
  win::set_creation_time_hook(&thirty_hours_ago);
  FILETIME created{}, exited{}, kernel{}, user{};
  ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user));
  // The hook takes its own time during the call and the clock is read again here, so the age is 30
  // hours plus whatever passed in between; a minute is allowed for that.
  ULONGLONG age = ticks(now_filetime()) - ticks(created);
  EXPECT_GE(age, 30ull * 3600 * 10000000);
  EXPECT_LT(age, 30ull * 3600 * 10000000 + 60ull * 10000000);
  // Other processes keep the host's time.
  qm_testing::child_process child({"/bin/cat"});
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child.pid()));
  ASSERT_TRUE(GetProcessTimes(process, &created, &exited, &kernel, &user));
  EXPECT_LT(ticks(now_filetime()) - ticks(created), 60ull * 10000000);
  CloseHandle(process);
  win::set_creation_time_hook(nullptr);
  ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user));
  // With the hook gone the real age is back, which is well under the hour unless the test program
  // itself has run that long.
  EXPECT_LT(ticks(now_filetime()) - ticks(created), 3600ull * 10000000);
  EXPECT_FALSE(GetProcessTimes(nullptr, &created, &exited, &kernel, &user));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// --- device paths ---

class DevicePaths : public ::testing::Test {
 protected:
  // The letters are reset on both sides, so neither an earlier test's drives nor these leak
  // across.
  void SetUp() override { win::reset_drives(); }
  void TearDown() override { win::reset_drives(); }
};

TEST_F(DevicePaths, LettersNameVolumesInTheirOrder) {
  wchar_t device[64];
  // The count covers the 23 characters, their terminator and a second one that ends the list: 25
  // in all.
  ASSERT_EQ(QueryDosDeviceW(L"C:", device, 64), std::wcslen(L"\\Device\\HarddiskVolume1") + 2);
  EXPECT_STREQ(device, L"\\Device\\HarddiskVolume1");
  // E: is mapped before D: on purpose. The volume numbers follow the alphabet, not the order of
  // mapping: C: is 1, D: is 2 and E: is 3.
  win::map_drive(L"E:", "/tmp");
  win::map_drive(L"D:", "/usr");
  ASSERT_NE(QueryDosDeviceW(L"d:", device, 64), 0u);
  EXPECT_STREQ(device, L"\\Device\\HarddiskVolume2");
  ASSERT_NE(QueryDosDeviceW(L"E:", device, 64), 0u);
  EXPECT_STREQ(device, L"\\Device\\HarddiskVolume3");

  EXPECT_EQ(QueryDosDeviceW(L"Q:", device, 64), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Ten characters cannot hold the 25 needed, so the call fails instead of cutting the name.
  EXPECT_EQ(QueryDosDeviceW(L"C:", device, 10), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(DevicePaths, TheImageOfAProcessIsADevicePath) {
  qm_testing::child_process child({"/bin/cat"});
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(child.pid()));
  ASSERT_NE(process, nullptr);
  wchar_t image[1024];
  DWORD n = GetProcessImageFileNameW(process, image, 1024);
  ASSERT_GT(n, 0u);
  char real[4096];
  // The link gives the real file, which matters where /bin is itself a link to /usr/bin. readlink
  // adds no terminator, so the string is built from the length.
  ssize_t length = ::readlink(("/proc/" + std::to_string(child.pid()) + "/exe").c_str(), real, sizeof(real));
  ASSERT_GT(length, 0);
  std::wstring expected = L"\\Device\\HarddiskVolume1" + win::from_host_path(std::string(real, static_cast<std::size_t>(length))).wstring().substr(2);
  EXPECT_EQ(std::wstring(image, n), expected);
  EXPECT_EQ(GetProcessImageFileNameW(process, image, 5), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // A program on a drive of its own takes that drive's volume.
  std::string folder = std::string(real, static_cast<std::size_t>(length));
  folder = folder.substr(0, folder.rfind('/'));
  // B: sorts before C: and so takes volume 1. The path then starts at the mapped folder, which
  // leaves only \cat after the volume.
  win::map_drive(L"B:", folder);
  n = GetProcessImageFileNameW(process, image, 1024);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::wstring(image, n), L"\\Device\\HarddiskVolume1\\cat");
  CloseHandle(process);
}

}  // namespace
