// The sync manager: ISyncManager, the object the hosts drive, with SYNC_MANAGER_SUMMARY, the counts
// it reports; and CSyncManager, its core, so far only with where a task's text log lies, which the
// run loggers and the manager's log commands share.
#pragma once

#include <string>

#include "platform/com/unknown.h"
#include "platform/files/path.h"
#include "syncmanager/api/binding_interfaces.h"
#include "syncmanager/api/sync_manager_callback.h"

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

class CSyncManager {
 public:
  // folder + "\task_log_<log id>.log"; log ids are short ASCII texts and are taken as they are.
  static win::path GetTaskLogFilePath(const win::path& folder, const std::string& log_id);
};
