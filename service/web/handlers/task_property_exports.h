// The sync manager's task-property exports as the task pages reach them: one table per process,
// so that the pages never touch task storage themselves and a host can put its own calls in.
#pragma once

#include <functional>

#include "platform/com/unknown.h"
#include "syncmanager/api/com_ptr_array.h"
#include "syncmanager/api/task_properties.h"

struct task_property_exports {
  // One properties object with the defaults of a new task.
  std::function<HRESULT(ISyncTaskPropertiesArray** out)> create_empty;
  // One properties object per task of the array, read from the task, in the same order.
  std::function<HRESULT(IComPtrArray* bindings, ISyncTaskPropertiesArray** out)> from_bindings;
  // Writes each properties object into its task, or creates one task per object when `bindings`
  // is null. `flag` 1 stops a running task before it is written.
  std::function<HRESULT(HWND owner, IComPtrArray* bindings, ISyncTaskPropertiesArray* properties, int flag,
                        IUnknown* message_box)>
      save;
  // A new filter: enabled, type 0, exclude, no pattern, time or size.
  std::function<HRESULT(ISyncTaskFilterProperty** out)> create_filter;
};

// A copy of the table in use, so a request keeps one table throughout. Until a host installs
// the library's reading and saving of tasks, those two answer E_NOTIMPL; the empty task and the
// new filter are the property objects' own.
task_property_exports TaskPropertyExports();
// Installs a table (every member must be set); returns the one it replaces.
task_property_exports SetTaskPropertyExports(task_property_exports exports);
// The table the process starts with.
task_property_exports DefaultTaskPropertyExports();
