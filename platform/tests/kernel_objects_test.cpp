// Named mutexes and file mappings: Windows lifetimes, ownership, abandonment, sharing between processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "testing/process/child_process.h"
#include "platform/tests/scratch_mount.h"
#include "platform/windows.h"

namespace {

// Every test program gets an object folder of its own.
const std::string objects_folder = [] {
  // Runs while the program's statics are initialised, so the folder is in the environment before
  // the first test makes an object. The array is writable because mkdtemp replaces the X
  // characters in place.
  char pattern[] = "/tmp/qm-kernel-test-XXXXXX";
  std::string folder = ::mkdtemp(pattern);
  ::setenv("QUILLMERE_KERNEL_OBJECTS", folder.c_str(), 1);
  // The exit handler captures nothing and so needs a static to read. This copy is finished before
  // the handler is registered and is therefore destroyed after it has run. The outer
  // objects_folder is only finished once this function returns, so it is destroyed before the
  // handler runs and could not be used there.
  static std::string removed = folder;
  std::atexit([] { std::filesystem::remove_all(removed); });
  return folder;
}();

// The process id keeps test programs running side by side apart, and the counter keeps the names
// within one program apart: the first call for "m" in process 1234 gives Local\m_1234_1. The
// prefix is six characters long, which the namespace test relies on when it cuts it off.
std::wstring unique_name(const wchar_t* stem) {
  static std::atomic<int> counter{0};
  return std::wstring(L"Local\\") + stem + L"_" + std::to_wstring(::getpid()) + L"_" + std::to_wstring(++counter);
}

// Cuts each character down to one char, which is right only for ASCII names such as unique_name
// makes from the stems used here.
std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Starts the helper program with its path as the first argument. Tests work with it in lockstep: a
// line read from it shows how far it has come, and closing its input lets it go on to its end.
qm_testing::child_process helper(std::vector<std::string> args) {
  args.insert(args.begin(), QM_KERNEL_HELPER);
  return qm_testing::child_process(std::move(args));
}

TEST(NamedMutex, CreatingAnExistingNameOpensItWithAlreadyExists) {
  auto name = unique_name(L"m");
  // Plants the very code that an existing name would give, so that the first creation has to clear
  // it.
  SetLastError(ERROR_ALREADY_EXISTS);
  HANDLE first = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // a stale 183 never survives a new creation
  HANDLE second = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_NE(first, second);
  // Both handles name one mutex: owning it through one is owning it through the other.
  ASSERT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  // The wait went through the first handle, so releasing through the second succeeds only if
  // ownership belongs to the mutex and not to the handle.
  EXPECT_TRUE(ReleaseMutex(second));
  CloseHandle(first);
  CloseHandle(second);
}

TEST(NamedMutex, OpenMissingFailsWithFileNotFoundAndObjectsVanishWithTheLastHandle) {
  auto name = unique_name(L"m");
  SetLastError(0);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE a = CreateMutexW(nullptr, FALSE, name.c_str());
  HANDLE b = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
  ASSERT_NE(b, nullptr);
  // The handle that created the mutex goes first; the one that was opened has to keep the name
  // alive by itself.
  CloseHandle(a);
  HANDLE c = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
  ASSERT_NE(c, nullptr);  // b still holds it
  CloseHandle(b);
  CloseHandle(c);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  CreateMutexW(nullptr, FALSE, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

// The two waits by this thread count as two, so two releases are needed before another thread can
// get the mutex. The other threads are joined at once, which keeps the steps in a fixed order.
TEST(NamedMutex, RecursiveAndOwnedByTheThread) {
  HANDLE m = CreateMutexW(nullptr, FALSE, unique_name(L"m").c_str());
  ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  std::thread([&] {
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(m, 60), WAIT_TIMEOUT);
    // The bound is 5 ms below the 60 asked for, which leaves room for rounding in the clocks and
    // still shows that the call really waited.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(55));
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  }).join();
  EXPECT_TRUE(ReleaseMutex(m));
  // Still owned once more: another thread cannot have it yet.
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT); }).join();
  EXPECT_TRUE(ReleaseMutex(m));
  SetLastError(0);
  // The count is back at zero, so even the former owner is refused now.
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  std::thread([&] {
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    // Released before the thread ends, since a thread that dies as the owner would leave the mutex
    // abandoned.
    ReleaseMutex(m);
  }).join();
  CloseHandle(m);
}

