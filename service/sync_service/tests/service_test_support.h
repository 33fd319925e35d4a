// Test support for the service program: private hives and folders, an embedded service manager, the cloud emulator, the service's settings, and running the program with switches.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/transport/tests/transport_sandbox.h"
#include "platform/tests/http_test_client.h"
#include "platform/tests/registry_test_support.h"
#include "platform/windows.h"
#include "servicecontroller/service_store.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "testing/run/service_setup.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"

namespace qm_service_test {

using qm_test::registry_key_exists;
using qm_test::registry_text;

inline const std::string k_program = QM_SERVICE_PROGRAM;
constexpr const wchar_t* k_name = L"Quillmere_SyncService";
constexpr const wchar_t* k_appid_key = L"Software\\Classes\\AppID\\{5A6B47C9-BE93-4EC9-B6CF-174B35F7A280}";

inline ATL::CStringW wide(const std::string& text) { return ATL::CStringW(utils::utf8_to_wstring(text).c_str()); }

// Polls a condition that another process changes.
inline bool await(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return qm_transport_test::await(condition, limit);
}

class ServiceProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = qm_transport_test::sandbox() + "/tmp/svc-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
    ::unsetenv("QUILLMERE_SERVICE_MANAGER");
    manager_ = std::make_unique<win::services::manager>();
    win::reset_message_boxes();
  }
  void TearDown() override {
    manager_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Runs the program with the arguments, as a console would, and returns its exit status.
  int run(const std::vector<std::string>& arguments, const std::string& program = k_program) {
    return qm_run::run_program(program, arguments);
  }

  // What the service manager holds of the installed service, copied out of its buffer.
  struct installed_service {
    DWORD start_type = 0;
    std::wstring binary_path;
    std::wstring dependencies;
  };
  std::optional<installed_service> service_config() {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceW(scm, k_name, SERVICE_QUERY_CONFIG);
    std::optional<installed_service> result;
    if (service) {
      std::vector<BYTE> buffer(8192);
      DWORD needed = 0;
      if (QueryServiceConfigW(service, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data()),
                              static_cast<DWORD>(buffer.size()), &needed)) {
        const auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data());
        result = installed_service{config->dwStartType,
                                   config->lpBinaryPathName ? config->lpBinaryPathName : L"",
                                   config->lpDependencies ? config->lpDependencies : L""};
      }
      CloseServiceHandle(service);
    }
    CloseServiceHandle(scm);
    return result;
  }

  std::string folder_;
  std::unique_ptr<win::services::manager> manager_;
};

// The service installed by its own "/Service" and set up to sign in with the emulator's account
// `user`: the web interface on a free port, the emulator as the service account's cloud, and a
// handle of the service to start and stop it. Tests add their accounts to emulator_ in SetUp
// before calling this SetUp, which starts the emulator; TearDown stops the service.
class InstalledService : public ServiceProgram {
 protected:
  static constexpr const char* user = "ann@example.com";
  static constexpr const char* password = "correct horse";

  void SetUp() override {
    ServiceProgram::SetUp();
    qm_testing::account_settings plain;
    plain.user_name = user;
    plain.password = password;
    emulator_.add_account(plain);
  }
  // The part after the tests' own accounts and settings.
  void install(const std::wstring& web_address) {
    emulator_.start();
    qm_run::make_client_temp_root();
    ASSERT_EQ(run({"/Service"}), 0);
    port_ = qm_test::unused_port();
    qm_run::configure_web(web_address, port_);
    qm_run::point_account_at(utils::utf8_to_wstring(emulator_.base_address()));
    scm_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    service_ = OpenServiceW(scm_, k_name, SERVICE_ALL_ACCESS);
    ASSERT_NE(service_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (service_) {
      SERVICE_STATUS status{};
      ControlService(service_, SERVICE_CONTROL_STOP, &status);
      await([&] { return state() == SERVICE_STOPPED; });
      CloseServiceHandle(service_);
    }
    if (scm_) CloseServiceHandle(scm_);
    emulator_.stop();
    ServiceProgram::TearDown();
  }

  static void store_account(const char* name, const char* secret) {
    ASSERT_EQ(qm_run::store_account(utils::utf8_to_wstring(name), utils::utf8_to_wstring(secret)), ERROR_SUCCESS);
  }
  DWORD state() {
    SERVICE_STATUS status{};
    QueryServiceStatus(service_, &status);
    return status.dwCurrentState;
  }

  qm_testing::cloud_emulator emulator_;
  unsigned short port_ = 0;
  SC_HANDLE scm_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

}  // namespace qm_service_test
