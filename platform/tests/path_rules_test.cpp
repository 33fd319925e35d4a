// Windows name rules on a mapped drive: trailing dots and separators, device names, unpaired
// surrogates, a vanished current folder, and symbolic links that would lead off the drive.
#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/files/attributes.h"
#include "platform/files/directories.h"
#include "platform/files/file_handle.h"
#include "platform/files/find.h"
#include "platform/files/reparse.h"
#include "platform/tests/files_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The last error of a CreateFileW that must fail (closing the handle should it not).
DWORD open_error(const std::wstring& name, DWORD access, DWORD disposition, DWORD flags = 0) {
  // Clears any earlier error, so that a failure which sets none cannot pass for the expected one.
  SetLastError(0);
  HANDLE h = CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, flags, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    ADD_FAILURE() << win::path(name).string() << " opened";
    return ERROR_SUCCESS;
  }
  return GetLastError();
}

// Returns false without changing the last error after a failed open, so callers can print it. With
// the default CREATE_NEW a name that already exists is a failure, which the tests use to detect
// two names falling together.
bool make_file(const std::wstring& name, DWORD disposition = CREATE_NEW) {
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  return CloseHandle(h) != FALSE;
}

// A failed open is returned as text such as "<error 5>", so a mismatch with the expected content
// prints the error code. At most 256 bytes are read, which is plenty for the short contents used
// here.
std::string read_through(const std::wstring& name) {
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
  char buffer[256];
  DWORD got = 0;
  ReadFile(h, buffer, sizeof buffer, &got, nullptr);
  CloseHandle(h);
  return std::string(buffer, got);
}

// Reads the folder through the host's own file system and not through the drive, so the tests see
// the names really stored on disk.
std::set<std::string> host_names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The first entry arrives with the search handle, so it is stored before FindNextFileW is called.
// A search that cannot start gives an empty list, the same as one that finds nothing.
std::vector<std::wstring> listed(const std::wstring& pattern) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(pattern.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return names;
  do names.push_back(data.cFileName);
  while (FindNextFileW(h, &data));
  FindClose(h);
  return names;
}

using PathRules = TempDrive;

TEST_F(PathRules, TrailingDotsAndSpacesOfTheLastNameAreDropped) {
  struct row {
    std::wstring windows;
    std::string host_name;
  } rows[] = {
      {L"T:\\plain.", "plain"},
      {L"T:\\spaced  ", "spaced"},
      {L"T:\\mixed. .. ", "mixed"},
      {L"T:\\kept.txt...", "kept.txt"},
      {L"\\\\?\\T:\\verbatim.", "verbatim."},  // "\\?\" names are taken as written
      {L"\\\\?\\T:\\verbatim ", "verbatim "},
  };
  // Each row must create a new file. For "mixed. .. " the space, two dots, space and dot are
  // removed from the end in turn, leaving "mixed"; in "kept.txt..." only the final run goes and
  // the inner dot stays.
  for (const auto& r : rows) {
    ASSERT_TRUE(make_file(r.windows)) << win::path(r.windows).string() << " error " << GetLastError();
    EXPECT_TRUE(fs::exists(host(r.host_name))) << r.host_name;
  }
  // Comparing the whole set also catches a stray file stored under an unshortened name, which the
  // separate existence checks would miss.
  EXPECT_EQ((std::set<std::string>{"plain", "spaced", "mixed", "kept.txt", "verbatim.", "verbatim "}),
            host_names(host_));
  // The same name with or without the dots is one file.
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"T:\\plain..."));
  // "plain . ." shortens to "plain", which exists, so CREATE_NEW must report a clash instead of
  // making a second file.
  EXPECT_EQ(DWORD{ERROR_FILE_EXISTS}, open_error(L"T:\\plain . .", GENERIC_WRITE, CREATE_NEW));
  // Only the last name loses them; a folder's dots stay when a separator follows.
  ASSERT_TRUE(CreateDirectoryW(L"T:\\dir.\\", nullptr));
  EXPECT_TRUE(fs::is_directory(host("dir.")));
  // Both rules in one path: "dir." keeps its dot because a separator follows, while "inner. "
  // loses its dot and space as the last name.
  ASSERT_TRUE(make_file(L"T:\\dir.\\inner. "));
  EXPECT_TRUE(fs::exists(host("dir./inner")));
}

