// The tray as the gallery shows it: its menu signed out and signed in, opened by a right click on
// the icon and filled by the tray controller, and the notification area with the tray's icon and
// a balloon, and with the icon signed out, signing in, and showing a failed task after a new
// sign-in. The session and the sync manager are stand-ins answering the scene's state, so no
// server is asked.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/ui/notification_area/notification_area.h"
#include "platform/ui/render/render.h"
#include "testing/ui/gallery/scenes.h"
#include "tray/traycontroller/tray_controller.h"
#include "tray/traycontroller/tray_notifications.h"

namespace {

using namespace std::chrono_literals;
using qm_testing::ui::capture;

// The scene's state, which the stand-ins answer.
std::atomic<int> g_session_state{sessionState_loggedoff};
std::atomic<UINT> g_running_tasks{0};
std::atomic<UINT> g_failed_tasks{0};

#define QM_SCENE_UNUSED(...) override { return E_NOTIMPL; }

class CSceneSession : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ATL::IDispatchImpl<ISession> {
 public:
  BEGIN_COM_MAP(CSceneSession)
  COM_INTERFACE_ENTRY(ISession)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(GetState)(tagSessionState* state) override {
    *state = static_cast<tagSessionState>(g_session_state.load());
    return S_OK;
  }
  STDMETHOD(Login)(LONG_PTR) QM_SCENE_UNUSED()
  STDMETHOD(Login2)(LONG_PTR, BSTR) QM_SCENE_UNUSED()
  STDMETHOD(Relogin)(LONG_PTR) QM_SCENE_UNUSED()
  STDMETHOD(LoginSilent)(BSTR, BSTR) QM_SCENE_UNUSED()
  STDMETHOD(Logoff)(LONG, LONG) QM_SCENE_UNUSED()
  STDMETHOD(Autologin)(LONG) QM_SCENE_UNUSED()
  STDMETHOD(StopAutologin)() QM_SCENE_UNUSED()
  STDMETHOD(ForgotPassword)(LONG_PTR, LPWSTR) QM_SCENE_UNUSED()
};

class CSceneApplication : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                          public ATL::IDispatchImpl<IQMTrayApplication> {
 public:
  BEGIN_COM_MAP(CSceneApplication)
  COM_INTERFACE_ENTRY(IQMTrayApplication)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(GetSession)(ISession** out) override {
    ATL::CComObject<CSceneSession>* made = nullptr;
    const HRESULT hr = ATL::CComObject<CSceneSession>::CreateInstance(&made);
    return FAILED(hr) ? hr : made->QueryInterface(win::iid_of<ISession>(), reinterpret_cast<void**>(out));
  }
  STDMETHOD(GetUserInterface)(IUserInterface**) QM_SCENE_UNUSED()
  STDMETHOD(GetSynchronizer)(ISynchronizer**) QM_SCENE_UNUSED()
  STDMETHOD(SetFileAddedInSaveAs)(BSTR) QM_SCENE_UNUSED()
  STDMETHOD(CloseApp)(LONG) QM_SCENE_UNUSED()
};

// A ready sync manager with the scene's number of tasks running.
class CSceneSyncManager : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISyncManager {
 public:
  BEGIN_COM_MAP(CSceneSyncManager)
  COM_INTERFACE_ENTRY(ISyncManager)
  END_COM_MAP()
  STDMETHOD(GetState)(int* state) override {
    *state = 1;
    return S_OK;
  }
  STDMETHOD(GetSummary)(SYNC_MANAGER_SUMMARY* summary) override {
    *summary = SYNC_MANAGER_SUMMARY{};
    summary->uInProgress = g_running_tasks;
    summary->uFailed = g_failed_tasks;
    return S_OK;
  }
  STDMETHOD(NotifyEventAll)(int) QM_SCENE_UNUSED()
  STDMETHOD(RefreshUI)() QM_SCENE_UNUSED()
  STDMETHOD(Initialize)() QM_SCENE_UNUSED()
  STDMETHOD(Uninitialize)(int) QM_SCENE_UNUSED()
  STDMETHOD(GetBindings)(IComPtrArray**) QM_SCENE_UNUSED()
  STDMETHOD(GetSaveAsBinding)(REFIID, void**) QM_SCENE_UNUSED()
  STDMETHOD(GetBindingsByPath)(LPCWSTR, IComPtrArray**) QM_SCENE_UNUSED()
  STDMETHOD(GetBindingById)(LPCWSTR, ISyncManagerBinding**) QM_SCENE_UNUSED()
  STDMETHOD(IsBindingPath)(LPCWSTR, BOOL*) QM_SCENE_UNUSED()
  STDMETHOD(RemoveBinding)(ISyncManagerBinding*) QM_SCENE_UNUSED()
  STDMETHOD(OpenBindingLog)(ISyncManagerBinding*) QM_SCENE_UNUSED()
  STDMETHOD(GetBindingLogPath)(ISyncManagerBinding*, LPWSTR*) QM_SCENE_UNUSED()
  STDMETHOD(PauseAll)(BOOL) QM_SCENE_UNUSED()
  STDMETHOD(Reserved)() QM_SCENE_UNUSED()
  STDMETHOD(SetCallback)(ISyncManagerCallback*) QM_SCENE_UNUSED()
  STDMETHOD(CreateNewBindingWizard)(LPCWSTR, ISyncManagerNewBindingWizard**) QM_SCENE_UNUSED()
  STDMETHOD(CreateBackupFromMTPWizard)(LPCWSTR, ISyncManagerBackupFromMTPWizard**) QM_SCENE_UNUSED()
  STDMETHOD(CreateEditBindingWizard)(LPCWSTR, ISyncManagerEditBindingWizard**) QM_SCENE_UNUSED()
  STDMETHOD(FindGlobalDialog)(LPCWSTR, HWND*) QM_SCENE_UNUSED()
  STDMETHOD(ShowSyncManager)(BOOL) QM_SCENE_UNUSED()
  STDMETHOD(ShowBinding)(ISyncManagerBinding*) QM_SCENE_UNUSED()
  STDMETHOD(SetServiceMode)(BOOL) QM_SCENE_UNUSED()
};

// Runs this thread's messages until the condition holds or the time is up.
template <class Condition>
bool pump_until(Condition done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A tray controller on this thread over the stand-ins, in the session state given with that many
// tasks running, its icon shown.
class scene_tray {
 public:
  explicit scene_tray(tagSessionState state, UINT running_tasks) {
    CoInitialize(nullptr);
    g_session_state = state;
    g_running_tasks = running_tasks;
    ATL::CComObject<CSceneApplication>* application = nullptr;
    ATL::CComObject<CSceneSyncManager>* manager = nullptr;
    ATL::CComObject<CTrayControllerImpl>* controller = nullptr;
    if (FAILED(ATL::CComObject<CSceneApplication>::CreateInstance(&application)) ||
        FAILED(ATL::CComObject<CSceneSyncManager>::CreateInstance(&manager)) ||
        FAILED(ATL::CComObject<CTrayControllerImpl>::CreateInstance(&controller)))
      return;
    application_ = application;
    manager_ = manager;
    held_ = static_cast<ITrayController*>(controller);
    controller->SetApplication(application_);
    controller->SetSyncManager(manager_);
    if (FAILED(controller->Initialize())) return;
    controller_ = controller;
    controller_->UpdateTrayIcon();
    pump_until([] { return true; });
  }
  ~scene_tray() {
    if (controller_) controller_->Uninitialize();
    held_.Release();
    manager_.Release();
    application_.Release();
    g_session_state = sessionState_loggedoff;
    g_running_tasks = 0;
    g_failed_tasks = 0;
    CoUninitialize();
  }
  scene_tray(const scene_tray&) = delete;
  scene_tray& operator=(const scene_tray&) = delete;

  CTrayControllerImpl* controller() const { return controller_; }

 private:
  ATL::CComPtr<IQMTrayApplication> application_;
  ATL::CComPtr<ISyncManager> manager_;
  ATL::CComPtr<ITrayController> held_;
  CTrayControllerImpl* controller_ = nullptr;
};

HWND own_open_menu() {
  struct search {
    HWND found = nullptr;
  } s;
  EnumWindows(
      [](HWND hwnd, LPARAM param) {
        wchar_t name[16] = {};
        GetClassNameW(hwnd, name, 16);
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        if (pid == GetCurrentProcessId() && IsWindowVisible(hwnd) && std::wstring(name) == L"#32768")
          reinterpret_cast<search*>(param)->found = hwnd;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// Whether the menu's live lines have their texts (there are none signed out).
bool lines_filled(HMENU menu) {
  for (UINT id : {ID_TRAY_STORAGE_LINE, ID_TRAY_TASKS_LINE}) {
    wchar_t text[128] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 128;
    if (GetMenuItemInfoW(menu, id, FALSE, &info) && std::wstring(text).find(L"Loading") != std::wstring::npos) return false;
  }
  return true;
}

// A right click on the tray's icon opens its menu, one task running; it is pictured once its lines
// are filled, then Esc dismisses it.
void show_tray_menu(const capture& take, tagSessionState state) {
  scene_tray tray(state, 1);
  if (!tray.controller()) return;
  std::atomic<bool> done{false};
  std::thread taker([&] {
    HWND window = nullptr;
    for (int tries = 0; tries < 5000 && !window; ++tries) {
      window = own_open_menu();
      if (!window) std::this_thread::sleep_for(1ms);
    }
    if (window) {
      HMENU menu = reinterpret_cast<HMENU>(SendMessageW(window, MN_GETHMENU, 0, 0));
      for (int tries = 0; tries < 5000 && menu && !lines_filled(menu); ++tries) std::this_thread::sleep_for(1ms);
      take(window);
      win::ui::key_input(window, VK_ESCAPE, true);
      win::ui::key_input(window, VK_ESCAPE, false);
    }
    done = true;
  });
  if (win::ui::click_notification_icon(tray.controller()->IconWindow(), 0, WM_RBUTTONDOWN))
    pump_until([&] { return done.load(); });
  else
    done = true;
  taker.join();
}

// Shows a picture of the layer's pixels, for the areas that have no window of their own.
LRESULT picture_procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT) return DefWindowProcW(hwnd, message, wParam, lParam);
  const auto* picture = reinterpret_cast<const win::ui::rendering*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(hwnd, &paint);
  if (picture) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = picture->width;
    info.bmiHeader.biHeight = -picture->height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap) {
      std::copy(picture->pixels.begin(), picture->pixels.end(), static_cast<std::uint32_t*>(bits));
      HGDIOBJ previous = SelectObject(memory, bitmap);
      BitBlt(dc, 0, 0, picture->width, picture->height, memory, 0, 0, SRCCOPY);
      SelectObject(memory, previous);
      DeleteObject(bitmap);
    }
    DeleteDC(memory);
  }
  EndPaint(hwnd, &paint);
  return 0;
}

// The notification area as the layer draws it, pictured through a window of its own.
void take_notification_area(const capture& take) {
  win::ui::rendering picture;
  if (!win::ui::render_notification_area(picture)) return;

  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = picture_procedure;
    wc.lpszClassName = L"Quillmere gallery picture";
    return RegisterClassExW(&wc);
  }();
  if (!atom) return;
  HWND window = CreateWindowExW(0, L"Quillmere gallery picture", L"", WS_POPUP, 0, 0, picture.width, picture.height, nullptr,
                                nullptr, nullptr, nullptr);
  if (!window) return;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&picture));
  take(window);
  DestroyWindow(window);
}

