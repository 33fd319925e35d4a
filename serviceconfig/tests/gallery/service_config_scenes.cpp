// The configuration tool's scenes of the gallery: the settings dialog with the defaults of a
// missing service and with a configuration, the event log viewer with records, and the Secure
// Files password dialog empty and with a password stored.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/windows.h"
#include "serviceconfig/event_log_viewer_dlg.h"
#include "serviceconfig/secure_files_password_dlg.h"
#include "serviceconfig/settings_dlg.h"
#include "servicecontroller/service_store.h"
#include "testing/ui/gallery/scenes.h"

// Registers five scenes that each build one of the tool's dialogs, bring it into a fixed state and
// hand it to the capture callback. Each scene first makes a scene_hives, which points the
// environment at a temporary folder, and then passes its dialog to show. That function creates the
// window, prepares it, draws it, captures it and destroys it. The registrations at the end run
// nothing themselves; they tie a scene's name to the function and the variant to use.
extern "C" const int qm_service_config_resources;

namespace {

// Hives of a scene's own, so the gallery reads and writes nothing of the machine it runs on.
class scene_hives {
 public:
  scene_hives() {
    // Only variables that are set now are remembered; one that is missing from kept_ was unset
    // before the scene.
    for (const char* name : {"QUILLMERE_MACHINE_HIVE", "QUILLMERE_USER_HIVE", "QUILLMERE_ELEVATED"})
      if (const char* value = std::getenv(name)) kept_.emplace_back(name, value);
    // mkdtemp replaces the X characters in place, so it needs a writable string, and pattern then
    // holds the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-gallery-config-XXXXXX").string();
    if (::mkdtemp(pattern.data())) folder_ = pattern;
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
  }
  ~scene_hives() {
    // Unsetting all three first and then restoring the kept ones leaves a variable that was unset
    // before unset again.
    for (const char* name : {"QUILLMERE_MACHINE_HIVE", "QUILLMERE_USER_HIVE", "QUILLMERE_ELEVATED"}) ::unsetenv(name);
    for (const auto& [name, value] : kept_) ::setenv(name.c_str(), value.c_str(), 1);
    // The overload with an error code does not throw on a file system error, which matters in a
    // destructor.
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::string folder_;
  std::vector<std::pair<std::string, std::string>> kept_;
};

// Handles what is queued now and returns when the queue is empty; it does not wait for later
// messages such as a timer that is not yet due.
void run_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Prepare runs after Create, so it overwrites what the dialog's own initialization filled in, and
// before the window is shown. Messages are handled once before the capture so that the window is
// drawn, and once more to finish its destruction. If Create fails, nothing is captured.
template <class Dialog, class Prepare>
void show(Dialog& dialog, const qm_testing::ui::capture& take, Prepare prepare) {
  if (!dialog.Create(nullptr)) return;
  prepare(dialog);
  ShowWindow(dialog, SW_SHOW);
  run_messages();
  take(dialog);
  DestroyWindow(dialog);
  run_messages();
}

// The address of a symbol linked in with the tool's resources identifies the module that holds
// them.
HINSTANCE tool_module() { return ATL::detail::module_of(&qm_service_config_resources); }

void settings(const qm_testing::ui::capture& take, bool configured) {
  // Declared before the dialog and so destroyed after it: the environment is restored and the
  // folder removed only once the dialog is gone.
  scene_hives hives;
  CSyncServiceSettingsDlg dialog(tool_module());
  // No service manager: the dialog sees a service that is not installed.
  dialog.m_controllerSource = [](int, ISyncServiceController** controller) {
    *controller = nullptr;
    // The same value as k_not_installed in the dialog's code, so OnInitDialog takes the
    // SetDefaults path.
    return static_cast<HRESULT>(0x80070424);
  };
  // The state text is set by hand because the dialog's timer first fires after a second. The
  // capture comes before that tick, which would show the service as stopped and disable the stop
  // button.
  show(dialog, take, [configured](CSyncServiceSettingsDlg& d) {
    if (configured) {
      d.ShowConfiguration(L"NT AUTHORITY\\LocalService", L"demo@example.com", 1, L"https://sync.example.com/quillmere",
                          8443);
      ::EnableWindow(d.GetDlgItem(IDC_STOP_SERVICE), TRUE);
      ::SetDlgItemTextW(d, IDC_SERVICE_STATE, L"Running");
    } else {
      ::SetDlgItemTextW(d, IDC_SERVICE_STATE, L"Stopped");
    }
  });
}

void event_log(const qm_testing::ui::capture& take) {
  scene_hives hives;
  struct record {
    WORD type;
    const wchar_t* text;
  };
  const record records[] = {
      {EVENTLOG_INFORMATION_TYPE, L"Service started/resumed"},
      {EVENTLOG_ERROR_TYPE, L"Login failed. Error: the password is not correct."},
      {EVENTLOG_WARNING_TYPE, L"The web interface's port is in use."},
      {EVENTLOG_INFORMATION_TYPE, L"Service stopped"},
  };
  // Written from oldest to newest; the viewer lists the newest first, so "Service stopped" stands
  // at the top.
  for (const record& r : records) {
    HANDLE source = RegisterEventSourceW(nullptr, L"Quillmere_SyncService");
    LPCWSTR strings[] = {r.text};
    ReportEventW(source, r.type, 0, r.type == EVENTLOG_ERROR_TYPE ? 101 : 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
  }
  const HINSTANCE module = tool_module();
  CEventLogViewerDlg dialog(LoadIconW(module, MAKEINTRESOURCEW(IDI_EVENT_INFORMATION)),
                            LoadIconW(module, MAKEINTRESOURCEW(IDI_EVENT_ERROR)),
                            LoadIconW(module, MAKEINTRESOURCEW(IDI_EVENT_WARNING)));
  show(dialog, take, [](CEventLogViewerDlg&) {});
}

void secure_files(const qm_testing::ui::capture& take, bool stored) {
  scene_hives hives;
  if (stored) {
    // Stored before the dialog is created, so that the password is already there when it opens.
    CSyncServiceKeySetting store;
    store.Key.SetValue(L"gallery password");
  }
  CSecureFilesPasswordDlg dialog;
  show(dialog, take, [](CSecureFilesPasswordDlg&) {});
}

const qm_testing::ui::scene_registration g_defaults{"service_config-settings_defaults",
                                                    [](const auto& take) { settings(take, false); }};
const qm_testing::ui::scene_registration g_configured{"service_config-settings_configured",
                                                      [](const auto& take) { settings(take, true); }};
const qm_testing::ui::scene_registration g_event_log{"service_config-event_log", [](const auto& take) { event_log(take); }};
const qm_testing::ui::scene_registration g_password_empty{"service_config-secure_files_empty",
                                                          [](const auto& take) { secure_files(take, false); }};
const qm_testing::ui::scene_registration g_password_stored{"service_config-secure_files_stored",
                                                           [](const auto& take) { secure_files(take, true); }};

}  // namespace
