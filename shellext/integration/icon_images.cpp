// The image functions: icons from locations and system lists, badges, thumbnails as bitmaps.
#include "shellext/integration/icon_images.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/atl/atlimage.h"
#include "platform/com/stream.h"
#include "platform/shell/icons/extract_icon.h"
#include "platform/shell/icons/system_image_list.h"
#include "platform/ui/gdi/raster.h"
#include "platform/ui/controls/imagelist.h"
#include "platform/ui/core/metrics.h"
#include "platform/ui/gdi/dib_section.h"
#include "platform/ui/gdi/icon_info.h"
#include "platform/ui/image/gdiplus.h"
#include "shellutils/shellutils.h"

namespace {

// One start of GDI+ for the length of an image function.
class gdiplus_scope {
 public:
  // A failed start throws, and since the object then never existed its destructor does not run:
  // GdiplusShutdown is called only for a start that worked.
  gdiplus_scope() {
    Gdiplus::GdiplusStartupInput input;
    if (GdiplusStartup(&token_, &input, nullptr) != Gdiplus::Ok) throw std::runtime_error("Can't start GDI+");
  }
  // GDI+ objects must be gone before the shutdown, so a function declares this scope ahead of its
  // bitmap_holders, which are then destroyed first.
  ~gdiplus_scope() { GdiplusShutdown(token_); }
  gdiplus_scope(const gdiplus_scope&) = delete;
  gdiplus_scope& operator=(const gdiplus_scope&) = delete;

 private:
  ULONG_PTR token_ = 0;
};

// Disposes of the GDI+ image it holds. To hand the image on, copy p and set it to null, as
// IconToArgbBitmap does.
struct bitmap_holder {
  Gdiplus::GpBitmap* p = nullptr;
  bitmap_holder() = default;
  bitmap_holder(const bitmap_holder&) = delete;
  bitmap_holder& operator=(const bitmap_holder&) = delete;
  ~bitmap_holder() {
    if (p) GdipDisposeImage(p);
  }
};

// GetIconInfo makes copies of the icon's two bitmaps for the caller, who has to delete them; the
// colour one is null for a black-and-white icon.
struct icon_info_holder {
  ICONINFO info{};
  icon_info_holder() = default;
  icon_info_holder(const icon_info_holder&) = delete;
  icon_info_holder& operator=(const icon_info_holder&) = delete;
  ~icon_info_holder() {
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
  }
};

struct list_holder {
  IImageList* p = nullptr;
  list_holder() = default;
  list_holder(const list_holder&) = delete;
  list_holder& operator=(const list_holder&) = delete;
  ~list_holder() {
    if (p) p->Release();
  }
};

// The icon's colour pixels, rows from the top, with their fourth byte; throws for an icon
// without a 32-bit colour bitmap.
std::vector<std::uint32_t> icon_colour(HICON icon, int* width, int* height, HRESULT* failure) {
  icon_info_holder parts;
  // Only this step reports its own error through failure; the throws below leave the value the
  // caller put there.
  if (!GetIconInfo(icon, &parts.info)) {
    *failure = HRESULT_FROM_WIN32(GetLastError());
    throw std::runtime_error("Can't get icon info");
  }
  BITMAP colour{};
  if (!parts.info.hbmColor || GetObjectW(parts.info.hbmColor, sizeof colour, &colour) == 0)
    throw std::runtime_error("invalid bitmap handler");
  if (colour.bmBitsPixel != 32) throw std::runtime_error("invalid pixel format");
  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  header.bmiHeader.biWidth = colour.bmWidth;
  // A negative height asks for rows from the top, so the pixel at column x of row y lands at y *
  // width + x. A 48 by 48 icon fills 2304 values.
  header.bmiHeader.biHeight = -colour.bmHeight;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(colour.bmWidth) * colour.bmHeight);
  HDC screen = GetDC(nullptr);
  const int rows = GetDIBits(screen, parts.info.hbmColor, 0, static_cast<UINT>(colour.bmHeight), pixels.data(), &header,
                             DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  if (rows != colour.bmHeight) throw std::runtime_error("Can't lock bitmap bits");
  *width = colour.bmWidth;
  *height = colour.bmHeight;
  return pixels;
}

HICON list_icon(int size, int index, UINT flags) {
  list_holder list;
  if (FAILED(GetSystemImageListForSize(size, &list.p))) return nullptr;
  HICON icon = nullptr;
  if (FAILED(list.p->GetIcon(index, flags, &icon))) return nullptr;
  return icon;
}

HICON extra_large_list_icon(int index) {
  for (int which : {SHIL_EXTRALARGE, SHIL_LARGE, SHIL_SMALL}) {
    list_holder list;
    if (FAILED(SHGetImageList(which, IID_IImageList, reinterpret_cast<void**>(&list.p)))) continue;
    HICON icon = nullptr;
    // The first list that can be had decides: if it gives no icon for the index the answer is
    // null, and smaller lists are not tried.
    return SUCCEEDED(list.p->GetIcon(index, ILD_IMAGE, &icon)) ? icon : nullptr;
  }
  return nullptr;
}

}  // namespace

