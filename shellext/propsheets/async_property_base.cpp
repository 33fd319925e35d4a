// The asynchronous property values' common machinery.
#include "shellext/propsheets/async_property_base.h"

#include <algorithm>

#include <boost/chrono.hpp>
#include <boost/thread/thread.hpp>

#include "platform/com/storage.h"
#include "platform/shell/explorer_command.h"
#include "shellext/namespace/item_model.h"

namespace propsheets {

namespace {

class steady_wait_clock : public wait_clock {
 public:
  duration now() override {
    return std::chrono::duration_cast<duration>(std::chrono::steady_clock::now().time_since_epoch());
  }
  void wait_until(duration when) override {
    const duration left = when - now();
    if (left.count() > 0) boost::this_thread::sleep_for(boost::chrono::milliseconds(left.count()));
    boost::this_thread::interruption_point();
  }
};

}  // namespace

std::shared_ptr<wait_clock> system_wait_clock() {
  static const std::shared_ptr<wait_clock> clock = std::make_shared<steady_wait_clock>();
  return clock;
}

wait_clock::duration load_retry_delay(unsigned failures) {
  const unsigned doublings = std::min(failures == 0 ? 0u : failures - 1, 6u);
  return std::min(wait_clock::duration(1000LL << doublings), wait_clock::duration(60000));
}

}  // namespace propsheets

CAsyncPropertyBase::CAsyncPropertyBase() : clock_(propsheets::system_wait_clock()) { PropVariantInit(&value); }

CAsyncPropertyBase::~CAsyncPropertyBase() {
  if (handler_) handler_->Release();
  PropVariantClear(&value);
}

void CAsyncPropertyBase::FinalRelease() {
  Cancel();
  // A worker that has just ended still leaves its body; it must be gone before the object is.
  if (thread_ && thread_->joinable() && thread_->get_id() != boost::this_thread::get_id()) thread_->join();
}

void CAsyncPropertyBase::SetClock(std::shared_ptr<propsheets::wait_clock> clock) {
  clock_ = clock ? std::move(clock) : propsheets::system_wait_clock();
}

STDMETHODIMP CAsyncPropertyBase::SetEventHandler(IAsyncPropertyEventHandler* handler) {
  boost::lock_guard<boost::recursive_mutex> guard(handler_lock_);
  if (handler) handler->AddRef();
  if (handler_) handler_->Release();
  handler_ = handler;
  return S_OK;
}

STDMETHODIMP CAsyncPropertyBase::GetId(int* out) {
  if (!out) return E_POINTER;
  *out = id;
  return S_OK;
}

STDMETHODIMP CAsyncPropertyBase::GetValue(PROPVARIANT* out) {
  if (!out) return E_INVALIDARG;
  {
    boost::lock_guard<boost::mutex> guard(lock);
    if (value.vt != VT_EMPTY) return PropVariantCopy(out, &value);
    // Asked again once a load has ended without a value but before its worker has left: the
    // worker goes on with the next load, which would otherwise be refused as under way and lost.
    if (running_ && load_ended_) {
      load_again_ = true;
      return E_PENDING;
    }
  }
  if (state == loading) return E_PENDING;
  if (thread_ && Running()) return E_PENDING;
  StartThread(&CAsyncPropertyBase::LoadBody);
  return E_PENDING;
}

STDMETHODIMP CAsyncPropertyBase::SetValue(const PROPVARIANT* newValue) {
  if (!newValue) return E_INVALIDARG;
  if (state == saving) return E_PENDING;
  if (state == loading) return STG_E_INUSE;
  boost::lock_guard<boost::mutex> guard(lock);
  if (PropVariantCompareEx(*newValue, value, PVCU_DEFAULT, PVCF_DEFAULT) == 0) return S_OK;
  PROPVARIANT copy;
  PropVariantInit(&copy);
  const HRESULT hr = PropVariantCopy(&copy, newValue);
  if (FAILED(hr)) return hr;
  PropVariantClear(&value);
  value = copy;
  changed = TRUE;
  return hr;
}

STDMETHODIMP CAsyncPropertyBase::IsDirty() { return changed ? S_OK : S_FALSE; }

STDMETHODIMP CAsyncPropertyBase::Reset() {
  if (state == saving) return STG_E_INUSE;
  boost::lock_guard<boost::mutex> guard(lock);
  return PropVariantClear(&value);
}

STDMETHODIMP CAsyncPropertyBase::Apply() {
  if (!changed) return S_OK;
  if (state != idle) return STG_E_INUSE;
  if (thread_ && Running()) return E_PENDING;
  StartThread(&CAsyncPropertyBase::SaveBody);
  return S_OK;
}

STDMETHODIMP CAsyncPropertyBase::Cancel() { return CancelWorker(); }

HRESULT CAsyncPropertyBase::CancelWorker() {
  if (!thread_) return E_UNEXPECTED;
  if (thread_->joinable() && Running()) {
    if (thread_->get_id() == boost::this_thread::get_id()) {
      boost::this_thread::interruption_point();
    } else {
      // The item calls a worker makes catch every exception, an interruption among them, so one
      // request can be lost: it is made again until the worker has gone.
      do {
        thread_->interrupt();
      } while (!thread_->try_join_for(boost::chrono::milliseconds(20)));
    }
  }
  return S_OK;
}

HRESULT CAsyncPropertyBase::SaveValue() { return E_NOTIMPL; }

bool CAsyncPropertyBase::Running() {
  boost::lock_guard<boost::mutex> guard(lock);
  return running_;
}

