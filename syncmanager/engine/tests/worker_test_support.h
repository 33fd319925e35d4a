// Fixtures of the worker tests: a plain worker kind over the real base, a scripted question
// handler, a host that can hold a run at a chosen event, and a clock the test moves by hand.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows.h"
#include "syncmanager/engine/binding_worker_base.h"
#include "syncmanager/engine/engine_clock.h"
#include "syncmanager/engine/schedule.h"
#include "syncmanager/engine/tests/run_test_support.h"

namespace worker_test {

using namespace run_test;
using sync::binding_worker_base;

// The base with nothing of its own: runs start only when the test asks.
class plain_worker : public binding_worker_base {
 public:
  using binding_worker_base::binding_worker_base;
  using binding_worker_base::keep_waiting;
  using binding_worker_base::walk_directory;
  std::int64_t get_next_occurence_time() override { return 0; }
  void on_sync_finished(int result, const win::path& path, bool) override {
    std::lock_guard<std::mutex> guard(lock_);
    finished_.emplace_back(result, path.wstring());
  }
  std::vector<std::pair<int, std::wstring>> finished() {
    std::lock_guard<std::mutex> guard(lock_);
    return finished_;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<int, std::wstring>> finished_;
};

// Answers the run's questions from a script: 0 not asked, 1 asked (the answer comes later
// through the worker), 2 the host cancelled. `on_ask` runs after each question is recorded.
class scripted_handler : public recording_handler {
 public:
  std::deque<unsigned char> answers;
  unsigned char otherwise = 0;
  std::function<void(int kind)> on_ask;

  unsigned char ask(int kind, const std::wstring& path) override {
    unsigned char given;
    {
      std::lock_guard<std::mutex> guard(lock_);
      asked_.emplace_back(kind, path);
      given = answers.empty() ? otherwise : answers.front();
      if (!answers.empty()) answers.pop_front();
    }
    if (on_ask) on_ask(kind);
    return given;
  }
  void request_timed_out(int kind, const std::wstring&) override { note("timed_out", kind); }
  void request_password(int kind, const std::wstring&) override { note("password", kind); }

  std::vector<std::pair<int, std::wstring>> asked() {
    std::lock_guard<std::mutex> guard(lock_);
    return asked_;
  }
  std::vector<std::string> follow_ups() {
    std::lock_guard<std::mutex> guard(lock_);
    return follow_ups_;
  }

 private:
  void note(const char* what, int kind) {
    std::lock_guard<std::mutex> guard(lock_);
    follow_ups_.push_back(std::string(what) + " " + std::to_string(kind));
  }
  std::mutex lock_;
  std::vector<std::pair<int, std::wstring>> asked_;
  std::vector<std::string> follow_ups_;
};

// The host of the worker tests: records (event, path) in order, where the path is the item task's
// relative path or, for "folder changed", the run's current folder; and can hold the reporting
// thread at one (event, path) until the test lets it go.
class gated_feedback : public recording_feedback {
 public:
  void notify(int code, int state, boost::shared_ptr<sync::binding> task, boost::shared_ptr<sync::task> item_task,
              const std::wstring& text) override {
    recording_feedback::notify(code, state, task, item_task, text);
    std::wstring path;
    if (item_task) {
      path = item_task->get_relative_path().wstring();
    } else if (code == sync::ui_feedback::event_message && task) {
      task->get_sync_progress_info(path);
    }
    std::unique_lock<std::mutex> guard(lock_);
    order_.emplace_back(code, path);
    if (!(gate_armed_ && code == gate_code_ && path == gate_path_)) return;
    gate_armed_ = false;
    held_ = true;
    changed_.notify_all();
    changed_.wait_for(guard, std::chrono::seconds(10), [&] { return !held_; });
    held_ = false;
  }

  void hold_at(int code, const std::wstring& path) {
    std::lock_guard<std::mutex> guard(lock_);
    gate_armed_ = true;
    gate_code_ = code;
    gate_path_ = path;
  }
  bool await_held() {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return held_; });
  }
  void let_go() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      held_ = false;
    }
    changed_.notify_all();
  }
  std::string dump() {
    std::lock_guard<std::mutex> guard(lock_);
    std::string text;
    for (const auto& [code, path] : order_) text += std::to_string(code) + ":" + utils::wstring_to_utf8(path) + " ";
    return text;
  }
  // The position of the first (event, path) in the order, -1 when it never came.
  int position(int code, const std::wstring& path) {
    std::lock_guard<std::mutex> guard(lock_);
    for (std::size_t i = 0; i < order_.size(); ++i)
      if (order_[i].first == code && order_[i].second == path) return static_cast<int>(i);
    return -1;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<int, std::wstring>> order_;
  bool gate_armed_ = false;
  int gate_code_ = 0;
  std::wstring gate_path_;
  bool held_ = false;
};

