// Icons loaded from a module's resources: the group directory's picture nearest the size asked,
// read by the icon decoder and brought to that size.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/ui/core/metrics.h"
#include "platform/ui/gdi/gdi_internal.h"
#include "platform/ui/gdi/load_image_bitmap.h"
#include "platform/ui/image/image_internal.h"
#include "platform/ui/resources/resources.h"

namespace {

struct group_entry {
  int width = 0, height = 0, bits = 0;
  WORD picture = 0;
};

// The directory of an RT_GROUP_ICON resource; false when the bytes are too short for it.
bool read_group(const BYTE* data, std::size_t size, std::vector<group_entry>& out) {
  constexpr std::size_t header = 6, entry = 14;
  if (!data || size < header) return false;
  const auto u16 = [&](std::size_t at) { return static_cast<int>(data[at] | data[at + 1] << 8); };
  if (u16(0) != 0 || u16(2) != 1) return false;
  const std::size_t count = static_cast<std::size_t>(u16(4));
  if (count == 0 || size < header + count * entry) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = header + i * entry;
    out.push_back({data[at] ? data[at] : 256, data[at + 1] ? data[at + 1] : 256, u16(at + 6),
                   static_cast<WORD>(u16(at + 12))});
  }
  return true;
}

// The picture nearest the size; of equally near ones the larger (shrinking loses less), then the
// deeper.
const group_entry& nearest(const std::vector<group_entry>& entries, int width, int height) {
  const group_entry* best = &entries.front();
  const auto distance = [&](const group_entry& e) { return std::abs(e.width - width) + std::abs(e.height - height); };
  for (const auto& e : entries) {
    const int d = distance(e), b = distance(*best);
    if (d < b || (d == b && (e.width * e.height > best->width * best->height ||
                             (e.width * e.height == best->width * best->height && e.bits > best->bits))))
      best = &e;
  }
  return *best;
}

// The pixels brought to the size: each target pixel the average of the source pixels it covers,
// weighted by their alpha, so that shrinking keeps edges smooth; enlarging takes the nearest.
std::vector<std::uint32_t> resample(const win::ui::decoded_image& image, int width, int height) {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int x0 = x * image.width / width, y0 = y * image.height / height;
      const int x1 = std::max(x0 + 1, (x + 1) * image.width / width), y1 = std::max(y0 + 1, (y + 1) * image.height / height);
      double a = 0, r = 0, g = 0, b = 0;
      int n = 0;
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx, ++n) {
          const std::uint32_t p = image.pixels[static_cast<std::size_t>(sy) * static_cast<std::size_t>(image.width) +
                                               static_cast<std::size_t>(sx)];
          const double alpha = (p >> 24) / 255.0;
          a += alpha;
          r += alpha * ((p >> 16) & 0xFF);
          g += alpha * ((p >> 8) & 0xFF);
          b += alpha * (p & 0xFF);
        }
      if (a <= 0) continue;
      const auto channel = [&](double v) { return static_cast<std::uint32_t>(std::clamp(v / a + 0.5, 0.0, 255.0)); };
      const auto alpha = static_cast<std::uint32_t>(std::clamp(a / n * 255.0 + 0.5, 0.0, 255.0));
      out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          alpha << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
    }
  return out;
}

}  // namespace

namespace win::ui::detail {

HICON load_module_icon(HINSTANCE module, LPCWSTR name, int cx, int cy, bool system_size, bool shared) {
  HRSRC group = FindResourceW(module, name, RT_GROUP_ICON);
  if (!group) return nullptr;
  std::vector<group_entry> entries;
  if (!read_group(static_cast<const BYTE*>(LockResource(LoadResource(module, group))), SizeofResource(module, group),
                  entries)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  const int wanted_x = cx ? cx : GetSystemMetrics(SM_CXICON), wanted_y = cy ? cy : GetSystemMetrics(SM_CYICON);
  const group_entry& chosen = nearest(entries, wanted_x, wanted_y);
  HRSRC picture = FindResourceW(module, MAKEINTRESOURCEW(chosen.picture), RT_ICON);
  if (!picture) return nullptr;
  win::ui::decoded_image image;
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, picture)));
  const win::ui::image_status status = decode_icon_entry(bytes, bytes ? SizeofResource(module, picture) : 0, image);
  if (status != win::ui::image_status::ok) {
    SetLastError(status == win::ui::image_status::too_large || status == win::ui::image_status::out_of_memory
                     ? ERROR_NOT_ENOUGH_MEMORY
                     : ERROR_INVALID_DATA);
    return nullptr;
  }
  icon_image icon;
  icon.width = cx ? cx : system_size ? wanted_x : image.width;
  icon.height = cy ? cy : system_size ? wanted_y : image.height;
  icon.pixels = icon.width == image.width && icon.height == image.height ? std::move(image.pixels)
                                                                          : resample(image, icon.width, icon.height);
  return make_icon(std::move(icon), shared);
}

HANDLE load_icon_resource(HINSTANCE module, LPCWSTR name, int cx, int cy, UINT flags) {
  // Without a module Windows would give its own icons by these calls, which the layer keeps to
  // LoadIconW; shared icons and icon files are not needed here.
  if (!module || (flags & (LR_SHARED | LR_LOADFROMFILE))) {
    SetLastError(module ? ERROR_INVALID_PARAMETER : ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // A size of 0 keeps the picture's own unless LR_DEFAULTSIZE asks for the system's.
  return load_module_icon(module, name, cx, cy, (flags & LR_DEFAULTSIZE) != 0, false);
}

}  // namespace win::ui::detail
