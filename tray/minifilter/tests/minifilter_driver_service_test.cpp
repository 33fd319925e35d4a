// The driver's kernel service over real hives and an embedded service manager: its installation
// with the six values, a second installation, its stop and removal with the waits on a manual
// clock, the running tray found among this account's processes, and the compatibility value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/tick_count.h"
#include "platform/tests/private_environment.h"
#include "platform/windows.h"
#include "testing/process/child_process.h"
#include "tray/minifilter/driver_service.h"

namespace {

// Installs, stops and removes the driver's service against a private registry and service manager,
// and checks the values and states left behind. The DriverService fixture points the environment
// at a fresh folder before it makes the manager, and takes the manager down before it deletes the
// folder. Removal gets its pause as a callback, so tests record the waits asked for and move a
// manual clock instead of sleeping them out. A stub program takes the driver's place where a stop
// has to hang or end at once. The remaining tests cover the search for another tray process and
// the compatibility value in both hives.
const std::wstring k_key = L"SYSTEM\\CurrentControlSet\\Services\\Quillmere_minifilter";
constexpr const wchar_t* k_layers = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

// A value as stored: its type, size and data.
struct stored_value {
  DWORD type = 0;
  std::vector<BYTE> data;
  bool operator==(const stored_value&) const = default;
};

// Gives nothing for a missing key or a missing value, so a test can tell an absent value from one
// that is present with no data.
std::optional<stored_value> read_value(HKEY root, const std::wstring& key, const wchar_t* name) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return std::nullopt;
  stored_value value;
  DWORD size = 0;
  // With no buffer the call reports only the type and the size in bytes; the second call fills a
  // buffer of that size.
  LSTATUS status = RegQueryValueExW(opened, name, nullptr, &value.type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    value.data.resize(size);
    status = RegQueryValueExW(opened, name, nullptr, &value.type, value.data.data(), &size);
  }
  // Closed before the status is looked at, so the handle is released on the failing path as well.
  RegCloseKey(opened);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

// Opens the key or creates it when it is not there, so callers need not prepare the path. The size
// is in bytes, and for text the caller has to count the terminator.
LSTATUS write_value(HKEY root, const std::wstring& key, const wchar_t* name, DWORD type, const void* data,
                    DWORD size) {
  HKEY opened = nullptr;
  LSTATUS status = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(opened, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(opened);
  return status;
}

// A missing key or value is no error here, which lets a test clear up without knowing what was
// left.
void delete_value(HKEY root, const std::wstring& key, const wchar_t* name) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_ALL_ACCESS, &opened) != ERROR_SUCCESS) return;
  RegDeleteValueW(opened, name);
  RegCloseKey(opened);
}

// Builds the stored form of a text, terminator included: "360050" becomes seven wide characters.
// The bytes come from c_str, which guarantees that the terminator is there to copy.
stored_value text(const std::wstring& s, DWORD type = REG_SZ) {
  stored_value v{type, {}};
  const auto* bytes = reinterpret_cast<const BYTE*>(s.c_str());
  v.data.assign(bytes, bytes + (s.size() + 1) * sizeof(wchar_t));
  return v;
}

// The bytes are in the machine's own order, just as the registry call receives them from a DWORD
// in memory.
stored_value number(DWORD n) {
  stored_value v{REG_DWORD, {}};
  const auto* bytes = reinterpret_cast<const BYTE*>(&n);
  v.data.assign(bytes, bytes + sizeof(n));
  return v;
}

