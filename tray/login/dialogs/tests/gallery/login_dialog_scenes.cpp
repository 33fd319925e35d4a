// Scenes of the sign-in dialogs: the two-factor token dialog waiting for a token and counting down
// after an SMS, the Secure Files password prompt and the new password dialog.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/image/gdiplus.h"
#include "platform/windows.h"
#include "testing/ui/gallery/scenes.h"
#include "tray/login/actions/login.h"
#include "tray/login/dialogs/forgot_password_dialog.h"
#include "tray/login/dialogs/login_dialog.h"
#include "signin/dialogs/secure_folder_password.h"
#include "utils/settings/settings_groups.h"
#include "tray/login/dialogs/two_factor_dialog.h"

namespace {

// Hives of a scene's own, so the gallery reads nothing of the machine it runs on.
class scene_hives {
 public:
  scene_hives() {
    // Only variables that are set are kept; one that was unset has no entry and so stays unset
    // after the destructor.
    for (const char* name : {"QUILLMERE_MACHINE_HIVE", "QUILLMERE_USER_HIVE"})
      if (const char* value = std::getenv(name)) kept_.emplace_back(name, value);
    // mkdtemp replaces the six X characters in place, so the path must be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-gallery-signin-XXXXXX").string();
    if (::mkdtemp(pattern.data())) folder_ = pattern;
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
  }
  // Clears both variables before restoring the kept ones, so a variable that did not exist before
  // does not survive with the scene's path.
  ~scene_hives() {
    for (const char* name : {"QUILLMERE_MACHINE_HIVE", "QUILLMERE_USER_HIVE"}) ::unsetenv(name);
    for (const auto& [name, value] : kept_) ::setenv(name.c_str(), value.c_str(), 1);
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::string folder_;
  std::vector<std::pair<std::string, std::string>> kept_;
};

// Handles what is queued and returns as soon as the queue is empty, unlike a GetMessage loop,
// which would block a scene that has no further input.
void run_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Runs one dialog through its whole life for a picture. The hives are replaced before Create, so
// that window creation reads the scene's settings, and prepare runs between Create and ShowWindow,
// so that its changes are in the first painting.
template <class Dialog, class Prepare>
void show(Dialog& dialog, const qm_testing::ui::capture& take, Prepare prepare) {
  scene_hives hives;
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartupInput input;
  GdiplusStartup(&token, &input, nullptr);
  if (dialog.Create(nullptr)) {
    prepare(dialog);
    ShowWindow(dialog, SW_SHOW);
    // Paints the dialog before the capture is taken.
    run_messages();
    take(dialog);
    DestroyWindow(dialog);
    // Delivers what the destruction left in the queue while GDI+ is still running.
    run_messages();
  }
  GdiplusShutdown(token);
}

// The clock is fixed so that the picture does not depend on the time of the run, and is given back
// afterwards for the scenes that follow.
void token_dialog(const qm_testing::ui::capture& take, bool counting) {
  tray_login::set_clock([] { return std::int64_t{1784037600}; });
  C2FATokenDlg dialog(L"gallery-session");
  show(dialog, take, [counting](C2FATokenDlg& d) {
    if (counting) {
      d.StartCountdown();
      // The countdown's first state stays on screen, because no later tick can change it.
      d.KillTimer(C2FATokenDlg::k_countdown_timer);
    }
  });
  tray_login::set_clock(nullptr);
}

void password_prompt(const qm_testing::ui::capture& take) {
  CPasswordDlg dialog(L"Quillmere Drive\\Secure Files", TRUE);
  show(dialog, take, [](CPasswordDlg&) {});
}

void set_password(const qm_testing::ui::capture& take) {
  CSetPasswordDlg dialog;
  show(dialog, take, [](CSetPasswordDlg&) {});
}

// The login sheet over stored sign-in values, showing the page of a tab button.
void login_sheet(const qm_testing::ui::capture& take, int tab, bool federation) {
  // Does not go through show, because the settings below must be written into the scene's hives
  // before the sheet is constructed.
  scene_hives hives;
  CLoginSettings& login = ModuleSettings().Login;
  // Drops the saved users held in memory, here and again at the end, so one scene's list does not
  // reach the next.
  login.UsersInfo.Forget();
  login.LoginMethod.SetValue(federation ? 1 : 0);
  login.ADFSURI.SetValue(L"https://sso.example.com/adfs/ls");
  login.SavePass.SetValue(1);
  login.Login.SetValue(L"ann@example.com");
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartupInput input;
  GdiplusStartup(&token, &input, nullptr);
  {
    // The inner block destroys the sheet object before GdiplusShutdown.
    CLoginDlg sheet(nullptr, L"Please sign in to continue");
    if (sheet.Create(nullptr)) {
      // The sign-in page needs no click; the other pages are reached by the command their tab
      // button would send.
      if (tab != IDC_TAB_LOGIN)
        SendMessageW(sheet, WM_COMMAND, MAKEWPARAM(tab, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(sheet, tab)));
      ShowWindow(sheet, SW_SHOW);
      run_messages();
      take(sheet);
      DestroyWindow(sheet);
      run_messages();
    }
  }
  login.UsersInfo.Forget();
  GdiplusShutdown(token);
}

void forgot_password(const qm_testing::ui::capture& take) {
  CForgotPasswordDlg dialog;
  show(dialog, take, [](CForgotPasswordDlg&) {});
}

// These objects register their scenes while the program's static objects are constructed; the
// string is the scene's name, and the lambda runs when the scene is drawn.
const qm_testing::ui::scene_registration g_sheet_login{
    "login_sheet-log_in", [](const auto& take) { login_sheet(take, IDC_TAB_LOGIN, false); }};
const qm_testing::ui::scene_registration g_sheet_federation{
    "login_sheet-log_in_federation", [](const auto& take) { login_sheet(take, IDC_TAB_LOGIN, true); }};
const qm_testing::ui::scene_registration g_sheet_signup{
    "login_sheet-sign_up", [](const auto& take) { login_sheet(take, IDC_TAB_SIGNUP, false); }};
const qm_testing::ui::scene_registration g_sheet_proxy{
    "login_sheet-proxy", [](const auto& take) { login_sheet(take, IDC_TAB_PROXY, false); }};
const qm_testing::ui::scene_registration g_forgot{"forgot_password", [](const auto& take) { forgot_password(take); }};
const qm_testing::ui::scene_registration g_token{"two_factor_token", [](const auto& take) { token_dialog(take, false); }};
const qm_testing::ui::scene_registration g_countdown{"two_factor_token-countdown",
                                                     [](const auto& take) { token_dialog(take, true); }};
const qm_testing::ui::scene_registration g_prompt{"secure_files_password", [](const auto& take) { password_prompt(take); }};
const qm_testing::ui::scene_registration g_set{"secure_files_set_password", [](const auto& take) { set_password(take); }};

}  // namespace
