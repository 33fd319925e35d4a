// The row object of a logged run: a detached copy of one item record with its display texts.
#pragma once

#include <string>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "syncmanager/logger/binding_log_interfaces.h"
#include "syncmanager/logger/log_db.h"

// The display level of a row: uploaded 0, downloaded 1, removed 2, created 3, failed or error 4,
// warning 5, information 6, blocked 7, skipped 8, not authorized 9, filtered 10, canceled 11.
enum log_row_level : int {
  log_row_uploaded = 0,
  log_row_downloaded = 1,
  log_row_removed = 2,
  log_row_created = 3,
  log_row_failed = 4,
  log_row_warning = 5,
  log_row_information = 6,
  log_row_blocked = 7,
  log_row_skipped = 8,
  log_row_not_authorized = 9,
  log_row_filtered = 10,
  log_row_canceled = 11,
};

// The columns of one item record that a row shows; NULL reads as 0 or an empty text.
struct log_record_values {
  long long timestamp = 0;
  int action = 0;
  int state = 0;
  std::string relative_path;
  long long size = 0;
  long long time_spent = 0;
  std::string description;
};

// Reads no database once made, so it outlives the session, the query and the log. An apartment
// object: plain counts, no locks.
class CSyncManagerBindingLogRowImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                      public ISyncManagerBindingLogRow {
 public:
  using row_type = sync::SyncLoggerLogDb_db::record_records;

  BEGIN_COM_MAP(CSyncManagerBindingLogRowImpl)
  COM_INTERFACE_ENTRY(ISyncManagerBindingLogRow)
  END_COM_MAP()

  CSyncManagerBindingLogRowImpl() = default;
  CSyncManagerBindingLogRowImpl(const CSyncManagerBindingLogRowImpl&) = delete;
  CSyncManagerBindingLogRowImpl& operator=(const CSyncManagerBindingLogRowImpl&) = delete;

  // The record, copied whole, and whether the run's destination was the cloud, which decides the
  // side an action names.
  void SetRow(const row_type& row, bool remote_destination);
  void SetValues(log_record_values values, bool remote_destination);

  STDMETHOD(GetTimestamp)(LONGLONG* timestamp) override;
  STDMETHOD(GetAction)(int* action) override;
  STDMETHOD(GetState)(int* state) override;
  STDMETHOD(GetRelativePath)(LPWSTR* path) override;
  STDMETHOD(GetSize)(LONGLONG* size) override;
  STDMETHOD(GetTimeSpent)(LONGLONG* milliseconds) override;
  STDMETHOD(GetDescription)(LPWSTR* description) override;
  STDMETHOD(GetLevel)(int* level) override;
  // E_NOTIMPL for a kind outside 0..6, after E_POINTER for a null output.
  STDMETHOD(GetText)(int kind, LPWSTR* text) override;

  // The action text of the row and its level. A row whose action and state have no text shows
  // as information with an empty text.
  static std::wstring FormatActionText(const row_type& row, bool remote_destination, int& level);
  static std::wstring FormatActionText(int action, int state, bool remote_destination, int& level);
  // The same as a static text ("" when the row has none).
  static const wchar_t* ActionText(int action, int state, bool remote_destination, int& level);

 private:
  std::wstring Text(int kind) const;
  // Whether the row shows its size: a copy or move of a file that did not fail.
  bool ShowsSize() const;

  log_record_values row_;
  int remote_destination_ = 0;
};
