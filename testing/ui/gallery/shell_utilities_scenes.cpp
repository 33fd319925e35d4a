// Scenes of the shell utilities' dialogs: the extended message box for every button set and icon,
// with and without its check box; the operation dialog of each kind running a marquee and timed;
// the simple progress dialog.
#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "shellutils/extended_message_box.h"
#include "shellutils/progress_dialog.h"
#include "shellutils/shellutils.h"
#include "testing/ui/gallery/box_types.h"
#include "testing/ui/gallery/scenes.h"

namespace {

using qm_testing::ui::capture;
using qm_testing::ui::scene_registration;

using qm_testing::ui::box_button_sets;
using qm_testing::ui::box_icons;
using qm_testing::ui::named_flag;

// The box pictured when its loop first goes idle, then closed with Esc's answer.
void show_extended_box(const capture& take, UINT type, bool apply_to_all) {
  // The smart pointer releases the box on each return path. The cast to void** hides the type from
  // the compiler, so the interface id and the pointer's type must be kept in step by hand.
  ATL::CComPtr<IShellUtilsExtendedMessageBox> box;
  if (FAILED(ShellUtils::CreateExtendedMessageBox(win::iid_of<IShellUtilsExtendedMessageBox>(),
                                                  reinterpret_cast<void**>(&box))))
    return;
  box->Reset(apply_to_all ? TRUE : FALSE);
  // The handler has to be in place before Show, which does not come back until the box is closed.
  // It holds its own copy of take and closes the box itself, as nobody is there to press a button.
  win::ui::add_dialog_idle_handler([take](HWND dialog) {
    take(dialog);
    EndDialog(dialog, IDCANCEL);
    return true;
  });
  int answer = 0;
  box->Show(nullptr, L"Quillmere",
            L"The file \"Quarterly summary.docx\" was changed in the cloud and on this computer.\n"
            L"Do you want to keep both versions?",
            type, 1, &answer);
}

// Registers one scene for each button set, icon and check box choice. The work is done by the
// constructor that emplace_back runs; when the vector grows, moving its elements registers nothing
// again.
int register_extended_boxes() {
  static std::vector<scene_registration> kept;
  for (const auto& buttons : box_button_sets)
    for (const auto& icon : box_icons)
      for (bool check : {true, false}) {
        const UINT type = buttons.flag | icon.flag;
        kept.emplace_back(std::string("extended_box-") + buttons.name + "-" + icon.name + (check ? "-check" : "-nocheck"),
                          [type, check](const capture& take) { show_extended_box(take, type, check); });
      }
  return 0;
}

// The value is not used: initialising this constant is what runs the registration during static
// initialisation.
[[maybe_unused]] const int extended_boxes = register_extended_boxes();

// Each flag is the operation number handed to Start, and the name goes into the scene's name:
// {"delete", 3} gives operation-delete-marquee and operation-delete-timed.
constexpr named_flag kinds[] = {
    {"copy", 1}, {"move", 2}, {"delete", 3}, {"download", 4}, {"upload", 5}, {"restore", 6},
};

// An operation on one item, pictured while the bar runs as a marquee or, once progress came, timed.
void show_operation(const capture& take, int kind, bool timed) {
  // S_FALSE, meaning COM was already initialised on this thread, also counts as success and also
  // needs its CoUninitialize. After a failure there is nothing to balance.
  const bool com = SUCCEEDED(CoInitialize(nullptr));
  {
    // The inner block ends the smart pointer's life, and so releases the dialog, before
    // CoUninitialize runs.
    ATL::CComPtr<IShellUtilsProgressDialog> dialog;
    if (SUCCEEDED(ShellUtils::CreateProgressDialog(win::iid_of<IShellUtilsProgressDialog>(),
                                                   reinterpret_cast<void**>(&dialog))) &&
        SUCCEEDED(dialog->Start(nullptr, FALSE, kind))) {
      dialog->SetCurrentItem(L"Quarterly summary.docx", L"C:\\Users\\me\\Documents\\Reports");
      dialog->SetDestination(L"Quillmere\\Shared\\Finance", L"2026");
      if (timed) {
        // 47185920 of 104857600 bytes is 45 of 100 MiB, so the sizes stand at 45 percent while 4
        // of 12 items are done.
        dialog->SetSizeProgress(47185920, 104857600);
        dialog->SetItemsProgress(4, 12);
      }
      HWND window = nullptr;
      // Without a window no picture is taken, but a dialog that was started is still stopped.
      if (SUCCEEDED(dialog->GetWindow(&window))) take(window);
      dialog->Stop();
    }
  }
  if (com) CoUninitialize();
}

int register_operations() {
  static std::vector<scene_registration> kept;
  for (const auto& kind : kinds)
    for (bool timed : {false, true}) {
      // The closure runs long after this loop, so it keeps plain copies of the number and the
      // timed choice.
      const int number = static_cast<int>(kind.flag);
      kept.emplace_back(std::string("operation-") + kind.name + (timed ? "-timed" : "-marquee"),
                        [number, timed](const capture& take) { show_operation(take, number, timed); });
    }
  return 0;
}

[[maybe_unused]] const int operations = register_operations();

const scene_registration simple("simple_progress", [](const capture& take) {
  const bool com = SUCCEEDED(CoInitialize(nullptr));
  {
    ATL::CComPtr<IShellUtilsSimpleProgressDialog> dialog;
    if (SUCCEEDED(ShellUtils::CreateProgressDialog(win::iid_of<IShellUtilsSimpleProgressDialog>(),
                                                   reinterpret_cast<void**>(&dialog)))) {
      // Title and lines are set before Start here, whereas show_operation fills in its dialog
      // after Start; the progress of 30 out of 100 follows once the dialog runs.
      dialog->SetTitle(L"Quillmere shortcut opening...");
      dialog->SetLine(1, L"Quillmere shortcut opening...", FALSE);
      dialog->SetLine(2, L"Target: C:\\Users\\me\\Documents\\Reports\\2026\\Finance\\Quarterly\\Summaries\\Quarterly summary.docx",
                      TRUE);
      if (SUCCEEDED(dialog->Start(nullptr, FALSE))) {
        dialog->SetProgress(30, 100);
        HWND window = nullptr;
        if (SUCCEEDED(dialog->GetWindow(&window))) take(window);
        dialog->Stop();
      }
    }
  }
  if (com) CoUninitialize();
});

}  // namespace
