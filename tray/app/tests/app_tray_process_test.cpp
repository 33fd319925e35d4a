// The tray program's process: the start-up and shut-down orders recorded through the module's parts
// (with a manual clock for the pause), the failures that end the start-up, the module lock the
// controller holds, and the real program: a second start handing its commands over, a holder
// that cannot start, the registration switches and the crash catcher, a start-up that fails late.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/transport/tests/transport_sandbox.h"
#include "client/vfs/entry_points.h"
#include "client/vfs/session_holder.h"
#include "utils/filesystem/filesystem.h"
#include "platform/com/class_entries.h"
#include "platform/com/wire.h"
#include "platform/core/text.h"
#include "platform/devices/folder_devices.h"
#include "platform/shell/autoplay/autoplay.h"
#include "platform/tests/process_usage.h"
#include "platform/windows.h"
#include "tray/minifilter/driver_service.h"
#include "syncmanager/engine/synchronizer.h"
#include "syncmanager/engine/ui_feedback.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "testing/process/child_process.h"
#include "testing/ui/driver.h"
#include "tray/app/tray_application.h"
#include "tray/app/tray_module.h"
#include "tray/login/actions/login.h"
#include "utils/exceptions.h"
#include "utils/settings/settings_groups.h"

namespace {

std::vector<std::string> g_steps;
void step(const std::string& text) { g_steps.push_back(text); }

bool application_class_registered() {
  IUnknown* factory = nullptr;
  const HRESULT hr = CoGetClassObject(CLSID_QMTrayApplication, CLSCTX_LOCAL_SERVER, nullptr, IID_IUnknown,
                                      reinterpret_cast<void**>(&factory));
  if (factory) factory->Release();
  return SUCCEEDED(hr);
}

class CRecordingSyncManager : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISyncManager {
 public:
  BEGIN_COM_MAP(CRecordingSyncManager)
  COM_INTERFACE_ENTRY(ISyncManager)
  END_COM_MAP()
  void FinalRelease() { step("sync manager released"); }
  STDMETHOD(Initialize)() override { return E_NOTIMPL; }
  STDMETHOD(Uninitialize)(int) override { return E_NOTIMPL; }
  STDMETHOD(GetState)(int*) override { return E_NOTIMPL; }
  STDMETHOD(GetBindings)(IComPtrArray**) override { return E_NOTIMPL; }
  STDMETHOD(GetSaveAsBinding)(REFIID, void**) override { return E_NOTIMPL; }
  STDMETHOD(GetBindingsByPath)(LPCWSTR, IComPtrArray**) override { return E_NOTIMPL; }
  STDMETHOD(GetBindingById)(LPCWSTR, ISyncManagerBinding**) override { return E_NOTIMPL; }
  STDMETHOD(IsBindingPath)(LPCWSTR, BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(RemoveBinding)(ISyncManagerBinding*) override { return E_NOTIMPL; }
  STDMETHOD(OpenBindingLog)(ISyncManagerBinding*) override { return E_NOTIMPL; }
  STDMETHOD(GetBindingLogPath)(ISyncManagerBinding*, LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(PauseAll)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(Reserved)() override { return E_NOTIMPL; }
  STDMETHOD(GetSummary)(SYNC_MANAGER_SUMMARY*) override { return E_NOTIMPL; }
  STDMETHOD(SetCallback)(ISyncManagerCallback* callback) override {
    step(callback ? "SetCallback" : "SetCallback null");
    if (FAILED(set_callback_result)) return set_callback_result;
    callback_ = callback;
    return S_OK;
  }
  STDMETHOD(CreateNewBindingWizard)(LPCWSTR, ISyncManagerNewBindingWizard**) override { return E_NOTIMPL; }
  STDMETHOD(CreateBackupFromMTPWizard)(LPCWSTR, ISyncManagerBackupFromMTPWizard**) override { return E_NOTIMPL; }
  STDMETHOD(CreateEditBindingWizard)(LPCWSTR, ISyncManagerEditBindingWizard**) override { return E_NOTIMPL; }
  STDMETHOD(FindGlobalDialog)(LPCWSTR, HWND*) override { return E_NOTIMPL; }
  STDMETHOD(ShowSyncManager)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(ShowBinding)(ISyncManagerBinding*) override { return E_NOTIMPL; }
  STDMETHOD(NotifyEventAll)(int) override { return E_NOTIMPL; }
  STDMETHOD(RefreshUI)() override { return E_NOTIMPL; }
  STDMETHOD(SetServiceMode)(BOOL) override { return E_NOTIMPL; }

  HRESULT set_callback_result = S_OK;

 private:
  ATL::CComPtr<ISyncManagerCallback> callback_;
};

// The program's callback drives the tray's windows, which these tests do not open: a sink that takes
// every event stands in for it, so that the start-up hands the sync manager a real object.
class CQuietCallback : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISyncManagerCallback {
 public:
  BEGIN_COM_MAP(CQuietCallback)
  COM_INTERFACE_ENTRY(ISyncManagerCallback)
  END_COM_MAP()
  STDMETHOD(OnInitialized)() override { return S_OK; }
  STDMETHOD(OnUninitialized)() override { return S_OK; }
  STDMETHOD(ShowSyncManager)(BOOL) override { return S_OK; }
  STDMETHOD(ShowBinding)(ISyncManagerBinding*) override { return S_OK; }
  STDMETHOD(ShowBindingLog)(ISyncManagerBinding*) override { return S_OK; }
  STDMETHOD(OnBindingAdded)(ISyncManagerBinding*) override { return S_OK; }
  STDMETHOD(OnBindingRemoved)(ISyncManagerBinding*) override { return S_OK; }
  STDMETHOD(OnBindingStateChanged)(int, ISyncManagerBinding*) override { return S_OK; }
  STDMETHOD(OnTaskAdded)(ISyncManagerBinding*, ISyncManagerTask*) override { return S_OK; }
  STDMETHOD(OnTaskRemoved)(ISyncManagerBinding*, ISyncManagerTask*) override { return S_OK; }
  STDMETHOD(OnTaskProgress)(ISyncManagerBinding*, ISyncManagerTask*) override { return S_OK; }
  STDMETHOD(OnDatabaseRestored)() override { return S_OK; }
  STDMETHOD(AskUser)(ISyncManagerBinding*, LPCWSTR, int) override { return E_NOTIMPL; }
  STDMETHOD(RequestFolderPassword)(ISyncManagerBinding*, LPCWSTR, int) override { return E_NOTIMPL; }
  STDMETHOD(OnSyncSessionStarted)(ISyncManagerBinding*) override { return S_OK; }
  STDMETHOD(OnSyncSessionFinished)(ISyncManagerBinding*, SYNC_SESSION_STATS*) override { return S_OK; }
  STDMETHOD(OnBindingMessage)(ISyncManagerBinding*, LPCWSTR) override { return S_OK; }
  STDMETHOD(RefreshUI)() override { return S_OK; }
};

class CRecordingController : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ITrayController {
 public:
  BEGIN_COM_MAP(CRecordingController)
  COM_INTERFACE_ENTRY(ITrayController)
  END_COM_MAP()
  void FinalRelease() { step("controller released"); }
  STDMETHOD(Initialize)() override {
    step("controller Initialize");
    return initialize_result;
  }
  STDMETHOD(Uninitialize)() override {
    step("controller Uninitialize");
    return S_OK;
  }
  STDMETHOD(UpdateTrayIcon)() override { return E_NOTIMPL; }
  STDMETHOD(AddNotification)(ITrayNotification*) override { return E_NOTIMPL; }
  STDMETHOD(ShowNotification)(ITrayNotification*) override { return E_NOTIMPL; }
  static HRESULT initialize_result;
};
HRESULT CRecordingController::initialize_result = S_OK;

class CRecordingApplication : public CQMTrayApplication {
 public:
  void FinalRelease() { step("application released"); }
};

class recording_minifilter_client : public CQMMinifilterClient {
 public:
  explicit recording_minifilter_client(ISyncManager* sync_manager) : CQMMinifilterClient(sync_manager) {}
  ~recording_minifilter_client() override { step("minifilter client released"); }
};

// How the recorded parts answer; each test changes what it needs.
struct part_answers {
  bool holder_held_by_another_tray = false;
  std::function<void()> start_holder = [] {};
  HRESULT create_sync_manager = S_OK;
  HRESULT set_callback = S_OK;
  HRESULT create_callback = S_OK;
  bool make_client = true;
  HRESULT create_controller = S_OK;
  HRESULT create_application = S_OK;
  HRESULT execute = S_OK;
  bool quit_after_commands = true;
};

// The module's parts, each recording its call before doing what the real one does (or what the
// test asks); the pause is a manual clock that records the time it would sleep.
tray_module_parts recording_parts(const part_answers& answers) {
  tray_module_parts parts = tray_module_parts::defaults();
  parts.check_session_holder = [&answers] {
    step("check session holder");
    if (!answers.holder_held_by_another_tray) throw std::runtime_error("no holder");
  };
  parts.execute_command_line = [&answers] {
    step("execute command line");
    if (answers.quit_after_commands && !answers.holder_held_by_another_tray) PostQuitMessage(0);
    return answers.execute;
  };
  parts.remove_namespace_entries = [] {
    step("remove namespace entries");
    return E_FAIL;  // ignored
  };
  parts.gdiplus_startup = [] {
    step("GDI+ startup");
    return ULONG_PTR{42};
  };
  parts.gdiplus_shutdown = [](ULONG_PTR token) { step("GDI+ shutdown " + std::to_string(token)); };
  parts.start_session_holder = [&answers](const win::path& temp) {
    step("start session holder [" + win::wide_to_utf8(temp.wstring()) + "]");
    answers.start_holder();
  };
  parts.stop_session_holder = [] { step("stop session holder"); };
  parts.create_sync_manager = [&answers](ISyncManager** out) -> HRESULT {
    step("create sync manager");
    if (FAILED(answers.create_sync_manager)) return answers.create_sync_manager;
    ATL::CComObject<CRecordingSyncManager>* made = nullptr;
    ATL::CComObject<CRecordingSyncManager>::CreateInstance(&made);
    made->set_callback_result = answers.set_callback;
    return made->QueryInterface(win::iid_of<ISyncManager>(), reinterpret_cast<void**>(out));
  };
  parts.uninitialize_sync_manager = [] {
    step("uninitialize sync manager");
    return S_OK;
  };
  parts.create_sync_manager_callback = [&answers](ISyncManager*, IUnknown** out) -> HRESULT {
    step("create callback");
    if (FAILED(answers.create_callback)) return answers.create_callback;
    ATL::CComObject<CQuietCallback>* made = nullptr;
    ATL::CComObject<CQuietCallback>::CreateInstance(&made);
    return made->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
  };
  parts.create_minifilter_client = [&answers](ISyncManager* sync_manager) -> std::shared_ptr<CQMMinifilterClient> {
    step("create minifilter client");
    if (!answers.make_client) return nullptr;
    return std::make_shared<recording_minifilter_client>(sync_manager);
  };
  parts.create_tray_controller = [&answers](ISyncManager*, IUnknown** out) -> HRESULT {
    step("create tray controller");
    if (FAILED(answers.create_controller)) return answers.create_controller;
    ATL::CComObject<CRecordingController>* made = nullptr;
    ATL::CComObject<CRecordingController>::CreateInstance(&made);
    return made->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
  };
  parts.create_tray_application = [&answers](IQMTrayApplication** out) -> HRESULT {
    step(std::string("create application, class ") + (application_class_registered() ? "registered" : "missing"));
    if (FAILED(answers.create_application)) return answers.create_application;
    ATL::CComObject<CRecordingApplication>* made = nullptr;
    ATL::CComObject<CRecordingApplication>::CreateInstance(&made);
    return made->QueryInterface(win::iid_of<IQMTrayApplication>(), reinterpret_cast<void**>(out));
  };
  parts.sleep = [](DWORD milliseconds) {
    step("sleep " + std::to_string(milliseconds) + ", class " + (application_class_registered() ? "registered" : "revoked"));
  };
  return parts;
}

class TrayModuleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = qm_transport_test::sandbox() + "/tmp/module-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    CClientSettings().TempPath.SetValue(L"T:\\tray temp");
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    g_steps.clear();
    win::reset_message_boxes();
    CRecordingController::initialize_result = S_OK;
  }
  void TearDown() override {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    CoUninitialize();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string folder_;
};

const std::vector<std::string> k_start_up = {
    "check session holder",
    "remove namespace entries",
    "GDI+ startup",
    "start session holder [T:\\tray temp]",
    "create sync manager",
    "create callback",
    "SetCallback",
    "create minifilter client",
    "create tray controller",
    "create application, class registered",
    "controller Initialize",
    "execute command line",
};
const std::vector<std::string> k_shut_down = {
    "sleep 1000, class revoked",
    "controller Uninitialize",
    "stop session holder",
    "SetCallback null",
    "application released",
    "controller released",
    "minifilter client released",
    "sync manager released",
    "GDI+ shutdown 42",
    "uninitialize sync manager",
};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(TrayModuleRun, TheStartUpAndTheShutDownKeepTheirOrder) {
  part_answers answers;
  {
    CQuillmere_TrayModule module(recording_parts(answers));
    EXPECT_EQ(module.Run(), S_OK);
    EXPECT_EQ(g_steps, joined(k_start_up, k_shut_down));
  }
  EXPECT_TRUE(win::recorded_message_boxes().empty());

  // Failures of the controller's start and of the commands leave the tray running as before.
  g_steps.clear();
  CRecordingController::initialize_result = E_FAIL;
  answers.execute = E_INVALIDARG;
  CQuillmere_TrayModule module(recording_parts(answers));
  EXPECT_EQ(module.Run(), S_OK);
  EXPECT_EQ(g_steps, joined(k_start_up, k_shut_down));
}

TEST_F(TrayModuleRun, ASecondTrayHandsItsCommandsOverAndStillGoesThroughTheShutDown) {
  part_answers answers;
  answers.holder_held_by_another_tray = true;
  CQuillmere_TrayModule module(recording_parts(answers));
  EXPECT_EQ(module.Run(), S_OK);
  EXPECT_EQ(g_steps, (std::vector<std::string>{"check session holder", "execute command line",
                                               "sleep 1000, class revoked", "stop session holder",
                                               "uninitialize sync manager"}));
}

TEST_F(TrayModuleRun, AFailingStepEndsTheStartUpAtOnceWithoutTheShutDown) {
  const auto until = [](const std::string& last) {
    std::vector<std::string> steps;
    for (const auto& s : k_start_up) {
      steps.push_back(s);
      if (s == last) break;
    }
    return steps;
  };
  const struct {
    const char* what;
    std::function<void(part_answers&)> arrange;
    HRESULT result;
    std::vector<std::string> steps;
    std::vector<std::string> released;  // what the module lets go of when it goes
  } cases[] = {
      {"the holder", [](part_answers& a) { a.start_holder = [] { throw std::runtime_error("Too large data"); }; },
       E_FAIL, until("start session holder [T:\\tray temp]"), {}},
      {"the sync manager", [](part_answers& a) { a.create_sync_manager = E_OUTOFMEMORY; }, E_OUTOFMEMORY,
       until("create sync manager"), {}},
      {"the callback", [](part_answers& a) { a.create_callback = E_INVALIDARG; }, E_INVALIDARG,
       until("create callback"), {"SetCallback null", "sync manager released"}},
      {"handing the callback over", [](part_answers& a) { a.set_callback = E_UNEXPECTED; }, E_UNEXPECTED,
       until("SetCallback"), {"SetCallback null", "sync manager released"}},
      {"the minifilter client", [](part_answers& a) { a.make_client = false; }, E_OUTOFMEMORY,
       until("create minifilter client"), {"SetCallback null", "sync manager released"}},
      {"the controller", [](part_answers& a) { a.create_controller = E_FAIL; }, E_FAIL, until("create tray controller"),
       {"SetCallback null", "minifilter client released", "sync manager released"}},
      {"the application object", [](part_answers& a) { a.create_application = CO_E_CLASSSTRING; }, CO_E_CLASSSTRING,
       until("create application, class registered"),
       {"SetCallback null", "controller released", "minifilter client released", "sync manager released"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_steps.clear();
    win::reset_message_boxes();
    part_answers answers;
    c.arrange(answers);
    {
      CQuillmere_TrayModule module(recording_parts(answers));
      EXPECT_EQ(module.Run(), c.result);
      EXPECT_EQ(g_steps, c.steps);
      g_steps.clear();
    }
    EXPECT_EQ(g_steps, c.released);
    const auto boxes = win::recorded_message_boxes();
    if (std::string(c.what) == "the holder") {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, L"Too large data");
      EXPECT_EQ(boxes[0].caption, L"Quillmere");
      EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_ICONERROR));
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    // The last server lock hides what is registered; the module's end takes it back, so that
    // nothing of it is left for a resumption to show.
    EXPECT_FALSE(application_class_registered());
    EXPECT_EQ(CoResumeClassObjects(), S_OK);
    EXPECT_FALSE(application_class_registered()) << "the module's end takes its registrations back";
  }
}

TEST_F(TrayModuleRun, AHolderMadeByAnotherProcessInTheMeantimeEndsTheTrayQuietly) {
  part_answers answers;
  answers.start_holder = [] { throw utils::item_already_exists_exception("Create session mutex"); };
  CQuillmere_TrayModule module(recording_parts(answers));
  EXPECT_EQ(module.Run(), S_OK);
  EXPECT_EQ(g_steps, (std::vector<std::string>{"check session holder", "remove namespace entries", "GDI+ startup",
                                               "start session holder [T:\\tray temp]", "sleep 1000, class revoked",
                                               "stop session holder", "GDI+ shutdown 42",
                                               "uninitialize sync manager"}));
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

TEST_F(TrayModuleRun, TheControllerKeepsTheTrayRunningWhenItsClientsLetGo) {
  part_answers answers;
  tray_module_parts parts = recording_parts(answers);
  parts.create_tray_controller = tray_module_parts::defaults().create_tray_controller;  // the program's own
  CQuillmere_TrayModule module(std::move(parts));
  ASSERT_EQ(module.PreMessageLoop(0), S_OK);
  // A client takes an application object of the served class and lets it go again, and so does the
  // tray itself: the controller, the sync manager and its callback remain.
  ATL::CComPtr<IQMTrayApplication> client;
  ASSERT_EQ(CoCreateInstance(CLSID_QMTrayApplication, nullptr, CLSCTX_LOCAL_SERVER, win::iid_of<IQMTrayApplication>(),
                             reinterpret_cast<void**>(&client)),
            S_OK);
  client.Release();
  module.m_spTrayApplication.Release();
  // The icon's thread may still hold the application for the round it is in; it lets go by the next.
  const auto settle_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (module.GetLockCount() != 3 && std::chrono::steady_clock::now() < settle_by) {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  EXPECT_EQ(module.GetLockCount(), 3);
  EXPECT_FALSE(module.m_bActivity) << "the server process is still held";
  EXPECT_TRUE(application_class_registered());
  // The shut-down lets the controller go; the last lock wakes the monitor.
  EXPECT_EQ(module.PostMessageLoop(), S_OK);
  EXPECT_EQ(module.GetLockCount(), 0);
  EXPECT_TRUE(module.m_bActivity);
  MSG quit{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) && std::chrono::steady_clock::now() < deadline)
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  EXPECT_EQ(quit.message, static_cast<UINT>(WM_QUIT)) << "the monitor ends the message loop";
}

// ---- The real program ----

const std::string k_program = QM_TRAY_PROGRAM;

// Each test gets its own hives, dialog record and kernel objects; the program inherits them.
class TrayProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = qm_transport_test::sandbox() + "/tmp/program-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    for (const char* sub : {"tmp", "drive"}) std::filesystem::create_directories(folder_ + "/" + sub);
    saved_tmp_ = std::getenv("TMPDIR");
    ::setenv("TMPDIR", (folder_ + "/tmp").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_DIALOG_RECORD", (folder_ + "/boxes.txt").c_str(), 1);
    // The program's boxes are answered at once by the test policy instead of waiting for a person.
    ::setenv("QUILLMERE_UI_POLICY", "test", 1);
    ::setenv("QUILLMERE_DRIVES", ("T=" + folder_ + "/drive").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "0", 1);
    // A registration for the machine installs and starts the driver: its host serves the port in
    // the test's folder, and the service manager the tray starts ends soon after it goes idle.
    std::filesystem::create_directories(folder_ + "/filter");
    ::setenv("QUILLMERE_FLTMGR_DIR", (folder_ + "/filter").c_str(), 1);
    ::setenv("QUILLMERE_SERVICE_MANAGER_IDLE_MS", "200", 1);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  }
  void TearDown() override {
    // A driver a registration started is stopped and removed, so that neither its host nor the
    // manager serving it outlives the test (and holds the test runner's output open).
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
    RemoveMinifilterService({});
    ::setenv("QUILLMERE_ELEVATED", "0", 1);
    CoUninitialize();
    ::unsetenv("QUILLMERE_DIALOG_RECORD");
    ::unsetenv("QUILLMERE_UI_POLICY");
    ::unsetenv("QUILLMERE_DRIVES");
    ::unsetenv("QUILLMERE_FLTMGR_DIR");
    ::unsetenv("QUILLMERE_SERVICE_MANAGER_IDLE_MS");
    ::setenv("TMPDIR", saved_tmp_.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The program's exit code (an HRESULT's low byte, as the host reports it).
  static int run_to_end(const std::vector<std::string>& arguments) {
    std::vector<std::string> args{k_program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    qm_testing::child_options options;
    options.input_pipe = false;
    qm_testing::child_process program(args, options);
    return program.wait_exit_within(std::chrono::seconds(60)).value_or(-1);
  }
  std::vector<std::string> boxes() const {
    std::ifstream in(folder_ + "/boxes.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Registers the program and starts it; true once it serves its application class.
  bool start_served(std::unique_ptr<qm_testing::child_process>& tray) {
    if (run_to_end({"/RegServerPerUser"}) != 0) return false;
    qm_testing::child_options options;
    options.input_pipe = false;
    tray = std::make_unique<qm_testing::child_process>(std::vector<std::string>{k_program}, options);
    return serves(*tray, CLSID_QMTrayApplication);
  }
  // Whether the tray serves the class, waiting for it while the tray runs.
  static bool serves(qm_testing::child_process& tray, const CLSID& clsid) {
    win::com::class_entry entry;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(win::com::detail::find_class_entry(clsid, &entry) && entry.pid == static_cast<DWORD>(tray.pid())) &&
           std::chrono::steady_clock::now() < deadline && !tray.ended())
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    return win::com::detail::find_class_entry(clsid, &entry) && entry.pid == static_cast<DWORD>(tray.pid());
  }
  // The emulator with the account the tests sign in with, the client pointed at it.
  void start_account(qm_testing::cloud_emulator& emulator) {
    qm_testing::account_settings account;
    account.user_name = "tray@example.com";
    account.password = "tray secret";
    emulator.add_account(account);
    emulator.start();
    CClientSettings().ApiAddress.SetValue(ATL::CStringW(win::utf8_to_wide(emulator.base_address()).c_str()));
    // The product's temporary folder exists once the client has run; the session's goes below it.
    utils::filesystem::create_directories(vfs::get_temp_directory().get());
  }
  static int sign_in_count(qm_testing::cloud_emulator& emulator) {
    int signed_in = 0;
    for (const auto& r : emulator.requests()) signed_in += r.path == "session/login.json" && r.status == 200;
    return signed_in;
  }
  bool class_entry_file() const {
    wchar_t clsid[40] = {};
    StringFromGUID2(CLSID_QMTrayApplication, clsid, 40);
    return std::filesystem::exists(std::string(std::getenv("QUILLMERE_KERNEL_OBJECTS")) + "/Local/com/classes/" +
                                   win::wide_to_utf8(clsid));
  }

  std::string folder_;
  std::string saved_tmp_;
};

constexpr int low_byte(HRESULT hr) { return static_cast<int>(static_cast<DWORD>(hr) & 0xFF); }

TEST_F(TrayProgram, ASecondStartHandsItsCommandsToTheFirstAndCloseEndsBoth) {
  ASSERT_EQ(run_to_end({"/RegServerPerUser"}), 0);
  qm_testing::child_options options;
  options.input_pipe = false;
  qm_testing::child_process first({k_program}, options);
  win::com::class_entry entry;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(win::com::detail::find_class_entry(CLSID_QMTrayApplication, &entry) &&
           entry.pid == static_cast<DWORD>(first.pid())) &&
         std::chrono::steady_clock::now() < deadline && !first.ended())
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  ASSERT_EQ(entry.pid, static_cast<DWORD>(first.pid())) << "the first tray serves its class";

  // A client that lets go of the application object does not end the tray.
  {
    ATL::CComPtr<IQMTrayApplication> application;
    ASSERT_EQ(CreateTrayApplication(L"Quillmere_Tray.Application", &application), S_OK);
  }
  ASSERT_TRUE(win::com::detail::find_class_entry(CLSID_QMTrayApplication, &entry));
  EXPECT_EQ(entry.pid, static_cast<DWORD>(first.pid()));
  EXPECT_FALSE(first.ended());

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_to_end({"/HideRoot", "/Close"}), 0);
  const auto second_took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(first.wait_exit_within(std::chrono::seconds(60)), 0);
  // The second process pauses its 1000 ms after the commands, as every tray's shut-down does.
  EXPECT_GE(second_took, std::chrono::milliseconds(1000));
  EXPECT_LT(second_took, std::chrono::seconds(30));
  EXPECT_EQ(CExplorerSettings().HideRoot.GetValue(), 1u) << "the setting is written by the second process";
  EXPECT_TRUE(boxes().empty());
  EXPECT_FALSE(class_entry_file()) << "the first tray revoked its class";
}

TEST_F(TrayProgram, LoginHandsTheCredentialsToTheRunningTrayWhichSignsIn) {
  qm_testing::cloud_emulator emulator;
  start_account(emulator);
  std::unique_ptr<qm_testing::child_process> tray;
  ASSERT_TRUE(start_served(tray)) << "the first tray serves its class";
  qm_testing::child_process& first = *tray;

  EXPECT_EQ(run_to_end({"/Login", "tray@example.com", "tray secret"}), 0);
  EXPECT_EQ(sign_in_count(emulator), 1) << "the running tray signed in";
  // The session is the first tray's: its application object answers for it.
  {
    ATL::CComPtr<IQMTrayApplication> application;
    ASSERT_EQ(CreateTrayApplication(L"Quillmere_Tray.Application", &application), S_OK);
    ATL::CComPtr<ISession> session;
    ASSERT_EQ(application->GetSession(&session), S_OK);
    tagSessionState state = sessionState_loggedoff;
    EXPECT_EQ(session->GetState(&state), S_OK);
    EXPECT_EQ(state, sessionState_loggedin);
  }
  EXPECT_EQ(run_to_end({"/Close"}), 0);
  EXPECT_EQ(first.wait_exit_within(std::chrono::seconds(60)), 0);
  // No driver runs here: the tray says so once, and the sign-in goes on without it.
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("minifilter driver"), std::string::npos) << shown[0];
}

TEST_F(TrayProgram, ATempPathTooLongForTheHolderShowsItsTextOnceAndEndsWithEFail) {
  CClientSettings().TempPath.SetValue(ATL::CStringW((L"T:\\" + std::wstring(2100, L'x')).c_str()));
  EXPECT_EQ(run_to_end({}), low_byte(E_FAIL));
  EXPECT_EQ(boxes(), (std::vector<std::string>{
                         "00000010\t1\tQuillmere\tCan't create interprocess storage for system settings: Too large data"}));
}

// The catcher's parameter file is written in the temporary folder at installation and removed when
// the process ends: its creation is what tells an installed catcher.
class created_files {
 public:
  explicit created_files(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~created_files() { ::close(fd_); }
  std::vector<std::string> names() {
    std::vector<std::string> found;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        if (event->len) found.emplace_back(event->name);
        p += sizeof(inotify_event) + event->len;
      }
    }
    return found;
  }

