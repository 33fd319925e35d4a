// Attributes and creation times on a file system that takes no user extended attributes (ramfs).
#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/files/attributes.h"
#include "platform/files/directories.h"
#include "platform/files/file_handle.h"
#include "platform/files/find.h"
#include "platform/tests/files_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Drive R: over a ramfs the test mounts (it needs root; without it the tests are skipped).
class NoXattrDrive : public TempFolder {
 protected:
  // The steps depend on each other: the base makes the folder, the mount covers it, the probe
  // confirms the file system, and only then is the drive mapped. A skip or a failed assertion
  // returns from here, but TearDown still runs, so it has to cope with any of these stopping
  // points.
  void SetUp() override {
    TempFolder::SetUp();
    // A fatal assertion in the base's SetUp returns from that function only, so without this check
    // the mount would go ahead on a folder that may not exist.
    if (HasFatalFailure()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a ramfs needs root";
    if (::mount("ramfs", host_.c_str(), "ramfs", MS_NOSUID | MS_NODEV, "mode=0700") != 0)
      GTEST_SKIP() << "cannot mount a ramfs here: " << std::strerror(errno);
    // Set only after a successful mount, so that TearDown unmounts nothing it did not mount.
    mounted_ = true;
    write("probe");
    // The attempt must fail with ENOTSUP. If the file system accepted user attributes, the tests
    // below could pass without ever meeting the case they are for.
    ASSERT_NE(0, ::setxattr(host("probe").c_str(), "user.probe", "1", 1, 0));
    ASSERT_EQ(ENOTSUP, errno) << "the ramfs takes user extended attributes after all";
    ::unlink(host("probe").c_str());
    drive_ = std::make_unique<win::scoped_drive>(L"R:", host_);
  }
  // Undoes SetUp in reverse. The drive goes before the mount it points into, and the unmount comes
  // before the base's TearDown, which then finds the plain folder again. MNT_DETACH takes the
  // mount out of the tree at once, even if a failed test left a file open on it.
  void TearDown() override {
    drive_.reset();
    if (mounted_) ::umount2(host_.c_str(), MNT_DETACH);
    TempFolder::TearDown();
  }

  // Shares reading, writing and deleting, so a handle opened here does not block another. The last
  // argument carries file attributes as well as flags, which is how the first test creates a
  // hidden file.
  static HANDLE open(const wchar_t* name, DWORD access, DWORD disposition, DWORD flags = 0) {
    return CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       flags, nullptr);
  }
  static void append(const wchar_t* name, const std::string& data) {
    HANDLE h = open(name, GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    // A new handle starts at offset 0, so without this move "more" would overwrite "data" instead
    // of following it.
    SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_END);
    DWORD put = 0;
    EXPECT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr));
    CloseHandle(h);
  }
  // Asks for FILE_READ_ATTRIBUTES only, so reading the time needs no access to the data. The
  // checks are EXPECT because the ASSERT macros cannot be used in a function that returns a value.
  static FILETIME creation_time(const wchar_t* name) {
    FILETIME created{};
    HANDLE h = open(name, FILE_READ_ATTRIBUTES, OPEN_EXISTING);
    EXPECT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    EXPECT_TRUE(GetFileTime(h, &created, nullptr, nullptr));
    CloseHandle(h);
    return created;
  }

  bool mounted_ = false;
  std::unique_ptr<win::scoped_drive> drive_;
};

bool operator==(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

TEST_F(NoXattrDrive, AttributesStayThroughWritesAndRenames) {
  HANDLE h = open(L"R:\\hidden", GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  DWORD put = 0;
  EXPECT_TRUE(WriteFile(h, "data", 4, &put, nullptr));
  CloseHandle(h);
  EXPECT_EQ(DWORD{FILE_ATTRIBUTE_HIDDEN}, GetFileAttributesW(L"R:\\hidden"));
  append(L"R:\\hidden", "more");
  EXPECT_EQ(DWORD{FILE_ATTRIBUTE_HIDDEN}, GetFileAttributesW(L"R:\\hidden"));

  ASSERT_TRUE(SetFileAttributesW(L"R:\\hidden", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  // Two attributes are set before the rename, so losing either one shows in the exact comparison
  // under the new name.
  ASSERT_TRUE(MoveFileExW(L"R:\\hidden", L"R:\\renamed", 0));
  EXPECT_EQ(DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}, GetFileAttributesW(L"R:\\renamed"));
  append(L"R:\\renamed", "again");
  EXPECT_EQ(DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}, GetFileAttributesW(L"R:\\renamed"));

  // Read-only still guards the file after a rename.
  ASSERT_TRUE(SetFileAttributesW(L"R:\\renamed", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(MoveFileExW(L"R:\\renamed", L"R:\\locked", 0));
  EXPECT_EQ(DWORD{FILE_ATTRIBUTE_READONLY}, GetFileAttributesW(L"R:\\locked"));
  EXPECT_FALSE(DeleteFileW(L"R:\\locked"));
  EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, GetLastError());
  EXPECT_EQ(INVALID_HANDLE_VALUE, open(L"R:\\locked", GENERIC_WRITE, OPEN_EXISTING));

  WIN32_FIND_DATAW data;
  // The search reports attributes through its own structure, so it is checked separately from
  // GetFileAttributesW.
  HANDLE search = FindFirstFileW(L"R:\\locked", &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, search);
  EXPECT_EQ(DWORD{FILE_ATTRIBUTE_READONLY}, data.dwFileAttributes);
  FindClose(search);
}

TEST_F(NoXattrDrive, CreationTimesAreKeptAndStayThroughWrites) {
  ASSERT_TRUE(CloseHandle(open(L"R:\\file", GENERIC_WRITE, CREATE_NEW)));
  const FILETIME first = creation_time(L"R:\\file");
  // A last write time far from the creation time: without a birth time the creation time must
  // not follow it.
  HANDLE h = open(L"R:\\file", GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  // The seconds are multiplied as 64-bit values: 2000000000 * 1000000000 is 2 * 10^18 nanoseconds,
  // which fits below the limit of about 9.2 * 10^18 but not in an int.
  const FILETIME written = win::filetime_from_unix_ns(std::int64_t{2000000000} * 1000000000);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
  CloseHandle(h);
  EXPECT_TRUE(first == creation_time(L"R:\\file"));

  // Half the value used for the last write time, so the two cannot be confused if one is returned
  // for the other.
  const FILETIME chosen = win::filetime_from_unix_ns(std::int64_t{1000000000} * 1000000000);
  h = open(L"R:\\file", GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  ASSERT_TRUE(SetFileTime(h, &chosen, nullptr, nullptr)) << GetLastError();
  CloseHandle(h);
  EXPECT_TRUE(chosen == creation_time(L"R:\\file"));
  append(L"R:\\file", "data");
  ASSERT_TRUE(MoveFileExW(L"R:\\file", L"R:\\moved", 0));
  EXPECT_TRUE(chosen == creation_time(L"R:\\moved"));
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(L"R:\\moved", &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, search);
  EXPECT_TRUE(chosen == data.ftCreationTime);
  FindClose(search);
}

}  // namespace
