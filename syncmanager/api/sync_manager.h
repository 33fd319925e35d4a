// The sync manager: ISyncManager, the object the hosts drive, with SYNC_MANAGER_SUMMARY, the counts
// it reports, and the wizard launchers it hands out; and CSyncManager, the process-wide core behind
// every ISyncManager, which starts and stops the engine and passes its events to the host.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>

#include "platform/com/unknown.h"
#include "platform/files/path.h"
#include "syncmanager/api/binding_interfaces.h"
#include "syncmanager/api/sync_manager_callback.h"
#include "syncmanager/engine/ui_feedback.h"
#include "syncmanager/shared/sync_namespace.h"

struct IComPtrArray;
struct ISyncManagerNewBindingWizard;
struct ISyncManagerEditBindingWizard;
struct ISyncManagerBackupFromMTPWizard;

// Thirteen counts, then the four speed sums over the tasks whose progress was read.
struct SYNC_MANAGER_SUMMARY {
  UINT uCount;
  UINT uSucceeded;
  UINT uFailed;
  UINT uInProgress;
  UINT uAverageProgress;
  UINT uEnabled;
  UINT bSaveAsInProgress;
  UINT uWaitForUserInteraction;
  UINT uWaitForConnection;
  UINT uPaused;
  UINT uSucceededWithWarnings;
  UINT uFinishedWithErrors;
  UINT uHidden;
  ULONGLONG uTotalCurrentUploadSpeed;
  ULONGLONG uTotalCurrentDownloadSpeed;
  ULONGLONG uTotalAverageUploadSpeed;
  ULONGLONG uTotalAverageDownloadSpeed;
};

// Texts come back allocated with SHStrDupW; the caller frees them with CoTaskMemFree.
struct ISyncManager : IUnknown {
  STDMETHOD(Initialize)() PURE;
  STDMETHOD(Uninitialize)(int stopReason) PURE;
  STDMETHOD(GetState)(int* pState) PURE;
  STDMETHOD(GetBindings)(IComPtrArray** ppBindings) PURE;
  STDMETHOD(GetSaveAsBinding)(REFIID riid, void** ppvOut) PURE;
  STDMETHOD(GetBindingsByPath)(LPCWSTR pszPath, IComPtrArray** ppBindings) PURE;
  STDMETHOD(GetBindingById)(LPCWSTR pszId, ISyncManagerBinding** ppBinding) PURE;
  STDMETHOD(IsBindingPath)(LPCWSTR pszPath, BOOL* pbIsBindingPath) PURE;
  STDMETHOD(RemoveBinding)(ISyncManagerBinding* pBinding) PURE;
  STDMETHOD(OpenBindingLog)(ISyncManagerBinding* pBinding) PURE;
  STDMETHOD(GetBindingLogPath)(ISyncManagerBinding* pBinding, LPWSTR* ppszPath) PURE;
  STDMETHOD(PauseAll)(BOOL bPause) PURE;
  STDMETHOD(Reserved)() PURE;
  STDMETHOD(GetSummary)(SYNC_MANAGER_SUMMARY* pSummary) PURE;
  STDMETHOD(SetCallback)(ISyncManagerCallback* pCallback) PURE;
  STDMETHOD(CreateNewBindingWizard)(LPCWSTR pszText, ISyncManagerNewBindingWizard** ppWizard) PURE;
  STDMETHOD(CreateBackupFromMTPWizard)(LPCWSTR pszKey, ISyncManagerBackupFromMTPWizard** ppWizard) PURE;
  STDMETHOD(CreateEditBindingWizard)(LPCWSTR pszKey, ISyncManagerEditBindingWizard** ppWizard) PURE;
  STDMETHOD(FindGlobalDialog)(LPCWSTR pszKey, HWND* phWnd) PURE;
  STDMETHOD(ShowSyncManager)(BOOL bShow) PURE;
  STDMETHOD(ShowBinding)(ISyncManagerBinding* pBinding) PURE;
  STDMETHOD(NotifyEventAll)(int event) PURE;
  STDMETHOD(RefreshUI)() PURE;
  STDMETHOD(SetServiceMode)(BOOL bServiceMode) PURE;
};
QM_DECLARE_IID(ISyncManager, "16CF9674-260C-45B9-BBF0-2586A3AA71FE");

