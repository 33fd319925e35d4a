// The sync tasks an item takes part in: the page (dialog 900) that lists them, shows one task's
// details and adds, edits or removes tasks through the tray's dialogs, and the shell's handler that
// puts it on the property sheet of every file-system object.
#pragma once

#include <string>
#include <vector>

#include "Quillmere_Tray.h"
#include "platform/atl/atlcom.h"
#include "shellext/propsheets/shell_property_page.h"
#include "shellext/propsheets/sheet_handlers.h"
#include "utils/ui/controls.h"
#include "utils/ui/details_pane.h"
#include "utils/ui/map_dialog_pixels.h"
#include "utils/ui/ui_window.h"

enum : UINT {
  IDD_SYNC_LOCAL_PAGE = 450,
  IDD_SYNC_TASKS = 900,
  IDC_SYNC_LIST = 901,
  IDC_SYNC_HEADER = 914,
  IDC_SYNC_ADD = 916,
  IDC_SYNC_EDIT = 917,
  IDC_SYNC_REMOVE = 918,
  IDC_SYNC_MANAGER_LINK = 920,
  IDS_SYNC_ITEM_PAGE = 1204,
  IDS_SYNC_LOCAL_TITLE = 1450,
  IDS_SYNC_MULTIPLE = 1451,
  IDS_SYNC_HAS_TASKS = 1452,
  IDS_SYNC_NO_TASKS = 1453,
  IDS_SYNC_NOT_LOGGED_IN = 1454,
  IDS_SYNC_REMOVE_QUESTION = 1455,
};

class CPropertiesSyncCommonDlg : public Common::UI::CCustomBackgroundDialog<CPropertiesSyncCommonDlg> {
 public:
  using Base = Common::UI::CCustomBackgroundDialog<CPropertiesSyncCommonDlg>;
  enum { IDD = IDD_SYNC_TASKS };

  CPropertiesSyncCommonDlg();
  ~CPropertiesSyncCommonDlg() override;

  BEGIN_MSG_MAP(CPropertiesSyncCommonDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(IDC_SYNC_LIST, LBN_SELCHANGE, OnSelectionChange)
    COMMAND_HANDLER(IDC_SYNC_ADD, BN_CLICKED, OnAdd)
    COMMAND_HANDLER(IDC_SYNC_EDIT, BN_CLICKED, OnEdit)
    COMMAND_HANDLER(IDC_SYNC_REMOVE, BN_CLICKED, OnRemove)
    COMMAND_ID_HANDLER(IDC_SYNC_MANAGER_LINK, OnManagerLink)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  // The page as a child of the host's page; null when it cannot be made.
  HWND Create(HWND parent);
  // The first path is the item's: the one the tasks are asked for and compared with.
  void SetPaths(const std::vector<std::wstring>& paths) { m_paths = paths; }
  const std::vector<std::wstring>& Paths() const { return m_paths; }

  HRESULT ReloadTasks();
  HRESULT UpdateHeader();
  void ShowTaskDetails(int index);
  HRESULT OnAddTask();
  HRESULT OnEditTask();
  HRESULT OnRemoveTask();

  const Common::UI::CDetailsPane& Details() const { return m_details; }

  // A path joined with a name, and a path without its last element.
  static std::wstring JoinPath(const std::wstring& left, const std::wstring& right);
  static std::wstring ParentPath(const std::wstring& path);

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSelectionChange(WORD, WORD, HWND, BOOL&);
  LRESULT OnAdd(WORD, WORD, HWND, BOOL&) { return OnAddTask(); }
  LRESULT OnEdit(WORD, WORD, HWND, BOOL&) { return OnEditTask(); }
  LRESULT OnRemove(WORD, WORD, HWND, BOOL&) { return OnRemoveTask(); }
  LRESULT OnManagerLink(WORD, WORD, HWND, BOOL&);
  // Runs the tray's dialog (null: only reloads) and reloads unless it was cancelled.
  void RunTrayDialog(IInterprocessDialog* dialog);
  void FillDetails(ISyncTask* task);

  std::vector<std::wstring> m_paths;
  ATL::CComPtr<ISyncTasksArray> m_tasks;
  Common::UI::CUrlStatic m_link;
  Common::UI::CDetailsPane m_details;
  Common::UI::CMapDialogPixels m_pixels;
};

// The handler the shell loads for every file-system object: one page titled with the drive's name
// that lists the selection's tasks, or no page while nobody is signed in.
class CPropertiesSyncLocalDlg : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                public CShellPropertyPage<CPropertiesSyncLocalDlg>,
                                public IShellExtInit {
 public:
  enum { IDD = IDD_SYNC_LOCAL_PAGE };
  static constexpr UINT k_title = IDS_SYNC_LOCAL_TITLE;
  static constexpr HRESULT k_added = 2;
  static constexpr UINT k_posted = WM_USER + 1;

  BEGIN_COM_MAP(CPropertiesSyncLocalDlg)
  COM_INTERFACE_ENTRY(IShellPropSheetExt)
  COM_INTERFACE_ENTRY(IShellExtInit)
  END_COM_MAP()

  BEGIN_MSG_MAP(CPropertiesSyncLocalDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(k_posted, OnPosted)
    MESSAGE_HANDLER(WM_SHOWWINDOW, OnShowWindow)
    NOTIFY_HANDLER(0, PSN_APPLY, OnApply)
  END_MSG_MAP()

  STDMETHOD(Initialize)(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY key) override;
  STDMETHOD(AddPages)(LPFNSVADDPROPSHEETPAGE add, LPARAM lParam) override;

  HRESULT CollectPaths(std::vector<std::wstring>& paths);
  CPropertiesSyncCommonDlg& Page() { return m_page; }

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPosted(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
  LRESULT OnShowWindow(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnApply(int, LPNMHDR, BOOL&) { return PSNRET_NOERROR; }

  ATL::CComPtr<IDataObject> m_data;
  CPropertiesSyncCommonDlg m_page;
};
