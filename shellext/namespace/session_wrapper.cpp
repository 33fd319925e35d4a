// The session wrapper over the tray's session and synchronizer objects.
#include "shellext/namespace/session_wrapper.h"

#include <atomic>
#include <chrono>
#include <exception>

#include "client/vfs/model.h"
#include "platform/atl/atlbase.h"
#include "platform/kernel/sync.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/ui/core/window.h"
#include "platform/ui/messages.h"
#include "platform/ui/queue/queue.h"
#include "traybinding/sign_in_wait.h"
#include "traybinding/tray_binding.h"
#include "shellext/namespace/quillmere_module.h"
#include "utils/product_text/product_text_macros.h"

namespace {

// Reports the client library's sign-in state and passes sign-in, repeated sign-in and sign-out on
// to the tray over COM. Each tray call fetches the application object anew, takes the session from
// it and returns the first failure code unchanged, so no tray pointer outlives the call. The one
// piece of shared state is the replaceable wait that Login uses while another sign-in runs. No
// exception leaves the calls that return an HRESULT: they turn it into E_FAIL.
constexpr UINT k_stop_sync_question = 1850;

// Null stands for DispatchingWait. The atomic lets SetWait and a Login on another thread meet
// without a data race.
std::atomic<CSessionWrapper::wait_function> g_wait{nullptr};

LONG_PTR desktop_owner() { return reinterpret_cast<LONG_PTR>(GetDesktopWindow()); }

}  // namespace

void CSessionWrapper::SetWait(wait_function wait) { g_wait.store(wait); }

bool CSessionWrapper::DispatchingWait(DWORD milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    MSG message;
    // The queue is emptied before the deadline is looked at, so a wait of 0 ms still dispatches
    // what is pending and then answers true.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        return false;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    // Rounded up, because a remainder of 0.4 ms cut down to 0 would make the wait below return at
    // once and the loop spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT) == WAIT_TIMEOUT) return true;
  }
}

HRESULT CSessionWrapper::IsLoggedIn(BOOL* pLoggedIn) {
  try {
    const bool logged_in = CQuillmereModule::client()->logged_in();
    if (pLoggedIn) *pLoggedIn = logged_in ? TRUE : FALSE;
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CSessionWrapper::Login() {
  try {
    ATL::CComPtr<IQMTrayApplication> app;
    HRESULT hr = GetTrayApplication(&app);
    if (FAILED(hr)) return hr;
    ATL::CComPtr<ISession> session;
    hr = app->GetSession(&session);
    if (FAILED(hr)) return hr;
    // A sign-in already running in the tray is waited for; the host's window thread keeps
    // dispatching meanwhile, and a tray that goes away ends the wait with GetState's failure.
    wait_function wait = g_wait.load();
    hr = WaitOutRunningSignIn(session, wait ? wait : &DispatchingWait);
    // Only S_OK goes on to the sign-in; any other result, even another success code, is returned
    // as it is.
    if (hr != S_OK) return hr;
    return session->Login(desktop_owner());
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CSessionWrapper::Relogin() {
  try {
    ATL::CComPtr<IQMTrayApplication> app;
    HRESULT hr = GetTrayApplication(&app);
    if (FAILED(hr)) return hr;
    ATL::CComPtr<ISession> session;
    hr = app->GetSession(&session);
    if (FAILED(hr)) return hr;
    return session->Relogin(desktop_owner());
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CSessionWrapper::Logoff() {
  try {
    ATL::CComPtr<IQMTrayApplication> app;
    HRESULT hr = GetTrayApplication(&app);
    if (FAILED(hr)) return hr;
    ATL::CComPtr<ISynchronizer> synchronizer;
    hr = app->GetSynchronizer(&synchronizer);
    if (FAILED(hr)) return hr;
    LONG in_progress = 0;
    hr = synchronizer->IsSyncInProgress(&in_progress);
    if (FAILED(hr)) return hr;
    if (in_progress) {
      // The question comes before the session is fetched, so answering No leaves the tray's
      // session untouched.
      const std::wstring text = LoadStringExpanded(k_stop_sync_question);
      const std::wstring caption = GetNamespaceDisplayName();
      if (ShowShellMessageBox(GetDesktopWindow(), text.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) == IDNO)
        return E_ABORT;
    }
    ATL::CComPtr<ISession> session;
    hr = app->GetSession(&session);
    if (FAILED(hr)) return hr;
    return session->Logoff(0, 0);
  } catch (...) {
    return E_FAIL;
  }
}
