// The threads of a walk: a tree of hundreds of folders is walked on the process's kept worker
// threads, with the same results, stored states and order of events as a walk that reads every
// folder itself.
#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/work_parts.h"
#include "platform/windows.h"
#include "syncmanager/engine/tests/worker_test_support.h"

namespace {

// Every thread the process makes passes through here: counted when made, alive while it runs.
std::atomic<long> threads_made{0};
std::atomic<long> threads_alive{0};
std::atomic<long> most_alive{0};

struct counted_start {
  void* (*start)(void*);
  void* argument;
};

void* run_counted(void* record) {
  const counted_start start = *static_cast<counted_start*>(record);
  delete static_cast<counted_start*>(record);
  const long alive = threads_alive.fetch_add(1) + 1;
  long most = most_alive.load();
  while (alive > most && !most_alive.compare_exchange_weak(most, alive)) {
  }
  void* result = start.start(start.argument);
  threads_alive.fetch_sub(1);
  return result;
}

}  // namespace

// Stands in front of the C library's (or a sanitizer's) thread creation for the whole program.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) noexcept {
  using create_type = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto next = reinterpret_cast<create_type>(::dlsym(RTLD_NEXT, "pthread_create"));
  auto* record = new counted_start{start, argument};
  const int made = next(thread, attributes, &run_counted, record);
  if (made != 0) {
    delete record;
    return made;
  }
  threads_made.fetch_add(1);
  return 0;
}

namespace {

using namespace worker_test;
using sync::binding;

// Keeps every worker thread of the process in a part until released, so that a walk meanwhile
// finds none free and reads each folder on its own thread, one after the other.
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

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t held_ = 0;
  bool released_ = false;
  std::thread holder_;
};

class walk_threads_test : public worker_fixture {
 protected:
  // A tree of `folders` folders with a file each, every tenth with a subfolder and a file in it.
  void make_tree(const std::string& top, int folders) {
    for (int folder = 0; folder < folders; ++folder) {
      const std::string name = top + "/f" + std::to_string(folder);
      put("left/" + name + "/file.txt", "content " + std::to_string(folder));
      if (folder % 10 == 0) put("left/" + name + "/sub/deep.txt", "deep " + std::to_string(folder));
    }
  }

  struct run_record {
    long made = 0;
    long most_alive = 0;
    int result = 0;
    std::string events;
    std::string states;
  };

  // One run of a task over folder `top` on both sides: the threads made and most alive during it,
  // its result, the events it reported and its stored states in the order they were written.
  struct walked_task {
    boost::shared_ptr<sync::binding> task;
    boost::shared_ptr<plain_worker> runner;
  };

  run_record run(const walked_task& walked) {
    const auto& task = walked.task;
    run_record record;
    const std::size_t events_before = gated->dump().size();
    const long made_before = threads_made.load();
    most_alive.store(threads_alive.load());
    run_once(task, walked.runner);
    record.made = threads_made.load() - made_before;
    record.most_alive = most_alive.load();
    record.result = task->get_last_sync_result();
    record.events = gated->dump().substr(events_before);
    record.states = value(
        "SELECT group_concat(relative_path || '|' || name || '|' || src_size || '|' || dst_size, ';') FROM "
        "(SELECT * FROM state WHERE binding_id = " + std::to_string(rid_of(task)) + " ORDER BY rid)");
    return record;
  }

  walked_task task_over(const std::string& top) {
    make_folder("right/" + top);
    const std::wstring name = utils::utf8_to_wstring(top);
    const std::wstring src = L"L:\\" + name;
    const std::wstring dst = L"R:\\" + name;
    auto task = sync_task(binding::synchronization, "sym_tasks_count = 1", src.c_str(), dst.c_str());
    return {task, worker()};
  }
};

// Two equal trees of 300 folders, one walked while every worker is busy (each folder read by the
// walk itself, in turn), one with the workers free: the same results, events in the same order,
// the same states written in the same order; and the walk with free workers makes no thread of
// its own, for the first copy or the unchanged tree, whatever the number of folders.
TEST_F(walk_threads_test, a_wide_tree_is_walked_on_the_kept_workers_as_a_walk_in_turn_would) {
  win::detail::run_parts(2, [](std::size_t) {});  // the workers exist before counting
  make_tree("small", 3);
  make_tree("in_turn", 300);
  make_tree("pooled", 300);
  auto small = task_over("small");
  auto in_turn = task_over("in_turn");
  auto pooled = task_over("pooled");

  const run_record small_first = run(small);
  const run_record small_again = run(small);
  run_record in_turn_first, in_turn_again;
  {
    held_workers held;
    in_turn_first = run(in_turn);
    in_turn_again = run(in_turn);
  }
  const run_record pooled_first = run(pooled);
  const run_record pooled_again = run(pooled);

  for (const run_record* record :
       std::initializer_list<const run_record*>{&small_first, &small_again, &in_turn_first, &in_turn_again, &pooled_first, &pooled_again})
    EXPECT_EQ(record->result, 1);
  EXPECT_EQ(pooled_first.events, in_turn_first.events);
  EXPECT_EQ(pooled_again.events, in_turn_again.events);
  EXPECT_EQ(pooled_first.states, in_turn_first.states);
  EXPECT_EQ(pooled_again.states, in_turn_again.states);
  EXPECT_EQ(count("SELECT COUNT(*) FROM state WHERE binding_id = " + std::to_string(rid_of(pooled.task))),
            300 + 300 + 30 + 30);
  for (int folder = 0; folder < 300; folder += 37) {
    const std::string name = "pooled/f" + std::to_string(folder) + "/file.txt";
    EXPECT_EQ(read("right/" + name), "content " + std::to_string(folder)) << name;
  }
  EXPECT_EQ(read("right/pooled/f290/sub/deep.txt"), "deep 290");

  // Threads the run itself makes (its run thread, the item task queue's) do not grow with the tree.
  EXPECT_LE(pooled_first.made, small_first.made);
  EXPECT_LE(pooled_again.made, small_again.made);
  EXPECT_LE(pooled_first.most_alive, small_first.most_alive + 1);
  EXPECT_LE(pooled_again.most_alive, small_again.most_alive + 1);
  RecordProperty("threads_made_unchanged_300_folders", std::to_string(pooled_again.made));
  std::printf("threads made: small %ld/%ld, pooled %ld/%ld, in turn %ld/%ld; most alive: small %ld/%ld, pooled "
              "%ld/%ld\n",
              small_first.made, small_again.made, pooled_first.made, pooled_again.made, in_turn_first.made,
              in_turn_again.made, small_first.most_alive, small_again.most_alive, pooled_first.most_alive,
              pooled_again.most_alive);
}

}  // namespace
