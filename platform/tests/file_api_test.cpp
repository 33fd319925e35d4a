// Attributes, folder listings, moves, folder creation and long names on a mapped test drive.
#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/files/attributes.h"
#include "platform/files/c_runtime_files.h"
#include "platform/files/directories.h"
#include "platform/files/file_handle.h"
#include "platform/files/find.h"
#include "platform/tests/files_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using FileApi = TempDrive;

namespace {

// The names a search yields, in order; empty with the error when the search fails.
std::vector<std::wstring> list(const std::wstring& pattern, DWORD* error = nullptr) {
  // Also checks how the search ends, so tests that use it cover the end-of-search error and the
  // close as well.
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(pattern.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return names;
  }
  // The first entry arrives with the opening call, so it is stored before the next one is asked
  // for.
  do names.push_back(data.cFileName);
  while (FindNextFileW(h, &data));
  // Read before FindClose, which could change the last error. Any other code would mean the
  // listing broke off early.
  EXPECT_EQ(DWORD{ERROR_NO_MORE_FILES}, GetLastError());
  EXPECT_TRUE(FindClose(h));
  return names;
}

// The last error is cleared first, so the code returned must come from this call. The message is
// built only when the check fails, which lets a null path be passed.
DWORD error_of_attributes(const wchar_t* p) {
  SetLastError(0);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(p)) << win::path(p).string();
  return GetLastError();
}

// FILETIME counts 100 ns ticks from 1601, and 11644473600 seconds lie between 1601 and 1970.
// 11328854400 seconds of ticks give -315619200, so times before 1970 come out negative. The
// division drops parts of a second.
std::int64_t seconds_of(const FILETIME& ft) {
  std::uint64_t v = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<std::int64_t>(v / 10000000ULL) - 11644473600LL;
}

}  // namespace

TEST_F(FileApi, AttributesOfFilesAndFolders) {
  write("f.txt");
  make_folder("dir");
  EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesW(L"T:\\f.txt"));
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesW(L"T:\\dir"));
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesW(L"\\\\?\\T:\\dir"));
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesW(L"T:\\"));
  // The link reports both its target's folder bit and the reparse bit.
  ASSERT_EQ(0, ::symlink(host("dir").c_str(), host("link").c_str()));
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, GetFileAttributesW(L"T:\\link"));
}

TEST_F(FileApi, AttributeErrors) {
  write("f.txt");
  // A missing last name gives FILE_NOT_FOUND. PATH_NOT_FOUND means the way to it fails: a missing
  // folder, a file used as a folder, a drive that is not mapped, or an empty path.
  EXPECT_EQ(DWORD{ERROR_FILE_NOT_FOUND}, error_of_attributes(L"T:\\missing"));
  EXPECT_EQ(DWORD{ERROR_PATH_NOT_FOUND}, error_of_attributes(L"T:\\missing\\x"));
  EXPECT_EQ(DWORD{ERROR_PATH_NOT_FOUND}, error_of_attributes(L"T:\\f.txt\\x"));
  EXPECT_EQ(DWORD{ERROR_PATH_NOT_FOUND}, error_of_attributes(L"Q:\\x"));
  EXPECT_EQ(DWORD{ERROR_PATH_NOT_FOUND}, error_of_attributes(L""));
  EXPECT_EQ(DWORD{ERROR_INVALID_NAME}, error_of_attributes(L"T:\\a?"));
  EXPECT_EQ(DWORD{ERROR_INVALID_PARAMETER}, error_of_attributes(nullptr));
}

