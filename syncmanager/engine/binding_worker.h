// The background worker of one task: the interface the task drives, and the factory that makes
// the worker kind a task's mode and type ask for.
#pragma once

#include <cstdint>
#include <string>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "syncmanager/engine/binding_impl.h"

namespace quillmere::sync {

class binding_worker {
 public:
  // Run states of get_state.
  static constexpr int state_idle = 1;
  static constexpr int state_starting = 2;
  static constexpr int state_running = 3;
  static constexpr int state_stopping = 4;
  static constexpr int state_stopping_to_resume = 5;
  static constexpr int state_paused = 6;
  static constexpr int state_waiting_for_user = 7;
  static constexpr int state_stop_requested = 8;
  static constexpr int state_waiting_for_connection = 9;
  static constexpr int state_waiting_for_maintenance = 10;
  static constexpr int state_waiting_for_connections = 11;
  static constexpr int state_waiting_for_folder = 12;

  virtual ~binding_worker();
  virtual void start() = 0;                                                                        // 1
  // Throws binding_busy_exception while a run is in progress and `force` is false.
  virtual void stop(bool force, bool no_wait, bool resume_later, int reason) = 0;                  // 2
  virtual std::int64_t get_next_occurence_time() = 0;                                              // 3
  virtual std::int64_t get_next_stop_time(bool& stop_delayed) = 0;                                 // 4
  virtual void sync_all(bool full) = 0;                                                            // 5
  virtual void stop_sync(bool no_wait, bool resume_later, bool delayed, int reason) = 0;           // 6
  virtual bool is_running() = 0;                                                                   // 7
  virtual task_list get_sync_tasks() = 0;                                                          // 8
  virtual int get_sync_progress() = 0;                                                             // 9
  virtual progress_block get_sync_progress_info() = 0;                                             // 10
  virtual std::wstring get_sync_progress_folder() = 0;                                             // 11
  virtual int get_state() = 0;                                                                     // 12
  virtual int get_stop_sync_reason() = 0;                                                          // 13
  virtual void pause(bool pause) = 0;                                                              // 14
  virtual void do_user_interaction(unsigned char answer) = 0;                                      // 15
  virtual bool ask_user(int kind, const std::wstring& relative_path, int timeout) = 0;             // 16
  virtual void notify_event(int code) = 0;                                                         // 17
};

using binding_worker_factory = boost::function<boost::shared_ptr<binding_worker>(
    int mode, int type, boost::weak_ptr<binding> task,
    boost::shared_ptr<binding_impl::activate_extra_parameters> parameters)>;

// A started worker of the kind the mode and type ask for (make_binding_worker), or what an
// installed factory makes instead.
boost::shared_ptr<binding_worker> create_binding_worker(
    int mode, int type, boost::weak_ptr<binding> task,
    boost::shared_ptr<binding_impl::activate_extra_parameters> parameters);

// Replaces the factory behind create_binding_worker and answers the previous one; an empty factory
// puts the worker kinds back. Tests install workers of their own with it.
binding_worker_factory set_binding_worker_factory(binding_worker_factory factory);

}  // namespace quillmere::sync
