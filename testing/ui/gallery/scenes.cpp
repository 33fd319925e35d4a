// The gallery's scene registry and its theme choice.
#include "testing/ui/gallery/scenes.h"

#include <atomic>

namespace qm_testing::ui {

namespace {

std::vector<scene>& all() {
  static auto* registered = new std::vector<scene>();
  return *registered;
}

std::atomic<bool> g_themes{true};

}  // namespace

const std::vector<scene>& scenes() { return all(); }

void register_scene(std::string name, scene_function open) { all().push_back(scene{std::move(name), std::move(open)}); }

void set_gallery_themes(bool on) { g_themes.store(on); }
bool gallery_themes() { return g_themes.load(); }

}  // namespace qm_testing::ui
