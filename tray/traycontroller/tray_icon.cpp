// The tray icon's window: Shell_NotifyIconW calls, the animation and single-click timers, the
// popup menu and the broadcasts of the session.
#include "tray/traycontroller/tray_icon.h"

#include <algorithm>
#include <cwchar>
#include <stdexcept>

namespace {

// Runs a hidden window that receives the icon's callback messages, timer ticks and session
// broadcasts and hands them to the ITrayIconCallback given to Create. The icon list, current
// frame, tooltip and added flag sit under one recursive mutex, so other threads may change them
// and push them to the shell, while the timers are touched on the window's thread. Create has to
// come before the calls that reach the shell, because m_hWnd and uID 0 together identify the icon
// there. Destroying the window takes the icon away and drops both owner references.
constexpr UINT k_balloon_timeout = 30000;

// Copies at most `limit` characters and terminates.
template <std::size_t N>
void copy_cut(WCHAR (&to)[N], LPCWSTR from, std::size_t limit) {
  // A null source gives an empty string. Both bounds leave room for the terminator: with N = 64
  // and limit 63 the last character copied is at index 62 and the zero lands at 63.
  std::size_t i = 0;
  for (; from && i < limit && i + 1 < N && from[i]; ++i) to[i] = from[i];
  to[i] = 0;
}

POINT cursor_position() {
  POINT pt{};
  GetCursorPos(&pt);
  return pt;
}

}  // namespace

// Manual reset and signalled from the start, so a wait on it returns at once until ShowBalloon
// resets it.
CTrayIcon::CTrayIcon() { m_hBalloonEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr); }

CTrayIcon::~CTrayIcon() {
  if (m_hBalloonEvent) CloseHandle(m_hBalloonEvent);
  ReleaseOwners();
}

HWND CTrayIcon::Create(IContextMenu* context_menu, ITrayIconCallback* callback) {
  // Both references are stored before the window exists, so handlers that run during its creation
  // already find them. If creation fails they stay held until ReleaseOwners.
  m_spContextMenu = context_menu;
  m_spCallback = callback;
  RECT none = {static_cast<LONG>(CW_USEDEFAULT), static_cast<LONG>(CW_USEDEFAULT), static_cast<LONG>(CW_USEDEFAULT),
               static_cast<LONG>(CW_USEDEFAULT)};
  return ATL::CWindowImpl<CTrayIcon, ATL::CWindow, ATL::CFrameWinTraits>::Create(nullptr, none, nullptr,
                                                                                  WS_OVERLAPPEDWINDOW, 0);
}

void CTrayIcon::ReleaseOwners() {
  // Released outside the lock: the owner's last reference may go with them.
  ATL::CComPtr<IContextMenu> menu;
  ATL::CComPtr<ITrayIconCallback> callback;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Detach and Attach move the reference without changing its count and leave the member null,
    // so the second run, from the destructor after OnDestroy, finds nothing to release.
    menu.Attach(m_spContextMenu.Detach());
    callback.Attach(m_spCallback.Detach());
  }
}

NOTIFYICONDATAW CTrayIcon::IconData(UINT flags) const {
  NOTIFYICONDATAW data{};
  // The V3 size ends before hBalloonIcon, which is not used here.
  data.cbSize = NOTIFYICONDATAW_V3_SIZE;
  data.hWnd = m_hWnd;
  data.uID = 0;
  data.uFlags = flags;
  data.uCallbackMessage = WM_TRAYICON_CALLBACK;
  data.hIcon = m_icons.empty() ? nullptr : m_icons[std::min<std::size_t>(m_frame, m_icons.size() - 1)];
  // Copies the whole buffer, terminator included; SetTooltip keeps the text to 127 characters so
  // that there is one.
  std::wmemcpy(data.szTip, m_tooltip, 128);
  return data;
}

bool CTrayIcon::AddIconLocked() {
  NOTIFYICONDATAW data = IconData(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
  m_added = true;
  return true;
}

bool CTrayIcon::AddIcon() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return AddIconLocked();
}

void CTrayIcon::UpdateIcon() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_added) {
    AddIconLocked();
    return;
  }
  NOTIFYICONDATAW data = IconData(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  // The shell forgets its icons when Explorer restarts, and then a modify fails although m_added
  // is true; adding again brings the icon back. If that fails too, m_added stays true and the next
  // update repeats both attempts.
  if (!Shell_NotifyIconW(NIM_MODIFY, &data)) AddIconLocked();
}

