// The four kinds of background worker: manual (resumes an interrupted run), scheduled (starts and
// stops runs at the schedules' times), permanent (syncs what change tracing reports, with periodic
// full syncs) and restore (runs a restore over the reversed task), each with a thread of its own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>

#include "syncmanager/engine/binding_surrogate_impl.h"
#include "syncmanager/engine/binding_worker_base.h"

namespace quillmere::sync {

class schedule;

// What every kind shares: a kind thread started by `start` and ended by `stop`. Each kind's
// destructor ends its thread before its own members go.
class binding_worker_kind : public binding_worker_base {
 public:
  using binding_worker_base::binding_worker_base;

  void start() override;
  void stop(bool force, bool no_wait, bool resume_later, int reason) override;

 protected:
  virtual void thread_proc() = 0;
  // Interrupts the kind thread and waits for it, unless the caller is that thread.
  void end_kind_thread();
  // Sleeps the seconds; false when the thread was interrupted meanwhile.
  static bool nap(std::int64_t seconds);
  // Starts a run of the path (empty: the whole task) unless a stop of the worker has begun: a kind
  // thread that comes late must not start a run that the stop would then end.
  void start_guarded(const win::path& path, bool full);

  boost::recursive_mutex kind_lock;
  boost::shared_ptr<boost::thread> kind_thread;

 private:
  boost::mutex start_lock_;
  bool stopping_ = false;
};

class binding_worker_manual : public binding_worker_kind {
 public:
  using binding_worker_kind::binding_worker_kind;
  ~binding_worker_manual() override;
  std::int64_t get_next_occurence_time() override;

 protected:
  // Once: a run stopped to be resumed is run again.
  void thread_proc() override;
};

class binding_worker_restore : public binding_worker_manual {
 public:
  // Makes the reversed task from the task and the restore parameters (none: the task's own source
  // folder and no range).
  binding_worker_restore(boost::weak_ptr<sync::binding> task,
                         const boost::shared_ptr<binding_impl::activate_extra_parameters>& parameters);
  ~binding_worker_restore() override;
  // The reversed task: every run of this worker works on it, never on the task itself.
  boost::shared_ptr<sync::binding> lock_binding() override;

  boost::shared_ptr<binding_surrogate_impl> surrogate;

 private:
  boost::recursive_mutex surrogate_lock_;
};

class binding_worker_scheduled : public binding_worker_kind {
 public:
  using binding_worker_kind::binding_worker_kind;
  ~binding_worker_scheduled() override;

  // The earliest start of the schedules after the last run's start; now for a run stopped to be
  // resumed; at least 1800 s after the last start once runs failed again and again.
  std::int64_t get_next_occurence_time() override;
  std::int64_t get_next_stop_time(bool& stop_delayed) override;
  // The schedule whose start comes first, whose further conditions decide the start.
  virtual boost::shared_ptr<schedule> get_next_schedule();

 protected:
  void thread_proc() override;

 private:
  // The task while it exists and is enabled; none otherwise.
  boost::shared_ptr<sync::binding> task_if_enabled();
  // Guards the time queries, which read the task and its schedules in several steps.
  boost::recursive_mutex times_lock_;
};

class binding_worker_permanent : public binding_worker_kind {
 public:
  // Folder (relative to the task's item) to item path to due time (0: at once).
  using change_map = std::map<win::path, std::map<win::path, std::int64_t>>;

  using binding_worker_kind::binding_worker_kind;
  ~binding_worker_permanent() override;
  std::int64_t get_next_occurence_time() override;

  // A change run that failed is tried again 30 s later.
  void on_sync_finished(int result, const win::path& path, bool full) override;
  // The folder's change tracer, or none for a folder that cannot be traced.
  virtual boost::shared_ptr<vfs::directory_tracer> get_tracer(const boost::shared_ptr<vfs::directory>& folder);
  void add_changes(const vfs::directory_tracer::tracer_list& changes);
  // The path due first: an item alone in its folder, or the folder when several of its items are due.
  std::optional<win::path> take_due_path();
  change_map pending_changes();

 protected:
  void thread_proc() override;

 private:
  struct traced {
    boost::shared_ptr<vfs::directory_tracer> tracer;
    std::int64_t cursor = 0;
  };
  // Opens both folders and takes their tracers; throws when the local folder is missing.
  std::vector<traced> set_up();
  // Polls until a failure; answers only by throwing.
  void poll(std::vector<traced>& tracers);
  void enter(const win::path& path, std::int64_t due);

  boost::recursive_mutex change_lock_;
  change_map changes_;
  // The task's item name as of the last setup, so change paths can be put under it.
  win::path item_name_;
};

// A started worker of the kind for the mode and type: the restore kind for type 7, else the
// scheduled kind for mode 1, the permanent kind for mode 2 and the manual kind otherwise.
boost::shared_ptr<binding_worker> make_binding_worker(int mode, int type, boost::weak_ptr<sync::binding> task,
                                                      boost::shared_ptr<binding_impl::activate_extra_parameters> parameters);

}  // namespace quillmere::sync
