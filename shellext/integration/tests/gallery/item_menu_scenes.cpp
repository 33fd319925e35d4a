// Scenes of the questions the context menu of cloud items asks: deleting one file, one folder or
// several items to the Trash, deleting them permanently from inside it, and emptying the Trash.
#include "platform/com/shell_message_box.h"
#include "platform/windows.h"
#include "shellext/integration/item_menu.h"
#include "shellext/namespace/object_factory.h"
#include "shellext/namespace/quillmere_module.h"
#include "testing/ui/gallery/scenes.h"

namespace {

using qm_testing::ui::capture;
using qm_testing::ui::scene_registration;

// The question as the menu asks it, with the extension's module object in place for its texts,
// pictured and answered No.
template <class Ask>
void picture_question(const capture& take, const Ask& ask) {
  CQuillmereModule module;
  qm_testing::ui::take_recorded_box(take, IDNO, ask);
}

void ask_delete(const capture& take, bool in_trash, UINT count, bool folder) {
  picture_question(take, [&] { nse::AskToDelete(nullptr, in_trash, count, folder); });
}

const scene_registration g_scenes[] = {
    {"cloud_menu-delete-file", [](const capture& take) { ask_delete(take, false, 1, false); }},
    {"cloud_menu-delete-folder", [](const capture& take) { ask_delete(take, false, 1, true); }},
    {"cloud_menu-delete-several", [](const capture& take) { ask_delete(take, false, 3, false); }},
    {"cloud_menu-permanent_delete-file", [](const capture& take) { ask_delete(take, true, 1, false); }},
    {"cloud_menu-permanent_delete-folder", [](const capture& take) { ask_delete(take, true, 1, true); }},
    {"cloud_menu-permanent_delete-several", [](const capture& take) { ask_delete(take, true, 3, false); }},
    {"cloud_menu-empty_trash",
     [](const capture& take) { picture_question(take, [] { ConfirmEmptyTrash(nullptr); }); }},
};

}  // namespace
