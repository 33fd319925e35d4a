// The reporter program's entry point: the command line, then the report dialog over the active window.
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/windows.h"
#include "reporter/report_dialog.h"
#include "reporter/session/session_wrapper.h"
#include "reporter/start_up.h"
#include "utils/text_conversion.h"

namespace {

// With QUILLMERE_REPORTER_RECORD set (the start-up's tests), what the dialog would be started with
// is appended to that file ("crash 0|1", "owner <handle>", "attachment <kind> <UTF-8 path>" per
// entry) instead of showing it.
bool RecordInsteadOfShowing(const reporter_start& start, HWND owner) {
  const char* record = std::getenv("QUILLMERE_REPORTER_RECORD");
  if (!record) return false;
  std::ofstream out(record, std::ios::app);
  out << "crash " << (start.crash ? 1 : 0) << "\n";
  out << "owner " << reinterpret_cast<LONG_PTR>(owner) << "\n";
  for (const auto& path : start.attachments)
    out << "attachment " << static_cast<int>(Given) << " " << utils::wstring_to_utf8(path) << "\n";
  return true;
}

}  // namespace

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  // A person answers the program's questions; only a test's script answers for them.
  win::ui::show_message_boxes(true);
  // The dialog calls the tray's objects and the shell's progress dialog from this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const reporter_start start = ReadReporterCommandLine(GetCommandLineW());
  const HWND owner = GetActiveWindow();
  if (!RecordInsteadOfShowing(start, owner)) {
    CDialogReporter::SetSessionFactory([] { return std::make_unique<CSessionWrapper>(); });
    // The update server the tray asks when one is set for this environment is the one whose
    // version the reporter compares too.
    if (const char* server = std::getenv("QUILLMERE_UPDATE_SERVER"); server && *server)
      CDialogReporter::SetVersionAddress(std::string(server) + "qm_update.php?fnc=version&os=Win64");
    CDialogReporter dialog(start.crash);
    for (std::size_t i = 0; i < start.attachments.size(); ++i)
      dialog.AddAttachment(Given, start.attachments[i], i < start.handed_over.size() && start.handed_over[i]);
    dialog.DoModal(owner);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

int main() {
  return wWinMain(GetModuleHandleW(nullptr), nullptr, win::command_line_arguments(GetCommandLineW()), SW_SHOWDEFAULT);
}