class DriverService : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so folder_ holds the real path afterwards and each test
    // gets a folder of its own.
    folder_ = qm_test::private_environment_root("tray_driver_service") + "/tmp/driver-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_FLTMGR_DIR", (folder_ + "/ports").c_str(), 1);
    ::setenv("QUILLMERE_FLTMGR_HOST", QM_FLTMGR_HOST, 1);
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
    ::unsetenv("QUILLMERE_SERVICE_MANAGER");
    std::filesystem::create_directories(folder_ + "/ports");
    // Made last, when the hive paths, the ports folder and the other variables it may depend on
    // are in place.
    manager_ = std::make_unique<win::services::manager>();
  }
  void TearDown() override {
    // The manager goes first, while its variables and the folder with the hives still exist.
    manager_.reset();
    for (const char* name : {"QUILLMERE_FLTMGR_DIR", "QUILLMERE_FLTMGR_HOST", "QUILLMERE_ELEVATED"}) ::unsetenv(name);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The tray's folder with the driver file where the installation looks for it.
  std::wstring tray_folder_with_driver() {
    const std::string tray = folder_ + "/program";
    std::filesystem::create_directories(tray + "/Quillmere_FSMinifilter");
    // copy_file throws if the target is already there, so this helper can be used once in a test.
    std::filesystem::copy_file(QM_MINIFILTER_MODULE, tray + "/Quillmere_FSMinifilter/Quillmere_FSMinifilter.sys");
    return win::from_host_path(tray).wstring();
  }

  // The driver's service as the removal opens it, or null.
  SC_HANDLE open_service(DWORD access = SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    EXPECT_NE(scm, nullptr) << GetLastError();
    SC_HANDLE service = OpenServiceW(scm, k_minifilter_service_name, access);
    // Read before the manager's handle is closed, since another call may overwrite the last error.
    last_open_error_ = service ? 0 : GetLastError();
    CloseServiceHandle(scm);
    return service;
  }
  // Gives 0 if the query fails, which is none of the service states, as those begin at 1.
  DWORD state_of(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS s{};
    DWORD needed = 0;
    EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&s), sizeof(s), &needed));
    return s.dwCurrentState;
  }

  // A deleted service stays marked for deletion until its program has ended; then it is gone.
  void await_gone() {
    for (int i = 0; i < 5000; ++i) {
      SC_HANDLE left = open_service();
      // A null handle is not enough to end the loop: a service marked for deletion refuses to open
      // as well, but still exists.
      if (!left && last_open_error_ != ERROR_SERVICE_MARKED_FOR_DELETE) break;
      // An open handle would itself keep a deleted service from disappearing, so each one is
      // closed before the next try.
      if (left) CloseServiceHandle(left);
      Sleep(2);
    }
    EXPECT_EQ(open_service(), nullptr);
    EXPECT_EQ(last_open_error_, static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  }

  // The stub program installed under the driver's name, scripted by its command line.
  void install_stub(const std::string& options) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    // The quotes keep a path with spaces in one piece, with the options following as separate
    // arguments.
    const std::wstring image = L"\"" + win::from_host_path(QM_STUB_SERVICE).wstring() + L"\" " + win::utf8_to_wide(options);
    SC_HANDLE service = CreateServiceW(scm, k_minifilter_service_name, nullptr, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    // Polls for about 10 seconds at most, 5000 rounds of 2 ms; the assertion after it decides
    // whether the start succeeded.
    for (int i = 0; i < 5000 && state_of(service) != SERVICE_RUNNING; ++i) Sleep(2);
    ASSERT_EQ(state_of(service), static_cast<DWORD>(SERVICE_RUNNING));
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
  }

  std::string folder_;
  std::unique_ptr<win::services::manager> manager_;
  // 0 after a successful open. It is set by open_service and read by await_gone to tell the
  // reasons for a null handle apart.
  DWORD last_open_error_ = 0;
};

