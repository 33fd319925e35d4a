// The service's sign-in CLogin and its COM object CQuillmereObject with the dual interface IQuillmereObject.
#pragma once

#include <mutex>
#include <span>

#include "platform/atl/atlcom.h"
#include "platform/atl/atldispatch.h"
#include "platform/com/error_info.h"
// IQuillmereObject, its dispatch table, CLSID_QuillmereObject and the library, made from the IDL.
#include "Quillmere_SyncService.h"
#include "service/web/handlers/two_factor.h"
#include "syncmanager/api/sync_manager.h"
#include "signin/login_base.h"

// The service's sign-in: the account of the machine-wide settings, everything on the calling
// thread; its hooks start and stop the sync manager, and a two-factor token is awaited from the
// web interface.
class CLogin : public CLoginBase {
 public:
  ~CLogin() override;
  // A new reference is taken before the old one is released.
  HRESULT SetObjects(ISyncManager* sync_manager, ISyncService2FA* two_factor);

  // ISyncManager::Initialize; S_OK without a sync manager.
  HRESULT OnPostLogin() override;
  // ISyncManager::Uninitialize with the flags 3; S_OK without a sync manager.
  HRESULT OnPreLogoff() override;
  // E_UNEXPECTED without a two-factor object; the previous error goes to the web page first.
  HRESULT RequestTwoFactorToken(LPCWSTR request_text, LPCWSTR previous_error, LPWSTR* token) override;

 private:
  std::mutex m_lock;
  ATL::CComPtr<ISyncManager> m_sync_manager;
  ATL::CComPtr<ISyncService2FA> m_two_factor;
};

// The service's object. A failure's reason is read from the object itself (IErrorInfo): it never
// calls SetErrorInfo. Sign-in (worker thread) and sign-off (the stop sequence) may run at the
// same time on one object, so its count is atomic and its error text under a lock.
class CQuillmereObject : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                         public ATL::IDispatchImpl<IQuillmereObject>,
                         public IErrorInfo {
 public:
  BEGIN_COM_MAP(CQuillmereObject)
  COM_INTERFACE_ENTRY(IQuillmereObject)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IErrorInfo)
  END_COM_MAP()

  HRESULT SetObjects(ISyncManager* sync_manager, ISyncService2FA* two_factor);

  STDMETHOD(LoginAndStartSync)() override;
  STDMETHOD(LogoffAndStopSync)() override;
  STDMETHOD(PauseSync)() override;
  STDMETHOD(ResumeSync)() override;

  STDMETHOD(GetGUID)(GUID* pGUID) override;
  STDMETHOD(GetSource)(BSTR* pBstrSource) override;
  STDMETHOD(GetDescription)(BSTR* pBstrDescription) override;
  STDMETHOD(GetHelpFile)(BSTR* pBstrHelpFile) override;
  STDMETHOD(GetHelpContext)(DWORD* pdwHelpContext) override;

 private:
  HRESULT Pause(BOOL pause);
  void SetError(const ATL::CStringW& text);

  CLogin m_login;
  std::mutex m_lock;
  ATL::CComPtr<ISyncManager> m_sync_manager;
  ATL::CComPtr<ISyncService2FA> m_two_factor;
  ATL::CStringW m_error;
};

// The error text of an object that reports its failures through its own IErrorInfo; "Unknown"
// when it has none or it cannot be read.
ATL::CStringW ErrorTextOf(IUnknown* object);