 private:
  int fd_;
};

bool catcher_file_among(const std::vector<std::string>& names) {
  for (const auto& name : names)
    if (name.rfind("Quillmere_Tray_", 0) == 0 && name.size() > 8 && name.substr(name.size() - 8) == ".uec.ini") return true;
  return false;
}

bool registered_for_the_machine() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Quillmere_Tray.Application\\CLSID", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

TEST_F(TrayProgram, OnlyTheExactRegistrationTextSkipsTheCrashCatcher) {
  ::setenv("QUILLMERE_ELEVATED", "1", 1);
  {
    created_files files(folder_ + "/tmp");
    EXPECT_EQ(run_to_end({"/RegServer"}), 0);
    EXPECT_FALSE(catcher_file_among(files.names()));
    EXPECT_TRUE(registered_for_the_machine());
  }
  {
    created_files files(folder_ + "/tmp");
    EXPECT_EQ(run_to_end({"/UnregServer"}), 0);
    EXPECT_FALSE(catcher_file_among(files.names()));
    EXPECT_FALSE(registered_for_the_machine());
  }
  {
    created_files files(folder_ + "/tmp");
    EXPECT_EQ(run_to_end({"/regserver"}), 0);
    EXPECT_TRUE(catcher_file_among(files.names())) << "another letter case installs the catcher first";
    EXPECT_TRUE(registered_for_the_machine()) << "and still registers";
  }
  ::setenv("QUILLMERE_ELEVATED", "0", 1);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(TrayProgram, AStartUpThatFailsAfterRegisteringEndsWithoutTheShutDown) {
  // Nothing registered the ProgID: the tray cannot make its own application object (step 12). Its
  // class entry goes when the process lets its objects go; a shut-down would have revoked it
  // first and then paused 1000 ms before the end.
  wchar_t clsid[40] = {};
  StringFromGUID2(CLSID_QMTrayApplication, clsid, 40);
  const std::string classes = std::string(std::getenv("QUILLMERE_KERNEL_OBJECTS")) + "/Local/com/classes";
  // Made as the layer makes them: open to this account alone.
  for (std::string folder = std::string(std::getenv("QUILLMERE_KERNEL_OBJECTS")); const char* leaf : {"/Local", "/com", "/classes"}) {
    folder += leaf;
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  }
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(inotify_add_watch(watch, classes.c_str(), IN_DELETE | IN_MOVED_FROM), 0);
  qm_testing::child_options options;
  options.input_pipe = false;
  qm_testing::child_process program({k_program}, options);
  std::optional<std::chrono::steady_clock::time_point> withdrawn;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!program.ended() && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{watch, POLLIN, 0}, {program.end_handle(), POLLIN, 0}};
    ::poll(fds, 2, 1000);
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        if (event->len && win::utf8_to_wide(event->name) == clsid && !withdrawn) withdrawn = std::chrono::steady_clock::now();
        p += sizeof(inotify_event) + event->len;
      }
    }
  }
  const auto ended = std::chrono::steady_clock::now();
  ::close(watch);
  EXPECT_EQ(program.wait_exit_within(std::chrono::seconds(10)), low_byte(CO_E_CLASSSTRING));
  ASSERT_TRUE(withdrawn) << "the class was served before the failure";
  EXPECT_LT(ended - *withdrawn, std::chrono::milliseconds(1000)) << "no pause between the class's end and the process's";
  EXPECT_TRUE(boxes().empty());
}

