// CSynchronizerImpl: the view of the sync tasks that the tray offers to other processes and to its
// own commands, each method a thin translation onto the process's sync manager.
#pragma once

#include <functional>

#include "Quillmere_Tray.h"
#include "platform/atl/atlcom.h"
#include "syncmanager/api/binding_interfaces.h"
#include "syncmanager/api/sync_manager.h"

struct ISyncManagerTask;

class CSynchronizerImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                          public ATL::IDispatchImpl<ISynchronizer> {
 public:
  DECLARE_NOT_AGGREGATABLE(CSynchronizerImpl)

  BEGIN_COM_MAP(CSynchronizerImpl)
  COM_INTERFACE_ENTRY(ISynchronizer)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // Made through the class object, the synchronizer starts with the running tray's sync manager.
  HRESULT FinalConstruct();

  // Replaces the sync manager held.
  void SetSyncManager(ISyncManager* manager) { m_spSyncManager = manager; }

  STDMETHOD(GetSyncTasksByPath)(BSTR pszPath, ISyncTasksArray** ppSyncTasksArray) override;
  STDMETHOD(StartTaskManually)(BSTR pszId) override;
  STDMETHOD(IsSyncTaskExist)(BSTR pszPath, LONG* pExist) override;
  STDMETHOD(IsSyncInProgress)(LONG* pInProgress) override;
  STDMETHOD(RestoreFromBackup)(LONG_PTR hWnd, BSTR pszPath, LONG bDirectory) override;
  STDMETHOD(IsFileSyncInProgress)(BSTR pszFilePath, LONG bFindOnlyInSaveAs) override;
  STDMETHOD(CreateAddTaskDialog)(SAFEARRAY* saPathArray, LONG bSkipTypeSelection, tagSyncTaskTypeSM type,
                                 IInterprocessDialog** ppInterprocessDlg) override;
  STDMETHOD(CreateBackupFromMTPDialog)(BSTR pszMTPDeviceId, LONG bAutoPlay, IInterprocessDialog** ppInterprocessDlg) override;
  STDMETHOD(BlockFileForSync)(BSTR pszFilePath, UINT uTimeOut, LONG bOnlyForSaveAs) override;
  STDMETHOD(UnblockFileForSync)(BSTR pszFilePath, LONG bOnlyForSaveAs) override;

  // The running item task of the task that works on the file: S_OK with it, S_FALSE when none.
  static HRESULT FindBindingTaskByPath(ISyncManagerBinding* task, LPCWSTR path, ISyncManagerTask** found);

  // How StartTaskManually and CreateBackupFromMTPDialog wait while the sync manager starts; tests
  // give a manual clock.
  using sleeper = std::function<void(DWORD milliseconds)>;
  static sleeper SetSleeper(sleeper replacement);

 private:
  ATL::CComPtr<ISyncManager> m_spSyncManager;
};
