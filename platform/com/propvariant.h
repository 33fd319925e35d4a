// PROPVARIANT, the property system's value: clearing, copying, type changes, comparison and its two
// conversions to and from VARIANT.
#pragma once

#include "platform/com/safearray.h"
#include "platform/com/variant.h"

// Counted arrays in task memory that vectors (VT_VECTOR | type) hold.
struct CALPWSTR {
  ULONG cElems;
  LPWSTR* pElems;
};
struct CABSTR {
  ULONG cElems;
  BSTR* pElems;
};
struct CAUH {
  ULONG cElems;
  ULARGE_INTEGER* pElems;
};
struct CAL {
  ULONG cElems;
  LONG* pElems;
};

// The property values the system meets: the scalar types, text in a BSTR or in task memory
// (VT_LPWSTR), FILETIME, a CLSID in task memory, an interface, vectors of LPWSTR, BSTR, UI8 and
// I4, and a SAFEARRAY of BSTRs (VT_ARRAY | VT_BSTR).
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
    CLSID* puuid;
    IUnknown* punkVal;
    SAFEARRAY* parray;
    CALPWSTR calpwstr;
    CABSTR cabstr;
    CAUH cauh;
    CAL cal;
  };
};
using REFPROPVARIANT = const PROPVARIANT&;

void PropVariantInit(PROPVARIANT* pvar);
// Frees what the value owns (texts, a vector's elements and block, the array, the CLSID; an
// interface is released) and leaves it VT_EMPTY. A type outside the set gives DISP_E_BADVARTYPE and
// leaves the value alone.
HRESULT PropVariantClear(PROPVARIANT* pvar);
// A deep copy: texts, vectors, arrays and the CLSID are copied, an interface gets a reference. The
// destination is overwritten (not cleared) and written only on success.
HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc);

// PropVariantChangeType's flags (none changes anything here).
using PROPVAR_CHANGE_FLAGS = int;
constexpr PROPVAR_CHANGE_FLAGS PVCHF_DEFAULT = 0x0;
// The value as `vt`: numbers, booleans and dates among each other and from an empty value (0)
// (DISP_E_OVERFLOW when the value does not fit); text (LPWSTR or BSTR) to a number when the whole text, blanks around it aside, is
// one (for VT_BOOL also "true" or "false" in any case; any other number is TRUE when not 0);
// anything with a text form to LPWSTR or BSTR (a CLSID in braces, a vector its elements joined by
// "; "). Other pairs give DISP_E_TYPEMISMATCH. The destination is cleared and written only on
// success; it may be the source.
HRESULT PropVariantChangeType(PROPVARIANT* ppropvarDest, const PROPVARIANT& propvarSrc, PROPVAR_CHANGE_FLAGS flags,
                              VARTYPE vt);

using PROPVAR_COMPARE_UNIT = int;
constexpr PROPVAR_COMPARE_UNIT PVCU_DEFAULT = 0;
using PROPVAR_COMPARE_FLAGS = int;
constexpr PROPVAR_COMPARE_FLAGS PVCF_DEFAULT = 0x0;
constexpr PROPVAR_COMPARE_FLAGS PVCF_TREATEMPTYASGREATERTHAN = 0x1;
constexpr PROPVAR_COMPARE_FLAGS PVCF_USESTRCMP = 0x2;
constexpr PROPVAR_COMPARE_FLAGS PVCF_USESTRCMPC = 0x4;
constexpr PROPVAR_COMPARE_FLAGS PVCF_USESTRCMPI = 0x8;
constexpr PROPVAR_COMPARE_FLAGS PVCF_USESTRCMPIC = 0x10;
// Orders two values: -1, 0 or 1. An empty (or null) value comes first (last under
// PVCF_TREATEMPTYASGREATERTHAN); numbers, booleans and dates compare by value whatever their
// types; texts without regard to case by default (PVCF_USESTRCMP and PVCF_USESTRCMPC: by character
// code); a text and a number compare as the right one changed to the left one's type; vectors
// element by element, then the shorter first. What cannot be compared orders by type code.
int PropVariantCompareEx(REFPROPVARIANT propvar1, REFPROPVARIANT propvar2, PROPVAR_COMPARE_UNIT unit,
                         PROPVAR_COMPARE_FLAGS flags);

// A VT_VECTOR | VT_UI8 of the numbers (an empty vector for 0 of them); E_OUTOFMEMORY, and nothing
// written, when memory runs out; E_INVALIDARG for a null out pointer or numbers.
HRESULT InitPropVariantFromUInt64Vector(const ULONGLONG* prgn, ULONG cElems, PROPVARIANT* ppropvar);

// The converters that "propsys.dll" exports. Scalars and BSTRs keep their type; VT_LPWSTR becomes a
// BSTR and VT_FILETIME a date on the way to a VARIANT. Other types give DISP_E_TYPEMISMATCH, null
// pointers E_INVALIDARG; the target is written only on success.
HRESULT VariantToPropVariant(const VARIANT* pVar, PROPVARIANT* pPropVar);
HRESULT PropVariantToVariant(const PROPVARIANT* pPropVar, VARIANT* pVar);
