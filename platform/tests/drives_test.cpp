// The drive table and the mapping of Windows paths onto host paths and back.
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/files/attributes.h"
#include "platform/files/drives.h"
#include "platform/tests/files_test_support.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <unistd.h>

using DriveTable = TempDrive;

// With no variable set the table falls back to one mapping, C: onto the host's root, so each
// absolute host path has a Windows form. The lookup takes "c:" and gives back the name in upper
// case.
TEST(Drives, DefaultCIsHostRoot) {
  ::unsetenv("QUILLMERE_DRIVES");
  // The reset follows the change to the environment, so the table checked below is the one built
  // from it.
  win::reset_drives();
  auto c = win::find_drive(L"c:");
  ASSERT_TRUE(c);
  EXPECT_EQ(L"C:", c->name);
  EXPECT_EQ("/", c->host_root);
  EXPECT_EQ("/home/me", win::host_path(L"C:\\home\\me"));
  EXPECT_EQ(L"C:\\home\\me", win::from_host_path("/home/me").native());
  EXPECT_EQ(L"C:\\", win::from_host_path("/").native());
}

// Entries are separated by semicolons, each a name, "=", a host folder and flags after commas. An
// empty folder, as in "C=", takes the drive out. A relative folder or an entry without "=" is
// skipped and does not spoil the rest.
TEST(Drives, TableFromEnvironment) {
  ::setenv("QUILLMERE_DRIVES",
           "D=/srv/data/;\\\\server\\share=/mnt/share,removable;e:=/media/e,nomedium;F=relative;bad;C=", 1);
  win::reset_drives();
  auto all = win::drives();
  ASSERT_EQ(3u, all.size());  // C removed, F and "bad" skipped
  EXPECT_EQ(L"D:", all[0].name);
  EXPECT_EQ("/srv/data", all[0].host_root);
  // E: stands after the share in the variable but before it here, so the result does not follow
  // the order of the entries.
  EXPECT_EQ(L"E:", all[1].name);
  EXPECT_TRUE(all[1].no_medium);
  EXPECT_EQ(L"\\\\server\\share", all[2].name);
  EXPECT_TRUE(all[2].removable);
  EXPECT_EQ("/mnt/share/x", win::host_path(L"\\\\SERVER\\Share\\x"));
  EXPECT_EQ(L"D:\\a", win::from_host_path("/srv/data/a").native());
  // With C: gone no drive's folder contains /usr, so there is no Windows path to give and the call
  // throws.
  EXPECT_THROW(win::from_host_path("/usr"), std::runtime_error);
  // The comma operator makes the call first and reads its error afterwards, within one expression.
  EXPECT_EQ(DWORD{ERROR_NOT_READY}, (GetFileAttributesW(L"E:\\x"), GetLastError()));
  ::unsetenv("QUILLMERE_DRIVES");
  // The table is rebuilt without the variable, or later tests would see these drives.
  win::reset_drives();
}

// The GUID depends on the host folder alone, and a trailing slash makes no difference. The pattern
// asks for version 5, the name-based kind, and for a variant digit of 8, 9, a or b.
TEST(Drives, VolumeGuidIsStablePerHostFolder) {
  std::wstring a = win::volume_guid_for("/srv/data");
  EXPECT_EQ(a, win::volume_guid_for("/srv/data/"));
  EXPECT_NE(a, win::volume_guid_for("/srv/other"));
  EXPECT_TRUE(std::regex_match(win::path(a).string(),
                               std::regex("\\{[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\}")));
}

// A name needs one letter and a colon, or a server with a share, and the host folder must be
// absolute. Unmapping an unknown drive is no error and just returns false.
TEST(Drives, MapDriveRejectsBadInput) {
  EXPECT_THROW(win::map_drive(L"CC", "/x"), std::invalid_argument);
  EXPECT_THROW(win::map_drive(L"\\\\server", "/x"), std::invalid_argument);
  EXPECT_THROW(win::map_drive(L"K:", "relative"), std::invalid_argument);
  EXPECT_FALSE(win::unmap_drive(L"Q:"));
}

