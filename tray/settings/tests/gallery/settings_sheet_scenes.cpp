// Gallery scenes of the settings sheet: the sheet with each of its six pages shown.
#include <string>

#include "testing/ui/gallery/scenes.h"
#include "tray/settings/settings_dialog.h"

namespace {

using qm_testing::ui::capture;

void pump() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

// The sheet with the page of that list entry shown, as a click on the entry shows it.
void show_sheet(const capture& take, int page) {
  CSettingsDlg dialog;
  win::ui::add_dialog_idle_handler([&take, page](HWND shown) {
    HWND list = ::GetDlgItem(shown, tray_settings::IDC_PAGE_LIST);
    ::SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(page), 0);
    ::SendMessageW(shown, WM_COMMAND, MAKEWPARAM(tray_settings::IDC_PAGE_LIST, LBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(list));
    pump();
    take(shown);
    ::EndDialog(shown, IDCANCEL);
    return true;
  });
  dialog.DoModal(nullptr);
}

const qm_testing::ui::scene_registration general_scene("settings-general", [](const capture& t) { show_sheet(t, 0); });
const qm_testing::ui::scene_registration stream_scene("settings-stream", [](const capture& t) { show_sheet(t, 1); });
const qm_testing::ui::scene_registration logging_scene("settings-logging", [](const capture& t) { show_sheet(t, 2); });
const qm_testing::ui::scene_registration proxy_scene("settings-proxy_server", [](const capture& t) { show_sheet(t, 3); });
const qm_testing::ui::scene_registration sbm_scene("settings-sync_and_backup_manager",
                                                   [](const capture& t) { show_sheet(t, 4); });
const qm_testing::ui::scene_registration transfers_scene("settings-transfers",
                                                         [](const capture& t) { show_sheet(t, 5); });

}  // namespace
