// ILoginDlgCallback: how the login sheet's sign-in page tells the session object where a sign-in
// it runs has got to.
#pragma once

#include "platform/atl/atlbase.h"

struct ILoginDlgCallback : IUnknown {
  // 1 a sign-in started, 2 it succeeded, anything else (3 after a failure) signed out.
  STDMETHOD(OnLoginStateChanged)(int event) PURE;
  virtual ~ILoginDlgCallback() = default;
};
QM_DECLARE_IID(ILoginDlgCallback, "6442B36D-4EA1-467C-828C-9BC35C8E8A95");
