// The sync task objects: argument checks and the translation of the sync manager's task values
// into the tray's enumerations.
#include "tray/syncui/tasks/sync_task_objects.h"

#include <new>

#include "platform/com/allocators.h"
#include "platform/windows.h"
#include "tray/app/interprocess_dialogs.h"

// Wraps the sync manager's bindings in COM objects that present them as sync tasks.
// CSyncTasksArrayImpl holds bindings and makes a CSyncTaskImpl on each successful GetItemAt; that
// object forwards questions to its binding and maps the answers to the tray's enumerations.
// CSyncManagerBindingArrayImpl is a general interface array, used by CreateEditDialog to hand one
// binding to the wizard. Both arrays store raw pointers and count one reference for each element
// by hand. Initialize must follow CSyncTaskImpl::Create, since without a binding the queries
// answer E_UNEXPECTED.
std::wstring JoinTaskPath(const std::wstring& left, const std::wstring& right) {
  if (right.empty()) return left;
  // The early return above guarantees that right has a first character to look at.
  const bool left_ends = !left.empty() && (left.back() == L'\\' || left.back() == L'/');
  const bool right_starts = right.front() == L'\\' || right.front() == L'/';
  if (left.empty() || left_ends || right_starts) return left + right;
  return left + L"\\" + right;
}

CSyncManagerBindingArrayImpl::~CSyncManagerBindingArrayImpl() {
  // Gives back the reference that Add took for each element.
  for (IUnknown* element : m_elements) element->Release();
}

HRESULT CSyncManagerBindingArrayImpl::Create(ATL::CComObject<CSyncManagerBindingArrayImpl>** made) {
  // CreateInstance returns an object with a reference count of 0, so the caller must take a
  // reference before using it.
  return ATL::CComObject<CSyncManagerBindingArrayImpl>::CreateInstance(made);
}

