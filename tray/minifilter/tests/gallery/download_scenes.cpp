// Scenes of the downloads an application's open starts: the progress dialog with the file on its
// way, and the retry question over it after an error.
#include <string>
#include <vector>

#include "platform/com/namespace_name.h"
#include "platform/windows.h"
#include "testing/ui/gallery/scenes.h"
#include "tray/minifilter/algorithm_controller.h"

namespace {

using qm_testing::ui::capture;
using qm_testing::ui::scene_registration;

// The controller of a download of one file from the cloud folder into the placeholder folder.
template <class Show>
void with_download(const Show& show) {
  const bool com = SUCCEEDED(CoInitialize(nullptr));
  {
    CQMMinifilterAlgorithmController controller(L"Quillmere\\Shared\\Finance",
                                                L"C:\\Users\\me\\AppData\\Local\\Temp\\Quillmere\\mf\\Shared\\Finance");
    controller.set_items(nullptr, nullptr, win::path(L"Quarterly summary.docx"), win::path(L"Quarterly summary.docx"));
    controller.set_progress_count(0, 1);
    controller.set_progress_bytes(47185920, 104857600, false);
    show(controller);
  }
  if (com) CoUninitialize();
}

const scene_registration progress("minifilter_download-progress", [](const capture& take) {
  with_download([&](CQMMinifilterAlgorithmController& controller) {
    if (HWND window = controller.DialogWindow()) take(window);
  });
});

// The question as the user meets it, owned by the progress dialog: the shell's box answers from a
// script here, so the window system's box stands in with the same text, caption and buttons.
const scene_registration retry("minifilter_download-retry_box", [](const capture& take) {
  with_download([&](CQMMinifilterAlgorithmController& controller) {
    win::ui::add_dialog_idle_handler([take](HWND box) {
      take(box);
      EndDialog(box, IDIGNORE);
      return true;
    });
    const std::wstring text = MinifilterRetryQuestion(
        L"Quarterly summary.docx", L"Couldn't connect to server: the service did not answer within 30 seconds");
    const std::wstring caption = GetNamespaceDisplayName();
    MessageBoxW(controller.DialogWindow(), text.c_str(), caption.empty() ? L"Quillmere" : caption.c_str(),
                MB_ABORTRETRYIGNORE | MB_ICONQUESTION);
    win::reset_message_boxes();
  });
});

}  // namespace
