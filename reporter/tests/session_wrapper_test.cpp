// The reporter's session wrapper against the scripted tray (qm_fake_tray, a second process
// serving the tray's application object), and its session check against the emulator.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/transport/tests/transport_sandbox.h"
#include "client/transport/https_client.h"
#include "client/vfs/entry_points.h"
#include "platform/com/activation.h"
#include "platform/files/drives.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell_execute_ex.h"
#include "reporter/session/session_wrapper.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "testing/process/child_process.h"
#include "utils/filesystem/filesystem.h"

namespace {

// Four tests drive CSessionWrapper. In three of them its Login and Logoff reach, or fail to reach,
// a tray found through registry entries the tests write, and the tray's record file shows which
// calls arrived. The fixture gives each test a fresh folder and a counting replacement for the
// wrapper's wait, so polling can be checked without delay. The last test starts no tray: it signs
// the client in and out directly and watches what IsLoggedIn reports.
const std::wstring k_tray_clsid = L"{E82D2FC3-59E6-4F42-8E07-F28FF480A027}";
constexpr HRESULT k_class_string = static_cast<HRESULT>(0x800401F3);  // CO_E_CLASSSTRING

void set_text(const std::wstring& key, const std::wstring& value) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  // A null name writes the key's default value. The size is in bytes and includes the terminator,
  // so even an empty text stores one wchar_t.
  ASSERT_EQ(RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

std::atomic<int> g_waits{0};
// Stands in for the wrapper's pause between state polls. It checks the requested length, counts
// the call and returns at once; after true the wrapper polls again, as the "state 4 4 1" row
// shows.
bool counting_wait(DWORD milliseconds) {
  EXPECT_EQ(milliseconds, 1000u);
  ++g_waits;
  return true;
}

class ReporterSession : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = qm_transport_test::sandbox() + "/tmp/session-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so folder_ holds the real path only after this call.
    // The hive, script and record paths must be built later.
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    win::shell::reset_shell_executes();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    CSessionWrapper::SetWait(&counting_wait);
    g_waits = 0;
  }
  void TearDown() override {
    // The child goes first because its script and record lie in the folder removed below.
    tray_.reset();
    CSessionWrapper::SetWait(nullptr);
    CoUninitialize();
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(folder_, ignored);
  }

  // Writes both steps of the COM lookup: the ProgID leads to the class id, and the class id to its
  // server.
  void register_tray() {
    set_text(L"Software\\Classes\\Quillmere_Tray.Application\\CLSID", k_tray_clsid);
    set_text(L"Software\\Classes\\CLSID\\" + k_tray_clsid + L"\\LocalServer32", win::from_host_path(QM_FAKE_TRAY).wstring());
  }
  // Starts the scripted tray and waits until it serves.
  void start_tray(const std::string& script) {
    register_tray();
    // Without this reset the assignment below would create the new child while the old one still
    // existed.
    tray_.reset();
    ++trays_;
    // Numbered files keep one tray's record apart from the next when a test starts several.
    const std::string script_file = folder_ + "/script" + std::to_string(trays_);
    record_ = folder_ + "/record" + std::to_string(trays_);
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before the child opens it.
    std::ofstream(script_file) << script;
    tray_ = std::make_unique<qm_testing::child_process>(
        std::vector<std::string>{QM_FAKE_TRAY, "--script", script_file, "--record", record_});
    const auto ready = tray_->read_line_within(std::chrono::seconds(10));
    ASSERT_TRUE(ready && ready->rfind("ready", 0) == 0) << tray_->status();
  }
  // The session calls the tray received, one per line.
  std::vector<std::string> session_calls() const {
    // Calls on other interfaces are filtered out, and a record that cannot be opened gives an
    // empty list.
    std::vector<std::string> lines;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("ISession::", 0) == 0) lines.push_back(line);
    return lines;
  }

  std::string folder_, record_;
  int trays_ = 0;
  std::unique_ptr<qm_testing::child_process> tray_;
};

