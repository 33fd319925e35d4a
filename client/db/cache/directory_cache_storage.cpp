// The directory cache: lock, global variables, lookups, row operations, listing reads, expiry,
// clearing and the storing of listing answers.
#include "client/db/cache/directory_cache_storage.h"

#include <sqlite3.h>

#include <ctime>
#include <utility>
#include <vector>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

namespace vfs_quillmere {

namespace {

using db_type = directory_cache_storage_db;
using files_row = db_type::record_files;
using dirs_row = db_type::record_directories;
using syncs_row = db_type::record_last_dir_syncs;
using globals_row = db_type::record_global_variables;
using expression_ptr = boost::shared_ptr<vdb::sql_expression_base>;
using vdb::sqlite::make_and;
using vdb::sqlite::make_equal;
using vdb::sqlite::make_value;
using vdb::sqlite::make_where;

// Name nodes never change, so one per column and table serves every statement.
template <class R, class F>
const boost::shared_ptr<vdb::sql_field_name_base>& column() {
  // Built on first use, once per pair of template arguments; C++ makes the initialisation of a
  // local static thread-safe. Callers get a reference to the shared node, so nothing may alter it.
  static const boost::shared_ptr<vdb::sql_field_name_base> node = vdb::sqlite::make_field_name_node<R, F>();
  return node;
}

template <class R>
const boost::shared_ptr<vdb::sql_table_name_base>& table_name() {
  static const boost::shared_ptr<vdb::sql_table_name_base> node = vdb::sqlite::make_table_name_node<R>();
  return node;
}

template <class R, class F, class T>
expression_ptr equal(const T& value) {
  // The field type belongs to the row type R, so a condition can't be built by accident for a
  // column of another table's row.
  return make_equal(column<R, F>(), make_value(value));
}

// a AND b AND c ... nested from the left.
expression_ptr all_of(std::initializer_list<expression_ptr> conditions) {
  // Starts out null, so the first condition is taken as it is and later ones are joined to it: {a,
  // b, c} gives (a AND b) AND c. An empty list returns null, so callers pass at least one
  // condition.
  expression_ptr result;
  for (const auto& condition : conditions) result = result ? expression_ptr(make_and(result, condition)) : condition;
  return result;
}

// INSERT of every column of the row, with a NULL row id so that SQLite gives the row a new one:
// a row copied from elsewhere in the cache must not take over (or collide with) its source's id.
template <class T, class R>
void insert_as_new_row(db_type& db, const R& row) {
  // The loop below replaces whatever column comes first, so this check stops the build if the row
  // id ever moves; otherwise another column would be written as NULL and the old id would be kept.
  static_assert(R::field_rid::column_number == 0, "the row id leads the columns");
  auto values = vdb::sqlite::make_expression_list<vdb::sql_value_base>();
  bool first = true;
  for (const auto& info : vdb::record<R>::fields()) {
    if (first) {
      values->add(boost::make_shared<vdb::sqlite::sqlite_sql_value<long long>>(0, true));
      first = false;
    } else {
      values->add(info->get_value(row));
    }
  }
  // The values must stand in the order of T::field_names(), which is why the row id gets a NULL
  // value instead of being left out.
  db.execute(vdb::sqlite::make_query_insert(table_name<R>(), T::field_names(), values));
}

// The one live row of a folder whose column equals the value (find_file, find_directory).
template <class R, class Table>
R find_one(Table& table, const std::string& user_id, const std::string& parent_dir_id,
           const boost::shared_ptr<vdb::sql_field_name_base>& name, const boost::shared_ptr<vdb::sql_value_base>& value,
           const char* multiple_message) {
  // Removed rows are filtered out, so a marker left by remove_file() counts neither as a match nor
  // as a duplicate. The column to compare is chosen by the caller, so the same search serves
  // names, ids and other fields.
  auto c1 = make_equal(column<R, typename R::field_removed>(), make_value(false));
  auto c2 = equal<R, typename R::field_parent_dir_id>(parent_dir_id);
  auto c3 = equal<R, typename R::field_user_id>(user_id);
  auto c4 = make_equal(name, value);
  auto result = table.select(make_where(make_and(c4, make_and(c3, make_and(c2, c1)))));
  const auto count = result.count();
  if (count == 0) throw item_not_found_exception();
  auto it = result.begin();
  // Two live rows with the same value are reported instead of picking one, since either could be
  // the wrong item. The message takes the name from the first row, even when the search was by
  // another column.
  if (count > 1) throw filesystem_exception((boost::format(multiple_message) % it->name.get()).str());
  // Handed back by value, because the query result it comes from ends with this function.
  return it.copy();
}

}  // namespace

directory_cache_storage::directory_cache_storage(std::wstring directory) : directory_(std::move(directory)) {}

directory_cache_storage::~directory_cache_storage() { database_.reset(); }

// The other methods of this class don't take the mutex themselves. Callers hold it through
// directory_cache_storage_proxy, which keeps a sequence of calls together as well as a single one.
void directory_cache_storage::lock() { mutex_.lock(); }
void directory_cache_storage::unlock() { mutex_.unlock(); }

void directory_cache_storage::set_clock(clock_type clock) { clock_ = std::move(clock); }

long long directory_cache_storage::now() const {
  // Without a clock set, this is the system time in seconds, the unit expiry_seconds is subtracted
  // in. A replaced clock must count in the same unit.
  return clock_ ? clock_() : static_cast<long long>(std::time(nullptr));
}

directory_cache_storage::database_ptr directory_cache_storage::get_database() {
  // The database is opened on first use, and again on the first use after clear(). Callers receive
  // a shared pointer, so the object they work with lives on even if database_ is reset meanwhile.
  if (!database_) database_ = boost::make_shared<directory_cache_storage_db>(directory_);
  return database_;
}

// ---- global variables ------------------------------------------------------------------------

std::string directory_cache_storage::get_global_variable(const std::string& name) {
  auto result = get_database()->global_variables.select(make_where(equal<globals_row, globals_row::field_name>(name)));
  // A missing variable is an exception and not an empty string, so callers can tell "never set"
  // from "set to nothing".
  if (result.count() < 1) throw item_not_found_exception();
  auto it = result.begin();
  return it->value.get();
}

void directory_cache_storage::set_global_variable(const std::string& name, const std::string& value) {
  // Updates the existing row where there is one and inserts otherwise, so setting a name twice
  // through this method leaves one row with the later value.
  auto result = get_database()->global_variables.select(make_where(equal<globals_row, globals_row::field_name>(name)));
  auto it = result.begin();
  if (it != result.end()) {
    it->value.set(value);
    ++it;  // writes the change back (nothing when the value is the same)
    return;
  }
  globals_row row;
  row.name.set(name);
  row.value.set(value);
  get_database()->global_variables.insert(row);
}

// ---- lookups and listing reads -----------------------------------------------------------------

directory_cache_storage::record_files directory_cache_storage::find_file(const std::string& user_id,
                                                                         const std::string& parent_dir_id,
                                                                         const field_name_ptr& column,
                                                                         const value_ptr& value) {
  return find_one<files_row>(get_database()->files, user_id, parent_dir_id, column, value,
                             "Query returns multiple result by file name '%1%'.\nPlease check remote files with such "
                             "name for case-sensitivity.");
}

directory_cache_storage::record_directories directory_cache_storage::find_directory(const std::string& user_id,
                                                                                    const std::string& parent_dir_id,
                                                                                    const field_name_ptr& column,
                                                                                    const value_ptr& value) {
  return find_one<dirs_row>(get_database()->directories, user_id, parent_dir_id, column, value,
                            "Query returns multiple result by directory name '%1%'.\nPlease check remote directories "
                            "with such name for case-sensitivity.");
}

vdb::table_query_result<directory_cache_storage::record_files> directory_cache_storage::get_files(
    const std::string& user_id, const std::string& dir_id) {
  // Two separate marks hide a file: the removed flag set by remove_file(), and a deletion time
  // other than 0. A row must be free of both to be listed.
  return get_database()->files.select(make_where(all_of({equal<files_row, files_row::field_removed>(false),
                                                         equal<files_row, files_row::field_user_id>(user_id),
                                                         equal<files_row, files_row::field_parent_dir_id>(dir_id),
                                                         equal<files_row, files_row::field_time_deleted>(0LL)})));
}

vdb::table_query_result<directory_cache_storage::record_directories> directory_cache_storage::get_directories(
    const std::string& user_id, const std::string& dir_id) {
  return get_database()->directories.select(make_where(all_of({equal<dirs_row, dirs_row::field_removed>(false),
                                                               equal<dirs_row, dirs_row::field_user_id>(user_id),
                                                               equal<dirs_row, dirs_row::field_parent_dir_id>(dir_id)})));
}

// ---- single rows ---------------------------------------------------------------------------------

void directory_cache_storage::put_file(const std::string& user_id, const std::string& dir_id, long long time,
                                       record_files row) {
  // A row is added just to folders that have been listed. In a folder without a sync stamp, a
  // single row would look like part of a listing that was never fetched.
  if (get_last_dir_sync(dir_id) <= 0) return;
  auto db = get_database();
  // Drops strictly older rows of the same item in this folder, including a removal marker, so the
  // new row can take their place. With time 120, a row stamped 100 goes and one stamped 120 stays.
  db->execute(vdb::sqlite::make_query_delete(
      table_name<files_row>(),
      make_where(all_of({vdb::sqlite::make_less_than(column<files_row, files_row::field_time>(), make_value(time)),
                         equal<files_row, files_row::field_id>(row.id.get()),
                         equal<files_row, files_row::field_user_id>(user_id),
                         equal<files_row, files_row::field_parent_dir_id>(dir_id)}))));
  // These four fields are overwritten whatever the caller's row holds, so a row copied from
  // another folder or user ends up under the right key and visible.
  row.time.set(time);
  row.removed.set(false);
  row.user_id.set(user_id);
  row.parent_dir_id.set(dir_id);
  insert_as_new_row<db_type::table_files>(*db, row);
  // The folder's stamp moves forward only: with a stamp of 100, a row of time 120 raises it to
  // 120, while a row of time 90 leaves it at 100.
  if (time > get_last_dir_sync(dir_id)) set_last_dir_sync(user_id, dir_id, time);
}

void directory_cache_storage::put_directory(const std::string& user_id, const std::string& dir_id, long long time,
                                            record_directories row) {
  // The same steps as put_file(): listed folders only, older rows of the same id out, the new row
  // in, and the stamp raised if the time is later.
  if (get_last_dir_sync(dir_id) <= 0) return;
  auto db = get_database();
  db->execute(vdb::sqlite::make_query_delete(
      table_name<dirs_row>(),
      make_where(all_of({vdb::sqlite::make_less_than(column<dirs_row, dirs_row::field_time>(), make_value(time)),
                         equal<dirs_row, dirs_row::field_id>(row.id.get()),
                         equal<dirs_row, dirs_row::field_user_id>(user_id),
                         equal<dirs_row, dirs_row::field_parent_dir_id>(dir_id)}))));
  row.time.set(time);
  row.removed.set(0);
  row.user_id.set(user_id);
  row.parent_dir_id.set(dir_id);
  insert_as_new_row<db_type::table_directories>(*db, row);
  if (time > get_last_dir_sync(dir_id)) set_last_dir_sync(user_id, dir_id, time);
}

namespace {

template <class R>
boost::shared_ptr<vdb::sql_where_base> id_user_not_newer(const std::string& user_id, const std::string& id,
                                                         long long time) {
  // Used for updates, where an equal time is accepted: several changes carrying one time stamp
  // must all reach the row. A row at 100 takes an update of time 100 or 101, but not one of 99.
  return make_where(all_of({equal<R, typename R::field_id>(id), equal<R, typename R::field_user_id>(user_id),
                            vdb::sqlite::make_less_or_equal(column<R, typename R::field_time>(), make_value(time))}));
}

template <class R>
boost::shared_ptr<vdb::sql_where_base> id_user_older(const std::string& user_id, const std::string& id,
                                                     long long time) {
  // Used for removals, where an equal time is not enough: a row at 100 is removed by time 101 but
  // stays at time 100, so a row written at the same moment as the removal survives.
  return make_where(all_of({equal<R, typename R::field_id>(id), equal<R, typename R::field_user_id>(user_id),
                            vdb::sqlite::make_less_than(column<R, typename R::field_time>(), make_value(time))}));
}

}  // namespace

void directory_cache_storage::update_file_fields(const std::string& user_id, const std::string& id, long long time,
                                                 const field_name_ptr& column_name, const value_ptr& value) {
  // Time and value are set in one statement, so the row never shows the new value with the old
  // time. The parameter is named column_name because "column" would hide the template function
  // used here. If no row matches, nothing changes and no error is raised.
  get_database()->execute(vdb::sqlite::make_query_update(
      table_name<files_row>(),
      vdb::sqlite::make_set(column<files_row, files_row::field_time>(), make_value(time), column_name, value),
      id_user_not_newer<files_row>(user_id, id, time)));
}

void directory_cache_storage::update_file(const std::string& user_id, const std::string& id, long long time,
                                          const boost::shared_ptr<vdb::sql_set_item_list>& items) {
  // Sets exactly the given items. The row's time changes only if the list includes it, unlike in
  // update_file_fields().
  get_database()->execute(vdb::sqlite::make_query_update(table_name<files_row>(), vdb::sqlite::make_set(items),
                                                         id_user_not_newer<files_row>(user_id, id, time)));
}

void directory_cache_storage::update_directory_fields(const std::string& user_id, const std::string& id,
                                                      long long time, const field_name_ptr& column_name,
                                                      const value_ptr& value) {
  get_database()->execute(vdb::sqlite::make_query_update(
      table_name<dirs_row>(),
      vdb::sqlite::make_set(column<dirs_row, dirs_row::field_time>(), make_value(time), column_name, value),
      id_user_not_newer<dirs_row>(user_id, id, time)));
}

void directory_cache_storage::remove_file(const std::string& user_id, const std::string& id, long long time) {
  auto db = get_database();
  // A marker an earlier removal left under the same name would make this one break the name's
  // unique index (a name deleted or overwritten twice between two listings): the newer marker
  // takes its place.
  std::vector<std::pair<std::string, std::string>> places;
  {
    // Names and parents are copied out first, and the inner scope ends the query before the
    // statements below change the same table.
    auto rows = db->files.select(id_user_older<files_row>(user_id, id, time));
    for (auto it = rows.begin(); it != rows.end(); ++it) places.emplace_back(it->name.get(), it->parent_dir_id.get());
  }
  for (const auto& place : places)
    db->execute(vdb::sqlite::make_query_delete(
        table_name<files_row>(),
        make_where(all_of({equal<files_row, files_row::field_removed>(true),
                           equal<files_row, files_row::field_name>(place.first),
                           equal<files_row, files_row::field_parent_dir_id>(place.second),
                           equal<files_row, files_row::field_user_id>(user_id)}))));
  // The row is kept as a marker with the removal's time instead of being deleted. find_file() and
  // get_files() skip it, and the next full listing of the folder deletes it with the other rows.
  db->execute(vdb::sqlite::make_query_update(
      table_name<files_row>(),
      vdb::sqlite::make_set(column<files_row, files_row::field_removed>(), make_value(true),
                            column<files_row, files_row::field_time>(), make_value(time)),
      id_user_older<files_row>(user_id, id, time)));
}

void directory_cache_storage::remove_directory(const std::string& user_id, const std::string& id, long long time) {
  // Folders get no marker: the row itself is deleted, provided it is older than the removal.
  get_database()->execute(vdb::sqlite::make_query_delete(table_name<dirs_row>(), id_user_older<dirs_row>(user_id, id, time)));
}

// ---- folder bookkeeping ----------------------------------------------------------------------------

long long directory_cache_storage::get_last_dir_sync(const std::string& dir_id) {
  auto result = get_database()->last_dir_syncs.select(make_where(equal<syncs_row, syncs_row::field_dir_id>(dir_id)));
  auto it = result.begin();
  // Zero means "never listed" to is_directory_synced(), put_file() and put_directory(), so a real
  // stamp has to be positive.
  if (it == result.end()) return 0;
  return it->date_modified.get();
}

bool directory_cache_storage::is_directory_synced(const std::string& dir_id) { return get_last_dir_sync(dir_id) > 0; }

void directory_cache_storage::set_last_dir_sync(const std::string& user_id, const std::string& dir_id,
                                                long long date_modified) {
  // Two times are kept apart: date_modified is the caller's stamp for the folder's content,
  // date_updated the local time of this write. Expiry goes by the second, so a folder whose
  // content last changed long ago is not dropped right after being listed.
  const long long updated = now();
  auto db = get_database();
  auto result = db->last_dir_syncs.select(make_where(all_of(
      {equal<syncs_row, syncs_row::field_user_id>(user_id), equal<syncs_row, syncs_row::field_dir_id>(dir_id)})));
  auto it = result.begin();
  if (it != result.end()) {
    it->date_modified.set(date_modified);
    it->date_updated.set(updated);
    it.save();  // unlike the iterator's destructor, lets a failed write reach the caller
    return;
  }
  syncs_row row;
  row.dir_id.set(dir_id);
  row.user_id.set(user_id);
  row.date_modified.set(date_modified);
  row.date_updated.set(updated);
  db->last_dir_syncs.insert(row);
}

void directory_cache_storage::touch_parent_sync(const std::string& user_id, const std::string& id, long long time) {
  std::string parent;
  {
    // There is no condition on the removed flag, so the parent is still found after remove_file()
    // has turned the row into a marker. An unknown id leaves the stamps alone.
    auto result = get_database()->files.select(make_where(
        all_of({equal<files_row, files_row::field_user_id>(user_id), equal<files_row, files_row::field_id>(id)})));
    auto it = result.begin();
    if (it == result.end()) return;
    parent = it->parent_dir_id.get();
  }
  set_last_dir_sync(user_id, parent, time);
}

long long directory_cache_storage::get_file_time(const std::string& id) {
  // Looks by id alone, across users and including removal markers, and gives 0 when there is no
  // such row.
  auto result = get_database()->files.select(make_where(equal<files_row, files_row::field_id>(id)));
  auto it = result.begin();
  return it == result.end() ? 0 : it->time.get();
}

long long directory_cache_storage::get_directory_time(const std::string& id) {
  auto result = get_database()->directories.select(make_where(equal<dirs_row, dirs_row::field_id>(id)));
  auto it = result.begin();
  return it == result.end() ? 0 : it->time.get();
}

// ---- expiry and clearing ---------------------------------------------------------------------------

void directory_cache_storage::expire_stale_listings() {
  const long long current = now();
  const long long threshold = current - expiry_seconds;
  // Limits the sweep to about one per expiry period. If the period were 100 and the time 1000, the
  // threshold would be 900: a last sweep at 950 returns here, one at 899 lets the sweep run.
  if (last_expire_time_ >= threshold) return;
  auto db = get_database();
  // A folder's rows and its sync record have to go together: a record left without rows would pass
  // off an emptied folder as listed.
  db->in_transaction([&] {
    struct stale {
      std::string user_id;
      std::string dir_id;
    };
    std::vector<stale> folders;
    // The stale folders are collected before anything is deleted, so the table isn't changed while
    // it is being walked.
    for (auto it = db->last_dir_syncs.begin(); it != db->last_dir_syncs.end(); ++it) {
      if (it->date_updated.get() < threshold) folders.push_back({it->user_id.get(), it->dir_id.get()});
    }
    for (const auto& folder : folders) {
      db->execute(vdb::sqlite::make_query_delete(
          table_name<dirs_row>(), make_where(all_of({equal<dirs_row, dirs_row::field_user_id>(folder.user_id),
                                                     equal<dirs_row, dirs_row::field_parent_dir_id>(folder.dir_id)}))));
      db->execute(vdb::sqlite::make_query_delete(
          table_name<files_row>(), make_where(all_of({equal<files_row, files_row::field_user_id>(folder.user_id),
                                                      equal<files_row, files_row::field_parent_dir_id>(folder.dir_id)}))));
    }
    // Uses the same strict comparison and the same threshold as the loop above, so it deletes the
    // records of exactly those folders whose rows were just dropped.
    db->execute(vdb::sqlite::make_query_delete(
        table_name<syncs_row>(),
        make_where(vdb::sqlite::make_less_than(column<syncs_row, syncs_row::field_date_updated>(), make_value(threshold)))));
  });
  // Set after the transaction, so a sweep that throws is tried again on the next call.
  last_expire_time_ = current;
}

void directory_cache_storage::clear() {
  auto db = get_database();
  db->last_dir_syncs.truncate();
  db->global_variables.truncate();
  db->directories.truncate();
  db->files.truncate();
  // The next get_database() then opens the database anew. The local db still holds the object, so
  // it is released when this function returns, at the earliest.
  database_.reset();
}

// ---- listings ------------------------------------------------------------------------------------------

namespace {

// The entries of the named section; none when the answer has no such section.
transport::section_list entries_of(const transport::request_response_section& answer, const std::string& name) {
  // A missing section reads as an empty one. For a full answer that means the folder has no such
  // items, and its old rows are cleared without any being added.
  try {
    return answer.get_section(name)->get_sections();
  } catch (const vfs::transport_exception&) {
    return {};
  }
}

}  // namespace

void directory_cache_storage::update_from_response(const std::string& user_id, const std::string& dir_id,
                                                   const boost::shared_ptr<directory_list_parser_base>& directory_parser,
                                                   const boost::shared_ptr<file_list_parser_base>& file_parser,
                                                   const boost::shared_ptr<transport::request_response_section>& answer,
                                                   bool short_info) {
  // Read before the transaction starts: text that isn't a whole number makes lexical_cast throw
  // while the cache is still untouched.
  const long long time = boost::lexical_cast<long long>(answer->get_value("DirUpdateTime"));
  auto db = get_database();
  db->in_transaction([&] {
    // Rows are replaced only when ResponseType is 1. With another value, or none, the cached rows
    // stay and just the folder's stamps are renewed.
    bool complete = false;
    try {
      complete = transport::get_response_int(*answer, "ResponseType") == 1;
    } catch (const transport::item_not_found_exception&) {
    }
    if (complete && directory_parser) {
      // The old rows are deleted whatever their time, so items gone from the service disappear
      // without being named in the answer. This relies on the answer holding the whole listing,
      // hence the check of complete.
      db->execute(vdb::sqlite::make_query_delete(
          table_name<dirs_row>(), make_where(all_of({equal<dirs_row, dirs_row::field_user_id>(user_id),
                                                     equal<dirs_row, dirs_row::field_parent_dir_id>(dir_id)}))));
      for (const auto& entry : entries_of(*answer, directory_parser->section_name())) {
        auto row = directory_parser->parse(*entry, short_info);
        row->time.set(time);
        row->removed.set(0);
        row->user_id.set(user_id);
        row->parent_dir_id.set(dir_id);
        try {
          insert_as_new_row<db_type::table_directories>(*db, *row);
        } catch (const vdb::constraint_exception&) {
          // A second entry with the same id or name: the first one stays.
        }
      }
    }
    if (complete && file_parser) {
      // Clears removal markers as well as live files, since the condition doesn't look at the
      // removed flag.
      db->execute(vdb::sqlite::make_query_delete(
          table_name<files_row>(), make_where(all_of({equal<files_row, files_row::field_user_id>(user_id),
                                                      equal<files_row, files_row::field_parent_dir_id>(dir_id)}))));
      for (const auto& entry : entries_of(*answer, file_parser->section_name())) {
        auto row = file_parser->parse(*entry, short_info);
        row->time.set(time);
        row->removed.set(false);
        row->user_id.set(user_id);
        row->parent_dir_id.set(dir_id);
        // The try surrounds a single insert, so an entry that breaks a constraint is skipped and
        // the loop goes on with the next one.
        try {
          insert_as_new_row<db_type::table_files>(*db, *row);
        } catch (const vdb::constraint_exception&) {
        }
      }
    }
    // Inside the transaction with the rows, and reached for partial answers too, so the folder
    // counts as listed from here on if the time is positive.
    set_last_dir_sync(user_id, dir_id, time);
  });
  // Comes after the folder's date_updated has been renewed, so the sweep doesn't take the listing
  // that was just stored.
  expire_stale_listings();
}

// ---- access holder ---------------------------------------------------------------------------------------

directory_cache_storage_proxy::directory_cache_storage_proxy(boost::shared_ptr<directory_cache_storage> storage)
    : storage_(std::move(storage)) {
  // The storage must not be null. The mutex is held from here until the proxy is destroyed, so a
  // proxy should live no longer than the work that needs it.
  storage_->lock();
}

directory_cache_storage_proxy::~directory_cache_storage_proxy() {
  // Destructors are noexcept by default, so an exception leaving this one would end the program
  // through std::terminate.
  try {
    storage_->unlock();
  } catch (...) {
  }
  // Released after the unlock: this may be the last reference, and the mutex is a member of the
  // storage that would be destroyed with it.
  storage_.reset();
}

}  // namespace vfs_quillmere
