// The common machinery of the asynchronous property values: states, the worker thread of each load
// and save, the lock over the value, cancellation, the back-off after failed loads, and the base of
// the values computed from a selection of cloud items.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "platform/atl/atlcom.h"
#include "platform/com/propvariant.h"
#include "shellext/propsheets/async_property.h"

namespace boost {
class thread;
}
struct INSEItemArray;

namespace propsheets {

// Time as the values see it: a steady reading and a wait that ends at a given reading or, when the
// waiting thread is interrupted, with boost::thread_interrupted. Tests hand in a clock of their own.
class wait_clock {
 public:
  using duration = std::chrono::milliseconds;
  virtual ~wait_clock() = default;
  virtual duration now() = 0;
  virtual void wait_until(duration when) = 0;
};
// The real one: the steady clock and an interruptible sleep.
std::shared_ptr<wait_clock> system_wait_clock();

// The pause before computing again after a load that failed `failures` times in a row (at least
// 1): one second, doubled for each further failure, at most a minute.
wait_clock::duration load_retry_delay(unsigned failures);

}  // namespace propsheets

class CAsyncPropertyBase : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IAsyncProperty {
 public:
  BEGIN_COM_MAP(CAsyncPropertyBase)
  COM_INTERFACE_ENTRY(IAsyncProperty)
  END_COM_MAP()

  enum { idle = 0, loading = 1, saving = 2 };

  CAsyncPropertyBase();
  virtual ~CAsyncPropertyBase();
  // A value goes only after its worker: the last Release cancels and joins it first, while the
  // object is still whole.
  void FinalRelease();

  STDMETHOD(SetEventHandler)(IAsyncPropertyEventHandler* handler) override;
  STDMETHOD(GetId)(int* id) override;
  STDMETHOD(GetValue)(PROPVARIANT* out) override;
  STDMETHOD(SetValue)(const PROPVARIANT* value) override;
  STDMETHOD(IsDirty)() override;
  STDMETHOD(Reset)() override;
  STDMETHOD(Apply)() override;
  STDMETHOD(Cancel)() override;

  // Computes the value (on the worker) and stores it with StoreValue.
  virtual HRESULT LoadValue() = 0;
  // Writes the value back (on the worker).
  virtual HRESULT SaveValue();

  // The clock of the back-off between failed loads.
  void SetClock(std::shared_ptr<propsheets::wait_clock> clock);

  // Loads and saves started so far (a load asked for again as its worker ends counts anew), and
  // whether a load or save body of this object runs (a worker is under way).
  unsigned ThreadsStarted() const { return threads_started_.load(); }
  bool Running();

 protected:
  // Replaces the value under the lock.
  HRESULT StoreValue(const PROPVARIANT& value);
  // The value copied under the lock and changed to `vt`; the change's failure as it is.
  HRESULT ValueAs(VARTYPE vt, PROPVARIANT* out);
  // The events, sent to the handler of the moment; nothing without one.
  void FireLoadBegin();
  void FireLoadEnd();
  HRESULT FireLoadEndResult();
  void FireApplyBegin();
  void FireApplyProgress(unsigned done, unsigned total);
  void FireApplyEnd();
  void FireError(HRESULT hr);
  // The common cancellation: interrupts the worker and waits for it.
  HRESULT CancelWorker();

  PROPVARIANT value;
  int id = 0;
  std::atomic<int> state{idle};
  boost::mutex lock;
  BOOL changed = FALSE;

 private:
  void StartThread(void (CAsyncPropertyBase::*body)());
  void LoadBody();
  void SaveBody();
  template <class Call>
  HRESULT Fire(Call call);

  IAsyncPropertyEventHandler* handler_ = nullptr;
  // Held while an event is sent, so that a page that drops its handler never sees one afterwards.
  boost::recursive_mutex handler_lock_;
  std::unique_ptr<boost::thread> thread_;
  bool running_ = false;
  // Under lock: the running load has handed out its end, and a request made since then asks the
  // same worker for one more load (the handler may ask again before the worker has left).
  bool load_ended_ = false;
  bool load_again_ = false;
  std::shared_ptr<propsheets::wait_clock> clock_;
  // Loads that failed in a row, and when the next may start (under lock).
  unsigned failures_ = 0;
  propsheets::wait_clock::duration retry_at_{0};
  std::atomic<unsigned> threads_started_{0};
};

// The values computed from the items a page shows: the folder whose children were selected and
// the selection.
class CAsyncPropGeneralBase : public CAsyncPropertyBase {
 public:
  ~CAsyncPropGeneralBase() override;
  void Initialize(int id, IUnknown* folder, INSEItemArray* items);

 protected:
  IUnknown* folder = nullptr;
  INSEItemArray* items = nullptr;
};
