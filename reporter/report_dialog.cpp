// The report dialog's stand-in: records what the entry point handed it.
#include "reporter/report_dialog.h"

#include <cstdlib>
#include <fstream>

#include "platform/com/shell_message_box.h"
#include "utils/text_conversion.h"

INT_PTR CDialogReporter::DoModal(HWND owner) {
  if (const char* record = std::getenv("QUILLMERE_REPORTER_RECORD")) {
    std::ofstream out(record, std::ios::app);
    out << "crash " << (m_crash ? 1 : 0) << "\n";
    out << "owner " << reinterpret_cast<LONG_PTR>(owner) << "\n";
    for (const auto& attachment : m_attachments)
      out << "attachment " << attachment.kind << " " << utils::wstring_to_utf8(attachment.path) << "\n";
  }
  return IDCANCEL;
}
