// The synchronizer: which tasks cover a path, whether a file is being synced or may be written,
// manual starts, the restore confirmation and the interprocess wizards.
#include "tray/app/synchronizer.h"

#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/allocators.h"
#include "platform/com/safearray.h"
#include "platform/files/shell_path.h"
#include "platform/registry/registry.h"
#include "platform/windows.h"
#include "syncmanager/api/com_ptr_array.h"
#include "syncmanager/api/task_object.h"
#include "tray/app/interprocess_dialogs.h"
#include "tray/app/tray_module.h"
#include "tray/syncui/restore/confirm_restore_dialog.h"
#include "tray/syncui/tasks/sync_task_objects.h"

namespace {

// Turns calls from other processes and the tray's commands into calls on one sync manager, held
// from construction or set later. No task is kept between calls: a method fetches what it needs
// and walks a list through for_each_task, whose callback decides whether to go on.
// StartTaskManually and CreateBackupFromMTPDialog first sit out a manager start, on the calling
// thread. The two dialog methods hand back configured objects that the caller still has to show.
constexpr int k_state_ready = 1;
// The one state that StateAfterStart waits on; any other ends the wait, ready or not.
constexpr int k_state_starting = 2;

// Guards the_sleeper(), which SetSleeper may swap while another thread polls in StateAfterStart.
std::mutex g_seam_lock;
CSynchronizerImpl::sleeper& the_sleeper() {
  static CSynchronizerImpl::sleeper current = [](DWORD ms) { Sleep(ms); };
  return current;
}

// The sync manager's state once a start under way is over (asked again every second), or the
// failure of asking.
HRESULT StateAfterStart(ISyncManager* manager, int& state) {
  // The polling has no upper limit: the caller's thread stays here as long as the manager reports
  // a start.
  HRESULT hr = manager->GetState(&state);
  while (SUCCEEDED(hr) && state == k_state_starting) {
    CSynchronizerImpl::sleeper wait;
    {
      // The function is copied under the lock but called outside it, so a wait does not hold up
      // SetSleeper; a replacement counts from the next round.
      std::lock_guard<std::mutex> guard(g_seam_lock);
      wait = the_sleeper();
    }
    wait(1000);
    hr = manager->GetState(&state);
  }
  return hr;
}

// A text handed out by the sync manager, freed when it goes.
struct task_text {
  // The manager's getters write straight into this member, so one object takes one text: a second
  // fill would lose the first.
  LPWSTR text = nullptr;
  // CoTaskMemFree accepts null, so a text that was never filled needs no check. Do not copy the
  // struct: both copies would free the same memory.
  ~task_text() { CoTaskMemFree(text); }
  std::wstring str() const { return text ? text : L""; }
};

// The leading decimal digits of a task id as a signed 64-bit number; 0 without digits.
long long id_number(const std::wstring& id) {
  long long value = 0;
  for (wchar_t c : id) {
    // Stops at the first character that is no digit, a sign included: "42-7" gives 42 (0*10+4,
    // then 4*10+2) and "-5" gives 0.
    if (c < L'0' || c > L'9') break;
    value = value * 10 + (c - L'0');
  }
  return value;
}

// The task id stored for the current user, or an empty text when the key or value is missing,
// unreadable or not a REG_SZ. CreateBackupFromMTPDialog compares it as text with the ids of the
// tasks.
std::wstring last_device_backup_id() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Quillmere\\MTPBackup", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return {};
  std::wstring value;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, L"LastBindingId", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
      size >= sizeof(wchar_t)) {
    // One element more than the stored bytes need, since a registry string may lack its
    // terminator: 10 bytes of two-byte characters give 5 elements and a sixth that stays zero and
    // ends the text.
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
    // The size still holds the first call's byte count, so a value that has grown since then fails
    // here and leaves the answer empty instead of overrunning the buffer.
    if (RegQueryValueExW(key, L"LastBindingId", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) ==
        ERROR_SUCCESS)
      value = data.data();
  }
  RegCloseKey(key);
  return value;
}

