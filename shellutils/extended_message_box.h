// The shell utilities' extended message box as its callers see it (IShellUtilsExtendedMessageBox):
// a question box whose answer can be applied to all later questions of the same number.
// The order of the methods is the interface: never reorder them.
#pragma once

#include "platform/com/unknown.h"

struct IShellUtilsExtendedMessageBox : IUnknown {
  // Forgets every remembered answer and sets whether the "Apply to all" check box is shown.
  STDMETHOD(Reset)(BOOL showApplyToAll) PURE;
  // `type` holds the system message box's MB_ flags; the chosen button comes back in *result.
  STDMETHOD(Show)(HWND owner, LPCWSTR caption, LPCWSTR text, UINT type, int question, int* result) PURE;
};
QM_DECLARE_IID(IShellUtilsExtendedMessageBox, "B28FD1CB-84D6-4F48-918C-C6A9A492F1D8");