TEST_F(DriverService, InstallationCreatesWritesAndStartsTheDriverAndASecondOneTouchesNothing) {
  const std::wstring tray = tray_folder_with_driver();
  ASSERT_EQ(InstallMinifilterService(tray), S_OK);

  struct row {
    std::wstring key;
    const wchar_t* name;
    stored_value expected;
  };
  const std::wstring instance = k_key + L"\\Instances\\Quillmere_minifilter Instance";
  // The length is given because the constructor would otherwise stop at the first null. Six
  // letters and two nulls make 8: one null ends the string, the other ends the list.
  const std::wstring dependencies(L"FltMgr\0\0", 8);
  stored_value multi{REG_MULTI_SZ, {}};
  multi.data.assign(reinterpret_cast<const BYTE*>(dependencies.data()),
                    reinterpret_cast<const BYTE*>(dependencies.data() + dependencies.size()));
  const row rows[] = {
      // The service's own configuration.
      {k_key, L"Type", number(SERVICE_FILE_SYSTEM_DRIVER)},
      {k_key, L"Start", number(SERVICE_AUTO_START)},
      {k_key, L"ErrorControl", number(SERVICE_ERROR_NORMAL)},
      {k_key, L"ImagePath", text(tray + L"\\Quillmere_FSMinifilter\\Quillmere_FSMinifilter.sys", REG_EXPAND_SZ)},
      {k_key, L"DisplayName", text(L"Quillmere_minifilter")},
      {k_key, L"Group", text(L"FSFilter Activity Monitor")},
      {k_key, L"Tag", number(1)},
      {k_key, L"DependOnService", multi},
      // The driver's values; text sizes count the terminator.
      {k_key, L"Description", text(L"Quillmere Mini-Filter Driver")},
      {k_key, L"QMMinifilterPort", text(L"\\Quillmere_minifilterPort")},
      {k_key, L"DebugFlags", number(0)},
      {k_key + L"\\Instances", L"DefaultInstance", text(L"Quillmere_minifilter Instance")},
      {instance, L"Altitude", text(L"360050")},
      {instance, L"Flags", number(0)},
  };
  for (const row& r : rows) {
    // Puts the value's name into any failure message, since all rows share the same assertions.
    SCOPED_TRACE(win::wide_to_utf8(r.name));
    auto value = read_value(HKEY_LOCAL_MACHINE, r.key, r.name);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, r.expected);
  }
  // Sizes count the terminator, in the layer's wide characters.
  EXPECT_EQ(read_value(HKEY_LOCAL_MACHINE, k_key, L"QMMinifilterPort")->data.size(), (25u + 1) * sizeof(wchar_t));
  SC_HANDLE service = open_service();
  ASSERT_NE(service, nullptr);
  // Started: the host reports it running once it loaded the driver.
  for (int i = 0; i < 5000 && state_of(service) == SERVICE_START_PENDING; ++i) Sleep(2);
  EXPECT_EQ(state_of(service), static_cast<DWORD>(SERVICE_RUNNING));
  CloseServiceHandle(service);

  // A second installation fails at creation; a value changed meanwhile stays changed.
  const DWORD seven = 7;
  // The installation wrote 0 here, so a 7 that survives shows that the failed second call did not
  // write its values again.
  ASSERT_EQ(write_value(HKEY_LOCAL_MACHINE, k_key, L"DebugFlags", REG_DWORD, &seven, sizeof(seven)), ERROR_SUCCESS);
  EXPECT_EQ(InstallMinifilterService(tray), HRESULT_FROM_WIN32(ERROR_SERVICE_EXISTS));
  EXPECT_EQ(*read_value(HKEY_LOCAL_MACHINE, k_key, L"DebugFlags"), number(7));

  // The removal stops and deletes it.
  // The driver's host unloads it while the stop is pending: the removal polls (shortly here).
  std::vector<DWORD> pauses;
  // Records the pause that was asked for but sleeps only 10 ms, so the real host can unload while
  // the test stays quick.
  RemoveMinifilterService([&](DWORD ms) {
    pauses.push_back(ms);
    Sleep(10);
  });
  EXPECT_LT(pauses.size(), 1000u);
  for (DWORD pause : pauses) EXPECT_EQ(pause, 1000u);
  await_gone();
  EXPECT_FALSE(read_value(HKEY_LOCAL_MACHINE, k_key, L"Type").has_value());
}

TEST_F(DriverService, AStopThatDoesNotEndIsPolledByItsWaitHintAndGivenUpAfterThirtySeconds) {
  struct row {
    const char* options;
    DWORD pause;       // every sleep between two queries
    std::size_t polls;  // until more than 30 s have passed
  };
  // The pause is a tenth of the wait hint, held between 1 and 10 seconds: 50000 gives 5000, 0 is
  // raised to 1000, and 200000 is cut from 20000 to 10000. Exactly 30 seconds is not yet too long,
  // so six pauses of 5000 are followed by a seventh, 1000 needs 31 and 10000 needs 4.
  const row rows[] = {{"--never-stop --wait-hint=50000", 5000, 7},
                      {"--never-stop --wait-hint=0", 1000, 31},
                      {"--never-stop --wait-hint=200000", 10000, 4}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.options);
    // A fatal failure inside the helper ends only the helper, so this wrapper is needed to end the
    // test too.
    ASSERT_NO_FATAL_FAILURE(install_stub(r.options));
    std::vector<DWORD> sleeps;
    {
      // Time passes here only as the callback advances it, so more than 30 seconds of waiting cost
      // almost none. The block ends this clock before the next one is made.
      win::manual_tick_clock clock(1000000);
      RemoveMinifilterService([&](DWORD ms) {
        sleeps.push_back(ms);
        clock.advance(ms);
      });
    }
    EXPECT_EQ(sleeps, std::vector<DWORD>(r.polls, r.pause));
    // Still there, stop pending: not deleted.
    SC_HANDLE service = open_service(SERVICE_QUERY_STATUS | DELETE);
    ASSERT_NE(service, nullptr) << last_open_error_;
    EXPECT_EQ(state_of(service), static_cast<DWORD>(SERVICE_STOP_PENDING));
    {
      win::manual_tick_clock clock(0);
      // The same wait called directly, from a clock at 0, to see the timeout result that the
      // removal does not hand back.
      EXPECT_EQ(WaitForServiceState(service, [&](DWORD ms) { clock.advance(ms); }),
                HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    }
    // Out of the way for the next row: the manager's restart kills the stuck program.
    ASSERT_TRUE(DeleteService(service));
    CloseServiceHandle(service);
    // Reset first, because a plain assignment would build the new manager while the old one and
    // its stuck program were still there.
    manager_.reset();
    manager_ = std::make_unique<win::services::manager>();
  }
}

