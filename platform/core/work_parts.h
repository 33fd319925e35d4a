// Work split into parts and run on the process's worker threads and the calling thread at once.
#pragma once

#include <cstddef>
#include <functional>

namespace win::detail {

// Calls part(0) … part(parts - 1), each once, on the calling thread and on the process's worker
// threads, and returns when every call has returned. The worker threads are made once per process
// and kept, so a caller that splits small jobs pays for no thread of its own. The calling thread
// takes parts too: a call ends even when every worker is busy with other callers' parts, when a
// part itself splits its work the same way, or in a forked child, which has no workers. The first
// exception a part throws is thrown again here once all parts have ended.
void run_parts(std::size_t parts, const std::function<void(std::size_t)>& part);

// How many worker threads the process keeps (started on first use): one less than the processors.
std::size_t worker_count();

}  // namespace win::detail
