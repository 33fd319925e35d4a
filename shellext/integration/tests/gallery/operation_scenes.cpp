// Scenes of long operations on cloud items as their callbacks show them: the replace, overwrite
// and retry questions for one file and for several items, the overwrite question with "Apply to
// all" ticked, and the progress dialog of one file, of several items and while a file is cached.
#include <string>

#include "platform/atl/atlbase.h"
#include "platform/com/shell_message_box.h"
#include "platform/windows.h"
#include "shellext/integration/operation_callbacks.h"
#include "shellext/namespace/quillmere_module.h"
#include "shellutils/resource.h"
#include "testing/ui/gallery/scenes.h"

namespace {

using qm_testing::ui::capture;
using qm_testing::ui::scene_registration;

// An operation under way: its callback (as the jobs make it for one file or several items) with
// the progress dialog showing the item on its way and how far the operation got. The extension's
// module object is in place as in the shell, for the texts of its questions.
template <class Callback, class Show>
void with_operation(bool several, int kind, const Show& show) {
  const bool com = SUCCEEDED(CoInitialize(nullptr));
  {
    CQuillmereModule module;
    ATL::CComPtr<INSEOperationCB> callback;
    if (SUCCEEDED(CreateOperationCB<Callback>(nullptr, FALSE, FALSE, several ? TRUE : FALSE, kind, &callback))) {
      if (kind == nse_progress_kind::deleting) {
        callback->SetCurrentItem(L"Quillmere\\Shared\\Finance\\Quarterly summary.docx", nullptr);
        callback->SetItemsProgress(4, 12);
      } else {
        callback->SetCurrentItem(L"C:\\Users\\me\\Documents\\Reports\\Quarterly summary.docx",
                                 L"Quillmere\\Shared\\Finance");
        if (several) callback->SetItemsProgress(4, 12);
        callback->SetSizeProgress(47185920, 104857600);
      }
      show(callback.p);
    }
  }
  if (com) CoUninitialize();
}

// A copy into a cloud folder, of one file or of several items.
template <class Show>
void with_copy(bool several, const Show& show) {
  with_operation<CNSEDropOperationCBImpl>(several, nse_progress_kind::copying, show);
}

// The question box pictured when its loop first goes idle (with "Apply to all" ticked when
// asked), then answered No.
void picture_next_box(const capture& take, bool apply_to_all) {
  win::ui::add_dialog_idle_handler([take, apply_to_all](HWND box) {
    if (apply_to_all) CheckDlgButton(box, IDC_APPLY_TO_ALL, BST_CHECKED);
    take(box);
    EndDialog(box, IDNO);
    return true;
  });
}

enum class question { replace, overwrite };

void ask(const capture& take, bool several, question asked, bool apply_to_all) {
  with_copy(several, [&](INSEOperationCB* callback) {
    picture_next_box(take, apply_to_all);
    BOOL yes = FALSE;
    if (asked == question::replace) {
      callback->AskReplace(0, L"Quarterly summary.docx", L"Finance", &yes);
    } else {
      callback->AskOverwrite(L"Quarterly summary.docx", L"Finance", FILETIME{200, 1}, FILETIME{100, 1}, &yes);
    }
    win::ui::clear_dialog_idle_handlers();
  });
}

// The retry question is the shell's box, pictured as the window system shows its text, caption,
// style and owner.
void ask_retry(const capture& take, bool several) {
  with_copy(several, [&](INSEOperationCB* callback) {
    qm_testing::ui::take_recorded_box(take, IDCANCEL, [&] {
      BOOL retry = FALSE;
      callback->AskRetry(3, L"Quarterly summary.docx", nullptr,
                         L"The folder is busy with another operation. Try again later.", &retry);
    });
  });
}

void take_progress(const capture& take, INSEOperationCB* callback) {
  HWND dialog = nullptr;
  if (SUCCEEDED(callback->GetOwnerWindow(&dialog)) && dialog) take(dialog);
}

const scene_registration g_scenes[] = {
    {"cloud_operation-replace-single", [](const capture& take) { ask(take, false, question::replace, false); }},
    {"cloud_operation-replace-several", [](const capture& take) { ask(take, true, question::replace, false); }},
    {"cloud_operation-overwrite-single", [](const capture& take) { ask(take, false, question::overwrite, false); }},
    {"cloud_operation-overwrite-several", [](const capture& take) { ask(take, true, question::overwrite, false); }},
    {"cloud_operation-overwrite-apply_to_all",
     [](const capture& take) { ask(take, true, question::overwrite, true); }},
    {"cloud_operation-retry-single", [](const capture& take) { ask_retry(take, false); }},
    {"cloud_operation-retry-several", [](const capture& take) { ask_retry(take, true); }},
    // One file copied: the bar follows its bytes.
    {"cloud_operation-progress-single",
     [](const capture& take) { with_copy(false, [&](INSEOperationCB* callback) { take_progress(take, callback); }); }},
    // Several items deleted: the bar follows the items.
    {"cloud_operation-progress-several",
     [](const capture& take) {
       with_operation<CNSEDeleteOperationCBImpl>(true, nse_progress_kind::deleting, [&](INSEOperationCB* callback) {
         take_progress(take, callback);
       });
     }},
    // Several items copied while the client caches a file: the percentage in the description.
    {"cloud_operation-progress-caching",
     [](const capture& take) {
       with_copy(true, [&](INSEOperationCB* callback) {
         callback->SetCachingProgress(1, 3);
         take_progress(take, callback);
       });
     }},
};

}  // namespace
