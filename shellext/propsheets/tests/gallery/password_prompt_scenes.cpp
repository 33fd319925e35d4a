// Scenes of the extension's secure folder password prompt: empty as it opens, and with a password
// typed and "Trust this computer" ticked.
#include "platform/windows.h"
#include "shellext/propsheets/password_prompt.h"
#include "testing/ui/gallery/scenes.h"

namespace {

void run_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void prompt(const qm_testing::ui::capture& take, bool filled) {
  propsheets::CPasswordDlg dialog;
  if (!dialog.Create(nullptr)) return;
  if (filled) {
    SetDlgItemTextW(dialog, propsheets::IDC_FOLDER_PASSWORD, L"secret");
    CheckDlgButton(dialog, propsheets::IDC_FOLDER_TRUST, BST_CHECKED);
  }
  ShowWindow(dialog, SW_SHOW);
  run_messages();
  take(dialog);
  DestroyWindow(dialog);
  run_messages();
}

const qm_testing::ui::scene_registration g_scenes[] = {
    {"shell_password_prompt", [](const qm_testing::ui::capture& take) { prompt(take, false); }},
    {"shell_password_prompt-trusted", [](const qm_testing::ui::capture& take) { prompt(take, true); }},
};

}  // namespace
