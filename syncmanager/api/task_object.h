// ISyncManagerTask, the item task of a running sync as hosts see it, with its object and the
// array that hands such objects out.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "platform/com/error_info.h"
#include "syncmanager/api/com_ptr_array.h"
#include "syncmanager/engine/task.h"

// One item of a running sync in the user's terms: states and actions name local and cloud, not
// the task's source and destination.
struct ISyncManagerTask : IUnknown {
  // TRUE when both objects wrap the same item task; E_INVALIDARG for a null pointer or an object
  // that is not one of the library's task objects.
  STDMETHOD(IsSameTask)(ISyncManagerTask* pOther, BOOL* pbSame) PURE;
  // Allocated with SHStrDupW; the caller frees it with CoTaskMemFree.
  STDMETHOD(GetRelativePath)(LPWSTR* ppszPath) PURE;
  STDMETHOD(GetState)(int* piState) PURE;
  STDMETHOD(GetAction)(int* piAction) PURE;
  STDMETHOD(GetProgress)(int iKind, int* piProgress) PURE;
  STDMETHOD(GetDoneBytes)(ULONGLONG* pullBytes) PURE;
  STDMETHOD(GetSpeed)(BOOL bAverage, ULONGLONG* pullSpeed) PURE;
  STDMETHOD(GetTotalBytes)(ULONGLONG* pullBytes) PURE;
};
QM_DECLARE_IID(ISyncManagerTask, "7FA1CE78-C40C-42E0-B84A-C71B680F7661");

// Which side of a task is the cloud, as the task's binding object reports it.
constexpr int k_task_destination_in_cloud = 0;
constexpr int k_task_destination_local = 1;

// The item task's status as handed out, or -1 for a status hosts are not told about.
int task_state_for_host(int status);
// The item task's operation as an action on the user's side (upload, download, local or cloud),
// or -1 for an operation hosts are not told about.
int task_action_for_host(int operation, int direction);

// Wraps one item task; it keeps the item task alive for as long as the host holds it. A method
// that meets an exception keeps its text for IErrorInfo and returns E_FAIL.
// Its count is atomic: the core makes these objects on the engine's threads for the host's.
class CSyncManagerTaskImpl : public ATL::CComObjectRoot,
                             public ISyncManagerTask,
                             public IErrorInfo {
 public:
  BEGIN_COM_MAP(CSyncManagerTaskImpl)
  COM_INTERFACE_ENTRY(ISyncManagerTask)
  COM_INTERFACE_ENTRY(IErrorInfo)
  END_COM_MAP()

  CSyncManagerTaskImpl() = default;
  CSyncManagerTaskImpl(const CSyncManagerTaskImpl&) = delete;
  CSyncManagerTaskImpl& operator=(const CSyncManagerTaskImpl&) = delete;

  void Init(boost::shared_ptr<sync::task> task, int direction) {
    task_ = std::move(task);
    direction_ = direction;
  }

  STDMETHOD(IsSameTask)(ISyncManagerTask* pOther, BOOL* pbSame) override;
  STDMETHOD(GetRelativePath)(LPWSTR* ppszPath) override;
  STDMETHOD(GetState)(int* piState) override;
  STDMETHOD(GetAction)(int* piAction) override;
  STDMETHOD(GetProgress)(int iKind, int* piProgress) override;
  STDMETHOD(GetDoneBytes)(ULONGLONG* pullBytes) override;
  STDMETHOD(GetSpeed)(BOOL bAverage, ULONGLONG* pullSpeed) override;
  STDMETHOD(GetTotalBytes)(ULONGLONG* pullBytes) override;

  STDMETHOD(GetGUID)(GUID* pGUID) override;
  STDMETHOD(GetSource)(BSTR* pBstrSource) override;
  STDMETHOD(GetDescription)(BSTR* pBstrDescription) override;
  STDMETHOD(GetHelpFile)(BSTR* pBstrHelpFile) override;
  STDMETHOD(GetHelpContext)(DWORD* pdwHelpContext) override;

 private:
  // Clears the last error, checks the output and the item task, runs the body and keeps the text
  // of an exception it throws.
  template <class Out, class Body>
  HRESULT guarded(Out* out, Body&& body);

  boost::shared_ptr<sync::task> task_;
  int direction_ = k_task_destination_in_cloud;
  std::string last_error_;  // UTF-8, as the engine's texts are
};

// The item tasks of one binding's running sync, as handed to a host.
class CSyncManagerTaskArrayImpl : public CComPtrArrayImpl {
 public:
  // A new task object for the item task and direction, appended as ISyncManagerTask;
  // E_INVALIDARG for an empty item task.
  HRESULT AddTask(const boost::shared_ptr<sync::task>& task, int direction);
};
