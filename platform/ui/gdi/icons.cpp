// Icons: the system's IDI_ icons painted by the layer at any size, a module's icon resources,
// drawing with DrawIconEx and destroying created icons.
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/kernel/string_resources.h"
#include "platform/ui/gdi/fonts.h"
#include "platform/ui/gdi/gdi_internal.h"
#include "platform/ui/gdi/raster.h"
#include "platform/ui/image/image.h"
#include "platform/ui/resources/resources.h"

namespace {

using pixels = std::vector<std::uint32_t>;

// Shapes are sampled 4 x 4 times per pixel so their edges are smooth.
template <typename Inside>
std::vector<float> coverage(int width, int height, Inside&& inside) {
  // One value per pixel, row by row from the top, which is the layout paint expects. The shape
  // test gets fractions of the image from 0 to 1, so one shape serves every size.
  std::vector<float> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0.0f);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int hits = 0;
      // Samples sit at 0.125, 0.375, 0.625 and 0.875 of the pixel in each direction. A pixel with
      // 8 of its 16 samples inside gets 0.5.
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
          if (inside((x + (sx + 0.5) / 4.0) / width, (y + (sy + 0.5) / 4.0) / height)) ++hits;
      out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = static_cast<float>(hits) / 16.0f;
    }
  return out;
}

// Paints a colour over the pixels through a coverage ("over" in straight alpha).
void paint(pixels& image, const std::vector<float>& cover, std::uint32_t rgb) {
  // The coverage must have at least as many entries as the image, since it is indexed without a
  // check.
  for (std::size_t i = 0; i < image.size(); ++i) {
    const float a = cover[i];
    if (a <= 0.0f) continue;
    const float under_a = static_cast<float>(image[i] >> 24) / 255.0f;
    // White at coverage 0.5 over opaque black gives out_a 1 and channels of 128. Over a fully
    // transparent pixel out_a is 0.5 and the channels stay 255: dividing by out_a keeps the colour
    // from darkening at soft edges.
    const float out_a = a + under_a * (1.0f - a);
    std::uint32_t out = static_cast<std::uint32_t>(std::lround(out_a * 255.0f)) << 24;
    for (int shift = 0; shift <= 16; shift += 8) {
      const float c = static_cast<float>((rgb >> shift) & 0xFF), u = static_cast<float>((image[i] >> shift) & 0xFF);
      const float v = out_a > 0.0f ? (c * a + u * under_a * (1.0f - a)) / out_a : 0.0f;
      out |= static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L)) << shift;
    }
    image[i] = out;
  }
}

// A character of a bold face, centred on (cx, cy) as fractions of the image, its height h.
std::vector<float> symbol(int width, int height, wchar_t character, double cx, double cy, double h) {
  // Starts as zero coverage, so when no glyph is found paint changes nothing and the icon keeps
  // its plain background.
  std::vector<float> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0.0f);
  LOGFONTW font{};
  // A negative lfHeight asks for a character height rather than a cell height. With h 0.62 and a
  // 32 pixel image this is -20; the minimum of 1 avoids 0, which would mean a default size.
  font.lfHeight = -std::max(1, static_cast<int>(std::lround(h * height)));
  font.lfWeight = FW_BOLD;
  const wchar_t face[] = L"DejaVu Sans";
  // Copies the terminating zero too, as std::end of the array lies past it.
  std::copy(std::begin(face), std::end(face), font.lfFaceName);
  win::ui::detail::glyph_image g;
  if (!win::ui::detail::glyph_of(font, character, g)) return out;
  // Centres the glyph's bitmap, not its advance or baseline: an 8 pixel wide glyph at cx 0.5 of 32
  // starts at column 12.
  const int left = static_cast<int>(std::lround(cx * width - g.width / 2.0));
  const int top = static_cast<int>(std::lround(cy * height - g.rows / 2.0));
  for (int y = 0; y < g.rows; ++y)
    for (int x = 0; x < g.width; ++x) {
      const int px = left + x, py = top + y;
      // Parts of the glyph that fall outside the image are dropped, which keeps the index below in
      // range.
      if (px < 0 || py < 0 || px >= width || py >= height) continue;
      out[static_cast<std::size_t>(py) * static_cast<std::size_t>(width) + static_cast<std::size_t>(px)] =
          static_cast<float>(g.coverage[static_cast<std::size_t>(y) * static_cast<std::size_t>(g.width) + static_cast<std::size_t>(x)]) / 255.0f;
    }
  return out;
}

// Measured in fractions of the image, so an image that is not square gets an ellipse.
bool in_circle(double x, double y, double r) { return (x - 0.5) * (x - 0.5) + (y - 0.5) * (y - 0.5) <= r * r; }

