// The exports and interfaces of Quillmere_SyncServiceController: installing, removing, driving and configuring the sync service.
#pragma once

#include "platform/windows.h"

// Declares the COM interfaces and exported functions through which a program installs, removes,
// starts, stops and configures the sync service. A caller gets a controller from
// GetSyncServiceController, asks it for a config object, changes that object and hands it back
// through SetConfig, the step that writes. IServiceControlManager and IService describe a service
// manager and one service in general terms.
#define SYNCSERVICECONTROLLER_API __attribute__((visibility("default")))

// The controller's state codes and the SCM states they stand for.
enum SyncServiceState : LONG {
  // Not the SCM's numbers: 1 is Stopping here but SERVICE_STOPPED there, so translate before
  // comparing.
  Running = 0,
  Stopping = 1,
  Pausing = 2,
  Resuming = 3,
  Starting = 4,
  Stopped = 5,
  Paused = 6,
};

// Automatic is 0 here while SERVICE_AUTO_START is 2; SetConfig answers E_INVALIDARG to code 2.
enum SyncServiceStartType : LONG {
  Automatic = 0,
  Manual = 1,
};

struct IService;

struct IServiceControlManager : public IUnknown {
  STDMETHOD(CreateService)(LPCWSTR name, LPCWSTR display_name, DWORD desired_access, DWORD service_type,
                           DWORD start_type, DWORD error_control, LPCWSTR image_path, LPCWSTR start_name,
                           LPCWSTR password, IService** service) PURE;
  STDMETHOD(OpenService)(LPCWSTR name, DWORD desired_access, IService** service) PURE;
  STDMETHOD(DeleteService)(LPCWSTR name) PURE;
};
QM_DECLARE_IID(IServiceControlManager, "7C78D2A3-112D-47F6-8DCE-351B2934C37C");

struct IService : public IUnknown {
  STDMETHOD(Start)(DWORD argc, LPCWSTR* argv) PURE;
  STDMETHOD(Stop)(BOOL wait) PURE;
  STDMETHOD(ChangeConfig)(LPCWSTR display_name, LPCWSTR description, DWORD service_type, DWORD start_type,
                          DWORD error_control, LPCWSTR image_path, LPCWSTR start_name, LPCWSTR password) PURE;
  STDMETHOD(QueryState)(DWORD* state) PURE;
  // Texts are SHStrDupW copies the caller frees with CoTaskMemFree.
  STDMETHOD(GetDisplayName)(LPWSTR* name) PURE;
  STDMETHOD(GetDescription)(LPWSTR* description) PURE;
  STDMETHOD(GetServiceType)(DWORD* type) PURE;
  STDMETHOD(GetStartType)(DWORD* type) PURE;
  STDMETHOD(GetErrorControl)(DWORD* error_control) PURE;
  STDMETHOD(GetImagePath)(LPWSTR* path) PURE;
  STDMETHOD(GetServiceStartName)(LPWSTR* account) PURE;
};
QM_DECLARE_IID(IService, "7AE30511-B012-4798-A50E-1FB7643B73BB");

struct ISyncServiceConfig;

struct ISyncServiceController : public IUnknown {
  // An SCM state without a code here leaves the caller's value untouched and still returns S_OK.
  STDMETHOD(GetState)(SyncServiceState* state) PURE;
  STDMETHOD(Start)() PURE;
  STDMETHOD(Stop)() PURE;
  STDMETHOD(GetConfig)(ISyncServiceConfig** config) PURE;
  STDMETHOD(SetConfig)(ISyncServiceConfig* config) PURE;
};
QM_DECLARE_IID(ISyncServiceController, "38D54B5B-53B2-4B0E-8BFC-0A1D6B4FEB45");

struct ISyncServiceConfig : public IUnknown {
  STDMETHOD(GetStartType)(LONG* code) PURE;
  STDMETHOD(SetStartType)(LONG code) PURE;
  STDMETHOD(GetAccount)(LPWSTR* name) PURE;
  // A null name keeps the account the SCM has; the password is then ignored.
  STDMETHOD(SetAccount)(LPCWSTR name, LPCWSTR password) PURE;
  STDMETHOD(GetHttpAddress)(LPWSTR* address, USHORT* port) PURE;
  STDMETHOD(SetHttpAddress)(LPCWSTR address, USHORT port) PURE;
  STDMETHOD(GetUserName)(LPWSTR* user_name) PURE;
  // A null password keeps the stored one; a null user name is refused.
  STDMETHOD(SetCredentials)(LPCWSTR user_name, LPCWSTR password) PURE;
};
QM_DECLARE_IID(ISyncServiceConfig, "A56281C5-F9A9-4953-9E6D-4BD679CADF21");

namespace SyncServiceController {

// The command line of the service program as the SCM is to keep it (the full path in quotes).
SYNCSERVICECONTROLLER_API HRESULT InstallSyncService(LPCWSTR command_line);
SYNCSERVICECONTROLLER_API HRESULT RemoveSyncService();
// A read_only of 1 works without elevation and allows queries and Start, but Stop and SetConfig
// return access denied.
SYNCSERVICECONTROLLER_API HRESULT GetSyncServiceController(int read_only, ISyncServiceController** controller);

}  // namespace SyncServiceController
