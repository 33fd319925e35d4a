// The task log browser and the session objects it hands out for the runs of one task's log.
#pragma once

#include <optional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "syncmanager/logger/binding_log_interfaces.h"
#include "syncmanager/logger/log_db.h"

// One logged run: a detached copy of its binding_sessions row and a share of the browser's
// database, which stays open while any session of it lives. An apartment object: plain counts,
// no locks.
class CSyncManagerBindingLogSessionImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                          public ISyncManagerBindingLogSession {
 public:
  using row_type = sync::SyncLoggerLogDb_db::record_binding_sessions;

  BEGIN_COM_MAP(CSyncManagerBindingLogSessionImpl)
  COM_INTERFACE_ENTRY(ISyncManagerBindingLogSession)
  END_COM_MAP()

  CSyncManagerBindingLogSessionImpl() : row_(std::in_place) {}
  CSyncManagerBindingLogSessionImpl(const CSyncManagerBindingLogSessionImpl&) = delete;
  CSyncManagerBindingLogSessionImpl& operator=(const CSyncManagerBindingLogSessionImpl&) = delete;

  // Made by the browser only: the database it browses and the run's row, copied whole.
  void SetSession(boost::shared_ptr<sync::SyncLoggerLogDb_db> database, const row_type& row);

  // The run's rid and start time; 0 for a NULL column.
  STDMETHOD(GetId)(LONGLONG* id) override;
  STDMETHOD(GetStartTime)(LONGLONG* time) override;

  // The records, the task as it was, the remaining counters and the export belong to the
  // session's reading half, which is not there yet: E_NOTIMPL until it is.
  STDMETHOD(GetRecords)(ULONGLONG, UINT, int, LPCWSTR, ULONGLONG*, IComPtrArray**) override { return E_NOTIMPL; }
  STDMETHOD(GetAppVersion)(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetBinding)(ISyncManagerBinding**) override { return E_NOTIMPL; }
  STDMETHOD(GetEndTime)(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(GetUploadedItems)(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(GetUploadedSize)(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(GetDownloadedItems)(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(GetDownloadedSize)(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(GetCreatedLocalDirs)(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(GetCreatedRemoteDirs)(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(GetRemovedLocal)(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(GetRemovedRemote)(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(Export)(LPCWSTR, BOOL, int) override { return E_NOTIMPL; }

 private:
  boost::shared_ptr<sync::SyncLoggerLogDb_db> database_;
  // Rows cannot be assigned, only copied into place.
  std::optional<row_type> row_;
};

// The log browser of one task over a connection of its own. Without a database (the log could not
// be opened) every operation answers E_FAIL. An apartment object: plain counts, no locks; it
// catches what the database layer throws and answers HRESULTs.
class CSyncManagerBindingLogImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                   public ISyncManagerBindingLog {
 public:
  BEGIN_COM_MAP(CSyncManagerBindingLogImpl)
  COM_INTERFACE_ENTRY(ISyncManagerBindingLog)
  END_COM_MAP()

  CSyncManagerBindingLogImpl() = default;
  CSyncManagerBindingLogImpl(const CSyncManagerBindingLogImpl&) = delete;
  CSyncManagerBindingLogImpl& operator=(const CSyncManagerBindingLogImpl&) = delete;

  // Filled by the task object that makes the browser: the task's log id (kept, never read here)
  // and the database opened for it (empty when the opening failed).
  void SetLogId(std::string log_id) { log_id_ = std::move(log_id); }
  const std::string& GetLogId() const { return log_id_; }
  void SetDatabase(boost::shared_ptr<sync::SyncLoggerLogDb_db> database) { database_ = std::move(database); }
  const boost::shared_ptr<sync::SyncLoggerLogDb_db>& GetDatabase() const { return database_; }

  STDMETHOD(GetSessions)(int filter, IComPtrArray** sessions) override;
  STDMETHOD(DeleteSession)(ISyncManagerBindingLogSession* session) override;
  STDMETHOD(SetSetting)(int parameter, LONGLONG value) override;
  STDMETHOD(GetSetting)(int parameter, LONGLONG* value) override;
  STDMETHOD(ApplyRetention)() override;

 private:
  bool ListForRetention(int limit_parameter, LONGLONG& limit, ATL::CComPtr<IComPtrArray>& sessions, UINT& count);
  HRESULT ApplyRetentionByAge();
  HRESULT ApplyRetentionByCount();

  std::string log_id_;
  boost::shared_ptr<sync::SyncLoggerLogDb_db> database_;
};
