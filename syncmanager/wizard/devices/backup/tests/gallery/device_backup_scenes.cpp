// The device backup's scenes of the gallery: the backup dialog for a phone attached from a folder
// the scene lays out, its folder browsers as its Browse buttons open them, and the progress dialog
// of an import as its sink fills it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/devices/folder_devices.h"
#include "platform/ui/image/gdiplus.h"
#include "syncmanager/wizard/devices/backup/backup_resources.h"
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

// The tree's item below `parent` that shows the text, null when none does.
HTREEITEM child_named(HWND tree, HTREEITEM parent, const std::wstring& text) {
  SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(parent));
  for (auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(parent)));
       item; item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
    wchar_t shown[MAX_PATH] = {};
    TVITEMW info{};
    info.mask = TVIF_TEXT;
    info.hItem = item;
    info.pszText = shown;
    info.cchTextMax = MAX_PATH;
    if (SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&info)) && text == shown) return item;
  }
  return nullptr;
}

// The backup dialog's Browse button (from the device, or to the cloud drive) clicked: the folder
// browser it opens is pictured once its loop goes idle, with the folders of `walk` opened one
// below the other in its tree, the last one selected and expanded, and then cancelled.
void show_browser(const qm_testing::ui::capture& take, int button, std::vector<std::wstring> walk) {
  win::ui::add_dialog_idle_handler([take, walk](HWND dialog) {
    wchar_t caption[64] = {};
    GetWindowTextW(dialog, caption, 64);
    if (std::wstring(caption) != L"Browse For Folder") return false;
    HWND tree = GetDlgItem(dialog, win::shell::folder_browser_tree_id);
    auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    for (const std::wstring& name : walk) {
      HTREEITEM next = child_named(tree, item, name);
      if (!next) break;
      item = next;
    }
    SetFocus(tree);
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
    run_messages();
    take(dialog);
    EndDialog(dialog, IDCANCEL);
    return true;
  });
  apartment com;
  scene_phone phone;
  if (!phone.attached()) return;
  CBackupFromMTPWizard wizard(L"GalleryMediaBackup");
  if (SUCCEEDED(wizard.Initialize(k_phone, FALSE, nullptr)) && wizard.Create(nullptr)) {
    ShowWindow(wizard, SW_SHOW);
    run_messages();
    // As the user's click does: the button tells its dialog, whose handler runs the browser.
    SendMessageW(GetDlgItem(wizard, button), BM_CLICK, 0, 0);
    DestroyWindow(wizard);
    run_messages();
  }
  win::ui::clear_dialog_idle_handlers();
}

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
const qm_testing::ui::scene_registration g_browse_from{
    "device_backup-browse_device_folder",
    [](const auto& take) { show_browser(take, device_backup::IDC_BROWSE_FROM, {L"Internal storage", L"DCIM", L"Camera"}); }};
const qm_testing::ui::scene_registration g_browse_to{
    "device_backup-browse_cloud_folder", [](const auto& take) { show_browser(take, device_backup::IDC_BROWSE_TO, {L"Computer"}); }};

}  // namespace
