// ISyncManager over the process-wide core, and the new-task, edit and device backup wizard
// launchers, which reach the wizards through the user-interface services.
#include "syncmanager/api/manager/sync_manager_object.h"

#include "platform/com/allocators.h"
#include "platform/shell/shell_execute.h"
#include "platform/windows.h"
#include "syncmanager/api/binding/binding_object.h"
#include "syncmanager/api/com_ptr_array.h"
#include "syncmanager/api/manager/sync_manager_ui_services.h"
#include "syncmanager/api/task_properties.h"
#include "syncmanager/shared/new_task_wizard_key.h"
#include "utils/filesystem/filesystem.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"

namespace {

using task_list = std::list<boost::shared_ptr<sync::binding>>;

// The task behind one of the library's own binding objects; empty for a foreign object.
boost::shared_ptr<sync::binding> task_of(ISyncManagerBinding* object) {
  // A null pointer also comes out empty, since dynamic_cast of null gives null, so callers need
  // only test the returned task.
  auto* own = dynamic_cast<CSyncManagerBindingImpl*>(object);
  return own ? own->GetBinding() : boost::shared_ptr<sync::binding>();
}

// The task's source and destination as hosts name them: the folder joined with the item name.
bool has_path(const boost::shared_ptr<sync::binding>& task, LPCWSTR path) {
  try {
    const win::path item = task->get_item_name();
    // The loop variable is a copy of each folder, so joining the item name below leaves the task's
    // own paths alone.
    for (win::path side : {task->get_src_path(), task->get_dst_path()}) {
      // With folder D:\Docs and item a.txt the text compared is D:\Docs\a.txt; with no item name
      // it is the bare folder.
      if (!item.empty()) side /= item;
      if (_wcsicmp(side.wstring().c_str(), path) == 0) return true;
    }
  } catch (const std::exception&) {
    // A task whose folders cannot be read (a device that is not connected) matches nothing.
  }
  return false;
}

// The tasks that `wanted` accepts, as binding objects in the synchronizer's order; refused while
// no host listens.
template <class Wanted>
HRESULT hand_out_tasks(Wanted&& wanted, IComPtrArray** out) {
  *out = nullptr;
  // The out pointer has already been written by now, so every caller must have checked it for null
  // first. It stays null on each failure return below.
  auto core = CSyncManager::GetInstance();
  task_list tasks;
  HRESULT hr = core->GetBindings(tasks);
  if (FAILED(hr)) return hr;
  ATL::CComObject<CComPtrArrayImpl>* array = nullptr;
  hr = ATL::CComObject<CComPtrArrayImpl>::CreateInstance(&array);
  if (FAILED(hr)) return hr;
  // CreateInstance hands back an object with a reference count of zero. This pointer takes the
  // first reference, so an early return destroys the array instead of leaking it.
  ATL::CComPtr<IComPtrArray> held(array);
  ISyncManagerCallback* callback = core->GetCallback();
  if (!callback) return E_UNEXPECTED;
  ATL::CComPtr<ISyncManagerCallback> asked;
  // The reference in `asked` lasts until the function returns. A callback that does not answer for
  // this interface ends the call with its own error.
  hr = callback->QueryInterface(win::iid_of<ISyncManagerCallback>(), reinterpret_cast<void**>(&asked));
  if (FAILED(hr)) return hr;
  for (const auto& task : tasks) {
    if (!wanted(task)) continue;
    ATL::CComPtr<ISyncManagerBinding> object;
    hr = CreateBindingObject(task, &object);
    if (SUCCEEDED(hr)) hr = array->Add(object);
    // One task that cannot be wrapped or added fails the whole call; the caller never gets a
    // partial array.
    if (FAILED(hr)) return hr;
  }
  *out = held.Detach();
  // When nothing was accepted this is still success, with an empty array rather than a null one.
  return S_OK;
}

// Builds a launcher and stores its text without opening any wizard; that waits for the launcher's
// Show. The text is checked before the out pointer, so a null text returns E_INVALIDARG and leaves
// the caller's variable unwritten. An empty text is accepted.
template <class Impl, class Interface>
HRESULT make_launcher(LPCWSTR text, Interface** out) {
  if (!text) return E_INVALIDARG;
  if (!out) return E_POINTER;
  *out = nullptr;
  ATL::CComObject<Impl>* made = nullptr;
  // Any creation failure is reported as E_OUTOFMEMORY, whatever code CreateInstance returned.
  if (FAILED(ATL::CComObject<Impl>::CreateInstance(&made)) || !made) return E_OUTOFMEMORY;
  ATL::CComPtr<Interface> held(made);
  made->SetText(text);
  *out = held.Detach();
  return S_OK;
}

}  // namespace

