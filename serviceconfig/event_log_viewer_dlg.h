// The configuration tool's event log viewer: the sync service's records of the event log, newest
// first, with their time, an icon for their type and their first insertion string.
#pragma once

#include "serviceconfig/resource.h"
#include "utils/ui/list_view_impl.h"
#include "utils/ui/ui_window.h"

class CEventLogViewerDlg : public Common::UI::CUIDialog<CEventLogViewerDlg> {
 public:
  enum { IDD = IDD_EVENT_LOG };
  using Base = Common::UI::CUIDialog<CEventLogViewerDlg>;

  // The icons are the program's shared ones (never destroyed); the image list is the dialog's.
  CEventLogViewerDlg(HICON information, HICON error, HICON warning);
  ~CEventLogViewerDlg();

  BEGIN_MSG_MAP(CEventLogViewerDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDCANCEL, OnClose)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnClose(WORD, WORD, HWND, BOOL&);

 private:
  void FillList();
  // Lists one record of the buffer (its Length bytes) when its source is the service.
  void ReadNextServiceEvent(const BYTE* record, DWORD length);

  CListViewImpl m_list;
  HIMAGELIST m_hImages = nullptr;
  HICON m_hInformation, m_hError, m_hWarning;
};
