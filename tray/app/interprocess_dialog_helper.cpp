// The modal wait for a dialog the tray shows on a thread of its own, with the caller's window kept
// disabled and below the dialog.
#include "tray/app/interprocess_dialog_helper.h"

#include "platform/windows.h"

namespace {

// Brings the dialog forward; wParam 1 also flashes its caption.
constexpr UINT k_bring_to_front = WM_USER + 100;

// How often a dialog not found yet is looked for while the caller waits, in milliseconds.
constexpr DWORD k_dialog_look_ms = 100;

// Raises the dialog, a window of another thread, over every window without moving it: at once,
// whatever its own thread is doing.
void raise(HWND dialog) { ::SetWindowPos(dialog, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

}  // namespace

CInterprocessDialogHelper::~CInterprocessDialogHelper() {
  if (m_hWnd) UnsubclassWindow(TRUE);
}

int CInterprocessDialogHelper::DoModal(HWND window) {
  if (!m_spDialog) return -1;
  HWND owner = window ? ::GetAncestor(window, GA_ROOT) : nullptr;
  if (!owner || owner == ::GetDesktopWindow()) owner = ::GetDesktopWindow();
  m_hWndOwner = owner;
  LONG_PTR event_value = 0;
  if (FAILED(m_spDialog->ShowDialog(reinterpret_cast<LONG_PTR>(owner), &event_value))) return -1;
  HANDLE event = reinterpret_cast<HANDLE>(event_value);

  // The tray needs a moment to open the dialog before it can be found.
  ::Sleep(100);
  const bool subclassed = SubclassWindow(owner) != FALSE;
  ::EnableWindow(owner, FALSE);
  LookForDialog();

  // The caller's thread keeps serving its windows while the dialog runs; a quit request is kept
  // for the thread's own loop.
  bool quit = false;
  WPARAM quit_code = 0;
  // A dialog slower to open than the moment above (a loaded machine) is looked for again now and
  // then, so that it still comes forward and the caller's window still sends the user to it.
  ULONGLONG last_look = ::GetTickCount64();
  for (;;) {
    DWORD wait = INFINITE;
    if (!m_hWndDialog) {
      const ULONGLONG since = ::GetTickCount64() - last_look;
      wait = since >= k_dialog_look_ms ? 0 : static_cast<DWORD>(k_dialog_look_ms - since);
    }
    const DWORD woken = ::MsgWaitForMultipleObjects(1, &event, FALSE, wait, QS_ALLINPUT);
    if (!m_hWndDialog && ::GetTickCount64() - last_look >= k_dialog_look_ms) {
      last_look = ::GetTickCount64();
      LookForDialog();
    }
    if (woken == WAIT_TIMEOUT) continue;
    if (woken != WAIT_OBJECT_0 + 1) break;
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        quit_code = msg.wParam;
        continue;
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  ::EnableWindow(owner, TRUE);
  if (subclassed) UnsubclassWindow(TRUE);
  int result = -1;
  if (FAILED(m_spDialog->GetDialogResult(&result))) result = -1;
  if (event) ::CloseHandle(event);

  HWND foreground = ::GetForegroundWindow();
  const DWORD foreground_thread = foreground ? ::GetWindowThreadProcessId(foreground, nullptr) : 0;
  const DWORD current = ::GetCurrentThreadId();
  if (!foreground_thread || foreground_thread == current) {
    ::SetForegroundWindow(owner);
  } else {
    ::AttachThreadInput(foreground_thread, current, TRUE);
    ::SetForegroundWindow(owner);
    ::AttachThreadInput(foreground_thread, current, FALSE);
  }
  m_hWndDialog = nullptr;
  if (quit) ::PostQuitMessage(static_cast<int>(quit_code));
  return result;
}

void CInterprocessDialogHelper::LookForDialog() {
  LONG_PTR dialog = 0;
  if (FAILED(m_spDialog->GetDialogHWND(&dialog)) || !dialog) return;
  m_hWndDialog = reinterpret_cast<HWND>(dialog);
  raise(m_hWndDialog);
  ::SendMessageW(m_hWndDialog, k_bring_to_front, 0, 0);
}

LRESULT CInterprocessDialogHelper::OnSetCursor(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
  const UINT mouse = HIWORD(lParam);
  if (m_hWndDialog && (mouse == WM_LBUTTONDOWN || mouse == WM_LBUTTONUP)) {
    raise(m_hWndDialog);
    ::PostMessageW(m_hWndDialog, k_bring_to_front, 1, 0);
    return 0;
  }
  bHandled = FALSE;
  return 0;
}

LRESULT CInterprocessDialogHelper::OnActivate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  if (!m_hWndDialog) {
    bHandled = FALSE;
    return 0;
  }
  const LRESULT result = DefWindowProc(uMsg, wParam, lParam);
  const WORD state = LOWORD(wParam);
  // Sent, and the dialog raised first: the activation must not leave the caller's window over the
  // dialog until the dialog's thread gets round to a posted request.
  if (state == WA_ACTIVE || state == WA_CLICKACTIVE) {
    raise(m_hWndDialog);
    ::SendMessageW(m_hWndDialog, k_bring_to_front, 0, 0);
  }
  return result;
}

LRESULT CInterprocessDialogHelper::OnWindowPosChanging(UINT, WPARAM, LPARAM lParam, BOOL&) {
  auto* position = reinterpret_cast<WINDOWPOS*>(lParam);
  if (m_hWndDialog && position) {
    if (!(position->flags & SWP_NOZORDER)) position->hwndInsertAfter = m_hWndDialog;
    position->flags |= SWP_NOACTIVATE;
  }
  return 0;
}
