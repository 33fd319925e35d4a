// Fixtures of the engine tests: a task database on a temporary drive, real task objects, a worker
// factory whose workers record what their task asks of them and can be told a run is in progress,
// a host that records the task events, and small item doubles for the cases real providers cannot
// produce (placeholder times, file versions).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include "client/db/tests/test_support.h"
#include "client/vfs/model.h"
#include "platform/tests/files_test_support.h"
#include "platform/tests/private_environment.h"
#include "syncmanager/db/sync_db.h"
#include "syncmanager/db/sync_exceptions.h"
#include "syncmanager/engine/binding_impl.h"
#include "syncmanager/engine/binding_worker.h"
#include "syncmanager/engine/ui_feedback.h"
#include "utils/text_conversion.h"
#include "utils/thread_end.h"

namespace engine_test {

using namespace quillmere;

// Home, temporary and object folders of the platform layer stay inside this test program's own.
inline const bool environment_ready = (qm_test::private_environment_root("qm-sync-engine"), true);

// How a fake worker answers the questions of a run: (kind) -> go on.
using ask_answer = std::function<bool(int kind)>;

// What the workers of a test were asked, in order: "make mode=M type=T" (" restore=FOLDER" for a
// restore worker), "start", "stop force=F keep=K alternate=A reason=R" (with " busy" when it
// refused), "start_run", "stop_run no_wait=N alternate=A soft=S reason=R", "pause P", "event C",
// "answer A".
class worker_log {
 public:
  void add(std::string call) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(std::move(call));
    }
    changed_.notify_all();
  }
  // The calls so far, and a fresh start for the next step of a test.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(calls_, {});
  }
  // Waits (at most 10 s) until `call` is among the calls not yet taken.
  bool await(const std::string& call) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
};

// How the runs of the fake workers behave; shared by every worker of a test. A run reports
// `run_state` while under way and ends when it is told to stop, when the test ends all runs, or
// when its worker goes.
struct run_script {
  std::mutex mutex;
  std::condition_variable changed;
  int run_state = sync::binding_worker::state_running;
  bool end_runs = false;
  // A run told to stop ends only once this many runs have been told (0: at once); a run still
  // going after 10 s ends by itself and counts in `ended_untold`.
  int stops_to_meet = 0;
  int runs_told = 0;
  int ended_untold = 0;
  // What a run answers while under way.
  sync::task_list items;
  int progress = 0;
  sync::progress_block block{};
  std::wstring folder;
  std::int64_t next_start = 0;
  std::int64_t next_stop = 0;

  void set_run_state(int state) {
    std::lock_guard<std::mutex> lock(mutex);
    run_state = state;
  }
  // Ends every run under way (and every later one at once).
  void finish_runs() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      end_runs = true;
    }
    changed.notify_all();
  }
};

// A worker that records what its task asks of it. `running` stands for a run in progress that the
// test declares (an unforced stop refuses it; the worker then reports the script's run state).
// `start_run` starts a real run thread that behaves as the script says and, as the real workers
// do, gives its task the chance to end a restore when it ends. Stops give a run 1 ms to end by
// itself before they tell it to stop.
class fake_worker : public sync::binding_worker {
 public:
  explicit fake_worker(std::atomic<bool>& running, const ask_answer* answer = nullptr, worker_log* log = nullptr,
                       run_script* script = nullptr, boost::weak_ptr<sync::binding> task = {})
      : running_(running), answer_(answer), log_(log), script_(script ? *script : own_script_), task_(std::move(task)) {}
  ~fake_worker() override {
    {
      std::lock_guard<std::mutex> lock(script_.mutex);
      closing_ = true;
    }
    script_.changed.notify_all();
    utils::finish_thread(own_thread_);
    utils::finish_thread(run_thread_);
  }

