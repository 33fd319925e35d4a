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

  // Count mode (a total but no rows pointer): the number of the run's records that pass the
  // filter and the name pattern. Page mode otherwise: up to `count` of them from `offset` on, in
  // the order they were logged, as row objects, and their number in the total. The page that
  // follows the last one handed out (same filter and pattern) is read as the records after that
  // page's last rid, so paging through a run never skips over the pages before it again. A log that cannot be
  // read shows "Log records cannot be read: <reason>" and gives E_FAIL.
  STDMETHOD(GetRecords)(ULONGLONG offset, UINT count, int filter, LPCWSTR pattern, ULONGLONG* total,
                        IComPtrArray** rows) override;
  // The getters read the session's copy of the run's row; 0 for a NULL column.
  STDMETHOD(GetId)(LONGLONG* id) override;
  STDMETHOD(GetAppVersion)(LPWSTR* version) override;
  // A new task object over the logged run (the run's snapshot) on every call.
  STDMETHOD(GetBinding)(ISyncManagerBinding** binding) override;
  STDMETHOD(GetStartTime)(LONGLONG* time) override;
  STDMETHOD(GetEndTime)(LONGLONG* time) override;
  STDMETHOD(GetUploadedItems)(LONGLONG* count) override;
  STDMETHOD(GetUploadedSize)(LONGLONG* size) override;
  STDMETHOD(GetDownloadedItems)(LONGLONG* count) override;
  STDMETHOD(GetDownloadedSize)(LONGLONG* size) override;
  STDMETHOD(GetCreatedLocalDirs)(LONGLONG* count) override;
  STDMETHOD(GetCreatedRemoteDirs)(LONGLONG* count) override;
  STDMETHOD(GetRemovedLocal)(LONGLONG* count) override;
  STDMETHOD(GetRemovedRemote)(LONGLONG* count) override;
  // Writes the run as text in the layout of the task's text log (binding_log_export.h).
  STDMETHOD(Export)(LPCWSTR path, BOOL append, int filter) override;

  // The WHERE clause of GetRecords: the run's records (0 "All", 1 "Succeeded", 2 "Failed",
  // 3 "Skipped", 4 "Warning", 5 "Canceled", 6 "Information"; other values as 0), and with a pattern
  // ("*" any text, "?" one character; "%" and "_" stay wildcards) those whose path or description
  // match it. The pattern is a bound value, never part of the SQL text.
  boost::shared_ptr<vdb::sql_where_base> MakeRecordsFilter(int filter, LPCWSTR pattern) const;

 private:
  boost::shared_ptr<vdb::sql_expression_base> MakeRecordsCondition(int filter, LPCWSTR pattern) const;

  // Where the last page handed out ended: the query it answered and its last record.
  struct page_end {
    int filter = 0;
    std::wstring pattern;
    ULONGLONG next_offset = 0;
    long long last_rid = 0;
  };

  boost::shared_ptr<sync::SyncLoggerLogDb_db> database_;
  // Rows cannot be assigned, only copied into place.
  std::optional<row_type> row_;
  std::optional<page_end> last_page_;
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
