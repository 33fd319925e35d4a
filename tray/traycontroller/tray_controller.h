// ITrayController, the tray controller's interface inside the tray program, and the controller
// object as far as the program's start-up and shut-down need it.
#pragma once

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "syncmanager/api/sync_manager.h"

struct ITrayNotification;

struct ITrayController : IUnknown {
  STDMETHOD(Initialize)() PURE;
  STDMETHOD(Uninitialize)() PURE;
  STDMETHOD(UpdateTrayIcon)() PURE;
  STDMETHOD(AddNotification)(ITrayNotification* pNotification) PURE;
  STDMETHOD(ShowNotification)(ITrayNotification* pNotification) PURE;
  virtual ~ITrayController() = default;
};
QM_DECLARE_IID(ITrayController, "A55309EC-9D78-4B6F-9EA2-B5FACA65F64E");

// Holds the module's lock from its construction to its release at the shut-down, so that a tray
// whose clients have all let go keeps running. The icon, the menu, the notifications and the
// automatic sign-in are not here yet: Initialize and Uninitialize have nothing to start or stop.
class CTrayControllerImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ITrayController {
 public:
  BEGIN_COM_MAP(CTrayControllerImpl)
  COM_INTERFACE_ENTRY(ITrayController)
  END_COM_MAP()

  // Its own reference to the sync manager.
  void SetSyncManager(ISyncManager* pSyncManager) { m_spSyncManager = pSyncManager; }

  STDMETHOD(Initialize)() override { return S_OK; }
  STDMETHOD(Uninitialize)() override { return S_OK; }
  STDMETHOD(UpdateTrayIcon)() override { return E_NOTIMPL; }
  STDMETHOD(AddNotification)(ITrayNotification*) override { return E_NOTIMPL; }
  STDMETHOD(ShowNotification)(ITrayNotification*) override { return E_NOTIMPL; }

 private:
  ATL::CComPtr<ISyncManager> m_spSyncManager;
};
