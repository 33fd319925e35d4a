// What the binding objects reach of the user-interface areas: the shell utilities' progress dialog
// and the restore dialog. Each is replaceable: the areas that own them install theirs, tests install
// recorders and scripts.
#pragma once

#include <functional>
#include <string>

#include "platform/atl/atlbase.h"
#include "syncmanager/api/binding_interfaces.h"

namespace binding_ui {

// Makes the dialog asked for by its IID: ShellUtils::CreateProgressDialog until another is
// installed. With an empty maker there is none (E_NOTIMPL), and a folder display ends before it
// starts.
using progress_dialog_maker = std::function<HRESULT(REFIID iid, void** dialog)>;
progress_dialog_maker SetProgressDialogMaker(progress_dialog_maker maker);
HRESULT CreateProgressDialog(REFIID iid, void** dialog);

// The restore dialog of a backup task, shown once across processes under `key`.
struct restore_request {
  std::wstring key;
  ATL::CComPtr<ISyncManagerBinding> task;  // a binding object of the task being restored
  HWND owner = nullptr;
};
// What the user chose; the times (seconds since 1970) stay 0 unless restricted to a time window.
struct restore_choice {
  std::wstring folder;
  LONGLONG earliest = 0;
  LONGLONG latest = 0;
  bool use_versions = false;
};
// Shows the dialog modally and answers its end code: 1 OK, 2 Cancel, -1 when it could not be shown.
using restore_dialog = std::function<LONG_PTR(const restore_request& request, restore_choice& choice)>;
restore_dialog SetRestoreDialog(restore_dialog dialog);
// -1 while none is installed.
LONG_PTR RunRestoreDialog(const restore_request& request, restore_choice& choice);

}  // namespace binding_ui
