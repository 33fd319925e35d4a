// The report dialog as the reporter's entry point sees it: constructed with the crash flag, given
// the attachments, shown modally over an owner.
#pragma once

#include <string>
#include <vector>

#include "platform/core/types.h"
#include "platform/ui/core/ui_types.h"

enum ReportAttachmentKind { Given = 0, LogArchive = 1, SettingsText = 2, Description = 3 };

struct ReportAttachment {
  ReportAttachmentKind kind;
  std::wstring path;
};

// Until the dialog's window arrives this stand-in shows nothing: DoModal appends what it was
// started with to the file that QUILLMERE_REPORTER_RECORD names, when set ("crash 0|1", "owner
// <handle>", then "attachment <kind> <UTF-8 path>" per entry), and answers IDCANCEL.
class CDialogReporter {
 public:
  explicit CDialogReporter(bool crash) : m_crash(crash) {}
  virtual ~CDialogReporter() = default;

  void AddAttachment(ReportAttachmentKind kind, const std::wstring& path) { m_attachments.push_back({kind, path}); }
  INT_PTR DoModal(HWND owner);

 private:
  bool m_crash;
  std::vector<ReportAttachment> m_attachments;
};
