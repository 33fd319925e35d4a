// The engine's replaceable wall clock and sleeper.
#include "syncmanager/engine/engine_clock.h"

#include <ctime>

#include <boost/chrono/duration.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

namespace quillmere::sync {

namespace {

// One mutex guards both the source and the sleeper. As function-local statics, they are built at
// first use, so static initialization elsewhere can already call in here.
boost::mutex& source_mutex() {
  static boost::mutex mutex;
  return mutex;
}

time_source& installed_source() {
  static time_source source;
  return source;
}

sleeper& installed_sleeper() {
  static sleeper sleep;
  return sleep;
}

}  // namespace

std::int64_t current_time() {
  time_source source;
  {
    // The source is copied under the lock and called after it: the mutex is not recursive, so a
    // source that itself calls set_time_source would otherwise deadlock.
    boost::mutex::scoped_lock lock(source_mutex());
    source = installed_source();
  }
  if (source) return source();
  return static_cast<std::int64_t>(std::time(nullptr));
}

time_source set_time_source(time_source source) {
  boost::mutex::scoped_lock lock(source_mutex());
  time_source previous = installed_source();
  installed_source() = std::move(source);
  return previous;
}

void sleep_seconds(std::int64_t seconds) {
  sleeper sleep;
  {
    // Copied out for the same reason, and because a sleep holding the lock would stall
    // current_time until it ended.
    boost::mutex::scoped_lock lock(source_mutex());
    sleep = installed_sleeper();
  }
  if (sleep) return sleep(seconds);
  boost::this_thread::sleep_for(boost::chrono::seconds(seconds));
}

sleeper set_sleeper(sleeper sleep) {
  boost::mutex::scoped_lock lock(source_mutex());
  sleeper previous = installed_sleeper();
  installed_sleeper() = std::move(sleep);
  return previous;
}

}  // namespace quillmere::sync
