// A named Win32 mutex shared between processes, with its owned flag.
#pragma once

#include <atomic>
#include <string>

#include "platform/core/types.h"

namespace utils::interprocess {

enum named_mutex_mode {
  create_or_open = 0,  // create the mutex, or open it when it exists
  create_only = 1,     // create the mutex; item_already_exists_exception when it exists
  open_only = 2,       // open an existing mutex only
};

class named_mutex {
 public:
  named_mutex(const std::wstring& name, named_mutex_mode mode);
  virtual ~named_mutex();
  named_mutex(const named_mutex&) = delete;
  named_mutex& operator=(const named_mutex&) = delete;

  // Waits without a time limit; an abandoned mutex counts as acquired.
  void lock();
  // Waits 1 ms; false when another thread or process keeps it.
  bool try_lock();
  // Clears the owned flag and releases the mutex (the result of the release is ignored).
  void unlock();

  HANDLE handle() const { return m_win_mutex; }
  bool owned() const { return m_owned.load(); }
  // Clears the owned flag for callers that release the mutex through its handle themselves.
  void set_owned(bool owned) { m_owned.store(owned); }

 private:
  HANDLE m_win_mutex = nullptr;
  // Read by threads that do not hold the mutex (owned()), so atomic.
  std::atomic<bool> m_owned{false};
};

}  // namespace utils::interprocess
