// The reporter's scenes of the gallery: the Support Center dialog in user and crash mode, each
// with the version found current and with the new-version link (drawn by the reporter's module).
#include <functional>

#include "platform/windows.h"
#include "testing/ui/gallery/scenes.h"

extern "C" void qm_reporter_scene(const std::function<void(HWND)>& take, bool crash, bool newer);

namespace {

const qm_testing::ui::scene_registration g_scenes[] = {
    {"reporter_user_mode", [](const qm_testing::ui::capture& take) { qm_reporter_scene(take, false, false); }},
    {"reporter_user_mode_new_version", [](const qm_testing::ui::capture& take) { qm_reporter_scene(take, false, true); }},
    {"reporter_crash_mode", [](const qm_testing::ui::capture& take) { qm_reporter_scene(take, true, false); }},
    {"reporter_crash_mode_new_version", [](const qm_testing::ui::capture& take) { qm_reporter_scene(take, true, true); }},
};

}  // namespace
