// CSyncManagerCallbackImpl, the tray's sink of the sync manager's events: the sync manager window
// and the log viewers it owns, timed resumptions of waiting runs, secure folder passwords and the
// notifications and shell refresh at the end of a run.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "platform/atl/atlbase.h"
#include "platform/windows.h"
#include "platform/atl/atlcom.h"
#include "syncmanager/api/sync_manager.h"
#include "syncmanager/api/sync_manager_callback.h"

class CSyncManagerDlg;
class CLogDBViewer;
class CServerStatusMonitor;
class CSecureFolderPasswordBase;
namespace vfs {
class encrypted_directory;
}

// Messages the window and its tree list get from the callback.
constexpr UINT WM_TREELIST_REBUILD = WM_USER + 1;  // 1025

class CSyncManagerCallbackImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISyncManagerCallback {
 public:
  BEGIN_COM_MAP(CSyncManagerCallbackImpl)
  COM_INTERFACE_ENTRY(ISyncManagerCallback)
  END_COM_MAP()

  CSyncManagerCallbackImpl();
  virtual ~CSyncManagerCallbackImpl();

  // Makes the window object over the sync manager (its window comes on demand) and the server
  // status monitor. Called once, before the sync manager gets the callback.
  HRESULT Initialize(ISyncManager* pSyncManager);
  // Ends the waits (a run waiting for the connection is not resumed) and the windows of this
  // thread; the sync manager lets go of its callback when it is dropped.
  void FinalRelease();

  STDMETHOD(OnInitialized)() override { return S_OK; }
  STDMETHOD(OnUninitialized)() override;
  STDMETHOD(ShowSyncManager)(BOOL bSelectLastAdded) override;
  STDMETHOD(ShowBinding)(ISyncManagerBinding* pBinding) override;
  STDMETHOD(ShowBindingLog)(ISyncManagerBinding* pBinding) override;
  STDMETHOD(OnBindingAdded)(ISyncManagerBinding* pBinding) override;
  STDMETHOD(OnBindingRemoved)(ISyncManagerBinding* pBinding) override;
  STDMETHOD(OnBindingStateChanged)(int state, ISyncManagerBinding* pBinding) override;
  STDMETHOD(OnTaskAdded)(ISyncManagerBinding* pBinding, ISyncManagerTask* pTask) override;
  STDMETHOD(OnTaskRemoved)(ISyncManagerBinding* pBinding, ISyncManagerTask* pTask) override;
  STDMETHOD(OnTaskProgress)(ISyncManagerBinding* pBinding, ISyncManagerTask* pTask) override;
  STDMETHOD(OnDatabaseRestored)() override;
  STDMETHOD(AskUser)(ISyncManagerBinding* pBinding, LPCWSTR pszText, int kind) override;
  STDMETHOD(RequestFolderPassword)(ISyncManagerBinding* pBinding, LPCWSTR pszPath, int kind) override;
  STDMETHOD(OnSyncSessionStarted)(ISyncManagerBinding*) override { return S_OK; }
  STDMETHOD(OnSyncSessionFinished)(ISyncManagerBinding* pBinding, SYNC_SESSION_STATS* pStats) override;
  STDMETHOD(OnBindingMessage)(ISyncManagerBinding* pBinding, LPCWSTR pszText) override;
  STDMETHOD(RefreshUI)() override;

  // The task's secure folder for a path below its cloud folder: S_OK with the folder or with none,
  // E_FAIL when the cloud cannot be walked.
  static HRESULT FindSecureFolder(ISyncManagerBinding* binding, LPCWSTR path,
                                  boost::shared_ptr<vfs::encrypted_directory>& folder);

  // What tests look at.
  CSyncManagerDlg* window() const { return window_.get(); }
  HWND LogViewerWindow(const std::string& task_id);
  CServerStatusMonitor* monitor() const { return monitor_.get(); }
  // The monitor the waits use; tests give one over a scripted probe.
  void SetServerStatusMonitor(std::shared_ptr<CServerStatusMonitor> monitor) { monitor_ = std::move(monitor); }

 protected:
  // The password holder RequestFolderPassword asks; tests give one that answers as scripted.
  virtual std::unique_ptr<CSecureFolderPasswordBase> MakePasswordQuery();

 private:
  bool WindowsExist() const;
  HRESULT ShowWindowOf(BOOL select_last_added, ISyncManagerBinding* binding);
  // Starts a wait thread in a group; the thread holds the task until it ends.
  void StartWait(boost::thread_group& group, ISyncManagerBinding* binding, DWORD milliseconds, bool for_connection);

  ATL::CComPtr<ISyncManager> manager_;
  std::shared_ptr<CSyncManagerDlg> window_;
  std::mutex viewers_lock_;
  std::map<std::string, std::shared_ptr<CLogDBViewer>> viewers_;
  std::shared_ptr<CServerStatusMonitor> monitor_;
  std::mutex groups_lock_;
  bool ending_ = false;
  boost::thread_group connection_waits_;
  boost::thread_group other_waits_;
};

// The notification and shell refresh at the end of a run.
HRESULT BuildSessionNotificationTitle(ISyncManagerBinding* binding, std::wstring& title);
HRESULT ShowSingleItemNotification(ISyncManagerBinding* binding, const SYNC_SESSION_STATS* stats);
HRESULT ShowSummaryNotification(ISyncManagerBinding* binding, const SYNC_SESSION_STATS* stats);
HRESULT RefreshShellAfterSession(ISyncManagerBinding* binding, const SYNC_SESSION_STATS* stats);
// One shell change notification for a path of the cloud drive (it begins with the drive's display
// name, case and all); E_FAIL for any other path.
HRESULT NotifyShellPathChanged(LONG event, const std::wstring& path);

// The tray's callback made and initialised with the sync manager (the program's start-up part).
HRESULT CreateTraySyncManagerCallback(ISyncManager* sync_manager, IUnknown** out);
