// The two-factor rendezvous: a sign-in thread waiting in RequestToken, deliveries before, during
// and after a wait, and the texts the pages read.
#include "service/web/handlers/two_factor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/tests/com_test_support.h"

namespace {

using namespace std::chrono_literals;

// Runs RequestToken on a second thread and drives the same object from the test thread. A test
// starts request, polls await_pending until the request is filed, delivers with SetToken and reads
// the result from the future. That order matters, because a token set before the request is filed
// is not kept for it. Returned texts are CoTaskMem strings, which take copies and frees, turning
// null into a marker so that it cannot pass for an empty text.
std::wstring take(LPWSTR text) {
  std::wstring copy = text ? text : L"<null>";
  CoTaskMemFree(text);
  return copy;
}

class TwoFactor : public ComBalance {
 protected:
  void SetUp() override {
    ComBalance::SetUp();
    ATL::CComObject<CSyncService2FAImpl>* made = nullptr;
    ASSERT_EQ(S_OK, ATL::CComObject<CSyncService2FAImpl>::CreateInstance(&made));
    // CreateInstance hands out the object with a reference count of zero, so this call takes the
    // first reference, which object_ then owns.
    made->QueryInterface(&object_);
  }
  void TearDown() override {
    // Released by hand because the member's own destructor would run only after
    // ComBalance::TearDown.
    object_.Release();
    ComBalance::TearDown();
  }

  // RequestToken on a thread of its own, as the sign-in calls it; the token it got.
  std::future<std::wstring> request(const wchar_t* text) {
    // The thread gets its own reference to the object. The text is captured as a bare pointer, so
    // it must outlive the call, as a literal does.
    ATL::CComPtr<ISyncService2FA> object = object_;
    // The destructor of a std::async future blocks until the call returns, so each request needs a
    // delivery before its future goes.
    return std::async(std::launch::async, [object, text] {
      LPWSTR token = nullptr;
      EXPECT_EQ(S_OK, object->RequestToken(text, &token));
      return take(token);
    });
  }
  // Waits (bounded) until a request is filed.
  bool await_pending() {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (object_->IsPending() != S_OK) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }
  std::wstring request_text() {
    LPWSTR text = nullptr;
    EXPECT_EQ(S_OK, object_->GetRequestText(&text));
    return take(text);
  }
  std::wstring prev_error() {
    LPWSTR text = nullptr;
    EXPECT_EQ(S_OK, object_->GetPrevErrorMessage(&text));
    return take(text);
  }

  ATL::CComPtr<ISyncService2FA> object_;
};

TEST_F(TwoFactor, AWaitingRequestGetsTheTokenDeliveredDuringItsWait) {
  EXPECT_EQ(S_FALSE, object_->IsPending());
  auto token = request(L"half-open session");
  ASSERT_TRUE(await_pending());
  EXPECT_EQ(request_text(), L"half-open session");
  EXPECT_EQ(std::future_status::timeout, token.wait_for(20ms)) << "the wait ends only with a delivery";
  EXPECT_EQ(S_OK, object_->SetToken(L"135790"));
  EXPECT_EQ(token.get(), L"135790");
  EXPECT_EQ(S_FALSE, object_->IsPending());
  // The texts keep their last values.
  EXPECT_EQ(request_text(), L"half-open session");
}

TEST_F(TwoFactor, ATokenDeliveredBeforeTheRequestIsNotUsedForIt) {
  EXPECT_EQ(S_OK, object_->SetToken(L"early"));
  EXPECT_EQ(S_FALSE, object_->IsPending()) << "a delivery wakes nobody and files nothing";
  auto token = request(L"ask");
  ASSERT_TRUE(await_pending());
  // Had "early" been kept, the future would be ready at once with it.
  EXPECT_EQ(std::future_status::timeout, token.wait_for(20ms));
  EXPECT_EQ(S_OK, object_->SetToken(L"fresh"));
  EXPECT_EQ(token.get(), L"fresh");
}

TEST_F(TwoFactor, ARefusedTokenBringsTheErrorAndASecondWait) {
  auto first = request(L"s");
  ASSERT_TRUE(await_pending());
  EXPECT_EQ(prev_error(), L"");
  object_->SetToken(L"000000");
  // Waiting for the first call to return keeps the error text and the second request out of its
  // wait.
  EXPECT_EQ(first.get(), L"000000");
  EXPECT_EQ(S_OK, object_->SetPrevErrorMessage(L"Two-Factor Authentication token is invalid"));
  auto second = request(L"s");
  ASSERT_TRUE(await_pending());
  EXPECT_EQ(prev_error(), L"Two-Factor Authentication token is invalid");
  // An empty token is handed over as it is.
  object_->SetToken(L"");
  EXPECT_EQ(second.get(), L"");
  EXPECT_EQ(prev_error(), L"Two-Factor Authentication token is invalid") << "kept after the sign-in";
}

TEST_F(TwoFactor, NullTextsAreEmptyAndNullOutputsAreRefused) {
  EXPECT_EQ(S_OK, object_->SetPrevErrorMessage(nullptr));
  EXPECT_EQ(prev_error(), L"");
  EXPECT_EQ(E_POINTER, object_->GetRequestText(nullptr));
  EXPECT_EQ(E_POINTER, object_->GetPrevErrorMessage(nullptr));
  // This runs on the test thread, so it must refuse before it starts to wait.
  EXPECT_EQ(E_POINTER, object_->RequestToken(L"x", nullptr));
  EXPECT_EQ(S_FALSE, object_->IsPending()) << "a refused call files no request";
  auto token = request(nullptr);
  ASSERT_TRUE(await_pending());
  EXPECT_EQ(request_text(), L"");
  object_->SetToken(nullptr);
  // A null token arrives as a real empty string, since take would show a null result as its
  // marker.
  EXPECT_EQ(token.get(), L"");
}

TEST_F(TwoFactor, OneDeliveryWakesTheWaitAndTheObjectGoesBackToIdle) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto token = request(L"again");
    ASSERT_TRUE(await_pending());
    // Each round delivers another text, "0", "1" and "2", so a token left over from the round
    // before would be noticed.
    object_->SetToken(std::to_wstring(round).c_str());
    EXPECT_EQ(token.get(), std::to_wstring(round));
    EXPECT_EQ(S_FALSE, object_->IsPending());
  }
}

}  // namespace
