// CInterprocessDialogHelper: keeps a dialog that another process shows above the window that plays
// its owner here, by subclassing that window while the dialog is open.
#pragma once

#include "Quillmere_Tray.h"
#include "platform/atl/atlbase.h"
#include "platform/atl/atlwin.h"

// The tray program has a modal helper of the same name; the extension's lives in a namespace so the
// two never meet in one program.
namespace propsheets {

// A window of another process cannot be owned by ours, so the owner would stay usable and could
// cover the dialog. While subclassed, a click on the owner sends the user to the dialog with a
// flashing caption, the owner's activation brings the dialog forward, and the owner always stays
// right below it and is never activated by a position change. The user of the object stores the
// dialog's window, subclasses the owner, disables it, and undoes both once the dialog has ended.
class CInterprocessDialogHelper : public ATL::CWindowImpl<CInterprocessDialogHelper> {
 public:
  CInterprocessDialogHelper() = default;
  explicit CInterprocessDialogHelper(IInterprocessDialog* dialog) : m_spDialog(dialog) {}
  ~CInterprocessDialogHelper() override;
  CInterprocessDialogHelper(const CInterprocessDialogHelper&) = delete;
  CInterprocessDialogHelper& operator=(const CInterprocessDialogHelper&) = delete;

  BEGIN_MSG_MAP(CInterprocessDialogHelper)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_ACTIVATE, OnActivate)
    MESSAGE_HANDLER(WM_WINDOWPOSCHANGING, OnWindowPosChanging)
  END_MSG_MAP()

  void OnFinalMessage(HWND) override {}

  // The dialog's window in the other process; null while it is not known.
  void SetDialogWindow(HWND dialog) { m_hWndDialog = dialog; }
  HWND GetDialogWindow() const { return m_hWndDialog; }
  IInterprocessDialog* GetDialog() const { return m_spDialog; }

  // Puts the owner's saved procedure back. Null, with the object still attached, when that cannot
  // be done (or nothing is subclassed); otherwise the window, which the object then forgets.
  HWND UnsubclassWindow();

  LRESULT OnSetCursor(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  LRESULT OnActivate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  LRESULT OnWindowPosChanging(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

  // The message that brings a single-instance dialog to the front; wParam 1 also flashes its
  // caption.
  static constexpr UINT k_bring_to_front = WM_USER + 100;

 private:
  ATL::CComPtr<IInterprocessDialog> m_spDialog;
  HWND m_hWndDialog = nullptr;
};

// How often the wait for a dialog of another process asks whether that process still serves it.
constexpr DWORD k_dialog_liveness_interval_ms = 1000;

// Shows the dialog for the owner and waits for its end, the owner subclassed, disabled and its
// thread's messages flowing: ShowDialog, a moment for the dialog to appear, its window raised,
// then the event. The event lives on in this process when the serving process dies, so the dialog
// is asked for its window every k_dialog_liveness_interval_ms; a server that is gone ends the wait
// as a closed dialog would. Afterwards the owner is enabled, unsubclassed and raised. Answers
// ShowDialog's failure, else S_OK with the dialog's result (-1 when it never told one).
HRESULT RunInterprocessDialog(IInterprocessDialog* dialog, HWND owner, int* result);

}  // namespace propsheets
