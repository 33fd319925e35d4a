// The sync manager core against a user signed in at the emulator: starts over no, a sound and a
// damaged task database, the events passed to the host, stops, the summary, task removal with its
// logs and device backup traces, and the save-as folder across stops and starts.
#include <fstream>
#include <functional>
#include <optional>

#include "platform/registry/registry.h"
#include "platform/windows.h"
#include "syncmanager/api/manager/tests/sync_manager_test_support.h"
#include "syncmanager/engine/filter.h"
#include "syncmanager/engine/item_state.h"
#include "syncmanager/db/sync_db.h"
#include "syncmanager/engine/synchronizer.h"
#include "syncmanager/logger/sync_logger.h"
#include "utils/settings/settings_groups.h"

namespace {

using namespace manager_test;

class sync_manager_core : public signed_in {
 protected:
  win::path database() const { return settings() / win::path(L"sync_db.db3"); }
  win::path backup() const { return settings() / win::path(L"sync_db.bak"); }
  win::path check_folder() const { return settings() / win::path(L"db_check"); }

  // Leaves a stopped core over a database with the save-as task, a second task and item states
  // enough for pages of their own, kept sound as the backup and then damaged where loading the
  // tasks never reads but the check does: the root page of the item-state table.
  void damage_database() {
    ASSERT_TRUE(start());
    ASSERT_TRUE(await_repaired());
    boost::shared_ptr<sync::binding> second;
    ASSERT_EQ(core->CreateBinding(second, sync::binding::backup), S_OK);
    auto save_as = save_as_task();
    for (int i = 0; i < 400; ++i)
      save_as->create_item_state(win::path(L"folder " + std::to_wstring(i) + L"\\file.txt"), 1000 + i, i, 2000 + i, i);
    ASSERT_EQ(core->Stop(0), S_OK);
    std::filesystem::copy_file(host(database()), host(backup()));
    const long long page_size = scalar(database(), "PRAGMA page_size");
    const long long root = scalar(database(), "SELECT rootpage FROM sqlite_master WHERE name = 'state'");
    ASSERT_GT(root, 1);
    std::fstream file(host(database()), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((root - 1) * page_size);
    const std::string garbage(static_cast<std::size_t>(page_size), '\x5a');
    file.write(garbage.data(), garbage.size());
  }
};

TEST_F(sync_manager_core, a_first_start_makes_the_save_as_task_without_check_or_backup) {
  ASSERT_TRUE(start());
  EXPECT_EQ(core->GetState(), CSyncManager::ready);
  EXPECT_FALSE(exists(check_folder()));
  EXPECT_FALSE(exists(backup()));
  EXPECT_TRUE(exists(database()));
  auto task = save_as_task();
  ASSERT_TRUE(task);
  EXPECT_EQ(task->get_mode(), 2);
  EXPECT_EQ(task->get_src_path(), temp_folder);
  EXPECT_EQ(task->get_dst_path().wstring(), k_drive_name);
  EXPECT_TRUE(task->get_item_name().empty());
  EXPECT_EQ(task->get_flags() & sync::binding::process_only_newer_files, sync::binding::process_only_newer_files);
  ASSERT_TRUE(await_repaired());
  std::vector<std::pair<int, bool>> exclusions;
  for (const auto& filter : task->get_filters()) {
    EXPECT_TRUE(filter->get_enabled());
    exclusions.emplace_back(filter->get_type(), filter->get_allow());
  }
  std::sort(exclusions.begin(), exclusions.end());
  EXPECT_EQ(exclusions, (std::vector<std::pair<int, bool>>{{0, false}, {1, false}}));
  EXPECT_EQ(callback.ids_of("OnBindingAdded").size(), 1u);
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

TEST_F(sync_manager_core, a_sound_start_keeps_the_database_as_it_was_for_the_backup) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(await_repaired());
  ASSERT_EQ(core->Stop(0), S_OK);
  const std::string before = read(database());
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(start());
  ASSERT_TRUE(qm_transport_test::await([&] { return exists(backup()) && !exists(check_folder()); }));
  EXPECT_EQ(read(backup()), before);
}

TEST_F(sync_manager_core, a_damaged_database_is_stopped_and_replaced_by_its_backup) {
  ASSERT_NO_FATAL_FAILURE(damage_database());
  callback.clear();
  core->StartInitializeThread();
  ASSERT_TRUE(callback.await("OnDatabaseRestored"));
  const std::vector<std::string> expected = {"OnBindingAdded",   "OnBindingAdded",   "OnInitialized",
                                             "OnBindingRemoved", "OnBindingRemoved", "OnUninitialized",
                                             "OnDatabaseRestored"};
  EXPECT_EQ(callback.lifecycle_calls(), expected);
  EXPECT_EQ(core->GetState(), CSyncManager::stopped);
  EXPECT_EQ(scalar(database(), "SELECT COUNT(*) FROM bindings"), 2);
  EXPECT_EQ(scalar(database(), "SELECT COUNT(*) FROM state"), 0);
  EXPECT_TRUE(sync::check_sync_db(settings()));
  ASSERT_TRUE(qm_transport_test::await([&] { return !exists(check_folder()); }));
  // The restored tasks come back at the next start.
  callback.clear();
  ASSERT_TRUE(start());
  EXPECT_EQ(callback.ids_of("OnBindingAdded").size(), 2u);
}

// A host that saw its stop succeed may remove the settings folder and let go of the core at once:
// no thread of the last start (the initialisation, the database check, the save-as repair) may
// still work there, nor hold the core, which ends with the host's last reference.
TEST_F(sync_manager_core, no_thread_of_a_start_outlives_the_stop_and_the_release) {
  struct row {
    const char* name;
    std::function<void()> prepare;  // the database the start meets
    std::string ends_start;         // the host's last news of the start
    std::optional<bool> backup;     // whether the check left a backup, when it says anything
  };
  const std::vector<row> table = {
      {"no database", [] {}, "OnInitialized", false},
      {"a sound database",
       [&] {
         ASSERT_TRUE(start());
         ASSERT_TRUE(await_repaired());
         ASSERT_EQ(core->Stop(0), S_OK);
       },
       "OnInitialized", true},
      {"a damaged database", [&] { damage_database(); }, "OnDatabaseRestored", std::nullopt},
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.name);
    core = CSyncManager::GetInstance();
    core->SetCallback(&callback);
    ASSERT_NO_FATAL_FAILURE(r.prepare());
    callback.clear();
    core->StartInitializeThread();
    ASSERT_TRUE(callback.await(r.ends_start));
    ASSERT_EQ(core->Stop(0), S_OK);
    EXPECT_FALSE(exists(check_folder()));
    if (r.backup) {
      EXPECT_EQ(exists(backup()), *r.backup);
    }
    const boost::weak_ptr<CSyncManager> held = core;
    core.reset();
    CSyncManager::ReleaseInstance();
    EXPECT_TRUE(held.expired()) << "a thread of the start still holds the core";
    EXPECT_EQ(callback.refs(), 0u) << "the core ends with the host's callback released";
    std::filesystem::remove_all(host(settings_folder));
    utils::filesystem::create_directories(settings_folder);
  }
}

// notify with every event code, with and without a task and an item task.
TEST_F(sync_manager_core, notify_maps_each_event_to_its_callback) {
  ASSERT_TRUE(start());
  auto task = save_as_task();
  ASSERT_TRUE(task);
  struct row {
    int event;
    int state;
    bool with_task;
    std::vector<std::string> calls;
  };
  const std::vector<row> table = {
      {0, 1, false, {"OnDatabaseRestored"}},
      {0, 1, true, {"OnDatabaseRestored"}},
      {1, 1, true, {"OnBindingAdded"}},
      {1, 1, false, {}},
      {2, 1, true, {"OnBindingRemoved"}},
      {3, 10, true, {"OnBindingStateChanged 11"}},
      {3, 11, true, {"OnBindingStateChanged 10"}},
      {3, 15, true, {"OnBindingStateChanged 1"}},
      {3, -1, true, {"OnBindingStateChanged 1"}},
      {3, 8, true, {"OnBindingStateChanged 8"}},
      {3, 14, true, {"OnBindingStateChanged 14"}},
      {4, 1, true, {"OnBindingMessage"}},
      {5, 1, true, {"OnTaskAdded null"}},
      {6, 1, true, {"OnTaskRemoved null"}},
      {7, 1, true, {"OnTaskProgress null"}},
      {8, 1, true, {}},
      {-1, 1, true, {}},
  };
  for (const auto& r : table) {
    callback.clear();
    core->notify(r.event, r.state, r.with_task ? task : nullptr, nullptr, L"");
    EXPECT_EQ(callback.calls(), r.calls) << "event " << r.event << " state " << r.state;
  }
  core->SetCallback(nullptr);
  for (int event = -1; event <= 8; ++event) core->notify(event, 1, task, nullptr, L"");
  EXPECT_TRUE(callback.calls().empty());
  core->SetCallback(&callback);
}

// A run's logger keeps the text log in the service and otherwise follows the setting; its
// questions go to the host with the task.
TEST_F(sync_manager_core, runs_get_their_logger_and_question_handler_from_the_core) {
  ASSERT_TRUE(start());
  auto task = save_as_task();
  ASSERT_TRUE(task);
  ModuleSettings().Sync.TaskLogMode.SetValue(1);
  struct row {
    BOOL service;
    int mode;
  };
  for (const row& r : {row{TRUE, 0}, row{FALSE, 1}}) {
    core->SetServiceMode(r.service);
    auto logger = boost::dynamic_pointer_cast<CSyncLogger>(core->create_logger(task));
    ASSERT_TRUE(logger);
    EXPECT_EQ(logger->db_mode(), r.mode) << "service " << r.service;
  }
  core->SetServiceMode(FALSE);
  ModuleSettings().Sync.TaskLogMode.SetValue(0);
  auto handler = core->get_user_interaction_handler(task);
  callback.clear();
  callback.ask_answer = E_ABORT;
  EXPECT_EQ(handler->ask(2, L"Docs"), 2);
  EXPECT_EQ(callback.calls(), std::vector<std::string>{"AskUser 2"});
  EXPECT_EQ(callback.ids_of("AskUser 2"), std::vector<std::wstring>{utils::utf8_to_wstring(task->get_id())});
}

// A stop that comes before the start's thread has run must not find a stopped core, answer S_OK,
// and leave the thread to start the engine after it.
TEST_F(sync_manager_core, a_start_is_under_way_as_soon_as_it_is_asked_for) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const int before = count("OnInitialized");
    core->StartInitializeThread();
    const int state = core->GetState();
    EXPECT_TRUE(state == CSyncManager::starting || state == CSyncManager::ready) << state;
    // A second request while the first runs starts nothing more.
    core->StartInitializeThread();
    ASSERT_TRUE(callback.await("OnInitialized", before + 1));
    EXPECT_EQ(core->GetState(), CSyncManager::ready);
    ASSERT_EQ(core->Stop(3), S_OK);
    EXPECT_EQ(core->GetState(), CSyncManager::stopped);
  }
  EXPECT_EQ(count("OnInitialized"), 5);
}

