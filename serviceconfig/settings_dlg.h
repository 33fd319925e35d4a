// The configuration tool's main dialog: the service's account, start type, web address and cloud
// account, its save-and-start and stop jobs behind a progress dialog, and its state every second.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/atl/atlbase.h"
#include "serviceconfig/resource.h"
#include "servicecontroller/servicecontroller.h"
#include "shellutils/progress_dialog.h"
#include "utils/ui/controls.h"
#include "utils/ui/ui_window.h"

class CSyncServiceSettingsDlg : public Common::UI::CUIDialog<CSyncServiceSettingsDlg> {
 public:
  enum { IDD = IDD_SYNC_SERVICE_SETTINGS };
  using Base = Common::UI::CUIDialog<CSyncServiceSettingsDlg>;
  // How the dialog reaches the controller: the library's export, or a stand-in of the gallery.
  using ControllerSource = std::function<HRESULT(int read_only, ISyncServiceController** controller)>;

  explicit CSyncServiceSettingsDlg(HINSTANCE instance);
  ~CSyncServiceSettingsDlg();

  BEGIN_MSG_MAP(CSyncServiceSettingsDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    COMMAND_ID_HANDLER(IDCANCEL, OnClose)
    COMMAND_HANDLER(IDC_STOP_SERVICE, BN_CLICKED, OnStopService)
    COMMAND_HANDLER(IDC_SAVE_AND_START, BN_CLICKED, OnStartService)
    COMMAND_HANDLER(IDC_BROWSE_ACCOUNT, BN_CLICKED, OnBrowse)
    COMMAND_HANDLER(IDC_HTTP_ADDRESS, EN_CHANGE, OnUrlPartChange)
    COMMAND_HANDLER(IDC_HTTP_PORT, EN_CHANGE, OnUrlPartChange)
    COMMAND_HANDLER(IDC_VIEW_EVENT_LOG, 0, OnViewEventLog)
    COMMAND_HANDLER(IDC_SECURE_FILES_LINK, 0, OnSecureFilesPassword)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnClose(WORD, WORD, HWND, BOOL&);
  LRESULT OnStopService(WORD, WORD, HWND, BOOL&);
  LRESULT OnStartService(WORD, WORD, HWND, BOOL&);
  LRESULT OnBrowse(WORD, WORD, HWND, BOOL&);
  LRESULT OnUrlPartChange(WORD, WORD, HWND, BOOL&);
  LRESULT OnViewEventLog(WORD, WORD, HWND, BOOL&);
  LRESULT OnSecureFilesPassword(WORD, WORD, HWND, BOOL&);

  // The fields of a service that is not installed.
  void SetDefaults();
  // The fields of a configuration (the passwords as the placeholder).
  void ShowConfiguration(const std::wstring& account, const std::wstring& user, LONG start_type,
                         const std::wstring& address, USHORT port);

  ControllerSource m_controllerSource;

 private:
  void LoadSettings(ISyncServiceController* controller);
  void UpdateStateDisplay();
  void UpdateBrowserUrl();
  void NormalizeAccountName();
  bool BrowseAccount(std::wstring& domain, std::wstring& account);
  // Runs one job on a worker thread behind the progress dialog, pumping this thread meanwhile.
  void RunJob(UINT title, UINT line, std::thread& worker, std::function<void()> job);
  void SaveAndStartWorker();
  void StopWorker();
  HRESULT SaveAndStart();
  // Polls every 100 ms while the state is `pending`, up to the larger of the service's wait hint
  // and the floor; ERROR_TIMEOUT as HRESULT after that, or GetState's error.
  HRESULT WaitWhile(ISyncServiceController* controller, SyncServiceState pending);
  void ShowError(HRESULT hr);
  std::wstring ControlText(int id);

  HINSTANCE m_hInstance;
  Common::UI::CUrlStatic m_eventLogLink;
  Common::UI::CUrlStatic m_passwordLink;
  std::thread m_startWorker;
  std::thread m_stopWorker;
  ATL::CComPtr<IShellUtilsSimpleProgressDialog> m_spProgress;
};
