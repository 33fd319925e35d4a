// The item-task objects handed to hosts: status and action mapping, error text, and their array.
#include "syncmanager/api/task_object.h"

#include <exception>
#include <iterator>
#include <new>

#include "platform/core/text.h"

// Presents an engine item task to hosts through COM, mapping the engine's status and operation
// numbers to the host's. The array makes a wrapper, gives it the task and direction through Init,
// then adds it. The value getters run through guarded, which clears last_error_ and refills it
// from an exception; GetDescription hands that text out.
int task_state_for_host(int status) {
  // Hosts order the states by what a user sees first: waiting, running, cancelling, cancelled...
  static constexpr int k_states[] = {0, 1, 7, 8, 6, 2, 3, 4, 5, 9};
  // Status 5, for example, is handed out as 2. The table's length is the bound, so a new engine
  // status needs an entry or reads as -1.
  if (status < 0 || status >= static_cast<int>(std::size(k_states))) return -1;
  return k_states[status];
}

int task_action_for_host(int operation, int direction) {
  // Operations name the task's sides, actions the user's: 2 upload, 3 download, 4 and 5 delete a
  // local or cloud file, 6 and 7 create a local or cloud folder, 8 and 9 delete one. Moves show as
  // the copy or folder creation they end in.
  struct actions {
    int cloud_destination;
    int local_destination;
  };
  static constexpr actions k_actions[] = {
      {0, 0}, {1, 1}, {2, 3}, {3, 2}, {5, 4}, {4, 5}, {7, 6},
      {6, 7}, {9, 8}, {8, 9}, {10, 10}, {10, 10}, {2, 3}, {7, 6},
  };
  if (operation < 0 || operation >= static_cast<int>(std::size(k_actions))) return -1;
  // Operation 4 is action 5 when the destination is in the cloud and action 4 when it is local.
  // Any direction other than local counts as cloud.
  const actions& a = k_actions[operation];
  return direction == k_task_destination_local ? a.local_destination : a.cloud_destination;
}

template <class Out, class Body>
HRESULT CSyncManagerTaskImpl::guarded(Out* out, Body&& body) {
  // Cleared before the checks, so that a later GetDescription does not report an earlier call's
  // text.
  last_error_.clear();
  if (!out) return E_POINTER;
  if (!task_) return E_UNEXPECTED;
  try {
    return body();
  } catch (const std::exception& e) {
    last_error_ = e.what();
    return E_FAIL;
  }
}

STDMETHODIMP CSyncManagerTaskImpl::IsSameTask(ISyncManagerTask* pOther, BOOL* pbSame) {
  last_error_.clear();
  if (!pOther || !pbSame) return E_INVALIDARG;
  // Two wrappers can hold one item task, so the tasks are compared and not the wrappers, which
  // takes the concrete class.
  auto* other = dynamic_cast<CSyncManagerTaskImpl*>(pOther);
  if (!other) return E_INVALIDARG;
  *pbSame = task_ == other->task_ ? TRUE : FALSE;
  return S_OK;
}

STDMETHODIMP CSyncManagerTaskImpl::GetRelativePath(LPWSTR* ppszPath) {
  // Null before guarded runs, so the output is defined even when the path cannot be had.
  if (ppszPath) *ppszPath = nullptr;
  return guarded(ppszPath, [&] { return SHStrDupW(task_->get_relative_path().wstring().c_str(), ppszPath); });
}

STDMETHODIMP CSyncManagerTaskImpl::GetState(int* piState) {
  return guarded(piState, [&] {
    int state = task_state_for_host(task_->get_status());
    // An unmapped status leaves the output as the caller set it and still returns S_OK; GetAction
    // does the same.
    if (state >= 0) *piState = state;
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerTaskImpl::GetAction(int* piAction) {
  return guarded(piAction, [&] {
    int action = task_action_for_host(task_->get_operation(), direction_);
    if (action >= 0) *piAction = action;
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerTaskImpl::GetProgress(int iKind, int* piProgress) {
  return guarded(piProgress, [&] {
    *piProgress = task_->get_progress(iKind >= 1 && iKind <= 3 ? iKind : 0);
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerTaskImpl::GetDoneBytes(ULONGLONG* pullBytes) {
  return guarded(pullBytes, [&] {
    *pullBytes = static_cast<ULONGLONG>(task_->get_done_bytes());
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerTaskImpl::GetSpeed(BOOL bAverage, ULONGLONG* pullSpeed) {
  return guarded(pullSpeed, [&] {
    *pullSpeed = static_cast<ULONGLONG>(task_->get_speed(bAverage != FALSE));
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerTaskImpl::GetTotalBytes(ULONGLONG* pullBytes) {
  return guarded(pullBytes, [&] {
    *pullBytes = static_cast<ULONGLONG>(task_->get_total_bytes());
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerTaskImpl::GetGUID(GUID* pGUID) {
  if (!pGUID) return E_POINTER;
  *pGUID = win::iid_of<ISyncManagerTask>();
  return S_OK;
}

STDMETHODIMP CSyncManagerTaskImpl::GetDescription(BSTR* pBstrDescription) {
  if (!pBstrDescription) return E_POINTER;
  *pBstrDescription = nullptr;
  try {
    // With no stored text this gives an empty string and S_OK, not an error.
    std::wstring text = win::utf8_to_wide(last_error_);
    *pBstrDescription = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  } catch (const std::bad_alloc&) {
  }
  return *pBstrDescription ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CSyncManagerTaskImpl::GetSource(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CSyncManagerTaskImpl::GetHelpFile(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CSyncManagerTaskImpl::GetHelpContext(DWORD*) { return E_NOTIMPL; }

HRESULT CSyncManagerTaskArrayImpl::AddTask(const boost::shared_ptr<sync::task>& task, int direction) {
  if (!task) return E_INVALIDARG;
  ATL::CComObject<CSyncManagerTaskImpl>* made = nullptr;
  HRESULT hr = ATL::CComObject<CSyncManagerTaskImpl>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  // CreateInstance gives no reference; this one keeps the object alive through Init and Add and is
  // released on return.
  ATL::CComPtr<ISyncManagerTask> held(made);
  made->Init(task, direction);
  return Add(held);
}
