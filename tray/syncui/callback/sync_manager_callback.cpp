// The sync manager callback: window messages for the engine's events, the sync manager window and
// the log viewers, the questions of a run and the secure folders' passwords.
#include "tray/syncui/callback/sync_manager_callback.h"

#include <exception>
#include <vector>

#include "Quillmere_Tray.h"
#include "client/vfs/entry_points.h"
#include "client/vfs/exceptions.h"
#include "client/vfs/model.h"
#include "platform/com/namespace_name.h"
#include "platform/core/tick_count.h"
#include "platform/ui/messages.h"
#include "signin/dialogs/secure_folder_password.h"
#include "tray/app/tray_module.h"
#include "tray/login/monitor/server_status_monitor.h"
#include "tray/logviewer/log_db_viewer.h"
#include "tray/syncui/callback/callback_texts.h"
#include "tray/syncui/window/sync_manager_dlg.h"
#include "tray/traycontroller/tray_controller.h"
#include "tray/traycontroller/tray_notifications.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"

namespace {

// Task memory handed out by the sync manager's objects, freed on every path.
struct task_text {
  LPWSTR text = nullptr;
  ~task_text() { CoTaskMemFree(text); }
  // Meant for one out parameter per object; a second call into the same object would lose the
  // first pointer unfreed.
  LPWSTR* operator&() { return &text; }
  std::wstring str() const { return text ? text : L""; }
};

// Sends WM_CLOSE to every top-level window of the desktop, of any process, that carries both
// single-instance properties.
void CloseSingleInstanceDialogs() {
  // The windows are collected before any is closed, because GW_HWNDNEXT cannot go on from a window
  // that WM_CLOSE has destroyed.
  std::vector<HWND> windows;
  for (HWND w = ::GetWindow(::GetDesktopWindow(), GW_CHILD); w; w = ::GetWindow(w, GW_HWNDNEXT)) windows.push_back(w);
  for (HWND w : windows)
    if (::GetPropW(w, L"prop_global_dialog_prop") && ::GetPropW(w, L"prop_global_dialog_key"))
      ::SendMessageW(w, WM_CLOSE, 0, 0);
}

// The error box of the password requests: the exception's text under the drive's name.
void ShowPasswordError(const std::exception& error) {
  const std::wstring text = utils::utf8_to_wstring(error.what());
  ::MessageBoxW(nullptr, text.c_str(), GetNamespaceDisplayName().c_str(), MB_ICONERROR);
}

// Gives two answers: false can also mean that the state could not be read, so callers test hr
// right after a false result.
bool IsStopping(ISyncManagerBinding* binding, HRESULT& hr) {
  tagSyncManagerBindingState state{};
  hr = binding->GetState(&state);
  return SUCCEEDED(hr) && state == syncManagerBindingState_stopping;
}

// The pointer carries no reference of its own and is null when there is no module or controller.
ITrayController* TrayController() {
  CQuillmere_TrayModule* module = CQuillmere_TrayModule::Instance();
  return module ? module->m_spTrayController.p : nullptr;
}

}  // namespace

CSyncManagerCallbackImpl::CSyncManagerCallbackImpl() = default;

// ATL's CComObject calls FinalRelease itself before this destructor does, so it must bear a second
// run: by then the threads are joined, the viewer map is empty and the pointers are null.
CSyncManagerCallbackImpl::~CSyncManagerCallbackImpl() { FinalRelease(); }

