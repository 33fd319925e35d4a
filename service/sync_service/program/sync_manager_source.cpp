// The service program's sync manager: the sync manager library's object.
#include "service/sync_service/program/sync_manager_source.h"

HRESULT CreateServiceSyncManager(ISyncManager** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The sync manager library does not offer its object yet: the start-up fails with this code.
  return E_NOTIMPL;
}
