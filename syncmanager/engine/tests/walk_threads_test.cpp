// The threads of a walk: a tree of hundreds of folders is walked on the process's kept worker
// threads, with the same results, stored states and order of events as a walk that reads every
// folder itself.
#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "platform/core/work_parts.h"
#include "platform/tests/held_workers.h"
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

using qm_test::held_workers;

class walk_threads_test : public worker_fixture {
 protected:
  // A tree of `folders` folders, every tenth with a file and a subfolder with a file in it (each
  // item stored is a commit of its own, which a loaded machine makes slowly).
  void make_tree(const std::string& top, int folders) {
    for (int folder = 0; folder < folders; ++folder) {
      const std::string name = top + "/f" + std::to_string(folder);
      make_folder("left/" + name);
      if (folder % 10 != 0) continue;
      put("left/" + name + "/file.txt", "content " + std::to_string(folder));
      put("left/" + name + "/sub/deep.txt", "deep " + std::to_string(folder));
    }
  }

  struct run_record {
    long made = 0;
    long most_alive = 0;
    int result = 0;
    std::string events;
    std::string states;
  };

  // One run of a task: the threads made and most alive during it, its result, the events it
  // reported and its stored states.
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
    // A first copy of hundreds of items commits each one: on a loaded machine that takes a while.
    task->start_sync(true);
    EXPECT_TRUE(await([&] { return !walked.runner->is_running(); }, std::chrono::seconds(240)));
    record.made = threads_made.load() - made_before;
    record.most_alive = most_alive.load();
    record.result = task->get_last_sync_result();
    record.events = gated->dump().substr(events_before);
    record.states = value(
        "SELECT group_concat(relative_path || '|' || name || '|' || src_size || '|' || dst_size, ';') FROM "
        "(SELECT * FROM state WHERE binding_id = " + std::to_string(rid_of(task)) + " ORDER BY relative_path, name)");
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

// A tree of 300 folders copied, then walked unchanged once while every worker is busy (each folder
// read by the walk itself, in turn) and once with the workers free: the same results, stored states
// and events in the same order; and the walk with free workers makes no thread of its own, whatever
// the number of folders.
TEST_F(walk_threads_test, a_wide_tree_is_walked_on_the_kept_workers_as_a_walk_in_turn_would) {
  win::detail::run_parts(2, [](std::size_t) {});  // the workers exist before counting
  make_tree("small", 3);
  make_tree("wide", 300);
  auto small = task_over("small");
  auto wide = task_over("wide");

  const run_record small_first = run(small);
  const run_record small_again = run(small);
  const run_record wide_first = run(wide);
  run_record in_turn;
  {
    held_workers held;
    in_turn = run(wide);
  }
  const run_record pooled = run(wide);

  for (const run_record* record : std::initializer_list<const run_record*>{&small_first, &small_again, &wide_first, &in_turn, &pooled})
    EXPECT_EQ(record->result, 1);
  EXPECT_EQ(pooled.events, in_turn.events);
  EXPECT_NE(pooled.events.find("4:f299"), std::string::npos) << pooled.events.substr(0, 300);
  EXPECT_EQ(pooled.states, in_turn.states);
  EXPECT_EQ(pooled.states, wide_first.states);
  EXPECT_EQ(count("SELECT COUNT(*) FROM state WHERE binding_id = " + std::to_string(rid_of(wide.task))),
            300 + 30 + 30 + 30);
  for (int folder = 0; folder < 300; folder += 70) {
    const std::string name = "wide/f" + std::to_string(folder) + "/file.txt";
    EXPECT_EQ(read("right/" + name), "content " + std::to_string(folder)) << name;
  }
  EXPECT_EQ(read("right/wide/f290/sub/deep.txt"), "deep 290");

  // Threads the run itself makes (its run thread, the item task queue's) do not grow with the tree.
  EXPECT_LE(wide_first.made, small_first.made);
  EXPECT_LE(pooled.made, small_again.made);
  EXPECT_LE(in_turn.made, small_again.made);
  EXPECT_LE(pooled.most_alive, small_again.most_alive + 1);
  std::printf("threads made: small %ld/%ld, wide %ld/%ld (workers held %ld); most alive: small %ld/%ld, wide %ld/%ld\n",
              small_first.made, small_again.made, wide_first.made, pooled.made, in_turn.made, small_first.most_alive,
              small_again.most_alive, wide_first.most_alive, pooled.most_alive);
}

// A read ahead that finds its level's reads already holding their share of entries leaves its
// folder to the walk. With no entries allowed ahead every folder is read by the walk itself, with
// a few some are; either way an unchanged tree walks to the same events and stored states as with
// the usual limits, and nothing on either side is taken for gone.
TEST_F(walk_threads_test, folders_left_to_the_walk_by_the_entries_bound_are_walked_as_folders_read_ahead) {
  struct restored_limits {
    sync::binding_worker_base::read_ahead_limits kept = sync::binding_worker_base::reads_ahead();
    ~restored_limits() { sync::binding_worker_base::reads_ahead() = kept; }
  } restore;
  auto& limits = sync::binding_worker_base::reads_ahead();
  make_tree("bounded", 60);
  auto bounded = task_over("bounded");
  const run_record first = run(bounded);
  const run_record usual = run(bounded);
  limits.entries = 0;
  const run_record none_ahead = run(bounded);
  limits.entries = 5;
  limits.folders = 8;
  const run_record few_ahead = run(bounded);

  for (const run_record* record : {&first, &usual, &none_ahead, &few_ahead}) EXPECT_EQ(record->result, 1);
  EXPECT_NE(usual.events.find("4:f59"), std::string::npos) << usual.events.substr(0, 300);
  EXPECT_EQ(none_ahead.events, usual.events);
  EXPECT_EQ(few_ahead.events, usual.events);
  EXPECT_EQ(usual.states, first.states);
  EXPECT_EQ(none_ahead.states, first.states);
  EXPECT_EQ(few_ahead.states, first.states);
  EXPECT_EQ(count("SELECT COUNT(*) FROM state WHERE binding_id = " + std::to_string(rid_of(bounded.task))),
            60 + 6 + 6 + 6);
  for (const char* side : {"left/", "right/"}) {
    EXPECT_EQ(read(std::string(side) + "bounded/f50/file.txt"), "content 50") << side;
    EXPECT_EQ(read(std::string(side) + "bounded/f0/sub/deep.txt"), "deep 0") << side;
  }
}

}  // namespace
