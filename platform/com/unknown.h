// IUnknown, the COM result codes and the binding of IIDs and CLSIDs to C++ types.
#pragma once

#include <cstddef>

#include "platform/core/errors.h"
#include "platform/core/guid.h"
#include "platform/core/types.h"

// Methods of interfaces use the platform's one calling convention.
#define STDMETHODCALLTYPE
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define PURE = 0

constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = static_cast<HRESULT>(0x80029C4A);

namespace win {

namespace detail {

constexpr unsigned hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  throw "not a hexadecimal digit";  // fails the constant evaluation of a mistyped identifier
}

constexpr unsigned long long hex_field(const char* text, std::size_t from, std::size_t count) {
  unsigned long long value = 0;
  for (std::size_t i = 0; i < count; ++i) value = value * 16 + hex_digit(text[from + i]);
  return value;
}

}  // namespace detail

// The identifier in its registry form without braces ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"),
// read when compiling.
template <std::size_t N>
consteval GUID guid_from_text(const char (&text)[N]) {
  static_assert(N == 37, "an identifier is 36 characters: 8-4-4-4-12 hexadecimal digits");
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') throw "misplaced dash";
  GUID g{};
  g.Data1 = static_cast<DWORD>(detail::hex_field(text, 0, 8));
  g.Data2 = static_cast<WORD>(detail::hex_field(text, 9, 4));
  g.Data3 = static_cast<WORD>(detail::hex_field(text, 14, 4));
  g.Data4[0] = static_cast<BYTE>(detail::hex_field(text, 19, 2));
  g.Data4[1] = static_cast<BYTE>(detail::hex_field(text, 21, 2));
  for (std::size_t i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<BYTE>(detail::hex_field(text, 24 + 2 * i, 2));
  return g;
}

// The identifier bound to a type by QM_DECLARE_IID (interfaces) or QM_DECLARE_CLSID (classes),
// found through the type's own namespace. Asking for the IID of an undeclared type does not compile.
// The tag does not convert to a base's tag, so an interface without its own declaration never
// takes the IID of the interface it derives from.
template <class T>
struct iid_tag {};

template <class T>
struct iid_holder {
  static constexpr GUID value = qm_declared_iid(iid_tag<T>{});
};

template <class T>
constexpr const IID& iid_of() {
  return iid_holder<T>::value;
}

}  // namespace win

// Binds an identifier to an interface or class type; used after the type is declared, in the
// type's namespace. The one place an interface's IID is written.
#define QM_DECLARE_IID(type, text) \
  [[maybe_unused]] consteval GUID qm_declared_iid(::win::iid_tag<type>) { return ::win::guid_from_text(text); }
#define QM_DECLARE_CLSID(type, text) QM_DECLARE_IID(type, text)

// The root of every interface. Interfaces have no virtual destructor: objects end through Release.
struct IUnknown {
  STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) PURE;
  STDMETHOD_(ULONG, AddRef)() PURE;
  STDMETHOD_(ULONG, Release)() PURE;

  // The typed form: the IID comes from the interface type.
  template <class Q>
  HRESULT STDMETHODCALLTYPE QueryInterface(Q** pp) {
    return QueryInterface(win::iid_of<Q>(), reinterpret_cast<void**>(pp));
  }
};
using LPUNKNOWN = IUnknown*;

QM_DECLARE_IID(IUnknown, "00000000-0000-0000-c000-000000000046");
inline constexpr const IID& IID_IUnknown = win::iid_of<IUnknown>();
