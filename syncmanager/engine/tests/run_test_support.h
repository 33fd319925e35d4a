// Fixtures of the run tests: two temporary folders mapped as drives L: and R:, tasks that report to
// a recording host (events, a recording logger and question handler), and waits on conditions.
#pragma once

#include <gtest/gtest.h>

#include <utime.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "client/vfs/exceptions.h"
#include "client/vfs/local/directory.h"
#include "syncmanager/engine/logger.h"
#include "syncmanager/engine/rules.h"
#include "syncmanager/engine/task_impl.h"
#include "syncmanager/engine/tests/engine_test_support.h"
#include "syncmanager/engine/ui_feedback.h"
#include "utils/text_conversion.h"

namespace run_test {

using namespace engine_test;
using item_ptr = boost::shared_ptr<vfs::item>;
using folder_ptr = boost::shared_ptr<vfs::directory>;

// One call the run made on its logger.
struct logged {
  std::string kind;  // "task", "error", "skipped", "filtered", "notification", "begin", "end"
  int code = 0;      // status, severity, reason or event
  std::wstring path;
  std::string text;
};

class recording_logger : public sync::logger {
 public:
  bool fail_begin = false;  // begin_session throws
  bool fail_logging = false;  // every other operation throws after recording

  void log_task(boost::shared_ptr<sync::task> item_task) override {
    add({"task", item_task->get_status(), item_task->get_relative_path().wstring(), item_task->get_status_text()});
  }
  void log_error(const std::exception& error, const win::path& path, int severity) override {
    add({"error", severity, path.wstring(), error.what()});
  }
  void log_skipped(int reason, const win::path& path) override { add({"skipped", reason, path.wstring(), {}}); }
  void log_filtered(int reason, const win::path& path, boost::shared_ptr<sync::filter>) override {
    add({"filtered", reason, path.wstring(), {}});
  }
  void log_notification(int event) override { add({"notification", event, {}, {}}); }
  void begin_session() override {
    record({"begin", 0, {}, {}});
    if (fail_begin) throw std::runtime_error("the log cannot be opened");
  }
  void end_session() override { add({"end", 0, {}, {}}); }
  std::string get_id() override { return "log"; }

  std::vector<logged> of(const std::string& kind) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<logged> found;
    for (const auto& call : calls_)
      if (call.kind == kind) found.push_back(call);
    return found;
  }

 private:
  void record(logged call) {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(std::move(call));
  }
  void add(logged call) {
    record(std::move(call));
    if (fail_logging) throw std::runtime_error("the log is broken");
  }
  std::mutex lock_;
  std::vector<logged> calls_;
};

class recording_handler : public sync::user_interaction_handler {
 public:
  int upload_cache_answer = 1;
  std::vector<std::uint64_t> sizes_asked;

  unsigned char ask(int, const std::wstring&) override { return 0; }
  void request_timed_out(int, const std::wstring&) override {}
  void request_password(int, const std::wstring&) override {}
  // Several file tasks of a run ask at once.
  int use_upload_cache(std::uint64_t size) override {
    std::lock_guard<std::mutex> guard(asked_lock_);
    sizes_asked.push_back(size);
    return upload_cache_answer;
  }

 private:
  std::mutex asked_lock_;
};

// The host: records every event with the item task's status at that moment. Item tasks are kept by
// address only: holding them would close a ring (task, binding, host) that is never freed.
class recording_feedback : public sync::ui_feedback {
 public:
  struct event {
    int code;
    const sync::task* item_task;
    int status;
  };
  boost::shared_ptr<recording_logger> run_logger = boost::make_shared<recording_logger>();
  boost::shared_ptr<recording_handler> handler = boost::make_shared<recording_handler>();

  void notify(int code, int, boost::shared_ptr<sync::binding>, boost::shared_ptr<sync::task> item_task,
              const std::wstring&) override {
    const int status = item_task ? item_task->get_status() : -1;
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back({code, item_task.get(), status});
  }
  boost::shared_ptr<sync::logger> create_logger(boost::shared_ptr<sync::binding>) override { return run_logger; }
  boost::shared_ptr<sync::user_interaction_handler> get_user_interaction_handler(boost::shared_ptr<sync::binding>) override {
    return handler;
  }

