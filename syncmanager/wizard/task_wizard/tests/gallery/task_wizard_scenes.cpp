// The sync task wizard's scenes of the gallery: the frame with a sample page in the new-task layout
// (on the source page) and in the properties layout for two tasks, with the wizard's icon and
// pictures; and the step pages that make and describe tasks (task type, source and destination,
// type and path, options) in their new-task and properties states.
#include "syncmanager/wizard/task_wizard/tests/gallery/task_wizard_scene_support.h"

namespace {

using namespace task_wizard_scenes;

void show_wizard(const qm_testing::ui::capture& take, bool properties_layout) {
  show(take, false, [&](CSyncTaskWizard& wizard) {
    ATL::CComPtr<ISyncTaskPropertiesArray> tasks;
    if (properties_layout) {
      CreateSyncTaskPropertiesArrayFromPaths({L"S:\\docs", L"S:\\music"}, 0, &tasks);
      wizard.m_nMode = 1;
      wizard.m_bPropertiesLayout = true;
    } else {
      CreateEmptySyncTaskPropertiesArray(&tasks);
      wizard.m_nMode = 2;
      wizard.m_bStartOnSecondPage = true;
    }
    wizard.m_spTaskProperties = tasks;
  }, 0);
}


// A new synchronization task: the type list, then its source, destination and name, then options.
void one_new_task(ISyncTaskPropertiesArray** out) {
  sample_tasks({sample_task(1, L"S:\\Users\\Ann\\Pictures", L"Cloud\\Team\\Pictures", L"Pictures")}, out);
}
// Two existing backups of one folder to two cloud folders, with their own upload cache sizes.
void two_existing_tasks(ISyncTaskPropertiesArray** out) {
  auto first = sample_task(0, L"S:\\docs", L"Cloud\\a\\docs", L"Documents");
  auto second = sample_task(0, L"S:\\docs", L"Cloud\\b\\docs", L"Documents (copy)");
  if (first) set_cache(first, TRUE, 10485760);
  if (second) set_cache(second, TRUE, 20971520);
  sample_tasks({first, second}, out);
}
// One existing move task with its own cache size.
void one_existing_move_task(ISyncTaskPropertiesArray** out) {
  auto task = sample_task(3, L"S:\\inbox", L"Cloud\\archive\\inbox", L"Inbox");
  if (task) set_cache(task, TRUE, 5242880);
  sample_tasks({task}, out);
}

const qm_testing::ui::scene_registration g_new_task{"task_wizard-new_task",
                                                    [](const auto& take) { show_wizard(take, false); }};
const qm_testing::ui::scene_registration g_properties{"task_wizard-properties",
                                                      [](const auto& take) { show_wizard(take, true); }};

const qm_testing::ui::scene_registration g_task_type{
    "task_wizard-step_task_type-new", [](const auto& take) { show_step_page(take, {false, 0, one_new_task}); }};
const qm_testing::ui::scene_registration g_source_destination{
    "task_wizard-step_source_destination-new", [](const auto& take) { show_step_page(take, {false, 1, one_new_task}); }};
const qm_testing::ui::scene_registration g_options_new{
    "task_wizard-step_options-new", [](const auto& take) { show_step_page(take, {false, 2, one_new_task}); }};
const qm_testing::ui::scene_registration g_type_and_path_one{
    "task_wizard-step_type_and_path-one_task",
    [](const auto& take) { show_step_page(take, {true, 0, one_existing_move_task}); }};
const qm_testing::ui::scene_registration g_type_and_path_two{
    "task_wizard-step_type_and_path-two_tasks",
    [](const auto& take) { show_step_page(take, {true, 0, two_existing_tasks}); }};
const qm_testing::ui::scene_registration g_options_one{
    "task_wizard-step_options-one_move_task",
    [](const auto& take) { show_step_page(take, {true, 1, one_existing_move_task}); }};
const qm_testing::ui::scene_registration g_options_two{
    "task_wizard-step_options-two_tasks", [](const auto& take) { show_step_page(take, {true, 1, two_existing_tasks}); }};

}  // namespace
