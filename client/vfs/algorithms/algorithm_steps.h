// The step discipline the long-running algorithms share: pause waits and steps the caller may retry.
#pragma once

#include "client/vfs/algorithm_controller.h"
#include "client/vfs/exceptions.h"

#include <boost/chrono.hpp>
#include <boost/thread/thread.hpp>

#include <exception>

namespace vfs::steps {

// Sleeps are interruption points of the worker threads, so a pool being torn down ends a job that
// waits here.
inline void wait_while_paused(algorithm_controller& controller) {
  while (controller.paused()) boost::this_thread::sleep_for(boost::chrono::milliseconds(500));
}

// Runs `step` until it succeeds. A failure asks `ask_again` (given the caught error) whether to run
// exactly that step again; no rethrows the error unchanged. A cancellation is never offered as a
// retry: it always ends the step.
template <class Step, class Ask>
decltype(auto) retrying(Step&& step, Ask&& ask_again) {
  for (;;) {
    try {
      return step();
    } catch (const algorithm_cancel_exception&) {
      throw;
    } catch (const std::exception&) {
      if (!ask_again(std::current_exception())) throw;
    }
  }
}

// The usual question: the controller's ask_retry with the step's operation code and the item(s).
inline auto ask_retry(algorithm_controller& controller, int operation, boost::shared_ptr<item> subject) {
  return [&controller, operation, subject](std::exception_ptr error) {
    return controller.ask_retry(operation, error, subject);
  };
}

inline auto ask_retry(algorithm_controller& controller, int operation, boost::shared_ptr<item> source,
                      boost::shared_ptr<item> target) {
  return [&controller, operation, source, target](std::exception_ptr error) {
    return controller.ask_retry(operation, error, source, target);
  };
}

// Whether `error` holds an exception of class E.
template <class E>
bool holds(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vfs::steps
