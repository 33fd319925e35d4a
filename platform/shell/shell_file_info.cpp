// SHGetFileInfoW's icons: one document picture for every name, drawn at the size asked.
#include "platform/shell/shell_file_info.h"

#include <vector>

#include "platform/ui/gdi/icon_info.h"

namespace {

// A white page with a grey border and a folded corner.
HICON DocumentIcon(int side) {
  std::vector<DWORD> pixels(static_cast<std::size_t>(side * side), 0);
  const int left = side / 8, right = side - side / 8 - 1, top = 0, bottom = side - 1, fold = side / 4;
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) {
      if (x > right - fold + (y - top)) continue;  // the cut corner
      const bool edge = x == left || x == right || y == top || y == bottom || x == right - fold + (y - top) ||
                        (y == top + fold && x >= right - fold) || (x == right - fold && y <= top + fold);
      pixels[static_cast<std::size_t>(y * side + x)] = edge ? 0xFF707070u : 0xFFFFFFFFu;
    }
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = ::CreateBitmap(side, side, 1, 32, pixels.data());
  const HICON icon = info.hbmColor ? ::CreateIconIndirect(&info) : nullptr;
  if (info.hbmColor) ::DeleteObject(info.hbmColor);
  return icon;
}

}  // namespace

DWORD_PTR SHGetFileInfoW(LPCWSTR, DWORD, SHFILEINFOW* psfi, UINT cbFileInfo, UINT uFlags) {
  if (!psfi || cbFileInfo < sizeof(SHFILEINFOW) || !(uFlags & SHGFI_USEFILEATTRIBUTES)) return 0;
  *psfi = SHFILEINFOW{};
  if (uFlags & SHGFI_ICON) {
    psfi->hIcon = DocumentIcon((uFlags & SHGFI_SMALLICON) ? 16 : 32);
    if (!psfi->hIcon) return 0;
  }
  return 1;
}
