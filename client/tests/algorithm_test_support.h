// Test support for the long-running algorithms: a thread-safe controller that records every call
// and answers as the test tells it, and awaiting conditions on what it recorded.
#pragma once

#include "client/vfs/algorithm_controller.h"
#include "client/vfs/exceptions.h"
#include "client/vfs/model.h"
#include "platform/core/handle.h"
#include "platform/files/attributes.h"
#include "platform/files/file_handle.h"

#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace algorithm_test {

// The text of a recorded failure.
inline std::string what(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "?";
  }
}

// A local item that is gone (the source of a finished move) has no name to read any more.
inline std::wstring name_of(const boost::shared_ptr<vfs::item>& subject) {
  try {
    return subject ? subject->get_name().get() : std::wstring();
  } catch (const vfs::item_not_found_exception&) {
    return L"<gone>";
  }
}

// One call of the controller.
struct call {
  std::string kind;  // "retry", "yesno", "notify", "set_items", "set_item", "bytes", "count", "paused", "key"
  int code = -1;     // operation or question code
  std::wstring source;
  std::wstring target;
  std::wstring path;  // relative path(s) named
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string error;  // text of the failure offered with a retry question
};

inline call make_call(std::string kind, int code, std::wstring source = {}, std::wstring target = {},
                      std::wstring path = {}, std::uint64_t done = 0, std::uint64_t total = 0,
                      std::string error = {}) {
  return call{std::move(kind), code, std::move(source), std::move(target), std::move(path), done, total,
              std::move(error)};
}

// Answers every question "no" and never pauses or cancels unless the test sets a policy. Every
// operation may be called from several threads at once.
class recording_controller : public vfs::algorithm_controller {
 public:
  // Policies; set before the algorithm starts (or under `lock` while it runs).
  std::function<bool(const call&)> retry_answer = [](const call&) { return false; };
  std::function<bool(const call&)> yesno_answer = [](const call&) { return false; };
  // Called after each recorded byte progress; a test may set `cancel` or `pause` from here.
  std::function<void(const call&)> on_bytes;

  bool ask_retry(int operation, std::exception_ptr error, boost::shared_ptr<vfs::item> source,
                 boost::shared_ptr<vfs::item> target) override {
    call c = make_call("retry", operation, name_of(source), name_of(target), {}, 0, 0, what(error));
    record(c);
    return retry_answer(c);
  }
  bool ask_retry(int operation, std::exception_ptr error, boost::shared_ptr<vfs::item> subject) override {
    call c = make_call("retry", operation, name_of(subject), {}, {}, 0, 0, what(error));
    record(c);
    return retry_answer(c);
  }
  bool ask_yesno(int question, boost::shared_ptr<vfs::item> source, boost::shared_ptr<vfs::item> target) override {
    call c = make_call("yesno", question, name_of(source), name_of(target), {}, 0, 0, {});
    record(c);
    return yesno_answer(c);
  }
  bool ask_yesno(int question, boost::shared_ptr<vfs::item> subject) override {
    call c = make_call("yesno", question, name_of(subject), {}, {}, 0, 0, {});
    record(c);
    return yesno_answer(c);
  }
  void notify(bool, int operation, boost::shared_ptr<vfs::item> source, boost::shared_ptr<vfs::item> target,
              const win::path& source_path, const win::path& target_path) override {
    record(make_call("notify", operation, name_of(source), name_of(target), source_path.wstring() + L"|" + target_path.wstring()));
  }
  void notify(bool, int operation, boost::shared_ptr<vfs::item> subject, const win::path& path) override {
    record(make_call("notify", operation, name_of(subject), {}, path.wstring()));
  }
  void interruption_point() override {
    if (cancel) throw vfs::algorithm_cancel_exception();
  }
  void set_items(boost::shared_ptr<vfs::item> source, boost::shared_ptr<vfs::item> target,
                 const win::path& source_path, const win::path& target_path) override {
    record(make_call("set_items", -1, name_of(source), name_of(target), source_path.wstring() + L"|" + target_path.wstring()));
  }
  void set_item(boost::shared_ptr<vfs::item> subject, const win::path& path) override {
    record(make_call("set_item", -1, name_of(subject), {}, path.wstring()));
  }
  void set_progress_bytes(std::uint64_t done, std::uint64_t total, bool) override {
    call c = make_call("bytes", -1, {}, {}, {}, done, total, {});
    record(c);
    if (on_bytes) on_bytes(c);
  }
  void set_progress_count(std::uint64_t done, std::uint64_t total) override {
    record(make_call("count", -1, {}, {}, {}, done, total, {}));
  }
  bool paused() override {
    std::lock_guard<std::mutex> guard(lock);
    ++paused_polls;
    changed.notify_all();
    return pause;
  }
  bool encryption_key_required(int operation, const vfs::encryption_key_required_exception&,
                               boost::shared_ptr<vfs::item> source, boost::shared_ptr<vfs::item> target) override {
    record(make_call("key", operation, name_of(source), name_of(target)));
    return false;
  }
  bool encryption_key_required(int operation, const vfs::encryption_key_not_set_exception&,
                               boost::shared_ptr<vfs::item> source, boost::shared_ptr<vfs::item> target) override {
    record(make_call("key", operation, name_of(source), name_of(target)));
    return false;
  }
  void notify_begin() override {}
  void notify_end() override {}

  void set_pause(bool value) {
    std::lock_guard<std::mutex> guard(lock);
    pause = value;
  }

  // Waits (bounded) until `condition` holds over the recorded calls; false on time-out.
  bool await(const std::function<bool(const std::vector<call>&, int paused_polls)>& condition) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(30), [&] { return condition(calls, paused_polls); });
  }

  std::vector<call> recorded() {
    std::lock_guard<std::mutex> guard(lock);
    return calls;
  }
  std::vector<call> recorded(const std::string& kind) {
    std::vector<call> result;
    for (const auto& c : recorded())
      if (c.kind == kind) result.push_back(c);
    return result;
  }
  int polls() {
    std::lock_guard<std::mutex> guard(lock);
    return paused_polls;
  }

  std::atomic<bool> cancel{false};

 private:
  void record(const call& c) {
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(c);
    changed.notify_all();
  }

  std::mutex lock;
  std::condition_variable changed;
  std::vector<call> calls;
  int paused_polls = 0;
  bool pause = false;
};

// Holds a file open for reading, sharing only what `share` allows, until released: a file nobody
// else may open (share 0), or one that cannot be deleted meanwhile.
class file_lock {
 public:
  explicit file_lock(const std::wstring& path, DWORD share = 0)
      : handle_(::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr)) {}
  ~file_lock() { release(); }
  file_lock(const file_lock&) = delete;
  file_lock& operator=(const file_lock&) = delete;
  bool held() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  void release() {
    if (held()) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

// Byte progress as seen by the caller: done values never exceed their total, and the last one
// reaches it.
inline void expect_progress_reaches(const std::vector<call>& progress, std::uint64_t total) {
  ASSERT_FALSE(progress.empty());
  for (const auto& p : progress) {
    EXPECT_EQ(total, p.total);
    EXPECT_LE(p.done, p.total);
  }
  EXPECT_EQ(total, progress.back().done);
}

}  // namespace algorithm_test