TEST_F(sync_manager_core, stop_answers_by_state) {
  EXPECT_EQ(core->Stop(0), S_OK);
  EXPECT_TRUE(callback.calls().empty()) << "no OnUninitialized for a core that never started";
  core->SetState(CSyncManager::starting);
  EXPECT_EQ(core->Stop(0), E_FAIL);
  core->SetState(CSyncManager::stopping);
  EXPECT_EQ(core->Stop(0), E_FAIL);
  core->SetState(CSyncManager::stopped);
  ASSERT_TRUE(start());
  EXPECT_EQ(core->Stop(7), S_OK);
  EXPECT_EQ(core->GetState(), CSyncManager::stopped);
  EXPECT_EQ(callback.lifecycle_calls().back(), "OnUninitialized");
  std::list<boost::shared_ptr<sync::binding>> tasks;
  EXPECT_EQ(core->GetBindings(tasks), E_UNEXPECTED);
  SYNC_MANAGER_SUMMARY summary{};
  EXPECT_EQ(core->GetSummary(&summary), E_UNEXPECTED);
  EXPECT_EQ(core->PauseAll(TRUE), E_UNEXPECTED);
  EXPECT_EQ(core->RemoveBinding(nullptr), E_UNEXPECTED);
}

TEST_F(sync_manager_core, the_summary_counts_a_hidden_save_as_task_in_progress) {
  fixed_workers workers(sync::binding_worker::state_running, 40);
  ASSERT_TRUE(start());
  // The repair holds the task out of service while it runs; the summary is read after it.
  ASSERT_TRUE(await_repaired());
  auto task = save_as_task();
  ASSERT_TRUE(task);
  task->set_hidden(true);
  ASSERT_TRUE(qm_transport_test::await([&] { return task->get_sync_state() == 3; }));
  SYNC_MANAGER_SUMMARY summary{};
  EXPECT_EQ(core->GetSummary(nullptr), E_POINTER);
  ASSERT_EQ(core->GetSummary(&summary), S_OK);
  EXPECT_EQ(summary.uCount, 1u);
  EXPECT_EQ(summary.uInProgress, 1u);
  EXPECT_EQ(summary.uAverageProgress, 40u);
  EXPECT_EQ(summary.bSaveAsInProgress, 1u);
  EXPECT_EQ(summary.uHidden, 2u);
  EXPECT_EQ(summary.uEnabled, 1u);
  EXPECT_EQ(summary.uSucceeded + summary.uFailed, 0u);
}

