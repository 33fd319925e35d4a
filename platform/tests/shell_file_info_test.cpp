// SHGetFileInfoW as the report dialog's list calls it: icons by name only, new ones the caller owns.
#include <gtest/gtest.h>

#include "platform/shell/shell_file_info.h"
#include "platform/ui/gdi/icon_info.h"
#include "platform/windows.h"

namespace {

// Reads the width from the icon's colour bitmap, or gives -1 if the handle is no icon. GetIconInfo
// makes new bitmaps that belong to the caller, so both are deleted here; the icon itself is left
// alone.
int icon_width(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return -1;
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
  DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

TEST(ShellFileInfo, IconsByNameAloneAtTheAskedSizeOwnedByTheCaller) {
  const struct {
    const wchar_t* path;
    UINT flags;
    int width;
  } rows[] = {
      {L"C:\\nowhere\\report.txt", SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES, 16},
      {L"archive.zip", SHGFI_ICON | SHGFI_LARGEICON | SHGFI_USEFILEATTRIBUTES, 32},
      {L"", SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES, 16},
  };
  for (const auto& row : rows) {
    SHFILEINFOW info{};
    info.iIcon = 7;
    // SHGFI_USEFILEATTRIBUTES makes the call work from the name and the given attributes, so the
    // paths need not exist and even an empty name yields an icon.
    ASSERT_NE(SHGetFileInfoW(row.path, FILE_ATTRIBUTE_NORMAL, &info, sizeof(info), row.flags), 0u);
    ASSERT_NE(info.hIcon, nullptr);
    EXPECT_EQ(icon_width(info.hIcon), row.width);
    // The caller owns the icon, so each row destroys its own.
    EXPECT_TRUE(DestroyIcon(info.hIcon));
  }
  // Two calls give two icons: neither is a shared one.
  SHFILEINFOW first{}, second{};
  const UINT flags = SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES;
  SHGetFileInfoW(L"a.txt", FILE_ATTRIBUTE_NORMAL, &first, sizeof(first), flags);
  SHGetFileInfoW(L"a.txt", FILE_ATTRIBUTE_NORMAL, &second, sizeof(second), flags);
  // Both icons are alive at this point, so different handles really mean two icons and not one
  // handle used again.
  EXPECT_NE(first.hIcon, second.hIcon);
  DestroyIcon(first.hIcon);
  DestroyIcon(second.hIcon);
}

TEST(ShellFileInfo, WithoutTheNameFlagOrARecordNothingIsGiven) {
  SHFILEINFOW info{};
  EXPECT_EQ(SHGetFileInfoW(L"C:\\x.txt", 0, &info, sizeof(info), SHGFI_ICON | SHGFI_SMALLICON), 0u);
  EXPECT_EQ(info.hIcon, nullptr);
  EXPECT_EQ(SHGetFileInfoW(L"x.txt", 0, nullptr, sizeof(info), SHGFI_ICON | SHGFI_USEFILEATTRIBUTES), 0u);
  // A size one byte short is refused like a null record, rather than filling only part of it.
  EXPECT_EQ(SHGetFileInfoW(L"x.txt", 0, &info, sizeof(info) - 1, SHGFI_ICON | SHGFI_USEFILEATTRIBUTES), 0u);
}

}  // namespace
