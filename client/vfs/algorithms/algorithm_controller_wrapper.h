// vfs::algorithm_controller_wrapper: one file job's view of the caller's controller, adding up the
// progress of the jobs that run at once.
#pragma once

#include "client/vfs/algorithm_controller.h"
#include "utils/filesystem/file.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <mutex>

namespace vfs {

// Every job of a batch reports its own running figures; the wrapper turns them into deltas on the
// batch's accumulators, so the caller sees one figure for the whole batch. The batch owns the
// mutex and the accumulators and outlives every wrapper. A local file opened with the wrapper as
// its controller uses it as its file callback, which passes on to the caller's controller when
// that is one too.
class algorithm_controller_wrapper : public algorithm_controller, public utils::filesystem::file_callback {
 public:
  algorithm_controller_wrapper(boost::shared_ptr<algorithm_controller> controller, std::mutex* lock,
                               std::uint64_t total_bytes, std::uint64_t total_count, std::uint64_t* done_bytes,
                               std::uint64_t* done_count);

  bool ask_retry(int operation, std::exception_ptr error, boost::shared_ptr<item> source,
                 boost::shared_ptr<item> target) override;
  bool ask_retry(int operation, std::exception_ptr error, boost::shared_ptr<item> item) override;
  bool ask_yesno(int question, boost::shared_ptr<item> source, boost::shared_ptr<item> target) override;
  bool ask_yesno(int question, boost::shared_ptr<item> item) override;
  void notify(bool failed, int operation, boost::shared_ptr<item> source, boost::shared_ptr<item> target,
              const win::path& source_path, const win::path& target_path) override;
  void notify(bool failed, int operation, boost::shared_ptr<item> item, const win::path& path) override;
  void interruption_point() override;
  void set_items(boost::shared_ptr<item> source, boost::shared_ptr<item> target, const win::path& source_path,
                 const win::path& target_path) override;
  void set_item(boost::shared_ptr<item> item, const win::path& path) override;
  // The total argument is not used: the batch's total is reported, raised to the accumulated
  // figure once that has passed it.
  void set_progress_bytes(std::uint64_t done, std::uint64_t total, bool flag) override;
  void set_progress_count(std::uint64_t done, std::uint64_t total) override;
  bool paused() override;
  bool encryption_key_required(int operation, const encryption_key_required_exception& error,
                               boost::shared_ptr<item> source, boost::shared_ptr<item> target) override;
  bool encryption_key_required(int operation, const encryption_key_not_set_exception& error,
                               boost::shared_ptr<item> source, boost::shared_ptr<item> target) override;
  void notify_begin() override;
  void notify_end() override;

  // Dropped unless the caller's controller is a file callback too; the policy is then 0, which
  // leaves the file's own choice.
  void notify(int state) override;
  void progress(std::int64_t total, std::int64_t done) override;
  int get_transaction_policy(std::int64_t size, unsigned mode) override;

 private:
  // Moves this job's share of `accumulator` from `reported` to `done` and reports the result.
  template <class Report>
  void add_up(std::uint64_t done, std::uint64_t& total, std::uint64_t& reported, std::uint64_t* accumulator,
              Report report);

  boost::shared_ptr<algorithm_controller> controller;
  std::mutex* lock;
  std::uint64_t total_bytes;
  std::uint64_t total_count;
  std::uint64_t reported_bytes = 0;
  std::uint64_t reported_count = 0;
  std::uint64_t* done_bytes;
  std::uint64_t* done_count;
};

}  // namespace vfs