TEST_F(sync_manager_core, the_summary_counts_a_starting_task_without_reading_its_progress) {
  fixed_workers workers(sync::binding_worker::state_starting, 70);
  ASSERT_TRUE(start());
  ASSERT_TRUE(await_repaired());
  ASSERT_TRUE(qm_transport_test::await([&] { return save_as_task()->get_sync_state() == 2; }));
  SYNC_MANAGER_SUMMARY summary{};
  ASSERT_EQ(core->GetSummary(&summary), S_OK);
  EXPECT_EQ(summary.uInProgress, 1u);
  EXPECT_EQ(summary.uAverageProgress, 0u);
  EXPECT_EQ(summary.uHidden, 1u);
}

TEST_F(sync_manager_core, removing_a_device_backup_task_deletes_its_key_and_recycles_its_folder) {
  ASSERT_TRUE(start());
  struct row {
    int type;
    std::string device;
    bool traces_go;
  };
  for (const row& r : {row{sync::binding::media_backup, "usb-device-1", true}, row{sync::binding::backup, "usb-device-1", false},
                       row{sync::binding::media_backup, "", false}}) {
    boost::shared_ptr<sync::binding> task;
    ASSERT_EQ(core->CreateBinding(task, r.type), S_OK);
    const win::path staging = settings_folder / win::path(L"staging " + std::to_wstring(r.type));
    put(staging / win::path(L"photo.jpg"), "jpeg");
    task->set_src_path(staging);
    task->set_device_id(r.device);
    const std::wstring key = L"SOFTWARE\\Quillmere\\MTPBackup\\" + utils::utf8_to_wstring(task->get_id());
    HKEY made = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (key + L"\\Sub").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(made);
    ASSERT_EQ(core->RemoveBinding(task), S_OK);
    HKEY opened = nullptr;
    const LSTATUS found = RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened);
    if (found == ERROR_SUCCESS) RegCloseKey(opened);
    EXPECT_EQ(found == ERROR_SUCCESS, !r.traces_go) << "type " << r.type << " device " << r.device;
    EXPECT_EQ(exists(staging), !r.traces_go) << "type " << r.type << " device " << r.device;
    boost::shared_ptr<sync::binding> gone;
    EXPECT_EQ(core->FindBinding(utils::utf8_to_wstring(task->get_id()).c_str(), gone), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    if (found == ERROR_SUCCESS) SHDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
  }
}

