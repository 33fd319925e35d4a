// Special folders, module paths, UNC path tests, the errno table and rand_s.
#include "platform/core/errno_map.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/random.h"
#include "platform/files/shell_path.h"
#include "platform/files/special_folders.h"
#include "platform/tests/files_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <dlfcn.h>
#include <filesystem>
#include <set>
#include <vector>

using SpecialFolders = TempDrive;

TEST_F(SpecialFolders, TempPathIsTheHostTempFolderWithATrailingSeparator) {
  make_folder("tmp");
  ::setenv("TMPDIR", host("tmp").c_str(), 1);
  DWORD needed = GetTempPathW(0, nullptr);
  EXPECT_EQ(std::wcslen(L"T:\\tmp\\") + 1, needed);
  std::vector<wchar_t> buffer(needed);
  EXPECT_EQ(needed - 1, GetTempPathW(needed, buffer.data()));
  EXPECT_STREQ(L"T:\\tmp\\", buffer.data());
  ::unsetenv("TMPDIR");
}

TEST_F(SpecialFolders, TempPathOnNoDriveFails) {
  win::scoped_drive no_c(L"C:", host_);  // C: no longer holds /tmp
  ::setenv("TMPDIR", "/var/empty-nowhere", 1);
  wchar_t buffer[MAX_PATH];
  // The folder named by TMPDIR lies on no mapped drive, so there is no drive path to hand out. The
  // call returns 0 and leaves the reason in the last error.
  EXPECT_EQ(0u, GetTempPathW(MAX_PATH, buffer));
  EXPECT_EQ(DWORD{ERROR_PATH_NOT_FOUND}, GetLastError());
  ::unsetenv("TMPDIR");
}

TEST_F(SpecialFolders, LocalAppDataIsTheXdgDataFolder) {
  ::setenv("XDG_DATA_HOME", host("xdg/data").c_str(), 1);
  wchar_t buffer[MAX_PATH];
  EXPECT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer));
  EXPECT_STREQ(L"T:\\xdg\\data", buffer);
  // The test never makes this folder, so the first call must have created both levels, even
  // without CSIDL_FLAG_CREATE.
  EXPECT_TRUE(std::filesystem::is_directory(host("xdg/data")));
  // The flag shares one argument with the folder number, so it has to be separated before the
  // folder is looked up.
  EXPECT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, buffer));
  EXPECT_EQ(E_INVALIDARG, SHGetFolderPathW(nullptr, 0x0026, nullptr, 0, buffer)) << "program files are not mapped";
  ::unsetenv("XDG_DATA_HOME");
}

TEST(ModulePaths, ModuleOfAnAddressIsThisProgram) {
  HMODULE module = nullptr;
  // A static variable lies inside the program's own image. A local one would be on the stack,
  // which belongs to no module.
  static int inside_this_program = 0;
  // With the from-address flag the name parameter carries an address, hence the cast. The other
  // flag takes no reference, so there is nothing to free afterwards.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(&inside_this_program), &module));
  ASSERT_NE(nullptr, module);
  wchar_t name[MAX_PATH];
  DWORD length = GetModuleFileNameW(module, name, MAX_PATH);
  ASSERT_GT(length, 0u);
  // The kernel's link to the running executable gives the expected path independently of the
  // module functions under test.
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(win::from_host_path(program).native(), std::wstring(name, length));
  wchar_t again[MAX_PATH];
  // A null module means the program itself, so both calls must give the same name and length.
  EXPECT_EQ(length, GetModuleFileNameW(nullptr, again, MAX_PATH));
  EXPECT_STREQ(name, again);
}

TEST(ModulePaths, ModuleOfALibraryAddressIsTheLibrary) {
  // The address is taken from the library itself, so that no wrapper a tool puts in front of a
  // function (as sanitizers do for the C library's) can stand in for it.
  void* library = ::dlopen("libstdc++.so.6", RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD only finds libraries that are already loaded, so null here would mean that the
  // program does not use this one.
  ASSERT_NE(nullptr, library) << "the test program links the C++ library";
  // dlsym looks up linker names, so the C++ function has to be given in its mangled form.
  void* function = ::dlsym(library, "_ZSt9terminatev");  // std::terminate()
  ASSERT_NE(nullptr, function);
  Dl_info info{};
  ASSERT_NE(0, ::dladdr(function, &info));
  // The loader may report a symbolic link, so the path is resolved to the real file before the
  // comparison. The copy also keeps the text independent of the handle closed next.
  const std::string expected = std::filesystem::canonical(info.dli_fname).string();
  ::dlclose(library);
  HMODULE module = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(function), &module));
  // A module handle is the address at which the library is loaded, the same value dladdr reports
  // as its base.
  EXPECT_EQ(info.dli_fbase, static_cast<void*>(module));
  wchar_t name[MAX_PATH];
  DWORD length = GetModuleFileNameW(module, name, MAX_PATH);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(win::from_host_path(expected).native(), std::wstring(name, length));
}