// The request for ownership counts only for the call that creates the mutex. The second call asks
// for it too, from another thread, because in the creating thread the wait would simply succeed as
// a recursive one.
TEST(NamedMutex, InitialOwnerOnlyWhenCreated) {
  auto name = unique_name(L"m");
  HANDLE m = CreateMutexW(nullptr, TRUE, name.c_str());
  std::thread([&] {
    HANDLE other = CreateMutexW(nullptr, TRUE, name.c_str());
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT);  // creator owns it; this thread does not
    CloseHandle(other);
  }).join();
  // Succeeds without any wait before it, which shows that creation itself made this thread the
  // owner.
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

TEST(NamedMutex, AThreadThatDiesOwningItAbandonsIt) {
  HANDLE m = CreateMutexW(nullptr, FALSE, unique_name(L"m").c_str());
  // The thread ends without releasing. The join makes sure that it is gone before the next wait.
  std::thread([&] { ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0); }).join();
  EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_ABANDONED);
  // An abandoned wait still hands over ownership, so the release has to succeed.
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // abandonment is reported once
  ReleaseMutex(m);
  CloseHandle(m);
}

TEST(NamedMutex, AnotherProcessHoldsItAndItsDeathAbandonsIt) {
  auto name = unique_name(L"m");
  HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
  auto holder = helper({"hold-mutex", narrow(name)});
  // Once this line has arrived the helper owns the mutex, and the waits below cannot run ahead of
  // it.
  ASSERT_EQ(holder.read_line(), "locked");
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(m, 20), WAIT_TIMEOUT);
  // The helper gets no chance to release anything, so the abandonment must be noticed from the
  // outside.
  holder.kill_hard();
  EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_ABANDONED);
  // Now this process owns it; a third process finds it busy.
  auto prober = helper({"try-mutex", narrow(name)});
  EXPECT_EQ(prober.read_line(), "busy");
  ReleaseMutex(m);
  auto second = helper({"try-mutex", narrow(name)});
  EXPECT_EQ(second.read_line(), "acquired");
  CloseHandle(m);
}

// The helper releases before it ends, so the waiter must see an ordinary WAIT_OBJECT_0 and not an
// abandoned mutex. This holds whether the waiter thread is already blocked when the helper's input
// closes or only starts to wait later.
TEST(NamedMutex, AWaiterIsWokenWhenTheOwnerReleases) {
  auto name = unique_name(L"m");
  HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
  auto holder = helper({"hold-mutex", narrow(name)});
  ASSERT_EQ(holder.read_line(), "locked");
  // Starts as a failure, so a result that was never stored cannot look like a successful wait.
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] {
    result = WaitForSingleObject(m, INFINITE);
    // Ownership belongs to the waiting thread, so the release has to happen in it too.
    ReleaseMutex(m);
  });
  holder.close_stdin();  // the helper releases and ends
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_EQ(holder.wait_exit(), 0);
  CloseHandle(m);
}

TEST(NamedObjects, ACrashedHolderReleasesTheObject) {
  auto name = unique_name(L"map");
  // The arguments are the name, the size in bytes and the text the helper puts into the mapping.
  auto holder = helper({"hold-mapping", narrow(name), "4096", "left behind"});
  ASSERT_EQ(holder.read_line(), "created");
  holder.kill_hard();
  SetLastError(0);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A new mapping of the name starts from zeros again.
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // A length of 0 maps everything from the offset to the end of the mapping.
  auto* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[0], '\0');
  UnmapViewOfFile(view);
  CloseHandle(mapping);
}

