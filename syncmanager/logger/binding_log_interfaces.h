// The interfaces through which hosts browse the logged runs of a task: the log browser and the
// session object of one run.
#pragma once

#include "platform/com/unknown.h"
#include "syncmanager/api/com_ptr_array.h"

struct ISyncManagerBinding;
struct ISyncManagerBindingLogSession;

// The log of one task: its runs, their deletion, the retention settings and their application.
struct ISyncManagerBindingLog : IUnknown {
  // The runs whose result passes the filter (0 all, 1 succeeded, 2 failed, 3 with warnings,
  // 4 stopped, 5 with errors, other values all), oldest start first, as session objects.
  STDMETHOD(GetSessions)(int filter, IComPtrArray** sessions) PURE;
  // Deletes the run with everything logged for it.
  STDMETHOD(DeleteSession)(ISyncManagerBindingLogSession* session) PURE;
  STDMETHOD(SetSetting)(int parameter, LONGLONG value) PURE;
  // HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when the parameter has no value; the output stays then.
  STDMETHOD(GetSetting)(int parameter, LONGLONG* value) PURE;
  // Deletes the runs outside the retention rule of the settings.
  STDMETHOD(ApplyRetention)() PURE;
};
QM_DECLARE_IID(ISyncManagerBindingLog, "AD9F5708-CFC7-40F7-B8A2-0DD1A115E6E2");

// One logged item event of a run, detached from the log: its columns and its display texts.
struct ISyncManagerBindingLogRow : IUnknown {
  STDMETHOD(GetTimestamp)(LONGLONG* timestamp) PURE;
  STDMETHOD(GetAction)(int* action) PURE;
  STDMETHOD(GetState)(int* state) PURE;
  STDMETHOD(GetRelativePath)(LPWSTR* path) PURE;
  STDMETHOD(GetSize)(LONGLONG* size) PURE;
  STDMETHOD(GetTimeSpent)(LONGLONG* milliseconds) PURE;
  STDMETHOD(GetDescription)(LPWSTR* description) PURE;
  STDMETHOD(GetLevel)(int* level) PURE;
  // Kinds 0 time, 1 action, 2 path, 3 description, 4 size, 5 time spent, 6 the whole line.
  STDMETHOD(GetText)(int kind, LPWSTR* text) PURE;
};
QM_DECLARE_IID(ISyncManagerBindingLogRow, "8F8336BC-5C37-45AF-8132-4EA8A5F77839");

// One logged run: its identity, times, counters, records, the task as it was, and its export.
struct ISyncManagerBindingLogSession : IUnknown {
  STDMETHOD(GetRecords)(ULONGLONG offset, UINT count, int filter, LPCWSTR pattern, ULONGLONG* total,
                        IComPtrArray** rows) PURE;
  STDMETHOD(GetId)(LONGLONG* id) PURE;
  STDMETHOD(GetAppVersion)(LPWSTR* version) PURE;
  STDMETHOD(GetBinding)(ISyncManagerBinding** binding) PURE;
  STDMETHOD(GetStartTime)(LONGLONG* time) PURE;
  STDMETHOD(GetEndTime)(LONGLONG* time) PURE;
  STDMETHOD(GetUploadedItems)(LONGLONG* count) PURE;
  STDMETHOD(GetUploadedSize)(LONGLONG* size) PURE;
  STDMETHOD(GetDownloadedItems)(LONGLONG* count) PURE;
  STDMETHOD(GetDownloadedSize)(LONGLONG* size) PURE;
  STDMETHOD(GetCreatedLocalDirs)(LONGLONG* count) PURE;
  STDMETHOD(GetCreatedRemoteDirs)(LONGLONG* count) PURE;
  STDMETHOD(GetRemovedLocal)(LONGLONG* count) PURE;
  STDMETHOD(GetRemovedRemote)(LONGLONG* count) PURE;
  STDMETHOD(Export)(LPCWSTR path, BOOL append, int filter) PURE;
};
QM_DECLARE_IID(ISyncManagerBindingLogSession, "0F4C5ECD-96E6-42B3-9F3D-2E8A9E4F4BC9");