  void start() override {
    record("start");
    own_thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(script_.mutex);
      script_.changed.wait(lock, [this] { return closing_ || own_stop_; });
    });
  }
  void stop(bool force, bool keep, bool alternate, int reason) override {
    const bool busy = is_running() && !force;
    record("stop force=" + std::to_string(force) + " keep=" + std::to_string(keep) +
           " alternate=" + std::to_string(alternate) + " reason=" + std::to_string(reason) + (busy ? " busy" : ""));
    if (busy) throw sync::binding_busy_exception("Synchronization is in progress");
    {
      std::lock_guard<std::mutex> lock(script_.mutex);
      own_stop_ = true;
    }
    script_.changed.notify_all();
    utils::finish_thread(own_thread_);
    end_run(keep, alternate, false, reason);
  }
  std::int64_t get_next_occurence_time() override { return locked(script_.next_start); }
  std::int64_t get_next_stop_time(bool&) override { return locked(script_.next_stop); }
  void sync_all(bool) override {
    record("start_run");
    std::unique_lock<std::mutex> lock(script_.mutex);
    if (run_active_) return;
    if (run_thread_.joinable()) {
      lock.unlock();
      run_thread_.join();
      lock.lock();
    }
    run_active_ = true;
    told_ = false;
    state_ = script_.run_state;
    run_thread_ = std::thread([this] { run(); });
  }
  void stop_sync(bool no_wait, bool alternate, bool soft, int reason) override {
    record("stop_run no_wait=" + std::to_string(no_wait) + " alternate=" + std::to_string(alternate) +
           " soft=" + std::to_string(soft) + " reason=" + std::to_string(reason));
    end_run(no_wait, alternate, soft, reason);
  }
  bool is_running() override { return running_ || locked(run_active_); }
  sync::task_list get_sync_tasks() override { return when_running(script_.items); }
  int get_sync_progress() override { return when_running(script_.progress); }
  sync::progress_block get_sync_progress_info() override { return when_running(script_.block); }
  std::wstring get_sync_progress_folder() override { return when_running(script_.folder); }
  int get_state() override {
    std::lock_guard<std::mutex> lock(script_.mutex);
    if (run_active_) return state_;
    return running_ ? script_.run_state : state_idle;
  }
  int get_stop_sync_reason() override { return locked(reason_); }
  void pause(bool pause) override {
    record("pause " + std::to_string(pause));
    std::lock_guard<std::mutex> lock(script_.mutex);
    if (!run_active_) return;
    if (pause && state_ != state_paused) state_ = state_paused;
    else if (!pause && state_ == state_paused) state_ = state_running;
  }
  void do_user_interaction(unsigned char answer) override { record("answer " + std::to_string(answer)); }
  bool ask_user(int kind, const std::wstring&, int) override { return answer_ && *answer_ && (*answer_)(kind); }
  void notify_event(int code) override { record("event " + std::to_string(code)); }

 private:
  template <class T>
  T locked(const T& value) {
    std::lock_guard<std::mutex> lock(script_.mutex);
    return value;
  }
  template <class T>
  T when_running(const T& value) {
    std::lock_guard<std::mutex> lock(script_.mutex);
    return run_active_ ? value : T{};
  }
  void run() {
    {
      std::unique_lock<std::mutex> lock(script_.mutex);
      const bool ended = script_.changed.wait_for(lock, std::chrono::seconds(10), [this] {
        return (told_ && script_.runs_told >= script_.stops_to_meet) || script_.end_runs || closing_;
      });
      if (!ended) ++script_.ended_untold;
      state_ = state_idle;
    }
    // The real workers hand every ended run to their task, which ends a restore there. The run may
    // hold the task's last reference, and the task's end destroys this worker: let go of it only
    // after the worker's last use.
    const boost::shared_ptr<sync::binding> task = task_.lock();
    if (task) boost::static_pointer_cast<sync::binding_base>(task)->reset_type_to_backup();
    {
      std::lock_guard<std::mutex> lock(script_.mutex);
      run_active_ = false;
    }
    script_.changed.notify_all();
  }
  void end_run(bool no_wait, bool alternate, bool soft, int reason) {
    std::unique_lock<std::mutex> lock(script_.mutex);
    if (!run_thread_.joinable()) return;
    // The run's 1 ms to end by itself.
    if (!script_.changed.wait_for(lock, std::chrono::milliseconds(1), [this] { return !run_active_; })) {
      state_ = soft ? state_stop_requested : (alternate || state_ == state_paused ? state_stopping_to_resume : state_stopping);
      reason_ = reason;
      if (!told_) ++script_.runs_told;
      told_ = true;
      lock.unlock();
      script_.changed.notify_all();
      if (no_wait) return;
    } else {
      lock.unlock();
    }
    utils::finish_thread(run_thread_);
  }
  void record(std::string call) {
    if (log_) log_->add(std::move(call));
  }

  std::atomic<bool>& running_;
  const ask_answer* answer_;
  worker_log* log_;
  run_script own_script_;
  run_script& script_;
  boost::weak_ptr<sync::binding> task_;
  std::thread own_thread_;
  std::thread run_thread_;
  // Guarded by the script's mutex.
  bool closing_ = false;
  bool own_stop_ = false;
  bool run_active_ = false;
  bool told_ = false;
  int state_ = state_idle;
  int reason_ = 0;
};

