// The engine's replaceable wall clock.
#include "syncmanager/engine/engine_clock.h"

#include <ctime>

#include <boost/thread/mutex.hpp>

namespace quillmere::sync {

namespace {

boost::mutex& source_mutex() {
  static boost::mutex mutex;
  return mutex;
}

time_source& installed_source() {
  static time_source source;
  return source;
}

}  // namespace

std::int64_t current_time() {
  time_source source;
  {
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

}  // namespace quillmere::sync
