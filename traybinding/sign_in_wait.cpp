// The wait for a sign-in running in the tray, shared by the shell extension and the reporter.
#include "traybinding/sign_in_wait.h"

namespace {

constexpr DWORD k_poll_ms = 1000;

}  // namespace

HRESULT WaitOutRunningSignIn(ISession* session, bool (*wait)(DWORD milliseconds)) {
  tagSessionState state = sessionState_loggedoff;
  HRESULT hr = session->GetState(&state);
  if (FAILED(hr)) return hr;
  bool waited = false;
  while (state == sessionState_login_in_progress) {
    if (!wait(k_poll_ms)) return E_ABORT;
    hr = session->GetState(&state);
    if (FAILED(hr)) return hr;
    waited = true;
  }
  return waited && state == sessionState_loggedoff ? E_ABORT : S_OK;
}
