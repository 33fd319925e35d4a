// Scenes of the window system's own dialogs: message boxes of every button set and icon, and the
// shell's progress dialog running a marquee, counting with its time estimate, and cancelled.
#include <functional>
#include <string>
#include <vector>

#include "testing/ui/gallery/box_types.h"
#include "testing/ui/gallery/scenes.h"

namespace {

using qm_testing::ui::capture;
using qm_testing::ui::box_button_sets;
using qm_testing::ui::box_icons;
using qm_testing::ui::scene_registration;

// A real box, pictured when its loop first goes idle and then dismissed.
void show_box(const capture& take, UINT type) {
  win::ui::add_dialog_idle_handler([take](HWND box) {
    take(box);
    EndDialog(box, IDCANCEL);
    return true;
  });
  MessageBoxW(nullptr, L"The folder could not be synchronised.\nDo you want to try again?", L"Quillmere", type);
  win::reset_message_boxes();
}

int register_boxes() {
  for (const auto& buttons : box_button_sets)
    for (const auto& icon : box_icons) {
      const UINT type = buttons.flag | icon.flag;
      static std::vector<scene_registration> kept;
      kept.emplace_back(std::string("message_box-") + buttons.name + "-" + icon.name,
                        [type](const capture& take) { show_box(take, type); });
    }
  return 0;
}

[[maybe_unused]] const int boxes = register_boxes();

IProgressDialog* progress_dialog() {
  IProgressDialog* dialog = nullptr;
  win::com::detail::create_progress_dialog(nullptr, win::iid_of<IProgressDialog>(), reinterpret_cast<void**>(&dialog));
  return dialog;
}

HWND window_of(IProgressDialog* dialog) {
  IOleWindow* ole = nullptr;
  HWND window = nullptr;
  if (dialog->QueryInterface(win::iid_of<IOleWindow>(), reinterpret_cast<void**>(&ole)) == S_OK) {
    ole->GetWindow(&window);
    ole->Release();
  }
  return window;
}

// A progress dialog on its own thread with the usual lines, in the state the function puts it.
void show_progress(const capture& take, DWORD flags, const std::function<void(IProgressDialog*, HWND)>& state) {
  IProgressDialog* dialog = progress_dialog();
  if (!dialog) return;
  dialog->SetTitle(L"Copying files");
  dialog->SetCancelMsg(L"Cancelling...", nullptr);
  if (dialog->StartProgressDialog(nullptr, nullptr, flags, nullptr) == S_OK) {
    dialog->SetLine(1, L"Copying 12 files to the cloud", FALSE, nullptr);
    dialog->SetLine(2, L"C:\\Users\\me\\Documents\\Reports\\Quarterly summary.docx", TRUE, nullptr);
    HWND window = window_of(dialog);
    state(dialog, window);
    take(window);
    dialog->StopProgressDialog();
  }
  dialog->Release();
}

// An action's dialog runs its bar as a marquee until the action ends.
const scene_registration marquee("progress-marquee", [](const capture& take) {
  IActionProgressDialog* dialog = nullptr;
  win::com::detail::create_progress_dialog(nullptr, win::iid_of<IActionProgressDialog>(), reinterpret_cast<void**>(&dialog));
  if (!dialog) return;
  IActionProgress* action = nullptr;
  if (dialog->QueryInterface(win::iid_of<IActionProgress>(), reinterpret_cast<void**>(&action)) == S_OK) {
    dialog->Initialize(SPINITF_NORMAL, L"Deleting files", L"Stopping...");
    if (action->Begin(0, SPBEGINF_MARQUEEPROGRESS) == S_OK) {
      action->UpdateText(SPTEXT_ACTIONDESCRIPTION, L"Moving 3 items to the recycle bin", FALSE);
      IOleWindow* ole = nullptr;
      HWND window = nullptr;
      if (action->QueryInterface(win::iid_of<IOleWindow>(), reinterpret_cast<void**>(&ole)) == S_OK) {
        ole->GetWindow(&window);
        ole->Release();
      }
      if (window) take(window);
      action->End();
    }
    action->Release();
  }
  dialog->Release();
});

const scene_registration timed("progress-timed", [](const capture& take) {
  show_progress(take, PROGDLG_AUTOTIME, [](IProgressDialog* dialog, HWND) { dialog->SetProgress64(45, 100); });
});

const scene_registration cancelled("progress-cancelled", [](const capture& take) {
  show_progress(take, PROGDLG_NORMAL, [](IProgressDialog* dialog, HWND window) {
    dialog->SetProgress64(70, 100);
    // Cancel pressed: the send runs on the dialog's own thread, as the button's click would.
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, IDCANCEL)));
  });
});

}  // namespace
