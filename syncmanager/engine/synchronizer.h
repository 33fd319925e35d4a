// The engine's set of sync tasks (`sync::synchronizer`) and its implementation over the task
// database of one user (`sync::synchronizer_impl`).
//
// The order of the interface's virtual operations is its slot order: never reorder them.
#pragma once

#include <list>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "platform/files/path.h"
#include "syncmanager/db/sync_db.h"
#include "syncmanager/engine/binding.h"

namespace quillmere::sync {

class ui_feedback;
class binding_impl;

using binding_list = std::list<boost::shared_ptr<binding>>;

class synchronizer {
 public:
  virtual ~synchronizer();
  // Stops every task's worker and reports each task removed; the tasks stay in the list.
  virtual void shutdown(bool force, int reason) = 0;                                                 // 1
  virtual binding_list get_bindings() = 0;                                                           // 2
  virtual void get_bindings(binding_list& tasks) = 0;                                                // 3
  // The task whose identifier is exactly `id`, or an empty pointer.
  virtual boost::shared_ptr<binding> get_binding(const std::string& id) = 0;                         // 4
  virtual void get_binding(const std::string& id, boost::shared_ptr<binding>& task) = 0;             // 5
  virtual boost::shared_ptr<binding> create_binding(int type) = 0;                                   // 6
  virtual void remove_binding(boost::shared_ptr<binding> task, bool force) = 0;                      // 7
  // Both leave tasks of type 1 (the built-in save-as task) alone.
  virtual void enable_all(bool enable, bool force, bool alternate_state) = 0;                        // 8
  virtual void pause_all(bool pause) = 0;                                                            // 9
};

class synchronizer_impl : public synchronizer {
 public:
  // Migrates the folder's "sync_db.db3", opens it, loads every task, reports each one added and
  // starts its worker. Whatever fails passes out: no synchronizer exists then.
  synchronizer_impl(const win::path& folder, boost::shared_ptr<ui_feedback> feedback);
  // Shuts down with force; a failure of that is swallowed.
  ~synchronizer_impl() override;

  void shutdown(bool force, int reason) override;
  binding_list get_bindings() override;
  void get_bindings(binding_list& tasks) override;
  boost::shared_ptr<binding> get_binding(const std::string& id) override;
  void get_binding(const std::string& id, boost::shared_ptr<binding>& task) override;
  boost::shared_ptr<binding> create_binding(int type) override;
  void remove_binding(boost::shared_ptr<binding> task, bool force) override;
  void enable_all(bool enable, bool force, bool alternate_state) override;
  void pause_all(bool pause) override;

 private:
  using impl_list = std::list<boost::shared_ptr<binding_impl>>;

  boost::shared_ptr<sync_db_locking_container> container();
  // The first pass of a two-pass stop: tells the run of every task in `tasks` that is not a
  // save-as task (when `skip_save_as`) to stop, without waiting. When one refuses, the tasks told
  // so far get a fresh worker and the refusal passes out.
  impl_list tell_runs_to_stop(const binding_list& tasks, bool skip_save_as, bool force, bool alternate_state,
                              int reason);

  boost::shared_ptr<sync_db_locking_container> container_;
  boost::shared_ptr<ui_feedback> feedback_;
  boost::recursive_mutex list_lock_;
  binding_list bindings_;
  // Serialises shutdowns; after one has completed, the next does nothing.
  boost::recursive_mutex shutdown_lock_;
  bool shut_down_ = false;
};

}  // namespace quillmere::sync
