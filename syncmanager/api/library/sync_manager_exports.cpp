// The exports that create the sync manager object and the task-property objects and save
// properties into tasks; the six dialog helpers are the folding functions themselves.
#include "syncmanager/api/library/sync_manager_exports.h"

#include <list>
#include <string>
#include <vector>

#include "syncmanager/api/binding/binding_object.h"
#include "syncmanager/api/library/binding_storage.h"
#include "syncmanager/api/manager/sync_manager_object.h"

namespace {

using task_list = std::list<boost::shared_ptr<sync::binding>>;

// The engine task behind element `index` of the array: E_FAIL unless it is one of the library's
// own binding objects holding a task; a failing GetAt is passed on.
HRESULT task_at(IComPtrArray* bindings, UINT index, boost::shared_ptr<sync::binding>& task) {
  ATL::CComPtr<ISyncManagerBinding> element;
  HRESULT hr = bindings->GetAt(index, win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&element));
  if (FAILED(hr)) return hr;
  // Only objects of this library are trusted to be what they claim: any other object answering
  // the interface is refused before it is cast.
  auto* own = dynamic_cast<CSyncManagerBindingImpl*>(element.p);
  if (!own || !own->GetBinding()) return E_FAIL;
  task = own->GetBinding();
  return S_OK;
}

}  // namespace

namespace SyncManager {

HRESULT CreateSyncManagerObject(ISyncManager** ppSyncManager) { return CreateSyncManagerImpl(ppSyncManager); }

HRESULT UninitializeSyncManager() {
  CSyncManager::ReleaseInstance();
  return S_OK;
}

HRESULT CreateSyncTaskFilterProperty(ISyncTaskFilterProperty** ppFilter) {
  return CreateSyncTaskFilterPropertyObject(ppFilter);
}

HRESULT CreateEmptySyncTaskProperties(ISyncTaskPropertiesArray** ppProperties) {
  return CreateEmptySyncTaskPropertiesArray(ppProperties);
}

HRESULT CreateSyncTaskPropertiesFromBindings(IComPtrArray* pBindings, ISyncTaskPropertiesArray** ppProperties) {
  if (!pBindings) return E_INVALIDARG;
  if (!ppProperties) return E_POINTER;
  *ppProperties = nullptr;
  UINT count = 0;
  HRESULT hr = pBindings->GetCount(&count);
  if (FAILED(hr)) return hr;
  task_list tasks;
  try {
    for (UINT i = 0; i < count; ++i) {
      boost::shared_ptr<sync::binding> task;
      hr = task_at(pBindings, i, task);
      if (FAILED(hr)) return hr;
      tasks.push_back(task);
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return CreateSyncTaskPropertiesArray(nullptr, nullptr, tasks, ppProperties);
}

HRESULT SaveSyncTaskPropertiesToBindings(HWND hOwner, IComPtrArray* pBindings, ISyncTaskPropertiesArray* pProperties,
                                         int flag, IShellUtilsExtendedMessageBox* pMessageBox) {
  if (!pProperties) return E_INVALIDARG;
  UINT count = 0;
  HRESULT hr = pProperties->GetCount(&count);
  if (FAILED(hr)) return hr;
  if (pBindings) {
    UINT bindings = 0;
    hr = pBindings->GetCount(&bindings);
    if (FAILED(hr)) return hr;
    if (bindings != count) return E_FAIL;
  }
  for (UINT i = 0; i < count; ++i) {
    boost::shared_ptr<sync::binding> task;
    if (pBindings) {
      hr = task_at(pBindings, i, task);
      if (FAILED(hr)) return hr;
    }
    ATL::CComPtr<ISyncTaskProperties> properties;
    hr = pProperties->GetAt(i, &properties);
    if (FAILED(hr)) return hr;
    ATL::CComObject<CSyncTaskPropertiesStorageBindingImpl>* storage = nullptr;
    hr = ATL::CComObject<CSyncTaskPropertiesStorageBindingImpl>::CreateInstance(&storage);
    if (FAILED(hr)) return hr;
    ATL::CComPtr<ISyncTaskPropertiesStorage> held(storage);
    storage->Init(hOwner, task, flag, pMessageBox);
    hr = storage->Save(properties);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CreateSyncTaskPropertiesFromPathArray(SAFEARRAY* pPaths, ISyncTaskPropertiesArray** ppProperties) {
  if (!pPaths) return E_INVALIDARG;
  if (!ppProperties) return E_POINTER;
  *ppProperties = nullptr;
  VARTYPE type = VT_EMPTY;
  HRESULT hr = SafeArrayGetVartype(pPaths, &type);
  if (FAILED(hr)) return hr;
  if (type != VT_BSTR) return E_INVALIDARG;

  // The caller's array is only read through a copy of it, locked while it is read.
  SAFEARRAY* copy = nullptr;
  hr = SafeArrayCopy(pPaths, &copy);
  if (FAILED(hr)) return hr;
  std::vector<std::wstring> paths;
  hr = SafeArrayLock(copy);
  if (SUCCEEDED(hr)) {
    LONG lower = 0, upper = -1;
    hr = SafeArrayGetLBound(copy, 1, &lower);
    if (SUCCEEDED(hr)) hr = SafeArrayGetUBound(copy, 1, &upper);
    for (LONG i = lower; SUCCEEDED(hr) && i <= upper; ++i) {
      BSTR path = nullptr;
      hr = SafeArrayGetElement(copy, &i, &path);
      if (hr == DISP_E_BADINDEX) hr = E_INVALIDARG;
      if (SUCCEEDED(hr)) paths.emplace_back(path ? std::wstring(path, SysStringLen(path)) : std::wstring());
      SysFreeString(path);
    }
    SafeArrayUnlock(copy);
  }
  SafeArrayDestroy(copy);
  if (FAILED(hr)) return hr;
  return CreateSyncTaskPropertiesArrayFromPaths(paths, syncTaskTypeSM_synchronize, ppProperties);
}

}  // namespace SyncManager