  // The statuses an item task showed with its "changed" events, in order, repeats folded.
  std::vector<int> statuses_of(const boost::shared_ptr<sync::task>& item_task) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<int> seen;
    for (const auto& e : events_)
      if (e.item_task == item_task.get() && e.code == sync::event_task_changed && (seen.empty() || seen.back() != e.status))
        seen.push_back(e.status);
    return seen;
  }
  int count(int code, const boost::shared_ptr<sync::task>& item_task = {}) {
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (const auto& e : events_)
      if (e.code == code && (!item_task || e.item_task == item_task.get())) ++n;
    return n;
  }

 private:
  std::mutex lock_;
  std::vector<event> events_;
};

// Waits up to ten seconds for the condition; the answer says whether it came.
inline bool await(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Two sides of a sync task: L: (source) and R: (destination), each a fresh temporary folder.
class run_fixture : public engine_fixture {
 protected:
  void SetUp() override {
    engine_fixture::SetUp();
    if (HasFatalFailure()) return;
    make_folder("left");
    make_folder("right");
    left_drive_ = std::make_unique<win::scoped_drive>(L"L:", host("left"));
    right_drive_ = std::make_unique<win::scoped_drive>(L"R:", host("right"));
  }
  void TearDown() override {
    left_drive_.reset();
    right_drive_.reset();
    engine_fixture::TearDown();
  }

  // A task of the type in service (with a worker that answers `answer_questions`), reporting to
  // `feedback`; `settings` is an SQL assignment list for its row, as "sym_tasks_count = 2".
  boost::shared_ptr<sync::binding> task_of(int type, const std::string& settings = {}) {
    auto created = sync::binding_impl::create_binding(type, container, feedback);
    const auto rid = rid_of(created);
    if (!settings.empty()) sql("UPDATE bindings SET " + settings + " WHERE rid = " + std::to_string(rid));
    for (const auto& task : sync::binding_impl::load_bindings(container, feedback)) {
      if (rid_of(task) != rid) continue;
      boost::static_pointer_cast<sync::binding_impl>(task)->start_worker({});
      return task;
    }
    ADD_FAILURE() << "no task " << rid;
    return {};
  }

  static folder_ptr left() { return boost::make_shared<vfs_local::directory>(win::path(L"L:\\")); }
  static folder_ptr right() { return boost::make_shared<vfs_local::directory>(win::path(L"R:\\")); }
  static folder_ptr local_folder(const wchar_t* path) { return boost::make_shared<vfs_local::directory>(win::path(path)); }
  static item_ptr item_in(const folder_ptr& folder, const std::wstring& name) {
    try {
      return folder->get_item(name, true);
    } catch (const vfs::item_not_found_exception&) {
      return {};
    }
  }

  // An item task for the name as the walk makes it: the items found on both drives, no stored state.
  boost::shared_ptr<sync::task_impl> item_task(const boost::shared_ptr<sync::binding>& owner, const std::wstring& name,
                                               boost::shared_ptr<sync::item_state> stored = {}) {
    return boost::make_shared<sync::task_impl>(owner, stored, win::path(name), item_in(left(), name),
                                               item_in(right(), name), left(), right());
  }

  // A file below the test folder with content and modification time (seconds since 1970).
  void write_at(const std::string& relative, const std::string& content, std::int64_t time) {
    write(relative, content);
    utimbuf times{static_cast<time_t>(time), static_cast<time_t>(time)};
    ASSERT_EQ(::utime(host(relative).c_str(), &times), 0);
  }
  bool exists(const std::string& relative) const { return std::filesystem::exists(host(relative)); }

  // Stored (src_date, src_size, dst_date, dst_size) of the name, empty when there is no row.
  std::vector<std::string> state_of(const std::string& name) {
    auto found = rows("SELECT src_date, src_size, dst_date, dst_size FROM state WHERE name = '" + name + "'");
    return found.empty() ? std::vector<std::string>() : found.front();
  }

  boost::shared_ptr<recording_feedback> feedback = boost::make_shared<recording_feedback>();

 private:
  std::unique_ptr<win::scoped_drive> left_drive_;
  std::unique_ptr<win::scoped_drive> right_drive_;
};

}  // namespace run_test