// The tray signed in, its icon in the notification area (still when idle, busy while tasks run),
// with a balloon of the tray's queue shown when one is given.
struct area_scene {
  UINT running_tasks = 0;
  const wchar_t* title = nullptr;
  const wchar_t* text = nullptr;
};

void show_notification_area(const capture& take, const area_scene& scene) {
  scene_tray tray(sessionState_loggedin, scene.running_tasks);
  if (!tray.controller()) return;
  HWND icon_window = tray.controller()->IconWindow();
  ATL::CComPtr<ITrayNotification> held;
  if (scene.title) {
    ATL::CComObject<CTrayNotificationImpl>* note = nullptr;
    if (FAILED(ATL::CComObject<CTrayNotificationImpl>::CreateInstance(&note))) return;
    held = note;
    note->SetTitle(scene.title);
    note->SetText(scene.text);
    tray.controller()->AddNotification(held);
  }
  const bool shown = pump_until([&] {
    for (const auto& icon : win::ui::notification_icons())
      if (icon.hwnd == icon_window && (!scene.title || (icon.balloon && icon.balloon_title == scene.title))) return true;
    return false;
  });
  if (shown) take_notification_area(take);
}

// The tray's icon in one of its states: signed out, signing in, or signed in with a failed task,
// the last after a sign-out and a new sign-in, which show the failed task again.
void show_icon_state(const capture& take, tagSessionState state, UINT failed_tasks, bool signed_in_again) {
  g_failed_tasks = failed_tasks;
  scene_tray tray(state, 0);
  if (!tray.controller()) return;
  if (signed_in_again) {
    g_session_state = sessionState_loggedoff;
    tray.controller()->UpdateTrayIcon();
    g_session_state = sessionState_loggedin;
    tray.controller()->UpdateTrayIcon();
  }
  pump_until([] { return true; });
  take_notification_area(take);
}