// Calls `act` on every task of the array in order; the first failure ends it.
template <class Act>
HRESULT for_each_task(IComPtrArray* tasks, Act&& act) {
  UINT count = 0;
  // No array counts as an empty one.
  HRESULT hr = tasks ? tasks->GetCount(&count) : S_OK;
  if (FAILED(hr)) return hr;
  for (UINT i = 0; i < count; ++i) {
    // Released at the end of each round, so a callback that wants to keep the task must take a
    // reference of its own.
    ATL::CComPtr<ISyncManagerBinding> task;
    if (FAILED(hr = tasks->GetAt(i, win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&task)))) return hr;
    hr = act(task.p);
    // S_FALSE ends the walk too and is handed back. Callbacks use it to stop early, and as it is a
    // success code, a caller's FAILED test lets it pass.
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

}  // namespace

// An empty function puts the real Sleep back. The one replaced is returned, so that a test can
// restore it.
CSynchronizerImpl::sleeper CSynchronizerImpl::SetSleeper(sleeper replacement) {
  std::lock_guard<std::mutex> guard(g_seam_lock);
  sleeper previous = the_sleeper();
  the_sleeper() = replacement ? std::move(replacement) : [](DWORD ms) { Sleep(ms); };
  return previous;
}

// Succeeds without a module too, leaving the manager null until SetSyncManager. The pointer is
// taken once: a manager that the module gets later is not seen here.
HRESULT CSynchronizerImpl::FinalConstruct() {
  if (CQuillmere_TrayModule* module = CQuillmere_TrayModule::Instance()) m_spSyncManager = module->m_spSyncManager;
  return S_OK;
}

// The tasks are collected first and the array built after, so the caller gets either a complete
// array or null with a failure.
STDMETHODIMP CSynchronizerImpl::GetSyncTasksByPath(BSTR pszPath, ISyncTasksArray** ppSyncTasksArray) {
  if (!pszPath) return E_INVALIDARG;
  if (!ppSyncTasksArray) return E_POINTER;
  *ppSyncTasksArray = nullptr;
  if (!m_spSyncManager) return E_UNEXPECTED;
  int state = 0;
  HRESULT hr = m_spSyncManager->GetState(&state);
  if (FAILED(hr)) return hr;
  // Unlike StartTaskManually, this does not wait for a start to finish: a manager still starting
  // is refused at once.
  if (state != k_state_ready) return E_UNEXPECTED;

  std::vector<ATL::CComPtr<ISyncManagerBinding>> found;
  // An empty path skips the search and ends in an empty array with S_OK.
  if (*pszPath) {
    ATL::CComPtr<IComPtrArray> tasks;
    if (FAILED(hr = m_spSyncManager->GetBindingsByPath(pszPath, &tasks))) return hr;
    hr = for_each_task(tasks, [&](ISyncManagerBinding* task) {
      // The element takes its own reference, which keeps the task once for_each_task has dropped
      // its one.
      found.emplace_back(task);
      return S_OK;
    });
    if (FAILED(hr)) return hr;
  }
  ATL::CComObject<CSyncTasksArrayImpl>* array = nullptr;
  if (FAILED(hr = CSyncTasksArrayImpl::Create(&array))) return hr;
  // Holds the array while it is filled, so that a failing Add releases it; Detach then passes this
  // reference to the caller.
  ATL::CComPtr<ISyncTasksArray> held(array);
  for (const auto& task : found)
    if (FAILED(hr = array->Add(task))) return hr;
  array->SetSyncManager(m_spSyncManager);
  *ppSyncTasksArray = held.Detach();
  return S_OK;
}

