// The second process of the About dialog tests: opens the About dialog as the tray's menu does, in
// its own apartment. Lines on stdout: "ready <window>" with a hidden window of its own; "waiting"
// when that window gets a posted WM_APP, which only the loop of a request waiting for an open
// dialog retrieves; "result <value>" once the dialog it waited for (or its own) has ended.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/windows.h"
#include "tray/app/about_dialog.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

LRESULT window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) {
    say("waiting");
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = window_proc;
  wc.lpszClassName = L"QuillmereAboutPeer";
  RegisterClassExW(&wc);
  HWND window = CreateWindowExW(0, L"QuillmereAboutPeer", L"About peer", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
  say("ready " + std::to_string(reinterpret_cast<std::uintptr_t>(window)));
  const INT_PTR result = CAboutDlg().DoModal();
  say("result " + std::to_string(static_cast<int>(result)));
  DestroyWindow(window);
  CoUninitialize();
  return 0;
}
