// Scenes of the questions the menus of cloud items ask: moving a file to the Trash, deleting three
// items of the Trash for good, and emptying the Trash. The question routines only record their
// box here, so each scene asks once with a scripted answer and shows the box it recorded.
#include <functional>

#include "platform/com/shell_message_box.h"
#include "shellext/namespace/object_factory.h"
#include "testing/ui/gallery/scenes.h"

namespace {

using qm_testing::ui::capture;

void show_question(const capture& take, const std::function<void()>& ask) {
  win::reset_message_boxes();
  win::script_message_boxes({IDNO});
  ask();
  const auto boxes = win::recorded_message_boxes();
  win::reset_message_boxes();
  if (boxes.empty()) return;
  win::ui::add_dialog_idle_handler([take](HWND box) {
    take(box);
    EndDialog(box, IDNO);
    return true;
  });
  MessageBoxW(nullptr, boxes.back().text.c_str(), boxes.back().caption.c_str(), boxes.back().style);
  win::reset_message_boxes();
}

const qm_testing::ui::scene_registration delete_scene("item_menu-delete_file", [](const capture& take) {
  show_question(take, [] { ShowShellMessageBoxIds(nullptr, 1500, 1501, 0, 1); });
});
const qm_testing::ui::scene_registration permanent_scene("item_menu-delete_permanently", [](const capture& take) {
  show_question(take, [] { ShowShellMessageBoxIds(nullptr, 1504, 1507, 0, 3); });
});
const qm_testing::ui::scene_registration empty_scene("item_menu-empty_trash", [](const capture& take) {
  show_question(take, [] { ConfirmEmptyTrash(nullptr); });
});

}  // namespace
