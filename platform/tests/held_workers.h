// Tests' hold on the process's worker threads: while one lives, every worker is busy in a part of
// its own, so anything started meanwhile is left to its caller.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "platform/core/work_parts.h"

namespace qm_test {

class held_workers {
 public:
  held_workers() {
    holder_ = std::thread([this] {
      win::detail::run_parts(win::detail::worker_count() + 1, [this](std::size_t) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
      });
    });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return held_ == win::detail::worker_count() + 1; });
  }
  ~held_workers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    holder_.join();
  }
  held_workers(const held_workers&) = delete;
  held_workers& operator=(const held_workers&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t held_ = 0;
  bool released_ = false;
  std::thread holder_;
};

}  // namespace qm_test