HRESULT GetSystemImageListForSize(int size, IImageList** list) {
  if (!list) return E_POINTER;
  *list = nullptr;
  static constexpr int k_over_48[] = {SHIL_JUMBO, SHIL_EXTRALARGE, SHIL_LARGE, SHIL_SMALL};
  const int* first = k_over_48;
  // The tests run from large to small and the last that holds wins: 40 starts at SHIL_EXTRALARGE,
  // 16 passes all three and starts at SHIL_SMALL, 256 passes none and starts at SHIL_JUMBO. The
  // loop then falls back to smaller lists but never to larger ones.
  if (size <= 48) first = k_over_48 + 1;
  if (size <= 32) first = k_over_48 + 2;
  if (size <= 16) first = k_over_48 + 3;
  for (const int* which = first; which != std::end(k_over_48); ++which)
    if (SUCCEEDED(SHGetImageList(*which, IID_IImageList, reinterpret_cast<void**>(list)))) return S_OK;
  return E_FAIL;
}

HRESULT ExtractIconFromLocation(LPCWSTR location, int index, HICON* large, HICON* small, UINT large_size,
                                UINT small_size) {
  if (!location || !*location) return E_INVALIDARG;
  // A location starting with an asterisk means that the index belongs to the system image list.
  // Others are loaded by the shell, with the large size in the low word and the small one in the
  // high word.
  if (location[0] != L'*')
    return SHDefExtractIconW(location, index, 0, large, small, (large_size & 0xFFFF) | (small_size << 16));
  HICON big = nullptr, little = nullptr;
  if (large_size > 48) {
    HICON jumbo = list_icon(static_cast<int>(large_size), index, ILD_IMAGE);
    HICON extra = extra_large_list_icon(index);
    // A jumbo entry without larger artwork can be just the 48-pixel icon in the corner of a bigger
    // canvas. When the corners match, E_FAIL is returned in place of that picture, with neither
    // output written.
    if (IsSameTopLeft48(jumbo, extra)) {
      DestroyIcon(jumbo);
      DestroyIcon(extra);
      return E_FAIL;
    }
    if (extra) DestroyIcon(extra);
    big = jumbo;
  } else if (large_size != 0) {
    big = list_icon(static_cast<int>(large_size), index, ILD_NORMAL);
  }
  if (small_size != 0) little = list_icon(static_cast<int>(small_size), index, ILD_NORMAL);
  // A caller that asks for one size only passes one pointer.
  if (large)
    *large = big;
  else if (big)
    DestroyIcon(big);
  if (small)
    *small = little;
  else if (little)
    DestroyIcon(little);
  // The handles serve only as flags here, as one with no pointer to receive it has just been
  // destroyed. One icon is enough for S_OK.
  return big || little ? S_OK : S_FALSE;
}

