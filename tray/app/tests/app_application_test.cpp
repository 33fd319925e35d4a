// The application object in the tray's own process: its sub-objects, the Save As hint, aggregation,
// creation through the class objects, and closing the tray while its windows keep working.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "platform/com/prog_id.h"
#include "platform/tests/com_test_support.h"
#include "platform/tests/private_environment.h"
#include "platform/windows.h"
#include "testing/process/child_process.h"
#include "tray/app/tray_application.h"
#include "tray/app/tray_module.h"

namespace {

// Records the Save As hints the application object hands on.
class recording_minifilter_client : public CQMMinifilterClient {
 public:
  recording_minifilter_client() : CQMMinifilterClient(nullptr) {}
  HRESULT SetFileAddedInSaveAs(const std::wstring& path) override {
    paths.push_back(path);
    return answer;
  }
  std::vector<std::wstring> paths;
  HRESULT answer = S_OK;
};

// A session whose sign-out runs a test's action on the closing worker.
class CTestSession : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ATL::IDispatchImpl<ISession> {
 public:
  BEGIN_COM_MAP(CTestSession)
  COM_INTERFACE_ENTRY(ISession)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(Login)(LONG_PTR) override { return E_NOTIMPL; }
  STDMETHOD(Login2)(LONG_PTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(Relogin)(LONG_PTR) override { return E_NOTIMPL; }
  STDMETHOD(LoginSilent)(BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(Logoff)(LONG bSilent, LONG bReboot) override {
    logoff_arguments = {bSilent, bReboot};
    if (on_logoff) on_logoff();
    return S_OK;
  }
  STDMETHOD(GetState)(tagSessionState*) override { return E_NOTIMPL; }
  STDMETHOD(Autologin)(LONG) override { return E_NOTIMPL; }
  STDMETHOD(StopAutologin)() override { return E_NOTIMPL; }
  STDMETHOD(ForgotPassword)(LONG_PTR, LPWSTR) override { return E_NOTIMPL; }

  std::function<void()> on_logoff;
  std::pair<LONG, LONG> logoff_arguments{-1, -1};
};

// The application object with a session of the test's and a wait limit the test chooses.
class CTestApplication : public CQMTrayApplication {
 public:
  STDMETHOD(GetSession)(ISession** ppSession) override {
    if (!ppSession) return E_POINTER;
    *ppSession = nullptr;
    if (!session) return E_OUTOFMEMORY;
    return session->QueryInterface(win::iid_of<ISession>(), reinterpret_cast<void**>(ppSession));
  }
  std::chrono::steady_clock::duration CloseWaitLimit() const override { return limit; }

  ATL::CComPtr<CTestSession> session;
  std::chrono::steady_clock::duration limit = std::chrono::seconds(10);
};

class TrayApplication : public ComBalance {
 protected:
  void SetUp() override {
    qm_test::private_environment_root("tray-application");
    ComBalance::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    MSG ignored;
    PeekMessageW(&ignored, nullptr, 0, 0, PM_NOREMOVE);
  }
  void TearDown() override {
    drain_quit();
    CoUninitialize();
    ComBalance::TearDown();
  }
  // The exit code of the WM_QUIT waiting in this thread's queue, or -1 when there is none.
  static int drain_quit() {
    MSG msg;
    int code = -1;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
      if (msg.message == WM_QUIT) code = static_cast<int>(msg.wParam);
    return code;
  }
  static ATL::CComPtr<IQMTrayApplication> make_application() {
    ATL::CComPtr<IQMTrayApplication> application;
    EXPECT_EQ(CQMTrayApplication::_CreatorClass::CreateInstance(nullptr, win::iid_of<IQMTrayApplication>(),
                                                                reinterpret_cast<void**>(&application)),
              S_OK);
    return application;
  }

  // An application object whose CloseApp signs out through a session of the test's.
  static ATL::CComPtr<IQMTrayApplication> make_closing_application(CTestApplication** object, CTestSession** session) {
    ATL::CComObject<CTestApplication>* made = nullptr;
    ATL::CComObject<CTestSession>* made_session = nullptr;
    if (FAILED(ATL::CComObject<CTestApplication>::CreateInstance(&made))) return {};
    ATL::CComPtr<IQMTrayApplication> application(made);
    if (FAILED(ATL::CComObject<CTestSession>::CreateInstance(&made_session))) return {};
    made->session = made_session;
    *object = made;
    *session = made_session;
    return application;
  }

  CQuillmere_TrayModule module_;
};

TEST_F(TrayApplication, SubObjectsCheckTheirOutPointerAndANewOneComesForEachCall) {
  ATL::CComPtr<IQMTrayApplication> application = make_application();
  ASSERT_TRUE(application);
  ISession* session = reinterpret_cast<ISession*>(1);
  IUserInterface* user_interface = reinterpret_cast<IUserInterface*>(1);
  ISynchronizer* synchronizer = reinterpret_cast<ISynchronizer*>(1);
  EXPECT_EQ(application->GetSession(nullptr), E_POINTER);
  EXPECT_EQ(application->GetUserInterface(nullptr), E_POINTER);
  EXPECT_EQ(application->GetSynchronizer(nullptr), E_POINTER);
  // No session without the program's sign-in.
  EXPECT_EQ(application->GetSession(&session), E_NOTIMPL);
  EXPECT_EQ(session, nullptr);
  ASSERT_EQ(application->GetUserInterface(&user_interface), S_OK);
  IUserInterface* other_interface = nullptr;
  ASSERT_EQ(application->GetUserInterface(&other_interface), S_OK);
  EXPECT_NE(user_interface, other_interface);
  user_interface->Release();
  other_interface->Release();
  // The synchronizer exists: a new one for each call.
  ASSERT_EQ(application->GetSynchronizer(&synchronizer), S_OK);
  ISynchronizer* second = nullptr;
  ASSERT_EQ(application->GetSynchronizer(&second), S_OK);
  EXPECT_NE(synchronizer, second);
  synchronizer->Release();
  second->Release();
}

TEST_F(TrayApplication, TheSaveAsHintGoesToTheModulesMinifilterClientWithItsResult) {
  ATL::CComPtr<IQMTrayApplication> application = make_application();
  ATL::CComBSTR path(L"C:\\Users\\me\\Quillmere\\report.docx");
  EXPECT_EQ(application->SetFileAddedInSaveAs(path), E_UNEXPECTED);  // no client yet
  auto client = std::make_shared<recording_minifilter_client>();
  module_.m_spMinifilterClient = client;
  EXPECT_EQ(application->SetFileAddedInSaveAs(path), S_OK);
  client->answer = E_FAIL;
  EXPECT_EQ(application->SetFileAddedInSaveAs(nullptr), E_FAIL);
  EXPECT_EQ(client->paths, (std::vector<std::wstring>{path.m_str, L""}));
  module_.m_spMinifilterClient.reset();
}

TEST_F(TrayApplication, AggregatedTheObjectAnswersForItsOuterObject) {
  struct outer_object : IUnknown {
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override {
      if (!ppv) return E_POINTER;
      if (iid == IID_IUnknown) {
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
      }
      return inner ? inner->QueryInterface(iid, ppv) : E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++count; }
    STDMETHOD_(ULONG, Release)() override { return --count; }
    IUnknown* inner = nullptr;
    ULONG count = 1;
  } outer;

  // Aggregation asks for IUnknown only.
  void* refused = reinterpret_cast<void*>(1);
  EXPECT_EQ(CQMTrayApplication::_CreatorClass::CreateInstance(&outer, win::iid_of<IQMTrayApplication>(), &refused),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(refused, nullptr);

  ASSERT_EQ(CQMTrayApplication::_CreatorClass::CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
            S_OK);
  EXPECT_EQ(module_.GetLockCount(), 1);
  EXPECT_EQ(outer.count, 1u);  // the inner unknown counts on its own

  IQMTrayApplication* application = nullptr;
  ASSERT_EQ(outer.QueryInterface(win::iid_of<IQMTrayApplication>(), reinterpret_cast<void**>(&application)), S_OK);
  EXPECT_EQ(outer.count, 2u);  // the interface counts on the outer object
  IUnknown* identity = nullptr;
  ASSERT_EQ(application->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(application->QueryInterface(win::iid_of<IDispatch>(), reinterpret_cast<void**>(&dispatch)), S_OK);
  dispatch->Release();
  ISession* session = nullptr;
  EXPECT_EQ(application->GetSession(&session), E_NOTIMPL);
  application->Release();
  EXPECT_EQ(outer.count, 1u);

  // The inner unknown answers IUnknown with itself, not with the outer object.
  IUnknown* inner_again = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&inner_again)), S_OK);
  EXPECT_EQ(inner_again, outer.inner);
  inner_again->Release();
  outer.inner->Release();
  EXPECT_EQ(module_.GetLockCount(), 0);
}

TEST_F(TrayApplication, CreatingTheApplicationInsideTheServerGivesThisProcesssOwnObject) {
  ATL::AtlSetPerUserRegistration(true);
  ::setenv("QUILLMERE_USER_HIVE", (qm_test::private_environment_root("tray-application") + "/user.db3").c_str(), 1);
  ASSERT_EQ(module_.UpdateRegistryClass(CQuillmere_TrayModule::ObjectMap()[0], TRUE), S_OK);
  ASSERT_EQ(module_.RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE), S_OK);

  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(L"Quillmere_Tray.Application", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_QMTrayApplication);
  ATL::CComPtr<IQMTrayApplication> first, second;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, win::iid_of<IQMTrayApplication>(),
                             reinterpret_cast<void**>(&first)),
            S_OK);
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, win::iid_of<IQMTrayApplication>(),
                             reinterpret_cast<void**>(&second)),
            S_OK);
  // The objects themselves, not proxies, and a new one for each creation.
  EXPECT_NE(dynamic_cast<CQMTrayApplication*>(first.p), nullptr);
  EXPECT_NE(dynamic_cast<CQMTrayApplication*>(second.p), nullptr);
  EXPECT_FALSE(first.IsEqualObject(second));
  first.Release();
  second.Release();

  EXPECT_EQ(module_.RevokeClassObjects(), S_OK);
  EXPECT_EQ(module_.UpdateRegistryClass(CQuillmere_TrayModule::ObjectMap()[0], FALSE), S_OK);
  EXPECT_EQ(CLSIDFromProgID(L"Quillmere_Tray.Application", &clsid), CO_E_CLASSSTRING);
  ATL::AtlSetPerUserRegistration(false);
}

