// The controller library against the stub service and a real service manager: install, remove, controller, state, stop, configuration.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include "servicecontroller/controller_objects.h"
#include "servicecontroller/service_store.h"
#include "servicecontroller/tests/controller_test_support.h"

namespace {

using namespace std::chrono_literals;
using qm_test::ServiceStoreTest;

// Drives the controller library end to end: a service manager private to the test runs a stub
// program, and results are checked from outside the library through SCM calls, raw registry reads
// and a reader process with another identity. The Controller fixture installs the stub, hands out
// controllers and reads states. Because the service lives in its own process, tests poll with
// await before a step that depends on a new state. Two hand-made COM objects supply what the real
// ones do not: unlisted SCM states and a config object of another class.
const std::wstring k_stub = win::utf8_to_wide(QM_STUB_SERVICE);
// Win32 errors in HRESULT form: 0x8007 in the high word marks the Win32 facility and the low word
// is the error, so 0x431 is 1073, ERROR_SERVICE_EXISTS.
constexpr HRESULT k_exists = static_cast<HRESULT>(0x80070431);
constexpr HRESULT k_not_installed = static_cast<HRESULT>(0x80070424);
constexpr HRESULT k_denied = static_cast<HRESULT>(0x80070005);
constexpr HRESULT k_timeout = static_cast<HRESULT>(0x800705B4);

// Takes over a text from the interfaces and frees it, so call it once per pointer. Null comes back
// as an empty text, the same as a stored empty one.
std::wstring take(LPWSTR text) {
  std::wstring copy = text ? text : L"";
  CoTaskMemFree(text);
  return copy;
}

class Controller : public ServiceStoreTest {
 protected:
  void SetUp() override {
    ServiceStoreTest::SetUp();
    // The base SetUp has to run first: it points the hive variables at a new folder, and the
    // manager must start with those in place.
    start_manager();
    // The floor is set through a function that belongs to no object, so it would outlast the test.
    // TearDown puts this saved value back; otherwise a floor of 100 ms could reach the next test
    // in the process.
    floor_ = SyncServiceController::GetStopWaitFloor();
  }
  void TearDown() override {
    SyncServiceController::SetStopWaitFloor(floor_);
    ServiceStoreTest::TearDown();
  }

  // Installs the stub as the sync service, the way the configuration tool passes the command line.
  void install(const std::wstring& args = L"") {
    // The quotes enclose the path alone, so blanks in it do not split it, and arguments follow
    // outside them.
    std::wstring command = L"\"" + k_stub + L"\"" + (args.empty() ? L"" : L" " + args);
    ASSERT_EQ(SyncServiceController::InstallSyncService(command.c_str()), S_OK);
  }
  // ASSERT_EQ returns without a value and would not compile in a function that returns one, so a
  // failed open is recorded and the test goes on.
  ATL::CComPtr<ISyncServiceController> controller(int read_only = 0) {
    ATL::CComPtr<ISyncServiceController> c;
    EXPECT_EQ(SyncServiceController::GetSyncServiceController(read_only, &c), S_OK);
    return c;
  }
  // Opens a new read-only controller for each query, so it also works while the test runs
  // unelevated and keeps no controller alive between polls. The starting value -1 is no state
  // code, so a failed open cannot pass for Running, which is 0.
  SyncServiceState state() {
    SyncServiceState s = static_cast<SyncServiceState>(-1);
    ATL::CComPtr<ISyncServiceController> reader = controller(1);
    if (reader) {
      EXPECT_EQ(reader->GetState(&s), S_OK);
    }
    return s;
  }
  // The SCM's view, read straight from the manager.
  QUERY_SERVICE_CONFIGW* scm_config(std::vector<BYTE>& buffer) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(scm, k_sync_service_name, SERVICE_QUERY_CONFIG);
    EXPECT_NE(service, nullptr);
    // One fixed size replaces the usual first call that asks for the length. Larger data would
    // make the query fail, which the check below reports.
    buffer.assign(4096, 0);
    DWORD needed = 0;
    EXPECT_TRUE(QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()), 4096, &needed));
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
    // The structure and the texts it points to lie inside the caller's buffer, so they are valid
    // only until that vector is changed or destroyed.
    return reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  }

  DWORD floor_ = 0;
};

