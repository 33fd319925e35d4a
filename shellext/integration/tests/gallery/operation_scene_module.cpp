// An operation's dialogs for the gallery, from a module of its own (the gallery also links the
// tray, whose copy of the tray's type library the extension's binding must not meet): the replace
// question and the progress dialog of a copy, for one file and for several items.
#include <string>

#include "platform/atl/atlbase.h"
#include "platform/windows.h"
#include "shellext/integration/operation_callbacks.h"
#include "shellext/namespace/quillmere_module.h"
#include <functional>

namespace {

using capture = std::function<void(HWND)>;

// The module's string table (the questions' texts) lives beside the module object: naming it
// links that part in.
[[maybe_unused]] const auto g_module_strings = &CQuillmereModule::client;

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

}  // namespace

extern "C" __attribute__((visibility("default"))) void qm_operation_scene(const std::function<void(HWND)>& take,
                                                                          bool progress, bool several) {
  if (progress) {
    show_progress(take, several ? TRUE : FALSE);
  } else {
    show_question(take, several ? TRUE : FALSE);
  }
}