// Named objects kept on a small file system of their own (1 MiB), for one test.
class SmallObjectFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Where the small file system cannot be mounted the test is skipped and the variable stays as
    // it was. TearDown runs even then and just sets the same value again.
    if (!disk_.mounted()) GTEST_SKIP() << disk_.why();
    ::setenv("QUILLMERE_KERNEL_OBJECTS", disk_.folder().c_str(), 1);
  }
  void TearDown() override { ::setenv("QUILLMERE_KERNEL_OBJECTS", objects_folder.c_str(), 1); }
  // The object files in the Local namespace.
  std::vector<std::string> object_files() const {
    std::vector<std::string> names;
    std::error_code ignored;
    // With the error code passed in, a folder that does not exist yet gives an empty list instead
    // of an exception. Only names that begin with "o_" are counted.
    for (const auto& entry : std::filesystem::directory_iterator(disk_.folder() + "/Local", ignored))
      if (entry.path().filename().string().rfind("o_", 0) == 0) names.push_back(entry.path().filename().string());
    return names;
  }
  // Whether writing every byte of a view succeeds, in a child process (a write beyond what the
  // file system can hold kills the writer).
  static bool fill_survives(void* view, std::size_t size) {
    // The child inherits the mapped view and writes to the same pages. If the file system has no
    // room for a page, the signal ends the child alone, and the parent reads that from the exit
    // status.
    pid_t child = ::fork();
    if (child == 0) {
      std::memset(view, 'x', size);
      // Leaves without running exit handlers. An ordinary exit would run the one registered at the
      // top and delete the object folder that the parent is still using.
      std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // A member of the fixture, so each test gets a fresh, empty disk that goes away with it after
  // TearDown.
  qm_test::scratch_mount disk_{"tmpfs", "size=1m"};
};

TEST_F(SmallObjectFolder, AMappingIsReservedWhenItIsCreated) {
  auto big = unique_name(L"big");
  SetLastError(0);
  // The size of 2 << 20 is 2 MiB, twice what the file system holds, so the creation itself has to
  // fail and not a later write.
  HANDLE refused = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 2 << 20, big.c_str());
  if (refused) {
    // Without the reservation the mapping exists, and writing into it is what fails.
    void* view = MapViewOfFile(refused, FILE_MAP_WRITE, 0, 0, 0);
    EXPECT_TRUE(view && fill_survives(view, 2 << 20));
    UnmapViewOfFile(view);
    CloseHandle(refused);
    FAIL() << "a 2 MiB mapping was made on a 1 MiB file system";
  }
  EXPECT_EQ(GetLastError(), ERROR_COMMITMENT_LIMIT);
  // A refused mapping must not leave its file behind, or it would go on taking up room and the
  // name.
  EXPECT_TRUE(object_files().empty());

  // What fits is all there: every byte can be written.
  HANDLE fits = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 600 << 10, unique_name(L"fits").c_str());
  ASSERT_NE(fits, nullptr) << GetLastError();
  void* view = MapViewOfFile(fits, FILE_MAP_WRITE, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  // Fills all 600 KiB. A second mapping of that size would bring the total to 1200 KiB, more than
  // the 1024 there are, so the next creation is refused.
  EXPECT_TRUE(fill_survives(view, 600 << 10));
  // The room it took is gone for the next one.
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 600 << 10, unique_name(L"more").c_str()),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_COMMITMENT_LIMIT);
  UnmapViewOfFile(view);
  CloseHandle(fits);
}

