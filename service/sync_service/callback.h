// The service's sync manager callback, which unlocks the secure folder with the stored key, and its array of sync-task objects.
#pragma once

#include <vector>

#include "platform/atl/atlcom.h"
#include "syncmanager/api/com_ptr_array.h"
#include "syncmanager/api/sync_manager_callback.h"

// Nobody sits at the service: events are acknowledged, windows refused, and only the two
// secure-folder questions are answered, by unlocking the folder with the administrator's `Key`.
// It keeps no state, so the sync engine may call it from any of its threads.
class CSyncManagerCallbackImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISyncManagerCallback {
 public:
  BEGIN_COM_MAP(CSyncManagerCallbackImpl)
  COM_INTERFACE_ENTRY(ISyncManagerCallback)
  END_COM_MAP()

  STDMETHOD(OnInitialized)() override { return S_OK; }
  STDMETHOD(OnUninitialized)() override { return S_OK; }
  STDMETHOD(ShowSyncManager)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(ShowBinding)(ISyncManagerBinding*) override { return E_NOTIMPL; }
  STDMETHOD(ShowBindingLog)(ISyncManagerBinding*) override { return E_NOTIMPL; }
  STDMETHOD(OnBindingAdded)(ISyncManagerBinding*) override { return S_OK; }
  STDMETHOD(OnBindingRemoved)(ISyncManagerBinding*) override { return S_OK; }
  STDMETHOD(OnBindingStateChanged)(int, ISyncManagerBinding*) override { return S_OK; }
  STDMETHOD(OnTaskAdded)(ISyncManagerBinding*, ISyncManagerTask*) override { return S_OK; }
  STDMETHOD(OnTaskRemoved)(ISyncManagerBinding*, ISyncManagerTask*) override { return S_OK; }
  STDMETHOD(OnTaskProgress)(ISyncManagerBinding*, ISyncManagerTask*) override { return S_OK; }
  STDMETHOD(OnDatabaseRestored)() override { return S_OK; }
  // Kinds 0 and 1: E_ABORT once the folder is unlocked (the engine asks again, now unlocked),
  // E_NOTIMPL when it cannot be; other kinds E_NOTIMPL without reading anything.
  STDMETHOD(AskUser)(ISyncManagerBinding* pBinding, LPCWSTR pszText, int kind) override;
  // Kinds 0 and 1: S_OK once the folder is unlocked, else E_NOTIMPL.
  STDMETHOD(RequestFolderPassword)(ISyncManagerBinding* pBinding, LPCWSTR pszPath, int kind) override;
  STDMETHOD(OnSyncSessionStarted)(ISyncManagerBinding*) override { return S_OK; }
  STDMETHOD(OnSyncSessionFinished)(ISyncManagerBinding*, SYNC_SESSION_STATS*) override { return S_OK; }
  STDMETHOD(OnBindingMessage)(ISyncManagerBinding*, LPCWSTR) override { return S_OK; }
  STDMETHOD(RefreshUI)() override { return E_NOTIMPL; }

 private:
  // Reads `Key` afresh and authorises the signed-in account's secure folder with it.
  static bool UnlockSecureFolder(ISyncManagerBinding* binding);
};

// The tasks a web handler collects for the sync manager library; built and used within one
// request on one thread.
class CSyncManagerBindingArrayImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IComPtrArray {
 public:
  BEGIN_COM_MAP(CSyncManagerBindingArrayImpl)
  COM_INTERFACE_ENTRY(IComPtrArray)
  END_COM_MAP()

  CSyncManagerBindingArrayImpl() = default;
  CSyncManagerBindingArrayImpl(const CSyncManagerBindingArrayImpl&) = delete;
  CSyncManagerBindingArrayImpl& operator=(const CSyncManagerBindingArrayImpl&) = delete;
  ~CSyncManagerBindingArrayImpl();

  STDMETHOD(GetCount)(UINT* puCount) override;
  STDMETHOD(GetAt)(UINT uIndex, REFIID riid, void** ppvOut) override;

  // Appends the item with a reference of its own: E_INVALIDARG for null, E_OUTOFMEMORY when the
  // buffer cannot grow (the array then unchanged).
  HRESULT Add(IUnknown* item);
  // The growth step: 0 lets the array grow by half its capacity (at least what is missing).
  void SetGrowBy(std::size_t step) { grow_by_ = step; }
  std::size_t GetCapacity() const { return capacity_; }

 private:
  IUnknown** items_ = nullptr;
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;
  std::size_t grow_by_ = 0;
};
