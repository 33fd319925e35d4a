// The service program's command line: the registration switches as a table, the run mode from the AppID, and a console start.
#include <unistd.h>

#include "service/sync_service/tests/service_test_support.h"

namespace {

using namespace qm_service_test;

// Both keys are relative to a root, so the same text is looked up under the machine's hive and the
// user's. The type library key ends in its version, while the check after unregistering uses the
// key above it.
const std::wstring k_clsid_key = L"Software\\Classes\\CLSID\\{87F94304-FE11-417D-891D-B42C23019AF5}";
const std::wstring k_typelib_key = L"Software\\Classes\\TypeLib\\{942677E4-EC62-4E66-BA79-08A29BD54106}\\1.0";

class Switches : public ServiceProgram {};

// The rows share one pair of hives, so each row has to end unregistered or the next would see its
// keys. Every row runs its switch, compares registry and service manager with the expected
// columns, then unregisters and checks that nothing is left.
TEST_F(Switches, RegistrationSwitchesAsATable) {
  struct row {
    std::vector<std::string> arguments;
    int exit_code;
    // Also picks the matching unregister switch: the user root takes the per-user one, and
    // anything else, null included, the machine one.
    HKEY classes;                // where the class landed; null: nowhere
    bool local_service;          // LocalService present in the machine's AppID
    bool service_created;
  };
  const row rows[] = {
      {{"/regserver"}, 0, HKEY_LOCAL_MACHINE, true, false},
      {{"-REGSERVER"}, 0, HKEY_LOCAL_MACHINE, true, false},
      {{"/RegServer", "more"}, 0, HKEY_LOCAL_MACHINE, true, false},
      {{"/RegServerPerUser"}, 0, HKEY_CURRENT_USER, false, false},
      {{"/Service"}, 0, HKEY_LOCAL_MACHINE, true, true},
      {{"/RegServerX"}, ERROR_FILE_NOT_FOUND, nullptr, false, false},  // no switch: no AppID yet
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.arguments.front());
    EXPECT_EQ(run(r.arguments), r.exit_code);
    const HKEY roots[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
    // Checks presence and absence at once: for the per-user row the key must exist under
    // HKEY_CURRENT_USER and be missing under HKEY_LOCAL_MACHINE. A null entry equals neither root,
    // so both must lack it.
    for (HKEY root : roots) EXPECT_EQ(registry_key_exists(root, k_clsid_key), root == r.classes);
    if (r.classes) {
      EXPECT_EQ(registry_text(r.classes, k_clsid_key + L"\\ProgID"), L"Quillmere_SyncService.QuillmereObject.1");
      EXPECT_EQ(registry_text(r.classes, L"Software\\Classes\\Quillmere_SyncService.QuillmereObject\\CurVer"),
                L"Quillmere_SyncService.QuillmereObject.1");
      EXPECT_EQ(registry_text(r.classes, k_typelib_key), L"Quillmere_SyncService 1.7 Type Library");
      EXPECT_TRUE(registry_key_exists(r.classes, k_typelib_key + L"\\0\\win64"));
      EXPECT_EQ(registry_text(r.classes, L"Software\\Classes\\Interface\\{58B9F8EA-97D6-4AF6-815B-EC50B554CCCE}"),
                L"IQuillmereObject");
      const auto server = registry_text(r.classes, k_clsid_key + L"\\LocalServer32");
      // The optional has to hold a value before its first character is read. The leading quote
      // matters because an unquoted path with spaces could be split at a space.
      ASSERT_TRUE(server);
      EXPECT_EQ(server->front(), L'"');
      EXPECT_EQ(registry_text(r.classes, std::wstring(k_appid_key)), L"Quillmere_SyncService");
    }
    EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, k_appid_key, L"LocalService").has_value(), r.local_service);
    const auto config = service_config();
    EXPECT_EQ(config.has_value(), r.service_created);
    if (config) {
      EXPECT_EQ(config->start_type, static_cast<DWORD>(SERVICE_DEMAND_START));
      EXPECT_EQ(config->dependencies, L"RPCSS");
      ASSERT_FALSE(config->binary_path.empty());
      EXPECT_EQ(config->binary_path.front(), L'"');
    }
    // Clean up for the next row.
    EXPECT_EQ(run({r.classes == HKEY_CURRENT_USER ? "/UnregServerPerUser" : "/UnregServer"}), 0);
    // The row that registered nothing is unregistered too, and that must also return 0.
    EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, k_clsid_key));
    EXPECT_FALSE(registry_key_exists(HKEY_CURRENT_USER, k_clsid_key));
    EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, k_appid_key));
    for (HKEY root : roots) {
      EXPECT_FALSE(registry_key_exists(root, L"Software\\Classes\\TypeLib\\{942677E4-EC62-4E66-BA79-08A29BD54106}"));
      EXPECT_FALSE(registry_key_exists(root, L"Software\\Classes\\Interface\\{58B9F8EA-97D6-4AF6-815B-EC50B554CCCE}"));
    }
    // Matters for the "/Service" row, where unregistering has to delete the service along with the
    // keys.
    EXPECT_FALSE(service_config().has_value());
  }
}

// The program is started with no arguments, so the switch can only come from its own path: the
// folder name holds " -RegServer " between spaces. The registration must then happen as if the
// switch had been given.
TEST_F(Switches, AHyphenInsideTheProgramsPathCounts) {
  const std::string folder = folder_ + "/my -RegServer tools";
  std::filesystem::create_directories(folder);
  const std::string program = folder + "/Quillmere_SyncService";
  std::filesystem::create_symlink(k_program, program);
  EXPECT_EQ(run({}, program), 0);
  EXPECT_TRUE(registry_key_exists(HKEY_LOCAL_MACHINE, k_clsid_key));
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, k_appid_key, L"LocalService"), L"Quillmere_SyncService");
}

// "/RegServer" over an installed service deletes the service but still writes LocalService, so
// that value alone doesn't show that a service exists.
TEST_F(Switches, RegServerRemovesAnInstalledServiceAndLeavesLocalService) {
  ASSERT_EQ(run({"/Service"}), 0);
  ASSERT_TRUE(service_config());
  EXPECT_EQ(run({"/RegServer"}), 0);
  EXPECT_FALSE(service_config().has_value());
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, k_appid_key, L"LocalService"), L"Quillmere_SyncService");
}

TEST_F(Switches, TheAppIdChoosesTheRunMode) {
  // No AppID: the registry's error is the exit code, nothing is written to the event log.
  EXPECT_EQ(run({}), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(win::event_log::read_entries().empty());
  // An empty LocalService still means a service; from a console the dispatcher refuses.
  ASSERT_EQ(run({"/RegServer"}), 0);
  HKEY appid = nullptr;
  // This opens the key without creating it, which is why the registration has to come first.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, k_appid_key, 0, KEY_ALL_ACCESS, &appid), ERROR_SUCCESS);
  const wchar_t empty[] = L"";
  ASSERT_EQ(RegSetValueExW(appid, L"LocalService", 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), sizeof(empty)),
            ERROR_SUCCESS);
  RegCloseKey(appid);
  // Exit statuses keep the low 8 bits of the code.
  EXPECT_EQ(run({}), static_cast<int>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT & 0xFF));
  // The code is 1063, and 1063 & 0xFF is 39, which is the status compared above. The refused start
  // must leave the event log empty as well.
  EXPECT_TRUE(win::event_log::read_entries().empty());
}

}  // namespace
