// The storage that moves task properties between a properties object and one sync task: loading
// them from the task, saving them into it (or into a new task, after checking the paths against the
// existing tasks), and the arrays of properties built from tasks.
#pragma once

#include <list>

#include <boost/shared_ptr.hpp>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "shellutils/extended_message_box.h"
#include "syncmanager/api/task_properties.h"
#include "syncmanager/engine/binding.h"

namespace binding_storage {

// The numbering of the property objects against the task's, in both directions; false where a value
// has no counterpart (the save-as task, the restore-range filters, unknown values).
bool task_type_to_sync_type(int task_type, int& sync_type);
bool sync_type_to_task_type(int sync_type, int& task_type);
bool filter_type_to_row_type(int property_type, int& row_type);
bool row_type_to_filter_type(int row_type, int& property_type);
// What a filter of the property type carries besides its flags.
enum class filter_value { none, expression, time, size };
filter_value value_of_filter_type(int property_type);

// A cloud path made to begin with the drive's display name in place of whatever first element it
// has. A local path, and a path without separator that neither holds a ":" nor is the display name,
// stay as they are with E_INVALIDARG.
HRESULT NormalizeCloudPath(std::wstring& path);

}  // namespace binding_storage

// Used for one Load or one Save, after Init. Questions and errors go to message boxes (silent in a
// service); the storage has no lock of its own and serves one thread at a time.
class CSyncTaskPropertiesStorageBindingImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                              public ISyncTaskPropertiesStorage {
 public:
  BEGIN_COM_MAP(CSyncTaskPropertiesStorageBindingImpl)
  COM_INTERFACE_ENTRY(ISyncTaskPropertiesStorage)
  END_COM_MAP()

  ~CSyncTaskPropertiesStorageBindingImpl();

  // `task` may be empty: Save then makes a new task and keeps it. A non-zero `flag` lets Save stop
  // a running sync of the task; 0 refuses to save into it. The box is held, not used.
  HRESULT Init(HWND owner, const boost::shared_ptr<sync::binding>& task, int flag, IShellUtilsExtendedMessageBox* box);
  const boost::shared_ptr<sync::binding>& GetBinding() const { return task_; }

  STDMETHOD(Load)(ISyncTaskProperties* pProperties) override;
  STDMETHOD(Save)(ISyncTaskProperties* pProperties) override;

  // Which task Save writes: the storage's own, or for a new task an existing one with the same two
  // paths that the user agreed to overwrite (`overwrite` true), or none (a new task is made).
  // E_ABORT when the user declined; HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS) for a duplicate
  // nobody could be asked about.
  HRESULT ResolveTargetBinding(ISyncTaskProperties* properties, boost::shared_ptr<sync::binding>& task,
                               bool& overwrite);

 private:
  HRESULT load(ISyncTaskProperties* properties);
  HRESULT save(ISyncTaskProperties* properties);
  // Writes the parts into the storage's task, held out of service meanwhile.
  HRESULT write(const sync_properties::property_parts& part, bool overwrite, int sync_type);

  IShellUtilsExtendedMessageBox* box_ = nullptr;
  boost::shared_ptr<sync::binding> task_;
  int flag_ = 0;
  HWND owner_ = nullptr;
};

// One properties object per task, in list order, each loaded through a binding storage; the first
// failure is returned and nothing handed out. The list is emptied.
HRESULT CreateSyncTaskPropertiesArray(HWND owner, IShellUtilsExtendedMessageBox* box,
                                      std::list<boost::shared_ptr<sync::binding>>& tasks,
                                      ISyncTaskPropertiesArray** out);
