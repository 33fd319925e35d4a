// ISyncManager over the core for a user signed in at the emulator: its argument and state edges,
// the tasks it hands out, the task log it opens, and the wizard launchers with a recording wizard.
#include "platform/atl/atlbase.h"
#include "platform/com/allocators.h"
#include "platform/shell/shell_execute.h"
#include "syncmanager/api/binding/binding_object.h"
#include "syncmanager/api/com_ptr_array.h"
#include "syncmanager/api/manager/sync_manager_object.h"
#include "syncmanager/api/manager/sync_manager_ui_services.h"
#include "syncmanager/api/manager/tests/sync_manager_test_support.h"
#include "syncmanager/logger/tests/run_logger_support.h"
#include "utils/settings/settings_groups.h"

namespace {

using namespace manager_test;

// What the wizards were asked to do, across every wizard made.
struct wizard_log {
  std::vector<std::string> calls;
  std::vector<std::wstring> keys;
  // Holds the count from the latest SetProperties call; it is overwritten, not summed.
  UINT properties = 0;
};

// Stands in for the real wizard and shows no window. It writes into a log owned by the fixture, so
// the records outlast the wizard, which its launcher holds through a unique_ptr.
class recording_wizard : public sync_manager_ui::task_wizard {
 public:
  recording_wizard(wizard_log& log, int mode, bool skip, bool export_only) : log_(log) {
    // Flags print as 1 or 0, so mode 0 with skip set and export_only clear gives "create 0 1 0".
    log_.calls.push_back("create " + std::to_string(mode) + " " + std::to_string(skip) + " " + std::to_string(export_only));
  }
  void SetProperties(ISyncTaskPropertiesArray* properties) override {
    UINT count = 0;
    // A null array is recorded as a count of 0 instead of being dereferenced.
    if (properties) properties->GetCount(&count);
    log_.properties = count;
    log_.calls.push_back("properties");
  }
  HRESULT Initialize(const std::vector<boost::shared_ptr<sync::binding>>& tasks, bool export_only) override {
    log_.calls.push_back("initialize " + std::to_string(tasks.size()) + " " + std::to_string(export_only));
    return S_OK;
  }
  HRESULT ExportTasks() override {
    log_.calls.push_back("export");
    return export_answer;
  }
  INT_PTR DoModal(HWND, const std::wstring& key) override {
    log_.calls.push_back("show");
    log_.keys.push_back(key);
    // The tests expect this value back through Show's result. It differs from the 0 they start
    // with, so a result that was not written is noticed.
    return 7;
  }
  HRESULT export_answer = S_OK;

 private:
  wizard_log& log_;
};

// Puts an ISyncManager on top of the signed-in core and replaces the task wizard with a recording
// one. SetUp does not start the core: a test that needs it started calls initialize() first, and
// the others show what works without it.
class sync_manager_object : public signed_in {
 protected:
  void SetUp() override {
    signed_in::SetUp();
    ASSERT_EQ(CreateSyncManagerImpl(&manager), S_OK);
    // The factory is installed outside the fixture and captures this, so TearDown has to clear it
    // before the fixture is destroyed.
    sync_manager_ui::SetTaskWizardFactory([this](int mode, bool skip, bool export_only) {
      return std::unique_ptr<sync_manager_ui::task_wizard>(new recording_wizard(wizards, mode, skip, export_only));
    });
    // The list of shell launches is kept outside the fixture. Entries from an earlier test would
    // break the checks for an empty list and for exactly one launch.
    win::shell::reset_shell_executes();
  }
  void TearDown() override {
    sync_manager_ui::SetTaskWizardFactory({});
    // The manager is released before the base class stops the core and drops its instance.
    manager.Release();
    signed_in::TearDown();
  }
  // Starts the core and waits until the host hears of it. The callback keeps old calls, so the
  // wait is for one more OnInitialized than before; waiting for the first would succeed at once on
  // a second start. Returns false if Initialize fails or 30 seconds pass.
  bool initialize() {
    const int before = count("OnInitialized");
    if (FAILED(manager->Initialize())) return false;
    return callback.await("OnInitialized", before + 1);
  }
  // Wraps a core task in the COM object that the manager's methods take. EXPECT is used because
  // gtest's ASSERT macros cannot stand in a function that returns a value.
  ATL::CComPtr<ISyncManagerBinding> object_of(const boost::shared_ptr<sync::binding>& task) {
    ATL::CComPtr<ISyncManagerBinding> object;
    EXPECT_EQ(::CreateBindingObject(task, &object), S_OK);
    return object;
  }
  // Shows a new-task wizard for the paths and returns the key it was shown under. Keys pile up in
  // the log over several calls, so the last one belongs to this call.
  std::wstring key_of(const std::vector<std::wstring>& paths) {
    ATL::CComPtr<ISyncManagerNewBindingWizard> wizard;
    EXPECT_EQ(manager->CreateNewBindingWizard(L"text", &wizard), S_OK);
    for (const auto& path : paths) EXPECT_EQ(wizard->AddPath(path.c_str()), S_OK);
    int result = 0;
    EXPECT_EQ(wizard->Show(nullptr, TRUE, 1, &result), S_OK);
    EXPECT_EQ(result, 7);
    return wizards.keys.empty() ? std::wstring() : wizards.keys.back();
  }

