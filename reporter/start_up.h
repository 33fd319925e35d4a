// The reporter's start-up: what its command line and a crash parameter file ask for.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/types.h"

// What the report dialog is started with.
struct reporter_start {
  bool crash = false;
  std::vector<std::wstring> attachments;  // the given files, in the order found
  // Per given file: handed over to the report, so deleted when the dialog closes (the files a
  // crash parameter file lists, the tray's process report); a file the user named stays.
  std::vector<bool> handed_over;
};

// The tray's process report in the user's temporary folder ("Quillmere_Tray_exe.info.txt" or a
// numbered form of it).
bool IsTrayProcessReport(const std::wstring& path);

// Reads a whole command line (the program first, as GetCommandLineW holds it): "--crash"/"-c",
// "--ini"/"-i" and the files ("--files PATH" or any positional argument). With "--ini" the first
// file is a crash parameter file whose "file0", "file1", ... (up to the first missing or empty
// one) are the attachments; without it every file is one. A bad option or an unreadable parameter
// file shows its text in an error box and the start goes on with what was found before it.
reporter_start ReadReporterCommandLine(const std::wstring& command_line);

// The program's start: the thread enters the apartment the dialog calls the tray's objects from,
// the process's command line is read, and `show` gets the start with its owner (the active
// window). The program's result, 0 whatever the user did.
int RunReporter(const std::function<void(const reporter_start& start, HWND owner)>& show);
