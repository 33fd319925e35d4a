// The other process of the wizard frame's single-instance tests: shows the wizard frame under the
// key it is given and prints "result <value>" when the showing ends. When it finds the wizard open
// in another process, it prints "waiting" once its wait for that wizard serves messages: only then
// does it hold the showing's objects, so the test may end the wizard. With "--restore" it shows
// the restore dialog of backups under its own key instead.
//
// With "filters" it shows the custom filter manager over the list given instead, and prints the
// list it ends with after the result.
//
//   task_wizard_peer <key>
//   task_wizard_peer filters <list>
//   task_wizard_peer --restore
#include <cstdio>
#include <string>

#include "syncmanager/wizard/task_wizard/dialog_wizard.h"
#include "syncmanager/wizard/task_wizard/filter_pages.h"
#include "syncmanager/wizard/task_wizard/restore_from_backup.h"

namespace {

LRESULT announce_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) {
    std::printf("waiting\n");
    std::fflush(stdout);
    return 0;
  }
  return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  const bool filters = argc == 3 && std::string(argv[1]) == "filters";
  if (argc != 2 && !filters) return 2;
  const std::string key = argv[1];
  // A message posted before the showing is retrieved by the first message loop that runs: the
  // wait for another process's wizard, or the wizard's own.
  WNDCLASSEXW announce{};
  announce.cbSize = sizeof announce;
  announce.lpfnWndProc = announce_proc;
  announce.lpszClassName = L"TaskWizardPeerAnnounce";
  ::RegisterClassExW(&announce);
  HWND announcer = ::CreateWindowExW(0, announce.lpszClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ::PostMessageW(announcer, WM_APP, 0, 0);
  if (filters) {
    const std::string list = argv[2];
    CDialogCustomFilterManager manager(std::wstring(list.begin(), list.end()));
    std::printf("showing\n");
    std::fflush(stdout);
    const INT_PTR result = manager.DoModal(nullptr);
    std::printf("result %ld %ls\n", static_cast<long>(result), manager.m_strExpressions.c_str());
    std::fflush(stdout);
    ::DestroyWindow(announcer);
    return 0;
  }
  std::printf("showing\n");
  std::fflush(stdout);
  LONG_PTR result = 0;
  if (key == "--restore") {
    CRestoreFromBackupWizard restore(L"RestoreFromBackupWizard", nullptr);
    result = restore.DoModal(nullptr);
  } else {
    CDialogWizard wizard;
    wizard.SetDialogKey(std::wstring(key.begin(), key.end()));
    result = wizard.DoModal(nullptr);
  }
  std::printf("result %ld\n", static_cast<long>(result));
  std::fflush(stdout);
  ::DestroyWindow(announcer);
  return 0;
}
