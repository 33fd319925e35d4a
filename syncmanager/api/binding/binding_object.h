// The binding objects: the COM face of one sync task towards a host (ISyncManagerBinding and the
// interfaces its task types add), and the factory that picks the class by the task's type.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include <boost/shared_ptr.hpp>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "platform/com/error_info.h"
#include "syncmanager/api/binding_interfaces.h"
#include "syncmanager/engine/binding.h"

// Makes the binding object of the task's class (E_POINTER for a null out pointer, E_INVALIDARG for
// an empty task); the caller holds the only reference.
HRESULT CreateBindingObject(const boost::shared_ptr<sync::binding>& task, ISyncManagerBinding** object);

// One task as a host sees it. Several objects may stand for one task; IsEqual tells. A method that
// meets an exception of the task keeps its text for IErrorInfo and answers E_FAIL. The object
// takes no lock of its own (the task's operations are thread-safe); its count is atomic, since a
// folder display thread may hold the last reference.
class CSyncManagerBindingImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                public ISyncManagerBinding,
                                public IErrorInfo {
 public:
  BEGIN_COM_MAP(CSyncManagerBindingImpl)
  COM_INTERFACE_ENTRY(ISyncManagerBinding)
  COM_INTERFACE_ENTRY(IErrorInfo)
  END_COM_MAP()

  CSyncManagerBindingImpl() = default;
  virtual ~CSyncManagerBindingImpl() = default;
  CSyncManagerBindingImpl(const CSyncManagerBindingImpl&) = delete;
  CSyncManagerBindingImpl& operator=(const CSyncManagerBindingImpl&) = delete;

  // Set once, before the object is handed out; E_INVALIDARG for an empty task.
  HRESULT SetBinding(const boost::shared_ptr<sync::binding>& task);
  const boost::shared_ptr<sync::binding>& GetBinding() const { return task_; }

  STDMETHOD(StartSync)() override;
  STDMETHOD(StopSync)(BOOL bDelayed, tagSyncManagerStopReason stopReason) override;
  STDMETHOD(IsEqual)(ISyncManagerBinding* pRight, BOOL* pbEqual) override;
  STDMETHOD(GetId)(LPWSTR* ppszId) override;
  STDMETHOD(GetSrcPath)(LPWSTR* ppszPath) override;
  STDMETHOD(GetDstPath)(LPWSTR* ppszPath) override;
  STDMETHOD(GetItemName)(LPWSTR* ppszName) override;
  STDMETHOD(GetType)(tagSyncManagerBindingType* pType) override;
  STDMETHOD(GetMode)(tagSyncManagerBindingMode* pMode) override;
  STDMETHOD(GetState)(tagSyncManagerBindingState* pState) override;
  STDMETHOD(GetLastResult)(tagSyncManagerBindingResult* pResult) override;
  STDMETHOD(GetStopReason)(tagSyncManagerBindingStopReason* pReason) override;
  STDMETHOD(GetTasks)(IComPtrArray** ppTasks) override;
  STDMETHOD(IsPaused)(BOOL* pPaused) override;
  STDMETHOD(Pause)(BOOL bPause) override;
  STDMETHOD(GetProgressInfo)(SYNC_MANAGER_BINDING_PROGRESS_INFO* pInfo) override;
  STDMETHOD(GetDetails)(tagSyncManagerBindingDetails detailId, LPWSTR* ppszOut) override;
  STDMETHOD(GetLastProcessingDir)(LPWSTR* ppszOut) override;
  STDMETHOD(SetMaxThreads)(UINT uThreads) override;
  STDMETHOD(GetMaxThreads)(UINT* puThreads) override;
  STDMETHOD(GetDirection)(tagSyncManagerBindingDirection* pDirection) override;
  STDMETHOD(DoUserInteraction)() override;
  STDMETHOD(BlockFile)(LPCWSTR pszFilePath, UINT uTimeOut) override;
  STDMETHOD(UnblockFile)(LPCWSTR pszFilePath) override;
  STDMETHOD(SetHidden)(BOOL bHidden) override;
  STDMETHOD(IsHidden)(BOOL* pHidden) override;
  STDMETHOD(SetPermanentFullSyncRate)(UINT lRateInSeconds) override;
  STDMETHOD(GetPermanentFullSyncRate)(UINT* pRateInSeconds) override;
  STDMETHOD(GetLog)(ISyncManagerBindingLog** ppBindingLog) override;
  STDMETHOD(InProgress)(BOOL* pInProgress) override;
  STDMETHOD(ShowSource)() override;
  STDMETHOD(ShowDestination)() override;

  STDMETHOD(GetGUID)(GUID* pGUID) override;
  STDMETHOD(GetSource)(BSTR* pBstrSource) override;
  STDMETHOD(GetDescription)(BSTR* pBstrDescription) override;
  STDMETHOD(GetHelpFile)(BSTR* pBstrHelpFile) override;
  STDMETHOD(GetHelpContext)(DWORD* pdwHelpContext) override;

 protected:
  // Clears the last error, runs the body and keeps the text of a standard exception it throws.
  template <class Body>
  HRESULT guarded(Body&& body);
  // Runs the body and keeps the text of a standard exception it throws (the error is not cleared).
  template <class Body>
  HRESULT catching(Body&& body);
  // A task text handed out as task memory.
  static HRESULT hand_out(const std::wstring& text, LPWSTR* out);
  // The text of one detail kind; S_FALSE for no text, E_FAIL without an error text for no date.
  HRESULT details_text(int kind, std::wstring& out);
  HRESULT date_text(std::int64_t seconds, std::wstring& out);
  // Shows the side's item in Explorer on a thread of its own.
  HRESULT show(bool source);

  boost::shared_ptr<sync::binding> task_;
  std::string last_error_;  // UTF-8, as the engine's texts are
  // The latest folder display; detached, so it may end after the object.
  std::shared_ptr<std::thread> display_thread_;
};