// A schedule of one type; the run reads nothing else of it.
class schedule_of_type : public sync::schedule {
 public:
  explicit schedule_of_type(int type) : type_(type) {}
  std::int64_t get_next_occurence_time(std::int64_t) override { return 0; }
  std::int64_t get_next_stop_time(std::int64_t) override { return 0; }
  bool check_additional_conditions() override { return true; }
  bool get_enabled() override { return true; }
  void set_enabled(bool) override { unused(); }
  int get_type() override { return type_; }
  void set_type(int) override { unused(); }
  std::int64_t get_daily_start_time(int) override { return 0; }
  void set_daily_start_time(int, std::int64_t) override { unused(); }
  std::uint16_t get_daily_week_mask() override { return 0; }
  void set_daily_week_mask(std::uint16_t) override { unused(); }
  std::int64_t get_daily_stop_time(int) override { return 0; }
  void set_daily_stop_time(int, std::int64_t) override { unused(); }
  std::uint16_t get_daily_stop_week_mask() override { return 0; }
  void set_daily_stop_week_mask(std::uint16_t) override { unused(); }
  bool get_on_idle_flag() override { return false; }
  void set_on_idle_flag(bool) override { unused(); }
  std::int64_t get_on_idle_delay() override { return 0; }
  void set_on_idle_delay(std::int64_t) override { unused(); }
  bool get_daily_stop_delayed() override { return false; }
  void set_daily_stop_delayed(bool) override { unused(); }

 private:
  int type_;
};

// A task whose schedules the test sets (the task object itself keeps them in memory only).
class task_with_schedules : public sync::binding_impl {
 public:
  using binding_impl::binding_impl;
  sync::schedule_list schedules;
  sync::schedule_list get_schedules() override { return schedules; }
};

class worker_fixture : public run_fixture {
 protected:
  void SetUp() override {
    run_fixture::SetUp();
    if (HasFatalFailure()) return;
    feedback = gated;
    gated->handler = handler;
    previous_factory_ = sync::set_binding_worker_factory(
        [this](int, int, boost::weak_ptr<sync::binding> task, boost::shared_ptr<sync::binding_impl::activate_extra_parameters>) {
          auto made = boost::make_shared<plain_worker>(task);
          made->start();
          std::lock_guard<std::mutex> guard(workers_lock_);
          last_worker_ = made;
          return made;
        });
    previous_clock_ = sync::set_time_source([this] { return now.load(); });
    previous_root_name_ = sync::set_root_name_source([] { return std::string("Cloud Drive"); });
  }
  void TearDown() override {
    gated->let_go();
    sync::set_root_name_source(previous_root_name_);
    sync::set_time_source(previous_clock_);
    sync::set_binding_worker_factory(previous_factory_);
    run_fixture::TearDown();
  }

  // A task of the type in service from L:\ to R:\ (or the given folders), with its worker.
  boost::shared_ptr<sync::binding> sync_task(int type, const std::string& settings = {}, const wchar_t* src = L"L:\\",
                                             const wchar_t* dst = L"R:\\") {
    auto task = task_of(type, settings);
    if (!task) return task;
    task->set_src_path(win::path(src));
    task->set_dst_path(win::path(dst));
    return task;
  }

  // A file below the test folder, its folders made first.
  void put(const std::string& relative, const std::string& content = "data") {
    std::filesystem::create_directories(std::filesystem::path(host(relative)).parent_path());
    write(relative, content);
  }

  boost::shared_ptr<plain_worker> worker() {
    std::lock_guard<std::mutex> guard(workers_lock_);
    return last_worker_.lock();
  }

  // The texts of the errors the runs logged, in order.
  std::vector<std::string> error_texts() {
    std::vector<std::string> texts;
    for (const auto& call : gated->run_logger->of("error")) texts.push_back(call.text);
    return texts;
  }

