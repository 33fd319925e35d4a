// IDispatch, the late-bound side of dual interfaces, with its records and codes.
#pragma once

#include "platform/com/unknown.h"
#include "platform/com/variant.h"

using DISPID = LONG;
using LCID = DWORD;

// GetIDsOfNames stores this in the slot of a name it cannot resolve, so a caller can tell which of
// several names failed.
constexpr DISPID DISPID_UNKNOWN = -1;
// The four kinds of call are separate bits, so wFlags can combine them: a call that may be a
// method or a property read passes 0x1 | 0x2 = 0x3.
constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);

// Arguments stand last to first: for f(a, b), rgvarg[0] is b and rgvarg[1] is a. Named arguments
// come first, rgdispidNamedArgs[i] naming rgvarg[i].
struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

// Meaningful after Invoke returned DISP_E_EXCEPTION; the caller then frees the three strings.
struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

// Type information is not built: objects answer 0 type infos.
struct ITypeInfo;

// The declaration order fixes the vtable slots, so methods must not be reordered or inserted.
struct IDispatch : IUnknown {
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) PURE;
  STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) PURE;
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPWSTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) PURE;
  STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                    VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) PURE;
};
QM_DECLARE_IID(IDispatch, "00020400-0000-0000-C000-000000000046");
inline constexpr const IID& IID_IDispatch = win::iid_of<IDispatch>();
