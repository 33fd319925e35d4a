// The two-factor pages over loopback while a sign-in thread waits in RequestToken, with the cloud
// emulator as the service the SMS request goes to.
#include "service/web/handlers/tests/web_test_support.h"

#include <future>
#include <thread>

#include "testing/cloud_emulator/cloud_emulator.h"
#include "utils/settings/settings_groups.h"

namespace {

using namespace web_test;
using namespace std::chrono_literals;

class TwoFactorPages : public WebInterface {
 protected:
  void SetUp() override {
    WebInterface::SetUp();
    emulator_.start();
    // The SMS request goes to the emulator, never to the real service.
    CClientSettings().ApiAddress.SetValue(ATL::CStringW(utils::utf8_to_wstring(emulator_.base_address()).c_str()));
    sign_in();
    token_ = wait_for_token(L"no-such-session");
    ASSERT_EQ(S_OK, two_factor_->IsPending());
  }
  void TearDown() override {
    if (token_.valid() && two_factor_->IsPending() == S_OK) {
      two_factor_->SetToken(L"end");
      token_.wait();
    }
    // The finished call still holds its reference to the object until the future goes.
    token_ = {};
    emulator_.stop();
    WebInterface::TearDown();
  }
  std::string page(const char* prev, const char* sms) const {
    return "TWOFACTOR url=http://127.0.0.1:" + std::to_string(port_) +
           "/quillmere h1=Two - Factor Authentication prev=" + prev + " sms=" + sms + " csrf=" + csrf_;
  }

  qm_testing::cloud_emulator emulator_;
  std::future<std::wstring> token_;
};

TEST_F(TwoFactorPages, ThePageShowsThePreviousErrorAndAnSmsRequestEvenARefusedOne) {
  EXPECT_EQ(get("/", cookie_).body, page("", ""));
  two_factor_->SetPrevErrorMessage(L"Two-Factor Authentication token is <invalid>");
  EXPECT_EQ(get("/", cookie_).body, page("Two-Factor Authentication token is &lt;invalid&gt;", ""));
  // The emulator knows no such session and refuses: the page is the same.
  answer sms = act("/2fa_request_sms", "");
  EXPECT_EQ(sms.status, 200);
  EXPECT_EQ(sms.body, page("Two-Factor Authentication token is &lt;invalid&gt;", "1"));
  // The request went to the cloud with the waiting sign-in's request text.
  int asked = 0;
  for (const auto& r : emulator_.requests()) {
    if (r.path != "users/authytokenviamessage.json") continue;
    ++asked;
    EXPECT_EQ(r.args.at("session_id"), "no-such-session");
  }
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(S_OK, two_factor_->IsPending());
}

TEST_F(TwoFactorPages, OnlyAPostedTokenEndsTheWait) {
  struct attempt {
    const char* what;
    std::function<answer()> send;
    int status;
  } attempts[] = {
      {"no 2fa_token", [&] { return act("/verify2fa", ""); }, 200},
      {"GET with a token", [&] { return get("/verify2fa?2fa_token=1&csrf_token=" + csrf_, cookie_); }, 403},
      {"POST without the session's token", [&] { return post("/verify2fa", "2fa_token=1", cookie_); }, 403},
      {"POST without a session", [&] { return post("/verify2fa", "2fa_token=1&csrf_token=" + csrf_, ""); }, 403},
  };
  for (const auto& a : attempts) {
    SCOPED_TRACE(a.what);
    answer got = a.send();
    EXPECT_EQ(got.status, a.status);
    EXPECT_EQ(got.body, "");
    EXPECT_EQ(std::future_status::timeout, token_.wait_for(10ms));
    EXPECT_EQ(S_OK, two_factor_->IsPending());
  }
  answer done = act("/verify2fa", "2fa_token=135790");
  EXPECT_EQ(token_.get(), L"135790");
  EXPECT_EQ(done.body, "REDIRECT url=http://127.0.0.1:" + std::to_string(port_) + "/quillmere delay=3 csrf=" + csrf_);
  // Once the wait is over the paths are plain file names again: a late token changes nothing.
  EXPECT_EQ(S_FALSE, two_factor_->IsPending());
  EXPECT_EQ(act("/verify2fa", "2fa_token=999999").body, "");
  EXPECT_EQ(get("/", cookie_).body.rfind("LIST", 0), 0u);
}

TEST_F(TwoFactorPages, AnEmptyTokenIsHandedOverAsItIs) {
  act("/verify2fa", "2fa_token=");
  EXPECT_EQ(token_.get(), L"");
}

}  // namespace