  // Runs the whole task with the task of file `first` held at its start: the walk must queue file
  // `second` meanwhile without waiting, and enter folder `folder` only once both tasks ended.
  void run_with_first_file_held(const boost::shared_ptr<sync::binding>& task,
                                const boost::shared_ptr<plain_worker>& runner, const std::wstring& first,
                                const std::wstring& second, const std::wstring& folder) {
    gated->hold_at(sync::event_task_started, first);
    task->start_sync(true);
    ASSERT_TRUE(gated->await_held());
    EXPECT_TRUE(await([&] { return gated->position(sync::event_task_started, second) >= 0; }));
    EXPECT_EQ(gated->position(sync::ui_feedback::event_message, folder), -1);
    gated->let_go();
    ASSERT_TRUE(await([&] { return !runner->is_running(); }, std::chrono::seconds(20)));
    const int folder_entered = gated->position(sync::ui_feedback::event_message, folder);
    ASSERT_GE(folder_entered, 0) << gated->dump();
    EXPECT_LT(gated->position(sync::event_task_finished, first), folder_entered);
    EXPECT_LT(gated->position(sync::event_task_finished, second), folder_entered);
  }

  // Runs one task per case from a row folder "rowN" below L:\ to the destination `task_for(row)`
  // names, and checks the results 1, 5, 7 and 4: a clean run, a file task ended with a warning, a
  // file task that failed while the walk went on (its row also holds "ok.txt" with "fine"), and a
  // walk ended by the run path's file "a&b" meeting the destination folder of that name, which
  // `destination_folder(row + "/a&b")` makes. The different-types error is the last one logged.
  void run_results_table(const std::function<boost::shared_ptr<sync::binding>(const std::string& row)>& task_for,
                         const std::function<void(const std::string& path)>& destination_folder) {
    HANDLE held = INVALID_HANDLE_VALUE;
    struct result_case {
      const char* what;
      std::function<void(const std::string& row)> prepare;
      const wchar_t* item_name;
      int expected;
    };
    const result_case cases[] = {
        {"a clean run", [&](const std::string& row) { put("left/" + row + "/a.txt"); }, L"", 1},
        {"a task that ended with a warning", [&](const std::string& row) { put("left/" + row + "/a.txt"); }, L"", 5},
        {"a failed task, the walk completed",
         [&](const std::string& row) {
           put("left/" + row + "/locked.txt");
           put("left/" + row + "/ok.txt", "fine");
           const std::wstring locked = L"L:\\" + utils::utf8_to_wstring(row) + L"\\locked.txt";
           // Held open without sharing: the copy cannot read it.
           held = CreateFileW(locked.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
           ASSERT_NE(held, INVALID_HANDLE_VALUE);
         },
         L"", 7},
        {"a walk ended by an exception",
         [&](const std::string& row) {
           put("left/" + row + "/a&b");
           destination_folder(row + "/a&b");
         },
         L"a&b", 4},
    };
    int n = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string row = "row" + std::to_string(++n);
      make_folder("left/" + row);
      c.prepare(row);
      auto task = task_for(row);
      if (n == 2) task->get_rules()->set_action(sync::created, sync::absent, sync::warn_destination_pending);
      if (*c.item_name) task->set_item_name(win::path(c.item_name));
      run_once(task, worker());
      EXPECT_EQ(task->get_last_sync_result(), c.expected) << ::testing::PrintToString(error_texts());
      if (held != INVALID_HANDLE_VALUE) {
        CloseHandle(held);
        held = INVALID_HANDLE_VALUE;
      }
    }
    const auto texts = error_texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(),
              "Source item \"a&&b\" is file, destination item \"a&&b\" is directory. Items of different types can not "
              "be compared.");
  }

  // Starts a run of the whole task and waits for its end.
  void run_once(const boost::shared_ptr<sync::binding>& task, const boost::shared_ptr<plain_worker>& runner) {
    task->start_sync(true);
    ASSERT_TRUE(await([&] { return !runner->is_running(); }, std::chrono::seconds(20)));
    EXPECT_EQ(runner->get_state(), sync::binding_worker::state_idle);
  }

  boost::shared_ptr<gated_feedback> gated = boost::make_shared<gated_feedback>();
  boost::shared_ptr<scripted_handler> handler = boost::make_shared<scripted_handler>();
  std::atomic<std::int64_t> now{1700000000};

 private:
  sync::binding_worker_factory previous_factory_;
  sync::time_source previous_clock_;
  sync::root_name_source previous_root_name_;
  std::mutex workers_lock_;
  boost::weak_ptr<plain_worker> last_worker_;
};

}  // namespace worker_test
