// The rules matrix of one task, kept in memory and written through to its 49 rows of table `rules`.
#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "syncmanager/db/default_rule_matrix.h"
#include "syncmanager/engine/binding_impl.h"
#include "syncmanager/engine/rules.h"

namespace quillmere::sync {

class rules_impl : public rules {
 public:
  using container_ptr = binding_impl::container_ptr;

  // The matrix every new task's rows start from, before its type's defaults are applied.
  static const rule_matrix& creation_matrix();

  // The task's stored matrix; a cell without a row keeps its value from `defaults`.
  static boost::shared_ptr<rules> load_rules(container_ptr container, boost::shared_ptr<binding> task,
                                             const rule_matrix& defaults);
  // Inserts the 49 rows of the creation matrix; a failing insert removes the task's rows again.
  static boost::shared_ptr<rules> create_rules(container_ptr container, boost::shared_ptr<binding> task);
  static void remove_rules(container_ptr container, boost::shared_ptr<binding> task);

  rules_impl(container_ptr container, std::int64_t binding_id, const rule_matrix& matrix);

  int get_action(int src_state, int dst_state) override;
  // Writes only a changed cell; memory follows the row only once the statement succeeded.
  void set_action(int src_state, int dst_state, int action) override;
  // The matrix's own lock, for a caller that changes many cells inside a transaction of its own:
  // taken before the database's, as set_action takes them, the two never wait on each other.
  boost::recursive_mutex& mutex() { return lock_; }

 private:
  boost::recursive_mutex lock_;
  container_ptr container_;
  std::int64_t binding_id_;
  rule_matrix matrix_;
};

}  // namespace quillmere::sync