// Whether the cloud drive's entry under the computer folder is in the user's hive.
bool namespace_entry() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, tray_login::k_namespace_key, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

TEST_F(TrayProgram, TheStartAfterASignedInTrayWasKilledRemovesTheStaleNamespaceEntry) {
  qm_testing::cloud_emulator emulator;
  start_account(emulator);
  std::unique_ptr<qm_testing::child_process> killed;
  ASSERT_TRUE(start_served(killed));
  ASSERT_EQ(run_to_end({"/Login", "tray@example.com", "tray secret"}), 0);
  ASSERT_EQ(sign_in_count(emulator), 1);
  ASSERT_TRUE(namespace_entry()) << "the sign-in put the drive under the computer folder";
  killed->kill_hard();
  ASSERT_TRUE(namespace_entry()) << "nobody signed out";

  // The entry goes before the classes are served, so it is looked at once they are.
  std::unique_ptr<qm_testing::child_process> next;
  ASSERT_TRUE(start_served(next)) << "the next tray starts in the killed one's place";
  EXPECT_FALSE(namespace_entry()) << "the start-up removed the stale entry";
  EXPECT_EQ(run_to_end({"/Close"}), 0);
  EXPECT_EQ(next->wait_exit_within(std::chrono::seconds(60)), 0);
  EXPECT_EQ(sign_in_count(emulator), 1) << "removed by the start-up, not by a sign-in's or sign-out's steps";
}

