// The process's table of task-property exports used by the task pages.
#include "service/web/handlers/task_property_exports.h"

#include <mutex>
#include <utility>

namespace {

std::mutex exports_lock;

// Builds the default table on the first call. The result refers to the shared table itself, so
// callers must hold exports_lock for as long as they use it.
task_property_exports& current_exports() {
  static task_property_exports exports = DefaultTaskPropertyExports();
  return exports;
}

}  // namespace

task_property_exports DefaultTaskPropertyExports() {
  task_property_exports exports;
  exports.create_empty = [](ISyncTaskPropertiesArray** out) { return CreateEmptySyncTaskPropertiesArray(out); };
  exports.from_bindings = [](IComPtrArray*, ISyncTaskPropertiesArray**) { return E_NOTIMPL; };
  exports.save = [](HWND, IComPtrArray*, ISyncTaskPropertiesArray*, int, IUnknown*) { return E_NOTIMPL; };
  exports.create_filter = [](ISyncTaskFilterProperty** out) -> HRESULT {
    if (!out) return E_POINTER;
    ATL::CComObject<CSyncTaskFilterPropertyImpl>* made = nullptr;
    HRESULT hr = ATL::CComObject<CSyncTaskFilterPropertyImpl>::CreateInstance(&made);
    if (FAILED(hr)) return hr;
    // A new CComObject starts with a reference count of zero. This reference destroys the object
    // on return if QueryInterface fails; on success the caller's reference keeps it alive.
    ATL::CComPtr<IUnknown> held(made->GetUnknown());
    return made->QueryInterface(out);
  };
  return exports;
}

task_property_exports TaskPropertyExports() {
  std::lock_guard<std::mutex> guard(exports_lock);
  // The copy is made before the guard lets go of the lock.
  return current_exports();
}

task_property_exports SetTaskPropertyExports(task_property_exports exports) {
  std::lock_guard<std::mutex> guard(exports_lock);
  // After the swap the parameter holds the replaced table, which is what the caller gets back.
  std::swap(current_exports(), exports);
  return exports;
}
