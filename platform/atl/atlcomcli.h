// The class library's owning VARIANT, CComVariant: it frees what it holds (a BSTR, an interface
// reference) when it is cleared, assigned or destroyed, and copies through VariantCopy (a copy
// that fails holds the failure as VT_ERROR). A text it cannot allocate throws std::bad_alloc.
#pragma once

#include <new>

#include "platform/com/allocators.h"
#include "platform/com/variant.h"

namespace ATL {

class CComVariant : public VARIANT {
 public:
  CComVariant() noexcept { ::VariantInit(this); }
  ~CComVariant() { ::VariantClear(this); }
  CComVariant(const CComVariant& other) : CComVariant() { copy_from(other); }
  CComVariant(const VARIANT& other) : CComVariant() { copy_from(other); }  // NOLINT: as the library converts
  CComVariant(LONG value) noexcept : CComVariant() {                       // NOLINT
    vt = VT_I4;
    lVal = value;
  }
  CComVariant(bool value) noexcept : CComVariant() {                         // NOLINT
    vt = VT_BOOL;
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  }
  CComVariant(LPCOLESTR text) : CComVariant() { set_text(text); }  // NOLINT

  CComVariant& operator=(const CComVariant& other) {
    if (this != &other) copy_from(other);
    return *this;
  }
  CComVariant& operator=(const VARIANT& other) {
    if (this != &other) copy_from(other);
    return *this;
  }
  CComVariant& operator=(LPCOLESTR text) {
    ::VariantClear(this);
    set_text(text);
    return *this;
  }

  HRESULT Clear() noexcept { return ::VariantClear(this); }
  HRESULT Copy(const VARIANT* source) {
    if (!source) return E_POINTER;
    ::VariantClear(this);
    return ::VariantCopy(this, source);
  }

 private:
  void copy_from(const VARIANT& other) {
    ::VariantClear(this);
    // A value that cannot be copied becomes the error it gave, as the library does.
    const HRESULT hr = ::VariantCopy(this, &other);
    if (FAILED(hr)) {
      vt = VT_ERROR;
      scode = hr;
    }
  }
  void set_text(LPCOLESTR text) {
    vt = VT_BSTR;
    bstrVal = ::SysAllocString(text ? text : L"");
    if (!bstrVal) {
      vt = VT_EMPTY;
      throw std::bad_alloc();
    }
  }
};

}  // namespace ATL