// Each call makes a separate object, but the methods all go to the one core from
// CSyncManager::GetInstance. A callback set through one manager is therefore in force for the
// others too.
HRESULT CreateSyncManagerImpl(ISyncManager** manager) {
  if (!manager) return E_POINTER;
  *manager = nullptr;
  ATL::CComObject<CSyncManagerImpl>* made = nullptr;
  if (FAILED(ATL::CComObject<CSyncManagerImpl>::CreateInstance(&made)) || !made) return E_OUTOFMEMORY;
  ATL::CComPtr<ISyncManager> held(made);
  *manager = held.Detach();
  return S_OK;
}

STDMETHODIMP CSyncManagerImpl::Initialize() {
  CSyncManager::GetInstance()->StartInitializeThread();
  // S_OK is returned whatever comes of the start, so it does not mean that the core is ready;
  // GetState reports the current state.
  return S_OK;
}

STDMETHODIMP CSyncManagerImpl::Uninitialize(int stopReason) { return CSyncManager::GetInstance()->Stop(stopReason); }

STDMETHODIMP CSyncManagerImpl::GetState(int* pState) {
  if (!pState) return E_POINTER;
  *pState = CSyncManager::GetInstance()->GetState();
  return S_OK;
}

STDMETHODIMP CSyncManagerImpl::GetBindings(IComPtrArray** ppBindings) {
  if (!ppBindings) return E_POINTER;
  return hand_out_tasks([](const boost::shared_ptr<sync::binding>&) { return true; }, ppBindings);
}