// Two helpers leave 300 KiB each behind, one killed and one ending without closing its handles.
// Their files outlast them until another object is created, and that creation clears them away
// while leaving alone whatever still has a holder.
TEST_F(SmallObjectFolder, TheFilesOfObjectsWhoseHoldersDiedAreSwept) {
  std::vector<std::unique_ptr<qm_testing::child_process>> holders;
  for (int i = 0; i < 2; ++i) {
    holders.push_back(std::make_unique<qm_testing::child_process>(
        std::vector<std::string>{QM_KERNEL_HELPER, "map-and-die", narrow(unique_name(L"dead")), "307200"}));
    // Waiting for the line makes sure that the pages are really filled before the helper dies.
    ASSERT_EQ(holders.back()->read_line(), "filled");
  }
  holders[0]->kill_hard();
  holders[1]->close_stdin();  // exits without closing its handles
  EXPECT_EQ(holders[1]->wait_exit(), 0);
  ASSERT_EQ(object_files().size(), 2u);
  // The next object made takes their place: their 600 KiB are free again.
  auto name = unique_name(L"after");
  // With the dead helpers' 600 KiB still taken, 700 more would need 1300 KiB of the 1024, so this
  // can succeed only after the sweep.
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 700 << 10, name.c_str());
  ASSERT_NE(mapping, nullptr) << GetLastError();
  EXPECT_EQ(object_files().size(), 1u);
  // An object someone still holds is never swept.
  auto held_name = unique_name(L"held");
  auto holder = helper({"hold-mapping", narrow(held_name), "4096", "still here"});
  ASSERT_EQ(holder.read_line(), "created");
  // Made only to set off another sweep while the helper still holds its mapping. The three files
  // counted next are the 700 KiB mapping, the helper's and this mutex's.
  HANDLE another = CreateMutexW(nullptr, FALSE, unique_name(L"m").c_str());
  ASSERT_NE(another, nullptr);
  EXPECT_EQ(object_files().size(), 3u);
  HANDLE opened = OpenFileMappingW(FILE_MAP_READ, FALSE, held_name.c_str());
  ASSERT_NE(opened, nullptr);
  auto* text = static_cast<const char*>(MapViewOfFile(opened, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "still here");
  UnmapViewOfFile(text);
  CloseHandle(opened);
  CloseHandle(another);
  CloseHandle(mapping);
  holder.close_stdin();
  EXPECT_EQ(holder.wait_exit(), 0);
}

// A name belongs to one object of whatever kind. Asking for it as a mutex finds the mapping and
// fails with ERROR_INVALID_HANDLE, both when creating and when opening.
TEST(NamedObjects, OneNamespaceForAllKinds) {
  auto name = unique_name(L"x");
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, name.c_str());
  ASSERT_NE(mapping, nullptr);
  SetLastError(0);
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(mapping);
}