bool CTrayIcon::RemoveIcon() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  NOTIFYICONDATAW data = IconData(0);
  // On failure the flag, frame and list are left as they were. On success the handles are only
  // forgotten, not destroyed, so they still belong to whoever passed them in.
  if (!Shell_NotifyIconW(NIM_DELETE, &data)) return false;
  m_added = false;
  m_frame = 0;
  m_icons.clear();
  return true;
}

bool CTrayIcon::IsAdded() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_added;
}

void CTrayIcon::SetTooltip(LPCWSTR text) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  copy_cut(m_tooltip, text, 127);
}

void CTrayIcon::SetList(std::vector<HICON> icons, bool animate) {
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_icons = std::move(icons);
    m_frame = 0;
    m_animate = animate;
  }
  // The timer is the window thread's: it starts or stops it there.
  if (m_hWnd) PostMessageW(m_hWnd, k_animation_request, 0, 0);
}

void CTrayIcon::SetIcon(HICON icon) {
  if (!icon) {
    SetList({}, false);
    RemoveIcon();
    return;
  }
  SetList({icon}, false);
  UpdateIcon();
}

void CTrayIcon::SetAnimation(HICON frame0, HICON frame1, HICON frame2, HICON frame3) {
  // Pushes nothing to the shell itself. The first tick, after 500 ms, moves m_frame from 0 to 1
  // and shows frame1; unless UpdateIcon is called earlier, frame0 first appears on the fourth
  // tick.
  SetList({frame0, frame1, frame2, frame3}, true);
}

void CTrayIcon::ShowBalloon(LPCWSTR title, LPCWSTR text) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // Reset before the shell call: a click or hide may reach the window's thread as soon as the
  // balloon is up, and a later reset would wipe out the signal it set.
  ResetEvent(m_hBalloonEvent);
  NOTIFYICONDATAW data = IconData(NIF_INFO);
  copy_cut(data.szInfoTitle, title, 63);
  copy_cut(data.szInfo, text, 255);
  data.uTimeout = k_balloon_timeout;
  data.dwInfoFlags = NIIF_INFO;
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

LRESULT CTrayIcon::OnAnimationRequest(UINT, WPARAM, LPARAM, BOOL&) {
  bool animate = false;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The flag is read now instead of travelling in the message, so after several quick SetList
    // calls each pending request applies the latest state.
    animate = m_animate;
  }
  KillTimer(k_tray_animation_timer);
  if (animate) SetTimer(k_tray_animation_timer, k_tray_animation_interval);
  return 0;
}

LRESULT CTrayIcon::OnTrayCallback(UINT, WPARAM, LPARAM lParam, BOOL&) {
  const POINT pt = cursor_position();
  // Without a NIM_SETVERSION call, lParam is the bare mouse or balloon message and carries no
  // position, which is why the point is taken from the cursor.
  switch (static_cast<UINT>(lParam)) {
    case WM_LBUTTONDOWN:
      // A click is reported only once the double-click time has passed. A second press within it
      // arrives as WM_LBUTTONDBLCLK and kills the timer, so the owner gets OnDoubleClick alone.
      SetTimer(k_tray_single_click_timer, GetDoubleClickTime());
      break;
    case WM_LBUTTONDBLCLK:
      KillTimer(k_tray_single_click_timer);
      OnDoubleClick(pt);
      break;
    case WM_RBUTTONDOWN:
      OnRightButtonDown(pt);
      break;
    case WM_RBUTTONUP:
      ShowContextMenu(pt);
      break;
    case NIN_BALLOONHIDE:
      OnBalloonHide();
      break;
    case NIN_BALLOONTIMEOUT:
      OnBalloonTimeout();
      break;
    case NIN_BALLOONUSERCLICK:
      OnBalloonClick();
      break;
    default:
      break;
  }
  return 0;
}

LRESULT CTrayIcon::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  if (wParam == k_tray_single_click_timer) {
    // Window timers repeat, so this one is stopped to fire once, and before OnClick, whose handler
    // might pump messages and let another tick in.
    KillTimer(k_tray_single_click_timer);
    OnClick(cursor_position());
    return 0;
  }
  if (wParam == k_tray_animation_timer) {
    {
      std::lock_guard<std::recursive_mutex> guard(m_lock);
      // Four frames run 0, 1, 2, 3, 0; the empty check keeps the modulo from dividing by zero.
      if (!m_icons.empty()) m_frame = (m_frame + 1) % static_cast<unsigned>(m_icons.size());
    }
    UpdateIcon();
    return 0;
  }
  handled = FALSE;
  return 0;
}

