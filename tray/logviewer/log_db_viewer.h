// The viewer of a task's logged runs: the sessions on the left, the records of the selected one on
// the right in pages of 1000, details below, two toolbars above with the filters, the mask, export,
// deletion and the retention settings.
#pragma once

#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "syncmanager/logger/binding_log_interfaces.h"
#include "tray/logviewer/log_rows_list.h"
#include "tray/logviewer/logviewer_resources.h"
#include "tray/syncui/toolbar_panel.h"
#include "utils/ui/details_pane.h"
#include "utils/ui/docking_dialog.h"
#include "utils/ui/edit_filter_mask.h"
#include "utils/ui/global_dialog.h"

class CLogDBViewer
    : public Common::UI::CGlobalDialog<CLogDBViewer,
                                       Common::UI::CDockingDialog<CLogDBViewer, Common::UI::CUIDialog<CLogDBViewer>>> {
 public:
  using Base = Common::UI::CGlobalDialog<CLogDBViewer,
                                         Common::UI::CDockingDialog<CLogDBViewer, Common::UI::CUIDialog<CLogDBViewer>>>;
  enum { IDD = logviewer::IDD_LOG_VIEWER };
  static constexpr int kPageSize = 1000;

  // Holds a reference on the log; the task name may be a string resource number of this module.
  CLogDBViewer(ISyncManagerBindingLog* log, LPCWSTR task_name);
  ~CLogDBViewer() override;
  CLogDBViewer(const CLogDBViewer&) = delete;
  CLogDBViewer& operator=(const CLogDBViewer&) = delete;

  BEGIN_MSG_MAP(CLogDBViewer)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_MEASUREITEM, OnMeasureItem)
    MESSAGE_HANDLER(WM_DRAWITEM, OnDrawItem)
    MESSAGE_HANDLER(WM_CLOSE, OnClose)
    CHAIN_MSG_MAP(Base)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
  END_MSG_MAP()

  HRESULT ReloadSessions();
  // -1: the selected session.
  HRESULT LoadSessionRecords(int session);
  // -1: the selected session, the selected record.
  HRESULT UpdateDetails(int session, int record);
  HRESULT GetRecord(int index, ISyncManagerBindingLogRow** row);
  HRESULT DeleteSelectedSessions();
  HRESULT ExportSelectedSessions();
  HRESULT CopySelectedRecords();

  // The text and image of a session row, and of a record's cell (column 0 to 5).
  HRESULT GetSessionDisplay(int index, std::wstring& text, int* image);
  HRESULT GetRecordDisplay(int index, int column, std::wstring& text, int* image);

  const std::wstring& task_name() const { return task_name_; }
  int session_filter() const { return session_filter_; }
  int record_filter() const { return record_filter_; }
  const std::wstring& filter_mask() const { return filter_mask_; }

  CToolBarPanel toolbar_panel;
  Common::UI::CDetailsPane details_pane;
  CLogRowsList sessions_list;
  CLogRowsList records_list;
  CEditFilterMask mask_edit;
  HWND tooltip = nullptr;

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMeasureItem(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDrawItem(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);

  void SetUpLists();
  void SetUpToolbars();
  void PlaceMaskEdit(int raise);
  void ShowMenu(WORD menu_id, POINT screen, const RECT* keep_free);
  void ShowRecordsMenuForKey();
  void ClearPages();
  // Gives the records list its row count and keeps it for the page lookups.
  void SetRecordCount(int count);
  void Reload(bool sessions_too);
  void SetFilterButton(int command, UINT label);
  bool OnFilterCommand(int command);
  HRESULT SessionAt(int index, ISyncManagerBindingLogSession** session);
  std::vector<int> Selected(CLogRowsList& list);
  void ClearSelection(CLogRowsList& list);

  ISyncManagerBindingLog* log_ = nullptr;
  std::wstring task_name_;
  IComPtrArray* sessions_ = nullptr;
  ISyncManagerBindingLogSession* current_session_ = nullptr;
  int session_filter_ = 0;
  int record_filter_ = 0;
  std::wstring filter_mask_;
  std::wstring session_text_, record_text_;
  std::vector<IComPtrArray*> pages_;
  // The records list's row count, as last given to it: asked for every cell drawn.
  int record_count_ = 0;
  HICON small_icon_ = nullptr, large_icon_ = nullptr;
};