// Makes the window's object only; the window itself is created when ShowWindowOf first needs it.
// After a failure here, FinalRelease still lets go of whatever was set.
HRESULT CSyncManagerCallbackImpl::Initialize(ISyncManager* pSyncManager) {
  if (!pSyncManager) return E_INVALIDARG;
  try {
    manager_ = pSyncManager;
    window_ = std::make_shared<CSyncManagerDlg>(pSyncManager);
    monitor_ = std::make_shared<CServerStatusMonitor>(10);
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Takes things down in order of use: first the waiting threads, which call into tasks and the
// monitor, then the viewers and the main window, and last the monitor and the manager.
void CSyncManagerCallbackImpl::FinalRelease() {
  // No wait may outlive the callback: each is interrupted, a wait for the connection ends with
  // its monitor's E_UNEXPECTED, and no run is resumed after it.
  {
    std::lock_guard guard(groups_lock_);
    // StartWait tests this flag and creates its thread under the same lock, so once this block
    // ends the groups can no longer grow and the join below covers every thread.
    ending_ = true;
  }
  for (boost::thread_group* group : {&connection_waits_, &other_waits_}) {
    group->interrupt_all();
    // Blocks until each thread has ended. A thread already inside DoUserInteraction is waited for
    // until it reaches an interruption point or returns.
    group->join_all();
  }
  // Windows go with their objects only on their own thread; elsewhere they are closed.
  auto end_window = [](HWND window) {
    if (!window || !::IsWindow(window)) return;
    if (::GetWindowThreadProcessId(window, nullptr) == ::GetCurrentThreadId())
      ::DestroyWindow(window);
    else
      ::SendMessageW(window, WM_CLOSE, 0, 0);
  };
  {
    std::lock_guard guard(viewers_lock_);
    for (auto& [id, viewer] : viewers_)
      if (viewer) end_window(viewer->m_hWnd);
    viewers_.clear();
  }
  if (window_) {
    end_window(window_->m_hWnd);
    if (window_->m_hWnd && ::IsWindow(window_->m_hWnd)) {
      // A window of another thread that did not close keeps its object.
      static std::vector<std::shared_ptr<CSyncManagerDlg>> kept;
      kept.push_back(window_);
    }
    window_.reset();
  }
  monitor_.reset();
  manager_.Release();
}

// Handlers that touch rows need the tree list as well as the frame, so both must be live windows.
bool CSyncManagerCallbackImpl::WindowsExist() const {
  return window_ && window_->m_hWnd && ::IsWindow(window_->m_hWnd) && window_->tree_list.m_hWnd &&
         ::IsWindow(window_->tree_list.m_hWnd);
}

// Null when the task has no viewer. The stored pointer is tested too, since ShowBindingLog can
// leave an entry without a viewer.
HWND CSyncManagerCallbackImpl::LogViewerWindow(const std::string& task_id) {
  std::lock_guard guard(viewers_lock_);
  auto found = viewers_.find(task_id);
  return found != viewers_.end() && found->second ? found->second->m_hWnd : nullptr;
}

STDMETHODIMP CSyncManagerCallbackImpl::OnUninitialized() {
  // This close is posted, so the call does not wait for the manager window; the dialogs closed
  // next get a sent message, which it does wait for.
  if (window_ && window_->m_hWnd) ::PostMessageW(window_->m_hWnd, WM_CLOSE, 0, 0);
  CloseSingleInstanceDialogs();
  return S_OK;
}

HRESULT CSyncManagerCallbackImpl::ShowWindowOf(BOOL select_last_added, ISyncManagerBinding* binding) {
  int state = 0;
  // The window is shown only while the manager reports state 1 or 2. A state that cannot be read
  // counts as a refusal.
  if (!window_ || !manager_ || FAILED(manager_->GetState(&state)) || (state != 1 && state != 2)) return E_UNEXPECTED;
  HWND window = window_->m_hWnd;
  // An existing window is made topmost and at once not topmost again: that lifts it above the
  // other windows without pinning it there.
  if (window && ::IsWindow(window)) {
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  } else {
    // The same object gets a new window after the old one was closed, so window_ lasts as long as
    // the callback.
    window = window_->Create(nullptr);
    if (!window) return E_FAIL;
    ::UpdateWindow(window);
    ::ShowWindow(window, SW_SHOW);
  }
  // Selection waits until the window exists. If both are asked for, the binding is selected last.
  if (select_last_added) window_->SelectLastAddedRow();
  if (binding) window_->SelectBinding(binding);
  return S_OK;
}

STDMETHODIMP CSyncManagerCallbackImpl::ShowSyncManager(BOOL bSelectLastAdded) { return ShowWindowOf(bSelectLastAdded, nullptr); }

STDMETHODIMP CSyncManagerCallbackImpl::ShowBinding(ISyncManagerBinding* pBinding) {
  ATL::CComPtr<ISyncManagerBinding> held(pBinding);
  return ShowWindowOf(FALSE, pBinding);
}

// Keeps one viewer per task id: a live window is brought forward, otherwise a new viewer takes the
// entry.
STDMETHODIMP CSyncManagerCallbackImpl::ShowBindingLog(ISyncManagerBinding* pBinding) {
  if (!pBinding) return E_INVALIDARG;
  ATL::CComPtr<ISyncManagerBinding> held(pBinding);
  task_text id;
  HRESULT hr = pBinding->GetId(&id);
  if (FAILED(hr)) return hr;
  const std::string key = utils::wstring_to_utf8(id.str());
  std::shared_ptr<CLogDBViewer> viewer;
  {
    std::lock_guard guard(viewers_lock_);
    // The index operator adds an empty entry for an unknown id, which is why readers of the map
    // also test the pointer.
    viewer = viewers_[key];
  }
  if (viewer && viewer->m_hWnd && ::IsWindow(viewer->m_hWnd)) {
    ::ShowWindow(viewer->m_hWnd, SW_SHOWNORMAL);
    ::BringWindowToTop(viewer->m_hWnd);
    return S_OK;
  }
  ATL::CComPtr<ISyncManagerBindingLog> log;
  if (FAILED(hr = pBinding->GetLog(&log))) return hr;
  task_text name;
  if (FAILED(hr = pBinding->GetDetails(syncManagerBindingDetails_name, &name))) return hr;
  viewer = std::make_shared<CLogDBViewer>(log, name.str().c_str());
  {
    // The lock is taken again just for the store, so it is not held while the log is opened or the
    // window created.
    std::lock_guard guard(viewers_lock_);
    viewers_[key] = viewer;  // the old viewer, whose window is gone, goes with its entry
  }
  HWND window = viewer->Create(nullptr);
  if (!window) return E_FAIL;
  ::UpdateWindow(window);
  ::ShowWindow(window, SW_SHOW);
  ::BringWindowToTop(window);
  return S_OK;
}

STDMETHODIMP CSyncManagerCallbackImpl::OnBindingAdded(ISyncManagerBinding* pBinding) {
  ATL::CComPtr<ISyncManagerBinding> held(pBinding);
  // While the window loads, its own listing takes the task.
  if (WindowsExist() && !window_->IsLoading()) {
    window_->AddBindingRow(pBinding);
    ::PostMessageW(window_->tree_list.m_hWnd, WM_TREELIST_REBUILD, 0, 0);
  }
  return S_OK;
}

STDMETHODIMP CSyncManagerCallbackImpl::OnBindingRemoved(ISyncManagerBinding* pBinding) {
  if (!pBinding) return E_INVALIDARG;
  ATL::CComPtr<ISyncManagerBinding> held(pBinding);
  if (WindowsExist()) {
    // A task without a row needs no refresh, but its log viewer is still looked for below.
    if (auto row = window_->FindBindingRow(pBinding)) {
      window_->tree_list.RemoveItem(row);
      ::PostMessageW(window_->m_hWnd, WM_SYNC_MANAGER_REFRESH, 1, 1);
    }
  }
  task_text id;
  const HRESULT hr = pBinding->GetId(&id);
  if (FAILED(hr)) return hr;
  std::shared_ptr<CLogDBViewer> viewer;
  {
    std::lock_guard guard(viewers_lock_);
    auto found = viewers_.find(utils::wstring_to_utf8(id.str()));
    if (found == viewers_.end()) return S_OK;
    // This copy keeps the viewer alive after its entry is erased, until the close message has been
    // handled.
    viewer = found->second;
    viewers_.erase(found);
  }
  // Sent outside the lock: the viewer's thread may be asking for another task's viewer.
  if (viewer && viewer->m_hWnd && ::IsWindow(viewer->m_hWnd)) ::SendMessageW(viewer->m_hWnd, WM_CLOSE, 0, 0);
  return S_OK;
}

STDMETHODIMP CSyncManagerCallbackImpl::OnBindingStateChanged(int state, ISyncManagerBinding* pBinding) {
  ATL::CComPtr<ISyncManagerBinding> held(pBinding);
  if (!WindowsExist()) return S_OK;
  const HWND window = window_->m_hWnd;
  // Posted ahead of the time limit below, so these states update the details even when another
  // refresh was made just before.
  if (state == 1 || state == 2 || state == 6 || state == 7) ::PostMessageW(window, WM_SYNC_MANAGER_UPDATE_DETAILS, 0, 0);
  // These states refresh the window at most once a second; others refresh it at once. With the
  // last refresh at 5000 ms, state 9 at 5600 is dropped, while state 1 at 5600 is posted and moves
  // the tick, so state 9 at 6100 is dropped as well.
  const bool frequent = state == 3 || (state >= 9 && state <= 14);
  bool post = false;
  {
    // The test and the new tick belong under one lock; otherwise two threads could both find the
    // second elapsed and both post.
    boost::lock_guard<boost::mutex> guard(window_->refresh_lock());
    const ULONGLONG now = GetTickCount64();
    if (now - window_->last_refresh_tick() >= 1000 || !frequent) {
      window_->last_refresh_tick() = GetTickCount64();
      post = true;
    }
  }
  if (post) {
    ::PostMessageW(window, WM_SYNC_MANAGER_REFRESH, 0, 0);
    ::PostMessageW(window, WM_SYNC_MANAGER_UPDATE_TOOLBAR, 0, 0);
  }
  return S_OK;
}

STDMETHODIMP CSyncManagerCallbackImpl::OnTaskAdded(ISyncManagerBinding* pBinding, ISyncManagerTask* pTask) {
  ATL::CComPtr<ISyncManagerBinding> held(pBinding);
  if (WindowsExist()) {
    // The task's row goes under the row of its binding, which is looked up first.
    window_->AddTaskRow(window_->FindBindingRow(pBinding), pBinding, pTask);
    ::PostMessageW(window_->tree_list.m_hWnd, WM_TREELIST_REBUILD, 0, 0);
  }
  return S_OK;
}

STDMETHODIMP CSyncManagerCallbackImpl::OnTaskRemoved(ISyncManagerBinding* pBinding, ISyncManagerTask* pTask) {
  ATL::CComPtr<ISyncManagerBinding> held(pBinding);
  if (WindowsExist()) {
    if (auto row = window_->FindTaskRow(pBinding, pTask)) {
      window_->tree_list.RemoveItem(row);
      ::PostMessageW(window_->tree_list.m_hWnd, WM_TREELIST_REBUILD, 0, 0);
    }
  }
  return S_OK;
}

STDMETHODIMP CSyncManagerCallbackImpl::OnTaskProgress(ISyncManagerBinding* pBinding, ISyncManagerTask*) {
  ATL::CComPtr<ISyncManagerBinding> held(pBinding);
  if (!WindowsExist()) return S_OK;
  bool post = false;
  {
    boost::lock_guard<boost::mutex> guard(window_->refresh_lock());
    // Uses the same tick as OnBindingStateChanged, so a refresh made there also holds back
    // progress refreshes for a second.
    if (GetTickCount64() - window_->last_refresh_tick() >= 1000) {
      window_->last_refresh_tick() = GetTickCount64();
      post = true;
    }
  }
  if (post) ::PostMessageW(window_->m_hWnd, WM_SYNC_MANAGER_REFRESH, 0, 0);
  return S_OK;
}

STDMETHODIMP CSyncManagerCallbackImpl::OnDatabaseRestored() {
  // The message box blocks this call until the user closes it, so the new login starts only after
  // that.
  const std::wstring text = CallbackText(IDS_DATABASE_RESTORED);
  ::MessageBoxW(nullptr, text.c_str(), GetNamespaceDisplayName().c_str(), MB_ICONEXCLAMATION);
  CQuillmere_TrayModule* module = CQuillmere_TrayModule::Instance();
  if (module && module->m_spTrayApplication) {
    ATL::CComPtr<ISession> session;
    // Without a session the login is skipped, and the call still succeeds.
    if (SUCCEEDED(module->m_spTrayApplication->GetSession(&session)) && session) session->Relogin(0);
  }
  return S_OK;
}

// Returns at once; a thread of the group waits and then calls DoUserInteraction on the task.
// Failure to create the thread comes out as an exception, which AskUser turns into E_OUTOFMEMORY.
void CSyncManagerCallbackImpl::StartWait(boost::thread_group& group, ISyncManagerBinding* binding, DWORD milliseconds,
                                         bool for_connection) {
  std::lock_guard guard(groups_lock_);
  // Once FinalRelease has begun no wait is started, and the caller is not told.
  if (ending_) return;
  // The thread holds the task (and the monitor) for its whole life.
  ATL::CComPtr<ISyncManagerBinding> task(binding);
  // A copy of the shared pointer, so the thread's monitor does not depend on the member, which
  // FinalRelease resets.
  std::shared_ptr<CServerStatusMonitor> monitor = monitor_;
  // The wait counts from the question, however late the thread starts.
  const ULONGLONG asked = GetTickCount64();
  // The lambda is mutable because it releases its own captured copies at the end.
  group.create_thread([task, monitor, asked, milliseconds, for_connection]() mutable {
    try {
      TrayTickSleepFrom(asked, milliseconds);
      if (!for_connection || (monitor && monitor->WaitForServerConnection() == S_OK)) {
        // Catches an interrupt that arrived after the last blocking call, so a run is not resumed
        // while the callback is ending.
        boost::this_thread::interruption_point();
        task->DoUserInteraction();
      }
    } catch (const boost::thread_interrupted&) {
    }
    // The group keeps the thread's function until it is joined: the task goes now.
    task.Release();
    monitor.reset();
  });
}

// Kinds 2 to 5 only schedule a later DoUserInteraction and return. Any other kind is a locked
// folder: the stored password is tried first, and a notification is added if that does not open
// it.
STDMETHODIMP CSyncManagerCallbackImpl::AskUser(ISyncManagerBinding* pBinding, LPCWSTR pszText, int kind) {
  if (!pBinding) return E_INVALIDARG;
  ATL::CComPtr<ISyncManagerBinding> held(pBinding);
  try {
    switch (kind) {
      case 2:
        // Waits one second and then for the server connection; the other kinds wait a fixed time,
        // 60 seconds for kind 3 and 20 for kinds 4 and 5.
        StartWait(connection_waits_, pBinding, 1000, true);
        return S_OK;
      case 3:
        StartWait(other_waits_, pBinding, 60000, false);
        return S_OK;
      case 4:
      case 5:
        StartWait(other_waits_, pBinding, 20000, false);
        return S_OK;
      default:
        break;
    }
  } catch (const boost::thread_resource_error&) {
    return E_OUTOFMEMORY;
  }
  // A secure folder of the task waits for its password.
  tagSyncManagerBindingType type{};
  HRESULT hr = pBinding->GetType(&type);
  if (FAILED(hr)) return hr;
  if (type == syncManagerBindingType_save_as) return S_FALSE;
  const ATL::CStringW stored = ModuleSettings().Key.GetValue();
  if (!stored.IsEmpty()) {
    boost::shared_ptr<vfs::encrypted_directory> folder;
    hr = FindSecureFolder(pBinding, pszText, folder);
    if (FAILED(hr)) return hr;
    // If the path leads to no secure folder there is nothing to try the password on, and the
    // notification follows.
    if (folder) {
      try {
        folder->authorize(utils::wstring_to_utf8(stored.GetString()));
        return E_ABORT;  // unlocked: the run goes on by itself
      } catch (const std::exception&) {
        // the stored password does not open it: the user is asked
      }
    }
  }
  // The run may have been stopped during the lookup and the password attempt, so the state is read
  // before the user is bothered.
  if (IsStopping(pBinding, hr)) return E_FAIL;
  if (FAILED(hr)) return hr;
  ATL::CComObject<CTrayNotificationEncryptedAuthImpl>* made = nullptr;
  if (FAILED(hr = ATL::CComObject<CTrayNotificationEncryptedAuthImpl>::CreateInstance(&made))) return hr;
  // CreateInstance returns an object with no references. Taking one here, before Initialize, means
  // that a failure below also frees the object.
  ATL::CComPtr<ITrayNotification> notification(made);
  if (FAILED(hr = made->Initialize(pBinding))) return hr;
  ITrayController* controller = TrayController();
  return controller ? controller->AddNotification(notification) : E_UNEXPECTED;
}

std::unique_ptr<CSecureFolderPasswordBase> CSyncManagerCallbackImpl::MakePasswordQuery() {
  return std::make_unique<CSecureFolderPassword>();
}

// Asks for the password until the folder opens, the run is stopping or the query fails. Kind 1
// sets the password up on the folder before opening it; kinds 2 to 5 need none.
STDMETHODIMP CSyncManagerCallbackImpl::RequestFolderPassword(ISyncManagerBinding* pBinding, LPCWSTR pszPath, int kind) {
  if (kind >= 2 && kind <= 5) return S_OK;
  if (!pBinding) return E_INVALIDARG;
  ATL::CComPtr<ISyncManagerBinding> held(pBinding);
  boost::shared_ptr<vfs::encrypted_directory> folder;
  HRESULT hr = FindSecureFolder(pBinding, pszPath, folder);
  if (FAILED(hr)) return hr;
  if (!folder) return S_OK;
  try {
    // One query object serves all the attempts, so it is made outside the loop.
    std::unique_ptr<CSecureFolderPasswordBase> query = MakePasswordQuery();
    for (bool first = true;; first = false) {
      if (IsStopping(pBinding, hr)) return E_FAIL;
      if (FAILED(hr)) return hr;
      LPWSTR password = nullptr;
      // The last argument is FALSE for the first attempt and TRUE for each later one; the one
      // before it tells whether a new password is being set.
      hr = query->QueryPassword(::GetActiveWindow(), &password, kind == 1, first ? FALSE : TRUE);
      if (FAILED(hr)) return hr;
      const std::string utf8 = utils::wstring_to_utf8(password ? password : L"");
      // The buffer is overwritten before it is freed. Through a volatile pointer the writes stay,
      // where the compiler could otherwise drop them as having no reader.
      for (volatile wchar_t* c = password; c && *c; ++c) *c = 0;
      CoTaskMemFree(password);
      try {
        if (kind == 1) folder->initialize(utf8);
        folder->authorize(utf8);
        return S_OK;
      } catch (const vfs::encryption_key_required_exception& error) {
        // Only this exception drops the stored password, so AskUser does not try it again; other
        // errors leave it. Its handler must stand before the one for std::exception, which would
        // catch it too.
        ModuleSettings().Key.DeleteValue();
        // A run that is being stopped ends here without an error box.
        if (IsStopping(pBinding, hr)) return E_FAIL;
        ShowPasswordError(error);
      } catch (const std::exception& error) {
        if (IsStopping(pBinding, hr)) return E_FAIL;
        ShowPasswordError(error);
      }
    }
  } catch (const std::exception& error) {
    // Reached by exceptions outside the inner try, such as from making the query or converting the
    // password. They end the loop, where a refused password asks again.
    ShowPasswordError(error);
  }
  return S_OK;
}

// Walks from the drive's root along the task's cloud folder and then the path. Success with a null
// folder means that the walk ended in a directory that is not encrypted; an unexpected error on
// the way gives E_FAIL.
HRESULT CSyncManagerCallbackImpl::FindSecureFolder(ISyncManagerBinding* binding, LPCWSTR path,
                                                   boost::shared_ptr<vfs::encrypted_directory>& folder) {
  folder.reset();
  if (!binding) return E_INVALIDARG;
  tagSyncManagerBindingDirection direction{};
  HRESULT hr = binding->GetDirection(&direction);
  if (FAILED(hr)) return hr;
  task_text cloud;
  hr = binding->GetDetails(direction == syncManagerBindingDirection_from_quillmere ? syncManagerBindingDetails_source
                                                                                  : syncManagerBindingDetails_destination,
                           &cloud);
  if (FAILED(hr)) return hr;
  // The elements of the cloud folder and the path; the first names the drive itself.
  std::vector<std::wstring> elements;
  std::wstring element;
  // The closing separator makes the loop store the last element too. Empty elements and "." are
  // dropped, so "Drive\Docs\" with the path "a\.\b" gives Drive, Docs, a and b.
  for (const wchar_t c : cloud.str() + L"\\" + (path ? path : L"") + L"\\") {
    if (c == L'\\' || c == L'/') {
      if (!element.empty() && element != L".") elements.push_back(element);
      element.clear();
    } else {
      element += c;
    }
  }
  try {
    boost::shared_ptr<vfs::directory> current = vfs::quillmere()->get_root_directory();
    // Starts at 1 because element 0 is the drive, for which the root directory already stands.
    for (std::size_t i = 1; i < elements.size() && current; ++i) {
      boost::shared_ptr<vfs::item> item;
      try {
        item = current->get_item(elements[i], false);
      } catch (const vfs::encryption_key_required_exception&) {
        break;  // a locked secure folder: this is the one
      }
      auto next = boost::dynamic_pointer_cast<vfs::directory>(item);
      // A file, or an item that is not there, ends the walk with its parent as the result, so a
      // file's path finds the folder that contains it.
      if (!next) break;
      current = next;
    }
    // The cast leaves folder null when the directory reached is an ordinary one.
    folder = boost::dynamic_pointer_cast<vfs::encrypted_directory>(current);
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

STDMETHODIMP CSyncManagerCallbackImpl::OnBindingMessage(ISyncManagerBinding* pBinding, LPCWSTR pszText) {
  ATL::CComPtr<ISyncManagerBinding> held(pBinding);
  // The object is tested but not its window, so messages are passed on even while no window is
  // open.
  if (window_) window_->OnBindingMessage(pBinding, pszText);
  return S_OK;
}

STDMETHODIMP CSyncManagerCallbackImpl::RefreshUI() {
  if (window_ && window_->m_hWnd && ::IsWindow(window_->m_hWnd)) window_->RefreshSettings();
  return S_OK;
}

HRESULT CreateTraySyncManagerCallback(ISyncManager* sync_manager, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ATL::CComObject<CSyncManagerCallbackImpl>* callback = nullptr;
  HRESULT hr = ATL::CComObject<CSyncManagerCallbackImpl>::CreateInstance(&callback);
  if (FAILED(hr)) return hr;
  // Takes the first reference, so a failed Initialize destroys the object on return. On success
  // Detach passes this reference to the caller, who must release it.
  ATL::CComPtr<IUnknown> held(callback->GetUnknown());
  if (FAILED(hr = callback->Initialize(sync_manager))) return hr;
  *out = held.Detach();
  return S_OK;
}
