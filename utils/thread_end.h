// utils::finish_thread: the end of a thread that its owner waits for, unless the owner is
// going on that very thread.
#pragma once

#include <boost/thread/thread.hpp>

#include <thread>

namespace utils {

namespace detail {
inline boost::thread::id current_thread_id(const boost::thread&) { return boost::this_thread::get_id(); }
inline std::thread::id current_thread_id(const std::thread&) { return std::this_thread::get_id(); }
}  // namespace detail

// Waits for the thread (boost or standard) to end. A thread that gets here for itself (its owner
// went with the last reference the thread held) cannot wait for its own end: it is left to run
// out instead.
template <class Thread>
void finish_thread(Thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == detail::current_thread_id(thread)) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace utils
