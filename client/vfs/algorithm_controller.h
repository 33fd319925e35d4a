// vfs::algorithm_controller: the caller's side of a long operation (questions, progress, cancellation).
#pragma once

#include "platform/files/path.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <exception>

namespace vfs {

class item;
class encryption_key_required_exception;
class encryption_key_not_set_exception;

// Implemented by the calling programs in their own modules and called by the library through its
// virtual table, so the order of the operations (overloads included) never changes. Algorithms
// call it from several worker threads at once.
class algorithm_controller {
 public:
  virtual ~algorithm_controller() = default;

  virtual bool ask_retry(int operation, std::exception_ptr error, boost::shared_ptr<item> source,
                         boost::shared_ptr<item> target) = 0;
  virtual bool ask_retry(int operation, std::exception_ptr error, boost::shared_ptr<item> item) = 0;
  virtual bool ask_yesno(int question, boost::shared_ptr<item> source, boost::shared_ptr<item> target) = 0;
  virtual bool ask_yesno(int question, boost::shared_ptr<item> item) = 0;
  virtual void notify(bool failed, int operation, boost::shared_ptr<item> source, boost::shared_ptr<item> target,
                      const win::path& source_path, const win::path& target_path) = 0;
  virtual void notify(bool failed, int operation, boost::shared_ptr<item> item, const win::path& path) = 0;
  // Throws vfs::algorithm_cancel_exception to stop the operation.
  virtual void interruption_point() = 0;
  virtual void set_items(boost::shared_ptr<item> source, boost::shared_ptr<item> target,
                         const win::path& source_path, const win::path& target_path) = 0;
  virtual void set_item(boost::shared_ptr<item> item, const win::path& path) = 0;
  virtual void set_progress_bytes(std::uint64_t done, std::uint64_t total, bool flag) = 0;
  virtual void set_progress_count(std::uint64_t done, std::uint64_t total) = 0;
  virtual bool paused() = 0;
  virtual bool encryption_key_required(int operation, const encryption_key_required_exception& error,
                                       boost::shared_ptr<item> source, boost::shared_ptr<item> target) = 0;
  virtual bool encryption_key_required(int operation, const encryption_key_not_set_exception& error,
                                       boost::shared_ptr<item> source, boost::shared_ptr<item> target) = 0;
  virtual void notify_begin() = 0;
  virtual void notify_end() = 0;
};

// The controller of an operation nobody watches: retries and password prompts are declined,
// yes-or-no questions get `answer`, and nothing is reported or paused.
class quiet_algorithm_controller : public algorithm_controller {
 public:
  explicit quiet_algorithm_controller(bool answer = false) : answer_(answer) {}
  bool ask_retry(int, std::exception_ptr, boost::shared_ptr<item>, boost::shared_ptr<item>) override { return false; }
  bool ask_retry(int, std::exception_ptr, boost::shared_ptr<item>) override { return false; }
  bool ask_yesno(int, boost::shared_ptr<item>, boost::shared_ptr<item>) override { return answer_; }
  bool ask_yesno(int, boost::shared_ptr<item>) override { return answer_; }
  void notify(bool, int, boost::shared_ptr<item>, boost::shared_ptr<item>, const win::path&,
              const win::path&) override {}
  void notify(bool, int, boost::shared_ptr<item>, const win::path&) override {}
  void interruption_point() override {}
  void set_items(boost::shared_ptr<item>, boost::shared_ptr<item>, const win::path&, const win::path&) override {}
  void set_item(boost::shared_ptr<item>, const win::path&) override {}
  void set_progress_bytes(std::uint64_t, std::uint64_t, bool) override {}
  void set_progress_count(std::uint64_t, std::uint64_t) override {}
  bool paused() override { return false; }
  bool encryption_key_required(int, const encryption_key_required_exception&, boost::shared_ptr<item>,
                               boost::shared_ptr<item>) override {
    return false;
  }
  bool encryption_key_required(int, const encryption_key_not_set_exception&, boost::shared_ptr<item>,
                               boost::shared_ptr<item>) override {
    return false;
  }
  void notify_begin() override {}
  void notify_end() override {}

 private:
  bool answer_;
};

// Byte progress of one cloud transfer; implemented by callers in their own modules, so the order of
// the operations is fixed.
class file_transfer_progress_callback {
 public:
  virtual ~file_transfer_progress_callback() = default;
  virtual void on_progress(std::int64_t total, std::int64_t done) = 0;
  virtual void on_bytes_transferred(std::int64_t total, std::int64_t done) = 0;
  // True repeats the failed request.
  virtual bool on_error(int operation, std::exception_ptr error) = 0;
  // True stops the transfer.
  virtual bool is_cancelled() = 0;
};

}  // namespace vfs
