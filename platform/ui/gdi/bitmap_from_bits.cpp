// CreateBitmap for 32-bit pixels handed by the caller.
#include <cstring>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/gdi/gdi_internal.h"

HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits) {
  // The same bound as for compatible bitmaps: no allocation the caller's sizes alone could blow up.
  constexpr long long kMaxPixels = 1LL << 28;
  if (nWidth <= 0 || nHeight <= 0 || nPlanes != 1 || nBitCount != 32 ||
      static_cast<long long>(nWidth) * nHeight > kMaxPixels) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(nWidth) * static_cast<std::size_t>(nHeight), 0);
  if (lpBits) std::memcpy(pixels.data(), lpBits, pixels.size() * sizeof(std::uint32_t));
  return win::ui::detail::create_bitmap(nWidth, nHeight, std::move(pixels));
}
