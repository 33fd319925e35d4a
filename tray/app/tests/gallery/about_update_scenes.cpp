// Scenes of the About dialog (1150, with its icon and logo) and of the update check's boxes: up to
// date, the question before an update, and a failed check, each from the check itself against the
// cloud emulator; the update's download progress and the progress of a folder opening from a
// shortcut.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/image/gdiplus.h"
#include "platform/ui/messages.h"
#include "platform/windows.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "testing/ui/gallery/scenes.h"
#include "tray/app/about_dialog.h"
#include "tray/app/update_check.h"
#include "tray/app/user_interface.h"

namespace {

using qm_testing::ui::capture;

// GDI+ runs meanwhile, as in the tray program, so the logo's PNG picture loads.
void show_about(const capture& take) {
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR gdiplus = 0;
  const bool started = GdiplusStartup(&gdiplus, &input, nullptr) == Gdiplus::Ok;
  win::ui::add_dialog_idle_handler([take](HWND dialog) {
    take(dialog);
    EndDialog(dialog, IDCANCEL);
    return true;
  });
  CAboutDlg().DoModal();
  if (started) GdiplusShutdown(gdiplus);
}

// The check against an emulator that offers `latest` (below `path` of its address), answered No so
// that no update starts. The shell's box answers from the record here, so the window system's box
// stands in with the text, caption and style the check gave it.
void show_update_box(const capture& take, const std::string& latest, const std::string& path) {
  qm_testing::emulator_options options;
  options.latest_version = latest;
  qm_testing::cloud_emulator emulator(options);
  emulator.start();
  ::setenv("QUILLMERE_UPDATE_SERVER", (emulator.base_address() + "/" + path).c_str(), 1);
  win::reset_message_boxes();
  win::script_message_boxes({IDNO});
  CheckForUpdate(nullptr, TRUE, [](const std::wstring&) {});
  const std::vector<win::message_box_call> boxes = win::recorded_message_boxes();
  win::reset_message_boxes();
  ::unsetenv("QUILLMERE_UPDATE_SERVER");
  emulator.stop();
  if (boxes.size() != 1) return;
  win::ui::add_dialog_idle_handler([take](HWND box) {
    take(box);
    EndDialog(box, IDNO);
    return true;
  });
  MessageBoxW(nullptr, boxes[0].text.c_str(), boxes[0].caption.c_str(), boxes[0].style);
  win::reset_message_boxes();
}

// A progress dialog as the tray starts it, a part of the way on.
void show_progress(const capture& take, const ATL::CComPtr<IShellUtilsSimpleProgressDialog>& progress) {
  if (!progress) return;
  progress->SetProgress(4200000, 10500000);
  HWND window = nullptr;
  if (SUCCEEDED(progress->GetWindow(&window)) && window) take(window);
  progress->Stop();
}

void show_update_download(const capture& take) {
  const bool com = SUCCEEDED(CoInitialize(nullptr));
  show_progress(take, StartUpdateProgress());
  if (com) CoUninitialize();
}

void show_shortcut_opening(const capture& take) {
  const bool com = SUCCEEDED(CoInitialize(nullptr));
  {
    ATL::CComPtr<IShellUtilsSimpleProgressDialog> progress;
    if (SUCCEEDED(CUserInterface::StartShortcutProgress(L"\\Reports\\2026\\Quarterly", progress)))
      show_progress(take, progress);
  }
  if (com) CoUninitialize();
}

const qm_testing::ui::scene_registration about_scene("about", show_about);
const qm_testing::ui::scene_registration update_download_scene("update-download_progress", show_update_download);
const qm_testing::ui::scene_registration shortcut_scene("shortcut_opening-progress", show_shortcut_opening);
const qm_testing::ui::scene_registration up_to_date_scene(
    "update-up_to_date", [](const capture& take) { show_update_box(take, "1.7.31.2", ""); });
const qm_testing::ui::scene_registration question_scene(
    "update-question", [](const capture& take) { show_update_box(take, "1.7.32.0", ""); });
const qm_testing::ui::scene_registration failed_scene(
    "update-check_failed", [](const capture& take) { show_update_box(take, "1.7.31.2", "missing/"); });

}  // namespace
