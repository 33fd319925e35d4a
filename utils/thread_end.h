// utils::finish_thread: the end of a boost::thread that its owner waits for, unless the owner is
// going on that very thread.
#pragma once

#include <boost/thread/thread.hpp>

namespace utils {

// Waits for the thread to end. A thread that gets here for itself (its owner went with the last
// reference the thread held) cannot wait for its own end: it is left to run out instead.
inline void finish_thread(boost::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == boost::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace utils
