// Loading, creating and removing a task's rules rows, and the write-through matrix.
#include "syncmanager/engine/rules_impl.h"

#include <boost/make_shared.hpp>

#include "syncmanager/engine/store_support.h"

namespace quillmere::sync {

namespace {

using row = sync_db::record_rules;

// The cast turns a negative state into a huge unsigned value, so one comparison rejects both ends:
// -1 becomes 4294967295, which is above 6.
bool out_of_range(int state) { return static_cast<unsigned>(state) > 6; }

// Rows are the source's state, columns the destination's, both in `side_state` order.
// creation[0][2] is 2: the source is unchanged and the destination modified, so the item is copied
// to the source. creation[4][0] is 4: a deletion at the source deletes an unchanged destination.
// Where both sides are pending, the source's warning (7) is the one given.
constexpr rule_matrix creation = {{
    {0, 2, 2, 1, 5, 6, 0},
    {1, 3, 3, 1, 1, 6, 0},
    {1, 3, 3, 1, 1, 6, 0},
    {2, 2, 2, 0, 5, 6, 0},
    {4, 2, 2, 4, 0, 6, 0},
    {7, 7, 7, 7, 7, 7, 0},
    {0, 0, 0, 0, 0, 0, 0},
}};

}  // namespace

rules::~rules() = default;

const rule_matrix& rules_impl::creation_matrix() { return creation; }

// The matrix is copied, so later changes to this object never reach the caller's defaults or the
// creation matrix.
rules_impl::rules_impl(container_ptr container, std::int64_t binding_id, const rule_matrix& matrix)
    : container_(std::move(container)), binding_id_(binding_id), matrix_(matrix) {}

boost::shared_ptr<rules> rules_impl::load_rules(container_ptr container, boost::shared_ptr<binding> task,
                                                const rule_matrix& defaults) {
  const std::int64_t rid = store::task_rid(container, task, "rules_impl::load_rules(): Invalid argument");
  boost::recursive_mutex::scoped_lock db_lock(container->mutex);
  // Stored rows are laid over a copy of the defaults. If two rows name the same cell, the one read
  // later wins.
  rule_matrix working = defaults;
  auto result = container->db->rules.select(store::where(store::equal<row, row::field_binding_id>(rid)));
  for (auto it = result.begin(); it != result.end(); ++it) {
    const int src = it->src_state.get();
    const int dst = it->dst_state.get();
    // Both states are checked before they index the array, and one bad row fails the whole load.
    // The action is taken as stored.
    if (out_of_range(src)) throw runtime_exception("Load rules: Source state is out of range");
    if (out_of_range(dst)) throw runtime_exception("Load rules: Destination state is out of range");
    working[src][dst] = it->result_action.get();
  }
  return boost::make_shared<rules_impl>(container, rid, working);
}

boost::shared_ptr<rules> rules_impl::create_rules(container_ptr container, boost::shared_ptr<binding> task) {
  const std::int64_t rid = store::task_rid(container, task, "rules_impl::create_rules(): Invalid argument");
  boost::recursive_mutex::scoped_lock db_lock(container->mutex);
  try {
    for (int src = 0; src < 7; ++src) {
      for (int dst = 0; dst < 7; ++dst) {
        row record;
        record.binding_id.set(rid);
        record.src_state.set(src);
        record.dst_state.set(dst);
        record.result_action.set(creation[src][dst]);
        container->db->rules.insert(record);
      }
    }
  } catch (...) {
    // The insert's failure is the one to report; a failing clean-up must not replace it.
    try {
      // This takes the container's mutex a second time on the same thread, which works because it
      // is recursive. It deletes by binding id, so rows the task had before this call go too.
      remove_rules(container, task);
    } catch (...) {
    }
    // The inner handler has ended by now, so this rethrows the insert's exception.
    throw;
  }
  return boost::make_shared<rules_impl>(container, rid, creation);
}

void rules_impl::remove_rules(container_ptr container, boost::shared_ptr<binding> task) {
  const std::int64_t rid = store::task_rid(container, task, "rules_impl::remove_rules(): Invalid argument");
  boost::recursive_mutex::scoped_lock db_lock(container->mutex);
  container->db->execute(store::q::make_query_delete(store::q::make_table_name_node<row>(),
                                                     store::where(store::equal<row, row::field_binding_id>(rid))));
}

int rules_impl::get_action(int src_state, int dst_state) {
  if (out_of_range(src_state)) throw runtime_exception("rules_impl::get_action(): Source state is out of range");
  if (out_of_range(dst_state)) throw runtime_exception("rules_impl::get_action(): Destination state is out of range");
  // Only the matrix's lock is needed to read a cell, but a reader still waits while set_action
  // runs its statement under it.
  boost::recursive_mutex::scoped_lock lock(lock_);
  return matrix_[src_state][dst_state];
}

void rules_impl::set_action(int src_state, int dst_state, int action) {
  if (out_of_range(src_state)) throw runtime_exception("rules_impl::set_action(): Source state is out of range");
  if (out_of_range(dst_state)) throw runtime_exception("rules_impl::set_action(): Destination state is out of range");
  boost::recursive_mutex::scoped_lock lock(lock_);
  boost::recursive_mutex::scoped_lock db_lock(container_->mutex);
  if (matrix_[src_state][dst_state] == action) return;
  // All three conditions are needed to single out one cell; without the binding id the same cell
  // of every task would change.
  auto condition = store::both(store::both(store::equal<row, row::field_binding_id>(binding_id_),
                                           store::equal<row, row::field_src_state>(src_state)),
                               store::equal<row, row::field_dst_state>(dst_state));
  container_->db->execute(store::q::make_query_update(
      store::q::make_table_name_node<row>(),
      store::q::make_set(store::column<row, row::field_result_action>(), store::q::make_value(action)),
      store::where(condition)));
  // If the statement throws, the cell keeps its old value, so repeating the call passes the
  // equality test above and writes again.
  matrix_[src_state][dst_state] = action;
}

}  // namespace quillmere::sync
