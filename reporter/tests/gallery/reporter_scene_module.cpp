// The reporter's dialog for the gallery, as a module of its own: the gallery already holds the
// configuration tool's dialog 129 and icon 128, so the reporter's resources need their own module
// to be found by the same numbers.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/drives.h"
#include "platform/windows.h"
#include "reporter/report_dialog.h"

namespace {

void run_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

// Shows the dialog in its gathered state (no sign-in, no server) and hands it to `take`.
extern "C" __attribute__((visibility("default"))) void qm_reporter_scene(const std::function<void(HWND)>& take,
                                                                         bool crash, bool newer) {
  std::string folder = (std::filesystem::temp_directory_path() / "qm-gallery-reporter-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return;
  std::vector<std::wstring> made;
  for (const auto& [name, size] : std::vector<std::pair<std::string, std::size_t>>{
           {"Quillmere_Tray_exe_4711.dmp", 412000}, {"Quillmere_settings.txt", 1418},
           {"Quillmere_sync_logs_and_settings.zip", 96500}}) {
    std::ofstream(folder + "/" + name, std::ios::binary) << std::string(size, 'x');
    made.push_back(win::from_host_path(folder + "/" + name).wstring());
  }
  {
    CDialogReporter dialog(crash);
    if (crash) dialog.AddAttachment(Given, made[0]);
    dialog.AddAttachment(SettingsText, made[1]);
    dialog.AddAttachment(LogArchive, made[2]);
    if (dialog.Create(nullptr)) {
      MSG deferred;
      while (PeekMessageW(&deferred, dialog, WM_REPORTER_DEFERRED_INIT, WM_REPORTER_DEFERRED_INIT, PM_REMOVE)) {
      }
      SetDlgItemTextW(dialog, IDC_USER_NAME, L"jane.doe@example.com");
      SetDlgItemTextW(dialog, IDC_DESCRIPTION, L"The sync stopped after I renamed a folder.\r\nIt shows an error since.");
      SendMessageW(dialog, WM_REPORTER_VERSION_RESULT, newer ? 1 : 0, 0);
      dialog.RefreshAttachmentList();
      ShowWindow(dialog, SW_SHOW);
      run_messages();
      take(dialog);
      DestroyWindow(dialog);
      run_messages();
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
