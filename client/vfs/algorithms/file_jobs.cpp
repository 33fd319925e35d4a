// The transfer and deletion jobs of the worker pools.
#include "client/vfs/algorithms/file_jobs.h"

#include "client/vfs/algorithms/algorithm_controller_wrapper.h"
#include "client/vfs/algorithms/algorithm_steps.h"
#include "client/vfs/exceptions.h"
#include "client/vfs/algorithms/file_algorithms.h"
#include "utils/thread_pool.h"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <algorithm>
#include <stdexcept>

namespace vfs {

namespace {

// What a job leaves in its error slot for a failure the controller did not let skip.
std::exception_ptr plain(const std::exception& e) { return std::make_exception_ptr(std::runtime_error(e.what())); }
std::exception_ptr cancelled() { return std::make_exception_ptr(algorithm_cancel_exception()); }

// Serves the progress figures only, so a size that cannot be read counts as 0 instead of failing
// the job.
std::int64_t size_of(const boost::shared_ptr<item>& subject) {
  auto as_file = boost::dynamic_pointer_cast<file>(subject);
  try {
    return as_file ? as_file->get_size() : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

// The inner try deals with the failure of the file, the outer one with a cancellation, which may
// also come out of the question or the progress calls in the inner handler. The batch's
// accumulators and mutex go to the wrapper; the job itself never touches them.
void transfer_file_job(transfer_file_params params, std::exception_ptr* error) {
  auto wrapper = boost::make_shared<algorithm_controller_wrapper>(params.controller, params.lock, params.total_bytes,
                                                                  params.total_count, params.done_bytes,
                                                                  params.done_count);
  try {
    try {
      process_file(win::path(), boost::dynamic_pointer_cast<file>(params.source), params.source_dir, params.target_dir,
                   wrapper, params.move ? 1 : 0, params.source_path, params.target_path, true);
    } catch (const algorithm_cancel_exception&) {
      // Must come before the general handler, or a cancellation would be offered as a file to
      // skip.
      throw;
    } catch (const std::exception& e) {
      // A refusal fills the error slot and returns before the file is counted as done.
      if (!params.controller->ask_yesno(3, params.source)) {
        *error = plain(e);
        return;
      }
      // A skipped file counts as done once: the wrapper tops up what the job had already reported
      // of it.
      const auto size = static_cast<std::uint64_t>(size_of(params.source));
      wrapper->set_progress_bytes(size, params.total_bytes, false);
      wrapper->set_progress_count(1, params.total_count);
    }
  } catch (const algorithm_cancel_exception&) {
    *error = cancelled();
  }
}

// Works without the wrapper and adds to the batch's accumulators itself. A file that was deleted,
// was already gone or was skipped reaches the same accounting at the end; a refused skip or a
// cancellation does not.
void delete_file_job(delete_file_params params, std::exception_ptr* error) {
  const int operation = params.to_trash ? 3 : 2;
  auto& controller = *params.controller;
  try {
    // Declared outside the inner try so that the accounting can use it after a skipped failure: it
    // then holds the size if that was read in time, else 0.
    std::uint64_t size = 0;
    try {
      // A local file that is gone has no name to read any more: like a deletion that finds
      // nothing, it counts as deleted without a notice.
      win::path name;
      try {
        name = params.entry->get_name().get();
      } catch (const item_not_found_exception&) {
      }
      // An empty name marks a file that was gone before the job began; it adds one to the count
      // and nothing to the bytes.
      if (!name.empty()) {
        controller.set_item(params.entry, name);
        // Read before the deletion, since afterwards there may be no file left to ask.
        size = static_cast<std::uint64_t>(size_of(params.entry));
        steps::retrying(
            [&] {
              // Inside the repeated step, so each new attempt respects a pause as well.
              steps::wait_while_paused(controller);
              try {
                params.parent->delete_item(params.entry, params.to_trash);
              } catch (const item_not_found_exception&) {
                // Gone since it was listed: its bytes were never there to delete.
                size = 0;
                // Ends the step as a success: no retry question is asked, and the notice below is
                // not sent.
                return;
              }
              controller.notify(false, operation, params.entry, name);
            },
            steps::ask_retry(controller, operation, params.entry));
      }
    } catch (const algorithm_cancel_exception&) {
      throw;
    } catch (const std::exception& e) {
      if (!controller.ask_yesno(3, params.entry)) {
        *error = plain(e);
        return;
      }
    }
    // Adding and reporting share one lock, so parallel jobs cannot report their sums out of order.
    // With 300 bytes done, a 100-byte file reports 400 before another job can add its own. Should
    // a progress call throw, unwinding releases the mutex.
    std::lock_guard<std::mutex> guard(*params.lock);
    *params.done_bytes += size;
    *params.done_count += 1;
    controller.set_progress_bytes(*params.done_bytes, params.total_bytes, false);
    controller.set_progress_count(*params.done_count, params.total_count);
  } catch (const algorithm_cancel_exception&) {
    *error = cancelled();
  }
}

namespace {

// The batch's figures and mutex, as every job record carries them.
template <class Params>
Params& share_batch(Params& params, const batch_figures& figures, std::mutex* lock) {
  // Works for both record types because they name these five fields alike. The totals are copied,
  // while the accumulators and the mutex are shared by pointer.
  params.total_bytes = figures.total_bytes;
  params.total_count = figures.total_count;
  params.done_bytes = figures.done_bytes;
  params.done_count = figures.done_count;
  params.lock = lock;
  return params;
}

// Runs `job` with the record `make` builds for each file of `entries`.
template <class Params, class Make>
void run_batch(const item_list& entries, int threads, void (*job)(Params, std::exception_ptr*), Make make) {
  // Declared before the pool, so it is destroyed after it; the job records point to this local
  // mutex.
  std::mutex batch_lock;
  utils::thread_pool<Params> pool(std::min(threads, static_cast<int>(entries.size())));
  for (const auto& entry : entries) {
    // Directories may be in the list and count towards the limit on workers, but they get no job.
    if (entry->get_type() != item::type_file) continue;
    pool.enqueue(job, make(entry, &batch_lock));
  }
  // The function must not return earlier, as running jobs still use the mutex above and the
  // caller's accumulators.
  pool.wait();
}

}  // namespace

void transfer_files(const item_list& entries, const boost::shared_ptr<directory>& source_dir,
                    const boost::shared_ptr<directory>& target_dir,
                    const boost::shared_ptr<algorithm_controller>& controller, bool move, const win::path& source_path,
                    const win::path& target_path, const batch_figures& figures, int threads) {
  // The captures by reference are sound because run_batch calls this only while it runs; what a
  // job needs later is copied into its record.
  run_batch(entries, threads, &transfer_file_job, [&](const boost::shared_ptr<item>& entry, std::mutex* lock) {
    transfer_file_params params;
    params.source = entry;
    params.source_dir = source_dir;
    params.target_dir = target_dir;
    params.controller = controller;
    params.move = move;
    params.source_path = source_path;
    params.target_path = target_path;
    return share_batch(params, figures, lock);
  });
}

void delete_files(const item_list& entries, const boost::shared_ptr<directory>& parent,
                  const boost::shared_ptr<algorithm_controller>& controller, bool to_trash,
                  const batch_figures& figures, int threads) {
  run_batch(entries, threads, &delete_file_job, [&](const boost::shared_ptr<item>& entry, std::mutex* lock) {
    delete_file_params params;
    params.entry = entry;
    params.parent = parent;
    params.controller = controller;
    params.to_trash = to_trash;
    // share_batch answers a reference to the local record, but the lambda returns by value, so the
    // pool receives a copy.
    return share_batch(params, figures, lock);
  });
}

}  // namespace vfs