TEST(ModulePaths, ShortBufferIsCutAndTerminated) {
  wchar_t name[5];
  // Five places hold four characters and the terminator. The result is then the buffer size, not
  // the 4 characters copied; a complete name gives a length below the size.
  EXPECT_EQ(5u, GetModuleFileNameW(nullptr, name, 5));
  EXPECT_EQ(DWORD{ERROR_INSUFFICIENT_BUFFER}, GetLastError());
  EXPECT_EQ(4u, std::wcslen(name));
  // The handle starts as a non-null value so that the null found after the failed call proves it
  // was cleared.
  HMODULE module = reinterpret_cast<HMODULE>(1);
  EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, nullptr, &module));
  EXPECT_EQ(nullptr, module);
}

TEST(ShellPaths, UncTests) {
  // After the leading pair, the last two tests go by the count of further separators: none makes a
  // server, exactly one makes a server and share. So "\\\\server\\" passes as server and share
  // although the share is empty, "\\\\server\\share\\" with its two does not, and a bare "\\\\"
  // counts as a server.
  struct row {
    const wchar_t* path;
    BOOL unc;
    BOOL server_share;
    BOOL server;  // PathIsUNCServerW
  } rows[] = {
      {L"\\\\server\\share", TRUE, TRUE, FALSE},
      {L"\\\\server\\share\\", TRUE, FALSE, FALSE},
      {L"\\\\server\\share\\dir", TRUE, FALSE, FALSE},
      {L"\\\\server", TRUE, FALSE, TRUE},
      {L"\\\\server\\", TRUE, TRUE, FALSE},
      {L"\\\\", TRUE, FALSE, TRUE},
      {L"\\\\?\\UNC\\server\\share", TRUE, FALSE, FALSE},
      {L"\\\\?\\C:\\x", FALSE, FALSE, FALSE},
      {L"\\\\?\\Volume{0a1b2c3d-0000-1111-2222-333344445555}\\", FALSE, FALSE, FALSE},
      {L"C:\\x", FALSE, FALSE, FALSE},
      {L"//server/share", FALSE, FALSE, FALSE},
      {L"", FALSE, FALSE, FALSE},
      {nullptr, FALSE, FALSE, FALSE},
  };
  for (const auto& r : rows) {
    std::string shown = r.path ? win::path(r.path).string() : "(null)";
    EXPECT_EQ(r.unc, PathIsUNCW(r.path)) << shown;
    EXPECT_EQ(r.server_share, PathIsUNCServerShareW(r.path)) << shown;
    EXPECT_EQ(r.server, PathIsUNCServerW(r.path)) << shown;
    // Only UNC paths reach the network on this layer.
    EXPECT_EQ(r.unc, PathIsNetworkPathW(r.path)) << shown;
  }
}

TEST(ShellPaths, PrefixesEndWhereAnElementEnds) {
  // Matching characters are not enough: the path must end there, go on with a separator, or the
  // prefix must itself end in one. "C:\\Docs" matches the first 7 characters of "C:\\Docs2", but
  // the next is "2", so it is refused. Case is ignored, also in the shell's "::{...}" names, and
  // an empty or null text gives FALSE.
  struct row {
    const wchar_t* prefix;
    const wchar_t* path;
    BOOL is_prefix;
  } rows[] = {
      {L"C:\\Docs", L"C:\\Docs\\a.txt", TRUE},
      {L"C:\\Docs", L"C:\\Docs", TRUE},
      {L"c:\\docs", L"C:\\DOCS\\x", TRUE},
      {L"C:\\Docs", L"C:\\Docs2", FALSE},
      {L"C:\\Docs\\", L"C:\\Docs\\x", TRUE},
      {L"C:\\", L"C:\\x", TRUE},
      {L"C:\\Docs\\x", L"C:\\Docs", FALSE},
      {L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}",
       L"::{20d04fe0-3aea-1069-a2d8-08002b30309d}\\::{5fa947b5-650a-4374-8a9a-5efa4f126834}\\Photos", TRUE},
      {L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}",
       L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126835}", FALSE},
      {L"\\\\server\\share", L"\\\\server\\share\\dir", TRUE},
      {L"", L"C:\\x", FALSE},
      {nullptr, L"C:\\x", FALSE},
      {L"C:\\x", nullptr, FALSE},
  };
  for (const auto& r : rows) {
    std::string shown = (r.prefix ? win::path(r.prefix).string() : "(null)") + " / " + (r.path ? win::path(r.path).string() : "(null)");
    EXPECT_EQ(r.is_prefix, PathIsPrefixW(r.prefix, r.path)) << shown;
  }
}

