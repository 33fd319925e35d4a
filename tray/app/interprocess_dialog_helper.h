// CInterprocessDialogHelper: runs a dialog that the tray shows on a thread of its own as a modal
// dialog of a caller's window.
#pragma once

#include "Quillmere_Tray.h"
#include "platform/atl/atlbase.h"
#include "platform/atl/atlwin.h"

// While the dialog runs, the caller's top-level window is subclassed and disabled: clicks on it
// raise the dialog and bring it forward with a flashing caption, its activation raises the dialog
// and brings it forward before the activation is over, and it always stays just below the dialog.
// The caller's messages are dispatched throughout. The shell extension carries the same behaviour
// in a helper of its own.
class CInterprocessDialogHelper : public ATL::CWindowImpl<CInterprocessDialogHelper> {
 public:
  explicit CInterprocessDialogHelper(IInterprocessDialog* dialog) : m_spDialog(dialog) {}
  ~CInterprocessDialogHelper() override;

  BEGIN_MSG_MAP(CInterprocessDialogHelper)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_ACTIVATE, OnActivate)
    MESSAGE_HANDLER(WM_WINDOWPOSCHANGING, OnWindowPosChanging)
  END_MSG_MAP()

  void OnFinalMessage(HWND) override {}

  // The dialog's result, or -1 when it cannot be shown or its result cannot be read.
  int DoModal(HWND window);

  LRESULT OnSetCursor(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  LRESULT OnActivate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  LRESULT OnWindowPosChanging(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

 private:
  // Asks the dialog object for its window; once known, the dialog is raised and brought forward.
  void LookForDialog();

  ATL::CComPtr<IInterprocessDialog> m_spDialog;
  HWND m_hWndDialog = nullptr;
  HWND m_hWndOwner = nullptr;
};
