// The device backup's scenes of the gallery: the backup dialog for a phone attached from a folder
// the scene lays out, and the progress dialog of an import as its sink fills it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/devices/folder_devices.h"
#include "platform/ui/image/gdiplus.h"
#include "shellutils/shellutils.h"
#include "syncmanager/wizard/devices/backup/backup_from_mtp_wizard.h"
#include "testing/ui/gallery/scenes.h"

namespace {

namespace fs = std::filesystem;

const wchar_t k_phone[] = L"\\\\?\\usb#vid_05c6&pid_9039#d4e5f6#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";

void run_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// A phone with a camera folder, attached for the length of the scene.
class scene_phone {
 public:
  scene_phone() {
    std::string pattern = (fs::temp_directory_path() / "qm-gallery-phone-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    folder_ = pattern;
    std::ofstream(folder_ / "device.json")
        << R"({"interface_path": "\\\\?\\usb#vid_05c6&pid_9039#d4e5f6#{6ac27878-a6fa-4155-ba85-f98f491d4f33}",
               "friendly_name": "Phone", "manufacturer": "Maker", "description": "Phone model"})";
    fs::create_directories(folder_ / "Internal storage/DCIM/Camera");
    std::ofstream(folder_ / "Internal storage/DCIM/Camera/IMG_0001.JPG") << "jpeg";
    attached_ = win::devices::attach(folder_) == k_phone;
  }
  ~scene_phone() {
    if (attached_) win::devices::detach(k_phone);
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }
  bool attached() const { return attached_; }

 private:
  fs::path folder_;
  bool attached_ = false;
};

// The scene's thread in an apartment, as a host's user-interface thread is.
struct apartment {
  apartment() : joined(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~apartment() {
    if (joined) ::CoUninitialize();
  }
  bool joined;
};

void show_backup(const qm_testing::ui::capture& take, const std::wstring& path) {
  apartment com;
  scene_phone phone;
  if (!phone.attached()) return;
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR gdiplus = 0;
  const bool started = GdiplusStartup(&gdiplus, &input, nullptr) == Gdiplus::Ok;
  {
    CBackupFromMTPWizard wizard(L"GalleryMediaBackup");
    if (SUCCEEDED(wizard.Initialize(path.c_str(), FALSE, nullptr)) && wizard.Create(nullptr)) {
      ShowWindow(wizard, SW_SHOW);
      run_messages();
      take(wizard);
      DestroyWindow(wizard);
      run_messages();
    }
  }
  if (started) GdiplusShutdown(gdiplus);
}

// The progress dialog a quarter through an import, as the sink sets its lines.
void show_progress(const qm_testing::ui::capture& take) {
  apartment com;
  ATL::CComObject<CBackupFromMTPTransferProgress>* progress = nullptr;
  if (FAILED(ATL::CComObject<CBackupFromMTPTransferProgress>::CreateInstance(&progress))) return;
  ATL::CComPtr<IWPDTransferCallback> sink(progress);
  if (FAILED(ShellUtils::CreateProgressDialog(win::iid_of<IShellUtilsSimpleProgressDialog>(),
                                              reinterpret_cast<void**>(&progress->m_spProgress))))
    return;
  progress->m_spProgress->SetTitle(L"Import from media device");
  if (FAILED(progress->m_spProgress->Start(nullptr, FALSE))) return;
  sink->OnStateChanged(WPD_IMPORT_STARTED);
  sink->OnProgress(L"IMG_0001.JPG", 250, 1000);
  run_messages();
  HWND window = nullptr;
  progress->m_spProgress->GetWindow(&window);
  if (window) take(window);
}

const qm_testing::ui::scene_registration g_device{"device_backup-whole_device",
                                                  [](const auto& take) { show_backup(take, k_phone); }};
const qm_testing::ui::scene_registration g_folder{
    "device_backup-camera_folder",
    [](const auto& take) { show_backup(take, std::wstring(k_phone) + L"\\Internal storage\\DCIM\\Camera"); }};
const qm_testing::ui::scene_registration g_progress{"device_backup-import_progress", show_progress};

}  // namespace
