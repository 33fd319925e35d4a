// The gallery's scenes: a name and a function that opens a dialog in the state to be shown and
// hands it to the gallery's capture while it is open.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/windows.h"

namespace qm_testing::ui {

// Takes the picture of a dialog; called by a scene while its dialog is open and in its state.
using capture = std::function<void(HWND dialog)>;
using scene_function = std::function<void(const capture&)>;

struct scene {
  std::string name;
  scene_function open;
};

// The scenes registered so far, in the order they were registered.
const std::vector<scene>& scenes();
void register_scene(std::string name, scene_function open);

// Registers a scene from a static object of the module that holds it.
struct scene_registration {
  scene_registration(std::string name, scene_function open) { register_scene(std::move(name), std::move(open)); }
};

// Runs open_menu, which shows a popup menu and runs its loop on this thread; meanwhile another
// thread waits for this process's menu window, pictures it and ends the loop with Esc.
void take_open_menu(const capture& take, const std::function<void()>& open_menu);

// Runs ask, which puts one question through the shell's box. That box answers from the script
// (here `answer`), so the window system's box stands in with the text, caption, style and owner
// the question gave it, pictured and then answered `answer`; nothing is pictured unless exactly
// one box was asked.
void take_recorded_box(const capture& take, int answer, const std::function<void()>& ask);

// Whether the pictures are taken with themes on: the gallery's choice for the run, which it
// hands to the window system's theme switch.
void set_gallery_themes(bool on);
bool gallery_themes();

}  // namespace qm_testing::ui