LRESULT CTrayIcon::OnPowerBroadcastMessage(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // The local reference keeps the callback alive through the call even if ReleaseOwners clears the
  // member meanwhile. The other handlers do the same.
  ATL::CComPtr<ITrayIconCallback> callback = m_spCallback;
  if (callback) {
    if (wParam == PBT_APMSUSPEND) callback->OnPowerBroadcast(0);
    if (wParam == PBT_APMRESUMEAUTOMATIC) callback->OnPowerBroadcast(1);
  }
  return TRUE;
}

LRESULT CTrayIcon::OnEndSessionMessage(UINT, WPARAM wParam, LPARAM, BOOL&) {
  ATL::CComPtr<ITrayIconCallback> callback = m_spCallback;
  // A zero wParam means the session is not ending after all, so the owner is not told.
  if (wParam && callback) callback->OnEndSession();
  return 0;
}

LRESULT CTrayIcon::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  KillTimer(k_tray_single_click_timer);
  KillTimer(k_tray_animation_timer);
  // Done while m_hWnd still names the window, since NIM_DELETE finds the icon by it. The animation
  // timer is already dead, as its tick would add the icon again through UpdateIcon.
  RemoveIcon();
  ReleaseOwners();
  handled = FALSE;
  return 0;
}

LRESULT CTrayIcon::OnRightButtonDown(POINT pt) {
  ATL::CComPtr<ITrayIconCallback> callback = m_spCallback;
  if (callback) callback->OnRightButtonDown(pt);
  return 0;
}

LRESULT CTrayIcon::ShowContextMenu(POINT pt) {
  if (m_spContextMenu) {
    RunPopupMenu(pt);
  } else {
    ATL::CComPtr<ITrayIconCallback> callback = m_spCallback;
    if (callback) callback->OnContextMenu(pt);
  }
  return 0;
}

HRESULT CTrayIcon::RunPopupMenu(POINT pt) {
  ATL::CComPtr<IContextMenu> menu_object = m_spContextMenu;
  if (!menu_object) return E_FAIL;
  HMENU menu = CreatePopupMenu();
  if (!menu) return E_FAIL;
  HRESULT result = S_OK;
  try {
    if (FAILED(menu_object->QueryContextMenu(menu, 0, 0, 0xFFFFFFFF, CMF_NORMAL)))
      throw std::runtime_error("QueryContextMenu failed");
    // Without the foreground window the menu would stay open when the user clicks elsewhere; the
    // WM_NULL posted after it is the other half of that known remedy.
    SetForegroundWindow(m_hWnd);
    const UINT command =
        static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, pt.x, pt.y, 0, m_hWnd, nullptr));
    PostMessageW(m_hWnd, WM_NULL, 0, 0);
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof(CMINVOKECOMMANDINFO);
    info.hwnd = m_hWnd;
    // A verb whose high word is zero is read as a command offset. The ids start at 0 in
    // QueryContextMenu, so id and offset are equal: item 5 is passed as 5.
    info.lpVerb = reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(command));
    info.nShow = SW_SHOW;
    if (FAILED(menu_object->InvokeCommand(&info))) throw std::runtime_error("InvokeCommand failed");
  } catch (const std::exception&) {
    result = E_FAIL;
  }
  DestroyMenu(menu);
  return result;
}

LRESULT CTrayIcon::OnClick(POINT pt) {
  ATL::CComPtr<ITrayIconCallback> callback = m_spCallback;
  if (callback) callback->OnClick(pt);
  return 0;
}

LRESULT CTrayIcon::OnDoubleClick(POINT pt) {
  ATL::CComPtr<ITrayIconCallback> callback = m_spCallback;
  if (callback) callback->OnDoubleClick(pt);
  return 0;
}

LRESULT CTrayIcon::OnBalloonClick() {
  ATL::CComPtr<ITrayIconCallback> callback = m_spCallback;
  if (callback) callback->OnBalloonClick();
  // Signalled after the callback returns, so a thread waiting on the event wakes when the owner
  // has already handled the click.
  SetEvent(m_hBalloonEvent);
  return 0;
}

LRESULT CTrayIcon::OnBalloonTimeout() {
  ATL::CComPtr<ITrayIconCallback> callback = m_spCallback;
  if (callback) callback->OnBalloonClosed();
  SetEvent(m_hBalloonEvent);
  return 0;
}

LRESULT CTrayIcon::OnBalloonHide() {
  ATL::CComPtr<ITrayIconCallback> callback = m_spCallback;
  if (callback) callback->OnBalloonClosed();
  SetEvent(m_hBalloonEvent);
  return 0;
}
