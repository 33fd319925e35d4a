// DIB sections over the handle table's bitmaps, and the row copies between bitmaps and 32-bit DIB
// rows, checked against the sizes their headers give before any row is touched.
#include "platform/ui/gdi/dib_section.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/ui/gdi/gdi_internal.h"

namespace {

// Sides and areas past these are refused before anything is allocated or read.
constexpr long long max_side = 1 << 15;
// A separate limit from the side: two sides of 32768 would pass max_side yet give 2^30 pixels.
// 32768 by 8192 is exactly 2^28 and still accepted.
constexpr long long max_pixels = 1LL << 28;

// The width and row count a 32-bit BI_RGB header describes, and whether its rows run from the top.
struct dib_shape {
  // Both are positive once shape_of has succeeded; the sign of biHeight survives only in top_down.
  LONG width = 0, rows = 0;
  bool top_down = false;
};

// Row copies take 32-bit rows only; sections are made in the lower depths too.
bool shape_of(const BITMAPINFOHEADER& h, dib_shape& out, bool any_depth = false) {
  const bool depth = h.biBitCount == 32 ||
                     (any_depth && (h.biBitCount == 1 || h.biBitCount == 4 || h.biBitCount == 8 || h.biBitCount == 24));
  if (h.biSize < sizeof(BITMAPINFOHEADER) || !depth || h.biCompression != BI_RGB || h.biWidth <= 0 ||
      h.biHeight == 0 || h.biHeight == std::numeric_limits<LONG>::min())
    return false;
  // Widened before the sign is dropped, so a height of -600 gives 600 rows with top_down set, and
  // the area product below is computed in 64 bits.
  const long long rows = h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight;
  if (h.biWidth > max_side || rows > max_side || h.biWidth * rows > max_pixels) return false;
  // Written only on success; a refused header leaves the caller's shape as it was.
  out = {h.biWidth, static_cast<LONG>(rows), h.biHeight < 0};
  return true;
}

// The bitmap's row (from the top) that a scan line of the header's order names.
int image_row(const dib_shape& shape, int bitmap_height, long long scan) {
  // With 10 rows from the bottom, scan 0 is row 9 and scan 9 is row 0. The scan must stay below
  // bitmap_height, or the bottom-up result goes negative; both callers bound their loops by the
  // same smaller height they pass here.
  return static_cast<int>(shape.top_down ? scan : bitmap_height - 1 - scan);
}

}  // namespace