  ATL::CComPtr<ISyncManager> manager;
  wizard_log wizards;
};

TEST_F(sync_manager_object, initialize_and_uninitialize_drive_the_core) {
  // Starting at -1 proves that the 0 checked below was written by GetState.
  int state = -1;
  EXPECT_EQ(manager->GetState(nullptr), E_POINTER);
  ASSERT_EQ(manager->GetState(&state), S_OK);
  EXPECT_EQ(state, 0);
  ASSERT_TRUE(initialize());
  ASSERT_EQ(manager->GetState(&state), S_OK);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(manager->Initialize(), S_OK) << "a ready core is not started again";
  // The state is forced by hand, with no start under way. Uninitialize refuses while the core is
  // starting, so ready must be set again before the next call can succeed.
  core->SetState(CSyncManager::starting);
  EXPECT_EQ(manager->Uninitialize(3), E_FAIL);
  core->SetState(CSyncManager::ready);
  EXPECT_EQ(manager->Uninitialize(3), S_OK);
  ASSERT_EQ(manager->GetState(&state), S_OK);
  EXPECT_EQ(state, 0);
  // lifecycle_calls leaves out the state, session and task reports, whose timing depends on the
  // workers; with them the last entry would not be predictable.
  EXPECT_EQ(callback.lifecycle_calls().back(), "OnUninitialized");
}

TEST_F(sync_manager_object, task_lists_need_a_started_core_and_a_listening_host) {
  ATL::CComPtr<IComPtrArray> tasks;
  // SetUp has already set a callback, so this failure comes from the core not being started.
  EXPECT_EQ(manager->GetBindings(&tasks), E_UNEXPECTED);
  ATL::CComPtr<ISyncManagerBinding> save_as;
  EXPECT_EQ(manager->GetSaveAsBinding(win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&save_as)),
            E_UNEXPECTED);
  ASSERT_TRUE(initialize());
  // The core stays started while the host is taken away, so the failures that follow are due to
  // the missing host alone.
  manager->SetCallback(nullptr);
  EXPECT_EQ(manager->GetBindings(&tasks), E_UNEXPECTED) << "no host listens";
  EXPECT_EQ(manager->GetBindingsByPath(temp_folder.c_str(), &tasks), E_UNEXPECTED);
  EXPECT_EQ(manager->RefreshUI(), E_UNEXPECTED);
  BOOL is_path = FALSE;
  EXPECT_EQ(manager->IsBindingPath(temp_folder.c_str(), &is_path), S_OK);
  EXPECT_TRUE(is_path) << "no host is needed to tell a task's folder";
  manager->SetCallback(&callback);
  ASSERT_EQ(manager->GetBindings(&tasks), S_OK);
  UINT count = 0;
  ASSERT_EQ(tasks->GetCount(&count), S_OK);
  // SetUp emptied the settings folder, so the one task is the save-as task that exists after a
  // start.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(manager->RefreshUI(), S_OK);
  EXPECT_EQ(callback.calls().back(), "RefreshUI");
}

