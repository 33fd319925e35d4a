// Test support for calls between processes: an error object as a callee leaves it on its thread.
#pragma once

#include <atomic>
#include <string>

#include "platform/windows.h"

namespace qm_test {

// GUID, source, description and context as given; the help file is a field it cannot give.
class posed_error final : public IErrorInfo {
 public:
  posed_error(const GUID& guid, std::wstring source, std::wstring description, DWORD context)
      : guid_(guid), source_(std::move(source)), description_(std::move(description)), context_(context) {}

  // Makes one and leaves it as the calling thread's error object.
  static void set(const GUID& guid, const std::wstring& source, const std::wstring& description, DWORD context) {
    auto* error = new posed_error(guid, source, description, context);
    error->AddRef();
    SetErrorInfo(0, error);
    error->Release();
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
      *ppv = static_cast<IErrorInfo*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP GetGUID(GUID* g) override {
    *g = guid_;
    return S_OK;
  }
  STDMETHODIMP GetSource(BSTR* s) override {
    *s = SysAllocString(source_.c_str());
    return S_OK;
  }
  STDMETHODIMP GetDescription(BSTR* s) override {
    *s = SysAllocString(description_.c_str());
    return S_OK;
  }
  STDMETHODIMP GetHelpFile(BSTR* s) override {
    *s = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetHelpContext(DWORD* c) override {
    *c = context_;
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{0};
  GUID guid_;
  std::wstring source_;
  std::wstring description_;
  DWORD context_;
};

}  // namespace qm_test