// Sits out a manager start, then starts the task unless it is running and has the manager show it
// in both cases.
STDMETHODIMP CSynchronizerImpl::StartTaskManually(BSTR pszId) {
  if (!pszId) return E_INVALIDARG;
  if (!m_spSyncManager) return E_UNEXPECTED;
  int state = 0;
  HRESULT hr = StateAfterStart(m_spSyncManager, state);
  if (FAILED(hr)) return hr;
  if (state != k_state_ready) return E_UNEXPECTED;
  ATL::CComPtr<ISyncManagerBinding> task;
  if (FAILED(hr = m_spSyncManager->GetBindingById(pszId, &task))) return hr;
  // A success that brings no task must end here, before the pointer is used.
  if (!task) return E_UNEXPECTED;
  BOOL running = FALSE;
  if (FAILED(hr = task->InProgress(&running))) return hr;
  if (!running && FAILED(hr = task->StartSync())) return hr;
  return m_spSyncManager->ShowBinding(task);
}

// The manager writes its answer straight into the caller's LONG, which on Windows has the 32-bit
// size of BOOL; its result code goes back unchanged.
STDMETHODIMP CSynchronizerImpl::IsSyncTaskExist(BSTR pszPath, LONG* pExist) {
  if (!m_spSyncManager) return E_UNEXPECTED;
  return m_spSyncManager->IsBindingPath(pszPath, reinterpret_cast<BOOL*>(pExist));
}

STDMETHODIMP CSynchronizerImpl::IsSyncInProgress(LONG* pInProgress) {
  if (!pInProgress) return E_POINTER;
  *pInProgress = FALSE;
  if (!m_spSyncManager) return E_UNEXPECTED;
  // One summary answers for the whole manager without a walk over the tasks. It reports save-as
  // work apart from the other tasks, so both fields are tested.
  SYNC_MANAGER_SUMMARY summary{};
  const HRESULT hr = m_spSyncManager->GetSummary(&summary);
  if (FAILED(hr)) return hr;
  *pInProgress = (summary.uInProgress != 0 || summary.bSaveAsInProgress != 0) ? TRUE : FALSE;
  return S_OK;
}

STDMETHODIMP CSynchronizerImpl::RestoreFromBackup(LONG_PTR hWnd, BSTR pszPath, LONG bDirectory) {
  if (!m_spSyncManager) return E_UNEXPECTED;
  // Declared outside the block so that the choice outlives the dialog, which is gone before the
  // restore begins.
  ATL::CComPtr<ISyncManagerBinding> chosen;
  {
    CConfirmRestoreFromBackupDlg dialog(m_spSyncManager);
    HRESULT hr = dialog.FindBackupBindings(pszPath, bDirectory);
    if (FAILED(hr)) return hr;
    const INT_PTR end = dialog.DoModal(reinterpret_cast<HWND>(hWnd));
    // Cancelling has a code of its own, so a caller can tell the user's refusal from a dialog that
    // failed or ended without a choice, both E_FAIL.
    if (end == IDCANCEL) return E_ABORT;
    if (end != IDOK || !dialog.GetChosenBinding()) return E_FAIL;
    chosen = dialog.GetChosenBinding();
  }
  ATL::CComPtr<ISyncManagerBackupBinding> backup;
  if (FAILED(chosen->QueryInterface(win::iid_of<ISyncManagerBackupBinding>(), reinterpret_cast<void**>(&backup))) ||
      !backup)
    return E_FAIL;
  HRESULT hr = backup->RestoreFromBackup();
  if (FAILED(hr)) return hr;
  ATL::CComPtr<ISyncManagerBinding> task;
  // The restore call has succeeded by now, so a chosen object without this interface is merely not
  // shown, and the answer stays S_OK.
  if (FAILED(chosen->QueryInterface(win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&task))) || !task)
    return S_OK;
  return m_spSyncManager->ShowBinding(task);
}