TEST(NamedObjects, LocalAndUnprefixedNamesAreOneNamespaceAndGlobalIsAnother) {
  // Drops the six characters of the prefix, so that the same stem can be tried with each prefix
  // and with none.
  std::wstring stem = unique_name(L"ns").substr(6);
  HANDLE local = CreateMutexW(nullptr, FALSE, (L"Local\\" + stem).c_str());
  HANDLE plain = CreateMutexW(nullptr, FALSE, stem.c_str());
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE global = CreateMutexW(nullptr, FALSE, (L"Global\\" + stem).c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  for (HANDLE h : {local, plain, global}) CloseHandle(h);
  SetLastError(0);
  // A backslash is accepted only as the end of the prefix; a second one inside the name is refused
  // as a path.
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, L"Local\\a\\b"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// The mutex is made first so that the folder exists and has at least one file in it. The folder
// must have exactly mode 0700; for the files only the bits of group and others are checked.
TEST(NamedObjects, LocalObjectsArePrivateToTheUser) {
  auto name = unique_name(L"private");
  HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(m, nullptr);
  struct stat folder{};
  ASSERT_EQ(::stat((objects_folder + "/Local").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  int files = 0;
  for (auto& entry : std::filesystem::directory_iterator(objects_folder + "/Local")) {
    struct stat st{};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << entry.path();
    ++files;
  }
  // Without this the loop would also pass on an empty folder, having checked nothing.
  EXPECT_GT(files, 0);
  CloseHandle(m);
}

TEST(NamedObjects, AFolderOpenToOthersIsRefused) {
  char pattern[] = "/tmp/qm-kernel-open-XXXXXX";
  // The Local folder is then made by the test itself and given its mode again with chmod, because
  // the umask can take bits away from the mode passed to mkdir.
  std::string base = ::mkdtemp(pattern);
  ::mkdir((base + "/Local").c_str(), 0777);
  ::chmod((base + "/Local").c_str(), 0777);
  ::setenv("QUILLMERE_KERNEL_OBJECTS", base.c_str(), 1);
  SetLastError(0);
  // The variable is put back right after this call and before the checks, so the later tests use
  // the usual folder again whatever comes out here.
  HANDLE m = CreateMutexW(nullptr, FALSE, L"Local\\refused");
  ::setenv("QUILLMERE_KERNEL_OBJECTS", objects_folder.c_str(), 1);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  std::filesystem::remove_all(base);
}

TEST(FileMapping, NewMappingsAreZeroAndExistingOnesAreKeptWhateverTheSize) {
  auto name = unique_name(L"map");
  HANDLE a = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 2176, name.c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* view = static_cast<unsigned char*>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 2176));
  ASSERT_NE(view, nullptr);
  for (int i = 0; i < 2176; ++i) ASSERT_EQ(view[i], 0) << i;
  std::memcpy(view, "kept", 5);
  // Asks for 64 bytes where 2176 exist. The name decides: the existing mapping is opened with its
  // content, and the size given here is ignored.
  HANDLE b = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, name.c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  auto* other = static_cast<const char*>(MapViewOfFile(b, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(other, nullptr);
  EXPECT_STREQ(other, "kept");
  // Written after the second view was mapped, so the next check can pass only if both views show
  // the same memory.
  view[0] = 'K';
  EXPECT_EQ(other[0], 'K');  // views of one mapping share their bytes
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_TRUE(UnmapViewOfFile(other));
  CloseHandle(a);
  CloseHandle(b);
}

// A mapping lives as long as a handle or a view refers to it. Here the only handle closes first
// and the name can still be opened through the view alone; the name goes once the last view is
// unmapped.
TEST(FileMapping, AViewKeepsTheMappingAfterItsHandleCloses) {
  auto name = unique_name(L"map");
  HANDLE a = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, name.c_str());
  auto* view = static_cast<char*>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 100));
  ASSERT_NE(view, nullptr);
  std::strcpy(view, "alive");
  CloseHandle(a);
  HANDLE b = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  ASSERT_NE(b, nullptr);
  auto* again = static_cast<const char*>(MapViewOfFile(b, FILE_MAP_READ, 0, 0, 0));
  EXPECT_STREQ(again, "alive");
  UnmapViewOfFile(again);
  CloseHandle(b);
  EXPECT_TRUE(UnmapViewOfFile(view));
  SetLastError(0);
  // The address is no longer the start of a view, so a second unmap is refused.
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(FileMapping, AccessAndArgumentChecks) {
  auto name = unique_name(L"map");
  SetLastError(0);
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  // Also shows that the refused creation above left no object under the name.
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_WRITE, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  HANDLE rw = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, name.c_str());
  HANDLE ro = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  ASSERT_NE(ro, nullptr);
  SetLastError(0);
  // A handle opened for reading cannot give a writable view, although the mapping itself was
  // created for reading and writing.
  EXPECT_EQ(MapViewOfFile(ro, FILE_MAP_WRITE, 0, 0, 8), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SetLastError(0);
  EXPECT_EQ(MapViewOfFile(rw, FILE_MAP_WRITE, 0, 0, 9), nullptr);  // beyond the mapping
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SetLastError(0);
  // The 4 bytes from offset 4 would fit into the 8 of the mapping, so the alignment of the offset
  // is the only thing wrong.
  EXPECT_EQ(MapViewOfFile(rw, FILE_MAP_WRITE, 0, 4, 4), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MAPPED_ALIGNMENT);

  auto ro_name = unique_name(L"map");
  HANDLE read_only = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 8, ro_name.c_str());
  ASSERT_NE(read_only, nullptr);
  SetLastError(0);
  EXPECT_EQ(MapViewOfFile(read_only, FILE_MAP_WRITE, 0, 0, 8), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  const void* view = MapViewOfFile(read_only, FILE_MAP_READ, 0, 0, 8);
  EXPECT_NE(view, nullptr);
  UnmapViewOfFile(view);
  for (HANDLE h : {rw, ro, read_only}) CloseHandle(h);
  // The views are counted for the whole process, so this also needs the tests that ran before to
  // have unmapped theirs, and the refused calls above to have added none.
  EXPECT_EQ(win::mapped_view_count(), 0u);
}

TEST(FileMapping, UnnamedMappingsArePrivate) {
  HANDLE a = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 32, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* v1 = static_cast<char*>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 0));
  // A second view of the same handle: even without a name, the views of one mapping share their
  // bytes.
  auto* v2 = static_cast<char*>(MapViewOfFile(a, FILE_MAP_READ, 0, 0, 0));
  v1[3] = 'x';
  EXPECT_EQ(v2[3], 'x');
  UnmapViewOfFile(v1);
  UnmapViewOfFile(v2);
  CloseHandle(a);
}

