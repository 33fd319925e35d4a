// CServerStatusMonitor: waits until the cloud service answers again, with one probing thread shared
// by every caller that waits.
#pragma once

#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>

#include <boost/thread/thread.hpp>

#include "platform/windows.h"

class CServerStatusMonitor {
 public:
  // Whether the service answers; the default asks the process's cloud client with the registry's
  // proxy and connection settings.
  using probe_function = std::function<bool()>;

  // A probe every `period_seconds`; the tray makes it with 10.
  explicit CServerStatusMonitor(int period_seconds = 10, probe_function probe = {});
  ~CServerStatusMonitor();
  CServerStatusMonitor(const CServerStatusMonitor&) = delete;
  CServerStatusMonitor& operator=(const CServerStatusMonitor&) = delete;

  // Blocks (no message loop) until the last probe found the service reachable: S_OK. E_UNEXPECTED
  // when the probing thread ended, or when the waiting thread is interrupted (boost::thread's
  // interrupt), so that an owner going away ends its waiters. The first answer comes no earlier
  // than 1000 ms after the call (on the tick clock); the flag is then polled every millisecond.
  HRESULT WaitForServerConnection();

  // Lowers the waiter count (never below 0) and answers the new count.
  int Release();

  // What tests look at: waiters now, whether a probing thread is stored, and the tick at which the
  // probing thread probes next (0 before its first probe has answered).
  int Waiters();
  bool Probing();
  ULONGLONG NextProbe();
  // Runs in the last waiter after it counted itself out and before it stops the thread.
  void SetBeforeStopHook(std::function<void()> hook) { before_stop_ = std::move(hook); }

 private:
  void MonitorThread(probe_function probe);

  std::mutex thread_lock_;
  std::mutex count_lock_;
  int waiters_ = 0;
  const int period_seconds_;
  int reachable_ = 0;
  ULONGLONG next_probe_ = 0;
  std::shared_ptr<boost::thread> thread_;
  // Set by the last waiter of a thread while it stops it (under thread_lock_); waiters arriving
  // meanwhile wait on stopped_ until the thread is gone.
  bool stopping_ = false;
  std::condition_variable_any stopped_;
  probe_function probe_;
  std::function<void()> before_stop_;
};