TEST_F(sync_manager_object, the_save_as_task_is_found_until_it_is_removed) {
  ASSERT_TRUE(initialize());
  ATL::CComPtr<ISyncManagerSaveAsBinding> save_as;
  EXPECT_EQ(manager->GetSaveAsBinding(win::iid_of<ISyncManagerSaveAsBinding>(), nullptr), E_POINTER);
  ASSERT_EQ(manager->GetSaveAsBinding(win::iid_of<ISyncManagerSaveAsBinding>(), reinterpret_cast<void**>(&save_as)),
            S_OK);
  ATL::CComPtr<ISyncManagerBinding> object;
  // The save-as interface was requested above, but GetId and RemoveBinding work with
  // ISyncManagerBinding, so the object is asked for that one too.
  ASSERT_EQ(save_as->QueryInterface(win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&object)), S_OK);
  LPWSTR id = nullptr;
  ASSERT_EQ(object->GetId(&id), S_OK);
  EXPECT_EQ(utils::wstring_to_utf8(id), save_as_task()->get_id());
  // The string from GetId belongs to the caller and must be freed with CoTaskMemFree.
  CoTaskMemFree(id);
  ASSERT_EQ(manager->RemoveBinding(object), S_OK);
  ATL::CComPtr<ISyncManagerBinding> again;
  // This is the HRESULT form of ERROR_NOT_FOUND. It tells a missing task apart from a core that is
  // not started, which gives E_UNEXPECTED.
  EXPECT_EQ(manager->GetSaveAsBinding(win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&again)),
            HRESULT(0x80070490));
}

TEST_F(sync_manager_object, a_task_is_found_by_its_folder_and_item_without_regard_to_case) {
  ASSERT_TRUE(initialize());
  boost::shared_ptr<sync::binding> task;
  ASSERT_EQ(core->CreateBinding(task, sync::binding::backup), S_OK);
  const win::path source = settings_folder / win::path(L"Quelle");
  utils::filesystem::create_directories(source);
  // The path a task is matched by is its source folder joined with its item name, here
  // Quelle\Bilder under the settings folder.
  task->set_src_path(source);
  task->set_item_name(win::path(L"Bilder"));
  std::wstring upper = (source / win::path(L"Bilder")).wstring();
  for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
  struct row {
    std::wstring path;
    UINT found;
  };
  // The match covers the whole path: QUELLE\BILDER finds the task, the same path with a trailing
  // backslash does not, and neither does the parent folder Quelle. A miss is still S_OK, with an
  // empty list or FALSE.
  for (const row& r : {row{upper, 1}, row{upper + L"\\", 0}, row{source.wstring(), 0}}) {
    ATL::CComPtr<IComPtrArray> tasks;
    ASSERT_EQ(manager->GetBindingsByPath(r.path.c_str(), &tasks), S_OK);
    UINT count = 0;
    tasks->GetCount(&count);
    EXPECT_EQ(count, r.found) << utils::wstring_to_utf8(r.path);
    BOOL is_path = FALSE;
    ASSERT_EQ(manager->IsBindingPath(r.path.c_str(), &is_path), S_OK);
    EXPECT_EQ(is_path, r.found ? TRUE : FALSE);
  }
  ATL::CComPtr<IComPtrArray> tasks;
  EXPECT_EQ(manager->GetBindingsByPath(nullptr, &tasks), E_INVALIDARG);
  EXPECT_EQ(manager->GetBindingsByPath(L"x", nullptr), E_POINTER);
}

TEST_F(sync_manager_object, tasks_by_id_and_their_argument_edges) {
  ATL::CComPtr<ISyncManagerBinding> object;
  // Both arguments are valid here, so the error reports the core's state.
  EXPECT_EQ(manager->GetBindingById(L"1", &object), E_UNEXPECTED);
  ASSERT_TRUE(initialize());
  EXPECT_EQ(manager->GetBindingById(L"1", nullptr), E_POINTER);
  EXPECT_EQ(manager->GetBindingById(nullptr, &object), E_INVALIDARG);
  EXPECT_EQ(manager->GetBindingById(L"987654", &object), HRESULT(0x80070490));
  const std::wstring id = utils::utf8_to_wstring(save_as_task()->get_id());
  ASSERT_EQ(manager->GetBindingById(id.c_str(), &object), S_OK);
  EXPECT_EQ(manager->RemoveBinding(nullptr), E_POINTER);
  // This object implements the task interface but was not made by the library, so the manager must
  // refuse it although the pointer is valid.
  ATL::CComObject<run_logger_test::fake_binding_object>* foreign = nullptr;
  ASSERT_EQ(ATL::CComObject<run_logger_test::fake_binding_object>::CreateInstance(&foreign), S_OK);
  // CreateInstance returns an object with a reference count of zero. This pointer takes the first
  // reference and frees the object at the end of the test.
  ATL::CComPtr<ISyncManagerBinding> held(foreign);
  EXPECT_EQ(manager->RemoveBinding(held), E_INVALIDARG);
  EXPECT_EQ(manager->OpenBindingLog(held), E_INVALIDARG);
  LPWSTR path = nullptr;
  EXPECT_EQ(manager->GetBindingLogPath(held, &path), E_INVALIDARG);
  EXPECT_EQ(manager->GetBindingLogPath(object, nullptr), E_POINTER);
  // The accepted events are 0 and 1; 2 is the first value past them.
  EXPECT_EQ(manager->NotifyEventAll(2), E_INVALIDARG);
  EXPECT_EQ(manager->NotifyEventAll(0), S_OK);
  EXPECT_EQ(manager->NotifyEventAll(1), S_OK);
  EXPECT_EQ(manager->Reserved(), S_OK);
  SYNC_MANAGER_SUMMARY summary{};
  EXPECT_EQ(manager->GetSummary(&summary), S_OK);
  EXPECT_EQ(summary.uCount, 1u);
}

