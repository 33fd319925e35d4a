// The task log browser: listing runs by outcome, deleting them, the retention settings and pruning.
#include "syncmanager/logger/binding_log.h"

#include <ctime>
#include <exception>
#include <limits>
#include <list>

#include <algorithm>
#include <new>
#include <vector>

#include <boost/make_shared.hpp>

#include "platform/com/allocators.h"
#include "platform/com/namespace_name.h"
#include "syncmanager/api/binding_interfaces.h"
#include "syncmanager/api/message_box.h"
#include "syncmanager/engine/task.h"
#include "syncmanager/logger/binding_log_export.h"
#include "syncmanager/logger/binding_log_row.h"
#include "syncmanager/logger/log_db_snapshots.h"
#include "syncmanager/logger/logger_services.h"
#include "syncmanager/logger/task_log_database.h"
#include "syncmanager/shared/sql_builders.h"
#include "utils/text_conversion.h"

namespace {

using log_db = sync::SyncLoggerLogDb_db;
using session_row = log_db::record_binding_sessions;
using settings_row = log_db::record_settings;

// The run's result code sits in the low 16 bits; a stop stores its reason above them.
constexpr int result_succeeded = 1;
// A stored stop can be far larger than this code: with reason 5 it is 5 * 65536 + 2 = 327682, and
// only 327682 & 65535 gives 2 again. Comparing the whole column with 2 would find only stops with
// reason 0.
constexpr int result_stopped_with_reason = 2;
constexpr int result_stopped = 3;
constexpr int result_failed = 4;
constexpr int result_with_warnings = 5;
constexpr int result_failed_again = 6;
constexpr int result_with_errors = 7;

// Takes the left side as a parameter, so that the same comparison serves the plain column and the
// masked expression.
boost::shared_ptr<vdb::sql_expression_base> result_is(const boost::shared_ptr<vdb::sql_field_name_base>& operand,
                                                      int code) {
  return vdb::sqlite::make_equal(operand, vdb::sqlite::make_value(code));
}

boost::shared_ptr<vdb::sql_expression_base> result_is(int code) {
  return result_is(vdb::sqlite::make_field_name_node<session_row, session_row::field_result>(), code);
}

// Session filters join equalities with OR alone, so nesting these calls needs no brackets.
boost::shared_ptr<vdb::sql_expression_base> either(const boost::shared_ptr<vdb::sql_expression_base>& left,
                                                   const boost::shared_ptr<vdb::sql_expression_base>& right) {
  return vdb::sqlite::make_or(left, right);
}

// The condition of a session filter; none for "all" and for values without a meaning. A NULL
// result matches no condition.
boost::shared_ptr<vdb::sql_where_base> session_filter(int filter) {
  // Left empty only by the default branch, which returns an empty pointer; the select then runs
  // without a condition and lists every run.
  boost::shared_ptr<vdb::sql_expression_base> condition;
  switch (filter) {
    case 1:
      condition = result_is(result_succeeded);
      break;
    case 2:
      // Three codes count as failure here: 4, 7 and 6. Runs with code 7 are also what filter 5
      // lists, so the two filters overlap.
      condition = either(either(result_is(result_failed), result_is(result_with_errors)), result_is(result_failed_again));
      break;
    case 3:
      condition = result_is(result_with_warnings);
      break;
    case 4:
      // Every stop reason counts: the code alone, with the reason bits masked off.
      condition = either(result_is(vdb::sqlite::make_field_name("(result & 65535)"), result_stopped_with_reason),
                         result_is(result_stopped));
      break;
    case 5:
      condition = result_is(result_with_errors);
      break;
    default:
      return {};
  }
  return vdb::sqlite::make_where(condition);
}

// Seconds since the run started, by the clock that stamps start times; a start so far off that the
// difference does not fit counts as the farthest age of its side.
long long age_of(long long start) {
  // A start of 1784037600 seen at 1784041200 gives 3600. A start in the future gives a negative
  // age, which keeps such a run below any maximum age of 0 or more.
  long long age = 0;
  if (__builtin_sub_overflow(static_cast<long long>(std::time(nullptr)), start, &age)) {
    return start < 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
  }
  return age;
}

}  // namespace

