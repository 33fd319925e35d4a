// The tray program as a local server, seen from a second process: the registered program started
// for its class, a second activation reusing it, and CloseApp ending it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "Quillmere_Tray.h"
#include "platform/com/class_entries.h"
#include "platform/com/prog_id.h"
#include "platform/tests/com_test_support.h"
#include "platform/tests/private_environment.h"
#include "platform/windows.h"
#include "testing/process/child_process.h"

namespace {

const std::string k_program = QM_TRAY_PROGRAM;

class TrayServer : public ComBalance {
 protected:
  void SetUp() override {
    folder_ = qm_test::private_environment_root("tray-server") + "/hives-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "0", 1);
    ComBalance::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    const int status = std::system(("'" + k_program + "' /RegServerPerUser").c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  void TearDown() override {
    CoUninitialize();
    ComBalance::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // As other programs reach the tray: its class by ProgID, then the object from any context.
  static HRESULT create_application(ATL::CComPtr<IQMTrayApplication>& out) {
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(L"Quillmere_Tray.Application", &clsid);
    if (FAILED(hr)) return hr;
    EXPECT_EQ(clsid, CLSID_QMTrayApplication);
    return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, win::iid_of<IQMTrayApplication>(), reinterpret_cast<void**>(&out));
  }

  std::string folder_;
};

TEST_F(TrayServer, TheRegisteredProgramIsStartedForItsClassAndASecondActivationReusesIt) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(L"Quillmere_Tray.Application", &clsid), S_OK);
  win::com::class_entry first, second;
  ASSERT_EQ(win::com::detail::locate_local_server(clsid, &first), S_OK);
  ASSERT_NE(first.pid, 0u);
  EXPECT_NE(first.pid, GetCurrentProcessId());
  ASSERT_EQ(win::com::detail::locate_local_server(clsid, &second), S_OK);
  EXPECT_EQ(second.pid, first.pid);
  // The classes the type library makes creatable are served; the others, such as the session's,
  // are only registered.
  win::com::class_entry none;
  EXPECT_FALSE(win::com::detail::find_class_entry(CLSID_Session, &none));
  // A server nobody holds an object of keeps waiting for one; the test ends it.
  ASSERT_EQ(::kill(static_cast<pid_t>(first.pid), SIGTERM), 0);
}

#if __has_include("platform/com/com_port.h")
constexpr bool k_calls_cross = true;
#else
constexpr bool k_calls_cross = false;
#endif

TEST_F(TrayServer, CloseAppFromAnotherProcessEndsTheServer) {
  if (!k_calls_cross) GTEST_SKIP() << "calls between processes are not connected in this build";
  // The proxies are registered by the library's generated code, which a client links by naming it.
  ASSERT_EQ(*Quillmere_TrayLib_type_library().libid, LIBID_Quillmere_TrayLib);
  for (LONG extra : {1, 0}) {
    SCOPED_TRACE(extra);
    qm_testing::child_options options;
    options.input_pipe = false;
    qm_testing::child_process server({k_program, "-Embedding"}, options);
    win::com::class_entry entry;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!win::com::detail::find_class_entry(CLSID_QMTrayApplication, &entry) &&
           std::chrono::steady_clock::now() < deadline && !server.ended())
      std::this_thread::yield();
    ASSERT_EQ(entry.pid, static_cast<DWORD>(server.pid()));

    ATL::CComPtr<IQMTrayApplication> application, again;
    ASSERT_EQ(create_application(application), S_OK);
    ASSERT_EQ(create_application(again), S_OK);
    // The server hands out its session objects; nobody is signed in.
    {
      ATL::CComPtr<ISession> session;
      ASSERT_EQ(application->GetSession(&session), S_OK);
      ASSERT_TRUE(session);
      tagSessionState state = sessionState_loggedin;
      EXPECT_EQ(session->GetState(&state), S_OK);
      EXPECT_EQ(state, sessionState_loggedoff);
    }
    EXPECT_EQ(application->CloseApp(extra), S_OK);
    EXPECT_EQ(server.wait_exit_within(std::chrono::seconds(30)), 0);
    application.Release();
    again.Release();
  }
}

TEST_F(TrayServer, CreationByProgIdStartsTheRegisteredProgramAndASecondCreationReusesIt) {
  if (!k_calls_cross) GTEST_SKIP() << "calls between processes are not connected in this build";
  ASSERT_EQ(*Quillmere_TrayLib_type_library().libid, LIBID_Quillmere_TrayLib);
  const CLSID clsid = CLSID_QMTrayApplication;
  ATL::CComPtr<IQMTrayApplication> application, again;
  ASSERT_EQ(create_application(application), S_OK);
  win::com::class_entry first, second;
  ASSERT_TRUE(win::com::detail::find_class_entry(clsid, &first));
  EXPECT_NE(first.pid, GetCurrentProcessId());
  ASSERT_EQ(create_application(again), S_OK);
  ASSERT_TRUE(win::com::detail::find_class_entry(clsid, &second));
  EXPECT_EQ(second.pid, first.pid);
  EXPECT_EQ(application->CloseApp(1), S_OK);
  application.Release();
  again.Release();
  // The server revokes its class when its loop ends.
  win::com::class_entry left;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (win::com::detail::find_class_entry(clsid, &left) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_FALSE(win::com::detail::find_class_entry(clsid, &left));
}

}  // namespace