TEST_F(sync_manager_core, orphan_text_logs_go_and_the_rest_stays) {
  ASSERT_TRUE(start());
  boost::shared_ptr<sync::binding> task;
  ASSERT_EQ(core->CreateBinding(task, sync::binding::backup), S_OK);
  const std::string id = task->get_last_sync_log_id();
  ASSERT_FALSE(id.empty());
  std::string upper = "TASK_LOG_" + id + ".LOG";
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const win::path own = settings_folder / utils::filesystem::utf8_to_path(upper);
  const win::path orphan = settings_folder / win::path(L"task_log_ffff0001.log");
  const win::path orphan_db = settings_folder / win::path(L"task_log_ffff0001.db3");
  for (const auto& file : {own, orphan, orphan_db}) put(file, "log");
  EXPECT_EQ(core->RemoveOrphanTaskLogs(), S_OK);
  EXPECT_TRUE(exists(own));
  EXPECT_FALSE(exists(orphan));
  EXPECT_TRUE(exists(orphan_db));
}

TEST_F(sync_manager_core, removing_a_task_deletes_both_of_its_logs) {
  ASSERT_TRUE(start());
  boost::shared_ptr<sync::binding> task;
  ASSERT_EQ(core->CreateBinding(task, sync::binding::backup), S_OK);
  const std::string id = task->get_last_sync_log_id();
  win::path text;
  ASSERT_EQ(core->GetBindingLogPath(task, text), S_OK);
  EXPECT_EQ(text, CSyncManager::GetTaskLogFilePath(settings_folder, id));
  const win::path db = CSyncManager::GetTaskLogDatabasePath(settings_folder, id);
  put(text, "log");
  put(db, "db");
  ASSERT_EQ(core->RemoveBinding(task), S_OK);
  EXPECT_FALSE(exists(text));
  EXPECT_FALSE(exists(db));
}

