// VARIANT, its type codes and the Automation functions the system calls on it: clear, copy, change of type, comparison, OLE dates.
#pragma once

#include "platform/com/allocators.h"
#include "platform/com/unknown.h"
#include "platform/core/system_time.h"
#include "platform/core/thread_locale.h"
#include "platform/core/types.h"

using VARTYPE = WORD;
using VARIANT_BOOL = std::int16_t;
using SCODE = LONG;
using DATE = double;
using SHORT = std::int16_t;
using UCHAR = std::uint8_t;
using FLOAT = float;
using DOUBLE = double;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_FILETIME = 64,
  VT_CLSID = 72,
  VT_VECTOR = 0x1000,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000A);

// Results of VarCmp.
constexpr HRESULT VARCMP_LT = 0;
constexpr HRESULT VARCMP_EQ = 1;
constexpr HRESULT VARCMP_GT = 2;
constexpr HRESULT VARCMP_NULL = 3;

constexpr ULONG NORM_IGNORECASE = 0x00000001;

// One tagged value. The union's members carry Automation's names, so code reads v.vt, v.lVal,
// v.bstrVal as on Windows.
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    PVOID byref;
  };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;
using LPVARIANTARG = VARIANT*;

void VariantInit(VARIANTARG* pvarg);
// Frees what the variant owns (a BSTR, an interface reference) and leaves it VT_EMPTY.
HRESULT VariantClear(VARIANTARG* pvarg);
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// Numbers, dates and booleans convert among each other (DISP_E_OVERFLOW when the value does not
// fit) and to text; dates become text in one fixed form ("M/D/YYYY h:mm:ss AM", the date or the
// time alone when the other part is zero). Other conversions give DISP_E_TYPEMISMATCH; a failed
// conversion leaves the destination unchanged. Source and destination may be one variant.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);

// Compares two values of the classic Automation types (empty, null, I2, I4, R4, R8, date, text,
// boolean, UI1, I8): VARCMP_LT, VARCMP_EQ, VARCMP_GT, or VARCMP_NULL when either is null. Text
// compares by character code (NORM_IGNORECASE: without case). Other types, arrays and references
// give DISP_E_BADVARTYPE; text against a number DISP_E_TYPEMISMATCH.
HRESULT VarCmp(LPVARIANT pvarLeft, LPVARIANT pvarRight, LCID lcid, ULONG dwFlags);

// OLE dates: days since 1899-12-30 00:00 with the time of day as the fraction; before that day the
// integer part counts back while the fraction still counts forward. Years 100 to 9999; times are
// rounded to the second. FALSE for dates or fields outside that range.
INT VariantTimeToSystemTime(DOUBLE vtime, LPSYSTEMTIME lpSystemTime);
INT SystemTimeToVariantTime(LPSYSTEMTIME lpSystemTime, DOUBLE* pvtime);
