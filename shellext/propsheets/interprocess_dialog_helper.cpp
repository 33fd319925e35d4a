// The owner subclass that keeps another process's dialog in front of its owner window here.
#include "shellext/propsheets/interprocess_dialog_helper.h"

#include "platform/windows.h"

namespace propsheets {

CInterprocessDialogHelper::~CInterprocessDialogHelper() {
  if (m_hWnd && ::IsWindow(m_hWnd)) UnsubclassWindow();
}

HWND CInterprocessDialogHelper::UnsubclassWindow() {
  // Forced: the saved procedure goes back even when a later subclassing sits on top, as the owner
  // must not keep a procedure that points into this object.
  return ATL::CWindowImpl<CInterprocessDialogHelper>::UnsubclassWindow(TRUE);
}

namespace {

// Raises the other process's dialog over every window without moving it.
void raise(HWND dialog) { ::SetWindowPos(dialog, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

}  // namespace

LRESULT CInterprocessDialogHelper::OnSetCursor(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
  const UINT mouse = HIWORD(static_cast<DWORD>(lParam));
  if (!m_hWndDialog || (mouse != WM_LBUTTONDOWN && mouse != WM_LBUTTONUP)) {
    bHandled = FALSE;
    return 0;
  }
  raise(m_hWndDialog);
  ::PostMessageW(m_hWndDialog, k_bring_to_front, 1, 0);
  return 0;
}

LRESULT CInterprocessDialogHelper::OnActivate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&) {
  // The owner hears its activation first in every case.
  const LRESULT result = DefWindowProc(uMsg, wParam, lParam);
  const WORD state = LOWORD(wParam);
  if (m_hWndDialog && (state == WA_ACTIVE || state == WA_CLICKACTIVE)) {
    raise(m_hWndDialog);
    ::SendMessageW(m_hWndDialog, k_bring_to_front, 0, 0);
  }
  return result;
}

LRESULT CInterprocessDialogHelper::OnWindowPosChanging(UINT, WPARAM, LPARAM lParam, BOOL&) {
  auto* position = reinterpret_cast<WINDOWPOS*>(lParam);
  if (!m_hWndDialog || !position) return 0;
  if (!(position->flags & SWP_NOZORDER)) position->hwndInsertAfter = m_hWndDialog;
  position->flags |= SWP_NOACTIVATE;
  return 0;
}

}  // namespace propsheets
