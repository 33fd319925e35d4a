// The interface of one sync task (`sync::binding`) and the operations through which the engine's
// runs report back to it (`sync::binding_base`).
//
// Workers, hosts and the task's children reach a task through these virtual operations; their
// order is the interface's slot order: never reorder, insert or remove one.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "platform/files/path.h"
#include "syncmanager/shared/sync_namespace.h"

namespace quillmere::sync {

// Declarations are enough here because these classes appear only inside shared_ptr types. Code
// that creates one or calls its members must include the full definition.
class schedule;
class filter;
class rules;
class item_state;
class task;
class logger;
class user_interaction_handler;

using schedule_list = std::list<boost::shared_ptr<schedule>>;
using filter_list = std::list<boost::shared_ptr<filter>>;
using item_state_list = std::list<boost::shared_ptr<item_state>>;
using task_list = std::list<boost::shared_ptr<task>>;
// The ten figures of a running sync's progress; all zero when none runs.
using progress_block = std::array<std::int64_t, 10>;

// Every operation but the destructor is pure virtual, so a concrete task has to override them all.
// Because of enable_shared_from_this, an object must already be owned by a boost::shared_ptr
// before shared_from_this() is used, which rules out calling it in a constructor.
class binding : public boost::enable_shared_from_this<binding> {
 public:
  // The sync type of a task, column `type` of its row. Restore exists only in memory, while a
  // restore run works on a backup task.
  enum sync_type {
    // The numbers are what the rows hold, so a renumbered entry would change the meaning of tasks
    // already saved: a row with 2 has to go on reading as synchronization.
    save_as = 1,
    synchronization = 2,
    backup = 3,
    media_backup = 4,
    move = 5,
    one_way_mirror = 6,
    restore = 7,
  };
  // Bits of the flag word.
  static constexpr int delete_if_exist_on_move = 1;
  // Flags combine by bitwise or, so both together make 3. Any further flag needs a single bit of
  // its own, 4 or higher, not the next number 3.
  static constexpr int process_only_newer_files = 2;