// Backup tasks (and a backup while it restores) add the restore of their backup.
class CSyncManagerBackupBindingImpl : public CSyncManagerBindingImpl, public ISyncManagerBackupBinding {
 public:
  BEGIN_COM_MAP(CSyncManagerBackupBindingImpl)
  COM_INTERFACE_ENTRY(ISyncManagerBackupBinding)
  COM_INTERFACE_ENTRY_CHAIN(CSyncManagerBindingImpl)
  END_COM_MAP()

  // Shows the restore dialog; on OK a backup task starts restoring into the chosen folder, any
  // other task type answers E_UNEXPECTED. Cancel, or a dialog that cannot be shown, starts nothing.
  STDMETHOD(RestoreFromBackup)() override;
};

// The built-in save-as task: always hidden, and files can be kept out of its runs.
class CSyncManagerSaveAsBindingImpl : public CSyncManagerBindingImpl, public ISyncManagerSaveAsBinding {
 public:
  BEGIN_COM_MAP(CSyncManagerSaveAsBindingImpl)
  COM_INTERFACE_ENTRY(ISyncManagerSaveAsBinding)
  COM_INTERFACE_ENTRY_CHAIN(CSyncManagerBindingImpl)
  END_COM_MAP()

  // The slots of both interfaces run the plain object's BlockFile and UnblockFile.
  STDMETHOD(BlockFile)(LPCWSTR pszFilePath, UINT uTimeOut) override {
    return CSyncManagerBindingImpl::BlockFile(pszFilePath, uTimeOut);
  }
  STDMETHOD(UnblockFile)(LPCWSTR pszFilePath) override { return CSyncManagerBindingImpl::UnblockFile(pszFilePath); }
  STDMETHOD(IsFileBlocked)(LPCWSTR pszFilePath, BOOL* pbBlocked) override;
  // TRUE whatever the task's hidden flag says.
  STDMETHOD(IsHidden)(BOOL* pHidden) override;
};

// A backup of a portable device adds the device it reads.
class CSyncManagerBackupFromMTPBindingImpl : public CSyncManagerBindingImpl, public ISyncManagerBackupFromMTPBinding {
 public:
  BEGIN_COM_MAP(CSyncManagerBackupFromMTPBindingImpl)
  COM_INTERFACE_ENTRY(ISyncManagerBackupFromMTPBinding)
  COM_INTERFACE_ENTRY_CHAIN(CSyncManagerBindingImpl)
  END_COM_MAP()

  HRESULT SetBinding(boost::shared_ptr<sync::binding> task) { return CSyncManagerBindingImpl::SetBinding(task); }

  // E_FAIL when the task throws; the last error text is neither cleared nor set.
  STDMETHOD(GetDeviceId)(LPWSTR* ppszDeviceId) override;
};