// A host that records the events its tasks report.
class event_recorder : public sync::ui_feedback {
 public:
  struct event {
    int code;
    int state;
    std::string task_id;
  };
  void notify(int code, int state, boost::shared_ptr<sync::binding> task, boost::shared_ptr<sync::task>,
              const std::wstring&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({code, state, task ? task->get_id() : ""});
  }
  boost::shared_ptr<sync::logger> create_logger(boost::shared_ptr<sync::binding>) override { return {}; }
  boost::shared_ptr<sync::user_interaction_handler> get_user_interaction_handler(boost::shared_ptr<sync::binding>) override {
    return {};
  }
  // The events so far, and a fresh start for the next step of a test.
  std::vector<event> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<event> events_;
};

// A task database in S:\data with the fake workers installed for the test's length.
class engine_fixture : public TempDrive {
 protected:
  engine_fixture() : TempDrive(L"S:") {}

  void SetUp() override {
    TempDrive::SetUp();
    if (HasFatalFailure()) return;
    make_folder("data");
    container = boost::make_shared<sync::sync_db_locking_container>(win::path(L"S:\\data"));
    previous_factory_ = sync::set_binding_worker_factory(
        [this](int mode, int type, boost::weak_ptr<sync::binding> task,
               boost::shared_ptr<sync::binding_impl::activate_extra_parameters> parameters) {
          ++workers_made;
          worker_calls.add("make mode=" + std::to_string(mode) + " type=" + std::to_string(type) +
                           (parameters ? " restore=" + utils::wstring_to_utf8(parameters->restore_folder) : ""));
          auto worker = boost::make_shared<fake_worker>(running, &answer_questions, &worker_calls, &runs, task);
          worker->start();  // as the real factory does before answering
          return worker;
        });
  }
  void TearDown() override {
    sync::set_binding_worker_factory(previous_factory_);
    container.reset();
    TempDrive::TearDown();
  }

  sqlite3* raw() const { return container->db->connection()->native_handle(); }
  void sql(const std::string& text) const { vdb_test::exec(raw(), text); }
  std::string value(const std::string& query) const { return vdb_test::scalar(raw(), query); }
  long long count(const std::string& query) const { return std::stoll(value(query)); }
  std::vector<std::vector<std::string>> rows(const std::string& query) const { return vdb_test::rows(raw(), query); }

  // A new task of the type, as the synchronizer creates it.
  boost::shared_ptr<sync::binding> create(int type) {
    return sync::binding_impl::create_binding(type, container, nullptr);
  }
  // A fresh object of the task with the row id, read from the database as at a start of the engine.
  boost::shared_ptr<sync::binding> reload(std::int64_t rid, boost::shared_ptr<sync::ui_feedback> host = nullptr) {
    for (const auto& task : sync::binding_impl::load_bindings(container, host)) {
      if (boost::static_pointer_cast<sync::binding_impl>(task)->get_rid() == rid) return task;
    }
    ADD_FAILURE() << "no task " << rid;
    return {};
  }
  static std::int64_t rid_of(const boost::shared_ptr<sync::binding>& task) {
    return boost::static_pointer_cast<sync::binding_impl>(task)->get_rid();
  }
  // An enabled task with a worker in place, as a loaded task has between runs.
  boost::shared_ptr<sync::binding> task_in_service(int type = sync::binding::backup, int flags = 0,
                                                   boost::shared_ptr<sync::ui_feedback> host = nullptr) {
    auto created = create(type);
    if (flags) sql("UPDATE bindings SET flags = " + std::to_string(flags) + " WHERE rid = " + std::to_string(rid_of(created)));
    auto task = reload(rid_of(created), host);
    boost::static_pointer_cast<sync::binding_impl>(task)->start_worker({});
    return task;
  }