// The wizard launchers. Show runs the dialog on the calling thread, which must pump messages.
struct ISyncManagerNewBindingWizard : IUnknown {
  STDMETHOD(AddPath)(LPCWSTR pszPath) PURE;
  STDMETHOD(Show)(HWND hOwner, BOOL bSkipTypeSelection, int taskType, int* pResult) PURE;
};
QM_DECLARE_IID(ISyncManagerNewBindingWizard, "44967CC6-E72A-4735-BF7A-2B7976BCAAC2");

struct ISyncManagerEditBindingWizard : IUnknown {
  STDMETHOD(AddBinding)(ISyncManagerBinding* pBinding) PURE;
  STDMETHOD(Show)(HWND hOwner, BOOL bExportOnly, int* pResult) PURE;
};
QM_DECLARE_IID(ISyncManagerEditBindingWizard, "9B3464AC-8D41-4626-B33F-967C1BC309BB");

struct ISyncManagerBackupFromMTPWizard : IUnknown {
  STDMETHOD(Show)(HWND hOwner, LPCWSTR pszDeviceId, BOOL bAutoPlay, IUnknown* pTransferCallback, int* pResult) PURE;
};
QM_DECLARE_IID(ISyncManagerBackupFromMTPWizard, "B4AA1E96-B8A1-4F3A-8346-8F0584F0B4A1");

namespace quillmere::sync {
class synchronizer;
}
class CSyncSaveAsBinding;

// The process-wide core. Hosts never make one: GetInstance makes it on first use, and every caller
// keeps its own copy of the pointer for the length of one operation, so a core in use outlives
// ReleaseInstance until its last user returns.
//
// Locks, always taken in this order: the lifecycle lock (the whole of Initialize and Stop, and the
// database thread's restore), the member lock (state, synchronizer, save-as holder), the callback
// lock (each call of the host's callback from notify). All are recursive. The threads of a start
// take them, so whoever waits for those threads holds the member and callback locks not at all,
// and the lifecycle lock only once the database thread is past its restore.
class CSyncManager : public sync::ui_feedback, public boost::enable_shared_from_this<CSyncManager> {
 public:
  enum State { stopped = 0, ready = 1, starting = 2, stopping = 3 };

  // The core of this process, made on first use.
  static boost::shared_ptr<CSyncManager> GetInstance();
  // Forgets the core; the next GetInstance makes a new one. The old one stops once its last user
  // lets go of it. Waits for the threads of its last start first (they hold it), so that it ends
  // with its last holder outside them.
  static void ReleaseInstance();

  CSyncManager();
  ~CSyncManager() override;
  CSyncManager(const CSyncManager&) = delete;
  CSyncManager& operator=(const CSyncManager&) = delete;

  // sync::ui_feedback
  void notify(int event, int state, boost::shared_ptr<sync::binding> task, boost::shared_ptr<sync::task> item_task,
              const std::wstring& text) override;
  boost::shared_ptr<sync::logger> create_logger(boost::shared_ptr<sync::binding> task) override;
  boost::shared_ptr<sync::user_interaction_handler> get_user_interaction_handler(
      boost::shared_ptr<sync::binding> task) override;

