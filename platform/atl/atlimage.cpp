// CImage's loading through GDI+ into a DIB section and the questions asked of the section.
#include "platform/atl/atlimage.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ui/image/gdiplus.h"

namespace {

// GDI+ stays up for the process once an image has been loaded, so that loading needs no start-up
// of its own each time.
bool gdiplus_started() {
  static std::once_flag once;
  static bool started = false;
  // Concurrent first loads wait here for the one start-up. Its result is kept, so after a failure
  // each later load returns E_FAIL without another try.
  std::call_once(once, [] {
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    started = GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
  });
  return started;
}

}  // namespace

namespace ATL {

HRESULT CImage::Load(IStream* stream) {
  Destroy();
  if (!stream || !gdiplus_started()) return E_FAIL;
  Gdiplus::Bitmap source(stream);
  if (source.GetLastStatus() != Gdiplus::Ok) return E_FAIL;
  const Gdiplus::PixelFormat format = source.GetPixelFormat();
  const int width = static_cast<int>(source.GetWidth()), height = static_cast<int>(source.GetHeight());
  const bool indexed = (format & Gdiplus::PixelFormatIndexed) != 0;
  // Bits 8 to 15 of a GDI+ pixel format hold its bits per pixel: PixelFormat8bppIndexed,
  // 0x00030803, gives 8.
  const int bpp = indexed ? (format >> 8) & 0xFF : 32;
  // The header and a colour table of up to 256 entries behind it.
  std::vector<BYTE> info_bytes(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
  auto* info = reinterpret_cast<BITMAPINFO*>(info_bytes.data());
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = width;
  // A positive height makes the section bottom-up, which the negative stride below relies on.
  info->bmiHeader.biHeight = height;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = static_cast<WORD>(bpp);
  info->bmiHeader.biCompression = BI_RGB;
  if (indexed) {
    const INT size = source.GetPaletteSize();
    if (size <= 0) return E_FAIL;
    // GetPaletteSize counts bytes, header included, not entries.
    std::vector<BYTE> palette_bytes(static_cast<std::size_t>(size));
    auto* palette = reinterpret_cast<Gdiplus::ColorPalette*>(palette_bytes.data());
    // The depth bounds the count (16 entries at 4 bits), which also keeps the loop below inside
    // the table.
    if (source.GetPalette(palette, size) != Gdiplus::Ok || palette->Count == 0 || palette->Count > (1u << bpp)) return E_FAIL;
    info->bmiHeader.biClrUsed = palette->Count;
    auto* table = reinterpret_cast<RGBQUAD*>(info_bytes.data() + sizeof(BITMAPINFOHEADER));
    for (UINT i = 0; i < palette->Count; ++i) {
      const Gdiplus::ARGB entry = palette->Entries[i];
      // ARGB has blue in its lowest byte and RGBQUAD starts with blue: 0xFF102030 becomes {0x30,
      // 0x20, 0x10, 0}. The entry's alpha is dropped.
      table[i] = {BYTE(entry), BYTE(entry >> 8), BYTE(entry >> 16), 0};
    }
  }
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!section) return E_FAIL;
  // GDI+ writes the rows straight into the section, the top one last in memory.
  const INT stride = static_cast<INT>((static_cast<long long>(width) * bpp + 31) / 32 * 4);
  Gdiplus::BitmapData rows;
  rows.Width = static_cast<UINT>(width);
  rows.Height = static_cast<UINT>(height);
  rows.Stride = -stride;
  // With 3 rows of 12 bytes Scan0 is bits + 24, and the negative stride leads GDI+ on to bits + 12
  // and bits.
  rows.Scan0 = static_cast<BYTE*>(bits) + static_cast<std::ptrdiff_t>(height - 1) * stride;
  const Gdiplus::PixelFormat as = indexed ? format : (format & Gdiplus::PixelFormatAlpha) ? Gdiplus::PixelFormat32bppARGB
                                                                                          : Gdiplus::PixelFormat32bppRGB;
  const Gdiplus::Rect all(0, 0, width, height);
  // The user buffer flag makes GDI+ fill the rows described above instead of allocating its own.
  // Until Attach the section belongs to this function, so a failure must delete it here.
  if (source.LockBits(&all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf, as, &rows) != Gdiplus::Ok) {
    DeleteObject(section);
    return E_FAIL;
  }
  source.UnlockBits(&rows);
  Attach(section);
  return S_OK;
}

void CImage::Attach(HBITMAP bitmap) {
  Destroy();
  bitmap_ = bitmap;
  describe();
}

HBITMAP CImage::Detach() {
  HBITMAP bitmap = bitmap_;
  bitmap_ = nullptr;
  describe();
  return bitmap;
}

void CImage::Destroy() {
  if (bitmap_) DeleteObject(bitmap_);
  bitmap_ = nullptr;
  describe();
}

// Refreshes the cached values from bitmap_, so it must run after each change of the handle.
// Without a bitmap they all stay zero.
void CImage::describe() {
  DIBSECTION section{};
  width_ = height_ = bpp_ = pitch_ = 0;
  top_row_ = nullptr;
  if (!bitmap_) return;
  const int got = GetObjectW(bitmap_, sizeof section, &section);
  // GetObjectW returns the bytes it filled: a whole DIBSECTION for a section, just the BITMAP part
  // for a device-dependent bitmap, which has no bits to address and so keeps a null top row and
  // zero pitch.
  if (got < static_cast<int>(sizeof(BITMAP))) return;
  width_ = section.dsBm.bmWidth;
  height_ = section.dsBm.bmHeight;
  bpp_ = section.dsBm.bmBitsPixel;
  if (!section.dsBm.bmBits) return;
  const bool bottom_up = got == static_cast<int>(sizeof section) && section.dsBmih.biHeight > 0;
  pitch_ = bottom_up ? -section.dsBm.bmWidthBytes : section.dsBm.bmWidthBytes;
  top_row_ = static_cast<BYTE*>(section.dsBm.bmBits) +
             (bottom_up ? static_cast<std::ptrdiff_t>(height_ - 1) * section.dsBm.bmWidthBytes : 0);
}

int CImage::GetMaxColorTableEntries() const {
  DIBSECTION section{};
  if (!bitmap_ || GetObjectW(bitmap_, sizeof section, &section) != static_cast<int>(sizeof section)) return 0;
  // The capacity by depth, not the number of colours in use: 4 bits give 16.
  return section.dsBmih.biBitCount <= 8 ? 1 << section.dsBmih.biBitCount : 0;
}

void CImage::GetColorTable(UINT iFirstColor, UINT nColors, RGBQUAD* prgbColors) const {
  if (!bitmap_ || !prgbColors) return;
  // GetDIBColorTable reads from the section selected into a device context, hence the temporary
  // one.
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, bitmap_);
  GetDIBColorTable(dc, iFirstColor, nColors, prgbColors);
  // The bitmap has to leave the context before that is deleted.
  SelectObject(dc, previous);
  DeleteDC(dc);
}

}  // namespace ATL
