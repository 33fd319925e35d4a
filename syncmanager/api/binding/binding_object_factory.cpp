// The binding-object factory, the user-interface seams of the binding objects, and the factory's
// installation for the run loggers.
#include <mutex>
#include <utility>

#include "syncmanager/api/binding/binding_object.h"
#include "syncmanager/api/binding/binding_ui_services.h"
#include "shellutils/shellutils.h"
#include "syncmanager/logger/logger_services.h"

namespace {

template <class T>
HRESULT make(const boost::shared_ptr<sync::binding>& task, ISyncManagerBinding** object) {
  ATL::CComObject<T>* made = nullptr;
  if (FAILED(ATL::CComObject<T>::CreateInstance(&made)) || !made) return E_OUTOFMEMORY;
  // Held while it is set up; released here, so the caller holds the only reference.
  ATL::CComPtr<IUnknown> held(made->GetUnknown());
  HRESULT hr = made->SetBinding(task);
  if (FAILED(hr)) return hr;
  return made->QueryInterface(win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(object));
}

std::mutex& seams_lock() {
  static std::mutex m;
  return m;
}

// The shell utilities' own dialog until another is installed.
binding_ui::progress_dialog_maker& dialog_maker() {
  static binding_ui::progress_dialog_maker current = ShellUtils::CreateProgressDialog;
  return current;
}

binding_ui::restore_dialog& restore() {
  static binding_ui::restore_dialog current;
  return current;
}

}  // namespace

HRESULT CreateBindingObject(const boost::shared_ptr<sync::binding>& task, ISyncManagerBinding** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!task) return E_INVALIDARG;
  try {
    switch (task->get_type()) {
      case sync::binding::save_as:
        return make<CSyncManagerSaveAsBindingImpl>(task, object);
      case sync::binding::backup:
      case sync::binding::restore:
        return make<CSyncManagerBackupBindingImpl>(task, object);
      case sync::binding::media_backup:
        return make<CSyncManagerBackupFromMTPBindingImpl>(task, object);
      default:
        return make<CSyncManagerBindingImpl>(task, object);
    }
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

namespace binding_ui {

progress_dialog_maker SetProgressDialogMaker(progress_dialog_maker maker) {
  std::lock_guard guard(seams_lock());
  return std::exchange(dialog_maker(), std::move(maker));
}

HRESULT CreateProgressDialog(REFIID iid, void** dialog) {
  if (!dialog) return E_POINTER;
  *dialog = nullptr;
  progress_dialog_maker current;
  {
    std::lock_guard guard(seams_lock());
    current = dialog_maker();
  }
  return current ? current(iid, dialog) : E_NOTIMPL;
}

restore_dialog SetRestoreDialog(restore_dialog dialog) {
  std::lock_guard guard(seams_lock());
  return std::exchange(restore(), std::move(dialog));
}

LONG_PTR RunRestoreDialog(const restore_request& request, restore_choice& choice) {
  restore_dialog current;
  {
    std::lock_guard guard(seams_lock());
    current = restore();
  }
  return current ? current(request, choice) : -1;
}

}  // namespace binding_ui

// Programs that link the binding objects keep this file (the library's link options ask for the
// symbol), so their run loggers get real binding objects from the start.
extern "C" const int qm_binding_objects_for_loggers = 1;

namespace {

const bool g_installed_for_loggers = (sync::SetBindingObjectFactory([](const boost::shared_ptr<sync::binding>& task,
                                                                       ISyncManagerBinding** object) {
                                        return ::CreateBindingObject(task, object);
                                      }),
                                      true);

}  // namespace
