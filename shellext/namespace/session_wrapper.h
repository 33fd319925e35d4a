// CSessionWrapper: whether a user is signed in, and sign-in, sign-in again and sign-out through the
// tray program, which owns the session.
#pragma once

#include "platform/core/types.h"

class CSessionWrapper {
 public:
  virtual ~CSessionWrapper() = default;

  // 1 when the client library has a session, else 0; an exception leaves the out value alone and
  // gives E_FAIL.
  static HRESULT IsLoggedIn(BOOL* pLoggedIn);
  // Waits while a sign-in is running in the tray (E_ABORT when it ended signed out), then asks the
  // tray's session to sign in with the desktop window as owner.
  static HRESULT Login();
  static HRESULT Relogin();
  // Asks first when sync tasks are running (No: E_ABORT), then signs out through the tray.
  static HRESULT Logoff();

  // How Login waits between two looks at a running sign-in: by default up to 1000 ms during which
  // the calling thread's messages are dispatched, so the host's windows stay alive. False ends
  // the sign-in (E_ABORT). Tests put a wait of their own; null restores the default.
  using wait_function = bool (*)(DWORD milliseconds);
  static void SetWait(wait_function wait);
  // Waits up to `milliseconds`, dispatching sent and posted messages as they come. A WM_QUIT is
  // put back once for the thread's own loop and answers false: the thread is going away, and
  // Login waits no more.
  static bool DispatchingWait(DWORD milliseconds);
};