namespace win::ui::detail {

// Starts from a zeroed structure, so the bit fields, section handle and offset stay zero. The row
// order is carried by the sign of biHeight alone.
DIBSECTION describe_dib_section(const BITMAP& bitmap, bool bottom_up, std::size_t colours_used) {
  DIBSECTION d{};
  d.dsBm = bitmap;
  d.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
  d.dsBmih.biWidth = bitmap.bmWidth;
  d.dsBmih.biHeight = bottom_up ? bitmap.bmHeight : -bitmap.bmHeight;
  d.dsBmih.biPlanes = 1;
  d.dsBmih.biBitCount = bitmap.bmBitsPixel;
  d.dsBmih.biCompression = BI_RGB;
  d.dsBmih.biClrUsed = static_cast<DWORD>(colours_used);
  d.dsBmih.biSizeImage = static_cast<DWORD>(bitmap.bmWidthBytes) * static_cast<DWORD>(bitmap.bmHeight);
  return d;
}

}  // namespace win::ui::detail

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection, DWORD) {
  dib_shape shape;
  // Cleared before the checks, so a refused call leaves the caller a null pointer and not a stale
  // one.
  if (ppvBits) *ppvBits = nullptr;
  if (!pbmi || usage != DIB_RGB_COLORS || hSection || !shape_of(pbmi->bmiHeader, shape, true)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = pbmi->bmiHeader;
  std::vector<std::uint32_t> colours;
  if (h.biBitCount <= 8) {
    // The table follows the header: biClrUsed entries, or all the depth can name.
    const DWORD most = 1u << h.biBitCount;
    // At 4 bits, a biClrUsed of 0 means 16 entries and 17 is refused. Checking before the resize
    // and copy keeps both within 256 entries; the caller must still have that many readable after
    // the header.
    const DWORD count = h.biClrUsed ? h.biClrUsed : most;
    if (count > most) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // Found by the header's own biSize, not by bmiColors, so a longer header still leads to its
    // table.
    const auto* table = reinterpret_cast<const BYTE*>(pbmi) + h.biSize;
    colours.resize(count);
    std::memcpy(colours.data(), table, count * sizeof(RGBQUAD));
  }
  return win::ui::detail::create_dib_section(shape.width, shape.rows, !shape.top_down, ppvBits, h.biBitCount,
                                             std::move(colours));
}

UINT GetDIBColorTable(HDC hdc, UINT iStart, UINT cEntries, RGBQUAD* prgbq) {
  UINT copied = 0;
  if (!prgbq) return 0;
  win::ui::detail::dib_colour_table(hdc, [&](std::vector<std::uint32_t>& colours) {
    // Stops at the end of the table or of the request: from entry 14 of 16, asking for 8 copies 2.
    // A start past the end copies none, and no sum of the two arguments is formed that could wrap.
    for (UINT i = iStart; i < colours.size() && copied < cEntries; ++i, ++copied)
      std::memcpy(prgbq + copied, &colours[i], sizeof(RGBQUAD));
  });
  return copied;
}

UINT SetDIBColorTable(HDC hdc, UINT iStart, UINT cEntries, const RGBQUAD* prgbq) {
  UINT copied = 0;
  if (!prgbq) return 0;
  win::ui::detail::dib_colour_table(hdc, [&](std::vector<std::uint32_t>& colours) {
    // Overwrites entries in place and never grows the table; surplus input is ignored and the
    // count returned shows it.
    for (UINT i = iStart; i < colours.size() && copied < cEntries; ++i, ++copied)
      std::memcpy(&colours[i], prgbq + copied, sizeof(RGBQUAD));
  });
  return copied;
}

int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi, UINT usage) {
  BITMAP bitmap{};
  if (!lpbmi || usage != DIB_RGB_COLORS || !hdc || GetObjectW(hbm, sizeof bitmap, &bitmap) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAPINFOHEADER& h = lpbmi->bmiHeader;
  // The query form: biBitCount 0 without a buffer asks for the header to be filled in. biSize is
  // checked first because the fields are about to be written.
  if (!lpvBits && h.biBitCount == 0) {
    if (h.biSize < sizeof(BITMAPINFOHEADER)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    h.biWidth = bitmap.bmWidth;
    h.biHeight = bitmap.bmHeight;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(bitmap.bmWidth) * 4u * static_cast<DWORD>(bitmap.bmHeight);
    return 1;
  }
  dib_shape shape;
  if (!shape_of(h, shape)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!lpvBits) return 1;
  int copied = 0;
  win::ui::detail::with_bitmap(hbm, [&](win::ui::detail::bitmap_access& b) {
    auto* out = static_cast<std::uint32_t*>(lpvBits);
    // The end of the scan range, summed in 64 bits so a huge start or cLines cannot wrap. Start 2
    // with 10 lines, 8 header rows and a bitmap 6 high ends at 6, copying 4 rows.
    const long long rows = std::min<long long>({static_cast<long long>(start) + cLines, shape.rows, b.height});
    const int columns = std::min(shape.width, b.width);
    for (long long scan = start; scan < rows; ++scan) {
      const int from = image_row(shape, std::min<int>(shape.rows, b.height), scan);
      // The buffer's first row holds scan line start, not scan 0. Each side steps by its own
      // width; when the header is wider than the bitmap, the rest of each output row is left
      // untouched.
      std::memcpy(out + (scan - start) * shape.width, b.pixels->data() + static_cast<std::size_t>(from) * b.width,
                  static_cast<std::size_t>(columns) * 4);
      ++copied;
    }
  });
  return copied;
}

int SetDIBits(HDC, HBITMAP hbm, UINT start, UINT cLines, const void* lpBits, const BITMAPINFO* lpbmi, UINT ColorUse) {
  dib_shape shape;
  if (!lpBits || !lpbmi || ColorUse != DIB_RGB_COLORS || !shape_of(lpbmi->bmiHeader, shape)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A non-zero size is the buffer's: a header claiming more rows than it holds would have the
  // copy read past its end.
  const long long row_bytes = static_cast<long long>(shape.width) * 4;
  const DWORD size = lpbmi->bmiHeader.biSizeImage;
  // Measured against the header's full height, whatever cLines asks for: 10 by 4 pixels needs 160
  // bytes, so a size of 120 is refused even for one line.
  if (size != 0 && static_cast<long long>(shape.rows) * row_bytes > static_cast<long long>(size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int copied = 0;
  const bool known = win::ui::detail::with_bitmap(hbm, [&](win::ui::detail::bitmap_access& b) {
    const auto* in = static_cast<const std::uint32_t*>(lpBits);
    const long long rows = std::min<long long>({static_cast<long long>(start) + cLines, shape.rows, b.height});
    const int columns = std::min(shape.width, b.width);
    for (long long scan = start; scan < rows; ++scan) {
      const int to = image_row(shape, std::min<int>(shape.rows, b.height), scan);
      // Mirrors GetDIBits: input rows count from start, and bitmap columns beyond the header's
      // width keep their old pixels.
      std::memcpy(b.pixels->data() + static_cast<std::size_t>(to) * b.width, in + (scan - start) * shape.width,
                  static_cast<std::size_t>(columns) * 4);
      ++copied;
    }
  });
  // Separates a failed bitmap lookup from a start past the last row, which also answers 0 but
  // leaves the last error alone.
  if (!known) SetLastError(ERROR_INVALID_PARAMETER);
  return copied;
}
