// The configuration tool's event log viewer.
#include "serviceconfig/event_log_viewer_dlg.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

#include "shellutils/shellutils.h"
#include "utils/ui/ui_text.h"

namespace {

// Fills a two-column list with the service's records from the event log. OnInitDialog prepares the
// columns and the icons before it calls FillList, which reads the log in raw blocks and cuts them
// into records. ReadNextServiceEvent then drops the records of other sources and adds a row for
// each one left. The order in which the icons enter the image list (information 0, error 1,
// warning 2) must match the index chosen there.
constexpr wchar_t k_service_source[] = L"Quillmere_SyncService";

}  // namespace

CEventLogViewerDlg::CEventLogViewerDlg(HICON information, HICON error, HICON warning)
    : m_hInformation(information), m_hError(error), m_hWarning(warning) {}

CEventLogViewerDlg::~CEventLogViewerDlg() {
  if (m_hImages) ::ImageList_Destroy(m_hImages);
}

LRESULT CEventLogViewerDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CenterWindow();
  ExpandWindowTextMacros(m_hWnd);
  m_list.SubclassWindow(GetDlgItem(IDC_EVENT_LIST));
  RECT client{};
  ::GetClientRect(m_list.m_hWnd, &client);
  // The scroll bar's width is set aside first, so the columns still fit once the rows overflow: a
  // 317 pixel client with a 17 pixel bar leaves 300, split into 120 and 180.
  const double width = static_cast<double>(client.right - client.left - ::GetSystemMetrics(SM_CXVSCROLL));
  const HINSTANCE instance = ATL::detail::module_of(reinterpret_cast<const void*>(&k_service_source));
  wchar_t header[64] = {};
  ::LoadStringW(instance, IDS_DATE_AND_TIME, header, 64);
  m_list.InsertColumn(0, header, LVCFMT_LEFT, static_cast<int>(width * 0.4));
  ::LoadStringW(instance, IDS_MESSAGE, header, 64);
  m_list.InsertColumn(1, header, LVCFMT_LEFT, static_cast<int>(width * 0.6));
  m_hImages = ::ImageList_Create(16, 16, ILC_COLOR32, 1, 1);
  ::ImageList_AddIcon(m_hImages, m_hInformation);
  ::ImageList_AddIcon(m_hImages, m_hError);
  ::ImageList_AddIcon(m_hImages, m_hWarning);
  m_list.SetImageList(m_hImages, LVSIL_SMALL);
  FillList();
  return TRUE;
}

LRESULT CEventLogViewerDlg::OnClose(WORD, WORD, HWND, BOOL&) {
  EndDialog(IDCANCEL);
  return 0;
}

void CEventLogViewerDlg::FillList() {
  HANDLE log = ::OpenEventLogW(nullptr, k_service_source);
  if (!log) return;
  std::vector<BYTE> buffer(256);
  // Each read goes on where the last one ended. The loop ends on the first error other than a
  // short buffer, which includes the end of the log.
  for (;;) {
    DWORD read = 0, needed = 0;
    if (!::ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &read, &needed)) {
      if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        // The record that did not fit has not been consumed, so the same read is tried again with
        // the size it asked for.
        buffer.resize(needed);
        continue;
      }
      break;
    }
    for (DWORD at = 0; at + sizeof(EVENTLOGRECORD) <= read;) {
      const BYTE* record = buffer.data() + at;
      DWORD length = 0;
      std::memcpy(&length, record, sizeof(length));
      // A length below the header size, zero above all, would keep the loop from moving on
      // properly; one beyond the bytes read would reach past the block.
      if (length < sizeof(EVENTLOGRECORD) || length > read - at) break;
      ReadNextServiceEvent(record, length);
      at += length;
    }
  }
  ::CloseEventLog(log);
}

void CEventLogViewerDlg::ReadNextServiceEvent(const BYTE* bytes, DWORD length) {
  const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(bytes);
  // A text counts only when it ends inside the record.
  auto text_at = [&](DWORD offset) -> const wchar_t* {
    // The offset is counted from the record's start and must lie behind the fixed header, inside
    // the record and on a whole wchar_t.
    if (offset < sizeof(EVENTLOGRECORD) || offset >= length || offset % sizeof(wchar_t)) return nullptr;
    const auto* text = reinterpret_cast<const wchar_t*>(bytes + offset);
    const std::size_t room = (length - offset) / sizeof(wchar_t);
    return std::find(text, text + room, L'\0') == text + room ? nullptr : text;
  };
  // The source name directly follows the fixed header. The log can be shared with other sources,
  // hence the filter.
  const wchar_t* source = text_at(sizeof(EVENTLOGRECORD));
  if (!source || std::wcscmp(source, k_service_source) != 0) return;
  const int image = record->EventType == EVENTLOG_ERROR_TYPE ? 1 : record->EventType == EVENTLOG_WARNING_TYPE ? 2 : 0;
  DATE date = 0;
  LPWSTR when = nullptr;
  ShellUtils::TimeToDate(record->TimeGenerated, &date);
  ShellUtils::DateToString(date, &when);
  // The log is read oldest first, so inserting at row 0 puts the newest on top. The message below
  // relies on this row still being 0.
  m_list.InsertItem(0, when ? when : L"", image);
  ::CoTaskMemFree(when);
  const wchar_t* message = record->NumStrings ? text_at(record->StringOffset) : nullptr;
  m_list.SetItemText(0, 1, message ? message : L"");
}