  boost::shared_ptr<sync::sync_db_locking_container> container;
  std::atomic<bool> running{false};
  std::atomic<int> workers_made{0};
  // How the workers' runs behave.
  run_script runs;
  // What the workers answer when a run asks the user; set before the run starts.
  ask_answer answer_questions;
  worker_log worker_calls;

 private:
  sync::binding_worker_factory previous_factory_;
};

[[noreturn]] inline void unused() { throw std::logic_error("not used by the engine"); }

// The operations every item double shares; a test sets the kind, time, attributes and size.
template <class Base>
class item_double : public Base {
 public:
  std::wstring name = L"item";
  std::int64_t time = 0;
  int attributes = 0;
  int refreshed_reads = 0;  // reads of the time that asked for a refresh

  vfs::safe_data_between_modules<std::wstring> get_name() override { return vfs::safe_data_between_modules<std::wstring>(name); }
  vfs::safe_data_between_modules<std::string> get_id(bool) override { unused(); }
  vfs::safe_data_between_modules<std::string> get_description() override { return {}; }
  void set_description(const std::string&) override { unused(); }
  boost::shared_ptr<vfs::item::item_thumbnail> get_thumbnail() override { unused(); }
  void set_access(int) override { unused(); }
  int get_access() override { return 0; }
  vfs::safe_data_between_modules<std::string> get_link() override { unused(); }
  std::int64_t get_creation_time() override { return time; }
  std::int64_t get_modification_time(bool refresh) override {
    if (refresh) ++refreshed_reads;
    return time;
  }
  std::int64_t get_deletion_time() override { return 0; }
  void restore() override { unused(); }
  int get_attributes() override { return attributes; }
  void set_attributes(int) override { unused(); }
  int get_user_access_mode() override { return 0; }
};

class folder_double : public item_double<vfs::directory> {
 public:
  folder_double() { attributes = vfs::item::attribute_directory; }
  int get_type() override { return vfs::item::type_directory; }
  boost::shared_ptr<vfs::item_list> get_items() override { unused(); }
  bool is_empty() override { unused(); }
  bool is_homefolder() override { return false; }
  bool is_share() override { return false; }
  bool is_versioning_supported() override { return false; }
  bool is_virtual() override { return false; }
  int get_permissions() override { return 0; }
  void set_permissions(int) override { unused(); }
  int get_directory_type() override { return 0; }
  boost::shared_ptr<vfs::item> get_item(const std::wstring&, bool) override { unused(); }
  boost::shared_ptr<vfs::item> get_item_by_id(const std::string&, bool) override { unused(); }
  void rename_item(const std::wstring&, const std::wstring&) override { unused(); }
  void rename_item(boost::shared_ptr<vfs::item>, const std::wstring&) override { unused(); }
  void delete_item(const std::wstring&, bool) override { unused(); }
  void delete_item(boost::shared_ptr<vfs::item>, bool) override { unused(); }
  boost::shared_ptr<vfs::file> create_file(const std::wstring&) override { unused(); }
  boost::shared_ptr<vfs::file> create_file(const std::wstring&, std::int64_t) override { unused(); }
  boost::shared_ptr<vfs::file> open_file(const std::wstring&, int, std::int64_t, const std::string&) override { unused(); }
  boost::shared_ptr<vfs::file> create_file_type(const std::string&) override { unused(); }
  boost::shared_ptr<vfs::directory> create_directory(const std::wstring&, int) override { unused(); }
  boost::shared_ptr<vfs::directory> move(boost::shared_ptr<vfs::directory>) override { unused(); }
  boost::shared_ptr<vfs::directory> copy(boost::shared_ptr<vfs::directory>, bool) override { unused(); }
  void sharing(const std::string&) override { unused(); }
  void set_share_mode(const std::string&, int) override { unused(); }
  void delete_sharing_with_user(const std::string&) override { unused(); }
  boost::shared_ptr<std::list<boost::shared_ptr<sharewith_item>>> get_sharewith_items(bool) override { unused(); }
  void set_access_with_child_files(int) override { unused(); }
};

