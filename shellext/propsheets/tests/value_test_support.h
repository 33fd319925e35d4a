// What the property value tests share: a page's event sink that records what it hears and lets
// a test await it, a gate that holds a worker until the test opens it, and a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "shellext/propsheets/async_property_base.h"

namespace propsheets_test {

// Long enough for any worker of these tests; a test that waits this long has failed.
constexpr std::chrono::seconds k_patience{30};

// Records every event as "begin 3", "end 3", "apply-begin 3", "progress 3 1/2", "apply-end 3",
// "error 3 80004005". Lives on the test's stack; its count only guards against a stray Release.
class recording_handler : public IAsyncPropertyEventHandler {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IAsyncPropertyEventHandler) {
      *ppv = static_cast<IAsyncPropertyEventHandler*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }

  STDMETHODIMP OnLoadBegin(int id) override { return note("begin " + std::to_string(id), [&] { return on_begin(id); }); }
  STDMETHODIMP OnLoadEnd(int id) override { return note("end " + std::to_string(id), [&] { return on_end(id); }); }
  STDMETHODIMP OnApplyBegin(int id) override { return note("apply-begin " + std::to_string(id)); }
  STDMETHODIMP OnApplyProgress(int id, unsigned done, unsigned total) override {
    return note("progress " + std::to_string(id) + " " + std::to_string(done) + "/" + std::to_string(total));
  }
  STDMETHODIMP OnApplyEnd(int id) override { return note("apply-end " + std::to_string(id)); }
  STDMETHODIMP OnError(int id, HRESULT hr) override {
    char code[16];
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(hr));
    return note("error " + std::to_string(id) + " " + code);
  }

  std::vector<std::string> events() {
    boost::lock_guard<boost::mutex> guard(mutex);
    return recorded;
  }
  // Waits until an event equal to `text` has been heard `times` times.
  bool await(const std::string& text, int times = 1) {
    boost::unique_lock<boost::mutex> guard(mutex);
    return changed.wait_for(guard, boost::chrono::seconds(k_patience.count()), [&] { return count_of(text) >= times; });
  }
  int count(const std::string& text) {
    boost::lock_guard<boost::mutex> guard(mutex);
    return count_of(text);
  }
  void clear() {
    boost::lock_guard<boost::mutex> guard(mutex);
    recorded.clear();
  }

  // What the events do besides being recorded (on the worker that sends them).
  std::function<HRESULT(int)> on_begin = [](int) { return S_OK; };
  std::function<HRESULT(int)> on_end = [](int) { return S_OK; };
  std::atomic<long> refs{0};

 private:
  // The event's own action runs first, so that a test that hears of the event sees its effect.
  HRESULT note(const std::string& text, const std::function<HRESULT()>& action = [] { return S_OK; }) {
    const HRESULT hr = action();
    boost::lock_guard<boost::mutex> guard(mutex);
    recorded.push_back(text);
    changed.notify_all();
    return hr;
  }
  int count_of(const std::string& text) const {
    int n = 0;
    for (const auto& e : recorded) n += e == text;
    return n;
  }
  boost::mutex mutex;
  boost::condition_variable changed;
  std::vector<std::string> recorded;
};

// Holds the workers that reach it until the test opens it; an interruption point while closed.
class gate {
 public:
  void pass() {
    boost::unique_lock<boost::mutex> guard(mutex);
    ++arrived;
    changed.notify_all();
    while (!open) changed.wait(guard);
  }
  void release() {
    boost::lock_guard<boost::mutex> guard(mutex);
    open = true;
    changed.notify_all();
  }
  void close() {
    boost::lock_guard<boost::mutex> guard(mutex);
    open = false;
  }
  bool await_arrivals(int n) {
    boost::unique_lock<boost::mutex> guard(mutex);
    return changed.wait_for(guard, boost::chrono::seconds(k_patience.count()), [&] { return arrived >= n; });
  }
  int arrivals() {
    boost::lock_guard<boost::mutex> guard(mutex);
    return arrived;
  }

 private:
  boost::mutex mutex;
  boost::condition_variable changed;
  bool open = false;
  int arrived = 0;
};

// A clock that stands still until the test moves it; waits on it end when it gets there. With
// `jump` set a wait moves the clock itself to its end at once.
class manual_clock : public propsheets::wait_clock {
 public:
  explicit manual_clock(bool jump = false) : jump_(jump) {}
  duration now() override {
    boost::lock_guard<boost::mutex> guard(mutex);
    return now_;
  }
  void wait_until(duration when) override {
    boost::unique_lock<boost::mutex> guard(mutex);
    ++waits_;
    changed.notify_all();
    if (jump_ && when > now_) now_ = when;
    while (now_ < when) changed.wait(guard);
  }
  void advance(duration by) {
    boost::lock_guard<boost::mutex> guard(mutex);
    now_ += by;
    changed.notify_all();
  }
  bool await_waits(int n) {
    boost::unique_lock<boost::mutex> guard(mutex);
    return changed.wait_for(guard, boost::chrono::seconds(k_patience.count()), [&] { return waits_ >= n; });
  }

 private:
  boost::mutex mutex;
  boost::condition_variable changed;
  duration now_{0};
  int waits_ = 0;
  bool jump_;
};

inline PROPVARIANT text_value(const wchar_t* text) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_LPWSTR;
  v.pwszVal = const_cast<LPWSTR>(text);
  return v;
}

}  // namespace propsheets_test
