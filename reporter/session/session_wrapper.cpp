// The reporter's session wrapper over the client library and the tray's session object.
#include "reporter/session/session_wrapper.h"

#include <atomic>

#include "client/vfs/entry_points.h"
#include "platform/atl/atlbase.h"
#include "platform/kernel/apc.h"
#include "traybinding/sign_in_wait.h"
#include "traybinding/tray_binding.h"

namespace {

// Answers the sign-in question from the client library in this process, but sends sign-in and
// sign-out to the tray over COM. Login and Logoff each fetch the tray's session anew through
// TraySession, so no COM pointer is kept between calls. Exceptions are turned into E_FAIL in these
// three methods, so callers need only look at the HRESULT. The wait function is the one piece of
// shared state.
std::atomic<CSessionWrapper::wait_function> g_wait{nullptr};

bool plain_sleep(DWORD milliseconds) {
  Sleep(milliseconds);
  return true;
}

// The running tray's session; COM's error when the tray cannot be reached.
HRESULT TraySession(ISession** session) {
  ATL::CComPtr<IQMTrayApplication> app;
  const HRESULT hr = CreateTrayApplication(&app);
  if (FAILED(hr)) return hr;
  return app->GetSession(session);
}

}  // namespace

void CSessionWrapper::SetWait(wait_function wait) { g_wait.store(wait); }

HRESULT CSessionWrapper::IsLoggedIn(BOOL* pLoggedIn) {
  try {
    const bool logged_in = vfs::quillmere()->logged_in();
    if (pLoggedIn) *pLoggedIn = logged_in ? TRUE : FALSE;
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CSessionWrapper::Login(HWND owner, LPCWSTR text) {
  try {
    ATL::CComPtr<ISession> session;
    HRESULT hr = TraySession(&session);
    if (FAILED(hr)) return hr;
    // Loaded once, so the null test and the use see the same pointer even if SetWait runs
    // meanwhile.
    wait_function wait = g_wait.load();
    hr = WaitOutRunningSignIn(session, wait ? wait : &plain_sleep);
    // Compared with S_OK rather than tested with FAILED: a success code other than S_OK also ends
    // here, without a sign-in.
    if (hr != S_OK) return hr;
    const auto owner_handle = reinterpret_cast<LONG_PTR>(owner);
    if (text) return session->Login2(owner_handle, ATL::CComBSTR(text));
    return session->Login(owner_handle);
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CSessionWrapper::Logoff() {
  try {
    ATL::CComPtr<ISession> session;
    const HRESULT hr = TraySession(&session);
    if (FAILED(hr)) return hr;
    return session->Logoff(0, 0);
  } catch (...) {
    return E_FAIL;
  }
}
