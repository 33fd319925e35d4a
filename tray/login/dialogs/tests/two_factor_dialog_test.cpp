// The two-factor token dialog driven as a user, inside sign-ins against the cloud emulator: the
// token's edit, the check of its length, the SMS request with its countdown on a manual clock, a
// failed request, giving up, and a second request while the dialog is open.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/com/shell_message_box.h"
#include "platform/shell/shell_execute.h"
#include "platform/ui/image/gdiplus.h"
#include "testing/ui/driver.h"
#include "tray/login/actions/login.h"
#include "tray/login/dialogs/two_factor_dialog.h"
#include "signin/tests/login_test_support.h"

namespace {

namespace ui = qm_testing::ui;
using qm_login_test::wide;
using namespace std::chrono_literals;

constexpr const char* k_user = "carol@example.com";
constexpr const char* k_password = "seven digits";
constexpr const char* k_token = "1234567";
constexpr const wchar_t k_caption[] = L"Quillmere Two-Factor Authentication";

// The sign-in with the tray's token request and none of its other actions.
class TokenLogin : public CLogin {
 public:
  TokenLogin() : CLogin(tray_login_parts{}) {}
  HRESULT OnPreLogin() override { return S_OK; }
  HRESULT OnPostLogin() override { return S_OK; }
  HRESULT OnPreLogoff() override { return S_OK; }
  HRESULT OnPostLogoff() override { return S_OK; }
};

class TwoFactorDialog : public qm_login_test::EmulatedSignIn {
 protected:
  void SetUp() override {
    EmulatedSignIn::SetUp();
    qm_testing::account_settings account;
    account.user_name = k_user;
    account.password = k_password;
    account.second_factor = true;
    account.token = k_token;
    emulator_.add_account(account);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
    win::reset_message_boxes();
    win::ui::reset_edit_balloons();
    win::shell::reset_shell_executes();
    tray_login::set_clock([this] { return now_.load(); });
  }
  void TearDown() override {
    if (signing_in_.joinable()) {
      // A failed test may leave its dialog open: give up on it so the sign-in ends.
      if (HWND open = ui::wait_for_window(L"", k_caption, 100ms)) ::PostMessageW(open, WM_COMMAND, IDCANCEL, 0);
      signing_in_.join();
    }
    tray_login::set_clock(nullptr);
    GdiplusShutdown(gdiplus_);
    CoUninitialize();
    EmulatedSignIn::TearDown();
  }

  // Starts the sign-in of the guarded account on a worker and answers its dialog.
  HWND start_sign_in() {
    login_.LoadSettings(0, 1);
    login_.SetLogin(wide(k_user));
    login_.SetPassword(wide(k_password));
    signing_in_ = std::thread([this] { login_.Login(0); });
    return ui::wait_for_window(L"", k_caption);
  }
  // Links know where their text lies once they have been painted.
  static void click_link(HWND link) {
    ::UpdateWindow(link);
    ui::click(link);
  }
  HRESULT finish_sign_in() {
    signing_in_.join();
    return login_.GetLastResult();
  }

