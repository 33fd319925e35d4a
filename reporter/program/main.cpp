// The reporter program's entry point: the command line, then the report dialog over the active window.
#include "platform/windows.h"
#include "reporter/report_dialog.h"
#include "reporter/start_up.h"

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  // The dialog calls the tray's objects and the shell's progress dialog from this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const reporter_start start = ReadReporterCommandLine(GetCommandLineW());
  {
    CDialogReporter dialog(start.crash);
    for (const auto& path : start.attachments) dialog.AddAttachment(Given, path);
    dialog.DoModal(GetActiveWindow());
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

int main() {
  return wWinMain(GetModuleHandleW(nullptr), nullptr, win::command_line_arguments(GetCommandLineW()), SW_SHOWDEFAULT);
}