TEST_F(TrayApplication, CloseAppEndsTheMessageLoopWithOrWithoutALimitWhenNoSessionCanBeMade) {
  for (LONG extra : {1, 0}) {
    SCOPED_TRACE(extra);
    ATL::CComPtr<IQMTrayApplication> application = make_application();
    EXPECT_EQ(application->CloseApp(extra), S_OK);
    EXPECT_EQ(drain_quit(), 0);
  }
}

// A window of the closing thread, as the tray's dialogs are; the sign-out sends it WM_CLOSE.
struct closing_window {
  static LRESULT procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
      ++closes;
      DestroyWindow(hwnd);
      return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  closing_window() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &procedure;
    wc.lpszClassName = L"QuillmereTrayClosingTestWindow";
    RegisterClassExW(&wc);
    hwnd = CreateWindowExW(0, wc.lpszClassName, L"dialog", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    closes = 0;
  }
  ~closing_window() {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
  }
  HWND hwnd = nullptr;
  static inline std::atomic<int> closes{0};
};

TEST_F(TrayApplication, CloseAppKeepsDispatchingSoTheSignOutCanCloseThisThreadsDialogs) {
  for (LONG extra : {1, 0}) {
    SCOPED_TRACE(extra);
    closing_window dialog;
    ASSERT_TRUE(dialog.hwnd);
    CTestApplication* object = nullptr;
    CTestSession* session = nullptr;
    ATL::CComPtr<IQMTrayApplication> application = make_closing_application(&object, &session);
    ASSERT_TRUE(application);
    std::atomic<bool> sent{false};
    const HWND target = dialog.hwnd;
    // The sign-out's uninitialisation sends WM_CLOSE to the dialogs and waits for their answer.
    session->on_logoff = [&sent, target] {
      SendMessageW(target, WM_CLOSE, 0, 0);
      sent = true;
    };

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(application->CloseApp(extra), S_OK);
    // Without dispatching, the send would hold the worker until the 10 s limit (or for ever).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(sent);
    EXPECT_EQ(closing_window::closes, 1);
    EXPECT_FALSE(IsWindow(target));
    EXPECT_EQ(session->logoff_arguments, (std::pair<LONG, LONG>{1, 0}));
    EXPECT_EQ(drain_quit(), 0);
    object->session.Release();
  }
}

