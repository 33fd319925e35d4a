// CSessionWrapper of the reporter: whether a session exists, and sign-in and sign-out through the
// running tray program, which owns the session the reporter shares.
#pragma once

#include "platform/core/types.h"

class CSessionWrapper {
 public:
  virtual ~CSessionWrapper() = default;

  // Whether the client library's cloud client has a session; E_FAIL when asking it throws.
  virtual HRESULT IsLoggedIn(BOOL* pLoggedIn);
  // Waits out a sign-in the tray runs on its own (E_ABORT when it ended signed out), then asks
  // the tray's session to sign in over `owner`, with `text` as the explanation when there is one.
  // The tray is never started from here: when it cannot be reached, COM's error is the result.
  virtual HRESULT Login(HWND owner, LPCWSTR text);
  // Signs out through the tray without asking the user anything.
  virtual HRESULT Logoff();

  // How Login waits between two looks at a running sign-in (Sleep by default; false would end
  // the sign-in); tests put their own, null restores the default.
  using wait_function = bool (*)(DWORD milliseconds);
  static void SetWait(wait_function wait);
};
