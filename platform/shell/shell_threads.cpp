// SHCreateThread and the host's process object.
#include "platform/shell/shell_threads.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/com/activation.h"

namespace {

// Starts threads that can hold a reference to the host's process object while they run, and lets
// the host wait for such references to go. The host publishes the object through one global
// pointer guarded by a lock. A thread started with CTF_PROCESS_REF gets its reference before it
// starts and gives it up as its last step.
std::mutex g_instance_lock;
IUnknown* g_instance = nullptr;

}  // namespace

namespace win::shell {

struct process_reference::state {
  std::mutex lock;
  std::condition_variable changed;
  ULONG refs = 1;
};

process_reference* process_reference::create() {
  auto* made = new process_reference();
  made->state_ = new state();
  return made;
}

STDMETHODIMP process_reference::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid != IID_IUnknown) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  *ppv = this;
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) process_reference::AddRef() {
  std::lock_guard lock(state_->lock);
  return ++state_->refs;
}

STDMETHODIMP_(ULONG) process_reference::Release() {
  ULONG left;
  {
    std::lock_guard lock(state_->lock);
    // Copied under the lock, because once it is released another thread may drop the last
    // reference and delete the state.
    left = --state_->refs;
    state_->changed.notify_all();
  }
  if (left == 0) {
    delete state_;
    delete this;
  }
  return left;
}

bool process_reference::wait_for_others(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->lock);
  // Returns false if the timeout passes first. One remaining reference is taken to be the caller's
  // own; a published object carries another from SHSetInstanceExplorer, so it must be unpublished
  // before this can succeed.
  return state_->changed.wait_for(lock, timeout, [this] { return state_->refs <= 1; });
}

}  // namespace win::shell

HRESULT SHGetInstanceExplorer(IUnknown** ppunk) {
  if (!ppunk) return E_POINTER;
  std::lock_guard lock(g_instance_lock);
  *ppunk = g_instance;
  if (!g_instance) return E_FAIL;
  // Taken under the lock, so a concurrent SHSetInstanceExplorer cannot release the object between
  // the read and the AddRef.
  g_instance->AddRef();
  return S_OK;
}

void SHSetInstanceExplorer(IUnknown* punk) {
  if (punk) punk->AddRef();
  IUnknown* previous = nullptr;
  {
    std::lock_guard lock(g_instance_lock);
    previous = g_instance;
    g_instance = punk;
  }
  // Released outside the lock, since a final Release may run code that calls back into these
  // functions.
  if (previous) previous->Release();
}

BOOL SHCreateThread(LPTHREAD_START_ROUTINE pfnThreadProc, void* pData, SHCT_FLAGS flags,
                    LPTHREAD_START_ROUTINE pfnCallback) {
  if (!pfnThreadProc) return FALSE;
  IUnknown* process = nullptr;
  // Acquired on the calling thread, so the object is already held when the new thread begins.
  if ((flags & CTF_PROCESS_REF) && FAILED(SHGetInstanceExplorer(&process))) return FALSE;
  auto body = [pfnThreadProc, pData, flags, process](LPTHREAD_START_ROUTINE callback, std::mutex* started_lock,
                                                     std::condition_variable* started, bool* ready) {
    const bool apartment = (flags & CTF_COINIT_STA) && SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    if (callback) callback(pData);
    if (started) {
      std::lock_guard lock(*started_lock);
      *ready = true;
      // Notified with the lock held: the mutex and condition live on the creator's stack, and it
      // cannot return from its wait until the lock is free.
      started->notify_all();
    }
    pfnThreadProc(pData);
    if (apartment) CoUninitialize();
    // The process object goes last: the host may end once it is released.
    if (process) process->Release();
  };
  std::mutex started_lock;
  std::condition_variable started;
  bool ready = false;
  try {
    std::thread([=, &started_lock, &started, &ready] { body(pfnCallback, &started_lock, &started, &ready); }).detach();
  } catch (const std::system_error&) {
    if (!(flags & CTF_INSIST)) {
      if (process) process->Release();
      return FALSE;
    }
    // With CTF_INSIST the callback and the procedure run on the calling thread, and the call
    // returns only after both finish.
    body(pfnCallback, nullptr, nullptr, nullptr);
    return TRUE;
  }
  // The caller goes on once the callback has run on the new thread.
  std::unique_lock lock(started_lock);
  started.wait(lock, [&] { return ready; });
  return TRUE;
}
