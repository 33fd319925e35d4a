// ITrayController, the tray controller's interface inside the tray program, and the controller:
// the notification-area icon kept in step with the session and the tasks, the balloon queue, the
// tray menu with its two live lines, the clicks, sign-out, closing and the session's broadcasts.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include <boost/thread/thread.hpp>

#include "Quillmere_Tray.h"
#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "platform/shell/context_menu.h"
#include "syncmanager/api/sync_manager.h"
#include "tray/traycontroller/tray_icon.h"
#include "tray/traycontroller/tray_menu_ids.h"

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

// The icons: 129 signed out, 130 signed in, 131-134 its frames while busy, 139 signed in with
// something to report, 140-143 its frames, 144-147 signing in.
constexpr WORD IDI_TRAY_OFFLINE = 129;
constexpr WORD IDI_TRAY_ONLINE = 130;
constexpr WORD IDI_TRAY_ONLINE_BUSY = 131;
constexpr WORD IDI_TRAY_ATTENTION = 139;
constexpr WORD IDI_TRAY_ATTENTION_BUSY = 140;
constexpr WORD IDI_TRAY_SIGNING_IN = 144;

// The tray's texts.
constexpr UINT IDS_TRAY_ONLINE = 2000;
constexpr UINT IDS_TRAY_OFFLINE = 2001;
constexpr UINT IDS_TRAY_INTERACTION = 2002;
constexpr UINT IDS_TRAY_FAILED = 2003;
constexpr UINT IDS_TRAY_WARNINGS = 2004;
constexpr UINT IDS_TRAY_CONNECTION = 2005;
constexpr UINT IDS_TRAY_SIGNING_IN = 2006;
constexpr UINT IDS_TRAY_STOP_TASKS_QUESTION = 3213;
constexpr UINT IDS_TRAY_NOT_LOGGED_IN = 3800;
constexpr UINT IDS_TRAY_USED_OF = 3801;
constexpr UINT IDS_TRAY_NO_TASK_RUNNING = 3802;
constexpr UINT IDS_TRAY_RUNNING_TASKS = 3803;
constexpr UINT IDS_TRAY_USED = 3804;

// The display flags.
constexpr UINT k_tray_signed_in = 1, k_tray_warnings = 2, k_tray_failed = 4, k_tray_interaction = 8,
               k_tray_connection = 16, k_tray_signing_in = 32;

// Registers the icons, menu and strings above under the module holding this code; answers it.
HINSTANCE RegisterTrayControllerResources();
// The tray's text of that number with its placeholders filled in order ("%s", "%u"), never as a
// printf format: the texts carry the drive's name, which the user chooses.
std::wstring TrayText(UINT id, std::initializer_list<std::wstring> values = {});

class CTrayControllerImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                            public ITrayController,
                            public ITrayIconCallback,
                            public IContextMenu {
 public:
  BEGIN_COM_MAP(CTrayControllerImpl)
  COM_INTERFACE_ENTRY(ITrayController)
  COM_INTERFACE_ENTRY(ITrayIconCallback)
  COM_INTERFACE_ENTRY(IContextMenu)
  END_COM_MAP()

  CTrayControllerImpl();
  ~CTrayControllerImpl() override;

  // Its own reference to the sync manager.
  void SetSyncManager(ISyncManager* pSyncManager) { m_spSyncManager = pSyncManager; }
  // The application object the controller acts through; without one it asks the module's.
  void SetApplication(IQMTrayApplication* application) { m_spApplication = application; }

  // ITrayController
  STDMETHOD(Initialize)() override;
  STDMETHOD(Uninitialize)() override;
  STDMETHOD(UpdateTrayIcon)() override;
  STDMETHOD(AddNotification)(ITrayNotification* pNotification) override;
  STDMETHOD(ShowNotification)(ITrayNotification* pNotification) override;

  // ITrayIconCallback
  STDMETHOD(OnClick)(POINT pt) override;
  STDMETHOD(OnRightButtonDown)(POINT) override { return S_OK; }
  STDMETHOD(OnContextMenu)(POINT) override { return S_OK; }
  STDMETHOD(OnDoubleClick)(POINT pt) override;
  STDMETHOD(OnBalloonClick)() override;
  STDMETHOD(OnBalloonClosed)() override { return S_OK; }
  STDMETHOD(OnEndSession)() override;
  STDMETHOD(OnPowerBroadcast)(int event) override;

  // IContextMenu
  STDMETHOD(QueryContextMenu)(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT uFlags) override;
  STDMETHOD(InvokeCommand)(CMINVOKECOMMANDINFO* pici) override;
  STDMETHOD(GetCommandString)(UINT_PTR, UINT, UINT*, CHAR*, UINT) override { return S_OK; }

  // The window behind the icon (null before Initialize and after Uninitialize).
  HWND IconWindow() const { return m_trayIcon.m_hWnd; }
  bool IsSigningOut() const { return m_bSigningOut.load(); }

  // Signs out, with the question or silently (the reboot flag set); E_ABORT when not answered Yes.
  HRESULT Logout(bool bAsk);
  // Signs out (with the question or not) when signed in and ends the message loop.
  HRESULT Close(bool bAsk);

 private:
  HRESULT GetApplication(ATL::CComPtr<IQMTrayApplication>& application);
  HRESULT GetSessionState(tagSessionState& state);
  void Display(UINT flags, bool animate);
  void QueueServerNotifications();
  void ClearQueue();
  void IconStateThread();
  void NotificationThread();
  void MenuTextThread();
  void SignOutThread(bool bAsk);
  void StopMenuTextThread();
  bool StorageText(std::wstring& text);
  bool TasksText(std::wstring& text);
  void SetOpenMenuText(UINT id, const std::wstring& text);
  void ShowError(const std::exception& error);

  CTrayIcon m_trayIcon;
  HICON m_icons[19] = {};  // 129 to 147
  HICON Icon(WORD id) const { return m_icons[id - IDI_TRAY_OFFLINE]; }

  std::atomic<int> m_lastState{0};
  bool m_busy = false, m_failed = false, m_interaction = false, m_connection = false, m_warnings = false;

  boost::thread m_iconStateThread, m_notificationThread, m_menuTextThread, m_signOutThread;
  std::atomic<HMENU> m_openMenu{nullptr};
  HRESULT m_signOutResult = S_OK;
  // Written by the sign-out thread, read by the main thread's clicks and menu.
  std::atomic<bool> m_bSigningOut{false};

  std::recursive_mutex m_queueLock;
  std::deque<ATL::CComPtr<ITrayNotification>> m_queue;
  ATL::CComPtr<ITrayNotification> m_spCurrent;  // under m_queueLock
  std::mutex m_iconStateLock;

  ATL::CComPtr<ISyncManager> m_spSyncManager;
  ATL::CComPtr<IQMTrayApplication> m_spApplication;
};

// Sleeps on the tick clock, so that a manual clock drives the controller's pauses; an interruption
// point of its thread.
void TrayTickSleep(DWORD milliseconds);
// The same until `milliseconds` after the tick `start`.
void TrayTickSleepFrom(ULONGLONG start, DWORD milliseconds);
