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

HRESULT CServerStatusMonitor::WaitForServerConnection() {
  int before = 0;
  {
    std::lock_guard guard(count_lock_);
    before = waiters_++;
  }
  std::shared_ptr<boost::thread> thread;
  {
    std::unique_lock guard(thread_lock_);
    if (before == 0) {
      // The last waiter of the old thread may not have stopped it yet: wait for that, so that this
      // wait gets a thread of its own rather than a failure.
      stopped_.wait(guard, [this] { return !thread_; });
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

  if (Release() == 0) {
    if (before_stop_) before_stop_();
    std::lock_guard guard(thread_lock_);
    // A new first waiter cannot have replaced the thread: it waits until this one is cleared.
    if (thread_ && thread_ == thread) {
      if (thread_->joinable()) {
        thread_->interrupt();
        thread_->join();
      }
      thread_.reset();
      stopped_.notify_all();
    }
  }
  return result;
}

void CServerStatusMonitor::MonitorThread(probe_function probe) {
  if (!probe) probe = &ProbeCloudService;
  try {
    for (;;) {
      const bool answered = probe();
      {
        std::lock_guard guard(count_lock_);
        reachable_ = answered ? 1 : 0;
      }
      TrayTickSleep(static_cast<DWORD>(period_seconds_) * 1000);
    }
  } catch (const boost::thread_interrupted&) {
  }
}