TEST_F(DriveTable, ResolvesEveryForm) {
  // The volume path ends in a backslash, which is why a row below can append "a\\b" to it
  // directly.
  auto volume = win::find_drive(L"T:")->volume_path();
  struct row {
    std::wstring windows;
    std::string host;
  } rows[] = {
      {L"T:\\a\\b", host("a/b")},
      {L"T:/a/b/", host("a/b")},
      {L"t:\\a", host("a")},
      {L"T:\\", host_},
      {L"T:", host_},
      {L"\\\\?\\T:\\a\\b", host("a/b")},
      {L"\\\\.\\T:\\a", host("a")},
      {volume + L"a\\b", host("a/b")},
      {L"T:\\a\\.\\b\\..\\c", host("a/c")},
      {L"T:\\..\\..\\etc", host("etc")},  // ".." never leaves the drive
  };
  for (const auto& r : rows) EXPECT_EQ(r.host, win::host_path(r.windows)) << win::path(r.windows).string();
  // A drive found through its volume GUID must be the drive the GUID was taken from.
  EXPECT_EQ(win::find_drive(L"T:")->name, win::find_volume(win::find_drive(L"T:")->volume_guid)->name);
}

TEST_F(DriveTable, ResolvesSharesAndLongUncPaths) {
  win::scoped_drive share(L"\\\\srv\\data", host_);
  EXPECT_EQ(host("x"), win::host_path(L"\\\\srv\\data\\x"));
  EXPECT_EQ(host("x"), win::host_path(L"\\\\?\\UNC\\srv\\data\\x"));
  EXPECT_EQ(host_, win::host_path(L"\\\\srv\\data"));
}

TEST_F(DriveTable, RelativePathsStartAtTheCurrentFolder) {
  make_folder("cwd");
  // The current folder belongs to the whole process, so it is kept here and put back at the end
  // for the tests that follow.
  std::string previous = std::filesystem::current_path().string();
  ASSERT_EQ(0, ::chdir(host("cwd").c_str()));
  EXPECT_EQ(host("cwd/x"), win::host_path(L"x"));
  EXPECT_EQ(host("x"), win::host_path(L"..\\x"));
  // A leading backslash starts at the root of the current drive, not at cwd.
  EXPECT_EQ(host("x"), win::host_path(L"\\x"));
  // A drive without a backslash after it starts at that drive's current folder: from cwd, ".."
  // climbs to the root and gives x.
  EXPECT_EQ(host("x"), win::host_path(L"T:..\\x"));
  ASSERT_EQ(0, ::chdir(previous.c_str()));
}

TEST_F(DriveTable, FromHostPathPicksTheClosestDrive) {
  EXPECT_EQ(L"T:\\a\\b", win::from_host_path(host("a/b")).native());
  EXPECT_EQ(L"T:\\", win::from_host_path(host_).native());
  // "x/.." cancels out before the drive is chosen, so it does not show in the result.
  EXPECT_EQ(L"T:\\a", win::from_host_path(host("x/../a")).native());
}

TEST_F(DriveTable, BadPathsGiveClearErrors) {
  win::detail::resolved_path out;
  struct row {
    std::wstring windows;
    DWORD error;
  } rows[] = {
      {L"", ERROR_PATH_NOT_FOUND},
      {L"Q:\\x", ERROR_PATH_NOT_FOUND},
      {L"\\\\?\\Q:\\x", ERROR_PATH_NOT_FOUND},
      {L"\\\\?\\", ERROR_INVALID_NAME},
      {L"\\\\nobody\\share\\x", ERROR_BAD_NETPATH},
      {L"\\\\server", ERROR_BAD_PATHNAME},
      {L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\x", ERROR_PATH_NOT_FOUND},
      {L"T:\\a<b", ERROR_INVALID_NAME},
      {L"T:\\a|b\\c", ERROR_INVALID_NAME},
      {L"T:\\a:stream", ERROR_INVALID_NAME},
      {L"T:\\*", ERROR_INVALID_NAME},
      {std::wstring(L"T:\\a\x01"), ERROR_INVALID_NAME},
  };
  for (const auto& r : rows) EXPECT_EQ(r.error, win::detail::resolve(r.windows, out)) << win::path(r.windows).string();
  // The last argument lets wildcards through in the file name, which the row "T:\\*" shows to be
  // refused by default.
  EXPECT_EQ(DWORD{ERROR_SUCCESS}, win::detail::resolve(L"T:\\dir\\*.txt", out, true));
  // host_path reports by exception the failures that resolve returns as codes.
  EXPECT_THROW(win::host_path(L"Q:\\x"), std::runtime_error);
  EXPECT_THROW(win::host_path(L""), std::runtime_error);
}

TEST_F(DriveTable, ScopedDriveRestoresThePreviousMapping) {
  {
    win::scoped_drive inner(L"T:", "/elsewhere");
    EXPECT_EQ("/elsewhere/x", win::host_path(L"T:\\x"));
  }
  // Leaving the scope brings back the fixture's mapping of T: and does not merely remove the inner
  // one.
  EXPECT_EQ(host("x"), win::host_path(L"T:\\x"));
}