TEST_F(PathRules, TrailingSeparatorNamesOnlyAFolder) {
  write("file", "x");
  make_folder("folder");
  // The file exists without the separator, so the error must come from the form of the name. The
  // next line repeats this with "/" and with OPEN_ALWAYS, which could otherwise create something.
  EXPECT_EQ(DWORD{ERROR_INVALID_NAME}, open_error(L"T:\\file\\", GENERIC_READ, OPEN_EXISTING));
  EXPECT_EQ(DWORD{ERROR_INVALID_NAME}, open_error(L"T:\\file/", GENERIC_READ, OPEN_ALWAYS));
  SetLastError(0);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"T:\\file\\"));
  EXPECT_EQ(DWORD{ERROR_INVALID_NAME}, GetLastError());
  EXPECT_FALSE(DeleteFileW(L"T:\\file\\"));
  EXPECT_EQ(DWORD{ERROR_INVALID_NAME}, GetLastError());
  // The refused delete above must not have fallen back to the name without its separator.
  EXPECT_EQ("x", read("file"));
  // Creating "x\" makes no file "x".
  for (DWORD disposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS})
    EXPECT_EQ(DWORD{ERROR_INVALID_NAME}, open_error(L"T:\\new\\", GENERIC_WRITE, disposition)) << disposition;
  EXPECT_FALSE(fs::exists(host("new")));
  // A folder takes the separator.
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesW(L"T:\\folder\\"));
  // FILE_FLAG_BACKUP_SEMANTICS is what allows CreateFileW to open a folder at all.
  HANDLE h = CreateFileW(L"T:\\folder\\", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);
  EXPECT_TRUE(CreateDirectoryW(L"T:\\made\\", nullptr));
  EXPECT_TRUE(fs::is_directory(host("made")));
}

// Upper and lower case are both tried, and so are extensions: only the part before the first dot
// counts, less trailing spaces. "NUL .x" is therefore NUL and "aux.tar.gz" is AUX.
TEST_F(PathRules, DeviceNamesAreNeverFiles) {
  make_folder("sub");
  const std::wstring devices[] = {L"NUL",     L"nul",      L"CON",  L"con.txt", L"Prn",   L"AUX.log",
                                  L"COM1",    L"com9.dat", L"LPT1", L"lpt9",    L"NUL .x", L"aux.tar.gz"};
  for (const auto& device : devices) {
    // Tried in the root and in a subfolder, since the rule holds for the last name wherever it
    // stands.
    for (const std::wstring& folder : {std::wstring(L"T:\\"), std::wstring(L"T:\\sub\\")}) {
      const std::wstring name = folder + device;
      EXPECT_EQ(DWORD{ERROR_INVALID_NAME}, open_error(name, GENERIC_WRITE, CREATE_ALWAYS)) << win::path(name).string();
      EXPECT_EQ(DWORD{ERROR_INVALID_NAME}, open_error(name, GENERIC_WRITE, OPEN_ALWAYS)) << win::path(name).string();
      EXPECT_FALSE(CreateDirectoryW(name.c_str(), nullptr)) << win::path(name).string();
    }
  }
  // Nothing may have reached the disk. A call could fail and still leave a file behind, so the
  // host folders are checked as well as the results.
  EXPECT_TRUE(host_names(host_) == std::set<std::string>{"sub"});
  EXPECT_TRUE(host_names(host("sub")).empty());
  // A file some other program left under such a name is not reached either.
  write("con", "left");
  EXPECT_EQ(DWORD{ERROR_INVALID_NAME}, open_error(L"T:\\con", GENERIC_READ, OPEN_EXISTING));
  EXPECT_FALSE(DeleteFileW(L"T:\\con"));
  // The file was written on the host side, so its unchanged content shows that neither the open
  // nor the delete got through to it.
  EXPECT_EQ("left", read("con"));
  // Names that only resemble devices are ordinary names.
  for (const wchar_t* name : {L"T:\\COM0", L"T:\\LPT10", L"T:\\console", L"T:\\nulx.txt", L"T:\\x.nul", L"T:\\con-1"})
    EXPECT_TRUE(make_file(name)) << win::path(name).string() << " error " << GetLastError();
  // As written, in "\\?\" form, the name is a file's like any other.
  EXPECT_TRUE(make_file(L"\\\\?\\T:\\sub\\NUL"));
  EXPECT_TRUE(fs::is_regular_file(host("sub/NUL")));
}

