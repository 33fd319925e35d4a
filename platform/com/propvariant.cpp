// PROPVARIANT values and the property system's VARIANT converters.
#include "platform/com/propvariant.h"

#include <cstring>
#include <cwchar>

namespace {

bool is_scalar(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT: case VT_UI1:
    case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT: case VT_R4: case VT_R8: case VT_DATE: case VT_BOOL:
    case VT_ERROR:
      return true;
    default:
      return false;
  }
}

// Ticks per day and the days from 1601-01-01 to the OLE epoch 1899-12-30.
constexpr double k_ticks_per_day = 864000000000.0;
constexpr double k_days_1601_to_1899 = 109205.0;

}  // namespace

void PropVariantInit(PROPVARIANT* pvar) {
  if (pvar) std::memset(static_cast<void*>(pvar), 0, sizeof(*pvar));
}

HRESULT PropVariantClear(PROPVARIANT* pvar) {
  if (!pvar) return S_OK;
  if (pvar->vt == VT_BSTR) SysFreeString(pvar->bstrVal);
  else if (pvar->vt == VT_LPWSTR) CoTaskMemFree(pvar->pwszVal);
  else if (!is_scalar(pvar->vt) && pvar->vt != VT_FILETIME) return DISP_E_BADVARTYPE;
  PropVariantInit(pvar);
  return S_OK;
}

HRESULT VariantToPropVariant(const VARIANT* pVar, PROPVARIANT* pPropVar) {
  if (!pVar || !pPropVar) return E_INVALIDARG;
  PROPVARIANT result;
  PropVariantInit(&result);
  result.vt = pVar->vt;
  if (is_scalar(pVar->vt)) {
    result.uhVal.QuadPart = pVar->ullVal;
  } else if (pVar->vt == VT_BSTR) {
    result.bstrVal = SysAllocStringLen(pVar->bstrVal, SysStringLen(pVar->bstrVal));
    if (!result.bstrVal) return E_OUTOFMEMORY;
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  *pPropVar = result;
  return S_OK;
}

HRESULT PropVariantToVariant(const PROPVARIANT* pPropVar, VARIANT* pVar) {
  if (!pPropVar || !pVar) return E_INVALIDARG;
  VARIANT result;
  VariantInit(&result);
  if (is_scalar(pPropVar->vt)) {
    result.vt = pPropVar->vt;
    result.ullVal = pPropVar->uhVal.QuadPart;
  } else if (pPropVar->vt == VT_BSTR || pPropVar->vt == VT_LPWSTR) {
    const wchar_t* text = pPropVar->vt == VT_BSTR ? pPropVar->bstrVal : pPropVar->pwszVal;
    UINT length = pPropVar->vt == VT_BSTR ? SysStringLen(pPropVar->bstrVal)
                                          : static_cast<UINT>(text ? std::wcslen(text) : 0);
    result.vt = VT_BSTR;
    result.bstrVal = SysAllocStringLen(text, length);
    if (!result.bstrVal) return E_OUTOFMEMORY;
  } else if (pPropVar->vt == VT_FILETIME) {
    ULONGLONG ticks = (static_cast<ULONGLONG>(pPropVar->filetime.dwHighDateTime) << 32) |
                      pPropVar->filetime.dwLowDateTime;
    result.vt = VT_DATE;
    result.date = static_cast<double>(ticks) / k_ticks_per_day - k_days_1601_to_1899;
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  *pVar = result;
  return S_OK;
}