// A phone whose folder "Internal storage\DCIM" holds a picture, attached for the whole session.
const std::wstring k_phone = L"\\\\?\\usb#vid_05c6&pid_9039#b7c8d9#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";

std::wstring attach_phone(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "Internal storage" / "DCIM");
  std::ofstream(folder / "Internal storage" / "DCIM" / "photo.jpg", std::ios::binary) << "picture bytes";
  std::ofstream(folder / "device.json")
      << R"({"interface_path": "\\\\?\\usb#vid_05c6&pid_9039#b7c8d9#{6ac27878-a6fa-4155-ba85-f98f491d4f33}",
             "friendly_name": "Phone", "manufacturer": "Maker", "description": "Phone model", "objects": {}})";
  return win::devices::attach(folder);
}

// Waits for the duplicated event of a showing and closes it.
bool ended(LONG_PTR event) {
  const bool signalled = WaitForSingleObject(reinterpret_cast<HANDLE>(event), 30000) == WAIT_OBJECT_0;
  CloseHandle(reinterpret_cast<HANDLE>(event));
  return signalled;
}

// The pictures the tray's dialogs left in the folder, by name.
std::vector<std::string> pictures_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().extension() == ".png" && entry.file_size() > 0) names.push_back(entry.path().filename().string());
  return names;
}