// Compares the path with the place of each item the task is working on, under both the source and
// the destination. The first match is handed out with a reference that the caller must release.
HRESULT CSynchronizerImpl::FindBindingTaskByPath(ISyncManagerBinding* task, LPCWSTR path, ISyncManagerTask** found) {
  if (!task || !path) return E_INVALIDARG;
  if (!found) return E_POINTER;
  *found = nullptr;
  // Keeps the task alive through the calls below, whoever else lets go of it.
  ATL::CComPtr<ISyncManagerBinding> held(task);
  task_text item, source, destination;
  HRESULT hr = task->GetItemName(&item.text);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = task->GetSrcPath(&source.text))) return hr;
  if (FAILED(hr = task->GetDstPath(&destination.text))) return hr;
  // The two bases are the same for all items, so they are joined once, before the loop.
  const std::wstring source_base = JoinTaskPath(source.str(), item.str());
  const std::wstring destination_base = JoinTaskPath(destination.str(), item.str());

  ATL::CComPtr<IComPtrArray> items;
  if (FAILED(hr = task->GetTasks(&items))) return hr;
  UINT count = 0;
  // Without an item array the count stays 0 and the search ends in S_FALSE.
  if (items && FAILED(hr = items->GetCount(&count))) return hr;
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncManagerTask> running;
    if (FAILED(hr = items->GetAt(i, win::iid_of<ISyncManagerTask>(), reinterpret_cast<void**>(&running)))) return hr;
    task_text relative;
    if (FAILED(hr = running->GetRelativePath(&relative.text))) return hr;
    for (const std::wstring* base : {&source_base, &destination_base}) {
      // The whole path must match, ignoring case: naming a folder above the file does not find it.
      if (_wcsicmp(path, JoinTaskPath(*base, relative.str()).c_str()) == 0) {
        *found = running.Detach();
        return S_OK;
      }
    }
  }
  return S_FALSE;
}

STDMETHODIMP CSynchronizerImpl::IsFileSyncInProgress(BSTR pszFilePath, LONG bFindOnlyInSaveAs) {
  if (!pszFilePath) return E_INVALIDARG;
  if (!m_spSyncManager) return E_UNEXPECTED;
  if (bFindOnlyInSaveAs) {
    ATL::CComPtr<ISyncManagerBinding> save_as;
    HRESULT hr = m_spSyncManager->GetSaveAsBinding(win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&save_as));
    if (FAILED(hr)) return hr;
    ATL::CComPtr<ISyncManagerTask> found;
    // Only the result code matters to the caller; the item found is released on return.
    return FindBindingTaskByPath(save_as, pszFilePath, &found);
  }
  ATL::CComPtr<IComPtrArray> tasks;
  HRESULT hr = m_spSyncManager->GetBindings(&tasks);
  if (FAILED(hr)) return hr;
  // The answer when there is no task to search.
  HRESULT searched = S_FALSE;
  // Two results are kept apart: the callback's return steers the walk, while searched carries the
  // answer. If the first task gives S_FALSE the walk goes on; if the second gives S_OK or a
  // failure the walk stops, and that code is returned below.
  hr = for_each_task(tasks, [&](ISyncManagerBinding* task) {
    ATL::CComPtr<ISyncManagerTask> found;
    searched = FindBindingTaskByPath(task, pszFilePath, &found);
    // Only "not this task" goes on to the next one.
    return searched == S_FALSE ? S_OK : S_FALSE;
  });
  if (FAILED(hr)) return hr;
  return searched;
}

