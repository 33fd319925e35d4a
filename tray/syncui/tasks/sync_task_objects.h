// The sync tasks as the tray shows them to other processes: the array of the tasks covering a
// path, one task with the tray's simpler enumerations, and the tray's own growable array of task
// objects handed to the edit wizard.
#pragma once

#include <string>
#include <vector>

#include "Quillmere_Tray.h"
#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "syncmanager/api/binding_interfaces.h"
#include "syncmanager/api/com_ptr_array.h"
#include "syncmanager/api/sync_manager.h"

// Two parts of a task's path joined: an empty right part adds nothing; otherwise one "\" goes
// between them unless the left part is empty or already ends with a separator, or the right part
// begins with one.
std::wstring JoinTaskPath(const std::wstring& left, const std::wstring& right);

// A growable list of interface pointers, one reference each.
class CSyncManagerBindingArrayImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IComPtrArray {
 public:
  BEGIN_COM_MAP(CSyncManagerBindingArrayImpl)
  COM_INTERFACE_ENTRY(IComPtrArray)
  END_COM_MAP()

  virtual ~CSyncManagerBindingArrayImpl();
  static HRESULT Create(ATL::CComObject<CSyncManagerBindingArrayImpl>** made);

  // E_INVALIDARG for null; appended with a reference of the array's own.
  HRESULT Add(IUnknown* element);
  STDMETHOD(GetCount)(UINT* puCount) override;
  STDMETHOD(GetAt)(UINT uIndex, REFIID riid, void** ppvOut) override;

 private:
  std::vector<IUnknown*> m_elements;
};

// One task over the sync manager's task object.
class CSyncTaskImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                      public ATL::IDispatchImpl<ISyncTask> {
 public:
  DECLARE_NOT_AGGREGATABLE(CSyncTaskImpl)

  BEGIN_COM_MAP(CSyncTaskImpl)
  COM_INTERFACE_ENTRY(ISyncTask)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  static HRESULT Create(ATL::CComObject<CSyncTaskImpl>** made);
  void Initialize(ISyncManager* manager, ISyncManagerBinding* task);

  // 0 to 11 only; the text as a BSTR.
  STDMETHOD(GetDetails)(tagSyncTaskDetails detailsId, BSTR* ppszDetails) override;
  STDMETHOD(InProgress)(LONG* bInProgress) override;
  // The edit wizard for this task, not yet shown; E_UNEXPECTED without a task.
  STDMETHOD(CreateEditDialog)(IInterprocessDialog** ppInterprocessDlg) override;
  STDMETHOD(GetType)(tagSyncTaskType* pType) override;
  // E_UNEXPECTED, with nothing stored, for a result the tray's enumeration has no value for.
  STDMETHOD(GetLastResult)(tagSyncTaskLastResult* pResult) override;

  // The tray's task type for the sync manager's type and direction.
  static tagSyncTaskType MapType(int bindingType, int direction);
  // The tray's last result; false for a result it has no value for.
  static bool MapLastResult(int bindingResult, tagSyncTaskLastResult* mapped);

 private:
  ATL::CComPtr<ISyncManager> m_spSyncManager;
  ATL::CComPtr<ISyncManagerBinding> m_spTask;
};

// The tasks that covered a path when it was made; removals go through the sync manager.
class CSyncTasksArrayImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                            public ATL::IDispatchImpl<ISyncTasksArray> {
 public:
  DECLARE_NOT_AGGREGATABLE(CSyncTasksArrayImpl)

  BEGIN_COM_MAP(CSyncTasksArrayImpl)
  COM_INTERFACE_ENTRY(ISyncTasksArray)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  virtual ~CSyncTasksArrayImpl();
  static HRESULT Create(ATL::CComObject<CSyncTasksArrayImpl>** made);
  void SetSyncManager(ISyncManager* manager) { m_spSyncManager = manager; }
  // Appended with a reference of the array's own.
  HRESULT Add(ISyncManagerBinding* task);

  STDMETHOD(GetCount)(ULONG* puCount) override;
  STDMETHOD(GetItemAt)(ULONG uIndex, ISyncTask** ppSyncTask) override;
  STDMETHOD(RemoveTask)(ULONG uIndex) override;

 private:
  std::vector<ISyncManagerBinding*> m_tasks;
  ATL::CComPtr<ISyncManager> m_spSyncManager;
};
