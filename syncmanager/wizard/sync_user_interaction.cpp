// The host's answers to a running task's questions, through its ISyncManagerCallback.
#include "syncmanager/wizard/sync_user_interaction.h"

#include "utils/settings/settings_groups.h"

// Passes a running task's questions and password requests to the host with the binding they
// concern, and reduces the host's HRESULT to the task's small answer codes. Both pointers are
// referenced for the object's whole lifetime.
CSyncUserInteraction::CSyncUserInteraction(ISyncManagerCallback* callback, ISyncManagerBinding* binding)
    : callback_(callback), binding_(binding) {
  if (callback_) callback_->AddRef();
  if (binding_) binding_->AddRef();
}

CSyncUserInteraction::~CSyncUserInteraction() {
  if (binding_) binding_->Release();
  if (callback_) callback_->Release();
}

unsigned char CSyncUserInteraction::ask(int kind, const std::wstring& text) {
  if (!callback_ || kind < 0 || kind > 5) return 0;
  const HRESULT hr = callback_->AskUser(binding_, text.c_str(), kind);
  // E_ABORT is a failure code too, so it must be tested before SUCCEEDED turns it into 0.
  if (hr == E_ABORT) return 2;
  return SUCCEEDED(hr) ? 1 : 0;
}

void CSyncUserInteraction::request_timed_out(int, const std::wstring&) {}

void CSyncUserInteraction::request_password(int kind, const std::wstring& text) {
  if (!callback_ || (kind != 0 && kind != 1)) return;
  callback_->RequestFolderPassword(binding_, text.c_str(), kind);
}

int CSyncUserInteraction::use_upload_cache(std::uint64_t size) {
  // A size equal to the setting still gives 1.
  return ModuleSettings().Client.UploadCacheMaximumFileSize.GetValue() < size ? 2 : 1;
}
