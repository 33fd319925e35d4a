// ISyncManagerCallback, the host's event sink, and SYNC_SESSION_STATS, the counters of one run it
// receives when the run ends. The order of the methods is the interface: never reorder them.
#pragma once

#include "platform/com/unknown.h"
#include "syncmanager/api/binding_interfaces.h"

struct ISyncManagerTask;

// Counters of one finished run. last_item is task memory that the sync manager frees once the
// call returns: a host copies what it keeps.
struct SYNC_SESSION_STATS {
  ULONGLONG processed_items;
  ULONGLONG uploaded_items;
  ULONGLONG downloaded_items;
  ULONGLONG uploaded_size;
  ULONGLONG downloaded_size;
  ULONGLONG created_local_dirs;
  ULONGLONG created_remote_dirs;
  ULONGLONG removed_local_items;
  ULONGLONG removed_remote_items;
  ULONGLONG skipped_items;
  ULONGLONG failed_items;
  ULONGLONG other_errors;
  ULONGLONG warnings;
  LPWSTR last_item;
};

// Implemented by the hosts (the tray program and the service). The library ignores every result
// but AskUser's: S_OK the user answered, E_ABORT the user cancelled, other failures no answer.
struct ISyncManagerCallback : IUnknown {
  STDMETHOD(OnInitialized)() PURE;
  STDMETHOD(OnUninitialized)() PURE;
  STDMETHOD(ShowSyncManager)(BOOL bShow) PURE;
  STDMETHOD(ShowBinding)(ISyncManagerBinding* pBinding) PURE;
  STDMETHOD(ShowBindingLog)(ISyncManagerBinding* pBinding) PURE;
  STDMETHOD(OnBindingAdded)(ISyncManagerBinding* pBinding) PURE;
  STDMETHOD(OnBindingRemoved)(ISyncManagerBinding* pBinding) PURE;
  STDMETHOD(OnBindingStateChanged)(int state, ISyncManagerBinding* pBinding) PURE;
  STDMETHOD(OnTaskAdded)(ISyncManagerBinding* pBinding, ISyncManagerTask* pTask) PURE;
  STDMETHOD(OnTaskRemoved)(ISyncManagerBinding* pBinding, ISyncManagerTask* pTask) PURE;
  STDMETHOD(OnTaskProgress)(ISyncManagerBinding* pBinding, ISyncManagerTask* pTask) PURE;
  STDMETHOD(OnDatabaseRestored)() PURE;
  STDMETHOD(AskUser)(ISyncManagerBinding* pBinding, LPCWSTR pszText, int kind) PURE;
  STDMETHOD(RequestFolderPassword)(ISyncManagerBinding* pBinding, LPCWSTR pszPath, int kind) PURE;
  STDMETHOD(OnSyncSessionStarted)(ISyncManagerBinding* pBinding) PURE;
  STDMETHOD(OnSyncSessionFinished)(ISyncManagerBinding* pBinding, SYNC_SESSION_STATS* pStats) PURE;
  STDMETHOD(OnBindingMessage)(ISyncManagerBinding* pBinding, LPCWSTR pszText) PURE;
  STDMETHOD(RefreshUI)() PURE;
};
QM_DECLARE_IID(ISyncManagerCallback, "F5684F67-30F3-4752-AC6E-3A46F871111F");