// A lone surrogate has no valid UTF-8 form. If each were replaced by U+FFFD, the first, second and
// last names would become the same host name, and CREATE_NEW would fail on the second of them.
TEST_F(PathRules, UnpairedSurrogatesKeepDistinctNames) {
  const std::wstring names[] = {
      std::wstring(L"a") + wchar_t(0xD800),            // a high half alone
      std::wstring(L"a") + wchar_t(0xDC00),            // a low half alone
      std::wstring(L"a") + wchar_t(0xDBFF) + L"b",     // a high half before an ordinary character
      std::wstring(L"a") + wchar_t(0xDFFF) + wchar_t(0xD800),  // halves in the wrong order
      std::wstring(L"a") + wchar_t(0xFFFD),            // the replacement character itself
  };
  for (const auto& name : names) ASSERT_TRUE(make_file(L"T:\\" + name)) << "error " << GetLastError();
  EXPECT_EQ(std::size(names), host_names(host_).size());
  std::vector<std::wstring> back = listed(L"T:\\*");
  std::set<std::wstring> expected(std::begin(names), std::end(names));
  // The listing must give back the exact original text, so the host names have to hold enough to
  // restore each lone half.
  EXPECT_EQ(expected, std::set<std::wstring>(back.begin(), back.end()));
  for (const auto& name : names) {
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((L"T:\\" + name).c_str()));
    // The same round trip without a directory search: Windows name to host path and back.
    EXPECT_EQ(L"T:\\" + name, win::from_host_path(win::host_path(L"T:\\" + name)).native());
  }
  // A pair is one character: its host name is that character's UTF-8.
  ASSERT_TRUE(make_file(std::wstring(L"T:\\") + wchar_t(0xD83D) + wchar_t(0xDE00)));
  // 0xD83D and 0xDE00 combine to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, whose UTF-8 form is F0
  // 9F 98 80.
  EXPECT_TRUE(fs::exists(host("\xF0\x9F\x98\x80")));
}

TEST_F(PathRules, RelativePathsFailWhenTheCurrentFolderIsGone) {
  make_folder("gone");
  // Saved while the current folder still exists, because it can no longer be asked for once the
  // folder is removed.
  const std::string previous = fs::current_path().string();
  ASSERT_EQ(0, ::chdir(host("gone").c_str()));
  ASSERT_EQ(0, ::rmdir(host("gone").c_str()));
  const std::string unique = "qm-relative-" + std::to_string(::getpid());
  const std::wstring name(unique.begin(), unique.end());
  // From here until the old folder is restored the checks are EXPECT, not ASSERT: an early return
  // would leave the whole test process in a removed folder.
  EXPECT_FALSE(win::try_from_host_path("relative").has_value());
  SetLastError(0);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"."));
  EXPECT_EQ(DWORD{ERROR_PATH_NOT_FOUND}, GetLastError());
  EXPECT_EQ(DWORD{ERROR_PATH_NOT_FOUND}, open_error(name, GENERIC_WRITE, CREATE_NEW));
  // A name that starts with a separator but has no drive also depends on the current folder, for
  // its drive, so it must fail in the same way.
  EXPECT_EQ(DWORD{ERROR_PATH_NOT_FOUND}, open_error(L"\\" + name, GENERIC_WRITE, CREATE_NEW));
  // Looks for a file that a relative name wrongly joined to "/" would have made. The process id in
  // the name keeps it apart from other runs, and the file is removed before the result is
  // reported.
  const bool escaped = fs::exists("/" + unique);
  ASSERT_EQ(0, ::chdir(previous.c_str()));
  if (escaped) ::unlink(("/" + unique).c_str());
  EXPECT_FALSE(escaped) << "a file was made in the host root";
}