STDMETHODIMP CSyncManagerImpl::GetSaveAsBinding(REFIID riid, void** ppvOut) {
  if (!ppvOut) return E_POINTER;
  *ppvOut = nullptr;
  auto core = CSyncManager::GetInstance();
  task_list tasks;
  HRESULT hr = core->GetBindings(tasks);
  if (FAILED(hr)) return hr;
  for (const auto& task : tasks) {
    // The first save_as task in the list wins, and later ones are not looked at.
    if (task->get_type() != sync::binding::save_as) continue;
    ATL::CComObject<CSyncManagerSaveAsBindingImpl>* made = nullptr;
    hr = ATL::CComObject<CSyncManagerSaveAsBindingImpl>::CreateInstance(&made);
    if (FAILED(hr)) return hr;
    // Taking a reference before SetBinding means that a failure there, or in the QueryInterface
    // below, frees the new object on return.
    ATL::CComPtr<ISyncManagerBinding> held(static_cast<CSyncManagerBindingImpl*>(made));
    hr = made->SetBinding(task);
    if (FAILED(hr)) return hr;
    // QueryInterface adds the caller's reference, and `held` then drops its own. An interface the
    // object lacks gives the usual QueryInterface error.
    return held->QueryInterface(riid, ppvOut);
  }
  return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

STDMETHODIMP CSyncManagerImpl::GetBindingsByPath(LPCWSTR pszPath, IComPtrArray** ppBindings) {
  if (!pszPath) return E_INVALIDARG;
  if (!ppBindings) return E_POINTER;
  return hand_out_tasks([pszPath](const boost::shared_ptr<sync::binding>& task) { return has_path(task, pszPath); },
                        ppBindings);
}

STDMETHODIMP CSyncManagerImpl::GetBindingById(LPCWSTR pszId, ISyncManagerBinding** ppBinding) {
  if (!ppBinding) return E_POINTER;
  *ppBinding = nullptr;
  boost::shared_ptr<sync::binding> task;
  // A failed lookup passes the core's error through, with the out pointer left null.
  HRESULT hr = CSyncManager::GetInstance()->FindBinding(pszId, task);
  return FAILED(hr) ? hr : CreateBindingObject(task, ppBinding);
}

STDMETHODIMP CSyncManagerImpl::IsBindingPath(LPCWSTR pszPath, BOOL* pbIsBindingPath) {
  if (!pszPath) return E_INVALIDARG;
  if (!pbIsBindingPath) return E_POINTER;
  *pbIsBindingPath = FALSE;
  task_list tasks;
  // This reads the tasks directly instead of through hand_out_tasks, so the question can be
  // answered while no host listens. No match is S_OK with FALSE.
  HRESULT hr = CSyncManager::GetInstance()->GetBindings(tasks);
  if (FAILED(hr)) return hr;
  for (const auto& task : tasks) {
    if (has_path(task, pszPath)) {
      *pbIsBindingPath = TRUE;
      break;
    }
  }
  return S_OK;
}

STDMETHODIMP CSyncManagerImpl::RemoveBinding(ISyncManagerBinding* pBinding) {
  if (!pBinding) return E_POINTER;
  // The core works on tasks, not COM objects, so the task is unwrapped first; an object of another
  // implementation is refused with E_INVALIDARG.
  auto task = task_of(pBinding);
  if (!task) return E_INVALIDARG;
  return CSyncManager::GetInstance()->RemoveBinding(task);
}

STDMETHODIMP CSyncManagerImpl::OpenBindingLog(ISyncManagerBinding* pBinding) {
  if (!pBinding) return E_POINTER;
  auto task = task_of(pBinding);
  if (!task) return E_INVALIDARG;
  auto core = CSyncManager::GetInstance();
  if (core->GetServiceMode()) return E_NOTIMPL;
  // Mode 0 opens the log file through the shell. Any other value leaves the display to the host,
  // which makes a registered callback necessary.
  if (ModuleSettings().Sync.TaskLogMode.GetValue() == 0) {
    win::path path;
    HRESULT hr = core->GetBindingLogPath(task, path);
    if (FAILED(hr)) return hr;
    if (!utils::filesystem::exists(path)) {
      // The viewer opens an empty log rather than telling the user the file is missing.
      HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
      // CREATE_NEW fails if the file has appeared since the check above. That is harmless: the
      // existing content is kept and the open below still runs.
      if (file != INVALID_HANDLE_VALUE) {
        FILETIME now{};
        ::GetSystemTimeAsFileTime(&now);
        ::SetFileTime(file, nullptr, nullptr, &now);
        ::CloseHandle(file);
      }
    }
    ::ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOW);
    return S_OK;
  }
  ISyncManagerCallback* callback = core->GetCallback();
  if (!callback) return E_UNEXPECTED;
  ATL::CComPtr<ISyncManagerBinding> object;
  // The host receives a fresh object for the same task, not the one the caller passed in.
  HRESULT hr = CreateBindingObject(task, &object);
  return FAILED(hr) ? hr : callback->ShowBindingLog(object);
}

STDMETHODIMP CSyncManagerImpl::GetBindingLogPath(ISyncManagerBinding* pBinding, LPWSTR* ppszPath) {
  if (!pBinding || !ppszPath) return E_POINTER;
  *ppszPath = nullptr;
  auto task = task_of(pBinding);
  if (!task) return E_INVALIDARG;
  win::path path;
  HRESULT hr = CSyncManager::GetInstance()->GetBindingLogPath(task, path);
  // SHStrDupW allocates the copy with the COM task allocator, so the caller must release it with
  // CoTaskMemFree.
  return FAILED(hr) ? hr : SHStrDupW(path.c_str(), ppszPath);
}

STDMETHODIMP CSyncManagerImpl::PauseAll(BOOL bPause) { return CSyncManager::GetInstance()->PauseAll(bPause); }

STDMETHODIMP CSyncManagerImpl::Reserved() { return S_OK; }

STDMETHODIMP CSyncManagerImpl::GetSummary(SYNC_MANAGER_SUMMARY* pSummary) {
  return CSyncManager::GetInstance()->GetSummary(pSummary);
}

