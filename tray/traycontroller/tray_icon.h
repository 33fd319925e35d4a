// The hidden window behind the tray's notification-area icon: the icon and its animation, the
// tooltip, balloons, single and double clicks, the tray menu and the session's broadcasts, all
// handed to its owner through ITrayIconCallback.
#pragma once

#include <mutex>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlwin.h"
#include "platform/shell/context_menu.h"
#include "platform/windows.h"

struct ITrayIconCallback : IUnknown {
  STDMETHOD(OnClick)(POINT pt) PURE;
  STDMETHOD(OnRightButtonDown)(POINT pt) PURE;
  STDMETHOD(OnContextMenu)(POINT pt) PURE;
  STDMETHOD(OnDoubleClick)(POINT pt) PURE;
  STDMETHOD(OnBalloonClick)() PURE;
  STDMETHOD(OnBalloonClosed)() PURE;
  STDMETHOD(OnEndSession)() PURE;
  STDMETHOD(OnPowerBroadcast)(int event) PURE;
};
QM_DECLARE_IID(ITrayIconCallback, "B6990CA3-A78D-47E8-B525-5AD5C0CA9130");

// The callback message of the icon and the timers of the window.
constexpr UINT WM_TRAYICON_CALLBACK = WM_USER + 1;
constexpr UINT_PTR k_tray_single_click_timer = 1;
constexpr UINT_PTR k_tray_animation_timer = 2;
constexpr UINT k_tray_animation_interval = 500;

class CTrayIcon : public ATL::CWindowImpl<CTrayIcon, ATL::CWindow, ATL::CFrameWinTraits> {
 public:
  static ATL::CWndClassInfo& GetWndClassInfo() {
    static ATL::CWndClassInfo wc = {{sizeof(WNDCLASSEXW), CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, nullptr, 0, 0, nullptr,
                                     nullptr, nullptr, reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(COLOR_WINDOW + 1)),
                                     nullptr, L"Quillmere tray icon", nullptr},
                                    nullptr, nullptr, IDC_ARROW, TRUE, 0, L""};
    return wc;
  }

  CTrayIcon();
  ~CTrayIcon() override;
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;

  BEGIN_MSG_MAP(CTrayIcon)
  MESSAGE_HANDLER(WM_TRAYICON_CALLBACK, OnTrayCallback)
  MESSAGE_HANDLER(WM_TIMER, OnTimer)
  MESSAGE_HANDLER(WM_POWERBROADCAST, OnPowerBroadcastMessage)
  MESSAGE_HANDLER(WM_QUERYENDSESSION, OnQueryEndSession)
  MESSAGE_HANDLER(WM_ENDSESSION, OnEndSessionMessage)
  MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  MESSAGE_HANDLER(k_animation_request, OnAnimationRequest)
  END_MSG_MAP()

  // Keeps both with references and makes the (never shown) window; null when it was not made.
  HWND Create(IContextMenu* context_menu, ITrayIconCallback* callback);

  // Callable from any thread. The icon list changes at once; the animation timer, which belongs
  // to the window's thread, is started or stopped there through a posted request.
  void SetIcon(HICON icon);
  void SetAnimation(HICON frame0, HICON frame1, HICON frame2, HICON frame3);
  bool AddIcon();
  void UpdateIcon();
  bool RemoveIcon();
  void ShowBalloon(LPCWSTR title, LPCWSTR text);
  // At most 127 characters are kept; the owner calls UpdateIcon afterwards.
  void SetTooltip(LPCWSTR text);
  bool IsAdded() const;
  // Set when no balloon is up: reset by ShowBalloon, set by its click, time-out or hiding.
  HANDLE BalloonEvent() const { return m_hBalloonEvent; }

  // The events, each answering 0; the defaults hand them to the callback.
  virtual LRESULT OnRightButtonDown(POINT pt);
  virtual LRESULT ShowContextMenu(POINT pt);
  virtual LRESULT OnClick(POINT pt);
  virtual LRESULT OnDoubleClick(POINT pt);
  virtual LRESULT OnBalloonClick();
  virtual LRESULT OnBalloonTimeout();
  virtual LRESULT OnBalloonHide();

  // The popup menu's run: S_OK, or E_FAIL when the context menu failed to fill it or to run the
  // command (nothing is shown).
  HRESULT RunPopupMenu(POINT pt);

 private:
  static constexpr UINT k_animation_request = WM_APP + 0x51;

  LRESULT OnTrayCallback(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnPowerBroadcastMessage(UINT, WPARAM wParam, LPARAM, BOOL&);
  LRESULT OnQueryEndSession(UINT, WPARAM, LPARAM, BOOL&) { return TRUE; }
  LRESULT OnEndSessionMessage(UINT, WPARAM wParam, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnAnimationRequest(UINT, WPARAM, LPARAM, BOOL&);

  NOTIFYICONDATAW IconData(UINT flags) const;  // under m_lock
  bool AddIconLocked();
  void SetList(std::vector<HICON> icons, bool animate);
  void ReleaseOwners();

  mutable std::recursive_mutex m_lock;
  ATL::CComPtr<IContextMenu> m_spContextMenu;
  ATL::CComPtr<ITrayIconCallback> m_spCallback;
  std::vector<HICON> m_icons;
  unsigned m_frame = 0;
  bool m_added = false;
  bool m_animate = false;
  WCHAR m_tooltip[128] = {};
  HANDLE m_hBalloonEvent = nullptr;
};
