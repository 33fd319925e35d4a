// The media-device backup dialog: From a device folder, To a cloud folder, the kinds of files; Backup
// finds or makes the folder's media-backup task, copies the device's files into the task's local
// import folder on a worker behind a progress dialog, and starts the task, whose run uploads them.
#pragma once

#include <string>

#include <boost/thread/recursive_mutex.hpp>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "shellutils/progress_dialog.h"
#include "syncmanager/api/binding_interfaces.h"
#include "syncmanager/wizard/devices/backup/backup_resources.h"
#include "syncmanager/wizard/devices/wpd_objects.h"
#include "utils/ui/global_dialog.h"
#include "utils/ui/ui_window.h"

// The import's progress sink over the simple progress dialog.
class CBackupFromMTPTransferProgress : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                       public IWPDTransferCallback {
 public:
  BEGIN_COM_MAP(CBackupFromMTPTransferProgress)
  COM_INTERFACE_ENTRY(IWPDTransferCallback)
  END_COM_MAP()

  CBackupFromMTPTransferProgress() = default;
  ~CBackupFromMTPTransferProgress();
  CBackupFromMTPTransferProgress(const CBackupFromMTPTransferProgress&) = delete;
  CBackupFromMTPTransferProgress& operator=(const CBackupFromMTPTransferProgress&) = delete;

  ATL::CComPtr<IShellUtilsSimpleProgressDialog> m_spProgress;
  // The pause after "Import completed.", in milliseconds.
  static DWORD s_completed_pause_ms;

  STDMETHOD(OnProgress)(LPCWSTR item, ULONGLONG done, ULONGLONG total) override;
  STDMETHOD(OnItemError)(LPCWSTR, HRESULT) override { return S_OK; }
  STDMETHOD(OnItemDone)(LPCWSTR) override { return S_OK; }
  STDMETHOD(OnStateChanged)(int state) override;
};

class CBackupFromMTPWizard
    : public Common::UI::CGlobalDialog<CBackupFromMTPWizard, Common::UI::CCustomBackgroundDialog<CBackupFromMTPWizard>> {
 public:
  using Base =
      Common::UI::CGlobalDialog<CBackupFromMTPWizard, Common::UI::CCustomBackgroundDialog<CBackupFromMTPWizard>>;
  enum { IDD = device_backup::IDD_BACKUP_FROM_MTP };

  explicit CBackupFromMTPWizard(const std::wstring& key);
  ~CBackupFromMTPWizard() override;
  CBackupFromMTPWizard(const CBackupFromMTPWizard&) = delete;
  CBackupFromMTPWizard& operator=(const CBackupFromMTPWizard&) = delete;

  // Opens the device of the path ("\\?\<device>[\folder\...]"); fails when the path lacks the
  // prefix, the device cannot be opened or named, or the folder is not on it.
  HRESULT Initialize(LPCWSTR device_path, BOOL show_last_settings, IUnknown* task);

  BEGIN_MSG_MAP(CBackupFromMTPWizard)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(IDCANCEL, BN_CLICKED, OnCancel)
    COMMAND_HANDLER(IDOK, BN_CLICKED, OnBackup)
    COMMAND_HANDLER(device_backup::IDC_BROWSE_FROM, BN_CLICKED, OnBrowseFrom)
    COMMAND_HANDLER(device_backup::IDC_BROWSE_TO, BN_CLICKED, OnBrowseTo)
    MESSAGE_HANDLER(WM_CTLCOLOREDIT, OnCtlColorPath)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColorPath)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  LRESULT OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&) {
    EndDialog(IDCANCEL);
    return 0;
  }
  LRESULT OnBackup(WORD, WORD, HWND, BOOL&);
  LRESULT OnBrowseFrom(WORD, WORD, HWND, BOOL&);
  LRESULT OnBrowseTo(WORD, WORD, HWND, BOOL&);
  LRESULT OnCtlColorPath(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);

  HRESULT LoadTaskSettings();
  HRESULT ValidateInput();
  HRESULT ResolveSourcePath();
  HRESULT PrepareBackupTask(std::wstring& import_folder);
  HRESULT FindMTPBackupTask(const std::wstring& device_path, const std::wstring& to,
                            ISyncManagerBackupFromMTPBinding** task);
  HRESULT RunImport(const std::wstring& import_folder);
  HRESULT FindDeviceFolder(const std::wstring& display_path, IWPDDirectory** folder);
  HRESULT GetDeviceName(std::wstring& name);
  // "<settings>\mtp_tasks_data\<task id>\<last element of From>".
  std::wstring GetImportFolder(const std::string& task_id);

  struct import_job {
    std::wstring from, import_folder;
    int kinds = 0;
    BOOL delete_copied = FALSE;
    ATL::CComPtr<IWPDTransferCallback> callback;
  };
  void ImportThreadProc(const import_job& job);

  std::wstring GetText(int id);
  void SetText(int id, const std::wstring& text);
  int GetCheckedKinds();

  HICON m_hBigIcon = nullptr, m_hSmallIcon = nullptr;
  std::wstring m_strDevicePath;     // the path given, later the resolved source path
  std::wstring m_strDeviceId;       // the device interface path, "\\?\..."
  BOOL m_bShowLastSettings = FALSE;
  std::wstring m_strSourceDisplay;  // device name [\ folder path]
  ATL::CComPtr<IUnknown> m_spTask;
  ATL::CComPtr<IWPDDevice> m_spDevice;
  HRESULT m_hrImport = S_OK;
  boost::recursive_mutex m_resultLock;
};

namespace device_backup {

// The title of the tray notification after an import, "%s" the device's name.
inline constexpr wchar_t k_notification_title[] = L"Import from '%s'";

// Keeps the dialog installed as the sync manager's device backup dialog in programs that link it.
extern "C" const int qm_device_backup_installed;

}  // namespace device_backup