// Hands back a wizard that is configured but not shown. Without an array it starts with no paths.
STDMETHODIMP CSynchronizerImpl::CreateAddTaskDialog(SAFEARRAY* saPathArray, LONG bSkipTypeSelection,
                                                    tagSyncTaskTypeSM type, IInterprocessDialog** ppInterprocessDlg) {
  if (!ppInterprocessDlg) return E_POINTER;
  *ppInterprocessDlg = nullptr;
  ATL::CComObject<CInterprocessSyncTaskWizardImpl>* wizard = nullptr;
  HRESULT hr = CInterprocessSyncTaskWizardImpl::Create(&wizard);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IInterprocessDialog> held(wizard);
  std::vector<std::wstring> paths;
  if (saPathArray) {
    VARTYPE vt = VT_EMPTY;
    if (FAILED(hr = SafeArrayGetVartype(saPathArray, &vt))) return hr;
    // Checked before any element is read, since the loop below treats each one as a BSTR pointer.
    if (vt != VT_BSTR) return E_INVALIDARG;
    SAFEARRAY* copy = nullptr;
    if (FAILED(hr = SafeArrayCopy(saPathArray, &copy))) return hr;
    // From here to SafeArrayDestroy failures are kept in hr instead of returned, so that the copy
    // is unlocked and freed on each path.
    hr = SafeArrayLock(copy);
    if (SUCCEEDED(hr)) {
      LONG lower = 0, upper = -1;
      hr = SafeArrayGetLBound(copy, 1, &lower);
      if (SUCCEEDED(hr)) hr = SafeArrayGetUBound(copy, 1, &upper);
      // Both bounds are inclusive and the lower one need not be 0: bounds 1 and 3 read three
      // elements.
      for (LONG i = lower; SUCCEEDED(hr) && i <= upper; ++i) {
        BSTR element = nullptr;
        // Gives a fresh copy of the string, which is freed below once its text is in the list.
        hr = SafeArrayGetElement(copy, &i, &element);
        if (SUCCEEDED(hr)) paths.emplace_back(element ? element : L"");
        SysFreeString(element);
      }
      // Must come before SafeArrayDestroy, which refuses an array that is still locked.
      SafeArrayUnlock(copy);
    }
    SafeArrayDestroy(copy);
    if (FAILED(hr)) return hr;
  }
  wizard->Initialize(m_spSyncManager, std::move(paths), bSkipTypeSelection ? TRUE : FALSE, type);
  *ppInterprocessDlg = held.Detach();
  return S_OK;
}

// Picks the task that fits the device and gives it to an unshown dialog. When none fits, chosen
// stays null and the dialog gets the device alone.
STDMETHODIMP CSynchronizerImpl::CreateBackupFromMTPDialog(BSTR pszMTPDeviceId, LONG bAutoPlay,
                                                          IInterprocessDialog** ppInterprocessDlg) {
  if (!ppInterprocessDlg) return E_POINTER;
  *ppInterprocessDlg = nullptr;
  const std::wstring device = pszMTPDeviceId ? pszMTPDeviceId : L"";
  // A search backwards from position 0 can match only at the start, so this tests for the prefix.
  // A null id has become an empty text and is refused here too.
  if (device.rfind(L"\\\\?\\", 0) != 0) return E_INVALIDARG;
  if (!m_spSyncManager) return E_UNEXPECTED;
  const std::size_t cut = device.find(L'\\', 4);
  const std::wstring prefix = cut == std::wstring::npos ? device : device.substr(0, cut);

  // A device that made the user sign in comes while the tasks load: the dialog offers them.
  int state = 0;
  HRESULT hr = StateAfterStart(m_spSyncManager, state);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IComPtrArray> tasks;
  hr = m_spSyncManager->GetBindings(&tasks);
  if (FAILED(hr)) return hr;
  const std::wstring last_used = last_device_backup_id();

  ATL::CComPtr<ISyncManagerBackupFromMTPBinding> chosen;
  // Below 0, so that a task whose id has no leading digits, and so counts as 0, can still be
  // chosen.
  long long best = -1;
  hr = for_each_task(tasks, [&](ISyncManagerBinding* task) -> HRESULT {
    tagSyncManagerBindingType kind{};
    HRESULT step = task->GetType(&kind);
    if (FAILED(step)) return step;
    task_text id;
    if (FAILED(step = task->GetId(&id.text))) return step;
    // Tasks of other kinds are passed over before the interface is asked for, as a refused
    // QueryInterface would end the whole walk.
    if (binding_value(kind) != syncManagerBindingType_backup_from_mtp) return S_OK;
    ATL::CComPtr<ISyncManagerBackupFromMTPBinding> backup;
    if (FAILED(step = task->QueryInterface(win::iid_of<ISyncManagerBackupFromMTPBinding>(),
                                           reinterpret_cast<void**>(&backup))))
      return step;
    task_text device_id;
    if (FAILED(step = backup->GetDeviceId(&device_id.text))) return step;
    const long long number = id_number(id.str());
    if (bAutoPlay) {
      // Ids are compared as numbers, not texts. With ids 9, 12 and 7, all fitting and none last
      // used, 9 beats -1, 12 beats 9 and 7 is passed over, so 12 is chosen.
      if (number > best && PathIsPrefixW(prefix.c_str(), device_id.str().c_str())) {
        chosen = backup;
        if (id.str() == last_used) return S_FALSE;  // the last used device backup wins
        best = number;
      }
      return S_OK;
    }
    // Without AutoPlay the whole device id must match, ignoring case, and the first task that does
    // ends the walk.
    if (_wcsicmp(device_id.str().c_str(), device.c_str()) == 0) {
      chosen = backup;
      return S_FALSE;
    }
    return S_OK;
  });
  if (FAILED(hr)) return hr;

  ATL::CComObject<CInterprocessBackupFromMTPImpl>* dialog = nullptr;
  if (FAILED(hr = CInterprocessBackupFromMTPImpl::Create(&dialog))) return hr;
  ATL::CComPtr<IInterprocessDialog> held(dialog);
  dialog->Initialize(m_spSyncManager, device, chosen, bAutoPlay ? TRUE : FALSE);
  *ppInterprocessDlg = held.Detach();
  return S_OK;
}