// ---- session ---------------------------------------------------------------------------------

void CSyncManagerBindingLogSessionImpl::SetSession(boost::shared_ptr<sync::SyncLoggerLogDb_db> database,
                                                   const row_type& row) {
  // Has to run before any getter, as they all dereference row_ without a check. The row is copied,
  // so the session outlives the list it came from, and the shared database pointer keeps the
  // database object alive as long as the session.
  row_.reset();
  row_.emplace(row);
  database_ = std::move(database);
}

namespace {

using record_row = log_db::record_records;

// F is one of the field types of record_row, so a mistyped column is a compile error instead of a
// failing query.
template <class F>
boost::shared_ptr<vdb::sql_field_name_base> record_column() {
  return vdb::sqlite::make_field_name_node<record_row, F>();
}

boost::shared_ptr<vdb::sql_expression_base> state_is(int state) {
  return vdb::sqlite::make_equal(record_column<record_row::field_state>(), vdb::sqlite::make_value(state));
}

// AND binds tighter than OR in SQL. An OR that becomes an operand of AND has to go through here,
// or the AND would take only its nearest alternative.
boost::shared_ptr<vdb::sql_expression_base> bracketed(const boost::shared_ptr<vdb::sql_expression_base>& inner) {
  return vdb::sqlite::make_expression_in_brackets(inner);
}

// A 64-bit column's value, 0 for NULL.
template <class Field>
HRESULT column_value(const Field& field, LONGLONG* out) {
  if (!out) return E_POINTER;
  *out = field.is_null() ? 0 : field.get();
  return S_OK;
}

}  // namespace

// This rid is the key that the run's records, filters and schedules carry as binding_session_id;
// DeleteSession asks for it through the interface.
STDMETHODIMP CSyncManagerBindingLogSessionImpl::GetId(LONGLONG* id) { return column_value(row_->rid, id); }
STDMETHODIMP CSyncManagerBindingLogSessionImpl::GetStartTime(LONGLONG* time) {
  return column_value(row_->start_time, time);
}
// A run whose end was not stored has NULL here and reads as 0, which a caller cannot tell from a
// stored 0. The same holds for the other numeric getters.
STDMETHODIMP CSyncManagerBindingLogSessionImpl::GetEndTime(LONGLONG* time) { return column_value(row_->end_time, time); }
STDMETHODIMP CSyncManagerBindingLogSessionImpl::GetUploadedItems(LONGLONG* count) {
  return column_value(row_->uploaded_items, count);
}
STDMETHODIMP CSyncManagerBindingLogSessionImpl::GetUploadedSize(LONGLONG* size) {
  return column_value(row_->uploaded_size, size);
}
STDMETHODIMP CSyncManagerBindingLogSessionImpl::GetDownloadedItems(LONGLONG* count) {
  return column_value(row_->downloaded_items, count);
}
STDMETHODIMP CSyncManagerBindingLogSessionImpl::GetDownloadedSize(LONGLONG* size) {
  return column_value(row_->downloaded_size, size);
}
STDMETHODIMP CSyncManagerBindingLogSessionImpl::GetCreatedLocalDirs(LONGLONG* count) {
  return column_value(row_->created_local_dirs, count);
}
STDMETHODIMP CSyncManagerBindingLogSessionImpl::GetCreatedRemoteDirs(LONGLONG* count) {
  return column_value(row_->created_remote_dirs, count);
}
STDMETHODIMP CSyncManagerBindingLogSessionImpl::GetRemovedLocal(LONGLONG* count) {
  return column_value(row_->removed_local, count);
}
STDMETHODIMP CSyncManagerBindingLogSessionImpl::GetRemovedRemote(LONGLONG* count) {
  return column_value(row_->removed_remote, count);
}