TEST_F(ReporterSession, LoginWaitsOutARunningSignInThenAsksTheTrayWithTheCallersOwnerAndText) {
  // The record prints the window handle in decimal: 0x10234 is 65536 + 564 = 66100, the number
  // expected in the Login and Login2 lines.
  const HWND owner = reinterpret_cast<HWND>(static_cast<LONG_PTR>(0x10234));
  // The numbers after "state" are successive GetState answers. With "state 4 4 1" the wrapper
  // reads 4, waits, reads 4, waits, then reads 1 and calls Login2: two waits and four recorded
  // calls. A "result" line sets the HRESULT a method returns.
  const struct {
    const char* what;
    std::string script;
    const wchar_t* text;
    HRESULT expected;
    int waits;
    std::vector<std::string> calls;
  } rows[] = {
      {"signed out: the tray's sign-in with the explanation", "state 0\n", L"Sign in to send the report",
       S_OK, 0, {"ISession::GetState 0 -> 0x00000000", "ISession::Login2 66100 Sign in to send the report -> 0x00000000"}},
      {"no text: the plain sign-in", "state 0\n", nullptr, S_OK, 0,
       {"ISession::GetState 0 -> 0x00000000", "ISession::Login 66100 -> 0x00000000"}},
      {"a running sign-in that succeeds is waited for, then Login2 answers at once", "state 4 4 1\n", L"why", S_OK, 2,
       {"ISession::GetState 4 -> 0x00000000", "ISession::GetState 4 -> 0x00000000", "ISession::GetState 1 -> 0x00000000",
        "ISession::Login2 66100 why -> 0x00000000"}},
      {"a running sign-in that ends signed out: E_ABORT, no dialog", "state 4 0\n", L"why", E_ABORT, 1,
       {"ISession::GetState 4 -> 0x00000000", "ISession::GetState 0 -> 0x00000000"}},
      {"the sign-in dialog open elsewhere: the tray's Login2 deals with it", "state 2\n", L"why", S_OK, 0,
       {"ISession::GetState 2 -> 0x00000000", "ISession::Login2 66100 why -> 0x00000000"}},
      {"the user cancels the tray's sign-in", "state 0\nresult ISession::Login2 0x80004004\n", L"why", E_ABORT, 0,
       {"ISession::GetState 0 -> 0x00000000", "ISession::Login2 66100 why -> 0x80004004"}},
      {"GetState failing", "state 1\nresult ISession::GetState 0x80004005\n", L"why", E_FAIL, 0,
       {"ISession::GetState 1 -> 0x80004005"}},
      {"GetSession failing", "state 1\nresult IQMTrayApplication::GetSession 0x8000FFFF\n", L"why", E_UNEXPECTED, 0, {}},
  };
  for (const auto& row : rows) {
    start_tray(row.script);
    g_waits = 0;
    CSessionWrapper wrapper;
    EXPECT_EQ(wrapper.Login(owner, row.text), row.expected) << row.what;
    EXPECT_EQ(g_waits, row.waits) << row.what;
    // Comparing whole lists also fails on an extra call or a changed order.
    EXPECT_EQ(session_calls(), row.calls) << row.what;
  }
}

TEST_F(ReporterSession, LogoffAsksNothingAndSignsOutWithZeroFlags) {
  start_tray("state 1\nsync 1\n");
  CSessionWrapper wrapper;
  EXPECT_EQ(wrapper.Logoff(), S_OK);
  EXPECT_EQ(session_calls(), std::vector<std::string>{"ISession::Logoff 0 0 -> 0x00000000"});
  // session_calls() keeps only ISession lines, so the whole record is searched for a sync query
  // made through another interface.
  std::ifstream in(record_);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all.find("IsSyncInProgress"), std::string::npos) << all;
  start_tray("state 1\nresult ISession::Logoff 0x80004005\n");
  // The same wrapper gets the second tray's error, so it is not tied to the first tray's session.
  EXPECT_EQ(wrapper.Logoff(), E_FAIL);
}

TEST_F(ReporterSession, ATrayOutOfReachIsNeverStarted) {
  CSessionWrapper wrapper;
  // Not registered: the ProgID's error.
  EXPECT_EQ(wrapper.Login(nullptr, L"why"), k_class_string);
  EXPECT_EQ(wrapper.Logoff(), k_class_string);
  // Registered but not running, its server an empty text: COM's error, and nothing is started.
  set_text(L"Software\\Classes\\Quillmere_Tray.Application\\CLSID", k_tray_clsid);
  // Written by hand because register_tray() would name a real server program.
  set_text(L"Software\\Classes\\CLSID\\" + k_tray_clsid + L"\\LocalServer32", L"");
  const HRESULT hr = wrapper.Login(nullptr, nullptr);
  EXPECT_TRUE(FAILED(hr));
  // Ruling out E_FAIL makes sure a specific error comes through, not a generic one.
  EXPECT_NE(hr, E_FAIL);
  EXPECT_EQ(wrapper.Logoff(), hr);
  EXPECT_TRUE(win::shell::recorded_shell_execute_exs().empty());
  EXPECT_EQ(g_waits, 0);
}

TEST_F(ReporterSession, IsLoggedInFollowsTheClientsSession) {
  CSessionWrapper wrapper;
  // 7 is neither TRUE nor FALSE, so the check below passes only if the call writes the result.
  BOOL logged_in = 7;
  EXPECT_EQ(wrapper.IsLoggedIn(&logged_in), S_OK);
  EXPECT_EQ(logged_in, FALSE);

  // Declared before the emulator, so it is destroyed after it.
  qm_transport_test::session_holder_scope holder;
  qm_testing::cloud_emulator emulator;
  qm_testing::account_settings account;
  account.user_name = "reporter@example.com";
  account.password = "report secret";
  emulator.add_account(account);
  emulator.start();
  utils::filesystem::create_directories(vfs::get_temp_directory().get());
  // Retries return from their pause at once and do not slow the test.
  vfs_quillmere::transport::https::set_retry_sleeper([](int) {});
  vfs::proxy_settings proxy;
  vfs::connection_settings connection;
  connection.ApiAddress = emulator.base_address();
  vfs::quillmere()->login(account.user_name, account.password, proxy, connection,
                          boost::shared_ptr<vfs::login_callback>());
  EXPECT_EQ(wrapper.IsLoggedIn(&logged_in), S_OK);
  EXPECT_EQ(logged_in, TRUE);
  // A null result pointer is accepted and still gives S_OK.
  EXPECT_EQ(wrapper.IsLoggedIn(nullptr), S_OK);
  vfs::quillmere()->logoff();
  EXPECT_EQ(wrapper.IsLoggedIn(&logged_in), S_OK);
  // The variable last held TRUE, so FALSE here must come from the call after logoff.
  EXPECT_EQ(logged_in, FALSE);
  vfs_quillmere::transport::https::set_retry_sleeper(nullptr);
  vfs_quillmere::transport::https::reset_https_client();
  emulator.stop();
}

}  // namespace
