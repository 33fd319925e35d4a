// Share modes and delete-on-close between accounts and environments: one machine-wide record of every open.
#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/files/directories.h"
#include "platform/files/drives.h"
#include "platform/files/file_handle.h"
#include "platform/files/share_access.h"
#include "testing/process/child_process.h"
#include "platform/tests/files_test_support.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr uid_t k_other_account = 65534;  // "nobody"

// The child's side of `other_account`: lines to the test on its stdout, the test's from its stdin.
struct account_side {
  void say(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(1, text.data(), text.size()) < 0) return;
  }
  void hear() {
    char c;
    while (::read(0, &c, 1) == 1 && c != '\n') {
    }
  }
};

// A forked child that runs as another account and talks to the test in lines, as a helper program
// does.
class other_account : public qm_testing::child_process {
 public:
  // `body` runs in the child after it dropped to the other account; its answer is the exit code.
  explicit other_account(const std::function<int(account_side&)>& body)
      : child_process([&body] {
          if (::setgroups(0, nullptr) != 0 || ::setgid(k_other_account) != 0 || ::setuid(k_other_account) != 0 ||
              ::geteuid() != k_other_account)
            return 90;
          account_side self;
          return body(self);
        }) {}
};

// Opens the file, says "open" or "error <code>", and holds it until the test says anything.
int hold_file(account_side& self, const std::wstring& path, DWORD access, DWORD share, DWORD flags) {
  HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    self.say("error " + std::to_string(GetLastError()));
    return 0;
  }
  self.say("open");
  self.hear();
  CloseHandle(h);
  self.say("closed");
  return 0;
}

class ShareAccounts : public TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    if (HasFatalFailure()) return;
    // Every account may use the test folder, but only a file's owner may remove it.
    ASSERT_EQ(0, ::chmod(host_.c_str(), 01777));
    folder_ = win::from_host_path(host_).wstring();
  }
  void write_shared(const std::string& name, const std::string& content) {
    write(name, content);
    ASSERT_EQ(0, ::chmod(host(name).c_str(), 0666));
  }
  std::wstring win_path(const std::string& name) const { return folder_ + L"\\" + win::utf8_to_wide(name); }
  HANDLE open(const std::string& name, DWORD access, DWORD share, DWORD flags = 0) {
    return CreateFileW(win_path(name).c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  }

  std::wstring folder_;
};

#define REQUIRE_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "a second account needs root to switch to it"

TEST_F(ShareAccounts, ShareModesHoldBetweenAccounts) {
  REQUIRE_ROOT();
  write_shared("f", "data");
  {
    // The other account holds the file exclusively: no open of ours gets in.
    const std::wstring path = win_path("f");
    other_account child([&](account_side& self) { return hold_file(self, path, GENERIC_READ | GENERIC_WRITE, 0, 0); });
    ASSERT_EQ("open", child.read_line());
    EXPECT_EQ(INVALID_HANDLE_VALUE, open("f", GENERIC_READ, k_share_all));
    EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
    EXPECT_FALSE(DeleteFileW(win_path("f").c_str()));
    EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
    child.write_line("close");
    EXPECT_EQ("closed", child.read_line());
    EXPECT_EQ(0, child.wait_exit());
  }
  // And the other way round: our exclusive reader keeps the other account out.
  HANDLE ours = open("f", GENERIC_READ, 0);
  ASSERT_NE(INVALID_HANDLE_VALUE, ours) << GetLastError();
  const std::wstring path = win_path("f");
  other_account child([&](account_side& self) { return hold_file(self, path, GENERIC_READ, k_share_all, 0); });
  EXPECT_EQ("error 32", child.read_line());
  EXPECT_EQ(0, child.wait_exit());
  CloseHandle(ours);
  EXPECT_EQ("data", read("f"));
}

TEST_F(ShareAccounts, ShareModesHoldWhateverTheRuntimeFolderVariableSays) {
  // Processes of one account that inherited different environments still see each other's opens.
  make_folder("run-a");
  make_folder("run-b");
  ::chmod(host("run-a").c_str(), 0700);
  ::chmod(host("run-b").c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", host("run-a").c_str(), 1);
  write_shared("f", "data");
  HANDLE ours = open("f", GENERIC_READ, 0);
  ASSERT_NE(INVALID_HANDLE_VALUE, ours) << GetLastError();
  for (const char* runtime : {"run-b", ""}) {
    if (*runtime)
      ::setenv("XDG_RUNTIME_DIR", host(runtime).c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    qm_testing::child_process child({QM_FILE_SHARE_HELPER, win::wide_to_utf8(win_path("f")), "80000000", "7", "0"});
    EXPECT_EQ("error 32", child.read_line()) << "with XDG_RUNTIME_DIR " << (*runtime ? runtime : "unset");
    child.close_stdin();
    child.wait_exit();
  }
  CloseHandle(ours);
}

TEST_F(ShareAccounts, AnotherAccountsDeleteOnCloseNeverRemovesOurFile) {
  REQUIRE_ROOT();
  // The other account may not remove our file (the folder is sticky). Opening it with
  // delete-on-close, forging an intent in our account's name and dying must not make our own
  // processes remove it for it.
  write_shared("ours", "keep");
  const std::wstring path = win_path("ours");
  const std::string host_path = host("ours");
  other_account child([&](account_side& self) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, k_share_all, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      self.say("error " + std::to_string(GetLastError()));
      return 0;
    }
    win::detail::file_identity id;
    win::detail::identity_of(host_path, true, id);
    const std::string record = win::detail::share_record_path(id);
    std::error_code ignored;
    fs::copy_file(record + ".delete-" + std::to_string(k_other_account), record + ".delete-0", ignored);
    fs::copy_file(record + ".delete-" + std::to_string(k_other_account), record + ".delete-" + std::to_string(::getuid()),
                  ignored);
    self.say("open");
    self.hear();
    return 0;
  });
  ASSERT_EQ("open", child.read_line());
  child.kill_hard();
  HANDLE h = open("ours", GENERIC_READ, k_share_all);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  CloseHandle(h);
  EXPECT_EQ("keep", read("ours"));
  // The forged files belong to the other account and stay; removing them is the test's cleanup.
  win::detail::file_identity id;
  ASSERT_TRUE(win::detail::identity_of(host("ours"), true, id));
  const std::string record = win::detail::share_record_path(id);
  for (const std::string& uid : {std::string("0"), std::to_string(k_other_account)}) ::unlink((record + ".delete-" + uid).c_str());
}

