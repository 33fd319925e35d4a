// What the sync manager reaches of the user-interface areas: the task wizard, the device backup
// wizard, closing every open wizard, and finding a single-instance dialog of the user's session.
// The wizard area installs the real ones; until then nothing is shown, and tests install recorders.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "platform/atl/atlbase.h"
#include "platform/core/types.h"
#include "syncmanager/api/task_properties.h"
#include "syncmanager/engine/binding.h"

namespace sync_manager_ui {

// One task wizard dialog, made for one Show.
class task_wizard {
 public:
  virtual ~task_wizard() = default;
  // The tasks' properties the wizard starts from (new tasks).
  virtual void SetProperties(ISyncTaskPropertiesArray* properties) = 0;
  // Prepares it for existing tasks, one properties object per task (edit mode).
  virtual HRESULT Initialize(const std::vector<boost::shared_ptr<sync::binding>>& tasks, bool export_only) = 0;
  // Asks the user for a task file and writes the tasks to it.
  virtual HRESULT ExportTasks() = 0;
  // Shows the dialog once across the user's session under `key`; its end code.
  virtual LONG_PTR DoModal(HWND owner, const std::wstring& key) = 0;
};

// Modes of the task wizard.
constexpr int wizard_new_for_paths = 0;
constexpr int wizard_edit = 1;
constexpr int wizard_new = 2;

using task_wizard_factory =
    std::function<std::unique_ptr<task_wizard>(int mode, bool skip_type_selection, bool export_only)>;
task_wizard_factory SetTaskWizardFactory(task_wizard_factory factory);
// An empty pointer while no wizard area is installed.
std::unique_ptr<task_wizard> CreateTaskWizard(int mode, bool skip_type_selection, bool export_only);

// The properties in the user's default settings file; S_FALSE or a failure when there are none.
using default_settings_loader = std::function<HRESULT(ISyncTaskPropertiesArray** properties)>;
default_settings_loader SetDefaultSettingsLoader(default_settings_loader loader);
HRESULT LoadDefaultSettings(ISyncTaskPropertiesArray** properties);

// The portable-device backup dialog, made for one Show under its single-instance key.
class device_backup_wizard {
 public:
  virtual ~device_backup_wizard() = default;
  virtual HRESULT Initialize(const std::wstring& device_id, bool autoplay, IUnknown* transfer_callback) = 0;
  virtual LONG_PTR DoModal(HWND owner) = 0;
};
using device_backup_wizard_factory = std::function<std::unique_ptr<device_backup_wizard>(const std::wstring& key)>;
device_backup_wizard_factory SetDeviceBackupWizardFactory(device_backup_wizard_factory factory);
std::unique_ptr<device_backup_wizard> CreateDeviceBackupWizard(const std::wstring& key);

// Ends every open task wizard of the process; nothing while none is installed.
using wizard_closer = std::function<void()>;
wizard_closer SetWizardCloser(wizard_closer closer);
void CloseAllWizards();

// The window of the single-instance dialog registered under the key, NULL when there is none; the
// framework's search over every process's top-level windows until another finder is installed.
using global_dialog_finder = std::function<HWND(const std::wstring& key)>;
global_dialog_finder SetGlobalDialogFinder(global_dialog_finder finder);
HWND FindGlobalDialogWindow(const std::wstring& key);

}  // namespace sync_manager_ui
