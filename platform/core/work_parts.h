// Work split into parts and run on the process's worker threads and the calling thread at once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace win::detail {

// Calls part(0) … part(parts - 1), each once, on the calling thread and on the process's worker
// threads, and returns when every call has returned. The worker threads are made once per process
// and kept, so a caller that splits small jobs pays for no thread of its own. The calling thread
// takes parts too: a call ends even when every worker is busy with other callers' parts, when a
// part itself splits its work the same way, or in a forked child, which has no workers. The first
// exception a part throws is thrown again here once all parts have ended.
void run_parts(std::size_t parts, const std::function<void(std::size_t)>& part);

struct started_batch;

// One part handed to the process's worker threads now and finished later by whoever comes first:
// a worker that is free takes it, and `finish` runs it on the calling thread if none has yet. A
// caller that reads ahead this way never waits for a queue, so no number of parts started at once
// needs more threads than the workers, and no part that waits for another can stall them.
class started_part {
 public:
  // Offers `part` to the workers (none in a forked child or where none could be made: it then
  // runs at `finish`).
  explicit started_part(std::function<void()> part);
  // A part no worker has taken is dropped unrun; one under way is waited for.
  ~started_part();
  started_part(const started_part&) = delete;
  started_part& operator=(const started_part&) = delete;

  // Returns once the part has run, here or on a worker, and throws again what it threw. Once only.
  void finish();

 private:
  std::shared_ptr<started_batch> work_;
  bool finished_ = false;
};

// How many worker threads the process keeps (started on first use): one less than the processors.
std::size_t worker_count();

}  // namespace win::detail
