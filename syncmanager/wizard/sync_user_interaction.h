// CSyncUserInteraction: how a running task asks its host for the user's answer, and whether a file
// goes through the upload cache.
#pragma once

#include <cstdint>
#include <string>

#include "platform/atl/atlbase.h"
#include "syncmanager/api/sync_manager_callback.h"
#include "syncmanager/engine/logger.h"
#include "syncmanager/shared/sync_namespace.h"

class CSyncUserInteraction : public sync::user_interaction_handler {
 public:
  // Holds a reference to each; either may be null.
  CSyncUserInteraction(ISyncManagerCallback* callback, ISyncManagerBinding* binding);
  ~CSyncUserInteraction() override;
  CSyncUserInteraction(const CSyncUserInteraction&) = delete;
  CSyncUserInteraction& operator=(const CSyncUserInteraction&) = delete;

  // 2 when the host says the user cancelled (E_ABORT), 1 when it took the question, 0 otherwise.
  unsigned char ask(int kind, const std::wstring& text) override;
  void request_timed_out(int kind, const std::wstring& text) override;
  // Only the two password kinds reach the host.
  void request_password(int kind, const std::wstring& text) override;
  // 2 (send directly) when the file is larger than the "UploadCacheMaximumFileSize" setting, else 1.
  int use_upload_cache(std::uint64_t size) override;

 private:
  ISyncManagerCallback* callback_;
  ISyncManagerBinding* binding_;
};
