// The sync task wizard installed as the sync manager's task wizard and wizard closer when a program
// links it: the launchers' calls mapped onto one CSyncTaskWizard per Show.
#include <memory>

#include "syncmanager/api/manager/sync_manager_ui_services.h"
#include "syncmanager/wizard/task_wizard/sync_task_wizard.h"

// Adapts the sync manager's abstract task wizard to CSyncTaskWizard. A static initializer
// registers a factory and a closer; the factory returns a launched_wizard, which owns one dialog
// object and forwards each call to it. The caller sets the tasks through SetProperties or
// Initialize, then runs DoModal or ExportTasks.
extern "C" const int qm_task_wizard_installed = 1;

namespace {

class launched_wizard : public sync_manager_ui::task_wizard {
 public:
  launched_wizard(int mode, bool start_on_second_page, bool export_only) {
    wizard_.m_nMode = mode;
    wizard_.m_bStartOnSecondPage = start_on_second_page;
    wizard_.m_bExportOnly = export_only;
    wizard_.m_bPropertiesLayout = mode == sync_manager_ui::wizard_edit;
    if (mode != sync_manager_ui::wizard_edit) wizard_.LoadIcons();
  }
  void SetProperties(ISyncTaskPropertiesArray* properties) override { wizard_.m_spTaskProperties = properties; }
  HRESULT Initialize(const std::vector<boost::shared_ptr<sync::binding>>& tasks, bool export_only) override {
    return wizard_.Initialize(tasks, export_only);
  }
  HRESULT ExportTasks() override {
    // The commands are looked up at each call, so the order in which static initializers run does
    // not matter. The leading :: is needed because the base class's own name hides the namespace
    // here.
    const auto installed = ::task_wizard::GetFileCommands();
    return installed.export_tasks ? installed.export_tasks(wizard_) : E_NOTIMPL;
  }
  LONG_PTR DoModal(HWND owner, const std::wstring& key) override {
    // The key has to be set before DoModal, which does not return until the dialog closes.
    wizard_.SetDialogKey(key);
    return wizard_.DoModal(owner);
  }

 private:
  CSyncTaskWizard wizard_;
};

const bool g_installed = [] {
  sync_manager_ui::SetTaskWizardFactory([](int mode, bool skip_type_selection, bool export_only) {
    return std::unique_ptr<sync_manager_ui::task_wizard>(
        std::make_unique<launched_wizard>(mode, skip_type_selection, export_only));
  });
  sync_manager_ui::SetWizardCloser([] { CSyncTaskWizard::CloseAll(); });
  return true;
}();

}  // namespace
