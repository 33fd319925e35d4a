// The media-device backup dialog installed as the sync manager's device backup dialog when a
// program links it: one dialog object per Show.
#include "syncmanager/api/manager/sync_manager_ui_services.h"
#include "syncmanager/wizard/devices/backup/backup_from_mtp_wizard.h"

extern "C" const int qm_device_backup_installed = 1;

namespace {

class launched_backup : public sync_manager_ui::device_backup_wizard {
 public:
  explicit launched_backup(const std::wstring& key) : wizard_(key) {}
  // The launcher's flag is the host's "show the last settings"; its object is the task or null.
  HRESULT Initialize(const std::wstring& device_path, bool show_last_settings, IUnknown* task) override {
    return wizard_.Initialize(device_path.c_str(), show_last_settings ? TRUE : FALSE, task);
  }
  LONG_PTR DoModal(HWND owner) override { return wizard_.DoModal(owner); }

 private:
  CBackupFromMTPWizard wizard_;
};

const bool g_installed = [] {
  sync_manager_ui::SetDeviceBackupWizardFactory([](const std::wstring& key) {
    return std::unique_ptr<sync_manager_ui::device_backup_wizard>(std::make_unique<launched_backup>(key));
  });
  return true;
}();

}  // namespace
