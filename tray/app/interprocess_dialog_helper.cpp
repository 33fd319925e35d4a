// The modal wait for a dialog the tray shows on a thread of its own.
#include "tray/app/interprocess_dialog_helper.h"

#include "platform/windows.h"

int CInterprocessDialogHelper::DoModal(HWND window) {
  if (!m_dialog) return -1;
  HWND owner = window ? GetAncestor(window, GA_ROOT) : nullptr;
  if (!owner) owner = GetDesktopWindow();
  LONG_PTR event_value = 0;
  if (FAILED(m_dialog->ShowDialog(reinterpret_cast<LONG_PTR>(owner), &event_value))) return -1;
  HANDLE event = reinterpret_cast<HANDLE>(event_value);
  // The caller's thread keeps serving its windows while the dialog runs; a quit request is kept
  // for the thread's own loop.
  bool quit = false;
  WPARAM quit_code = 0;
  while (!quit) {
    const DWORD woken = MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT);
    if (woken != WAIT_OBJECT_0 + 1) break;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        quit_code = msg.wParam;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  if (quit) PostQuitMessage(static_cast<int>(quit_code));
  int result = -1;
  if (FAILED(m_dialog->GetDialogResult(&result))) result = -1;
  if (event) CloseHandle(event);
  return result;
}
