// The gallery's scene registry and its theme choice.
#include "testing/ui/gallery/scenes.h"

#include "platform/windows.h"

namespace qm_testing::ui {

namespace {

std::vector<scene>& all() {
  static auto* registered = new std::vector<scene>();
  return *registered;
}

}  // namespace

const std::vector<scene>& scenes() { return all(); }

void register_scene(std::string name, scene_function open) { all().push_back(scene{std::move(name), std::move(open)}); }

// The window system's own switch: OpenThemeData answers NULL while it is off and every window
// hears WM_THEMECHANGED when it turns.
void set_gallery_themes(bool on) { win::ui::set_themes_enabled(on); }
bool gallery_themes() { return IsThemeActive() != FALSE; }

}  // namespace qm_testing::ui