  // The destructor has a place in the virtual table but no number in the count, which starts at 1
  // with acquire. Moving it would shift the operations after it.
  virtual ~binding();
  virtual void acquire(bool force, bool alternate_state) = 0;                                      // 1
  virtual void release() = 0;                                                                      // 2
  virtual bool get_enabled() = 0;                                                                  // 3
  // The benchmark enables a new task with (true, false) before giving it either path, so an
  // implementation has to accept enabling a task that has no folders yet. In a body that keeps
  // these parameter names, acquire is the bool and hides the method; call this->acquire there.
  virtual void set_enabled(bool value, bool acquire) = 0;                                          // 4
  virtual int get_type() = 0;                                                                      // 5
  // Takes a plain int, not sync_type, so the compiler does not stop a number outside the
  // enumeration.
  virtual void set_type(int type) = 0;                                                             // 6
  virtual int get_flags() = 0;                                                                     // 7
  // The argument is a whole word, not a bit to add. To add process_only_newer_files to a word of
  // 1, read it, or in the 2 and pass 3; passing 2 alone leaves out delete_if_exist_on_move.
  virtual void set_flags(int flags) = 0;                                                           // 8
  virtual int get_mode() = 0;                                                                      // 9
  virtual void set_mode(int mode) = 0;                                                             // 10
  virtual std::string get_id() = 0;                                                                // 11
  virtual win::path get_src_path() = 0;                                                            // 12
  virtual void set_src_path(const win::path& path) = 0;                                            // 13
  virtual win::path get_dst_path() = 0;                                                            // 14
  virtual void set_dst_path(const win::path& path) = 0;                                            // 15
  virtual win::path get_item_name() = 0;                                                           // 16
  virtual void set_item_name(const win::path& name) = 0;                                           // 17
  virtual schedule_list get_schedules() = 0;                                                       // 18
  // Each overload has its own slot. A class that overrides just one hides the other from callers
  // using that class's type. The signature does not say whether the list is cleared first, so pass
  // an empty one.
  virtual void get_schedules(schedule_list& schedules) = 0;                                        // 19
  // Takes no settings, so the caller fills in the schedule through the returned pointer. The lists
  // hold the same kind of shared pointers: copying a list does not copy the schedules in it.
  virtual boost::shared_ptr<schedule> create_schedule() = 0;                                       // 20
  // The pointer is passed by value, which keeps the schedule alive until the call returns even if
  // the task drops its own reference. In a body with this parameter name, the class has to be
  // written as class schedule.
  virtual void remove_schedule(boost::shared_ptr<schedule> schedule) = 0;                          // 21
  virtual filter_list get_filters() = 0;                                                           // 22
  virtual void get_filters(filter_list& filters) = 0;                                              // 23
  virtual boost::shared_ptr<filter> create_filter() = 0;                                           // 24
  virtual void remove_filter(boost::shared_ptr<filter> filter) = 0;                                // 25
  virtual boost::shared_ptr<rules> get_rules() = 0;                                                // 26
  // The argument is a reference to the caller's pointer, so the call can make it point to another
  // object.
  virtual void get_rules(boost::shared_ptr<rules>& rules) = 0;                                     // 27
  virtual item_state_list load_item_states(const win::path& folder) = 0;                           // 28
  virtual void load_item_states(const win::path& folder, item_state_list& states) = 0;             // 29
  // The four numbers share one type, so swapped arguments still compile. The order is date then
  // size for the source, then date then size for the destination.
  virtual boost::shared_ptr<item_state> create_item_state(const win::path& path, std::int64_t src_date,
                                                          std::int64_t src_size, std::int64_t dst_date,
                                                          std::int64_t dst_size) = 0;              // 30
  virtual boost::shared_ptr<item_state> create_item_state(const win::path& path) = 0;              // 31
  virtual void remove_item_state(boost::shared_ptr<item_state> state) = 0;                         // 32
  virtual void remove_item_state(const win::path& path) = 0;                                       // 33
  // The benchmark reads this once its worker has stopped running and takes 1 as success, anything
  // else as failure. The matching setter is in binding_base, so holders of a plain binding can
  // only read it.
  virtual int get_last_sync_result() = 0;                                                          // 34
  virtual std::string get_last_sync_log_id() = 0;                                                  // 35
  virtual std::int64_t get_last_sync_time() = 0;                                                   // 36
  // An override must repeat this exact spelling; with another one it is a different function and
  // the class stays abstract.
  virtual std::int64_t get_next_occurence_time() = 0;                                              // 37
  virtual std::int64_t get_next_stop_time() = 0;                                                   // 38
  // Byte counts need 64 bits: 3 GiB is 3,221,225,472, above the 2,147,483,647 a 32-bit int can
  // hold.
  virtual std::int64_t get_last_sync_transferred_bytes_src() = 0;                                  // 39
  virtual std::int64_t get_last_sync_transferred_bytes_dst() = 0;                                  // 40
  virtual void set_prev_errors_count(int count) = 0;                                               // 41
  virtual int get_prev_errors_count() = 0;                                                         // 42
  virtual int get_sync_state() = 0;                                                                // 43
  virtual int get_sync_progress() = 0;                                                             // 44
  // This and the next overload are told apart only by the argument's type. The array type fixes
  // the length at ten, so changing that length changes this signature for every caller and
  // override.
  virtual void get_sync_progress_info(progress_block& block) = 0;                                  // 45
  virtual void get_sync_progress_info(std::wstring& folder) = 0;                                   // 46
  // The list is the caller's own, but its tasks are shared: holding it keeps them alive, and their
  // state may still change.
  virtual task_list get_sync_tasks() = 0;                                                          // 47
  // Returning does not mean the run is over: the benchmark starts the worker first, calls this,
  // then polls the worker every 5 ms until it stops running. It passes true for the first copy and
  // for the unchanged tree alike.
  virtual void start_sync(bool full) = 0;                                                          // 48
  virtual void stop_sync(bool no_wait, bool delayed, int reason) = 0;                              // 49
  virtual int get_last_stop_sync_reason() = 0;                                                     // 50
  virtual void set_last_stop_sync_reason(int reason) = 0;                                          // 51
  // Both ends of the range are plain 64-bit numbers, start before end, so a swapped pair compiles
  // unnoticed.
  virtual void start_reverse_backup(const win::path& restore_folder, std::int64_t range_start,
                                    std::int64_t range_end, bool use_versions) = 0;                // 52
  virtual int get_sym_tasks_count() = 0;                                                           // 53
  virtual void set_sym_tasks_count(int count) = 0;                                                 // 54
  virtual bool get_use_email_notification() = 0;                                                   // 55
  virtual void set_use_email_notification(bool value) = 0;                                         // 56
  virtual int get_email_notification_flags() = 0;                                                  // 57
  virtual void set_email_notification_flags(int flags) = 0;                                        // 58
  virtual std::string get_email_notification_cc() = 0;                                             // 59
  virtual void set_email_notification_cc(const std::string& cc) = 0;                               // 60
  virtual std::string get_device_id() = 0;                                                         // 61
  virtual void set_device_id(const std::string& device_id) = 0;                                    // 62
  virtual void block_file(const win::path& path, int seconds) = 0;                                 // 63
  virtual void unblock_file(const win::path& path) = 0;                                            // 64
  virtual bool is_file_blocked(const win::path& path) = 0;                                         // 65
  // One slot serves both directions: true pauses, false resumes. The parameter hides the method's
  // name inside a body that keeps it.
  virtual void pause(bool pause) = 0;                                                              // 66
  virtual void do_user_interaction(bool answer) = 0;                                               // 67
  virtual std::string get_custom_name() = 0;                                                       // 68
  virtual void set_custom_name(const std::string& name) = 0;                                       // 69
  virtual bool get_hidden() = 0;                                                                   // 70
  virtual void set_hidden(bool hidden) = 0;                                                        // 71
  virtual std::int64_t get_permanent_full_sync_rate() = 0;                                         // 72
  virtual void set_permanent_full_sync_rate(std::int64_t seconds) = 0;                             // 73
  virtual int get_errors_severity() = 0;                                                           // 74
  virtual void set_errors_severity(int severity) = 0;                                              // 75
  virtual void notify_event(int code) = 0;                                                         // 76
  virtual bool get_upload_cache_enabled() = 0;                                                     // 77
  virtual void enable_upload_cache(bool enable) = 0;                                               // 78
  virtual std::int64_t get_upload_cache_max_size() = 0;                                            // 79
  // The last slot of this class. Even a virtual appended after it would take number 81 and push
  // all ten operations of binding_base down by one.
  virtual void set_upload_cache_max_size(std::int64_t size) = 0;                                   // 80
};

// What the engine's runs call on the task they work for.
class binding_base : public binding {
 public:
  // Overrides the base destructor in its existing place, so the first new slot is still 81.
  ~binding_base() override;
  virtual boost::shared_ptr<logger> create_logger() = 0;                                           // 81
  virtual void notify(int event, boost::shared_ptr<task> item_task) = 0;                           // 82
  virtual void notify(int event, boost::shared_ptr<task> item_task, const std::wstring& text) = 0; // 83
  virtual boost::shared_ptr<user_interaction_handler> get_user_interaction_handler() = 0;          // 84
  // This setter and the next three pair with getters in binding at slots 36, 34, 39 and 40. Code
  // that records a run's outcome therefore needs a binding_base pointer.
  virtual void set_last_sync_time(std::int64_t time) = 0;                                          // 85
  virtual void set_last_sync_result(int result) = 0;                                               // 86
  virtual void set_last_sync_transferred_bytes_src(std::int64_t bytes) = 0;                        // 87
  virtual void set_last_sync_transferred_bytes_dst(std::int64_t bytes) = 0;                        // 88
  virtual bool wait_for_interaction(int kind, const std::wstring& relative_path, int timeout) = 0; // 89
  // The way back from the in-memory restore type, 7, to backup, 3, the type the task's row keeps.
  virtual void reset_type_to_backup() = 0;                                                         // 90
};

}  // namespace quillmere::sync
