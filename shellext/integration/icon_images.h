// The image functions of the icon and thumbnail extractors: icons from locations and from the
// system image lists, badges drawn over icons, and thumbnails decoded into bitmaps.
#pragma once

#include "platform/com/unknown.h"
#include "platform/ui/gdi/gdi.h"

struct IImageList;
struct IStream;
namespace Gdiplus {
class GpBitmap;
}

// Icons of a location at two sizes: a location beginning with "*" names an index into the system
// image lists, any other a module and an icon index. A size of 0 gives no icon of that size.
HRESULT ExtractIconFromLocation(LPCWSTR location, int index, HICON* large, HICON* small, UINT large_size,
                                UINT small_size);
// The system image list for icons of that many pixels, falling back to the next smaller list.
HRESULT GetSystemImageListForSize(int size, IImageList** list);
// Whether both icons have the same top-left 48 x 48 pixels (false when either is missing, is
// narrower, or has no 32-bit colour).
bool IsSameTopLeft48(HICON first, HICON second);
// The base icon with the overlay drawn over it, both scaled to the smaller of their widths.
HRESULT ComposeOverlayIcon(HICON base, HICON overlay, HICON* composed);
// The icon's 32-bit colour as a GDI+ bitmap whose fourth byte is the alpha; E_FAIL for an icon
// whose colour has another depth.
HRESULT IconToArgbBitmap(HICON icon, Gdiplus::GpBitmap** bitmap);
HRESULT ArgbBitmapToIcon(Gdiplus::GpBitmap* bitmap, HICON* icon);
// The thumbnail's encoded bytes as a bitmap: a DIB section keeping the alpha on current systems,
// an opaque bitmap over the window colour on older ones.
HRESULT CreateThumbnailBitmap(const void* bytes, ULONG size, HBITMAP* bitmap);
HRESULT CreateOpaqueThumbnailBitmap(IStream* stream, HBITMAP* bitmap);
