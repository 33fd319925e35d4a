// CSessionImpl, the tray's session object: interactive, silent and automatic sign-in, sign-out,
// the process's session state and the forgotten-password request.
#pragma once

#include <barrier>
#include <memory>

#include "Quillmere_Tray.h"
#include "platform/atl/atlcom.h"
#include "platform/atl/atlcomagg.h"
#include "tray/login/session/login_dlg_callback.h"

class CLogin;

// Every session object of the process shares one state, one sign-in lock and one automatic
// sign-in thread; each object has the barrier of the automatic sign-ins it starts.
class CSessionImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                     public ATL::IDispatchImpl<ISession>,
                     public ILoginDlgCallback {
 public:
  DECLARE_AGGREGATABLE(CSessionImpl)

  BEGIN_COM_MAP(CSessionImpl)
  COM_INTERFACE_ENTRY(ISession)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(ILoginDlgCallback)
  END_COM_MAP()

  CSessionImpl();
  ~CSessionImpl() override;

  STDMETHOD(Login)(LONG_PTR hWnd) override;
  STDMETHOD(Login2)(LONG_PTR hWnd, BSTR pszMessage) override;
  STDMETHOD(Relogin)(LONG_PTR hWnd) override;
  STDMETHOD(LoginSilent)(BSTR pszUsername, BSTR pszPassword) override;
  STDMETHOD(Logoff)(LONG bSilent, LONG bReboot) override;
  STDMETHOD(GetState)(tagSessionState* pState) override;
  STDMETHOD(Autologin)(LONG async) override;
  STDMETHOD(StopAutologin)() override;
  STDMETHOD(ForgotPassword)(LONG_PTR hWnd, LPWSTR pszEmail) override;

  STDMETHOD(OnLoginStateChanged)(int event) override;

  // The state as stored, without asking the client library.
  static tagSessionState StoredState();
  static void SetStoredState(tagSessionState state);
  // On the automatic sign-in thread: whether StopAutologin asked it to stop. The thread looks at
  // it once, when it has released Autologin's caller, before it signs in.
  static bool AutologinStopRequested();

 private:
  // Every way out of it passes the barrier, so Autologin's caller never waits for a thread that
  // has gone.
  void AutologinThread();

  std::barrier<> m_barrier{2};
};

// A new session object (the application object's GetSession).
HRESULT CreateTraySession(ISession** session);