HRESULT CSyncManagerBindingArrayImpl::Add(IUnknown* element) {
  if (!element) return E_INVALIDARG;
  try {
    // The pointer is stored before AddRef, so a failed allocation leaves no reference behind that
    // nobody would release.
    m_elements.push_back(element);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  element->AddRef();
  return S_OK;
}

STDMETHODIMP CSyncManagerBindingArrayImpl::GetCount(UINT* puCount) {
  if (!puCount) return E_POINTER;
  *puCount = static_cast<UINT>(m_elements.size());
  return S_OK;
}

STDMETHODIMP CSyncManagerBindingArrayImpl::GetAt(UINT uIndex, REFIID riid, void** ppvOut) {
  if (!ppvOut) return E_POINTER;
  *ppvOut = nullptr;
  if (uIndex >= m_elements.size()) return E_FAIL;
  // QueryInterface takes the reference that the caller then owns, and fails if the element lacks
  // the requested interface.
  return m_elements[uIndex]->QueryInterface(riid, ppvOut);
}

HRESULT CSyncTaskImpl::Create(ATL::CComObject<CSyncTaskImpl>** made) {
  return ATL::CComObject<CSyncTaskImpl>::CreateInstance(made);
}

void CSyncTaskImpl::Initialize(ISyncManager* manager, ISyncManagerBinding* task) {
  m_spSyncManager = manager;
  m_spTask = task;
}

STDMETHODIMP CSyncTaskImpl::GetDetails(tagSyncTaskDetails detailsId, BSTR* ppszDetails) {
  if (!ppszDetails) return E_POINTER;
  *ppszDetails = nullptr;
  // The number is passed on unchanged as a binding detail, so both enumerations must give the same
  // meaning to the values 0 to 11.
  if (static_cast<int>(detailsId) < 0 || static_cast<int>(detailsId) > 11) return E_INVALIDARG;
  if (!m_spTask) return E_UNEXPECTED;
  LPWSTR text = nullptr;
  HRESULT hr = m_spTask->GetDetails(static_cast<tagSyncManagerBindingDetails>(detailsId), &text);
  if (FAILED(hr)) return hr;
  *ppszDetails = SysAllocString(text ? text : L"");
  // The binding's text is freed once copied; the caller owns the BSTR and frees it with
  // SysFreeString. A null text becomes an empty BSTR, so a null result here can only mean that
  // memory ran out.
  CoTaskMemFree(text);
  return *ppszDetails ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CSyncTaskImpl::InProgress(LONG* bInProgress) {
  if (!bInProgress) return E_POINTER;
  *bInProgress = FALSE;
  if (!m_spTask) return E_UNEXPECTED;
  BOOL running = FALSE;
  // The flag is copied out even when this call fails, so the caller has to look at the result
  // first.
  const HRESULT hr = m_spTask->InProgress(&running);
  *bInProgress = running;
  return hr;
}

STDMETHODIMP CSyncTaskImpl::CreateEditDialog(IInterprocessDialog** ppInterprocessDlg) {
  if (!ppInterprocessDlg) return E_POINTER;
  *ppInterprocessDlg = nullptr;
  if (!m_spTask) return E_UNEXPECTED;
  ATL::CComObject<CSyncManagerBindingArrayImpl>* array = nullptr;
  HRESULT hr = CSyncManagerBindingArrayImpl::Create(&array);
  if (FAILED(hr)) return hr;
  // Takes the first reference at once, so every return below frees the array; the raw pointer
  // stays usable while tasks lives.
  ATL::CComPtr<IComPtrArray> tasks(array);
  if (FAILED(hr = array->Add(m_spTask))) return hr;
  ATL::CComObject<CInterprocessSyncTaskWizardImpl>* wizard = nullptr;
  if (FAILED(hr = CInterprocessSyncTaskWizardImpl::Create(&wizard))) return hr;
  // Holds the wizard in the same way until Detach passes that one reference to the caller.
  ATL::CComPtr<IInterprocessDialog> dialog(wizard);
  wizard->InitializeEdit(m_spSyncManager, 0, tasks);
  *ppInterprocessDlg = dialog.Detach();
  return S_OK;
}

tagSyncTaskType CSyncTaskImpl::MapType(int bindingType, int direction) {
  // Only backup, move and one-way mirror depend on the direction. A backup from Quillmere becomes
  // backup_to_local, and any other direction gives backup_to_qm; backup_from_mtp is backup_to_qm
  // whatever the direction.
  const bool to_local = direction == syncManagerBindingDirection_from_quillmere;
  switch (bindingType) {
    case syncManagerBindingType_sync: return syncTaskType_sync;
    case syncManagerBindingType_backup: return to_local ? syncTaskType_backup_to_local : syncTaskType_backup_to_qm;
    case syncManagerBindingType_save_as: return syncTaskType_save_as;
    case syncManagerBindingType_backup_from_mtp: return syncTaskType_backup_to_qm;
    case syncManagerBindingType_move: return to_local ? syncTaskType_move_to_local : syncTaskType_move_to_qm;
    case syncManagerBindingType_one_way_mirror:
      return to_local ? syncTaskType_one_way_mirror_to_local : syncTaskType_one_way_mirror_to_qm;
    default: return syncTaskType_custom;
  }
}

// The binding's answers are mapped as the integers they travel as (binding_value): a stored task
// or a peer may answer a kind or a result outside the enumeration, which becomes custom or
// unexpected here and never an enumerator of no value.
STDMETHODIMP CSyncTaskImpl::GetType(tagSyncTaskType* pType) {
  if (!pType) return E_POINTER;
  if (!m_spTask) return E_UNEXPECTED;
  tagSyncManagerBindingType type{};
  HRESULT hr = m_spTask->GetType(&type);
  if (FAILED(hr)) return hr;
  tagSyncManagerBindingDirection direction{};
  // pType is written only after both queries succeeded, so a failure leaves the caller's value
  // untouched.
  if (FAILED(hr = m_spTask->GetDirection(&direction))) return hr;
  *pType = MapType(binding_value(type), binding_value(direction));
  return S_OK;
}

bool CSyncTaskImpl::MapLastResult(int bindingResult, tagSyncTaskLastResult* mapped) {
  switch (bindingResult) {
    case syncManagerBindingResult_not_performed: *mapped = syncTaskLastResult_not_performed; return true;
    case syncManagerBindingResult_succeeded: *mapped = syncTaskLastResult_succeeded; return true;
    case syncManagerBindingResult_stopped: *mapped = syncTaskLastResult_stopped; return true;
    case syncManagerBindingResult_failed: *mapped = syncTaskLastResult_failed; return true;
    case syncManagerBindingResult_succeeded_with_warnings:
      *mapped = syncTaskLastResult_succeeded_with_warnings;
      return true;
    case syncManagerBindingResult_finished_with_errors:
      *mapped = syncTaskLastResult_finished_with_errors;
      return true;
    // An unknown result has no general counterpart as custom is for types, so mapped stays
    // unwritten and GetLastResult answers E_UNEXPECTED.
    default: return false;
  }
}

STDMETHODIMP CSyncTaskImpl::GetLastResult(tagSyncTaskLastResult* pResult) {
  if (!pResult) return E_POINTER;
  if (!m_spTask) return E_UNEXPECTED;
  tagSyncManagerBindingResult result{};
  const HRESULT hr = m_spTask->GetLastResult(&result);
  if (FAILED(hr)) return hr;
  return MapLastResult(binding_value(result), pResult) ? S_OK : E_UNEXPECTED;
}

CSyncTasksArrayImpl::~CSyncTasksArrayImpl() {
  for (ISyncManagerBinding* task : m_tasks) task->Release();
}

HRESULT CSyncTasksArrayImpl::Create(ATL::CComObject<CSyncTasksArrayImpl>** made) {
  return ATL::CComObject<CSyncTasksArrayImpl>::CreateInstance(made);
}

HRESULT CSyncTasksArrayImpl::Add(ISyncManagerBinding* task) {
  if (!task) return E_INVALIDARG;
  try {
    // Stored before AddRef, as in the other array, to keep the count right when memory runs out.
    m_tasks.push_back(task);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  task->AddRef();
  return S_OK;
}

STDMETHODIMP CSyncTasksArrayImpl::GetCount(ULONG* puCount) {
  if (!puCount) return E_POINTER;
  *puCount = static_cast<ULONG>(m_tasks.size());
  return S_OK;
}

STDMETHODIMP CSyncTasksArrayImpl::GetItemAt(ULONG uIndex, ISyncTask** ppSyncTask) {
  if (!ppSyncTask) return E_POINTER;
  *ppSyncTask = nullptr;
  if (uIndex >= m_tasks.size()) return E_INVALIDARG;
  ATL::CComPtr<ISyncManagerBinding> task;
  HRESULT hr = m_tasks[uIndex]->QueryInterface(win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&task));
  if (FAILED(hr)) return hr;
  ATL::CComObject<CSyncTaskImpl>* made = nullptr;
  if (FAILED(hr = CSyncTaskImpl::Create(&made))) return hr;
  // The new object has no reference yet, so it is held before it is used, and Detach then hands
  // that reference to the caller. Two calls with the same index give two separate objects for one
  // binding.
  ATL::CComPtr<ISyncTask> held(made);
  made->Initialize(m_spSyncManager, task);
  *ppSyncTask = held.Detach();
  return S_OK;
}

STDMETHODIMP CSyncTasksArrayImpl::RemoveTask(ULONG uIndex) {
  if (uIndex >= m_tasks.size()) return E_FAIL;
  if (!m_spSyncManager) return E_UNEXPECTED;
  // The sync manager removes the binding first; if it refuses, the array stays as it was and still
  // matches.
  const HRESULT hr = m_spSyncManager->RemoveBinding(m_tasks[uIndex]);
  if (FAILED(hr)) return hr;
  // Erasing drops only the raw pointer, so the reference is released by hand before it. Later
  // tasks move down by one: removing index 1 from A, B, C leaves C at index 1, so a caller
  // removing several should start at the highest index.
  m_tasks[uIndex]->Release();
  m_tasks.erase(m_tasks.begin() + static_cast<std::ptrdiff_t>(uIndex));
  return S_OK;
}