TEST_F(Controller, InstallCreatesTheServiceOnceAndRemoveTakesItAway) {
  ATL::CComPtr<ISyncServiceController> none;
  EXPECT_EQ(SyncServiceController::GetSyncServiceController(0, &none), k_not_installed);
  EXPECT_EQ(none, nullptr) << "no controller for a service that is not installed";
  EXPECT_EQ(SyncServiceController::RemoveSyncService(), k_not_installed);

  install();
  std::vector<BYTE> buffer;
  QUERY_SERVICE_CONFIGW* config = scm_config(buffer);
  EXPECT_EQ(std::wstring(config->lpBinaryPathName), L"\"" + k_stub + L"\"") << "the quoted path as given";
  EXPECT_EQ(config->dwStartType, SERVICE_AUTO_START);
  EXPECT_EQ(config->dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(config->dwErrorControl, SERVICE_ERROR_NORMAL);
  // lpDependencies is a list of null-terminated names closed by an extra null, so this compares
  // its first entry.
  EXPECT_STREQ(config->lpDependencies, L"RPCSS");
  EXPECT_STREQ(config->lpServiceStartName, L"LocalSystem");
  EXPECT_STREQ(config->lpDisplayName, L"Quillmere Sync Service");

  // The service name decides, not the command line: a different program still meets the existing
  // entry.
  EXPECT_EQ(SyncServiceController::InstallSyncService(L"\"/bin/true\""), k_exists);
  // The service never ran and no handle to it is open, so it disappears at once. This is also why
  // scm_config closes its handles.
  EXPECT_EQ(SyncServiceController::RemoveSyncService(), S_OK);
  EXPECT_EQ(SyncServiceController::GetSyncServiceController(0, &none), k_not_installed);
}

TEST_F(Controller, AFreshConfigurationReportsTheSCMAndTheEmptyStore) {
  install();
  ATL::CComPtr<ISyncServiceConfig> config;
  ASSERT_EQ(controller()->GetConfig(&config), S_OK);
  // Automatic is 0, so -1 here, like the 1 in port below, shows that the getter really wrote the 0
  // that is expected.
  LONG start = -1;
  EXPECT_EQ(config->GetStartType(&start), S_OK);
  EXPECT_EQ(start, Automatic);
  LPWSTR account = nullptr, address = nullptr, user = nullptr;
  USHORT port = 1;
  EXPECT_EQ(config->GetAccount(&account), S_OK);
  EXPECT_EQ(take(account), L"LocalSystem");
  EXPECT_EQ(config->GetHttpAddress(&address, &port), S_OK);
  EXPECT_EQ(take(address), L"");
  EXPECT_EQ(port, 0);
  EXPECT_EQ(config->GetUserName(&user), S_OK);
  EXPECT_EQ(take(user), L"");
  // Both outputs are required, even from a caller interested in the address alone.
  EXPECT_EQ(config->GetHttpAddress(&address, nullptr), E_POINTER);
  // Null texts are refused by the setters themselves, before SetConfig is involved.
  EXPECT_EQ(config->SetHttpAddress(nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(config->SetCredentials(nullptr, L"x"), E_INVALIDARG);
}

TEST_F(Controller, ReadOnlyControllersQueryAndStartButNeitherStopNorConfigure) {
  install(L"--stop-ms=0");
  struct caller {
    const char* who;
    bool elevated;
    int read_only;
    HRESULT open;
  } callers[] = {
      {"elevated, read-only", true, 1, S_OK},
      {"unelevated, read-only", false, 1, S_OK},
      {"unelevated, full", false, 0, k_denied},
  };
  for (const auto& c : callers) {
    SCOPED_TRACE(c.who);
    // Holds for this pass of the loop only; the full controller opened after the loop needs the
    // test's own elevation back.
    win::scoped_elevation as(c.elevated);
    ATL::CComPtr<ISyncServiceController> reader;
    ASSERT_EQ(SyncServiceController::GetSyncServiceController(c.read_only, &reader), c.open);
    if (FAILED(c.open)) {
      EXPECT_EQ(reader, nullptr);
      continue;
    }
    SyncServiceState s = static_cast<SyncServiceState>(-1);
    EXPECT_EQ(reader->GetState(&s), S_OK);
    ATL::CComPtr<ISyncServiceConfig> config;
    ASSERT_EQ(reader->GetConfig(&config), S_OK);
    // The setter succeeds because it changes the config object alone. The refusal comes from
    // SetConfig, and by then nothing may have reached the store.
    EXPECT_EQ(config->SetHttpAddress(L"http://localhost/", 8080), S_OK);
    EXPECT_EQ(reader->SetConfig(config), k_denied);
    EXPECT_FALSE(value_exists(k_sync_service_store_key, L"HttpAddress")) << "nothing written";
    // The first row starts the service and its Stop is refused, so the second row finds it Running
    // and skips Start, which would fail with ERROR_SERVICE_ALREADY_RUNNING.
    if (s == Stopped) {
      EXPECT_EQ(reader->Start(), S_OK);
    }
    // Stop is tried on a service known to run, so its refusal is about access and not about the
    // state.
    ASSERT_TRUE(await([&] { return state() == Running; }));
    EXPECT_EQ(reader->Stop(), k_denied);
    EXPECT_EQ(state(), Running);
  }
  EXPECT_EQ(controller()->Stop(), S_OK);
  EXPECT_EQ(state(), Stopped);
}

// A stand-in service whose SCM state the test picks: every state the SCM may report, and some it never does.
class ScriptedService : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IService {
 public:
  BEGIN_COM_MAP(ScriptedService)
  COM_INTERFACE_ENTRY(IService)
  END_COM_MAP()
  DWORD state = 0;
  // The test asks for states alone, so QueryState is the one method with a real answer.
  STDMETHOD(Start)(DWORD, LPCWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(Stop)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(ChangeConfig)(LPCWSTR, LPCWSTR, DWORD, DWORD, DWORD, LPCWSTR, LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHOD(QueryState)(DWORD* s) override {
    *s = state;
    return S_OK;
  }
  STDMETHOD(GetDisplayName)(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetDescription)(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetServiceType)(DWORD*) override { return E_NOTIMPL; }
  STDMETHOD(GetStartType)(DWORD*) override { return E_NOTIMPL; }
  STDMETHOD(GetErrorControl)(DWORD*) override { return E_NOTIMPL; }
  STDMETHOD(GetImagePath)(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetServiceStartName)(LPWSTR*) override { return E_NOTIMPL; }
};

TEST_F(Controller, StatesTranslateAndAnUnlistedOneKeepsTheCallersValue) {
  ATL::CComObject<ScriptedService>* service = nullptr;
  ASSERT_EQ(ATL::CComObject<ScriptedService>::CreateInstance(&service), S_OK);
  // CreateInstance returns an object with a reference count of 0. The holder takes the first
  // reference and deletes the object at the end, so the raw pointer is good for as long as the
  // holder lives.
  ATL::CComPtr<IService> service_holder(service);
  ATL::CComObject<CSyncServiceControllerImpl>* object = nullptr;
  ASSERT_EQ(ATL::CComObject<CSyncServiceControllerImpl>::CreateInstance(&object), S_OK);
  ATL::CComPtr<ISyncServiceController> holder(object);
  // SetService is not part of ISyncServiceController, which is why the test keeps the class
  // pointer next to the interface holder.
  object->SetService(service);
  // 42 is no state code, so finding it afterwards proves that GetState wrote nothing.
  const SyncServiceState before = static_cast<SyncServiceState>(42);
  // SCM states run from 1, SERVICE_STOPPED, to 7, SERVICE_PAUSED. The rows cover all seven, then 0
  // and 8 on either side of the range and the largest DWORD.
  struct row {
    DWORD scm;
    SyncServiceState expected;
  } rows[] = {
      {SERVICE_RUNNING, Running},          {SERVICE_STOP_PENDING, Stopping}, {SERVICE_PAUSE_PENDING, Pausing},
      {SERVICE_CONTINUE_PENDING, Resuming}, {SERVICE_START_PENDING, Starting}, {SERVICE_STOPPED, Stopped},
      {SERVICE_PAUSED, Paused},            {0, before},                      {8, before},
      {0xFFFFFFFF, before},
  };
  for (const auto& r : rows) {
    service->state = r.scm;
    // Set anew for each row; otherwise the Paused of one row would still be there in the next,
    // which expects 42.
    SyncServiceState s = before;
    EXPECT_EQ(holder->GetState(&s), S_OK) << r.scm;
    EXPECT_EQ(s, r.expected) << r.scm;
  }
  EXPECT_EQ(holder->GetState(nullptr), E_POINTER);
}

TEST_F(Controller, StopWaitsForServicesThatTakeTheirTime) {
  // The cases play the floor against the service's own wait hint. With a floor of 100 ms and a
  // hint of 5000 ms, a 600 ms stop still succeeds, so the hint can lengthen the wait. With a hint
  // of 0 the floor alone counts: 30000 ms outlasts a 2000 ms stop, while 300 ms runs out on one
  // that never ends.
  struct scripted {
    const char* what;
    std::wstring args;
    DWORD floor_ms;
    HRESULT result;
  } cases[] = {
      {"already stopped: no control is sent", L"", 30000, S_OK},
      {"a 2 s stop with wait hint 0", L"--stop-ms=2000 --wait-hint=0", 30000, S_OK},
      {"a stop that never ends", L"--never-stop --wait-hint=0", 300, k_timeout},
      {"a stop whose wait hint outlasts the floor", L"--stop-ms=600 --wait-hint=5000", 100, S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(SyncServiceController::InstallSyncService((L"\"" + k_stub + L"\" " + c.args).c_str()), S_OK);
    SyncServiceController::SetStopWaitFloor(c.floor_ms);
    ATL::CComPtr<ISyncServiceController> service = controller();
    // Empty arguments also mark the case that is never started, so its Stop meets a service that
    // is already stopped.
    if (!c.args.empty()) {
      ASSERT_EQ(service->Start(), S_OK);
      ASSERT_TRUE(await([&] { return state() == Running; }));
    }
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(service->Stop(), c.result);
    auto took = std::chrono::steady_clock::now() - started;
    if (c.result == k_timeout) {
      // The stop that never ends must take at least its floor of 300 ms and less than 5300 ms. The
      // service stays in Stopping, since the request was accepted but not completed.
      EXPECT_GE(took, std::chrono::milliseconds(c.floor_ms));
      EXPECT_LT(took, std::chrono::milliseconds(c.floor_ms) + 5s);
      EXPECT_EQ(state(), Stopping);
    } else {
      EXPECT_EQ(state(), Stopped);
    }
    // An open controller would hold the service as marked for deletion after RemoveSyncService, so
    // it is let go first.
    service.Release();
    // Out of the way for the next case: a stuck service goes with its process.
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE h = OpenServiceW(scm, k_sync_service_name, SERVICE_QUERY_STATUS);
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    QueryServiceStatusEx(h, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof(status), &needed);
    CloseServiceHandle(h);
    CloseServiceHandle(scm);
    // A service without a process reports 0, and kill with 0 would signal the test's own process
    // group, so that value must be skipped.
    if (status.dwProcessId) ::kill(static_cast<pid_t>(status.dwProcessId), SIGKILL);
    // The manager notices the killed process in its own time, so the state is polled before the
    // service is removed.
    ASSERT_TRUE(await([&] { return state() == Stopped; }));
    ASSERT_EQ(SyncServiceController::RemoveSyncService(), S_OK);
    // The next case installs under the same name and would fail while the old entry remains, so
    // wait until it is gone.
    ASSERT_TRUE(await([&] {
      ATL::CComPtr<ISyncServiceController> gone;
      return SyncServiceController::GetSyncServiceController(0, &gone) == k_not_installed;
    }));
  }
}

TEST_F(Controller, SetConfigWritesTheSCMThenTheStore) {
  install();
  ATL::CComPtr<ISyncServiceController> service = controller();
  ATL::CComPtr<ISyncServiceConfig> config;
  ASSERT_EQ(service->GetConfig(&config), S_OK);
  ASSERT_EQ(config->SetStartType(Manual), S_OK);
  ASSERT_EQ(config->SetAccount(L".\\nobody", L""), S_OK);
  // 53333 is above 32767, so a port passed through a signed 16-bit number would not survive the
  // round trip.
  ASSERT_EQ(config->SetHttpAddress(L"http://localhost/sync/", 53333), S_OK);
  ASSERT_EQ(config->SetCredentials(L"someone@example.com", L"cloud-secret"), S_OK);
  ASSERT_EQ(service->SetConfig(config), S_OK);

  std::vector<BYTE> buffer;
  QUERY_SERVICE_CONFIGW* scm = scm_config(buffer);
  // Manual is code 1 in this interface and must arrive as SERVICE_DEMAND_START, which is 3.
  EXPECT_EQ(scm->dwStartType, SERVICE_DEMAND_START);
  EXPECT_STREQ(scm->lpServiceStartName, L".\\nobody");
  DWORD type = 0;
  std::vector<BYTE> port_bytes;
  ASSERT_TRUE(get_raw(k_sync_service_store_key, L"HttpPort", type, port_bytes));
  EXPECT_EQ(type, REG_DWORD);
  ASSERT_EQ(port_bytes.size(), 4u);
  // The DWORD is stored with its low byte first: 53333 is 0xD055, kept as 55 D0 00 00, and 0x55 |
  // 0xD0 << 8 restores it. The shift binds tighter than the or.
  EXPECT_EQ(port_bytes[0] | port_bytes[1] << 8 | port_bytes[2] << 16 | port_bytes[3] << 24, 53333);

  // A fresh controller reads it all back; the password stays with the store.
  ATL::CComPtr<ISyncServiceConfig> again;
  ASSERT_EQ(controller()->GetConfig(&again), S_OK);
  LONG start = -1;
  LPWSTR account = nullptr, address = nullptr, user = nullptr;
  USHORT port = 0;
  // The starting values -1, null and 0 differ from all results expected below, so a getter that
  // wrote nothing is noticed without checking its return code.
  again->GetStartType(&start);
  again->GetAccount(&account);
  again->GetHttpAddress(&address, &port);
  again->GetUserName(&user);
  EXPECT_EQ(start, Manual);
  EXPECT_EQ(take(account), L".\\nobody");
  EXPECT_EQ(take(address), L"http://localhost/sync/");
  EXPECT_EQ(port, 53333);
  EXPECT_EQ(take(user), L"someone@example.com");

  // A null password keeps the stored one, blob and all.
  std::vector<BYTE> blob_before, blob_after;
  ASSERT_TRUE(get_raw(k_sync_service_login_key, L"Password", type, blob_before));
  ASSERT_EQ(again->SetCredentials(L"someone@example.com", nullptr), S_OK);
  // The config outlives the temporary controller that made it and may be handed to another one.
  ASSERT_EQ(controller()->SetConfig(again), S_OK);
  ASSERT_TRUE(get_raw(k_sync_service_login_key, L"Password", type, blob_after));
  EXPECT_EQ(blob_after, blob_before);

  // The service's account reads the credentials; another local user does not.
  auto as_service = read_store_as(win::wide_to_utf8(*win::sid_of_account_name(L"nobody")), false);
  EXPECT_EQ(as_service["user"], "someone@example.com");
  EXPECT_EQ(as_service["password"], "cloud-secret");
  // This SID is neither SYSTEM nor the service's account, and the process is not elevated, so the
  // reader list leaves it out. The reader still exits with 0 and gives empty texts: a refused read
  // looks like an empty store.
  auto as_stranger = read_store_as("S-1-5-21-11-22-33-1234", false);
  EXPECT_EQ(as_stranger["user"], "");
  EXPECT_EQ(as_stranger["password"], "");
}

// Another implementation of the configuration interface, which SetConfig must not trust.
class ForeignConfig : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public ISyncServiceConfig {
 public:
  BEGIN_COM_MAP(ForeignConfig)
  COM_INTERFACE_ENTRY(ISyncServiceConfig)
  END_COM_MAP()
  STDMETHOD(GetStartType)(LONG* code) override {
    *code = Manual;
    return S_OK;
  }
  STDMETHOD(SetStartType)(LONG) override { return S_OK; }
  // The getters give well-formed answers, so SetConfig has the object's class as its reason to
  // refuse, not the content. SHStrDupW allocates with CoTaskMemAlloc, matching the CoTaskMemFree
  // that callers use.
  STDMETHOD(GetAccount)(LPWSTR* name) override { return SHStrDupW(L"", name); }
  STDMETHOD(SetAccount)(LPCWSTR, LPCWSTR) override { return S_OK; }
  STDMETHOD(GetHttpAddress)(LPWSTR* address, USHORT* port) override {
    *port = 1;
    return SHStrDupW(L"http://foreign/", address);
  }
  STDMETHOD(SetHttpAddress)(LPCWSTR, USHORT) override { return S_OK; }
  STDMETHOD(GetUserName)(LPWSTR* user) override { return SHStrDupW(L"foreign", user); }
  STDMETHOD(SetCredentials)(LPCWSTR, LPCWSTR) override { return S_OK; }
};

TEST_F(Controller, SetConfigRefusalsChangeNothing) {
  install();
  ATL::CComObject<ForeignConfig>* foreign = nullptr;
  ASSERT_EQ(ATL::CComObject<ForeignConfig>::CreateInstance(&foreign), S_OK);
  ATL::CComPtr<ISyncServiceConfig> foreign_holder(foreign);
  // Written straight to the registry as a marker: a refused SetConfig that still reached the store
  // would replace this text.
  set_text(k_sync_service_store_key, L"HttpAddress", L"http://kept/");

  struct refusal {
    const char* what;
    std::function<HRESULT(ISyncServiceController*)> apply;
    HRESULT result;
  } cases[] = {
      {"a null object", [](ISyncServiceController* c) { return c->SetConfig(nullptr); }, E_INVALIDARG},
      {"a foreign object", [&](ISyncServiceController* c) { return c->SetConfig(foreign_holder); }, E_INVALIDARG},
      {"start type code 2",
       [](ISyncServiceController* c) {
         // Account and address are valid and differ from the installed ones, so if the start type
         // were checked only after a write, one of them would show it.
         ATL::CComPtr<ISyncServiceConfig> config;
         c->GetConfig(&config);
         config->SetStartType(2);
         config->SetAccount(L".\\nobody", L"");
         config->SetHttpAddress(L"http://changed/", 1);
         return c->SetConfig(config);
       },
       E_INVALIDARG},
      {"an account the SCM refuses",
       [](ISyncServiceController* c) {
         // Here the start type is valid and the SCM itself refuses the account. Neither the start
         // type sent with it nor the address and user name may take effect, which requires the SCM
         // to be asked before the store is written.
         ATL::CComPtr<ISyncServiceConfig> config;
         c->GetConfig(&config);
         config->SetStartType(Manual);
         config->SetAccount(L".\\no-such-account-here", L"pw");
         config->SetHttpAddress(L"http://changed/", 1);
         config->SetCredentials(L"changed", L"changed");
         return c->SetConfig(config);
       },
       HRESULT_FROM_WIN32(ERROR_INVALID_SERVICE_ACCOUNT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One set of checks serves all cases, because every refusal must leave the state made by
    // install and the marker text.
    EXPECT_EQ(c.apply(controller()), c.result);
    std::vector<BYTE> buffer;
    QUERY_SERVICE_CONFIGW* scm = scm_config(buffer);
    EXPECT_EQ(scm->dwStartType, SERVICE_AUTO_START);
    EXPECT_STREQ(scm->lpServiceStartName, L"LocalSystem");
    // The temporary record lives until the end of the full expression, so the text pointer stays
    // valid while it is converted.
    EXPECT_EQ(win::wide_to_utf8(static_cast<const wchar_t*>(CSyncServiceHttpSettings().HttpAddress.GetValue())),
              "http://kept/");
    // Neither value was stored beforehand, so finding one would mean that a refused configuration
    // was written in part.
    EXPECT_FALSE(value_exists(k_sync_service_store_key, L"HttpPort"));
    EXPECT_FALSE(value_exists(k_sync_service_login_key, L"UserName"));
  }
}

TEST_F(Controller, AnEmptyAccountKeepsTheSCMAccountButSetsTheStartType) {
  install();
  ATL::CComPtr<ISyncServiceConfig> config;
  ASSERT_EQ(controller()->GetConfig(&config), S_OK);
  config->SetAccount(L".\\nobody", L"");
  config->SetStartType(Automatic);
  ASSERT_EQ(controller()->SetConfig(config), S_OK);
  // The null name keeps the account set just before, nobody. The reader list has to be built from
  // that kept account: RestrictSyncServiceStore takes an empty name for LocalSystem and would shut
  // nobody out.
  config->SetAccount(nullptr, L"ignored");
  config->SetStartType(Manual);
  ASSERT_EQ(controller()->SetConfig(config), S_OK);
  std::vector<BYTE> buffer;
  QUERY_SERVICE_CONFIGW* scm = scm_config(buffer);
  EXPECT_EQ(scm->dwStartType, SERVICE_DEMAND_START);
  EXPECT_STREQ(scm->lpServiceStartName, L".\\nobody");
  // The store stays readable by the account the service keeps.
  auto as_service = read_store_as(win::wide_to_utf8(*win::sid_of_account_name(L"nobody")), false);
  // No port was set, and 0 is also what a missing value gives, so the reader list itself is
  // examined next.
  EXPECT_EQ(as_service["port"], "0");
  std::optional<std::vector<std::wstring>> readers;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, k_sync_service_store_key, 0, KEY_READ, &key), ERROR_SUCCESS);
  ASSERT_EQ(win::get_key_readers(key, readers), ERROR_SUCCESS);
  RegCloseKey(key);
  // ASSERT rather than EXPECT, since dereferencing an empty optional below would be undefined.
  ASSERT_TRUE(readers.has_value());
  EXPECT_NE(std::find(readers->begin(), readers->end(), *win::sid_of_account_name(L"nobody")), readers->end());
}

// A program says its service stopped before it has ended, and the manager starts the service again
// only once that program is gone: a start right after a stop waits for it instead of failing.
TEST_F(Controller, AStartRightAfterAStopWaitsForTheStoppedProgramToEnd) {
  const std::string ended = folder_ + "/main-ended";  // written as the program's last act
  install(L"--stop-in-main=" + win::utf8_to_wide(ended));
  ATL::CComPtr<ISyncServiceController> service = controller();
  ASSERT_EQ(service->Start(), S_OK);
  ASSERT_TRUE(await([&] { return state() == Running; }));
  // Stop returns once the service reports Stopped, while its program is still running. The missing
  // file confirms that this gap exists before Start is called.
  ASSERT_EQ(service->Stop(), S_OK);
  EXPECT_FALSE(std::filesystem::exists(ended)) << "stopped only once the program had ended: nothing to wait for";
  ASSERT_EQ(service->Start(), S_OK);
  // There is no polling here: Start itself must wait for the old program, so the file has to exist
  // by the time it returns.
  EXPECT_TRUE(std::filesystem::exists(ended)) << "started again before the old program ended";
  EXPECT_TRUE(await([&] { return state() == Running; }));
  // A service that runs is refused at once.
  const auto asked = std::chrono::steady_clock::now();
  // The waiting in Start is meant for a program that is ending. A running service must not use it
  // up, hence the limit of 5 s on the answer.
  EXPECT_EQ(service->Start(), HRESULT_FROM_WIN32(ERROR_SERVICE_ALREADY_RUNNING));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_EQ(service->Stop(), S_OK);
}

TEST_F(Controller, RemovingARunningServiceSucceedsAndItGoesOnceStopped) {
  install(L"--stop-ms=100");
  // Opened before the removal, because a service marked for deletion cannot be opened again. This
  // controller is the one left to query and stop it.
  ATL::CComPtr<ISyncServiceController> running = controller();
  ASSERT_EQ(running->Start(), S_OK);
  ASSERT_TRUE(await([&] { return state() == Running; }));
  EXPECT_EQ(SyncServiceController::RemoveSyncService(), S_OK) << "not stopped first";
  ATL::CComPtr<ISyncServiceController> gone;
  EXPECT_EQ(SyncServiceController::GetSyncServiceController(1, &gone),
            HRESULT_FROM_WIN32(ERROR_SERVICE_MARKED_FOR_DELETE))
      << "marked, not yet gone";
  // Preset to Stopped so that Running must come from the call. The helper state() is no use here,
  // as it opens a new controller each time.
  SyncServiceState s = Stopped;
  EXPECT_EQ(running->GetState(&s), S_OK);
  EXPECT_EQ(s, Running) << "it keeps running until stopped";
  EXPECT_EQ(running->Stop(), S_OK);
  running.Release();  // the last handle
  // The manager drops a marked service once it has stopped and its last handle is closed, and does
  // so in its own time, so the test polls.
  EXPECT_TRUE(await([&] {
    return SyncServiceController::GetSyncServiceController(0, &gone) == k_not_installed;
  })) << "gone after the stop";
  HKEY key = nullptr;
  // The service's registry key must be gone too, not just its name in the manager.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\Quillmere_SyncService", 0,
                          KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
}

}  // namespace