TEST_F(ShareAccounts, RecordsLiveInAFolderOfTheAccountsOwn) {
  ::setenv("XDG_RUNTIME_DIR", host_.c_str(), 1);
  const std::string folder = win::detail::share_record_folder();
  if (std::getenv("QUILLMERE_FILE_SHARES")) GTEST_SKIP() << "the test run moved the records";
  const std::string name = "/quillmere-shares-" + std::to_string(::geteuid());
  EXPECT_TRUE(folder == "/dev/shm" + name || folder == "/tmp" + name) << folder;
  struct stat st {};
  ASSERT_EQ(0, ::lstat(folder.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(ShareAccounts, AnotherAccountCanNeitherReadNorWriteOurRecords) {
  REQUIRE_ROOT();
  write_shared("f", "data");
  HANDLE ours = open("f", GENERIC_READ | GENERIC_WRITE, 0, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(INVALID_HANDLE_VALUE, ours) << GetLastError();
  win::detail::file_identity id;
  ASSERT_TRUE(win::detail::identity_of(host("f"), true, id));
  const std::string record = win::detail::share_record_path(id);
  const std::string folder = win::detail::share_record_folder();
  ASSERT_EQ(0, ::access(record.c_str(), F_OK)) << record;
  // The other account may neither list our records nor open one (to read it, or to lock it).
  other_account child([&](account_side& self) {
    DIR* listing = ::opendir(folder.c_str());
    self.say(listing ? "listed" : "not listed");
    if (listing) ::closedir(listing);
    const int fd = ::open(record.c_str(), O_RDWR | O_CLOEXEC);
    self.say(fd >= 0 ? "opened" : "not opened");
    if (fd >= 0) ::close(fd);
    return 0;
  });
  EXPECT_EQ("not listed", child.read_line());
  EXPECT_EQ("not opened", child.read_line());
  EXPECT_EQ(0, child.wait_exit());
  // Our open is as it was: it still keeps the other account out, and its delete is carried out.
  const std::wstring path = win_path("f");
  other_account reader([&](account_side& self) { return hold_file(self, path, GENERIC_READ, k_share_all, 0); });
  EXPECT_EQ("error 32", reader.read_line());
  EXPECT_EQ(0, reader.wait_exit());
  CloseHandle(ours);
  EXPECT_FALSE(fs::exists(host("f")));
}

TEST_F(ShareAccounts, AFolderWithAnotherAccountsFileOpenBelowItStaysWhereItIs) {
  REQUIRE_ROOT();
  make_folder("sub");
  ASSERT_EQ(0, ::chmod(host("sub").c_str(), 0777));
  write_shared("sub/f", "data");
  const std::wstring path = win_path("sub\\f");
  other_account child([&](account_side& self) { return hold_file(self, path, GENERIC_READ, k_share_all, 0); });
  ASSERT_EQ("open", child.read_line());
  EXPECT_FALSE(MoveFileExW(win_path("sub").c_str(), win_path("moved").c_str(), 0));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  child.write_line("close");
  EXPECT_EQ("closed", child.read_line());
  EXPECT_EQ(0, child.wait_exit());
  EXPECT_TRUE(MoveFileExW(win_path("sub").c_str(), win_path("moved").c_str(), 0)) << GetLastError();
}

TEST_F(ShareAccounts, ALinkPlantedAsARecordIsNeverFollowed) {
  // Anyone can make names in the shared folder: a link in a record's place must not lead the
  // layer to lock or write some other file.
  write_shared("f", "data");
  write_shared("bait", "bait");
  win::detail::file_identity id;
  ASSERT_TRUE(win::detail::identity_of(host("f"), true, id));
  const std::string record = win::detail::share_record_path(id);
  ::unlink(record.c_str());
  ASSERT_EQ(0, ::symlink(host("bait").c_str(), record.c_str()));
  HANDLE h = open("f", GENERIC_READ, k_share_all);
  EXPECT_EQ(INVALID_HANDLE_VALUE, h);
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  ::unlink(record.c_str());
  EXPECT_EQ("bait", read("bait"));
  HANDLE again = open("f", GENERIC_READ, k_share_all);
  EXPECT_NE(INVALID_HANDLE_VALUE, again) << GetLastError();
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
}

}  // namespace
