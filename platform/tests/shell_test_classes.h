// Test support: COM classes of the test program registered in-process, as a module's classes
// would be found through the registry, and a record of what their objects were asked.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell/association_object.h"
#include "platform/windows.h"

namespace shell_test {

// Lines the test objects write, in order, from any thread.
class call_record {
 public:
  void add(const std::string& line) {
    std::lock_guard guard(lock_);
    lines_.push_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }
  bool has(const std::string& line) const {
    for (const auto& l : lines())
      if (l == line) return true;
    return false;
  }
  void clear() {
    std::lock_guard guard(lock_);
    lines_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

// A class factory making objects with `make`, registered for this process until it goes.
class registered_class final : public win::shell::detail::association_object<IClassFactory> {
 public:
  using maker = std::function<HRESULT(REFIID riid, void** ppv)>;
  static registered_class* add(REFCLSID clsid, maker make) {
    auto* factory = new registered_class(std::move(make));
    EXPECT_EQ(CoRegisterClassObject(clsid, static_cast<IClassFactory*>(factory), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &factory->cookie_),
              S_OK);
    return factory;
  }
  // Revokes the class and lets go of the factory.
  void remove() {
    CoRevokeClassObject(cookie_);
    Release();
  }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return make_(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  explicit registered_class(maker make) : make_(std::move(make)) {}
  maker make_;
  DWORD cookie_ = 0;
};

// Makes a new T from the arguments and hands out the interface asked for.
template <class T, class... Args>
registered_class::maker make_object(Args... args) {
  return [=](REFIID riid, void** ppv) -> HRESULT {
    auto* object = new T(args...);
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  };
}

}  // namespace shell_test
