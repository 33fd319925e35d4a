// The asynchronous property values' machinery with a scripted kind whose load and save wait at a
// gate: what each call answers in each state, which threads it starts and which events follow;
// cancellation, release while loading, the back-off after failed loads, and the property list.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>

#include "platform/com/storage.h"
#include "platform/shell/explorer_command.h"
#include "shellext/propsheets/async_properties_list.h"
#include "shellext/propsheets/tests/value_test_support.h"

namespace {

using namespace propsheets_test;

constexpr int k_id = 7;

// Loads "loaded" (or fails with load_result) and saves, each after passing its gate.
class scripted_value : public CAsyncPropertyBase {
 public:
  HRESULT LoadValue() override {
    ++loads;
    if (on_load) on_load();
    load_gate.pass();
    if (FAILED(load_result)) return load_result;
    PROPVARIANT v = text_value(L"loaded");
    return StoreValue(v);
  }
  HRESULT SaveValue() override {
    ++saves;
    save_gate.pass();
    return save_result;
  }
  void SetId(int newId) { id = newId; }
  int State() const { return state; }

  gate load_gate, save_gate;
  std::atomic<int> loads{0}, saves{0};
  HRESULT load_result = S_OK, save_result = S_OK;
  std::function<void()> on_load;
};

class AsyncValue : public ::testing::Test {
 protected:
  void SetUp() override { value_ = make(); }
  void TearDown() override {
    if (value_) {
      value_->load_gate.release();
      value_->save_gate.release();
      value_->Release();
    }
    EXPECT_EQ(handler_.refs, 0) << "the values keep no reference to the page once they are gone";
  }
  ATL::CComObject<scripted_value>* make() {
    ATL::CComObject<scripted_value>* v = nullptr;
    EXPECT_EQ(ATL::CComObject<scripted_value>::CreateInstance(&v), S_OK);
    v->AddRef();
    v->SetId(k_id);
    v->SetEventHandler(&handler_);
    return v;
  }
  // Waits until the value's worker has left its body.
  void settle(scripted_value* v) {
    const auto until = std::chrono::steady_clock::now() + k_patience;
    while (v->Running()) {
      ASSERT_LT(std::chrono::steady_clock::now(), until);
      boost::this_thread::yield();
    }
  }
  std::string text_of(scripted_value* v) {
    PROPVARIANT out;
    PropVariantInit(&out);
    if (v->GetValue(&out) != S_OK || out.vt != VT_LPWSTR) return "<none>";
    std::string text;
    for (const wchar_t* p = out.pwszVal; *p; ++p) text += static_cast<char>(*p);
    PropVariantClear(&out);
    return text;
  }
  // Runs a first computation that fails, on a clock the test moves by hand, and waits until it has
  // ended: the next one waits out its pause on that clock.
  void fail_first_computation(std::shared_ptr<manual_clock>& clock) {
    clock = std::make_shared<manual_clock>();
    value_->SetClock(clock);
    value_->load_gate.release();
    value_->load_result = E_FAIL;
    PROPVARIANT out;
    ASSERT_EQ(value_->GetValue(&out), E_PENDING);
    ASSERT_TRUE(handler_.await("end 7"));
    settle(value_);
  }