TEST_F(sync_manager_object, the_task_log_opens_by_the_log_mode) {
  ASSERT_TRUE(initialize());
  boost::shared_ptr<sync::binding> task;
  ASSERT_EQ(core->CreateBinding(task, sync::binding::backup), S_OK);
  auto object = object_of(task);
  const win::path log = CSyncManager::GetTaskLogFilePath(settings_folder, task->get_last_sync_log_id());

  // Mode 0 opens the log file through the shell, while mode 1 hands the request to the host.
  // Setting the mode here keeps the test independent of the stored value.
  ModuleSettings().Sync.TaskLogMode.SetValue(0);
  manager->SetServiceMode(TRUE);
  // In service mode the call is refused before anything is launched, which the empty launch list
  // below confirms.
  EXPECT_EQ(manager->OpenBindingLog(object), E_NOTIMPL);
  manager->SetServiceMode(FALSE);
  EXPECT_TRUE(win::shell::recorded_shell_executes().empty());

  ASSERT_FALSE(exists(log));
  // The log does not exist yet, as the task has not run. OpenBindingLog creates it empty, so the
  // shell has a file to open.
  ASSERT_EQ(manager->OpenBindingLog(object), S_OK);
  ASSERT_TRUE(exists(log));
  EXPECT_EQ(read(log), "");
  const auto opened = win::shell::recorded_shell_executes();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].verb, L"open");
  EXPECT_EQ(opened[0].file, log.wstring());
  EXPECT_EQ(opened[0].show, SW_SHOW);

  LPWSTR path = nullptr;
  ASSERT_EQ(manager->GetBindingLogPath(object, &path), S_OK);
  EXPECT_EQ(std::wstring(path), log.wstring());
  CoTaskMemFree(path);

  ModuleSettings().Sync.TaskLogMode.SetValue(1);
  // Starting the core has already left calls in the record; they are cleared so that the
  // comparison sees what this request caused.
  callback.clear();
  EXPECT_EQ(manager->OpenBindingLog(object), S_OK);
  EXPECT_EQ(callback.calls(), std::vector<std::string>{"ShowBindingLog"});
  manager->SetCallback(nullptr);
  // In mode 1 the host does the showing, so without one the call fails instead of falling back to
  // the shell.
  EXPECT_EQ(manager->OpenBindingLog(object), E_UNEXPECTED);
  manager->SetCallback(&callback);
  ModuleSettings().Sync.TaskLogMode.SetValue(0);
}

// Runs without initialize(): these requests go straight to the host and need no started core. A
// null task is passed on as well.
TEST_F(sync_manager_object, the_host_is_asked_to_show_its_windows) {
  ASSERT_EQ(manager->ShowSyncManager(TRUE), S_OK);
  ASSERT_EQ(manager->ShowBinding(nullptr), S_OK);
  EXPECT_EQ(callback.calls(), (std::vector<std::string>{"ShowSyncManager 1", "ShowBinding"}));
  manager->SetCallback(nullptr);
  // Without a host this request still succeeds and does nothing, so the count of recorded calls
  // stays at 2. OpenBindingLog in mode 1 fails in the same situation.
  EXPECT_EQ(manager->ShowSyncManager(FALSE), S_OK);
  EXPECT_EQ(callback.calls().size(), 2u);
  // The callback is a member of the fixture and its Release does not delete it, so its count shows
  // directly whether a reference is still held.
  EXPECT_EQ(callback.refs(), 0u) << "the core let go of the old callback";
  manager->SetCallback(&callback);
}

