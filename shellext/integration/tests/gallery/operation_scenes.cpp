// The gallery's scenes of an operation's dialogs: the replace question for one file (Yes, No) and
// for several items (Yes, No, Cancel, with "Apply to all"), and the progress dialog for one file
// and for several items (drawn by the operation scenes' module).
#include <functional>

#include "platform/windows.h"
#include "testing/ui/gallery/scenes.h"

extern "C" void qm_operation_scene(const std::function<void(HWND)>& take, bool progress, bool several);

namespace {

using qm_testing::ui::capture;

const qm_testing::ui::scene_registration g_scenes[] = {
    {"operation_question-single", [](const capture& take) { qm_operation_scene(take, false, false); }},
    {"operation_question-several", [](const capture& take) { qm_operation_scene(take, false, true); }},
    {"operation_progress-single", [](const capture& take) { qm_operation_scene(take, true, false); }},
    {"operation_progress-several", [](const capture& take) { qm_operation_scene(take, true, true); }},
};

}  // namespace