TEST(FileMapping, BlocksPassBetweenProcesses) {
  auto name = unique_name(L"block");
  auto writer = helper({"hold-mapping", narrow(name), "1024", "from the helper"});
  ASSERT_EQ(writer.read_line(), "created");
  HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name.c_str());
  ASSERT_NE(mapping, nullptr);
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 1024));
  EXPECT_STREQ(view, "from the helper");
  auto reader = helper({"read-mapping", narrow(name)});
  EXPECT_EQ(reader.read_line(), "text from the helper");
  // Must come before the helper's input is closed, because the helper then prints what its own
  // view holds, and that should be this text.
  std::strcpy(view, "from the test");
  writer.close_stdin();
  EXPECT_EQ(writer.read_line(), "from the test");
  EXPECT_EQ(writer.wait_exit(), 0);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
}

// The helpers add to one shared number in a mapping, 2000 steps each, and the total is exact only
// if the mutex keeps their steps apart. Two steps overlapping would lose one of them, and the
// result would fall short of 4 * 2000 = 8000.
TEST(NamedMutex, CountsFromSeveralProcessesAreExact) {
  auto name = unique_name(L"sum");
  // Made here before any helper starts, so the number begins at zero and is still there to be read
  // after the helpers have gone.
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8,
                                      (name + L"_Memory").c_str());
  std::vector<std::unique_ptr<qm_testing::child_process>> helpers;
  for (int i = 0; i < 4; ++i) {
    helpers.push_back(std::make_unique<qm_testing::child_process>(
        std::vector<std::string>{QM_KERNEL_HELPER, "add", narrow(name), "2000"}));
    ASSERT_EQ(helpers.back()->read_line(), "ready");
  }
  // All four have reported ready by now and are let go one right after another, so that their work
  // overlaps.
  for (auto& h : helpers) h->close_stdin();
  for (auto& h : helpers) EXPECT_EQ(h->read_line(), "done");
  auto* value = static_cast<const unsigned long long*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 8));
  EXPECT_EQ(*value, 8000u);
  UnmapViewOfFile(value);
  CloseHandle(mapping);
}

TEST(Waits, InvalidHandlesFail) {
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x7FFF0000), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, nullptr);
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(mapping, 0), WAIT_FAILED);  // mappings are not waitable
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(mapping);
}