class file_double : public item_double<vfs::file> {
 public:
  std::int64_t size = 0;
  std::string hash;  // empty: as a service that reports none
  std::list<version_info> versions;
  std::list<boost::shared_ptr<vfs::file>> version_files;  // one per entry of `versions`, same order
  int version_listings = 0;

  int get_type() override { return vfs::item::type_file; }
  vfs::safe_data_between_modules<std::string> get_direct_link() override { unused(); }
  vfs::safe_data_between_modules<std::string> get_direct_link2() override { unused(); }
  vfs::safe_data_between_modules<std::string> get_stream_link() override { unused(); }
  vfs::safe_data_between_modules<std::string> get_stream_link2() override { unused(); }
  vfs::safe_data_between_modules<std::string> get_html_embed() override { unused(); }
  vfs::safe_data_between_modules<std::string> get_edit_link() override { unused(); }
  boost::shared_ptr<vfs::file> copy(boost::shared_ptr<vfs::directory>, bool, int) override { unused(); }
  boost::shared_ptr<vfs::file> move(boost::shared_ptr<vfs::directory>, bool) override { unused(); }
  double get_price() override { return 0; }
  void set_price(double) override { unused(); }
  bool has_password() override { return false; }
  void set_password(const std::string&) override { unused(); }
  void open(int, std::int64_t, const std::string&, boost::shared_ptr<vfs::algorithm_controller>) override { unused(); }
  void close(std::int64_t, bool) override { unused(); }
  bool is_bof() override { unused(); }
  bool is_eof() override { unused(); }
  int get_open_mode() override { return 0; }
  std::int64_t get_pos() override { unused(); }
  void seek(std::int64_t, int) override { unused(); }
  int read(char*, int) override { unused(); }
  int write(const char*, int) override { unused(); }
  std::int64_t get_size() override { return size; }
  std::int64_t get_access_time() override { return time; }
  void set_modification_time(std::int64_t) override { unused(); }
  int get_version() override { return 0; }
  boost::shared_ptr<std::list<version_info>> get_versions() override {
    ++version_listings;
    return boost::make_shared<std::list<version_info>>(versions);
  }
  boost::shared_ptr<vfs::file> get_version_file(const version_info& version) override {
    auto file = version_files.begin();
    for (const auto& known : versions) {
      if (known.ID == version.ID) return *file;
      ++file;
    }
    unused();
  }
  void remove_file_version(const version_info&) override { unused(); }
  vfs::safe_data_between_modules<std::string> get_hash() override { return vfs::safe_data_between_modules<std::string>(hash); }
};

inline boost::shared_ptr<vfs::item> file_at(std::int64_t time, std::int64_t size = 10, int attributes = 0) {
  auto file = boost::make_shared<file_double>();
  file->time = time;
  file->size = size;
  file->attributes = attributes;
  return file;
}

inline boost::shared_ptr<vfs::item> folder_at(std::int64_t time, int attributes = vfs::item::attribute_directory) {
  auto folder = boost::make_shared<folder_double>();
  folder->time = time;
  folder->attributes = attributes;
  return folder;
}

// A call and the runtime_exception text it must fail with.
using refused_call = std::pair<std::function<void()>, const char*>;

inline void expect_refused(std::initializer_list<refused_call> calls) {
  for (const auto& [call, message] : calls) {
    try {
      call();
      ADD_FAILURE() << message << " was not raised";
    } catch (const sync::runtime_exception& error) {
      EXPECT_STREQ(error.what(), message);
    }
  }
}

}  // namespace engine_test