// What the cleaning at a stop keeps: only files stored as uploaded and unchanged since go.
TEST_F(sync_manager_core, the_save_as_folder_keeps_what_has_not_reached_the_cloud) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(await_repaired());
  auto task = save_as_task();
  ASSERT_TRUE(task);
  // The task runs from change tracing; keep it from touching the folder while it is set up.
  task->acquire(true, false);
  struct row {
    std::wstring path;
    std::string content;
    int stored;  // 0 none, 1 uploaded with this time and size, 2 never uploaded, 3 other time, 4 other size
    bool stays;
  };
  const std::vector<row> table = {
      {L"uploaded.txt", "up", 1, false},        {L"Sub\\Deep\\uploaded.txt", "up", 1, false},
      {L"new.txt", "new", 0, true},             {L"not sent.txt", "pending", 2, true},
      {L"changed time.txt", "t", 3, true},      {L"Keep\\changed size.txt", "size", 4, true},
  };
  for (const auto& r : table) {
    const win::path file = temp_folder / win::path(r.path);
    put(file, r.content);
    const std::int64_t time = utils::filesystem::get_file_modification_time(file);
    const std::int64_t size = static_cast<std::int64_t>(r.content.size());
    if (r.stored == 1) task->create_item_state(win::path(r.path), time, size, time + 5, size);
    if (r.stored == 2) task->create_item_state(win::path(r.path), time, size, 0, 0);
    if (r.stored == 3) task->create_item_state(win::path(r.path), time - 60, size, time, size);
    if (r.stored == 4) task->create_item_state(win::path(r.path), time, size + 1, time, size + 1);
  }
  task.reset();
  ASSERT_EQ(core->Stop(0), S_OK);
  for (const auto& r : table) EXPECT_EQ(exists(temp_folder / win::path(r.path)), r.stays) << utils::wstring_to_utf8(r.path);
  EXPECT_FALSE(exists(temp_folder / win::path(L"Sub"))) << "folders left empty go";
  EXPECT_TRUE(exists(temp_folder / win::path(L"Keep")));
}

TEST_F(sync_manager_core, a_file_left_at_a_stop_is_there_at_the_next_start_and_reaches_the_cloud) {
  ASSERT_TRUE(start());
  ASSERT_EQ(core->Stop(0), S_OK);
  put(temp_folder / win::path(L"Bericht \x00fc.txt"), "left behind");
  ASSERT_TRUE(start());
  EXPECT_EQ(read(temp_folder / win::path(L"Bericht \x00fc.txt")), "left behind");
  ASSERT_TRUE(qm_transport_test::await(
      [&] {
        auto found = emulator.find(user, "Bericht \xC3\xBC.txt");
        return found.has_value() && emulator.content(user, found->id) == "left behind";
      },
      std::chrono::seconds(60)));
  // Once uploaded and unchanged, the next stop clears it from the folder. The service holds the
  // content before the task records the upload as done; until then the state marks it in flight
  // (a negative time), and a stop then rightly keeps the file.
  ASSERT_TRUE(qm_transport_test::await([&] {
    auto task = save_as_task();
    if (!task) return false;
    for (const auto& state : task->load_item_states(win::path()))
      if (state->get_dst_date() > 0) return true;
    return false;
  }));
  ASSERT_EQ(core->Stop(0), S_OK);
  EXPECT_FALSE(exists(temp_folder / win::path(L"Bericht \x00fc.txt")));
}

}  // namespace
