// GetIconInfo and CreateIconIndirect over the icon table's straight-alpha pixels.
#include "platform/ui/gdi/icon_info.h"

#include <algorithm>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/ui/gdi/gdi_internal.h"
#include "platform/ui/gdi/raster.h"

// Converts between an icon_image and a pair of GDI bitmaps. Taking an icon apart derives the mask
// from each pixel's alpha byte; building one folds the mask back into alpha only when the colour
// bitmap carries none. Both directions work on a local icon_image whose pixels are moved on at the
// end, so nothing may read them after that.
BOOL GetIconInfo(HICON hIcon, PICONINFO piconinfo) {
  win::ui::detail::icon_image image;
  if (!piconinfo || !win::ui::detail::icon_of(hIcon, image)) {
    SetLastError(piconinfo ? ERROR_INVALID_CURSOR_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // An icon with a painter may hold no pixels, so it is painted now; the size is set first because
  // the painter and both bitmaps use it.
  if (image.pixels.empty() && image.painter) {
    image.width = GetSystemMetrics(SM_CXICON);
    image.height = GetSystemMetrics(SM_CYICON);
    image.pixels = image.painter(image.width, image.height);
  }
  // Built before image.pixels is moved into the colour bitmap. Even an alpha of 1 counts as black
  // here.
  std::vector<std::uint32_t> mask(image.pixels.size());
  std::transform(image.pixels.begin(), image.pixels.end(), mask.begin(),
                 [](std::uint32_t p) { return (p >> 24) == 0 ? 0x00FFFFFFu : 0u; });
  *piconinfo = ICONINFO{TRUE, static_cast<DWORD>(image.width / 2), static_cast<DWORD>(image.height / 2), nullptr, nullptr};
  piconinfo->hbmColor = win::ui::detail::create_bitmap(image.width, image.height, std::move(image.pixels));
  piconinfo->hbmMask = win::ui::detail::create_bitmap(image.width, image.height, std::move(mask));
  return TRUE;
}

HICON CreateIconIndirect(PICONINFO piconinfo) {
  BITMAP colour{}, mask{};
  if (!piconinfo || !piconinfo->hbmColor || GetObjectW(piconinfo->hbmColor, sizeof colour, &colour) == 0 ||
      (piconinfo->hbmMask && (GetObjectW(piconinfo->hbmMask, sizeof mask, &mask) == 0 || mask.bmWidth != colour.bmWidth ||
                              mask.bmHeight != colour.bmHeight))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  win::ui::detail::icon_image image;
  image.width = colour.bmWidth;
  image.height = colour.bmHeight;
  image.pixels = win::ui::bitmap_pixels(piconinfo->hbmColor);
  const bool has_alpha = std::any_of(image.pixels.begin(), image.pixels.end(), [](std::uint32_t p) { return (p >> 24) != 0; });
  if (!has_alpha) {
    const std::vector<std::uint32_t> bits =
        piconinfo->hbmMask ? win::ui::bitmap_pixels(piconinfo->hbmMask) : std::vector<std::uint32_t>(image.pixels.size(), 0);
    // Under a black mask pixel 0x00102030 becomes 0xFF102030, under a white one 0. With no mask
    // bitmap every pixel becomes opaque.
    for (std::size_t i = 0; i < image.pixels.size() && i < bits.size(); ++i)
      image.pixels[i] = (bits[i] & 0x00FFFFFF) ? 0u : (image.pixels[i] | 0xFF000000u);
  }
  return win::ui::detail::make_icon(std::move(image), false);
}