const qm_testing::ui::scene_registration signed_out("tray_menu-signed_out",
                                                    [](const capture& take) { show_tray_menu(take, sessionState_loggedoff); });
const qm_testing::ui::scene_registration signed_in("tray_menu-signed_in",
                                                   [](const capture& take) { show_tray_menu(take, sessionState_loggedin); });
const qm_testing::ui::scene_registration notification_area(
    "notification_area-balloon", [](const capture& take) {
      show_notification_area(
          take, {0, L"Quillmere",
                 L"Your files are up to date. Quillmere keeps them in step with the cloud while you work."});
    });
// Tasks running: the busy icon, no balloon.
const qm_testing::ui::scene_registration notification_area_running(
    "notification_area-running", [](const capture& take) { show_notification_area(take, {2, nullptr, nullptr}); });
// The balloon a finished run leaves, as the sync manager's callback words it, while another task
// still runs.
const qm_testing::ui::scene_registration notification_area_run_finished(
    "notification_area-run_finished", [](const capture& take) {
      show_notification_area(take, {1, L"Sync 'Documents' completed", L"3 items uploaded\n1 item downloaded"});
    });
const qm_testing::ui::scene_registration icon_signed_out(
    "notification_area-signed_out", [](const capture& take) { show_icon_state(take, sessionState_loggedoff, 0, false); });
const qm_testing::ui::scene_registration icon_signing_in(
    "notification_area-signing_in",
    [](const capture& take) { show_icon_state(take, sessionState_login_in_progress, 0, false); });
const qm_testing::ui::scene_registration icon_failed_again(
    "notification_area-failed_task_after_signing_in_again",
    [](const capture& take) { show_icon_state(take, sessionState_loggedin, 1, true); });

}  // namespace