STDMETHODIMP CSyncManagerImpl::SetCallback(ISyncManagerCallback* pCallback) {
  // With no callback set, the task arrays and RefreshUI return E_UNEXPECTED, while ShowSyncManager
  // and ShowBinding do nothing and return S_OK.
  CSyncManager::GetInstance()->SetCallback(pCallback);
  return S_OK;
}

STDMETHODIMP CSyncManagerImpl::CreateNewBindingWizard(LPCWSTR pszText, ISyncManagerNewBindingWizard** ppWizard) {
  return make_launcher<CSyncManagerNewBindingWizardImpl>(pszText, ppWizard);
}

STDMETHODIMP CSyncManagerImpl::CreateBackupFromMTPWizard(LPCWSTR pszKey, ISyncManagerBackupFromMTPWizard** ppWizard) {
  return make_launcher<CSyncManagerBackupFromMTPWizardImpl>(pszKey, ppWizard);
}

STDMETHODIMP CSyncManagerImpl::CreateEditBindingWizard(LPCWSTR pszKey, ISyncManagerEditBindingWizard** ppWizard) {
  return make_launcher<CSyncManagerEditBindingWizardImpl>(pszKey, ppWizard);
}

STDMETHODIMP CSyncManagerImpl::FindGlobalDialog(LPCWSTR pszKey, HWND* phWnd) {
  if (!pszKey) return E_INVALIDARG;
  if (!phWnd) return E_POINTER;
  *phWnd = sync_manager_ui::FindGlobalDialogWindow(pszKey);
  // The result is S_OK whether or not a window was found, so callers must look at the handle.
  return S_OK;
}

STDMETHODIMP CSyncManagerImpl::ShowSyncManager(BOOL bShow) {
  auto core = CSyncManager::GetInstance();
  // The lock is held while the host runs, so other threads wanting it wait until the host returns.
  // Being recursive, it lets the host call back on this same thread without a deadlock.
  boost::lock_guard<boost::recursive_mutex> guard(core->MemberLock());
  if (ISyncManagerCallback* callback = core->GetCallback()) callback->ShowSyncManager(bShow);
  return S_OK;
}

STDMETHODIMP CSyncManagerImpl::ShowBinding(ISyncManagerBinding* pBinding) {
  auto core = CSyncManager::GetInstance();
  boost::lock_guard<boost::recursive_mutex> guard(core->MemberLock());
  // The caller's object goes to the host as it is, with no test that it belongs to this library,
  // and the host's result is dropped.
  if (ISyncManagerCallback* callback = core->GetCallback()) callback->ShowBinding(pBinding);
  return S_OK;
}

STDMETHODIMP CSyncManagerImpl::NotifyEventAll(int event) {
  // Only events 0 and 1 are accepted; others are refused before any task is notified.
  if (event != 0 && event != 1) return E_INVALIDARG;
  task_list tasks;
  HRESULT hr = CSyncManager::GetInstance()->GetBindings(tasks);
  if (FAILED(hr)) return hr;
  // The local list holds shared pointers, so each task stays alive through the loop even if it is
  // removed meanwhile.
  for (const auto& task : tasks) task->notify_event(event);
  return S_OK;
}

STDMETHODIMP CSyncManagerImpl::RefreshUI() {
  ISyncManagerCallback* callback = CSyncManager::GetInstance()->GetCallback();
  return callback ? callback->RefreshUI() : E_UNEXPECTED;
}

STDMETHODIMP CSyncManagerImpl::SetServiceMode(BOOL bServiceMode) {
  CSyncManager::GetInstance()->SetServiceMode(bServiceMode);
  return S_OK;
}

std::wstring CSyncManagerNewBindingWizardImpl::KeyForPaths(const std::vector<std::wstring>& paths) {
  // Show opens its dialog under this same key, so the key can be worked out from the paths alone.
  return sync_manager_keys::NewBindingWizardKey(paths);
}

STDMETHODIMP CSyncManagerNewBindingWizardImpl::AddPath(LPCWSTR pszPath) {
  try {
    // A null path is stored as an empty string and still counts as an entry, which sends Show down
    // its branch for given paths.
    paths_.emplace_back(pszPath ? pszPath : L"");
    return S_OK;
  } catch (const std::bad_alloc&) {
    // The exception is turned into a result code because it must not cross the COM boundary.
    return E_OUTOFMEMORY;
  }
}

