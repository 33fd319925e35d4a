// The user's runtime folder: chosen by account, made private, and refused when it is open to others.
#include "platform/core/runtime_folder.h"

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/kernel/sync.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Checks how the user's private folder is picked and vetted, and where named kernel objects are
// placed. Each test starts with a fresh temporary directory, which is also published as
// XDG_RUNTIME_DIR, and with the path the user's folder would have inside it. The first tests pass
// that directory straight to the function that prepares the folder; the later ones let the code
// choose, and use the directory as a decoy or as the root for named objects.
class RuntimeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-runtime-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the buffer must be writable and holds the real name
    // afterwards.
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    runtime_ = pattern;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    expected_ = runtime_ + "/quillmere-" + std::to_string(::geteuid());
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(runtime_, ignored);
  }
  std::string runtime_;
  std::string expected_;
};

TEST_F(RuntimeFolder, IsMadePrivateToTheUser) {
  EXPECT_EQ(expected_, win::user_runtime_folder_in(runtime_));
  struct stat st {};
  ASSERT_EQ(0, ::stat(expected_.c_str(), &st));
  // The mask drops the file type bits of st_mode, leaving only the permissions to compare.
  EXPECT_EQ(0700u, st.st_mode & 0777u);
  EXPECT_EQ(expected_, win::user_runtime_folder_in(runtime_));  // an existing private folder is taken as it is
}

TEST_F(RuntimeFolder, AFolderOthersCanWriteToIsRefused) {
  ASSERT_EQ(0, ::mkdir(expected_.c_str(), 0700));
  // The mode given to mkdir is cut by the umask, so chmod is needed to get exactly 0777.
  ASSERT_EQ(0, ::chmod(expected_.c_str(), 0777));
  SetLastError(0);
  EXPECT_EQ("", win::user_runtime_folder_in(runtime_));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
}

TEST_F(RuntimeFolder, ALinkInItsPlaceIsRefused) {
  const std::string elsewhere = runtime_ + "/elsewhere";
  ASSERT_EQ(0, ::mkdir(elsewhere.c_str(), 0700));
  // The target is itself a private folder of the same user, so only the link can be the reason for
  // the refusal.
  ASSERT_EQ(0, ::symlink(elsewhere.c_str(), expected_.c_str()));
  EXPECT_EQ("", win::user_runtime_folder_in(runtime_));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
}

// Every process of the account must find the same folder, whatever environment it inherited (a
// program started without XDG_RUNTIME_DIR, or with another one, still sees the account's objects).
TEST_F(RuntimeFolder, FollowsTheAccountNotTheEnvironment) {
  const std::string chosen = win::user_runtime_folder();
  ASSERT_NE("", chosen);
  EXPECT_EQ(std::string::npos, chosen.find(runtime_));
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(chosen, win::user_runtime_folder());
  const std::string uid = std::to_string(::geteuid());
  EXPECT_TRUE(chosen == "/run/user/" + uid + "/quillmere-" + uid || chosen == "/tmp/quillmere-" + uid) << chosen;
}

TEST_F(RuntimeFolder, KernelObjectsFollowTheAccount) {
  // Without the test override, named objects live in the account's folder, not the environment's.
  ::unsetenv("QUILLMERE_KERNEL_OBJECTS");
  const std::string local = win::kernel_objects_folder("Local");
  ASSERT_NE("", local);
  EXPECT_EQ(win::user_runtime_folder() + "/Local", local);
  EXPECT_EQ(std::string::npos, local.find(runtime_));
}

TEST_F(RuntimeFolder, ALogonSessionHasALocalNamespaceOfItsOwnAndSharesTheGlobalOne) {
  const std::string objects = runtime_ + "/objects";
  ::setenv("QUILLMERE_KERNEL_OBJECTS", objects.c_str(), 1);
  ::unsetenv("QUILLMERE_SESSION");
  // Both mutexes are made with no session set and stay open through the loop, since a named mutex
  // lasts only while a handle to it exists.
  HANDLE services_local = CreateMutexW(nullptr, FALSE, L"Local\\session_probe");
  HANDLE services_global = CreateMutexW(nullptr, FALSE, L"Global\\session_probe");
  ASSERT_NE(services_local, nullptr);
  ASSERT_NE(services_global, nullptr);
  struct row {
    const char* session;
    std::string local;  // empty: refused
    bool sees_local;
  };
  // Session 0 shares the folder used when no session is set. "1/.." must be refused, because
  // appended to "Local-" it would resolve to the objects folder itself.
  const row rows[] = {{"0", objects + "/Local", true},
                      {"1", objects + "/Local-1", false},
                      {"12", objects + "/Local-12", false},
                      {"1/..", "", false},
                      {"-1", "", false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.session);
    ::setenv("QUILLMERE_SESSION", r.session, 1);
    EXPECT_EQ(win::kernel_objects_folder("Local"), r.local);
    EXPECT_EQ(win::kernel_objects_folder("Global"), objects + "/Global");
    // A refused session has no local folder to probe, but its global folder was still checked
    // above.
    if (r.local.empty()) continue;
    HANDLE local = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\session_probe");
    EXPECT_EQ(local != nullptr, r.sees_local);
    if (local) CloseHandle(local);
    HANDLE global = OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\session_probe");
    EXPECT_NE(global, nullptr);
    if (global) CloseHandle(global);
  }
  ::unsetenv("QUILLMERE_SESSION");
  CloseHandle(services_local);
  CloseHandle(services_global);
}

}  // namespace
