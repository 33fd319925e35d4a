// The server status monitor: a shared probing thread and the waiters that poll its answer.
#include "tray/login/monitor/server_status_monitor.h"

#include <exception>

#include "client/vfs/entry_points.h"
#include "platform/core/tick_count.h"
#include "tray/traycontroller/tray_controller.h"
#include "utils/settings/settings_groups.h"

namespace {

bool ProbeCloudService() {
  static thread_local struct loaded {
    vfs::proxy_settings proxy;
    vfs::connection_settings connection;
  } settings = [] {
    loaded read;
    LoadProxySettings(read.proxy);
    LoadClientSettings(read.connection);
    return read;
  }();
  try {
    return vfs::quillmere()->check_server_connection(settings.proxy, settings.connection);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

CServerStatusMonitor::CServerStatusMonitor(int period_seconds, probe_function probe)
    : period_seconds_(period_seconds), probe_(std::move(probe)) {}

CServerStatusMonitor::~CServerStatusMonitor() {
  std::shared_ptr<boost::thread> thread;
  {
    std::lock_guard guard(thread_lock_);
    thread.swap(thread_);
  }
  if (thread && thread->joinable()) {
    thread->interrupt();
    thread->join();
  }
}

int CServerStatusMonitor::Release() {
  std::lock_guard guard(count_lock_);
  if (waiters_ > 0) --waiters_;
  return waiters_;
}

int CServerStatusMonitor::Waiters() {
  std::lock_guard guard(count_lock_);
  return waiters_;
}

bool CServerStatusMonitor::Probing() {
  std::lock_guard guard(thread_lock_);
  return static_cast<bool>(thread_);
}

ULONGLONG CServerStatusMonitor::NextProbe() {
  std::lock_guard guard(count_lock_);
  return next_probe_;
}

HRESULT CServerStatusMonitor::WaitForServerConnection() {
  {
    std::lock_guard guard(count_lock_);
    ++waiters_;
  }
  std::shared_ptr<boost::thread> thread;
  {
    std::unique_lock guard(thread_lock_);
    // A thread that the last waiter of its time is stopping serves nobody any more: every waiter
    // that arrives meanwhile, not only the first, waits for that and then shares a new thread.
    stopped_.wait(guard, [this] { return !stopping_; });
    if (!thread_) {
      try {
        thread_ = std::make_shared<boost::thread>([this, probe = probe_] { MonitorThread(probe); });
      } catch (...) {
        guard.unlock();
        Release();
        throw;
      }
    }
    thread = thread_;
  }

  HRESULT result = E_UNEXPECTED;
  try {
    if (thread && thread->joinable()) {
      // The first answer no earlier than a second after the call.
      const ULONGLONG start = GetTickCount64();
      bool ended = false;
      while (!ended && GetTickCount64() - start < 1000) {
        boost::this_thread::interruption_point();
        ended = thread->try_join_for(boost::chrono::milliseconds(1));
      }
      while (!ended) {
        {
          std::lock_guard guard(count_lock_);
          if (reachable_ == 1) {
            result = S_OK;
            break;
          }
        }
        if (!thread->joinable()) break;
        boost::this_thread::interruption_point();
        ended = thread->try_join_for(boost::chrono::milliseconds(1));
      }
    }
  } catch (const boost::thread_interrupted&) {
    result = E_UNEXPECTED;  // the owner is going away
  }

  // The count goes down under the thread's lock, so that the last waiter marks the thread as
  // stopping before any newcomer can take it.
  std::shared_ptr<boost::thread> stopping;
  {
    std::lock_guard guard(thread_lock_);
    if (Release() == 0 && thread_) {
      stopping_ = true;
      stopping = thread_;
    }
  }
  if (stopping) {
    if (before_stop_) before_stop_();
    if (stopping->joinable()) {
      stopping->interrupt();
      stopping->join();
    }
    std::lock_guard guard(thread_lock_);
    thread_.reset();
    stopping_ = false;
    stopped_.notify_all();
  }
  return result;
}

void CServerStatusMonitor::MonitorThread(probe_function probe) {
  if (!probe) probe = &ProbeCloudService;
  try {
    const DWORD period = static_cast<DWORD>(period_seconds_) * 1000;
    for (;;) {
      const bool answered = probe();
      ULONGLONG answered_at = 0;
      {
        std::lock_guard guard(count_lock_);
        reachable_ = answered ? 1 : 0;
        answered_at = GetTickCount64();
        next_probe_ = answered_at + period;
      }
      TrayTickSleepFrom(answered_at, period);
    }
  } catch (const boost::thread_interrupted&) {
  }
}