TEST_F(TrayProgram, TheDeviceBackupDialogOpensInTheTrayForAFolderBackedPhone) {
  namespace driver = qm_testing::ui;
  qm_testing::cloud_emulator emulator;
  start_account(emulator);
  ASSERT_EQ(attach_phone(folder_ + "/phone"), k_phone);
  // The tray pictures each dialog it shows, as the run's windows are seen.
  const std::string pictures = folder_ + "/pictures";
  std::filesystem::create_directories(pictures);
  ::setenv("QUILLMERE_UI_SNAPSHOT_DIR", pictures.c_str(), 1);
  std::unique_ptr<qm_testing::child_process> tray;
  const bool served = start_served(tray);
  ::unsetenv("QUILLMERE_UI_SNAPSHOT_DIR");
  ASSERT_TRUE(served);
  // As the AutoPlay handler does, the tray is signed in before it is asked for the dialog.
  ASSERT_EQ(run_to_end({"/Login", "tray@example.com", "tray secret"}), 0);

  // The caller's window: the tray hands the end of the dialog to its process.
  HWND caller = CreateWindowExW(0, L"Static", L"Caller", WS_POPUP | WS_VISIBLE, 10, 10, 200, 100, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(caller, nullptr);
  {
    ATL::CComPtr<IQMTrayApplication> application;
    ASSERT_EQ(CreateTrayApplication(L"Quillmere_Tray.Application", &application), S_OK);
    ATL::CComPtr<ISynchronizer> synchronizer;
    ASSERT_EQ(application->GetSynchronizer(&synchronizer), S_OK);
    ATL::CComBSTR device((k_phone + L"\\Internal storage\\DCIM").c_str());
    ATL::CComPtr<IInterprocessDialog> dialog;
    ASSERT_EQ(synchronizer->CreateBackupFromMTPDialog(device, FALSE, &dialog), S_OK);
    ASSERT_TRUE(dialog);
    LONG_PTR event = 0;
    ASSERT_EQ(dialog->ShowDialog(reinterpret_cast<LONG_PTR>(caller), &event), S_OK);

    // The dialog is the tray's window, found among the session's windows.
    HWND shown = driver::wait_for_window(L"", L"Quillmere Backup from media device", std::chrono::seconds(30));
    if (!shown) {
      int result = 0;
      ADD_FAILURE() << "no backup dialog; its object answers 0x" << std::hex << dialog->GetDialogResult(&result);
    } else {
      DWORD owner_process = 0;
      GetWindowThreadProcessId(shown, &owner_process);
      EXPECT_EQ(owner_process, static_cast<DWORD>(tray->pid())) << "shown by the tray";
      LONG_PTR found = 0;
      EXPECT_EQ(dialog->GetDialogHWND(&found), S_OK);
      EXPECT_EQ(reinterpret_cast<HWND>(found), shown);
      std::vector<std::string> saved;
      EXPECT_TRUE(driver::wait_until(
          [&] {
            saved = pictures_in(pictures);
            return std::any_of(saved.begin(), saved.end(), [](const std::string& name) {
              return name.find("Backup_from_media_device") != std::string::npos;
            });
          },
          std::chrono::seconds(30)))
          << "the dialog's picture is saved";
      PostMessageW(shown, WM_CLOSE, 0, 0);
    }
    EXPECT_TRUE(ended(event));
    int result = -1;
    EXPECT_EQ(dialog->GetDialogResult(&result), S_OK) << "the dialog was shown";
    EXPECT_EQ(result, IDCANCEL) << "closed as Cancel does";
  }
  DestroyWindow(caller);
  EXPECT_EQ(run_to_end({"/Close"}), 0);
  EXPECT_EQ(tray->wait_exit_within(std::chrono::seconds(60)), 0);
  win::devices::detach(k_phone);
}

TEST_F(TrayProgram, APhoneArrivingOpensTheBackupDialogThroughTheTraysAutoPlayHandler) {
  namespace driver = qm_testing::ui;
  qm_testing::cloud_emulator emulator;
  start_account(emulator);
  // The AutoPlay handlers are the machine's.
  ::setenv("QUILLMERE_ELEVATED", "1", 1);
  ASSERT_EQ(run_to_end({"/RegServer"}), 0);
  ::setenv("QUILLMERE_ELEVATED", "0", 1);
  std::unique_ptr<qm_testing::child_process> tray;
  ASSERT_TRUE(start_served(tray));
  ASSERT_EQ(run_to_end({"/Login", "tray@example.com", "tray secret"}), 0);
  ASSERT_EQ(attach_phone(folder_ + "/phone"), k_phone);

  // The user picks the tray's backup among the handlers the shell offers for the phone.
  win::shell::autoplay::script_choices({L"QuillmereEventHandlerMTP"});
  auto arrival = std::async(std::launch::async, [] {
    CoInitialize(nullptr);
    const auto result = win::shell::autoplay::arrive({k_phone, L"", k_phone}, {L"MTPMediaPlayerArrival"});
    CoUninitialize();
    return result;
  });
  HWND shown = driver::wait_for_window(L"", L"Quillmere Backup from media device", std::chrono::seconds(30));
  EXPECT_NE(shown, nullptr) << "the handler's dialog is shown";
  if (shown) {
    DWORD owner_process = 0;
    GetWindowThreadProcessId(shown, &owner_process);
    EXPECT_EQ(owner_process, static_cast<DWORD>(tray->pid())) << "by the tray";
    PostMessageW(shown, WM_CLOSE, 0, 0);
  }
  ASSERT_EQ(arrival.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto result = arrival.get();
  EXPECT_EQ(result.chosen, L"QuillmereEventHandlerMTP");
  EXPECT_EQ(result.hr, S_OK);
  EXPECT_EQ(run_to_end({"/Close"}), 0);
  EXPECT_EQ(tray->wait_exit_within(std::chrono::seconds(60)), 0);
  win::devices::detach(k_phone);
}

// The engine's events, which nobody watches while the test writes a task into the database.
class quiet_feedback : public sync::ui_feedback {
 public:
  void notify(int, int, boost::shared_ptr<sync::binding>, boost::shared_ptr<sync::task>, const std::wstring&) override {}
  boost::shared_ptr<sync::logger> create_logger(boost::shared_ptr<sync::binding>) override { return {}; }
  boost::shared_ptr<sync::user_interaction_handler> get_user_interaction_handler(boost::shared_ptr<sync::binding>) override {
    return {};
  }
};

TEST_F(TrayProgram, TheTrayNamesAPhonesBackupTaskAfterThePhone) {
  qm_testing::cloud_emulator emulator;
  start_account(emulator);
  ASSERT_EQ(attach_phone(folder_ + "/phone"), k_phone);
  // A backup of the phone's camera folder, as the backup dialog leaves it, written into the
  // signed-in user's task database before any tray runs.
  std::filesystem::create_directories(folder_ + "/drive/import/DCIM");
  {
    // This process holds the session meanwhile, as a tray would.
    vfs::start_session_holder(win::path());
    auto cloud = vfs::quillmere();
    vfs::proxy_settings proxy;
    vfs::connection_settings connection;
    connection.ApiAddress = emulator.base_address();
    cloud->login("tray@example.com", "tray secret", proxy, connection, boost::shared_ptr<vfs::login_callback>());
    const win::path settings = cloud->get_user_settings_directory().get() / win::path(L"settings");
    utils::filesystem::create_directories(settings);
    {
      sync::synchronizer_impl engine(settings, boost::make_shared<quiet_feedback>());
      auto task = engine.create_binding(sync::binding::media_backup);
      task->acquire(false, false);
      task->set_mode(1);
      task->set_src_path(win::path(L"T:\\import"));
      task->set_dst_path(win::path(L"Cloud"));
      task->set_item_name(win::path(L"DCIM"));
      task->set_device_id(win::wide_to_utf8(k_phone + L"\\Internal storage\\DCIM"));
      task->set_enabled(false, false);
      task->release();
    }
    cloud->logoff();
    vfs::stop_session_holder();
  }
  ASSERT_EQ(sign_in_count(emulator), 1);

  std::unique_ptr<qm_testing::child_process> tray;
  ASSERT_TRUE(start_served(tray));
  ASSERT_EQ(run_to_end({"/Login", "tray@example.com", "tray secret"}), 0);
  ASSERT_EQ(sign_in_count(emulator), 2);
  {
    ATL::CComPtr<IQMTrayApplication> application;
    ASSERT_EQ(CreateTrayApplication(L"Quillmere_Tray.Application", &application), S_OK);
    ATL::CComPtr<ISynchronizer> synchronizer;
    ASSERT_EQ(application->GetSynchronizer(&synchronizer), S_OK);
    ATL::CComPtr<ISyncTasksArray> tasks;
    ATL::CComBSTR path(L"T:\\import\\DCIM");
    // The sync manager is ready a moment after the sign-in.
    ASSERT_TRUE(qm_testing::ui::wait_until(
        [&] {
          tasks.Release();
          return synchronizer->GetSyncTasksByPath(path, &tasks) == S_OK;
        },
        std::chrono::seconds(30)));
    ULONG count = 0;
    ASSERT_EQ(tasks->GetCount(&count), S_OK);
    ASSERT_EQ(count, 1u);
    ATL::CComPtr<ISyncTask> task;
    ASSERT_EQ(tasks->GetItemAt(0, &task), S_OK);
    BSTR source = nullptr;
    EXPECT_EQ(task->GetDetails(syncTaskDetails_source, &source), S_OK) << "the task's source is named";
    EXPECT_EQ(std::wstring(source ? source : L""), L"Phone\\Internal storage");
    SysFreeString(source);
  }
  EXPECT_EQ(run_to_end({"/Close"}), 0);
  EXPECT_EQ(tray->wait_exit_within(std::chrono::seconds(60)), 0);
  win::devices::detach(k_phone);
}

TEST_F(TrayProgram, TheDeviceBackupClassIsServedAndADialogThatCannotShowIsReported) {
  std::unique_ptr<qm_testing::child_process> tray;
  ASSERT_TRUE(start_served(tray));
  ASSERT_TRUE(serves(*tray, CLSID_InterprocessBackupFromMTP)) << "served like the application class";
  win::com::class_entry entry;
  EXPECT_FALSE(win::com::detail::find_class_entry(CLSID_InterprocessSyncTaskWizardImpl, &entry))
      << "a class the type library does not make creatable stays unserved";

  HWND caller = CreateWindowExW(0, L"Static", L"Caller", WS_POPUP | WS_VISIBLE, 10, 10, 200, 100, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(caller, nullptr);
  {
    // Made by class, the object names no device: its dialog cannot be shown, and says so.
    ATL::CComPtr<IInterprocessDialog> dialog;
    ASSERT_EQ(CoCreateInstance(CLSID_InterprocessBackupFromMTP, nullptr, CLSCTX_LOCAL_SERVER,
                               win::iid_of<IInterprocessDialog>(), reinterpret_cast<void**>(&dialog)),
              S_OK);
    LONG_PTR event = 0;
    ASSERT_EQ(dialog->ShowDialog(reinterpret_cast<LONG_PTR>(caller), &event), S_OK);
    EXPECT_TRUE(ended(event));
    int result = 0;
    EXPECT_EQ(dialog->GetDialogResult(&result), E_INVALIDARG) << "the failure comes back to the caller";
  }
  DestroyWindow(caller);
  EXPECT_EQ(run_to_end({"/Close"}), 0);
  EXPECT_EQ(tray->wait_exit_within(std::chrono::seconds(60)), 0);
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u) << "the user is told once";
  EXPECT_EQ(shown[0].rfind("00000010\t1\tQuillmere\tThe backup from the media device cannot be shown: ", 0), 0u)
      << shown[0];
  EXPECT_NE(shown[0].find("(0x80070057)"), std::string::npos) << shown[0];
}

// The tray's COM port flooded while its descriptor limit is 200, as a user's may be: headers
// claiming whole frames hold no memory, idle connections past the port's cap are refused and the
// silent ones closed, and once the flood has gone the tray takes its commands and closes at once,
// leaving no socket behind.
TEST_F(TrayProgram, AFloodOfItsComPortLeavesTheTrayServingAndClosing) {
  ASSERT_EQ(run_to_end({"/RegServerPerUser"}), 0);
  ::setenv("QUILLMERE_COM_FRAME_TIMEOUT_MS", "2000", 1);
  qm_testing::child_options options;
  options.input_pipe = false;
  qm_testing::child_process tray({k_program}, options);
  ::unsetenv("QUILLMERE_COM_FRAME_TIMEOUT_MS");
  win::com::class_entry entry;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(win::com::detail::find_class_entry(CLSID_QMTrayApplication, &entry) && entry.pid == static_cast<DWORD>(tray.pid())) &&
         std::chrono::steady_clock::now() < deadline && !tray.ended())
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  ASSERT_EQ(entry.pid, static_cast<DWORD>(tray.pid())) << "the tray serves its class";
  // A call answered from its message loop: the start-up (the icon included) has finished.
  {
    ATL::CComPtr<IQMTrayApplication> application;
    ASSERT_EQ(CreateTrayApplication(L"Quillmere_Tray.Application", &application), S_OK);
  }
  rlimit limit{};
  ASSERT_EQ(0, ::prlimit(tray.pid(), RLIMIT_NOFILE, nullptr, &limit));
  limit.rlim_cur = 200;
  ASSERT_EQ(0, ::prlimit(tray.pid(), RLIMIT_NOFILE, &limit, nullptr));
  const auto start = qm_test::usage_of(tray.pid());
  const std::string start_descriptors = qm_test::descriptor_targets(tray.pid());
  std::vector<int> flood;
  auto close_flood = [&] {
    for (int fd : flood) ::close(fd);
    flood.clear();
  };
  // Headers that claim 16 MiB each and send nothing more.
  namespace wire = win::com::wire;
  wire::frame_header claim;
  claim.kind = wire::op::call;
  claim.object_id = 1;
  claim.length = wire::k_frame_limit;
  std::uint8_t head[wire::k_header_size];
  wire::put_header(head, claim);
  const auto connect_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; i < 40; ++i) {
    const int fd = qm_test::connect_within(entry.port, connect_by);
    ASSERT_GE(fd, 0) << i;
    flood.push_back(fd);
    ASSERT_EQ(static_cast<ssize_t>(sizeof head), ::send(fd, head, sizeof head, MSG_NOSIGNAL));
  }
  ASSERT_TRUE(qm_test::await_condition(
      [&] { return std::all_of(flood.begin(), flood.end(), [](int fd) { return qm_test::peer_has_read_all(fd); }); },
      std::chrono::seconds(10)));
  const auto during = qm_test::usage_of(tray.pid());
  if (qm_test::k_memory_measurable) {
    EXPECT_LT(during.resident_kib, start.resident_kib + 32 * 1024)
        << "before " << qm_test::describe(start) << ", during " << qm_test::describe(during);
  }
  close_flood();
  // Idle connections, more than the port serves and than the tray has descriptors for.
  long most_threads = start.threads;
  for (int i = 0; i < 300; ++i) {
    const int fd = qm_test::connect_within(entry.port, connect_by);
    ASSERT_GE(fd, 0) << i;
    flood.push_back(fd);
    if (i % 20 == 0) most_threads = std::max(most_threads, qm_test::usage_of(tray.pid()).threads);
  }
  EXPECT_TRUE(qm_test::await_condition(
      [&] {
        most_threads = std::max(most_threads, qm_test::usage_of(tray.pid()).threads);
        return std::all_of(flood.begin(), flood.end(), [](int fd) { return qm_test::closed_by_peer_now(fd); });
      },
      std::chrono::seconds(20)))
      << "the tray closes what it refuses and what stays silent";
  EXPECT_LE(most_threads, start.threads + 128 + 8);
  close_flood();
  qm_test::process_usage after;
  EXPECT_TRUE(qm_test::await_condition(
      [&] {
        after = qm_test::usage_of(tray.pid());
        return after.threads <= start.threads + 4 && after.descriptors <= start.descriptors + 2;
      },
      std::chrono::seconds(20)))
      << "before " << qm_test::describe(start) << ", after " << qm_test::describe(after) << "\n"
      << start_descriptors << "\n"
      << qm_test::descriptor_targets(tray.pid());
  if (qm_test::k_memory_measurable) {
    EXPECT_LE(after.resident_kib, start.resident_kib + 16 * 1024)
        << "before " << qm_test::describe(start) << ", after " << qm_test::describe(after);
  }
  // The commands of a second tray reach it, and it closes.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_to_end({"/Close"}), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(tray.wait_exit_within(std::chrono::seconds(60)), 0);
  EXPECT_FALSE(std::filesystem::exists(entry.port)) << "the tray's socket went with it";
  EXPECT_TRUE(boxes().empty());
}

