// PROPVARIANT, the property system's value, and its two conversions to and from VARIANT.
#pragma once

#include "platform/com/variant.h"

// The subset of property values the system meets: the scalar types, text in a BSTR or in task
// memory (VT_LPWSTR), and FILETIME.
struct PROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    CHAR cVal;
    UCHAR bVal;
    SHORT iVal;
    USHORT uiVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    LARGE_INTEGER hVal;
    ULARGE_INTEGER uhVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    FILETIME filetime;
    BSTR bstrVal;
    LPWSTR pwszVal;
  };
};
using REFPROPVARIANT = const PROPVARIANT&;

void PropVariantInit(PROPVARIANT* pvar);
// Frees the text the value owns and leaves it VT_EMPTY.
HRESULT PropVariantClear(PROPVARIANT* pvar);

// The converters that "propsys.dll" exports. Scalars and BSTRs keep their type; VT_LPWSTR becomes a
// BSTR and VT_FILETIME a date on the way to a VARIANT. Other types give DISP_E_TYPEMISMATCH, null
// pointers E_INVALIDARG; the target is written only on success.
HRESULT VariantToPropVariant(const VARIANT* pVar, PROPVARIANT* pPropVar);
HRESULT PropVariantToVariant(const PROPVARIANT* pPropVar, VARIANT* pVar);
