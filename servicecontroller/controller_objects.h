// The controller library's objects behind its interfaces: the SCM and service wrappers, the controller and the configuration holder.
#pragma once

#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "servicecontroller/servicecontroller.h"

constexpr const wchar_t* k_sync_service_name = L"Quillmere_SyncService";
constexpr const wchar_t* k_sync_service_display_name = L"Quillmere Sync Service";

// Objects are used on one thread at a time: plain counts, no locks.
class CServiceControlManagerImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                   public IServiceControlManager {
 public:
  BEGIN_COM_MAP(CServiceControlManagerImpl)
  COM_INTERFACE_ENTRY(IServiceControlManager)
  END_COM_MAP()

  ~CServiceControlManagerImpl();
  // Opens the local SCM with these rights.
  HRESULT Open(DWORD desired_access);

  STDMETHOD(CreateService)(LPCWSTR name, LPCWSTR display_name, DWORD desired_access, DWORD service_type,
                           DWORD start_type, DWORD error_control, LPCWSTR image_path, LPCWSTR start_name,
                           LPCWSTR password, IService** service) override;
  STDMETHOD(OpenService)(LPCWSTR name, DWORD desired_access, IService** service) override;
  STDMETHOD(DeleteService)(LPCWSTR name) override;

 private:
  HRESULT Wrap(SC_HANDLE handle, IService** service);

  SC_HANDLE m_handle = nullptr;
};

class CServiceImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IService {
 public:
  BEGIN_COM_MAP(CServiceImpl)
  COM_INTERFACE_ENTRY(IService)
  END_COM_MAP()

  ~CServiceImpl();
  // Takes the handle over and snapshots the configuration and the description.
  HRESULT Attach(IServiceControlManager* manager, SC_HANDLE handle);

  STDMETHOD(Start)(DWORD argc, LPCWSTR* argv) override;
  STDMETHOD(Stop)(BOOL wait) override;
  STDMETHOD(ChangeConfig)(LPCWSTR display_name, LPCWSTR description, DWORD service_type, DWORD start_type,
                          DWORD error_control, LPCWSTR image_path, LPCWSTR start_name, LPCWSTR password) override;
  STDMETHOD(QueryState)(DWORD* state) override;
  STDMETHOD(GetDisplayName)(LPWSTR* name) override;
  STDMETHOD(GetDescription)(LPWSTR* description) override;
  STDMETHOD(GetServiceType)(DWORD* type) override;
  STDMETHOD(GetStartType)(DWORD* type) override;
  STDMETHOD(GetErrorControl)(DWORD* error_control) override;
  STDMETHOD(GetImagePath)(LPWSTR* path) override;
  STDMETHOD(GetServiceStartName)(LPWSTR* account) override;

 private:
  HRESULT QueryStatus(SERVICE_STATUS_PROCESS& status);
  const QUERY_SERVICE_CONFIGW* Config() const;

  ATL::CComPtr<IServiceControlManager> m_manager;
  SC_HANDLE m_handle = nullptr;
  std::vector<BYTE> m_config;
  std::vector<BYTE> m_description;
};

class CSyncServiceControllerImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                   public ISyncServiceController {
 public:
  BEGIN_COM_MAP(CSyncServiceControllerImpl)
  COM_INTERFACE_ENTRY(ISyncServiceController)
  END_COM_MAP()

  void SetService(IService* service) { m_service = service; }

  STDMETHOD(GetState)(SyncServiceState* state) override;
  STDMETHOD(Start)() override;
  STDMETHOD(Stop)() override;
  STDMETHOD(GetConfig)(ISyncServiceConfig** config) override;
  STDMETHOD(SetConfig)(ISyncServiceConfig* config) override;

 private:
  ATL::CComPtr<IService> m_service;
};

class CSyncServiceConfigImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public ISyncServiceConfig {
 public:
  BEGIN_COM_MAP(CSyncServiceConfigImpl)
  COM_INTERFACE_ENTRY(ISyncServiceConfig)
  END_COM_MAP()

  STDMETHOD(GetStartType)(LONG* code) override;
  STDMETHOD(SetStartType)(LONG code) override;
  STDMETHOD(GetAccount)(LPWSTR* name) override;
  STDMETHOD(SetAccount)(LPCWSTR name, LPCWSTR password) override;
  STDMETHOD(GetHttpAddress)(LPWSTR* address, USHORT* port) override;
  STDMETHOD(SetHttpAddress)(LPCWSTR address, USHORT port) override;
  STDMETHOD(GetUserName)(LPWSTR* user_name) override;
  STDMETHOD(SetCredentials)(LPCWSTR user_name, LPCWSTR password) override;

  // Only SetConfig reads the passwords, straight from the fields.
  const std::wstring& AccountPassword() const { return m_account_password; }
  const std::wstring& CloudPassword() const { return m_cloud_password; }

 private:
  // A start type that GetConfig could not translate (disabled, boot or system start) stays -1,
  // which SetConfig refuses like any other code.
  LONG m_start_type = -1;
  std::wstring m_account_name;
  std::wstring m_account_password;
  std::wstring m_http_address;
  USHORT m_http_port = 0;
  std::wstring m_user_name;
  std::wstring m_cloud_password;
};

namespace SyncServiceController {

// Stop waits for the stopped state up to the larger of the service's latest wait hint and this
// floor (30 seconds unless changed); tests shorten it.
void SetStopWaitFloor(DWORD milliseconds);
DWORD GetStopWaitFloor();

}  // namespace SyncServiceController
