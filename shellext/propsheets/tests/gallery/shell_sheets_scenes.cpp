// Scenes of the extension's pages in the file manager's sheets: a folder's sync tasks (none, a list,
// two folders, signed out) and the drive's General page (with a limit and unlimited).
#include "shellext/propsheets/tests/gallery/shell_sheets_scene_module.h"
#include "testing/ui/gallery/scenes.h"

namespace {

using qm_testing::ui::capture;
using qm_testing::ui::scene_registration;

const scene_registration g_scenes[] = {
    {"shell_sync_tasks-none", [](const capture& take) { PictureSyncTasksSheet(take, 0); }},
    {"shell_sync_tasks-list", [](const capture& take) { PictureSyncTasksSheet(take, 1); }},
    {"shell_sync_tasks-multiple", [](const capture& take) { PictureSyncTasksSheet(take, 2); }},
    {"shell_sync_tasks-signed_out", [](const capture& take) { PictureSyncTasksSheet(take, 3); }},
    {"shell_drive-limited", [](const capture& take) { PictureDriveSheet(take, 0); }},
    {"shell_drive-unlimited", [](const capture& take) { PictureDriveSheet(take, 1); }},
};

}  // namespace
