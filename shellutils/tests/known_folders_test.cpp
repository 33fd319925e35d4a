// Known folders through the table before code 9 and the system's function from 9, and perceived
// types from the system's function or the library's own lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shellutils/known_folder_table.h"
#include "shellutils/tests/shell_fixture.h"

namespace {

using namespace shell_test;

class KnownFolders : public ShellUtilsOnTempDrive {
 protected:
  void SetUp() override {
    // The base goes first, because the paths below come from its host function. A name such as
    // home given to host is seen by the library as T:\home, which is what the expected paths in
    // the tests rely on.
    ShellUtilsOnTempDrive::SetUp();
    ::setenv("HOME", host("home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", host("config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", host("data").c_str(), 1);
    ::setenv("QUILLMERE_PROGRAM_DATA", host("programdata").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", host("user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", host("machine.db3").c_str(), 1);
  }
  void TearDown() override {
    // Environment variables belong to the process, so they are removed here or later tests would
    // still see paths into this test's directory.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "QUILLMERE_PROGRAM_DATA", "QUILLMERE_USER_HIVE",
                             "QUILLMERE_MACHINE_HIVE"})
      ::unsetenv(name);
    ShellUtilsOnTempDrive::TearDown();
  }
  static std::wstring guid_text(const GUID& guid) {
    // A GUID in text has 32 digits, 4 hyphens and 2 braces, which makes 38 characters, plus the
    // terminator.
    wchar_t text[39];
    StringFromGUID2(guid, text, 39);
    return text;
  }
};

TEST_F(KnownFolders, TheTablePairsEachFolderWithItsCsidl) {
  // The expected rows are in the order of the library's table and are compared index by index. A
  // folder added to the table has to be added here at the same position.
  struct row {
    const KNOWNFOLDERID* id;
    int csidl;
  } expected[] = {
      {&FOLDERID_AdminTools, 48}, {&FOLDERID_CDBurning, 59}, {&FOLDERID_CommonAdminTools, 47},
      {&FOLDERID_CommonOEMLinks, 58}, {&FOLDERID_CommonPrograms, 23}, {&FOLDERID_CommonStartMenu, 22},
      {&FOLDERID_CommonStartup, 24}, {&FOLDERID_CommonTemplates, 45}, {&FOLDERID_ComputerFolder, 17},
      {&FOLDERID_ConnectionsFolder, 49}, {&FOLDERID_ControlPanelFolder, 3}, {&FOLDERID_Cookies, 33},
      {&FOLDERID_Desktop, 0}, {&FOLDERID_Documents, 5}, {&FOLDERID_Favorites, 6}, {&FOLDERID_Fonts, 20},
      {&FOLDERID_History, 34}, {&FOLDERID_InternetCache, 32}, {&FOLDERID_InternetFolder, 1},
      {&FOLDERID_LocalAppData, 28}, {&FOLDERID_LocalizedResourcesDir, 57}, {&FOLDERID_Music, 13},
      {&FOLDERID_NetHood, 19}, {&FOLDERID_NetworkFolder, 18}, {&FOLDERID_Pictures, 39},
      {&FOLDERID_PrintersFolder, 4}, {&FOLDERID_PrintHood, 27}, {&FOLDERID_Profile, 40},
      {&FOLDERID_ProgramData, 35}, {&FOLDERID_ProgramFiles, 38}, {&FOLDERID_ProgramFilesX86, 42},
      {&FOLDERID_ProgramFilesCommon, 43}, {&FOLDERID_ProgramFilesCommonX86, 44}, {&FOLDERID_Programs, 2},
      {&FOLDERID_PublicDesktop, 25}, {&FOLDERID_PublicDocuments, 46}, {&FOLDERID_PublicMusic, 53},
      {&FOLDERID_PublicPictures, 54}, {&FOLDERID_PublicVideos, 55}, {&FOLDERID_Recent, 8},
      {&FOLDERID_RecycleBinFolder, 10}, {&FOLDERID_ResourceDir, 56}, {&FOLDERID_RoamingAppData, 26},
      {&FOLDERID_SendTo, 9}, {&FOLDERID_StartMenu, 11}, {&FOLDERID_Startup, 7}, {&FOLDERID_System, 37},
      {&FOLDERID_SystemX86, 41}, {&FOLDERID_Templates, 21}, {&FOLDERID_Videos, 14}, {&FOLDERID_Windows, 36},
  };
  // This has to stop the test on a mismatch, since the loop uses one index for both arrays.
  ASSERT_EQ(std::size(shellutils::k_known_folders), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    // Compares addresses, so the table has to point at the FOLDERID constants themselves and not
    // at copies of them.
    EXPECT_EQ(shellutils::k_known_folders[i].id, expected[i].id) << i;
    EXPECT_EQ(shellutils::k_known_folders[i].csidl, expected[i].csidl) << i;
    // Each id is also compared by content with all rows before it, because two constants at
    // different addresses could still hold the same GUID.
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_NE(std::memcmp(expected[i].id, expected[j].id, sizeof(GUID)), 0) << i << " and " << j << " are one id";
  }
  // The ids are the system's own.
  EXPECT_EQ(guid_text(FOLDERID_Documents), L"{FDD39AD0-238F-46AF-ADB4-6C85480369C7}");
  EXPECT_EQ(guid_text(FOLDERID_Profile), L"{5E6C858F-0E22-4760-9AFE-EA3317B67173}");
  EXPECT_EQ(guid_text(FOLDERID_Desktop), L"{B4BFCC3A-DB2C-424C-B029-7FE99A87C641}");
  EXPECT_EQ(guid_text(FOLDERID_LocalAppData), L"{F1B32785-6FBA-4FCF-9D55-7B8E7F157091}");
}

TEST_F(KnownFolders, EveryRowOnTheOwnPathAsksForItsCsidl) {
  // Code 7 is below 9, so the library goes through its table and not through the system's known
  // folder function.
  use_code(7);
  for (const auto& row : shellutils::k_known_folders) {
    SCOPED_TRACE(row.csidl);
    // The marker 1 proves that a failing call writes null to the path.
    LPWSTR path = reinterpret_cast<LPWSTR>(1);
    const HRESULT hr = ShellUtils::GetKnownFolderPath(*row.id, 0, nullptr, &path);
    // CSIDL 0 belongs to FOLDERID_Desktop. The row is in the table but refused on this path, so it
    // must not reach the comparison with the system below.
    if (row.csidl == 0) {
      EXPECT_EQ(hr, E_INVALIDARG) << "the desktop's CSIDL 0 is refused";
      EXPECT_EQ(path, nullptr);
      continue;
    }
    wchar_t expected[MAX_PATH] = {};
    // The expected answer is asked from the system with the same CSIDL. A folder the system cannot
    // give has to fail with the system's own error and leave a null path, which taken returns as
    // <null>.
    const HRESULT direct = SHGetFolderPathW(nullptr, row.csidl, nullptr, SHGFP_TYPE_CURRENT, expected);
    EXPECT_EQ(hr, direct);
    EXPECT_EQ(taken(path), SUCCEEDED(direct) ? std::wstring(expected) : L"<null>");
  }
  // One fixed path in addition, so that the test does not rest only on two calls agreeing with
  // each other.
  LPWSTR documents = nullptr;
  ASSERT_EQ(ShellUtils::GetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &documents), S_OK);
  EXPECT_EQ(taken(documents), L"T:\\home\\Documents");
}

TEST_F(KnownFolders, TheSystemPathAnswersForTheMappedFolders) {
  // These paths follow the environment of SetUp: T:\config comes from XDG_CONFIG_HOME for the
  // roaming data, T:\data from XDG_DATA_HOME for the local data, and the others from HOME or the
  // program data variable.
  struct row {
    const KNOWNFOLDERID* id;
    std::wstring path;
  } rows[] = {
      {&FOLDERID_Profile, L"T:\\home"},           {&FOLDERID_Documents, L"T:\\home\\Documents"},
      {&FOLDERID_Music, L"T:\\home\\Music"},      {&FOLDERID_Pictures, L"T:\\home\\Pictures"},
      {&FOLDERID_Videos, L"T:\\home\\Videos"},    {&FOLDERID_Desktop, L"T:\\home\\Desktop"},
      {&FOLDERID_RoamingAppData, L"T:\\config"},  {&FOLDERID_LocalAppData, L"T:\\data"},
      {&FOLDERID_ProgramData, L"T:\\programdata"},
  };
  use_code(13);
  for (const auto& r : rows) {
    LPWSTR path = nullptr;
    EXPECT_EQ(ShellUtils::GetKnownFolderPath(*r.id, 0, nullptr, &path), S_OK);
    EXPECT_EQ(taken(path), r.path);
  }
  const KNOWNFOLDERID unknown = win::guid_from_text("01234567-89AB-CDEF-0123-456789ABCDEF");
  // Code 13 takes the system's function and code 7 the table, and both have to give the same
  // errors for an unknown id and for a missing result pointer.
  for (long code : {13L, 7L}) {
    use_code(code);
    LPWSTR path = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(ShellUtils::GetKnownFolderPath(unknown, 0, nullptr, &path), E_INVALIDARG) << code;
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(ShellUtils::GetKnownFolderPath(FOLDERID_Documents, 0, nullptr, nullptr), E_POINTER) << code;
  }
  // With no version reported the code is -1, and the missing pointer is still what the caller
  // hears about.
  win::set_reported_version(std::nullopt);
  EXPECT_EQ(ShellUtils::GetKnownFolderPath(FOLDERID_Documents, 0, nullptr, nullptr), E_POINTER);
}

TEST_F(KnownFolders, PerceivedTypesFromTheSystemOrTheOwnLookup) {
  // The two values differ in letter case on purpose: IMAGE in capitals must still be recognised as
  // the image type, and the text must come back as it was stored.
  for (auto [extension, value] : {std::pair{L".png", L"IMAGE"}, std::pair{L".doc", L"Document"}}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(L"Software\\Classes\\") + extension).c_str(), 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ is in bytes and counts the terminator, so IMAGE is stored as six wide
    // characters.
    ASSERT_EQ(RegSetValueExW(key, L"PerceivedType", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                             static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Both lookups agree on .png but not on .doc: the system knows the document type, while the own
  // lookup succeeds with an unspecified type and an undefined flag and still hands out the stored
  // text. For an extension without a key the own lookup fails and leaves the flag at its starting
  // 77.
  struct row {
    bool system;
    const wchar_t* extension;
    HRESULT result;
    PERCEIVED type;
    PERCEIVEDFLAG flag;
    std::wstring text;
  } rows[] = {
      {true, L".png", S_OK, PERCEIVED_TYPE_IMAGE, PERCEIVEDFLAG_SOFTCODED, L"IMAGE"},
      {true, L".doc", S_OK, PERCEIVED_TYPE_DOCUMENT, PERCEIVEDFLAG_SOFTCODED, L"Document"},
      {false, L".png", S_OK, PERCEIVED_TYPE_IMAGE, PERCEIVEDFLAG_SOFTCODED, L"IMAGE"},
      {false, L".doc", S_OK, PERCEIVED_TYPE_UNSPECIFIED, PERCEIVEDFLAG_UNDEFINED, L"Document"},
      {false, L".none", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), PERCEIVED_TYPE_UNKNOWN, 77, L"<null>"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.system ? "system " : "own ") + std::to_string(std::wcslen(r.extension)));
    // Undoes the removal made by an earlier row, so each row starts with the system's function
    // present and only the own rows take it away.
    win::restore_builtin_libraries();
    if (!r.system) win::remove_builtin_export(L"shlwapi.dll", "AssocGetPerceivedType");
    PERCEIVED type = PERCEIVED_TYPE_UNKNOWN;
    PERCEIVEDFLAG flag = 77;
    LPWSTR text = nullptr;
    EXPECT_EQ(ShellUtils::AssocGetPerceivedType(r.extension, &type, &flag, &text), r.result);
    EXPECT_EQ(type, r.type);
    EXPECT_EQ(flag, r.flag);
    EXPECT_EQ(taken(text), r.text);
  }
  // From here on the whole library is gone, so the remaining calls run through the own lookup.
  win::remove_builtin_export(L"shlwapi.dll", nullptr);
  PERCEIVED type = PERCEIVED_TYPE_UNKNOWN;
  // The flag and the text are optional and may be null; the extension and the type are required,
  // as the two calls below show.
  EXPECT_EQ(ShellUtils::AssocGetPerceivedType(L".png", &type, nullptr, nullptr), S_OK) << "no library at all";
  EXPECT_EQ(type, PERCEIVED_TYPE_IMAGE);
  EXPECT_EQ(ShellUtils::AssocGetPerceivedType(nullptr, &type, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(ShellUtils::AssocGetPerceivedType(L".png", nullptr, nullptr, nullptr), E_POINTER);
}

}  // namespace
