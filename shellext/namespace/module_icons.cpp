// The extension module's seven icon groups (placeholder art drawn at load): the drive, the folder,
// the synced overlay, the secure-folder and shared-folder badges and the syncing overlay.
#include "shellext/namespace/quillmere_module.h"

#include <cmath>

#include "platform/ui/image/drawn_pictures.h"
#include "platform/ui/resources/icon_resources.h"

namespace {

using picture_fn = std::uint32_t (*)(double u, double v);

std::uint32_t disc(double u, double v, double cx, double cy, double r, std::uint32_t colour) {
  const double d = std::hypot(u - cx, v - cy);
  if (d > r) return 0;
  return d > r * 0.82 ? 0xFFFFFFFFu : colour;
}

// A badge or overlay: transparent but for a mark in the lower left corner.
std::uint32_t mark(double u, double v, std::uint32_t colour) { return disc(u, v, 0.2, 0.8, 0.19, colour); }

std::uint32_t drive(double u, double v) {
  if (u < 0.08 || u > 0.92 || v < 0.22 || v > 0.82) return 0;
  return v > 0.66 ? 0xFF1C3F6Eu : 0xFF2F6DB5u;
}
std::uint32_t drive_small(double u, double v) { return disc(u, v, 0.5, 0.5, 0.44, 0xFF2F6DB5u); }
std::uint32_t folder(double u, double v) {
  if (u < 0.06 || u > 0.94 || v < 0.2 || v > 0.86) return 0;
  if (v < 0.3 && u > 0.45) return 0;
  return 0xFFE8B84Au;
}
std::uint32_t synced(double u, double v) { return mark(u, v, 0xFF2E9E4Fu); }
std::uint32_t secure(double u, double v) { return mark(u, v, 0xFFD08A1Cu); }
std::uint32_t shared(double u, double v) { return mark(u, v, 0xFF3A78D8u); }
std::uint32_t syncing(double u, double v) { return mark(u, v, 0xFF7A4FC9u); }

std::vector<win::ui::icon_picture> pictures(picture_fn draw, std::initializer_list<int> sides) {
  std::vector<win::ui::icon_picture> out;
  for (int side : sides)
    out.push_back({side, side, win::ui::drawn::sampled_pixels(side, side, side > 48 ? 1 : 3, [=](double x, double y) {
                     return draw(x / side, y / side);
                   })});
  return out;
}

}  // namespace

std::vector<win::resource> ModuleIconResources() {
  struct group {
    WORD id;
    picture_fn draw;
    bool badge;
  };
  // Only the drive's own icon has a 256-pixel image among the plain icons.
  static constexpr group groups[] = {{101, drive, false},   {102, drive_small, false}, {2000, folder, false},
                                     {2001, synced, true},  {2002, secure, true},      {2003, shared, true},
                                     {2004, syncing, true}};
  std::vector<win::resource> out;
  WORD first_image = 3100;
  for (const group& g : groups) {
    auto parts = win::ui::icon_resources(g.id, first_image,
                                         g.badge      ? pictures(g.draw, {256, 128, 48, 32, 16})
                                         : g.id == 101 ? pictures(g.draw, {256, 64, 48, 32, 16})
                                                       : pictures(g.draw, {48, 32, 16}));
    out.insert(out.end(), parts.begin(), parts.end());
    first_image = static_cast<WORD>(first_image + 8);
  }
  return out;
}