// Idle connections of another program fill the tray's COM port, each having sent one request: the
// port turns away any more of them, yet a second start of the tray gets its close through, and the
// tray ends.
TEST_F(TrayProgram, ASecondTraysCloseGetsThroughAPortFullOfOtherProgramsIdleConnections) {
  std::unique_ptr<qm_testing::child_process> tray;
  ASSERT_TRUE(start_served(tray));
  win::com::class_entry entry;
  ASSERT_TRUE(win::com::detail::find_class_entry(CLSID_QMTrayApplication, &entry));
  // A request that holds nothing and keeps its connection: ending a marshalling entry nobody made.
  namespace wire = win::com::wire;
  auto request = [](std::uint64_t call) {
    wire::frame_header header;
    header.kind = wire::op::release_marshal;
    header.call_id = call;
    std::vector<std::uint8_t> frame;
    EXPECT_EQ(S_OK, wire::writer(header).finish(&frame));
    return frame;
  };
  // The call id of the first REPLY on the connection, once it has come.
  auto answered_call = [](int fd) -> std::optional<std::uint64_t> {
    std::uint8_t head[wire::k_header_size];
    if (::recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT) != static_cast<ssize_t>(sizeof head)) return std::nullopt;
    std::uint64_t call = 0;
    std::memcpy(&call, head + 12, sizeof call);
    return call;
  };
  std::vector<int> flood;
  const auto connect_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool refused = false;
  for (std::uint64_t call = 1; call <= 200 && !refused; ++call) {
    const int fd = qm_test::connect_within(entry.port, connect_by);
    ASSERT_GE(fd, 0);
    flood.push_back(fd);
    const auto frame = request(call);
    // A connection turned away may be closed before its request is sent; its answer is there.
    const ssize_t sent = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    std::optional<std::uint64_t> answer;
    ASSERT_TRUE(qm_test::await_condition([&] { return (answer = answered_call(fd)).has_value(); },
                                         std::chrono::seconds(20)))
        << "connection " << call;
    refused = *answer == 0;  // a REPLY of call id 0: turned away
    if (!refused) ASSERT_EQ(static_cast<ssize_t>(frame.size()), sent) << "connection " << call;
  }
  ASSERT_TRUE(refused) << "the port took every connection offered";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_to_end({"/Close"}), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(tray->wait_exit_within(std::chrono::seconds(30)), 0) << "the tray took the close";
  for (int fd : flood) ::close(fd);
  EXPECT_TRUE(boxes().empty());
}