TEST(InitOnce, RunsOnceAcrossThreadsAndHandsOutTheContext) {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  // Static because the callback is passed as a plain function pointer, so the lambda may not
  // capture anything.
  static std::atomic<int> runs{0};
  static int target = 0;
  auto fn = [](PINIT_ONCE, PVOID parameter, PVOID* context) -> BOOL {
    ++runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // widen the race window
    *context = parameter;
    return TRUE;
  };
  std::vector<std::thread> threads;
  std::atomic<int> agreed{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      PVOID context = nullptr;
      // Threads that lose the race have to wait until the callback has finished and then receive
      // the same context, so each of the eight must see the address of target.
      if (InitOnceExecuteOnce(&once, fn, &target, &context) && context == &target) ++agreed;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(agreed.load(), 8);
}

TEST(InitOnce, AFailedRunIsTriedAgain) {
  INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  static int calls = 0;
  // Returns FALSE on the first call and TRUE on the second. The third InitOnceExecuteOnce then
  // succeeds without calling it, so the count stays at 2.
  auto fn = [](PINIT_ONCE, PVOID, PVOID*) -> BOOL { return ++calls >= 2; };
  EXPECT_FALSE(InitOnceExecuteOnce(&once, fn, nullptr, nullptr));
  EXPECT_TRUE(InitOnceExecuteOnce(&once, fn, nullptr, nullptr));
  EXPECT_TRUE(InitOnceExecuteOnce(&once, fn, nullptr, nullptr));
  EXPECT_EQ(calls, 2);
}

TEST(NamedEvent, AnExistingNameKeepsItsKindAndStateAndOtherKindsRefuseIt) {
  const auto name = unique_name(L"e");
  HANDLE first = CreateEventW(nullptr, TRUE, TRUE, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Created again as auto-reset and clear: it stays a signalled manual-reset event.
  HANDLE second = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  // The second wait is the one that tells the kinds apart: an auto-reset event would have been
  // cleared by the first.
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(first);
  CloseHandle(second);
  // The last handle took the object away.
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, L""), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(NamedEvent, AutoResetReleasesOneWaitManualResetAllUntilReset) {
  struct row {
    BOOL manual;
    DWORD second_wait;  // what a second handle's wait sees after the first took the signal
  };
  for (const row& r : {row{FALSE, static_cast<DWORD>(WAIT_TIMEOUT)}, row{TRUE, static_cast<DWORD>(WAIT_OBJECT_0)}}) {
    SCOPED_TRACE(r.manual);
    const auto name = unique_name(L"e");
    HANDLE event = CreateEventW(nullptr, r.manual, FALSE, name.c_str());
    HANDLE other = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(WaitForSingleObject(other, 20), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(other, 0), r.second_wait);
    // Resetting through the other handle matters for the manual-reset row; the auto-reset event
    // has already been cleared by the wait.
    ASSERT_TRUE(ResetEvent(other));
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // A multiple-object wait watches it beside an event of this process.
    HANDLE local = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread setter([event] { SetEvent(event); });
    const HANDLE both[] = {local, other};
    // The local event is never set, so the wait has to end with the index of the named one, 1. The
    // signal stays until it is taken, so it does not matter whether the setter runs before or
    // during the wait, and the limit of 5 seconds keeps a failure from hanging.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 5000), WAIT_OBJECT_0 + 1);
    setter.join();
    CloseHandle(local);
    CloseHandle(event);
    CloseHandle(other);
  }
}

TEST(NamedEvent, AWaiterInAnotherProcessIsWoken) {
  const auto name = unique_name(L"e");
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  auto waiter = helper({"wait-event", narrow(name)});
  // The helper prints this before it blocks, so the signal may come a little early; the event then
  // keeps it until the helper waits.
  ASSERT_EQ(waiter.read_line(), "waiting");
  ASSERT_TRUE(SetEvent(event));
  // Read before the event is probed below, since otherwise the probe itself could take the one
  // signal away from the helper.
  EXPECT_EQ(waiter.read_line(), "signalled");
  // The waiter took the auto-reset signal.
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(event);
}

TEST(DuplicateHandle, WithinTheProcessAnyObjectIsEnteredAgain) {
  // Manual-reset, so the waits through the different handles below do not use up the signal.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, event);
  SetEvent(event);
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
  HANDLE moved = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), copy, GetCurrentProcess(), &moved, 0, FALSE,
                              DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
  // DUPLICATE_CLOSE_SOURCE has already closed this handle, so closing it again fails, while the
  // object lives on through the new one.
  EXPECT_FALSE(CloseHandle(copy));
  EXPECT_EQ(WaitForSingleObject(moved, 0), WAIT_OBJECT_0);
  HANDLE none = nullptr;
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), copy, GetCurrentProcess(), &none, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // A failed duplication leaves the caller's variable as it was.
  EXPECT_EQ(none, nullptr);
  CloseHandle(moved);
  CloseHandle(event);
}

}  // namespace
