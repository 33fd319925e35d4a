// The item state store: one row of table `state` per item of a task, keyed by the folder part of
// its relative path and its name, handed out as objects that write every change through.
#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "syncmanager/engine/binding_impl.h"
#include "syncmanager/engine/item_state.h"

namespace quillmere::sync {

class item_state_impl : public item_state {
 public:
  using container_ptr = binding_impl::container_ptr;

  // The states of the items directly inside the folder (empty: the top of the task).
  static item_state_list load_item_states(container_ptr container, boost::shared_ptr<binding> task,
                                          const win::path& folder);
  // Without a row for the item the read fails with the database layer's out-of-range error.
  static boost::shared_ptr<item_state> load_item_state(container_ptr container, boost::shared_ptr<binding> task,
                                                       const win::path& item);
  // A second row for the same item (ASCII case aside) fails with vdb::constraint_exception.
  static boost::shared_ptr<item_state> create_item_state(container_ptr container, boost::shared_ptr<binding> task,
                                                         const win::path& item, std::int64_t src_date,
                                                         std::int64_t src_size, std::int64_t dst_date,
                                                         std::int64_t dst_size);
  // A new item's row where nobody needs the state back: between two local folders, where no two
  // names of a side differ only in case, so no second row can be refused. While a full batch
  // commits, the row is left with the commit (`sync_db::defer_while_committing`) instead of
  // waiting for the file's syncs.
  static void record_new_item_state(container_ptr container, boost::shared_ptr<binding> task, const win::path& item,
                                    std::int64_t src_date, std::int64_t src_size, std::int64_t dst_date,
                                    std::int64_t dst_size);
  // All four values 0; an item that already has a row answers that row.
  static boost::shared_ptr<item_state> create_item_state(container_ptr container, boost::shared_ptr<binding> task,
                                                         const win::path& item);
  // The state's row and the rows of everything below it. Without its own transaction a failure can
  // leave part of the subtree removed; callers that open none must ask for one.
  static void remove_item_state(container_ptr container, boost::shared_ptr<binding> task,
                                boost::shared_ptr<item_state> state, bool own_transaction);
  // The path's row and everything below it, in one transaction.
  static void remove_item_states(container_ptr container, boost::shared_ptr<binding> task, const win::path& item);
  // Every row of the task, without a transaction of its own so that it can join the caller's.
  static void remove_item_states(container_ptr container, boost::shared_ptr<binding> task);

  item_state_impl(container_ptr container, std::int64_t rid, win::path relative_path, std::wstring name,
                  std::int64_t src_date, std::int64_t src_size, std::int64_t dst_date, std::int64_t dst_size);

  win::path get_relative_path() override;
  std::wstring get_name() override;
  std::int64_t get_src_date() override;
  void set_src_date(std::int64_t value) override;
  std::int64_t get_src_size() override;
  void set_src_size(std::int64_t value) override;
  std::int64_t get_dst_date() override;
  void set_dst_date(std::int64_t value) override;
  std::int64_t get_dst_size() override;
  void set_dst_size(std::int64_t value) override;
  void update(std::int64_t src_date, std::int64_t src_size, std::int64_t dst_date, std::int64_t dst_size) override;
  virtual std::int64_t get_rid();                                                                  // 12
  // The name, set once when the state is made: read without the lock, and without a copy.
  const std::wstring& name() const { return name_; }

 private:
  template <class F>
  void set_column(std::int64_t& member, std::int64_t value);

  boost::recursive_mutex lock_;
  container_ptr container_;
  std::int64_t rid_;
  win::path relative_path_;
  std::wstring name_;
  std::int64_t src_date_;
  std::int64_t src_size_;
  std::int64_t dst_date_;
  std::int64_t dst_size_;
};

// Commits the item states batched on the task's database (a restore's reversed task: the real
// task's). Failures of the commit pass out.
void commit_item_states(const boost::shared_ptr<binding>& task);

}  // namespace quillmere::sync
