// Scenes of the sync manager callback: the box that tells the user the task database was restored
// from its backup, as the callback shows it.
#include "platform/atl/atlcom.h"
#include "platform/ui/messages.h"
#include "testing/ui/gallery/scenes.h"
#include "tray/syncui/callback/sync_manager_callback.h"

namespace {

// The real box, pictured when its loop first goes idle and then dismissed; without the tray's
// application object no sign-in follows it.
void show_database_restored(const qm_testing::ui::capture& take) {
  ATL::CComObject<CSyncManagerCallbackImpl>* callback = nullptr;
  if (FAILED(ATL::CComObject<CSyncManagerCallbackImpl>::CreateInstance(&callback))) return;
  ATL::CComPtr<ISyncManagerCallback> held(callback);
  win::ui::add_dialog_idle_handler([take](HWND box) {
    take(box);
    EndDialog(box, IDOK);
    return true;
  });
  callback->OnDatabaseRestored();
  win::reset_message_boxes();
}

const qm_testing::ui::scene_registration database_restored("sync_callback-database_restored", show_database_restored);

}  // namespace