  TokenLogin login_;
  std::thread signing_in_;
  std::atomic<std::int64_t> now_{1784037600};
  ULONG_PTR gdiplus_ = 0;
};

TEST_F(TwoFactorDialog, TheTokenIsSevenDigitsAndAShortOneKeepsTheDialog) {
  ui::strict_policy strict;
  HWND dialog = start_sign_in();
  ASSERT_TRUE(dialog);
  HWND edit = ui::child(dialog, IDC_2FA_TOKEN);
  // Typed keys are posted input: the edit holds the text once its thread took them all. The
  // eighth digit is refused, so the backspace takes the seventh.
  ui::type(edit, L"12345678");
  ui::press(edit, VK_BACK);
  EXPECT_TRUE(ui::wait_until([&] { return ui::text(edit) == L"123456"; })) << win::wide_to_utf8(ui::text(edit));

  ui::click(ui::child(dialog, IDOK));
  win::ui::edit_balloon balloon{};
  ASSERT_TRUE(ui::wait_until([&] {
    for (const auto& shown : win::ui::recorded_edit_balloons())
      if (shown.title == L"Invalid token") balloon = shown;
    return balloon.edit != nullptr;
  }));
  EXPECT_EQ(balloon.edit, edit);
  EXPECT_EQ(balloon.icon, TTI_ERROR);
  EXPECT_TRUE(::IsWindow(dialog)) << "the dialog stays";

  // A letter is refused; the seventh digit completes the account's token, which signs in.
  ui::type(edit, L"x7");
  EXPECT_TRUE(ui::wait_until([&] { return ui::text(edit) == L"1234567"; })) << win::wide_to_utf8(ui::text(edit));
  bool refused = false;
  for (const auto& shown : win::ui::recorded_edit_balloons()) refused |= shown.title != L"Invalid token";
  EXPECT_TRUE(refused) << "the edit's own balloon for the letter";
  ui::click(ui::child(dialog, IDOK));
  EXPECT_EQ(finish_sign_in(), S_OK) << utils::wstring_to_utf8(login_.GetErrorMessage().GetString());
  EXPECT_TRUE(vfs::quillmere()->logged_in());
}

TEST_F(TwoFactorDialog, AnSmsStartsAMinuteBeforeTheLinkComesBack) {
  ui::strict_policy strict;
  HWND dialog = start_sign_in();
  ASSERT_TRUE(dialog);
  HWND link = ui::child(dialog, IDC_2FA_SMS_LINK);
  HWND countdown = ui::child(dialog, IDC_2FA_COUNTDOWN);
  EXPECT_FALSE(::IsWindowVisible(countdown));
  click_link(link);
  ASSERT_TRUE(ui::wait_until([&] { return ::IsWindowVisible(countdown) != FALSE; }))
      << ui::dump(dialog) << win::recorded_message_boxes().size();
  EXPECT_EQ(emulator_.sms_sent(k_user), 1);
  EXPECT_EQ(ui::text(countdown), L"60 seconds");
  EXPECT_FALSE(::IsWindowVisible(link));
  EXPECT_TRUE(::IsWindowVisible(ui::child(dialog, IDC_2FA_COUNTDOWN_ICON)));

  now_ += 59;
  EXPECT_TRUE(ui::wait_until([&] { return ui::text(countdown) == L"01 seconds"; }));
  EXPECT_FALSE(::IsWindowVisible(link));
  now_ += 1;
  EXPECT_TRUE(ui::wait_until([&] { return ::IsWindowVisible(link) != FALSE; }));
  EXPECT_FALSE(::IsWindowVisible(countdown));

  ui::press(dialog, VK_ESCAPE);
  EXPECT_EQ(finish_sign_in(), E_ABORT);
  EXPECT_EQ(std::wstring(login_.GetErrorMessage().GetString()), L"Canceled by user");
  EXPECT_FALSE(vfs::quillmere()->logged_in());
}

TEST_F(TwoFactorDialog, AFailedSmsShowsTheServicesTextAndKeepsTheLink) {
  ui::strict_policy strict;
  qm_testing::fault refusal;
  refusal.kind = qm_testing::fault_kind::service_error;
  refusal.path = "users/authytokenviamessage.json";
  refusal.http_status = 400;
  refusal.message = "Too many messages sent to this phone";
  emulator_.add_fault(refusal);
  win::script_message_boxes({IDOK});
  HWND dialog = start_sign_in();
  ASSERT_TRUE(dialog);
  HWND link = ui::child(dialog, IDC_2FA_SMS_LINK);
  click_link(link);
  ASSERT_TRUE(ui::wait_until([] { return !win::recorded_message_boxes().empty(); }));
  const auto box = win::recorded_message_boxes().front();
  EXPECT_NE(box.text.find(L"Too many messages sent to this phone"), std::wstring::npos) << utils::wstring_to_utf8(box.text);
  EXPECT_EQ(box.owner, dialog);
  EXPECT_EQ(box.style, MB_ICONERROR | MB_OK);
  ui::wait_idle(dialog);
  EXPECT_TRUE(::IsWindowVisible(link));
  EXPECT_FALSE(::IsWindowVisible(ui::child(dialog, IDC_2FA_COUNTDOWN)));

  // The app's link opens its page in the browser.
  click_link(ui::child(dialog, IDC_2FA_APP_LINK));
  ASSERT_TRUE(ui::wait_until([] { return !win::shell::recorded_shell_executes().empty(); }));
  EXPECT_EQ(win::shell::recorded_shell_executes().front().verb, L"open");
  EXPECT_EQ(win::shell::recorded_shell_executes().front().file, k_authenticator_app_page);

  ui::press(dialog, VK_ESCAPE);
  EXPECT_EQ(finish_sign_in(), E_ABORT);
}

// A second request while the dialog is open brings it forward with a flash; the token typed there
// is not its answer: once that dialog has closed it asks for its own.
TEST_F(TwoFactorDialog, ASecondRequestWaitsForTheOpenDialogAndThenAsksForItsOwnToken) {
  ui::strict_policy strict;
  HWND first = start_sign_in();
  ASSERT_TRUE(first);
  win::ui::reset_edit_balloons();
  std::atomic<bool> answered{false};
  HRESULT second_result = E_FAIL;
  std::wstring second_token;
  std::thread second([&] {
    CoInitialize(nullptr);
    TokenLogin other;
    LPWSTR token = nullptr;
    second_result = other.RequestTwoFactorToken(L"other-session", L"", &token);
    if (token) second_token = token;
    CoTaskMemFree(token);
    CoUninitialize();
    answered = true;
  });
  ASSERT_TRUE(ui::wait_until([&] {
    for (const auto& flash : win::ui::recorded_flashes())
      if (flash.hwnd == first && (flash.flags & FLASHW_CAPTION)) return true;
    return false;
  })) << "the open dialog flashes";
  ui::type(ui::child(first, IDC_2FA_TOKEN), wide(k_token).GetString());
  ASSERT_TRUE(ui::wait_until([&] { return ui::text(ui::child(first, IDC_2FA_TOKEN)) == wide(k_token).GetString(); }));
  ui::click(ui::child(first, IDOK));
  EXPECT_EQ(finish_sign_in(), S_OK);

  // The waiting request now shows a dialog of its own.
  HWND own = ui::wait_for_window(L"", k_caption);
  ASSERT_TRUE(own);
  EXPECT_NE(own, first);
  EXPECT_FALSE(answered.load()) << "no empty token was taken as the answer";
  ui::type(ui::child(own, IDC_2FA_TOKEN), L"1112223");
  ASSERT_TRUE(ui::wait_until([&] { return ui::text(ui::child(own, IDC_2FA_TOKEN)) == L"1112223"; }));
  ui::click(ui::child(own, IDOK));
  second.join();
  EXPECT_EQ(second_result, S_OK);
  EXPECT_EQ(second_token, L"1112223");
}

TEST_F(TwoFactorDialog, ARequestWithoutAnOutPointerIsRefused) {
  TokenLogin login;
  EXPECT_EQ(login.RequestTwoFactorToken(L"s", L"", nullptr), E_POINTER);
}

}  // namespace
