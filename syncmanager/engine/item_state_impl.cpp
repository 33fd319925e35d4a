// Reading, creating, updating and removing the rows of the item state store.
#include "syncmanager/engine/item_state_impl.h"

#include <optional>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include "syncmanager/engine/binding_surrogate_impl.h"
#include "syncmanager/engine/store_support.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

namespace quillmere::sync {

namespace {

using row = sync_db::record_state;
namespace q = store::q;

// These texts reach the caller when the container or task is refused. create_invalid serves both
// create_item_state overloads and record_new_item_state, and remove_invalid both
// remove_item_states overloads, so the message alone does not tell which one was called.
constexpr const char* load_states_invalid = "item_state_impl::load_item_states(): Invalid argument";
constexpr const char* load_state_invalid = "item_state_impl::load_item_state(): Invalid argument";
constexpr const char* create_invalid = "item_state_impl::create_item_state(): Invalid argument";
constexpr const char* remove_one_invalid = "item_state_impl::remove_item_state(): Invalid argument";
constexpr const char* remove_invalid = "item_state_impl::remove_item_states(): Invalid argument";

// The table's two text columns: the folder part and the last element, as UTF-8 with the
// separators left as they are.
struct split_path {
  // For docs/a.txt this is docs and the name is a.txt; an item at the top of the task has an empty
  // folder.
  std::string folder;
  std::string name;
};

// The place of a field's column in the rows of its table's selects.
template <class T, int column, int max_length, int flags>
constexpr int column_in(const vdb::field<T, column, max_length, flags>*) {
  // The number comes from the parameter's type alone; the pointer is not dereferenced, which is
  // why column_of can pass a null one.
  return column;
}
// Converts a null F pointer so that deduction finds the vdb::field that F is or derives from, and
// with it the column number. The cursor reads in load_item_states thus follow the table's
// declaration instead of repeating numbers that could drift from it.
template <class F>
constexpr int column_of() {
  return column_in(static_cast<const F*>(nullptr));
}

// new_row and item_condition both get their texts from this split, so a row is looked up with the
// same spelling it was written with. Changing the conversion would leave rows already stored under
// the old spelling out of reach.
split_path split(const win::path& item) {
  return {utils::filesystem::path_to_utf8(item.parent_path()), utils::wstring_to_utf8(item.filename().wstring())};
}

// The task's rid is part of the condition because two tasks may hold the same relative path;
// without it a lookup or delete could hit the other task's row.
boost::shared_ptr<vdb::sql_expression_base> item_condition(std::int64_t rid, const split_path& item) {
  return store::both(store::both(store::equal<row, row::field_binding_id>(rid),
                                 store::equal<row, row::field_relative_path>(item.folder)),
                     store::equal<row, row::field_name>(item.name));
}

// The rid here is the task's and goes into binding_id. The row's own rid is left unset;
// create_item_state asks the store for it after the insert.
row new_row(std::int64_t rid, const split_path& parts, std::int64_t src_date, std::int64_t src_size,
            std::int64_t dst_date, std::int64_t dst_size) {
  row record;
  record.binding_id.set(rid);
  record.relative_path.set(parts.folder);
  record.name.set(parts.name);
  record.src_date.set(src_date);
  record.src_size.set(src_size);
  record.dst_date.set(dst_date);
  record.dst_size.set(dst_size);
  return record;
}

// Goes through the iterator's record, which is fine for a single row; load_item_states reads the
// cursor's columns instead because it handles many.
boost::shared_ptr<item_state> make_state(const binding_impl::container_ptr& container,
                                         vdb::table_query_result<row>::iterator& it) {
  return boost::make_shared<item_state_impl>(container, it->rid.get(), utils::filesystem::utf8_to_path(it->relative_path.get()),
                                             utils::utf8_to_wstring(it->name.get()), it->src_date.get(), it->src_size.get(),
                                             it->dst_date.get(), it->dst_size.get());
}

}  // namespace

item_state::~item_state() = default;

// Takes the values as given and does not touch the store. They must equal what the row holds,
// because the setters and update skip the write when a new value equals the member.
item_state_impl::item_state_impl(container_ptr container, std::int64_t rid, win::path relative_path, std::wstring name,
                                 std::int64_t src_date, std::int64_t src_size, std::int64_t dst_date,
                                 std::int64_t dst_size)
    : container_(std::move(container)),
      rid_(rid),
      relative_path_(std::move(relative_path)),
      name_(std::move(name)),
      src_date_(src_date),
      src_size_(src_size),
      dst_date_(dst_date),
      dst_size_(dst_size) {}

// Answers the folder's direct children, not the whole tree: relative_path must match the folder's
// own text. For docs, the row with folder docs and name a.txt is found, while one with folder
// docs/old is not. An empty path gives the items at the top. A caller that needs the tree has to
// descend itself, as remove_item_state does.
item_state_list item_state_impl::load_item_states(container_ptr container, boost::shared_ptr<binding> task,
                                                  const win::path& folder) {
  const std::int64_t rid = store::task_rid(container, task, load_states_invalid);
  // A folder's rows are read straight from the select's cursor, each column once: a NULL reads as
  // the zero or the empty text its field would give, so no column is asked whether it is NULL, and
  // no record is made for a row only read. A walk reads every stored row this way. Only the rows'
  // values are taken while the store is held; the states are made after it is let go, as the walk
  // reads several folders at once and its own thread waits for the store between entries.
  struct read_row {
    std::int64_t rid;
    std::int64_t src_date, src_size, dst_date, dst_size;
    std::string name;
    // The folder's text where it differs from the row before (the rows of one folder mostly
    // spell its path alike, and that text is converted once).
    std::optional<std::string> folder;
  };
  std::vector<read_row> rows;
  {
    boost::recursive_mutex::scoped_lock db_lock(container->mutex);
    auto result = container->db->state.select(store::where(
        store::both(store::equal<row, row::field_binding_id>(rid),
                    store::equal<row, row::field_relative_path>(utils::filesystem::path_to_utf8(folder)))));
    const auto cursor = result.result()->get_cursor();
    std::string folder_text;
    for (; !cursor->at_end(); cursor->next()) {
      // The reference is good until the next emplace_back, which may move the rows, so it must not
      // be kept past this turn of the loop.
      read_row& read = rows.emplace_back();
      std::string text = cursor->get_string(column_of<row::field_relative_path>());
      // With folder texts A, A, B the first and third rows carry a text and the second carries
      // none. The first row always carries one, even when it is empty and so equals the initial
      // folder_text. The text is copied into the row before it is moved into folder_text; the
      // other order would store a moved-from string.
      if (rows.size() == 1 || text != folder_text) {
        read.folder = text;
        folder_text = std::move(text);
      }
      read.rid = cursor->get_int64(column_of<row::field_rid>());
      read.name = cursor->get_string(column_of<row::field_name>());
      read.src_date = cursor->get_int64(column_of<row::field_src_date>());
      read.src_size = cursor->get_int64(column_of<row::field_src_size>());
      read.dst_date = cursor->get_int64(column_of<row::field_dst_date>());
      read.dst_size = cursor->get_int64(column_of<row::field_dst_size>());
    }
  }
  item_state_list states;
  win::path folder_path;
  // The rows must be taken in the order they were read: one without a folder text uses the path
  // left by the last row that had one.
  for (read_row& read : rows) {
    if (read.folder) folder_path = utils::filesystem::utf8_to_path(*read.folder);
    states.push_back(boost::make_shared<item_state_impl>(container, read.rid, folder_path,
                                                         utils::utf8_to_wstring(read.name), read.src_date,
                                                         read.src_size, read.dst_date, read.dst_size));
  }
  return states;
}

// Finds one item by its whole path, split as it was when written. The shorter create_item_state
// calls this while it already holds the store's mutex, which works because that mutex is
// recursive.
boost::shared_ptr<item_state> item_state_impl::load_item_state(container_ptr container,
                                                               boost::shared_ptr<binding> task,
                                                               const win::path& item) {
  const std::int64_t rid = store::task_rid(container, task, load_state_invalid);
  boost::recursive_mutex::scoped_lock db_lock(container->mutex);
  auto result = container->db->state.select(store::where(item_condition(rid, split(item))));
  auto it = result.begin();
  return make_state(container, it);
}

// Inserts a row and answers its state. If the store refuses the row as a duplicate, the
// constraint_exception passes to the caller; the overload without dates and sizes relies on that.
boost::shared_ptr<item_state> item_state_impl::create_item_state(container_ptr container,
                                                                 boost::shared_ptr<binding> task,
                                                                 const win::path& item, std::int64_t src_date,
                                                                 std::int64_t src_size, std::int64_t dst_date,
                                                                 std::int64_t dst_size) {
  const std::int64_t rid = store::task_rid(container, task, create_invalid);
  const split_path parts = split(item);
  row record = new_row(rid, parts, src_date, src_size, dst_date, dst_size);
  // Held from the insert until last_insert_rid has answered: another thread's insert between the
  // two would give this state the rid of a different row. The texts were converted before the lock
  // to keep that time short.
  boost::recursive_mutex::scoped_lock db_lock(container->mutex);
  container->db->write_in_batch([&] { container->db->state.insert(record); });
  // The row holds what was just written: the state is made from the same texts, as a read of the
  // row would give them back, without that read.
  return boost::make_shared<item_state_impl>(container, store::last_insert_rid(*container->db),
                                             utils::filesystem::utf8_to_path(parts.folder),
                                             utils::utf8_to_wstring(parts.name), src_date, src_size, dst_date, dst_size);
}

// For callers that need no state object. Nothing is returned because the insert may be put off,
// and until it runs there is no rid to give.
void item_state_impl::record_new_item_state(container_ptr container, boost::shared_ptr<binding> task,
                                            const win::path& item, std::int64_t src_date, std::int64_t src_size,
                                            std::int64_t dst_date, std::int64_t dst_size) {
  const std::int64_t rid = store::task_rid(container, task, create_invalid);
  // The closure owns its record, so it can run after this call has returned. It holds the database
  // by plain pointer and does not keep the container alive, so the database must outlive a
  // deferred write.
  auto write = [db = container->db.get(), record = new_row(rid, split(item), src_date, src_size, dst_date, dst_size)]() mutable {
    db->state.insert(record);
  };
  // True means the write has been taken over, and the call ends without waiting for the store's
  // mutex. Otherwise the same write runs below under the lock. It must go one way and not both, or
  // the row would be inserted twice.
  if (container->db->defer_while_committing(write)) return;
  boost::recursive_mutex::scoped_lock db_lock(container->mutex);
  container->db->write_in_batch(write);
}

// Gets or creates: it tries to insert a row of zeros and, when the store refuses it, loads the row
// already there. An item stored with a source size of 10 therefore comes back with 10, not reset
// to 0.
boost::shared_ptr<item_state> item_state_impl::create_item_state(container_ptr container,
                                                                 boost::shared_ptr<binding> task,
                                                                 const win::path& item) {
  // Called for its check alone, and the rid is dropped; the container must be known to be valid
  // before its mutex is used in the next line.
  store::task_rid(container, task, create_invalid);
  // Spans both the failed insert and the load, so another thread that takes this mutex cannot
  // remove the row in between. The calls inside lock it again.
  boost::recursive_mutex::scoped_lock db_lock(container->mutex);
  try {
    return create_item_state(container, task, item, 0, 0, 0, 0);
  } catch (const vdb::constraint_exception&) {
    return load_item_state(container, task, item);
  }
}

// Removes the state's row and those of the items below it, deepest first: for docs holding
// docs/old/b.txt the order is b.txt, old, docs. The outermost call opens the transaction when
// own_transaction is set, and the recursion joins it, so a failure halfway does not leave part of
// the tree removed.
void item_state_impl::remove_item_state(container_ptr container, boost::shared_ptr<binding> task,
                                        boost::shared_ptr<item_state> state, bool own_transaction) {
  // A null state and one of another implementation both give null here and are refused below.
  auto impl = boost::dynamic_pointer_cast<item_state_impl>(state);
  if (!container || !container->db || !impl) throw runtime_exception(remove_one_invalid);
  // The state's own lock is taken (by its getters) before the database's, never after it.
  const std::wstring name = impl->get_name();
  const win::path folder = impl->get_relative_path();
  const std::int64_t state_rid = impl->get_rid();
  boost::recursive_mutex::scoped_lock db_lock(container->mutex);
  auto work = [&] {
    // An empty path is split into an empty folder and an empty name. Its children would be looked
    // up under the empty folder, where its own row is also found, and the recursion would not end.
    if (!name.empty()) {
      for (const auto& child : load_item_states(container, task, folder / win::path(name))) {
        remove_item_state(container, task, child, false);
      }
    }
    // Deletes by the row's rid, not by path, so just the row this state was made from goes.
    container->db->execute_in_batch(q::make_query_delete(q::make_table_name_node<row>(),
                                                         store::where(store::equal<row, row::field_rid>(state_rid))));
  };
  // False is for a caller that has already opened the transaction, as the recursion above and
  // remove_item_states do.
  if (own_transaction) {
    container->db->in_batched_transaction(work);
  } else {
    work();
  }
}

// Works from a path instead of a state, so the items below are removed even when the item itself
// has no row. In that case the last delete matches nothing, which is no error.
void item_state_impl::remove_item_states(container_ptr container, boost::shared_ptr<binding> task,
                                         const win::path& item) {
  const std::int64_t rid = store::task_rid(container, task, remove_invalid);
  boost::recursive_mutex::scoped_lock db_lock(container->mutex);
  container->db->in_batched_transaction([&] {
    for (const auto& child : load_item_states(container, task, item)) remove_item_state(container, task, child, false);
    container->db->execute_in_batch(
        q::make_query_delete(q::make_table_name_node<row>(), store::where(item_condition(rid, split(item)))));
  });
}

// One delete by the task's rid covers its whole tree, so there is no walk through the folders and
// no state is made.
void item_state_impl::remove_item_states(container_ptr container, boost::shared_ptr<binding> task) {
  const std::int64_t rid = store::task_rid(container, task, remove_invalid);
  boost::recursive_mutex::scoped_lock db_lock(container->mutex);
  container->db->execute(q::make_query_delete(q::make_table_name_node<row>(),
                                              store::where(store::equal<row, row::field_binding_id>(rid))));
}

win::path item_state_impl::get_relative_path() {
  boost::recursive_mutex::scoped_lock lock(lock_);
  return relative_path_;
}

std::wstring item_state_impl::get_name() {
  boost::recursive_mutex::scoped_lock lock(lock_);
  return name_;
}

// Each getter locks by itself. Two calls in a row may therefore straddle an update, giving the
// date from before it and the size from after it.
std::int64_t item_state_impl::get_src_date() {
  boost::recursive_mutex::scoped_lock lock(lock_);
  return src_date_;
}

std::int64_t item_state_impl::get_src_size() {
  boost::recursive_mutex::scoped_lock lock(lock_);
  return src_size_;
}

std::int64_t item_state_impl::get_dst_date() {
  boost::recursive_mutex::scoped_lock lock(lock_);
  return dst_date_;
}

std::int64_t item_state_impl::get_dst_size() {
  boost::recursive_mutex::scoped_lock lock(lock_);
  return dst_size_;
}

// Needs no lock: the rid is set by the constructor and none of the methods here writes it.
std::int64_t item_state_impl::get_rid() { return rid_; }

// Shared body of the four setters: F names the column and member is the field that mirrors it.
// Nothing checks that the two belong together, so a wrong pair would write one value's column and
// remember it as another's.
template <class F>
void item_state_impl::set_column(std::int64_t& member, std::int64_t value) {
  boost::recursive_mutex::scoped_lock lock(lock_);
  if (member == value) return;
  boost::recursive_mutex::scoped_lock db_lock(container_->mutex);
  container_->db->execute_in_batch(q::make_query_update(q::make_table_name_node<row>(),
                                               q::make_set(store::column<row, F>(), q::make_value(value)),
                                               store::where(store::equal<row, row::field_rid>(rid_))));
  // Set after the write: if the write throws, the member still holds the old value, and a second
  // attempt is not skipped as unchanged.
  member = value;
}

void item_state_impl::set_src_date(std::int64_t value) { set_column<row::field_src_date>(src_date_, value); }
void item_state_impl::set_src_size(std::int64_t value) { set_column<row::field_src_size>(src_size_, value); }
void item_state_impl::set_dst_date(std::int64_t value) { set_column<row::field_dst_date>(dst_date_, value); }
void item_state_impl::set_dst_size(std::int64_t value) { set_column<row::field_dst_size>(dst_size_, value); }

// Writes the four values in one statement, where the single setters would need up to four. If just
// the source date moves from 100 to 120, the other three columns are written again with their old
// values.
void item_state_impl::update(std::int64_t src_date, std::int64_t src_size, std::int64_t dst_date,
                             std::int64_t dst_size) {
  boost::recursive_mutex::scoped_lock lock(lock_);
  // The store is held only for a write: an unchanged item, the most common, does not wait for it.
  if (src_date == src_date_ && src_size == src_size_ && dst_date == dst_date_ && dst_size == dst_size_) return;
  boost::recursive_mutex::scoped_lock db_lock(container_->mutex);
  auto set = q::make_set(store::column<row, row::field_src_date>(), q::make_value(src_date),
                         store::column<row, row::field_src_size>(), q::make_value(src_size),
                         store::column<row, row::field_dst_date>(), q::make_value(dst_date),
                         store::column<row, row::field_dst_size>(), q::make_value(dst_size));
  container_->db->execute_in_batch(q::make_query_update(q::make_table_name_node<row>(), set,
                                               store::where(store::equal<row, row::field_rid>(rid_))));
  // As in set_column, the members follow the write, so a failed one leaves them equal to the row's
  // old values.
  src_date_ = src_date;
  src_size_ = src_size;
  dst_date_ = dst_date;
  dst_size_ = dst_size;
}

// The setters, creations and removals above write in batches; this passes the request to commit
// them to the task. Both kinds of task have the method but share it through no common type used
// here, hence the casts. For a null task or another kind it does nothing.
void commit_item_states(const boost::shared_ptr<binding>& task) {
  if (auto impl = boost::dynamic_pointer_cast<binding_impl>(task)) {
    impl->commit_item_states();
  } else if (auto surrogate = boost::dynamic_pointer_cast<binding_surrogate_impl>(task)) {
    surrogate->commit_item_states();
  }
}

}  // namespace quillmere::sync