pixels round_badge(int w, int h, std::uint32_t rim, std::uint32_t fill) {
  pixels image(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  // The fill is painted over the larger rim disc, leaving a ring 0.05 of the image wide, about 1.6
  // pixels at 32.
  paint(image, coverage(w, h, [](double x, double y) { return in_circle(x, y, 0.47); }), rim);
  paint(image, coverage(w, h, [](double x, double y) { return in_circle(x, y, 0.42); }), fill);
  return image;
}

pixels error_icon(int w, int h) {
  pixels image = round_badge(w, h, 0x00901010, 0x00D83020);
  // The two diagonal bands |u - v| and |u + v| form the cross, and the 0.22 limits on u and v cut
  // off its arms inside the badge.
  paint(image, coverage(w, h, [](double x, double y) {
          const double u = x - 0.5, v = y - 0.5;
          return std::abs(u) < 0.22 && std::abs(v) < 0.22 && (std::abs(u - v) < 0.075 || std::abs(u + v) < 0.075);
        }),
        0x00FFFFFF);
  return image;
}

pixels question_icon(int w, int h) {
  pixels image = round_badge(w, h, 0x00104C98, 0x002870C8);
  paint(image, symbol(w, h, L'?', 0.5, 0.5, 0.62), 0x00FFFFFF);
  return image;
}

pixels information_icon(int w, int h) {
  pixels image = round_badge(w, h, 0x00104C98, 0x002870C8);
  paint(image, symbol(w, h, L'i', 0.5, 0.5, 0.62), 0x00FFFFFF);
  return image;
}

pixels warning_icon(int w, int h) {
  pixels image(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  auto triangle = [](double inset) {
    return [inset](double x, double y) {
      const double top = 0.06 + inset * 1.6, bottom = 0.94 - inset;
      if (y < top || y > bottom) return false;
      // The triangle's height cancels out, so half grows by 0.46 / 0.88 per unit of y for either
      // inset and the sides of both triangles stay parallel. With inset 0, half is 0.25 at y 0.5
      // and 0.48 at the bottom. The 1e-9 keeps the divisor from being zero.
      const double half = 0.46 * (y - top) / (bottom - top + 1e-9) * ((bottom - top) / 0.88) + 0.02;
      return std::abs(x - 0.5) <= half - inset * 0.5;
    };
  };
  paint(image, coverage(w, h, triangle(0.0)), 0x00A07000);
  paint(image, coverage(w, h, triangle(0.05)), 0x00F8C820);
  paint(image, symbol(w, h, L'!', 0.5, 0.6, 0.55), 0x00000000);
  return image;
}

pixels application_icon(int w, int h) {
  pixels image(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  // Three layers, where order matters: a dark frame, the white area inside it, then a title strip
  // over the top of the white.
  paint(image, coverage(w, h, [](double x, double y) { return x > 0.06 && x < 0.94 && y > 0.12 && y < 0.88; }), 0x00404040);
  paint(image, coverage(w, h, [](double x, double y) { return x > 0.1 && x < 0.9 && y > 0.16 && y < 0.84; }), 0x00FFFFFF);
  paint(image, coverage(w, h, [](double x, double y) { return x > 0.1 && x < 0.9 && y > 0.16 && y < 0.3; }), 0x00204090);
  return image;
}

pixels shield_icon(int w, int h) {
  pixels image(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  auto shield = [](double inset) {
    return [inset](double x, double y) {
      const double u = std::abs(x - 0.5), top = 0.06 + inset;
      if (y < top || y > 0.95 - inset) return false;
      // Straight sides down to the middle, then narrowing to the point at the bottom.
      const double half = y < 0.55 ? 0.4 - inset : (0.4 - inset) * (0.95 - inset - y) / (0.4 - inset);
      return u <= half;
    };
  };
  paint(image, coverage(w, h, shield(0.0)), 0x00203870);
  paint(image, coverage(w, h, shield(0.06)), 0x003070D0);
  // Two opposite quarters in yellow. Their bounds are plain rectangles kept within the inner
  // shield, so the blue border stays visible around them.
  paint(image, coverage(w, h, [](double x, double y) { return x >= 0.5 && x < 0.86 && y > 0.12 && y < 0.5; }),
        0x00F0C020);
  paint(image, coverage(w, h, [](double x, double y) { return x < 0.5 && x > 0.14 && y >= 0.5 && y < 0.85; }),
        0x00F0C020);
  return image;
}

HICON system_icon(std::uintptr_t id) {
  // The lock is held from lookup to insertion, so two threads asking for the same id get one
  // handle. The map is allocated and never deleted, so it stays usable while other statics are
  // destroyed at exit.
  static std::mutex lock;
  static auto* made = new std::map<std::uintptr_t, HICON>();
  std::lock_guard guard(lock);
  if (auto found = made->find(id); found != made->end()) return found->second;
  win::ui::detail::icon_image image;
  // Only the painter is set, with no pixels or size; users of the icon call it for the size they
  // need. An id not listed returns null and is not stored.
  switch (id) {
    case 32512: image.painter = application_icon; break;
    case 32513: image.painter = error_icon; break;
    case 32514: image.painter = question_icon; break;
    case 32515: image.painter = warning_icon; break;
    case 32516: image.painter = information_icon; break;
    case 32518: image.painter = shield_icon; break;
    default: return nullptr;
  }
  HICON icon = win::ui::detail::make_icon(std::move(image), true);
  (*made)[id] = icon;
  return icon;
}

// The icon's pixels at a size: painted, or its own pixels taken by the nearest one.
pixels pixels_at(const win::ui::detail::icon_image& icon, int width, int height) {
  // A painter wins over stored pixels, so such icons are redrawn for each size instead of scaled.
  if (icon.painter) return icon.painter(width, height);
  pixels out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  if (icon.width <= 0 || icon.height <= 0 || icon.pixels.empty()) return out;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Rounds down, so the source index stays below the icon's size: from 48 to 32 pixels, x 31
      // reads column 46. The product is 64-bit so that it cannot overflow an int.
      const long long sx = static_cast<long long>(x) * icon.width / width, sy = static_cast<long long>(y) * icon.height / height;
      out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          icon.pixels[static_cast<std::size_t>(sy * icon.width + sx)];
    }
  return out;
}

// A module's icon group at the system's icon size, as LoadIconW gives it: one shared icon per
// group, as the system keeps loaded icons for the module's life.
HICON module_icon(HMODULE module, LPCWSTR name) {
  // The group's HRSRC is the key to the map, so it is looked up before the lock is taken, and
  // different spellings that find the same group share one icon.
  HRSRC group = FindResourceW(module, name, RT_GROUP_ICON);
  if (!group) return nullptr;
  static std::mutex lock;
  static auto* made = new std::map<HRSRC, HICON>();
  std::lock_guard guard(lock);
  if (auto found = made->find(group); found != made->end()) return found->second;
  HICON icon = win::ui::detail::load_module_icon(module, name, 0, 0, true, true);
  // A failed load is not stored, so a later call tries again.
  if (icon) (*made)[group] = icon;
  return icon;
}

}  // namespace

HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
  if (hInstance) return module_icon(hInstance, lpIconName);
  // Without a module the name is taken as a number. A real string's address matches no system id
  // and ends in ERROR_RESOURCE_NAME_NOT_FOUND.
  const auto id = reinterpret_cast<std::uintptr_t>(lpIconName);
  HICON icon = system_icon(id);
  if (!icon) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return icon;
}

BOOL DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth, UINT, HBRUSH hbrFlickerFreeDraw,
                UINT diFlags) {
  win::ui::detail::icon_image icon;
  if (!win::ui::detail::icon_of(hIcon, icon)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A painted icon has no size of its own, so it defaults to the system size like DI_DEFAULTSIZE.
  const bool system_size = icon.painter || (diFlags & DI_DEFAULTSIZE);
  const int own_w = system_size ? GetSystemMetrics(SM_CXICON) : icon.width;
  const int own_h = system_size ? GetSystemMetrics(SM_CYICON) : icon.height;
  // A positive size from the caller wins even with DI_DEFAULTSIZE; zero or a negative one takes
  // the default. The clamp bounds the pixel buffer made for the drawing.
  const int width = std::clamp(cxWidth > 0 ? cxWidth : own_w, 1, 4096);
  const int height = std::clamp(cyWidth > 0 ? cyWidth : own_h, 1, 4096);
  const RECT box{xLeft, yTop, xLeft + width, yTop + height};
  // Filled before the blend, so the brush shows through the icon's transparent pixels.
  if (hbrFlickerFreeDraw && !FillRect(hdc, &box, hbrFlickerFreeDraw)) return FALSE;
  // Without DI_IMAGE, or on a device context that draws no pixels, the blend is skipped but the
  // call is still recorded and succeeds.
  if ((diFlags & DI_IMAGE) && win::ui::detail::draws_pixels(hdc) &&
      !win::ui::detail::blend_pixels(hdc, xLeft, yTop, width, height, pixels_at(icon, width, height))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  win::ui::drawing_call call;
  call.function = L"DrawIconEx";
  call.rect = box;
  call.format = diFlags;
  // Recorded last, so a call that failed above leaves no DrawIconEx entry.
  win::ui::detail::record(hdc, std::move(call));
  return TRUE;
}

// Zero sizes together with DI_DEFAULTSIZE give the system icon size, whatever size the icon's own
// pixels have.
BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon) { return DrawIconEx(hDC, X, Y, hIcon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE); }

// Every refusal by destroy_icon is reported with the same error code.
BOOL DestroyIcon(HICON hIcon) {
  if (!win::ui::detail::destroy_icon(hIcon)) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
  }
  return TRUE;
}
