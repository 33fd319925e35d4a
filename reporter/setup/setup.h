// The update framework: a run of weighted steps reporting to a user interface, with retries,
// cancellation and rollback, and the exceptions that steps and runs throw.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace setup {

// Base of the framework's exceptions: a message copied at construction, reported by what().
class setup_exception : public std::exception {
 public:
  setup_exception() = default;
  explicit setup_exception(const char* message) : message_(message ? message : "") {}
  explicit setup_exception(const std::string& message) : message_(message) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The run (or a step) was cancelled by the user interface.
class cancelled_exception : public setup_exception {
 public:
  const char* what() const noexcept override { return "Operation canceled"; }
};

// The version check found that the published version is the running one.
class new_version_unavailable_exception : public setup_exception {};

// An answer in an unexpected form.
class parse_exception : public setup_exception {
 public:
  using setup_exception::setup_exception;
};

// A server answer in an unexpected form; the whole answer is kept for whoever looks into it.
class general_parse_exception : public parse_exception {
 public:
  general_parse_exception() = default;
  explicit general_parse_exception(std::string answer) : answer_(std::move(answer)) {}
  const char* what() const noexcept override { return "Server-side error"; }
  const std::string& answer() const noexcept { return answer_; }

 private:
  std::string answer_;
};

// An installation step failed; bit 0x2 of the flags says the step may be tried again.
class general_install_exception : public setup_exception {
 public:
  static constexpr unsigned retryable = 0x2;
  explicit general_install_exception(unsigned flags, const std::string& message = std::string())
      : setup_exception(message), flags_(flags) {}
  unsigned flags() const noexcept { return flags_; }

 private:
  unsigned flags_;
};

// A status line: a number and a text.
struct status {
  int number = 0;
  std::string text;
};

// What a run reports to: progress, titles, stages, step results and the user's answers.
class setup_ui {
 public:
  virtual ~setup_ui() = default;
  virtual void reserved_notify_1() = 0;
  virtual void reserved_notify_2() = 0;
  virtual bool reserved_query_3() = 0;
  // True: run the failed step again.
  virtual bool ask_retry(unsigned stage, const setup_exception& failure) = 0;
  // A step ended: 0 done, 1 failed, 2 nothing to do.
  virtual void step_result(unsigned stage, int result) = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_position(int position) = 0;
  virtual void set_status(const status& status) = 0;
  virtual void set_range(int minimum, int maximum) = 0;
  // 0 before the first step, the running step's stage, 2 while rolling back.
  virtual void set_stage(unsigned stage) = 0;
  virtual void allow_cancel(bool allow) = 0;
  virtual void reserved_notify_12() = 0;
  virtual std::intptr_t reserved_query_13() = 0;
  virtual bool is_cancelled() = 0;
};

// One step of a run. execute and rollback fail by throwing.
class setup_step {
 public:
  virtual ~setup_step() = default;
  virtual bool is_cancelable() = 0;
  virtual unsigned get_stage() = 0;
  virtual std::string get_name() = 0;
  virtual void execute(const std::shared_ptr<setup_ui>& ui) = 0;
  virtual void rollback(const std::shared_ptr<setup_ui>& ui) = 0;
};

// A run of steps.
class setup {
 public:
  // The weights of all steps are their shares of the whole progress.
  virtual void add_step(const std::shared_ptr<setup_step>& step, unsigned weight) = 0;
  // Runs every step in order; on any failure or cancellation the steps begun so far are rolled
  // back, newest first, and the exception is thrown on.
  virtual void run(const std::shared_ptr<setup_ui>& ui) = 0;
  virtual ~setup() = default;
};

class setup_impl : public setup {
 public:
  void add_step(const std::shared_ptr<setup_step>& step, unsigned weight) override;
  void run(const std::shared_ptr<setup_ui>& ui) override;

 private:
  struct entry {
    unsigned weight;
    std::shared_ptr<setup_step> step;
  };
  std::vector<entry> steps_;
};

// The user interface as one step sees it: positions within the range set here map into
// [start, end] of the outer interface; everything else passes through unchanged.
class setup_ui_wrapper : public setup_ui {
 public:
  setup_ui_wrapper(std::shared_ptr<setup_ui> outer, unsigned start, unsigned end);

  void reserved_notify_1() override;
  void reserved_notify_2() override;
  bool reserved_query_3() override;
  bool ask_retry(unsigned stage, const setup_exception& failure) override;
  void step_result(unsigned stage, int result) override;
  void set_title(const std::string& title) override;
  void set_position(int position) override;
  void set_status(const status& status) override;
  void set_range(int minimum, int maximum) override;
  void set_stage(unsigned stage) override;
  void allow_cancel(bool allow) override;
  void reserved_notify_12() override;
  std::intptr_t reserved_query_13() override;
  bool is_cancelled() override;

 private:
  int minimum_ = 0;
  int maximum_ = 0;
  unsigned start_;
  unsigned end_;
  std::shared_ptr<setup_ui> outer_;
};

}  // namespace setup
