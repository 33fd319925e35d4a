// The shell utilities' simple progress dialog as its callers see it (IShellUtilsSimpleProgressDialog).
// The order of the methods is the interface: never reorder them.
#pragma once

#include "platform/com/unknown.h"

struct IShellUtilsSimpleProgressDialog : IUnknown {
  // Shows the dialog owned by the window; modeless when `modal` is FALSE.
  STDMETHOD(Start)(HWND owner, BOOL modal) PURE;
  STDMETHOD(Stop)() PURE;
  STDMETHOD(SetProgress)(ULONGLONG done, ULONGLONG total) PURE;
  STDMETHOD(SetTitle)(LPCWSTR title) PURE;
  // Line 1 to 3; a compacted line shortens a long path to fit.
  STDMETHOD(SetLine)(DWORD line, LPCWSTR text, BOOL compact_path) PURE;
  STDMETHOD(HasUserCancelled)(BOOL* cancelled) PURE;
  STDMETHOD(GetWindow)(HWND* window) PURE;
};
QM_DECLARE_IID(IShellUtilsSimpleProgressDialog, "15E1182D-CAC6-456F-B47D-CA1825757DE2");