TEST_F(sync_manager_object, global_dialogs_are_found_through_the_user_interface) {
  HWND window = reinterpret_cast<HWND>(1);
  EXPECT_EQ(manager->FindGlobalDialog(nullptr, &window), E_INVALIDARG);
  EXPECT_EQ(manager->FindGlobalDialog(L"k", nullptr), E_POINTER);
  // No finder is installed yet and no dialog has this key. The result is S_OK, and the start value
  // 1 is replaced by null.
  ASSERT_EQ(manager->FindGlobalDialog(L"k", &window), S_OK);
  EXPECT_EQ(window, nullptr);
  std::wstring asked;
  sync_manager_ui::SetGlobalDialogFinder([&](const std::wstring& key) {
    asked = key;
    return reinterpret_cast<HWND>(0x1234);
  });
  ASSERT_EQ(manager->FindGlobalDialog(L"RestoreFromBackupWizard", &window), S_OK);
  EXPECT_EQ(window, reinterpret_cast<HWND>(0x1234));
  EXPECT_EQ(asked, L"RestoreFromBackupWizard");
  // The finder captures local variables by reference and must be removed before the test returns.
  sync_manager_ui::SetGlobalDialogFinder({});
}

TEST_F(sync_manager_object, new_task_wizard_keys_digest_the_paths_in_order) {
  struct row {
    std::vector<std::wstring> paths;
    std::wstring key;
  };
  // With no paths the key is the bare prefix; otherwise 32 hex digits follow it. The last two rows
  // hold the same paths in opposite order and must give different keys.
  const std::vector<row> table = {
      {{}, L"SyncManagerNewBindingWizard"},
      {{L"C:\\Data"}, L"SyncManagerNewBindingWizardef169b691967ed4be8a7157986f46aa2"},
      {{L"C:\\Data", L"D:\\Photos"}, L"SyncManagerNewBindingWizardf0e01424a11e95fa51be41fdf4ec8e50"},
      {{L"D:\\Photos", L"C:\\Data"}, L"SyncManagerNewBindingWizard584514d06e0bf21e9686c49873e1d857"},
  };
  for (const auto& r : table) EXPECT_EQ(key_of(r.paths), r.key);
  // Each call makes a new wizard, so equal keys show that the key depends on the paths and not on
  // the object.
  EXPECT_EQ(key_of({L"C:\\Data", L"D:\\Photos"}), key_of({L"C:\\Data", L"D:\\Photos"}));
  // The static function gives the same key without a wizard being created or shown.
  EXPECT_EQ(CSyncManagerNewBindingWizardImpl::KeyForPaths({L"C:\\Data"}), table[1].key);
}

TEST_F(sync_manager_object, the_new_task_wizard_gets_a_task_per_path_or_the_defaults) {
  ATL::CComPtr<ISyncManagerNewBindingWizard> wizard;
  EXPECT_EQ(manager->CreateNewBindingWizard(nullptr, &wizard), E_INVALIDARG);
  EXPECT_EQ(manager->CreateNewBindingWizard(L"t", nullptr), E_POINTER);
  ASSERT_EQ(manager->CreateNewBindingWizard(L"t", &wizard), S_OK);
  wizard->AddPath(L"C:\\Data");
  wizard->AddPath(L"D:\\Photos");
  // The result pointer may be null. With paths added, the wizard is created in mode 0 with skip
  // set and gets one set of properties for each path.
  ASSERT_EQ(wizard->Show(nullptr, TRUE, 1, nullptr), S_OK);
  EXPECT_EQ(wizards.calls, (std::vector<std::string>{"create 0 1 0", "properties", "show"}));
  EXPECT_EQ(wizards.properties, 2u);
  // Assigning an empty log keeps the same object, so the factory's reference to it stays valid.
  wizards = {};
  ATL::CComPtr<ISyncManagerNewBindingWizard> empty;
  ASSERT_EQ(manager->CreateNewBindingWizard(L"t", &empty), S_OK);
  int result = 0;
  ASSERT_EQ(empty->Show(nullptr, TRUE, 1, &result), S_OK);
  // Show gets the same flags as before, but with no paths the wizard is created in mode 2 and skip
  // is cleared.
  EXPECT_EQ(wizards.calls, (std::vector<std::string>{"create 2 0 0", "properties", "show"}));
  EXPECT_EQ(wizards.properties, 1u) << "without default settings, one task at its defaults";
  EXPECT_EQ(result, 7);
}