void CAsyncPropertyBase::StartThread(void (CAsyncPropertyBase::*body)()) {
  // The previous worker has left its body (running is false) and only needs collecting.
  if (thread_ && thread_->joinable()) thread_->join();
  ++threads_started_;
  // Marked running before the thread exists, so that a second call right after this one finds
  // the work under way instead of starting it twice. The lock is held until the thread object is
  // stored: the body starts by taking it, so a Cancel the worker makes always finds its own thread.
  boost::lock_guard<boost::mutex> guard(lock);
  running_ = true;
  thread_ = std::make_unique<boost::thread>([this, body] { (this->*body)(); });
}

void CAsyncPropertyBase::LoadBody() {
  {
    boost::lock_guard<boost::mutex> guard(lock);
    running_ = true;
  }
  for (;;) {
    bool interrupted = false;
    try {
      propsheets::wait_clock::duration retry_at{0};
      unsigned failures = 0;
      {
        boost::lock_guard<boost::mutex> guard(lock);
        failures = failures_;
        retry_at = retry_at_;
      }
      // A load that keeps failing is computed again only after a growing pause.
      if (failures) clock_->wait_until(retry_at);
      boost::this_thread::interruption_point();
      FireLoadBegin();
      state = loading;
      boost::this_thread::interruption_point();
      const HRESULT hr = LoadValue();
      boost::this_thread::interruption_point();
      if (FAILED(hr)) {
        {
          boost::lock_guard<boost::mutex> guard(lock);
          ++failures_;
          retry_at_ = clock_->now() + propsheets::load_retry_delay(failures_);
        }
        FireError(hr);
      } else {
        boost::lock_guard<boost::mutex> guard(lock);
        failures_ = 0;
      }
      state = idle;
      {
        boost::lock_guard<boost::mutex> guard(lock);
        load_ended_ = true;
      }
      FireLoadEnd();
    } catch (...) {
      // Interrupted or failed by an exception: no further event, and no further load.
      state = idle;
      interrupted = true;
    }
    boost::lock_guard<boost::mutex> guard(lock);
    load_ended_ = false;
    if (interrupted || !load_again_) {
      load_again_ = false;
      running_ = false;
      return;
    }
    load_again_ = false;
    ++threads_started_;
  }
}

void CAsyncPropertyBase::SaveBody() {
  {
    boost::lock_guard<boost::mutex> guard(lock);
    running_ = true;
  }
  try {
    boost::this_thread::interruption_point();
    FireApplyBegin();
    state = saving;
    boost::this_thread::interruption_point();
    const HRESULT hr = SaveValue();
    if (FAILED(hr)) {
      FireError(hr);
      state = idle;
      FireApplyEnd();
    } else {
      state = idle;
      FireApplyEnd();
    }
  } catch (...) {
    state = idle;
  }
  boost::lock_guard<boost::mutex> guard(lock);
  running_ = false;
}

HRESULT CAsyncPropertyBase::StoreValue(const PROPVARIANT& newValue) {
  PROPVARIANT copy;
  PropVariantInit(&copy);
  const HRESULT hr = PropVariantCopy(&copy, &newValue);
  if (FAILED(hr)) return hr;
  boost::lock_guard<boost::mutex> guard(lock);
  PropVariantClear(&value);
  value = copy;
  return S_OK;
}

HRESULT CAsyncPropertyBase::ValueAs(VARTYPE vt, PROPVARIANT* out) {
  PROPVARIANT copy;
  PropVariantInit(&copy);
  {
    boost::lock_guard<boost::mutex> guard(lock);
    if (HRESULT hr = PropVariantCopy(&copy, &value); FAILED(hr)) return hr;
  }
  PropVariantInit(out);
  const HRESULT hr = PropVariantChangeType(out, copy, PVCHF_DEFAULT, vt);
  PropVariantClear(&copy);
  return hr;
}

template <class Call>
HRESULT CAsyncPropertyBase::Fire(Call call) {
  boost::lock_guard<boost::recursive_mutex> guard(handler_lock_);
  return handler_ ? call(handler_) : S_OK;
}

void CAsyncPropertyBase::FireLoadBegin() {
  Fire([this](IAsyncPropertyEventHandler* h) { return h->OnLoadBegin(id); });
}
void CAsyncPropertyBase::FireLoadEnd() { FireLoadEndResult(); }
HRESULT CAsyncPropertyBase::FireLoadEndResult() {
  return Fire([this](IAsyncPropertyEventHandler* h) { return h->OnLoadEnd(id); });
}
void CAsyncPropertyBase::FireApplyBegin() {
  Fire([this](IAsyncPropertyEventHandler* h) { return h->OnApplyBegin(id); });
}
void CAsyncPropertyBase::FireApplyProgress(unsigned done, unsigned total) {
  Fire([&](IAsyncPropertyEventHandler* h) { return h->OnApplyProgress(id, done, total); });
}
void CAsyncPropertyBase::FireApplyEnd() {
  Fire([this](IAsyncPropertyEventHandler* h) { return h->OnApplyEnd(id); });
}
void CAsyncPropertyBase::FireError(HRESULT hr) {
  Fire([&](IAsyncPropertyEventHandler* h) { return h->OnError(id, hr); });
}

CAsyncPropGeneralBase::~CAsyncPropGeneralBase() {
  if (items) items->Release();
  if (folder) folder->Release();
}

void CAsyncPropGeneralBase::Initialize(int newId, IUnknown* newFolder, INSEItemArray* newItems) {
  id = newId;
  if (newFolder) newFolder->AddRef();
  if (folder) folder->Release();
  folder = newFolder;
  if (newItems) newItems->AddRef();
  if (items) items->Release();
  items = newItems;
}