TEST_F(TrayApplication, WithALimitASignOutThatDoesNotEndIsLeftRunningAndTheTrayStillQuits) {
  CTestApplication* object = nullptr;
  CTestSession* session = nullptr;
  ATL::CComPtr<IQMTrayApplication> application = make_closing_application(&object, &session);
  ASSERT_TRUE(application);
  object->limit = std::chrono::milliseconds(50);
  std::mutex lock;
  std::condition_variable changed;
  bool release = false, finished = false;
  session->on_logoff = [&] {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return release; });
    finished = true;
    changed.notify_all();
  };
  // A quit already waiting in the queue is kept for the loop, not eaten by the wait.
  PostQuitMessage(3);
  EXPECT_EQ(application->CloseApp(1), S_OK);
  {
    std::unique_lock guard(lock);
    EXPECT_FALSE(finished);  // the worker still signs out on its own
    release = true;
    changed.notify_all();
    changed.wait(guard, [&] { return finished; });
  }
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  object->session.Release();
  application.Release();
  // The worker lets go of the object when it ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (module_.GetLockCount() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(module_.GetLockCount(), 0);
}

// Records the CloseApp calls that reach the tray's class.
std::vector<LONG> g_close_calls;

class CClosingRecorder : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                         public ATL::IDispatchImpl<IQMTrayApplication> {
 public:
  BEGIN_COM_MAP(CClosingRecorder)
  COM_INTERFACE_ENTRY(IQMTrayApplication)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(GetSession)(ISession**) override { return E_NOTIMPL; }
  STDMETHOD(GetUserInterface)(IUserInterface**) override { return E_NOTIMPL; }
  STDMETHOD(GetSynchronizer)(ISynchronizer**) override { return E_NOTIMPL; }
  STDMETHOD(SetFileAddedInSaveAs)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(CloseApp)(LONG extra) override {
    g_close_calls.push_back(extra);
    return S_OK;
  }
};

