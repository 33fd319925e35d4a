// The system image lists, file icons and type names, the default extractor over a module's icon
// groups and the stock icons, and indirect strings of a module loaded for its resources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/shell/association_texts.h"
#include "platform/shell/associations.h"
#include "platform/shell/icons/extract_icon.h"
#include "platform/shell/icons/system_image_list.h"
#include "platform/shell/shell_file_info.h"
#include "platform/tests/helpers/test_icon_module.h"
#include "platform/tests/shell_test_support.h"
#include "platform/ui/core/metrics.h"
#include "platform/ui/gdi/icon_info.h"
#include "platform/ui/resources/icon_resources.h"
#include "platform/windows.h"

namespace {

using namespace shell_test;

// A width of -1 marks an icon that could not be read. Pixels are stored row by row, so in a
// 16-pixel icon at(8, 8) is element 8 * 16 + 8 = 136. The checked access throws on a position
// outside the picture, or on an icon that was not read.
struct icon_pixels {
  int width = -1, height = -1;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels.at(static_cast<std::size_t>(y * width + x)); }
};

// GetIconInfo hands out new bitmaps that belong to the caller, so both are deleted here; otherwise
// the bitmap count in TearDown would not balance. The icon itself stays with the caller, who still
// has to destroy it.
icon_pixels read_icon(HICON icon) {
  icon_pixels out;
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return out;
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
  out.width = bitmap.bmWidth;
  out.height = bitmap.bmHeight;
  out.pixels = win::ui::bitmap_pixels(info.hbmColor);
  DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return out;
}

