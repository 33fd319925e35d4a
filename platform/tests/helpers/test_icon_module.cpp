// A module of icons and strings for the icon tests: seven icon groups, each of one colour of its
// own, some with a 256-pixel picture and some up to 48 pixels only, and string 101. It takes the
// layer from the program that loads it.
#include "platform/tests/helpers/test_icon_module.h"

#include <vector>

#include "platform/kernel/string_resources.h"
#include "platform/ui/resources/icon_resources.h"

namespace {

using win::ui::icon_picture;

icon_picture solid(int side, std::uint32_t colour) {
  icon_picture picture;
  picture.width = picture.height = side;
  picture.pixels.assign(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), colour);
  return picture;
}

std::vector<win::resource> all_groups() {
  std::vector<win::resource> out;
  WORD next_picture = 1;
  for (const auto& group : test_icon_module::k_groups) {
    std::vector<icon_picture> pictures;
    for (int side : group.sides)
      if (side) pictures.push_back(solid(side, group.colour));
    auto made = win::ui::icon_resources(group.id, next_picture, pictures);
    next_picture = static_cast<WORD>(next_picture + pictures.size());
    out.insert(out.end(), made.begin(), made.end());
  }
  return out;
}

const win::resource_table g_resources(all_groups());
const win::string_table g_strings{{101, L"Quillmere test module text"}, {102, L"Second text"}};

}  // namespace