STDMETHODIMP CSyncManagerNewBindingWizardImpl::Show(HWND hOwner, BOOL bSkipTypeSelection, int taskType,
                                                    int* pResult) {
  const std::wstring key = KeyForPaths(paths_);
  ATL::CComPtr<ISyncTaskPropertiesArray> properties;
  std::unique_ptr<sync_manager_ui::task_wizard> wizard;
  // Type skipping and taskType apply only when paths were added; without paths both are ignored
  // and the wizard starts from default settings.
  if (!paths_.empty()) {
    wizard = sync_manager_ui::CreateTaskWizard(sync_manager_ui::wizard_new_for_paths, bSkipTypeSelection != FALSE, false);
    if (!wizard) return E_NOTIMPL;
    HRESULT hr = CreateSyncTaskPropertiesArrayFromPaths(paths_, taskType, &properties);
    if (FAILED(hr)) return hr;
  } else {
    wizard = sync_manager_ui::CreateTaskWizard(sync_manager_ui::wizard_new, false, false);
    if (!wizard) return E_NOTIMPL;
    // The test is for exactly S_OK, so another success code such as S_FALSE also falls back to an
    // empty set. Release clears the pointer first, ready to receive the new array.
    if (sync_manager_ui::LoadDefaultSettings(&properties) != S_OK || !properties) {
      properties.Release();
      HRESULT hr = CreateEmptySyncTaskPropertiesArray(&properties);
      if (FAILED(hr)) return hr;
    }
  }
  wizard->SetProperties(properties);
  const LONG_PTR result = wizard->DoModal(hOwner, key);
  if (pResult) *pResult = static_cast<int>(result);
  return S_OK;
}

STDMETHODIMP CSyncManagerEditBindingWizardImpl::AddBinding(ISyncManagerBinding* pBinding) {
  // Nothing is checked here; an object from another implementation is accepted now and makes Show
  // fail with E_FAIL.
  bindings_.emplace_back(pBinding);
  return S_OK;
}

STDMETHODIMP CSyncManagerEditBindingWizardImpl::Show(HWND hOwner, BOOL bExportOnly, int* pResult) {
  std::vector<boost::shared_ptr<sync::binding>> tasks;
  for (const auto& object : bindings_) {
    auto task = task_of(object);
    if (!task) return E_FAIL;
    tasks.push_back(task);
  }
  auto wizard = sync_manager_ui::CreateTaskWizard(sync_manager_ui::wizard_edit, false, bExportOnly != FALSE);
  if (!wizard) return E_NOTIMPL;
  HRESULT hr = wizard->Initialize(tasks, bExportOnly != FALSE);
  if (FAILED(hr)) return hr;
  int result = 0;
  if (bExportOnly) {
    // Export runs without DoModal. Its outcome goes only into the result value, 1 for success and
    // 2 for failure, while the method itself still returns S_OK.
    result = SUCCEEDED(wizard->ExportTasks()) ? 1 : 2;
  } else {
    result = static_cast<int>(wizard->DoModal(hOwner, key_));
  }
  if (pResult) *pResult = result;
  return S_OK;
}

STDMETHODIMP CSyncManagerBackupFromMTPWizardImpl::Show(HWND hOwner, LPCWSTR pszDeviceId, BOOL bAutoPlay,
                                                       IUnknown* pTransferCallback, int* pResult) {
  // Here the key is given when the wizard is created, whereas the task wizards receive theirs in
  // DoModal.
  auto wizard = sync_manager_ui::CreateDeviceBackupWizard(key_);
  if (!wizard) return E_NOTIMPL;
  // A null device id is passed on as an empty string. Initialize must succeed before the dialog is
  // shown.
  HRESULT hr = wizard->Initialize(pszDeviceId ? pszDeviceId : L"", bAutoPlay != FALSE, pTransferCallback);
  if (FAILED(hr)) return hr;
  const LONG_PTR result = wizard->DoModal(hOwner);
  if (pResult) *pResult = static_cast<int>(result);
  return S_OK;
}
