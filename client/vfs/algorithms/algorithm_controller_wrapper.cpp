// vfs::algorithm_controller_wrapper: forwarding to the caller's controller and summing progress.
#include "client/vfs/algorithms/algorithm_controller_wrapper.h"

#include <boost/pointer_cast.hpp>

namespace vfs {

// Stands between one job and the caller's controller: questions, notices, pause checks and
// cancellation go straight through, while progress figures are first merged into the batch's sums.
// Wrappers of one batch meet only in the mutex and the two accumulators they point to; the totals
// and the last reported figures belong to each wrapper. Progress therefore takes the lock, and the
// plain forwards do not, so a question waiting for its answer does not hold up another job's
// progress.
algorithm_controller_wrapper::algorithm_controller_wrapper(boost::shared_ptr<algorithm_controller> controller,
                                                           std::mutex* lock, std::uint64_t total_bytes,
                                                           std::uint64_t total_count, std::uint64_t* done_bytes,
                                                           std::uint64_t* done_count)
    : controller(std::move(controller)),
      lock(lock),
      total_bytes(total_bytes),
      total_count(total_count),
      done_bytes(done_bytes),
      done_count(done_count) {}

bool algorithm_controller_wrapper::ask_retry(int operation, std::exception_ptr error, boost::shared_ptr<item> source,
                                             boost::shared_ptr<item> target) {
  return controller->ask_retry(operation, error, source, target);
}

bool algorithm_controller_wrapper::ask_retry(int operation, std::exception_ptr error, boost::shared_ptr<item> item) {
  return controller->ask_retry(operation, error, item);
}

bool algorithm_controller_wrapper::ask_yesno(int question, boost::shared_ptr<item> source,
                                             boost::shared_ptr<item> target) {
  return controller->ask_yesno(question, source, target);
}

bool algorithm_controller_wrapper::ask_yesno(int question, boost::shared_ptr<item> item) {
  return controller->ask_yesno(question, item);
}

void algorithm_controller_wrapper::notify(bool failed, int operation, boost::shared_ptr<item> source,
                                          boost::shared_ptr<item> target, const win::path& source_path,
                                          const win::path& target_path) {
  controller->notify(failed, operation, source, target, source_path, target_path);
}

void algorithm_controller_wrapper::notify(bool failed, int operation, boost::shared_ptr<item> item,
                                          const win::path& path) {
  controller->notify(failed, operation, item, path);
}

// A cancellation exception thrown by the caller's controller passes through here unchanged and so
// unwinds the job that asked.
void algorithm_controller_wrapper::interruption_point() { controller->interruption_point(); }

void algorithm_controller_wrapper::set_items(boost::shared_ptr<item> source, boost::shared_ptr<item> target,
                                             const win::path& source_path, const win::path& target_path) {
  controller->set_items(source, target, source_path, target_path);
}

void algorithm_controller_wrapper::set_item(boost::shared_ptr<item> item, const win::path& path) {
  controller->set_item(item, path);
}

// Takes the job's running figure, not an increment. With a sum of 100, a total of 110 and 30
// reported before, a done of 50 makes the sum 120 and reports 120 of 110; a later done of 60 first
// raises the total to 120, then reports 130 of 120. A done below the last figure lowers the sum,
// because the unsigned difference wraps: 50 followed by 20 takes off 30. The signed comparison
// keeps a sum that has wrapped below zero from raising the total.
template <class Report>
void algorithm_controller_wrapper::add_up(std::uint64_t done, std::uint64_t& total, std::uint64_t& reported,
                                          std::uint64_t* accumulator, Report report) {
  // Held until the report returns, so the sums reach the controller in the order they were made.
  // The mutex is not recursive: the controller must not report progress through a wrapper of the
  // same batch from inside this call.
  std::lock_guard<std::mutex> guard(*lock);
  // The total follows the figure as it stood before this call's share.
  if (static_cast<std::int64_t>(*accumulator) > static_cast<std::int64_t>(total)) total = *accumulator;
  *accumulator += done - reported;
  // Stored before reporting, so if the controller throws, this share is already recorded and the
  // next call does not add it twice.
  reported = done;
  report(*accumulator, total);
}

void algorithm_controller_wrapper::set_progress_bytes(std::uint64_t done, std::uint64_t, bool flag) {
  add_up(done, total_bytes, reported_bytes, done_bytes,
         [&](std::uint64_t sum, std::uint64_t total) { controller->set_progress_bytes(sum, total, flag); });
}

// Counts have their own total, last figure and accumulator, but share the mutex with the bytes, so
// the two kinds of report never overlap within a batch.
void algorithm_controller_wrapper::set_progress_count(std::uint64_t done, std::uint64_t) {
  add_up(done, total_count, reported_count, done_count,
         [&](std::uint64_t sum, std::uint64_t total) { controller->set_progress_count(sum, total); });
}

bool algorithm_controller_wrapper::paused() { return controller->paused(); }

bool algorithm_controller_wrapper::encryption_key_required(int operation,
                                                           const encryption_key_required_exception& error,
                                                           boost::shared_ptr<item> source,
                                                           boost::shared_ptr<item> target) {
  return controller->encryption_key_required(operation, error, source, target);
}

bool algorithm_controller_wrapper::encryption_key_required(int operation,
                                                           const encryption_key_not_set_exception& error,
                                                           boost::shared_ptr<item> source,
                                                           boost::shared_ptr<item> target) {
  return controller->encryption_key_required(operation, error, source, target);
}

void algorithm_controller_wrapper::notify_begin() { controller->notify_begin(); }

void algorithm_controller_wrapper::notify_end() { controller->notify_end(); }

// The cast is tried at each call and gives null when the controller is no file callback.
void algorithm_controller_wrapper::notify(int state) {
  if (auto callback = boost::dynamic_pointer_cast<utils::filesystem::file_callback>(controller))
    callback->notify(state);
}

// These are one file's own figures, total first, unlike the done-first order of the batch reports.
// They bypass the accumulators and the lock.
void algorithm_controller_wrapper::progress(std::int64_t total, std::int64_t done) {
  if (auto callback = boost::dynamic_pointer_cast<utils::filesystem::file_callback>(controller))
    callback->progress(total, done);
}

int algorithm_controller_wrapper::get_transaction_policy(std::int64_t size, unsigned mode) {
  if (auto callback = boost::dynamic_pointer_cast<utils::filesystem::file_callback>(controller))
    return callback->get_transaction_policy(size, mode);
  return 0;
}

}  // namespace vfs
