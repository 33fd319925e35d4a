// The run loop of the update framework and the progress mapping of a step's user interface.
#include "reporter/setup/setup.h"

namespace setup {

namespace {

// A step attempt that has begun: its share of the progress starts at `start`.
struct executed_entry {
  unsigned weight;
  std::shared_ptr<setup_step> step;
  unsigned start;
};

}  // namespace

void setup_impl::add_step(const std::shared_ptr<setup_step>& step, unsigned weight) { steps_.push_back({weight, step}); }

void setup_impl::run(const std::shared_ptr<setup_ui>& ui) {
  std::vector<executed_entry> executed;
  ui->set_stage(0);
  ui->set_position(0);
  unsigned position = 0;
  try {
    for (const entry& e : steps_) {
      if (ui->is_cancelled()) throw cancelled_exception();
      for (;;) {
        auto wrapper = std::make_shared<setup_ui_wrapper>(ui, position, position + e.weight);
        const unsigned stage = e.step->get_stage();
        wrapper->set_title(e.step->get_name());
        wrapper->set_stage(stage);
        wrapper->allow_cancel(e.step->is_cancelable());
        wrapper->set_status(status{});
        wrapper->set_range(0, 100);
        wrapper->set_position(0);
        // Every attempt is rolled back on its own.
        executed.push_back({e.weight, e.step, position});
        try {
          e.step->execute(wrapper);
        } catch (const cancelled_exception&) {
          throw;
        } catch (const new_version_unavailable_exception&) {
          wrapper->step_result(1, 2);
          throw;
        } catch (const general_install_exception& failure) {
          wrapper->step_result(stage, 1);
          if ((failure.flags() & general_install_exception::retryable) && wrapper->ask_retry(stage, failure)) continue;
          throw;
        } catch (const setup_exception& failure) {
          wrapper->step_result(stage, 1);
          if (wrapper->ask_retry(stage, failure)) continue;
          throw;
        }
        wrapper->set_position(100);
        wrapper->step_result(stage, 0);
        break;
      }
      position += e.weight;
      if (ui->is_cancelled()) throw cancelled_exception();
    }
  } catch (...) {
    ui->allow_cancel(false);
    ui->set_stage(2);
    // Each attempt's share is run backwards, from its end to its start; an attempt that failed
    // gets the share it ran in, so the positions never leave the run's range.
    for (auto it = executed.rbegin(); it != executed.rend(); ++it) {
      auto wrapper = std::make_shared<setup_ui_wrapper>(ui, it->start, it->start + it->weight);
      wrapper->set_range(0, 100);
      wrapper->set_position(100);
      it->step->rollback(wrapper);
      wrapper->set_position(0);
    }
    throw;
  }
}

setup_ui_wrapper::setup_ui_wrapper(std::shared_ptr<setup_ui> outer, unsigned start, unsigned end)
    : start_(start), end_(end), outer_(std::move(outer)) {}

void setup_ui_wrapper::reserved_notify_1() { outer_->reserved_notify_1(); }
void setup_ui_wrapper::reserved_notify_2() { outer_->reserved_notify_2(); }
bool setup_ui_wrapper::reserved_query_3() { return outer_->reserved_query_3(); }
bool setup_ui_wrapper::ask_retry(unsigned stage, const setup_exception& failure) {
  return outer_->ask_retry(stage, failure);
}
void setup_ui_wrapper::step_result(unsigned stage, int result) { outer_->step_result(stage, result); }
void setup_ui_wrapper::set_title(const std::string& title) { outer_->set_title(title); }

void setup_ui_wrapper::set_position(int position) {
  const int start = static_cast<int>(start_);
  const int span = static_cast<int>(end_) - start;
  const int range = maximum_ - minimum_;
  // Before any range is set there is nothing to map into: the share's start stands.
  if (range == 0) {
    outer_->set_position(start);
    return;
  }
  outer_->set_position(static_cast<int>(start + static_cast<long long>(position) * span / range));
}

void setup_ui_wrapper::set_status(const status& status) { outer_->set_status(status); }
void setup_ui_wrapper::set_range(int minimum, int maximum) {
  minimum_ = minimum;
  maximum_ = maximum;
}
void setup_ui_wrapper::set_stage(unsigned stage) { outer_->set_stage(stage); }
void setup_ui_wrapper::allow_cancel(bool allow) { outer_->allow_cancel(allow); }
void setup_ui_wrapper::reserved_notify_12() { outer_->reserved_notify_12(); }
std::intptr_t setup_ui_wrapper::reserved_query_13() { return outer_->reserved_query_13(); }
bool setup_ui_wrapper::is_cancelled() { return outer_->is_cancelled(); }

}  // namespace setup