  // Starts the engine; meant for the initialisation thread (StartInitializeThread). Does nothing
  // unless stopped. The host hears OnInitialized once the engine is ready.
  void Initialize();
  // Runs Initialize on a new thread of its own that holds the core; the thread is kept until it is
  // waited for (below). The core is starting already when this returns.
  void StartInitializeThread();
  // Stops every task and releases the engine: S_OK when stopped or already so, E_FAIL while
  // starting or stopping. With S_OK the threads of the last start (the initialisation and the
  // database thread) have ended too, unless the caller is one of them: the host may then remove
  // the settings folder or let go of the core. A new start waits for them the same way.
  HRESULT Stop(int reason);
  int GetState();
  void SetState(int state);

  HRESULT GetBindings(std::list<boost::shared_ptr<sync::binding>>& tasks);
  HRESULT FindBinding(LPCWSTR id, boost::shared_ptr<sync::binding>& task);
  HRESULT CreateBinding(boost::shared_ptr<sync::binding>& task, int type);
  HRESULT RemoveBinding(const boost::shared_ptr<sync::binding>& task);
  HRESULT GetBindingLogPath(const boost::shared_ptr<sync::binding>& task, win::path& path);
  HRESULT PauseAll(BOOL pause);
  HRESULT GetSummary(SYNC_MANAGER_SUMMARY* summary);
  HRESULT RemoveOrphanTaskLogs();

  // The host's event sink: a reference is added to the new one and the old one released. A host
  // sets it before Initialize and clears it only after Stop.
  void SetCallback(ISyncManagerCallback* callback);
  ISyncManagerCallback* GetCallback() const { return callback_.load(); }
  void SetServiceMode(BOOL service_mode) { service_mode_ = service_mode; }
  BOOL GetServiceMode() const { return service_mode_.load(); }
  // Held by ISyncManager around the callback calls it makes itself.
  boost::recursive_mutex& MemberLock() { return member_lock_; }

  // The signed-in user's settings folder (task logs), empty without a client.
  static win::path GetUserSettingsDirectory();
  // Its subfolder "settings" (the task database), created when missing; throws
  // "can't create settings directory".
  static win::path GetSettingsDirectory();
  // folder + "\task_log_<log id>.log"; log ids are short ASCII texts and are taken as they are.
  static win::path GetTaskLogFilePath(const win::path& folder, const std::string& log_id);
  // The same with ".db3": the task's log database.
  static win::path GetTaskLogDatabasePath(const win::path& folder, const std::string& log_id);

 private:
  // The database thread: copies the database aside, lets the start go on, checks the copy, and
  // either keeps it as the backup or stops the engine and puts the backup back.
  void OpenDatabase();
  // Stopped to starting, under the member lock, once the last start's threads have ended; false
  // when the core was not stopped.
  bool EnterStarting();
  // The start itself, from the starting state, under the lifecycle lock.
  void RunStart();
  void SignalDbReady();
  // Stop without the wait for the start's threads.
  HRESULT StopEngine(int reason);
  // Waits for the initialisation and the database thread to end, unless the caller is one of
  // them: it cannot wait for itself, and may hold the lifecycle lock that the other waits for.
  void AwaitStartThreads();
  static void ShowError(const std::exception& error);

  boost::shared_ptr<CSyncSaveAsBinding> save_as_;
  boost::shared_ptr<sync::synchronizer> synchronizer_;
  int state_ = stopped;
  boost::recursive_mutex callback_lock_;
  boost::recursive_mutex member_lock_;
  boost::recursive_mutex lifecycle_lock_;
  bool db_ready_ = false;
  std::mutex db_ready_lock_;
  std::condition_variable db_ready_changed_;
  boost::shared_ptr<boost::thread> init_thread_;
  boost::shared_ptr<boost::thread> db_thread_;
  // Read by the engine's threads while a host may set them: atomic, though hosts set them before
  // a start and clear the callback only after a stop.
  std::atomic<ISyncManagerCallback*> callback_{nullptr};
  std::atomic<BOOL> service_mode_{FALSE};
};

// ISyncManager over the core. It keeps nothing of its own: every call reaches the core anew.
// Create gives an object with one reference, the caller's.
HRESULT CreateSyncManagerImpl(ISyncManager** manager);