// A running tray whose application object turns the close away.
class CRefusingTray : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                      public ATL::IDispatchImpl<IQMTrayApplication> {
 public:
  BEGIN_COM_MAP(CRefusingTray)
  COM_INTERFACE_ENTRY(IQMTrayApplication)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(GetSession)(ISession**) override { return E_NOTIMPL; }
  STDMETHOD(GetUserInterface)(IUserInterface**) override { return E_NOTIMPL; }
  STDMETHOD(GetSynchronizer)(ISynchronizer**) override { return E_NOTIMPL; }
  STDMETHOD(SetFileAddedInSaveAs)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(CloseApp)(LONG) override {
    ++closes;
    return static_cast<HRESULT>(0x800706BB);
  }
  static inline int closes = 0;
};

// A second start whose close the running tray turns away says so on its standard error and ends
// with the refusal's code (the low byte the host reports), not as if the tray had closed.
TEST_F(TrayProgram, ACloseTheRunningTrayTurnsAwayIsSaidAndEndsTheSecondStartWithItsCode) {
  ASSERT_EQ(run_to_end({"/RegServerPerUser"}), 0);
  // This process is the running tray: it holds the session and serves the application class.
  qm_transport_test::session_holder_scope holder;
  auto* factory = new ATL::CComObjectNoLock<ATL::CComClassFactory>();
  factory->SetCreator(&ATL::CComCreator<ATL::CComObject<CRefusingTray>>::CreateInstance);
  factory->AddRef();
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_QMTrayApplication, factory->GetUnknown(), CLSCTX_LOCAL_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  CRefusingTray::closes = 0;
  const std::string said = folder_ + "/second.err";
  qm_testing::child_options options;
  options.input_pipe = false;
  options.error_file = said;
  std::optional<int> code;
  {
    qm_testing::child_process second({k_program, "/Close"}, options);
    // The close arrives in this thread's apartment: it is served while the second start runs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!second.ended() && std::chrono::steady_clock::now() < until) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    code = second.wait_exit_within(std::chrono::seconds(1));
  }
  CoRevokeClassObject(cookie);
  factory->Release();
  EXPECT_EQ(CRefusingTray::closes, 1);
  EXPECT_EQ(code, low_byte(static_cast<HRESULT>(0x800706BB)));
  std::ifstream in(said);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("the running tray was not closed"), std::string::npos) << text;
  EXPECT_NE(text.find("(0x800706BB)"), std::string::npos) << text;
  EXPECT_TRUE(boxes().empty()) << "a failed close shows no box";
}

}  // namespace
