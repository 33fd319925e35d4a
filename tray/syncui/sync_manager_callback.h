// CSyncManagerCallbackImpl, the tray's sink of the sync manager's events, as far as the program's
// start-up and shut-down need it.
#pragma once

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "syncmanager/api/sync_manager.h"
#include "syncmanager/api/sync_manager_callback.h"

// Takes the events and does nothing with them yet; the window and the notifications they drive
// come later. The sync manager holds it from SetCallback until SetCallback(null).
class CSyncManagerCallbackImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISyncManagerCallback {
 public:
  BEGIN_COM_MAP(CSyncManagerCallbackImpl)
  COM_INTERFACE_ENTRY(ISyncManagerCallback)
  END_COM_MAP()

  HRESULT Initialize(ISyncManager* pSyncManager) {
    if (!pSyncManager) return E_INVALIDARG;
    m_spSyncManager = pSyncManager;
    return S_OK;
  }
  // The sync manager lets go of its callback when it is dropped; the reference back goes with it.
  void FinalRelease() { m_spSyncManager.Release(); }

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
  // No answer: the engine goes on as when nobody answers.
  STDMETHOD(AskUser)(ISyncManagerBinding*, LPCWSTR, int) override { return E_NOTIMPL; }
  STDMETHOD(RequestFolderPassword)(ISyncManagerBinding*, LPCWSTR, int) override { return E_NOTIMPL; }
  STDMETHOD(OnSyncSessionStarted)(ISyncManagerBinding*) override { return S_OK; }
  STDMETHOD(OnSyncSessionFinished)(ISyncManagerBinding*, SYNC_SESSION_STATS*) override { return S_OK; }
  STDMETHOD(OnBindingMessage)(ISyncManagerBinding*, LPCWSTR) override { return S_OK; }
  STDMETHOD(RefreshUI)() override { return S_OK; }

 private:
  ATL::CComPtr<ISyncManager> m_spSyncManager;
};
