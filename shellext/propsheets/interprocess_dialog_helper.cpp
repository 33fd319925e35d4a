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

namespace {

// Whether a call failed because the serving process is gone.
bool server_gone(HRESULT hr) {
  constexpr HRESULT k_disconnected = static_cast<HRESULT>(0x80010108);
  constexpr HRESULT k_server_unavailable = static_cast<HRESULT>(0x800706BA);
  return hr == k_disconnected || hr == k_server_unavailable;
}

// Runs the thread's messages until the dialog's event is signalled, the wait fails or the server
// is gone.
void wait_for_dialog(IInterprocessDialog* dialog, HANDLE event) {
  bool quit = false;
  WPARAM quit_code = 0;
  constexpr ULONGLONG interval = k_dialog_liveness_interval_ms;
  ULONGLONG last_look = GetTickCount64();
  for (;;) {
    const ULONGLONG since = GetTickCount64() - last_look;
    const auto left = static_cast<DWORD>(since >= interval ? 0 : interval - since);
    const DWORD woken = MsgWaitForMultipleObjects(1, &event, FALSE, left, QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0) break;
    if (woken == WAIT_OBJECT_0 + 1) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          // Kept for the thread's own loop.
          quit = true;
          quit_code = msg.wParam;
          continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    } else if (woken != WAIT_TIMEOUT) {
      break;
    }
    if (GetTickCount64() - last_look >= interval) {
      last_look = GetTickCount64();
      LONG_PTR window = 0;
      if (server_gone(dialog->GetDialogHWND(&window))) break;
    }
  }
  if (quit) PostQuitMessage(static_cast<int>(quit_code));
}

}  // namespace

HRESULT RunInterprocessDialog(IInterprocessDialog* dialog, HWND owner, int* result) {
  if (result) *result = -1;
  if (!dialog) return E_POINTER;
  LONG_PTR event_value = 0;
  if (HRESULT hr = dialog->ShowDialog(reinterpret_cast<LONG_PTR>(owner), &event_value); FAILED(hr)) return hr;
  const auto event = reinterpret_cast<HANDLE>(event_value);
  // The other process needs a moment to open the dialog before it can name its window.
  Sleep(100);
  LONG_PTR window = 0;
  if (FAILED(dialog->GetDialogHWND(&window))) window = 0;
  CInterprocessDialogHelper helper(dialog);
  helper.SetDialogWindow(reinterpret_cast<HWND>(window));
  helper.SubclassWindow(owner);
  EnableWindow(owner, FALSE);
  if (window) SetWindowPos(reinterpret_cast<HWND>(window), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);

  wait_for_dialog(dialog, event);

  int code = -1;
  dialog->GetDialogResult(&code);
  if (result) *result = code;
  if (event) CloseHandle(event);
  EnableWindow(owner, TRUE);
  helper.UnsubclassWindow();
  SetWindowPos(owner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  return S_OK;
}

}  // namespace propsheets
