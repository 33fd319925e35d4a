// Scenes of an operation's dialogs: its replace question for one file (Yes, No) and for several
// items (Yes, No, Cancel, with "Apply to all"), and its progress dialog for one file and for
// several items.
#include <string>

#include "platform/atl/atlbase.h"
#include "platform/windows.h"
#include "shellext/integration/operation_callbacks.h"
#include "testing/ui/gallery/scenes.h"

namespace {

using qm_testing::ui::capture;
using qm_testing::ui::scene_registration;

// A copy's callback as an operation sets it up, on a thread with its own apartment.
template <class Body>
void with_callback(BOOL several, Body body) {
  const bool com = SUCCEEDED(CoInitialize(nullptr));
  {
    ATL::CComPtr<INSEOperationCB> callback;
    if (SUCCEEDED(CreateOperationCB<CNSEDropOperationCBImpl>(nullptr, FALSE, FALSE, several, nse_progress_kind::copying,
                                                            &callback)))
      body(callback.p);
  }
  if (com) CoUninitialize();
}

void show_question(const capture& take, BOOL several) {
  with_callback(several, [&](INSEOperationCB* callback) {
    win::ui::add_dialog_idle_handler([take](HWND dialog) {
      take(dialog);
      EndDialog(dialog, IDNO);
      return true;
    });
    BOOL yes = FALSE;
    callback->AskReplace(0, L"Quarterly summary.docx", L"Reports", &yes);
  });
}

void show_progress(const capture& take, BOOL several) {
  with_callback(several, [&](INSEOperationCB* callback) {
    callback->SetCurrentItem(L"Quillmere\\Reports\\Quarterly summary.docx", L"Quillmere\\Archive");
    if (several) {
      callback->SetSizeProgress(47185920, 104857600);
      callback->SetItemsProgress(4, 12);
    } else {
      callback->SetSizeProgress(1048576, 4194304);
      callback->SetItemsProgress(0, 1);
    }
    HWND window = nullptr;
    if (SUCCEEDED(callback->GetOwnerWindow(&window)) && window) take(window);
  });
}

const scene_registration question_single("operation_question-single",
                                         [](const capture& take) { show_question(take, FALSE); });
const scene_registration question_several("operation_question-several",
                                          [](const capture& take) { show_question(take, TRUE); });
const scene_registration progress_single("operation_progress-single",
                                         [](const capture& take) { show_progress(take, FALSE); });
const scene_registration progress_several("operation_progress-several",
                                          [](const capture& take) { show_progress(take, TRUE); });

}  // namespace
