// The tray program's module: the object map of its COM classes, the replacements of their registry
// scripts, the registration switches, and the process's run: start-up, message loop and the
// ordered shut-down, with the process-wide objects the start-up makes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <boost/thread/thread.hpp>

#include "Quillmere_Tray.h"
#include "platform/atl/atlsvc.h"
#include "platform/files/path.h"
#include "syncmanager/api/sync_manager.h"
#include "syncmanager/api/sync_manager_callback.h"
#include "tray/app/resource.h"
#include "tray/minifilter/minifilter_client.h"
#include "tray/traycontroller/tray_controller.h"

// What the start-up and the shut-down call of the rest of the system. The defaults are the real
// calls, but for the sync manager's two exports and the parts built on the sign-in, which the
// program gives (it links those libraries).
struct tray_module_parts {
  // Returns when a tray of this user holds the session; throws when none does.
  std::function<void()> check_session_holder;
  std::function<void(const win::path&)> start_session_holder;
  std::function<void()> stop_session_holder;
  // The removal of stale shell namespace entries; the program gives the sign-in's (the module's
  // own default removes nothing).
  std::function<HRESULT()> remove_namespace_entries;
  std::function<ULONG_PTR()> gdiplus_startup;  // the token, 0 when GDI+ did not start
  std::function<void(ULONG_PTR)> gdiplus_shutdown;
  std::function<HRESULT(ISyncManager**)> create_sync_manager;  // E_NOTIMPL when not given
  std::function<HRESULT()> uninitialize_sync_manager;
  // The sync manager callback, made and initialised with the sync manager; E_NOTIMPL when not given
  // (the program gives it).
  std::function<HRESULT(ISyncManager*, IUnknown**)> create_sync_manager_callback;
  std::function<std::shared_ptr<CQMMinifilterClient>(ISyncManager*)> create_minifilter_client;
  // The tray controller, given its own reference to the sync manager.
  std::function<HRESULT(ISyncManager*, IUnknown**)> create_tray_controller;
  std::function<HRESULT(IQMTrayApplication**)> create_tray_application;
  std::function<HRESULT()> execute_command_line;
  // A new session object; the program gives it (the sign-in is built on this library).
  std::function<HRESULT(ISession**)> create_session;
  std::function<void(DWORD)> sleep;

  // The real calls; the sync manager's exports stay empty.
  static tray_module_parts defaults();
};

class CQuillmere_TrayModule : public ATL::CAtlExeModuleT<CQuillmere_TrayModule> {
 public:
  using base = ATL::CAtlExeModuleT<CQuillmere_TrayModule>;

  static constexpr UINT k_appid_script = IDR_QUILLMERE_TRAY;
  static LPCWSTR GetAppId() { return L"{9132D439-782D-4836-A59B-FB2C6A7B8DED}"; }
  static const ATL::type_library_info& GetTypeLibrary();

  // One class of the object map: its identity, its script, and how it is made (null while the
  // class is only registered, not served, by this program).
  struct object_map_entry {
    const CLSID* clsid;
    UINT script;
    ATL::_ATL_CREATORFUNC creator;
  };
  // The nine classes in the map's order.
  static std::span<const object_map_entry> ObjectMap();

  // Becomes the program's module for its lifetime, like the class library's module object.
  explicit CQuillmere_TrayModule(tray_module_parts parts = tray_module_parts::defaults());
  ~CQuillmere_TrayModule() override;
  // The module of the running program (the one made last).
  static CQuillmere_TrayModule* Instance();

  HRESULT AddCommonRGSReplacements(ATL::CRegObject* pRegistrar) override;
  // The AppID's script with the product word.
  HRESULT UpdateRegistryAppId(BOOL bRegister);
  // One class's script with its CLSID, the LIBID and the product word (the AutoPlay class adds the
  // drive's display name and where its handlers go).
  HRESULT UpdateRegistryClass(const object_map_entry& entry, BOOL bRegister);
  // Each class's script in the map's order, then the type library; the first failure ends it.
  HRESULT RegisterServer(BOOL bRegTypeLib = FALSE);
  HRESULT UnregisterServer(BOOL bUnRegTypeLib = FALSE);

  // Each object of the program holds the server process; the last one going wakes the shutdown
  // monitor, which ends the main thread's message loop.
  LONG Lock() override;
  LONG Unlock() override;

  // The start-up, the message loop and the shut-down; a failed start-up returns at once.
  HRESULT Run(int nShowCmd = SW_HIDE);
  // S_OK: run the message loop; S_FALSE: skip it but shut down; a failure: end at once.
  HRESULT PreMessageLoop(int nShowCmd);
  // The ordered shut-down; its result is that of revoking the class objects.
  HRESULT PostMessageLoop();
  // The served classes registered suspended, the shutdown monitor started, then the classes
  // shown to activation.
  HRESULT RegisterClassObjects(DWORD dwClsContext, DWORD dwFlags);
  // In the map's order; the first failure stops it and is the result.
  HRESULT RevokeClassObjects();

  // Ends a shutdown monitor that still waits and releases whatever the module still holds, as the
  // destructor does; the program calls it before its end, while the layer's objects still exist.
  void Term();

  // A new session object; E_NOTIMPL when the program gave none.
  HRESULT CreateSession(ISession** session);
  // The tray's own application object, once the start-up made it (null before).
  IQMTrayApplication* TrayApplication() const { return m_spTrayApplication; }

  // The session holder with the \Client setting TempPath; 0x800700B7 when another process holds
  // it, E_FAIL (after one box) for any other failure.
  HRESULT StartSessionHolder();
  // E_FAIL after one box when the holder cannot be stopped.
  HRESULT StopSessionHolder();

  bool m_bInitFailed = false;
  // Set by the last Unlock, which any thread that lets an object go may make.
  std::atomic<bool> m_bActivity{false};
  HANDLE m_hEventShutdown = nullptr;
  ULONG_PTR m_gdiplusToken = 0;
  ATL::CComPtr<IQMTrayApplication> m_spTrayApplication;
  ATL::CComPtr<ISyncManager> m_spSyncManager;
  ATL::CComPtr<ITrayController> m_spTrayController;
  // The minifilter client that Save As hints go to; null until the start-up makes it.
  std::shared_ptr<CQMMinifilterClient> m_spMinifilterClient;

 private:
  void MonitorShutdown();
  void EndMonitor();

  // The process object that threads started with CTF_PROCESS_REF hold.
  // Deleted as its own class: IUnknown has no virtual destructor.
  std::unique_ptr<IUnknown, void (*)(IUnknown*)> m_processObject{nullptr, nullptr};
  tray_module_parts m_parts;
  DWORD m_cookies[9] = {};
  boost::thread m_monitor;
  CQuillmere_TrayModule* previous_;
};
