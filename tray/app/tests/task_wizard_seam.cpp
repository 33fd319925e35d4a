// The task wizard a tray test installs through the sync manager's factory.
#include "tray/app/tests/task_wizard_seam.h"

#include <memory>

#include "syncmanager/api/manager/sync_manager_ui_services.h"

namespace tray_test {

namespace {

class seam_wizard final : public sync_manager_ui::task_wizard {
 public:
  seam_wizard(std::function<std::intptr_t(const std::wstring&)> show, std::function<void(unsigned)> properties)
      : show_(std::move(show)), properties_(std::move(properties)) {}
  void SetProperties(ISyncTaskPropertiesArray* properties) override {
    // Stays zero for a null array, so the callback hears 0 both for no array and for an empty one.
    UINT count = 0;
    if (properties) properties->GetCount(&count);
    if (properties_) properties_(count);
  }
  HRESULT Initialize(const std::vector<boost::shared_ptr<sync::binding>>&, bool) override { return S_OK; }
  HRESULT ExportTasks() override { return E_NOTIMPL; }
  // Calls `show_` unchecked; InstallTaskWizard never builds this wizard with an empty one.
  LONG_PTR DoModal(HWND, const std::wstring& key) override { return static_cast<LONG_PTR>(show_(key)); }

 private:
  std::function<std::intptr_t(const std::wstring&)> show_;
  std::function<void(unsigned)> properties_;
};

}  // namespace

void InstallTaskWizard(std::function<std::intptr_t(const std::wstring& key)> show,
                       std::function<void(unsigned count)> properties) {
  // An empty `show` uninstalls: the factory is replaced by an empty function and `properties` is
  // ignored.
  if (!show) {
    sync_manager_ui::SetTaskWizardFactory({});
    return;
  }
  // Each wizard gets its own copies of the two callbacks, so state they share with the test must
  // be captured by reference or pointer and outlive the installed factory.
  sync_manager_ui::SetTaskWizardFactory([show, properties](int, bool, bool) {
    return std::unique_ptr<sync_manager_ui::task_wizard>(new seam_wizard(show, properties));
  });
}

}  // namespace tray_test