STDMETHODIMP CSynchronizerImpl::BlockFileForSync(BSTR pszFilePath, UINT uTimeOut, LONG bOnlyForSaveAs) {
  if (!pszFilePath) return E_INVALIDARG;
  if (!m_spSyncManager) return E_UNEXPECTED;
  if (bOnlyForSaveAs) {
    ATL::CComPtr<ISyncManagerBinding> save_as;
    HRESULT hr = m_spSyncManager->GetSaveAsBinding(win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&save_as));
    if (FAILED(hr)) return hr;
    return save_as->BlockFile(pszFilePath, uTimeOut);
  }
  ATL::CComPtr<IComPtrArray> tasks;
  HRESULT hr = m_spSyncManager->GetBindings(&tasks);
  if (FAILED(hr)) return hr;
  // The timeout goes in full to each task rather than being shared out. A failure ends the walk
  // with the calls to earlier tasks already made.
  return for_each_task(tasks, [&](ISyncManagerBinding* task) {
    const HRESULT blocked = task->BlockFile(pszFilePath, uTimeOut);
    // Other success codes become S_OK, because for_each_task would stop at them and leave the
    // later tasks unasked.
    return FAILED(blocked) ? blocked : S_OK;
  });
}

// The flag picks the tasks just as in BlockFileForSync, so a block is undone with the same flag it
// was made with.
STDMETHODIMP CSynchronizerImpl::UnblockFileForSync(BSTR pszFilePath, LONG bOnlyForSaveAs) {
  if (!pszFilePath) return E_INVALIDARG;
  if (!m_spSyncManager) return E_UNEXPECTED;
  if (bOnlyForSaveAs) {
    ATL::CComPtr<ISyncManagerBinding> save_as;
    HRESULT hr = m_spSyncManager->GetSaveAsBinding(win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&save_as));
    if (FAILED(hr)) return hr;
    return save_as->UnblockFile(pszFilePath);
  }
  ATL::CComPtr<IComPtrArray> tasks;
  HRESULT hr = m_spSyncManager->GetBindings(&tasks);
  if (FAILED(hr)) return hr;
  return for_each_task(tasks, [&](ISyncManagerBinding* task) {
    const HRESULT unblocked = task->UnblockFile(pszFilePath);
    return FAILED(unblocked) ? unblocked : S_OK;
  });
}