TEST_F(TrayApplication, UnregistrationAsksARunningTrayOnceToCloseAndNeverThisOne) {
  ATL::AtlSetPerUserRegistration(true);
  const std::string root = qm_test::private_environment_root("tray-application");
  ::setenv("QUILLMERE_USER_HIVE", (root + "/user.db3").c_str(), 1);
  ::setenv("QUILLMERE_MACHINE_HIVE", (root + "/machine.db3").c_str(), 1);
  ::unsetenv("QUILLMERE_SERVICE_MANAGER");
  // The driver's removal asks this manager and finds no service.
  win::services::manager manager;
  auto* factory = new ATL::CComObjectNoLock<ATL::CComClassFactory>();
  factory->SetCreator(&ATL::CComCreator<ATL::CComObject<CClosingRecorder>>::CreateInstance);
  factory->AddRef();
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_QMTrayApplication, factory->GetUnknown(), CLSCTX_LOCAL_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  const std::string folder = root + "/tmp/running-tray";
  std::filesystem::create_directories(folder);
  const std::string copy = folder + "/QUILLMERE_TRAY.EXE";
  std::filesystem::copy_file("/bin/cat", copy, std::filesystem::copy_options::overwrite_existing);
  // This process answers to the tray's own name: it is never asked.
  win::set_image_name(L"Quillmere_Tray.exe");
  struct row {
    int others;
    std::vector<LONG> expected;
  };
  // With two running, one request; none running is not tested, as other test programs of the
  // account may run such copies meanwhile.
  for (const row& r : {row{2, {1}}}) {
    SCOPED_TRACE(r.others);
    g_close_calls.clear();
    ASSERT_EQ(module_.UpdateRegistryClass(CQuillmere_TrayModule::ObjectMap()[0], TRUE), S_OK);
    std::vector<std::unique_ptr<qm_testing::child_process>> others;
    for (int i = 0; i < r.others; ++i)
      others.push_back(std::make_unique<qm_testing::child_process>(std::vector<std::string>{copy}));
    EXPECT_EQ(module_.UnregisterServer(FALSE), S_OK);
    EXPECT_EQ(g_close_calls, r.expected);
  }
  win::reset_image_name();
  CoRevokeClassObject(cookie);
  factory->Release();
  ATL::AtlSetPerUserRegistration(false);
}

}  // namespace

// A sign-out the limited wait left running must not run beside the process's exit-time clean-up:
// the libraries' objects go then, and the worker may still be using them.
namespace {
struct exit_watch {
  std::mutex lock;
  std::condition_variable changed;
  bool exiting = false, worker_ran = false;
};
exit_watch& watch() {
  static exit_watch* made = new exit_watch;  // outlives every static: read by the worker at the end
  return *made;
}
// Its destructor runs among the exit-time clean-up; it lets the sign-out go on and gives it time.
struct exit_marker {
  ~exit_marker() {
    std::unique_lock guard(watch().lock);
    watch().exiting = true;
    watch().changed.notify_all();
    watch().changed.wait_for(guard, std::chrono::seconds(5), [] { return watch().worker_ran; });
  }
};
}  // namespace

TEST_F(TrayApplication, ASignOutLeftRunningDoesNotRunBesideTheExitTimeCleanUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static exit_marker marker;
        CTestApplication* object = nullptr;
        CTestSession* session = nullptr;
        ATL::CComPtr<IQMTrayApplication> application = make_closing_application(&object, &session);
        object->limit = std::chrono::milliseconds(50);
        session->on_logoff = [] {
          std::unique_lock guard(watch().lock);
          watch().changed.wait(guard, [] { return watch().exiting; });
          std::fputs("the sign-out ran during the exit-time clean-up\n", stderr);
          watch().worker_ran = true;
          watch().changed.notify_all();
        };
        application->CloseApp(1);
        std::exit(EndTrayProcess(0));
      },
      ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("the sign-out ran")));
}
