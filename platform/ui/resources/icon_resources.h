// Icon resources: a module's icon groups (RT_GROUP_ICON) and their images (RT_ICON) as a resource
// compiler writes them from an icon file, and the pictures they are made from.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui/resources/resources.h"

namespace win::ui {

// One image of an icon: width x height straight-alpha 0xAARRGGBB pixels, rows from the top.
struct icon_picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

// The resources of icon group `group` whose images are RT_ICON `first_image`, `first_image` + 1,
// ...: the group directory (a 6-byte header, then 14 bytes an image) and each image as a 32-bit
// DIB with its height doubled and an all-clear AND mask.
std::vector<resource> icon_resources(WORD group, WORD first_image, const std::vector<icon_picture>& pictures);

}  // namespace win::ui
