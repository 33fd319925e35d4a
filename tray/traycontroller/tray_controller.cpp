// The tray controller: the icon-state, notification, menu-text and sign-out threads around the
// tray icon window, the tray menu and its commands.
#include "tray/traycontroller/tray_controller.h"

#include <boost/chrono.hpp>

#include "client/vfs/entry_points.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/core/tick_count.h"
#include "platform/kernel/alertable_waits.h"
#include "platform/ui/menus/menus.h"
#include "shellutils/shellutils.h"
#include "tray/app/tray_application.h"
#include "tray/app/tray_module.h"
#include "tray/settings/settings_dialog.h"
#include "tray/traycontroller/tray_notifications.h"
#include "utils/settings/settings_groups.h"
#include "platform/core/text.h"

namespace {

std::wstring widen(const std::string& utf8) { return win::utf8_to_wide(utf8); }

// Failure is thrown, not returned, so that StorageText's one handler covers it together with the
// client's own exceptions and the text is tried again.
std::wstring size_text(LONGLONG size) {
  LPWSTR text = nullptr;
  if (FAILED(ShellUtils::SizeToString(size, 0, 4, 1, &text)) || !text) throw std::runtime_error("SizeToString failed");
  std::wstring out(text);
  CoTaskMemFree(text);
  return out;
}

// The session object's state; the failures of getting it are returned.
HRESULT session_state(IQMTrayApplication* application, tagSessionState& state, ISession** session_out) {
  ATL::CComPtr<ISession> session;
  HRESULT hr = application->GetSession(&session);
  if (FAILED(hr)) return hr;
  // A success without an object becomes an error, so callers may use the session whenever this
  // function succeeds.
  if (!session) return E_POINTER;
  if (FAILED(hr = session->GetState(&state))) return hr;
  // Detach passes the reference to the caller, who must release it. On every failure session_out
  // is left untouched.
  if (session_out) *session_out = session.Detach();
  return S_OK;
}

// The popup window ("#32768") of this process that shows the menu, null when none does.
HWND shown_popup_of(HMENU menu) {
  // Carries the wanted menu in and the window out through the one LPARAM, because a lambda passed
  // as a plain callback cannot capture anything.
  struct search {
    HMENU menu;
    HWND found;
  } s{menu, nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM param) {
        auto* s = reinterpret_cast<search*>(param);
        wchar_t name[16] = {};
        DWORD process = 0;
        GetWindowThreadProcessId(hwnd, &process);
        // "#32768" is the system's class for popup menus. A longer class name is cut to 15
        // characters by the buffer and cannot match by accident. The process test comes first, so
        // the SendMessageW below goes only to windows of this process. TRUE goes on with the
        // enumeration, FALSE ends it.
        if (process != GetCurrentProcessId() || !IsWindowVisible(hwnd) || GetClassNameW(hwnd, name, 16) == 0 ||
            std::wstring(name) != L"#32768")
          return TRUE;
        if (reinterpret_cast<HMENU>(SendMessageW(hwnd, MN_GETHMENU, 0, 0)) != s->menu) return TRUE;
        s->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

}  // namespace

// Counts from now; TrayTickSleepFrom lets a loop count from the beginning of its round instead.
void TrayTickSleep(DWORD milliseconds) { TrayTickSleepFrom(GetTickCount64(), milliseconds); }

// Sleeps until the given time has passed since start, so work already done in the round is part of
// the pause. With start at 1000, a pause of 500 and the tick at 1120, 380 ms are left to sleep.
void TrayTickSleepFrom(ULONGLONG start, DWORD milliseconds) {
  for (;;) {
    const ULONGLONG passed = GetTickCount64() - start;
    if (passed >= milliseconds) {
      // A round that used up its whole pause never reaches sleep_for, the other place where an
      // interruption is noticed. Without this point a loop whose rounds always overrun could not
      // be stopped here.
      boost::this_thread::interruption_point();
      return;
    }
    // The system's tick moves with the time slept: one sleep to the end. A test's manual clock
    // moves by hand, so it is looked at again every few milliseconds.
    const ULONGLONG left = milliseconds - passed;
    const ULONGLONG step = win::manual_tick_clock_in_force() ? std::min<ULONGLONG>(left, 10) : left;
    boost::this_thread::sleep_for(boost::chrono::milliseconds(step));
  }
}

// Loads 19 icons with consecutive resource ids into m_icons, index 0 being IDI_TRAY_OFFLINE. The
// ids have to stay consecutive, because Display also counts upwards from the first frame of an
// animation.
CTrayControllerImpl::CTrayControllerImpl() {
  HINSTANCE module = RegisterTrayControllerResources();
  for (WORD id = IDI_TRAY_OFFLINE; id < IDI_TRAY_OFFLINE + 19; ++id)
    m_icons[id - IDI_TRAY_OFFLINE] = LoadIconW(module, MAKEINTRESOURCEW(id));
}

CTrayControllerImpl::~CTrayControllerImpl() {
  // A controller released without Uninitialize still ends its threads before its members go.
  for (boost::thread* t : {&m_menuTextThread, &m_notificationThread, &m_iconStateThread, &m_signOutThread}) {
    if (!t->joinable()) continue;
    // An interrupt is only a request, taken up at the thread's next interruption point, so the
    // join has to follow.
    t->interrupt();
    t->join();
  }
  // The window goes after the joins, because the joined threads draw the icon and show balloons
  // through it.
  if (m_trayIcon.m_hWnd) m_trayIcon.DestroyWindow();
}

// The controller's own application comes first and the module's is the fallback. The caller gets a
// counted reference, and success means that the pointer is not null.
HRESULT CTrayControllerImpl::GetApplication(ATL::CComPtr<IQMTrayApplication>& application) {
  application = m_spApplication;
  if (!application) {
    CQuillmere_TrayModule* module = CQuillmere_TrayModule::Instance();
    if (module) application = module->m_spTrayApplication;
  }
  return application ? S_OK : E_UNEXPECTED;
}

HRESULT CTrayControllerImpl::GetSessionState(tagSessionState& state) {
  ATL::CComPtr<IQMTrayApplication> application;
  HRESULT hr = GetApplication(application);
  if (FAILED(hr)) return hr;
  return session_state(application, state, nullptr);
}

void CTrayControllerImpl::ShowError(const std::exception& error) {
  ShowShellMessageBoxCaption(nullptr, GetNamespaceDisplayName().c_str(), widen(error.what()).c_str(), MB_ICONERROR);
}

// ---- ITrayController

STDMETHODIMP CTrayControllerImpl::Initialize() {
  try {
    // The window has to exist before the threads start, since both of them work on it.
    if (!m_trayIcon.Create(static_cast<IContextMenu*>(this), static_cast<ITrayIconCallback*>(this))) return E_FAIL;
    Display(0, false);
    m_iconStateThread = boost::thread([this] { IconStateThread(); });
    m_notificationThread = boost::thread([this] { NotificationThread(); });
    // A failure in this block returns with the window and both threads already running;
    // Uninitialize or the destructor ends them.
    if (ModuleSettings().Login.AutoLogin.GetValue()) {
      ATL::CComPtr<IQMTrayApplication> application;
      HRESULT hr = GetApplication(application);
      ATL::CComPtr<ISession> session;
      if (SUCCEEDED(hr)) hr = application->GetSession(&session);
      if (FAILED(hr)) return hr;
      // The result is not looked at: the icon thread notices the changed session state in one of
      // its next rounds and shows it.
      if (session) session->Autologin(1);
    }
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

// Signs out without a question, then ends the threads, then removes the window they use. Logout's
// result is ignored, so a failed sign-out does not keep the rest from being taken down.
STDMETHODIMP CTrayControllerImpl::Uninitialize() {
  try {
    Logout(false);
    // Stands for both long-running threads, which Initialize starts together. After a join it is
    // false, so a second call skips this part.
    if (m_iconStateThread.joinable()) {
      StopMenuTextThread();
      m_notificationThread.interrupt();
      m_notificationThread.join();
      m_iconStateThread.interrupt();
      m_iconStateThread.join();
    }
    if (m_trayIcon.m_hWnd) m_trayIcon.DestroyWindow();
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

// Signed in takes precedence over signing in, and neither of them means offline. For example,
// k_tray_signed_in with k_tray_failed and animate set gives the four busy attention frames and a
// tip of the online text, the user line and the failed line. It takes no lock itself: Initialize
// calls it before the threads start, and UpdateTrayIcon calls it under m_iconStateLock.
void CTrayControllerImpl::Display(UINT flags, bool animate) {
  std::wstring tip;
  if (flags & k_tray_signed_in) {
    const std::wstring online = TrayText(IDS_TRAY_ONLINE);
    // Failing to get the user's name costs only the user line; the icon and the rest of the tip
    // are still set.
    try {
      tip = online + L"\nUser: " + widen(vfs::quillmere()->get_user_info()->user_name);
    } catch (const std::exception&) {
      tip = online;
    }
    const bool attention = flags & (k_tray_warnings | k_tray_failed | k_tray_interaction | k_tray_connection);
    const WORD still = attention ? IDI_TRAY_ATTENTION : IDI_TRAY_ONLINE;
    // Names the first of four consecutive icon ids that make up the animation.
    const WORD frames = attention ? IDI_TRAY_ATTENTION_BUSY : IDI_TRAY_ONLINE_BUSY;
    const std::pair<UINT, UINT> lines[] = {{k_tray_warnings, IDS_TRAY_WARNINGS},
                                           {k_tray_failed, IDS_TRAY_FAILED},
                                           {k_tray_interaction, IDS_TRAY_INTERACTION},
                                           {k_tray_connection, IDS_TRAY_CONNECTION}};
    for (const auto& [flag, text] : lines)
      if (flags & flag) tip += L"\n" + TrayText(text);
    if (animate)
      m_trayIcon.SetAnimation(Icon(frames), Icon(frames + 1), Icon(frames + 2), Icon(frames + 3));
    else
      m_trayIcon.SetIcon(Icon(still));
  } else if (flags & k_tray_signing_in) {
    tip = TrayText(IDS_TRAY_SIGNING_IN);
    if (animate)
      m_trayIcon.SetAnimation(Icon(IDI_TRAY_SIGNING_IN), Icon(IDI_TRAY_SIGNING_IN + 1), Icon(IDI_TRAY_SIGNING_IN + 2),
                              Icon(IDI_TRAY_SIGNING_IN + 3));
    else
      m_trayIcon.SetIcon(Icon(IDI_TRAY_SIGNING_IN));
  } else {
    tip = TrayText(IDS_TRAY_OFFLINE);
    m_trayIcon.SetIcon(Icon(IDI_TRAY_OFFLINE));
  }
  // The shell's tip field holds 128 characters including the terminating zero, so a long user name
  // or many status lines are cut at 127.
  m_trayIcon.SetTooltip(tip.substr(0, 127).c_str());
  m_trayIcon.UpdateIcon();
}

STDMETHODIMP CTrayControllerImpl::UpdateTrayIcon() {
  // The method is part of the controller's interface as well as the icon thread's work, so two
  // updates could otherwise mix their comparisons of the last state and flags.
  std::lock_guard<std::mutex> guard(m_iconStateLock);
  try {
    ATL::CComPtr<IQMTrayApplication> application;
    HRESULT hr = GetApplication(application);
    if (FAILED(hr)) return hr;
    // 1. A taskbar that started again has forgotten the icon.
    if (m_trayIcon.IsAdded()) {
      // With no flags set, NIM_MODIFY changes nothing and merely tells whether the taskbar still
      // knows this window's icon; the id stays 0 from the initialization. If the call fails, the
      // icon is added again.
      NOTIFYICONDATAW probe{};
      probe.cbSize = NOTIFYICONDATAW_V3_SIZE;
      probe.hWnd = m_trayIcon.m_hWnd;
      if (!Shell_NotifyIconW(NIM_MODIFY, &probe)) m_trayIcon.AddIcon();
    }
    // 2.-3.
    tagSessionState state = sessionState_loggedoff;
    // Returning here leaves the last state and flags as they were, so the next round compares
    // against what is really shown.
    if (FAILED(hr = session_state(application, state, nullptr))) return hr;
    if (state != m_lastState.load()) {
      // Every flag goes with the display it showed in: the next summary is compared with nothing
      // shown, so failed, warning and waiting tasks show again. A renewed sign-in goes from signed
      // in to signing in without a round seeing the signed-out state between.
      auto forget_flags = [this] {
        m_busy = false;
        m_failed = false;
        m_interaction = false;
        m_connection = false;
        m_warnings = false;
      };
      switch (state) {
        case sessionState_loggedin:
          Display(k_tray_signed_in, false);
          forget_flags();
          // Runs when the state changes to signed in, not in each round, so the server's
          // notifications are not queued again every half second.
          QueueServerNotifications();
          break;
        case sessionState_login_in_progress:
          Display(k_tray_signing_in, true);
          forget_flags();
          break;
        case sessionState_loggedoff:
          Display(0, false);
          // Notifications still waiting belong to the session that has ended and are not shown any
          // more.
          ClearQueue();
          forget_flags();
          break;
        // A sign-out in progress keeps the look it started with. Its summary is still read below,
        // so a task that ends meanwhile can change the icon.
        default:
          break;
      }
      // Stored only after the display has changed: if a step above throws, the next round sees the
      // same difference and tries again.
      m_lastState = state;
    }
    // 4.
    if (!m_spSyncManager) return E_UNEXPECTED;
    int manager_state = 0;
    if (FAILED(hr = m_spSyncManager->GetState(&manager_state))) return hr;
    if ((state == sessionState_loggedin || state == sessionState_logoff_in_progress) && manager_state == 1) {
      SYNC_MANAGER_SUMMARY summary{};
      if (FAILED(hr = m_spSyncManager->GetSummary(&summary))) return hr;
      const bool busy = summary.uInProgress || summary.bSaveAsInProgress;
      const bool failed = summary.uFailed != 0;
      const bool interaction = summary.uWaitForUserInteraction != 0;
      const bool connection = summary.uWaitForConnection != 0;
      const bool warnings = summary.uSucceededWithWarnings != 0;
      // The icon is redrawn only when one of the five values differs from what is shown. If a task
      // starts and nothing else has changed, busy alone goes to true and the online icon is
      // replaced by its animation.
      if (busy != m_busy || failed != m_failed || interaction != m_interaction || connection != m_connection ||
          warnings != m_warnings) {
        m_busy = busy;
        m_failed = failed;
        m_interaction = interaction;
        m_connection = connection;
        m_warnings = warnings;
        Display(k_tray_signed_in | (warnings ? k_tray_warnings : 0) | (failed ? k_tray_failed : 0) |
                    (interaction ? k_tray_interaction : 0) | (connection ? k_tray_connection : 0),
                busy);
      }
    }
    return S_OK;
  } catch (const boost::thread_interrupted&) {
    // The interruption has to reach IconStateThread, whose handler ends the loop. Swallowed here,
    // the request would be used up and the join would wait for a thread that runs on.
    throw;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

void CTrayControllerImpl::QueueServerNotifications() {
  // Held over the whole loop, so the notifications of one fetch stand together in the queue in the
  // order the server gave them.
  std::lock_guard<std::recursive_mutex> guard(m_queueLock);
  try {
    const std::list<vfs::notification> notes = vfs::quillmere()->get_notifications().get();
    for (const vfs::notification& note : notes) {
      ATL::CComPtr<ITrayNotification> made;
      // Gives access to the setters of the concrete class. The object is kept alive first by made
      // and then by the queue.
      CTrayNotificationServerImpl* server = nullptr;
      // The first notification that cannot be created ends the loop; those already queued stay.
      if (FAILED(CreateTrayNotification(widen(note.title).c_str(), widen(note.text).c_str(), &made, &server))) break;
      server->SetKind(note.type);
      server->SetLink(widen(note.url));
      m_queue.push_back(made);
    }
  } catch (const std::exception& error) {
    ShowError(error);
  }
}

void CTrayControllerImpl::ClearQueue() {
  std::lock_guard<std::recursive_mutex> guard(m_queueLock);
  m_queue.clear();
}

void CTrayControllerImpl::IconStateThread() {
  try {
    for (;;) {
      // Taken before the update, so rounds begin about 500 ms apart however long the update takes,
      // as long as it is shorter than that.
      const ULONGLONG round = GetTickCount64();
      // The result is ignored on purpose of the loop: a failed round changes nothing for the
      // thread, and the next one asks again.
      UpdateTrayIcon();
      TrayTickSleepFrom(round, 500);
    }
  } catch (const boost::thread_interrupted&) {
  }
}

void CTrayControllerImpl::NotificationThread() {
  try {
    for (;;) {
      // The pause counts from the balloon's showing: balloons stand at least 3 s apart.
      const ULONGLONG looked = GetTickCount64();
      ATL::CComPtr<ITrayNotification> next;
      {
        // The lock covers only taking the entry out; fetching the texts and showing the balloon
        // happen without it, so AddNotification need not wait for them.
        std::lock_guard<std::recursive_mutex> guard(m_queueLock);
        if (!m_queue.empty()) {
          next = m_queue.front();
          m_queue.pop_front();
          // Set before the balloon appears, so that a click on it finds this notification and not
          // the one before.
          m_spCurrent = next;
        }
      }
      bool shown = false;
      if (next) {
        LPWSTR title = nullptr, text = nullptr;
        if (SUCCEEDED(next->GetTitle(&title)) && SUCCEEDED(next->GetText(&text))) {
          m_trayIcon.ShowBalloon(title, text);
          shown = true;
        }
        // CoTaskMemFree accepts null, so this also covers a title or text that was never
        // delivered.
        CoTaskMemFree(title);
        CoTaskMemFree(text);
      }
      // After a balloon the queue rests for three seconds; an empty queue is looked at every half
      // second. A notification whose texts failed is already out of the queue, so it is dropped
      // and the next one follows after 500 ms.
      TrayTickSleepFrom(looked, shown ? 3000 : 500);
    }
  } catch (const boost::thread_interrupted&) {
  }
}

// Only queues the notification, taking a reference to it; NotificationThread shows it when its
// turn comes.
STDMETHODIMP CTrayControllerImpl::AddNotification(ITrayNotification* pNotification) {
  if (!pNotification) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_queueLock);
  m_queue.emplace_back(pNotification);
  return S_OK;
}

// Passes by the queue and keeps the caller until the balloon's event is signalled, dispatching the
// calling thread's messages meanwhile so that its windows stay responsive.
STDMETHODIMP CTrayControllerImpl::ShowNotification(ITrayNotification* pNotification) {
  if (!pNotification) return E_POINTER;
  LPWSTR title = nullptr, text = nullptr;
  HRESULT hr = pNotification->GetTitle(&title);
  if (SUCCEEDED(hr)) hr = pNotification->GetText(&text);
  if (SUCCEEDED(hr)) {
    {
      std::lock_guard<std::recursive_mutex> guard(m_queueLock);
      m_spCurrent = pNotification;
    }
    m_trayIcon.ShowBalloon(title, text);
    HANDLE event = m_trayIcon.BalloonEvent();
    for (;;) {
      const DWORD woke = MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT);
      // With one handle, WAIT_OBJECT_0 is the balloon's event and WAIT_OBJECT_0 + 1 means that
      // messages are waiting. Every other result, a failed wait included, also ends the loop.
      if (woke != WAIT_OBJECT_0 + 1) break;
      MSG msg;
      bool quit = false;
      // The queue has to be emptied completely, because the wait wakes only for input that has
      // arrived since the queue was last examined.
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          // PeekMessageW has taken WM_QUIT out of the queue; it is posted again so that the
          // caller's own message loop ends too.
          PostQuitMessage(static_cast<int>(msg.wParam));
          quit = true;
          break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      if (quit) break;
    }
  }
  CoTaskMemFree(title);
  CoTaskMemFree(text);
  return hr;
}

// ---- ITrayIconCallback

STDMETHODIMP CTrayControllerImpl::OnClick(POINT) {
  // SignOutThread sets this flag around the Logoff call, so a click during a sign-out opens no
  // window on the ending session.
  if (m_bSigningOut) return S_OK;
  ATL::CComPtr<IQMTrayApplication> application;
  HRESULT hr = GetApplication(application);
  ATL::CComPtr<IUserInterface> ui;
  if (SUCCEEDED(hr)) hr = application->GetUserInterface(&ui);
  if (SUCCEEDED(hr) && ui) hr = ui->ShowSyncWindow(syncWindowSelect_none);
  return hr;
}

// Failures are dropped here and S_OK is returned in any case, while OnClick hands its failure
// back.
STDMETHODIMP CTrayControllerImpl::OnDoubleClick(POINT) {
  if (m_bSigningOut) return S_OK;
  ATL::CComPtr<IQMTrayApplication> application;
  ATL::CComPtr<IUserInterface> ui;
  if (SUCCEEDED(GetApplication(application)) && SUCCEEDED(application->GetUserInterface(&ui)) && ui) {
    ATL::CComBSTR root(L"");
    ui->ShowFolder(root, userInterfaceShowFolderMode_none, TRUE);
  }
  return S_OK;
}

STDMETHODIMP CTrayControllerImpl::OnBalloonClick() {
  ATL::CComPtr<ITrayNotification> current;
  {
    // The reference is copied under the lock and used outside it: NotificationThread may replace
    // m_spCurrent during the click, and the copy keeps the clicked notification alive.
    std::lock_guard<std::recursive_mutex> guard(m_queueLock);
    current = m_spCurrent;
  }
  if (current) current->OnClick(POINT{}, 0);
  return S_OK;
}

// No question is asked, because an ending Windows session should not be held up by a message box.
STDMETHODIMP CTrayControllerImpl::OnEndSession() { return Close(false); }

STDMETHODIMP CTrayControllerImpl::OnPowerBroadcast(int event) {
  if (!m_spSyncManager) return E_UNEXPECTED;
  // Only the events 0 and 1 are passed on to the tasks; any other value is refused before it
  // reaches the sync manager.
  if (event != 0 && event != 1) return E_NOTIMPL;
  return m_spSyncManager->NotifyEventAll(event);
}

// ---- the tray menu

STDMETHODIMP CTrayControllerImpl::QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                                                   UINT) {
  ATL::CComPtr<IQMTrayApplication> application;
  if (FAILED(GetApplication(application))) return E_UNEXPECTED;
  // A fresh copy is loaded each time, so the items deleted below are back the next time the menu
  // opens.
  HMENU loaded = LoadMenuW(RegisterTrayControllerResources(), MAKEINTRESOURCEW(IDR_TRAY_MENU));
  if (!loaded) return HRESULT_FROM_WIN32(GetLastError());
  // The popup is part of the loaded menu, so each exit destroys only loaded and the submenu goes
  // with it.
  HMENU popup = GetSubMenu(loaded, 0);
  tagSessionState state = sessionState_loggedoff;
  HRESULT hr = popup ? session_state(application, state, nullptr) : E_FAIL;
  if (FAILED(hr)) {
    DestroyMenu(loaded);
    return hr;
  }
  const bool signed_in = state == sessionState_loggedin;
  const bool signing_in = state == sessionState_login_in_progress;
  const bool signing_out = m_bSigningOut;
  const auto enable = [popup](UINT id, bool on) { EnableMenuItem(popup, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)); };
  // Signing in is offered only when no session exists or is being made. Signing out and the
  // windows of an account need a finished sign-in and no sign-out under way.
  enable(ID_TRAY_LOGIN, !(signed_in || signing_in));
  for (UINT id : {ID_TRAY_LOGOUT, ID_TRAY_SYNC_WINDOW, ID_TRAY_ACCOUNT, ID_TRAY_UPGRADE})
    enable(id, signed_in && !signing_out);
  enable(ID_TRAY_CLOSE, !signing_out);
  enable(ID_TRAY_SETTINGS, true);
  enable(ID_TRAY_ABOUT, true);
  if (!signing_out) DeleteMenu(popup, ID_TRAY_LOGOUT_IN_PROGRESS, MF_BYCOMMAND);
  if (!(signed_in || signing_in) || signing_out) {
    // The separator after the first line goes with it, unless the sign-out line stays above it.
    int first_line = -1;
    for (int i = 0; i < GetMenuItemCount(popup); ++i)
      if (GetMenuItemID(popup, i) == ID_TRAY_STORAGE_LINE) first_line = i;
    // Deleted by position, and before the storage line itself: with that line at position 0 the
    // separator is at 1, and removing the line first would move it.
    if (!signing_out && first_line >= 0) DeleteMenu(popup, static_cast<UINT>(first_line + 1), MF_BYPOSITION);
    DeleteMenu(popup, ID_TRAY_STORAGE_LINE, MF_BYCOMMAND);
    DeleteMenu(popup, ID_TRAY_TASKS_LINE, MF_BYCOMMAND);
  }
  using merge_fn = UINT (*)(HMENU, HMENU, UINT, UINT, UINT, ULONG);
  HMODULE shell = LoadLibraryW(L"shell32.dll");
  // The function is looked up by ordinal: GetProcAddress treats a name pointer with a zero high
  // word as a number.
  auto merge = shell ? reinterpret_cast<merge_fn>(GetProcAddress(shell, reinterpret_cast<LPCSTR>(ULONG_PTR{67}))) : nullptr;
  if (!merge) {
    if (shell) FreeLibrary(shell);
    DestroyMenu(loaded);
    return E_FAIL;
  }
  merge(hmenu, popup, indexMenu, idCmdFirst, idCmdLast, 0);
  FreeLibrary(shell);
  DestroyMenu(loaded);
  // The thread of an earlier menu is joined before m_openMenu and m_menuTextThread are given new
  // values, so it cannot write its texts into the new menu.
  StopMenuTextThread();
  m_openMenu = hmenu;
  m_menuTextThread = boost::thread([this] { MenuTextThread(); });
  return S_OK;
}

void CTrayControllerImpl::StopMenuTextThread() {
  if (!m_menuTextThread.joinable()) return;
  m_menuTextThread.interrupt();
  m_menuTextThread.join();
}

// True means that the text is final, which includes the one for a signed-out client; false asks
// MenuTextThread to try again.
bool CTrayControllerImpl::StorageText(std::wstring& text) {
  try {
    auto client = vfs::quillmere();
    if (!client->logged_in()) {
      text = TrayText(IDS_TRAY_NOT_LOGGED_IN);
      return true;
    }
    vfs::storage_info storage;
    client->get_storage_info(storage);
    const int level = client->get_user_info()->level;
    const std::wstring used = size_text(storage.storage_used);
    // A negative maximum, or a level from 10 to 15, gives the used size alone. Level 9 with a
    // maximum of zero or more gives "used of maximum".
    if (storage.max_storage < 0 || (level >= 10 && level <= 15))
      text = TrayText(IDS_TRAY_USED, {used});
    else
      text = TrayText(IDS_TRAY_USED_OF, {used, size_text(storage.max_storage)});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Follows the same rule as StorageText: being signed out is an answer, while a failed state or
// summary is a reason to ask again. Three running tasks give the running text with "3" put in.
bool CTrayControllerImpl::TasksText(std::wstring& text) {
  tagSessionState state = sessionState_loggedoff;
  if (FAILED(GetSessionState(state))) return false;
  if (state != sessionState_loggedin) {
    text = TrayText(IDS_TRAY_NOT_LOGGED_IN);
    return true;
  }
  SYNC_MANAGER_SUMMARY summary{};
  if (!m_spSyncManager || FAILED(m_spSyncManager->GetSummary(&summary))) return false;
  text = summary.uInProgress ? TrayText(IDS_TRAY_RUNNING_TASKS, {std::to_wstring(summary.uInProgress)})
                             : TrayText(IDS_TRAY_NO_TASK_RUNNING);
  return true;
}

void CTrayControllerImpl::SetOpenMenuText(UINT id, const std::wstring& text) {
  // A local copy, because InvokeCommand may clear the member on another thread while the text is
  // being set.
  HMENU menu = m_openMenu;
  if (!menu) return;
  // The shown popup keeps its top edge where the user saw it.
  HWND popup = shown_popup_of(menu);
  RECT before{};
  const bool shown = popup && GetWindowRect(popup, &before);
  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_STRING | MIIM_FTYPE;
  info.fType = MFT_STRING;
  // The structure's field is not const, though SetMenuItemInfoW only reads the string.
  info.dwTypeData = const_cast<LPWSTR>(text.c_str());
  SetMenuItemInfoW(menu, id, FALSE, &info);
  RECT after{};
  // A new text can change the popup's size and so move it. If its top went from 300 to 290, it is
  // put back at 300, with the left edge that the system has just chosen.
  if (shown && GetWindowRect(popup, &after) && after.top != before.top)
    SetWindowPos(popup, nullptr, after.left, before.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
}

void CTrayControllerImpl::MenuTextThread() {
  try {
    bool storage_done = false, tasks_done = false;
    // Ends when both lines have their text, when InvokeCommand clears m_openMenu, or when
    // StopMenuTextThread interrupts it. Each line has its own flag, so a slow or failing one does
    // not make the finished one be asked for again.
    while (m_openMenu && !(storage_done && tasks_done)) {
      boost::this_thread::interruption_point();
      std::wstring text;
      if (!storage_done && StorageText(text)) {
        SetOpenMenuText(ID_TRAY_STORAGE_LINE, text);
        storage_done = true;
      }
      if (!tasks_done && TasksText(text)) {
        SetOpenMenuText(ID_TRAY_TASKS_LINE, text);
        tasks_done = true;
      }
      // A failed text is asked again; a short pause keeps a lasting failure from spinning.
      if (!(storage_done && tasks_done)) TrayTickSleep(20);
    }
  } catch (const boost::thread_interrupted&) {
  }
}

STDMETHODIMP CTrayControllerImpl::InvokeCommand(CMINVOKECOMMANDINFO* pici) {
  // Cleared before anything else, even before pici is checked: the menu is closed by now, and this
  // ends the text thread's loop. The tray icon calls this method for a dismissed menu too.
  m_openMenu = nullptr;
  if (!pici) return E_INVALIDARG;
  // A small number in the pointer is a command id, and a non-zero high part means a pointer to a
  // string. Id 11, for example, shifts to 0 and goes on to the switch.
  if (reinterpret_cast<ULONG_PTR>(pici->lpVerb) >> 16) return S_OK;  // a verb by name
  const UINT command = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(pici->lpVerb));
  ATL::CComPtr<IQMTrayApplication> application;
  // Success guarantees a non-null interface, so the cases below use ui without a further check.
  const auto user_interface = [&](ATL::CComPtr<IUserInterface>& ui) {
    HRESULT hr = GetApplication(application);
    if (SUCCEEDED(hr)) hr = application->GetUserInterface(&ui);
    if (SUCCEEDED(hr) && !ui) hr = E_POINTER;
    return hr;
  };
  ATL::CComPtr<IUserInterface> ui;
  HRESULT hr = S_OK;
  switch (command) {
    case ID_TRAY_LOGIN: {
      ATL::CComPtr<ISession> session;
      hr = GetApplication(application);
      if (SUCCEEDED(hr)) hr = application->GetSession(&session);
      if (SUCCEEDED(hr) && !session) hr = E_POINTER;
      if (SUCCEEDED(hr)) hr = session->Login(reinterpret_cast<LONG_PTR>(GetDesktopWindow()));
      if (SUCCEEDED(hr) && SUCCEEDED(hr = user_interface(ui))) {
        ATL::CComBSTR root(L"");
        hr = ui->ShowFolder(root, userInterfaceShowFolderMode_show_error, TRUE);
      }
      if (SUCCEEDED(hr)) return S_OK;
      // A failure at any step of signing in, or of opening the folder afterwards, ends in a
      // sign-out, and the caller gets Logout's result instead of the original error.
      return Logout(true);
    }
    case ID_TRAY_LOGOUT:
      return Logout(true);
    case ID_TRAY_ABOUT:
      if (FAILED(hr = user_interface(ui))) return hr;
      return ui->ShowAboutDialog();
    case ID_TRAY_UPGRADE:
      if (FAILED(hr = user_interface(ui))) return hr;
      return ui->ShowAccountWindow(qmAccountPage_upgrade);
    case ID_TRAY_ACCOUNT:
      if (FAILED(hr = user_interface(ui))) return hr;
      return ui->ShowAccountWindow(qmAccountPage_info);
    case ID_TRAY_SYNC_WINDOW:
      if (FAILED(hr = user_interface(ui))) return hr;
      return ui->ShowSyncWindow(syncWindowSelect_none);
    case ID_TRAY_CLOSE:
      return Close(true);
    case ID_TRAY_SETTINGS: {
      CSettingsDlg settings;
      // The sync manager window shows speeds as the sheet may just have changed them.
      if (settings.DoModal(::GetActiveWindow()) == IDOK && m_spSyncManager) m_spSyncManager->RefreshUI();
      return S_OK;
    }
    default:
      return S_OK;
  }
}

// ---- sign-out and closing

HRESULT CTrayControllerImpl::Logout(bool bAsk) {
  try {
    ATL::CComPtr<IQMTrayApplication> application;
    HRESULT hr = GetApplication(application);
    if (FAILED(hr)) return hr;
    ATL::CComPtr<ISession> session;
    tagSessionState state = sessionState_loggedoff;
    if (FAILED(hr = session_state(application, state, &session))) return hr;
    // This stops the automatic sign-in; SignOutThread then calls Logoff only if the session
    // nevertheless counts as signed in.
    if (state == sessionState_login_in_progress) session->StopAutologin();
    if (!m_spSyncManager) return E_UNEXPECTED;
    int manager_state = 0;
    if (FAILED(hr = m_spSyncManager->GetState(&manager_state))) return hr;
    if (manager_state == 1) {
      SYNC_MANAGER_SUMMARY summary{};
      if (FAILED(hr = m_spSyncManager->GetSummary(&summary))) return hr;
      // The question comes only when the caller wants one and tasks are running. Any answer but
      // Yes gives E_ABORT, which also keeps Close from quitting.
      if (bAsk && (summary.uInProgress || summary.bSaveAsInProgress) &&
          ShowShellMessageBoxCaption(nullptr, GetNamespaceDisplayName().c_str(),
                                     TrayText(IDS_TRAY_STOP_TASKS_QUESTION).c_str(),
                                     MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
        return E_ABORT;
    }
    // The thread of an earlier sign-out has to be joined before the object is used for a new one.
    if (m_signOutThread.joinable()) m_signOutThread.join();
    // Reset because SignOutThread leaves the result alone when nobody is signed in; an earlier
    // failure would otherwise be returned again.
    m_signOutResult = S_OK;
    // Logoff runs on its own thread so that this one can go on dispatching messages while it
    // waits; the tray menu can then still open and show that the sign-out is in progress.
    m_signOutThread = boost::thread([this, bAsk] { SignOutThread(bAsk); });
    JoinDispatchingMessages(m_signOutThread, nullptr);
    return m_signOutResult;
  } catch (const std::exception& error) {
    ShowError(error);
    return E_FAIL;
  }
}

void CTrayControllerImpl::SignOutThread(bool bAsk) {
  ATL::CComPtr<IQMTrayApplication> application;
  HRESULT hr = GetApplication(application);
  ATL::CComPtr<ISession> session;
  tagSessionState state = sessionState_loggedoff;
  if (SUCCEEDED(hr)) hr = session_state(application, state, &session);
  if (FAILED(hr)) {
    m_signOutResult = hr;
    return;
  }
  // The state is read afresh on this thread, since it may have changed while the question was
  // open. With nobody signed in there is nothing to do, and the S_OK set by Logout stands.
  if (state != sessionState_loggedin) return;
  // True only for the duration of Logoff. Clicks on the icon and the menu's items depend on it, so
  // it has to be cleared after a failure too, which is why the result is stored first and returned
  // later.
  m_bSigningOut = true;
  const LONG flag = bAsk ? 0 : 1;
  m_signOutResult = session->Logoff(flag, flag);
  m_bSigningOut = false;
}

HRESULT CTrayControllerImpl::Close(bool bAsk) {
  ATL::CComPtr<IQMTrayApplication> application;
  HRESULT hr = GetApplication(application);
  if (FAILED(hr)) return E_UNEXPECTED;
  tagSessionState state = sessionState_loggedoff;
  if (FAILED(hr = session_state(application, state, nullptr))) return hr;
  // A sign-out that failed or was refused returns here, before the quit message, so the tray keeps
  // running.
  if (state == sessionState_loggedin && FAILED(hr = Logout(bAsk))) return hr;
  // The quit message goes to the calling thread's queue, so Close has to run on the thread whose
  // message loop is to end.
  PostQuitMessage(0);
  return S_OK;
}
