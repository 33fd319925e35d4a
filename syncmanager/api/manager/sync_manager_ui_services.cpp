// The installed user-interface services of the sync manager, each behind a lock of its own.
#include "syncmanager/api/manager/sync_manager_ui_services.h"

#include <mutex>
#include <utility>

#include "utils/ui/global_dialog.h"

namespace sync_manager_ui {

namespace {

// One installed service: swapped and copied under its lock, called outside it, so a wizard that
// runs for minutes blocks no other caller.
template <class Function>
struct slot {
  std::mutex lock;
  Function function;

  Function exchange(Function replacement) {
    std::lock_guard<std::mutex> guard(lock);
    return std::exchange(function, std::move(replacement));
  }
  Function get() {
    std::lock_guard<std::mutex> guard(lock);
    return function;
  }
};

template <class Function>
slot<Function>& the() {
  static slot<Function> installed;
  return installed;
}

}  // namespace

task_wizard_factory SetTaskWizardFactory(task_wizard_factory factory) {
  return the<task_wizard_factory>().exchange(std::move(factory));
}

std::unique_ptr<task_wizard> CreateTaskWizard(int mode, bool skip_type_selection, bool export_only) {
  auto factory = the<task_wizard_factory>().get();
  return factory ? factory(mode, skip_type_selection, export_only) : nullptr;
}

default_settings_loader SetDefaultSettingsLoader(default_settings_loader loader) {
  return the<default_settings_loader>().exchange(std::move(loader));
}

HRESULT LoadDefaultSettings(ISyncTaskPropertiesArray** properties) {
  auto loader = the<default_settings_loader>().get();
  return loader ? loader(properties) : S_FALSE;
}

device_backup_wizard_factory SetDeviceBackupWizardFactory(device_backup_wizard_factory factory) {
  return the<device_backup_wizard_factory>().exchange(std::move(factory));
}

std::unique_ptr<device_backup_wizard> CreateDeviceBackupWizard(const std::wstring& key) {
  auto factory = the<device_backup_wizard_factory>().get();
  return factory ? factory(key) : nullptr;
}

wizard_closer SetWizardCloser(wizard_closer closer) { return the<wizard_closer>().exchange(std::move(closer)); }

void CloseAllWizards() {
  if (auto closer = the<wizard_closer>().get()) closer();
}

namespace {

// The framework's search over every process's top-level windows until another finder is installed.
slot<global_dialog_finder>& global_dialog_finder_slot() {
  static slot<global_dialog_finder> installed{{}, &Common::UI::FindGlobalDialogWindow};
  return installed;
}

}  // namespace

global_dialog_finder SetGlobalDialogFinder(global_dialog_finder finder) {
  return global_dialog_finder_slot().exchange(std::move(finder));
}

HWND FindGlobalDialogWindow(const std::wstring& key) {
  auto finder = global_dialog_finder_slot().get();
  return finder ? finder(key) : nullptr;
}

}  // namespace sync_manager_ui