// Drive T: over "drive" in the test folder; "outside" beside it holds what links must not reach.
class Confinement : public TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    if (HasFatalFailure()) return;
    make_folder("drive/sub");
    make_folder("outside");
    write("outside/secret", "secret");
    write("drive/sub/inner", "inner");
    // Mapped to the "drive" subfolder and not to the test folder itself, so that "outside" is a
    // real neighbour which "..", followed on the host, would reach.
    drive_ = std::make_unique<win::scoped_drive>(L"T:", host("drive"));
  }
  void TearDown() override {
    drive_.reset();
    TempFolder::TearDown();
  }
  // The target is stored as given and need not exist. A relative target is resolved from the
  // folder holding the link, so "../outside" on the drive's top level leads to the folder beside
  // the drive.
  void link(const std::string& target, const std::string& name) { fs::create_symlink(target, host("drive/" + name)); }

  std::unique_ptr<win::scoped_drive> drive_;
};

TEST_F(Confinement, LinksOnTheWayMayNotLeaveTheDrive) {
  link("../outside", "up");
  link(host("outside"), "absolute");
  link("/etc", "etc");
  link("hop2", "hop1");  // a chain that ends outside
  link("../outside", "hop2");
  // Covers a relative target, an absolute one, a chain of two links, and a path that comes back
  // through ".." before it meets the link.
  for (const std::wstring folder : {L"T:\\up", L"T:\\absolute", L"T:\\hop1", L"T:\\sub\\..\\up"}) {
    const std::wstring secret = folder + L"\\secret";
    SCOPED_TRACE(win::path(secret).string());
    EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, open_error(secret, GENERIC_READ, OPEN_EXISTING));
    EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, open_error(folder + L"\\made", GENERIC_WRITE, CREATE_ALWAYS));
    SetLastError(0);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(secret.c_str()));
    EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, GetLastError());
    EXPECT_FALSE(DeleteFileW(secret.c_str()));
    EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, GetLastError());
    EXPECT_FALSE(CreateDirectoryW((folder + L"\\dir").c_str(), nullptr));
    // Moves are tried in both directions: taking the secret onto the drive, and putting a file
    // from the drive outside.
    EXPECT_FALSE(MoveFileExW(secret.c_str(), L"T:\\stolen", MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(MoveFileExW(L"T:\\sub\\inner", (folder + L"\\planted").c_str(), 0));
    EXPECT_TRUE(listed(folder + L"\\*").empty());
  }
  EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, open_error(L"T:\\etc\\passwd", GENERIC_READ, OPEN_EXISTING));
  // The results alone do not show that nothing happened, so the host side is checked: the secret
  // is intact and alone in its folder, nothing was stolen, and the source of the refused move is
  // still there.
  EXPECT_EQ("secret", read("outside/secret"));
  EXPECT_EQ((std::set<std::string>{"secret"}), host_names(host("outside")));
  EXPECT_FALSE(fs::exists(host("drive/stolen")));
  EXPECT_EQ("inner", read("drive/sub/inner"));
}

TEST_F(Confinement, ALastLinkLeadingOutIsNotFollowed) {
  link("../outside/secret", "file-link");
  // The target does not exist, so following the link while creating would make a new file outside
  // the drive. Both creating dispositions are tried on it below.
  link("../outside/planted", "dangling");
  EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, open_error(L"T:\\file-link", GENERIC_READ, OPEN_EXISTING));
  EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, open_error(L"T:\\file-link", GENERIC_WRITE, CREATE_ALWAYS));
  EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, open_error(L"T:\\dangling", GENERIC_WRITE, CREATE_ALWAYS));
  EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, open_error(L"T:\\dangling", GENERIC_WRITE, OPEN_ALWAYS));
  // The link is first the source and then the destination of a copy, since CopyFileW has to refuse
  // it in either place.
  EXPECT_FALSE(CopyFileW(L"T:\\file-link", L"T:\\copy", FALSE));
  EXPECT_FALSE(CopyFileW(L"T:\\sub\\inner", L"T:\\dangling", FALSE));
  EXPECT_FALSE(fs::exists(host("drive/copy")));
  EXPECT_FALSE(fs::exists(host("outside/planted")));
  EXPECT_EQ("secret", read("outside/secret"));
  // The link itself is the drive's: it can be looked at, opened as a link and removed.
  EXPECT_NE(0u, GetFileAttributesW(L"T:\\file-link") & FILE_ATTRIBUTE_REPARSE_POINT);
  HANDLE h = CreateFileW(L"T:\\file-link", 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);
  EXPECT_TRUE(DeleteFileW(L"T:\\file-link"));
  EXPECT_TRUE(DeleteFileW(L"T:\\dangling"));
  // Deleting the link must remove only the link, so its target still has its content.
  EXPECT_EQ("secret", read("outside/secret"));
}

