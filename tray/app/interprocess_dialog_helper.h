// CInterprocessDialogHelper: runs a dialog that the tray shows on a thread of its own as a modal
// dialog of a caller's window.
#pragma once

#include "Quillmere_Tray.h"
#include "platform/atl/atlbase.h"

// So far the wait alone: the dialog is shown for the caller's top-level window and the caller's
// messages are dispatched until the dialog's event is signalled. Keeping the caller's window
// disabled and below the dialog comes with the interprocess dialogs themselves.
class CInterprocessDialogHelper {
 public:
  explicit CInterprocessDialogHelper(IInterprocessDialog* dialog) : m_dialog(dialog) {}

  // The dialog's result, or -1 when it cannot be shown or its result cannot be read.
  int DoModal(HWND window);

 private:
  ATL::CComPtr<IInterprocessDialog> m_dialog;
};
