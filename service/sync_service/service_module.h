// The sync service's module: registration switches, run mode and start-up, the worker, the stop sequence, the web interface and the event log.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "platform/atl/atlsvc.h"
#include "service/sync_service/quillmere_object.h"
#include "service/sync_service/resource.h"
#include "service/web/interfaces.h"

class CQuillmere_SyncServiceModule : public ATL::CAtlServiceModuleT<CQuillmere_SyncServiceModule, IDS_SERVICENAME> {
 public:
  using service_base = ATL::CAtlServiceModuleT<CQuillmere_SyncServiceModule, IDS_SERVICENAME>;

  static constexpr UINT k_appid_script = IDR_QUILLMERE_SYNCSERVICE;
  static LPCWSTR GetAppId() { return L"{5A6B47C9-BE93-4EC9-B6CF-174B35F7A280}"; }
  static const ATL::type_library_info& GetTypeLibrary();

  // How the start-up gets its sync manager: the sync manager library's object. Tests of the
  // service object give one of theirs.
  using sync_manager_factory = std::function<HRESULT(ISyncManager**)>;

  explicit CQuillmere_SyncServiceModule(sync_manager_factory factory = {});
  ~CQuillmere_SyncServiceModule() override;

  int WinMain(int nShowCmd);
  // The platform's switches, then "RegServer" once more: LocalService names the service again,
  // so the process keeps running as one although no service was created.
  bool ParseCommandLine(LPCWSTR lpCmdLine, HRESULT* pnRetCode);
  // The unregistration's own variant: messages carry the Windows code, and a service already
  // marked for deletion counts as deleted.
  BOOL Uninstall();

  HRESULT PreMessageLoop(int nShowCmd);
  HRESULT PostMessageLoop();
  void OnStop() { Stop(); }

  // The stop sequence. It runs once: a second or concurrent entry returns at once. A waiting
  // two-factor request is cancelled and the worker awaited before the sign-off, so the sign-off
  // never races the sign-in; while it runs the service reports STOP_PENDING with a 30 s wait
  // hint and a check point that moves with each step.
  void Stop();
  void WorkerThread();
  HRESULT StartSessionHolder();
  HRESULT StopSessionHolder();
  HRESULT StartHttpServer();
  HRESULT StopHttpServer();

  // The event log's error events of the service: the string's text with %s replaced.
  void LogError(UINT id, const ATL::CStringW& text);
  static ATL::CStringW LoadText(UINT id);

 private:
  void ReportStopProgress(bool first = false);
  ATL::CComPtr<IQuillmereObject> ServiceObject();

  sync_manager_factory m_factory;
  std::mutex m_lock;  // guards the members below that two threads reach
  ATL::CComPtr<ISyncManager> m_spSyncManager;
  ATL::CComPtr<IQuillmereObject> m_spService;
  ATL::CComPtr<ISyncService2FA> m_sp2FA;
  CSyncService2FAImpl* m_p2FA = nullptr;  // the object behind m_sp2FA, for cancelling
  boost::shared_ptr<boost::thread> m_worker;
  ATL::CComPtr<IHttpServer> m_spHttpServer;
  std::atomic<bool> m_stopping{false};
};
