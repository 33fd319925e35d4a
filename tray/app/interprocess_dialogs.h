// The tray's dialogs that other processes show as modal dialogs of their own windows: the sync
// task wizards and the device-backup dialog, each shown once on a thread of the tray and ended
// through a named event that the caller waits on.
#pragma once

#include <atomic>
#include <barrier>
#include <string>
#include <vector>

#include "Quillmere_Tray.h"
#include "platform/atl/atlcom.h"
#include "syncmanager/api/binding_interfaces.h"
#include "syncmanager/api/com_ptr_array.h"
#include "syncmanager/api/sync_manager.h"

// What both dialog objects share: the one showing (event, key, parent window), the result and the
// sync manager. The derived class gives the work of its dialog thread.
class CInterprocessDialogBase : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                public ATL::IDispatchImpl<IInterprocessDialog> {
 public:
  virtual ~CInterprocessDialogBase();

  // E_INVALIDARG for a parent that is no window, E_PENDING once shown (also after the end), E_FAIL
  // when no key, no event for the caller or no thread can be made.
  STDMETHOD(ShowDialog)(LONG_PTR hWndParent, LONG_PTR* phEvent) override;
  STDMETHOD(GetDialogResult)(int* pResult) override;

  const std::wstring& GetKey() const { return m_strKey; }

 protected:
  // Runs on the dialog thread, in its own apartment, while the thread holds the object.
  virtual void RunDialog() = 0;

  HWND m_hWndParent = nullptr;
  HANDLE m_hEvent = INVALID_HANDLE_VALUE;
  int m_nResult = 0;
  ATL::CComPtr<ISyncManager> m_spSyncManager;
  std::wstring m_strKey;

 private:
  static DWORD DialogThread(void* parameter);
  std::barrier<> m_startBarrier{2};
};

// The new-task wizard for preset paths, or the edit wizard for given tasks.
class CInterprocessSyncTaskWizardImpl : public CInterprocessDialogBase {
 public:
  DECLARE_NOT_AGGREGATABLE(CInterprocessSyncTaskWizardImpl)

  BEGIN_COM_MAP(CInterprocessSyncTaskWizardImpl)
  COM_INTERFACE_ENTRY(IInterprocessDialog)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // A new wizard object, not yet configured.
  static HRESULT Create(ATL::CComObject<CInterprocessSyncTaskWizardImpl>** made);

  // A new task: the paths replace the list held; S_OK.
  HRESULT Initialize(ISyncManager* manager, std::vector<std::wstring> paths, BOOL bSkipTypeSelection,
                     tagSyncTaskTypeSM type);
  // Editing the tasks of the array.
  HRESULT InitializeEdit(ISyncManager* manager, int editFlag, IComPtrArray* tasks);

  // The window of the wizard shown under this object's key, through the sync manager.
  STDMETHOD(GetDialogHWND)(LONG_PTR* phDialogWnd) override;

 protected:
  void RunDialog() override;

 private:
  int m_nEditFlag = 0;
  ATL::CComPtr<IComPtrArray> m_spTasksToEdit;
  std::vector<std::wstring> m_paths;
  bool m_bSkipTypeSelection = false;
  tagSyncTaskTypeSM m_type = syncTaskTypeSM_backup;
};

// The backup of a portable device, with the task chosen for it (or none). Also made by its class
// for other processes, over the tray's sync manager; such an object names no device until
// configured.
class CInterprocessBackupFromMTPImpl : public CInterprocessDialogBase {
 public:
  DECLARE_NOT_AGGREGATABLE(CInterprocessBackupFromMTPImpl)

  BEGIN_COM_MAP(CInterprocessBackupFromMTPImpl)
  COM_INTERFACE_ENTRY(IInterprocessDialog)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // Takes the running tray's sync manager.
  HRESULT FinalConstruct();

  static HRESULT Create(ATL::CComObject<CInterprocessBackupFromMTPImpl>** made);

  HRESULT Initialize(ISyncManager* manager, std::wstring deviceId, ISyncManagerBackupFromMTPBinding* task,
                     BOOL bAutoPlay);

  // The top-level window marked with this object's key, looked up directly; S_OK with or without.
  STDMETHOD(GetDialogHWND)(LONG_PTR* phDialogWnd) override;
  // The dialog's result; once the dialog could not be made or shown, that failure instead (the
  // result stays 0).
  STDMETHOD(GetDialogResult)(int* pResult) override;

 protected:
  // A dialog that cannot be made or shown is told to the user in a box, and its failure kept for
  // the caller, before the caller's wait ends.
  void RunDialog() override;

 private:
  std::wstring m_strDeviceId;
  BOOL m_bAutoPlay = FALSE;
  ATL::CComPtr<ISyncManagerBackupFromMTPBinding> m_spTask;
  // Written by the dialog thread before it signals the event.
  std::atomic<HRESULT> m_hrShow{S_OK};
};