TEST_F(Confinement, LinksWithinTheDriveWork) {
  link("sub", "relative");
  link(host("drive/sub"), "absolute");
  link("sub/inner", "file-link");
  // Resolved from the drive folder, this goes up to the test folder, back into "drive", then to
  // "sub", up again, and into "sub". It steps off the drive on the way but ends inside it, and the
  // end is what counts.
  link("../drive/sub/./../sub", "round-trip");
  for (const wchar_t* name : {L"T:\\relative\\inner", L"T:\\absolute\\inner", L"T:\\file-link", L"T:\\round-trip\\inner"})
    EXPECT_EQ("inner", read_through(name)) << win::path(name).string();
  EXPECT_TRUE(make_file(L"T:\\relative\\new"));
  EXPECT_TRUE(fs::exists(host("drive/sub/new")));
}

TEST_F(Confinement, ADriveFolderReachedThroughALinkIsItsOwnRoot) {
  // U: is mapped through a symbolic link to the folder that T: maps directly. Links made on one
  // are therefore seen on both, and the root has to be compared by its real location for
  // "relative" to count as inside.
  fs::create_symlink(host("drive"), host("drive-link"));
  win::scoped_drive linked(L"U:", host("drive-link"));
  link("sub", "relative");
  EXPECT_EQ("inner", read_through(L"U:\\sub\\inner"));
  EXPECT_EQ("inner", read_through(L"U:\\relative\\inner"));
  // Resolving the root must not widen it: "../outside" is still beside the real drive folder and
  // is refused.
  link("../outside", "up");
  EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, open_error(L"U:\\up\\secret", GENERIC_READ, OPEN_EXISTING));
}

// Removes drive C: for a test and puts back what was there.
class without_drive_c {
 public:
  // The initializer runs before the body, so the mapping is remembered before it is removed.
  without_drive_c() : previous_(win::find_drive(L"C:")) { win::unmap_drive(L"C:"); }
  // Does nothing if there was no drive C: to begin with; otherwise the drive returns with its old
  // root and its removable and no-medium settings.
  ~without_drive_c() {
    if (previous_) win::map_drive(previous_->name, previous_->host_root, {previous_->removable, previous_->no_medium});
  }

 private:
  std::optional<win::drive_info> previous_;
};

TEST_F(Confinement, ReparseDataOfATargetOnNoDriveFails) {
  link("/etc", "etc");
  // Opens the link itself, with no access to data. The handle stays open across both queries, so
  // only the set of mapped drives differs between them.
  HANDLE h = CreateFileW(L"T:\\etc", 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  // Aligned for the structure the call writes into it, which a plain byte array would not
  // guarantee, and large enough for the largest reparse data.
  alignas(REPARSE_DATA_BUFFER) BYTE buffer[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
  DWORD bytes = 0;
  {
    // T: covers only the test's own folder, so without C: the target "/etc" has no Windows name to
    // report. The end of this block restores C: before the second query.
    without_drive_c gone;
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, sizeof buffer, &bytes, nullptr));
    EXPECT_EQ(DWORD{ERROR_PATH_NOT_FOUND}, GetLastError());
    EXPECT_EQ(0u, bytes);
  }
  // With C: over the host root the same target has a name again.
  EXPECT_TRUE(DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, sizeof buffer, &bytes, nullptr));
  CloseHandle(h);
}

}  // namespace