// Compares the upper left 48 by 48 pixels of two icons, fourth byte included. Missing, unreadable
// or smaller icons count as different, so ExtractIconFromLocation then keeps the large picture.
bool IsSameTopLeft48(HICON first, HICON second) {
  if (!first || !second) return false;
  try {
    gdiplus_scope gdiplus;
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    HRESULT ignored = S_OK;
    const auto a = icon_colour(first, &w1, &h1, &ignored);
    const auto b = icon_colour(second, &w2, &h2, &ignored);
    if (w1 < 48 || w2 < 48 || h1 < 48 || h2 < 48) throw std::runtime_error("Invalid bitmap size");
    // Each icon steps by its own width: row 2 starts at pixel 512 in a 256-wide icon and at 96 in
    // a 48-wide one. The 192 bytes are 48 pixels of four bytes.
    for (int row = 0; row < 48; ++row)
      if (std::memcmp(&a[static_cast<std::size_t>(row) * w1], &b[static_cast<std::size_t>(row) * w2], 192) != 0)
        return false;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// GDI+ must be running already; ComposeOverlayIcon holds a gdiplus_scope around its calls. The
// caller disposes of the bitmap.
HRESULT IconToArgbBitmap(HICON icon, Gdiplus::GpBitmap** bitmap) {
  if (!bitmap) return E_POINTER;
  *bitmap = nullptr;
  HRESULT failure = E_FAIL;
  try {
    int width = 0, height = 0;
    const auto pixels = icon_colour(icon, &width, &height, &failure);
    bitmap_holder made;
    if (GdipCreateBitmapFromScan0(width, height, 0, Gdiplus::PixelFormat32bppARGB, nullptr, &made.p) != Gdiplus::Ok)
      throw std::runtime_error("Can't create bitmap");
    Gdiplus::Rect all(0, 0, width, height);
    Gdiplus::BitmapData data;
    if (GdipBitmapLockBits(made.p, &all, Gdiplus::ImageLockModeWrite, Gdiplus::PixelFormat32bppARGB, &data) !=
        Gdiplus::Ok)
      throw std::runtime_error("Can't lock bitmap bits");
    // Rows are copied one by one because GDI+ chooses the stride, which may differ from width * 4.
    for (int row = 0; row < height; ++row)
      std::memcpy(static_cast<BYTE*>(data.Scan0) + static_cast<std::ptrdiff_t>(row) * data.Stride,
                  &pixels[static_cast<std::size_t>(row) * width], static_cast<std::size_t>(width) * 4);
    GdipBitmapUnlockBits(made.p, &data);
    *bitmap = made.p;
    made.p = nullptr;
    return S_OK;
  } catch (const std::exception&) {
    return failure;
  }
}

HRESULT ArgbBitmapToIcon(Gdiplus::GpBitmap* bitmap, HICON* icon) {
  if (!icon) return E_POINTER;
  *icon = nullptr;
  UINT width = 0, height = 0;
  Gdiplus::PixelFormat format = 0;
  if (!bitmap || GdipGetImageWidth(bitmap, &width) != Gdiplus::Ok || GdipGetImageHeight(bitmap, &height) != Gdiplus::Ok ||
      GdipGetImagePixelFormat(bitmap, &format) != Gdiplus::Ok)
    return E_FAIL;
  Gdiplus::Rect all(0, 0, static_cast<INT>(width), static_cast<INT>(height));
  Gdiplus::BitmapData data;
  // The pixels are locked in the bitmap's own format and copied at four bytes each, so the bitmap
  // has to be a 32-bit one, as the square from ComposeOverlayIcon is.
  if (GdipBitmapLockBits(bitmap, &all, Gdiplus::ImageLockModeRead, format, &data) != Gdiplus::Ok) return E_FAIL;
  std::vector<std::uint32_t> rows(static_cast<std::size_t>(width) * height);
  for (UINT row = 0; row < height; ++row)
    std::memcpy(&rows[static_cast<std::size_t>(row) * width],
                static_cast<const BYTE*>(data.Scan0) + static_cast<std::ptrdiff_t>(row) * data.Stride,
                static_cast<std::size_t>(width) * 4);
  GdipBitmapUnlockBits(bitmap, &data);
  HBITMAP colour = CreateBitmap(static_cast<int>(width), static_cast<int>(height), 1, 32, rows.data());
  if (!colour) return E_FAIL;
  HRESULT hr = E_FAIL;
  // An ILC_COLOR32 image list turns the bitmap into an icon with its alpha kept. The list copies
  // the bitmap and the icon does not depend on the list, so both are freed here.
  if (HIMAGELIST list = ImageList_Create(static_cast<int>(width), static_cast<int>(height), ILC_COLOR32, 1, 1)) {
    if (ImageList_Add(list, colour, nullptr) >= 0) {
      *icon = ImageList_GetIcon(list, 0, ILD_NORMAL);
      if (*icon) hr = S_OK;
    }
    ImageList_Destroy(list);
  }
  DeleteObject(colour);
  return hr;
}

// Both input icons stay the caller's to destroy, on success and on failure.
HRESULT ComposeOverlayIcon(HICON base, HICON overlay, HICON* composed) {
  if (!base || !overlay) return E_INVALIDARG;
  if (!composed) return E_POINTER;
  *composed = nullptr;
  try {
    gdiplus_scope gdiplus;
    bitmap_holder under, over, square;
    if (FAILED(IconToArgbBitmap(base, &under.p))) throw std::runtime_error("Can't get bitmap");
    if (FAILED(IconToArgbBitmap(overlay, &over.p))) throw std::runtime_error("Can't get overlay bitmap");
    UINT under_w = 0, under_h = 0, over_w = 0, over_h = 0;
    GdipGetImageWidth(under.p, &under_w);
    GdipGetImageHeight(under.p, &under_h);
    GdipGetImageWidth(over.p, &over_w);
    GdipGetImageHeight(over.p, &over_h);
    // Both pictures are scaled whole into a square as wide as the narrower one: a 256-pixel base
    // with a 48-pixel badge gives a 48-pixel icon.
    const INT side = static_cast<INT>(std::min(under_w, over_w));
    if (GdipCreateBitmapFromScan0(side, side, 0, Gdiplus::PixelFormat32bppARGB, nullptr, &square.p) != Gdiplus::Ok)
      throw std::runtime_error("Can't create destination bitmap");
    Gdiplus::GpGraphics* surface = nullptr;
    if (GdipGetImageGraphicsContext(square.p, &surface) != Gdiplus::Ok)
      throw std::runtime_error("Can't create destination surface");
    // The base goes first; the overlay is blended on top, so the base shows wherever the overlay
    // is transparent.
    const bool drawn =
        GdipDrawImageRectRectI(surface, under.p, 0, 0, side, side, 0, 0, static_cast<INT>(under_w),
                               static_cast<INT>(under_h), Gdiplus::UnitPixel, nullptr, nullptr, nullptr) == Gdiplus::Ok &&
        GdipDrawImageRectRectI(surface, over.p, 0, 0, side, side, 0, 0, static_cast<INT>(over_w),
                               static_cast<INT>(over_h), Gdiplus::UnitPixel, nullptr, nullptr, nullptr) == Gdiplus::Ok;
    GdipDeleteGraphics(surface);
    if (!drawn) throw std::runtime_error("Can't draw bitmap on destination surface");
    if (FAILED(ArgbBitmapToIcon(square.p, composed))) throw std::runtime_error("Can't create icon");
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

HRESULT CreateThumbnailBitmap(const void* bytes, ULONG size, HBITMAP* bitmap) {
  if (!bitmap) return E_POINTER;
  *bitmap = nullptr;
  IStream* stream = nullptr;
  if (HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream); FAILED(hr)) return hr;
  HRESULT hr = stream->Write(bytes, size, nullptr);
  // Writing leaves the position at the end; the decoder has to start at the first byte.
  if (SUCCEEDED(hr)) hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  long version = 0;
  if (SUCCEEDED(hr)) hr = ShellUtils::GetWindowsVersion(&version);
  if (SUCCEEDED(hr)) {
    // Above 8 the decoded image is used as it comes; otherwise it is flattened onto the window
    // colour.
    if (version > 8) {
      ATL::CImage image;
      if (SUCCEEDED(image.Load(stream)))
        *bitmap = image.Detach();
      else
        hr = E_FAIL;
    } else {
      hr = CreateOpaqueThumbnailBitmap(stream, bitmap);
    }
  }
  stream->Release();
  return hr;
}

HRESULT CreateOpaqueThumbnailBitmap(IStream* stream, HBITMAP* bitmap) {
  if (!bitmap) return E_POINTER;
  *bitmap = nullptr;
  try {
    gdiplus_scope gdiplus;
    bitmap_holder image, canvas;
    // GDI+ may read from the stream as long as the image lives. The holder disposes of the image
    // before this function returns, so the caller can release the stream afterwards.
    if (GdipCreateBitmapFromStream(stream, &image.p) != Gdiplus::Ok) return E_FAIL;
    UINT width = 0, height = 0;
    GdipGetImageWidth(image.p, &width);
    GdipGetImageHeight(image.p, &height);
    // 24 bits leave no room for alpha, so the result is opaque.
    if (GdipCreateBitmapFromScan0(static_cast<INT>(width), static_cast<INT>(height), 0, Gdiplus::PixelFormat24bppRGB,
                                  nullptr, &canvas.p) != Gdiplus::Ok)
      return E_FAIL;
    // For example, a window colour of 0x00332211 (red 0x11, blue 0x33) gives a fill of 0xFF112233.
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    // COLORREF keeps red in its low byte, ARGB in its third.
    const Gdiplus::ARGB fill =
        0xFF000000u | ((window & 0xFF) << 16) | (window & 0xFF00) | ((window >> 16) & 0xFF);
    // The fill has to come before the drawing, as it shows through the picture's transparent
    // parts.
    for (UINT y = 0; y < height; ++y)
      for (UINT x = 0; x < width; ++x)
        if (GdipBitmapSetPixel(canvas.p, static_cast<INT>(x), static_cast<INT>(y), fill) != Gdiplus::Ok) return E_FAIL;
    Gdiplus::GpGraphics* surface = nullptr;
    if (GdipGetImageGraphicsContext(canvas.p, &surface) != Gdiplus::Ok) return E_FAIL;
    const bool drawn = GdipDrawImageRectI(surface, image.p, 0, 0, static_cast<INT>(width), static_cast<INT>(height)) ==
                       Gdiplus::Ok;
    GdipDeleteGraphics(surface);
    if (!drawn) return E_FAIL;
    return GdipCreateHBITMAPFromBitmap(canvas.p, bitmap, 0xFF000000u) == Gdiplus::Ok ? S_OK : E_FAIL;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}
