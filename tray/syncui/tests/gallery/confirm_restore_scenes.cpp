// Scenes of the restore confirmation (dialog 2512): one backup of a folder in the short layout, and
// two backups listed for the user's choice, over a scripted sync manager.
#include "testing/ui/gallery/scenes.h"
#include "tray/app/tests/scripted_sync_manager.h"
#include "tray/syncui/restore/confirm_restore_dialog.h"

namespace {

using qm_testing::ui::capture;

// The handler is registered before DoModal because DoModal does not return until the dialog ends;
// the EndDialog in the handler lets it return, so the scripted tasks on this stack frame outlive
// the dialog. A failed lookup takes no picture.
void show_confirmation(const capture& take, bool several) {
  tray_test::sync_manager manager;
  tray_test::task first(L"1", syncManagerBindingType_backup), second(L"2", syncManagerBindingType_backup);
  // Source and item name together spell the path looked up below: the Documents folder plus
  // "Projects". Both tasks share it and differ in their destinations.
  first.source = second.source = L"C:\\Users\\Ann\\Documents";
  first.item_name = second.item_name = L"Projects";
  first.destination = L"Q:\\Backups\\Laptop";
  second.destination = L"Q:\\Archive\\2026";
  manager.tasks = {&first};
  if (several) manager.tasks.push_back(&second);
  CConfirmRestoreFromBackupDlg dialog(&manager);
  if (FAILED(dialog.FindBackupBindings(L"C:\\Users\\Ann\\Documents\\Projects", TRUE))) return;
  win::ui::add_dialog_idle_handler([&take](HWND shown) {
    if (HWND list = GetDlgItem(shown, restore_dialog::IDC_BACKUPS_LIST); list && IsWindowVisible(list)) {
      LVITEMW state{};
      // Item index 1 is the second row, so the picture shows a choice other than the first. A
      // hidden list is left alone.
      state.state = state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      SendMessageW(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));
    }
    take(shown);
    EndDialog(shown, IDCANCEL);
    return true;
  });
  dialog.DoModal(nullptr);
}

const qm_testing::ui::scene_registration one_scene("confirm_restore-one_backup",
                                                   [](const capture& take) { show_confirmation(take, false); });
const qm_testing::ui::scene_registration several_scene("confirm_restore-several_backups",
                                                       [](const capture& take) { show_confirmation(take, true); });

}  // namespace
