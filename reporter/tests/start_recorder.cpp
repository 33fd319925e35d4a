// The reporter's start-up as the program runs it, with the dialog replaced by a record: what the
// dialog would be started with is appended to the file QUILLMERE_REPORTER_RECORD names ("crash
// 0|1", "owner <handle>", "attachment <kind> <UTF-8 path>" per entry), so the start-up's tests
// read it from a real process and a crash catcher can start it as its reporter.
#include <cstdlib>
#include <fstream>

#include "platform/windows.h"
#include "reporter/report_dialog.h"
#include "reporter/start_up.h"
#include "utils/text_conversion.h"

int main() {
  return RunReporter([](const reporter_start& start, HWND owner) {
    const char* record = std::getenv("QUILLMERE_REPORTER_RECORD");
    if (!record) return;
    std::ofstream out(record, std::ios::app);
    out << "crash " << (start.crash ? 1 : 0) << "\n";
    out << "owner " << reinterpret_cast<LONG_PTR>(owner) << "\n";
    for (const auto& path : start.attachments)
      out << "attachment " << static_cast<int>(Given) << " " << utils::wstring_to_utf8(path) << "\n";
  });
}