TEST_F(FileApi, HiddenSystemAndReadOnlyAreKept) {
  write("f.txt");
  make_folder("dir");
  ASSERT_TRUE(SetFileAttributesW(L"T:\\f.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY));
  // The whole word is compared, so the archive bit of a new file must be gone once attributes are
  // set.
  EXPECT_EQ(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY, GetFileAttributesW(L"T:\\f.txt"));
  unsigned char word[4];
  // getxattr returns the size of the value, so this checks that the attribute word is kept on the
  // host file as four bytes.
  EXPECT_EQ(4, ::getxattr(host("f.txt").c_str(), "user.quillmere.attributes", word, sizeof word));
  ASSERT_TRUE(SetFileAttributesW(L"T:\\f.txt", FILE_ATTRIBUTE_NORMAL));
  // A word that was set to NORMAL reads back as NORMAL, unlike an untouched file, which reads as
  // ARCHIVE.
  EXPECT_EQ(FILE_ATTRIBUTE_NORMAL, GetFileAttributesW(L"T:\\f.txt"));
  ASSERT_TRUE(SetFileAttributesW(L"T:\\dir", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesW(L"T:\\dir"));
  EXPECT_FALSE(SetFileAttributesW(L"T:\\missing", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(DWORD{ERROR_FILE_NOT_FOUND}, GetLastError());
}

TEST_F(FileApi, AttributesOfSymbolicLinksUseTheFallbackTable) {
  write("f.txt");
  ASSERT_EQ(0, ::symlink(host("f.txt").c_str(), host("link").c_str()));
  // Linux does not allow user extended attributes on symbolic links, so the word has to be kept
  // elsewhere. It belongs to the link itself, and the target below still reads as ARCHIVE.
  ASSERT_TRUE(SetFileAttributesW(L"T:\\link", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_REPARSE_POINT, GetFileAttributesW(L"T:\\link"));
  EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesW(L"T:\\f.txt"));
}

TEST_F(FileApi, ListingsWithPatterns) {
  make_folder("d");
  write("d/a.txt", "12345");
  write("d/B.TXT");
  write("d/c.log");
  write("d/noext");
  make_folder("d/sub");
  using v = std::vector<std::wstring>;
  // The order ignores case: B.TXT stands between a.txt and c.log, where a plain comparison of
  // character codes would put it ahead of a.txt.
  EXPECT_EQ((v{L".", L"..", L"a.txt", L"B.TXT", L"c.log", L"noext", L"sub"}), list(L"T:\\d\\*"));
  // As on Windows, *.* also matches names without a dot, such as noext and sub.
  EXPECT_EQ((v{L".", L"..", L"a.txt", L"B.TXT", L"c.log", L"noext", L"sub"}), list(L"T:\\d\\*.*"));
  EXPECT_EQ((v{L"a.txt", L"B.TXT"}), list(L"T:\\d\\*.txt"));
  EXPECT_EQ((v{L"a.txt", L"B.TXT"}), list(L"\\\\?\\T:\\d\\?.TXT"));
  EXPECT_EQ((v{L"noext"}), list(L"T:\\d\\noext.*"));
  EXPECT_EQ((v{L"a.txt"}), list(L"T:\\d\\a.txt"));
  // A pattern that names a folder yields the folder itself, not its contents.
  EXPECT_EQ((v{L"sub"}), list(L"T:\\d\\sub"));
  EXPECT_EQ((v{L".", L".."}), list(L"T:\\d\\sub\\*"));
}

TEST_F(FileApi, ListingOfADriveRootHasNoDotEntries) {
  write("x");
  EXPECT_EQ((std::vector<std::wstring>{L"x"}), list(L"T:\\*"));
}

TEST_F(FileApi, ListingErrors) {
  write("f.txt");
  // A pattern that matches nothing in an existing folder gives FILE_NOT_FOUND, while a missing
  // folder or drive gives PATH_NOT_FOUND. A trailing backslash leaves no name to search for and
  // counts as the first kind, even after a file's name.
  struct row {
    std::wstring pattern;
    DWORD error;
  } rows[] = {
      {L"T:\\*.none", ERROR_FILE_NOT_FOUND},  {L"T:\\missing", ERROR_FILE_NOT_FOUND},
      {L"T:\\nodir\\*", ERROR_PATH_NOT_FOUND}, {L"T:\\nodir\\x", ERROR_PATH_NOT_FOUND},
      {L"T:\\", ERROR_FILE_NOT_FOUND},          {L"T:\\f.txt\\", ERROR_FILE_NOT_FOUND},
      {L"Q:\\*", ERROR_PATH_NOT_FOUND},         {L"", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& r : rows) {
    DWORD error = 0;
    EXPECT_TRUE(list(r.pattern, &error).empty()) << win::path(r.pattern).string();
    EXPECT_EQ(r.error, error) << win::path(r.pattern).string();
  }
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
  EXPECT_EQ(DWORD{ERROR_INVALID_HANDLE}, GetLastError());
}

TEST_F(FileApi, FindDataCarriesSizeTimesAndAttributes) {
  write("f.bin", std::string(70000, 'x'));
  // The first entry is the access time, the second the write time. Negative seconds test times
  // before 1970, and the extra 500 ns are 5 ticks, which seconds_of drops.
  struct timespec times[2] = {{-315619200, 0}, {-315619200, 500}};  // 1960-01-01
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, host("f.bin").c_str(), times, 0));
  ASSERT_TRUE(SetFileAttributesW(L"T:\\f.bin", FILE_ATTRIBUTE_HIDDEN));
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(L"T:\\f.bin", &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_EQ(0u, data.nFileSizeHigh);
  EXPECT_EQ(70000u, data.nFileSizeLow);
  EXPECT_EQ(FILE_ATTRIBUTE_HIDDEN, data.dwFileAttributes);
  EXPECT_EQ(-315619200, seconds_of(data.ftLastWriteTime));
  EXPECT_EQ(-315619200, seconds_of(data.ftLastAccessTime));
  EXPECT_TRUE(FindClose(h));
  // The first close ended the search, so the same handle is now refused.
  EXPECT_FALSE(FindClose(h));
}

// A folder's listing reads each entry on its own: what is kept for one item (attribute word,
// creation time) shows on that item only, and every entry agrees with the item's own queries.
TEST_F(FileApi, ListingEntriesCarryWhatIsKeptForEachItem) {
  make_folder("k/plain_dir");
  make_folder("k/hidden_dir");
  write("k/plain.txt", "abc");
  write("k/hidden.txt");
  write("k/created.txt");
  ASSERT_TRUE(SetFileAttributesW(L"T:\\k\\hidden.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesW(L"T:\\k\\hidden_dir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));
  // A creation time that files made during the test will not share, so it can be traced to the one
  // item it was set on.
  const FILETIME kept_creation{0x2A3B4C5Du, 0x01C0FFEEu};
  HANDLE h = CreateFileW(L"T:\\k\\created.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  // The null arguments leave the access and write times as they are.
  ASSERT_TRUE(SetFileTime(h, &kept_creation, nullptr, nullptr));
  CloseHandle(h);

  // Rows stand in the listing's order, since the loop below pairs them with entries by index.
  // hidden.txt precedes hidden_dir because the dot sorts before the underscore.
  struct row {
    const wchar_t* name;
    DWORD attributes;
  } rows[] = {
      {L"created.txt", FILE_ATTRIBUTE_ARCHIVE},
      {L"hidden.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY},
      {L"hidden_dir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
      {L"plain.txt", FILE_ATTRIBUTE_ARCHIVE},
      {L"plain_dir", FILE_ATTRIBUTE_DIRECTORY},
  };
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(L"T:\\k\\*", &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, search);
  std::vector<WIN32_FIND_DATAW> entries;
  do {
    // Drops "." and "..", which a folder below the root lists. None of the names made here begins
    // with a dot.
    if (data.cFileName[0] != L'.') entries.push_back(data);
  } while (FindNextFileW(search, &data));
  FindClose(search);
  // Has to stop the test on a mismatch, because the loop indexes rows with the position of an
  // entry.
  ASSERT_EQ(std::size(rows), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    const std::wstring path = std::wstring(L"T:\\k\\") + rows[i].name;
    EXPECT_EQ(std::wstring(rows[i].name), entry.cFileName);
    EXPECT_EQ(rows[i].attributes, entry.dwFileAttributes) << win::path(path).string();
    EXPECT_EQ(GetFileAttributesW(path.c_str()), entry.dwFileAttributes) << win::path(path).string();
    // A search for the single item is the second reference: whatever the folder listing reports
    // must equal what the item yields when looked up alone.
    WIN32_FIND_DATAW alone;
    HANDLE one = FindFirstFileW(path.c_str(), &alone);
    ASSERT_NE(INVALID_HANDLE_VALUE, one);
    FindClose(one);
    EXPECT_EQ(alone.dwFileAttributes, entry.dwFileAttributes);
    EXPECT_EQ(alone.ftCreationTime.dwLowDateTime, entry.ftCreationTime.dwLowDateTime);
    EXPECT_EQ(alone.ftCreationTime.dwHighDateTime, entry.ftCreationTime.dwHighDateTime);
    EXPECT_EQ(alone.ftLastWriteTime.dwLowDateTime, entry.ftLastWriteTime.dwLowDateTime);
    EXPECT_EQ(alone.nFileSizeLow, entry.nFileSizeLow);
  }
  // Entry 0 is created.txt, the item whose creation time was set.
  EXPECT_EQ(kept_creation.dwLowDateTime, entries[0].ftCreationTime.dwLowDateTime);
  EXPECT_EQ(kept_creation.dwHighDateTime, entries[0].ftCreationTime.dwHighDateTime);
  // The high word changes about every 429 seconds (2^32 ticks of 100 ns), so comparing it alone is
  // enough to tell the kept time from that of files just made.
  for (std::size_t i = 1; i < entries.size(); ++i)
    EXPECT_NE(kept_creation.dwHighDateTime, entries[i].ftCreationTime.dwHighDateTime) << i;
  EXPECT_EQ(3u, entries[3].nFileSizeLow);
}

// A large folder's listing comes back complete, in the listing's order, each entry with its own
// kept attributes, however its reading is shared out.
TEST_F(FileApi, LargeListingsKeepTheirOrderAndEachEntrysAttributes) {
  make_folder("big");
  constexpr int count = 1100;
  std::vector<std::wstring> expected;
  // Names alternate between FILE and file while the padded number rises. Ignoring case, the order
  // of creation is therefore the listing's order; a case-sensitive sort would put all the FILE
  // names first.
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%04d.txt", i % 2 ? "file" : "FILE", i);
    write(std::string("big/") + name);
    expected.push_back(win::path(name).wstring());
    // Picks 5, 102, 199 and so on up to 1072, which makes the 12 hidden files counted at the end.
    if (i % 97 == 5) {
      const std::wstring path = L"T:\\big\\" + expected.back();
      ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
    }
  }
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(L"T:\\big\\*.txt", &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, search);
  std::vector<std::wstring> names;
  int hidden = 0;
  do {
    names.push_back(data.cFileName);
    const std::wstring path = L"T:\\big\\" + names.back();
    // Compares against the file's own query, so an attribute word handed to the wrong entry is
    // caught even when the count of hidden files still comes out right.
    EXPECT_EQ(GetFileAttributesW(path.c_str()), data.dwFileAttributes) << win::path(path).string();
    if (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) ++hidden;
    EXPECT_EQ(4u, data.nFileSizeLow);
  } while (FindNextFileW(search, &data));
  FindClose(search);
  // Comparing the whole vectors catches missing, repeated and misplaced names at once.
  EXPECT_EQ(expected, names);
  EXPECT_EQ(12, hidden);
}

// Searches of many threads go on at once: threads that share one search get each entry exactly
// once between them while other threads open and close searches of their own, and a closed search
// then fails as a made-up handle does.
TEST_F(FileApi, OneSearchSharedByThreadsHandsOutEachEntryOnce) {
  make_folder("shared");
  constexpr int count = 600;
  for (int i = 0; i < count; ++i) write("shared/f" + std::to_string(i) + ".txt");
  WIN32_FIND_DATAW first;
  // Opening the search already takes one of the 600 entries, so the threads share the other 599.
  HANDLE search = FindFirstFileW(L"T:\\shared\\*.txt", &first);
  ASSERT_NE(INVALID_HANDLE_VALUE, search);
  // One list per thread. The outer vector is not resized while they run, so the references they
  // hold stay valid and no lock is needed.
  std::vector<std::vector<std::wstring>> taken(4);
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (auto& names : taken) {
    threads.emplace_back([&search, &names] {
      WIN32_FIND_DATAW data;
      while (FindNextFileW(search, &data)) names.push_back(data.cFileName);
      // The last error belongs to the calling thread, so each of the four must see the end of the
      // search for itself.
      EXPECT_EQ(DWORD{ERROR_NO_MORE_FILES}, GetLastError());
    });
  }
  std::thread others([&done] {
    // Matches f10.txt to f19.txt. f1.txt is too short and f100.txt too long, which leaves ten. The
    // body runs before the flag is tested, so at least one search is made.
    do EXPECT_EQ(10u, list(L"T:\\shared\\f1?.txt").size());
    while (!done.load());
  });
  for (auto& thread : threads) thread.join();
  // Set after the sharing threads have been joined, so that the other searches can go on for as
  // long as the shared one is read.
  done.store(true);
  others.join();
  std::vector<std::wstring> all{first.cFileName};
  for (const auto& names : taken) all.insert(all.end(), names.begin(), names.end());
  // adjacent_find sees only neighbours, so the names must be sorted first. 600 names without a
  // duplicate mean that nothing was lost or handed out twice.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::size_t{count}, all.size());
  EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end()));
  WIN32_FIND_DATAW data;
  // A search that has run out but is still open goes on answering NO_MORE_FILES; after the close
  // the error becomes INVALID_HANDLE.
  EXPECT_FALSE(FindNextFileW(search, &data));
  EXPECT_EQ(DWORD{ERROR_NO_MORE_FILES}, GetLastError());
  EXPECT_TRUE(FindClose(search));
  EXPECT_FALSE(FindNextFileW(search, &data));
  EXPECT_EQ(DWORD{ERROR_INVALID_HANDLE}, GetLastError());
}

TEST_F(FileApi, CreateDirectory) {
  write("file");
  EXPECT_TRUE(CreateDirectoryW(L"T:\\new", nullptr));
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesW(L"T:\\new"));
  // An existing file blocks the name just as a folder does. Parents are not created on the way,
  // and the root of a drive answers ACCESS_DENIED rather than ALREADY_EXISTS.
  struct row {
    const wchar_t* path;
    DWORD error;
  } rows[] = {
      {L"T:\\new", ERROR_ALREADY_EXISTS},      {L"T:\\file", ERROR_ALREADY_EXISTS},
      {L"T:\\a\\b", ERROR_PATH_NOT_FOUND},     {L"T:\\file\\x", ERROR_PATH_NOT_FOUND},
      {L"T:\\", ERROR_ACCESS_DENIED},           {L"Q:\\x", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& r : rows) {
    EXPECT_FALSE(CreateDirectoryW(r.path, nullptr)) << win::path(r.path).string();
    EXPECT_EQ(r.error, GetLastError()) << win::path(r.path).string();
  }
}

TEST_F(FileApi, MoveWithoutReplaceKeepsAnExistingTarget) {
  write("a", "A");
  write("b", "B");
  // Permission to copy does not include permission to replace. The refused move must leave the
  // source in place, since the next one moves it.
  EXPECT_FALSE(MoveFileExW(L"T:\\a", L"T:\\b", MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(DWORD{ERROR_ALREADY_EXISTS}, GetLastError());
  EXPECT_TRUE(MoveFileExW(L"T:\\a", L"T:\\b", MOVEFILE_REPLACE_EXISTING));
  std::ifstream in(host("b"));
  std::string content;
  in >> content;
  // The source's content in the target shows that the file was replaced.
  EXPECT_EQ("A", content);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"T:\\a"));
}

TEST_F(FileApi, MoveRulesAndErrors) {
  write("f");
  write("ro");
  make_folder("d1");
  make_folder("d2");
  ASSERT_TRUE(SetFileAttributesW(L"T:\\ro", FILE_ATTRIBUTE_READONLY));
  // Replacing is refused when the target is a folder or read-only, even with the flag. Every row
  // must fail without touching the tree, because f, d1 and d2 are used again by later rows.
  struct row {
    const wchar_t* from;
    const wchar_t* to;
    DWORD flags;
    DWORD error;
  } rows[] = {
      {L"T:\\missing", L"T:\\x", 0, ERROR_FILE_NOT_FOUND},
      {L"T:\\nodir\\f", L"T:\\x", 0, ERROR_PATH_NOT_FOUND},
      {L"T:\\f", L"T:\\nodir\\f", 0, ERROR_PATH_NOT_FOUND},
      {L"T:\\d1", L"T:\\d2", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
      {L"T:\\f", L"T:\\d2", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
      {L"T:\\f", L"T:\\ro", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
      {L"T:\\f", L"T:\\x", MOVEFILE_DELAY_UNTIL_REBOOT, ERROR_INVALID_PARAMETER},
      {L"T:\\f", L"Q:\\x", 0, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& r : rows) {
    EXPECT_FALSE(MoveFileExW(r.from, r.to, r.flags)) << win::path(r.from).string() << " -> " << win::path(r.to).string();
    EXPECT_EQ(r.error, GetLastError()) << win::path(r.from).string() << " -> " << win::path(r.to).string();
  }
  // The target name is free here, so the folder can move, and this needs d1 and d2 to have
  // survived the refused moves.
  EXPECT_TRUE(MoveFileExW(L"T:\\d1", L"T:\\d2\\d1", 0));
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesW(L"T:\\d2\\d1"));
}

TEST_F(FileApi, MoveToAnotherDriveNeedsCopyAllowed) {
  make_folder("other");
  // U: lies in a folder of T:, so both are on one host file system. The error below must come from
  // comparing drives, not from a failed rename on the host.
  win::scoped_drive other(L"U:", host("other"));
  write("f", "content");
  ASSERT_TRUE(SetFileAttributesW(L"T:\\f", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_FALSE(MoveFileExW(L"T:\\f", L"U:\\f", 0));
  EXPECT_EQ(DWORD{ERROR_NOT_SAME_DEVICE}, GetLastError());
  EXPECT_TRUE(MoveFileExW(L"T:\\f", L"U:\\f", MOVEFILE_COPY_ALLOWED));
  // The attribute set on T: has to travel with the file to the new drive.
  EXPECT_EQ(FILE_ATTRIBUTE_HIDDEN, GetFileAttributesW(L"U:\\f"));
  make_folder("d");
  // COPY_ALLOWED covers files alone: a folder is still refused across drives.
  EXPECT_FALSE(MoveFileExW(L"T:\\d", L"U:\\d", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(DWORD{ERROR_NOT_SAME_DEVICE}, GetLastError());
}

TEST_F(FileApi, LongPathNameOfAnExistingPath) {
  write("Long Name.txt");
  const wchar_t* name = L"\\\\?\\T:\\Long Name.txt";
  // Without a buffer the result counts the terminator, and after a successful copy it does not.
  // This name has 20 characters, so the calls return 21 and then 20.
  DWORD needed = GetLongPathNameW(name, nullptr, 0);
  EXPECT_EQ(std::wcslen(name) + 1, needed);
  std::vector<wchar_t> buffer(needed);
  EXPECT_EQ(needed - 1, GetLongPathNameW(name, buffer.data(), needed));
  EXPECT_STREQ(name, buffer.data());
  EXPECT_EQ(0u, GetLongPathNameW(L"T:\\missing", buffer.data(), needed));
  EXPECT_EQ(DWORD{ERROR_FILE_NOT_FOUND}, GetLastError());
}

TEST_F(FileApi, CRuntimeOpenTakesWindowsPathsAndFailsWithTheCLibrarysErrors) {
  FILE* file = _wfopen(L"T:\\d\u00e9st.bin", L"wb");
  ASSERT_NE(file, nullptr);
  // The five bytes hold a line feed, which must reach the host file without becoming a carriage
  // return and line feed.
  ASSERT_EQ(std::fwrite("ab\ncd", 1, 5, file), 5u);
  ASSERT_EQ(std::fclose(file), 0);
  std::ifstream back(host("d\u00e9st.bin"), std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "ab\ncd");
  // "w" empties what was there; "t" is the host's binary mode.
  file = _wfopen(L"T:\\d\u00e9st.bin", L"wt");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_EQ(std::filesystem::file_size(host("d\u00e9st.bin")), 0u);

  make_folder("dir");
  // Gives the drive a link that leads outside it, for the row that must be refused with EACCES.
  ASSERT_EQ(0, ::symlink("/etc", host("out").c_str()));
  // Host paths that do not exist give ENOENT, names or modes that are not accepted give EINVAL,
  // and folders or ways off the drive give EACCES.
  const struct {
    const wchar_t* path;
    const wchar_t* mode;
    int error;
  } failures[] = {
      {L"T:\\missing\\x.bin", L"wb", ENOENT},
      {L"Q:\\x.bin", L"wb", ENOENT},             // a drive that is not mapped
      {L"T:\\a?b.bin", L"wb", EINVAL},           // a name Windows refuses
      {L"T:\\x.bin", L"q", EINVAL},              // not a mode
      {L"T:\\x.bin", L"wx", EINVAL},
      {L"T:\\dir", L"wb", EACCES},
      {L"T:\\dir", L"rb", EACCES},              // no folder opens as a file
      {L"T:\\out\\hostname", L"rb", EACCES},   // through a link off the drive
      {nullptr, L"rb", EINVAL},
      {L"T:\\x.bin", nullptr, EINVAL},
  };
  for (const auto& f : failures) {
    // A successful call need not reset errno, so it is cleared to keep one row's error from
    // passing for the next.
    errno = 0;
    EXPECT_EQ(_wfopen(f.path, f.mode), nullptr) << (f.path ? win::path(f.path).string() : "null");
    EXPECT_EQ(errno, f.error) << (f.path ? win::path(f.path).string() : "null");
  }
  // Several rows name this file with a refused mode. It must not exist afterwards, so the mode has
  // to be checked before anything is created.
  EXPECT_FALSE(std::filesystem::exists(host("x.bin")));
}
