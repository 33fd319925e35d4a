// The two-factor rendezvous between the service's sign-in and its web pages.
#include "service/web/handlers/two_factor.h"

#include "platform/com/allocators.h"

namespace {

// Parks a sign-in in RequestToken until SetToken delivers a token or Cancel ends the wait. The
// request lock covers what the wait tests, the delivery counter and the cancel flag; the state
// lock covers the texts and the pending flag, so pages can read them while a request is waiting.
// Null texts become empty ones here, because a std::wstring must not be assigned from null.
const wchar_t* or_empty(LPCWSTR text) { return text ? text : L""; }

}  // namespace

STDMETHODIMP CSyncService2FAImpl::RequestToken(LPCWSTR pszRequestText, LPWSTR* ppszToken) {
  if (!ppszToken) return E_POINTER;
  boost::unique_lock<boost::mutex> request(request_lock_);
  {
    boost::lock_guard<boost::mutex> state(state_lock_);
    pending_ = true;
    request_text_ = or_empty(pszRequestText);
  }
  // A delivery made before this point belongs to nobody: only a newer one ends the wait.
  const std::uint64_t seen = deliveries_;
  // The wait gives up the request lock while it sleeps, which lets SetToken and Cancel take it.
  // With 4 deliveries on entry, the next SetToken makes it 5 and ends the wait, even if the text
  // is unchanged.
  token_signal_.wait(request, [&] { return deliveries_ != seen || cancelled_; });
  std::wstring token;
  {
    boost::lock_guard<boost::mutex> state(state_lock_);
    pending_ = false;
    token = token_;
  }
  if (cancelled_) {
    *ppszToken = nullptr;
    return E_ABORT;
  }
  return SHStrDupW(token.c_str(), ppszToken);
}

STDMETHODIMP CSyncService2FAImpl::GetRequestText(LPWSTR* ppszText) {
  if (!ppszText) return E_POINTER;
  boost::lock_guard<boost::mutex> state(state_lock_);
  return SHStrDupW(request_text_.c_str(), ppszText);
}

STDMETHODIMP CSyncService2FAImpl::SetPrevErrorMessage(LPCWSTR pszText) {
  boost::lock_guard<boost::mutex> state(state_lock_);
  prev_error_ = or_empty(pszText);
  return S_OK;
}

STDMETHODIMP CSyncService2FAImpl::GetPrevErrorMessage(LPWSTR* ppszText) {
  if (!ppszText) return E_POINTER;
  boost::lock_guard<boost::mutex> state(state_lock_);
  return SHStrDupW(prev_error_.c_str(), ppszText);
}

STDMETHODIMP CSyncService2FAImpl::SetToken(LPCWSTR pszToken) {
  boost::lock_guard<boost::mutex> request(request_lock_);
  {
    boost::lock_guard<boost::mutex> state(state_lock_);
    token_ = or_empty(pszToken);
  }
  // Counted after the token is stored, so a request woken by the count finds the new token in
  // place.
  ++deliveries_;
  token_signal_.notify_all();
  return S_OK;
}

void CSyncService2FAImpl::Cancel() {
  boost::lock_guard<boost::mutex> request(request_lock_);
  cancelled_ = true;
  token_signal_.notify_all();
}

STDMETHODIMP CSyncService2FAImpl::IsPending() {
  boost::lock_guard<boost::mutex> state(state_lock_);
  // S_FALSE is a success code too, so callers must compare with S_OK instead of using SUCCEEDED.
  return pending_ ? S_OK : S_FALSE;
}