TEST_F(DriverService, AServiceThatStopsIsDeletedAndAStoppedOneToo) {
  ASSERT_NO_FATAL_FAILURE(install_stub("--stop-ms=0"));
  // The pause does nothing, so the removal polls without delay; await_gone then does the real
  // waiting for the program to end.
  RemoveMinifilterService([](DWORD) {});
  await_gone();
  // Nothing installed: nothing to do.
  RemoveMinifilterService([](DWORD) { FAIL(); });
}

TEST(TrayProcess, TheFirstOtherProgramNamedAsTheTrayIsFoundNeverThisOne) {
  char folder[] = "/tmp/qm-tray-processes-XXXXXX";
  ASSERT_TRUE(::mkdtemp(folder));
  // The case differs from the image name set below, so the search has to compare names without
  // regard to case.
  const std::string copy = std::string(folder) + "/QUILLMERE_TRAY.EXE";
  // Without arguments cat runs until its input ends, which keeps a copy in the process list for as
  // long as the test needs it.
  std::filesystem::copy_file("/bin/cat", copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  // Other test programs of the account may run such copies at the same time: the one found is
  // never this process, and with two of ours running it is at latest the first of them.
  win::set_image_name(L"Quillmere_Tray.exe");
  EXPECT_NE(FindOtherTrayProcess(), GetCurrentProcessId()) << "this process is never the one";
  {
    qm_testing::child_process first({copy});
    qm_testing::child_process second({copy});
    const DWORD found = FindOtherTrayProcess();
    EXPECT_NE(found, 0u);
    EXPECT_NE(found, GetCurrentProcessId());
    // An upper bound and not an equality, because a copy started by another test program may have
    // a lower pid and be found first.
    EXPECT_LE(found, static_cast<DWORD>(std::min(first.pid(), second.pid())));
  }
  // The name belongs to the whole process, so later tests would otherwise still run under the
  // tray's name.
  win::reset_image_name();
  std::filesystem::remove_all(folder);
}

// Needs only the two hives and the elevation switch, so it starts no service manager.
class CompatibilityLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = qm_test::private_environment_root("tray_driver_service") + "/tmp/layer-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
  }
  void TearDown() override {
    ::unsetenv("QUILLMERE_ELEVATED");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string folder_;
};

TEST_F(CompatibilityLayer, TheUsersValueGoesWhenTheMachinesWentOrWasNotThere) {
  const std::wstring program = L"C:\\Program Files\\Quillmere\\Quillmere_Tray.exe";
  const std::wstring data = L"~ RUNASADMIN";
  auto put = [&](HKEY root) {
    // The size is in bytes and counts the terminator. An assertion in this lambda ends the lambda,
    // not the test.
    ASSERT_EQ(write_value(root, k_layers, program.c_str(), REG_SZ, data.c_str(),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  };
  auto present = [&](HKEY root) { return read_value(root, k_layers, program.c_str()).has_value(); };
  struct row {
    const char* what;
    bool machine, user, elevated;
    bool machine_after, user_after;
  };
  // In the last row the missing elevation makes the machine's deletion fail, and the user's value
  // has to stay with it. In the second row a machine value that is simply absent does not hold the
  // user's deletion back.
  const row rows[] = {{"both", true, true, true, false, false},
                      {"only the user's", false, true, true, false, false},
                      {"machine denied", true, true, false, true, true}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.machine) put(HKEY_LOCAL_MACHINE);
    if (r.user) put(HKEY_CURRENT_USER);
    ::setenv("QUILLMERE_ELEVATED", r.elevated ? "1" : "0", 1);
    DeleteTrayCompatibilityLayer(program);
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
    EXPECT_EQ(present(HKEY_LOCAL_MACHINE), r.machine_after);
    EXPECT_EQ(present(HKEY_CURRENT_USER), r.user_after);
    // The rows share the same hives and the denied one leaves both values behind, so each row
    // clears up after itself.
    delete_value(HKEY_LOCAL_MACHINE, k_layers, program.c_str());
    delete_value(HKEY_CURRENT_USER, k_layers, program.c_str());
  }
}

}  // namespace