// The version is stored as UTF-8. The returned copy comes from the COM task allocator and belongs
// to the caller.
STDMETHODIMP CSyncManagerBindingLogSessionImpl::GetAppVersion(LPWSTR* version) {
  if (!version) return E_POINTER;
  return SHStrDupW(utils::utf8_to_wstring(row_->app_version.get()).c_str(), version);
}

// The binding is made from a snapshot over the run's own row and the log database, and a new one
// is built on each call. Exceptions become result codes here, since they must not cross a COM
// interface; bad_alloc is caught first because it is itself a std::exception.
STDMETHODIMP CSyncManagerBindingLogSessionImpl::GetBinding(ISyncManagerBinding** binding) {
  if (!binding) return E_POINTER;
  *binding = nullptr;
  try {
    auto snapshot = boost::make_shared<CSyncLoggerLogDBBindingSnapshot>(database_, *row_);
    return sync::CreateBindingObject(snapshot, binding);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

// The same condition that GetRecords uses, wrapped as a complete WHERE clause.
boost::shared_ptr<vdb::sql_where_base> CSyncManagerBindingLogSessionImpl::MakeRecordsFilter(int filter,
                                                                                          LPCWSTR pattern) const {
  return vdb::sqlite::make_where(MakeRecordsCondition(filter, pattern));
}

boost::shared_ptr<vdb::sql_expression_base> CSyncManagerBindingLogSessionImpl::MakeRecordsCondition(
    int filter, LPCWSTR pattern) const {
  using namespace vdb::sqlite;
  // Only "*" and "?" are the user's wildcards to translate; the text is bound, so quotes and the
  // like need nothing.
  std::string like;
  // "*.jp?" becomes "%.jp_". LIKE compares the whole text, so "img" alone does not find
  // "img_1.jpg", while "*img*" does.
  if (pattern) {
    like = utils::wstring_to_utf8(pattern);
    std::replace(like.begin(), like.end(), '*', '%');
    std::replace(like.begin(), like.end(), '?', '_');
  }
  // Built outside the try block, because it is also what the handler falls back to.
  const auto session = make_equal(record_column<record_row::field_binding_session_id>(),
                                  make_value(static_cast<long long>(row_->rid.get())));
  try {
    // Stays empty for a null or empty pattern, and the name then plays no part in the condition.
    boost::shared_ptr<vdb::sql_expression_base> name;
    if (!like.empty())
      name = make_or(make_like(record_column<record_row::field_relative_path>(), make_value(like)),
                     make_like(record_column<record_row::field_description>(), make_value(like)));
    boost::shared_ptr<vdb::sql_expression_base> outcome;
    // Filters outside 1 to 6 leave outcome empty, so records of every state are listed.
    switch (filter) {
      case 1:
        outcome = state_is(sync::succeeded);
        break;
      case 2:
        // The brackets keep both alternatives tied to the run once the session condition is joined
        // on with AND.
        outcome = bracketed(make_or(state_is(sync::failed), state_is(100)));
        break;
      case 3:
        // States 200, 201 and 202, and comparisons in any state but failed. A failed comparison is
        // left to filter 2, so no record falls under both.
        outcome = bracketed(make_or(
            state_is(201),
            make_or(state_is(200),
                    make_or(state_is(202),
                            bracketed(make_and(make_equal(record_column<record_row::field_action>(),
                                                          make_value(static_cast<int>(sync::compare))),
                                               make_not_equal(record_column<record_row::field_state>(),
                                                              make_value(static_cast<int>(sync::failed)))))))));
        break;
      case 4:
        outcome = state_is(101);
        break;
      case 5:
        outcome = state_is(sync::cancelled);
        break;
      case 6:
        outcome = state_is(102);
        break;
      default:
        break;
    }
    // Filter 4 with "*.jpg" on run 1 becomes: (binding_session_id = 1 AND state = 101) AND
    // (relative_path LIKE '%.jpg' OR description LIKE '%.jpg'). Without the brackets round the
    // name part, a matching description would bring in records of other runs.
    boost::shared_ptr<vdb::sql_expression_base> condition = session;
    if (outcome) condition = make_and(session, outcome);
    if (name) condition = make_and(bracketed(condition), bracketed(name));
    return condition;
  } catch (const std::exception&) {
    // A condition that cannot be built lists the whole run rather than nothing.
    return session;
  }
}

// Works in two ways. With total but no rows it only counts: total is then the number of all
// matching records, and offset and count are ignored. With rows it reads one page into plain
// values first, then wraps each in a row object; total is then the size of that page.
STDMETHODIMP CSyncManagerBindingLogSessionImpl::GetRecords(ULONGLONG offset, UINT count, int filter,
                                                           LPCWSTR pattern, ULONGLONG* total, IComPtrArray** rows) {
  // Cleared first, so the caller holds a null pointer and not a stale one after any failure below.
  if (rows) *rows = nullptr;
  // A null and an empty pattern select the same records, so both are remembered as the same text
  // when pages are compared.
  const std::wstring pattern_text = pattern ? pattern : L"";
  std::vector<log_record_values> page;
  long long last_rid = 0;
  try {
    using namespace vdb::sqlite;
    auto condition = MakeRecordsCondition(filter, pattern);
    const auto table = make_table_name_node<record_row>();
    if (total && !rows) {
      auto columns = make_expression_list<vdb::sql_field_name_base>();
      // The aggregate is the only column, so its value is read at position 0.
      columns->add(boost::make_shared<sqlite_sql_count>("*"));
      auto result = database_->execute(make_query_select(table, columns, make_where(condition)));
      auto cursor = result.result->get_cursor();
      *total = cursor->at_end() || cursor->is_null(0) ? 0 : static_cast<ULONGLONG>(cursor->get_int64(0));
      return S_OK;
    }
    // The page that follows the last one starts after its last record, found through the rid
    // alone; any other page is counted off from the run's first record.
    const auto rid = record_column<record_row::field_rid>();
    ULONGLONG skip = offset;
    // Say the page at offset 0 returned 100 records, the last with rid 350. A request for offset
    // 100 with the same filter and pattern then asks for rid > 350 and skips nothing, where an
    // offset would make SQLite step over the 100 records again. This holds only as long as pages
    // are read in rid order.
    if (last_page_ && last_page_->filter == filter && last_page_->pattern == pattern_text &&
        last_page_->next_offset == offset && offset != 0) {
      // The condition can contain OR, so it is bracketed before the rid limit is joined on.
      condition = make_and(make_expression_in_brackets(condition), make_greater_than(rid, make_value(last_page_->last_rid)));
      skip = 0;
    }
    // Forgotten before the query runs: if reading throws, the next call counts its offset from the
    // start instead of trusting an old position.
    last_page_.reset();
    auto result = database_->execute(make_query_select(table, log_db::table_records::field_names(), make_where(condition),
                                                       boost::make_shared<sqlite_sql_limit>(skip, count, rid)));
    // Read by column position: rid, binding_session_id, timestamp, action, state, relative_path,
    // size, time_spent, description.
    auto cursor = result.result->get_cursor();
    page.reserve(count);
    // Column 1 is left out, as the condition already fixes the session id. last_rid ends up as the
    // rid of the page's last record.
    for (; !cursor->at_end(); cursor->next()) {
      last_rid = cursor->get_int64(0);
      page.push_back(log_record_values{cursor->get_int64(2), cursor->get_int(3), cursor->get_int(4),
                                       cursor->get_string(5), cursor->get_int64(6), cursor->get_int64(7),
                                       cursor->get_string(8)});
    }
  } catch (const std::exception& e) {
    // The user sees the reason in a message box, while the caller gets only E_FAIL.
    ShowShellMessageBox(nullptr, L"Log records cannot be read: %s", GetNamespaceDisplayName().c_str(), MB_ICONERROR,
                        utils::utf8_to_wstring(e.what()).c_str());
    return E_FAIL;
  }
  // Stored before the row objects are made, since it describes what the query returned: a failure
  // further down does not spoil it. An empty page stores nothing, so the request after it is
  // counted by offset.
  if (!page.empty()) last_page_ = page_end{filter, pattern_text, offset + page.size(), last_rid};

  // Needed only for the direction, which is the same for the whole run, so it is asked once per
  // page and not per record.
  ATL::CComPtr<ISyncManagerBinding> binding;
  HRESULT hr = GetBinding(&binding);
  if (FAILED(hr)) return hr;
  ATL::CComObject<CComPtrArrayImpl>* made = nullptr;
  hr = ATL::CComObject<CComPtrArrayImpl>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  // CreateInstance returns an object with no references. The smart pointer takes the first, so
  // every early return below releases the array and the rows already in it.
  ATL::CComPtr<ATL::CComObject<CComPtrArrayImpl>> array(made);
  tagSyncManagerBindingDirection direction = syncManagerBindingDirection_to_quillmere;
  hr = binding->GetDirection(&direction);
  if (FAILED(hr)) return hr;
  const bool remote = direction == syncManagerBindingDirection_to_quillmere;
  for (auto& record : page) {
    ATL::CComObject<CSyncManagerBindingLogRowImpl>* row = nullptr;
    if (FAILED(ATL::CComObject<CSyncManagerBindingLogRowImpl>::CreateInstance(&row))) return E_OUTOFMEMORY;
    // Holds the new row until the array has its own reference; the row is released here if a step
    // fails.
    ATL::CComPtr<ATL::CComObject<CSyncManagerBindingLogRowImpl>> held(row);
    // Moves the strings out of the record but leaves the element in the vector, so page.size() is
    // still right below.
    row->SetValues(std::move(record), remote);
    ATL::CComPtr<ISyncManagerBindingLogRow> as_row;
    hr = held->QueryInterface(&as_row);
    if (FAILED(hr)) return hr;
    hr = array->Add(as_row);
    if (FAILED(hr)) return hr;
  }
  if (total) *total = page.size();
  // Reached with a null rows only when total is null too, since total alone was answered by the
  // count above.
  if (!rows) return E_POINTER;
  return array->QueryInterface(rows);
}

// Passes the session itself on, so that the export reads the run through this object.
STDMETHODIMP CSyncManagerBindingLogSessionImpl::Export(LPCWSTR path, BOOL append, int filter) {
  return sync::ExportLoggedSession(*this, path, append, filter);
}

// ---- browser ---------------------------------------------------------------------------------

STDMETHODIMP CSyncManagerBindingLogImpl::GetSessions(int filter, IComPtrArray** sessions) {
  if (!sessions) return E_POINTER;
  *sessions = nullptr;
  // There is no database until SetDatabase has been called with one.
  if (!database_) return E_FAIL;
  try {
    ATL::CComObject<CComPtrArrayImpl>* made = nullptr;
    HRESULT hr = ATL::CComObject<CComPtrArrayImpl>::CreateInstance(&made);
    if (FAILED(hr)) return hr;
    ATL::CComPtr<ATL::CComObject<CComPtrArrayImpl>> array(made);

    // Read whole, so that the list is a snapshot its caller may delete from while walking it.
    std::list<session_row> rows;
    {
      // Each row is copied out of the iterator, and the block ends the query's result before any
      // session object is made.
      auto result = database_->binding_sessions.select(session_filter(filter));
      for (auto it = result.begin(), end = result.end(); it != end; ++it) rows.push_back(it.copy());
    }
    // Oldest first. Both retention passes depend on this order: they delete from index 0 upwards
    // and treat the last entry as the newest. Runs with equal start times keep the order the
    // database gave them, as list::sort is stable.
    rows.sort([](const session_row& a, const session_row& b) { return a.start_time.get() < b.start_time.get(); });

    for (const auto& row : rows) {
      ATL::CComObject<CSyncManagerBindingLogSessionImpl>* session = nullptr;
      hr = ATL::CComObject<CSyncManagerBindingLogSessionImpl>::CreateInstance(&session);
      if (FAILED(hr)) return hr;
      ATL::CComPtr<ATL::CComObject<CSyncManagerBindingLogSessionImpl>> held(session);
      // All sessions of a list share the browser's database object, so they stay usable after the
      // browser is gone.
      session->SetSession(database_, row);
      ATL::CComPtr<ISyncManagerBindingLogSession> as_session;
      hr = held->QueryInterface(&as_session);
      if (FAILED(hr)) return hr;
      hr = array->Add(as_session);
      if (FAILED(hr)) return hr;
    }
    return array->QueryInterface(sessions);
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

// Deletes a run with its schedules, filters and records. The dependent tables go first and the
// run's own row last, so a run whose deletion breaks off is still listed and can be deleted again.
STDMETHODIMP CSyncManagerBindingLogImpl::DeleteSession(ISyncManagerBindingLogSession* session) {
  if (!session) return E_INVALIDARG;
  // Keeps the session alive through the call, whatever happens to the caller's own reference.
  ATL::CComPtr<ISyncManagerBindingLogSession> held(session);
  LONGLONG id = 0;
  HRESULT hr = held->GetId(&id);
  if (FAILED(hr)) return hr;
  if (!database_) return E_FAIL;
  try {
    using namespace vdb::sqlite;
    // Bound as the unsigned text of its digits; the columns' integer affinity compares numerically.
    auto id_value = make_value(static_cast<unsigned long long>(id));
    // Builds the delete for one table; the four statements differ only in the table and in the
    // column holding the run's id.
    auto by_session = [&](auto table_name, auto column) {
      return make_query_delete(table_name, make_where(make_equal(column, id_value)));
    };
    using schedules = log_db::record_schedules;
    using filters = log_db::record_filters;
    using records = log_db::record_records;
    // One statement after the other, each on its own: what was deleted before a failure stays deleted.
    database_->execute(by_session(make_table_name_node<schedules>(),
                                  make_field_name_node<schedules, schedules::field_binding_session_id>()));
    database_->execute(
        by_session(make_table_name_node<filters>(), make_field_name_node<filters, filters::field_binding_session_id>()));
    database_->execute(
        by_session(make_table_name_node<records>(), make_field_name_node<records, records::field_binding_session_id>()));
    // In its own table the run is found by rid, not by binding_session_id.
    database_->execute(
        by_session(make_table_name_node<session_row>(), make_field_name_node<session_row, session_row::field_rid>()));
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

STDMETHODIMP CSyncManagerBindingLogImpl::SetSetting(int parameter, LONGLONG value) {
  if (!database_) return E_FAIL;
  try {
    // One statement: the unique parameter makes SQLite drop the old row as it writes the new one,
    // so a failure (a busy file) never leaves the parameter without a row.
    settings_row row;
    // Replacing drops the whole old row, so nothing it held in other columns carries over to the
    // new one.
    row.parameter.set(parameter);
    row.value_ll.set(value);
    using table = log_db::table_settings;
    database_->execute(vdb::sqlite::make_query_insert_or_replace(vdb::sqlite::make_table_name_node<settings_row>(),
                                                                 table::field_names(), table::record_values(row)));
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

// Reads the settings table without a condition and picks the parameter out here.
STDMETHODIMP CSyncManagerBindingLogImpl::GetSetting(int parameter, LONGLONG* value) {
  if (!value) return E_POINTER;
  if (!database_) return E_FAIL;
  try {
    auto result = database_->settings.select({});
    for (auto it = result.begin(), end = result.end(); it != end; ++it) {
      // The null check comes first, so a row without a parameter is passed over and never
      // compared.
      if (!it->parameter.is_null() && it->parameter.get() == parameter) {
        *value = it->value_ll.get();
        return S_OK;
      }
    }
    // A code of its own for a parameter that was never set, so a caller can tell it from a
    // database that could not be read.
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

// Mode 1 prunes by age, mode 2 by number, and any other value keeps everything. A mode that cannot
// be read, or was never set, is returned as a failure, whereas the two passes report S_OK even
// when they could not do their work.
STDMETHODIMP CSyncManagerBindingLogImpl::ApplyRetention() {
  LONGLONG mode = 0;
  HRESULT hr = GetSetting(sync::log_setting_retention_mode, &mode);
  if (FAILED(hr)) return hr;
  if (mode == 1) return ApplyRetentionByAge();
  if (mode == 2) return ApplyRetentionByCount();
  return S_OK;
}

// The limit of a pruning pass and every run of the log, oldest first; false when either cannot be
// had, and the pass then deletes nothing.
bool CSyncManagerBindingLogImpl::ListForRetention(int limit_parameter, LONGLONG& limit,
                                                  ATL::CComPtr<IComPtrArray>& sessions, UINT& count) {
  // Evaluated from left to right and stopped at the first failure, so the runs are not loaded when
  // the limit is missing.
  return SUCCEEDED(GetSetting(limit_parameter, &limit)) && SUCCEEDED(GetSessions(0, &sessions)) &&
         SUCCEEDED(sessions->GetCount(&count));
}

// Deletes the runs that started more than the maximum age ago, oldest first, but never the newest.
HRESULT CSyncManagerBindingLogImpl::ApplyRetentionByAge() {
  LONGLONG max_age = 0;
  ATL::CComPtr<IComPtrArray> sessions;
  UINT count = 0;
  if (!ListForRetention(sync::log_setting_max_age, max_age, sessions, count)) return S_OK;
  long long deleted = 0;
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncManagerBindingLogSession> session;
    LONGLONG start = 0;
    // Ends the pass at the first run that cannot be read; runs deleted up to then stay deleted.
    if (FAILED(sessions->GetAt(i, win::iid_of<ISyncManagerBindingLogSession>(), reinterpret_cast<void**>(&session))) ||
        FAILED(session->GetStartTime(&start))) {
      return S_OK;
    }
    // The maximum is in seconds, and a run exactly that old stays. With runs 30, 20 and 10 days
    // old and a maximum of 432000 (5 days), the first two go; at the third, deleted is 2, which is
    // not below 3 - 1, so the newest stays although it is too old.
    if (max_age < age_of(start) && deleted < static_cast<long long>(count) - 1) {
      // The list is a snapshot, so deleting from the database does not shift the indexes still to
      // be visited.
      DeleteSession(session);
      ++deleted;
    }
  }
  return S_OK;
}

// Deletes the oldest runs beyond the maximum number; a maximum of 0 or below deletes them all.
HRESULT CSyncManagerBindingLogImpl::ApplyRetentionByCount() {
  LONGLONG max_sessions = 0;
  ATL::CComPtr<IComPtrArray> sessions;
  UINT count = 0;
  if (!ListForRetention(sync::log_setting_max_sessions, max_sessions, sessions, count)) return S_OK;
  // Compared as signed 64-bit numbers, so a negative maximum counts as below the number of runs
  // instead of turning into a huge one.
  if (max_sessions >= static_cast<LONGLONG>(count)) return S_OK;
  // With 10 runs and a maximum of 7 the excess is 3, and indexes 0 to 2 are deleted. A negative
  // maximum makes the excess larger than the list: 10 runs and -2 give 12, and the loop then ends
  // when GetAt fails past the last run.
  const LONGLONG excess = static_cast<LONGLONG>(count) - max_sessions;
  for (LONGLONG i = 0; i < excess; ++i) {
    ATL::CComPtr<ISyncManagerBindingLogSession> session;
    if (FAILED(sessions->GetAt(static_cast<UINT>(i), win::iid_of<ISyncManagerBindingLogSession>(),
                               reinterpret_cast<void**>(&session)))) {
      break;
    }
    // The result is not looked at: a run that cannot be deleted does not keep the pass from the
    // ones after it.
    DeleteSession(session);
  }
  return S_OK;
}