TEST(ShellPaths, TheFileNamePartFollowsTheLastSeparator) {
  // A separator with nothing after it starts no new part, so "C:\\a\\b\\" gives "b\\" and not an
  // empty name. A drive colon and a forward slash also end the folder part.
  struct row {
    const wchar_t* path;
    const wchar_t* name;
  } rows[] = {
      {L"C:\\Program Files\\Office\\WINWORD.EXE", L"WINWORD.EXE"},
      {L"C:\\Windows\\System32\\comdlg32.dll", L"comdlg32.dll"},
      {L"comdlg32.dll", L"comdlg32.dll"},
      {L"C:file.txt", L"file.txt"},
      {L"C:\\a\\b\\", L"b\\"},
      {L"/usr/bin/x", L"x"},
      {L"", L""},
  };
  for (const auto& r : rows) {
    LPWSTR name = PathFindFileNameW(r.path);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, r.name) << win::path(r.path).string();
    // The answer points into the text given.
    EXPECT_GE(name, r.path);
  }
  EXPECT_EQ(PathFindFileNameW(nullptr), nullptr);
}

TEST(ShellPaths, PatternsMatchWithoutRegardToCase) {
  // The pattern must cover the whole name, so "*.DOC" refuses "report.docx". A question mark needs
  // exactly one character: "do?x" takes "docx" but not "dox". Semicolons separate alternatives,
  // and a blank after one is skipped. "*.*" also takes names without a dot, and "<" stands only
  // for itself.
  struct row {
    const wchar_t* file;
    const wchar_t* pattern;
    BOOL matches;
  } rows[] = {
      {L"Report.DOCX", L"*.docx", TRUE},
      {L"report.docx", L"*.DOC", FALSE},
      {L"report.docx", L"report.do?x", TRUE},
      {L"report.dox", L"report.do?x", FALSE},
      {L"README", L"*.*", TRUE},
      {L"a.b.c", L"*.c", TRUE},
      {L"abc", L"a*c", TRUE},
      {L"abcd", L"a*c", FALSE},
      {L"mail.msg", L"*.txt;*.msg", TRUE},
      {L"mail.msg", L"*.txt; *.MSG", TRUE},
      {L"mail.msg", L"*.txt;", FALSE},
      {L"anything", L"*", TRUE},
      {L"", L"*", TRUE},
      {L"x", L"", FALSE},
      {L"a<b", L"a<b", TRUE},
      {L"axb", L"a<b", FALSE},
  };
  for (const auto& r : rows)
    EXPECT_EQ(r.matches, PathMatchSpecW(r.file, r.pattern)) << win::path(r.file).string() << " / " << win::path(r.pattern).string();
  EXPECT_FALSE(PathMatchSpecW(nullptr, L"*"));
  EXPECT_FALSE(PathMatchSpecW(L"x", nullptr));
}

TEST_F(SpecialFolders, ErrnoTable) {
  make_folder("dir");
  // ENOENT does not tell which part of the path is missing, so the path decides: "dir" exists and
  // only the file is missing, while "nodir" itself is absent in the next case.
  EXPECT_EQ(DWORD{ERROR_FILE_NOT_FOUND}, win::error_from_errno_at(ENOENT, host("dir/missing")));
  EXPECT_EQ(DWORD{ERROR_PATH_NOT_FOUND}, win::error_from_errno_at(ENOENT, host("nodir/missing")));
  EXPECT_EQ(DWORD{ERROR_PATH_NOT_FOUND}, win::error_from_errno_at(ENOTDIR, host("dir/x")));
  EXPECT_EQ(DWORD{ERROR_ALREADY_EXISTS}, win::error_from_errno(EEXIST));
  // EEXIST has two Windows counterparts. The second argument lets the caller choose one in place
  // of the default ERROR_ALREADY_EXISTS.
  EXPECT_EQ(DWORD{ERROR_FILE_EXISTS}, win::error_from_errno(EEXIST, ERROR_FILE_EXISTS));
  EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, win::error_from_errno(EACCES));
  EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, win::error_from_errno(EPERM));
  EXPECT_EQ(DWORD{ERROR_DISK_FULL}, win::error_from_errno(ENOSPC));
  EXPECT_EQ(DWORD{ERROR_DIR_NOT_EMPTY}, win::error_from_errno(ENOTEMPTY));
  EXPECT_EQ(DWORD{ERROR_NOT_SAME_DEVICE}, win::error_from_errno(EXDEV));
  EXPECT_EQ(DWORD{ERROR_FILENAME_EXCED_RANGE}, win::error_from_errno(ENAMETOOLONG));
  // The code is both returned and stored as the last error, which the next line reads back.
  EXPECT_EQ(DWORD{ERROR_DISK_FULL}, win::set_last_error_from_errno(ENOSPC, host("x")));
  EXPECT_EQ(DWORD{ERROR_DISK_FULL}, GetLastError());
}

TEST(RandS, GivesVaryingValues) {
  std::set<unsigned int> seen;
  for (int i = 0; i < 16; ++i) {
    unsigned int value = 0;
    ASSERT_EQ(0, rand_s(&value));
    seen.insert(value);
  }
  // Asking for more than 8 different values out of 16 tolerates a chance repeat but still fails a
  // generator that is stuck or cycles through a few values.
  EXPECT_GT(seen.size(), 8u);
  EXPECT_EQ(EINVAL, rand_s(nullptr));
}
