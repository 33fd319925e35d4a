// The file jobs that the directory and item-list algorithms hand to their worker pools: transfer
// (copy or move) and deletion of one file.
#pragma once

#include "client/vfs/algorithm_controller.h"
#include "client/vfs/model.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <exception>
#include <mutex>

namespace vfs {

// One file to copy or move. The accumulators and the mutex belong to the batch, which outlives
// every job.
struct transfer_file_params {
  boost::shared_ptr<item> source;
  boost::shared_ptr<directory> source_dir;  // holds the source; a move deletes it from there
  boost::shared_ptr<directory> target_dir;
  boost::shared_ptr<algorithm_controller> controller;
  bool move = false;
  win::path source_path;  // of the source and target directories within the operation
  win::path target_path;
  std::uint64_t total_bytes = 0;
  std::uint64_t total_count = 0;
  std::uint64_t* done_bytes = nullptr;
  std::uint64_t* done_count = nullptr;
  std::mutex* lock = nullptr;
};

// One file to delete or move to the trash.
struct delete_file_params {
  boost::shared_ptr<item> entry;  // the file
  boost::shared_ptr<directory> parent;
  boost::shared_ptr<algorithm_controller> controller;
  bool to_trash = false;
  std::uint64_t total_bytes = 0;
  std::uint64_t total_count = 0;
  std::uint64_t* done_bytes = nullptr;
  std::uint64_t* done_count = nullptr;
  std::mutex* lock = nullptr;
};

// A failure the controller lets skip (question 3) counts the file as done; any other ends the job
// with its text in `error` (a cancellation keeps its class).
void transfer_file_job(transfer_file_params params, std::exception_ptr* error);
void delete_file_job(delete_file_params params, std::exception_ptr* error);

// The operation's totals and the caller's two accumulators, which the jobs of a batch add to; the
// caller reads them again once the batch has ended.
struct batch_figures {
  std::uint64_t total_bytes = 0;
  std::uint64_t total_count = 0;
  std::uint64_t* done_bytes = nullptr;
  std::uint64_t* done_count = nullptr;
};

// One job per file of `entries` on a pool of as many workers as `threads`, or as the list has
// entries (of any kind) when those are fewer. Returns when every job has ended; the first failure
// the controller did not let skip (as a plain failure with its text) or a cancellation leaves at
// once, and the pool stops the jobs still running.
void transfer_files(const item_list& entries, const boost::shared_ptr<directory>& source_dir,
                    const boost::shared_ptr<directory>& target_dir,
                    const boost::shared_ptr<algorithm_controller>& controller, bool move, const win::path& source_path,
                    const win::path& target_path, const batch_figures& figures, int threads);
void delete_files(const item_list& entries, const boost::shared_ptr<directory>& parent,
                  const boost::shared_ptr<algorithm_controller>& controller, bool to_trash,
                  const batch_figures& figures, int threads);

}  // namespace vfs
