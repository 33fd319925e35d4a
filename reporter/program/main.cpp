// The reporter program's entry point: the command line, then the report dialog over the active window.
#include <cstdlib>
#include <string>

#include "platform/windows.h"
#include "reporter/report_dialog.h"
#include "reporter/session/session_wrapper.h"
#include "reporter/start_up.h"

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  // A person answers the program's questions; only a test's script answers for them.
  win::ui::show_message_boxes(true);
  return RunReporter([](const reporter_start& start, HWND owner) {
    CDialogReporter::SetSessionFactory([] { return std::make_unique<CSessionWrapper>(); });
    // The update server the tray asks when one is set for this environment is the one whose
    // version the reporter compares too.
    if (const char* server = std::getenv("QUILLMERE_UPDATE_SERVER"); server && *server)
      CDialogReporter::SetVersionAddress(std::string(server) + "qm_update.php?fnc=version&os=Win64");
    CDialogReporter dialog(start.crash);
    for (std::size_t i = 0; i < start.attachments.size(); ++i)
      dialog.AddAttachment(Given, start.attachments[i], i < start.handed_over.size() && start.handed_over[i]);
    dialog.DoModal(owner);
  });
}

int main() {
  return wWinMain(GetModuleHandleW(nullptr), nullptr, win::command_line_arguments(GetCommandLineW()), SW_SHOWDEFAULT);
}
