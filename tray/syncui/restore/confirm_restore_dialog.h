// The confirmation before a file or folder is restored from a backup: which backup covers the
// item, and the choice among several.
#pragma once

#include <vector>

#include "platform/atl/atlbase.h"
#include "syncmanager/api/binding_interfaces.h"
#include "syncmanager/api/sync_manager.h"
#include "utils/ui/controls.h"
#include "utils/ui/list_view_impl.h"
#include "utils/ui/map_dialog_pixels.h"
#include "utils/ui/ui_window.h"

namespace restore_dialog {

constexpr WORD IDD_CONFIRM_RESTORE = 2512;
constexpr int IDC_BACKUPS_LIST = 938;
constexpr int IDC_CLICK_OK = 939;
constexpr int IDC_HEADER = 940;
constexpr int IDC_SOURCE_PATH = 941;
constexpr int IDC_BACKUP_LABEL = 942;
constexpr int IDC_BACKUP_PATH = 943;
constexpr int IDC_SOURCE_LABEL = 944;

constexpr UINT IDS_FOLDER_HEADER = 1800;
constexpr UINT IDS_FILE_HEADER = 1801;
constexpr UINT IDS_SOURCE_FOLDER = 1802;
constexpr UINT IDS_SOURCE_FILE = 1803;
constexpr UINT IDS_BACKUP_FOLDER = 1804;
constexpr UINT IDS_BACKUP_FILE = 1805;
constexpr UINT IDS_BACKUP_FOLDERS = 1806;
constexpr UINT IDS_BACKUP_FILES = 1807;
constexpr UINT IDS_COLUMN_PATH = 1820;
constexpr UINT IDS_COLUMN_TYPE = 1821;

// Registers the template and the strings under the module that holds this code (first call only).
void RegisterConfirmRestoreResources();

}  // namespace restore_dialog

class CConfirmRestoreFromBackupDlg : public Common::UI::CUIDialog<CConfirmRestoreFromBackupDlg> {
 public:
  using Base = Common::UI::CUIDialog<CConfirmRestoreFromBackupDlg>;
  enum { IDD = restore_dialog::IDD_CONFIRM_RESTORE };

  explicit CConfirmRestoreFromBackupDlg(ISyncManager* manager);
  ~CConfirmRestoreFromBackupDlg() override;
  CConfirmRestoreFromBackupDlg(const CConfirmRestoreFromBackupDlg&) = delete;
  CConfirmRestoreFromBackupDlg& operator=(const CConfirmRestoreFromBackupDlg&) = delete;

  // Collects the backup tasks (type backup only) whose source or destination is the path: S_OK
  // with at least one, E_FAIL with none, or the failing call's result.
  HRESULT FindBackupBindings(LPCWSTR path, BOOL bDirectory);
  // The task chosen with OK; null before.
  ISyncManagerBinding* GetChosenBinding() const { return m_spChosen; }
  const std::vector<ATL::CComPtr<ISyncManagerBinding>>& GetBackupBindings() const { return m_backups; }

  BEGIN_MSG_MAP(CConfirmRestoreFromBackupDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    COMMAND_ID_HANDLER(IDOK, OnOk)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnOk(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
  void Layout();
  void FillTexts();

  ATL::CComPtr<ISyncManager> m_spSyncManager;
  std::vector<ATL::CComPtr<ISyncManagerBinding>> m_backups;
  ATL::CComPtr<ISyncManagerBinding> m_spChosen;
  BOOL m_bDirectory = FALSE;
  CListViewImpl m_list;
  Common::UI::CStaticEx m_sourceLabel;
  Common::UI::CStaticEx m_backupLabel;
  Common::UI::CMapDialogPixels m_pixels;
  HICON m_hSmallIcon = nullptr;
  HICON m_hIcon = nullptr;
};
