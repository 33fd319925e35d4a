// The session object: the process's session state, the recursive sign-in lock, the sign-ins with
// and without the login sheet, the sign-out, the automatic sign-in thread and the
// forgotten-password request.
#include "tray/login/session/session.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "client/vfs/entry_points.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "tray/login/actions/login.h"
#include "tray/login/dialogs/login_dialog.h"
#include "tray/traycontroller/tray_notifications.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"

namespace {

std::mutex g_state_lock;  // held only to read or write the state
tagSessionState g_state = sessionState_loggedoff;

// Login, Login2, LoginSilent and the automatic sign-in hold it for their whole run; the owning
// thread may take it again (a COM call dispatched by the login sheet's modal loop).
std::recursive_mutex g_signin_lock;

// One automatic sign-in thread. Its end is a flag, so "still running" needs no join, and joins are
// serialised, so Autologin (async 0) and StopAutologin may both wait for it.
struct autologin_run {
  std::thread thread;
  std::atomic<bool> ended{false};
  std::atomic<bool> stop{false};
  std::mutex join_lock;

  // A thread still running when the process ends is left to it.
  ~autologin_run() {
    if (!thread.joinable()) return;
    if (ended) thread.join();
    else thread.detach();
  }

  // Joining one std::thread from two threads at once is undefined, so join_lock lets one waiter in
  // at a time. The later one finds the thread no longer joinable and returns.
  void join() {
    std::lock_guard guard(join_lock);
    if (thread.joinable()) thread.join();
  }
};

std::mutex g_run_lock;
std::shared_ptr<autologin_run> g_run;
// Set just on the automatic sign-in thread, for the length of AutologinThread. Elsewhere it stays
// null, so AutologinStopRequested answers false there.
thread_local autologin_run* t_current_run = nullptr;

std::string utf8(const wchar_t* text) { return utils::wstring_to_utf8(text ? text : L""); }

void ShowSessionError(HWND owner, const std::wstring& text) {
  const std::wstring caption = GetNamespaceDisplayName();
  ShowShellMessageBox(owner, text.c_str(), caption.c_str(), MB_ICONERROR);
}

bool ClientSignedIn() {
  try {
    return vfs::quillmere()->logged_in();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

CSessionImpl::CSessionImpl() = default;

CSessionImpl::~CSessionImpl() = default;

tagSessionState CSessionImpl::StoredState() {
  std::lock_guard guard(g_state_lock);
  return g_state;
}

void CSessionImpl::SetStoredState(tagSessionState state) {
  std::lock_guard guard(g_state_lock);
  g_state = state;
}

bool CSessionImpl::AutologinStopRequested() { return t_current_run && t_current_run->stop.load(); }

STDMETHODIMP CSessionImpl::OnLoginStateChanged(int event) {
  SetStoredState(event == 1 ? sessionState_login_in_progress
                            : event == 2 ? sessionState_loggedin : sessionState_loggedoff);
  return S_OK;
}

STDMETHODIMP CSessionImpl::Login(LONG_PTR hWnd) { return Login2(hWnd, nullptr); }

STDMETHODIMP CSessionImpl::Login2(LONG_PTR hWnd, BSTR pszMessage) {
  try {
    // A second thread waits here until the first sheet has closed. If that one signed in, the
    // state check below answers S_OK and no second sheet opens.
    std::lock_guard signin(g_signin_lock);
    tagSessionState state = sessionState_loggedoff;
    GetState(&state);
    if (state == sessionState_loggedin) return S_OK;
    ATL::CComPtr<ILoginDlgCallback> callback;
    QueryInterface(win::iid_of<ILoginDlgCallback>(), reinterpret_cast<void**>(&callback));
    INT_PTR result = IDCANCEL;
    {
      // The inner block destroys the sheet before the result is stored, so whatever its page
      // reported meanwhile gives way to the final state.
      CLoginDlg sheet(callback, pszMessage ? std::wstring(pszMessage) : std::wstring());
      SetStoredState(sessionState_login_dlg_opened);
      result = sheet.DoModal(reinterpret_cast<HWND>(hWnd));
    }
    if (result == IDOK) {
      SetStoredState(sessionState_loggedin);
      return S_OK;
    }
    SetStoredState(sessionState_loggedoff);
    return E_ABORT;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

STDMETHODIMP CSessionImpl::Relogin(LONG_PTR hWnd) {
  // The sign-out has to come first, because Login2 answers S_OK without a sheet while the client
  // library has a session. It is silent, so no error box precedes the sheet.
  Logoff(1, 0);
  return Login(hWnd);
}

STDMETHODIMP CSessionImpl::LoginSilent(BSTR pszUsername, BSTR pszPassword) {
  try {
    std::lock_guard signin(g_signin_lock);
    std::unique_ptr<CLogin> login = MakeLogin();
    login->LoadSettings(0, 0);
    if (FAILED(login->GetLastResult())) return login->GetLastResult();
    // The credentials count as a pair. A name without a password is ignored as if neither were
    // given, and the stored ones are used if the password is saved.
    if (pszUsername && pszPassword) {
      login->SetLogin(ATL::CStringW(pszUsername));
      login->SetPassword(ATL::CStringW(pszPassword));
    } else if (!login->GetSavePassword()) {
      return E_INVALIDARG;
    }
    SetStoredState(sessionState_login_in_progress);
    login->LoginThread();
    const HRESULT hr = login->GetLastResult();
    SetStoredState(SUCCEEDED(hr) ? sessionState_loggedin : sessionState_loggedoff);
    return hr;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

STDMETHODIMP CSessionImpl::Logoff(LONG bSilent, LONG bReboot) {
  tagSessionState before;
  {
    // Reading the old state and writing the new one under one lock keeps another thread's write
    // from being lost between them.
    std::lock_guard guard(g_state_lock);
    before = g_state;
    g_state = sessionState_logoff_in_progress;
  }
  // Stays E_FAIL if MakeLogin or the calls after it throw, which sends the exception's text down
  // the same failure path.
  HRESULT hr = E_FAIL;
  std::wstring error;
  try {
    std::unique_ptr<CLogin> login = MakeLogin();
    login->SetReboot(bReboot);
    login->LogoffThread();
    hr = login->GetLastResult();
    error = login->GetErrorMessage().GetString();
  } catch (const std::exception& e) {
    error = utils::utf8_to_wstring(e.what());
  }
  if (SUCCEEDED(hr)) {
    SetStoredState(sessionState_loggedoff);
    return S_OK;
  }
  if (!bSilent) ShowSessionError(nullptr, error);
  // A failing action around a sign-out that did happen leaves no session to return to.
  SetStoredState(ClientSignedIn() ? before : sessionState_loggedoff);
  return E_FAIL;
}

// A client library session outranks the stored state, so the stored value shows only while there
// is none. During a sign-out this still answers sessionState_loggedin until the library's session
// has ended.
STDMETHODIMP CSessionImpl::GetState(tagSessionState* pState) {
  if (!pState) return E_POINTER;
  *pState = ClientSignedIn() ? sessionState_loggedin : StoredState();
  return S_OK;
}

STDMETHODIMP CSessionImpl::Autologin(LONG async) {
  std::shared_ptr<autologin_run> run;
  try {
    std::lock_guard guard(g_run_lock);
    if (g_run && !g_run->ended) return E_UNEXPECTED;
    // The old run has set its flag, so this wait is short. Joining it leaves nothing to join or
    // detach when the pointer is replaced.
    if (g_run) g_run->join();
    run = std::make_shared<autologin_run>();
    // The thread holds this object: an asynchronous caller may let go of it at once.
    ATL::CComPtr<ISession> self(this);
    run->thread = std::thread([this, self, run] {
      t_current_run = run.get();
      AutologinThread();
      t_current_run = nullptr;
      run->ended = true;
    });
    // Still under g_run_lock, so StopAutologin can't find a run whose thread member is not yet
    // assigned.
    g_run = run;
  } catch (const std::exception&) {
    return E_FAIL;
  }
  // Outside the handle's lock, so that StopAutologin can reach a thread that has not got here yet.
  m_barrier.arrive_and_wait();
  // With async 0 the caller waits for the whole sign-in, yet S_OK still says just that the thread
  // ran; the outcome is in the session state.
  if (!async) run->join();
  return S_OK;
}

STDMETHODIMP CSessionImpl::StopAutologin() {
  std::shared_ptr<autologin_run> run;
  {
    std::lock_guard guard(g_run_lock);
    run = g_run;
  }
  if (!run) return E_UNEXPECTED;
  if (run->ended) {
    run->join();
    return E_UNEXPECTED;
  }
  run->stop = true;
  // S_OK means the thread has gone, not that it signed out. If it had already passed its one look
  // at the flag, the sign-in runs to its end first.
  run->join();
  return S_OK;
}

void CSessionImpl::AutologinThread() {
  bool released = false;
  // The barrier counts two arrivals, the caller's and this thread's. A second arrival from here
  // would wait for a partner that doesn't come, so the flag lets the exception handler below call
  // this again without harm.
  const auto release_caller = [&] {
    if (released) return;
    released = true;
    m_barrier.arrive_and_wait();
  };
  try {
    std::lock_guard signin(g_signin_lock);
    std::unique_ptr<CLogin> login = MakeLogin();
    login->LoadSettings(0, 0);
    if (FAILED(login->GetLastResult()) || !login->GetSavePassword() || !login->GetAutoLogin()) {
      release_caller();
      return;
    }
    SetStoredState(sessionState_login_in_progress);
    // Released after the state is written, so a caller with async 1 finds the sign-in already
    // marked as in progress.
    release_caller();
    if (AutologinStopRequested()) {
      login.reset();
      std::unique_ptr<CLogin> fresh = MakeLogin();
      fresh->LogoffThread();
      SetStoredState(sessionState_loggedoff);
      return;
    }
    login->LoginThread();
    if (SUCCEEDED(login->GetLastResult())) {
      SetStoredState(sessionState_loggedin);
      return;
    }
    // Copied before LogoffThread runs on the same object, so the notification tells why the
    // sign-in failed, whatever the sign-out leaves behind.
    const ATL::CStringW error = login->GetErrorMessage();
    login->LogoffThread();
    SetStoredState(sessionState_loggedoff);
    ATL::CComPtr<ITrayNotification> notification;
    const std::wstring title = ExpandAppStringMacros(L"%APP_NAME% Auto login");
    if (SUCCEEDED(CreateTrayNotification<CTrayNotificationImpl>(title.c_str(), error.GetString(), &notification)))
      login->AddNotification(notification);
  } catch (const std::exception&) {
    release_caller();
  }
}

STDMETHODIMP CSessionImpl::ForgotPassword(LONG_PTR hWnd, LPWSTR pszEmail) {
  if (!pszEmail) return E_INVALIDARG;
  try {
    vfs::connection_settings connection;
    vfs::proxy_settings proxy;
    LoadClientSettings(connection);
    LoadProxySettings(proxy);
    vfs::quillmere()->forgot_password(utf8(pszEmail), proxy, connection);
    return S_OK;
  } catch (const std::exception& e) {
    ShowSessionError(reinterpret_cast<HWND>(hWnd), utils::utf8_to_wstring(e.what()));
    return E_FAIL;
  }
}

HRESULT CreateTraySession(ISession** session) {
  if (!session) return E_POINTER;
  *session = nullptr;
  ATL::CComObject<CSessionImpl>* made = nullptr;
  const HRESULT hr = ATL::CComObject<CSessionImpl>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  // CreateInstance returns the object with a reference count of zero. This call takes the first
  // reference, which the caller owns.
  return made->QueryInterface(win::iid_of<ISession>(), reinterpret_cast<void**>(session));
}
