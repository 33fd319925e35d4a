// CSyncManagerImpl, the ISyncManager object the hosts drive, and the three wizard launchers it
// hands out. None keeps state of the engine: every call reaches the process-wide core anew.
#pragma once

#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "syncmanager/api/sync_manager.h"

class CSyncManagerImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISyncManager {
 public:
  BEGIN_COM_MAP(CSyncManagerImpl)
  COM_INTERFACE_ENTRY(ISyncManager)
  END_COM_MAP()

  STDMETHOD(Initialize)() override;
  STDMETHOD(Uninitialize)(int stopReason) override;
  STDMETHOD(GetState)(int* pState) override;
  STDMETHOD(GetBindings)(IComPtrArray** ppBindings) override;
  STDMETHOD(GetSaveAsBinding)(REFIID riid, void** ppvOut) override;
  STDMETHOD(GetBindingsByPath)(LPCWSTR pszPath, IComPtrArray** ppBindings) override;
  STDMETHOD(GetBindingById)(LPCWSTR pszId, ISyncManagerBinding** ppBinding) override;
  STDMETHOD(IsBindingPath)(LPCWSTR pszPath, BOOL* pbIsBindingPath) override;
  STDMETHOD(RemoveBinding)(ISyncManagerBinding* pBinding) override;
  STDMETHOD(OpenBindingLog)(ISyncManagerBinding* pBinding) override;
  STDMETHOD(GetBindingLogPath)(ISyncManagerBinding* pBinding, LPWSTR* ppszPath) override;
  STDMETHOD(PauseAll)(BOOL bPause) override;
  STDMETHOD(Reserved)() override;
  STDMETHOD(GetSummary)(SYNC_MANAGER_SUMMARY* pSummary) override;
  STDMETHOD(SetCallback)(ISyncManagerCallback* pCallback) override;
  STDMETHOD(CreateNewBindingWizard)(LPCWSTR pszText, ISyncManagerNewBindingWizard** ppWizard) override;
  STDMETHOD(CreateBackupFromMTPWizard)(LPCWSTR pszKey, ISyncManagerBackupFromMTPWizard** ppWizard) override;
  STDMETHOD(CreateEditBindingWizard)(LPCWSTR pszKey, ISyncManagerEditBindingWizard** ppWizard) override;
  STDMETHOD(FindGlobalDialog)(LPCWSTR pszKey, HWND* phWnd) override;
  STDMETHOD(ShowSyncManager)(BOOL bShow) override;
  STDMETHOD(ShowBinding)(ISyncManagerBinding* pBinding) override;
  STDMETHOD(NotifyEventAll)(int event) override;
  STDMETHOD(RefreshUI)() override;
  STDMETHOD(SetServiceMode)(BOOL bServiceMode) override;
};

class CSyncManagerNewBindingWizardImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                         public ISyncManagerNewBindingWizard {
 public:
  BEGIN_COM_MAP(CSyncManagerNewBindingWizardImpl)
  COM_INTERFACE_ENTRY(ISyncManagerNewBindingWizard)
  END_COM_MAP()

  void SetText(std::wstring text) { text_ = std::move(text); }
  // "SyncManagerNewBindingWizard" and, with paths, the MD5 of their UTF-16 code units in the order
  // added, so the same paths in the same order bring the open wizard to the front.
  static std::wstring KeyForPaths(const std::vector<std::wstring>& paths);

  STDMETHOD(AddPath)(LPCWSTR pszPath) override;
  STDMETHOD(Show)(HWND hOwner, BOOL bSkipTypeSelection, int taskType, int* pResult) override;

 private:
  std::wstring text_;
  std::vector<std::wstring> paths_;
};

class CSyncManagerEditBindingWizardImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                          public ISyncManagerEditBindingWizard {
 public:
  BEGIN_COM_MAP(CSyncManagerEditBindingWizardImpl)
  COM_INTERFACE_ENTRY(ISyncManagerEditBindingWizard)
  END_COM_MAP()

  void SetText(std::wstring text) { key_ = std::move(text); }

  STDMETHOD(AddBinding)(ISyncManagerBinding* pBinding) override;
  STDMETHOD(Show)(HWND hOwner, BOOL bExportOnly, int* pResult) override;

 private:
  std::wstring key_;
  std::vector<ATL::CComPtr<ISyncManagerBinding>> bindings_;
};

class CSyncManagerBackupFromMTPWizardImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                            public ISyncManagerBackupFromMTPWizard {
 public:
  BEGIN_COM_MAP(CSyncManagerBackupFromMTPWizardImpl)
  COM_INTERFACE_ENTRY(ISyncManagerBackupFromMTPWizard)
  END_COM_MAP()

  void SetText(std::wstring text) { key_ = std::move(text); }

  STDMETHOD(Show)(HWND hOwner, LPCWSTR pszDeviceId, BOOL bAutoPlay, IUnknown* pTransferCallback,
                  int* pResult) override;

 private:
  std::wstring key_;
};