  recording_handler handler_;
  ATL::CComObject<scripted_value>* value_ = nullptr;
};

// Each row brings a fresh value into a state, makes one call, and checks the answer, the threads
// the call started and every event heard once all gates are open.
TEST_F(AsyncValue, CallsInEachState) {
  PROPVARIANT other = text_value(L"other");
  PROPVARIANT loaded = text_value(L"loaded");
  enum start { fresh, loading, loaded_idle, saving, changed_loading, loaded_then_set };
  struct row {
    const char* name;
    start state;
    std::function<HRESULT(scripted_value*)> call;
    HRESULT answer;
    unsigned threads;  // started by the call
    std::vector<std::string> events;  // all, in order, after the gates open
  };
  const std::vector<row> rows = {
      {"null GetValue", fresh, [](scripted_value* v) { return v->GetValue(nullptr); }, E_INVALIDARG, 0, {}},
      {"first GetValue", fresh,
       [](scripted_value* v) {
         PROPVARIANT out;
         return v->GetValue(&out);
       },
       E_PENDING, 1, {"begin 7", "end 7"}},
      {"second GetValue while loading", loading,
       [](scripted_value* v) {
         PROPVARIANT out;
         return v->GetValue(&out);
       },
       E_PENDING, 0, {"begin 7", "end 7"}},
      {"SetValue while loading", loading, [&](scripted_value* v) { return v->SetValue(&other); }, STG_E_INUSE, 0,
       {"begin 7", "end 7"}},
      {"Apply while loading", changed_loading, [](scripted_value* v) { return v->Apply(); }, STG_E_INUSE, 0,
       {"begin 7", "end 7"}},
      {"null SetValue", loaded_idle, [](scripted_value* v) { return v->SetValue(nullptr); }, E_INVALIDARG, 0,
       {"begin 7", "end 7"}},
      {"equal SetValue", loaded_idle, [&](scripted_value* v) { return v->SetValue(&loaded); }, S_OK, 0,
       {"begin 7", "end 7"}},
      {"Apply unchanged", loaded_idle, [](scripted_value* v) { return v->Apply(); }, S_OK, 0, {"begin 7", "end 7"}},
      {"Cancel never ran", fresh, [](scripted_value* v) { return v->Cancel(); }, E_UNEXPECTED, 0, {}},
      {"Reset while saving", saving, [](scripted_value* v) { return v->Reset(); }, STG_E_INUSE, 0,
       {"apply-begin 7", "apply-end 7"}},
      {"SetValue while saving", saving, [&](scripted_value* v) { return v->SetValue(&loaded); }, E_PENDING, 0,
       {"apply-begin 7", "apply-end 7"}},
      {"Apply while saving", saving, [](scripted_value* v) { return v->Apply(); }, STG_E_INUSE, 0,
       {"apply-begin 7", "apply-end 7"}},
      {"Apply changed", loaded_then_set, [](scripted_value* v) { return v->Apply(); }, S_OK, 1,
       {"begin 7", "end 7", "apply-begin 7", "apply-end 7"}},
      {"Reset idle", loaded_idle, [](scripted_value* v) { return v->Reset(); }, S_OK, 0, {"begin 7", "end 7"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    handler_.clear();
    ATL::CComObject<scripted_value>* v = make();
    PROPVARIANT out;
    switch (r.state) {
      case fresh:
        break;
      case loading:
      case changed_loading:
        if (r.state == changed_loading) {
          ASSERT_EQ(v->SetValue(&other), S_OK);
          ASSERT_EQ(v->Reset(), S_OK);
        }
        ASSERT_EQ(v->GetValue(&out), E_PENDING);
        ASSERT_TRUE(v->load_gate.await_arrivals(1));
        break;
      case loaded_idle:
      case loaded_then_set:
      case saving:
        v->load_gate.release();
        ASSERT_EQ(v->GetValue(&out), E_PENDING);
        ASSERT_TRUE(handler_.await("end 7"));
        settle(v);
        if (r.state == loaded_then_set) {
          ASSERT_EQ(v->SetValue(&other), S_OK);
        }
        if (r.state == saving) {
          handler_.clear();
          ASSERT_EQ(v->SetValue(&other), S_OK);
          ASSERT_EQ(v->Apply(), S_OK);
          ASSERT_TRUE(v->save_gate.await_arrivals(1));
        }
        break;
    }
    const unsigned before = v->ThreadsStarted();
    EXPECT_EQ(r.call(v), r.answer);
    EXPECT_EQ(v->ThreadsStarted() - before, r.threads);
    v->load_gate.release();
    v->save_gate.release();
    settle(v);
    EXPECT_EQ(handler_.events(), r.events);
    v->Release();
  }
}

// Equal values change nothing; a changed value is saved again at every Apply, as it stays changed.
TEST_F(AsyncValue, EqualValueLeavesItCleanAndAChangedOneSavesEachTime) {
  value_->load_gate.release();
  value_->save_gate.release();
  PROPVARIANT out;
  ASSERT_EQ(value_->GetValue(&out), E_PENDING);
  ASSERT_TRUE(handler_.await("end 7"));
  settle(value_);
  PROPVARIANT same = text_value(L"LOADED");  // texts compare without regard to case
  EXPECT_EQ(value_->SetValue(&same), S_OK);
  EXPECT_EQ(value_->IsDirty(), S_FALSE);
  EXPECT_EQ(value_->Apply(), S_OK);
  EXPECT_EQ(value_->ThreadsStarted(), 1u);
  PROPVARIANT other = text_value(L"other");
  EXPECT_EQ(value_->SetValue(&other), S_OK);
  EXPECT_EQ(value_->IsDirty(), S_OK);
  EXPECT_EQ(text_of(value_), "other");
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(value_->Apply(), S_OK);
    ASSERT_TRUE(handler_.await("apply-end 7", i));
    settle(value_);
  }
  EXPECT_EQ(value_->saves, 2);
  EXPECT_EQ(value_->ThreadsStarted(), 3u);
  EXPECT_EQ(value_->IsDirty(), S_OK);
}

// A failed save is reported and leaves the value changed.
TEST_F(AsyncValue, FailedSaveReportsAndStaysChanged) {
  value_->save_gate.release();
  value_->save_result = E_ACCESSDENIED;
  PROPVARIANT other = text_value(L"other");
  ASSERT_EQ(value_->SetValue(&other), S_OK);
  ASSERT_EQ(value_->Apply(), S_OK);
  ASSERT_TRUE(handler_.await("apply-end 7"));
  settle(value_);
  EXPECT_EQ(handler_.events(), (std::vector<std::string>{"apply-begin 7", "error 7 80070005", "apply-end 7"}));
  EXPECT_EQ(value_->IsDirty(), S_OK);
}

// A failed load sends OnError, then OnLoadEnd, and leaves the value empty.
TEST_F(AsyncValue, FailedLoadReportsAndLeavesNoValue) {
  value_->load_gate.release();
  value_->load_result = E_ACCESSDENIED;
  PROPVARIANT out;
  ASSERT_EQ(value_->GetValue(&out), E_PENDING);
  ASSERT_TRUE(handler_.await("end 7"));
  settle(value_);
  EXPECT_EQ(handler_.events(), (std::vector<std::string>{"begin 7", "error 7 80070005", "end 7"}));
  EXPECT_EQ(text_of(value_), "<none>");
}

// Cancel from the page's thread stops the load at the gate and sends nothing more; the value stays
// empty and idle, and a later GetValue computes again.
TEST_F(AsyncValue, CancelFromAnotherThreadEndsTheLoadSilently) {
  PROPVARIANT out;
  ASSERT_EQ(value_->GetValue(&out), E_PENDING);
  ASSERT_TRUE(value_->load_gate.await_arrivals(1));
  EXPECT_EQ(value_->Cancel(), S_OK);
  EXPECT_EQ(value_->State(), scripted_value::idle);
  EXPECT_EQ(handler_.events(), std::vector<std::string>{"begin 7"});
  EXPECT_EQ(value_->Cancel(), S_OK) << "nothing runs any more";
  value_->load_gate.release();
  EXPECT_EQ(value_->GetValue(&out), E_PENDING);
  ASSERT_TRUE(handler_.await("end 7"));
  settle(value_);
  EXPECT_EQ(text_of(value_), "loaded");
  EXPECT_EQ(value_->loads, 2);
}

// Cancel called by the worker itself (from its own event) is only an interruption point: the
// load goes on to its end.
TEST_F(AsyncValue, CancelOnTheWorkerItselfGoesOn) {
  HRESULT fromWorker = E_FAIL;
  handler_.on_begin = [&](int) {
    fromWorker = value_->Cancel();
    return S_OK;
  };
  value_->load_gate.release();
  PROPVARIANT out;
  ASSERT_EQ(value_->GetValue(&out), E_PENDING);
  ASSERT_TRUE(handler_.await("end 7"));
  settle(value_);
  EXPECT_EQ(fromWorker, S_OK);
  EXPECT_EQ(handler_.events(), (std::vector<std::string>{"begin 7", "end 7"}));
  EXPECT_EQ(text_of(value_), "loaded");
}

// A page that lets its value go while it loads waits for the worker, and hears nothing afterwards.
TEST_F(AsyncValue, ReleaseWhileLoadingWaitsAndSendsNoEnd) {
  PROPVARIANT out;
  ASSERT_EQ(value_->GetValue(&out), E_PENDING);
  ASSERT_TRUE(value_->load_gate.await_arrivals(1));
  value_->Release();
  value_ = nullptr;
  EXPECT_EQ(handler_.events(), std::vector<std::string>{"begin 7"});
  EXPECT_EQ(handler_.refs, 0);
}

// A load that keeps failing, with a page that asks again at every OnLoadEnd: a computation starts
// no sooner than 1, 2, 4 ... 60 seconds after the last failure, so seven run in the first two
// minutes; once the failure is gone, the next one's value reaches the page.
TEST_F(AsyncValue, RepeatedFailuresBackOff) {
  auto clock = std::make_shared<manual_clock>(true);
  value_->SetClock(clock);
  value_->load_gate.release();
  value_->load_result = E_FAIL;
  std::vector<long long> started;  // the clock at each computation
  value_->on_load = [&] { started.push_back(clock->now().count()); };
  // The page: asks at every OnLoadEnd, on its own thread, until the clock passes two minutes.
  boost::mutex m;
  boost::condition_variable cv;
  int ends = 0;
  handler_.on_end = [&](int) {
    boost::lock_guard<boost::mutex> guard(m);
    ++ends;
    cv.notify_all();
    return S_OK;
  };
  PROPVARIANT out;
  ASSERT_EQ(value_->GetValue(&out), E_PENDING);
  const auto await_ends = [&](int n) {
    boost::unique_lock<boost::mutex> guard(m);
    return cv.wait_for(guard, boost::chrono::seconds(k_patience.count()), [&] { return ends >= n; });
  };
  for (int asked = 1; asked <= 7; ++asked) {
    ASSERT_TRUE(await_ends(asked));
    settle(value_);
    EXPECT_EQ(value_->GetValue(&out), E_PENDING);
  }
  ASSERT_TRUE(await_ends(8));
  int inTwoMinutes = 0;
  for (long long at : started) inTwoMinutes += at <= 120000;
  EXPECT_EQ(inTwoMinutes, 7);
  EXPECT_EQ(started, (std::vector<long long>{0, 1000, 3000, 7000, 15000, 31000, 63000, 123000}));
  // The failure goes away: the computation already waiting succeeds and the page hears of it.
  settle(value_);
  value_->load_result = S_OK;
  EXPECT_EQ(value_->GetValue(&out), E_PENDING);
  ASSERT_TRUE(await_ends(9));
  settle(value_);
  EXPECT_EQ(text_of(value_), "loaded");
  EXPECT_EQ(started.back(), 123000 + 60000);
}

// A page that asks again as it hears that a load failed, before the worker has left its body, gets
// the next load all the same: the request is neither refused as under way nor lost.
TEST_F(AsyncValue, AskedAgainAsAFailedLoadEndsLoadsAgain) {
  value_->SetClock(std::make_shared<manual_clock>(true));
  value_->load_gate.release();
  value_->load_result = E_FAIL;
  std::atomic<int> ends{0};
  std::atomic<HRESULT> asked{S_OK};
  handler_.on_end = [&](int) {
    if (ends++ == 0) {
      value_->load_result = S_OK;
      PROPVARIANT out;
      asked = value_->GetValue(&out);
    }
    return S_OK;
  };
  PROPVARIANT out;
  ASSERT_EQ(value_->GetValue(&out), E_PENDING);
  ASSERT_TRUE(handler_.await("end 7", 2));
  settle(value_);
  EXPECT_EQ(asked.load(), E_PENDING);
  EXPECT_EQ(handler_.events(), (std::vector<std::string>{"begin 7", "error 7 80004005", "end 7", "begin 7", "end 7"}));
  EXPECT_EQ(value_->loads.load(), 2);
  EXPECT_EQ(value_->ThreadsStarted(), 2u);
  EXPECT_EQ(text_of(value_), "loaded");
}

// While a delayed computation waits, the value is busy: Apply answers E_PENDING; the page hears
// OnLoadBegin only when the computation runs.
TEST_F(AsyncValue, DelayedComputationIsBusyAndReportsWhenItRuns) {
  std::shared_ptr<manual_clock> clock;
  ASSERT_NO_FATAL_FAILURE(fail_first_computation(clock));
  PROPVARIANT out;
  value_->load_result = S_OK;
  handler_.clear();
  EXPECT_EQ(value_->GetValue(&out), E_PENDING);
  ASSERT_TRUE(clock->await_waits(1));
  PROPVARIANT other = text_value(L"other");
  ASSERT_EQ(value_->SetValue(&other), S_OK);
  ASSERT_EQ(value_->Reset(), S_OK);
  EXPECT_EQ(value_->Apply(), E_PENDING);
  EXPECT_EQ(value_->GetValue(&out), E_PENDING);
  EXPECT_EQ(value_->ThreadsStarted(), 2u);
  EXPECT_TRUE(handler_.events().empty());
  clock->advance(std::chrono::milliseconds(999));
  EXPECT_EQ(value_->loads, 1);
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(handler_.await("end 7"));
  settle(value_);
  EXPECT_EQ(handler_.events(), (std::vector<std::string>{"begin 7", "end 7"}));
  EXPECT_EQ(text_of(value_), "loaded");
}

// Cancel during the pause ends the waiting thread without a computation.
TEST_F(AsyncValue, CancelDuringThePause) {
  std::shared_ptr<manual_clock> clock;
  ASSERT_NO_FATAL_FAILURE(fail_first_computation(clock));
  PROPVARIANT out;
  handler_.clear();
  EXPECT_EQ(value_->GetValue(&out), E_PENDING);
  ASSERT_TRUE(clock->await_waits(1));
  EXPECT_EQ(value_->Cancel(), S_OK);
  EXPECT_EQ(value_->loads, 1);
  EXPECT_TRUE(handler_.events().empty());
}

TEST(RetryDelay, DoublesFromOneSecondToOneMinute) {
  const long long expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
  for (unsigned failures = 1; failures <= 9; ++failures)
    EXPECT_EQ(propsheets::load_retry_delay(failures).count(), expected[failures - 1]) << failures;
  EXPECT_EQ(propsheets::load_retry_delay(1000).count(), 60000);
}

// A value that records when it is cancelled.
class cancel_recorder : public CAsyncPropertyBase {
 public:
  HRESULT LoadValue() override { return S_OK; }
  STDMETHODIMP Cancel() override {
    order->push_back(id);
    return CAsyncPropertyBase::Cancel();
  }
  void SetId(int newId) { id = newId; }
  std::vector<int>* order = nullptr;
};

// The list stores, replaces, hands out and cancels its values in the map's order, and cancels them
// again when it goes.
TEST(AsyncPropertiesList, StoresAndCancelsInMapOrder) {
  ATL::CComObject<CAsyncPropertiesList>* list = nullptr;
  ASSERT_EQ(ATL::CComObject<CAsyncPropertiesList>::CreateInstance(&list), S_OK);
  list->AddRef();
  void* out = nullptr;
  EXPECT_EQ(list->GetProperty(3, &out), E_INVALIDARG) << "empty";
  EXPECT_EQ(list->GetProperty(3, nullptr), E_POINTER);
  std::vector<int> order;
  const unsigned ids[] = {100, 3, 20, 37, 11};
  std::vector<ATL::CComObject<cancel_recorder>*> values;
  for (unsigned id : ids) {
    ATL::CComObject<cancel_recorder>* v = nullptr;
    ASSERT_EQ(ATL::CComObject<cancel_recorder>::CreateInstance(&v), S_OK);
    v->AddRef();
    v->SetId(static_cast<int>(id));
    v->order = &order;
    EXPECT_EQ(list->SetProperty(id, v), S_OK);
    values.push_back(v);
  }
  EXPECT_EQ(list->GetProperty(4, &out), E_INVALIDARG);
  ASSERT_EQ(list->GetProperty(20, &out), S_OK);
  EXPECT_EQ(out, static_cast<IAsyncProperty*>(values[2]));
  static_cast<IAsyncProperty*>(out)->Release();
  // The map's order: bins by id modulo 17, in bin order.
  ATL::CAtlMap<unsigned, int> same;
  for (unsigned id : ids) same.SetAt(id, 0);
  std::vector<int> mapOrder;
  for (POSITION pos = same.GetStartPosition(); pos;) mapOrder.push_back(static_cast<int>(same.GetNext(pos)->m_key));
  EXPECT_EQ(list->CancelAll(), S_OK);
  EXPECT_EQ(order, mapOrder);
  // Replacing an entry lets the old value go.
  const LONG before = values[1]->m_dwRef;
  EXPECT_EQ(list->SetProperty(3, values[0]), S_OK);
  EXPECT_EQ(values[1]->m_dwRef, before - 1);
  order.clear();
  list->Release();
  EXPECT_EQ(order.size(), 5u) << "the list cancels every entry before it goes";
  for (auto* v : values) EXPECT_EQ(v->Release(), 0u);
}

}  // namespace