// Writes one string value under the user's classes; a null name means the key's default value. A
// failed ASSERT leaves only this function, and the calling test goes on.
void set_text(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (L"Software\\Classes\\" + key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &h, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and includes the terminator: a text of 17 characters is stored as 18 wide
  // characters.
  ASSERT_EQ(RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

// The program's own icon, as a program's icon location names its own file.
const win::resource_table g_program_icons(win::ui::icon_resources(
    7, 1, {win::ui::icon_picture{32, 32, std::vector<std::uint32_t>(32 * 32, 0xFF102030u)}}));

std::wstring module_path() { return win::from_host_path(QM_TEST_ICON_MODULE).wstring(); }

// Each test runs between two counts of live icons, bitmaps and image lists. A test must therefore
// destroy the icons it obtains, or TearDown fails even though its own checks passed.
class ShellIcons : public ShellOnTempDrive {
 protected:
  void SetUp() override {
    ShellOnTempDrive::SetUp();
    ::setenv("QUILLMERE_USER_HIVE", host("user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", host("machine.db3").c_str(), 1);
    win::shell::seed_associations();
    // The lists live as long as the process: made before the balance is taken.
    IImageList* list = nullptr;
    ASSERT_EQ(SHGetImageList(SHIL_SMALL, IID_IImageList, reinterpret_cast<void**>(&list)), S_OK);
    list->Release();
    // The counts are taken last in SetUp, so whatever seeding and the first use of the lists
    // created is part of the starting balance.
    gdi_ = win::ui::live_gdi_objects();
    lists_ = win::ui::live_image_lists();
  }
  void TearDown() override {
    // Counted before the base TearDown, so that only what the test body left behind can make a
    // difference.
    const auto now = win::ui::live_gdi_objects();
    EXPECT_EQ(now.icons, gdi_.icons) << win::ui::describe_live_gdi_objects();
    EXPECT_EQ(now.bitmaps, gdi_.bitmaps) << win::ui::describe_live_gdi_objects();
    EXPECT_EQ(win::ui::live_image_lists(), lists_);
    ShellOnTempDrive::TearDown();
  }

  // The caller owns the returned reference and must release it. On failure the result is recorded
  // and null comes back, so a caller that cannot go on has to check the pointer itself.
  static IImageList* list(int shil) {
    IImageList* out = nullptr;
    EXPECT_EQ(SHGetImageList(shil, IID_IImageList, reinterpret_cast<void**>(&out)), S_OK);
    return out;
  }

  win::ui::gdi_counts gdi_{};
  std::size_t lists_ = 0;
};

TEST_F(ShellIcons, EachListHasItsSizeAndGivesIconsOfIt) {
  const struct {
    int shil;
    int side;
  } rows[] = {{SHIL_SMALL, 16}, {SHIL_LARGE, 32}, {SHIL_EXTRALARGE, 48}, {SHIL_SYSSMALL, 16}, {SHIL_JUMBO, 256}};
  // One index serves all the lists: the same number is used below to fetch the folder in every
  // size.
  const int folder = win::shell::system_icon_index(L"C:\\Windows\\System32\\shell32.dll", 3);
  ASSERT_GE(folder, 0);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shil);
    IImageList* images = list(row.shil);
    ASSERT_NE(images, nullptr);
    int cx = 0, cy = 0, count = 0;
    EXPECT_EQ(images->GetIconSize(&cx, &cy), S_OK);
    EXPECT_EQ(cx, row.side);
    EXPECT_EQ(cy, row.side);
    EXPECT_EQ(images->GetImageCount(&count), S_OK);
    // Indexes start at 0, so a list that holds the folder must have more images than the folder's
    // index.
    EXPECT_GT(count, folder);
    for (UINT flags : {ILD_NORMAL, ILD_IMAGE}) {
      HICON icon = nullptr;
      ASSERT_EQ(images->GetIcon(folder, flags, &icon), S_OK);
      const icon_pixels pixels = read_icon(icon);
      EXPECT_EQ(pixels.width, row.side);
      EXPECT_EQ(pixels.height, row.side);
      DestroyIcon(icon);
    }
    // Preset to a value that is not null, so the check below proves that the failing call cleared
    // it. The count is the first index past the end: with 5 images the valid ones are 0 to 4.
    HICON none = reinterpret_cast<HICON>(1);
    EXPECT_EQ(images->GetIcon(count, ILD_NORMAL, &none), E_INVALIDARG);
    EXPECT_EQ(none, nullptr);
    images->Release();
  }
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(SHGetImageList(SHIL_LAST + 1, IID_IImageList, &other), E_INVALIDARG);
  EXPECT_EQ(other, nullptr);
  // The list number is valid here and only the interface is wrong, which gives a different error
  // from the unknown list above.
  EXPECT_EQ(SHGetImageList(SHIL_SMALL, IID_IShellFolder, &other), E_NOINTERFACE);
}

TEST_F(ShellIcons, OneIndexPerLocationAcrossCallsAndNames) {
  // SHGFI_USEFILEATTRIBUTES makes the name and the attributes passed in decide, so the files named
  // below need not exist.
  const UINT flags = SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES;
  SHFILEINFOW first{}, second{}, upper{}, folder{}, other_folder{};
  const DWORD_PTR small = SHGetFileInfoW(L"a.txt", FILE_ATTRIBUTE_NORMAL, &first, sizeof(first), flags);
  EXPECT_EQ(small, reinterpret_cast<DWORD_PTR>(win::shell::system_image_list(SHIL_SMALL)));
  IImageList* images = list(SHIL_SMALL);
  int count = 0;
  images->GetImageCount(&count);
  SHGetFileInfoW(L"T:\\missing\\b.txt", FILE_ATTRIBUTE_NORMAL, &second, sizeof(second), flags);
  // Asks without the small-icon flag. The index must still equal the first one, because an index
  // does not depend on the size asked for.
  SHGetFileInfoW(L"C.TXT", FILE_ATTRIBUTE_NORMAL, &upper, sizeof(upper), flags & ~SHGFI_SMALLICON);
  SHGetFileInfoW(L"*", FILE_ATTRIBUTE_DIRECTORY, &folder, sizeof(folder), flags);
  SHGetFileInfoW(L"Pictures", FILE_ATTRIBUTE_DIRECTORY, &other_folder, sizeof(other_folder), flags);
  EXPECT_EQ(first.iIcon, second.iIcon);
  EXPECT_EQ(first.iIcon, upper.iIcon);
  EXPECT_EQ(folder.iIcon, other_folder.iIcon);
  EXPECT_NE(first.iIcon, folder.iIcon);
  // The folder's location ("shell32.dll,4" of the seeded Directory type) is one more image; the
  // same location spelled in another case is the same one.
  EXPECT_EQ(win::shell::system_icon_index(L"c:\\windows\\system32\\SHELL32.DLL", 4), folder.iIcon);
  int after = 0;
  images->GetImageCount(&after);
  // An upper bound rather than an equality: the lists outlive a single test, so the folder's image
  // may already have been there when the count was taken.
  EXPECT_LE(after, count + 1);
  images->Release();
  // A module path: each index and id once; the same group by index and by id shows the same colour.
  const int by_index = win::shell::system_icon_index(module_path(), 1);
  // A negative number names a group by its id, a positive one by its position. Position 1 and id 2
  // are the same group, so both icons must show the colour of k_groups[1].
  const int by_id = win::shell::system_icon_index(module_path(), -2);
  ASSERT_GE(by_index, 0);
  ASSERT_GE(by_id, 0);
  EXPECT_EQ(win::shell::system_icon_index(module_path(), 1), by_index);
  IImageList* large = list(SHIL_LARGE);
  HICON a = nullptr, b = nullptr;
  large->GetIcon(by_index, ILD_NORMAL, &a);
  large->GetIcon(by_id, ILD_NORMAL, &b);
  // The middle of the 32-pixel icon is compared.
  EXPECT_EQ(read_icon(a).at(16, 16), test_icon_module::k_groups[1].colour);
  EXPECT_EQ(read_icon(b).at(16, 16), test_icon_module::k_groups[1].colour);
  DestroyIcon(a);
  DestroyIcon(b);
  large->Release();
  // Cleared first, so that the error read afterwards comes from the lookup that fails. The missing
  // file below needs no second reset, because it must give a different code.
  SetLastError(0);
  EXPECT_EQ(win::shell::system_icon_index(module_path(), 7), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(win::shell::system_icon_index(L"T:\\nothere.dll", 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(ShellIcons, TheJumboSlotOfAnIconWithoutA256PixelPictureHoldsIts48PixelOneInTheCorner) {
  IImageList* jumbo = list(SHIL_JUMBO);
  IImageList* extra = list(SHIL_EXTRALARGE);
  const struct {
    int id;
    bool has_256;
  } rows[] = {{1, true}, {2, false}, {5, false}, {200, false}, {300, true}, {101, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    std::uint32_t colour = 0;
    for (const auto& group : test_icon_module::k_groups)
      if (group.id == row.id) colour = group.colour;
    // The ids are negated to look the groups up by id. The rows can then name the groups in any
    // order, whatever their positions in the module.
    const int index = win::shell::system_icon_index(module_path(), -row.id);
    ASSERT_GE(index, 0);
    HICON big = nullptr, corner = nullptr;
    ASSERT_EQ(jumbo->GetIcon(index, ILD_IMAGE, &big), S_OK);
    ASSERT_EQ(extra->GetIcon(index, ILD_IMAGE, &corner), S_OK);
    const icon_pixels b = read_icon(big), c = read_icon(corner);
    ASSERT_EQ(b.width, 256);
    ASSERT_EQ(c.width, 48);
    // The 48 * 48 = 2304 comparisons are folded into one flag, so a mismatch gives one failure
    // instead of thousands.
    bool same_corner = true;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) same_corner = same_corner && b.at(x, y) == c.at(x, y);
    EXPECT_TRUE(same_corner);
    EXPECT_EQ(b.at(0, 0), colour);
    // The rest is empty exactly when there is no 256-pixel picture.
    EXPECT_EQ(b.at(200, 200), row.has_256 ? colour : 0u);
    // Column 48 is the first one outside the corner, whose columns are 0 to 47. This catches a
    // picture stretched or placed slightly too far, which the distant point (200, 200) could miss.
    EXPECT_EQ(b.at(48, 10), row.has_256 ? colour : 0u);
    DestroyIcon(big);
    DestroyIcon(corner);
  }
  jumbo->Release();
  extra->Release();
}

TEST_F(ShellIcons, TypeNamesAndIconsByNameAlone) {
  const struct {
    const wchar_t* path;
    DWORD attributes;
    const wchar_t* type;
  } rows[] = {
      {L"*", FILE_ATTRIBUTE_DIRECTORY, L"File folder"},
      {L"*", FILE_ATTRIBUTE_NORMAL, L"File"},
      {L".txt", FILE_ATTRIBUTE_NORMAL, L"Text Document"},
      {L"T:\\missing\\notes.TXT", FILE_ATTRIBUTE_NORMAL, L"Text Document"},
      {L".xyz", FILE_ATTRIBUTE_NORMAL, L"XYZ File"},
      {L"T:\\missing\\archive.xyz", FILE_ATTRIBUTE_NORMAL, L"XYZ File"},
  };
  // A bare "*" or an extension alone is enough as a name. For .xyz, which has no type name of its
  // own, the text is made from the extension in capitals: "XYZ File".
  for (const auto& row : rows) {
    SHFILEINFOW info{};
    ASSERT_NE(SHGetFileInfoW(row.path, row.attributes, &info, sizeof(info),
                             SHGFI_TYPENAME | SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES),
              0u);
    EXPECT_STREQ(info.szTypeName, row.type);
    EXPECT_EQ(read_icon(info.hIcon).width, 16);
    EXPECT_TRUE(DestroyIcon(info.hIcon));
  }
  // Without the flag the item must exist, and its own attributes count.
  SHFILEINFOW info{};
  EXPECT_EQ(SHGetFileInfoW(L"T:\\missing\\x.txt", FILE_ATTRIBUTE_NORMAL, &info, sizeof(info), SHGFI_TYPENAME), 0u);
  // The normal-file attribute passed in is ignored: the folder exists, and its real attributes
  // make it a "File folder".
  ASSERT_NE(SHGetFileInfoW(L"T:\\Docs", FILE_ATTRIBUTE_NORMAL, &info, sizeof(info), SHGFI_TYPENAME), 0u);
  EXPECT_STREQ(info.szTypeName, L"File folder");
  ASSERT_NE(SHGetFileInfoW(L"T:\\Docs\\a.txt", 0, &info, sizeof(info), SHGFI_TYPENAME), 0u);
  EXPECT_STREQ(info.szTypeName, L"Text Document");
}

TEST_F(ShellIcons, DefaultExtractorOverTheModulesGroupsByIndexAndById) {
  const int large_system = GetSystemMetrics(SM_CXICON), small_system = GetSystemMetrics(SM_CXSMICON);
  int index = 0;
  for (const auto& group : test_icon_module::k_groups) {
    // Each group is fetched twice, by its position and by its negated id. The position moves on
    // only after both, so it stays in step with k_groups.
    for (int at : {index, -static_cast<int>(group.id)}) {
      SCOPED_TRACE(at);
      HICON large = nullptr, small = nullptr;
      // The low word is the size of the large icon and the high word that of the small one, here
      // 48 and 16.
      ASSERT_EQ(SHDefExtractIconW(module_path().c_str(), at, 0, &large, &small, MAKELONG(48, 16)), S_OK);
      const icon_pixels l = read_icon(large), s = read_icon(small);
      EXPECT_EQ(l.width, 48);
      EXPECT_EQ(s.width, 16);
      EXPECT_EQ(l.at(24, 24), group.colour);
      EXPECT_EQ(s.at(8, 8), group.colour);
      DestroyIcon(large);
      DestroyIcon(small);
    }
    ++index;
  }
  // Size 0: the system's sizes; one pointer alone is fine.
  HICON large = nullptr, small = nullptr;
  ASSERT_EQ(SHDefExtractIconW(module_path().c_str(), 0, 0, &large, &small, 0), S_OK);
  EXPECT_EQ(read_icon(large).width, large_system);
  EXPECT_EQ(read_icon(small).width, small_system);
  DestroyIcon(large);
  DestroyIcon(small);
  // Only the small icon is asked for, so the high word, 24, decides; the 256 in the low word has
  // no icon to apply to.
  ASSERT_EQ(SHDefExtractIconW(module_path().c_str(), -300, 0, nullptr, &small, MAKELONG(256, 24)), S_OK);
  EXPECT_EQ(read_icon(small).width, 24);
  DestroyIcon(small);
  // Icons the module lacks, and modules that are not there.
  const struct {
    std::wstring file;
    int index;
    HRESULT hr;
  } failures[] = {
      {module_path(), 7, S_FALSE},
      {module_path(), -3, S_FALSE},
      {module_path(), -70000, S_FALSE},
      {L"T:\\nothere.dll", 0, E_FAIL},
      {L"T:\\Docs\\a.txt", 0, E_FAIL},
      {L"C:\\Windows\\System32\\shell32.dll", 40, S_FALSE},
      {L"", 0, E_INVALIDARG},
  };
  for (const auto& row : failures) {
    // Both handles start as non-null values, which shows that every failure in the table clears
    // them.
    large = small = reinterpret_cast<HICON>(1);
    EXPECT_EQ(SHDefExtractIconW(row.file.c_str(), row.index, 0, &large, &small, 0), row.hr);
    EXPECT_EQ(large, nullptr);
    EXPECT_EQ(small, nullptr);
  }
}

TEST_F(ShellIcons, AProgramsOwnFileNamesItsIcons) {
  WCHAR program[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  HICON large = nullptr;
  // A plain 32 is a low word with a zero high word, which is enough because only the large icon is
  // requested.
  ASSERT_EQ(SHDefExtractIconW(program, 0, 0, &large, nullptr, 32), S_OK);
  EXPECT_EQ(read_icon(large).at(5, 5), 0xFF102030u);
  DestroyIcon(large);
  // The 7 is the one given to g_program_icons above, asked for here as an id by the minus sign.
  const int index = win::shell::system_icon_index(program, -7);
  EXPECT_GE(index, 0);
}

TEST_F(ShellIcons, StockIconsAnswerForShell32InAnyCaseAndFolder) {
  const struct {
    const wchar_t* file;
    int index;
  } rows[] = {{L"shell32.dll", 3}, {L"SHELL32.dll", 3}, {L"C:\\Windows\\System32\\Shell32.DLL", -4},
              {L"Shell32.dll", -246}, {L"shell32.dll", -267}, {L"%SystemRoot%\\system32\\shell32.dll", 0}};
  // Filled by the first row with index 3 and compared in the row with -4, so an index-3 row has to
  // stay ahead of that one in the table.
  std::vector<std::uint32_t> folder_by_index;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.index);
    HICON large = nullptr;
    ASSERT_EQ(SHDefExtractIconW(row.file, row.index, 0, &large, nullptr, MAKELONG(32, 16)), S_OK);
    const icon_pixels pixels = read_icon(large);
    EXPECT_EQ(pixels.width, 32);
    // Folder index 3 is group id 4: the same picture.
    if (row.index == 3 && folder_by_index.empty()) folder_by_index = pixels.pixels;
    if (row.index == -4) { EXPECT_EQ(pixels.pixels, folder_by_index); }
    DestroyIcon(large);
  }
  // The "SHELL32.dll,3" location of a command's icon, parsed as the commands parse it.
  WCHAR location[] = L"SHELL32.dll,3";
  // The call cuts the text at the comma and returns the number: location becomes "SHELL32.dll" and
  // index 3. It writes into the buffer, so the location has to be an array and not a pointer to a
  // literal.
  const int index = PathParseIconLocationW(location);
  HICON icon = nullptr;
  EXPECT_EQ(SHDefExtractIconW(location, index, 0, &icon, nullptr, 16), S_OK);
  EXPECT_EQ(read_icon(icon).width, 16);
  DestroyIcon(icon);
}

TEST_F(ShellIcons, FileTypeExtractorGivesTheTypesLocation) {
  const struct {
    const wchar_t* name;
    DWORD attributes;
    const wchar_t* location;
    int index;
  } rows[] = {
      // The seeded text type names an icon module that is not here: the stock document.
      {L"notes.txt", FILE_ATTRIBUTE_NORMAL, L"C:\\Windows\\System32\\shell32.dll", 1},
      {L"folder", FILE_ATTRIBUTE_DIRECTORY, L"C:\\Windows\\System32\\shell32.dll", 4},
      {L"README", FILE_ATTRIBUTE_NORMAL, L"C:\\Windows\\System32\\shell32.dll", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name, row.name + wcslen(row.name)));
    IExtractIconW* extractor = nullptr;
    ASSERT_EQ(SHCreateFileExtractIconW(row.name, row.attributes, IID_IExtractIconW, reinterpret_cast<void**>(&extractor)),
              S_OK);
    WCHAR file[MAX_PATH];
    int index = -1;
    UINT flags = 0;
    ASSERT_EQ(extractor->GetIconLocation(GIL_FORSHELL, file, MAX_PATH, &index, &flags), S_OK);
    EXPECT_STREQ(file, row.location);
    EXPECT_EQ(index, row.index);
    // GIL_PERCLASS says that the icon belongs to the type and not to the single file.
    EXPECT_EQ(flags, GIL_PERCLASS);
    HICON large = nullptr, small = nullptr;
    // The location and index just received are passed back unchanged, the way a caller of the
    // extractor uses the two methods together.
    EXPECT_EQ(extractor->Extract(file, static_cast<UINT>(index), &large, &small, MAKELONG(32, 16)), S_OK);
    EXPECT_EQ(read_icon(large).width, 32);
    EXPECT_EQ(read_icon(small).width, 16);
    DestroyIcon(large);
    DestroyIcon(small);
    extractor->Release();
  }
  // A type whose DefaultIcon is in the test module.
  set_text(L".qmi", nullptr, L"QuillmereIconFile");
  // The lookup goes from the extension to the type name and from there to its DefaultIcon. The
  // value is split at the comma, so the path and -5 come back separately below.
  set_text(L"QuillmereIconFile\\DefaultIcon", nullptr, module_path() + L",-5");
  IExtractIconW* extractor = nullptr;
  ASSERT_EQ(SHCreateFileExtractIconW(L"x.qmi", FILE_ATTRIBUTE_NORMAL, IID_IExtractIconW, reinterpret_cast<void**>(&extractor)),
            S_OK);
  WCHAR file[MAX_PATH];
  int index = 0;
  UINT flags = 0;
  ASSERT_EQ(extractor->GetIconLocation(0, file, MAX_PATH, &index, &flags), S_OK);
  EXPECT_EQ(std::wstring(file), module_path());
  EXPECT_EQ(index, -5);
  // Three characters cannot hold the path with its terminator, and the call must report that
  // rather than return a shortened path.
  EXPECT_EQ(extractor->GetIconLocation(0, file, 3, &index, &flags), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
  extractor->Release();
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(SHCreateFileExtractIconW(nullptr, 0, IID_IExtractIconW, &none), E_INVALIDARG);
}

TEST_F(ShellIcons, IndirectStringsOfAModuleLoadedForItsResources) {
  WCHAR text[64];
  // The form is an at sign, the module, a comma and the negated string id, so -101 asks for string
  // 101.
  const std::wstring source = L"@" + module_path() + L",-101";
  ASSERT_EQ(SHLoadIndirectString(source.c_str(), text, 64, nullptr), S_OK);
  EXPECT_STREQ(text, test_icon_module::k_string_101);
  EXPECT_EQ(SHLoadIndirectString((L"@" + module_path() + L",-103").c_str(), text, 64, nullptr),
            HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
  // Only failure is required for a missing module, not a particular code, unlike the missing
  // string above.
  EXPECT_TRUE(FAILED(SHLoadIndirectString(L"@T:\\nothere.dll,-101", text, 64, nullptr)));
}

}  // namespace