TEST_F(sync_manager_object, the_edit_wizard_takes_only_the_libraries_own_tasks) {
  ASSERT_TRUE(initialize());
  ATL::CComPtr<ISyncManagerEditBindingWizard> wizard;
  EXPECT_EQ(manager->CreateEditBindingWizard(nullptr, &wizard), E_INVALIDARG);
  ASSERT_EQ(manager->CreateEditBindingWizard(L"EditKey", &wizard), S_OK);
  ASSERT_EQ(wizard->AddBinding(object_of(save_as_task())), S_OK);
  int result = 0;
  ASSERT_EQ(wizard->Show(nullptr, FALSE, &result), S_OK);
  EXPECT_EQ(result, 7);
  EXPECT_EQ(wizards.calls, (std::vector<std::string>{"create 1 0 0", "initialize 1 0", "show"}));
  EXPECT_EQ(wizards.keys, std::vector<std::wstring>{L"EditKey"});
  wizards = {};
  // The same launcher is used again and still holds its task. The TRUE flag turns the run into an
  // export: ExportTasks is called in place of DoModal, and the result is 1 instead of the dialog's
  // 7.
  ASSERT_EQ(wizard->Show(nullptr, TRUE, &result), S_OK);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(wizards.calls, (std::vector<std::string>{"create 1 0 1", "initialize 1 1", "export"}));

  wizards = {};
  ATL::CComObject<run_logger_test::fake_binding_object>* foreign = nullptr;
  ASSERT_EQ(ATL::CComObject<run_logger_test::fake_binding_object>::CreateInstance(&foreign), S_OK);
  ATL::CComPtr<ISyncManagerBinding> held(foreign);
  ATL::CComPtr<ISyncManagerEditBindingWizard> other;
  ASSERT_EQ(manager->CreateEditBindingWizard(L"EditKey", &other), S_OK);
  other->AddBinding(held);
  // The foreign task makes Show fail before a wizard is created; otherwise the log would begin
  // with a "create" entry.
  EXPECT_EQ(other->Show(nullptr, FALSE, &result), E_FAIL);
  EXPECT_TRUE(wizards.calls.empty()) << "nothing is shown";
}

TEST_F(sync_manager_object, the_device_backup_wizard_gets_its_key_and_device) {
  std::vector<std::string> calls;
  sync_manager_ui::SetDeviceBackupWizardFactory([&](const std::wstring& key) {
    struct wizard : sync_manager_ui::device_backup_wizard {
      // The wizard writes to the test's own vector, which outlives it, so the calls can be read
      // after Show has returned.
      std::vector<std::string>& calls;
      explicit wizard(std::vector<std::string>& c) : calls(c) {}
      HRESULT Initialize(const std::wstring& device, bool autoplay, IUnknown*) override {
        calls.push_back("initialize " + utils::wstring_to_utf8(device) + " " + std::to_string(autoplay));
        return S_OK;
      }
      INT_PTR DoModal(HWND) override {
        calls.push_back("show");
        return 1;
      }
    };
    calls.push_back("create " + utils::wstring_to_utf8(key));
    return std::unique_ptr<sync_manager_ui::device_backup_wizard>(new wizard(calls));
  });
  ATL::CComPtr<ISyncManagerBackupFromMTPWizard> wizard;
  ASSERT_EQ(manager->CreateBackupFromMTPWizard(L"DeviceKey", &wizard), S_OK);
  int result = 0;
  ASSERT_EQ(wizard->Show(nullptr, L"usb-7", TRUE, nullptr, &result), S_OK);
  EXPECT_EQ(result, 1);
  // The key reaches the factory, while the device and the autoplay flag arrive later through
  // Initialize, before the window is shown.
  EXPECT_EQ(calls, (std::vector<std::string>{"create DeviceKey", "initialize usb-7 1", "show"}));
  sync_manager_ui::SetDeviceBackupWizardFactory({});
  // The launcher was made and used while a factory was installed, yet it now fails: the factory is
  // looked up at each Show, not kept from creation.
  EXPECT_EQ(wizard->Show(nullptr, L"usb-7", TRUE, nullptr, &result), E_NOTIMPL);
}

}  // namespace
